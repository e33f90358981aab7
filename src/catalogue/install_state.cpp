// SPDX-License-Identifier: GPL-3.0-or-later
#include "install_state.h"

// The refresh reads tree and list images alike.
static_assert(TreeImage::NotInstalled == ListImage::NotInstalled);
// These equalities let a view's current image be compared against tree constants whichever view it
// came from.
static_assert(TreeImage::Outdated == ListImage::Outdated);

// No key for the game gives nullopt; a missing or non-numeric version text becomes version 0.
std::optional<InstalledGame> readInstalledGame(const InstalledGameRegistry::View &registry,
                                               std::int32_t gameId)
{
    const std::optional<InstalledGameKey> key = registry.find(gameId);
    if (!key)
        return std::nullopt;
    return InstalledGame{parseInstalledVersion(key->version), key->iconFile, key->iconIndex};
}

namespace {

// The text is trimmed first, so " 12 " gives 12, while "12a", an empty text or a number beyond int
// range gives nullopt.
std::optional<std::int32_t> versionNumber(const std::optional<QString> &text)
{
    if (!text)
        return std::nullopt;
    bool ok = false;
    const int version = text->trimmed().toInt(&ok, 10);
    return ok ? std::optional<std::int32_t>(version) : std::nullopt;
}

} // namespace

// installedVersion is written only when the key holds a readable version, otherwise the caller's
// value is kept; a key with an empty program file still updates it but returns an empty program.
InstalledProgram LookupInstalledGame(InstalledGameRegistry &registry, std::int32_t gameId,
                                     std::int32_t &installedVersion)
{
    const std::optional<InstalledGameKey> key = registry.findAfresh(gameId);
    if (!key)
        return {};
    if (const std::optional<std::int32_t> version = versionNumber(key->version))
        installedVersion = *version;
    if (key->programFile.isEmpty())
        return {};
    return {key->program, key->arguments};
}

std::int32_t parseInstalledVersion(const std::optional<QString> &text)
{
    return versionNumber(text).value_or(0);
}

// The order matters: a missing icon file wins over an old version, so installed 3, latest 5 and no
// icon file gives AsCreated.
GameLook rebuildLook(const std::optional<InstalledGame> &installed, bool iconFileExists,
                     std::int32_t latestVersion)
{
    if (!installed)
        return GameLook::NotInstalled;
    if (!iconFileExists)
        return GameLook::AsCreated;
    // Equal versions count as current.
    if (latestVersion > installed->version)
        return GameLook::Outdated;
    return GameLook::OwnIcon;
}

// Every look other than Outdated, installed ones included, maps to the NotInstalled tree image.
int treeImageFor(GameLook look)
{
    return look == GameLook::Outdated ? TreeImage::Outdated : TreeImage::NotInstalled;
}

int listImageFor(GameLook look)
{
    switch (look) {
    case GameLook::NotInstalled:
        return ListImage::NotInstalled;
    case GameLook::Outdated:
        return ListImage::Outdated;
    case GameLook::AsCreated:
    case GameLook::OwnIcon:
        break;
    }
    return ListImage::AsCreated;
}

// A NotInstalled image of an installed game always gets its icon; an Outdated one only once caught
// up, so installed 5 and latest 5 gives true, installed 4 gives false; any other image gives
// false.
bool refreshGivesIcon(int currentImage, const std::optional<InstalledGame> &installed,
                      std::int32_t latestVersion)
{
    if (!installed)
        return false;
    if (currentImage == TreeImage::NotInstalled)
        return true;
    if (currentImage == TreeImage::Outdated)
        return installed->version >= latestVersion;
    return false;
}
