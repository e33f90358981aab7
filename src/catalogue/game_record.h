// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>

#include <array>
#include <cstdint>

// Catalogue records stay raw bytes: the cache file gets back exactly what the server
// sent, reserved bytes included. The accessors read the little-endian fields.

struct GameRecord
{
    static constexpr int Size = 112;
    static constexpr int GameIdOffset = 0;
    static constexpr int LatestVersionOffset = 4;
    static constexpr int GameNameOffset = 8;
    static constexpr int GameNameSize = 20;
    static constexpr int DownloadUrlOffset = 28;
    static constexpr int DownloadUrlSize = 80;
    static constexpr int PlacementOffset = 108;

    enum Placement : std::int8_t { TreeOnly = 1, ListOnly = 2, TreeAndList = 3 };

    std::array<char, Size> bytes{};

    std::int32_t gameId() const;
    std::int32_t latestVersion() const;
    QByteArray gameName() const; // GBK bytes up to the first zero or the field's end
    QByteArray downloadUrl() const;
    std::int8_t placement() const;

    // For the simulator, tests and benchmarks: a record with the given fields.
    static GameRecord make(std::int32_t gameId, std::int32_t latestVersion, const QByteArray &gbkName,
                           const QByteArray &downloadUrl, std::int8_t placement);
};

struct ServerRecord
{
    static constexpr int Size = 48;
    static constexpr int GameIdOffset = 0;
    static constexpr int ServerPortOffset = 4;
    static constexpr int ServerNameOffset = 8;
    static constexpr int ServerNameSize = 20;
    static constexpr int ServerAddressOffset = 28;
    static constexpr int ServerAddressSize = 20;

    std::array<char, Size> bytes{};

    std::int32_t gameId() const;
    std::int32_t serverPort() const;
    QByteArray serverName() const;
    QByteArray serverAddress() const;

    static ServerRecord make(std::int32_t gameId, std::int32_t port, const QByteArray &gbkName,
                             const QByteArray &address);
};

static_assert(sizeof(GameRecord) == GameRecord::Size);
static_assert(sizeof(ServerRecord) == ServerRecord::Size);
