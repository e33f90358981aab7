// SPDX-License-Identifier: GPL-3.0-or-later
#include "catalogue.h"

#include "atomic_file.h"
#include "no_follow_file.h"

#include <QDir>
#include <QFile>
#include <QtEndian>

#include <cstring>

// The slots keep their bytes, but the next append writes from slot 0 again.
void Catalogue::ClearCatalogue()
{
    GameCount = 0;
    ServerCount = 0;
}

bool Catalogue::AppendGameRecord(const GameRecord &record)
{
    // A negative count also refuses the record, so the index always stays inside the array; with
    // GameCapacity 100 the 101st record is dropped and GameCount stays at 100.
    if (GameCount < 0 || GameCount >= GameCapacity)
        return false;
    GameTable[static_cast<std::size_t>(GameCount)] = record;
    ++GameCount;
    return true;
}

bool Catalogue::AppendServerRecord(const ServerRecord &record)
{
    if (ServerCount < 0 || ServerCount >= ServerCapacity)
        return false;
    ServerTable[static_cast<std::size_t>(ServerCount)] = record;
    ++ServerCount;
    return true;
}

// Copies exactly GameRecord::Size bytes from the pointer, so the caller must hand over that many
// readable bytes; the capacity check lives in the record overload.
bool Catalogue::AppendGameRecord(const char *recordBytes)
{
    GameRecord record;
    std::memcpy(record.bytes.data(), recordBytes, GameRecord::Size);
    return AppendGameRecord(record);
}

bool Catalogue::AppendServerRecord(const char *recordBytes)
{
    ServerRecord record;
    std::memcpy(record.bytes.data(), recordBytes, ServerRecord::Size);
    return AppendServerRecord(record);
}

QString Catalogue::cacheFilePath(const QString &folder)
{
    return QDir(folder).filePath(QString::fromLatin1(CacheFileName));
}

// Computed in qint64 so the products cannot overflow an int; for full tables this is 10 + 8 + 112
// × 100 + 48 × 500 = 35218 bytes.
qint64 Catalogue::cacheFileSize(std::int32_t gameCount, std::int32_t serverCount)
{
    return CacheHeaderSize + CacheCountsSize + qint64{GameRecord::Size} * gameCount +
           qint64{ServerRecord::Size} * serverCount;
}

bool Catalogue::SaveCatalogue(const QString &folder, QString *error) const
{
    // Out-of-range counts write nothing and leave *error untouched.
    if (GameCount < 0 || GameCount > GameCapacity || ServerCount < 0 || ServerCount > ServerCapacity)
        return false;

    // The buffer is zero-filled and sized exactly for the counts, so the pointer walk below ends
    // precisely at its end.
    QByteArray data(cacheFileSize(GameCount, ServerCount), '\0');
    char *out = data.data();
    std::memcpy(out, CacheHeader, CacheHeaderSize);
    out += CacheHeaderSize;
    // Counts are stored little-endian whatever the host: the game count at byte 10, the server
    // count at byte 14.
    qToLittleEndian(GameCount, out);
    qToLittleEndian(ServerCount, out + 4);
    out += CacheCountsSize;
    for (int i = 0; i < GameCount; ++i, out += GameRecord::Size)
        std::memcpy(out, GameTable[static_cast<std::size_t>(i)].bytes.data(), GameRecord::Size);
    for (int i = 0; i < ServerCount; ++i, out += ServerRecord::Size)
        std::memcpy(out, ServerTable[static_cast<std::size_t>(i)].bytes.data(), ServerRecord::Size);

    return AtomicFile::replacePrivate(cacheFilePath(folder), data, error);
}

bool Catalogue::LoadCatalogue(const QString &folder)
{
    // The limit passed is the size of a file with both tables full, the largest file that can pass
    // the checks below.
    const NoFollowFile::Result file =
        NoFollowFile::read(cacheFilePath(folder), cacheFileSize(GameCapacity, ServerCapacity));
    if (!file.ok())
        return false;
    const QByteArray &data = file.bytes;

    if (data.size() < CacheHeaderSize + CacheCountsSize)
        return false;
    if (std::memcmp(data.constData(), CacheHeader, CacheHeaderSize) != 0)
        return false;
    const char *in = data.constData() + CacheHeaderSize;
    const auto gameCount = qFromLittleEndian<std::int32_t>(in);
    const auto serverCount = qFromLittleEndian<std::int32_t>(in + 4);
    // The counts are range-checked before the size comparison, so cacheFileSize only ever sees
    // in-range values and the copies below stay inside the tables.
    if (gameCount < 0 || gameCount > GameCapacity || serverCount < 0 || serverCount > ServerCapacity)
        return false;
    // A cut-off or padded file is not trusted in part: its counts and records may not
    // belong together any more.
    if (data.size() != cacheFileSize(gameCount, serverCount))
        return false;

    in += CacheCountsSize;
    // Nothing is copied until every check has passed, which is what leaves the tables as they were
    // for a rejected file.
    for (int i = 0; i < gameCount; ++i, in += GameRecord::Size)
        std::memcpy(GameTable[static_cast<std::size_t>(i)].bytes.data(), in, GameRecord::Size);
    for (int i = 0; i < serverCount; ++i, in += ServerRecord::Size)
        std::memcpy(ServerTable[static_cast<std::size_t>(i)].bytes.data(), in, ServerRecord::Size);
    // The counts change only after the records are in place.
    GameCount = gameCount;
    ServerCount = serverCount;
    return true;
}
