// SPDX-License-Identifier: GPL-3.0-or-later
// The wine prefix: its registry file and regedit's export, Windows paths in it, the commands
// that run in it, and the installed games that the two registries hold. A recording wine
// stands in for the real one here; the real one runs in the end-to-end tests.

#include "file_bytes.h"
#include "installed_game_registry.h"
#include "process_runner.h"
#include "registry_hive.h"
#include "registry_value.h"
#include "wait_until.h"
#include "windows_environment.h"
#include "wine_environment.h"
#include "wine_prefix.h"
#include "wine_registry.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QtEndian>

#include <memory>
#include <optional>

#include <signal.h>

namespace {

// The string value, "<not a string>" for another type, nothing when key or value is missing.
std::optional<QString> valueOf(const HiveDocument &document, const QString &key, const QString &name)
{
    // Each step runs only when the one before it found something, so a key path that cannot be
    // split, a missing key and a missing value all end in nullopt.
    const std::optional<QStringList> path = HiveDocument::splitPath(key);
    const std::optional<HiveDocument::KeyId> id = path ? document.findKey(*path) : std::nullopt;
    const HiveDocument::Value *value = id ? document.findValue(*id, name) : nullptr;
    if (!value)
        return std::nullopt;
    // Strings give their decoded text; every other type gives one marker, so a case can expect
    // "not a string" without spelling out each type's raw form.
    return value->isString ? value->data : QStringLiteral("<not a string>");
}

// A Windows program whose PE header names this machine type; 0 leaves the header out.
QByteArray windowsProgram(quint16 machine)
{
    // The buffer is 0x80 zero bytes, which is enough room for every header field written below;
    // the first two bytes are the MZ signature that any DOS or PE program starts with.
    QByteArray bytes(0x80, '\0');
    bytes[0] = 'M';
    bytes[1] = 'Z';
    // With machine 0 the offset field at 0x3C stays zero, so the file has an MZ stub but no PE
    // header for a reader to find.
    if (machine == 0)
        return bytes;
    // At 0x3C the DOS header holds the little-endian offset of the PE header, here 0x40. The
    // four-byte signature "PE\0\0" goes there, and the 16-bit machine field follows right after
    // it, at 0x44.
    qToLittleEndian<quint32>(0x40, bytes.data() + 0x3C);
    bytes.replace(0x40, 4, QByteArray("PE\0\0", 4));
    qToLittleEndian<quint16>(machine, bytes.data() + 0x44);
    return bytes;
}

} // namespace

// One file covers the server format's parts: the header, comment lines, #arch and #time lines,
// keys with a timestamp after them, escapes, typed values and continued hex lines. It also shows
// that key and value names match without regard to case.
TEST(WineRegistry, ServerFileSyntax)
{
    // The file mixes \r\n and \n endings. Game 6's key appears only inside a continued hex line,
    // so it must not become a key. Key 7 is written in lower case, yet keyOf(7) has to find it.
    // The \x escapes must decode to the characters that the expected path holds.
    const QByteArray file = "WINE REGISTRY Version 2\r\n"
                            ";; All keys relative to \\\\User\\\\S-1-5-21-0-0-0-1000\r\n"
                            "\n"
                            "#arch=win64\n"
                            "\n"
                            "[Software\\\\Other] 1797159859\n"
                            "\"GamePath\"=\"C:\\\\elsewhere.exe\"\n"
                            // What a continued value swallows is no key, wanted or not.
                            "\"Blob\"=hex:01,\\\n"
                            "  [Software\\\\VivUv\\\\InstalledGame\\\\6] 1\n"
                            "\"GamePath\"=\"C:\\\\six.exe\"\n"
                            "\n"
                            "[software\\\\vivuv\\\\installedgame\\\\7] 1797159859\n"
                            "#time=1dd8af1b3498d6a\n"
                            "@=\"default\"\n"
                            "\"GamePath\"=\"C:\\\\Games\\\\\\x4e91\\x6d77\\\\game.exe\"\n"
                            "\"Version\"=str(2):\"%Version%\"\n"
                            "\"Flags\"=dword:00000003\n"
                            "\"Blob\"=hex:01,02,\\\n"
                            "  03,04\n"
                            "\"GameIcon\"=\"C:\\\\q\\\"uote\\ttab\\101\"\n"
                            "\"Broken\"=\"no end\n"
                            "\"Multi\"=str(7):\"a\\0b\\0\"\n"
                            "\n"
                            "[Software\\\\VivUv\\\\InstalledGame\\\\8] 1797159859\n"
                            "\"Version\"=\"5\"\n";
    // Only keys under the wanted key are kept. Software\Other is in the file but is dropped, so
    // its GamePath reads as nullopt.
    const std::optional<HiveDocument> document =
        WineRegistry::parseServerFile(file, InstalledGameRegistry::GamesKey);
    ASSERT_TRUE(document);

    // The cases below look up "version" in lower case and find the str(2) value "Version", so
    // value names also match without regard to case.
    const QString seven = InstalledGameRegistry::keyOf(7);
    const struct
    {
        QString key;
        QString name;
        // nullopt marks a value that must not be there at all, which is not the same as the marker
        // for a non-string value.
        std::optional<QString> expected;
    } cases[] = {
        {seven, "GamePath", QStringLiteral("C:\\Games\\云海\\game.exe")},
        {seven, "", QStringLiteral("default")},
        {seven, "version", QStringLiteral("<not a string>")},
        {seven, "Flags", QStringLiteral("<not a string>")},
        {seven, "Blob", QStringLiteral("<not a string>")},
        {seven, "GameIcon", QStringLiteral("C:\\q\"uote\ttabA")},
        {seven, "Broken", std::nullopt},
        {seven, "Multi", QStringLiteral("<not a string>")},
        {InstalledGameRegistry::keyOf(8), "Version", QStringLiteral("5")},
        {QStringLiteral("Software\\Other"), "GamePath", std::nullopt},
        {InstalledGameRegistry::keyOf(6), "GamePath", std::nullopt},
    };
    // Each failure prints its key and value name, so a broken case can be told apart among the
    // eleven.
    for (const auto &c : cases)
        EXPECT_EQ(valueOf(*document, c.key, c.name), c.expected)
            << c.key.toStdString() << " " << c.name.toStdString();

    // Text that starts with REGEDIT4 is not a server file, and empty text has no header. Both are
    // refused rather than read as an empty document.
    EXPECT_FALSE(WineRegistry::parseServerFile("REGEDIT4\n[Software]\n", QString()));
    EXPECT_FALSE(WineRegistry::parseServerFile("", QString()));
}

// What is kept of a file stays bounded however many keys it holds, and a line too long to be
// wine's is passed over without losing the lines after it.
TEST(WineRegistry, ServerFileKeepsABoundedPart)
{
    // The file holds 100 more wanted keys than the parser keeps, each with one string value.
    QByteArray file = "WINE REGISTRY Version 2\n";
    const qsizetype keys = WineRegistry::MaxKeptKeys + 100;
    for (qsizetype id = 0; id < keys; ++id)
        file +=
            "[Software\\\\VivUv\\\\InstalledGame\\\\" + QByteArray::number(id) + "] 1\n\"Version\"=\"1\"\n";
    std::optional<HiveDocument> document =
        WineRegistry::parseServerFile(file, InstalledGameRegistry::GamesKey);
    ASSERT_TRUE(document);
    // Keys are kept in file order up to the cap. Key 0 is kept, while the last key, past the cap,
    // reads as missing.
    EXPECT_LE(document->keyCount(), WineRegistry::MaxKeptKeys);
    EXPECT_EQ(valueOf(*document, InstalledGameRegistry::keyOf(0), "Version"), QStringLiteral("1"));
    EXPECT_EQ(valueOf(*document, InstalledGameRegistry::keyOf(std::int32_t(keys - 1)), "Version"),
              std::nullopt);

    // This line alone is ten bytes over MaxLineBytes.
    const QByteArray longLine = "\"Long\"=\"" + QByteArray(WineRegistry::MaxLineBytes + 10, 'x') + "\"\n";
    // Each physical line here is about half of MaxLineBytes, but joined as one continued value
    // they go past it. The limit therefore applies to the joined logical line.
    const QByteArray longContinued = "\"Blob\"=hex:01,\\\n" +
                                     QByteArray(WineRegistry::MaxLineBytes / 2, '0') + ",\\\n" +
                                     QByteArray(WineRegistry::MaxLineBytes / 2, '0') + "\n";
    // Version comes after both long values, so reading it shows that the parser picks up again
    // after skipping them.
    const QByteArray withLongLines =
        "WINE REGISTRY Version 2\n[Software\\\\VivUv\\\\InstalledGame\\\\1] 1\n" + longLine + longContinued +
        "\"Version\"=\"2\"\n";
    document = WineRegistry::parseServerFile(withLongLines, InstalledGameRegistry::GamesKey);
    ASSERT_TRUE(document);
    EXPECT_EQ(valueOf(*document, InstalledGameRegistry::keyOf(1), "Long"), std::nullopt);
    EXPECT_EQ(valueOf(*document, InstalledGameRegistry::keyOf(1), "Blob"), std::nullopt);
    EXPECT_EQ(valueOf(*document, InstalledGameRegistry::keyOf(1), "Version"), QStringLiteral("2"));
}

// regedit /E writes UTF-16LE with a byte order mark. The export names keys from HKEY_CURRENT_USER,
// yet the same keyOf path that finds the server file's relative keys finds them here.
TEST(WineRegistry, RegeditExportInUtf16)
{
    const QString text = QStringLiteral("Windows Registry Editor Version 5.00\r\n\r\n"
                                        "[HKEY_CURRENT_USER\\Software\\VivUv\\InstalledGame\\401]\r\n"
                                        "\"GamePath\"=\"C:\\\\Games\\\\云海远征\\\\game.exe\"\r\n"
                                        "\"Version\"=\"1\"\r\n\r\n");
    QStringEncoder encoder(QStringEncoder::Utf16LE, QStringEncoder::Flag::WriteBom);
    const QByteArray bytes = encoder.encode(text);
    const std::optional<HiveDocument> document = WineRegistry::parseExport(bytes);
    ASSERT_TRUE(document);
    EXPECT_EQ(valueOf(*document, InstalledGameRegistry::keyOf(401), "GamePath"),
              QStringLiteral("C:\\Games\\云海远征\\game.exe"));
    EXPECT_EQ(valueOf(*document, InstalledGameRegistry::keyOf(401), "Version"), QStringLiteral("1"));
    // Dropping the last byte leaves an odd byte count, which is half a UTF-16 unit. The whole
    // export is then refused rather than read in part.
    EXPECT_FALSE(WineRegistry::parseExport(bytes.chopped(1)));
}

// Drive letters resolve through dosdevices links. Path parts that exist match without regard to
// case and take their spelling on disk, while parts that don't exist are kept as written. ".."
// cannot climb above the drive root, and "." and doubled separators fold away. A drive with no
// link gives an empty path, and Unix, relative and drive-relative paths pass through unchanged.
TEST(WinePrefix, WindowsPathsMapIntoThePrefixAsWindowsMatchesNames)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString prefix = dir.filePath("prefix");
    const QString game = prefix + "/drive_c/Games/云海远征/Game.EXE";
    ASSERT_TRUE(writeTestFile(game, "MZ"));
    ASSERT_TRUE(QDir().mkpath(dir.filePath("root/sub")));
    ASSERT_TRUE(QDir().mkpath(prefix + "/dosdevices"));
    // c: is a relative link, resolved from dosdevices, and z: is an absolute link to another
    // folder, so both kinds must work.
    ASSERT_TRUE(QFile::link("../drive_c", prefix + "/dosdevices/c:"));
    ASSERT_TRUE(QFile::link(dir.filePath("root"), prefix + "/dosdevices/z:"));
    // An empty wine program is enough here, because mapping paths runs nothing.
    const WinePrefix wine(prefix, QString());
    // drive_c is reached through the c: link, so the expected paths are canonical ones.
    const QString drive = QFileInfo(prefix + "/drive_c").canonicalFilePath();

    const struct
    {
        QString path;
        QString local;
    } cases[] = {
        {"C:\\games\\云海远征\\game.exe", drive + "/Games/云海远征/Game.EXE"},
        {"c:/GAMES/云海远征/GAME.exe", drive + "/Games/云海远征/Game.EXE"},
        {"C:\\Games\\..\\..\\Games\\.\\云海远征\\\\game.exe", drive + "/Games/云海远征/Game.EXE"},
        {"C:\\Games\\Missing\\Game.exe", drive + "/Games/Missing/Game.exe"},
        {"Z:\\SUB", QFileInfo(dir.filePath("root/sub")).canonicalFilePath()},
        {"D:\\game.exe", QString()},
        {"/opt/game", "/opt/game"},
        {"game.exe", "game.exe"},
        {"C:game.exe", "C:game.exe"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(wine.localPath(c.path), c.local) << c.path.toStdString();
    // Because case matching picks the name on disk, even an all-capitals path maps to a file that
    // exists.
    EXPECT_TRUE(QFileInfo::exists(wine.localPath("C:\\GAMES\\云海远征\\GAME.EXE")));

    // A prefix without its drive links still has drive C.
    const WinePrefix bare(dir.filePath("bare"), QString());
    // With no dosdevices folder, C: falls back to the prefix's drive_c, and the path is built even
    // though nothing exists there.
    EXPECT_EQ(bare.localPath("C:\\x.exe"), dir.filePath("bare/drive_c/x.exe"));
}

TEST(WinePrefix, EveryWineProcessRunsInThePrefixWithChineseCodePages)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString out = dir.filePath("wine.txt");
    const QString wineProgram = dir.filePath("bin/wine");
    // The script writes one line each for WINEPREFIX, WINEDEBUG, LC_ALL and every argument. Then
    // it writes "locale", but when LOCPATH is set, only if that folder holds LC_CTYPE for the
    // chosen locale.
    ASSERT_TRUE(
        writeTestFile(wineProgram,
                      "#!/bin/sh\n{ printf '%s\\n' \"$WINEPREFIX\" \"$WINEDEBUG\" \"$LC_ALL\" \"$@\"; "
                      "if [ -n \"$LOCPATH\" ]; then test -e \"$LOCPATH/$LC_ALL/LC_CTYPE\" && echo locale; "
                      "else echo locale; fi; } > '" +
                          QFile::encodeName(out) + "'\n",
                      true));
    const QString installer = dir.filePath("setup.exe");
    // A program with a PE header and the 64-bit machine type needs no 32-bit wine, so a command is
    // built for it.
    ASSERT_TRUE(writeTestFile(installer, windowsProgram(0x8664)));
    const WinePrefix wine(dir.filePath("prefix"), wineProgram);

    // The installer is handed over as a Windows program and comes out in wine's argument list
    // ahead of /S. Only the start of the process is checked here, and the recorded file is checked
    // on the next line.
    ASSERT_TRUE(ProcessRunner::runAndWait(installer, wine, {}, {"/S"}).started);
    // The empty last entry comes from the newline that ends the file.
    EXPECT_EQ(QString::fromUtf8(readFileBytes(out)).split(u'\n'),
              (QStringList{dir.filePath("prefix"), "fixme-all", "zh_CN.UTF-8", installer, "/S", "locale", ""}));
}

// For each of the two wine setups, every kind of program is checked both for its bit count and for
// whether a command can be built for it.
TEST(WinePrefix, ThirtyTwoBitProgramsRunOnlyOnAWineThatRunsThem)
{
    const struct
    {
        quint16 machine;
        int bits;
    } programs[] = {{0x014C, 32}, {0x8664, 64}, {0xAA64, 64}, {0, 0}, {0x0200, 0}};
    for (const bool wine32 : {false, true}) {
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString wineProgram = dir.filePath("bin/wine");
        // This wine exits at once, because only where it lies matters: the 32-bit support is
        // looked for in the lib folders next to its bin folder.
        ASSERT_TRUE(writeTestFile(wineProgram, "#!/bin/sh\nexit 0\n", true));
        // Debian's layout: the 32-bit half of a multiarch wine below lib/i386-linux-gnu.
        ASSERT_TRUE(writeTestFile(dir.filePath("lib/x86_64-linux-gnu/wine/i386-windows/zlib1.dll"), "MZ"));
        if (wine32) {
            ASSERT_TRUE(writeTestFile(dir.filePath("lib/i386-linux-gnu/wine/i386-windows/ntdll.dll"), "MZ"));
        }
        const WinePrefix wine(dir.filePath("prefix"), wineProgram);
        EXPECT_EQ(wine.runs32BitPrograms(), wine32);
        for (const auto &p : programs) {
            const QString file = dir.filePath(QStringLiteral("%1.exe").arg(p.machine));
            ASSERT_TRUE(writeTestFile(file, windowsProgram(p.machine)));
            EXPECT_EQ(ProcessRunner::windowsProgramBits(file), p.bits) << p.machine;
            // Only a 32-bit program on a wine without 32-bit support gets no command. Programs of
            // 64 bits or 0 bits still get one.
            EXPECT_EQ(ProcessRunner::commandFor(file, {}, wine).has_value(), p.bits != 32 || wine32)
                << p.machine << (wine32 ? " with" : " without") << " 32-bit support";
        }
    }

    QTemporaryDir dir;
    const QString cut = dir.filePath("cut.exe");
    // Cutting the file at 0x42 bytes keeps the offset and part of the signature but ends before
    // the machine field at 0x44. The result must be 0 bits rather than a read past the end.
    ASSERT_TRUE(writeTestFile(cut, windowsProgram(0x014C).left(0x42)));
    EXPECT_EQ(ProcessRunner::windowsProgramBits(cut), 0);
}

namespace {

// The shapes in which a 64-bit prefix keeps its environment, cut from a prefix that wine made.
const QByteArray kMachineFile =
    "WINE REGISTRY Version 2\n"
    ";; All keys relative to REGISTRY\\\\Machine\n\n#arch=win64\n\n"
    "[Software\\\\Microsoft\\\\Windows\\\\CurrentVersion] 1797189016\n"
    "\"CommonFilesDir\"=\"C:\\\\Program Files\\\\Common Files\"\n"
    "\"CommonFilesDir (x86)\"=\"C:\\\\Program Files (x86)\\\\Common Files\"\n"
    "\"ProgramFilesDir\"=\"C:\\\\Program Files\"\n"
    "\"ProgramFilesDir (x86)\"=\"C:\\\\Program Files (x86)\"\n"
    "\"ProgramFilesPath\"=str(2):\"%ProgramFiles%\"\n\n"
    "[Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\App Paths\\\\x.exe] 1\n"
    "@=\"C:\\\\elsewhere\"\n\n"
    "[Software\\\\Microsoft\\\\Windows NT\\\\CurrentVersion] 1797189011\n"
    "\"SystemRoot\"=\"C:\\\\windows\"\n\n"
    "[Software\\\\Microsoft\\\\Windows NT\\\\CurrentVersion\\\\ProfileList] 1797189016\n"
    "\"ProgramData\"=str(2):\"C:\\\\ProgramData\"\n"
    "\"Public\"=str(2):\"C:\\\\users\\\\Public\"\n\n"
    "[System\\\\CurrentControlSet\\\\Control\\\\Session Manager\\\\Environment] 1\n"
    "\"ComSpec\"=str(2):\"%SystemRoot%\\\\system32\\\\cmd.exe\"\n"
    "\"NUMBER_OF_PROCESSORS\"=\"2\"\n"
    "\"Spool\"=str(2):\"%windir%\\\\spool\"\n"
    "\"TEMP\"=str(2):\"%SystemRoot%\\\\temp\"\n"
    "\"windir\"=str(2):\"%SystemRoot%\"\n"
    "\"Loop\"=str(2):\"%Loop%%Loop%%Loop%%Loop%\"\n";
// The user file's two environment keys. The header is added where the text is used, because the
// last fixture test appends the text to a file that already has one.
const QByteArray kUserEnvironment = "[Environment] 1797189010\n"
                                    "\"TEMP\"=str(2):\"%USERPROFILE%\\\\Temp\"\n\n"
                                    "[Volatile Environment] 1797189016\n"
                                    "\"APPDATA\"=\"C:\\\\users\\\\tester\\\\AppData\\\\Roaming\"\n"
                                    "\"LOCALAPPDATA\"=\"C:\\\\users\\\\tester\\\\AppData\\\\Local\"\n"
                                    "\"USERNAME\"=\"tester\"\n"
                                    "\"USERPROFILE\"=\"C:\\\\users\\\\tester\"\n";

// A parse failure becomes an empty document, so build sees the same thing it would see for a
// prefix that lacks the file.
HiveDocument serverKeys(const QByteArray &file, const QList<WineRegistry::WantedKey> &wanted)
{
    return WineRegistry::parseServerFile(file, wanted).value_or(HiveDocument());
}

} // namespace

// The machine and user documents hold only the keys that machineKeys and userKeys ask for. With
// empty documents, the second member of the last argument decides whether the defaults are those
// of a 64-bit prefix, as bare and bare64 show for ProgramFiles.
TEST(WineEnvironment, ComesFromThePrefixsFilesWithWinesDefaultsForWhatTheyLack)
{
    // made is given the user name "root", yet every user path below says tester: the Volatile
    // Environment values from the file replace what the name would give.
    const WindowsEnvironment made = WineEnvironment::build(
        serverKeys(kMachineFile, WineEnvironment::machineKeys()),
        serverKeys("WINE REGISTRY Version 2\n\n" + kUserEnvironment, WineEnvironment::userKeys()),
        {"root", false});
    const WindowsEnvironment bare = WineEnvironment::build(HiveDocument(), HiveDocument(), {"tester", false});
    const WindowsEnvironment bare64 =
        WineEnvironment::build(HiveDocument(), HiveDocument(), {"tester", true});
    const struct
    {
        const WindowsEnvironment &environment;
        QString name;
        std::optional<QString> value;
    } cases[] = {
        // A 32-bit program's view of a 64-bit prefix.
        {made, "ProgramFiles", "C:\\Program Files (x86)"},
        {made, "programfiles(x86)", "C:\\Program Files (x86)"},
        {made, "ProgramW6432", "C:\\Program Files"},
        {made, "CommonProgramFiles", "C:\\Program Files (x86)\\Common Files"},
        {made, "ProgramData", "C:\\ProgramData"},
        {made, "ALLUSERSPROFILE", "C:\\ProgramData"},
        {made, "PUBLIC", "C:\\users\\Public"},
        {made, "SystemDrive", "C:"},
        // Values that name others, even one that names another that names a third.
        {made, "windir", "C:\\windows"},
        {made, "ComSpec", "C:\\windows\\system32\\cmd.exe"},
        {made, "Spool", "C:\\windows\\spool"},
        // The user's variables override the machine's, the volatile ones the defaults.
        {made, "TEMP", "C:\\users\\tester\\Temp"},
        {made, "APPDATA", "C:\\users\\tester\\AppData\\Roaming"},
        {made, "USERPROFILE", "C:\\users\\tester"},
        {made, "NUMBER_OF_PROCESSORS", "2"},
        {made, "App Paths", std::nullopt},
        {bare, "ProgramFiles", "C:\\Program Files"},
        {bare, "ProgramFiles(x86)", std::nullopt},
        {bare, "windir", "C:\\windows"},
        {bare, "APPDATA", "C:\\users\\tester\\AppData\\Roaming"},
        {bare, "LOCALAPPDATA", "C:\\users\\tester\\AppData\\Local"},
        {bare, "TEMP", "C:\\users\\tester\\Temp"},
        {bare64, "ProgramFiles", "C:\\Program Files (x86)"},
        {bare64, "CommonProgramW6432", "C:\\Program Files\\Common Files"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.environment.value(c.name), c.value) << c.name.toStdString();
    // A value that names itself grows for a few rounds only.
    const std::optional<QString> loop = made.value("Loop");
    ASSERT_TRUE(loop);
    EXPECT_LE(loop->size(), 4 * 4 * 4 * 4 * 6);
}

// Expansion replaces %name% with the value and keeps unknown names as written. A lone or unclosed
// percent sign stays, and values are not expanded a second time.
TEST(WineEnvironment, ExpandsAsExpandEnvironmentStringsDoes)
{
    WindowsEnvironment environment;
    environment.insert("windir", "C:\\windows");
    environment.insert("ProgramFiles(x86)", "C:\\Program Files (x86)");
    environment.insert("Raw", "%windir%");
    environment.insert("Empty", "");
    const struct
    {
        QString text;
        QString expanded;
    } cases[] = {
        {"%WINDIR%\\x.exe", "C:\\windows\\x.exe"},
        {"%ProgramFiles(x86)%\\Foo", "C:\\Program Files (x86)\\Foo"},
        {"%NoSuchName%\\x.exe", "%NoSuchName%\\x.exe"},
        {"%", "%"},
        {"100%", "100%"},
        {"%%", "%%"},
        {"%%windir%", "%C:\\windows"},
        {"50% of %windir%", "50% of C:\\windows"},
        {"%NoSuchName%windir%", "%NoSuchNameC:\\windows"},
        {"%windir", "%windir"},
        {"%windir%%windir%", "C:\\windowsC:\\windows"},
        {"%Raw%", "%windir%"},
        {"[%Empty%]", "[]"},
        {"", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(environment.expand(c.text), c.expanded) << c.text.toStdString();
}

// Values are built as name, raw data and whether the data is a plain string. text turns each into
// what a Windows program would read, or nullopt where the form is malformed or the type is not
// read as text.
TEST(WineRegistry, TypedValuesReadAsAWindowsProgramGetsThem)
{
    WindowsEnvironment environment;
    environment.insert("ProgramFiles", "C:\\PF");
    const QString expandable =
        "hex(2):25,00,50,00,72,00,6f,00,67,00,72,00,61,00,6d,00,46,00,69,00,6c,00,65,00,"
        "73,00,25,00,5c,00,78,00,00,00";
    const struct
    {
        HiveDocument::Value value;
        std::optional<QString> text;
    } cases[] = {
        {{"", "%ProgramFiles%", true}, "%ProgramFiles%"},
        {{"", expandable, false}, "C:\\PF\\x"},
        {{"", "HEX(2): 25,00,50,00, \t 00,00", false}, "%P"},
        // A program reads up to the first zero.
        {{"", "hex(2):41,00,00,00,42,00,00,00", false}, "A"},
        {{"", "hex(2):", false}, ""},
        {{"", "hex(2):41,00,4", false}, std::nullopt},
        {{"", "hex(2):41,,00", false}, std::nullopt},
        {{"", "hex(2):41,00,42", false}, std::nullopt},
        {{"", "dword:00000003", false}, "3"},
        {{"", "dword:7fffffff", false}, "2147483647"},
        {{"", "dword:ffffffff", false}, "-1"},
        {{"", "dword:100000000", false}, std::nullopt},
        {{"", "dword:", false}, std::nullopt},
        {{"", "hex(4):03,00,00,00", false}, "3"},
        {{"", "hex(4):03,00", false}, std::nullopt},
        {{"", "hex:01,02", false}, std::nullopt},
        {{"", "str(7):\"a\\0\"", false}, std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(RegistryValue::text(c.value, environment), c.text) << c.value.data.toStdString();
    // The form always ends in a zero character. "%P" is two characters plus that terminator, so
    // three UTF-16 units or six bytes, written low byte first.
    EXPECT_EQ(RegistryValue::expandableForm("%P"), "hex(2):25,00,50,00,00,00");
}

class InstalledGameRegistryTest : public ::testing::Test
{
protected:
    // Each test starts from a prefix with dosdevices and the Windows temp folder in place, and a
    // scripted wine. Its regedit /E copies wine.reg to the file that the last part of its third
    // argument names, after the last backslash, inside that temp folder.
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // A made prefix, and a wine whose regedit exports what the test put in wine.reg, notes
        // each call and its process id; "slow" in the file makes it answer after a second,
        // "hang" makes it hang.
        ASSERT_TRUE(QDir().mkpath(prefix() + "/dosdevices"));
        // The script's cp writes into this folder, so it has to exist before the first ask.
        ASSERT_TRUE(QDir().mkpath(prefix() + "/drive_c/windows/temp"));
        ASSERT_TRUE(writeTestFile(wineProgram(),
                                  "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" +
                                      QFile::encodeName(dir.filePath("calls")) +
                                      "'\n"
                                      "echo $$ > \"$0.pid\"\n"
                                      "grep -q hang \"$0.reg\" && exec sleep 60\n"
                                      "grep -q slow \"$0.reg\" && sleep 1\n"
                                      "[ \"$1 $2\" = 'regedit /E' ] || exit 1\n"
                                      "cp \"$0.reg\" \"$WINEPREFIX/drive_c/windows/temp/${3##*\\\\}\"\n",
                                  true));
        // An export with its header and no keys, so an ask that a test does not prepare for finds
        // no games.
        setServer({});
        // Every emission of changed() counts here. Tests reset the count before a step whose
        // notice they wait for.
        QObject::connect(&registry, &InstalledGameRegistry::changed, [this] { ++changes; });
    }

    QString prefix() const { return dir.filePath("prefix"); }
    QString wineProgram() const { return dir.filePath("bin/wine"); }
    QByteArray calls() const { return readFileBytes(dir.filePath("calls")); }
    // The process of the last wine started, while it runs.
    bool wineRuns() const
    {
        // The pid file holds the last wine started. Signal 0 only tests whether that process still
        // exists, and a pid that is missing or zero counts as not running.
        const qint64 pid = readFileBytes(wineProgram() + ".pid").trimmed().toLongLong();
        return pid > 0 && ::kill(static_cast<pid_t>(pid), 0) == 0;
    }

    // The path goes into the export as given, so callers pass it with its backslashes already
    // doubled.
    static QByteArray gameKey(std::int32_t gameId, const QByteArray &path)
    {
        return "[HKEY_CURRENT_USER\\Software\\VivUv\\InstalledGame\\" + QByteArray::number(gameId) +
               "]\n\"GamePath\"=\"" + path + "\"\n\"GameIcon\"=\"C:\\\\Games\\\\icon.bmp\"\n\n";
    }
    void setServer(const QByteArray &keys)
    {
        ASSERT_TRUE(writeTestFile(wineProgram() + ".reg", "Windows Registry Editor Version 5.00\n\n" + keys));
    }
    // The registry weighs user.reg's modification time against when it last asked the server, so
    // tests move the time into the past or future.
    void setUserFile(const QByteArray &keys, const QDateTime &modified)
    {
        const QString path = prefix() + "/user.reg";
        ASSERT_TRUE(writeTestFile(path, "WINE REGISTRY Version 2\n\n" + keys));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        // setFileTime needs an open file, hence the open after the write.
        ASSERT_TRUE(file.setFileTime(modified, QFileDevice::FileModificationTime));
    }
    // Until the ask has ended; false when it never does.
    static bool askAndWait(InstalledGameRegistry &registry)
    {
        registry.askWineServer();
        // askWineServer returns at once. The wait then polls for up to 20 seconds until the ask is
        // over.
        return waitUntil([&registry] { return !registry.askingWineServer(); }, 20000);
    }

    QTemporaryDir dir;
    RegistryHive hive{dir.filePath("HKCU.reg"), dir.filePath("autostart")};
    // Members are made in declaration order, so dir exists before the hive and the registry take
    // paths inside it.
    InstalledGameRegistry registry{hive, WinePrefix(dir.filePath("prefix"), dir.filePath("bin/wine"))};
    int changes = 0;
};

// Game 1 is in both the hive and user.reg, and the hive's /opt path wins. Game 2 is only in the
// file and is read from it directly, so no wine runs.
TEST_F(InstalledGameRegistryTest, TheHiveComesFirstAndWinesFileIsReadWithoutWine)
{
    ASSERT_TRUE(hive.writeString(InstalledGameRegistry::keyOf(1), "GamePath", "/opt/one/game"));
    ASSERT_TRUE(hive.writeString(InstalledGameRegistry::keyOf(1), "GameIcon", "C:\\Games\\icon.bmp"));
    setUserFile("[Software\\\\VivUv\\\\InstalledGame\\\\1] 1\n\"GamePath\"=\"C:\\\\one.exe\"\n"
                "[Software\\\\VivUv\\\\InstalledGame\\\\2] 1\n\"GamePath\"=\"C:\\\\two.exe\"\n"
                "\"Version\"=\"4\"\n\"GameIcon\"=\"C:\\\\Games\\\\icon.bmp\"\n",
                QDateTime::currentDateTime());

    const InstalledGameRegistry::View view = registry.view();
    const std::optional<InstalledGameKey> one = view.find(1);
    ASSERT_TRUE(one);
    EXPECT_EQ(one->program, "/opt/one/game");
    // Even for the hive's entry, the Windows icon path maps into the prefix, through the drive_c
    // fallback, since no drive links exist.
    EXPECT_EQ(one->iconFile, prefix() + "/drive_c/Games/icon.bmp");
    const std::optional<InstalledGameKey> two = view.find(2);
    ASSERT_TRUE(two);
    EXPECT_EQ(two->program, "C:\\two.exe");
    EXPECT_EQ(two->version, "4");
    EXPECT_FALSE(view.find(3));
    EXPECT_TRUE(registry.findAfresh(2));
    EXPECT_FALSE(registry.findAfresh(3));
    EXPECT_TRUE(calls().isEmpty()) << "a look-up started wine";
}

// A file larger than a real prefix's is read on a worker: the look-up does not wait for it,
// and changed() tells when its keys are there. One that is no regular file reads as none.
TEST_F(InstalledGameRegistryTest, ALargeOrPlantedWineFileIsNeverReadOnTheCallersThread)
{
    // Each padding key is about 220 bytes. The loop goes on until the file is past
    // InlineReadBytes, so the read has to move to a worker.
    QByteArray keys = "[Software\\\\VivUv\\\\InstalledGame\\\\2] 1\n\"GamePath\"=\"C:\\\\two.exe\"\n";
    // Padding of keys that are not wanted, past what is read in place.
    const QByteArray other = "[Software\\\\Other] 1\n\"Value\"=\"" + QByteArray(200, 'v') + "\"\n";
    while (keys.size() <= InstalledGameRegistry::InlineReadBytes)
        keys += other;
    setUserFile(keys, QDateTime::currentDateTime());

    // The first look-up returns at once with nothing, while the worker reads. Game 2 appears only
    // after changed().
    EXPECT_FALSE(registry.findAfresh(2));
    EXPECT_TRUE(registry.readingWineFiles());
    ASSERT_TRUE(waitUntil([this] { return changes > 0; }, 20000));
    ASSERT_TRUE(registry.findAfresh(2));
    EXPECT_EQ(registry.findAfresh(2)->program, "C:\\two.exe");

    const QString path = prefix() + "/user.reg";
    // A FIFO or endless device in place of user.reg yields no game and starts no worker, so game
    // 2, read before, is gone too.
    for (const PlantedFile planted : {PlantedFile::Fifo, PlantedFile::EndlessDevice}) {
        SCOPED_TRACE(nameOf(planted));
        plantFile(path, planted);
        // plantFile's own assertions only return from it, so a fatal failure there must end the
        // test here.
        if (HasFatalFailure())
            return;
        EXPECT_FALSE(registry.findAfresh(2));
        EXPECT_FALSE(registry.readingWineFiles());
    }
}

TEST_F(InstalledGameRegistryTest, WinesServerIsAskedAfterAWindowsInstallerAndStandsUntilTheFileIsNewer)
{
    // The file is set a minute in the past, so the server answer that comes later is newer than
    // it.
    setUserFile({}, QDateTime::currentDateTime().addSecs(-60));
    const QString linuxInstaller = dir.filePath("linux-setup");
    ASSERT_TRUE(writeTestFile(linuxInstaller, "#!/bin/sh\n", true));
    // A Linux script as installer does not start an ask; only a program with a PE header does, as
    // the next step shows.
    registry.installerEnded(linuxInstaller);
    EXPECT_FALSE(registry.askingWineServer());
    EXPECT_TRUE(calls().isEmpty()) << "a Linux installer started wine";

    setServer(gameKey(9, "C:\\\\nine.exe"));
    const QString windowsInstaller = dir.filePath("9.exe");
    ASSERT_TRUE(writeTestFile(windowsInstaller, windowsProgram(0x8664)));
    registry.installerEnded(windowsInstaller);
    EXPECT_TRUE(registry.askingWineServer());
    ASSERT_TRUE(waitUntil([this] { return !registry.askingWineServer(); }));
    // The export goes to a Windows temp path, and the key asked for is the games key under
    // HKEY_CURRENT_USER.
    EXPECT_TRUE(calls().startsWith("regedit /E C:\\windows\\temp\\"));
    EXPECT_TRUE(calls().endsWith(" HKEY_CURRENT_USER\\Software\\VivUv\\InstalledGame\n"));
    ASSERT_TRUE(registry.view().find(9));
    EXPECT_EQ(registry.view().find(9)->program, "C:\\nine.exe");
    // After the answer is read, the export file in the prefix's temp folder is removed.
    EXPECT_TRUE(QDir(prefix() + "/drive_c/windows/temp").isEmpty()) << "the export was left behind";

    // The file catches up, then loses the game: the file, being newer, is believed.
    setUserFile({}, QDateTime::currentDateTime().addSecs(5));
    EXPECT_FALSE(registry.view().find(9));
}

TEST_F(InstalledGameRegistryTest, TheServerIsAskedInTheBackgroundAndAHungOneIsKilledAtTheBound)
{
    ASSERT_TRUE(hive.writeString(InstalledGameRegistry::keyOf(1), "GamePath", "/opt/one/game"));
    // The prefix exists and a wine program is set, so asking wine can tell something new.
    EXPECT_TRUE(registry.wineMayKnowMore());
    // What the watcher has to tell of the files written so far is told first.
    waitUntil([] { return false; }, 2 * InstalledGameRegistry::ChangeSettleTime.count());

    // A slow server: the ask returns at once, a second one joins it, changed() tells the end.
    setServer("; slow\n" + gameKey(5, "C:\\\\five.exe"));
    QElapsedTimer timer;
    timer.start();
    registry.askWineServer();
    // The second ask joins the one already running instead of starting wine again, as the single
    // call line shows below.
    registry.askWineServer();
    EXPECT_LT(timer.elapsed(), 500) << "the ask waited for wine";
    EXPECT_FALSE(registry.findAfresh(5)) << "a look-up waited for wine";
    EXPECT_LT(timer.elapsed(), 500) << "a look-up waited for wine";
    EXPECT_TRUE(registry.askingWineServer());
    changes = 0;
    ASSERT_TRUE(waitUntil([this] { return changes > 0; }));
    EXPECT_FALSE(registry.askingWineServer());
    EXPECT_EQ(calls().count('\n'), 1) << "a second ask while one ran started wine again";
    ASSERT_TRUE(registry.findAfresh(5));
    EXPECT_EQ(registry.findAfresh(5)->program, "C:\\five.exe");

    // A hung server is killed at the bound and what it said before stands.
    setServer("hang");
    timer.restart();
    changes = 0;
    registry.askWineServer();
    // The hung wine sleeps 60 seconds. The ask must end at LiveReadTimeout, with 5 seconds of
    // slack for the notice.
    ASSERT_TRUE(
        waitUntil([this] { return changes > 0; }, InstalledGameRegistry::LiveReadTimeout.count() + 5000));
    // The 100 ms margin allows for the timer starting a little before the ask does.
    EXPECT_GE(timer.elapsed(), InstalledGameRegistry::LiveReadTimeout.count() - 100);
    EXPECT_FALSE(wineRuns()) << "the hung wine was left running";
    EXPECT_TRUE(registry.findAfresh(5)) << "a hung server made the client forget what it had said";
    EXPECT_TRUE(QDir(prefix() + "/drive_c/windows/temp").isEmpty());

    // No prefix made yet: nothing may make one.
    QTemporaryDir other;
    // This registry's prefix folder does not exist, so it must neither ask nor create the folder.
    InstalledGameRegistry unmade(hive, WinePrefix(other.filePath("prefix"), wineProgram()));
    EXPECT_FALSE(unmade.wineMayKnowMore());
    unmade.askWineServer();
    EXPECT_FALSE(unmade.askingWineServer());
    EXPECT_FALSE(QFileInfo::exists(other.filePath("prefix")));
    // With an empty wine program there is nothing to ask, even though the prefix exists.
    EXPECT_FALSE(InstalledGameRegistry(hive, WinePrefix(prefix(), QString())).wineMayKnowMore());
}

TEST_F(InstalledGameRegistryTest, EndingWhileTheServerIsAskedKillsTheExportWithoutWaitingForIt)
{
    setServer("hang");
    auto asking = std::make_unique<InstalledGameRegistry>(hive, WinePrefix(prefix(), wineProgram()));
    asking->askWineServer();
    // The wait lasts until the hung wine is really running, so destruction has a live process to
    // kill.
    ASSERT_TRUE(waitUntil([this] { return wineRuns(); }));
    QElapsedTimer timer;
    timer.start();
    asking.reset();
    // The hung wine would sleep 60 seconds, so ending within 1.5 seconds shows that destruction
    // kills it without waiting.
    EXPECT_LT(timer.elapsed(), 1500);
    EXPECT_FALSE(wineRuns());
}

TEST_F(InstalledGameRegistryTest, AFileChangedOnDiskIsToldWithinSeconds)
{
    setUserFile({}, QDateTime::currentDateTime().addSecs(-60));
    // Half a second for the notice of the first write to pass before the count is reset.
    waitUntil([] { return false; }, 500);
    changes = 0;

    // Wine saves its file by renaming a new one over it.
    const QString userFile = prefix() + "/user.reg";
    ASSERT_TRUE(writeTestFile(userFile + ".tmp", "WINE REGISTRY Version 2\n\n"
                                                 "[Software\\\\VivUv\\\\InstalledGame\\\\4] 1\n"
                                                 "\"GamePath\"=\"C:\\\\four.exe\"\n"));
    // rename puts a new file at the path, and the watch has to follow that file, not only the one
    // that was there.
    ASSERT_EQ(
        ::rename(QFile::encodeName(userFile + ".tmp").constData(), QFile::encodeName(userFile).constData()),
        0);
    ASSERT_TRUE(waitUntil([this] { return changes > 0; }, 5000))
        << "a user.reg replaced by rename went unseen";
    EXPECT_TRUE(registry.findAfresh(4));

    // Rewritten with the same games: nothing to tell.
    changes = 0;
    setUserFile("[Software\\\\VivUv\\\\InstalledGame\\\\4] 1\n\"GamePath\"=\"C:\\\\four.exe\"\n",
                QDateTime::currentDateTime());
    // A full second with no notice shows that rewriting the same games emits nothing.
    waitUntil([] { return false; }, 1000);
    EXPECT_EQ(changes, 0);

    // Uninstalled, then a game written into the hive.
    setUserFile({}, QDateTime::currentDateTime());
    ASSERT_TRUE(waitUntil([this] { return changes > 0; }, 5000));
    EXPECT_FALSE(registry.findAfresh(4));
    changes = 0;
    // The hive is watched as well as the prefix's file.
    ASSERT_TRUE(hive.writeString(InstalledGameRegistry::keyOf(8), "GamePath", "/opt/eight/game"));
    ASSERT_TRUE(waitUntil([this] { return changes > 0; }, 5000)) << "a hive write went unseen";
}

namespace {

// The three value types that the rows below write.
enum class Type { Sz, ExpandSz, Dword };

struct TypedValue
{
    QByteArray name;
    Type type;
    QString text; // for a DWORD its number
};

// Backslashes are escaped first. Escaping quotes first would double the backslash that each quote
// gains.
QByteArray quoted(const QString &text)
{
    QString escaped = text;
    escaped.replace("\\", "\\\\").replace("\"", "\\\"");
    return '"' + escaped.toUtf8() + '"';
}

// A value line as wine's server file writes it, or as regedit and the hive do.
QByteArray valueLine(const TypedValue &value, bool serverFile)
{
    // The same value comes out in two spellings: an expandable string is str(2) with quotes in the
    // server file, and hex(2) bytes elsewhere. A DWORD is the number parsed as unsigned and
    // written as eight hex digits, for example "3" gives dword:00000003 and "4294967295" gives
    // dword:ffffffff.
    QByteArray data;
    switch (value.type) {
    case Type::Sz:
        data = quoted(value.text);
        break;
    case Type::ExpandSz:
        if (serverFile) {
            data = "str(2):" + quoted(value.text);
        } else {
            QByteArray bytes;
            // The added zero character is the terminator. Each character goes low byte first,
            // which makes UTF-16LE.
            for (const QChar c : QString(value.text + QChar(0))) {
                bytes.append(static_cast<char>(c.unicode() & 0xff));
                bytes.append(static_cast<char>(c.unicode() >> 8));
            }
            data = "hex(2):" + bytes.toHex(',');
        }
        break;
    case Type::Dword:
        data = "dword:" + QByteArray::number(value.text.toUInt(), 16).rightJustified(8, '0');
        break;
    }
    return '"' + value.name + "\"=" + data + '\n';
}

} // namespace

// Each row goes into user.reg under id 1i, into the UTF-16 export under 2i and into the hive under
// 3i. All three must read the same, for example row 4 as 14, 24 and 34.
TEST_F(InstalledGameRegistryTest, RealShapesOfTheKeyReadTheSameFromEveryRegistry)
{
    const QString foo = "C:\\Program Files (x86)\\Foo\\game.exe";
    const QString fooFile = prefix() + "/drive_c/Program Files (x86)/Foo/game.exe";
    const QString bar = "C:\\users\\tester\\AppData\\Roaming\\Bar\\bar.exe";
    ASSERT_TRUE(writeTestFile(fooFile, "MZ"));
    ASSERT_TRUE(writeTestFile(prefix() + "/drive_c/users/tester/AppData/Roaming/Bar/bar.exe", "MZ"));
    // With syswow64 and the 64-bit machine file in the prefix, %ProgramFiles% in the prefix's
    // registries must expand to the (x86) folder, as row 4 expects.
    ASSERT_TRUE(QDir().mkpath(prefix() + "/drive_c/windows/syswow64"));
    ASSERT_TRUE(writeTestFile(prefix() + "/system.reg", kMachineFile));

    const struct
    {
        QList<TypedValue> values;
        QString program;
        QString arguments;
        bool found;
        std::optional<QString> version;
        QString iconFile;
        int iconIndex;
    } rows[] = {
        {{{"GamePath", Type::Sz, '"' + foo + '"'}, {"Version", Type::Dword, "3"}}, foo, "", true, "3", "", 0},
        {{{"GamePath", Type::Sz, '"' + foo + "\" -opengl  /w"}, {"GameIcon", Type::Sz, '"' + foo + "\",0"}},
         foo,
         "-opengl  /w",
         true,
         std::nullopt,
         fooFile,
         0},
        {{{"GamePath", Type::Sz, "\"C:/Program Files (x86)/Foo/game.exe\" -x"},
          {"GameIcon", Type::Sz, foo + ",-101"}},
         "C:/Program Files (x86)/Foo/game.exe",
         "-x",
         true,
         std::nullopt,
         fooFile,
         -101},
        {{{"GamePath", Type::Sz, foo + " -opengl"}, {"Version", Type::Sz, "12"}},
         foo,
         "-opengl",
         true,
         "12",
         "",
         0},
        {{{"GamePath", Type::ExpandSz, "%ProgramFiles%\\Foo\\game.exe"},
          {"GameIcon", Type::ExpandSz, "%ProgramFiles%\\Foo\\game.exe,2"},
          {"Version", Type::Dword, "4294967295"}},
         foo,
         "",
         true,
         "-1",
         fooFile,
         2},
        {{{"GamePath", Type::ExpandSz, "\"%APPDATA%\\Bar\\bar.exe\" /fast"},
          {"GameIcon", Type::Sz, "\"C:\\Games\\icon.ico\""}},
         bar,
         "/fast",
         true,
         std::nullopt,
         prefix() + "/drive_c/Games/icon.ico",
         0},
        {{{"GamePath", Type::ExpandSz, "%NoSuchFolder%\\game.exe"},
          {"GameIcon", Type::Sz, "C:\\Games\\i.bmp"}},
         "%NoSuchFolder%\\game.exe",
         "",
         false,
         std::nullopt,
         prefix() + "/drive_c/Games/i.bmp",
         0},
        {{{"GamePath", Type::Sz, "C:\\Gone\\game.exe"}},
         "C:\\Gone\\game.exe",
         "",
         false,
         std::nullopt,
         "",
         0},
    };

    QByteArray serverFile = "WINE REGISTRY Version 2\n\n" + kUserEnvironment + '\n';
    QByteArray exportText = "Windows Registry Editor Version 5.00\r\n\r\n";
    QByteArray hiveText = "Windows Registry Editor Version 5.00\n\n";
    for (qsizetype i = 0; i < std::ssize(rows); ++i) {
        const QByteArray id = QByteArray::number(i);
        // Server keys are relative to the user and carry a timestamp and a #time line, as wine
        // writes them.
        serverFile +=
            "[Software\\\\VivUv\\\\InstalledGame\\\\1" + id + "] 1797189016\n#time=1dd8b3596913198\n";
        exportText += "[HKEY_CURRENT_USER\\Software\\VivUv\\InstalledGame\\2" + id + "]\r\n";
        hiveText += "[HKEY_CURRENT_USER\\Software\\VivUv\\InstalledGame\\3" + id + "]\n";
        for (const TypedValue &value : rows[i].values) {
            serverFile += valueLine(value, true);
            // The export uses CRLF and is written in UTF-16 with a byte order mark below; the hive
            // uses plain LF.
            exportText += valueLine(value, false).replace("\n", "\r\n");
            hiveText += valueLine(value, false);
        }
        serverFile += '\n';
        exportText += "\r\n";
        hiveText += '\n';
    }
    ASSERT_TRUE(writeTestFile(prefix() + "/user.reg", serverFile));
    QStringEncoder utf16(QStringEncoder::Utf16LE, QStringEncoder::Flag::WriteBom);
    ASSERT_TRUE(writeTestFile(wineProgram() + ".reg", utf16.encode(QString::fromUtf8(exportText))));
    ASSERT_TRUE(writeTestFile(hive.hiveFile(), hiveText));

    // The hive's values expand in the client's own environment.
    qputenv("ProgramFiles", "C:\\Program Files (x86)");
    qputenv("APPDATA", "C:\\users\\tester\\AppData\\Roaming");
    InstalledGameRegistry shapes(hive, WinePrefix(prefix(), wineProgram()));
    qunsetenv("ProgramFiles");
    qunsetenv("APPDATA");
    // The export's rows, the 2i ids, come only from the server, so the ask must end before the
    // view is taken.
    ASSERT_TRUE(askAndWait(shapes));

    const InstalledGameRegistry::View view = shapes.view();
    for (const char *form : {"1", "2", "3"}) {
        for (qsizetype i = 0; i < std::ssize(rows); ++i) {
            const auto &row = rows[i];
            // The id is the form digit followed by the row index, for example form "2" and row 5
            // give 25.
            const std::int32_t gameId = QByteArray(form + QByteArray::number(i)).toInt();
            const std::optional<InstalledGameKey> key = view.find(gameId);
            ASSERT_TRUE(key) << gameId;
            EXPECT_EQ(key->program, row.program) << gameId;
            EXPECT_EQ(key->arguments, row.arguments) << gameId;
            // A program counts as found when its mapped local file exists, which is why rows 6 and
            // 7 expect no file.
            EXPECT_EQ(!key->programFile.isEmpty(), row.found) << gameId;
            EXPECT_EQ(key->version, row.version) << gameId;
            EXPECT_EQ(key->iconFile, row.iconFile) << gameId;
            EXPECT_EQ(key->iconIndex, row.iconIndex) << gameId;
        }
    }
    // Row 0 from user.reg maps its quoted path to the file made in the prefix at the start.
    EXPECT_EQ(view.find(10)->programFile, fooFile);
}
