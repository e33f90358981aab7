// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "hive_document.h"
#include "windows_environment.h"
#include "wine_prefix.h"
#include "wine_registry.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

class QFileSystemWatcher;
class QThread;
class RegistryHive;

// An installed game's key, Software\VivUv\InstalledGame\<GameId>, read as a Windows program
// reads it: expandable strings expanded, a DWORD as its number.
struct InstalledGameKey
{
    // GamePath's program, unquoted and expanded, otherwise as written: a Windows path or a
    // native one. Started as it stands: the shell knows Windows paths. Empty when missing.
    QString program;
    // What the installer wrote after the program, for the program's command line.
    QString arguments;
    // The program as an existing file of this machine (a Windows path mapped into the prefix,
    // a bare name found on the PATH); empty when there is none.
    QString programFile;
    // Decimal text; nothing when the value is missing or of another type.
    std::optional<QString> version;
    // A file of this machine (a Windows path mapped into the wine prefix); empty when missing.
    QString iconFile;
    // Which icon of an .exe or .dll: N >= 0 the N-th icon group, N < 0 the group whose
    // resource id is -N.
    int iconIndex = 0;
};

// The two places where installers record their games: the client's hive, which Linux
// installers write through quorlinhub-reg, and the HKEY_CURRENT_USER of the wine prefix,
// which Windows installers run through wine write. The hive is asked first.
//
// The wine server writes its registry file late, seconds after the prefix's last program
// ends and only every 30 s or so while one runs; asking the server costs a wine process that
// takes up to a second to answer. Look-ups therefore read the files, again only when they
// have changed, and never wait for wine; the moments that need the newest state (the end of a
// Windows installer, a double click on a game found nowhere) ask the server in the background
// and hear changed() when it has answered. What the server said stands until the file is newer.
class InstalledGameRegistry : public QObject
{
    Q_OBJECT

public:
    static inline const QString GamesKey = QStringLiteral("Software\\VivUv\\InstalledGame");
    // The server answers in 0.1 s while it runs and in under a second when it has to start.
    static constexpr std::chrono::milliseconds LiveReadTimeout{5000};
    // Wine and editors write in bursts: one changed() for a burst.
    static constexpr std::chrono::milliseconds ChangeSettleTime{300};
    // Wine's files of a real prefix are read in a moment where they are asked for; a larger
    // one, which only a planted file is, is read on a worker thread and changed() follows.
    static constexpr qsizetype InlineReadBytes = 8 * 1024 * 1024;

    InstalledGameRegistry(const RegistryHive &hive, WinePrefix wine, QObject *parent = nullptr);
    // Kills a running export of wine's server without waiting for it to answer.
    ~InstalledGameRegistry() override;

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
    // The hive and wine's file as they are now, with what wine's server last said; never waits.
    std::optional<InstalledGameKey> findAfresh(std::int32_t gameId);
    // Whether wine's server may know a game that the files do not hold yet: wine is installed
    // and the prefix is made. Nothing here makes a prefix: that takes seconds and shows wine's
    // set-up window, which only an installer or a game may cost the user.
    bool wineMayKnowMore() const;
    // Asks wine's server for the games' keys on a worker thread; changed() follows on this
    // thread when the ask has ended, answered or not. A call while one runs is folded into it.
    void askWineServer();
    bool askingWineServer() const { return m_server != nullptr; }
    // Whether wine's files are being read on a worker thread.
    bool readingWineFiles() const { return m_fileRead != nullptr; }
    // After an installer has ended: a Windows installer's key is asked of wine's server, since
    // its file does not hold it yet. A Linux installer costs nothing here.
    void installerEnded(const QString &installerPath);

    const WinePrefix &wine() const { return m_wine; }

signals:
    // What the registries hold may have changed: the hive or wine's file changed on disk, or
    // an ask of wine's server ended.
    void changed();

private:
    struct ServerAsk;
    struct FileRead;

    void readWineFiles();
    void wineFilesRead(bool userChanged, bool machineChanged);
    void fileReadEnded();
    std::optional<InstalledGameKey> wineKey(std::int32_t gameId) const;
    InstalledGameKey keyFrom(const QList<HiveDocument::Value> &values,
                             const WindowsEnvironment &environment) const;
    QString programFile(const QString &program) const;
    void serverAnswered();
    void watchFiles();
    void checkWatchedFiles();

    const RegistryHive &m_hive;
    WinePrefix m_wine;
    // What a value written by a Linux installer expands in.
    WindowsEnvironment m_hiveEnvironment;
    // The games key and the user's environment from wine's user file; the machine's
    // environment from its machine file; what both give a program of the prefix.
    WineRegistry::ServerFileReader m_userFile;
    WineRegistry::ServerFileReader m_machineFile;
    WindowsEnvironment m_wineEnvironment;
    // What wine's server last said, and when it was asked (nanoseconds since the epoch).
    std::optional<HiveDocument> m_wineServer;
    qint64 m_wineServerAskedNs = 0;
    std::unique_ptr<ServerAsk> m_server;
    std::unique_ptr<FileRead> m_fileRead;

    QFileSystemWatcher *m_watcher = nullptr;
    QTimer m_settle;
    std::optional<WineRegistry::FileStamp> m_hiveStamp;
    HiveDocument m_watchedUserKeys;
};
