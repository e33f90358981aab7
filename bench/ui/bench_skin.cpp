// SPDX-License-Identifier: GPL-3.0-or-later
// A full repaint of the main window's skin and the building of its region, beside a plain
// copy of the background for scale.

#include "skin_button.h"
#include "window_region.h"

#include <benchmark/benchmark.h>

#include <QLinearGradient>
#include <QPainter>
#include <QTemporaryDir>

#include <cstring>

namespace {

// The same window size as the start-up baselines, 800 by 601.
constexpr QSize WindowSize(800, 601);

// A vertical gradient, so the rows of the background differ.
QImage syntheticBackground()
{
    QImage image(WindowSize, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient fill(0, 0, 0, WindowSize.height());
    fill.setColorAt(0, QColor(0x0e, 0x3a, 0x6e));
    fill.setColorAt(1, QColor(0xe8, 0xef, 0xf7));
    painter.fillRect(image.rect(), fill);
    return image;
}

QImage syntheticStrip(QSize frame)
{
    // Five frames side by side: a 58 by 62 frame gives a 290 by 62 strip.
    QImage strip(5 * frame.width(), frame.height(), QImage::Format_RGB32);
    strip.fill(Qt::black);
    QPainter painter(&strip);
    // Frames 0 to 3 are boxes with a two-pixel black border, in hues 0, 40, 80 and 120.
    for (int k = 0; k < 4; ++k)
        painter.fillRect(QRect(k * frame.width() + 2, 2, frame.width() - 4, frame.height() - 4),
                         QColor::fromHsv(40 * k, 160, 220));
    painter.fillRect(QRect(4 * frame.width(), 0, frame.width(), frame.height()), Qt::white);
    painter.fillRect(QRect(4 * frame.width() + 2, 2, frame.width() - 4, frame.height() - 4), Qt::black);
    return strip;
}

// The main window's fifteen buttons at their places, with strips of their sizes.
struct MainSkin
{
    // Holds the strip bitmaps the buttons load. Being declared first, it is destroyed after the
    // buttons.
    QTemporaryDir dir;
    QImage background = syntheticBackground();
    SkinButtonList buttons;

    MainSkin()
    {
        struct Place
        {
            int x, y;
            QSize frame;
        };
        // Entries 7 and 8 share the place (10, 570). Button 8 is hidden below.
        const Place places[] = {{226, 18, {58, 62}},  {291, 18, {58, 62}},  {356, 18, {58, 62}},
                                {421, 18, {58, 62}},  {486, 18, {58, 62}},  {551, 18, {58, 62}},
                                {10, 111, {198, 22}}, {10, 570, {198, 22}}, {10, 570, {198, 22}},
                                {463, 167, {64, 24}}, {718, 79, {64, 20}},  {780, 5, {16, 14}},
                                {762, 5, {16, 14}},   {463, 140, {44, 20}}, {463, 114, {44, 20}}};
        int index = 0;
        for (const Place &place : places) {
            // The same index names the file and addresses the button in Place.
            const QString path = dir.filePath(QStringLiteral("b%1.bmp").arg(index));
            syntheticStrip(place.frame).save(path, "BMP");
            buttons.Add(path);
            buttons.Place(index, place.x, place.y);
            ++index;
        }
        buttons.Get(8)->setVisible(false);
        // The point (230, 30) lies inside button 0, which spans 226 to 284 across and 18 to 80
        // down, so the repaint includes a hovered button.
        buttons.HoverCheck(230, 30);
    }
};

void BM_PlainBackgroundCopy(benchmark::State &state)
{
    const QImage background = syntheticBackground();
    QImage surface(WindowSize, QImage::Format_RGB32);
    for (auto _ : state) {
        // Both images are 800 by 601 in RGB32, so the copy is 1,923,200 bytes.
        std::memcpy(surface.bits(), background.constBits(), std::size_t(background.sizeInBytes()));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_PlainBackgroundCopy);

void BM_FullRepaint(benchmark::State &state)
{
    // The skin is built outside the loop, so writing and loading the bitmaps is not timed.
    MainSkin skin;
    QImage surface(WindowSize, QImage::Format_RGB32);
    for (auto _ : state) {
        QPainter painter(&surface);
        painter.drawImage(0, 0, skin.background);
        skin.buttons.DrawAll(painter);
        // Ending the painter finishes each frame before the next one begins.
        painter.end();
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_FullRepaint);

void BM_BuildWindowRegion(benchmark::State &state)
{
    QImage corner(6, 6, QImage::Format_RGB32);
    corner.fill(Qt::white);
    // Row i gets 4 − i black pixels from the left (4, 3, 2, 1), which makes a 10-pixel triangle in
    // the white corner.
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4 - i; ++j)
            corner.setPixel(j, i, qRgb(0, 0, 0));
    // The other three corners are the same image flipped horizontally, vertically and both ways.
    const QImage mask = composeWindowMask(WindowSize, corner, corner.mirrored(true, false),
                                          corner.mirrored(false, true), corner.mirrored(true, true));
    for (auto _ : state)
        benchmark::DoNotOptimize(BuildWindowRegion(mask));
}
BENCHMARK(BM_BuildWindowRegion);

} // namespace

BENCHMARK_MAIN();
