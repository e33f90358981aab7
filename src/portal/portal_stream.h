// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "collapsing_sink.h"
#include "packet_reader.h"

#include <QAbstractSocket>
#include <QElapsedTimer>
#include <QObject>

// The portal connection's bytes on their way to the packet reader. The reader works in
// slices of bounded time and the event loop gets its turn between them, so a flood of
// packets never keeps the window from painting or answering the window manager. Rebuilds of
// the views that arrive while others wait collapse into one (CollapsingSink).
//
// The end of the connection is reported only after every packet received before it has
// been dispatched: a login result that arrived just before the portal closed is still
// handled first.
class PortalStream : public QObject
{
    Q_OBJECT

public:
    // How long one slice may dispatch before the event loop gets its turn.
    static constexpr int SliceMs = 5;
    // A held rebuild runs at the latest after this long, even while the stream goes on.
    static constexpr int MaxRebuildHoldMs = 100;
    // The most the client holds of what the portal sent and it has not read yet: a portal that
    // sends faster than the client digests waits for it, through TCP's own flow control.
    static constexpr qint64 ReadBufferBytes = 1024 * 1024;

    PortalStream(QAbstractSocket &socket, PortalPacketSink &sink, QObject *parent = nullptr);

    // A new connection is established: bytes carried from the old one are dropped.
    void connectionEstablished() { m_reader.resetCarry(); }
    // Packets, bytes or the connection's end still waiting to be handled.
    bool busy() const;

signals:
    // A socket error (lookup, connect, send, receive) other than the peer's close.
    void failed();
    // The portal closed or reset the connection.
    void closedByPeer();

private:
    void readSlice();
    void scheduleSlice();
    // Runs a held rebuild, then tells of the connection's end if it has come.
    void reportEnd();
    void onSocketError(QAbstractSocket::SocketError error);

    QAbstractSocket &m_socket;
    PacketReader m_reader;
    CollapsingSink m_sink;
    QElapsedTimer m_rebuildHeldFor;
    bool m_sliceScheduled = false;
    bool m_ending = false;
    bool m_endedByPeer = false;
};
