// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QObject>
#include <QRect>
#include <QString>
#include <QTimer>

class QLocalSocket;

// Sway's IPC (the i3 protocol: "i3-ipc", a 32-bit length and a 32-bit type in native byte
// order, then JSON), asked for its workspaces.
namespace SwayIpc {

// A longer answer is no answer: a workspace list of any desktop is a few kilobytes.
inline constexpr quint32 MaxPayloadBytes = 1024 * 1024;
inline constexpr quint32 GetWorkspaces = 1;

QByteArray request(quint32 type);

enum class Frame { Incomplete, Complete, Invalid };
// Reads one message of the given type from the start of buffer: its payload once all of it is
// there; Invalid for another magic or type, or a length over MaxPayloadBytes.
Frame readFrame(QByteArrayView buffer, quint32 type, QByteArray *payload);

// The areas of the visible workspaces in an answer to GetWorkspaces.
QList<QRect> visibleWorkspaceAreas(QByteArrayView json);

} // namespace SwayIpc

// The visible workspaces of a sway, asked in the background and kept for the next caller:
// a sway that is slow, silent or sends nonsense never holds up the window that asks.
class SwayWorkspaces : public QObject
{
    Q_OBJECT

public:
    // How long the first ask may hold up its caller, once: a notice that comes before any answer.
    static constexpr int FirstAnswerMs = 250;
    // A question that has had no full answer in this time is given up.
    static constexpr int AnswerTimeoutMs = 3000;

    explicit SwayWorkspaces(QString socketPath, QObject *parent = nullptr);
    ~SwayWorkspaces() override;

    // The visible workspace's area that lies on the screen, from the last answer; empty when
    // there is none. Asks sway again in the background for the next call; the first call waits
    // for the answer, FirstAnswerMs at most.
    QRect workspaceArea(const QRect &screen);

    // Asks sway unless a question is under way.
    void refresh();
    bool isAsking() const { return m_socket != nullptr; }

signals:
    void answered();

private:
    void readAnswer();
    void finish();

    QString m_socketPath;
    QLocalSocket *m_socket = nullptr;
    QByteArray m_buffer;
    QTimer m_timeout;
    QList<QRect> m_areas;
    bool m_asked = false;
};
