// SPDX-License-Identifier: GPL-3.0-or-later
#include "windows_command_line.h"

#include <gtest/gtest.h>

TEST(WindowsCommandLine, ParametersSplitLikeAWindowsCommandLine)
{
    struct Case
    {
        const char *parameters;
        QStringList arguments;
    };
    const Case cases[] = {
        {"", {}},
        {"   \t ", {}},
        {"NetWork user pass 127.0.0.1 7000", {"NetWork", "user", "pass", "127.0.0.1", "7000"}},
        {"  a\t\tb  ", {"a", "b"}},
        {R"("a b" c)", {"a b", "c"}},
        {R"(a"b c"d)", {"ab cd"}},
        {R"("" x)", {"", "x"}},
        {R"(a\b c\\d)", {R"(a\b)", R"(c\\d)"}},
        {R"(a\"b)", {R"(a"b)"}},
        {R"(a\\"b c")", {R"(a\b c)"}},
        {R"(a\\\"b)", {R"(a\"b)"}},
        {R"("C:\Program Files\\" x)", {R"(C:\Program Files\)", "x"}},
        {R"("a""b" c)", {R"(a"b c)"}},
        {R"("unterminated arg)", {"unterminated arg"}},
        {R"(end\)", {R"(end\)"}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(splitWindowsArguments(QString::fromUtf8(c.parameters)), c.arguments) << c.parameters;
}

TEST(WindowsCommandLine, ProgramNameEndsAtItsClosingQuoteWithBackslashesLiteral)
{
    struct Case
    {
        const char *line;
        QStringList arguments;
    };
    const Case cases[] = {
        {"", {}},
        {" \t ", {}},
        {"/usr/bin/quorlinhub", {"/usr/bin/quorlinhub"}},
        {"  /opt/q  /background ", {"/opt/q", "/background"}},
        {R"("C:\Program Files\q.exe" /S "x y")", {R"(C:\Program Files\q.exe)", "/S", "x y"}},
        {R"("C:\dir\" x)", {R"(C:\dir\)", "x"}},
        {R"("a\"b c)", {R"(a\)", "b", "c"}},
        {R"("prog"x y)", {"prog", "x", "y"}},
        {R"(/opt/q a\"b "say ""hi""")", {"/opt/q", R"(a"b)", R"(say "hi")"}},
        {R"("" x)", {"", "x"}},
        {R"("unterminated program)", {"unterminated program"}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(splitWindowsCommandLine(QString::fromUtf8(c.line)), c.arguments) << c.line;
}
