// SPDX-License-Identifier: GPL-3.0-or-later
#include "window_region.h"

#include <gtest/gtest.h>

#include <QPainter>

#include <string>
#include <vector>

namespace {

// '#' is black (0,0,0), 'd' near-black (1,1,1), 'r' red, '.' white.
QImage maskFromArt(const std::vector<std::string> &rows)
{
    // The width comes from the first row, so every row must be at least that long. Any character
    // other than '#', 'd' or 'r' becomes white.
    QImage mask(int(rows.front().size()), int(rows.size()), QImage::Format_RGB32);
    for (int y = 0; y < mask.height(); ++y) {
        for (int x = 0; x < mask.width(); ++x) {
            const char c = rows[std::size_t(y)][std::size_t(x)];
            mask.setPixel(x, y,
                          c == '#'   ? qRgb(0, 0, 0)
                          : c == 'd' ? qRgb(1, 1, 1)
                          : c == 'r' ? qRgb(255, 0, 0)
                                     : qRgb(255, 255, 255));
        }
    }
    return mask;
}

// 'o' marks a pixel inside the region.
std::vector<std::string> regionArt(const QRegion &region, QSize size)
{
    // Turning the region back into art lets a failing EXPECT_EQ print the expected and actual
    // pictures row by row.
    std::vector<std::string> rows;
    for (int y = 0; y < size.height(); ++y) {
        std::string row;
        for (int x = 0; x < size.width(); ++x)
            row += region.contains(QPoint(x, y)) ? 'o' : '.';
        rows.push_back(row);
    }
    return rows;
}

// The name becomes the test's suffix. The mask and region art must have the same size.
struct RegionCase
{
    const char *name;
    std::vector<std::string> mask;
    std::vector<std::string> region;
};

class BuildWindowRegionTest : public testing::TestWithParam<RegionCase>
{
};

// Worked example, OrdinaryRowsInsideTheFrame row 0 "##....##": the first non-black pixel is x = 2,
// so the row starts at 3. The last non-black pixel is x = 5 and is left out, giving "...oo...".
TEST_P(BuildWindowRegionTest, GivesTheExpectedPixels)
{
    const RegionCase &c = GetParam();
    const QImage mask = maskFromArt(c.mask);
    EXPECT_EQ(regionArt(BuildWindowRegion(mask), mask.size()), c.region);
}

// Each row spans from one right of its first non-black pixel up to, not including, its last
// non-black pixel; the bottom vertex row closes the polygon and is never inside.
INSTANTIATE_TEST_SUITE_P(
    Masks, BuildWindowRegionTest,
    testing::Values(RegionCase{"OrdinaryRowsInsideTheFrame",
                               {"##....##", "#......#", "#......#", "#......#", "##....##"},
                               {"...oo...", "..oooo..", "..oooo..", "..oooo..", "........"}},
                    RegionCase{"BlackRowCopiesTheRowAbove",
                               {"##....##", "#......#", "########", "#......#", "##....##"},
                               {"...oo...", "..oooo..", "..oooo..", "..oooo..", "........"}},
                    RegionCase{"BlackRowsAtTheBottomEndTheWindowEarlier",
                               {"##....##", "#......#", "#......#", "########", "########"},
                               {"...oo...", "..oooo..", "........", "........", "........"}},
                    RegionCase{"BlackFirstRowsStayOutside",
                               {"########", "########", "#......#", "#......#", "##....##"},
                               {"........", "........", "..oooo..", "..oooo..", "........"}},
                    RegionCase{"AnyNonZeroColourIsInside",
                               {"#d....r#", "#d....r#", "#d....r#"},
                               {"..oooo..", "..oooo..", "........"}},
                    RegionCase{"OnePixelWideWindow", {".", ".", ".", "."}, {"o", "o", "o", "."}},
                    RegionCase{"AllBlackMaskIsEmpty", {"####", "####", "####"}, {"....", "....", "...."}}),
    [](const testing::TestParamInfo<RegionCase> &param) { return std::string(param.param.name); });

TEST(BuildWindowRegion, NullMaskGivesEmptyRegion)
{
    // A null image gives an empty region rather than a read of missing pixels.
    EXPECT_TRUE(BuildWindowRegion(QImage()).isEmpty());
}

// The mask has a black one-pixel frame and a white inside. Corner 1 sits at the top left and
// corner 4 at the bottom right, each at its own size, here x 8..9, y 4..7. Null corners leave the
// frame black.
TEST(ComposeWindowMask, FramesWhiteAndCopiesCornersAsTheyAre)
{
    QImage corner1(3, 3, QImage::Format_RGB32);
    corner1.fill(qRgb(10, 20, 30));
    corner1.setPixel(0, 0, qRgb(255, 255, 255));
    QImage corner4(2, 4, QImage::Format_RGB32);
    corner4.fill(qRgb(40, 50, 60));

    const QImage mask = composeWindowMask(QSize(10, 8), corner1, QImage(), QImage(), corner4);
    ASSERT_EQ(mask.size(), QSize(10, 8));
    // The top byte is masked off, since pixel() on RGB32 always carries 0xFF there.
    const auto at = [&mask](int x, int y) { return mask.pixel(x, y) & 0xFFFFFFu; };

    EXPECT_EQ(at(0, 0), 0xFFFFFFu) << "a corner pixel replaces the frame";
    // That is qRgb(10, 20, 30), corner 1's fill, copied without change.
    EXPECT_EQ(at(2, 2), 0x0A141Eu);
    EXPECT_EQ(at(3, 3), 0xFFFFFFu);
    EXPECT_EQ(at(8, 4), 0x28323Cu) << "corner 4 sits at the bottom right at its own size";
    EXPECT_EQ(at(9, 7), 0x28323Cu);
    // (7,7) is on the frame's bottom row, just left of corner 4.
    EXPECT_EQ(at(7, 7), 0u);
    EXPECT_EQ(at(9, 0), 0u) << "a missing corner leaves the frame";
    EXPECT_EQ(at(0, 7), 0u);
    EXPECT_EQ(at(5, 0), 0u);
    EXPECT_EQ(at(9, 3), 0u);
    EXPECT_EQ(at(5, 4), 0xFFFFFFu);
}

TEST(ComposeWindowMask, MainWindowRegionHasRoundedCornersAndOneColumnInset)
{
    // Column 0 stays black like the frame, so ordinary rows start at x = 2.
    const QImage c1 = maskFromArt({"#####.", "###...", "##....", "#.....", "#.....", "#....."});
    // Corner 2 is mirrored left to right for the top right, corner 3 top to bottom for the bottom
    // left, and corner 4 both ways for the bottom right.
    const QImage c2 = c1.mirrored(true, false);
    const QImage c3 = c1.mirrored(false, true);
    const QImage c4 = c1.mirrored(true, true);
    // The mask is 601 rows high because row 600 is the closing vertex row, which is never inside.
    // The window's last row is therefore 599.
    const QRegion region = BuildWindowRegion(composeWindowMask(QSize(800, 601), c1, c2, c3, c4));

    // Columns 0 and 799 are black. The first non-black pixel is x = 1, so rows start at 2, and the
    // last non-black pixel, x = 798, is left out, so rows end at 797.
    EXPECT_EQ(region.boundingRect(), QRect(QPoint(2, 0), QPoint(797, 599)));
    for (const int y : {3, 300, 597}) {
        SCOPED_TRACE(y);
        EXPECT_FALSE(region.contains(QPoint(1, y)));
        EXPECT_TRUE(region.contains(QPoint(2, y)));
        EXPECT_TRUE(region.contains(QPoint(797, y)));
        EXPECT_FALSE(region.contains(QPoint(798, y)));
    }
    const struct
    {
        int y, first, last;
    } corners[] = {{0, 6, 793}, {1, 4, 795}, {2, 3, 796}, {598, 3, 796}, {599, 4, 795}};
    for (const auto &row : corners) {
        SCOPED_TRACE(row.y);
        EXPECT_FALSE(region.contains(QPoint(row.first - 1, row.y)));
        EXPECT_TRUE(region.contains(QPoint(row.first, row.y)));
        EXPECT_TRUE(region.contains(QPoint(row.last, row.y)));
        EXPECT_FALSE(region.contains(QPoint(row.last + 1, row.y)));
    }
    EXPECT_FALSE(region.contains(QPoint(400, 600)));
}

} // namespace
