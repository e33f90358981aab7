// SPDX-License-Identifier: GPL-3.0-or-later
#include "ex_string_list.h"

namespace {

const QString Separator = QStringLiteral(": ");

} // namespace

qsizetype TExStringList::indexOfName(const QString &name) const
{
    for (qsizetype i = 0; i < lines_.size(); ++i) {
        const QString &line = lines_.at(i);
        const qsizetype colon = line.indexOf(QLatin1Char(':'));
        // A line without a colon counts as all name, so "Host" matches a bare "host" line; with
        // duplicates the first one wins.
        const QStringView lineName = colon < 0 ? QStringView(line) : QStringView(line).left(colon);
        if (lineName.compare(name, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

QString TExStringList::value(const QString &name) const
{
    const qsizetype index = indexOfName(name);
    if (index < 0)
        return {};
    const QString &line = lines_.at(index);
    const qsizetype colon = line.indexOf(QLatin1Char(':'));
    // Text after the first colon, trimmed: "Range: bytes=5-" gives "bytes=5-". A matching line
    // without a colon gives an empty value.
    return colon < 0 ? QString() : line.mid(colon + 1).trimmed();
}

void TExStringList::setValue(const QString &name, const QString &value)
{
    const qsizetype index = indexOfName(name);
    if (value.isEmpty()) {
        // Only the first line of that name goes; later duplicates added by add stay.
        if (index >= 0)
            lines_.removeAt(index);
        return;
    }
    // Written with ": " so that value() and indexOfName find it again.
    const QString line = name + Separator + value;
    if (index >= 0)
        lines_[index] = line;
    else
        lines_.append(line);
}
