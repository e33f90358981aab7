// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QImage>
#include <QRegion>
#include <QSize>

// Skinned windows get their rounded corners from a black-and-white mask: black pixels lie
// outside the window, every other colour inside.

// A mask of the given size: white inside a one-pixel black frame, with the four corner masks
// copied unscaled at the top left, top right, bottom left and bottom right. A null corner
// image leaves the frame as it is there.
QImage composeWindowMask(QSize size, const QImage &corner1, const QImage &corner2, const QImage &corner3,
                         const QImage &corner4);

// The window region of a mask: per row, from one right of the first non-black pixel to the
// last non-black pixel, joined into one polygon (odd-even fill) and clipped to the mask's
// rectangle. A row without a non-black pixel repeats the points of the row above, so the
// outline has no spike there; rows above the first row with a non-black pixel repeat that
// row's points and so stay outside. An all-black mask gives an empty region.
QRegion BuildWindowRegion(const QImage &mask);
