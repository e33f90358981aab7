// SPDX-License-Identifier: GPL-3.0-or-later
// quorlinhub-skin-gen OUTDIR: draws the client's skin (bitmaps, local pages, sounds) into
// the app folder. Everything is drawn here from shapes, gradients and text.

#include "skin_images.h"
#include "skin_kit.h"
#include "skin_media.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QSaveFile>

#include <cstdio>

namespace {

bool makeParent(const QString &path, QString &error)
{
    const QString dir = QFileInfo(path).absolutePath();
    if (QDir().mkpath(dir))
        return true;
    error = dir + QStringLiteral(": cannot create the folder");
    return false;
}

bool writeFile(const QString &path, const QByteArray &bytes, QString &error)
{
    QSaveFile file(path);
    if (file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit())
        return true;
    error = path + QStringLiteral(": ") + file.errorString();
    return false;
}

bool generate(const QDir &out, QString &error)
{
    QList<SkinImage> images = mainWindowImages();
    images += smallWindowImages();
    images += gameImages();
    for (const SkinImage &image : images) {
        const QString path = out.filePath(image.path);
        if (image.image.isNull()) {
            error = path + QStringLiteral(": nothing drawn");
            return false;
        }
        if (!makeParent(path, error) || !SkinKit::saveBmp(image.image, path, error))
            return false;
    }
    QList<SkinFile> files = localPages();
    files += skinSounds();
    for (const SkinFile &file : files) {
        const QString path = out.filePath(file.path);
        if (!makeParent(path, error) || !writeFile(path, file.bytes, error))
            return false;
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 2) {
        std::fprintf(stderr, "usage: quorlinhub-skin-gen OUTDIR\n");
        return 2;
    }
    QString error;
    if (!generate(QDir(args.at(1)), error)) {
        std::fprintf(stderr, "quorlinhub-skin-gen: %s\n", qPrintable(error));
        return 1;
    }
    return 0;
}
