// SPDX-License-Identifier: GPL-3.0-or-later
#include "packet_builder.h"

#include <QtEndian>

#include <algorithm>
#include <cstring>

namespace {

// Copies at most `width` bytes and writes no terminator, so a text of full width fills its field.
// The bytes after a shorter text keep whatever the packet held.
void putField(PortalPacket &packet, int offset, int width, const QByteArray &text)
{
    const auto count = std::min<qsizetype>(text.size(), width);
    std::memcpy(packet.at(offset), text.constData(), static_cast<std::size_t>(count));
}

} // namespace

namespace SimPackets {

PortalPacket bare(PortalPacket::Type type)
{
    PortalPacket packet;
    // Only the type byte is written here; each builder fills its own fields afterwards.
    packet.bytes[PortalPacket::TypeOffset] = static_cast<char>(type);
    return packet;
}

PortalPacket gameRecord(const GameRecord &record)
{
    PortalPacket packet = bare(PortalPacket::GameRecordType);
    // The record's GameRecord::Size bytes are copied unchanged, starting at RecordOffset.
    std::memcpy(packet.at(PortalPacket::RecordOffset), record.bytes.data(), GameRecord::Size);
    return packet;
}

PortalPacket serverRecord(const ServerRecord &record)
{
    PortalPacket packet = bare(PortalPacket::ServerRecordType);
    std::memcpy(packet.at(PortalPacket::RecordOffset), record.bytes.data(), ServerRecord::Size);
    return packet;
}

PortalPacket loginResult(std::int8_t result, std::int32_t userId)
{
    PortalPacket packet = bare(PortalPacket::LoginResult);
    packet.bytes[PortalPacket::SubCodeOffset] = static_cast<char>(result);
    // The result byte goes at SubCodeOffset and the user id is stored little-endian at
    // LoginPayloadOffset.
    qToLittleEndian(userId, packet.at(PortalPacket::LoginPayloadOffset));
    return packet;
}

PortalPacket clientUpdate(std::int8_t flag, const QByteArray &digest)
{
    PortalPacket packet = bare(PortalPacket::ClientUpdate);
    packet.bytes[PortalPacket::SubCodeOffset] = static_cast<char>(flag);
    putField(packet, PortalPacket::UpdateDigestOffset, PortalPacket::UpdateDigestSize, digest);
    return packet;
}

PortalPacket notice(const QByteArray &gbkText, const QByteArray &gbkLink)
{
    PortalPacket packet = bare(PortalPacket::Notice);
    putField(packet, PortalPacket::NoticeTextOffset, PortalPacket::NoticeTextSize, gbkText);
    putField(packet, PortalPacket::NoticeLinkOffset, PortalPacket::NoticeLinkSize, gbkLink);
    return packet;
}

PortalPacket openDocument(const QByteArray &gbkPath)
{
    PortalPacket packet = bare(PortalPacket::OpenDocument);
    putField(packet, PortalPacket::DocumentOffset, PortalPacket::DocumentSize, gbkPath);
    return packet;
}

// Always exactly PortalPacket::Size bytes.
QByteArray toBytes(const PortalPacket &packet)
{
    return QByteArray(packet.bytes.data(), PortalPacket::Size);
}

QByteArray catalogue(const QList<GameRecord> &games, const QList<ServerRecord> &servers)
{
    QByteArray stream;
    // The "+ 2" makes room for the clear and rebuild packets around the records.
    stream.reserve((games.size() + servers.size() + 2) * PortalPacket::Size);
    // The stream order is fixed: clear, all games, all servers, then rebuild.
    stream += toBytes(bare(PortalPacket::ClearCatalogue));
    for (const GameRecord &game : games)
        stream += toBytes(gameRecord(game));
    for (const ServerRecord &server : servers)
        stream += toBytes(serverRecord(server));
    stream += toBytes(bare(PortalPacket::RebuildViews));
    return stream;
}

} // namespace SimPackets
