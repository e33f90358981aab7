// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QtGlobal>

#include <cstdint>

class THttpClient;

// What an offer needs of the windows and the desktop.
class GameOfferHost
{
public:
    // What the first bytes of an installer say about running it here.
    enum class HeadVerdict { Unknown, Runnable, NotRunnable };
    // How the installer's run went; the host has already said what went wrong.
    enum class InstallerEnd { NotStarted, Failed, Ended };

    virtual ~GameOfferHost() = default;

    // The Yes/No question, owned by the active window; true for Yes.
    virtual bool confirmDownload(const QString &question) = 0;
    // "正在下载，请稍后": a download is already running.
    virtual void showBusyNotice() = 0;
    // The progress window, reset to "正在连接下载服务器" with empty counters.
    virtual void showProgressWindow() = 0;
    virtual void closeProgressWindow() = 0;
    // The failure message, with the error icon for a failed or cancelled transfer and
    // without one for an error status; then the portal's home page.
    virtual void reportDownloadFailure(bool errorIcon) = 0;
    // The disk of the Setup folder has too little room: `needed` bytes (0 when the length was
    // not declared), `available` free.
    virtual void reportDiskFull(qint64 needed, qint64 available) = 0;
    // Whether the installer whose first bytes are in the file can run on this machine:
    // Unknown until enough of it is there.
    virtual HeadVerdict checkInstallerHead(const QString &partPath) = 0;
    // Why the installer refused by checkInstallerHead cannot run here.
    virtual void reportInstallerCannotRun(const QString &partPath) = 0;
    // Runs the installer of the game, the progress window saying that it installs, and
    // returns once it has ended; the window may go before what went wrong is said.
    virtual InstallerEnd runInstaller(const QString &installerPath, std::int32_t gameId) = 0;
    virtual void refreshInstalledIcons() = 0;
};

// Offering a missing or outdated game's installer: ask, fetch it into Setup/<GameId>.exe
// beside the client with the HTTP client (by way of a part file that a later offer
// continues, see InstallerPart), run it and wait for it, refresh the images.
// DownloadIdle keeps a second offer out while the first downloads.
class GameOffer : public QObject
{
    Q_OBJECT

public:
    static inline const QString InstallQuestion = QStringLiteral("你尚未安装此游戏，要下载安装么？");
    static inline const QString UpdateQuestion = QStringLiteral("该游戏已经有了更新版本，您要更新安装么？");

    // Binds the client's success and failure events. The client outlives the offer.
    GameOffer(THttpClient &httpDown, GameOfferHost &host, QString appDir);

    void OfferGameInstall(std::int32_t gameId, const QByteArray &downloadUrl);
    // 0: the caller starts the installed version now; 1: it does not.
    int OfferGameUpdate(std::int32_t gameId, const QByteArray &downloadUrl);

    // The cancel button: ends the running transfer, whose Get then fails.
    void cancel();
    // The client is ending: a running transfer ends without a word, an open question is no
    // answer, and nothing is started after either, neither the installer nor the installed game.
    void abandon();

    bool downloadIdle() const { return DownloadIdle; }
    bool downloadSucceeded() const { return DownloadSucceeded; }
    QString installerPath() const { return InstallerPath; }

private:
    enum class Kind { Install, Update };
    int offer(Kind kind, std::int32_t gameId, const QByteArray &downloadUrl);
    void HTTPDownSuccess();
    void HTTPDownFailure();
    void endDownload();

    THttpClient &HTTPDown;
    GameOfferHost &m_host;
    QString m_appDir;
    bool DownloadIdle = true;
    bool DownloadSucceeded = false;
    bool m_abandoned = false;
    // The installer's first bytes showed that it cannot run here: the transfer was ended.
    bool m_headRefused = false;
    QString InstallerPath;
};
