// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QColor>
#include <QImage>
#include <QRectF>
#include <QString>

class QPainter;

// Line-art symbols of the skin and the fixed game images of the tree and list.
namespace SkinIcons {

enum class Glyph {
    Home,
    Pay,
    Vip,
    Forum,
    Star,
    Settings,
    Swap,
    Gamepad,
    Desktop,
    Bell,
    Chat,
    Download,
    Close,
    Minimise
};

// Draws the symbol inside box (square works best) in the given colour.
void drawGlyph(QPainter &painter, Glyph glyph, const QRectF &box, const QColor &ink);

// The game image with the given base name ("gamehall", "game", ...): 16 x 16 or 32 x 32 on
// white; a null image for an unknown name.
QImage gameImage(const QString &name);

} // namespace SkinIcons
