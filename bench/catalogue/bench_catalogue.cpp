// SPDX-License-Identifier: GPL-3.0-or-later
// The catalogue at full capacity: rebuilding the views with every game installed, and the
// cache file's load and save beside a plain read and write of as many bytes.

#include "catalogue.h"
#include "game_views.h"
#include "install_state.h"
#include "registry_hive.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QListWidget>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QTreeWidget>

#include <memory>
#include <type_traits>

namespace {

struct FullCatalogue
{
    FullCatalogue()
    {
        const QString gameIcons = dir.filePath("app/img/gameicon");
        QDir().mkpath(gameIcons);
        for (const char *file : GameViews::TreeImageFiles)
            writeImage(dir.filePath("app/" + QString::fromLatin1(file)), 16);
        for (const char *file : GameViews::ListImageFiles)
            writeImage(dir.filePath("app/" + QString::fromLatin1(file)), 32);
        const QString icon = dir.filePath("icon.bmp");
        writeImage(icon, 32);

        for (int game = 0; game < Catalogue::GameCapacity; ++game) {
            catalogue.AppendGameRecord(GameRecord::make(game, 3, "game" + QByteArray::number(game),
                                                        "http://127.0.0.1/setup.exe",
                                                        GameRecord::TreeAndList));
            hive.writeString(InstalledGameRegistry::keyOf(game), "Version", "3");
            hive.writeString(InstalledGameRegistry::keyOf(game), "GameIcon", icon);
        }
        for (int server = 0; server < Catalogue::ServerCapacity; ++server)
            catalogue.AppendServerRecord(ServerRecord::make(server % Catalogue::GameCapacity, 6000 + server,
                                                            "server" + QByteArray::number(server),
                                                            "127.0.0.1"));
    }

    static void writeImage(const QString &path, int size)
    {
        QImage image(size, size, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        image.save(path, "BMP");
    }

    QTemporaryDir dir;
    RegistryHive hive{dir.filePath("HKCU.reg"), dir.filePath("autostart")};
    // The same catalogue on a computer where no game is installed.
    RegistryHive emptyHive{dir.filePath("empty.reg"), dir.filePath("autostart")};
    // No wine prefix: the hive alone holds the games, as on a computer without wine.
    InstalledGameRegistry installed{hive, WinePrefix(dir.filePath("wine"), QString())};
    InstalledGameRegistry noneInstalled{emptyHive, WinePrefix(dir.filePath("wine"), QString())};
    Catalogue catalogue;
};

FullCatalogue &fullCatalogue()
{
    static FullCatalogue instance;
    return instance;
}

// Argument 1: every game installed and current, with its icon; 0: none installed.
void BM_RebuildGameViews(benchmark::State &state)
{
    FullCatalogue &full = fullCatalogue();
    QTreeWidget tree;
    QListWidget list;
    GameViews views(&tree, &list, full.catalogue, state.range(0) ? full.installed : full.noneInstalled,
                    full.dir.filePath("app"));
    for (auto _ : state)
        views.RebuildGameViews();
    state.counters["nodes"] = tree.topLevelItemCount();
    state.counters["icons"] = static_cast<double>(views.ImageList1().size() + views.ImageList2().size());
}
BENCHMARK(BM_RebuildGameViews)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The registry's share of a rebuild: every game's key and values read once.
void BM_ReadInstalledGames(benchmark::State &state)
{
    FullCatalogue &full = fullCatalogue();
    for (auto _ : state) {
        const InstalledGameRegistry::View installed = full.installed.view();
        for (int game = 0; game < full.catalogue.GameCount; ++game)
            benchmark::DoNotOptimize(readInstalledGame(installed, full.catalogue.GameTable[game].gameId()));
    }
}
BENCHMARK(BM_ReadInstalledGames)->Unit(benchmark::kMillisecond);

void BM_SaveAndLoadCatalogue(benchmark::State &state)
{
    FullCatalogue &full = fullCatalogue();
    const QString folder = full.dir.path();
    auto loaded = std::make_unique<Catalogue>();
    for (auto _ : state) {
        full.catalogue.SaveCatalogue(folder);
        benchmark::DoNotOptimize(loaded->LoadCatalogue(folder));
    }
    state.SetBytesProcessed(state.iterations() * 2 *
                            Catalogue::cacheFileSize(Catalogue::GameCapacity, Catalogue::ServerCapacity));
}
BENCHMARK(BM_SaveAndLoadCatalogue)->Unit(benchmark::kMicrosecond);

// The floor for the cache: the same number of bytes written and read back without any
// parsing, once in place and once through a temporary file and rename as the cache is.
template <class WriteFile> void BM_RawWriteAndRead(benchmark::State &state)
{
    FullCatalogue &full = fullCatalogue();
    const QString path = full.dir.filePath("raw.bin");
    const QByteArray data(Catalogue::cacheFileSize(Catalogue::GameCapacity, Catalogue::ServerCapacity), 'r');
    for (auto _ : state) {
        WriteFile out(path);
        out.open(QIODevice::WriteOnly);
        out.write(data);
        if constexpr (std::is_same_v<WriteFile, QSaveFile>)
            out.commit();
        else
            out.close();
        QFile in(path);
        in.open(QIODevice::ReadOnly);
        benchmark::DoNotOptimize(in.readAll());
    }
    state.SetBytesProcessed(state.iterations() * 2 * data.size());
}
BENCHMARK(BM_RawWriteAndRead<QFile>)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RawWriteAndRead<QSaveFile>)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
