// SPDX-License-Identifier: GPL-3.0-or-later
// The catalogue cache "gamesvr.qel" as another version, a crash or a disk error may have left
// it. A file is either read whole, within the tables' capacities, and then saved back byte
// for byte, or ignored without touching the tables.

#include "catalogue.h"
#include "fuzz_support.h"

#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString folder = FuzzSupport::scratchFolder();
    const QByteArray input = FuzzSupport::bytesOf(data, size);
    FuzzSupport::writeFile(Catalogue::cacheFilePath(folder), input);

    // Tables that already hold something, as after packets from the server.
    auto catalogue = std::make_unique<Catalogue>();
    GameRecord game;
    game.bytes.fill('\x5A');
    ServerRecord server;
    server.bytes.fill('\x5B');
    catalogue->AppendGameRecord(game);
    catalogue->AppendServerRecord(server);

    const bool loaded = catalogue->LoadCatalogue(folder);
    FUZZ_CHECK(catalogue->GameCount >= 0 && catalogue->GameCount <= Catalogue::GameCapacity);
    FUZZ_CHECK(catalogue->ServerCount >= 0 && catalogue->ServerCount <= Catalogue::ServerCapacity);
    if (!loaded) {
        FUZZ_CHECK(catalogue->GameCount == 1 && catalogue->ServerCount == 1);
        FUZZ_CHECK(catalogue->GameTable[0].bytes == game.bytes && catalogue->ServerTable[0].bytes == server.bytes);
        return 0;
    }

    const QString saved = folder + QStringLiteral("/saved");
    static const bool made = QDir().mkpath(saved);
    FUZZ_CHECK(made);
    FUZZ_CHECK(catalogue->SaveCatalogue(saved));
    FUZZ_CHECK(FuzzSupport::readFile(Catalogue::cacheFilePath(saved)) == input);
    return 0;
}
