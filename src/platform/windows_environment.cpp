// SPDX-License-Identifier: GPL-3.0-or-later
#include "windows_environment.h"

WindowsEnvironment WindowsEnvironment::fromProcess(const QProcessEnvironment &environment)
{
    WindowsEnvironment windows;
    for (const QString &name : environment.keys())
        windows.insert(name, environment.value(name));
    return windows;
}

void WindowsEnvironment::insert(const QString &name, const QString &value)
{
    // The folded name is the key, so a later insert of PATH replaces Path. The name keeps the case
    // of the last insert.
    m_values.insert(name.toCaseFolded(), {name, value.left(MaxValueLength)});
}

std::optional<QString> WindowsEnvironment::value(const QString &name) const
{
    const auto found = m_values.constFind(name.toCaseFolded());
    if (found == m_values.cend())
        return std::nullopt;
    return found->second;
}

// An unknown name leaves its opening % and name in place, and resumes at the closing %, which may
// open the next name. With A unknown, `%A%B%` gives %A followed by B's value.
QString WindowsEnvironment::expand(QStringView text) const
{
    QString expanded;
    expanded.reserve(text.size());
    qsizetype pos = 0;
    while (pos < text.size()) {
        const qsizetype open = text.indexOf(u'%', pos);
        if (open < 0) {
            expanded += text.sliced(pos);
            break;
        }
        expanded += text.sliced(pos, open - pos);
        const qsizetype close = text.indexOf(u'%', open + 1);
        // A % with no partner is copied with all the text after it.
        if (close < 0) {
            expanded += text.sliced(open);
            break;
        }
        const QStringView name = text.sliced(open + 1, close - open - 1);
        const auto found =
            name.isEmpty() ? m_values.cend() : m_values.constFind(name.toString().toCaseFolded());
        if (found != m_values.cend()) {
            expanded += found->second;
            pos = close + 1;
        } else {
            expanded += text.sliced(open, close - open);
            pos = close;
        }
    }
    return expanded;
}
