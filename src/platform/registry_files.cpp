// SPDX-License-Identifier: GPL-3.0-or-later
#include "registry_files.h"

#include <algorithm>

namespace RegistryFiles {

void setError(QString *error, const QString &text)
{
    if (error)
        *error = text;
}

bool sameName(const QString &a, const QString &b)
{
    return QString::compare(a, b, Qt::CaseInsensitive) == 0;
}

// True for any UTF-16 code unit below 0x20 or equal to 0x7f, and also for text with unpaired
// surrogates, so one call covers both refusals.
bool hasControlCharacter(const QString &text)
{
    return !text.isValidUtf16() || std::any_of(text.begin(), text.end(), [](QChar c) {
        return c.unicode() < 0x20 || c.unicode() == 0x7f;
    });
}

} // namespace RegistryFiles
