// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "skin_button.h"

#include <QImage>
#include <QPoint>
#include <QWidget>

class SoundPlayer;

// What every skinned window shares: a borderless window whose look is a background bitmap
// at (0, 0) with skin buttons painted over it. Mouse events go to the buttons first; a press
// on the bare background moves the window. A window adds its buttons in its constructor and
// says what a click does in skinButtonClicked.
class TSkinnedForm : public QWidget
{
    Q_OBJECT

public:
    const SkinButtonList &skinButtons() const { return m_skinButtons; }

protected:
    TSkinnedForm(SoundPlayer *sounds, QWidget *parent, Qt::WindowFlags flags);

    // Throws std::runtime_error("Cannot open file …") when the bitmap cannot be read: a
    // skinned window without its background is not worth showing.
    static QImage loadRequiredBitmap(const QString &path);

    void loadBackground(const QString &path);
    // Cuts the corners with the four corner masks img/mask_conner1.bmp to 4.bmp in appDir.
    void applyCornerRegion(const QString &appDir);

    SkinButtonList &buttons() { return m_skinButtons; }
    // Gives the button a name, said by screen readers: what it does, not what it shows. Its
    // stand-in joins the window's tab order here; nullptr for an index the list does not hold.
    QWidget *nameSkinButton(int index, const QString &name);

    // The window centres itself on its screen's work area when it is first shown, unless the
    // desktop places windows.
    void centreWhenFirstShown() { m_centreWhenShown = true; }

    // A completed click on the button with this index, after the repaint.
    virtual void skinButtonClicked(int index) = 0;
    // A press beside every button; moves the window unless a window wants otherwise.
    virtual void backgroundPressed(const QPoint &globalPos);

    void FormPaint(QPainter &painter) const;
    void FormMouseDown(int x, int y, const QPoint &globalPos);
    void FormMouseMove(int x, int y);
    void FormMouseUp(int x, int y);

    void showEvent(QShowEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

    QImage backgroundImage;

private:
    SkinButtonList m_skinButtons;
    bool m_centreWhenShown = false;
};
