// SPDX-License-Identifier: GPL-3.0-or-later
#include "game_record.h"

#include <QtEndian>

#include <algorithm>
#include <cstring>

namespace {

// Reads the four bytes at the pointer as little-endian on any host; the callers' fixed offsets
// keep them inside the record.
std::int32_t readInt32(const char *at)
{
    return qFromLittleEndian<std::int32_t>(at);
}

void writeInt32(char *at, std::int32_t value)
{
    qToLittleEndian(value, at);
}

// qstrnlen stops at the first zero or after width bytes, so a field with no zero gives all its
// bytes (20 for a full name) and never reads past the field.
QByteArray readText(const char *field, int width)
{
    return QByteArray(field, static_cast<qsizetype>(qstrnlen(field, static_cast<size_t>(width))));
}

// Leaves room for the terminating zero, as the server does.
void writeText(char *field, int width, const QByteArray &text)
{
    // Keeping width - 1 bytes leaves at least one zero: a 25-byte name in the 20-byte field keeps
    // its first 19 bytes.
    const auto length = std::min<qsizetype>(text.size(), width - 1);
    // The whole field is cleared first, so the bytes after the text are zero rather than whatever
    // the record held.
    std::memset(field, 0, static_cast<size_t>(width));
    std::memcpy(field, text.constData(), static_cast<size_t>(length));
}

} // namespace

std::int32_t GameRecord::gameId() const
{
    return readInt32(bytes.data() + GameIdOffset);
}

std::int32_t GameRecord::latestVersion() const
{
    return readInt32(bytes.data() + LatestVersionOffset);
}

QByteArray GameRecord::gameName() const
{
    return readText(bytes.data() + GameNameOffset, GameNameSize);
}

QByteArray GameRecord::downloadUrl() const
{
    return readText(bytes.data() + DownloadUrlOffset, DownloadUrlSize);
}

// The byte is returned as signed and unchecked, so values outside Placement come back as they are.
std::int8_t GameRecord::placement() const
{
    return static_cast<std::int8_t>(bytes[PlacementOffset]);
}

GameRecord GameRecord::make(std::int32_t gameId, std::int32_t latestVersion, const QByteArray &gbkName,
                            const QByteArray &downloadUrl, std::int8_t placement)
{
    // The record starts zeroed, so bytes 109 to 111, which no field names, stay zero.
    GameRecord record;
    writeInt32(record.bytes.data() + GameIdOffset, gameId);
    writeInt32(record.bytes.data() + LatestVersionOffset, latestVersion);
    writeText(record.bytes.data() + GameNameOffset, GameNameSize, gbkName);
    writeText(record.bytes.data() + DownloadUrlOffset, DownloadUrlSize, downloadUrl);
    record.bytes[PlacementOffset] = static_cast<char>(placement);
    return record;
}

std::int32_t ServerRecord::gameId() const
{
    return readInt32(bytes.data() + GameIdOffset);
}

std::int32_t ServerRecord::serverPort() const
{
    return readInt32(bytes.data() + ServerPortOffset);
}

QByteArray ServerRecord::serverName() const
{
    return readText(bytes.data() + ServerNameOffset, ServerNameSize);
}

QByteArray ServerRecord::serverAddress() const
{
    return readText(bytes.data() + ServerAddressOffset, ServerAddressSize);
}

ServerRecord ServerRecord::make(std::int32_t gameId, std::int32_t port, const QByteArray &gbkName,
                                const QByteArray &address)
{
    // Its fields cover all 48 bytes (the address ends at 28 + 20), so every byte is set by the
    // writes below or zeroed by them.
    ServerRecord record;
    writeInt32(record.bytes.data() + GameIdOffset, gameId);
    writeInt32(record.bytes.data() + ServerPortOffset, port);
    writeText(record.bytes.data() + ServerNameOffset, ServerNameSize, gbkName);
    writeText(record.bytes.data() + ServerAddressOffset, ServerAddressSize, address);
    return record;
}
