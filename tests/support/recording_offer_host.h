// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "file_bytes.h"
#include "game_offer.h"

#include <QStringList>

#include <optional>
#include <utility>

// Answers Yes, records what the offer reports, and what it would run with the file's bytes
// at that moment.
class RecordingOfferHost : public GameOfferHost
{
public:
    QStringList ran;
    QByteArray ranBytes;
    int failures = 0;
    // needed and available of the last report of a full disk.
    std::optional<std::pair<qint64, qint64>> diskFull;

    bool confirmDownload(const QString &) override { return true; }
    void showBusyNotice() override {}
    void showProgressWindow() override {}
    void closeProgressWindow() override {}
    void reportDownloadFailure(bool) override { ++failures; }
    void reportDiskFull(qint64 needed, qint64 available) override { diskFull = {needed, available}; }
    HeadVerdict checkInstallerHead(const QString &) override { return HeadVerdict::Runnable; }
    void reportInstallerCannotRun(const QString &) override { ++failures; }
    InstallerEnd runInstaller(const QString &path, std::int32_t) override
    {
        ran << path;
        ranBytes = readFileBytes(path);
        return InstallerEnd::Ended;
    }
    void refreshInstalledIcons() override {}
};
