// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "installed_game_registry.h"

#include <QString>

#include <cstdint>
#include <optional>

// Whether a game is installed on this computer and whether it is current, as the game
// installers record it under Software\VivUv\InstalledGame\<GameId>. Only read here.

// Fixed images at the front of the tree's 16x16 image list.
namespace TreeImage {
constexpr int GameHall = 0;
constexpr int NotInstalled = 1;
constexpr int Outdated = 2;
constexpr int Server = 3;
constexpr int Web = 4;
constexpr int FixedCount = 5;
} // namespace TreeImage

// Fixed images at the front of the list's 32x32 image list.
namespace ListImage {
constexpr int AsCreated = 0;
constexpr int NotInstalled = 1;
constexpr int Outdated = 2;
constexpr int FixedCount = 3;
} // namespace ListImage

struct InstalledGame
{
    std::int32_t version = 0; // 0 when the value is missing or not a number
    QString iconPath;         // a file of this machine; empty when the value is missing
    int iconIndex = 0;        // which icon of an .exe or .dll; 0 when none is given
};

// The program of an installed game and what its installer wrote after it.
struct InstalledProgram
{
    QString program; // empty: not installed
    QString arguments;
};

// Nothing when the game's key does not exist.
std::optional<InstalledGame> readInstalledGame(const InstalledGameRegistry::View &registry,
                                               std::int32_t gameId);
// The installed game's program from the registries as they are now; an empty program when
// the key or GamePath is missing or the program's file is gone, so that the install is
// offered again. A Version that reads as a signed 32-bit number goes into installedVersion;
// anything else leaves it as the caller set it.
InstalledProgram LookupInstalledGame(InstalledGameRegistry &registry, std::int32_t gameId,
                                     std::int32_t &installedVersion);
// Decimal text as a signed 32-bit number; anything else, or nothing, is 0.
std::int32_t parseInstalledVersion(const std::optional<QString> &text);

// How a game looks after a rebuild.
enum class GameLook {
    AsCreated,    // installed, but without an icon to show: tree 1, list 0
    NotInstalled, // tree 1, list 1
    Outdated,     // tree 2, list 2
    OwnIcon,      // installed and current: the game's own icon in both views
};

GameLook rebuildLook(const std::optional<InstalledGame> &installed, bool iconFileExists,
                     std::int32_t latestVersion);
// The fixed image of a look. For OwnIcon it is the image the game keeps when its icon
// cannot be loaded after all.
int treeImageFor(GameLook look);
int listImageFor(GameLook look);

// Whether a placeholder image (tree or list, 1 or 2) turns into the game's icon once an
// installer has ended. Image 1 only asks for the key, so a freshly installed game shows
// its icon even when the installer left an older version than the portal offers.
bool refreshGivesIcon(int currentImage, const std::optional<InstalledGame> &installed,
                      std::int32_t latestVersion);
