// SPDX-License-Identifier: GPL-3.0-or-later
#include "install_state.h"

#include "registry_hive.h"

// The refresh reads tree and list images alike.
static_assert(TreeImage::NotInstalled == ListImage::NotInstalled);
static_assert(TreeImage::Outdated == ListImage::Outdated);

QString installedGameKey(std::int32_t gameId)
{
    return QStringLiteral("Software\\VivUv\\InstalledGame\\") + QString::number(gameId);
}

namespace {

InstalledGame readInstalledValues(const RegistryHive &hive, const QString &key)
{
    InstalledGame game;
    game.iconPath = hive.readString(key, QStringLiteral("GameIcon")).value_or(QString());
    game.version = parseInstalledVersion(hive.readString(key, QStringLiteral("Version")));
    return game;
}

} // namespace

std::optional<InstalledGame> readInstalledGame(const RegistryHive &hive, std::int32_t gameId)
{
    const QString key = installedGameKey(gameId);
    if (!hive.keyExists(key))
        return std::nullopt;
    return readInstalledValues(hive, key);
}

InstalledGames::InstalledGames(const RegistryHive &hive) : m_hive(hive)
{
    for (const QString &name : hive.subKeyNames(QStringLiteral("Software\\VivUv\\InstalledGame")))
        m_keyNames.append(name.toLower());
}

std::optional<InstalledGame> InstalledGames::read(std::int32_t gameId) const
{
    if (!m_keyNames.contains(QString::number(gameId)))
        return std::nullopt;
    return readInstalledValues(m_hive, installedGameKey(gameId));
}

namespace {

std::optional<std::int32_t> versionNumber(const std::optional<QString> &text)
{
    if (!text)
        return std::nullopt;
    bool ok = false;
    const int version = text->trimmed().toInt(&ok, 10);
    return ok ? std::optional<std::int32_t>(version) : std::nullopt;
}

} // namespace

QString LookupInstalledGame(const RegistryHive &hive, std::int32_t gameId, std::int32_t &installedVersion)
{
    const QString key = installedGameKey(gameId);
    if (!hive.keyExists(key))
        return {};
    if (const std::optional<std::int32_t> version =
            versionNumber(hive.readString(key, QStringLiteral("Version"))))
        installedVersion = *version;
    return hive.readString(key, QStringLiteral("GamePath")).value_or(QString());
}

std::int32_t parseInstalledVersion(const std::optional<QString> &text)
{
    return versionNumber(text).value_or(0);
}

GameLook rebuildLook(const std::optional<InstalledGame> &installed, bool iconFileExists,
                     std::int32_t latestVersion)
{
    if (!installed)
        return GameLook::NotInstalled;
    if (!iconFileExists)
        return GameLook::AsCreated;
    if (latestVersion > installed->version)
        return GameLook::Outdated;
    return GameLook::OwnIcon;
}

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
