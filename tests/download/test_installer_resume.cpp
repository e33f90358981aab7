// SPDX-License-Identifier: GPL-3.0-or-later
// A game installer's download that breaks and is taken up again, against nginx over TLS
// through a relay that cuts the connection: only the missing bytes are asked for, a changed
// file or a server that ignores the range starts over, and nothing but the complete file
// is ever run, also by a client started afresh.

#include "cutting_proxy.h"
#include "file_bytes.h"
#include "game_offer.h"
#include "http_client.h"
#include "loopback_nginx.h"
#include "recording_offer_host.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <memory>

namespace {

constexpr std::int32_t GameId = 7;

QByteArray randomBytes(qsizetype size, quint32 seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator(seed).fillRange(reinterpret_cast<quint32 *>(bytes.data()), size / 4);
    return bytes;
}

class InstallerResume : public ::testing::Test
{
protected:
    InstallerResume()
    {
        writeFileBytes(root.filePath(QStringLiteral("game.exe")), installer);
        qputenv("SSL_CERT_FILE", QFile::encodeName(nginx.caFile()));
    }

    // One double click of a client that has just started: a fresh HTTP client and offer.
    // With cancelAt, the user cancels once that many bytes are in.
    void offerOnce(const QString &path, std::int64_t cancelAt = -1)
    {
        ++requests;
        THttpClient httpDown;
        GameOffer offer(httpDown, host, app.path());
        firstProgress = {-1, -1};
        QObject::connect(&httpDown, &THttpClient::OnPacketRecvd, [&] {
            if (firstProgress.first < 0)
                firstProgress = {httpDown.ReceivedBytes(), httpDown.TotalBytes()};
            if (cancelAt >= 0 && httpDown.ReceivedBytes() >= cancelAt && !offer.downloadIdle())
                offer.cancel();
        });
        offer.OfferGameInstall(
            GameId, QStringLiteral("https://localhost:%1%2").arg(proxy.port()).arg(path).toLatin1());
    }

    QString setupFile(const char *suffix) const
    {
        return app.filePath(QStringLiteral("Setup/%1.exe%2").arg(GameId).arg(QLatin1String(suffix)));
    }

    // A point somewhere inside the body, past the handshake and the header.
    std::int64_t randomPoint()
    {
        const std::int64_t point = 32 * 1024 + QRandomGenerator::global()->bounded(installer.size() / 2);
        std::printf("breaking after %lld bytes\n", static_cast<long long>(point));
        return point;
    }

    enum class Break { Cut, Cancel };

    // Breaks a first download of path and checks what it left.
    void breakDownload(const QString &path, Break how = Break::Cut)
    {
        if (how == Break::Cut)
            proxy.cutNextAfter(randomPoint());
        offerOnce(path, how == Break::Cancel ? randomPoint() : -1);
        EXPECT_EQ(host.failures, 1);
        EXPECT_TRUE(host.ran.isEmpty()) << "a partial file is never run";
        EXPECT_FALSE(QFile::exists(setupFile("")));
        kept = QFileInfo(setupFile(".part")).size();
        EXPECT_GT(kept, 0);
        EXPECT_LT(kept, installer.size());
        EXPECT_TRUE(readFileBytes(setupFile(".part")) == installer.left(kept));
        host.failures = 0;
    }

    QStringList lastRequest() const
    {
        return nginx.accessLog(requests).last().split(QLatin1Char(' '));
    }

    QTemporaryDir root;
    QTemporaryDir app;
    QByteArray installer = randomBytes(4 * 1024 * 1024, 5);
    LoopbackNginx nginx{root.path()};
    CuttingProxy proxy{std::uint16_t(nginx.port("https"))};
    RecordingOfferHost host;
    qint64 kept = 0;
    // Each offer asks nginx once.
    qsizetype requests = 0;
    // Received and total bytes as the first block of a download reported them.
    std::pair<std::int64_t, std::int64_t> firstProgress;
};

TEST_F(InstallerResume, CutOrCancelledTransferCompletesWithOnlyTheMissingBytesAfterARestart)
{
    ASSERT_TRUE(nginx.isReady());
    for (const Break how : {Break::Cut, Break::Cancel}) {
        SCOPED_TRACE(how == Break::Cut ? "cut" : "cancelled");
        host.ran.clear();
        QFile::remove(setupFile(""));
        breakDownload(QStringLiteral("/game.exe"), how);

        offerOnce(QStringLiteral("/game.exe"));
        EXPECT_EQ(host.failures, 0);
        ASSERT_EQ(host.ran, QStringList{setupFile("")});
        EXPECT_TRUE(host.ranBytes == installer);
        EXPECT_FALSE(QFile::exists(setupFile(".part")));
        EXPECT_FALSE(QFile::exists(setupFile(".resume")));
        EXPECT_GT(firstProgress.first, kept) << "the progress counts the kept bytes too";
        EXPECT_EQ(firstProgress.second, installer.size());
        const QStringList request = lastRequest();
        ASSERT_EQ(request.size(), 5);
        EXPECT_EQ(request[1], QStringLiteral("206"));
        EXPECT_EQ(request[2], QStringLiteral("\"bytes=%1-\"").arg(kept));
        EXPECT_NE(request[3], QStringLiteral("\"-\"")) << "the range holds only for the same file";
        EXPECT_EQ(request[4].toLongLong(), installer.size() - kept);
    }
}

TEST_F(InstallerResume, ChangedFileOrAServerIgnoringTheRangeStartsFromZero)
{
    ASSERT_TRUE(nginx.isReady());
    const struct
    {
        const char *path;
        bool changeFile;
    } cases[] = {{"/game.exe", true}, {"/norange/game.exe", false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        QFile::remove(setupFile(""));
        host.ran.clear();
        breakDownload(QLatin1String(c.path));
        if (c.changeFile) {
            // Another size gives another ETag.
            installer = randomBytes(3 * 1024 * 1024, 6);
            writeFileBytes(root.filePath(QStringLiteral("game.exe")), installer);
        }

        offerOnce(QLatin1String(c.path));
        ASSERT_EQ(host.ran, QStringList{setupFile("")});
        EXPECT_TRUE(host.ranBytes == installer);
        const QStringList request = lastRequest();
        ASSERT_EQ(request.size(), 5);
        EXPECT_EQ(request[1], QStringLiteral("200"));
        EXPECT_EQ(request[2], QStringLiteral("\"bytes=%1-\"").arg(kept));
        EXPECT_EQ(request[4].toLongLong(), installer.size());
    }
}

TEST_F(InstallerResume, PartOrNoteThatIsALinkIsNeverFollowedAndTheDownloadStartsAfresh)
{
    ASSERT_TRUE(nginx.isReady());
    QTemporaryDir elsewhere;
    for (const char *linked : {".part", ".resume"}) {
        SCOPED_TRACE(linked);
        QFile::remove(setupFile(""));
        host.ran.clear();
        breakDownload(QStringLiteral("/game.exe"));
        // What the link points at: a file outside Setup/ holding what the link replaced.
        const QString outside = elsewhere.filePath(QLatin1String(linked));
        QFile::remove(outside);
        ASSERT_TRUE(QFile::rename(setupFile(linked), outside));
        ASSERT_TRUE(QFile::link(outside, setupFile(linked)));
        const QByteArray outsideBefore = readFileBytes(outside);

        offerOnce(QStringLiteral("/game.exe"));
        EXPECT_TRUE(readFileBytes(outside) == outsideBefore) << "nothing is written through the link";
        ASSERT_EQ(host.ran, QStringList{setupFile("")});
        EXPECT_FALSE(QFileInfo(setupFile("")).isSymLink());
        EXPECT_TRUE(host.ranBytes == installer) << "what ran is the installer, not the file behind the link";
        const QStringList request = lastRequest();
        ASSERT_EQ(request.size(), 5);
        EXPECT_EQ(request[1], QStringLiteral("200"));
        EXPECT_EQ(request[2], QStringLiteral("\"-\"")) << "nothing behind a link is continued";
    }
}

} // namespace
