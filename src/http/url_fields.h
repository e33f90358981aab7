// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QtGlobal>

// The text between the (n-1)-th and the n-th occurrence of separator, counting empty
// fields; n starts at 1. Works on QString and QByteArray alike.
template <typename Text, typename Separator> Text nthField(const Text &text, Separator separator, int n)
{
    qsizetype start = 0;
    for (int field = 1; field < n; ++field) {
        const qsizetype next = text.indexOf(separator, start);
        if (next < 0)
            return {};
        start = next + 1;
    }
    const qsizetype end = text.indexOf(separator, start);
    return text.mid(start, end < 0 ? -1 : end - start);
}
