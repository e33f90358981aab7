// SPDX-License-Identifier: GPL-3.0-or-later
// The real client with wine's registry file replaced by what another program could plant
// there: it comes up, stays small, ends on request and hands later starts over.

#include "client_process.h"
#include "closed_port.h"
#include "window_directory.h"

#include "wait_until.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <sys/stat.h>

#include <functional>

namespace {

const QString Title = QStringLiteral("QuorlinHub");
constexpr qint64 MiB = 1024 * 1024;

bool clientIsListening()
{
    return findWindow(Title, 1000).has_value();
}

// How many bytes the process has read so far, from files, pipes and devices alike.
qint64 bytesReadBy(qint64 pid)
{
    QFile io(QStringLiteral("/proc/%1/io").arg(pid));
    if (!io.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : io.readAll().split('\n'))
        if (line.startsWith("rchar:"))
            return line.mid(6).trimmed().toLongLong();
    return 0;
}

class PlantedWineFile : public ::testing::Test
{
protected:
    void TearDown() override
    {
        if (m_client && m_client->state() != QProcess::NotRunning) {
            m_client->kill();
            m_client->waitForFinished();
        }
    }

    QString userFile() const { return m_prefix.filePath(QStringLiteral("user.reg")); }

    // The client on the prefix; it must answer other starts, which it does once its window is up.
    void startOnPrefix()
    {
        QProcessEnvironment environment;
        environment.insert(QStringLiteral("WINEPREFIX"), m_prefix.path());
        m_client = startClient(m_folder, {}, closedLoopbackAddress(), environment);
        ASSERT_TRUE(waitUntil(clientIsListening, 60000)) << "the client never came up";
    }

    // A second start hands over to the first and ends; the first goes on.
    void expectHandOver()
    {
        QProcessEnvironment environment;
        environment.insert(QStringLiteral("WINEPREFIX"), m_prefix.path());
        auto second = startClient(m_folder, {}, closedLoopbackAddress(), environment);
        const bool ended = second->waitForFinished(30000);
        if (!ended)
            second->kill();
        EXPECT_TRUE(ended && second->exitCode() == 0) << "a second start did not hand over";
        EXPECT_EQ(m_client->state(), QProcess::Running);
    }

    void expectEndsOnTerminate()
    {
        m_client->terminate();
        EXPECT_TRUE(m_client->waitForFinished(30000)) << "SIGTERM did not end the client";
    }

    ClientAppFolder m_folder;
    QTemporaryDir m_prefix;
    std::unique_ptr<QProcess> m_client;
};

// Neither a device behind a link nor a FIFO with no writer is read: the first would fill the
// client's memory, the second would block its start for good.
TEST_F(PlantedWineFile, NoRegularFileNeitherHangsNorBloats)
{
    const struct
    {
        const char *what;
        std::function<bool(const QString &)> plant;
    } cases[] = {
        {"a link to /dev/zero",
         [](const QString &path) { return QFile::link(QStringLiteral("/dev/zero"), path); }},
        {"a FIFO with no writer",
         [](const QString &path) { return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0; }},
    };
    for (const auto &planted : cases) {
        SCOPED_TRACE(planted.what);
        QFile::remove(userFile());
        ASSERT_TRUE(planted.plant(userFile()));
        startOnPrefix();
        if (HasFatalFailure())
            return;
        // Long enough for a read of a device to have grown by gigabytes.
        QThread::msleep(3000);
        EXPECT_LT(memoryOf(m_client->processId(), "VmHWM:"), 1024 * MiB);
        // Nothing is read from it, however little memory a read would keep.
        EXPECT_LT(bytesReadBy(m_client->processId()), 64 * MiB);
        expectHandOver();
        expectEndsOnTerminate();
    }
}

// A file of a million installed games: only a bounded part is kept, and the window does not
// wait for it.
TEST_F(PlantedWineFile, MillionGameKeysCostLittleMemory)
{
    {
        QFile file(userFile());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        QByteArray text =
            "WINE REGISTRY Version 2\n;; All keys relative to \\\\User\\\\S-1-5-21-0-0-0-1000\n\n";
        for (int id = 0; id < 1000000; ++id) {
            text += "[Software\\\\VivUv\\\\InstalledGame\\\\" + QByteArray::number(id) +
                    "] 1700000000\n"
                    "\"GamePath\"=\"C:\\\\Games\\\\Game" +
                    QByteArray::number(id) +
                    "\\\\game.exe\"\n"
                    "\"Version\"=dword:00000001\n\n";
            if (text.size() > 4 * MiB) {
                ASSERT_EQ(file.write(text), text.size());
                text.clear();
            }
        }
        ASSERT_EQ(file.write(text), text.size());
        ASSERT_GT(file.size(), 80 * MiB);
    }
    startOnPrefix();
    if (HasFatalFailure())
        return;
    // The read ends on a worker thread; what it kept is there for the whole session.
    QThread::msleep(10000);
    EXPECT_LT(memoryOf(m_client->processId(), "VmHWM:"), 1024 * MiB);
    EXPECT_LT(memoryOf(m_client->processId(), "VmRSS:"), 768 * MiB);
    expectHandOver();
    expectEndsOnTerminate();
}

} // namespace
