// SPDX-License-Identifier: GPL-3.0-or-later
#include "installed_game_registry.h"

#include "process_runner.h"
#include "registry_files.h"
#include "registry_hive.h"
#include "registry_value.h"
#include "windows_command_line.h"
#include "wine_environment.h"

#include <QDateTime>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QThread>

namespace {

// The value names keyFrom picks out of a game's key; every other value of the key is skipped.
const QString kGamePath = QStringLiteral("GamePath");
const QString kVersion = QStringLiteral("Version");
const QString kGameIcon = QStringLiteral("GameIcon");

// The keys the reader of wine's user file keeps: the games key, flagged true, followed by the keys
// WineEnvironment needs for the user's environment.
QList<WineRegistry::WantedKey> userFileKeys()
{
    return QList<WineRegistry::WantedKey>{{InstalledGameRegistry::GamesKey, true}} +
           WineEnvironment::userKeys();
}

// Nothing when the key path does not split or the key is absent. An empty list means the key
// exists without values, and wineKey still counts that as the game being there.
std::optional<QList<HiveDocument::Value>> valuesIn(const HiveDocument &document, std::int32_t gameId)
{
    const std::optional<QStringList> path = HiveDocument::splitPath(InstalledGameRegistry::keyOf(gameId));
    const std::optional<HiveDocument::KeyId> key = path ? document.findKey(*path) : std::nullopt;
    if (!key)
        return std::nullopt;
    return document.values(*key);
}

// The folder itself when it exists, else the nearest one above it that does: a prefix that
// wine has yet to make is watched from where it will appear.
QString nearestFolder(QString folder)
{
    // Walks up until a folder exists: for a missing "/a/b/c" whose "/a" exists, "/a" is returned.
    // A path that is its own parent, such as "/", ends the walk even when it is no folder.
    while (!QFileInfo(folder).isDir()) {
        const QString parent = QFileInfo(folder).path();
        if (parent == folder)
            break;
        folder = parent;
    }
    return folder;
}

} // namespace

// One ask of wine's server on its own thread. Ending it kills the export and waits only for
// that.
struct InstalledGameRegistry::ServerAsk
{
    // Set by the destructor and handed to exportUserKeys, so that the export can be ended early.
    std::atomic<bool> cancelled{false};
    // Written by the worker thread; read on the registry's thread only after the thread has
    // finished.
    std::optional<HiveDocument> keys;
    qint64 askedNs = 0;
    QThread *thread = nullptr;

    // The flag is set before the wait, so the wait lasts only until the export notices it.
    ~ServerAsk()
    {
        cancelled = true;
        thread->wait();
        delete thread;
    }
};

// One read of wine's files on its own thread, with readers of their own: the registry's stay
// as they were until it ends.
struct InstalledGameRegistry::FileRead
{
    // Copies of the registry's readers, refreshed on the worker thread and moved back in
    // fileReadEnded.
    WineRegistry::ServerFileReader userFile;
    WineRegistry::ServerFileReader machineFile;
    bool userChanged = false;
    bool machineChanged = false;
    QThread *thread = nullptr;

    // There is no cancel flag here: the destructor waits for the whole read.
    ~FileRead()
    {
        thread->wait();
        delete thread;
    }
};

// For example, 42 gives "Software\VivUv\InstalledGame\42".
QString InstalledGameRegistry::keyOf(std::int32_t gameId)
{
    return GamesKey + u'\\' + QString::number(gameId);
}

InstalledGameRegistry::InstalledGameRegistry(const RegistryHive &hive, WinePrefix wine, QObject *parent)
    : QObject(parent), m_hive(hive), m_wine(std::move(wine)),
      m_hiveEnvironment(WindowsEnvironment::fromProcess(QProcessEnvironment::systemEnvironment())),
      m_userFile(userFileKeys()), m_machineFile(WineEnvironment::machineKeys()),
      m_watcher(new QFileSystemWatcher(this))
{
    m_settle.setSingleShot(true);
    m_settle.setInterval(ChangeSettleTime);
    connect(&m_settle, &QTimer::timeout, this, &InstalledGameRegistry::checkWatchedFiles);
    // Each notification re-adds paths, since a folder that appears can now be watched instead of
    // its parent. It then restarts the single-shot timer, so a burst gives one checkWatchedFiles
    // 300 ms after its last change.
    const auto watchedChanged = [this] {
        watchFiles();
        m_settle.start();
    };
    connect(m_watcher, &QFileSystemWatcher::directoryChanged, this, watchedChanged);
    connect(m_watcher, &QFileSystemWatcher::fileChanged, this, watchedChanged);
    // The stamp and m_watchedUserKeys are taken as baselines before watching starts. Because of
    // this, checkWatchedFiles reports only later changes.
    m_hiveStamp = WineRegistry::stampOf(m_hive.hiveFile());
    readWineFiles();
    m_watchedUserKeys = m_userFile.document();
    watchFiles();
}

InstalledGameRegistry::~InstalledGameRegistry()
{
    // The server's export is cancelled first, so its end is not held up behind waiting for a file
    // read.
    m_server.reset();
    m_fileRead.reset();
}

InstalledGameRegistry::View::View(const InstalledGameRegistry &registry, QStringList hiveGames)
    : m_registry(registry), m_hiveGames(std::move(hiveGames))
{
}

InstalledGameRegistry::View InstalledGameRegistry::view()
{
    // This may hand a large file to a worker and return at once, leaving the previous state in
    // place for this view.
    readWineFiles();
    QStringList hiveGames;
    for (const QString &name : m_hive.subKeyNames(GamesKey))
        hiveGames.append(name.toLower());
    return View(*this, std::move(hiveGames));
}

std::optional<InstalledGameKey> InstalledGameRegistry::View::find(std::int32_t gameId) const
{
    // A game in the hive is read only from the hive, expanded in this process's environment. Only
    // a game absent there is looked for in wine.
    if (!m_hiveGames.contains(QString::number(gameId)))
        return m_registry.wineKey(gameId);
    return m_registry.keyFrom(m_registry.m_hive.values(InstalledGameRegistry::keyOf(gameId)),
                              m_registry.m_hiveEnvironment);
}

std::optional<InstalledGameKey> InstalledGameRegistry::wineKey(std::int32_t gameId) const
{
    // The server's answer comes before the file, since wineFilesRead keeps it only while the file
    // is older than the ask.
    std::optional<QList<HiveDocument::Value>> values =
        m_wineServer ? valuesIn(*m_wineServer, gameId) : std::nullopt;
    if (!values)
        values = valuesIn(m_userFile.document(), gameId);
    if (!values)
        return std::nullopt;
    return keyFrom(*values, m_wineEnvironment);
}

InstalledGameKey InstalledGameRegistry::keyFrom(const QList<HiveDocument::Value> &values,
                                                const WindowsEnvironment &environment) const
{
    InstalledGameKey key;
    // A value whose text RegistryValue::text cannot give leaves its field as it was.
    for (const HiveDocument::Value &value : values) {
        const bool gamePath = RegistryFiles::sameName(value.name, kGamePath);
        const bool version = RegistryFiles::sameName(value.name, kVersion);
        const bool gameIcon = RegistryFiles::sameName(value.name, kGameIcon);
        if (!gamePath && !version && !gameIcon)
            continue;
        const std::optional<QString> text = RegistryValue::text(value, environment);
        if (!text)
            continue;
        if (gamePath) {
            // The predicate tells whether a candidate exists as a file once mapped into the
            // prefix.
            ProgramAndArguments split = splitProgramPath(*text, [this](const QString &candidate) {
                return QFileInfo(m_wine.localPath(candidate)).isFile();
            });
            key.program = std::move(split.program);
            key.arguments = std::move(split.arguments);
        } else if (version) {
            key.version = *text;
        } else {
            // A Windows GameIcon, from wine or typed into the hive by hand or by a script,
            // means a file in the prefix.
            const IconLocation icon = parseIconLocation(*text);
            key.iconFile = m_wine.localPath(icon.file);
            key.iconIndex = icon.index;
        }
    }
    // This runs after the loop, since GamePath may come anywhere among the values.
    key.programFile = programFile(key.program);
    return key;
}

QString InstalledGameRegistry::programFile(const QString &program) const
{
    if (program.isEmpty())
        return {};
    // For example, "notepad.exe" is tried on the host PATH first. After that come windir\system32
    // and windir, mapped into the prefix, with windir defaulting to C:\windows. A windir that is
    // no drive path is skipped.
    if (!program.contains(u'/') && !program.contains(u'\\')) {
        // A bare name is looked for where Windows looks: the PATH, then the system folders.
        if (QString onPath = QStandardPaths::findExecutable(program); !onPath.isEmpty())
            return onPath;
        const QString windows =
            m_wineEnvironment.value(QStringLiteral("windir")).value_or(QStringLiteral("C:\\windows"));
        for (const QString &folder : QStringList{windows + QStringLiteral("\\system32"), windows}) {
            const QString local = m_wine.localPath(folder + u'\\' + program);
            if (isWindowsDrivePath(folder) && QFileInfo(local).isFile())
                return local;
        }
        return {};
    }
    // A path with a separator is kept only when it maps to an existing file; otherwise the result
    // is empty.
    const QString local = m_wine.localPath(program);
    return QFileInfo(local).isFile() ? local : QString();
}

std::optional<InstalledGameKey> InstalledGameRegistry::findAfresh(std::int32_t gameId)
{
    return view().find(gameId);
}

bool InstalledGameRegistry::wineMayKnowMore() const
{
    return m_wine.wineInstalled() && m_wine.isMade();
}

void InstalledGameRegistry::askWineServer()
{
    // A call while an ask runs is covered by that ask's changed(). Without wine or a made prefix,
    // nothing happens and no changed() follows.
    if (m_server || !wineMayKnowMore())
        return;
    m_server = std::make_unique<ServerAsk>();
    ServerAsk *ask = m_server.get();
    // Milliseconds times 10^6 give nanoseconds, the unit of modifiedNs. The time is taken before
    // the export, so a file written during it counts as newer than the answer.
    ask->askedNs = QDateTime::currentMSecsSinceEpoch() * 1000 * 1000;
    // The lambda captures a copy of m_wine, so the worker never touches the registry's member. The
    // ask outlives the thread, because its destructor waits.
    ask->thread = QThread::create([ask, wine = m_wine] {
        ask->keys = wine.exportUserKeys(GamesKey, LiveReadTimeout, &ask->cancelled);
    });
    connect(ask->thread, &QThread::finished, this, &InstalledGameRegistry::serverAnswered);
    ask->thread->start();
}

void InstalledGameRegistry::serverAnswered()
{
    // Taking ownership deletes the ask on return, and its wait ends at once because the thread has
    // finished. A finished signal with no ask pending does nothing.
    const std::unique_ptr<ServerAsk> ask = std::move(m_server);
    if (!ask)
        return;
    // A failed or cancelled export keeps the previous answer, yet changed() is still emitted.
    if (ask->keys) {
        m_wineServer = std::move(ask->keys);
        m_wineServerAskedNs = ask->askedNs;
    }
    emit changed();
}

void InstalledGameRegistry::installerEnded(const QString &installerPath)
{
    // A Linux installer writes the hive, and the watcher reports that change.
    if (ProcessRunner::isWindowsProgram(installerPath))
        askWineServer();
}

void InstalledGameRegistry::readWineFiles()
{
    // The read under way gives the newest state when it ends.
    if (m_fileRead)
        return;
    using Refresh = WineRegistry::ServerFileReader::Refresh;
    const QString userPath = m_wine.userRegistryFile();
    const QString machinePath = m_wine.machineRegistryFile();
    // Each file is read here when it is under InlineReadBytes. When neither was too large, the
    // work is done.
    const Refresh user = m_userFile.refresh(userPath, InlineReadBytes);
    const Refresh machine = m_machineFile.refresh(machinePath, InlineReadBytes);
    wineFilesRead(user == Refresh::Read, machine == Refresh::Read);
    if (user != Refresh::TooLarge && machine != Refresh::TooLarge)
        return;
    // The worker refreshes copies of the readers without a size limit, so the registry's readers
    // keep serving look-ups until fileReadEnded swaps them in.
    m_fileRead.reset(new FileRead{m_userFile, m_machineFile});
    FileRead *read = m_fileRead.get();
    read->thread = QThread::create([read, userPath, machinePath] {
        read->userChanged = read->userFile.refresh(userPath) == Refresh::Read;
        read->machineChanged = read->machineFile.refresh(machinePath) == Refresh::Read;
    });
    connect(read->thread, &QThread::finished, this, &InstalledGameRegistry::fileReadEnded);
    read->thread->start();
}

void InstalledGameRegistry::fileReadEnded()
{
    const std::unique_ptr<FileRead> read = std::move(m_fileRead);
    if (!read)
        return;
    m_userFile = std::move(read->userFile);
    m_machineFile = std::move(read->machineFile);
    wineFilesRead(read->userChanged, read->machineChanged);
    // The baseline moves to the new document, since changed() is emitted here. Without this,
    // checkWatchedFiles would report the same change again.
    m_watchedUserKeys = m_userFile.document();
    emit changed();
}

void InstalledGameRegistry::wineFilesRead(bool userChanged, bool machineChanged)
{
    // For example, with an ask at T and wine writing its file at T+20 s, the file is newer, so the
    // answer is dropped and the file is used. A file written before T keeps the answer.
    if (userChanged && m_wineServer && m_userFile.exists() && m_userFile.modifiedNs() > m_wineServerAskedNs)
        m_wineServer.reset();
    // The environment is rebuilt only when a file was read anew; an unset USER becomes "user".
    if (userChanged || machineChanged) {
        QString userName = qEnvironmentVariable("USER");
        if (userName.isEmpty())
            userName = QStringLiteral("user");
        m_wineEnvironment = WineEnvironment::build(m_machineFile.document(), m_userFile.document(),
                                                   {userName, m_wine.isWin64()});
    }
}

void InstalledGameRegistry::watchFiles()
{
    const QStringList watchedFolders = m_watcher->directories();
    const QStringList watchedFiles = m_watcher->files();
    QStringList paths;
    for (const QString &file : {m_hive.hiveFile(), m_wine.userRegistryFile()}) {
        const QFileInfo info(file);
        if (const QString folder = nearestFolder(info.absolutePath()); !watchedFolders.contains(folder))
            paths.append(folder);
        // Also the file itself: a write in place does not change its folder.
        if (info.isFile() && !watchedFiles.contains(info.absoluteFilePath()))
            paths.append(info.absoluteFilePath());
    }
    // The hive and wine's file may share a folder.
    paths.removeDuplicates();
    if (!paths.isEmpty())
        m_watcher->addPaths(paths);
}

void InstalledGameRegistry::checkWatchedFiles()
{
    bool changedNow = false;
    // Any change of the hive's stamp counts as a change.
    if (std::optional<WineRegistry::FileStamp> stamp = WineRegistry::stampOf(m_hive.hiveFile());
        stamp != m_hiveStamp) {
        m_hiveStamp = stamp;
        changedNow = true;
    }
    // Wine rewrites its file every half minute while a program runs: only a change of what
    // is read from it counts.
    readWineFiles();
    // Documents are compared by content, so a rewrite holding the same keys emits nothing. When
    // the read went to a worker, the old document is compared here, and fileReadEnded emits
    // changed() itself.
    if (!(m_userFile.document() == m_watchedUserKeys)) {
        m_watchedUserKeys = m_userFile.document();
        changedNow = true;
    }
    if (changedNow)
        emit changed();
}
