// SPDX-License-Identifier: GPL-3.0-or-later
#include "window_region.h"

#include <QPainter>
#include <QPolygon>

// The one-pixel frame is drawn on the outermost pixels: for a 10 × 8 mask, drawRect(0, 0, 9, 7)
// blackens columns 0 and 9 and rows 0 and 7.
QImage composeWindowMask(QSize size, const QImage &corner1, const QImage &corner2, const QImage &corner3,
                         const QImage &corner4)
{
    // An empty size gives a null image, which BuildWindowRegion turns into an empty region.
    if (size.isEmpty())
        return {};
    QImage mask(size, QImage::Format_RGB32);
    mask.fill(Qt::white);

    QPainter painter(&mask);
    painter.setPen(Qt::black);
    painter.drawRect(0, 0, size.width() - 1, size.height() - 1);

    // A plain copy: the corners replace whatever the frame put there, black included.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    const int w = size.width();
    const int h = size.height();
    const auto copyCorner = [&painter](const QImage &corner, int x, int y) {
        if (!corner.isNull())
            painter.drawImage(x, y, corner.convertToFormat(QImage::Format_RGB32));
    };
    copyCorner(corner1, 0, 0);
    // Each corner is placed so that its outer edges meet the mask's edges: for a mask 100 wide and
    // a corner 6 wide, x is 94 and the corner covers columns 94 to 99.
    copyCorner(corner2, w - corner2.width(), 0);
    copyCorner(corner3, 0, h - corner3.height());
    copyCorner(corner4, w - corner4.width(), h - corner4.height());
    // Ends painting before the image leaves the function, so the returned image holds every
    // stroke.
    painter.end();
    return mask;
}

QRegion BuildWindowRegion(const QImage &mask)
{
    if (mask.isNull())
        return {};
    const QImage rgb = mask.convertToFormat(QImage::Format_RGB32);
    const int w = rgb.width();
    const int h = rgb.height();

    // Row y's left point sits at index y and its right point at index 2h-1-y, so the left edge
    // runs down and the right edge back up: with h = 4, row 1 uses indices 1 and 6.
    QPolygon outline(2 * h);
    int firstOpenRow = -1;
    for (int y = 0; y < h; ++y) {
        const auto *row = reinterpret_cast<const QRgb *>(rgb.constScanLine(y));
        int first = 0;
        // Alpha is masked off, so only the colour decides: 0xFF000000 counts as black.
        while (first < w && (row[first] & 0x00FFFFFFu) == 0)
            ++first;
        if (first == w) {
            if (firstOpenRow >= 0) {
                outline[y] = outline[y - 1];
                // Index 2h-y is the right point of row y-1: with h = 4 and y = 2, index 5 copies
                // index 6.
                outline[2 * h - 1 - y] = outline[2 * h - y];
            }
            continue;
        }
        int last = w - 1;
        // This ends, because the pixel at first is known to be non-black.
        while ((row[last] & 0x00FFFFFFu) == 0)
            --last;
        // A row whose non-black pixels run from column 3 to 7 gives the points (4, y) and (7, y).
        outline[y] = QPoint(first + 1, y);
        outline[2 * h - 1 - y] = QPoint(last, y);
        if (firstOpenRow < 0) {
            firstOpenRow = y;
            // Rows above have no previous row to copy: they take this row's points, so they
            // add no area and the outline gets no spike.
            for (int above = 0; above < y; ++above) {
                outline[above] = outline[y];
                outline[2 * h - 1 - above] = outline[2 * h - 1 - y];
            }
        }
    }
    if (firstOpenRow < 0)
        return {};
    // Clipping keeps the polygon's area inside the mask's rectangle.
    return QRegion(0, 0, w, h).intersected(QRegion(outline, Qt::OddEvenFill));
}
