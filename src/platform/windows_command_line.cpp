// SPDX-License-Identifier: GPL-3.0-or-later
#include "windows_command_line.h"

#include <utility>

namespace {

bool isBlank(QChar c)
{
    return c == u' ' || c == u'\t';
}

} // namespace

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
    if (quotedProgram && i < length)
        ++i;
    arguments += splitWindowsArguments(line.mid(i));
    return arguments;
}
