// SPDX-License-Identifier: GPL-3.0-or-later
#include "registry_hive.h"

#include "file_bytes.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

#include <sys/stat.h>

namespace {

const QString kRun = QStringLiteral("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run");

class RegistryHiveTest : public ::testing::Test
{
protected:
    QString hivePath() const { return m_dir.filePath(QStringLiteral("hive/HKCU.reg")); }
    QString autostartDir() const { return m_dir.filePath(QStringLiteral("autostart")); }
    RegistryHive hive() const { return RegistryHive(hivePath(), autostartDir()); }

    QTemporaryDir m_dir;
};

TEST_F(RegistryHiveTest, RoundTripKeepsCaseAndEscapes)
{
    struct Case
    {
        QString key;
        QString name;
        QString data;
    };
    const QList<Case> cases = {
        {QStringLiteral("Software\\VivUv"), QStringLiteral("qhpath"),
         QStringLiteral("/opt/Quorlin Hub/quorlinhub")},
        {QStringLiteral("Software\\VivUv"), QStringLiteral("Quote\"Name"),
         QStringLiteral("C:\\Games\\\"x\"\\")},
        {QStringLiteral("Software\\VivUv"), QString(), QStringLiteral("default data")},
        {QStringLiteral("Software\\VivUv"), QStringLiteral("Empty"), QString()},
        {QStringLiteral("Software\\VivUv"), QStringLiteral("Lines"), QStringLiteral("one\r\ntwo\tthree\n")},
        {QStringLiteral("Software\\VivUv\\InstalledGame\\7"), QStringLiteral("GamePath"),
         QStringLiteral("/games/七星/run \"now\"")},
    };
    RegistryHive writer = hive();
    for (const Case &c : cases) {
        QString error;
        ASSERT_TRUE(writer.writeString(c.key, c.name, c.data, &error)) << error.toStdString();
    }

    const RegistryHive reader = hive();
    EXPECT_TRUE(reader.isReadable());
    for (const Case &c : cases) {
        EXPECT_EQ(reader.readString(c.key.toUpper(), c.name.toLower()), c.data) << c.name.toStdString();
    }
    EXPECT_EQ(reader.valueNames(QStringLiteral("software\\vivuv")),
              (QStringList{QStringLiteral("qhpath"), QStringLiteral("Quote\"Name"), QString(),
                           QStringLiteral("Empty"), QStringLiteral("Lines")}));
    EXPECT_EQ(reader.subKeyNames(QStringLiteral("SOFTWARE\\VIVUV")),
              QStringList{QStringLiteral("InstalledGame")});
    EXPECT_TRUE(reader.keyExists(QStringLiteral("software\\vivuv\\installedgame\\7")));
    EXPECT_FALSE(reader.keyExists(QStringLiteral("software\\vivuv\\installedgame\\8")));

    const QString text = QString::fromUtf8(readFileBytes(hivePath()));
    EXPECT_TRUE(text.startsWith(QStringLiteral("Windows Registry Editor Version 5.00\n\n")));
    for (const QString &line : {QStringLiteral("[HKEY_CURRENT_USER\\Software\\VivUv]"),
                                QStringLiteral("\"qhpath\"=\"/opt/Quorlin Hub/quorlinhub\""),
                                QStringLiteral("\"Quote\\\"Name\"=\"C:\\\\Games\\\\\\\"x\\\"\\\\\""),
                                QStringLiteral("@=\"default data\""), QStringLiteral("\"Empty\"=\"\"")}) {
        EXPECT_TRUE(text.contains(QLatin1Char('\n') + line + QLatin1Char('\n'))) << line.toStdString();
    }
}

TEST_F(RegistryHiveTest, WritingInOtherCaseKeepsTheOriginalNames)
{
    RegistryHive registry = hive();
    ASSERT_TRUE(registry.writeString(QStringLiteral("Software\\VivUv"), QStringLiteral("qhpath"),
                                     QStringLiteral("a")));
    ASSERT_TRUE(registry.writeString(QStringLiteral("SOFTWARE\\VIVUV\\New"), QStringLiteral("QHPATH"),
                                     QStringLiteral("b")));
    ASSERT_TRUE(registry.writeString(QStringLiteral("SOFTWARE\\VIVUV"), QStringLiteral("QHPATH"),
                                     QStringLiteral("c")));

    EXPECT_EQ(registry.valueNames(QStringLiteral("Software\\VivUv")), QStringList{QStringLiteral("qhpath")});
    EXPECT_EQ(registry.readString(QStringLiteral("Software\\VivUv"), QStringLiteral("qhpath")),
              QStringLiteral("c"));
    const QString text = QString::fromUtf8(readFileBytes(hivePath()));
    EXPECT_TRUE(text.contains(QStringLiteral("[HKEY_CURRENT_USER\\Software\\VivUv\\New]\n\"QHPATH\"=\"b\"")));
    EXPECT_FALSE(text.contains(QStringLiteral("VIVUV")));
}

TEST_F(RegistryHiveTest, DeletesValuesAndWholeSubtrees)
{
    RegistryHive registry = hive();
    ASSERT_TRUE(registry.writeString(QStringLiteral("Software\\VivUv"), QStringLiteral("qhpath"),
                                     QStringLiteral("/q")));
    ASSERT_TRUE(registry.writeString(QStringLiteral("Software\\VivUv\\InstalledGame\\7"),
                                     QStringLiteral("Version"), QStringLiteral("3")));
    ASSERT_TRUE(registry.createKey(QStringLiteral("Software\\VivUv\\InstalledGame\\8\\Extra")));
    ASSERT_TRUE(registry.writeString(QStringLiteral("Software\\VivUv\\InstalledGame\\8"),
                                     QStringLiteral("Version"), QStringLiteral("1")));

    ASSERT_TRUE(
        registry.deleteValue(QStringLiteral("software\\vivuv\\installedgame\\8"), QStringLiteral("VERSION")));
    EXPECT_EQ(
        registry.readString(QStringLiteral("Software\\VivUv\\InstalledGame\\8"), QStringLiteral("Version")),
        std::nullopt);
    EXPECT_TRUE(registry.keyExists(QStringLiteral("Software\\VivUv\\InstalledGame\\8\\Extra")));

    QString error;
    EXPECT_FALSE(registry.deleteValue(QStringLiteral("Software\\VivUv"), QStringLiteral("nothing"), &error));
    EXPECT_FALSE(error.isEmpty());

    ASSERT_TRUE(registry.deleteKey(QStringLiteral("Software\\VivUv\\InstalledGame")));
    EXPECT_FALSE(registry.keyExists(QStringLiteral("Software\\VivUv\\InstalledGame")));
    EXPECT_FALSE(registry.keyExists(QStringLiteral("Software\\VivUv\\InstalledGame\\8\\Extra")));
    EXPECT_EQ(registry.readString(QStringLiteral("Software\\VivUv"), QStringLiteral("qhpath")),
              QStringLiteral("/q"));
    EXPECT_FALSE(registry.deleteKey(QStringLiteral("Software\\VivUv\\InstalledGame")));
    EXPECT_FALSE(registry.deleteKey(QString()));
    EXPECT_FALSE(registry.deleteKey(kRun));
    EXPECT_FALSE(registry.createKey(QStringLiteral("Software\\\\Gap"), &error));
    EXPECT_FALSE(registry.writeString(QStringLiteral("Software"), QStringLiteral("bad\nname"), {}, &error));
}

TEST_F(RegistryHiveTest, ReadsAHandWrittenExportAndKeepsWhatItCannotShow)
{
    QDir().mkpath(QFileInfo(hivePath()).absolutePath());
    writeFileBytes(hivePath(), "\xEF\xBB\xBFWindows Registry Editor Version 5.00\r\n\r\n"
                               "; written by hand\r\n"
                               "[HKEY_CURRENT_USER\\Software\\VivUv\\InstalledGame\\7]\r\n"
                               "\"GamePath\"=\"/games/seven\"\r\n"
                               "\"Flags\"=dword:00000001\r\n"
                               "\"Title\"=hex(1):41,00,0a,00,\\\r\n"
                               "  42,00,00,00\r\n"
                               "[hkey_current_user\\software\\vivuv\\installedgame\\7]\r\n"
                               "\"version\"=\"5\"\r\n"
                               "[HKEY_CURRENT_USER]\r\n"
                               "\"AtRoot\"=\"yes\"\r\n");
    RegistryHive registry = hive();
    ASSERT_TRUE(registry.isReadable());
    const QString key = QStringLiteral("Software\\VivUv\\InstalledGame\\7");
    EXPECT_EQ(registry.readString(key, QStringLiteral("GamePath")), QStringLiteral("/games/seven"));
    EXPECT_EQ(registry.readString(key, QStringLiteral("Version")), QStringLiteral("5"));
    EXPECT_EQ(registry.readString(key, QStringLiteral("Title")), QStringLiteral("A\nB"));
    EXPECT_EQ(registry.readString(key, QStringLiteral("Flags")), std::nullopt);

    ASSERT_TRUE(registry.writeString(key, QStringLiteral("GameIcon"), QStringLiteral("/games/seven.bmp")));
    const QString text = QString::fromUtf8(readFileBytes(hivePath()));
    EXPECT_TRUE(text.contains(QStringLiteral("\n\"Flags\"=dword:00000001\n")));
    EXPECT_EQ(registry.readString(key, QStringLiteral("Title")), QStringLiteral("A\nB"));
    EXPECT_EQ(registry.valueNames(key).size(), 5);
    EXPECT_EQ(registry.readString(QString(), QStringLiteral("atroot")), QStringLiteral("yes"));
}

TEST_F(RegistryHiveTest, ReadsSeeAFileChangedInPlaceWithTheSameSize)
{
    QDir().mkpath(QFileInfo(hivePath()).absolutePath());
    const QByteArray text = "Windows Registry Editor Version 5.00\n\n"
                            "[HKEY_CURRENT_USER\\Software\\VivUv\\InstalledGame\\7]\n\"Version\"=\"%\"\n";
    const RegistryHive registry = hive();
    const QString key = QStringLiteral("Software\\VivUv\\InstalledGame\\7");
    for (char version = '1'; version <= '6'; ++version) {
        writeFileBytes(hivePath(), QByteArray(text).replace('%', version));
        EXPECT_EQ(registry.readString(key, QStringLiteral("Version")), QString(QLatin1Char(version)));
        EXPECT_EQ(registry.readString(key, QStringLiteral("Version")), QString(QLatin1Char(version)));
        if (version == '3') {
            QThread::msleep(300);
            EXPECT_EQ(registry.readString(key, QStringLiteral("Version")), QStringLiteral("3"));
        }
    }
}

TEST_F(RegistryHiveTest, DamagedHiveReadsEmptyAndRefusesWrites)
{
    const QList<QByteArray> damaged = {
        "not a registry file\n",
        "Windows Registry Editor Version 5.00\n\n\"orphan\"=\"value\"\n",
        "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software]\n\"open\"=\"no end\n",
        "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software\n",
        "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\Software]\n",
        "Windows Registry Editor Version 5.00\n\n[-HKEY_CURRENT_USER\\Software]\n",
        "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software\\\\Gap]\n",
        "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software]\n\"a\"=\"\xff\xfe\"\n",
        "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software]\n\"a\"\n",
        // Data that a continued line makes start with a quote: neither a string nor typed data.
        "Windows Registry Editor Version 5.00\n[HKEY_CURRENT_USER]\n\"\"=\\\n\"",
    };
    QDir().mkpath(QFileInfo(hivePath()).absolutePath());
    for (const QByteArray &bytes : damaged) {
        SCOPED_TRACE(bytes.toStdString());
        writeFileBytes(hivePath(), bytes);
        RegistryHive registry = hive();
        QString error;
        EXPECT_FALSE(registry.isReadable(&error));
        EXPECT_TRUE(error.contains(hivePath())) << error.toStdString();
        EXPECT_TRUE(registry.valueNames(QStringLiteral("Software")).isEmpty());

        error.clear();
        EXPECT_FALSE(registry.writeString(QStringLiteral("Software\\VivUv"), QStringLiteral("qhpath"),
                                          QStringLiteral("/q"), &error));
        EXPECT_TRUE(error.contains(QStringLiteral("damaged"))) << error.toStdString();
        EXPECT_FALSE(registry.createKey(QStringLiteral("Software\\VivUv")));
        EXPECT_FALSE(registry.deleteKey(QStringLiteral("Software")));
        EXPECT_EQ(readFileBytes(hivePath()), bytes);
    }
}

TEST_F(RegistryHiveTest, RunValuesBecomeAutostartEntriesWithQuotedExec)
{
    struct Case
    {
        QString data;
        QString exec;
    };
    const QList<Case> cases = {
        {QStringLiteral("\"/opt/quorlin hub/quorlinhub\" /background"),
         QStringLiteral("\"/opt/quorlin hub/quorlinhub\" /background")},
        {QStringLiteral("/usr/bin/quorlinhub"), QStringLiteral("/usr/bin/quorlinhub")},
        {QStringLiteral("/opt/q 100% \"a\\\"b\" $HOME"),
         QStringLiteral("/opt/q 100%% \"a\\\\\"b\" \"\\\\$HOME\"")},
        {QStringLiteral("\"C:\\Program Files\\q.exe\" C:\\dir\\ \"\""),
         QStringLiteral("\"C:\\\\\\\\Program Files\\\\\\\\q.exe\" \"C:\\\\\\\\dir\\\\\\\\\" \"\"")},
        {QStringLiteral("/opt/q \"two\nlines\""), QStringLiteral("/opt/q \"two\\nlines\"")},
        {QStringLiteral("/opt/q \"say \"\"hi\"\"\""), QStringLiteral("/opt/q \"say \\\\\"hi\\\\\"\"")},
    };
    RegistryHive registry = hive();
    const QString entry = autostartDir() + QStringLiteral("/DidOvezor.desktop");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.data.toStdString());
        QString error;
        ASSERT_TRUE(registry.writeString(kRun, QStringLiteral("DidOvezor"), c.data, &error))
            << error.toStdString();
        const QStringList lines = QString::fromUtf8(readFileBytes(entry)).split(QLatin1Char('\n'));
        EXPECT_EQ(lines.value(0), QStringLiteral("[Desktop Entry]"));
        EXPECT_TRUE(lines.contains(QStringLiteral("Type=Application")));
        EXPECT_TRUE(lines.contains(QStringLiteral("Name=DidOvezor")));
        EXPECT_TRUE(lines.contains(QStringLiteral("X-GNOME-Autostart-enabled=true")));
        EXPECT_TRUE(lines.contains(QStringLiteral("Exec=") + c.exec))
            << lines.join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(registry.readString(kRun.toLower(), QStringLiteral("didovezor")), c.data);
    }
    EXPECT_FALSE(QFile::exists(hivePath()));
}

TEST_F(RegistryHiveTest, RunKeyAlwaysExistsAndOwnsOnlyItsEntries)
{
    RegistryHive registry = hive();
    EXPECT_TRUE(registry.keyExists(kRun));
    EXPECT_TRUE(registry.keyExists(kRun.toLower()));
    EXPECT_TRUE(registry.keyExists(QStringLiteral("Software")));
    EXPECT_EQ(registry.subKeyNames(QStringLiteral("software\\microsoft\\windows\\currentversion")),
              QStringList{QStringLiteral("Run")});
    EXPECT_TRUE(registry.createKey(kRun));
    EXPECT_TRUE(registry.valueNames(kRun).isEmpty());

    QDir().mkpath(autostartDir());
    const QByteArray foreign = "[Desktop Entry]\nType=Application\nName=Other\nExec=/usr/bin/other\n";
    writeFileBytes(autostartDir() + QStringLiteral("/Other.desktop"), foreign);
    QString error;
    EXPECT_FALSE(registry.writeString(kRun, QStringLiteral("Other"), QStringLiteral("/opt/q"), &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(registry.deleteValue(kRun, QStringLiteral("Other")));
    EXPECT_EQ(readFileBytes(autostartDir() + QStringLiteral("/Other.desktop")), foreign);
    EXPECT_EQ(registry.readString(kRun, QStringLiteral("Other")), std::nullopt);

    ASSERT_TRUE(
        registry.writeString(kRun, QStringLiteral("DidOvezor"), QStringLiteral("\"/opt/q\" /background")));
    ASSERT_TRUE(
        registry.writeString(kRun, QStringLiteral("DIDOVEZOR"), QStringLiteral("\"/opt/r\" /background")));
    ASSERT_TRUE(registry.writeString(kRun, QStringLiteral(".Quiet"), QStringLiteral("/opt/quiet")));
    EXPECT_EQ(registry.valueNames(kRun),
              (QStringList{QStringLiteral(".Quiet"), QStringLiteral("DidOvezor")}));
    ASSERT_TRUE(registry.deleteValue(kRun, QStringLiteral(".quiet")));
    EXPECT_EQ(registry.valueNames(kRun), QStringList{QStringLiteral("DidOvezor")});
    EXPECT_EQ(registry.readString(kRun, QStringLiteral("DidOvezor")),
              QStringLiteral("\"/opt/r\" /background"));

    for (const QString &name : {QStringLiteral("a/b"), QStringLiteral(".."), QString()})
        EXPECT_FALSE(registry.writeString(kRun, name, QStringLiteral("/opt/q"))) << name.toStdString();
    EXPECT_FALSE(registry.writeString(kRun, QStringLiteral("Blank"), QStringLiteral("   ")));

    ASSERT_TRUE(registry.deleteValue(kRun, QStringLiteral("didovezor")));
    EXPECT_FALSE(QFile::exists(autostartDir() + QStringLiteral("/DidOvezor.desktop")));
    EXPECT_FALSE(registry.deleteValue(kRun, QStringLiteral("DidOvezor")));
    EXPECT_TRUE(registry.keyExists(kRun));
    EXPECT_TRUE(QFile::exists(autostartDir() + QStringLiteral("/Other.desktop")));
}

TEST_F(RegistryHiveTest, WritesBeyondWindowsLimitsAreRefusedAndChangeNothing)
{
    RegistryHive registry = hive();
    ASSERT_TRUE(registry.writeString(QStringLiteral("Software\\VivUv"), QStringLiteral("qhpath"),
                                     QStringLiteral("/q")));
    auto levels = [](qsizetype count) {
        QStringList names;
        for (qsizetype i = 0; i < count; ++i)
            names.append(QStringLiteral("L%1").arg(i));
        return names.join(QLatin1Char('\\'));
    };
    const QString longest = QString(RegistryHive::MaxKeyNameLength, QLatin1Char('k'));
    const QString longestValue = QString(RegistryHive::MaxValueNameLength, QChar(u'值'));
    struct Case
    {
        QString key;
        QString name;
        bool allowed;
        bool subKeyAllowed;
        QString reason;
    };
    const QList<Case> cases = {
        {levels(RegistryHive::MaxKeyDepth), QStringLiteral("v"), true, false, {}},
        {levels(RegistryHive::MaxKeyDepth + 1), QStringLiteral("v"), false, false,
         QStringLiteral("513 levels")},
        {QStringLiteral("Software\\") + longest, QStringLiteral("v"), true, true, {}},
        {QStringLiteral("Software\\") + longest + QLatin1Char('k'), QStringLiteral("v"), false, false,
         QStringLiteral("256 characters")},
        {QStringLiteral("Software"), longestValue, true, true, {}},
        {QStringLiteral("Software"), longestValue + QLatin1Char('x'), false, true,
         QStringLiteral("16384 characters")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.reason.toStdString());
        const QByteArray before = readFileBytes(hivePath());
        QString error;
        EXPECT_EQ(registry.writeString(c.key, c.name, QStringLiteral("data"), &error), c.allowed);
        EXPECT_TRUE(c.allowed || error.contains(c.reason)) << error.toStdString();
        EXPECT_EQ(registry.readString(c.key, c.name),
                  c.allowed ? std::optional<QString>(QStringLiteral("data")) : std::nullopt);
        if (!c.allowed) {
            EXPECT_EQ(readFileBytes(hivePath()), before);
        }
        EXPECT_EQ(registry.createKey(c.key + QStringLiteral("\\sub")), c.subKeyAllowed);
    }
    EXPECT_EQ(registry.readString(QStringLiteral("Software\\VivUv"), QStringLiteral("qhpath")),
              QStringLiteral("/q"));
}

TEST_F(RegistryHiveTest, AWriteThatWouldOutgrowWhatIsReadIsRefused)
{
    RegistryHive registry = hive();
    ASSERT_TRUE(registry.writeString(QStringLiteral("Software\\VivUv"), QStringLiteral("qhpath"),
                                     QStringLiteral("/q")));
    const QByteArray before = readFileBytes(hivePath());
    // A control character makes the value hexadecimal: six bytes for each character.
    const QString huge = QString(RegistryHive::MaxFileBytes / 6, QLatin1Char('x')) + QLatin1Char('\n');
    QString error;
    EXPECT_FALSE(
        registry.writeString(QStringLiteral("Software\\VivUv"), QStringLiteral("big"), huge, &error));
    EXPECT_TRUE(error.contains(QStringLiteral("nothing was written"))) << error.toStdString();
    EXPECT_EQ(readFileBytes(hivePath()), before);
    EXPECT_TRUE(registry.isReadable());
}

TEST_F(RegistryHiveTest, AWriteThatChangesNothingLeavesTheFileAlone)
{
    RegistryHive registry = hive();
    const QString key = QStringLiteral("Software\\VivUv");
    ASSERT_TRUE(registry.writeString(key, QStringLiteral("qhpath"), QStringLiteral("/q")));
    const auto inode = [this] {
        struct stat info = {};
        ::stat(QFile::encodeName(hivePath()).constData(), &info);
        return info.st_ino;
    };
    const ino_t first = inode();
    EXPECT_TRUE(registry.writeString(key.toUpper(), QStringLiteral("QHPATH"), QStringLiteral("/q")));
    EXPECT_TRUE(registry.createKey(key));
    EXPECT_TRUE(registry.deleteKey(QStringLiteral("Software\\Microsoft\\Windows")));
    EXPECT_EQ(inode(), first);
    EXPECT_TRUE(registry.writeString(key, QStringLiteral("qhpath"), QStringLiteral("/Q")));
    EXPECT_NE(inode(), first);
}

TEST_F(RegistryHiveTest, SubKeysAreListedByName)
{
    RegistryHive registry = hive();
    for (const char *key :
         {"Software\\zeta", "Software\\Alpha", "Software\\microsoft\\Other", "Software\\beta"})
        ASSERT_TRUE(registry.createKey(QLatin1String(key)));
    EXPECT_EQ(registry.subKeyNames(QStringLiteral("SOFTWARE")),
              (QStringList{QStringLiteral("Alpha"), QStringLiteral("beta"), QStringLiteral("microsoft"),
                           QStringLiteral("zeta")}));
    EXPECT_EQ(registry.subKeyNames(QStringLiteral("Software\\Microsoft")),
              (QStringList{QStringLiteral("Other"), QStringLiteral("Windows")}));
}

TEST(RegistryHiveLocation, FollowsXdgConfigHome)
{
    const QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    const RegistryHive registry = RegistryHive::forCurrentUser();
    EXPECT_EQ(registry.hiveFile(), config + QStringLiteral("/quorlinhub/HKCU.reg"));
}

} // namespace
