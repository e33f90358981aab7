// SPDX-License-Identifier: GPL-3.0-or-later
#include "window_directory.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QThread>
#include <QtEndian>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// One handler call as the receiver saw it, stored under the receiver's mutex so the test thread
// can read it afterwards.
struct Received
{
    quint32 msg;
    quintptr wParam;
    qintptr lParam;
    // Text sent along with the message; empty when none came or the receiver dropped it.
    QByteArray text;
};

// The receiving process's GUI thread. The sender blocks without running events, so the
// receiver needs an event loop of its own.
class ReceiverThread : public QThread
{
public:
    // RunUntilDestroyed serves until the destructor; DestroyOnMessage deletes the server from
    // inside its first handler call and ends the thread's loop.
    enum Ending { RunUntilDestroyed, DestroyOnMessage };

    // handlerDelayMs makes each handler call sleep before recording and answering, for a receiver
    // that answers late.
    explicit ReceiverThread(QString title, int handlerDelayMs = 0, Ending ending = RunUntilDestroyed)
        : m_title(std::move(title)), m_handlerDelayMs(handlerDelayMs), m_ending(ending)
    {
    }

    // quit then wait, so run() finishes and deletes its server on its own thread before the
    // members it uses go away.
    ~ReceiverThread() override
    {
        quit();
        wait();
    }

    // Blocks until run() has tried to listen, then gives that result; it is only set before the
    // semaphore is released, so it is never read early.
    bool startListening()
    {
        start();
        m_ready.acquire();
        return m_listening;
    }

    // Listens on its own thread, with a title claimed already, once delayMs have passed:
    // a client that took its title at the start and opens its window later.
    void listenLater(WindowTitleClaim claim, int delayMs)
    {
        // The claim is kept here until run() moves it into listen after the delay.
        m_claim.emplace(std::move(claim));
        m_listenDelayMs = delayMs;
        start();
    }

    // A copy taken under the lock, since the handler appends from the receiver thread.
    QList<Received> received() const
    {
        QMutexLocker lock(&m_mutex);
        return m_received;
    }

protected:
    void run() override
    {
        // Declared before construction so the handler can capture it by reference, delete it and
        // null it; the delete at the end of run is then a delete of null, which does nothing.
        WindowDirectoryServer *server = nullptr;
        server = new WindowDirectoryServer(
            [this, &server](quint32 msg, quintptr wParam, qintptr lParam, const QByteArray &text) -> qintptr {
                // The sleep blocks the receiver's own thread, so the sender sees no answer for
                // that long.
                if (m_handlerDelayMs > 0)
                    QThread::msleep(static_cast<unsigned long>(m_handlerDelayMs));
                {
                    QMutexLocker lock(&m_mutex);
                    m_received.append({msg, wParam, lParam, text});
                }
                // This deletes the server from within its own handler call; the destroying test
                // expects the sender still gets this call's answer.
                if (m_ending == DestroyOnMessage) {
                    delete server;
                    server = nullptr;
                    quit();
                }
                // The answer encodes msg and lParam: msg 1027 with lParam 0 gives 1027000, msg
                // 1028 with lParam -5 gives 1027995.
                return static_cast<qintptr>(msg) * 1000 + lParam;
            });
        // With a claim the title was taken earlier and listen comes after the delay; without one,
        // listen takes the title itself.
        if (m_claim) {
            QThread::msleep(static_cast<unsigned long>(m_listenDelayMs));
            m_listening = server->listen(std::move(*m_claim));
        } else {
            m_listening = server->listen(m_title);
        }
        // Released whether or not listen worked, so startListening cannot wait forever on a
        // failure.
        m_ready.release();
        // Only a listening server needs an event loop; after a failure run goes straight to the
        // delete and ends.
        if (m_listening)
            exec();
        delete server;
    }

private:
    QString m_title;
    int m_handlerDelayMs;
    Ending m_ending;
    std::optional<WindowTitleClaim> m_claim;
    int m_listenDelayMs = 0;
    QSemaphore m_ready;
    // Written on the receiver thread and read on the test thread.
    std::atomic<bool> m_listening{false};
    mutable QMutex m_mutex;
    QList<Received> m_received;
};

// Waits until at least size bytes are buffered; one waitForReadyRead may bring fewer, hence the
// loop, and five seconds with no new data gives false.
bool waitUntilBytes(QLocalSocket &socket, qsizetype size)
{
    while (socket.bytesAvailable() < size)
        if (!socket.waitForReadyRead(5000))
            return false;
    return true;
}

} // namespace

TEST(WindowDirectory, SendReturnsTheHandlersResultAfterItRan)
{
    ReceiverThread receiver(QStringLiteral("QuorlinHub"));
    ASSERT_TRUE(receiver.startListening());

    // Once the receiver listens, its title must be found from this thread.
    std::optional<WindowHandle> window = findWindow(QStringLiteral("QuorlinHub"));
    ASSERT_TRUE(window.has_value());
    EXPECT_EQ(window->sendMessage(1027, 0, 0), 1027000);
    // The largest wParam arrives unchanged, and lParam -5 gives 1028 × 1000 − 5.
    EXPECT_EQ(window->sendMessage(1028, std::numeric_limits<quintptr>::max(), -5), 1028000 - 5);

    const QList<Received> received = receiver.received();
    ASSERT_EQ(received.size(), 2);
    EXPECT_EQ(received[0].msg, 1027u);
    EXPECT_EQ(received[1].wParam, std::numeric_limits<quintptr>::max());
    EXPECT_EQ(received[1].lParam, -5);

    // The title is the whole key: another title is another window.
    EXPECT_FALSE(findWindow(QStringLiteral("quorlinhub")).has_value());
}

TEST(WindowDirectory, NobodyListeningIsNotFound)
{
    // A title with nobody behind it must be reported missing in under a second.
    QElapsedTimer timer;
    timer.start();
    EXPECT_FALSE(findWindow(QStringLiteral("Nobody Here")).has_value());
    EXPECT_LT(timer.elapsed(), 1000);
}

TEST(WindowDirectory, SecondListenerForALiveTitleFailsAndLeavesTheFirstWorking)
{
    ReceiverThread first(QStringLiteral("Taken"));
    ASSERT_TRUE(first.startListening());

    // A second server in the same process whose handler would answer -1, so the 1002 below shows
    // messages still reach the first.
    WindowDirectoryServer second([](quint32, quintptr, qintptr) -> qintptr { return -1; });
    QString error;
    // Refused while the first listener is alive, with a non-empty error text.
    EXPECT_FALSE(second.listen(QStringLiteral("Taken"), &error));
    EXPECT_FALSE(error.isEmpty());

    std::optional<WindowHandle> window = findWindow(QStringLiteral("Taken"));
    ASSERT_TRUE(window.has_value());
    EXPECT_EQ(window->sendMessage(1, 0, 2), 1002);
}

TEST(WindowDirectory, SocketLeftByAKilledProcessDoesNotBlockANewListener)
{
    const QString title = QStringLiteral("Killed Client");
    // The parent works out the same path the child will use, so it can check the file the child
    // leaves.
    const QString path = WindowDirectory::socketPath(title);
    // The child registers the title and dies without cleaning up, as a killed client would.
    GTEST_FLAG_SET(death_test_style, "fast");
    EXPECT_EXIT(
        {
            WindowDirectoryServer server([](quint32, quintptr, qintptr) -> qintptr { return 0; });
            std::_Exit(server.listen(title) ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
    // The file exists but nothing answers on it; findWindow must say not found, not hand back a
    // dead window.
    ASSERT_TRUE(QFileInfo::exists(path));
    EXPECT_FALSE(findWindow(title).has_value());

    // A new listener must take over the stale path and be reachable there.
    ReceiverThread receiver(title);
    ASSERT_TRUE(receiver.startListening());
    std::optional<WindowHandle> window = findWindow(title);
    ASSERT_TRUE(window.has_value());
    EXPECT_EQ(window->sendMessage(3, 0, 4), 3004);
}

TEST(WindowDirectory, AStartWaitsForTheHolderOfATitleToOpenItsWindow)
{
    using Outcome = WindowTitleClaim::Outcome;
    const QString title = QStringLiteral("Starting");
    std::optional<WindowTitleClaim> claim;
    // Taking a title twice in one process: the second take reports HeldElsewhere and leaves its
    // optional empty.
    ASSERT_EQ(WindowTitleClaim::take(title, &claim), Outcome::Taken);
    std::optional<WindowTitleClaim> second;
    EXPECT_EQ(WindowTitleClaim::take(title, &second), Outcome::HeldElsewhere);
    EXPECT_FALSE(second);

    ReceiverThread receiver(title);
    // The holder opens its window 400 ms later; findWindowOrClaim, allowed 10 seconds, must wait
    // for it and return the window, not a claim.
    receiver.listenLater(std::move(*claim), 400);
    WindowOrClaim found = findWindowOrClaim(title, 10000);
    ASSERT_TRUE(found.window);
    EXPECT_FALSE(found.claim);
    EXPECT_EQ(found.window->sendMessage(3, 0, 4), 3004);
}

// What may stand in the way of a title's lock: it is still taken, once, and never by two.
TEST(WindowDirectory, TheLockHoldsWhateverStandsAtItsName)
{
    using Outcome = WindowTitleClaim::Outcome;
    // Each case puts a different kind of file system object where the title's lock file goes.
    const struct
    {
        const char *what;
        std::function<bool(const QString &)> plant;
    } cases[] = {
        {"a folder", [](const QString &path) { return QDir().mkdir(path); }},
        {"a dangling link", [](const QString &path) { return QFile::link(path + ".nowhere", path); }},
        {"a FIFO",
         [](const QString &path) { return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0; }},
    };
    // Numbers the titles Planted1 to Planted3, so each case has its own lock path.
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const QString title = QStringLiteral("Planted%1").arg(++n);
        // The lock sits at the socket path plus ".lock".
        ASSERT_TRUE(c.plant(WindowDirectory::socketPath(title) + QStringLiteral(".lock")));
        std::optional<WindowTitleClaim> claim;
        QString error;
        // Taking succeeds over the planted object, and a second take is still refused.
        EXPECT_EQ(WindowTitleClaim::take(title, &claim, &error), Outcome::Taken) << error.toStdString();
        std::optional<WindowTitleClaim> second;
        EXPECT_EQ(WindowTitleClaim::take(title, &second), Outcome::HeldElsewhere);
    }
}

// Without a runtime folder of the user's own the directory moves to a folder of the user's
// own in the temporary folder, passing over a name another user took first.
TEST(WindowDirectory, FallsBackToAFolderOfTheUsersOwn)
{
    // The environment is process-wide, so the two variables are saved and set back at the end.
    const QByteArray savedRuntime = qgetenv("XDG_RUNTIME_DIR");
    const QByteArray savedTemp = qgetenv("TMPDIR");
    const QTemporaryDir temp;
    ::chmod(QFile::encodeName(temp.path()).constData(), 01777);
    qputenv("TMPDIR", QFile::encodeName(temp.path()));
    // A folder of the name built from the user's id, handed below to another uid (the user's +
    // 4242), so it belongs to someone else.
    const QString taken = temp.filePath(QStringLiteral("quorlinhub-%1").arg(::getuid()));
    ASSERT_TRUE(QDir().mkdir(taken));
    ASSERT_EQ(::chown(QFile::encodeName(taken).constData(), ::getuid() + 4242, ::getgid()), 0);
    // A runtime folder owned by another uid, offered as XDG_RUNTIME_DIR in the second round.
    const QString foreignRuntime = temp.filePath(QStringLiteral("runtime"));
    ASSERT_TRUE(QDir().mkdir(foreignRuntime));
    ASSERT_EQ(::chown(QFile::encodeName(foreignRuntime).constData(), ::getuid() + 4242, ::getgid()), 0);

    // Two rounds: XDG_RUNTIME_DIR set empty, then set to the other user's folder.
    for (const QByteArray &runtime : {QByteArray(), QFile::encodeName(foreignRuntime)}) {
        SCOPED_TRACE(runtime.toStdString());
        qputenv("XDG_RUNTIME_DIR", runtime);
        // The parent folder of the socket path is the folder the directory chose.
        const QString folder = QFileInfo(WindowDirectory::socketPath(QStringLiteral("Fallback"))).path();
        EXPECT_NE(folder, taken);
        EXPECT_NE(folder, foreignRuntime);
        EXPECT_TRUE(folder.startsWith(temp.path() + u'/'));
        struct stat status = {};
        // lstat, not stat, so a symbolic link in that place shows up as a link and fails the
        // S_ISDIR check.
        ASSERT_EQ(::lstat(QFile::encodeName(folder).constData(), &status), 0);
        EXPECT_TRUE(S_ISDIR(status.st_mode));
        EXPECT_EQ(status.st_uid, ::getuid());
        // Permission bits must be exactly 0700: the folder is closed to everyone but its owner.
        EXPECT_EQ(status.st_mode & 0777, 0700u);
        std::optional<WindowTitleClaim> claim;
        EXPECT_EQ(WindowTitleClaim::take(QStringLiteral("Fallback"), &claim),
                  WindowTitleClaim::Outcome::Taken);
    }
    qputenv("XDG_RUNTIME_DIR", savedRuntime);
    qputenv("TMPDIR", savedTemp);
}

TEST(WindowDirectory, AHolderThatNeverOpensItsWindowIsWaitedForOnlySoLong)
{
    using Outcome = WindowTitleClaim::Outcome;
    const QString title = QStringLiteral("Mute");
    std::optional<WindowTitleClaim> claim;
    ASSERT_EQ(WindowTitleClaim::take(title, &claim), Outcome::Taken);

    QElapsedTimer timer;
    timer.start();
    // The claim is held and no window ever opens, so the call waits its full 300 ms and returns
    // HeldElsewhere with neither window nor claim.
    WindowOrClaim found = findWindowOrClaim(title, 300);
    EXPECT_GE(timer.elapsed(), 300);
    EXPECT_LT(timer.elapsed(), 3000);
    EXPECT_EQ(found.outcome, Outcome::HeldElsewhere);
    EXPECT_FALSE(found.window);
    EXPECT_FALSE(found.claim);

    // Once the holder is gone, the title is the next start's.
    claim.reset();
    // Once reset has let go of the claim, the same call takes the title and returns the claim.
    found = findWindowOrClaim(title, 300);
    EXPECT_EQ(found.outcome, Outcome::Taken);
    EXPECT_TRUE(found.claim);
}

TEST(WindowDirectory, HungReceiverDoesNotHangTheSender)
{
    // The handler sleeps 1500 ms on each message.
    ReceiverThread receiver(QStringLiteral("Slow"), 1500);
    ASSERT_TRUE(receiver.startListening());
    std::optional<WindowHandle> window = findWindow(QStringLiteral("Slow"));
    ASSERT_TRUE(window.has_value());

    QElapsedTimer timer;
    timer.start();
    // The fourth argument, 200 ms, limits the wait; the call gives no value and returns well
    // before the handler's 1500 ms are up.
    EXPECT_FALSE(window->sendMessage(1, 0, 0, 200).has_value());
    EXPECT_LT(timer.elapsed(), 1200);
    // The late answer is not taken for the answer to a later message.
    EXPECT_FALSE(window->sendMessage(2, 0, 0, 200).has_value());
}

TEST(WindowDirectory, ReceiverGoneAfterFindGivesNoAnswer)
{
    std::optional<WindowHandle> window;
    {
        // The receiver is destroyed at the end of this block while the handle outlives it.
        ReceiverThread receiver(QStringLiteral("Leaving"));
        ASSERT_TRUE(receiver.startListening());
        window = findWindow(QStringLiteral("Leaving"));
        ASSERT_TRUE(window.has_value());
    }
    QElapsedTimer timer;
    timer.start();
    // A handle whose receiver is gone gives no value, in under two seconds.
    EXPECT_FALSE(window->sendMessage(1, 0, 0).has_value());
    EXPECT_LT(timer.elapsed(), 2000);
}

TEST(WindowDirectory, HandlerThatDestroysTheReceiverStillAnswers)
{
    // As a client does when told to exit: the handler closes the window that owns the server.
    ReceiverThread receiver(QStringLiteral("Exiting"), 0, ReceiverThread::DestroyOnMessage);
    ASSERT_TRUE(receiver.startListening());
    std::optional<WindowHandle> window = findWindow(QStringLiteral("Exiting"));
    ASSERT_TRUE(window.has_value());
    // The answer arrives though the handler deletes the server; afterwards the thread ends within
    // five seconds and the title can no longer be found.
    EXPECT_EQ(window->sendMessage(1028, 0, 0), 1028000);
    EXPECT_TRUE(receiver.wait(5000));
    EXPECT_FALSE(findWindow(QStringLiteral("Exiting")).has_value());
}

TEST(WindowDirectory, TitlesBecomeDistinctSafeFileNames)
{
    // A plain title maps to "<XDG_RUNTIME_DIR>/window-<title>".
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    EXPECT_EQ(WindowDirectory::socketPath(QStringLiteral("QuorlinHub")),
              runtime + QStringLiteral("/window-QuorlinHub"));

    // A slash, a title spelled like an escaped slash, a parent reference, non-ASCII text with a
    // space, and 300 against 301 characters: each must land directly in the runtime folder, fit in
    // 107 bytes, Linux's 108-byte socket path room less its ending zero, and differ from the
    // others.
    const QStringList titles = {QStringLiteral("a/b"),          QStringLiteral("a_2Fb"),
                                QStringLiteral("../x"),         QStringLiteral(u"游戏 大厅"),
                                QString(300, QLatin1Char('t')), QString(301, QLatin1Char('t'))};
    QStringList paths;
    for (const QString &title : titles) {
        const QString path = WindowDirectory::socketPath(title);
        EXPECT_EQ(QFileInfo(path).absolutePath(), runtime) << path.toStdString();
        EXPECT_LE(path.toUtf8().size(), 107) << path.toStdString();
        // Catches collisions such as "a/b" and "a_2Fb" mapping to one name, or the two long titles
        // being cut to the same name.
        EXPECT_FALSE(paths.contains(path)) << path.toStdString();
        paths.append(path);
    }

    // A long title still works end to end.
    ReceiverThread receiver(titles.last());
    ASSERT_TRUE(receiver.startListening());
    std::optional<WindowHandle> window = findWindow(titles.last());
    ASSERT_TRUE(window.has_value());
    EXPECT_EQ(window->sendMessage(7, 0, 0), 7000);
}

TEST(WindowDirectory, TextTravelsWithItsMessageWhenCarriable)
{
    ReceiverThread receiver(QStringLiteral("With Text"));
    ASSERT_TRUE(receiver.startListening());
    std::optional<WindowHandle> window = findWindow(QStringLiteral("With Text"));
    ASSERT_TRUE(window.has_value());

    struct Case
    {
        QByteArray sent;
        QByteArray received;
    };
    // The longest text that still travels whole.
    const QByteArray longest(WindowDirectory::maxTextBytes, 'x');
    // Text up to maxTextBytes arrives whole; one byte more, a line break, a 0xff byte or an
    // embedded zero drops it; the message itself is always served.
    const Case cases[] = {
        {"token-1", "token-1"},
        {"exactly sixteen!", "exactly sixteen!"},
        {"seventeen bytes!!", "seventeen bytes!!"},
        {longest, longest},
        {longest + 'x', ""},
        {"line\nbreak", ""},
        {"bad\xff", ""},
        {QByteArray("nul\0inside", 10), ""},
        {"", ""},
    };
    for (const Case &c : cases) {
        // Text or not, the answer is 1027 × 1000 + 4.
        EXPECT_EQ(window->sendMessageWithText(1027, 3, 4, c.sent), 1027004) << c.sent.toStdString();
        const Received last = receiver.received().constLast();
        EXPECT_EQ(last.msg, 1027u);
        EXPECT_EQ(last.wParam, 3u);
        EXPECT_EQ(last.text, c.received) << c.sent.toStdString();
    }
    // One handler call per case: text pieces never reach the handler as messages of their own.
    EXPECT_EQ(receiver.received().size(), std::size(cases)) << "text reached the handler as messages";
}

// What a sender that does not follow the rules, or an older one, may write.
TEST(WindowDirectory, ReceiverDropsTextItCannotCarryAndStillServesTheMessage)
{
    ReceiverThread receiver(QStringLiteral("Raw Text"));
    ASSERT_TRUE(receiver.startListening());
    // Builds one 20-byte raw request: the message number as 4 little-endian bytes, then the
    // parameters, cut or zero-padded to 16 bytes.
    const auto request = [](quint32 msg, QByteArrayView parameters) {
        QByteArray bytes(20, '\0');
        qToLittleEndian<quint32>(msg, bytes.data());
        std::memcpy(bytes.data() + 4, parameters.data(), size_t(std::min<qsizetype>(parameters.size(), 16)));
        return bytes;
    };
    // One text piece filled with 16 bytes of text.
    const QByteArray piece = request(WindowDirectoryServer::TextPieceMessage, "0123456789abcdef");
    const QByteArray message = request(9, "");
    struct Case
    {
        const char *what;
        QByteArray written;
        QByteArray text;
    };
    // Each case ends in message 9; the text expected with it shows what the receiver kept.
    const Case cases[] = {
        {"a message without text", message, ""},
        {"text longer than carried", piece.repeated(17) + message, ""},
        {"text with a control byte",
         request(WindowDirectoryServer::TextPieceMessage, "ab\x01") + piece + message, ""},
        {"pieces ended early by a zero",
         request(WindowDirectoryServer::TextPieceMessage, QByteArrayView("ab\0cd", 5)) + piece + message,
         "ab0123456789abcdef"},
        // Text belongs to one message only.
        {"text, a message, then a message",
         request(WindowDirectoryServer::TextPieceMessage, "t") + message + message, ""},
    };
    for (const Case &c : cases) {
        QLocalSocket socket;
        socket.connectToServer(WindowDirectory::socketPath(QStringLiteral("Raw Text")));
        ASSERT_TRUE(socket.waitForConnected(5000));
        const qsizetype before = receiver.received().size();
        socket.write(c.written);
        // Each 20-byte request, pieces included, is awaited as an 8-byte reply: 17 pieces plus a
        // message are 360 bytes written and 144 awaited.
        const qsizetype replies = c.written.size() / 20 * 8;
        ASSERT_TRUE(waitUntilBytes(socket, replies)) << c.what;
        const QList<Received> received = receiver.received().mid(before);
        ASSERT_FALSE(received.isEmpty()) << c.what;
        // The last call must be message 9 with the expected text; in the zero case "ab" ends at
        // the zero and the next piece's 16 bytes follow, giving "ab0123456789abcdef".
        EXPECT_EQ(received.constLast().msg, 9u) << c.what;
        EXPECT_EQ(received.constLast().text, c.text) << c.what;
    }
}
