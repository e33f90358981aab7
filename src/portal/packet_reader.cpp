// SPDX-License-Identifier: GPL-3.0-or-later
#include "packet_reader.h"

#include <QScopedValueRollback>

#include <algorithm>
#include <cstring>

namespace {

QByteArrayView fieldView(const char *field, std::size_t width)
{
    // The length stops at the first zero or at the field's width, so a field with no zero is taken
    // whole.
    return QByteArrayView(field, qstrnlen(field, width));
}

} // namespace

bool PacketReader::ClientSocket3Read(ByteSource &source, PortalPacketSink &sink, QDeadlineTimer deadline)
{
    // A nested call, made while a sink is still handling a packet, returns at once without
    // reading. The rollback clears the flag on every return.
    if (m_dispatching)
        return true;
    const QScopedValueRollback dispatching(m_dispatching, true);
    for (;;) {
        while (m_next < m_end) {
            const char *packet = m_work.data() + m_next;
            // The position moves past the packet before the sink runs, so each packet is
            // dispatched only once.
            m_next += PortalPacket::Size;
            dispatch(packet, sink);
            if (deadline.hasExpired())
                return m_next < m_end || source.bytesAvailable() > 0;
        }
        if (!receive(source))
            return false;
    }
}

bool PacketReader::receive(ByteSource &source)
{
    const qint64 available = source.bytesAvailable();
    if (available <= 0)
        return false;
    // The partial packet left from the last read goes to the front of the work buffer, and the new
    // bytes are read in after it.
    if (m_carryCount > 0)
        std::memcpy(m_work.data(), m_carryBytes.data(), static_cast<std::size_t>(m_carryCount));
    // More than fits after the carried bytes waits for the next pass.
    const qint64 room = WorkBufferSize - m_carryCount;
    const qint64 received = source.read(m_work.data() + m_carryCount, std::min(available, room));
    // An error, or nothing although bytes were reported (the peer is gone): stop here
    // rather than spin, with the carry as it was.
    if (received <= 0 || received > room)
        return false;

    const qint64 total = received + m_carryCount;
    const qint64 packets = total / PortalPacket::Size;
    // Whole packets run up to m_end. For example, three packets and k extra bytes (k less than a
    // packet) give m_end = 3 * Size, and the k bytes are carried to the next pass.
    const auto rest = static_cast<std::int32_t>(total % PortalPacket::Size);
    if (rest != 0)
        std::memcpy(m_carryBytes.data(), m_work.data() + packets * PortalPacket::Size,
                    static_cast<std::size_t>(rest));
    m_carryCount = rest;
    m_next = 0;
    m_end = packets * PortalPacket::Size;
    return true;
}

void PacketReader::resetCarry()
{
    // Drops the partial packet and any packets not yet dispatched, so the next receive starts on a
    // packet boundary.
    m_carryCount = 0;
    m_carryBytes.fill('\0');
    m_next = m_end = 0;
}

void PacketReader::dispatch(const char *packet, PortalPacketSink &sink)
{
    const auto subCode = static_cast<std::int8_t>(packet[PortalPacket::SubCodeOffset]);
    switch (static_cast<std::int8_t>(packet[PortalPacket::TypeOffset])) {
    case PortalPacket::ClientUpdate:
        // An update packet whose sub-code is below 2 is ignored.
        if (subCode >= 2) {
            std::array<char, PortalPacket::UpdateDigestSize> digest{};
            const char *field = packet + PortalPacket::UpdateDigestOffset;
            // The digest is copied up to its zero into a zeroed array, so a shorter value is
            // followed by zeros.
            std::memcpy(digest.data(), field, qstrnlen(field, digest.size()));
            sink.onClientUpdate(digest);
        }
        break;
    case PortalPacket::Notice:
        sink.onNotice(fieldView(packet + PortalPacket::NoticeTextOffset, PortalPacket::NoticeTextSize),
                      fieldView(packet + PortalPacket::NoticeLinkOffset, PortalPacket::NoticeLinkSize));
        break;
    case PortalPacket::ShowMessageWindow:
        sink.onShowMessageWindow();
        break;
    case PortalPacket::GameRecordType:
        sink.onGameRecord(packet + PortalPacket::RecordOffset);
        break;
    case PortalPacket::ServerRecordType:
        sink.onServerRecord(packet + PortalPacket::RecordOffset);
        break;
    case PortalPacket::LoginResult:
        // The payload points into the work buffer, which the next receive overwrites, so the sink
        // has to copy it during the call.
        sink.onLoginResult(subCode, packet + PortalPacket::LoginPayloadOffset);
        break;
    case PortalPacket::ClearCatalogue:
        sink.onClearCatalogue();
        break;
    case PortalPacket::RebuildViews:
        sink.onRebuildViews();
        break;
    case PortalPacket::OpenDocument:
        sink.onOpenDocument(fieldView(packet + PortalPacket::DocumentOffset, PortalPacket::DocumentSize));
        break;
    // Packets of any other type are skipped without notice.
    default:
        break;
    }
}
