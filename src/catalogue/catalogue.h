// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "game_record.h"

#include <QString>

#include <array>
#include <cstdint>

// The portal's catalogue as received: two fixed tables of raw records in arrival order,
// and their cache file "gamesvr.qel".
//
// The views keep slot indexes into the tables, so the tables never move and a Catalogue
// is never copied. Slots past a count keep their old bytes and are simply not read.
class Catalogue
{
public:
    static constexpr int GameCapacity = 100;
    static constexpr int ServerCapacity = 500;
    static constexpr int CacheHeaderSize = 10;
    static constexpr int CacheCountsSize = 8;
    static constexpr char CacheHeader[CacheHeaderSize] = {'R', 'U', 'Z', 'I', '1', '.', '0', '.', '1', '\0'};
    static constexpr char CacheFileName[] = "gamesvr.qel";

    Catalogue() = default;
    Catalogue(const Catalogue &) = delete;
    Catalogue &operator=(const Catalogue &) = delete;

    std::array<GameRecord, GameCapacity> GameTable{};
    std::array<ServerRecord, ServerCapacity> ServerTable{};
    std::int32_t GameCount = 0;
    std::int32_t ServerCount = 0;

    void ClearCatalogue();
    // A record arriving for a full table is dropped; the result says whether it was kept.
    bool AppendGameRecord(const GameRecord &record);
    bool AppendServerRecord(const ServerRecord &record);
    // The same, from the payload of a packet: GameRecord::Size or ServerRecord::Size bytes.
    bool AppendGameRecord(const char *recordBytes);
    bool AppendServerRecord(const char *recordBytes);

    // Writes "gamesvr.qel" in the folder; false when it could not be written, in which
    // case the previous file is left as it was and *error says why.
    bool SaveCatalogue(const QString &folder, QString *error = nullptr) const;
    // Reads "gamesvr.qel" from the folder. A missing, foreign or damaged file is ignored
    // as a whole and leaves the tables as they were; the result says whether it was read.
    bool LoadCatalogue(const QString &folder);

    static QString cacheFilePath(const QString &folder);
    static qint64 cacheFileSize(std::int32_t gameCount, std::int32_t serverCount);
};
