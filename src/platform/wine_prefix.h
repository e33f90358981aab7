// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "hive_document.h"
#include "process_runner.h"

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <optional>

// The wine prefix in which Windows installers and games run: its HKEY_CURRENT_USER is where a
// Windows installer records its game, its drives are where that game's files lie.
class WinePrefix
{
public:
    // WINEPREFIX from the client's environment, else wine's own default ~/.wine, so that games
    // the user installed with plain wine are found too; wine as found on the PATH.
    static WinePrefix fromEnvironment();
    // An empty wineProgram: wine is not installed.
    WinePrefix(QString prefixDir, QString wineProgram);

    QString path() const { return m_path; }
    bool wineInstalled() const { return !m_wine.isEmpty(); }
    // Whether wine has made the prefix. Nothing here makes one: a first use takes seconds and
    // shows wine's set-up window, which only an installer or a game may cost the user.
    bool isMade() const;
    // Whether this wine runs 32-bit programs: it has the 32-bit half of its system libraries.
    bool runs32BitPrograms() const;
    // Whether the prefix is a 64-bit Windows: it has a folder for the 32-bit system files.
    bool isWin64() const;

    // The command that runs a Windows program (a file of this machine, or a program wine
    // knows, such as "regedit") in the prefix; nothing when wine is not installed.
    std::optional<ProcessRunner::Command> command(const QString &program, const QStringList &arguments) const;

    // A Windows path with a drive letter ("C:\Games\Chess\chess.exe") as the file of this
    // machine that wine means by it, its names matched without regard to case as Windows
    // does; empty for a drive the prefix lacks. Any other path comes back as it is.
    QString localPath(const QString &path) const;

    // The registry file in which the wine server keeps HKEY_CURRENT_USER. The server writes it
    // late: about 2 s after the prefix's last program ends, every 30 s or so while one runs.
    QString userRegistryFile() const;
    // The one in which it keeps HKEY_LOCAL_MACHINE.
    QString machineRegistryFile() const;
    // The keys at and below `key` (a path below HKEY_CURRENT_USER) as the wine server holds
    // them now, exported by wine's regedit; nothing when wine or the prefix is missing, the
    // key does not exist, or the export takes longer than `timeout` or is cancelled: the
    // export is then killed. It waits for wine, so it belongs on a worker thread.
    std::optional<HiveDocument> exportUserKeys(const QString &key, std::chrono::milliseconds timeout,
                                               const std::atomic<bool> *cancelled = nullptr) const;

private:
    QProcessEnvironment environment() const;

    QString m_path;
    QString m_wine;
};

// Whether the path begins with a drive letter, a colon and a separator ("C:\", "d:/").
bool isWindowsDrivePath(const QString &path);
