// SPDX-License-Identifier: GPL-3.0-or-later
// Windows command-line splitting of the parameter text a game or installer is started with.
// Whatever the text, the arguments it gives, quoted again the Windows way, split back into
// the same arguments.

#include "fuzz_support.h"
#include "windows_command_line.h"

#include <algorithm>
#include <cstring>

namespace {

// The quoting a Windows program expects: a plain argument as it is, any other in quotes with
// the backslashes before a quote, and at the end, doubled.
QString quoted(const QString &argument)
{
    if (!argument.isEmpty() && !argument.contains(QLatin1Char(' ')) && !argument.contains(QLatin1Char('\t')) &&
        !argument.contains(QLatin1Char('"')))
        return argument;
    QString result = QStringLiteral("\"");
    qsizetype backslashes = 0;
    for (const QChar c : argument) {
        if (c == QLatin1Char('\\')) {
            ++backslashes;
            continue;
        }
        if (c == QLatin1Char('"')) {
            result += QString(backslashes * 2 + 1, QLatin1Char('\\'));
        } else {
            result += QString(backslashes, QLatin1Char('\\'));
        }
        backslashes = 0;
        result += c;
    }
    result += QString(backslashes * 2, QLatin1Char('\\'));
    result += QLatin1Char('"');
    return result;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // UTF-16 as the text is held, so every code unit, broken surrogates included, can occur.
    QString text(static_cast<qsizetype>(size / 2), Qt::Uninitialized);
    std::memcpy(text.data(), data, static_cast<std::size_t>(text.size()) * sizeof(QChar));

    const QStringList arguments = splitWindowsArguments(text);
    FUZZ_CHECK(arguments.size() <= text.size());
    QStringList requoted;
    for (const QString &argument : arguments)
        requoted.append(quoted(argument));
    FUZZ_CHECK(splitWindowsArguments(requoted.join(QLatin1Char(' '))) == arguments);

    // A whole command line names a program unless it is blank.
    const bool blank = std::all_of(text.begin(), text.end(),
                                   [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); });
    FUZZ_CHECK(splitWindowsCommandLine(text).isEmpty() == blank);
    return 0;
}
