// SPDX-License-Identifier: GPL-3.0-or-later
#include "skinned_form.h"

#include "skin_images.h"
#include "window_region.h"
#include "window_shell.h"

#include <QDir>
#include <QFont>
#include <QMouseEvent>
#include <QPainter>

#include <array>
#include <stdexcept>
#include <utility>

TSkinnedForm::TSkinnedForm(SoundPlayer *sounds, QWidget *parent, Qt::WindowFlags flags)
    : QWidget(parent, flags | Qt::FramelessWindowHint), m_skinButtons(sounds)
{
    // Without tracking, move events arrive only while a mouse button is held, and hover would
    // never change.
    setMouseTracking(true);
    // "宋体" at 12 pixels, or the nearest Chinese font the desktop has.
    QFont font;
    // Families are tried in this order, so the first one the desktop has is used.
    font.setFamilies({QStringLiteral("SimSun"), QStringLiteral("宋体"), QStringLiteral("AR PL UMing CN"),
                      QStringLiteral("WenQuanYi Zen Hei")});
    font.setPixelSize(12);
    setFont(font);
    // The background covers every pixel, so Qt need not clear it first.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

QImage TSkinnedForm::loadRequiredBitmap(const QString &path)
{
    QImage image = SkinImages::load(path);
    if (image.isNull())
        throw std::runtime_error(
            QStringLiteral("Cannot open file \"%1\".").arg(QDir::toNativeSeparators(path)).toStdString());
    return image;
}

void TSkinnedForm::loadBackground(const QString &path)
{
    backgroundImage = loadRequiredBitmap(path);
}

void TSkinnedForm::applyCornerRegion(const QString &appDir)
{
    std::array<QImage, 4> corners;
    for (int i = 0; i < 4; ++i)
        corners[i] =
            loadRequiredBitmap(QDir(appDir).filePath(QStringLiteral("img/mask_conner%1.bmp").arg(i + 1)));
    // The mask is built from size() as it is now, so the window must already have its final size:
    // TTMsgForm calls this after setFixedSize.
    const QImage mask = composeWindowMask(size(), corners[0], corners[1], corners[2], corners[3]);
    WindowShell::setWindowRegion(this, BuildWindowRegion(mask));
}

void TSkinnedForm::backgroundPressed(const QPoint &globalPos)
{
    WindowShell::startWindowMove(this, globalPos);
}

void TSkinnedForm::FormPaint(QPainter &painter) const
{
    // The background goes down first, because each button's mask and look are combined with the
    // pixels already on the surface.
    painter.drawImage(0, 0, backgroundImage);
    m_skinButtons.DrawAll(painter);
}

void TSkinnedForm::FormMouseDown(int x, int y, const QPoint &globalPos)
{
    // A press on a button never moves the window. A press on a disabled or hidden button counts as
    // background, because PressCheck skips such buttons.
    if (m_skinButtons.PressCheck(x, y) >= 0) {
        update();
        return;
    }
    backgroundPressed(globalPos);
}

void TSkinnedForm::FormMouseMove(int x, int y)
{
    // Repaints only when some hover flag changed, not on every move.
    if (m_skinButtons.HoverCheck(x, y) >= 0)
        update();
}

void TSkinnedForm::FormMouseUp(int x, int y)
{
    const int clicked = m_skinButtons.ReleaseCheck(x, y);
    if (clicked < 0)
        return;
    // The repaint is scheduled before the window's handler runs, since that handler may minimise
    // or close the window.
    update();
    skinButtonClicked(clicked);
}

QWidget *TSkinnedForm::nameSkinButton(int index, const QString &name)
{
    SkinButton *button = m_skinButtons.Get(index);
    if (!button)
        return nullptr;
    auto *standIn = new SkinButtonStandIn(name, this);
    // A keyboard or screen-reader click goes straight to skinButtonClicked with the same index. It
    // does not pass through the list's pressed flag or click sound.
    connect(standIn, &QAbstractButton::clicked, this, [this, index] { skinButtonClicked(index); });
    button->setStandIn(standIn);
    return standIn;
}

void TSkinnedForm::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The work area as it is when the window appears: panels come and go.
    if (std::exchange(m_centreWhenShown, false))
        WindowShell::placeCentred(this);
}

void TSkinnedForm::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    WindowShell::beginRegionPaint(painter, this);
    FormPaint(painter);
}

void TSkinnedForm::mousePressEvent(QMouseEvent *event)
{
    // Positions are in window coordinates, the same ones Place uses for the buttons.
    const QPoint p = event->position().toPoint();
    FormMouseDown(p.x(), p.y(), event->globalPosition().toPoint());
}

void TSkinnedForm::mouseMoveEvent(QMouseEvent *event)
{
    const QPoint p = event->position().toPoint();
    FormMouseMove(p.x(), p.y());
}

void TSkinnedForm::mouseReleaseEvent(QMouseEvent *event)
{
    const QPoint p = event->position().toPoint();
    FormMouseUp(p.x(), p.y());
}
