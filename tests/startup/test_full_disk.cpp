// SPDX-License-Identifier: GPL-3.0-or-later
// On a really full file system no file of ours may end up shorter than its last complete
// version: the hive and the autostart entries that quorlinhub-reg writes, and the catalogue
// cache, user.dat and set.ini that the client writes at exit. A game download that does not
// fit says so in words, and keeps what it has for a later try.

#include "catalogue.h"
#include "client_process.h"
#include "closed_port.h"
#include "credential_store.h"
#include "file_bytes.h"
#include "game_offer.h"
#include "http_client.h"
#include "loopback_server.h"
#include "md5_hex.h"
#include "recording_offer_host.h"
#include "registry_hive.h"
#include "self_update.h"
#include "url_download.h"
#include "window_directory.h"

#include "wait_until.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <cstring>

#include <unistd.h>

namespace {

// The window title that findWindow looks for to reach the running client.
const QString Title = QStringLiteral("QuorlinHub");
// The message sent to the client's window to make it exit.
constexpr quint32 WM_EXIT_CLIENT = 0x0400 + 4;

// Returns true only when the program finished within 30 s, exited normally and returned 0.
// Standard output and standard error are merged, and they are read into output even when the run
// failed.
bool run(const QString &program, const QStringList &arguments, QString *output = nullptr)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    const bool ok = process.waitForFinished(30000) && process.exitStatus() == QProcess::NormalExit &&
                    process.exitCode() == 0;
    if (output)
        *output = QString::fromLocal8Bit(process.readAll());
    return ok;
}

// A tmpfs of its own, unmounted when the test ends. Mounting needs root.
class SmallFileSystem
{
public:
    // Mounts only as root. Otherwise m_mounted stays false, and the test using this folder is
    // skipped through REQUIRE_SMALL_FILE_SYSTEM.
    explicit SmallFileSystem(qint64 bytes)
    {
        if (::geteuid() != 0)
            return;
        m_mounted = run(QStringLiteral("mount"),
                        {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                         QStringLiteral("size=%1").arg(bytes), QStringLiteral("tmpfs"), m_mountPoint.path()},
                        &m_mountError);
    }
    // The destructor body runs before m_mountPoint is destroyed, so the tmpfs is unmounted before
    // its folder is removed. With -l it detaches even while a file on it is still open.
    ~SmallFileSystem()
    {
        if (m_mounted)
            run(QStringLiteral("umount"), {QStringLiteral("-l"), m_mountPoint.path()});
    }

    bool mounted() const { return m_mounted; }
    QString whyNot() const
    {
        return ::geteuid() != 0 ? QStringLiteral("needs root to mount a small tmpfs")
                                : QStringLiteral("cannot mount a tmpfs: ") + m_mountError;
    }
    QString path() const { return m_mountPoint.path(); }

    // Writes until the file system refuses another byte.
    void fill() const
    {
        // Unbuffered, so each write reaches the file system and a short write shows at once. Whole
        // 4096-byte blocks go first, then single bytes, so the last partial block of room is used
        // up as well.
        QFile filler(QDir(path()).filePath(QStringLiteral("filler")));
        ASSERT_TRUE(filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
        const QByteArray block(4096, 'f');
        while (filler.write(block) == block.size()) {
        }
        while (filler.write(block.constData(), 1) == 1) {
        }
    }

private:
    QTemporaryDir m_mountPoint;
    bool m_mounted = false;
    QString m_mountError;
};

// Skips the calling test with the reason when no tmpfs could be mounted.
#define REQUIRE_SMALL_FILE_SYSTEM(fs)                                                                        \
    if (!(fs).mounted())                                                                                     \
    GTEST_SKIP() << (fs).whyNot().toStdString()

// The digest is the MD5 of the bytes as hex text, zero-initialised first, in the form
// SelfUpdate::start is given below.
UpdateDigest digestOf(const QByteArray &bytes)
{
    UpdateDigest digest{};
    const QByteArray hex = md5Hex(bytes);
    std::copy(hex.begin(), hex.end(), digest.begin());
    return digest;
}

// One file the tool writes, and the key whose change makes it write that file.
struct RegCase
{
    const char *what;
    const char *key;
    QString file;
};

TEST(FullDisk, QuorlinhubRegFailsAndKeepsEveryFile)
{
    SmallFileSystem disk(1 << 20);
    REQUIRE_SMALL_FILE_SYSTEM(disk);
    const QString tool = qEnvironmentVariable("QUORLINHUB_APP_DIR") + QStringLiteral("/quorlinhub-reg");
    const QByteArray ownConfig = qgetenv("XDG_CONFIG_HOME");
    // Restores the test runner's own config folder when the test ends, including after a failed
    // ASSERT.
    const auto restoreConfig = qScopeGuard([&ownConfig] { qputenv("XDG_CONFIG_HOME", ownConfig); });
    // Sends the tool's config, and so both files in cases, onto the small file system.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(disk.path()));

    const RegCase cases[] = {
        {"hive", "HKCU\\Software\\VivUv\\InstalledGame\\7",
         disk.path() + QStringLiteral("/quorlinhub/HKCU.reg")},
        {"autostart entry", "HKCU\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run",
         disk.path() + QStringLiteral("/autostart/Chess.desktop")},
    };
    const auto addChess = [&tool](const char *key, const QString &path, QString *output = nullptr) {
        return run(tool,
                   {QStringLiteral("add"), QLatin1String(key), QStringLiteral("/v"), QStringLiteral("Chess"),
                    QStringLiteral("/d"), path, QStringLiteral("/f")},
                   output);
    };
    // With room to spare, each file first gets complete contents that it could lose later.
    for (const RegCase &c : cases)
        ASSERT_TRUE(addChess(c.key, QStringLiteral("/opt/chess/chess"))) << c.what;
    QList<QByteArray> before;
    for (const RegCase &c : cases)
        before << readFileBytes(c.file);

    // With the disk full, the longer path means the new contents need more bytes than the old ones
    // took.
    disk.fill();
    for (qsizetype i = 0; i < std::ssize(cases); ++i) {
        const RegCase &c = cases[i];
        SCOPED_TRACE(c.what);
        QString output;
        EXPECT_FALSE(addChess(c.key, QStringLiteral("/opt/chess-with-a-longer-path/chess"), &output));
        EXPECT_TRUE(output.contains(QLatin1String("ERROR:"))) << output.toStdString();
        // The tool's message must carry the system's own text for ENOSPC.
        EXPECT_TRUE(output.contains(QLatin1String(std::strerror(ENOSPC)))) << output.toStdString();
        // readFileBytes gives an empty array for a missing file, so without this check a file lost
        // both before and after would still compare equal.
        EXPECT_FALSE(before[i].isEmpty());
        EXPECT_EQ(readFileBytes(c.file), before[i]);
    }
}

TEST(FullDisk, ClientExitKeepsItsFilesAndSaysWhy)
{
    // The disk is sized as the client's executable plus 4 MiB, so the folder made on it has room
    // until fill() runs.
    const qint64 executableSize =
        QFileInfo(qEnvironmentVariable("QUORLINHUB_APP_DIR") + QStringLiteral("/quorlinhub")).size();
    SmallFileSystem disk(executableSize + (4 << 20));
    REQUIRE_SMALL_FILE_SYSTEM(disk);
    ClientAppFolder folder(disk.path());

    // Files with something to lose: two remembered accounts, a catalogue, the settings.
    CredentialStore store(folder.path());
    store.rememberAccount("alice", "wonder", true);
    store.rememberAccount("bob", "builder", true);
    // The last user is alice, padded with zeros, and the settings are left at their defaults.
    ASSERT_TRUE(store.save({'a', 'l', 'i', 'c', 'e'}, {}));
    Catalogue catalogue;
    GameRecord game;
    // A record of nothing but 'g' bytes gives the catalogue file known, non-empty contents.
    std::memset(game.bytes.data(), 'g', GameRecord::Size);
    ASSERT_TRUE(catalogue.AppendGameRecord(game));
    ASSERT_TRUE(catalogue.SaveCatalogue(folder.path()));
    // The three files the client writes at exit.
    const QStringList files = {QStringLiteral("user.dat"), QStringLiteral("set.ini"),
                               QStringLiteral("gamesvr.qel")};
    QList<QByteArray> before;
    for (const QString &name : files)
        before << readFileBytes(folder.file(name));

    QProcess client;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Nothing listens on this port, so the client's connections to its portal fail at once.
    environment.insert(QStringLiteral("QUORLINHUB_PORTAL"), closedLoopbackAddress());
    client.setProcessEnvironment(environment);
    client.start(folder.executable(), {QStringLiteral("/background")});
    ASSERT_TRUE(waitUntil([] { return findWindow(Title, 1000).has_value(); }));

    // The disk is filled only once the client's window exists, so only what the client writes from
    // here on, such as its exit writes, meets a full disk.
    disk.fill();
    std::optional<WindowHandle> running = findWindow(Title);
    ASSERT_TRUE(running);
    running->sendMessage(WM_EXIT_CLIENT, 0, 0);
    ASSERT_TRUE(client.waitForFinished(30000));
    EXPECT_EQ(client.exitStatus(), QProcess::NormalExit);
    // A full disk at exit must still end the client normally with code 0.
    EXPECT_EQ(client.exitCode(), 0);

    for (qsizetype i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(files[i].toStdString());
        EXPECT_FALSE(before[i].isEmpty());
        EXPECT_EQ(readFileBytes(folder.file(files[i])), before[i]);
    }
    const QString errors = QString::fromLocal8Bit(client.readAllStandardError());
    EXPECT_TRUE(errors.contains(QLatin1String(std::strerror(ENOSPC)))) << errors.toStdString();
    // Any name ending in a dot and six characters counts as a leftover temporary file, the form
    // temporary files made from a file name take.
    EXPECT_EQ(QDir(folder.path()).entryList({QStringLiteral("*.??????")}, QDir::Files), QStringList())
        << "a temporary file was left behind";
}

TEST(FullDisk, ClientUpdateNeedsRoomOnlyForItselfAndOneThatDoesNotFitLeavesNothing)
{
    // Room for the download, not for a second copy of it: the update is renamed into place.
    SmallFileSystem disk(1 << 20);
    REQUIRE_SMALL_FILE_SYSTEM(disk);
    // 10 + 614400 bytes fit once in the 1 MiB disk. Two copies, 1228820 bytes, do not, so a copy
    // of the download would not fit.
    const QByteArray program = QByteArray("#!/bin/sh\n") + QByteArray(600 * 1024, '#');
    const QString exe = QDir(disk.path()).filePath(QStringLiteral("update.exe"));
    // An older update.exe is already there and must be replaced.
    writeFileBytes(exe, "the update of last time");
    // Every request is answered with the same program.
    LoopbackServer server([&program](ServerConnection &connection, int) {
        connection.send(httpResponse("HTTP/1.0 200 OK", program));
    });

    bool announced = false;
    {
        // SelfUpdate is destroyed at the end of this block, before the files are checked.
        SelfUpdate update(disk.path(), QStringLiteral("http://127.0.0.1:%1").arg(server.port()),
                          [&announced](const QString &) { announced = true; });
        // The digest is taken from the very bytes served, so the download matches it.
        ASSERT_TRUE(update.start(digestOf(program)));
        ASSERT_TRUE(waitUntil([&update] { return !update.busy(); }));
    }
    EXPECT_TRUE(announced);
    EXPECT_EQ(readFileBytes(exe), program);
    // Only the replaced update.exe remains: no temporary or second copy.
    EXPECT_EQ(QDir(disk.path()).entryList(QDir::Files), QStringList{QStringLiteral("update.exe")});

    // A download that does not fit leaves nothing behind.
    disk.fill();
    QString error;
    EXPECT_FALSE(UrlDownload::toFile(QUrl(server.url(QStringLiteral("/down/didovezor.exe"))),
                                     QDir(disk.path()).filePath(QStringLiteral("update.tmp")), &error));
    EXPECT_TRUE(error.contains(QLatin1String(std::strerror(ENOSPC)))) << error.toStdString();
    // The failed download must not leave update.tmp behind.
    EXPECT_FALSE(QFileInfo::exists(QDir(disk.path()).filePath(QStringLiteral("update.tmp"))));
}

} // namespace

TEST(FullDisk, AGameDownloadThatDoesNotFitSaysSoAndKeepsItsPart)
{
    SmallFileSystem disk(1 << 20);
    REQUIRE_SMALL_FILE_SYSTEM(disk);
    // The installer is 3 MiB, three times the whole disk.
    const QByteArray installer(3 << 20, 'i');
    // Declared: refused before the first byte. Undeclared: the disk fills on the way.
    LoopbackServer server([&](ServerConnection &connection, int index) {
        if (index == 0)
            connection.send(httpResponse("HTTP/1.0 200 OK", installer,
                                         "Content-Length: " + QByteArray::number(installer.size()) + "\r\n"));
        else
            connection.send("HTTP/1.0 200 OK\r\nContent-Type: application/octet-stream\r\n\r\n" + installer);
    });
    // The declared case comes first, to match connection 0 on the server.
    const struct
    {
        const char *what;
        bool declared;
    } cases[] = {{"with its length declared", true}, {"without a declared length", false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const QDir app(disk.path());
        RecordingOfferHost host;
        THttpClient httpDown;
        GameOffer offer(httpDown, host, app.path());
        offer.OfferGameInstall(7, server.url(QStringLiteral("/games/7.exe")).toLatin1());
        ASSERT_TRUE(host.diskFull) << "the full disk was not reported as such";
        EXPECT_EQ(host.failures, 0) << "reported as a failed transfer instead";
        EXPECT_TRUE(host.ran.isEmpty());
        // Whichever way it fails, the second value the host records stays below the installer's
        // size.
        EXPECT_LT(host.diskFull->second, installer.size());
        const QFileInfo part(app.filePath(QStringLiteral("Setup/7.exe.part")));
        EXPECT_TRUE(part.exists()) << "the part is gone";
        if (c.declared) {
            // With a declared length, the first value the host records is that length, 3145728.
            EXPECT_EQ(host.diskFull->first, installer.size());
            EXPECT_EQ(part.size(), 0) << "bytes were written that could never fit";
        } else {
            EXPECT_GT(part.size(), 0) << "what fit was not kept";
        }
        // Removing the part frees the disk for the next case.
        QFile::remove(part.filePath());
    }
}
