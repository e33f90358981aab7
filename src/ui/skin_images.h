// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QHash>
#include <QImage>
#include <QString>

#include <condition_variable>
#include <mutex>
#include <thread>

// The skin's bitmaps read ahead: a thread of its own decodes every bitmap of the skin folder
// while the GUI thread builds the first windows, which then take them ready instead of
// decoding them one by one before the window can show. One at a time, alive from after the
// application object until the first windows are up; what is not taken by then is dropped.
class SkinImages
{
public:
    explicit SkinImages(const QString &folder);
    ~SkinImages();
    SkinImages(const SkinImages &) = delete;
    SkinImages &operator=(const SkinImages &) = delete;

    // The bitmap at `path` in the skins' pixel format, opaque RGB32 (so that raster operations
    // leave the surface's alpha alone): the one read ahead when there is one, else read now.
    // Null when the file cannot be read.
    static QImage load(const QString &path);

private:
    // Waits while the file is still to be read ahead; false when it never will be.
    bool take(const QString &path, QImage &image);
    void readAll(std::stop_token stop, const QStringList &files);

    std::mutex m_mutex;
    std::condition_variable m_read;
    QStringList m_pending;
    QHash<QString, QImage> m_images;
    std::jthread m_reader;
};
