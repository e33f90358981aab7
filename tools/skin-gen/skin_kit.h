// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QColor>
#include <QFont>
#include <QImage>
#include <QPainterPath>
#include <QString>

#include <functional>

class QPainter;

// Drawing helpers shared by every skin picture the generator makes.
namespace SkinKit {

// One palette for the whole client: portal blue with a warm accent.
namespace Palette {
inline const QColor HeaderTop{0x0e, 0x3a, 0x6e};
inline const QColor HeaderBottom{0x1f, 0x6b, 0xb6};
inline const QColor HeaderLine{0x6c, 0xb2, 0xf0};
inline const QColor Outline{0x0b, 0x2c, 0x55};
inline const QColor Face{0xe8, 0xef, 0xf7};
inline const QColor Card{0xf7, 0xfa, 0xfd};
inline const QColor CardBorder{0xb4, 0xc9, 0xdf};
inline const QColor Ink{0x23, 0x3b, 0x57};
inline const QColor SoftInk{0x6b, 0x80, 0x97};
inline const QColor Link{0x1a, 0x64, 0xb4};
inline const QColor AccentTop{0xff, 0xb3, 0x3c};
inline const QColor AccentBottom{0xf0, 0x7b, 0x12};
inline const QColor White{0xff, 0xff, 0xff};
} // namespace Palette

enum class Look { Normal, Hover, Pressed, Disabled };

// The interface font at 12 pixels, drawn from the fonts' own bitmaps so it stays crisp.
QFont uiFont(int pixelSize = 12, bool bold = false);
// Larger type for titles, smoothed.
QFont titleFont(int pixelSize, bool bold = true);

// The header colour at a given row; title bars of every window share it so that the title
// buttons look the same on all of them.
QColor headerColour(int y);
void paintHeader(QPainter &painter, const QRect &rect);

QPainterPath roundedRect(const QRectF &rect, qreal radius);
void fillVertical(QPainter &painter, const QPainterPath &path, const QColor &top, const QColor &bottom);
// Text with a one-pixel shadow below it when shadow is valid.
void drawText(QPainter &painter, const QRect &rect, int flags, const QString &text, const QColor &colour,
              const QColor &shadow = QColor());

// A five-frame button strip. Each look is painted over `under` (what the window shows beneath
// the button, frame-sized) and kept where `opaque` is non-black; the mask frame is black
// there and white elsewhere. A null `opaque` makes the whole frame opaque.
using LookPainter = std::function<void(QPainter &, Look, const QRect &)>;
QImage buttonStrip(const QImage &under, const QImage &opaque, const LookPainter &paint);
// A rounded button with a gradient face and a centred label, transparent outside its
// rounded corners; `style` gives each look's colours (disabled has a shared grey).
struct PillStyle
{
    QColor top, bottom, border, ink, shadow;
};
QImage pillButton(const QImage &under, const QString &label, bool bold,
                  const std::function<PillStyle(Look)> &style);
// White where the path covers a pixel, black elsewhere, without smoothing.
QImage shapeOf(QSize size, const QPainterPath &path);

// The 6 x 6 corner masks, black where the corner is cut away; corner 1 is the top left,
// 2 the top right, 3 the bottom left and 4 the bottom right.
QImage cornerMask(int corner);

// Windows built with the corner region get an outline along the region's edge.
void outlineRegion(QImage &background, const QColor &colour);

// Writes a 24-bit BMP; on failure sets error.
bool saveBmp(const QImage &image, const QString &path, QString &error);

} // namespace SkinKit
