// SPDX-License-Identifier: GPL-3.0-or-later
// The main window's face. Component places come from the window's fixed layout: account
// area 216,111 576x90, game column 9,134 200x411, web area 217,208 576x385, banner
// 610,20 178x44, the button row at y = 18 from x = 226 in steps of 65.

#include "skin_icons.h"
#include "skin_images.h"
#include "skin_kit.h"

#include <QPainter>
#include <QRadialGradient>

#include <utility>

using namespace SkinKit;
using SkinIcons::Glyph;

namespace {

// Renders the main window's skin as images. It paints one 800 x 601 background, and a button strip
// for each button painted over a crop of that same background, plus corner masks and a small
// window icon. background() paints the face in layers: header, decor, logo, then the cards, and
// finally an outline. Each button builder copies its own rectangle out of that result, so pixels a
// look leaves unpainted match the window behind it. mainWindowImages() pairs each picture with its
// img/ path, and mainWindowButtons() lists the same paths with the same points, which are written
// out in both and must be kept equal.
constexpr QSize WindowSize(800, 601);
// The header's last row, y = 104, carries the divider line; the glow and sweeps stop above it.
constexpr int HeaderHeight = 105;
const QRect AccountArea(216, 111, 576, 90);
// paintCard outlines this from x 6 to 211 and y 108 to 596, because it draws rect.adjusted(0, 0,
// -1, -1).
const QRect GameColumn(6, 108, 206, 489);
const QRect WebArea(217, 208, 576, 385);
// paintHeaderDecor draws a frame one pixel outside this slot on every side, at x 609 and 788 and y
// 19 and 64.
const QRect BannerSlot(610, 20, 178, 44);
// Each of the six nav buttons is cut out at this size; stepping 65 from x 226 puts the sixth at x
// 551 to 608, just left of the banner frame at 609.
constexpr QSize NavSize(58, 62);
constexpr QSize TabSize(198, 22);
// Minimise at x 762 and close at x 780 each span 16 pixels, leaving a two-pixel gap between them.
constexpr QSize TitleButtonSize(16, 14);

// Paints the emblem in the 44 x 44 square at 18,26 and the two text lines to its right;
// mainWindowImages crops exactly that square for the window icon, so moving the emblem means
// moving that crop too.
void paintLogo(QPainter &p)
{
    const QRectF emblem(18, 26, 44, 44);
    p.setPen(Qt::NoPen);
    fillVertical(p, roundedRect(emblem, 11), Palette::AccentTop, Palette::AccentBottom);
    // The half-pixel inset puts the 1 px highlight stroke on pixel centres just inside the filled
    // shape's edge.
    p.setPen(QPen(QColor(255, 255, 255, 70), 1));
    p.setBrush(Qt::NoBrush);
    p.drawPath(roundedRect(emblem.adjusted(0.5, 0.5, -0.5, -0.5), 10.5));
    QPen ring(Qt::white, 4.5);
    ring.setCapStyle(Qt::RoundCap);
    p.setPen(ring);
    p.setBrush(Qt::NoBrush);
    // The ring is centred one pixel up and left of the emblem's centre, and the round-capped
    // handle runs diagonally from +6,+6 to +13,+13, staying inside the emblem.
    p.drawEllipse(emblem.center() + QPointF(-1, -1), 12, 12);
    p.drawLine(emblem.center() + QPointF(6, 6), emblem.center() + QPointF(13, 13));

    p.setFont(titleFont(23));
    drawText(p, QRect(72, 24, 150, 30), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("QuorlinHub"),
             Qt::white, QColor(0x08, 0x24, 0x48));
    p.setFont(uiFont());
    drawText(p, QRect(74, 56, 150, 16), Qt::AlignLeft | Qt::AlignVCenter,
             QStringLiteral("游戏大厅 · 畅玩无限"), QColor(0xc4, 0xe2, 0xff));
}

void paintHeaderDecor(QPainter &p)
{
    // Soft light behind the logo and a faint sweep through the middle; the top right corner
    // stays plain so the title buttons match the other windows' title bars.
    QRadialGradient glow(QPointF(60, 20), 190);
    // The glow fades from alpha 46 white at 60,20 to clear at radius 190, and only the left 400
    // pixels are filled, so it never reaches the right side of the header.
    glow.setColorAt(0, QColor(255, 255, 255, 46));
    glow.setColorAt(1, QColor(255, 255, 255, 0));
    p.fillRect(QRect(0, 0, 400, HeaderHeight - 1), glow);

    QPainterPath sweep;
    // Each sweep is a closed shape that rises from the header's bottom row along a curve to the
    // right border, then drops straight down. The second sweep starts further right and sits
    // lower, and both are faint enough only to brighten the header slightly.
    sweep.moveTo(180, HeaderHeight - 1);
    sweep.cubicTo(330, 40, 520, 110, 800, 30);
    sweep.lineTo(800, HeaderHeight - 1);
    sweep.closeSubpath();
    p.fillPath(sweep, QColor(255, 255, 255, 14));
    QPainterPath sweep2;
    sweep2.moveTo(260, HeaderHeight - 1);
    sweep2.cubicTo(420, 60, 600, 120, 800, 48);
    sweep2.lineTo(800, HeaderHeight - 1);
    sweep2.closeSubpath();
    p.fillPath(sweep2, QColor(255, 255, 255, 10));

    // Drawn after the sweeps, so their bottom edges, which lie on this row, are covered by the
    // one-pixel line.
    p.fillRect(QRect(0, HeaderHeight - 1, WindowSize.width(), 1), Palette::HeaderLine);

    // The banner's frame; the banner page fills the inside.
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(QColor(255, 255, 255, 90));
    p.setBrush(QColor(0x0b, 0x30, 0x5c));
    // adjusted(-1, -1, 0, 0) gives 609,19 179 x 45, whose outline runs along x 609 and 788 and y
    // 19 and 64, so the dark fill covers exactly BannerSlot.
    p.drawRect(BannerSlot.adjusted(-1, -1, 0, 0));
}

// Outlines rect's outermost ring of pixels and fills the inside. The -1 adjustment is needed
// because a 1 px pen draws at both x and x + width, which would otherwise land one pixel past
// rect.
void paintCard(QPainter &p, const QRect &rect, const QColor &fill)
{
    p.setPen(Palette::CardBorder);
    p.setBrush(fill);
    p.drawRect(rect.adjusted(0, 0, -1, -1));
}

// Draws a disc of radius 29 with a white rim, lit from the upper left by the offset gradient
// centre, holding a white head circle and a shoulder curve. It leaves antialiasing on, and
// paintAccountArea switches it off afterwards.
void paintAvatar(QPainter &p, const QPointF &c)
{
    p.setRenderHint(QPainter::Antialiasing);
    QRadialGradient disc(c + QPointF(-8, -10), 44);
    disc.setColorAt(0, QColor(0xd9, 0xec, 0xff));
    disc.setColorAt(1, QColor(0x8d, 0xbb, 0xea));
    p.setPen(QPen(Qt::white, 2));
    p.setBrush(disc);
    p.drawEllipse(c, 29, 29);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawEllipse(c + QPointF(0, -8), 9, 9);
    QPainterPath body;
    body.moveTo(c + QPointF(-17, 19));
    body.cubicTo(c + QPointF(-16, 2), c + QPointF(16, 2), c + QPointF(17, 19));
    body.closeSubpath();
    p.drawPath(body);
}

void paintAccountArea(QPainter &p)
{
    paintCard(p, AccountArea, Palette::Card);
    // A 3-pixel light band under the top border, inset one pixel on each side so the border stays
    // visible: x 217 to 790, y 112 to 114.
    p.fillRect(QRect(AccountArea.left() + 1, AccountArea.top() + 1, AccountArea.width() - 2, 3),
               QColor(0xdc, 0xea, 0xf8));
    // With centre 262,157, the disc spans x 233 to 291 and y 128 to 186, inside the card.
    paintAvatar(p, QPointF(262, 157));

    p.setRenderHint(QPainter::Antialiasing, false);
    p.setFont(uiFont());
    // The labels are right-aligned in boxes ending at x 330, so they sit against the input frames
    // that begin at 334.
    drawText(p, QRect(280, 115, 51, 20), Qt::AlignRight | Qt::AlignVCenter, QStringLiteral("用户名"),
             Palette::Ink);
    drawText(p, QRect(280, 140, 51, 20), Qt::AlignRight | Qt::AlignVCenter, QStringLiteral("密码"),
             Palette::Ink);
    // Frames behind the user-name and password boxes, one pixel outside them.
    p.setPen(QColor(0x9d, 0xb7, 0xd3));
    p.setBrush(Qt::white);
    // With the pen on, this outline covers x 334 to 456 and y 114 to 135.
    p.drawRect(334, 114, 122, 21);
    p.drawRect(334, 139, 121, 21);

    p.setPen(Palette::CardBorder);
    // A divider at x 538 separates the sign-in fields from the welcome text on the right.
    p.drawLine(538, 122, 538, 190);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setFont(titleFont(14));
    drawText(p, QRect(552, 119, 230, 20), Qt::AlignLeft | Qt::AlignVCenter,
             QStringLiteral("欢迎来到 QuorlinHub"), Palette::Link);
    p.setFont(uiFont());
    const QString lines[] = {QStringLiteral("一个账号，畅玩全部游戏"), QStringLiteral("登录后查看账户与消息"),
                             QStringLiteral("还没有账号？点击注册")};
    // Rows start at y 144, 162 and 180; each bullet is a 3 x 3 square at y + 6, about centred on
    // its 16-pixel text line.
    for (int i = 0; i < 3; ++i) {
        const int y = 144 + 18 * i;
        p.setPen(Qt::NoPen);
        p.setBrush(Palette::AccentBottom);
        p.drawRect(554, y + 6, 3, 3);
        drawText(p, QRect(562, y, 220, 16), Qt::AlignLeft | Qt::AlignVCenter, lines[i], Palette::SoftInk);
    }
}

void paintGameColumn(QPainter &p)
{
    paintCard(p, GameColumn, Qt::white);
    p.setFont(uiFont());
    // The hint sits near the bottom of the column card, from y 548 to 565, just above the button
    // placed at 10,570.
    drawText(p, QRect(9, 548, 200, 18), Qt::AlignCenter, QStringLiteral("双击游戏即可开始"),
             Palette::SoftInk);
}

void paintWebArea(QPainter &p)
{
    // Grown by one pixel on each side, so paintCard's outline falls just outside WebArea (x 216
    // and 793, y 207 and 593) and the white fill covers the whole area.
    paintCard(p, WebArea.adjusted(-1, -1, 1, 1), Qt::white);
}

QImage background()
{
    QImage image(WindowSize, QImage::Format_RGB32);
    image.fill(Palette::Face);
    QPainter p(&image);
    // paintHeader covers rows 0 to 104 over the Face fill; below the header, the Face colour shows
    // wherever no card is drawn.
    paintHeader(p, QRect(0, 0, WindowSize.width(), HeaderHeight));
    // The curves, glow and logo need antialiasing; the cards are drawn with it off so their
    // one-pixel borders stay sharp.
    p.setRenderHint(QPainter::Antialiasing);
    paintHeaderDecor(p);
    paintLogo(p);
    p.setRenderHint(QPainter::Antialiasing, false);
    paintAccountArea(p);
    // paintAvatar turns antialiasing back on inside paintAccountArea, so it is switched off again
    // before the remaining cards.
    p.setRenderHint(QPainter::Antialiasing, false);
    paintGameColumn(p);
    paintWebArea(p);
    // Painting is finished before outlineRegion works on the image's pixels.
    p.end();
    outlineRegion(image, Palette::Outline);
    return image;
}

// A light plate behind hovered and pressed header buttons.
void headerPlate(QPainter &p, Look look, const QRectF &box, qreal radius)
{
    // Normal and Disabled draw nothing, so those looks show only the cropped background; the
    // half-pixel inset keeps the 1 px stroke sharp inside box.
    if (look == Look::Hover) {
        p.setPen(QPen(QColor(255, 255, 255, 110), 1));
        p.setBrush(QColor(255, 255, 255, 42));
        p.drawPath(roundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), radius));
    } else if (look == Look::Pressed) {
        p.setPen(QPen(QColor(0, 0, 0, 50), 1));
        p.setBrush(QColor(0, 0x10, 0x30, 70));
        p.drawPath(roundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), radius));
    }
}

QImage navButton(const QImage &bg, QPoint at, Glyph glyph, const QString &label)
{
    // The underlay is the crop of bg at the button's own place, so without a plate the button
    // blends into the header. A null second image is passed here, where changeButton passes its
    // pill shape.
    return buttonStrip(bg.copy(QRect(at, NavSize)), QImage(), [&](QPainter &p, Look look, const QRect &r) {
        headerPlate(p, look, r, 6);
        // Pressed moves the glyph and the label one pixel down and right, so the button looks
        // sunk.
        const QPoint shift = look == Look::Pressed ? QPoint(1, 1) : QPoint();
        const QColor ink = look == Look::Disabled ? QColor(0x8c, 0xa9, 0xc8) : QColor(Qt::white);
        // With r 58 wide, centre().x() is 28, so the 28-pixel glyph box starts at 14.5 and the
        // label row below runs from y 40 to 55.
        SkinIcons::drawGlyph(p, glyph, QRectF(r.center().x() - 13.5 + shift.x(), 7 + shift.y(), 28, 28), ink);
        p.setFont(uiFont());
        drawText(p, QRect(0, 40, r.width(), 16).translated(shift), Qt::AlignCenter, label, ink,
                 look == Look::Disabled ? QColor() : QColor(0x08, 0x24, 0x48));
    });
}

QImage titleButton(const QImage &bg, QPoint at, Glyph glyph)
{
    return buttonStrip(
        bg.copy(QRect(at, TitleButtonSize)), QImage(), [glyph](QPainter &p, Look look, const QRect &r) {
            // Only close gets its own red plate on hover and press, darker when pressed; minimise
            // uses the shared header plate.
            if (glyph == Glyph::Close && (look == Look::Hover || look == Look::Pressed)) {
                p.setPen(Qt::NoPen);
                p.setBrush(look == Look::Hover ? QColor(0xe8, 0x4a, 0x4a) : QColor(0xb8, 0x2a, 0x2a));
                p.drawPath(roundedRect(QRectF(r).adjusted(0.5, 0.5, -0.5, -0.5), 3));
            } else {
                headerPlate(p, look, r, 3);
            }
            const QColor ink = look == Look::Normal ? QColor(0xd8, 0xea, 0xff) : QColor(Qt::white);
            // The glyph box is inset one pixel, 14 x 12 for the 16 x 14 button. drawGlyph sizes by
            // width, so the close cross runs from 4.5 to 11.5 on both axes.
            SkinIcons::drawGlyph(p, glyph, QRectF(r).adjusted(1, 1, -1, -1), ink);
        });
}

QImage changeButton(const QImage &bg, QPoint at)
{
    const QSize size(64, 20);
    // The radius is half the 20-pixel height, so both ends are full semicircles; shapeOf turns the
    // outline into the image passed to buttonStrip next to the crop.
    const QImage pill = shapeOf(size, roundedRect(QRectF(QPointF(0, 0), size), 10));
    return buttonStrip(bg.copy(QRect(at, size)), pill, [](QPainter &p, Look look, const QRect &r) {
        const QRectF box = QRectF(r).adjusted(0.5, 0.5, -0.5, -0.5);
        // The outline is brighter, alpha 140, in every look but Normal, which uses 90.
        p.setPen(QPen(QColor(255, 255, 255, look == Look::Normal ? 90 : 140), 1));
        p.setBrush(look == Look::Hover     ? QColor(255, 255, 255, 46)
                   : look == Look::Pressed ? QColor(0, 0x10, 0x30, 70)
                                           : QColor(255, 255, 255, 16));
        p.drawPath(roundedRect(box, 9.5));
        const QPoint shift = look == Look::Pressed ? QPoint(1, 1) : QPoint();
        // The 12-pixel glyph at x 9 and the label in x 24 to 55 shift together when pressed.
        SkinIcons::drawGlyph(p, Glyph::Swap, QRectF(9 + shift.x(), 4 + shift.y(), 12, 12), Qt::white);
        p.setFont(uiFont());
        drawText(p, QRect(24, 0, 32, 20).translated(shift), Qt::AlignCenter, QStringLiteral("切换"),
                 Qt::white);
    });
}

QImage tabButton(Glyph glyph, const QString &label)
{
    // Tabs are not cut from the background; they sit on a plain white 198 x 22 underlay, the same
    // white as the game column card.
    QImage under(TabSize, QImage::Format_RGB32);
    under.fill(Qt::white);
    return buttonStrip(under, QImage(), [&](QPainter &p, Look look, const QRect &r) {
        QColor top(0xfd, 0xfe, 0xff), bottom(0xd9, 0xe7, 0xf5), border(0xa9, 0xc3, 0xde), ink = Palette::Ink;
        if (look == Look::Hover) {
            top = QColor(0xff, 0xff, 0xff);
            bottom = QColor(0xc6, 0xdf, 0xf8);
            border = QColor(0x6f, 0xa6, 0xdc);
            ink = Palette::Link;
        } else if (look == Look::Pressed) {
            top = QColor(0xc4, 0xda, 0xf1);
            bottom = QColor(0xe6, 0xf0, 0xfa);
            border = QColor(0x6f, 0xa6, 0xdc);
            ink = Palette::Link;
        } else if (look == Look::Disabled) {
            top = QColor(0xf2, 0xf4, 0xf6);
            bottom = QColor(0xe1, 0xe5, 0xea);
            border = QColor(0xc5, 0xcc, 0xd4);
            ink = QColor(0xa0, 0xaa, 0xb4);
        }
        p.setRenderHint(QPainter::Antialiasing, false);
        QLinearGradient fill(0, 0, 0, r.height());
        fill.setColorAt(0, top);
        fill.setColorAt(1, bottom);
        p.fillRect(r, fill);
        p.setPen(border);
        p.setBrush(Qt::NoBrush);
        p.drawRect(r.adjusted(0, 0, -1, -1));
        // A 3-pixel accent bar at x 1 to 3, just inside the border; disabled tabs use the border
        // colour for the bar instead.
        p.fillRect(QRect(1, 1, 3, r.height() - 2), look == Look::Disabled ? border : Palette::AccentBottom);
        p.setRenderHint(QPainter::Antialiasing);
        SkinIcons::drawGlyph(p, glyph, QRectF(12, 3, 16, 16), look == Look::Disabled ? ink : Palette::Link);
        p.setFont(uiFont(12, look == Look::Hover || look == Look::Pressed));
        drawText(p, QRect(34, 0, 120, r.height()), Qt::AlignLeft | Qt::AlignVCenter, label, ink);
        p.setPen(QPen(ink, 1.4));
        // A small right-pointing chevron near the right edge, from x 182 to 186 and y 8 to 14, in
        // the label's ink.
        p.drawPolyline(QPolygonF{QPointF(182, 8), QPointF(186, 11), QPointF(182, 14)});
    });
}

// Buttons on the account card: sign-in in the accent colour, the others light.
QImage cardButton(const QImage &bg, const QRect &place, const QString &label, bool primary)
{
    // pillButton takes a style function of Look; the primary and light styles differ in their base
    // colours and in how each look alters them.
    return pillButton(bg.copy(place), label, primary, [primary](Look look) {
        if (primary) {
            PillStyle s{Palette::AccentTop, Palette::AccentBottom, QColor(0xc8, 0x5e, 0x08), Qt::white,
                        QColor(0xb0, 0x50, 0x00)};
            if (look == Look::Hover) {
                s.top = s.top.lighter(108);
                s.bottom = s.bottom.lighter(112);
            } else if (look == Look::Pressed) {
                // Pressed swaps the gradient ends and darkens the new top by a factor of 1.08, so
                // the button looks sunk.
                std::swap(s.top, s.bottom);
                s.top = s.top.darker(108);
            }
            return s;
        }
        // Light buttons pass an invalid QColor as the last style colour, where the primary one
        // passes a dark orange.
        PillStyle s{Qt::white, QColor(0xe4, 0xee, 0xf8), QColor(0xa9, 0xc3, 0xde), Palette::Link, QColor()};
        if (look == Look::Hover) {
            s.bottom = QColor(0xcf, 0xe4, 0xfa);
            s.border = QColor(0x6f, 0xa6, 0xdc);
        } else if (look == Look::Pressed) {
            s.top = QColor(0xcb, 0xde, 0xf3);
            s.bottom = QColor(0xf0, 0xf6, 0xfc);
        }
        return s;
    });
}

QString img(const char *name)
{
    // For example, "login" gives img/login.bmp.
    return QStringLiteral("img/") + QLatin1String(name) + QStringLiteral(".bmp");
}

// One nav button: the base name of its strip file, its symbol, and its label as a UTF-16 literal,
// which is turned into a QString where the strip is built.
struct NavItem
{
    const char *file;
    Glyph glyph;
    const char16_t *label;
};

// This order fixes the buttons' left-to-right order: entry i goes to x 226 + 65 i.
const NavItem NavItems[] = {{"homepage", Glyph::Home, u"主页"}, {"pay", Glyph::Pay, u"充值"},
                            {"vip", Glyph::Vip, u"会员"},       {"bbs", Glyph::Forum, u"论坛"},
                            {"star", Glyph::Star, u"推荐"},     {"set", Glyph::Settings, u"设置"}};

} // namespace

// Lists where each button strip is shown, for previews. These points must match the ones used to
// crop the background in mainWindowImages, or a preview shows a strip over the wrong part of the
// window.
QList<SkinButtonPlace> mainWindowButtons()
{
    QList<SkinButtonPlace> places;
    // The bound 6 is the number of entries in NavItems.
    for (int i = 0; i < 6; ++i)
        places.append({img(NavItems[i].file), QPoint(226 + 65 * i, 18)});
    places.append({img("qelgames"), QPoint(10, 111)});
    places.append({img("pcgame"), QPoint(10, 570)});
    places.append({img("netgame"), QPoint(10, 570)});
    places.append({img("login"), QPoint(463, 167)});
    places.append({img("change"), QPoint(718, 79)});
    places.append({img("close"), QPoint(780, 5)});
    places.append({img("mini"), QPoint(762, 5)});
    places.append({img("reg"), QPoint(463, 140)});
    places.append({img("clear"), QPoint(463, 114)});
    return places;
}

QList<SkinImage> mainWindowImages()
{
    // Rendered once and shared, so every crop below comes from the same pixels as the saved
    // background.
    const QImage bg = background();
    QList<SkinImage> images{{img("background"), bg}};
    for (int i = 0; i < 6; ++i) {
        const NavItem &item = NavItems[i];
        images.append({img(item.file),
                       navButton(bg, QPoint(226 + 65 * i, 18), item.glyph, QString::fromUtf16(item.label))});
    }
    images.append({img("qelgames"), tabButton(Glyph::Gamepad, QStringLiteral("网络游戏"))});
    images.append({img("pcgame"), tabButton(Glyph::Desktop, QStringLiteral("单机游戏"))});
    images.append({img("netgame"), tabButton(Glyph::Gamepad, QStringLiteral("网络游戏"))});
    // These rectangles start at the same points as in mainWindowButtons; their sizes are set only
    // here: sign-in 64 x 24, the other two 44 x 20.
    images.append({img("login"), cardButton(bg, QRect(463, 167, 64, 24), QStringLiteral("登 录"), true)});
    images.append({img("reg"), cardButton(bg, QRect(463, 140, 44, 20), QStringLiteral("注册"), false)});
    images.append({img("clear"), cardButton(bg, QRect(463, 114, 44, 20), QStringLiteral("删除"), false)});
    images.append({img("change"), changeButton(bg, QPoint(718, 79))});
    images.append({img("close"), titleButton(bg, QPoint(780, 5), Glyph::Close)});
    images.append({img("mini"), titleButton(bg, QPoint(762, 5), Glyph::Minimise)});
    // Corners 1 to 4 give img/mask_conner1.bmp through img/mask_conner4.bmp.
    for (int corner = 1; corner <= 4; ++corner)
        images.append({QStringLiteral("img/mask_conner%1.bmp").arg(corner), cornerMask(corner)});
    // The window and tray icon: the logo's emblem at 16 × 16.
    images.append({img("quorlinhub"),
                   bg.copy(18, 26, 44, 44).scaled(16, 16, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)});
    return images;
}
