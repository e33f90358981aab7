// SPDX-License-Identifier: GPL-3.0-or-later
#include "portal_stream.h"

namespace {

// Adapts the socket to the reader's ByteSource, so a receive error reaches the reader as read's
// -1.
class SocketByteSource final : public ByteSource
{
public:
    explicit SocketByteSource(QAbstractSocket &socket) : m_socket(socket) {}
    qint64 bytesAvailable() override { return m_socket.bytesAvailable(); }
    qint64 read(char *data, qint64 maxSize) override { return m_socket.read(data, maxSize); }

private:
    QAbstractSocket &m_socket;
};

} // namespace

PortalStream::PortalStream(QAbstractSocket &socket, PortalPacketSink &sink, QObject *parent)
    : QObject(parent), m_socket(socket), m_sink(sink)
{
    m_socket.setReadBufferSize(ReadBufferBytes);
    // readyRead runs a slice at once; slices after the first come through scheduleSlice's queued
    // call.
    connect(&m_socket, &QAbstractSocket::readyRead, this, &PortalStream::readSlice);
    connect(&m_socket, &QAbstractSocket::errorOccurred, this, &PortalStream::onSocketError);
}

bool PortalStream::busy() const
{
    return m_sliceScheduled || m_ending || m_reader.hasPendingPackets() || m_socket.bytesAvailable() > 0;
}

void PortalStream::readSlice()
{
    // Cleared first, so this slice can queue the next one.
    m_sliceScheduled = false;
    SocketByteSource source(m_socket);
    const bool wasHeld = m_sink.rebuildHeld();
    const bool more = m_reader.ClientSocket3Read(source, m_sink, QDeadlineTimer(SliceMs));
    // The hold timer starts only when a rebuild begins to be held, so it measures from the first
    // held rebuild, not from the latest slice.
    if (!wasHeld && m_sink.rebuildHeld())
        m_rebuildHeldFor.start();
    if (more) {
        // With 5 ms slices, a rebuild held through about twenty busy slices runs here, after 100
        // ms.
        if (m_sink.rebuildHeld() && m_rebuildHeldFor.hasExpired(MaxRebuildHoldMs))
            m_sink.flush();
        scheduleSlice();
        return;
    }
    // Nothing is left to read, so the held rebuild runs now and a pending end is told.
    reportEnd();
}

void PortalStream::reportEnd()
{
    m_sink.flush();
    if (!m_ending)
        return;
    // Cleared before the signal, so each end is told only once.
    m_ending = false;
    if (m_endedByPeer)
        emit closedByPeer();
    else
        emit failed();
}

void PortalStream::scheduleSlice()
{
    // At most one queued slice exists at any time.
    if (m_sliceScheduled)
        return;
    m_sliceScheduled = true;
    QMetaObject::invokeMethod(this, &PortalStream::readSlice, Qt::QueuedConnection);
}

void PortalStream::onSocketError(QAbstractSocket::SocketError error)
{
    m_ending = true;
    // Only the peer's close maps to closedByPeer; every other error ends as failed.
    m_endedByPeer = error == QAbstractSocket::RemoteHostClosedError;
    // Handled once the packets that came before it are; with none left, at once.
    if (m_reader.hasPendingPackets() || m_socket.bytesAvailable() > 0)
        scheduleSlice();
    else
        reportEnd();
}
