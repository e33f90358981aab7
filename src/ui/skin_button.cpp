// SPDX-License-Identifier: GPL-3.0-or-later
#include "skin_button.h"

#include "skin_images.h"
#include "sound_player.h"

#include <QFileInfo>
#include <QKeyEvent>
#include <QPainter>

SkinButton::SkinButton(const QString &imagePath)
{
    if (!QFileInfo::exists(imagePath))
        return;
    m_image = SkinImages::load(imagePath);
    // The width covers all five frames, and frameWidth() divides it by five with the remainder
    // dropped: a 103-pixel strip gives 20-pixel frames and leaves its last 3 columns unused.
    m_width = m_image.width();
    m_height = m_image.height();
}

void SkinButton::setEnabled(bool enabled)
{
    m_enabled = enabled ? 1 : 0;
    updateStandIn();
}

void SkinButton::setVisible(bool visible)
{
    m_visible = visible ? 1 : 0;
    updateStandIn();
}

void SkinButton::setStandIn(QWidget *standIn)
{
    m_standIn = standIn;
    updateStandIn();
}

void SkinButton::updateStandIn()
{
    if (!m_standIn)
        return;
    m_standIn->setGeometry(rect());
    m_standIn->setEnabled(m_enabled != 0);
    // An empty button is never drawn nor hit, so nothing stands for it either.
    m_standIn->setVisible(m_visible != 0 && frameWidth() > 0 && m_height > 0);
}

bool SkinButton::contains(int mx, int my) const
{
    return mx > m_x && my > m_y && mx < m_x + frameWidth() && my < m_y + m_height;
}

void SkinButton::draw(QPainter &painter) const
{
    const int fw = frameWidth();
    // A zero-sized source rectangle would make QPainter copy the whole image.
    if (!m_visible || fw <= 0 || m_height <= 0)
        return;
    // Frame index in the strip: 0 normal, 1 hover, 2 pressed (only while the pointer is still over
    // the button), 3 disabled, which wins over the other three.
    int look = 0;
    if (!m_enabled)
        look = 3;
    else if (m_pressed && m_hover)
        look = 2;
    else if (m_hover)
        look = 1;

    const QPainter::CompositionMode previous = painter.compositionMode();
    const QPoint at(m_x, m_y);
    painter.setCompositionMode(QPainter::RasterOp_SourceAndDestination);
    // Frame 4 is the mask. With 18-pixel frames it is read from x = 72, and the disabled look from
    // x = 54.
    painter.drawImage(at, m_image, QRect(4 * fw, 0, fw, m_height));
    painter.setCompositionMode(QPainter::RasterOp_SourceOrDestination);
    painter.drawImage(at, m_image, QRect(look * fw, 0, fw, m_height));
    // The painter goes back to its old mode so that whatever the window draws next is not ANDed or
    // ORed.
    painter.setCompositionMode(previous);
}

SkinButtonStandIn::SkinButtonStandIn(const QString &name, QWidget *window) : QAbstractButton(window)
{
    setAccessibleName(name);
    setToolTip(name);
    setFocusPolicy(Qt::TabFocus);
    // Mouse events pass through to the window, whose SkinButtonList does the hit testing.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void SkinButtonStandIn::paintEvent(QPaintEvent *)
{
    if (!hasFocus())
        return;
    QPainter painter(this);
    // XOR with white keeps the focus frame visible on any skin, and the adjusted rectangle keeps
    // the 1-pixel pen one pixel inside each edge.
    painter.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
    painter.setPen(QPen(Qt::white, 1, Qt::DotLine));
    painter.drawRect(rect().adjusted(1, 1, -2, -2));
}

void SkinButtonStandIn::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        click();
        return;
    }
    // Other keys, Space among them, get QAbstractButton's own handling.
    QAbstractButton::keyPressEvent(event);
}

SkinButtonList::SkinButtonList(SoundPlayer *sounds) : m_sounds(sounds)
{
    m_buttons.reserve(Capacity);
}

SkinButtonList::~SkinButtonList() = default;

void SkinButtonList::Add(const QString &imagePath)
{
    // Once Capacity buttons exist, further buttons are dropped without notice; Place and Get then
    // answer nothing for those indices.
    if (count() >= Capacity)
        return;
    m_buttons.push_back(std::make_unique<SkinButton>(imagePath));
}

void SkinButtonList::Place(int index, int x, int y)
{
    if (SkinButton *button = Get(index)) {
        button->m_x = x;
        button->m_y = y;
        button->updateStandIn();
    }
}

SkinButton *SkinButtonList::Get(int index) const
{
    if (index < 0 || index >= count())
        return nullptr;
    return m_buttons[std::size_t(index)].get();
}

void SkinButtonList::DrawAll(QPainter &painter) const
{
    for (const auto &button : m_buttons)
        button->draw(painter);
}

int SkinButtonList::PressCheck(int mx, int my)
{
    // Index order decides between overlapping buttons: the lowest enabled, visible index under the
    // point takes the press.
    for (int i = 0; i < count(); ++i) {
        SkinButton &b = *m_buttons[std::size_t(i)];
        if (!b.m_enabled || !b.m_visible)
            continue;
        if (b.contains(mx, my)) {
            b.m_pressed = 1;
            return i;
        }
    }
    return -1;
}

int SkinButtonList::HoverCheck(int mx, int my)
{
    for (int i = 0; i < count(); ++i) {
        SkinButton &b = *m_buttons[std::size_t(i)];
        if (!b.m_enabled || !b.m_visible)
            continue;
        const bool inside = b.contains(mx, my);
        // Only one change is reported for each move. When the pointer moves straight from button 0
        // onto button 1, this call clears button 0's hover and returns 0, and button 1 becomes
        // hovered on the next move event.
        if (inside && !b.m_hover) {
            if (m_sounds)
                m_sounds->play(HoverSound);
            b.m_hover = 1;
            return i;
        }
        if (!inside && b.m_hover) {
            b.m_hover = 0;
            return i;
        }
    }
    return -1;
}

int SkinButtonList::ReleaseCheck(int mx, int my)
{
    int clicked = -1;
    // The loop never stops early, so every enabled, visible button has its pressed flag cleared
    // even after a click has been found.
    for (int i = 0; i < count(); ++i) {
        SkinButton &b = *m_buttons[std::size_t(i)];
        if (!b.m_enabled || !b.m_visible)
            continue;
        const bool click = b.m_pressed && b.contains(mx, my);
        b.m_pressed = 0;
        if (click) {
            if (m_sounds)
                m_sounds->play(ClickSound);
            clicked = i;
        }
    }
    return clicked;
}
