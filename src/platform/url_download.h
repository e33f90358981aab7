// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QUrl>

#include <limits>

// Downloading a URL (http or https) to a file, driven to its end in the calling thread,
// which needs no event loop of its own running. The download gives up when the calling
// QThread is asked to stop (QThread::requestInterruption) or when the server sends
// nothing for a minute.
namespace UrlDownload {

// True when the server answered with a success status and every byte reached the file,
// written and synced. Otherwise false with the reason in *error, and the file removed:
// a failed download never leaves a part behind. A body that is or would grow larger than
// maxBytes is a failure too, found as soon as the server announces or sends it.
bool toFile(const QUrl &url, const QString &filePath, QString *error = nullptr,
            qint64 maxBytes = std::numeric_limits<qint64>::max());

} // namespace UrlDownload
