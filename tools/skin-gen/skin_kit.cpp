// SPDX-License-Identifier: GPL-3.0-or-later
#include "skin_kit.h"

#include "window_region.h"

#include <QFile>
#include <QImageWriter>
#include <QLinearGradient>
#include <QPainter>
#include <QRegion>

#include <algorithm>

namespace SkinKit {

namespace {

// The families are tried in order, so text uses the first one installed and the later names only
// cover machines that lack the earlier ones.
const QStringList FontFamilies{QStringLiteral("SimSun"), QStringLiteral("宋体"),
                               QStringLiteral("AR PL UMing CN"), QStringLiteral("WenQuanYi Zen Hei")};

// Corner 1; the others are its mirror images. Column 0 stays black like the window frame.
const char *const CornerArt[6] = {"#####.", "###...", "##....", "##....", "#.....", "#....."};

// Blends each channel linearly and drops alpha. t is clamped, so values past either end give the
// end colour. For example, t = 0.5 between red 0x0e and 0x1f gives about 0x16.
QColor mix(const QColor &a, const QColor &b, qreal t)
{
    t = std::clamp(t, 0.0, 1.0);
    return QColor::fromRgbF(float(a.redF() + (b.redF() - a.redF()) * t),
                            float(a.greenF() + (b.greenF() - a.greenF()) * t),
                            float(a.blueF() + (b.blueF() - a.blueF()) * t));
}

} // namespace

// NoAntialias leaves every text pixel at full ink or untouched, so no blended edge pixels appear
// around glyphs.
QFont uiFont(int pixelSize, bool bold)
{
    QFont font;
    font.setFamilies(FontFamilies);
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    font.setStyleStrategy(QFont::NoAntialias);
    return font;
}

QFont titleFont(int pixelSize, bool bold)
{
    QFont font;
    font.setFamilies({QStringLiteral("WenQuanYi Zen Hei")});
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    font.setStyleStrategy(QFont::PreferAntialias);
    return font;
}

// y is an absolute image row, not an offset into a rect, and the blend runs over rows 0 to 104.
// Row 52 gives t = 0.5, the midpoint, and rows past 104 stay at HeaderBottom.
QColor headerColour(int y)
{
    return mix(Palette::HeaderTop, Palette::HeaderBottom, y / 104.0);
}

// Fills one-pixel rows, each with the colour of its absolute row. A strip painted at the same rows
// in two images therefore gets identical colours.
void paintHeader(QPainter &painter, const QRect &rect)
{
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        painter.fillRect(QRect(rect.left(), y, rect.width(), 1), headerColour(y));
}

QPainterPath roundedRect(const QRectF &rect, qreal radius)
{
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    return path;
}

// The gradient is anchored to the path's bounding box rather than to the painter's whole surface,
// so top and bottom land on the shape's own edges.
void fillVertical(QPainter &painter, const QPainterPath &path, const QColor &top, const QColor &bottom)
{
    const QRectF box = path.boundingRect();
    QLinearGradient gradient(box.topLeft(), box.bottomLeft());
    gradient.setColorAt(0, top);
    gradient.setColorAt(1, bottom);
    painter.fillPath(path, gradient);
}

// The shadow goes down first, one pixel lower, so the main text covers it. The default invalid
// QColor skips the shadow entirely.
void drawText(QPainter &painter, const QRect &rect, int flags, const QString &text, const QColor &colour,
              const QColor &shadow)
{
    if (shadow.isValid()) {
        painter.setPen(shadow);
        painter.drawText(rect.translated(0, 1), flags, text);
    }
    painter.setPen(colour);
    painter.drawText(rect, flags, text);
}

// No antialiasing hint is set, so every pixel is pure black or pure white. That suits buttonStrip,
// which treats any non-black pixel as opaque.
QImage shapeOf(QSize size, const QPainterPath &path)
{
    QImage shape(size, QImage::Format_RGB32);
    shape.fill(Qt::black);
    QPainter painter(&shape);
    painter.fillPath(path, Qt::white);
    return shape;
}

// The strip is five frames wide. Frames 0 to 3 hold Normal, Hover, Pressed and Disabled, and frame
// 4 holds the mask. A non-null opaque is read at under's coordinates, so it needs at least under's
// size.
QImage buttonStrip(const QImage &under, const QImage &opaque, const LookPainter &paint)
{
    const int w = under.width();
    const int h = under.height();
    const QRect frame(0, 0, w, h);
    // Only the RGB bits are tested and alpha is masked off; a null opaque makes every pixel count
    // as opaque.
    const auto isOpaque = [&opaque](int x, int y) {
        return opaque.isNull() || (opaque.pixel(x, y) & 0xFFFFFFu) != 0;
    };

    QImage strip(5 * w, h, QImage::Format_RGB32);
    const Look looks[] = {Look::Normal, Look::Hover, Look::Pressed, Look::Disabled};
    for (int k = 0; k < 4; ++k) {
        // Each look starts from a fresh copy of under, so paint from one look never shows through
        // into the next.
        QImage face = under.convertToFormat(QImage::Format_RGB32);
        QPainter painter(&face);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::TextAntialiasing);
        paint(painter, looks[k], frame);
        // The painter is ended before pixels are read back, so all of its drawing is in face.
        painter.end();
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                QRgb pixel = face.pixel(x, y) & 0xFFFFFFu;
                // Pure black in a look means transparent, so dark paint stays just above it.
                if (!isOpaque(x, y))
                    pixel = 0;
                else if (pixel == 0)
                    pixel = 0x010101u;
                // Alpha is forced to full. Transparency lives only in the pure-black colour and
                // the mask frame.
                strip.setPixel(k * w + x, y, 0xFF000000u | pixel);
            }
        }
    }
    // The mask is black where a look is kept and white where it is cut away. With w = 64, the mask
    // occupies x = 256 to 319.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            strip.setPixel(4 * w + x, y, isOpaque(x, y) ? qRgb(0, 0, 0) : qRgb(255, 255, 255));
    return strip;
}

QImage pillButton(const QImage &under, const QString &label, bool bold,
                  const std::function<PillStyle(Look)> &style)
{
    // The shape is drawn without smoothing, with radius 4 over the full frame. Pixels outside the
    // rounded corners are therefore transparent in every look.
    const QImage pill = shapeOf(under.size(), roundedRect(QRectF(QPointF(0, 0), under.size()), 4));
    return buttonStrip(under, pill, [&](QPainter &p, Look look, const QRect &r) {
        // Disabled ignores style and uses fixed greys with no shadow; style is consulted only for
        // the other three looks.
        const PillStyle colours =
            look == Look::Disabled ? PillStyle{QColor(0xe4, 0xe8, 0xec), QColor(0xc9, 0xd0, 0xd8),
                                               QColor(0xb4, 0xbc, 0xc6), QColor(0x8e, 0x98, 0xa3), QColor()}
                                   : style(look);
        // The half-pixel inset puts the one-pixel border on pixel centres inside the frame instead
        // of straddling its edge.
        const QPainterPath face = roundedRect(QRectF(r).adjusted(0.5, 0.5, -0.5, -0.5), 4);
        fillVertical(p, face, colours.top, colours.bottom);
        p.setPen(QPen(colours.border, 1));
        p.setBrush(Qt::NoBrush);
        p.drawPath(face);
        // Pressed nudges the label one pixel down and right; the face and border stay put.
        const QPoint shift = look == Look::Pressed ? QPoint(1, 1) : QPoint();
        p.setFont(uiFont(12, bold));
        drawText(p, r.translated(shift), Qt::AlignCenter, label, colours.ink, colours.shadow);
    });
}

// '#' becomes black, meaning cut away, and every other character becomes white. Corners 2 and 4
// flip horizontally and 3 and 4 vertically, so 1 or any other number gives the art unmirrored.
QImage cornerMask(int corner)
{
    QImage mask(6, 6, QImage::Format_RGB32);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 6; ++x)
            mask.setPixel(x, y, CornerArt[y][x] == '#' ? qRgb(0, 0, 0) : qRgb(255, 255, 255));
    const bool right = corner == 2 || corner == 4;
    const bool bottom = corner == 3 || corner == 4;
    return mask.mirrored(right, bottom);
}

// Rasterises the window region into a grayscale map, then inks each inside pixel that has an
// outside 4-neighbour. Pixels past the image edge count as outside, so the image border is inked
// wherever the region reaches it.
void outlineRegion(QImage &background, const QColor &colour)
{
    const QSize size = background.size();
    const QRegion region = BuildWindowRegion(
        composeWindowMask(size, cornerMask(1), cornerMask(2), cornerMask(3), cornerMask(4)));
    QImage inside(size, QImage::Format_Grayscale8);
    inside.fill(0);
    {
        // The painter closes with this block, before the map is read back pixel by pixel.
        QPainter painter(&inside);
        for (const QRect &rect : region)
            painter.fillRect(rect, Qt::white);
    }
    const auto in = [&inside](int x, int y) {
        return x >= 0 && y >= 0 && x < inside.width() && y < inside.height() &&
               inside.pixelColor(x, y).value() != 0;
    };
    const QRgb ink = colour.rgb();
    for (int y = 0; y < size.height(); ++y) {
        for (int x = 0; x < size.width(); ++x) {
            if (in(x, y) && (!in(x - 1, y) || !in(x + 1, y) || !in(x, y - 1) || !in(x, y + 1)))
                background.setPixel(x, y, ink);
        }
    }
}

bool saveBmp(const QImage &image, const QString &path, QString &error)
{
    // The image is converted to RGB888, giving a 24-bit file with no alpha. error is left
    // untouched on success.
    QImageWriter writer(path, "BMP");
    if (!writer.write(image.convertToFormat(QImage::Format_RGB888))) {
        error = path + QStringLiteral(": ") + writer.errorString();
        return false;
    }
    return true;
}

} // namespace SkinKit
