// SPDX-License-Identifier: GPL-3.0-or-later
#include "skin_icons.h"

#include "skin_kit.h"

#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QtMath>

namespace SkinIcons {

namespace {

// Draws the skin's line-art symbols and paints the small game images of the tree and list.
// drawGlyph lays out every symbol in fractions of the box width, using the path builders here for
// the star, gear and gamepad, and saves and restores the painter so callers keep their own state.
// gameImage picks a 16 or 32 pixel square by name and paints on white. A game tile is a gradient
// rounded square with a white gamepad whose details are drawn in the tile colour, plus an optional
// badge, which reuses drawGlyph for the download arrow. An unknown name gives a null image.
QPen strokePen(const QColor &ink, qreal width)
{
    QPen pen(ink, width);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    return pen;
}

// Builds a five-pointed star from 10 vertices 36 degrees apart. It starts straight up at -90
// degrees and alternates outer and inner radius, so even indices are the points; for example, i =
// 1 lies at -54 degrees on the inner radius.
QPainterPath starPath(const QPointF &centre, qreal outer, qreal inner)
{
    QPainterPath path;
    for (int i = 0; i < 10; ++i) {
        const qreal angle = qDegreesToRadians(-90.0 + 36.0 * i);
        const qreal r = (i % 2 == 0) ? outer : inner;
        const QPointF p(centre.x() + r * qCos(angle), centre.y() + r * qSin(angle));
        if (i == 0)
            path.moveTo(p);
        else
            path.lineTo(p);
    }
    path.closeSubpath();
    return path;
}

// Builds a gear outline with four vertices per tooth: two at the outer radius for the tooth's flat
// top, then two at the inner radius for the gap, joined by straight ramps. With 8 teeth that gives
// 32 vertices 11.25 degrees apart, starting on the positive x axis.
QPainterPath gearPath(const QPointF &centre, qreal outer, qreal inner, int teeth)
{
    QPainterPath path;
    const int steps = teeth * 4;
    for (int i = 0; i < steps; ++i) {
        const qreal angle = 2 * M_PI * i / steps;
        const qreal r = (i % 4 < 2) ? outer : inner;
        const QPointF p(centre.x() + r * qCos(angle), centre.y() + r * qSin(angle));
        if (i == 0)
            path.moveTo(p);
        else
            path.lineTo(p);
    }
    path.closeSubpath();
    return path;
}

QPainterPath gamepadPath(const QRectF &b)
{
    QPainterPath path;
    const qreal w = b.width();
    const qreal h = b.height();
    path.moveTo(b.left() + w * 0.28, b.top() + h * 0.22);
    path.lineTo(b.left() + w * 0.72, b.top() + h * 0.22);
    path.cubicTo(b.left() + w * 0.95, b.top() + h * 0.22, b.left() + w * 1.02, b.top() + h * 0.85,
                 b.left() + w * 0.86, b.top() + h * 0.86);
    path.cubicTo(b.left() + w * 0.76, b.top() + h * 0.87, b.left() + w * 0.70, b.top() + h * 0.66,
                 b.left() + w * 0.62, b.top() + h * 0.66);
    path.lineTo(b.left() + w * 0.38, b.top() + h * 0.66);
    path.cubicTo(b.left() + w * 0.30, b.top() + h * 0.66, b.left() + w * 0.24, b.top() + h * 0.87,
                 b.left() + w * 0.14, b.top() + h * 0.86);
    path.cubicTo(b.left() - w * 0.02, b.top() + h * 0.85, b.left() + w * 0.05, b.top() + h * 0.22,
                 b.left() + w * 0.28, b.top() + h * 0.22);
    path.closeSubpath();
    return path;
}

// The pad's cross and buttons, punched out in the background colour.
void gamepadDetails(QPainter &painter, const QRectF &b, const QColor &ink)
{
    // u is one sixteenth of the pad's width, so the parts scale with it: on a 16-wide pad the
    // cross arms are 4.4 by 1.4 and the buttons have radius 1.
    const qreal u = b.width() / 16.0;
    const QPointF cross(b.left() + b.width() * 0.30, b.top() + b.height() * 0.45);
    // The cross is centred 30% across and 45% down, drawn as two overlapping bars; fillRect uses
    // no pen, so no outline widens them.
    painter.fillRect(QRectF(cross.x() - 2.2 * u, cross.y() - 0.7 * u, 4.4 * u, 1.4 * u), ink);
    painter.fillRect(QRectF(cross.x() - 0.7 * u, cross.y() - 2.2 * u, 1.4 * u, 4.4 * u), ink);
    painter.setPen(Qt::NoPen);
    painter.setBrush(ink);
    // The two buttons sit right of centre, the second lower and further right.
    painter.drawEllipse(QPointF(b.left() + b.width() * 0.68, b.top() + b.height() * 0.38), 1.0 * u, 1.0 * u);
    painter.drawEllipse(QPointF(b.left() + b.width() * 0.78, b.top() + b.height() * 0.52), 1.0 * u, 1.0 * u);
}

} // namespace

void drawGlyph(QPainter &painter, Glyph glyph, const QRectF &box, const QColor &ink)
{
    // Saved and restored around the whole switch, so the pen, brush and antialiasing set here
    // never reach the caller.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal s = box.width();
    // The stroke scales with size but never drops below 1.2: a 28-pixel nav glyph gets 2.0, while
    // 16- and 12-pixel glyphs both get 1.2.
    const qreal line = std::max<qreal>(1.2, s / 14.0);
    const QPointF c = box.center();
    // at uses the width for both axes, so the layout is an s x s square at the box's top-left; in
    // a box taller than it is wide it sits at the top, while c, the true centre, places the round
    // glyphs.
    const auto at = [&box, s](qreal fx, qreal fy) {
        return QPointF(box.left() + fx * s, box.top() + fy * s);
    };
    painter.setPen(strokePen(ink, line));
    painter.setBrush(Qt::NoBrush);

    switch (glyph) {
    case Glyph::Home: {
        // The roof and walls are two open polylines, then a filled door reaches the floor line at
        // 0.88.
        QPolygonF roof{at(0.08, 0.50), at(0.50, 0.12), at(0.92, 0.50)};
        painter.drawPolyline(roof);
        painter.drawPolyline(QPolygonF{at(0.20, 0.42), at(0.20, 0.88), at(0.80, 0.88), at(0.80, 0.42)});
        painter.setBrush(ink);
        painter.drawRoundedRect(QRectF(at(0.42, 0.60), at(0.58, 0.88)), 1, 1);
        break;
    }
    case Glyph::Pay: {
        painter.drawEllipse(c, s * 0.40, s * 0.40);
        painter.drawEllipse(c, s * 0.29, s * 0.29);
        // The inner mark uses a slightly thinner pen: a Y from 0.32 down to 0.47, a stem to 0.70,
        // and crossbars at 0.50 and 0.60, inside the two rings.
        painter.setPen(strokePen(ink, line * 0.9));
        painter.drawPolyline(QPolygonF{at(0.39, 0.32), at(0.50, 0.47), at(0.61, 0.32)});
        painter.drawLine(at(0.50, 0.47), at(0.50, 0.70));
        painter.drawLine(at(0.40, 0.50), at(0.60, 0.50));
        painter.drawLine(at(0.40, 0.60), at(0.60, 0.60));
        break;
    }
    case Glyph::Vip: {
        // The crown outline passes three peaks at x 0.12, 0.50 and 0.88 with two valleys between
        // them; the filled dots sit just above each peak.
        QPainterPath crown;
        crown.moveTo(at(0.12, 0.32));
        crown.lineTo(at(0.32, 0.56));
        crown.lineTo(at(0.50, 0.22));
        crown.lineTo(at(0.68, 0.56));
        crown.lineTo(at(0.88, 0.32));
        crown.lineTo(at(0.80, 0.76));
        crown.lineTo(at(0.20, 0.76));
        crown.closeSubpath();
        painter.drawPath(crown);
        painter.drawLine(at(0.20, 0.88), at(0.80, 0.88));
        painter.setBrush(ink);
        painter.setPen(Qt::NoPen);
        for (const QPointF &p : {at(0.12, 0.30), at(0.50, 0.20), at(0.88, 0.30)})
            painter.drawEllipse(p, s * 0.06, s * 0.06);
        break;
    }
    case Glyph::Forum:
    case Glyph::Chat: {
        // Boolean operations work on the paths' areas. Forum subtracts the front bubble from the
        // back one so the outlines never cross, and the tail's triangle is united into the front
        // bubble's outline; Chat draws only the front bubble.
        QPainterPath back = SkinKit::roundedRect(QRectF(at(0.30, 0.14), at(0.92, 0.58)), s * 0.10);
        QPainterPath front = SkinKit::roundedRect(QRectF(at(0.08, 0.34), at(0.70, 0.78)), s * 0.10);
        QPainterPath tail;
        tail.moveTo(at(0.20, 0.76));
        tail.lineTo(at(0.16, 0.94));
        tail.lineTo(at(0.38, 0.76));
        if (glyph == Glyph::Forum)
            painter.drawPath(back.subtracted(front));
        painter.drawPath(front.united(tail));
        painter.setPen(Qt::NoPen);
        painter.setBrush(ink);
        for (const qreal fx : {0.24, 0.39, 0.54})
            painter.drawEllipse(at(fx, 0.56), s * 0.045, s * 0.045);
        break;
    }
    case Glyph::Star:
        // The centre is set lower, at 0.54, because the top point reaches 0.44 above it while the
        // lower points reach only about 0.36 below, so the star spans about 0.10 to 0.90.
        painter.drawPath(starPath(at(0.50, 0.54), s * 0.44, s * 0.19));
        break;
    case Glyph::Settings: {
        QPainterPath gear = gearPath(c, s * 0.44, s * 0.32, 8);
        QPainterPath hole;
        hole.addEllipse(c, s * 0.14, s * 0.14);
        // The gear and the hole are both stroked, not filled, so the symbol is two outlines.
        painter.drawPath(gear);
        painter.drawPath(hole);
        break;
    }
    case Glyph::Swap:
        // The upper arrow points right and the lower one left.
        painter.drawLine(at(0.15, 0.35), at(0.80, 0.35));
        painter.drawPolyline(QPolygonF{at(0.62, 0.18), at(0.82, 0.35), at(0.62, 0.52)});
        painter.drawLine(at(0.85, 0.68), at(0.20, 0.68));
        painter.drawPolyline(QPolygonF{at(0.38, 0.51), at(0.18, 0.68), at(0.38, 0.85)});
        break;
    case Glyph::Gamepad:
        // The gamepad is the only glyph filled with no stroke.
        painter.setPen(Qt::NoPen);
        painter.setBrush(ink);
        painter.drawPath(gamepadPath(box));
        break;
    case Glyph::Desktop:
        // Screen, then the stand and the base below it.
        painter.drawRoundedRect(QRectF(at(0.08, 0.14), at(0.92, 0.70)), s * 0.06, s * 0.06);
        painter.drawLine(at(0.50, 0.70), at(0.50, 0.86));
        painter.drawLine(at(0.28, 0.88), at(0.72, 0.88));
        break;
    case Glyph::Bell: {
        QPainterPath bell;
        bell.moveTo(at(0.18, 0.74));
        bell.cubicTo(at(0.28, 0.62), at(0.22, 0.20), at(0.50, 0.18));
        bell.cubicTo(at(0.78, 0.20), at(0.72, 0.62), at(0.82, 0.74));
        bell.closeSubpath();
        // The bell body is filled and also stroked in ink; the clapper below it uses the same
        // brush.
        painter.setBrush(ink);
        painter.drawPath(bell);
        painter.drawEllipse(at(0.50, 0.84), s * 0.07, s * 0.07);
        break;
    }
    case Glyph::Download:
        // An arrow pointing down onto a tray line at 0.86.
        painter.drawLine(at(0.50, 0.12), at(0.50, 0.66));
        painter.drawPolyline(QPolygonF{at(0.28, 0.46), at(0.50, 0.68), at(0.72, 0.46)});
        painter.drawLine(at(0.16, 0.86), at(0.84, 0.86));
        break;
    case Glyph::Close:
        painter.drawLine(at(0.25, 0.25), at(0.75, 0.75));
        painter.drawLine(at(0.75, 0.25), at(0.25, 0.75));
        break;
    case Glyph::Minimise:
        painter.drawLine(at(0.25, 0.68), at(0.75, 0.68));
        break;
    }
    painter.restore();
}

namespace {

// The gradient colours of a game tile; bottom also gives the tile's border, darkened by 125, and
// the colour of the pad's details.
struct GameLook
{
    QColor top, bottom;
};

// Fills the size x size image with a rounded square inset by half a pixel, so its 1 px border is
// sharp, with radius size / 5 (6.4 at 32, 3.2 at 16). The white pad is inset by 14% of size at the
// sides and 90% of that at the top; at 32 that is 4.48 and about 4.03, giving a 23.04 square.
void drawGameTile(QPainter &painter, qreal size, const GameLook &look)
{
    const QRectF tile(0.5, 0.5, size - 1, size - 1);
    painter.setPen(QPen(look.bottom.darker(125), 1));
    SkinKit::fillVertical(painter, SkinKit::roundedRect(tile, size / 5.0), look.top, look.bottom);
    painter.drawPath(SkinKit::roundedRect(tile, size / 5.0));
    const qreal inset = size * 0.14;
    const QRectF pad(inset, inset * 0.9, size - 2 * inset, size - 2 * inset);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    painter.drawPath(gamepadPath(pad));
    // The cross and buttons are drawn in the tile's bottom colour, so they read as holes through
    // the white pad.
    gamepadDetails(painter, pad, look.bottom);
}

// A filled circle with a white ring; text is drawn only when non-empty, so the small dot passes an
// empty string and pixel size 0. Widening the text box by one pixel on the right shifts the
// centring half a pixel.
void drawBadge(QPainter &painter, const QRectF &box, const QColor &fill, const QString &text, int pixelSize)
{
    painter.setPen(QPen(Qt::white, 1));
    painter.setBrush(fill);
    painter.drawEllipse(box);
    if (!text.isEmpty()) {
        painter.setFont(SkinKit::uiFont(pixelSize, true));
        painter.setPen(Qt::white);
        painter.drawText(box.adjusted(0, 0, 1, 0), Qt::AlignCenter, text);
    }
}

// A blue disc with a white download arrow inset 18% on each side; for the 15.5-pixel badge of a 32
// image the arrow box is about 9.9 wide, so drawGlyph's minimum line width of 1.2 applies.
void drawDownloadBadge(QPainter &painter, const QRectF &box)
{
    painter.setPen(QPen(Qt::white, 1));
    painter.setBrush(QColor(0x2f, 0x8f, 0xe0));
    painter.drawEllipse(box);
    drawGlyph(
        painter, Glyph::Download,
        box.adjusted(box.width() * 0.18, box.height() * 0.18, -box.width() * 0.18, -box.height() * 0.18),
        Qt::white);
}

// Blue for installed games, grey for ones not set up, orange for new ones.
const GameLook Installed{QColor(0x4c, 0xb0, 0xff), QColor(0x1d, 0x6c, 0xc8)};
const GameLook Missing{QColor(0xc4, 0xcb, 0xd3), QColor(0x8c, 0x96, 0xa2)};
const GameLook Fresh{QColor(0xff, 0xb8, 0x4d), QColor(0xe8, 0x6a, 0x10)};

} // namespace

QImage gameImage(const QString &name)
{
    // Only these three names are 32 pixels. The gamehall, room and web images use fixed
    // coordinates for a 16-pixel square, which holds because none of those names is large.
    const bool large = name == QLatin1String("game") || name == QLatin1String("gamenosetup") ||
                       name == QLatin1String("bnew");
    const int size = large ? 32 : 16;
    QImage image(size, size, QImage::Format_RGB32);
    // RGB32 has no alpha, so every image is painted on white rather than on transparency.
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);

    if (name == QLatin1String("gamehall")) {
        // A gradient roof triangle over a blue rounded body with a white door.
        QPainterPath roof;
        roof.moveTo(1, 7);
        roof.lineTo(8, 1.5);
        roof.lineTo(15, 7);
        roof.closeSubpath();
        SkinKit::fillVertical(painter, roof, QColor(0xff, 0x9a, 0x3c), QColor(0xe0, 0x5a, 0x10));
        SkinKit::fillVertical(painter, SkinKit::roundedRect(QRectF(2.5, 7, 11, 7.5), 1),
                              QColor(0x5a, 0xb4, 0xff), QColor(0x1d, 0x6c, 0xc8));
        painter.fillRect(QRectF(6.5, 9.5, 3, 5), Qt::white);
    } else if (name == QLatin1String("room")) {
        // A green panel with two white bars, each with a green dot near its right end, over a
        // short base bar.
        SkinKit::fillVertical(painter, SkinKit::roundedRect(QRectF(1.5, 2.5, 13, 10), 1.5),
                              QColor(0x6a, 0xd3, 0x8a), QColor(0x22, 0x9a, 0x4e));
        painter.fillRect(QRectF(3.5, 4.5, 9, 2), Qt::white);
        painter.fillRect(QRectF(3.5, 8, 9, 2), Qt::white);
        painter.setBrush(QColor(0x22, 0x9a, 0x4e));
        painter.setPen(Qt::NoPen);
        painter.drawEllipse(QPointF(11, 5.5), 0.9, 0.9);
        painter.drawEllipse(QPointF(11, 9), 0.9, 0.9);
        painter.fillRect(QRectF(5, 13, 6, 1.5), QColor(0x22, 0x9a, 0x4e));
    } else if (name == QLatin1String("web")) {
        const QPointF c(8, 8);
        // Lit from 6,6, up and left of centre, then crossed by a white meridian ellipse and three
        // parallels.
        QRadialGradient globe(QPointF(6, 6), 8);
        globe.setColorAt(0, QColor(0x8f, 0xd4, 0xff));
        globe.setColorAt(1, QColor(0x1d, 0x6c, 0xc8));
        painter.setPen(Qt::NoPen);
        painter.setBrush(globe);
        painter.drawEllipse(c, 6.8, 6.8);
        painter.setPen(QPen(Qt::white, 0.9));
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(c, 2.8, 6.6);
        painter.drawLine(QPointF(1.5, 8), QPointF(14.5, 8));
        painter.drawLine(QPointF(2.6, 4.8), QPointF(13.4, 4.8));
        painter.drawLine(QPointF(2.6, 11.2), QPointF(13.4, 11.2));
    } else if (name == QLatin1String("nosetup") || name == QLatin1String("gamenosetup")) {
        drawGameTile(painter, size, Missing);
        // The badge takes the lower-right quarter: 8 to 15.5 at 16 pixels, 16 to 31.5 at 32.
        drawDownloadBadge(painter, QRectF(size * 0.5, size * 0.5, size * 0.5 - 0.5, size * 0.5 - 0.5));
    } else if (name == QLatin1String("new") || name == QLatin1String("bnew")) {
        drawGameTile(painter, size, Fresh);
        // The large image gets a lettered 16-pixel badge in its lower-right quarter; the small one
        // gets only a 6-pixel dot at the top right.
        if (large)
            drawBadge(painter, QRectF(15.5, 15.5, 16, 16), QColor(0xe5, 0x39, 0x35), QStringLiteral("新"),
                      12);
        else
            drawBadge(painter, QRectF(9.5, 0.5, 6, 6), QColor(0xe5, 0x39, 0x35), QString(), 0);
    } else if (name == QLatin1String("game")) {
        drawGameTile(painter, size, Installed);
    } else {
        // Any other name gives a null QImage.
        return {};
    }
    return image;
}

} // namespace SkinIcons
