// SPDX-License-Identifier: GPL-3.0-or-later
// quorlinhub-skin-gen OUTDIR: draws the client's skin (bitmaps, local pages, sounds) into
// the app folder. Everything is drawn here from shapes, gradients and text.
// quorlinhub-skin-gen --desktop-icons OUTDIR: draws the menu icon into an icon theme's folders
// (OUTDIR/<size>x<size>/apps/quorlinhub.png), the same shapes as desktop/quorlinhub.svg.

#include "skin_images.h"
#include "skin_kit.h"
#include "skin_media.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QSaveFile>

#include <cstdio>

namespace {

// mkpath also succeeds when the folder already exists, and it creates every missing folder above
// the file.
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
    // QSaveFile replaces the target only on commit, so a failed write leaves no partial file at
    // path.
    QSaveFile file(path);
    if (file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit())
        return true;
    error = path + QStringLiteral(": ") + file.errorString();
    return false;
}

// Images are written as BMP files first, then pages and sounds as raw bytes. The first failure
// stops the run, with error naming the path.
bool generate(const QDir &out, QString &error)
{
    QList<SkinImage> images = mainWindowImages();
    images += smallWindowImages();
    images += gameImages();
    for (const SkinImage &image : images) {
        const QString path = out.filePath(image.path);
        // A null image means its drawing produced nothing, and this is reported instead of writing
        // an empty file.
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

// Drawn at each size rather than scaled from one picture, so small icons stay sharp.
QImage desktopIcon(int size)
{
    QImage icon(size, size, QImage::Format_ARGB32_Premultiplied);
    // The icon starts transparent, so its rounded corners stay see-through in the PNG.
    icon.fill(Qt::transparent);
    QPainter painter(&icon);
    painter.setRenderHint(QPainter::Antialiasing);
    // The shapes are laid out on 44 units, as in the SVG.
    painter.scale(size / 44.0, size / 44.0);
    QLinearGradient face(0, 0, 0, 44);
    face.setColorAt(0, QColor(0xff, 0xb3, 0x3c));
    face.setColorAt(1, QColor(0xf0, 0x7b, 0x12));
    painter.setPen(Qt::NoPen);
    painter.setBrush(face);
    painter.drawRoundedRect(QRectF(0, 0, 44, 44), 11, 11);
    painter.setBrush(Qt::NoBrush);
    // The faint white edge is inset half a unit, so its one-unit stroke stays inside the face.
    painter.setPen(QPen(QColor(255, 255, 255, 69), 1));
    painter.drawRoundedRect(QRectF(0.5, 0.5, 43, 43), 10.5, 10.5);
    // A ring of radius 12 around (21, 21) with a round-capped handle running from (28, 28) to (35,
    // 35).
    painter.setPen(QPen(Qt::white, 4.5, Qt::SolidLine, Qt::RoundCap));
    painter.drawEllipse(QPointF(21, 21), 12, 12);
    painter.drawLine(QPointF(28, 28), QPointF(35, 35));
    painter.end();
    return icon;
}

bool generateDesktopIcons(const QDir &out, QString &error)
{
    // Each size is drawn on its own and written as OUTDIR/<size>x<size>/apps/quorlinhub.png.
    for (const int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
        const QString path = out.filePath(QStringLiteral("%1x%1/apps/quorlinhub.png").arg(size));
        if (!makeParent(path, error))
            return false;
        if (!desktopIcon(size).save(path, "PNG")) {
            error = path + QStringLiteral(": cannot write the icon");
            return false;
        }
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    // A QGuiApplication is needed before QPainter can draw text onto the images.
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    // Accepts either exactly one folder, or --desktop-icons followed by one folder. Bad usage
    // exits with 2, a failed write with 1.
    const bool icons = args.size() == 3 && args.at(1) == QLatin1String("--desktop-icons");
    if (args.size() != 2 && !icons) {
        std::fprintf(stderr, "usage: quorlinhub-skin-gen OUTDIR | --desktop-icons OUTDIR\n");
        return 2;
    }
    QString error;
    if (!(icons ? generateDesktopIcons(QDir(args.at(2)), error) : generate(QDir(args.at(1)), error))) {
        std::fprintf(stderr, "quorlinhub-skin-gen: %s\n", qPrintable(error));
        return 1;
    }
    return 0;
}
