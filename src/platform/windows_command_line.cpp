// SPDX-License-Identifier: GPL-3.0-or-later
#include "windows_command_line.h"

#include <utility>

namespace {

bool isBlank(QChar c)
{
    return c == u' ' || c == u'\t';
}

} // namespace

// Each argument is gathered in current until an unquoted blank ends it. inArgument is set by any
// character, a quote included, so a bare "" still yields an empty argument: `a "" b` gives a, an
// empty string and b.
QStringList splitWindowsArguments(const QString &parameters)
{
    QStringList arguments;
    QString current;
    bool inArgument = false;
    bool quoted = false;
    const qsizetype length = parameters.size();
    qsizetype i = 0;
    while (i < length) {
        const QChar c = parameters[i];
        if (!quoted && isBlank(c)) {
            if (inArgument)
                arguments.append(std::exchange(current, QString()));
            inArgument = false;
            ++i;
            continue;
        }
        inArgument = true;
        // A whole run of backslashes is read at once, so its length can be compared with the quote
        // that may follow. For `\\\"` the count is 3: one backslash is kept and the quote becomes
        // literal. For `\\"` the count is 2: one backslash is kept and the quote is left to the
        // next pass, where it toggles quoting.
        if (c == u'\\') {
            const qsizetype first = i;
            while (i < length && parameters[i] == u'\\')
                ++i;
            const qsizetype count = i - first;
            const bool beforeQuote = i < length && parameters[i] == u'"';
            current += QString(beforeQuote ? count / 2 : count, u'\\');
            if (beforeQuote && count % 2 == 1) {
                current += u'"';
                ++i;
            }
        } else if (c == u'"') {
            // The second quote of the pair is consumed here. The toggle below then closes the
            // quoted part, so blanks after the pair split again.
            if (quoted && i + 1 < length && parameters[i + 1] == u'"') {
                current += u'"';
                ++i;
            }
            quoted = !quoted;
            ++i;
        } else {
            current += c;
            ++i;
        }
    }
    // The last argument has no blank after it. One left open by a quote that never closes is kept
    // as it stands.
    if (inArgument)
        arguments.append(current);
    return arguments;
}

QStringList splitWindowsCommandLine(const QString &line)
{
    const qsizetype length = line.size();
    qsizetype i = 0;
    while (i < length && isBlank(line[i]))
        ++i;
    if (i >= length)
        return {};
    const bool quotedProgram = line[i] == u'"';
    const qsizetype programStart = quotedProgram ? i + 1 : i;
    i = programStart;
    while (i < length && (quotedProgram ? line[i] != u'"' : !isBlank(line[i])))
        ++i;
    QStringList arguments{line.mid(programStart, i - programStart)};
    // The text right after the closing quote starts the argument split, so `"a b"c` gives the
    // program a b and the argument c.
    if (quotedProgram && i < length)
        ++i;
    arguments += splitWindowsArguments(line.mid(i));
    return arguments;
}

// An unclosed leading quote makes the rest of the line the program, with no arguments. Otherwise
// exists is tried on the whole line, then on each prefix that ends before a run of blanks. For
// `C:\Program Files\x.exe -q` the prefixes are `C:\Program` and then `C:\Program Files\x.exe`.
ProgramAndArguments splitProgramPath(const QString &text, const std::function<bool(const QString &)> &exists)
{
    const QString line = text.trimmed();
    if (line.startsWith(u'"')) {
        const qsizetype close = line.indexOf(u'"', 1);
        if (close < 0)
            return {line.mid(1), {}};
        return {line.mid(1, close - 1), line.mid(close + 1).trimmed()};
    }
    if (line.isEmpty() || exists(line))
        return {line, {}};
    for (qsizetype blank = 0; blank < line.size(); ++blank) {
        // Only the first blank of a run ends a candidate, so each prefix is tried once, without
        // trailing blanks.
        if (!isBlank(line[blank]) || blank == 0 || isBlank(line[blank - 1]))
            continue;
        const QString program = line.left(blank);
        if (exists(program))
            return {program, line.mid(blank + 1).trimmed()};
    }
    return {line, {}};
}

IconLocation parseIconLocation(const QString &text)
{
    const QString location = text.trimmed();
    QString file;
    QStringView rest;
    if (location.startsWith(u'"')) {
        const qsizetype close = location.indexOf(u'"', 1);
        if (close < 0)
            return {location.mid(1), 0};
        file = location.mid(1, close - 1);
        rest = QStringView(location).sliced(close + 1).trimmed();
    } else {
        // The last comma is the one taken, so `a,b.dll,3` gives the file a,b.dll and the index 3.
        const qsizetype comma = location.lastIndexOf(u',');
        if (comma < 0)
            return {location, 0};
        file = location.left(comma).trimmed();
        // rest keeps the comma, so the check below holds for it.
        rest = QStringView(location).sliced(comma);
    }
    if (!rest.startsWith(u','))
        return {file, 0};
    bool ok = false;
    const int index = rest.sliced(1).trimmed().toInt(&ok);
    // A comma that is part of an unquoted file name.
    if (!ok && !location.startsWith(u'"'))
        return {location, 0};
    // A quoted file followed by a comma and no number keeps the file with index 0.
    return {file, ok ? index : 0};
}
