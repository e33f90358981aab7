// SPDX-License-Identifier: GPL-3.0-or-later
#include "skin_images.h"

#include <QDir>
#include <QFileInfo>

#include <atomic>

namespace {

std::atomic<SkinImages *> readAhead{nullptr};

QString key(const QString &path)
{
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

QImage readBitmap(const QString &path)
{
    return QImage(path).convertToFormat(QImage::Format_RGB32);
}

} // namespace

SkinImages::SkinImages(const QString &folder)
{
    QStringList files;
    const QDir skin(folder);
    for (const QString &name : skin.entryList({QStringLiteral("*.bmp")}, QDir::Files))
        files << key(skin.filePath(name));
    m_pending = files;
    readAhead = this;
    m_reader = std::jthread([this, files](std::stop_token stop) { readAll(stop, files); });
}

// The reader, destroyed first, is asked to stop and joined: it ends after the file at hand.
SkinImages::~SkinImages()
{
    readAhead = nullptr;
}

QImage SkinImages::load(const QString &path)
{
    QImage image;
    if (SkinImages *images = readAhead.load(); images && images->take(key(path), image))
        return image;
    return readBitmap(path);
}

bool SkinImages::take(const QString &path, QImage &image)
{
    std::unique_lock lock(m_mutex);
    m_read.wait(lock, [&] { return !m_pending.contains(path); });
    const auto found = m_images.constFind(path);
    if (found == m_images.cend())
        return false;
    image = *found;
    // A second window with the same bitmap reads its own: the one read ahead is not kept.
    m_images.erase(found);
    return true;
}

void SkinImages::readAll(std::stop_token stop, const QStringList &files)
{
    for (const QString &file : files) {
        if (stop.stop_requested())
            return;
        QImage image = readBitmap(file);
        const std::lock_guard lock(m_mutex);
        m_pending.removeOne(file);
        if (!image.isNull())
            m_images.insert(file, std::move(image));
        m_read.notify_all();
    }
}
