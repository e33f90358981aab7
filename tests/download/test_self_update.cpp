// SPDX-License-Identifier: GPL-3.0-or-later
// The client's own update against a download server of the test's own on loopback: what
// ends up beside the client, and when the update is announced.

#include "chmod_refusing_mirror.h"
#include "closed_port.h"
#include "file_bytes.h"
#include "loopback_server.h"
#include "md5_hex.h"
#include "self_update.h"
#include "url_download.h"
#include "wait_until.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>

#include <atomic>
#include <cstring>
#include <optional>

#include <sys/stat.h>

namespace {

// The body is a runnable shell script followed by 200000 '#' padding bytes, so it arrives over
// many socket reads and half of it is still about 100 KB.
const QByteArray Program = QByteArray("#!/bin/sh\necho updated\n") + QByteArray(200000, '#');

// Copies the digest text into a value-initialised UpdateDigest, keeping at most size() - 1 bytes
// so the last byte always stays zero; longer text is cut short rather than overflowing.
UpdateDigest digestText(const QByteArray &text)
{
    UpdateDigest digest{};
    std::memcpy(digest.data(), text.constData(), size_t(std::min<qsizetype>(text.size(), digest.size() - 1)));
    return digest;
}

// Builds a script that gives every connection the same response whatever its index; body and
// status are captured by value, so the script stays valid after the caller's arguments are gone.
LoopbackServer::Script serving(const QByteArray &body, const QByteArray &status = "HTTP/1.0 200 OK")
{
    return [body, status](ServerConnection &connection, int) { connection.send(httpResponse(status, body)); };
}

// One update in the app folder of the test; `finished` holds the path the update announced.
class SelfUpdateTest : public ::testing::Test
{
protected:
    // In the test's app folder unless appDir names another.
    void startUpdate(std::uint16_t port, const UpdateDigest &digest, const QString &appDir = {})
    {
        // emplace destroys any SelfUpdate already held before constructing the new one, so a loop
        // that calls startUpdate again never has two updates running; the callback appends each
        // announced path to m_finished.
        m_update.emplace(appDir.isEmpty() ? m_app.path() : appDir,
                         QStringLiteral("http://127.0.0.1:%1").arg(port),
                         [this](const QString &exe) { m_finished << exe; });
        ASSERT_TRUE(m_update->start(digest));
    }

    bool settled()
    {
        // True once busy() turns false within waitUntil's default time; m_update must already be
        // engaged.
        return waitUntil([this] { return !m_update->busy(); });
    }

    QString file(const char *name) const { return m_app.filePath(QLatin1String(name)); }
    // Lists files and folders alike, without . and .., so an empty list means neither update.tmp,
    // update.exe nor a leftover link remains.
    QStringList folder() const
    {
        return QDir(m_app.path()).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot);
    }

    // Removed together with its contents when the fixture is destroyed, so every test starts from
    // an empty app folder.
    QTemporaryDir m_app;
    QStringList m_finished;
    std::optional<SelfUpdate> m_update;
};

TEST_F(SelfUpdateTest, VerifiedDownloadBecomesAnExecutableUpdateExeInEitherCase)
{
    // Two rounds, with the digest as md5Hex gives it and in lower case; the second round starts
    // with the update.exe left by the first and overwrites it with "stale" again.
    for (const QByteArray &digest : {md5Hex(Program), md5Hex(Program).toLower()}) {
        SCOPED_TRACE(digest.toStdString());
        // A stale update from an earlier run is overwritten; a link planted as update.tmp is
        // never written through.
        writeFileBytes(file("update.exe"), "stale");
        // elsewhere exists only for this round; update.tmp is made a link to a file in it, and the
        // unchanged content of outside afterwards shows the download never wrote through that
        // link.
        const QTemporaryDir elsewhere;
        const QString outside = elsewhere.filePath(QStringLiteral("outside"));
        writeFileBytes(outside, "outside");
        ASSERT_TRUE(QFile::link(outside, file("update.tmp")));
        LoopbackServer server(serving(Program));
        startUpdate(server.port(), digestText(digest));
        ASSERT_TRUE(settled());

        // Exactly one announcement, and it carries the full path of update.exe in the app folder.
        EXPECT_EQ(m_finished, QStringList{file("update.exe")});
        EXPECT_EQ(readFileBytes(file("update.exe")), Program);
        EXPECT_TRUE(QFileInfo(file("update.exe")).isExecutable());
        // Only update.exe remains, so the planted update.tmp link did not survive the download.
        EXPECT_EQ(folder(), QStringList{QStringLiteral("update.exe")}) << "update.tmp is gone";
        EXPECT_EQ(readFileBytes(outside), QByteArray("outside"));
        ASSERT_FALSE(server.requests().empty());
        // The client asks for a fixed path below the base URL it was given, with an HTTP/1.1
        // request line.
        EXPECT_TRUE(server.requests()[0].startsWith("GET /down/didovezor.exe HTTP/1.1\r\n"));
        // Cleared so that the next round's expectation of exactly one announcement holds.
        m_finished.clear();
    }
}

TEST_F(SelfUpdateTest, FailedDownloadOrWrongDigestLeavesNothingAndAnnouncesNothing)
{
    QByteArray offByOne = Program;
    // Byte 100 lies in the '#' padding, so the length stays the same and only the digest check can
    // tell the body apart from Program.
    offByOne[100] = 'x';
    struct Case
    {
        const char *what;
        std::optional<QByteArray> served; // nothing: no server listens
        QByteArray status;
        QByteArray digest;
    };
    const Case cases[] = {
        {"one byte off", offByOne, "HTTP/1.0 200 OK", md5Hex(Program)},
        {"empty digest", Program, "HTTP/1.0 200 OK", QByteArray()},
        {"digest of something else", Program, "HTTP/1.0 200 OK", "0123456789abcdef"},
        {"server error", Program, "HTTP/1.0 500 Internal Server Error", md5Hex(Program)},
        {"not found", Program, "HTTP/1.0 404 Not Found", md5Hex(Program)},
        {"unreachable server", std::nullopt, {}, md5Hex(Program)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::optional<LoopbackServer> server;
        if (c.served)
            server.emplace(serving(*c.served, c.status));
        // Without a served body no server is created and ClosedLoopbackPort is used, so the
        // connection itself fails; m_finished is never cleared between cases, so one stray
        // announcement also fails every later case.
        startUpdate(server ? server->port() : ClosedLoopbackPort, digestText(c.digest));
        ASSERT_TRUE(settled());
        EXPECT_TRUE(m_finished.isEmpty());
        // After every kind of failure neither update.tmp nor update.exe may be left in the app
        // folder.
        EXPECT_TRUE(folder().isEmpty()) << folder().join(u' ').toStdString();
    }
}

TEST_F(SelfUpdateTest, UpdateExeThatCannotBeReplacedIsNeverAnnounced)
{
    // A folder in its place: the rename over it fails as a file in use would.
    ASSERT_TRUE(QDir(m_app.path()).mkdir(QStringLiteral("update.exe")));
    LoopbackServer server(serving(Program));
    startUpdate(server.port(), digestText(md5Hex(Program)));
    ASSERT_TRUE(settled());
    EXPECT_TRUE(m_finished.isEmpty());
    // update.tmp keeps the verified bytes: only the final rename failed, and nothing was
    // announced.
    EXPECT_EQ(readFileBytes(file("update.tmp")), Program) << "the verified download stays";
}

// Global because qInstallMessageHandler takes a plain function pointer, which cannot capture test
// state.
QStringList g_warnings;

// Only warnings are recorded; other messages are dropped and not passed on to the handler that was
// installed before.
void recordWarning(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (type == QtWarningMsg)
        g_warnings << message;
}

TEST_F(SelfUpdateTest, AnUpdateThatCannotBeMadeExecutableIsAFailedUpdate)
{
    // The mirror shows the files of m_app under mountPoint, so files written through mirror.path()
    // appear in m_app and are checked there.
    const QTemporaryDir mountPoint;
    const ChmodRefusingMirror mirror(m_app.path(), mountPoint.path());
    if (!mirror.mounted())
        GTEST_SKIP() << mirror.whyNot().toStdString();
    // Confirms that chmod through the mirror really fails before the test relies on it.
    ASSERT_NE(::chmod(QFile::encodeName(mirror.path()).constData(), 0755), 0) << "chmod was not refused";
    writeFileBytes(file("update.exe"), "stale");
    LoopbackServer server(serving(Program));

    g_warnings.clear();
    // The handler is installed only around the update and restored before the ASSERT, since a
    // failed ASSERT returns at once and would leave recordWarning in place.
    const QtMessageHandler previous = qInstallMessageHandler(recordWarning);
    startUpdate(server.port(), digestText(md5Hex(Program)), mirror.path());
    const bool done = settled();
    qInstallMessageHandler(previous);
    ASSERT_TRUE(done);

    // Never announced, so nothing is started and the client stays; the old file is not run
    // in its place, and the download that cannot run goes.
    EXPECT_TRUE(m_finished.isEmpty());
    // The stale update.exe is untouched, so the download that could not be made executable was
    // never renamed over it.
    EXPECT_EQ(readFileBytes(file("update.exe")), "stale");
    EXPECT_EQ(folder(), QStringList{QStringLiteral("update.exe")});
    EXPECT_TRUE(g_warnings.join(u'\n').contains(QStringLiteral("cannot be made executable")))
        << "not reported: " << g_warnings.join(u'\n').toStdString();
}

TEST_F(SelfUpdateTest, SecondAnnouncementDuringAnUpdateIsIgnored)
{
    // Read by the script on the server thread while the test thread sets it, hence atomic.
    std::atomic<bool> release{false};
    // The reply is held back in 20 ms pauses until release is set, keeping the update busy for as
    // long as the test needs.
    LoopbackServer server([&](ServerConnection &connection, int) {
        while (!release)
            connection.pause(20);
        connection.send(httpResponse("HTTP/1.0 200 OK", Program));
    });
    startUpdate(server.port(), digestText(md5Hex(Program)));
    // The request has arrived, so the update is surely mid-download when start is called a second
    // time.
    ASSERT_TRUE(waitUntil([&] { return !server.requests().empty(); }));
    // start must refuse while the first update is still running.
    EXPECT_FALSE(m_update->start(digestText(md5Hex(Program))));
    release = true;
    ASSERT_TRUE(settled());
    EXPECT_EQ(m_finished.size(), 1) << "one download, one announcement";
}

TEST_F(SelfUpdateTest, EndingTheClientMidDownloadAbandonsItAtOnce)
{
    // Content-Length announces the whole program but only half is sent, so the client keeps
    // waiting for the rest.
    LoopbackServer server([](ServerConnection &connection, int) {
        // Half of the program, then silence until the client goes away.
        connection.send("HTTP/1.0 200 OK\r\nContent-Length: " + QByteArray::number(Program.size()) +
                        "\r\n\r\n" + Program.left(Program.size() / 2));
        connection.waitForClientClose();
    });
    startUpdate(server.port(), digestText(md5Hex(Program)));
    // Some bytes are on disk, so destroying the update below interrupts a running download.
    ASSERT_TRUE(waitUntil([&] { return QFileInfo(file("update.tmp")).size() > 0; }));

    QElapsedTimer ending;
    ending.start();
    // Destroying SelfUpdate must end the download within 5 seconds, although the server stays
    // silent.
    m_update.reset();
    EXPECT_LT(ending.elapsed(), 5000);
    EXPECT_TRUE(m_finished.isEmpty());
    // Leaving update.tmp is allowed; any other entry fails.
    for (const QString &left : folder())
        EXPECT_EQ(left, QStringLiteral("update.tmp"));
}

#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer keeps freed blocks aside, up to 256 MiB by default, to catch uses after free.
constexpr qint64 AllocatorSlack = 256LL * 1024 * 1024;
#else
// Without AddressSanitizer no extra room is given to the peak-memory bound.
constexpr qint64 AllocatorSlack = 0;
#endif

// The most the process has held in memory since the last reset.
qint64 peakResidentBytes()
{
    // Reads VmHWM, given in kB; for "VmHWM:   123456 kB" mid(6) and trimmed give "123456 kB", the
    // first word 123456, and the result 126418944 bytes. Returns 0 when the file cannot be opened
    // or has no such line.
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024;
    }
    return 0;
}

TEST_F(SelfUpdateTest, AnUpdateLargerThanAnyClientIsRefusedWithoutFillingMemoryOrDisk)
{
    constexpr qint64 ThreeGiB = 3LL * 1024 * 1024 * 1024;
    // Once with Content-Length announcing 3 GiB and once with no length at all, where only the
    // bytes received can reveal the size.
    for (const bool announced : {true, false}) {
        SCOPED_TRACE(announced ? "with its length announced" : "without a length");
        LoopbackServer server([announced](ServerConnection &connection, int) {
            const QByteArray header =
                announced ? QByteArray("Content-Length: " + QByteArray::number(ThreeGiB) + "\r\n")
                          : QByteArray();
            // Returns at once if the client is already gone before the header is sent.
            if (!connection.send("HTTP/1.0 200 OK\r\n" + header + "\r\n"))
                return;
            const QByteArray block(1024 * 1024, 'x');
            // Sends 1 MiB blocks until 3 GiB have gone or a send fails because the client closed;
            // the condition does the work, so the body is empty.
            for (qint64 sent = 0; sent < ThreeGiB && connection.send(block); sent += block.size()) {
            }
        });
        QFile clearRefs(QStringLiteral("/proc/self/clear_refs"));
        if (clearRefs.open(QIODevice::WriteOnly))
            clearRefs.write("5"); // the peak starts again from here
        // close does nothing if the file could not be opened; the peak is then not reset, and the
        // difference measured below can only come out smaller.
        clearRefs.close();
        const qint64 before = peakResidentBytes();
        startUpdate(server.port(), digestText(md5Hex(Program)));
        // Up to two minutes, since without a length the client refuses only after receiving a
        // large amount.
        ASSERT_TRUE(waitUntil([this] { return !m_update->busy(); }, 120000));
        // The peak may grow by less than 100 MiB plus the allocator slack, far less than the 3 GiB
        // offered.
        EXPECT_LT(peakResidentBytes() - before, 100 * 1024 * 1024 + AllocatorSlack);
        EXPECT_TRUE(m_finished.isEmpty());
        EXPECT_TRUE(folder().isEmpty()) << folder().join(u' ').toStdString();
    }
}

TEST(UrlDownload, WritesTheWholeBodyOrNothing)
{
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("file"));
    {
        LoopbackServer server(serving(Program));
        QString error;
        // A full 200 response writes exactly the body to target.
        EXPECT_TRUE(UrlDownload::toFile(QUrl(server.url(QStringLiteral("/x"))), target, &error))
            << error.toStdString();
        EXPECT_EQ(readFileBytes(target), Program);
    }
    {
        // The connection ends before the announced length: a truncated file is no download.
        LoopbackServer server([](ServerConnection &connection, int) {
            // Ten bytes of a declared 1000, then the script returns and the connection is closed.
            connection.send("HTTP/1.0 200 OK\r\nContent-Length: 1000\r\n\r\n" + QByteArray(10, 'a'));
        });
        QString error;
        EXPECT_FALSE(UrlDownload::toFile(QUrl(server.url(QStringLiteral("/x"))), target, &error));
        EXPECT_FALSE(error.isEmpty());
        // target, written whole in the first block, no longer exists after this failed download.
        EXPECT_FALSE(QFileInfo::exists(target));
    }
    EXPECT_FALSE(UrlDownload::toFile(QUrl(QStringLiteral("ftp://127.0.0.1/x")), target));
}

} // namespace
