// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QLocalServer;
class QLocalSocket;

// Finding a top-level window of another process by its title and sending it a message
// that the sender waits for. A process that owns a titled window registers the title with
// a WindowDirectoryServer: it listens on a local socket named after the title in
// $XDG_RUNTIME_DIR, so the directory is per user and per session; when that is unset or not
// the user's own, a folder of the user's own in the temporary folder takes its place.
// Another process finds the window with findWindow() and sends it (msg, wParam, lParam)
// with WindowHandle::sendMessage(), which returns the receiver's result.
namespace WindowDirectory {

// The socket file that stands for a window with this title. Characters other than ASCII
// letters and digits are written as "_" and two hexadecimal digits of their UTF-8 bytes;
// a title too long for a socket path is replaced by a digest of it.
QString socketPath(const QString &title);

// How long a sender waits for a receiver by default.
inline constexpr int defaultTimeoutMs = 5000;

// How long a start waits for a process that holds a title to open its window: a client
// holds its title from the first moments of its start, and its window follows within
// seconds; one that has not come by then will not, and the user is to hear so.
inline constexpr int claimWaitMs = 8000;

// The longest text a message carries; a longer one is dropped.
inline constexpr qsizetype maxTextBytes = 256;

// Whether a message can carry the text: printable ASCII, maxTextBytes at most. Others are
// dropped on both ends, so a receiver only ever sees text it can pass on as it is.
bool isCarriableText(QByteArrayView text);

} // namespace WindowDirectory

// The right to register a title, held by one process at a time from before its window exists
// until it ends, so that processes started at the same moment cannot all take it. The kernel
// drops it when its process dies.
class WindowTitleClaim
{
public:
    enum class Outcome { Taken, HeldElsewhere, Failed };

    // The claim in *claim when taken; Failed (with the reason in *error) when the lock file
    // of the title cannot be made.
    static Outcome take(const QString &title, std::optional<WindowTitleClaim> *claim,
                        QString *error = nullptr);

    ~WindowTitleClaim();
    WindowTitleClaim(WindowTitleClaim &&other) noexcept;
    WindowTitleClaim &operator=(WindowTitleClaim &&other) noexcept;

    const QString &title() const { return m_title; }

private:
    WindowTitleClaim(QString title, int fd);

    QString m_title;
    int m_fd = -1;
};

// One request on the wire: 4 + 8 + 8 bytes little-endian (msg, wParam, lParam); the reply
// is the handler's result as 8 bytes little-endian. A message's text goes before it as
// requests of their own, msg TextPieceMessage and 16 bytes of text in wParam and lParam,
// zero-padded: a receiver that knows no text answers them as unknown messages and still
// gets the message itself.
class WindowDirectoryServer : public QObject
{
    Q_OBJECT

public:
    // No window message has this number: they all fit in 16 bits.
    static constexpr quint32 TextPieceMessage = 0xFFFFFFFFu;

    using MessageHandler = std::function<qintptr(quint32 msg, quintptr wParam, qintptr lParam)>;
    // text: what the sender attached, empty when nothing or something not carriable.
    using TextMessageHandler =
        std::function<qintptr(quint32 msg, quintptr wParam, qintptr lParam, const QByteArray &text)>;

    explicit WindowDirectoryServer(MessageHandler handler, QObject *parent = nullptr);
    explicit WindowDirectoryServer(TextMessageHandler handler, QObject *parent = nullptr);
    ~WindowDirectoryServer() override;

    // Registers the title. Fails when a live process already holds it or the socket cannot be
    // created; a socket file left behind by a process that died is removed and taken over.
    bool listen(const QString &title, QString *error = nullptr);
    // Registers a title this process has claimed already.
    bool listen(WindowTitleClaim claim, QString *error = nullptr);
    void close();
    bool isListening() const;

private:
    void acceptConnections();
    void serve(QLocalSocket *socket);

    // Text pieces of a connection's next message.
    struct PendingText
    {
        QByteArray bytes;
        bool dropped = false;
    };

    TextMessageHandler m_handler;
    QHash<const QLocalSocket *, PendingText> m_texts;
    std::optional<WindowTitleClaim> m_claim;
    QLocalServer *m_server = nullptr;
    QList<QPointer<QLocalSocket>> m_connections;
    // Connections whose handler is running right now.
    QSet<QLocalSocket *> m_busy;
};

// A window found in the directory: an open connection to the process that owns it.
class WindowHandle
{
public:
    explicit WindowHandle(std::unique_ptr<QLocalSocket> socket);
    ~WindowHandle();
    WindowHandle(WindowHandle &&) noexcept;
    WindowHandle &operator=(WindowHandle &&) noexcept;

    // Blocks, running no events, until the receiver's handler has run and answered. Nothing
    // when the receiver went away or did not answer within timeoutMs.
    std::optional<qintptr> sendMessage(quint32 msg, quintptr wParam, qintptr lParam,
                                       int timeoutMs = WindowDirectory::defaultTimeoutMs);
    // The same with a text attached; text that is not carriable is left off.
    std::optional<qintptr> sendMessageWithText(quint32 msg, quintptr wParam, qintptr lParam,
                                               QByteArrayView text,
                                               int timeoutMs = WindowDirectory::defaultTimeoutMs);

private:
    std::unique_ptr<QLocalSocket> m_socket;
};

// Nothing when no live process owns a window with this title.
std::optional<WindowHandle> findWindow(const QString &title,
                                       int timeoutMs = WindowDirectory::defaultTimeoutMs);

// What a start finds: the window of the process that holds the title, or else the title,
// claimed for this process. Neither when the holder did not open its window within
// waitMs or cannot open it where it would (outcome HeldElsewhere), or the title cannot be
// claimed (Failed, with error).
struct WindowOrClaim
{
    std::optional<WindowHandle> window;
    std::optional<WindowTitleClaim> claim;
    WindowTitleClaim::Outcome outcome = WindowTitleClaim::Outcome::Failed;
    QString error;
};
WindowOrClaim findWindowOrClaim(const QString &title, int waitMs = WindowDirectory::claimWaitMs);
