// The block colour palette: the cell colours, the search order, the wrapping steps and the grey
// that a colour from outside the palette becomes.
#include "options/input.h"
#include "game/palette.h"

#include <gtest/gtest.h>

namespace {

// Red goes in the lowest byte: rgb(95, 47, 0) is 95 + 47 * 256 = 12127. Channels must be 0 to 255,
// or their extra bits spill into the next one.
uint32_t rgb(int r, int g, int b) {
    return (uint32_t)r | (uint32_t)g << 8 | (uint32_t)b << 16;
}

TEST(Palette, CellColours) {
    struct Case {
        int x, y;
        uint32_t color;
    } cases[] = {
        {0, 0, rgb(15, 15, 15)},
        {3, 0, rgb(111, 111, 111)},
        {7, 0, rgb(239, 239, 239)},
        {0, 1, rgb(31, 0, 0)},
        {3, 1, rgb(223, 0, 0)},
        {4, 1, rgb(255, 31, 31)},
        {7, 1, rgb(255, 223, 223)},
        {1, 2, rgb(95, 47, 0)},
        {5, 2, rgb(255, 175, 95)},
        {2, 5, rgb(0, 159, 159)},
        {6, 6, rgb(159, 159, 255)},
        {4, 7, rgb(255, 31, 255)},
        {-1, 0, 0},
        {0, 8, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(palette_color(c.x, c.y), c.color) << c.x << "," << c.y;
}

// Searching for a cell's colour must lead back to that cell. This also proves that no two cells
// share a colour, since the search would give one position for both.
TEST(Palette, EveryCellIsFoundWhereItIs) {
    for (int y = 0; y < PALETTE_SIZE; y++) {
        for (int x = 0; x < PALETTE_SIZE; x++) {
            // Reset for each cell, so a position left over from the cell before can't pass as a
            // result.
            int fx = -1, fy = -1;
            ASSERT_TRUE(palette_find(palette_color(x, y), &fx, &fy));
            EXPECT_EQ(fx, x);
            EXPECT_EQ(fy, y);
        }
    }
    int fx, fy;
    EXPECT_FALSE(palette_find(rgb(1, 2, 3), &fx, &fy));
}

TEST(Palette, StepsWrapAroundBothAxes) {
    struct Case {
        int x, y, action, to_x, to_y;
    } cases[] = {
        {0, 0, ACTION_COLOR_UP, 0, 7},    {0, 0, ACTION_COLOR_LEFT, 7, 0}, {0, 0, ACTION_COLOR_DOWN, 0, 1},
        {0, 0, ACTION_COLOR_RIGHT, 1, 0}, {7, 7, ACTION_COLOR_DOWN, 7, 0}, {7, 7, ACTION_COLOR_RIGHT, 0, 7},
        {3, 4, ACTION_COLOR_UP, 3, 3},    {3, 4, ACTION_COLOR_LEFT, 2, 4},
    };
    for (const Case& c : cases) {
        uint32_t from = palette_color(c.x, c.y);
        // The step takes a colour, not a position, so the cell's colour is split into red, green
        // and blue bytes, the reverse of rgb().
        uint8_t in[3] = {(uint8_t)(from & 0xFF), (uint8_t)(from >> 8 & 0xFF), (uint8_t)(from >> 16)};
        uint8_t out[3] = {};
        ASSERT_TRUE(palette_step_color(in, c.action, out));
        EXPECT_EQ(rgb(out[0], out[1], out[2]), palette_color(c.to_x, c.to_y))
            << "from " << c.x << "," << c.y << " action " << c.action;
    }
}

TEST(Palette, ColourOutsideThePaletteBecomesGrey) {
    for (int action : {ACTION_COLOR_UP, ACTION_COLOR_DOWN, ACTION_COLOR_LEFT, ACTION_COLOR_RIGHT}) {
        const uint8_t in[3] = {1, 2, 3};
        uint8_t out[3] = {};
        // The result is false, yet out is still filled: 111 in all channels is the colour of cell
        // (3, 0), so a further step starts inside the palette.
        EXPECT_FALSE(palette_step_color(in, action, out));
        EXPECT_EQ(rgb(out[0], out[1], out[2]), rgb(111, 111, 111));
    }
}

} // namespace
