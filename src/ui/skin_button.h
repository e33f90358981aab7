// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QAbstractButton>
#include <QImage>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

class QPainter;
class SoundPlayer;

// A clickable image painted by its window onto the window's own surface. The image is a
// strip of five equal frames: normal, hover, pressed, disabled, and a mask that is black
// where the button is opaque and white where the background shows through. The look frames
// are black where the button is transparent.
class SkinButton
{
public:
    static constexpr int FrameCount = 5;

    // A missing or unreadable file leaves the button empty: never drawn, never hit.
    explicit SkinButton(const QString &imagePath);

    int width() const { return m_width; }
    int height() const { return m_height; }
    int frameWidth() const { return m_width / FrameCount; }
    int x() const { return m_x; }
    int y() const { return m_y; }
    bool isHovered() const { return m_hover != 0; }
    bool isPressed() const { return m_pressed != 0; }
    bool isEnabled() const { return m_enabled != 0; }
    bool isVisible() const { return m_visible != 0; }
    void setEnabled(bool enabled);
    void setVisible(bool visible);
    QRect rect() const { return QRect(m_x, m_y, frameWidth(), m_height); }

    // The widget that stands for the button to the keyboard and to screen readers; it follows
    // the button's place, visibility and enabled state from then on.
    void setStandIn(QWidget *standIn);
    QWidget *standIn() const { return m_standIn; }

    // Strict on the left and top: the button's first column and first row are outside.
    bool contains(int mx, int my) const;
    // The mask ANDed onto the surface, then the current look ORed over it. Needs a raster
    // surface (a QImage or a widget's backing store) in an RGB32 format.
    void draw(QPainter &painter) const;

private:
    friend class SkinButtonList;

    void updateStandIn();

    QImage m_image;
    QPointer<QWidget> m_standIn;
    std::int32_t m_width = 0;
    std::int32_t m_height = 0;
    std::int32_t m_x = 0;
    std::int32_t m_y = 0;
    std::uint8_t m_hover = 0;
    std::uint8_t m_pressed = 0;
    std::uint8_t m_enabled = 1;
    std::uint8_t m_visible = 1;
};

// What the keyboard and screen readers see of a skin button, which is only pixels of its
// window: a widget over it with the button's name, which takes focus by Tab, shows it with a
// dotted frame, and clicks on Space, Return or a screen reader's press. The mouse goes through
// it to the window, whose button list keeps handling it.
class SkinButtonStandIn : public QAbstractButton
{
    Q_OBJECT

public:
    SkinButtonStandIn(const QString &name, QWidget *window);

protected:
    void paintEvent(QPaintEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
};

// The buttons of one window, in creation order; a button's index is how the window tells
// clicks apart. Hover and click sounds go to the given player (none: silent).
class SkinButtonList
{
public:
    static constexpr int Capacity = 50;
    static inline const QString HoverSound = QStringLiteral("Sound/move.wav");
    static inline const QString ClickSound = QStringLiteral("Sound/button.wav");

    explicit SkinButtonList(SoundPlayer *sounds = nullptr);
    ~SkinButtonList();
    SkinButtonList(const SkinButtonList &) = delete;
    SkinButtonList &operator=(const SkinButtonList &) = delete;

    // Appends a button with the image at the path; ignored once the list is full.
    void Add(const QString &imagePath);
    // Ignored for an index the list does not hold.
    void Place(int index, int x, int y);
    // nullptr when index is out of range.
    SkinButton *Get(int index) const;
    int count() const { return int(m_buttons.size()); }

    void DrawAll(QPainter &painter) const;

    // Each returns the index of the button whose state changed (see below), or -1; the window
    // repaints after any index. Disabled and hidden buttons never answer and keep their flags.
    // Press: the first button under the point becomes pressed.
    int PressCheck(int mx, int my);
    // Hover: the first button whose hover flag changes, entering plays the hover sound.
    int HoverCheck(int mx, int my);
    // Release: every button loses its pressed flag; a pressed button under the point is
    // clicked and plays the click sound. Returns the last button clicked.
    int ReleaseCheck(int mx, int my);

private:
    SoundPlayer *m_sounds;
    std::vector<std::unique_ptr<SkinButton>> m_buttons;
};
