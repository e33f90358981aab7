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
    // The first argument, the program, ends at its closing quote, and backslashes inside it are
    // always literal. So "a\"b c gives the program a\, and the rest splits as parameters into b
    // and c. "prog"x ends the program even though no space follows. After the program, the
    // parameter rules of the test above apply.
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

TEST(WindowsCommandLine, ProgramPathsSplitAsCreateProcessReadsThem)
{
    // Only these three paths count as existing files while the text is split.
    const QStringList files = {R"(C:\Foo)", R"(C:\Program Files\A B\a.exe)", "/opt/x y/run"};
    const auto exists = [&files](const QString &path) { return files.contains(path); };
    struct Case
    {
        const char *text;
        ProgramAndArguments expected;
    };
    // A quoted program ends at its closing quote; a missing closing quote makes the rest of the
    // text the program. An unquoted program tries each prefix that ends before a space. If no
    // prefix exists, the whole text is the program with no arguments. The arguments keep their
    // inner spacing, and only the blanks between program and arguments are dropped.
    const Case cases[] = {
        {"", {}},
        {R"("C:\Program Files\A B\a.exe" -x  "y z")", {R"(C:\Program Files\A B\a.exe)", R"(-x  "y z")"}},
        {R"(  "C:\x.exe"  )", {R"(C:\x.exe)", ""}},
        {R"("C:/x.exe"-x)", {"C:/x.exe", "-x"}},
        {R"("unterminated \x.exe -y)", {R"(unterminated \x.exe -y)", ""}},
        {R"(C:\Program Files\A B\a.exe)", {R"(C:\Program Files\A B\a.exe)", ""}},
        {R"(C:\Program Files\A B\a.exe /S  /D)", {R"(C:\Program Files\A B\a.exe)", "/S  /D"}},
        // The shortest part that names a file wins, as it does on Windows.
        {R"(C:\Foo Bar\run.exe -w)", {R"(C:\Foo)", R"(Bar\run.exe -w)"}},
        {R"(C:\Missing Dir\x.exe -w)", {R"(C:\Missing Dir\x.exe -w)", ""}},
        {"/opt/x y/run --fast", {"/opt/x y/run", "--fast"}},
    };
    for (const Case &c : cases) {
        const ProgramAndArguments split = splitProgramPath(QString::fromUtf8(c.text), exists);
        EXPECT_EQ(split.program, c.expected.program) << c.text;
        EXPECT_EQ(split.arguments, c.expected.arguments) << c.text;
    }
}

TEST(WindowsCommandLine, IconLocationsNameAFileAndAnIndex)
{
    struct Case
    {
        const char *text;
        IconLocation expected;
    };
    // A trailing comma and integer become the index, which may be negative and may have blanks
    // around it. A comma followed by no integer, or by one beyond the int range such as
    // 99999999999, stays in the file name with index 0. After a quoted name, a non-numeric index
    // gives 0. An unterminated quote keeps the rest, comma included, as the name.
    const Case cases[] = {
        {"", {}},
        {R"(C:\Games\icon.bmp)", {R"(C:\Games\icon.bmp)", 0}},
        {R"("C:\a b\g.exe",0)", {R"(C:\a b\g.exe)", 0}},
        {R"( "C:\a b\g.exe" , -101 )", {R"(C:\a b\g.exe)", -101}},
        {R"(C:\a b\g.exe,3)", {R"(C:\a b\g.exe)", 3}},
        {R"(C:/a/g.dll,-7)", {"C:/a/g.dll", -7}},
        // A comma that is no index belongs to the name.
        {R"(C:\Foo, Inc\icon.png)", {R"(C:\Foo, Inc\icon.png)", 0}},
        {R"(C:\Foo, Inc\g.exe,2)", {R"(C:\Foo, Inc\g.exe)", 2}},
        {R"("C:\g.ico")", {R"(C:\g.ico)", 0}},
        {R"("C:\g.exe",x)", {R"(C:\g.exe)", 0}},
        {R"(g.exe,99999999999)", {"g.exe,99999999999", 0}},
        {R"("unterminated,1)", {"unterminated,1", 0}},
    };
    for (const Case &c : cases) {
        const IconLocation location = parseIconLocation(QString::fromUtf8(c.text));
        EXPECT_EQ(location.file, c.expected.file) << c.text;
        EXPECT_EQ(location.index, c.expected.index) << c.text;
    }
}
