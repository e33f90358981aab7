// SPDX-License-Identifier: GPL-3.0-or-later
// Sway's workspaces over its IPC socket: the framing on byte buffers, and the reader against
// sways of the test's own that answer, stay silent or announce an endless answer.
#include "sway_workspaces.h"

#include "wait_until.h"

#include <gtest/gtest.h>

#include <QLocalServer>
#include <QLocalSocket>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <cstring>

namespace {

QByteArray frame(quint32 length, quint32 type, const QByteArray &payload)
{
    QByteArray bytes("i3-ipc");
    const quint32 header[] = {length, type};
    bytes.append(reinterpret_cast<const char *>(header), sizeof(header));
    return bytes + payload;
}

const QByteArray Workspaces = R"([{"visible":false,"rect":{"x":0,"y":0,"width":1280,"height":1024}},
  {"visible":true,"rect":{"x":0,"y":0,"width":1280,"height":990}}])";

TEST(SwayIpcFrame, OnlyAWholeMessageOfTheAskedTypeWithinTheBoundIsAnAnswer)
{
    using SwayIpc::Frame;
    const QByteArray whole = frame(5, SwayIpc::GetWorkspaces, "[1,2]");
    const struct
    {
        const char *what;
        QByteArray bytes;
        Frame expected;
    } cases[] = {
        {"nothing yet", {}, Frame::Incomplete},
        {"part of the magic", "i3-", Frame::Incomplete},
        {"the header cut", whole.left(10), Frame::Incomplete},
        {"the payload cut", whole.left(whole.size() - 1), Frame::Incomplete},
        {"whole", whole, Frame::Complete},
        {"whole, and more behind", whole + "junk", Frame::Complete},
        {"another magic", "HTTP/1.1 200 OK\r\n", Frame::Invalid},
        {"another type", frame(5, 4, "[1,2]"), Frame::Invalid},
        {"a length over the bound", frame(SwayIpc::MaxPayloadBytes + 1, SwayIpc::GetWorkspaces, {}),
         Frame::Invalid},
        {"the largest length", frame(0xFFFFFFFFu, SwayIpc::GetWorkspaces, "[]"), Frame::Invalid},
        {"the bound itself, not all there", frame(SwayIpc::MaxPayloadBytes, SwayIpc::GetWorkspaces, "[]"),
         Frame::Incomplete},
    };
    for (const auto &c : cases) {
        QByteArray payload;
        EXPECT_EQ(SwayIpc::readFrame(c.bytes, SwayIpc::GetWorkspaces, &payload), c.expected) << c.what;
        if (c.expected == Frame::Complete) {
            EXPECT_EQ(payload, "[1,2]") << c.what;
        }
    }
    EXPECT_EQ(SwayIpc::visibleWorkspaceAreas(Workspaces), QList<QRect>{QRect(0, 0, 1280, 990)});
    EXPECT_TRUE(SwayIpc::visibleWorkspaceAreas("not json").isEmpty());
}

// A sway of the test's own on a thread of its own, so that it serves while the reader waits.
class FakeSway : public QThread
{
public:
    enum class Behaviour { Answer, Silent, EndlessAnswer };

    explicit FakeSway(Behaviour behaviour) : m_behaviour(behaviour)
    {
        start();
        m_listening.acquire();
    }

    ~FakeSway() override
    {
        quit();
        wait();
    }

    QString path() const { return m_folder.filePath(QStringLiteral("sway.sock")); }

    std::atomic<int> connections = 0;
    std::atomic<int> hangUps = 0;

protected:
    void run() override
    {
        QLocalServer server;
        server.listen(path());
        QObject::connect(&server, &QLocalServer::newConnection, &server, [&] {
            while (QLocalSocket *socket = server.nextPendingConnection()) {
                ++connections;
                QObject::connect(socket, &QLocalSocket::disconnected, socket, [this] { ++hangUps; });
                serve(socket);
            }
        });
        m_listening.release();
        exec();
    }

private:
    void serve(QLocalSocket *socket)
    {
        switch (m_behaviour) {
        case Behaviour::Silent:
            return;
        case Behaviour::Answer: {
            // In two pieces, the header alone first.
            const QByteArray answer = frame(quint32(Workspaces.size()), SwayIpc::GetWorkspaces, Workspaces);
            socket->write(answer.left(8));
            socket->flush();
            QTimer::singleShot(30, socket, [socket, answer] { socket->write(answer.mid(8)); });
            return;
        }
        case Behaviour::EndlessAnswer: {
            socket->write(frame(0xFFFFFFF0u, SwayIpc::GetWorkspaces, {}));
            auto *trickle = new QTimer(socket);
            QObject::connect(trickle, &QTimer::timeout, socket,
                             [socket] { socket->write(QByteArray(4096, '[')); });
            trickle->start(20);
            return;
        }
        }
    }

    Behaviour m_behaviour;
    QTemporaryDir m_folder;
    QSemaphore m_listening;
};

const QRect Screen(0, 0, 1280, 1024);

TEST(SwayWorkspaces, AnAnswerSplitInPiecesGivesTheVisibleWorkspace)
{
    FakeSway sway(FakeSway::Behaviour::Answer);
    SwayWorkspaces workspaces(sway.path());
    // The first ask may wait for sway a moment; the answer is there for the next notice at the latest.
    workspaces.workspaceArea(Screen);
    ASSERT_TRUE(waitUntil([&] { return !workspaces.isAsking(); }, 10000));
    EXPECT_EQ(workspaces.workspaceArea(Screen), QRect(0, 0, 1280, 990));
    EXPECT_TRUE(workspaces.workspaceArea(QRect(0, 0, 640, 480)).isNull()) << "an area off the screen";
}

// A silent sway costs one question under way, not a wait for every notice; one that announces
// an answer of 4 GB is hung up on at its header, not read on while it keeps sending.
TEST(SwayWorkspaces, ASilentOrEndlessSwayIsNeitherWaitedForNorRead)
{
    for (const auto behaviour : {FakeSway::Behaviour::Silent, FakeSway::Behaviour::EndlessAnswer}) {
        const bool silent = behaviour == FakeSway::Behaviour::Silent;
        SCOPED_TRACE(silent ? "silent" : "endless answer");
        FakeSway sway(behaviour);
        SwayWorkspaces workspaces(sway.path());
        for (int notice = 0; notice < 10; ++notice)
            EXPECT_TRUE(workspaces.workspaceArea(Screen).isNull());
        ASSERT_TRUE(waitUntil([&] { return sway.connections > 0; }, 10000)) << "sway was never asked";
        if (silent) {
            EXPECT_EQ(sway.connections, 1) << "every notice asked again while the question was under way";
            EXPECT_TRUE(workspaces.isAsking());
        }
        // A later notice may ask again once a question is given up: the last one must end too,
        // and sway must see each hung up.
        EXPECT_TRUE(
            waitUntil([&] { return !workspaces.isAsking() && sway.hangUps == sway.connections; }, 10000))
            << "the reader never gave up on the question";
    }
}

} // namespace
