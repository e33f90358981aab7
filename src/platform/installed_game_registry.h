// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "hive_document.h"
#include "wine_prefix.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <optional>

class RegistryHive;

// An installed game's key, Software\VivUv\InstalledGame\<GameId>, as its installer wrote it.
struct InstalledGameKey
{
    // Empty when the value is missing. Started as it stands: the shell knows Windows paths.
    QString gamePath;
    // Nothing when the value is missing.
    std::optional<QString> version;
    // A file of this machine (a Windows path mapped into the wine prefix); empty when missing.
    QString gameIcon;
};

// The two places where installers record their games: the client's hive, which Linux
// installers write through quorlinhub-reg, and the HKEY_CURRENT_USER of the wine prefix,
// which Windows installers run through wine write. The hive is asked first.
//
// The wine server writes its registry file late, seconds after the prefix's last program
// ends and only every 30 s or so while one runs; asking the server costs a wine process.
// Look-ups for many games (rebuilds, refreshes) therefore read the file, again only when it
// has changed, while the moments that need the newest state (the end of a Windows installer,
// a double click on a game found nowhere) ask the server, bounded in time. What the server
// said stands until the file is newer.
class InstalledGameRegistry
{
public:
    static inline const QString GamesKey = QStringLiteral("Software\\VivUv\\InstalledGame");
    // The server answers in 0.1 s while it runs and in under a second when it has to start.
    static constexpr std::chrono::milliseconds LiveReadTimeout{5000};

    InstalledGameRegistry(const RegistryHive &hive, WinePrefix wine);

    // The game's key below HKEY_CURRENT_USER.
    static QString keyOf(std::int32_t gameId);

    // Both registries as they stand at one moment, for the look-ups of a rebuild or a refresh:
    // the hive's list of games is read once instead of once per game.
    class View
    {
    public:
        // Nothing when neither registry holds the game's key.
        std::optional<InstalledGameKey> find(std::int32_t gameId) const;

    private:
        friend class InstalledGameRegistry;
        View(const InstalledGameRegistry &registry, QStringList hiveGames);

        const InstalledGameRegistry &m_registry;
        QStringList m_hiveGames; // folded to lower case
    };

    View view();
    // The hive afresh; wine's server when neither the hive nor wine's file holds the game.
    std::optional<InstalledGameKey> findAfresh(std::int32_t gameId);
    // After an installer has ended: a Windows installer's key is read from wine's server,
    // since its file does not hold it yet. A Linux installer costs nothing here.
    void installerEnded(const QString &installerPath);

    const WinePrefix &wine() const { return m_wine; }

private:
    void readWineFile();
    void readWineServer();
    std::optional<InstalledGameKey> wineKey(std::int32_t gameId) const;

    const RegistryHive &m_hive;
    WinePrefix m_wine;
    // The games key of wine's registry file, and the file's state when it was read.
    HiveDocument m_wineFile;
    QDateTime m_wineFileModified;
    qint64 m_wineFileSize = -1;
    // What wine's server last said, and when it was asked.
    std::optional<HiveDocument> m_wineServer;
    QDateTime m_wineServerAsked;
};
