// SPDX-License-Identifier: GPL-3.0-or-later
#include "hive_document.h"
#include "registry_hive.h"

#include "file_bytes.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QThread>

#include <cstdio>
#include <memory>
#include <vector>

namespace {

// The test's own key under the short HKCU root name.
const QString kVivUv = QStringLiteral("HKCU\\Software\\VivUv");
// Without a root, so it serves both as a hive path and, after "HKCU\\", as a tool argument.
const QString kRun = QStringLiteral("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run");

QString toolPath()
{
    return qEnvironmentVariable("QUORLINHUB_APP_DIR") + QStringLiteral("/quorlinhub-reg");
}

// exitCode stays -1 when the tool did not finish within 30 s or did not exit normally.
struct Result
{
    int exitCode = -1;
    QString out;
    QString err;
};

Result runTool(const QStringList &args)
{
    QProcess process;
    process.start(toolPath(), args);
    Result result;
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit)
        return result;
    result.exitCode = process.exitCode();
    result.out = QString::fromUtf8(process.readAllStandardOutput());
    result.err = QString::fromUtf8(process.readAllStandardError());
    return result;
}

// Every test starts from an empty hive and no autostart entries of the test's own config folder.
class QuorlinhubRegTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(QFileInfo(toolPath()).isExecutable()) << toolPath().toStdString();
        QFile::remove(m_hive.hiveFile());
        QDir(qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/autostart")).removeRecursively();
    }

    // The same current-user hive the tool writes, so tests can check its files directly.
    RegistryHive m_hive = RegistryHive::forCurrentUser();
};

TEST_F(QuorlinhubRegTest, AddsQueriesAndDeletesValuesAndKeys)
{
    const QString game = kVivUv + QStringLiteral("\\InstalledGame\\7");
    // Data with a space and non-ASCII characters, given with /f.
    Result r = runTool({QStringLiteral("add"), game, QStringLiteral("/v"), QStringLiteral("GamePath"),
                        QStringLiteral("/d"), QStringLiteral("/games/七 x/run"), QStringLiteral("/f")});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, QStringLiteral("The operation completed successfully.\n"));
    // Read back with a lowercase value name, so names match without regard to case.
    EXPECT_EQ(
        m_hive.readString(QStringLiteral("Software\\VivUv\\InstalledGame\\7"), QStringLiteral("gamepath")),
        QStringLiteral("/games/七 x/run"));

    // The verb in capitals, the long root name and an explicit REG_SZ type are all accepted.
    r = runTool({QStringLiteral("ADD"),
                 QStringLiteral("HKEY_CURRENT_USER\\Software\\VivUv\\InstalledGame\\7"), QStringLiteral("/v"),
                 QStringLiteral("Version"), QStringLiteral("/t"), QStringLiteral("REG_SZ"),
                 QStringLiteral("/d"), QStringLiteral("3")});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    // "version" without /f replaces the data of the existing "Version"; the query below shows the
    // data 4 under the first spelling.
    r = runTool({QStringLiteral("add"), game, QStringLiteral("/v"), QStringLiteral("version"),
                 QStringLiteral("/d"), QStringLiteral("4")});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();

    r = runTool({QStringLiteral("query"), game});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    // Query output: a blank line, the full key name, each value as name, type and data after four
    // spaces each, then a blank line.
    EXPECT_EQ(r.out, QStringLiteral("\nHKEY_CURRENT_USER\\Software\\VivUv\\InstalledGame\\7\n"
                                    "    GamePath    REG_SZ    /games/七 x/run\n"
                                    "    Version    REG_SZ    4\n\n"));
    // A query of the parent lists its subkeys by full name at the end.
    r = runTool({QStringLiteral("query"), kVivUv});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(r.out.endsWith(QStringLiteral("\nHKEY_CURRENT_USER\\Software\\VivUv\\InstalledGame\n")))
        << r.out.toStdString();
    r = runTool({QStringLiteral("query"), game, QStringLiteral("/v"), QStringLiteral("VERSION")});
    EXPECT_EQ(r.exitCode, 0);
    // A single-value query echoes the name as asked, "VERSION", not as stored.
    EXPECT_EQ(r.out,
              QStringLiteral(
                  "\nHKEY_CURRENT_USER\\Software\\VivUv\\InstalledGame\\7\n    VERSION    REG_SZ    4\n\n"));

    r = runTool({QStringLiteral("delete"), game, QStringLiteral("/v"), QStringLiteral("Version")});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    // Asking for a deleted value is an error with nothing on standard output.
    r = runTool({QStringLiteral("query"), game, QStringLiteral("/v"), QStringLiteral("Version")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.startsWith(QStringLiteral("ERROR: "))) << r.err.toStdString();
    EXPECT_TRUE(r.out.isEmpty());

    // With /f a key is deleted together with all its subkeys.
    r = runTool({QStringLiteral("delete"), kVivUv + QStringLiteral("\\InstalledGame"), QStringLiteral("/f")});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_FALSE(m_hive.keyExists(QStringLiteral("Software\\VivUv\\InstalledGame\\7")));
    // Deleting a key that is no longer there is an error.
    r = runTool({QStringLiteral("delete"), game});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.startsWith(QStringLiteral("ERROR: ")));
}

// A value under the Run key also makes an autostart entry named after the value, with the data as
// its Exec line; deleting it with the name in lowercase removes the entry again.
TEST_F(QuorlinhubRegTest, RunKeyValuesAreAutostartEntries)
{
    const QString data = QStringLiteral("\"/opt/quorlin hub/quorlinhub\" /background");
    const QString entry =
        qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/autostart/DidOvezor.desktop");
    Result r = runTool({QStringLiteral("add"), QStringLiteral("HKCU\\") + kRun, QStringLiteral("/v"),
                        QStringLiteral("DidOvezor"), QStringLiteral("/d"), data, QStringLiteral("/f")});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(readFileBytes(entry).contains("\nExec=\"/opt/quorlin hub/quorlinhub\" /background\n"));
    EXPECT_EQ(m_hive.readString(kRun, QStringLiteral("DidOvezor")), data);

    r = runTool({QStringLiteral("delete"), QStringLiteral("HKCU\\") + kRun, QStringLiteral("/v"),
                 QStringLiteral("didovezor"), QStringLiteral("/f")});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_FALSE(QFile::exists(entry));
}

TEST_F(QuorlinhubRegTest, RefusesBadArgumentsWithoutTouchingTheHive)
{
    // In order: no arguments, an unknown verb, no key, an HKLM root, no root, /v without a name, a
    // type other than REG_SZ, /d without /v, /f on query, /d on delete, a path of 512 extra
    // levels, a key name of 256 characters and a value name of 16384 characters.
    const QList<QStringList> cases = {
        {},
        {QStringLiteral("frob"), kVivUv},
        {QStringLiteral("query")},
        {QStringLiteral("add"), QStringLiteral("HKLM\\Software\\VivUv"), QStringLiteral("/v"),
         QStringLiteral("a")},
        {QStringLiteral("add"), QStringLiteral("Software\\VivUv"), QStringLiteral("/v"), QStringLiteral("a")},
        {QStringLiteral("add"), kVivUv, QStringLiteral("/v")},
        {QStringLiteral("add"), kVivUv, QStringLiteral("/v"), QStringLiteral("a"), QStringLiteral("/t"),
         QStringLiteral("REG_DWORD"), QStringLiteral("/d"), QStringLiteral("1")},
        {QStringLiteral("add"), kVivUv, QStringLiteral("/d"), QStringLiteral("orphan data")},
        {QStringLiteral("query"), kVivUv, QStringLiteral("/f")},
        {QStringLiteral("delete"), kVivUv, QStringLiteral("/d"), QStringLiteral("x")},
        {QStringLiteral("add"), kVivUv + QStringLiteral("\\a").repeated(512)},
        {QStringLiteral("add"), kVivUv + QLatin1Char('\\') + QString(256, QLatin1Char('k'))},
        {QStringLiteral("add"), kVivUv, QStringLiteral("/v"), QString(16384, QLatin1Char('v')),
         QStringLiteral("/d"), QStringLiteral("x")},
    };
    for (const QStringList &args : cases) {
        SCOPED_TRACE(args.join(QLatin1Char(' ')).toStdString());
        const Result r = runTool(args);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_TRUE(r.err.startsWith(QStringLiteral("ERROR: "))) << r.err.toStdString();
    }
    // None of the refused commands created the hive.
    EXPECT_FALSE(QFile::exists(m_hive.hiveFile()));
    const Result other = runTool({QStringLiteral("add"), QStringLiteral("HKLM\\Software")});
    // The error for another root names the one root that is supported.
    EXPECT_TRUE(other.err.contains(QStringLiteral("HKEY_CURRENT_USER"))) << other.err.toStdString();

    const Result help = runTool({QStringLiteral("/?")});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_TRUE(help.out.contains(QStringLiteral("quorlinhub-reg add KEY")));
}

// An unclosed quote damages the hive; add, query and delete all fail with "damaged", and the file
// is not rewritten.
TEST_F(QuorlinhubRegTest, DamagedHiveGivesAnErrorAndStaysAsItWas)
{
    QDir().mkpath(QFileInfo(m_hive.hiveFile()).absolutePath());
    const QByteArray damaged =
        "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software]\n\"a\"=\"b\n";
    ASSERT_NO_FATAL_FAILURE(writeFileBytes(m_hive.hiveFile(), damaged));
    const QList<QStringList> cases = {
        {QStringLiteral("add"), kVivUv, QStringLiteral("/v"), QStringLiteral("qhpath"), QStringLiteral("/d"),
         QStringLiteral("/q"), QStringLiteral("/f")},
        {QStringLiteral("query"), QStringLiteral("HKCU\\Software")},
        {QStringLiteral("delete"), QStringLiteral("HKCU\\Software"), QStringLiteral("/f")},
    };
    for (const QStringList &args : cases) {
        SCOPED_TRACE(args.join(QLatin1Char(' ')).toStdString());
        const Result r = runTool(args);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_TRUE(r.err.startsWith(QStringLiteral("ERROR: ")));
        EXPECT_TRUE(r.err.contains(QStringLiteral("damaged"))) << r.err.toStdString();
    }
    EXPECT_EQ(readFileBytes(m_hive.hiveFile()), damaged);
}

// Thirty tool processes run at once while the client writes between their starts; all 60 values
// must be there afterwards, so no writer's save dropped another's value.
TEST_F(QuorlinhubRegTest, ClientAndToolWritingTogetherKeepEveryValue)
{
    constexpr int kEach = 30;
    const QString key = QStringLiteral("Software\\VivUv\\Together");
    std::vector<std::unique_ptr<QProcess>> tools;
    for (int i = 0; i < kEach; ++i) {
        auto process = std::make_unique<QProcess>();
        process->start(toolPath(), {QStringLiteral("add"), QStringLiteral("HKCU\\") + key,
                                    QStringLiteral("/v"), QStringLiteral("tool%1").arg(i),
                                    QStringLiteral("/d"), QStringLiteral("from tool %1").arg(i)});
        tools.push_back(std::move(process));
        QString error;
        ASSERT_TRUE(m_hive.writeString(key, QStringLiteral("client%1").arg(i),
                                       QStringLiteral("from client %1").arg(i), &error))
            << error.toStdString();
    }
    for (const auto &process : tools) {
        // Waited for only after all have started, so they overlap with each other and with the
        // client writes.
        ASSERT_TRUE(process->waitForFinished(60000));
        EXPECT_EQ(process->exitCode(), 0) << process->readAllStandardError().toStdString();
    }

    EXPECT_EQ(m_hive.valueNames(key).size(), 2 * kEach);
    for (int i = 0; i < kEach; ++i) {
        EXPECT_EQ(m_hive.readString(key, QStringLiteral("tool%1").arg(i)),
                  QStringLiteral("from tool %1").arg(i));
        EXPECT_EQ(m_hive.readString(key, QStringLiteral("client%1").arg(i)),
                  QStringLiteral("from client %1").arg(i));
    }
}

// Installers killed in the middle of rewriting a big hive: each kill may leave a temporary
// beside it, and the next whole save removes it. The hive itself is never cut.
TEST_F(QuorlinhubRegTest, TemporariesOfKilledWritersGoWithTheNextSave)
{
    // 60000 values of 100 characters each, a hive big enough that one save takes long enough for
    // kills to land inside it.
    HiveDocument big;
    const HiveDocument::KeyId key = big.createKey({QStringLiteral("Software"), QStringLiteral("Big")});
    constexpr int Values = 60000;
    for (int i = 0; i < Values; ++i)
        big.setValue(key, {QStringLiteral("value%1").arg(i), QString(100, QChar(u'a' + i % 26)), true});
    QDir().mkpath(QFileInfo(m_hive.hiveFile()).absolutePath());
    writeFileBytes(m_hive.hiveFile(), big.serialize());
    const QDir folder = QFileInfo(m_hive.hiveFile()).absoluteDir();
    const QString hiveName = QFileInfo(m_hive.hiveFile()).fileName();
    // Every file in the hive folder, hidden ones included, other than the hive and its lock file.
    const auto strays = [&] {
        QStringList found;
        for (const QString &name : folder.entryList(QDir::Files | QDir::Hidden))
            if (name != hiveName && name != hiveName + QStringLiteral(".lock"))
                found << name;
        return found;
    };
    // Each one a change, so that each one saves.
    int saves = 0;
    // The count is raised each time the list is built, so each run writes different data.
    const auto add = [&saves] {
        return QStringList{QStringLiteral("add"), QStringLiteral("HKCU\\Software\\Big"),
                           QStringLiteral("/v"),  QStringLiteral("last"),
                           QStringLiteral("/d"),  QString::number(++saves),
                           QStringLiteral("/f")};
    };

    // How long one whole save takes here: kills fall anywhere within it.
    QElapsedTimer clock;
    clock.start();
    ASSERT_EQ(runTool(add()).exitCode, 0);
    const int saveMs = int(clock.elapsed());

    // The seed is printed with any failure, so a run's kill times can be repeated.
    const quint32 seed = QRandomGenerator::global()->generate();
    SCOPED_TRACE(seed);
    QRandomGenerator random(seed);
    int kills = 0;
    int cutSaves = 0;
    QStringList seen;
    // Until a good number of kills came in the middle of a save, the fault this is about.
    while (cutSaves < 5 && kills < 200) {
        QProcess writer;
        writer.start(toolPath(), add());
        ASSERT_TRUE(writer.waitForStarted());
        // A random delay from 0 to saveMs milliseconds places the kill anywhere within a save.
        QThread::msleep(random.bounded(saveMs + 1));
        writer.kill();
        writer.waitForFinished();
        // The tool finished before the kill, so this round proves nothing.
        if (writer.exitStatus() != QProcess::CrashExit)
            continue;
        ++kills;
        // A cut save counts once per new file name: a temporary left by an earlier kill and still
        // there is not counted again.
        for (const QString &name : strays()) {
            if (!seen.contains(name)) {
                seen << name;
                ++cutSaves;
            }
        }
    }
    const qsizetype leftByKills = strays().size();
    ASSERT_GT(cutSaves, 0) << "no kill came during a save";

    const Result next = runTool(add());
    ASSERT_EQ(next.exitCode, 0) << next.err.toStdString();
    std::printf("%d kills, %d of them during a save; temporaries left: %lld after the kills, %lld after the "
                "next save\n",
                kills, cutSaves, static_cast<long long>(leftByKills),
                static_cast<long long>(strays().size()));
    EXPECT_TRUE(strays().isEmpty()) << strays().join(QStringLiteral(", ")).toStdString();
    // The hive still parses after all the kills: no kill left it cut.
    const std::optional<HiveDocument> after = HiveDocument::parse(readFileBytes(m_hive.hiveFile()));
    ASSERT_TRUE(after);
    const std::optional<HiveDocument::KeyId> kept =
        after->findKey({QStringLiteral("Software"), QStringLiteral("Big")});
    ASSERT_TRUE(kept);
    // All 60000 values plus "last", added by the saves.
    EXPECT_EQ(after->values(*kept).size(), Values + 1);
    EXPECT_EQ(after->findValue(*kept, QStringLiteral("value59999"))->data,
              QString(100, QChar(u'a' + 59999 % 26)));
}

} // namespace
