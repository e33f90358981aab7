// SPDX-License-Identifier: GPL-3.0-or-later
// The faces of the download progress window (304x154), the notice pop-up (240x160), the
// message window (600x500) and the options dialog (304x154), with their own buttons.

#include "skin_icons.h"
#include "skin_images.h"
#include "skin_kit.h"

#include <QLinearGradient>
#include <QPainter>

#include <utility>

using namespace SkinKit;
using SkinIcons::Glyph;

namespace {

// Shared by the download and options faces, so both title bars have the same height.
constexpr int DialogTitleHeight = 28;
// The size of the background that both dialog buttons are painted over.
constexpr QSize DialogButtonSize(64, 24);

// For example, "ok" gives "img/ok.bmp".
QString img(const char *name)
{
    return QStringLiteral("img/") + QLatin1String(name) + QStringLiteral(".bmp");
}

// The header starts at row 0, so its rows match headerColour. The bottom row is overdrawn with
// HeaderLine. The glyph is centred vertically, at y = 6 for a height of 28, and the title box
// starts at x = 31 and stops 49 pixels short of the right edge.
void paintTitleBar(QPainter &p, int width, int height, Glyph glyph, const QString &title)
{
    paintHeader(p, QRect(0, 0, width, height));
    p.fillRect(QRect(0, height - 1, width, 1), Palette::HeaderLine);
    SkinIcons::drawGlyph(p, glyph, QRectF(9, (height - 16) / 2.0, 16, 16), Qt::white);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setFont(titleFont(13));
    drawText(p, QRect(31, 0, width - 80, height), Qt::AlignLeft | Qt::AlignVCenter, title, Qt::white,
             QColor(0x08, 0x24, 0x48));
}

// With antialiasing off, a rect of size − 1 puts the outline exactly on the outermost column and
// row.
void paintBorder(QPainter &p, QSize size)
{
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(Palette::Outline);
    p.setBrush(Qt::NoBrush);
    p.drawRect(0, 0, size.width() - 1, size.height() - 1);
}

// The dialogs' buttons sit on the plain card colour: OK in blue, cancel light.
QImage dialogButton(const QString &label, bool primary)
{
    // Filled with Card, the colour the dialog faces use, so the pill's transparent corners blend
    // in.
    QImage under(DialogButtonSize, QImage::Format_RGB32);
    under.fill(Palette::Card);
    return pillButton(under, label, primary, [primary](Look look) {
        PillStyle s = primary ? PillStyle{QColor(0x5a, 0xaa, 0xf2), QColor(0x1f, 0x6b, 0xb6),
                                          QColor(0x17, 0x55, 0x96), Qt::white, QColor()}
                              : PillStyle{Qt::white, QColor(0xdf, 0xe8, 0xf2), QColor(0xa9, 0xbd, 0xd2),
                                          Palette::Ink, QColor()};
        // On Hover, the primary button lightens both gradient ends. The other button keeps its top
        // (lighter(100) leaves it unchanged) and takes a light blue bottom. Pressed swaps the
        // ends, and Disabled never reaches this lambda.
        if (look == Look::Hover) {
            s.top = s.top.lighter(primary ? 110 : 100);
            s.bottom = primary ? s.bottom.lighter(115) : QColor(0xcf, 0xe4, 0xfa);
        } else if (look == Look::Pressed) {
            std::swap(s.top, s.bottom);
        }
        return s;
    });
}

QImage downloadFace()
{
    QImage image(304, 154, QImage::Format_RGB32);
    image.fill(Palette::Card);
    QPainter p(&image);
    paintTitleBar(p, 304, DialogTitleHeight, Glyph::Download, QStringLiteral("游戏下载"));
    p.setRenderHint(QPainter::Antialiasing);
    SkinIcons::drawGlyph(p, Glyph::Download, QRectF(11, 38, 16, 16), Palette::Link);
    // The track of the progress fill, which is painted at 35,77 up to 230 pixels wide.
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(QColor(0xa9, 0xc3, 0xde));
    p.setBrush(QColor(0xe1, 0xea, 0xf3));
    // The pen puts the frame on columns 33 to 266 and rows 75 to 90, leaving a one-pixel gap
    // around the 230 × 12 fill at 35,77; the line below highlights row 76 just inside the top
    // edge.
    p.drawRect(33, 75, 233, 15);
    p.setPen(QColor(0xcf, 0xdb, 0xe8));
    p.drawLine(34, 76, 265, 76);
    p.setFont(uiFont());
    drawText(p, QRect(176, 110, 120, 24), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("完成后自动安装"),
             Palette::SoftInk);
    paintBorder(p, image.size());
    return image;
}

// Its size matches the fill area inside the download track. The stripes start at x = −12 so the
// left edge is covered too, and the top row gets a white highlight.
QImage progressFill()
{
    QImage image(230, 12, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient fill(0, 0, 0, 12);
    fill.setColorAt(0, QColor(0x8d, 0xe0, 0x7e));
    fill.setColorAt(0.5, QColor(0x4c, 0xbe, 0x4f));
    fill.setColorAt(1, QColor(0x2c, 0x98, 0x38));
    p.fillRect(image.rect(), fill);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 34));
    // Each stripe is a parallelogram 6 pixels wide leaning right, repeated every 12 pixels.
    for (int x = -12; x < 230; x += 12) {
        const QPointF stripe[] = {QPointF(x, 12), QPointF(x + 6, 0), QPointF(x + 12, 0), QPointF(x + 6, 12)};
        p.drawPolygon(stripe, 4);
    }
    p.fillRect(QRect(0, 0, 230, 1), QColor(255, 255, 255, 90));
    return image;
}

QImage noticeFace()
{
    // Rows 0 to 25 hold the title, 26 to 127 the body gradient, 128 the separator and 129 to 158
    // the footer; the border covers the outermost pixels.
    QImage image(240, 160, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    paintTitleBar(p, 240, 26, Glyph::Bell, QStringLiteral("系统消息"));
    QLinearGradient body(0, 26, 0, 128);
    body.setColorAt(0, QColor(0xf3, 0xf8, 0xfe));
    body.setColorAt(0.25, Qt::white);
    p.fillRect(QRect(1, 26, 238, 102), body);
    p.fillRect(QRect(1, 129, 238, 30), QColor(0xee, 0xf4, 0xfa));
    p.setPen(Palette::CardBorder);
    p.drawLine(1, 128, 238, 128);
    p.setFont(uiFont());
    drawText(p, QRect(120, 135, 112, 20), Qt::AlignRight | Qt::AlignVCenter, QStringLiteral("QuorlinHub"),
             QColor(0xa0, 0xb2, 0xc5));
    paintBorder(p, image.size());
    return image;
}

// Each look is painted over the face's title-bar pixels at 219,4. A null opaque keeps the whole
// 16-pixel square, and Normal draws only the light glyph with no backing.
QImage noticeClose(const QImage &face)
{
    return buttonStrip(face.copy(219, 4, 16, 16), QImage(), [](QPainter &p, Look look, const QRect &r) {
        if (look == Look::Hover || look == Look::Pressed) {
            p.setPen(Qt::NoPen);
            p.setBrush(look == Look::Hover ? QColor(0xe8, 0x4a, 0x4a) : QColor(0xb8, 0x2a, 0x2a));
            p.drawPath(roundedRect(QRectF(r).adjusted(0.5, 0.5, -0.5, -0.5), 3));
        }
        SkinIcons::drawGlyph(p, Glyph::Close, QRectF(r).adjusted(1, 1, -1, -1),
                             look == Look::Normal ? QColor(0xd8, 0xea, 0xff) : QColor(Qt::white));
    });
}

// Cut from the footer at 6,135. The label fills x = 8 to 59 and a chevron follows at 64 to 68;
// Pressed shifts both by one pixel.
QImage noticeView(const QImage &face)
{
    return buttonStrip(face.copy(6, 135, 80, 20), QImage(), [](QPainter &p, Look look, const QRect &r) {
        if (look == Look::Hover || look == Look::Pressed) {
            p.setPen(QPen(QColor(0x9d, 0xc3, 0xea), 1));
            p.setBrush(look == Look::Hover ? QColor(0xdd, 0xec, 0xfb) : QColor(0xc9, 0xdf, 0xf6));
            p.drawPath(roundedRect(QRectF(r).adjusted(0.5, 0.5, -0.5, -0.5), 3));
        }
        const QColor ink = look == Look::Disabled ? QColor(0xa0, 0xaa, 0xb4) : Palette::Link;
        const QPoint shift = look == Look::Pressed ? QPoint(1, 1) : QPoint();
        p.setFont(uiFont());
        drawText(p, QRect(8, 0, 52, 20).translated(shift), Qt::AlignLeft | Qt::AlignVCenter,
                 QStringLiteral("查看详情"), ink);
        p.setPen(QPen(ink, 1.4));
        p.drawPolyline(
            QPolygonF{QPointF(64, 6.5), QPointF(68, 10), QPointF(64, 13.5)}.translated(QPointF(shift)));
    });
}

QImage messageFace()
{
    QImage image(600, 500, QImage::Format_RGB32);
    // The HeaderBottom fill stays visible as the margins around the white page: 4 pixels on the
    // left, 3 on the right and 3 at the bottom.
    image.fill(Palette::HeaderBottom);
    QPainter p(&image);
    paintTitleBar(p, 600, 26, Glyph::Chat, QStringLiteral("QuorlinHub 消息中心"));
    // The page fills 4,26 593x471; the margins around it frame it.
    p.fillRect(QRect(4, 26, 593, 471), Qt::white);
    // The painter must end before outlineRegion writes pixels directly into the same image.
    p.end();
    outlineRegion(image, Palette::Outline);
    return image;
}

// The same 304 × 154 layout and title height as the download face, with a larger settings glyph.
QImage optionsFace()
{
    QImage image(304, 154, QImage::Format_RGB32);
    image.fill(Palette::Card);
    QPainter p(&image);
    paintTitleBar(p, 304, DialogTitleHeight, Glyph::Settings, QStringLiteral("设置"));
    p.setRenderHint(QPainter::Antialiasing);
    SkinIcons::drawGlyph(p, Glyph::Settings, QRectF(26, 45, 28, 28), Palette::Link);
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setFont(uiFont());
    // The check box sits at 72,48; its note goes under it.
    drawText(p, QRect(90, 70, 200, 16), Qt::AlignLeft | Qt::AlignVCenter,
             QStringLiteral("开机后在通知区域安静运行"), Palette::SoftInk);
    p.setPen(Palette::CardBorder);
    p.drawLine(12, 97, 291, 97);
    paintBorder(p, image.size());
    return image;
}

} // namespace

QList<SkinImage> smallWindowImages()
{
    // Built once, so the saved notice face and the two buttons cut from it share the same pixels.
    const QImage notice = noticeFace();
    return {
        {img("download"), downloadFace()},
        {img("jindu"), progressFill()},
        {img("cancle"), dialogButton(QStringLiteral("取消"), false)},
        {img("ok"), dialogButton(QStringLiteral("确定"), true)},
        {img("tt"), notice},
        {img("ttclose"), noticeClose(notice)},
        {img("view"), noticeView(notice)},
        {img("msgform"), messageFace()},
        {img("setbackground"), optionsFace()},
    };
}

// Each of the eight names maps to img/gameicon/<name>.bmp, with its picture drawn by
// SkinIcons::gameImage.
QList<SkinImage> gameImages()
{
    QList<SkinImage> images;
    for (const char *name : {"gamehall", "nosetup", "new", "room", "web", "game", "gamenosetup", "bnew"})
        images.append({QStringLiteral("img/gameicon/") + QLatin1String(name) + QStringLiteral(".bmp"),
                       SkinIcons::gameImage(QLatin1String(name))});
    return images;
}
