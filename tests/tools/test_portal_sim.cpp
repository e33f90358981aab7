// SPDX-License-Identifier: GPL-3.0-or-later
// Drives the simulator as its users do: a process started on a free port, clients that
// send hellos over TCP, and control lines on its stdin.

#include "gbk_text.h"
#include "md5_hex.h"
#include "portal_packet.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QtEndian>

#include <memory>
#include <vector>

namespace {

// This time-out bounds each socket wait, each process start or finish, and each line read from the
// simulator.
constexpr int WaitMs = 5000;
// These are the packet types of the catalogue the fixture yields, in the order they arrive: seven
// packets that tests count and compare against.
const std::vector<int> CatalogueTypes{9, 6, 6, 7, 7, 7, 10};

// An unset QUORLINHUB_APP_DIR leaves the path relative to the current directory.
QString simulatorPath()
{
    return QDir(qEnvironmentVariable("QUORLINHUB_APP_DIR")).filePath(QStringLiteral("quorlinhub-portal-sim"));
}

QString fixturePath()
{
    return QDir(qEnvironmentVariable("QUORLINHUB_SOURCE_DIR"))
        .filePath(QStringLiteral("tests/data/portal-sim/portal.json"));
}

// A hello of HelloPacket::Size zero bytes with two bytes set to 1; its credential flag stays zero,
// which makes it anonymous.
QByteArray anonymousHello()
{
    QByteArray bytes(HelloPacket::Size, '\0');
    bytes[2] = 1;
    bytes[36] = 1;
    return bytes;
}

// Built on the anonymous hello, so the packet is the same except for the flag, the name and the
// digest.
QByteArray helloFor(const QString &name, const QByteArray &password)
{
    QByteArray bytes = anonymousHello();
    bytes[HelloPacket::CredentialsFlagOffset] = 1;
    const QByteArray gbkName = Gbk::encode(name);
    // Replacing exactly gbkName.size() bytes keeps the packet at HelloPacket::Size as long as the
    // name fits its field.
    bytes.replace(HelloPacket::UserNameOffset, gbkName.size(), gbkName);
    // The digest is the MD5 of the password as 32 upper-case hex digits, the same as digestOf
    // gives.
    bytes.replace(HelloPacket::DigestOffset, 32,
                  QCryptographicHash::hash(password, QCryptographicHash::Md5).toHex().toUpper());
    return bytes;
}

std::int32_t int32At(const QByteArray &packet, int offset)
{
    return qFromLittleEndian<std::int32_t>(packet.constData() + offset);
}

QByteArray textAt(const QByteArray &packet, int offset, int width)
{
    return Gbk::fieldText(packet.constData() + offset, static_cast<std::size_t>(width));
}

// The first byte goes through std::int8_t, so a type byte above 127 comes out negative rather than
// as 128 to 255.
std::vector<int> typesOf(const QList<QByteArray> &packets)
{
    std::vector<int> types;
    for (const QByteArray &packet : packets)
        types.push_back(static_cast<std::int8_t>(packet.at(0)));
    return types;
}

// On a time-out it returns whatever had arrived, which may be short, and the caller notices
// through the size it checks.
QByteArray readExactly(QTcpSocket &socket, qint64 count)
{
    while (socket.bytesAvailable() < count) {
        if (!socket.waitForReadyRead(WaitMs))
            return socket.readAll();
    }
    return socket.read(count);
}

QList<QByteArray> readPackets(QTcpSocket &socket, int count)
{
    // For a count of 8 this waits for 8 × PortalPacket::Size bytes; a partial packet at the end is
    // dropped, so a short read shows up as fewer packets.
    const QByteArray bytes = readExactly(socket, qint64(count) * PortalPacket::Size);
    QList<QByteArray> packets;
    for (qsizetype at = 0; at + PortalPacket::Size <= bytes.size(); at += PortalPacket::Size)
        packets.append(bytes.mid(at, PortalPacket::Size));
    return packets;
}

std::unique_ptr<QTcpSocket> connectClient(quint16 port)
{
    auto socket = std::make_unique<QTcpSocket>();
    socket->connectToHost(QStringLiteral("127.0.0.1"), port);
    // This is an EXPECT and not an ASSERT, so a failed connect goes on with an unconnected socket
    // whose reads come back empty.
    EXPECT_TRUE(socket->waitForConnected(WaitMs)) << socket->errorString().toStdString();
    return socket;
}

void send(QTcpSocket &socket, const QByteArray &bytes)
{
    socket.write(bytes);
    // Waiting here makes the bytes leave before the test looks for an answer or sends the next
    // piece.
    socket.waitForBytesWritten(WaitMs);
}

class Simulator
{
public:
    // Quitting here ends the simulator even when an assertion has left the test early, so no
    // process outlives its test.
    ~Simulator()
    {
        if (m_process.state() != QProcess::NotRunning)
            quit();
    }

    // The exit code after a "quit" on stdin; -1 when the process did not end by itself.
    int quit()
    {
        m_process.write("quit\n");
        // A crash or a kill does not count as a normal exit, so those cases, like a time-out,
        // report -1.
        if (m_process.waitForFinished(WaitMs) && m_process.exitStatus() == QProcess::NormalExit)
            return m_process.exitCode();
        m_process.kill();
        m_process.waitForFinished(WaitMs);
        return -1;
    }

    // Returns the portal port, or 0 when the simulator did not come up.
    quint16 start(const QStringList &options = {})
    {
        // The simulator's errors go to the test's own stderr, while stdout stays readable for its
        // status lines.
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // Port 0 lets the system pick a free port, and the simulator reports the one it got; that
        // is what lets tests run side by side.
        m_process.start(simulatorPath(),
                        QStringList{QStringLiteral("--control-stdin"), QStringLiteral("--listen"),
                                    QStringLiteral("127.0.0.1:0")} +
                            options);
        if (!m_process.waitForStarted(WaitMs))
            return 0;
        static const QRegularExpression ready(
            QStringLiteral("^(listening|control|web|https) 127\\.0\\.0\\.1:(\\d+)$"));
        // The control, web and https lines only record their ports, and the listening line ends
        // the start with the portal port, so those lines must come before it.
        for (QString line = readLine(); !line.isNull(); line = readLine()) {
            const auto match = ready.match(line);
            if (match.hasMatch() && match.captured(1) == QLatin1String("control"))
                controlPort = match.captured(2).toUShort();
            else if (match.hasMatch() && match.captured(1) == QLatin1String("web"))
                webPort = match.captured(2).toUShort();
            else if (match.hasMatch() && match.captured(1) == QLatin1String("https"))
                httpsPort = match.captured(2).toUShort();
            else if (match.hasMatch())
                return match.captured(2).toUShort();
        }
        // This is reached when stdout stays silent for WaitMs or closes before a listening line.
        return 0;
    }

    QString command(const QString &line)
    {
        // Only the first line of the reply is read; a command that answers with more lines, such
        // as hellos, leaves them for readLine.
        m_process.write((line + u'\n').toUtf8());
        return readLine();
    }

    QString readLine()
    {
        while (!m_process.canReadLine()) {
            // On a time-out it returns a null QString, which the loop in start treats as the end
            // of output; an empty line comes back empty but not null.
            if (!m_process.waitForReadyRead(WaitMs))
                return QString();
        }
        return QString::fromUtf8(m_process.readLine()).trimmed();
    }

    // Polls until the simulator has seen the clients come and go.
    bool waitForClients(int count)
    {
        // The simulator sees connections close on its own schedule, so "clients" is asked up to 50
        // times, 50 ms apart, about 2.5 s plus the replies.
        const QString expected = QStringLiteral("ok ") + QString::number(count);
        for (int attempt = 0; attempt < 50; ++attempt) {
            if (command(QStringLiteral("clients")) == expected)
                return true;
            QThread::msleep(50);
        }
        return false;
    }

    QProcess &process() { return m_process; }
    quint16 controlPort = 0;
    quint16 webPort = 0;
    quint16 httpsPort = 0;

private:
    QProcess m_process;
};

struct HttpReply
{
    int status = 0;
    QList<QByteArray> headLines;
    QByteArray body;
    // This is true when the server had closed the connection by the time reading stopped.
    bool closed = false;

    QByteArray field(const char *name) const
    {
        // Field names match without regard to case but only with exactly ": " after them; the
        // value is the rest of the already trimmed line.
        const QByteArray prefix = QByteArray(name).toLower() + ": ";
        for (const QByteArray &line : headLines) {
            if (line.toLower().startsWith(prefix))
                return line.mid(prefix.size());
        }
        return {};
    }
};

// Reads an answer until the server closes the connection.
HttpReply readReply(QTcpSocket &socket)
{
    QByteArray bytes;
    // Reading stops at a close or after WaitMs with no data; the read after the loop collects what
    // came with the close.
    while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(WaitMs))
        bytes += socket.readAll();
    bytes += socket.readAll();
    HttpReply reply;
    reply.closed = socket.state() == QAbstractSocket::UnconnectedState;
    // Without a blank line ending the head, the reply has status 0 and no fields, but its closed
    // flag still tells whether the server closed.
    const qsizetype end = bytes.indexOf("\r\n\r\n");
    if (end < 0)
        return reply;
    // Splitting on line feeds and trimming removes the carriage returns, so bare line feeds from
    // the server parse the same way.
    reply.headLines = bytes.left(end).split('\n');
    for (QByteArray &line : reply.headLines)
        line = line.trimmed();
    reply.body = bytes.mid(end + 4);
    const QList<QByteArray> statusLine = reply.headLines.first().split(' ');
    // Only an "HTTP/1.1" status line yields a status, so the expected codes in these tests also
    // check the version the server answers with, even to HTTP/1.0 requests.
    if (statusLine.size() >= 2 && statusLine.first() == "HTTP/1.1")
        reply.status = statusLine.at(1).toInt();
    return reply;
}

HttpReply exchange(quint16 port, const QByteArray &request)
{
    // Each call uses a new connection for a single request, since the server closes after every
    // answer.
    auto socket = connectClient(port);
    send(*socket, request);
    return readReply(*socket);
}

// The same over TLS, trusting only the simulator's own certificate.
HttpReply exchangeTls(quint16 port, const QByteArray &request)
{
    QSslSocket socket;
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    // Only the simulator's certificate is trusted, and the host is "localhost", so the handshake
    // checks both the chain and the name.
    configuration.setCaCertificates(QSslCertificate::fromPath(qEnvironmentVariable("QUORLINHUB_APP_DIR") +
                                                              QStringLiteral("/portal-tls/localhost.pem")));
    socket.setSslConfiguration(configuration);
    socket.connectToHostEncrypted(QStringLiteral("localhost"), port);
    // A failed handshake gives a default reply: status 0, not closed, and an empty body.
    if (!socket.waitForEncrypted(WaitMs))
        return {};
    socket.write(request);
    return readReply(socket);
}

HttpReply get(quint16 port, const QByteArray &target)
{
    return exchange(port, "GET " + target + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n");
}

// Every answer states its length, asks to close, and closes.
void expectWellFormed(const HttpReply &reply, bool headOnly = false)
{
    // headOnly skips the length check, since a HEAD answer states the length of the GET body but
    // carries none.
    EXPECT_TRUE(reply.closed);
    EXPECT_EQ(reply.field("Connection"), QByteArray("close"));
    if (!headOnly) {
        EXPECT_EQ(reply.field("Content-Length"), QByteArray::number(reply.body.size()));
    }
    // Only HTML answers are held to the UTF-8 type and the document preamble; downloads keep their
    // own type.
    if (reply.field("Content-Type").startsWith("text/html")) {
        EXPECT_EQ(reply.field("Content-Type"), QByteArray("text/html; charset=utf-8"));
        if (!headOnly) {
            EXPECT_TRUE(reply.body.startsWith("<!DOCTYPE html>"));
            EXPECT_TRUE(reply.body.contains("<meta charset=\"utf-8\">"));
        }
    }
}

QByteArray digestOf(const QByteArray &password)
{
    // The digest is upper case like the one in helloFor; one test sends the lower-case form to
    // show that it is refused.
    return QCryptographicHash::hash(password, QCryptographicHash::Md5).toHex().toUpper();
}

// Bytes that no off-by-one or reordering leaves unchanged.
QByteArray patternBytes(qsizetype size)
{
    QByteArray bytes(size, '\0');
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((quint64(i) * 2654435761u) >> 13);
    return bytes;
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    // Parent folders are created first so that nested paths such as games/11.exe can be written;
    // the result is true only when every byte was written.
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

class PortalSim : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Every test gets a fresh simulator on the fixture configuration, so client counts and
        // hello logs start empty.
        port = sim.start({QStringLiteral("--config"), fixturePath()});
        ASSERT_NE(port, 0) << "the simulator did not report its port";
    }

    Simulator sim;
    quint16 port = 0;
};

} // namespace

TEST_F(PortalSim, AnswersEachHelloWithLoginResultAndCatalogue)
{
    struct Case
    {
        const char *label;
        QByteArray hello;
        // This decides where the login result comes: before the catalogue for a sign-in, after it
        // for an anonymous hello.
        bool anonymous;
        int result;
        std::int32_t userId;
    };
    // Bob's result of 7 and the user ids come from the fixture file, not from the simulator's
    // defaults.
    const Case cases[] = {
        {"accepted, GBK name", helloFor(QStringLiteral(u"玩家一"), "secret1"), false, 1, 501},
        {"wrong password", helloFor(QStringLiteral(u"玩家一"), "secret2"), false, 0, 0},
        {"unknown user", helloFor(QStringLiteral("nobody"), "secret1"), false, 0, 0},
        {"configured result", helloFor(QStringLiteral("bob"), "builder"), false, 7, 502},
        {"anonymous: refused after the catalogue", anonymousHello(), true, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        auto client = connectClient(port);
        send(*client, c.hello);
        // Each case reads the seven catalogue packets and the login result, eight packets in all.
        const QList<QByteArray> packets = readPackets(*client, int(CatalogueTypes.size()) + 1);
        std::vector<int> expected = CatalogueTypes;
        expected.insert(c.anonymous ? expected.end() : expected.begin(), PortalPacket::LoginResult);
        ASSERT_EQ(typesOf(packets), expected);
        const QByteArray &login = c.anonymous ? packets.last() : packets.first();
        // The result sits in the sub-code byte, and the user id in the login payload, which is 0
        // for each refusal.
        EXPECT_EQ(login.at(PortalPacket::SubCodeOffset), c.result);
        EXPECT_EQ(int32At(login, PortalPacket::LoginPayloadOffset), c.userId);
        if (c.anonymous) {
            // Closed, so that a sign-in that follows gets a connection and a hello of its own.
            EXPECT_TRUE(client->state() == QAbstractSocket::UnconnectedState ||
                        client->waitForDisconnected(WaitMs));
            EXPECT_TRUE(client->readAll().isEmpty()) << "more than one answer to one hello";
        } else {
            // A silent 100 ms shows that nothing followed the one answer, and the sign-in
            // connection stays open for later pushes.
            EXPECT_FALSE(client->waitForReadyRead(100)) << "more than one answer to one hello";
            EXPECT_EQ(client->state(), QAbstractSocket::ConnectedState);
        }
    }

    // The records carry the file's fields, texts in GBK.
    auto client = connectClient(port);
    // Only the catalogue packets are read, so the refusal that an anonymous hello gets afterwards
    // is left unread.
    send(*client, anonymousHello());
    const QList<QByteArray> packets = readPackets(*client, int(CatalogueTypes.size()));
    ASSERT_EQ(packets.size(), qsizetype(CatalogueTypes.size()));
    const QByteArray &game = packets[1];
    // The record fields start after three head bytes: two numbers, a 20-byte name, an 80-byte
    // address and a byte at 108; the expected values are the fixture's.
    EXPECT_EQ(int32At(game, 3), 11);
    EXPECT_EQ(int32At(game, 3 + 4), 3);
    EXPECT_EQ(textAt(game, 3 + 8, 20), Gbk::encode(QStringLiteral(u"龙城传说")));
    EXPECT_EQ(textAt(game, 3 + 28, 80), QByteArray("http://127.0.0.1:6080/games/11.exe"));
    EXPECT_EQ(game.at(3 + 108), 1);
    EXPECT_EQ(int32At(packets[2], 3 + 4), -2);
    EXPECT_EQ(packets[2].at(3 + 108), 2);
    const QByteArray &server = packets[4];
    // The server record starts with 11, the same number that opens the game record above.
    EXPECT_EQ(int32At(server, 3), 11);
    EXPECT_EQ(int32At(server, 3 + 4), 7102);
    EXPECT_EQ(textAt(server, 3 + 8, 20), Gbk::encode(QStringLiteral(u"网通二区")));
    EXPECT_EQ(textAt(server, 3 + 28, 20), QByteArray("127.0.0.2"));
}

TEST_F(PortalSim, ReassemblesSplitHellosAndSurvivesGarbage)
{
    // A client that sends part of a hello and leaves must not add a hello or a client: later the
    // simulator reports three hellos and two clients.
    auto quitter = connectClient(port);
    send(*quitter, QByteArray(100, '\xFF'));
    quitter->disconnectFromHost();

    // Two hellos of garbage and the start of a third: both complete ones are answered,
    // as refused logins since their credential flag byte is set.
    auto noisy = connectClient(port);
    send(*noisy, QByteArray(2 * HelloPacket::Size + 5, '\xFF'));
    // Two whole hellos give 2 × (1 + 7) = 16 packets; the five bytes left over never complete a
    // third.
    const QList<QByteArray> noise = readPackets(*noisy, 2 * (1 + int(CatalogueTypes.size())));
    ASSERT_EQ(noise.size(), 2 * qsizetype(1 + CatalogueTypes.size()));
    EXPECT_EQ(noise[0].at(0), PortalPacket::LoginResult);
    EXPECT_EQ(noise[0].at(PortalPacket::SubCodeOffset), 0);

    const QByteArray hello = helloFor(QStringLiteral(u"玩家一"), "secret1");
    auto split = connectClient(port);
    // The hello arrives in pieces of 1, 70 and the rest of its bytes, and before each piece no
    // answer may have come; it is answered once, when it is whole.
    for (const QByteArray &piece : {hello.left(1), hello.mid(1, 70), hello.mid(71)}) {
        EXPECT_FALSE(split->waitForReadyRead(50)) << "answered before the hello was complete";
        send(*split, piece);
    }
    const QList<QByteArray> answer = readPackets(*split, 1);
    ASSERT_EQ(answer.size(), 1);
    EXPECT_EQ(answer[0].at(PortalPacket::SubCodeOffset), 1);

    // The clients counted are the noisy and the split connection, now that the quitter is gone.
    EXPECT_TRUE(sim.waitForClients(2));
    EXPECT_EQ(sim.command(QStringLiteral("hellos")), QStringLiteral("ok 3"));
    // The log lists hellos in the order they were completed, as hex, one per line after the count.
    EXPECT_EQ(sim.readLine(), QString::fromLatin1(QByteArray(HelloPacket::Size, '\xFF').toHex()));
    EXPECT_EQ(sim.readLine(), QString::fromLatin1(QByteArray(HelloPacket::Size, '\xFF').toHex()));
    EXPECT_EQ(sim.readLine(), QString::fromLatin1(hello.toHex()));
    // The simulator must exit with code 0 even while two clients are still connected.
    EXPECT_EQ(sim.quit(), 0) << "no clean exit with clients connected";
}

TEST_F(PortalSim, ControlCommandsPushPacketsToClients)
{
    const QByteArray hello = helloFor(QStringLiteral("bob"), "builder");
    auto client = connectClient(port);
    send(*client, hello);
    ASSERT_EQ(readPackets(*client, 1 + int(CatalogueTypes.size())).size(),
              qsizetype(1 + CatalogueTypes.size()));

    // Thirty of these characters take two bytes each in GBK, 60 bytes, exactly the width of the
    // notice field; one more character makes it too long.
    const QString fullNotice(30, QChar(u'游'));
    struct Case
    {
        QString command;
        int type;
        int subCode;
        int fieldOffset;
        int fieldWidth;
        QByteArray field;
    };
    // Each case names a field by offset and width; the expected bytes are padded with zeros to
    // that width, so a missing terminator or stray bytes fail.
    const Case cases[] = {
        {QStringLiteral(u"notice \"新游戏 上线\" http://127.0.0.1:6080/n"), 2, 0, 4, 60,
         Gbk::encode(QStringLiteral(u"新游戏 上线"))},
        {QStringLiteral(u"notice \"新游戏 上线\" http://127.0.0.1:6080/n"), 2, 0, 64, 60,
         QByteArray("http://127.0.0.1:6080/n")},
        // A text that fills its field leaves no zero byte: the client reads up to the end.
        {QStringLiteral("notice ") + fullNotice, 2, 0, 4, 60, Gbk::encode(fullNotice)},
        {QStringLiteral("message"), 3, 0, 4, 125, QByteArray()},
        {QStringLiteral(u"document /tmp/公告.txt"), 11, '/', 3, 120,
         Gbk::encode(QStringLiteral(u"/tmp/公告.txt"))},
        {QStringLiteral("update 0123456789ABCDEF0123456789ABCDEF"), 1, 2, 4, 33,
         QByteArray("0123456789ABCDEF0123456789ABCDEF")},
        {QStringLiteral("update ABC 1"), 1, 1, 4, 33, QByteArray("ABC")},
        {QStringLiteral("login 1 42"), 8, 1, 4, 4, QByteArray("\x2A\0\0\0", 4)},
        {QStringLiteral("login 0"), 8, 0, 4, 64, QByteArray()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.command.toStdString());
        // The count after "ok" is 1 here, where one client is connected.
        EXPECT_EQ(sim.command(c.command), QStringLiteral("ok 1"));
        const QList<QByteArray> packets = readPackets(*client, 1);
        ASSERT_EQ(packets.size(), 1);
        EXPECT_EQ(packets[0].at(0), c.type);
        EXPECT_EQ(packets[0].at(3), c.subCode);
        EXPECT_EQ(packets[0].mid(c.fieldOffset, c.fieldWidth),
                  c.field + QByteArray(c.fieldWidth - c.field.size(), '\0'));
    }

    const char *refused[] = {"raw 0g",
                             "raw abc",
                             "login x",
                             "login 1 99999999999",
                             "update 1 2 3",
                             "bogus",
                             "notice \"unterminated",
                             "document"};
    // A refused command must answer with "error " and send nothing; the quiet socket checked after
    // the raw bytes confirms that none leaked.
    for (const char *command : refused)
        EXPECT_TRUE(sim.command(QLatin1String(command)).startsWith(QStringLiteral("error "))) << command;
    EXPECT_TRUE(
        sim.command(QStringLiteral("notice ") + fullNotice + u'x').startsWith(QStringLiteral("error ")));

    EXPECT_EQ(sim.command(QStringLiteral("catalogue")), QStringLiteral("ok 1"));
    EXPECT_EQ(typesOf(readPackets(*client, int(CatalogueTypes.size()))), CatalogueTypes);
    // Raw hex is read without regard to case, and spaces may split it: "0a0B 0c" sends three
    // bytes.
    EXPECT_EQ(sim.command(QStringLiteral("raw 0a0B 0c")), QStringLiteral("ok 1"));
    EXPECT_EQ(readExactly(*client, 3), QByteArray("\x0a\x0b\x0c"));
    EXPECT_FALSE(client->waitForReadyRead(100)) << "a refused command sent something";

    EXPECT_EQ(sim.command(QStringLiteral("hellos")), QStringLiteral("ok 1"));
    EXPECT_EQ(sim.readLine(), QString::fromLatin1(hello.toHex()));
    EXPECT_EQ(sim.command(QStringLiteral("clients")), QStringLiteral("ok 1"));
    EXPECT_EQ(sim.command(QStringLiteral("disconnect")), QStringLiteral("ok 1"));
    // After "disconnect" the client's connection is closed from the server side.
    EXPECT_TRUE(client->state() == QAbstractSocket::UnconnectedState || client->waitForDisconnected(WaitMs));
    EXPECT_EQ(sim.quit(), 0);
}

TEST(PortalSimControl, AnswersOverTcpAndQuitsWithClientsConnected)
{
    Simulator sim;
    const quint16 port = sim.start({QStringLiteral("--config"), fixturePath(), QStringLiteral("--control"),
                                    QStringLiteral("127.0.0.1:0")});
    ASSERT_NE(port, 0);
    ASSERT_NE(sim.controlPort, 0);
    const QByteArray hello = helloFor(QStringLiteral("bob"), "builder");
    auto client = connectClient(port);
    send(*client, hello);
    ASSERT_EQ(readPackets(*client, 1 + int(CatalogueTypes.size())).size(),
              qsizetype(1 + CatalogueTypes.size()));

    auto control = connectClient(sim.controlPort);
    // The empty line gets no reply: the answers are "ok 1" for clients, "ok 1" with the hello's
    // hex line, and "ok" for quit.
    send(*control, "clients\n\nhellos\nquit\n");
    QByteArray replies;
    // The loop ends once the simulator closes the control connection on quitting, or after WaitMs
    // of silence.
    while (control->waitForReadyRead(WaitMs))
        replies += control->readAll();
    EXPECT_EQ(replies, "ok 1\nok 1\n" + hello.toHex() + "\nok\n");
    ASSERT_TRUE(sim.process().waitForFinished(WaitMs));
    EXPECT_EQ(sim.process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(sim.process().exitCode(), 0);
}

TEST(PortalSimStart, RefusesNonLoopbackAddressesAndBadFiles)
{
    QTemporaryDir dir;
    const QString tooLong = dir.filePath(QStringLiteral("long-name.json"));
    QFile file(tooLong);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(R"({"games":[{"id":1,"latestVersion":1,"name":"一二三四五六七八九十","placement":1}]})");
    file.close();

    const QString badSwitch = dir.filePath(QStringLiteral("bad-switch.json"));
    QFile switchFile(badSwitch);
    ASSERT_TRUE(switchFile.open(QIODevice::WriteOnly));
    switchFile.write(R"({"closeAnonymous":"no"})");
    switchFile.close();

    // Each set fails at start: an address off loopback, a port above 65535, a bad file, a file
    // folder without a web side, or an https side without a web side.
    const QStringList cases[] = {
        {QStringLiteral("--listen"), QStringLiteral("192.0.2.1:0")},
        {QStringLiteral("--listen"), QStringLiteral("127.0.0.1:70000")},
        {QStringLiteral("--control"), QStringLiteral("0.0.0.0:0")},
        {QStringLiteral("--config"), tooLong},
        {QStringLiteral("--config"), dir.filePath(QStringLiteral("missing.json"))},
        {QStringLiteral("--config"), badSwitch},
        {QStringLiteral("--web"), QStringLiteral("192.0.2.1:0")},
        {QStringLiteral("--files"), dir.path()},
        {QStringLiteral("--web"), QStringLiteral("127.0.0.1:0"), QStringLiteral("--files"),
         dir.filePath(QStringLiteral("missing"))},
        {QStringLiteral("--https"), QStringLiteral("127.0.0.1:0")},
        {QStringLiteral("--web"), QStringLiteral("127.0.0.1:0"), QStringLiteral("--https"),
         QStringLiteral("192.0.2.1:0")},
    };
    for (const QStringList &options : cases) {
        SCOPED_TRACE(options.join(u' ').toStdString());
        QProcess process;
        // The options follow a valid configuration, so whatever stops the process comes from the
        // case's own options.
        process.start(simulatorPath(), QStringList{QStringLiteral("--config"), fixturePath()} + options);
        ASSERT_TRUE(process.waitForFinished(WaitMs));
        // Exit code 2 marks a refused start, and the message goes to stderr with nothing opened.
        EXPECT_EQ(process.exitCode(), 2);
        EXPECT_FALSE(process.readAllStandardOutput().contains("listening"));
        EXPECT_FALSE(process.readAllStandardError().isEmpty());
    }
}

TEST(PortalSimAnonymous, KeepsTheConnectionWhenConfiguredTo)
{
    QTemporaryDir dir;
    QFile fixture(fixturePath());
    ASSERT_TRUE(fixture.open(QIODevice::ReadOnly));
    QJsonObject root = QJsonDocument::fromJson(fixture.readAll()).object();
    // The fixture is copied with closeAnonymous set to false, so the only difference from the
    // fixture is that switch.
    root.insert(QStringLiteral("closeAnonymous"), false);
    const QString config = dir.filePath(QStringLiteral("keep-anonymous.json"));
    ASSERT_TRUE(writeFile(config, QJsonDocument(root).toJson()));

    Simulator sim;
    const quint16 port = sim.start({QStringLiteral("--config"), config});
    ASSERT_NE(port, 0);
    auto client = connectClient(port);
    send(*client, anonymousHello());
    EXPECT_EQ(typesOf(readPackets(*client, int(CatalogueTypes.size()))), CatalogueTypes);
    // With the switch off, an anonymous hello gets the catalogue and no refusal, and the
    // connection stays open for the pushed message.
    EXPECT_FALSE(client->waitForReadyRead(200)) << "an anonymous hello was refused";
    EXPECT_EQ(sim.command(QStringLiteral("message")), QStringLiteral("ok 1"));
    EXPECT_EQ(typesOf(readPackets(*client, 1)), std::vector<int>{PortalPacket::ShowMessageWindow});
}

namespace {

// A simulator with its web side on, and a download folder with files inside and one link
// that leads out of it.
class PortalWeb : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(files.isValid() && outside.isValid());
        ASSERT_TRUE(writeFile(files.filePath(QStringLiteral("games/11.exe")), installer));
        ASSERT_TRUE(writeFile(files.filePath(QStringLiteral("down/didovezor.exe")), "MZ update"));
        ASSERT_TRUE(writeFile(files.filePath(QStringLiteral("secret.txt")), "secret"));
        ASSERT_TRUE(writeFile(outside.filePath(QStringLiteral("secret.txt")), "secret"));
        // The link inside the folder points to a file outside it, to check that downloads do not
        // follow links out of the folder.
        ASSERT_TRUE(QFile::link(outside.filePath(QStringLiteral("secret.txt")),
                                files.filePath(QStringLiteral("games/link.txt"))));
        portal = sim.start({QStringLiteral("--config"), fixturePath(), QStringLiteral("--web"),
                            QStringLiteral("127.0.0.1:0"), QStringLiteral("--files"), files.path()});
        ASSERT_NE(portal, 0);
        web = sim.webPort;
        // start returns on the listening line, so a web port of 0 here means the web line did not
        // come before it.
        ASSERT_NE(web, 0) << "no \"web\" line before \"listening\"";
    }

    QTemporaryDir files;
    QTemporaryDir outside;
    // The installer is 3 MiB and 7 bytes, large enough that it cannot be sent in a single write.
    const QByteArray installer = patternBytes(3 * 1024 * 1024 + 7);
    Simulator sim;
    quint16 portal = 0;
    quint16 web = 0;
};

} // namespace

TEST_F(PortalWeb, ServesEachPageAndRefusesEverythingElse)
{
    const QByteArray digest = digestOf("secret1");
    const QByteArray invalid = "登录信息无效";
    struct Case
    {
        QByteArray target;
        int status;
        std::vector<QByteArray> has;
        std::vector<QByteArray> lacks;
    };
    const Case cases[] = {
        {"/mini/main/", 200, {"龙城传说", "chess", "共 2 款游戏"}, {"{{"}},
        {"/mini/ad/top.htm", 200, {}, {}},
        {"/mini/main/pop.htm", 200, {}, {}},
        {"/mini/main/login.aspx?uid=501&pwd=" + digest, 200, {"玩家一", "501"}, {invalid, "{{"}},
        // Names from the configuration are text, never markup.
        {"/mini/main/login.aspx?uid=503&pwd=" + digestOf("x"), 200, {"&lt;i&gt;&amp;amp"}, {"<i>&amp"}},
        {"/mini/main/login.aspx?uid=501&pwd=" + digestOf("secret2"), 200, {invalid}, {"玩家一"}},
        {"/mini/main/login.aspx?uid=501&pwd=" + digest.toLower(), 200, {invalid}, {"玩家一"}},
        {"/mini/main/login.aspx?uid=502&pwd=" + digest, 200, {invalid}, {"玩家一"}},
        {"/mini/main/login.aspx?uid=501", 200, {invalid}, {}},
        {"/mini/main/login.aspx?uid=x501&pwd=" + digest, 200, {invalid}, {}},
        {"/mini/main", 404, {}, {}},
        // The web sites the client opens in the browser; the partner site is the root with "?qh".
        {"/", 200, {"游戏门户"}, {"{{"}},
        {"/?qh", 200, {"游戏门户", "· qh"}, {"{{"}},
        {"/pay/", 200, {"充值"}, {}},
        {"/vip/", 200, {"VIP"}, {}},
        {"/bbs/", 200, {"论坛"}, {}},
        {"/reg/", 200, {"注册"}, {}},
        {"/reg", 404, {}, {}},
        {"/games/missing.exe", 404, {}, {}},
        {"/games/", 404, {}, {}},
        {"/games/../secret.txt", 404, {}, {"secret"}},
        {"/down/%2e%2e/secret.txt", 404, {}, {"secret"}},
        {"/games/link.txt", 404, {}, {"secret"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.target.toStdString());
        const HttpReply reply = get(web, c.target);
        EXPECT_EQ(reply.status, c.status);
        // Every answer, 404s included, is an HTML page, so expectWellFormed also checks its
        // preamble.
        EXPECT_TRUE(reply.field("Content-Type").startsWith("text/html"));
        expectWellFormed(reply);
        for (const QByteArray &text : c.has)
            EXPECT_TRUE(reply.body.contains(text)) << text.toStdString();
        for (const QByteArray &text : c.lacks)
            EXPECT_FALSE(reply.body.contains(text)) << text.toStdString();
    }
}

TEST_F(PortalWeb, AnswersBadRequestsWithAnErrorAndKeepsServing)
{
    const QByteArray exactPrefix = "GET /mini/ad/top.htm HTTP/1.0\r\nX-Pad: ";
    // The head is exactly 65536 bytes: prefix, padding of 65536 − prefix − 4, and the closing CRLF
    // CRLF; the case over the limit adds one byte and gets 431.
    const QByteArray exactHeader =
        exactPrefix + QByteArray(64 * 1024 - exactPrefix.size() - 4, 'a') + "\r\n\r\n";
    struct Case
    {
        const char *label;
        QByteArray request;
        int status;
    };
    const Case cases[] = {
        {"not HTTP", "GARBAGE\r\n\r\n", 400},
        {"binary", "\xFF\xFE\x01\r\n\r\n", 400},
        {"no version", "GET /mini/main/\r\n\r\n", 400},
        {"relative target", "GET mini/main/ HTTP/1.0\r\n\r\n", 400},
        {"control byte in the target", "GET /mini/\x01main/ HTTP/1.0\r\n\r\n", 400},
        {"broken escape", "GET /mini/main/%zz HTTP/1.0\r\n\r\n", 400},
        {"escaped zero byte", "GET /games/11.exe%00.txt HTTP/1.0\r\n\r\n", 400},
        {"field without colon", "GET /mini/main/ HTTP/1.0\r\nHost 127.0.0.1\r\n\r\n", 400},
        {"blank before colon", "GET /mini/main/ HTTP/1.0\r\nHost : 127.0.0.1\r\n\r\n", 400},
        {"folded field", "GET /mini/main/ HTTP/1.0\r\nX-A: a\r\n b\r\n\r\n", 400},
        {"HTTP/1.1 without Host", "GET /mini/main/ HTTP/1.1\r\n\r\n", 400},
        {"two Host fields", "GET /mini/main/ HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", 400},
        {"unknown version", "GET /mini/main/ HTTP/2.0\r\n\r\n", 505},
        {"other method", "POST /mini/main/ HTTP/1.0\r\nContent-Length: 3\r\n\r\nabc", 405},
        {"header over 64 KiB", exactHeader.left(exactHeader.size() - 4) + "b\r\n\r\n", 431},
        {"header of 64 KiB", exactHeader, 200},
        {"absolute target", "GET http://127.0.0.1/mini/ad/top.htm HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 200},
        {"empty line first, bare line feeds", "\r\nGET /mini/ad/top.htm HTTP/1.0\nHost: 127.0.0.1\n\n", 200},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        const HttpReply reply = exchange(web, c.request);
        EXPECT_EQ(reply.status, c.status);
        expectWellFormed(reply);
        if (c.status == 405) {
            // Refusing another method with 405 must also name the methods that are allowed.
            EXPECT_EQ(reply.field("Allow"), QByteArray("GET, HEAD"));
        }
    }

    // After all the bad requests, the server must still answer a normal GET.
    const HttpReply page = get(web, "/mini/main/");
    EXPECT_EQ(page.status, 200) << "the server stopped serving";
    const HttpReply head = exchange(web, "HEAD /mini/main/ HTTP/1.0\r\n\r\n");
    EXPECT_EQ(head.status, 200);
    expectWellFormed(head, true);
    // HEAD must state the same length as the GET body while sending no body.
    EXPECT_EQ(head.field("Content-Length"), QByteArray::number(page.body.size()));
    EXPECT_TRUE(head.body.isEmpty());
}

TEST_F(PortalWeb, DropsClientsThatDoNotSendTheirRequestInTime)
{
    auto silent = connectClient(web);
    auto slow = connectClient(web);
    // This request stops inside a header field, so it never completes.
    send(*slow, "GET /mini/main/ HTTP/1.0\r\nHo");
    QElapsedTimer clock;
    clock.start();
    // A new client is served within a second while two idle ones hold connections, so waiting
    // clients do not hold up the server.
    EXPECT_EQ(get(web, "/mini/ad/top.htm").status, 200) << "others are served meanwhile";
    EXPECT_LT(clock.elapsed(), 1000);
    for (QTcpSocket *client : {silent.get(), slow.get()}) {
        // The server must close both idle connections with a 408 before readReply's WaitMs runs
        // out, and within WaitMs of the start overall.
        const HttpReply reply = readReply(*client);
        EXPECT_EQ(reply.status, 408);
        EXPECT_TRUE(reply.closed);
    }
    EXPECT_LT(clock.elapsed(), WaitMs);
}

TEST_F(PortalWeb, StreamsDownloadsWithTheirExactLength)
{
    const HttpReply installerReply = get(web, "/games/11.exe");
    EXPECT_EQ(installerReply.status, 200);
    expectWellFormed(installerReply);
    EXPECT_EQ(installerReply.field("Content-Type"), QByteArray("application/octet-stream"));
    EXPECT_EQ(installerReply.field("Content-Length"), QByteArray::number(installer.size()));
    EXPECT_TRUE(installerReply.body == installer) << installerReply.body.size() << " bytes, not the file's";

    // An HTTP/1.1 request with Host gets the same one-shot, closed answer as HTTP/1.0.
    const HttpReply update = exchange(web, "GET /down/didovezor.exe HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    EXPECT_EQ(update.status, 200);
    expectWellFormed(update);
    EXPECT_EQ(update.body, QByteArray("MZ update"));

    const HttpReply head = exchange(web, "HEAD /games/11.exe HTTP/1.0\r\n\r\n");
    EXPECT_EQ(head.status, 200);
    expectWellFormed(head, true);
    EXPECT_EQ(head.field("Content-Length"), QByteArray::number(installer.size()));
    EXPECT_TRUE(head.body.isEmpty());

    Simulator withoutFiles;
    ASSERT_NE(withoutFiles.start({QStringLiteral("--config"), fixturePath(), QStringLiteral("--web"),
                                  QStringLiteral("127.0.0.1:0")}),
              0);
    // Without --files there is no installer to serve, so the same path gives a 404.
    EXPECT_EQ(get(withoutFiles.webPort, "/games/11.exe").status, 404);
}

TEST_F(PortalWeb, UpdateWithoutADigestAnnouncesTheServedUpdate)
{
    auto client = connectClient(portal);
    send(*client, helloFor(QStringLiteral("bob"), "builder"));
    ASSERT_EQ(readPackets(*client, 1 + int(CatalogueTypes.size())).size(),
              qsizetype(1 + CatalogueTypes.size()));
    EXPECT_EQ(sim.command(QStringLiteral("update")), QStringLiteral("ok 1"));
    const QList<QByteArray> packets = readPackets(*client, 1);
    ASSERT_EQ(packets.size(), 1);
    EXPECT_EQ(packets[0].at(0), PortalPacket::ClientUpdate);
    EXPECT_EQ(packets[0].at(3), 2);
    // With no digest given, the update announces the MD5 of the served update file, 32 hex digits
    // and a zero byte in its 33-byte field.
    EXPECT_EQ(packets[0].mid(4, 33), md5Hex("MZ update") + '\0');

    // Without a download folder the demo update program is served, and its digest announced.
    Simulator withoutFiles;
    ASSERT_NE(withoutFiles.start({QStringLiteral("--config"), fixturePath(), QStringLiteral("--web"),
                                  QStringLiteral("127.0.0.1:0")}),
              0);
    const HttpReply demo = get(withoutFiles.webPort, "/down/didovezor.exe");
    EXPECT_EQ(demo.status, 200);
    EXPECT_TRUE(demo.body.startsWith("#!/bin/sh\n"));
    // "ok 0", since no client is connected to this simulator.
    EXPECT_EQ(withoutFiles.command(QStringLiteral("update")), QStringLiteral("ok 0"));

    Simulator withoutWeb;
    ASSERT_NE(withoutWeb.start({QStringLiteral("--config"), fixturePath()}), 0);
    // Without a web side there is no served update whose digest could be announced, so the bare
    // command is refused.
    EXPECT_TRUE(withoutWeb.command(QStringLiteral("update")).startsWith(QStringLiteral("error ")));
}

TEST(PortalSimSample, ServesItsInstallersWholeCutShortOrAsAnError)
{
    const QString appDir = qEnvironmentVariable("QUORLINHUB_APP_DIR");
    Simulator sim;
    // The sample configuration and files come from the application directory, not from the test
    // data.
    ASSERT_NE(sim.start({QStringLiteral("--config"), appDir + QStringLiteral("/sample-portal.json"),
                         QStringLiteral("--web"), QStringLiteral("127.0.0.1:0"), QStringLiteral("--files"),
                         appDir + QStringLiteral("/portal-files"), QStringLiteral("--https"),
                         QStringLiteral("127.0.0.1:0")}),
              0);

    const HttpReply whole = get(sim.webPort, "/games/101.exe");
    EXPECT_EQ(whole.status, 200);
    expectWellFormed(whole);
    EXPECT_TRUE(whole.body.startsWith("#!/bin/sh\n"));
    EXPECT_TRUE(whole.body.contains("'HKCU\\Software\\VivUv\\InstalledGame\\101'"));

    // The same over TLS, where a part asked for on the condition of its ETag is sent alone.
    const QByteArray request = "GET /games/101.exe HTTP/1.0\r\n";
    // The same file over TLS must match the plain answer byte for byte.
    EXPECT_TRUE(exchangeTls(sim.httpsPort, request + "\r\n").body == whole.body);
    const QByteArray tag = whole.field("ETag");
    ASSERT_FALSE(tag.isEmpty());
    const struct
    {
        QByteArray fields;
        int status;
        QByteArray body;
        QByteArray contentRange;
    } ranges[] = {
        {"Range: bytes=100-\r\nIf-Range: " + tag + "\r\n", 206, whole.body.mid(100),
         "bytes 100-" + QByteArray::number(whole.body.size() - 1) + '/' +
             QByteArray::number(whole.body.size())},
        {"Range: bytes=100-\r\nIf-Range: \"other\"\r\n", 200, whole.body, {}},
        {"Range: bytes=" + QByteArray::number(whole.body.size()) + "-\r\n",
         416,
         {},
         "bytes */" + QByteArray::number(whole.body.size())},
    };
    for (const auto &range : ranges) {
        SCOPED_TRACE(range.fields.constData());
        const HttpReply reply = exchangeTls(sim.httpsPort, request + range.fields + "\r\n");
        EXPECT_EQ(reply.status, range.status);
        expectWellFormed(reply);
        EXPECT_TRUE(reply.body == range.body);
        EXPECT_EQ(reply.field("Content-Range"), range.contentRange);
    }

    const HttpReply cut = get(sim.webPort, "/games/102.exe");
    EXPECT_EQ(cut.status, 200);
    EXPECT_TRUE(cut.closed);
    // Installer 102 is cut short: with a Content-Length of 1000 the connection closes after 500
    // bytes.
    EXPECT_EQ(cut.body.size(), cut.field("Content-Length").toInt() / 2);

    // Installer 202 is configured to fail, and the server answers 500.
    EXPECT_EQ(get(sim.webPort, "/games/202.exe").status, 500);
}
