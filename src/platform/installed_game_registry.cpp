// SPDX-License-Identifier: GPL-3.0-or-later
#include "installed_game_registry.h"

#include "process_runner.h"
#include "registry_files.h"
#include "registry_hive.h"
#include "wine_registry.h"

#include <QFile>
#include <QFileInfo>

namespace {

const QString kGamePath = QStringLiteral("GamePath");
const QString kVersion = QStringLiteral("Version");
const QString kGameIcon = QStringLiteral("GameIcon");

struct RawKey
{
    std::optional<QString> gamePath;
    std::optional<QString> version;
    std::optional<QString> gameIcon;

    void take(const QString &name, const QString &data)
    {
        if (RegistryFiles::sameName(name, kGamePath))
            gamePath = data;
        else if (RegistryFiles::sameName(name, kVersion))
            version = data;
        else if (RegistryFiles::sameName(name, kGameIcon))
            gameIcon = data;
    }

    // A Windows GameIcon, from wine or typed into the hive by hand or by a script, means a
    // file in the prefix.
    InstalledGameKey withLocalIcon(const WinePrefix &wine) const
    {
        return InstalledGameKey{gamePath.value_or(QString()), version,
                                wine.localPath(gameIcon.value_or(QString()))};
    }
};

std::optional<RawKey> keyIn(const HiveDocument &document, std::int32_t gameId)
{
    const std::optional<QStringList> path = HiveDocument::splitPath(InstalledGameRegistry::keyOf(gameId));
    const std::optional<HiveDocument::KeyId> key = path ? document.findKey(*path) : std::nullopt;
    if (!key)
        return std::nullopt;
    RawKey raw;
    for (const HiveDocument::Value &value : document.values(*key)) {
        if (value.isString)
            raw.take(value.name, value.data);
    }
    return raw;
}

} // namespace

QString InstalledGameRegistry::keyOf(std::int32_t gameId)
{
    return GamesKey + u'\\' + QString::number(gameId);
}

InstalledGameRegistry::InstalledGameRegistry(const RegistryHive &hive, WinePrefix wine)
    : m_hive(hive), m_wine(std::move(wine))
{
}

InstalledGameRegistry::View::View(const InstalledGameRegistry &registry, QStringList hiveGames)
    : m_registry(registry), m_hiveGames(std::move(hiveGames))
{
}

InstalledGameRegistry::View InstalledGameRegistry::view()
{
    readWineFile();
    QStringList hiveGames;
    for (const QString &name : m_hive.subKeyNames(GamesKey))
        hiveGames.append(name.toLower());
    return View(*this, std::move(hiveGames));
}

std::optional<InstalledGameKey> InstalledGameRegistry::View::find(std::int32_t gameId) const
{
    if (!m_hiveGames.contains(QString::number(gameId)))
        return m_registry.wineKey(gameId);
    RawKey raw;
    for (const RegistryHive::StringValue &value :
         m_registry.m_hive.stringValues(InstalledGameRegistry::keyOf(gameId)))
        raw.take(value.name, value.data);
    return raw.withLocalIcon(m_registry.m_wine);
}

std::optional<InstalledGameKey> InstalledGameRegistry::wineKey(std::int32_t gameId) const
{
    std::optional<RawKey> raw = m_wineServer ? keyIn(*m_wineServer, gameId) : std::nullopt;
    if (!raw)
        raw = keyIn(m_wineFile, gameId);
    if (!raw)
        return std::nullopt;
    return raw->withLocalIcon(m_wine);
}

std::optional<InstalledGameKey> InstalledGameRegistry::findAfresh(std::int32_t gameId)
{
    if (std::optional<InstalledGameKey> key = view().find(gameId))
        return key;
    if (!m_wine.wineInstalled() || !m_wine.isMade())
        return std::nullopt;
    readWineServer();
    return wineKey(gameId);
}

void InstalledGameRegistry::installerEnded(const QString &installerPath)
{
    if (ProcessRunner::isWindowsProgram(installerPath))
        readWineServer();
}

void InstalledGameRegistry::readWineFile()
{
    const QFileInfo file(m_wine.userRegistryFile());
    const QDateTime modified = file.exists() ? file.lastModified() : QDateTime();
    const qint64 size = file.exists() ? file.size() : -1;
    if (modified == m_wineFileModified && size == m_wineFileSize)
        return;
    m_wineFileModified = modified;
    m_wineFileSize = size;
    m_wineFile = HiveDocument();
    if (m_wineServer && modified.isValid() && modified > m_wineServerAsked)
        m_wineServer.reset();
    QFile bytes(file.filePath());
    if (size < 0 || size > WineRegistry::MaxFileBytes || !bytes.open(QIODevice::ReadOnly))
        return;
    if (std::optional<HiveDocument> keys = WineRegistry::parseServerFile(bytes.readAll(), GamesKey))
        m_wineFile = std::move(*keys);
}

void InstalledGameRegistry::readWineServer()
{
    const QDateTime asked = QDateTime::currentDateTimeUtc();
    if (std::optional<HiveDocument> keys = m_wine.exportUserKeys(GamesKey, LiveReadTimeout)) {
        m_wineServer = std::move(keys);
        m_wineServerAsked = asked;
    }
}
