// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "game_record.h"
#include "portal_packet.h"

#include <QByteArray>
#include <QList>

#include <cstdint>

// Server packets as the simulator sends them. Field texts are GBK bytes that the caller
// has already checked against the field's width; anything longer is cut at the width so
// that no builder ever writes outside its field.
namespace SimPackets {

PortalPacket bare(PortalPacket::Type type);
PortalPacket gameRecord(const GameRecord &record);
PortalPacket serverRecord(const ServerRecord &record);
PortalPacket loginResult(std::int8_t result, std::int32_t userId);
PortalPacket clientUpdate(std::int8_t flag, const QByteArray &digest);
PortalPacket notice(const QByteArray &gbkText, const QByteArray &gbkLink);
PortalPacket openDocument(const QByteArray &gbkPath);

QByteArray toBytes(const PortalPacket &packet);
// The whole catalogue as one byte stream: clear, every game, every server, rebuild.
QByteArray catalogue(const QList<GameRecord> &games, const QList<ServerRecord> &servers);

} // namespace SimPackets
