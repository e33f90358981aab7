// SPDX-License-Identifier: GPL-3.0-or-later
#include "skin_button.h"
#include "sound_player.h"

#include <gtest/gtest.h>

#include <QPainter>
#include <QStringList>
#include <QTemporaryDir>

#include <string>
#include <vector>

namespace {

// One frame is 10×8. A strip holds five frames side by side: four looks, then the mask.
constexpr int FrameW = 10;
constexpr int FrameH = 8;

// Each look sets a different channel and the background mixes all three, so a wrong frame or a
// copied mask shows up in the pixel values.
constexpr QRgb NormalLook = qRgb(0x10, 0x00, 0x00);
constexpr QRgb HoverLook = qRgb(0x00, 0x20, 0x00);
constexpr QRgb PressedLook = qRgb(0x00, 0x00, 0x40);
constexpr QRgb DisabledLook = qRgb(0x01, 0x01, 0x01);
constexpr QRgb Background = qRgb(0x8C, 0x6A, 0x35);
// A mask value that is neither black nor white shows that the mask is ANDed, not copied.
constexpr QRgb HalfMask = qRgb(0x0F, 0xF0, 0x3C);

// A strip whose looks are opaque in the left half and transparent (black) in the right
// half; the mask matches, except for one column of HalfMask at x = 2.
QImage makeStrip()
{
    // Starts all black, then paints the left half of each of the four look frames. The mask frame
    // at x 40..49 stays black on the left, where the look replaces the background, and turns white
    // on the right, where the background shows through.
    QImage strip(5 * FrameW, FrameH, QImage::Format_RGB32);
    strip.fill(Qt::black);
    const QRgb looks[] = {NormalLook, HoverLook, PressedLook, DisabledLook};
    for (int frame = 0; frame < 4; ++frame)
        for (int y = 0; y < FrameH; ++y)
            for (int x = 0; x < FrameW / 2; ++x)
                strip.setPixel(frame * FrameW + x, y, looks[frame]);
    for (int y = 0; y < FrameH; ++y) {
        for (int x = FrameW / 2; x < FrameW; ++x)
            strip.setPixel(4 * FrameW + x, y, qRgb(255, 255, 255));
        // Column 2 lies in the black left half. HalfMask there keeps only some of the background's
        // bits.
        strip.setPixel(4 * FrameW + 2, y, HalfMask);
    }
    return strip;
}

class SkinButtonTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        stripPath = dir.filePath(QStringLiteral("strip.bmp"));
        // Saved as BMP in a temporary folder, so each test loads the strip from a real file.
        ASSERT_TRUE(makeStrip().save(stripPath, "BMP"));
    }

    QTemporaryDir dir;
    QString stripPath;
    RecordingSoundPlayer sounds;
};

TEST_F(SkinButtonTest, LoadsTheStripAndKeepsTheFrameGeometry)
{
    SkinButtonList list(&sounds);
    list.Add(stripPath);
    // A missing file still takes a slot, as an empty button of width 0.
    list.Add(dir.filePath(QStringLiteral("missing.bmp")));
    ASSERT_EQ(list.count(), 2);

    const SkinButton *button = list.Get(0);
    ASSERT_NE(button, nullptr);
    // The width spans the whole strip, 5 × 10 = 50, while frameWidth gives one frame, 10.
    EXPECT_EQ(button->width(), 5 * FrameW);
    EXPECT_EQ(button->height(), FrameH);
    EXPECT_EQ(button->frameWidth(), FrameW);
    EXPECT_EQ(QPoint(button->x(), button->y()), QPoint(0, 0));
    EXPECT_TRUE(button->isEnabled());
    EXPECT_TRUE(button->isVisible());
    EXPECT_EQ(list.Get(1)->width(), 0);

    // Indexes outside 0..count-1 give nullptr from Get and are ignored by Place.
    EXPECT_EQ(list.Get(-1), nullptr);
    EXPECT_EQ(list.Get(2), nullptr);
    list.Place(2, 5, 5);
    list.Place(-1, 5, 5);
    list.Place(1, 7, 9);
    EXPECT_EQ(QPoint(list.Get(1)->x(), list.Get(1)->y()), QPoint(7, 9));
}

TEST_F(SkinButtonTest, HoldsAtMostFiftyButtons)
{
    SkinButtonList list(&sounds);
    // Capacity + 1 adds leave the count at 50; the extra one is dropped.
    for (int i = 0; i < SkinButtonList::Capacity + 1; ++i)
        list.Add(stripPath);
    EXPECT_EQ(list.count(), 50);
    EXPECT_EQ(list.Get(50), nullptr);
}

TEST_F(SkinButtonTest, EmptyButtonsAreNeverHitNorDrawn)
{
    const QString narrow = dir.filePath(QStringLiteral("narrow.bmp"));
    // A 4-pixel-wide image is too narrow for a strip of five frames.
    QImage tooNarrow(4, FrameH, QImage::Format_RGB32);
    tooNarrow.fill(Qt::white);
    ASSERT_TRUE(tooNarrow.save(narrow, "BMP"));

    SkinButtonList list(&sounds);
    list.Add(dir.filePath(QStringLiteral("missing.bmp")));
    list.Add(narrow);
    for (int i = 0; i < 2; ++i) {
        list.Place(i, 0, 0);
        EXPECT_FALSE(list.Get(i)->contains(1, 1));
        EXPECT_FALSE(list.Get(i)->contains(2, 3));
    }
    // Neither empty button is hit by any check, nothing is drawn over the background, and no sound
    // plays.
    EXPECT_EQ(list.PressCheck(1, 1), -1);
    EXPECT_EQ(list.HoverCheck(1, 1), -1);
    EXPECT_EQ(list.ReleaseCheck(1, 1), -1);

    QImage surface(20, 20, QImage::Format_RGB32);
    surface.fill(Background);
    QPainter painter(&surface);
    list.DrawAll(painter);
    painter.end();
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x)
            ASSERT_EQ(surface.pixel(x, y), Background) << x << "," << y;
    EXPECT_TRUE(sounds.played().isEmpty());
}

struct DrawCase
{
    const char *name;
    bool enabled, visible, hover, pressed;
    QRgb look; // 0: the background stays untouched
};

class SkinButtonDrawTest : public SkinButtonTest, public testing::WithParamInterface<DrawCase>
{
};

TEST_P(SkinButtonDrawTest, AndsTheMaskThenOrsTheLook)
{
    const DrawCase &c = GetParam();
    SkinButtonList list(&sounds);
    list.Add(stripPath);
    list.Place(0, 5, 3);
    // Drive the flags the way a window does: press and hover inside, then leave if needed.
    if (c.pressed)
        list.PressCheck(8, 6);
    // PressCheck alone leaves the hover flag clear, as the assertions below require. So a
    // pressed-only case draws a pressed button away from the mouse.
    if (c.hover)
        list.HoverCheck(8, 6);
    SkinButton *button = list.Get(0);
    button->setEnabled(c.enabled);
    button->setVisible(c.visible);
    ASSERT_EQ(button->isPressed(), c.pressed);
    ASSERT_EQ(button->isHovered(), c.hover);

    QImage surface(30, 20, QImage::Format_RGB32);
    surface.fill(Background);
    QPainter painter(&surface);
    // SourceOver is set before and checked after, so DrawAll must leave the painter's composition
    // mode as it found it.
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    list.DrawAll(painter);
    EXPECT_EQ(painter.compositionMode(), QPainter::CompositionMode_SourceOver);
    painter.end();

    for (int y = 0; y < surface.height(); ++y) {
        for (int x = 0; x < surface.width(); ++x) {
            // Maps a surface pixel to a frame pixel, since the button was placed at (5, 3).
            const int fx = x - 5;
            const int fy = y - 3;
            QRgb expected = Background;
            if (c.look != 0 && fx >= 0 && fx < FrameW && fy >= 0 && fy < FrameH) {
                // For NormalLook the mask column gives (0x8C6A35 & 0x0FF03C) | 0x100000 = 0x0C6034
                // | 0x100000 = 0x1C6034.
                if (fx == 2)
                    expected = (Background & HalfMask) | c.look;
                else if (fx < FrameW / 2)
                    expected = c.look;
            }
            // Only the RGB bits are compared, leaving out the alpha byte.
            ASSERT_EQ(surface.pixel(x, y) & 0xFFFFFFu, expected & 0xFFFFFFu) << x << "," << y;
        }
    }
}

// A pressed button shows the pressed look only while hovered, and the normal look otherwise.
// Disabled beats both, and hidden draws nothing.
INSTANTIATE_TEST_SUITE_P(
    Looks, SkinButtonDrawTest,
    testing::Values(DrawCase{"Normal", true, true, false, false, NormalLook},
                    DrawCase{"Hover", true, true, true, false, HoverLook},
                    DrawCase{"PressedUnderTheMouse", true, true, true, true, PressedLook},
                    DrawCase{"PressedAwayFromTheMouseLooksNormal", true, true, false, true, NormalLook},
                    DrawCase{"DisabledWinsOverHoverAndPress", false, true, true, true, DisabledLook},
                    DrawCase{"HiddenDrawsNothing", true, false, true, false, 0}),
    [](const testing::TestParamInfo<DrawCase> &param) { return std::string(param.param.name); });

// One mouse event or state change and the index the check must return.
struct Step
{
    // Press, Hover and Release call the matching check. The other kinds change a button's state.
    enum Kind { Press, Hover, Release, Disable, Enable, Hide, Show } kind;
    int x = 0; // the button index for state changes
    int y = 0;
    // The index the check should return; -1 means none.
    int expect = -1;
};

struct MouseCase
{
    const char *name;
    std::vector<Step> steps;
    // The indexes expected to carry the pressed and hovered flags after the last step, in
    // ascending order.
    std::vector<int> pressedAfter;
    std::vector<int> hoveredAfter;
    // The sounds expected to have played, in order.
    QStringList sounds;
};

// The hover and click sounds, as the buttons report them to the recording player.
const QString Move = QStringLiteral("Sound/move.wav");
const QString Click = QStringLiteral("Sound/button.wav");

class SkinButtonMouseTest : public SkinButtonTest, public testing::WithParamInterface<MouseCase>
{
};

// Buttons 0 and 1 touch (x 0..9 and 10..19); 2 and 3 overlap (x 40..49 and 45..54); all at y 0..7.
TEST_P(SkinButtonMouseTest, FollowsTheSequence)
{
    const MouseCase &c = GetParam();
    SkinButtonList list(&sounds);
    const int xs[] = {0, 10, 40, 45};
    for (int i = 0; i < 4; ++i) {
        list.Add(stripPath);
        list.Place(i, xs[i], 0);
    }
    // Numbers the steps so a failing expectation names the step it came from.
    int n = 0;
    for (const Step &s : c.steps) {
        SCOPED_TRACE(testing::Message() << "step " << n++);
        switch (s.kind) {
        case Step::Press:
            EXPECT_EQ(list.PressCheck(s.x, s.y), s.expect);
            break;
        case Step::Hover:
            EXPECT_EQ(list.HoverCheck(s.x, s.y), s.expect);
            break;
        case Step::Release:
            EXPECT_EQ(list.ReleaseCheck(s.x, s.y), s.expect);
            break;
        case Step::Disable:
        case Step::Enable:
            list.Get(s.x)->setEnabled(s.kind == Step::Enable);
            break;
        case Step::Hide:
        case Step::Show:
            list.Get(s.x)->setVisible(s.kind == Step::Show);
            break;
        }
    }
    // After the steps, every button's flags are gathered by index and compared with the case.
    std::vector<int> pressed, hovered;
    for (int i = 0; i < list.count(); ++i) {
        if (list.Get(i)->isPressed())
            pressed.push_back(i);
        if (list.Get(i)->isHovered())
            hovered.push_back(i);
    }
    EXPECT_EQ(pressed, c.pressedAfter);
    EXPECT_EQ(hovered, c.hoveredAfter);
    EXPECT_EQ(sounds.played(), c.sounds);
}

using S = Step;
// The cases fix the hit rules. Button 0 answers for x 1..9 and y 1..7, so its left column and top
// row miss. Overlaps go to the lower index. A release clicks only the pressed, enabled button it
// lands on. Entering plays the move sound, while leaving is silent. Each HoverCheck reports a
// single change, lowest index first, so moving from button 1 to 0 returns 0 and leaves both
// hovered until the next move.
INSTANTIATE_TEST_SUITE_P(
    Sequences, SkinButtonMouseTest,
    testing::Values(
        MouseCase{"ClickPlaysTheClickSound", {{S::Press, 5, 4, 0}, {S::Release, 6, 5, 0}}, {}, {}, {Click}},
        MouseCase{
            "DragOutAndReleaseOutsideIsNoClick", {{S::Press, 5, 4, 0}, {S::Release, 30, 4, -1}}, {}, {}, {}},
        MouseCase{
            "ReleaseOverAnotherButtonIsNoClick", {{S::Press, 5, 4, 0}, {S::Release, 15, 4, -1}}, {}, {}, {}},
        MouseCase{"ReleaseClearsEveryPressedFlag",
                  {{S::Press, 5, 4, 0}, {S::Press, 15, 4, 1}, {S::Release, 15, 4, 1}},
                  {},
                  {},
                  {Click}},
        MouseCase{"ReleaseWithoutPressIsNoClick", {{S::Release, 5, 4, -1}}, {}, {}, {}},
        MouseCase{
            "OverlapGoesToTheLowerIndex", {{S::Press, 47, 4, 2}, {S::Release, 47, 4, 2}}, {}, {}, {Click}},
        MouseCase{"OverlapPressMarksOnlyTheLowerIndex", {{S::Press, 47, 4, 2}}, {2}, {}, {}},
        MouseCase{"LeftAndTopEdgesAreOutside",
                  {{S::Press, 0, 4, -1}, {S::Press, 5, 0, -1}, {S::Press, 10, 4, -1}, {S::Hover, 40, 4, -1}},
                  {},
                  {},
                  {}},
        MouseCase{"LastColumnAndRowAreInside", {{S::Press, 9, 7, 0}, {S::Hover, 19, 7, 1}}, {0}, {1}, {Move}},
        MouseCase{"DisabledWhilePressedKeepsTheFlag",
                  {{S::Press, 5, 4, 0}, {S::Disable, 0}, {S::Release, 5, 4, -1}},
                  {0},
                  {},
                  {}},
        MouseCase{"ReEnabledPressedButtonClicksOnTheNextRelease",
                  {{S::Press, 5, 4, 0},
                   {S::Disable, 0},
                   {S::Release, 30, 4, -1},
                   {S::Enable, 0},
                   {S::Release, 5, 4, 0}},
                  {},
                  {},
                  {Click}},
        MouseCase{"HiddenWhilePressedKeepsTheFlag",
                  {{S::Press, 5, 4, 0}, {S::Hide, 0}, {S::Release, 5, 4, -1}, {S::Press, 5, 4, -1}},
                  {0},
                  {},
                  {}},
        MouseCase{"DisabledButtonIgnoresTheMouse",
                  {{S::Disable, 2}, {S::Hover, 47, 4, 3}, {S::Press, 47, 4, 3}, {S::Release, 47, 4, 3}},
                  {},
                  {3},
                  {Move, Click}},
        MouseCase{"HoverEntersOnceAndLeaves",
                  {{S::Hover, 5, 4, 0}, {S::Hover, 6, 5, -1}, {S::Hover, 30, 4, 0}, {S::Hover, 31, 4, -1}},
                  {},
                  {},
                  {Move}},
        MouseCase{"MovingRightChangesOnlyTheFirstButton",
                  {{S::Hover, 5, 4, 0}, {S::Hover, 15, 4, 0}, {S::Hover, 15, 4, 1}},
                  {},
                  {1},
                  {Move, Move}},
        MouseCase{"MovingLeftHighlightsBothForOneMove",
                  {{S::Hover, 15, 4, 1}, {S::Hover, 5, 4, 0}},
                  {},
                  {0, 1},
                  {Move, Move}},
        MouseCase{"PressedButtonLeftAndReenteredClicks",
                  {{S::Press, 5, 4, 0},
                   {S::Hover, 5, 4, 0},
                   {S::Hover, 30, 4, 0},
                   {S::Hover, 5, 4, 0},
                   {S::Release, 5, 4, 0}},
                  {},
                  {0},
                  {Move, Move, Click}}),
    [](const testing::TestParamInfo<MouseCase> &param) { return std::string(param.param.name); });

} // namespace
