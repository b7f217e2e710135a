// The GL-free parts of the texture module: target sizes, bilinear resampling, procedural pixels.
#include "game/palette.h"
#include "render/texture.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

struct Rgba {
    int r, g, b, a;
};

Rgba at(const uint8_t* p, int w, int x, int y) {
    const uint8_t* q = p + ((size_t)y * w + x) * 4;
    return {q[0], q[1], q[2], q[3]};
}

// A 3 x 2 image whose red channel is 10 x the linear index and green 200 - 10 x the index.
uint8_t* ramp3x2() {
    auto* p = static_cast<uint8_t*>(malloc(3 * 2 * 4));
    for (int k = 0; k < 6; k++) {
        p[k * 4 + 0] = (uint8_t)(10 * k);
        p[k * 4 + 1] = (uint8_t)(200 - 10 * k);
        p[k * 4 + 2] = 0;
        p[k * 4 + 3] = 255;
    }
    return p;
}

} // namespace

TEST(TextureSize, Targets) {
    struct Case {
        int w, h, limit;
        bool npot;
        bool changes;
        int new_w, new_h;
    } cases[] = {
        {300, 200, 16384, false, true, 512, 256}, {300, 200, 16384, true, false, 300, 200},
        {256, 64, 16384, false, false, 256, 64},  {1, 1, 16384, false, false, 1, 1},
        {16385, 1, 16384, true, true, 16384, 1},  {16385, 1, 16384, false, true, 16384, 1},
        {5000, 3, 4096, true, true, 4096, 3},     {5000, 3, 4096, false, true, 4096, 4},
        {3, 2, 16384, false, true, 4, 2},
    };
    for (const Case& c : cases) {
        int w = 0, h = 0;
        EXPECT_EQ(texture_target_size(c.w, c.h, c.limit, c.npot, &w, &h), c.changes) << c.w << "x" << c.h;
        EXPECT_EQ(w, c.new_w) << c.w << "x" << c.h << " npot " << c.npot;
        EXPECT_EQ(h, c.new_h) << c.w << "x" << c.h << " npot " << c.npot;
    }
}

TEST(TextureResample, WidensByLinearIndexNeighbours) {
    uint8_t* src = ramp3x2();
    uint8_t* out = texture_resample(src, 3, 2, 4, 2);
    // sx = i / 4 * 3: 0, 0.75, 1.5, 2.25. The right neighbour of (2, 0) is (0, 1), index 3, and
    // the one of the last pixel is the last pixel itself.
    const int red[2][4] = {{0, 7, 15, 22}, {30, 37, 45, 50}};
    for (int y = 0; y < 2; y++)
        for (int x = 0; x < 4; x++) {
            Rgba p = at(out, 4, x, y);
            EXPECT_EQ(p.r, red[y][x]) << x << "," << y;
            EXPECT_EQ(p.a, 255) << x << "," << y;
        }
    // Green falls where red rises; truncation goes downward on both.
    EXPECT_EQ(at(out, 4, 1, 0).g, 192); // 0.25 * 200 + 0.75 * 190 = 192.5
    EXPECT_EQ(at(out, 4, 3, 0).g, 177); // 0.75 * 180 + 0.25 * 170 = 177.5
    free(out);
    free(src);
}

TEST(TextureResample, VerticalBlendAndClampToTheLastPixel) {
    uint8_t* src = ramp3x2();
    uint8_t* out = texture_resample(src, 3, 2, 4, 4);
    // (1, 1): sx 0.75, sy 0.5 -> 0.125 * 0 + 0.375 * 10 + 0.375 * 40 + 0.125 * 30 = 22.5
    EXPECT_EQ(at(out, 4, 1, 1).r, 22);
    // (0, 3): sx 0, sy 1.5 -> half of pixel 3 (30) and half of index 6, which is past the end
    // and so the last pixel (50): 40.
    EXPECT_EQ(at(out, 4, 0, 3).r, 40);
    // (3, 3): every neighbour is past the end.
    EXPECT_EQ(at(out, 4, 3, 3).r, 50);
    free(out);
    free(src);
}

TEST(TextureResample, Shrinks) {
    auto* src = static_cast<uint8_t*>(calloc(4 * 1 * 4, 1));
    for (int k = 0; k < 4; k++)
        src[k * 4] = (uint8_t)(k * 60 + 10);
    uint8_t* out = texture_resample(src, 4, 1, 2, 1);
    EXPECT_EQ(at(out, 2, 0, 0).r, 10);
    EXPECT_EQ(at(out, 2, 1, 0).r, 130);
    free(out);
    free(src);
}

TEST(TexturePalette, ColoursFollowTheRowBaseAndColumnRule) {
    const uint32_t row1[8] = {0x00001F, 0x00005F, 0x00009F, 0x0000DF, 0x1F1FFF, 0x5F5FFF, 0x9F9FFF, 0xDFDFFF};
    for (int c = 0; c < 8; c++)
        EXPECT_EQ(palette_color(c, 1), row1[c]) << "column " << c;
    EXPECT_EQ(palette_color(0, 0), 0x0F0F0Fu);
    EXPECT_EQ(palette_color(7, 0), 0xEFEFEFu);
    // Orange (31, 15, 0) in column 5: red clamps, green 15 + 10 * 16, blue 64 * 5 - 225.
    EXPECT_EQ(palette_color(5, 2), 0x5FAFFFu);
    // Blue in column 3 keeps its zero channels at 0.
    EXPECT_EQ(palette_color(3, 6), 0xDF0000u);
}

TEST(TexturePalette, CellsHoldASixPixelSquareTopLeft) {
    uint8_t* p = texture_palette_pixels();
    for (int r = 0; r < 8; r++)
        for (int c = 0; c < 8; c++) {
            uint32_t colour = palette_color(c, r);
            Rgba in = at(p, 64, c * 8 + 5, r * 8 + 5);
            EXPECT_EQ(in.r, (int)(colour & 0xFF));
            EXPECT_EQ(in.g, (int)((colour >> 8) & 0xFF));
            EXPECT_EQ(in.b, (int)((colour >> 16) & 0xFF));
            EXPECT_EQ(in.a, 255);
            for (Rgba gap : {at(p, 64, c * 8 + 6, r * 8), at(p, 64, c * 8, r * 8 + 6),
                             at(p, 64, c * 8 + 7, r * 8 + 7)}) {
                EXPECT_EQ(gap.r + gap.g + gap.b + gap.a, 0) << c << "," << r;
            }
        }
    free(p);
}

TEST(TextureFog, GreyGrowsWithDistanceFromTheCentre) {
    uint8_t* p = texture_fog_pixels();
    struct Case {
        int row, column, grey;
    } cases[] = {
        {256, 256, 0},   // the centre
        {256, 384, 127}, // 128 / 512 * 510 = 127.5
        {356, 331, 124}, // distance 125
        {0, 256, 255},   // distance 256 reaches white
        {0, 0, 255},     // beyond
        {511, 511, 255},
    };
    for (const Case& c : cases) {
        Rgba px = at(p, 512, c.column, c.row);
        EXPECT_EQ(px.r, c.grey) << c.row << "," << c.column;
        EXPECT_EQ(px.g, c.grey);
        EXPECT_EQ(px.b, c.grey);
        EXPECT_EQ(px.a, 255);
    }
    free(p);
}
