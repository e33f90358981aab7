// SPDX-License-Identifier: GPL-3.0-or-later
// The skin's bitmaps read ahead: the windows get the same pixels as from a read of their own.

#include "skin_images.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <optional>

namespace {

// An indexed bitmap, as skins often are: what the windows get is its RGB32 form.
QImage writeBitmap(const QString &path, QRgb colour)
{
    QImage image(7, 5, QImage::Format_Indexed8);
    image.setColorTable({qRgb(0, 0, 0), colour});
    image.fill(1);
    image.setPixel(3, 2, 0);
    EXPECT_TRUE(image.save(path, "BMP"));
    return image.convertToFormat(QImage::Format_RGB32);
}

} // namespace

TEST(SkinImages, WindowsGetTheBitmapsTheyWouldReadThemselves)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QDir skin(dir.filePath(QStringLiteral("img")));
    ASSERT_TRUE(skin.mkpath(QStringLiteral(".")));
    const QImage first = writeBitmap(skin.filePath(QStringLiteral("a.bmp")), qRgb(200, 0, 0));
    const QImage second = writeBitmap(skin.filePath(QStringLiteral("b.bmp")), qRgb(0, 200, 0));
    const QImage outside = writeBitmap(dir.filePath(QStringLiteral("c.bmp")), qRgb(0, 0, 200));

    std::optional<SkinImages> images(std::in_place, skin.path());
    // Asked out of the order they are read in, and by another spelling of the path.
    EXPECT_EQ(SkinImages::load(skin.filePath(QStringLiteral("b.bmp"))), second);
    // Read by now (the folder is read in name order): a window takes it from memory.
    ASSERT_TRUE(QFile::remove(skin.filePath(QStringLiteral("a.bmp"))));
    const QImage taken = SkinImages::load(dir.filePath(QStringLiteral("img/./a.bmp")));
    EXPECT_EQ(taken, first) << "the bitmap was not read ahead";
    EXPECT_EQ(taken.format(), QImage::Format_RGB32);
    // Taken once only: the next window reads the file, which is gone.
    EXPECT_TRUE(SkinImages::load(skin.filePath(QStringLiteral("a.bmp"))).isNull());
    EXPECT_EQ(SkinImages::load(dir.filePath(QStringLiteral("c.bmp"))), outside);
    EXPECT_TRUE(SkinImages::load(skin.filePath(QStringLiteral("missing.bmp"))).isNull());

    images.reset();
    EXPECT_EQ(SkinImages::load(skin.filePath(QStringLiteral("b.bmp"))), second);
}
