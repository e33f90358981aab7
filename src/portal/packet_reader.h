// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "portal_packet.h"

#include <QByteArrayView>
#include <QDeadlineTimer>
#include <QtGlobal>

#include <array>
#include <cstdint>

// Where the reader takes its bytes from: the main window adapts its portal socket.
class ByteSource
{
public:
    virtual ~ByteSource() = default;
    // Bytes that can be read without waiting.
    virtual qint64 bytesAvailable() = 0;
    // Reads at most `maxSize` bytes; the count read, or -1 on a receive error.
    virtual qint64 read(char *data, qint64 maxSize) = 0;
};

// One method per packet type the client acts on. Pointers and views refer to the read's
// work buffer and are valid only during the call.
class PortalPacketSink
{
public:
    virtual ~PortalPacketSink() = default;
    // Type 1 with an update flag of 2 or more: the expected digest of the new client, cut
    // at the field's first zero and padded with zeros.
    virtual void onClientUpdate(const std::array<char, PortalPacket::UpdateDigestSize> &digest) = 0;
    // Type 2: notice text and link, each cut at its first zero (at most 60 bytes).
    virtual void onNotice(QByteArrayView text, QByteArrayView link) = 0;
    // Type 3.
    virtual void onShowMessageWindow() = 0;
    // Type 6: 112 bytes.
    virtual void onGameRecord(const char *record) = 0;
    // Type 7: 48 bytes.
    virtual void onServerRecord(const char *record) = 0;
    // Type 8 with any result: the sub-code and the 64 payload bytes.
    virtual void onLoginResult(std::int8_t result, const char *payload) = 0;
    // Type 9.
    virtual void onClearCatalogue() = 0;
    // Type 10.
    virtual void onRebuildViews() = 0;
    // Type 11: the document text, cut at its first zero (at most 120 bytes).
    virtual void onOpenDocument(QByteArrayView document) = 0;
};

// Cuts the server's byte stream into 129-byte packets and dispatches them by type. The
// bytes of an incomplete packet are carried to the next read event.
class PacketReader
{
public:
    static constexpr int WorkBufferSize = 8324;
    static constexpr int GameRecordSize = 112;
    static constexpr int ServerRecordSize = 48;

    // The read event: takes what the source has, pass after pass, and dispatches every
    // packet that is complete, until the source is empty or the deadline has passed. A
    // receive error ends the event and keeps the carry. True when packets or bytes are left
    // for another call: a stream that never pauses must not keep the event loop from its
    // other work, so the caller gives it a turn and calls again.
    bool ClientSocket3Read(ByteSource &source, PortalPacketSink &sink,
                           QDeadlineTimer deadline = QDeadlineTimer(QDeadlineTimer::Forever));
    // Forgets the carried bytes and the packets not yet dispatched; called when a new
    // connection is established, so the tail of an old connection never stands in front of
    // a new one's first packet.
    void resetCarry();

    std::int32_t carryCount() const { return m_carryCount; }
    // Complete packets received but not yet dispatched.
    bool hasPendingPackets() const { return m_next < m_end; }

    // Dispatches one complete packet.
    static void dispatch(const char *packet, PortalPacketSink &sink);

private:
    // Receives the next pass into the work buffer; false when nothing could be received.
    bool receive(ByteSource &source);

    std::int32_t m_carryCount = 0;
    std::array<char, PortalPacket::Size> m_carryBytes{};
    // The pass being dispatched: packets from m_next up to m_end of the work buffer. It is
    // kept between calls, so a read cut short by its deadline goes on where it stopped.
    std::array<char, WorkBufferSize> m_work{};
    qint64 m_next = 0;
    qint64 m_end = 0;
    // Set while a packet is dispatched: a handler that runs a nested event loop may bring
    // another read event, which must not overtake the packets still waiting here.
    bool m_dispatching = false;
};
