// Font files of the game folder (fonts/*.ttf), which a player can replace or damage: the bytes go
// through what font_init does with them (font_open), then, at one of the sizes the game draws text
// at, through what font_find does before the upload (font_bake) and what font_render does with
// each glyph (font_glyph_vertices). Nothing may crash; a baked atlas must hold every glyph inside
// it and every vertex must point into it. The size is picked by the input's length, so every size
// is reached while an input costs one bake: baking is nearly all of the time an input takes.
//
// Seeds (fuzz/corpus/font/): subsets of Debian's DejaVu fonts without their names (all of ASCII
// with two composite letters, and six glyphs of the monospaced bold face), and copies of the
// smaller one with a line one font unit high, cut short, without a character map, and with its
// glyph locations scrambled.
#include "fuzz_util.h"
#include "render/font.h"

#include <cstdint>
#include <cstring>

namespace {

// The pixel heights of the game's text at its default 800 x 600 window: the second font's 8 (drawn
// 1.5 times larger), the menus' 16, the overlay's 18, 20, 27 and 53, and the name tags' 64.
constexpr float kSizes[] = {12.0f, 16.0f, 18.0f, 20.0f, 27.0f, 53.0f, 64.0f};

// The largest texture of a modest GL. The code is the same under any limit; a larger one only lets
// damaged fonts bake slower into larger atlases.
constexpr int kMaxSide = 4096;

void check_bake(const FontBake& bake, float size) {
    FUZZ_CHECK(bake.glyphs != nullptr && bake.pixels != nullptr);
    FUZZ_CHECK(bake.width >= 64 && bake.height >= 64 && bake.width <= kMaxSide && bake.height <= kMaxSide);
    for (int i = 0; i < FONT_GLYPH_COUNT; i++) {
        const BakedGlyph& g = bake.glyphs[i];
        FUZZ_CHECK(g.x0 <= g.x1 && g.y0 <= g.y1);
        FUZZ_CHECK(g.x0 >= 1 && g.y0 >= 1 && g.x1 < bake.width && g.y1 < bake.height);
    }
    // Every glyph of the range laid out on one line, as font_render lays out text.
    float pen_x = 0.0f, pen_y = 0.75f * size;
    int16_t v[12], tc[12];
    for (int i = 0; i < FONT_GLYPH_COUNT; i++) {
        font_glyph_vertices(bake.glyphs, bake.width, bake.height, i, 600.0f, &pen_x, &pen_y, v, tc);
        for (int k = 0; k < 12; k++)
            FUZZ_CHECK(tc[k] >= 0 && tc[k] <= 8192);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_quiet_log();
    char reason[160];
    memset(reason, 0x55, sizeof reason);
    GlyphFont* font = font_open(data, size, kMaxSide, reason, sizeof reason);
    if (!font) {
        FUZZ_CHECK(memchr(reason, 0, sizeof reason) != nullptr && reason[0] != 0);
        return 0;
    }
    const float px = kSizes[size % (sizeof kSizes / sizeof kSizes[0])];
    FontBake bake;
    if (font_bake(font, px, kMaxSide, &bake)) {
        check_bake(bake, px);
        font_bake_free(&bake);
    } else {
        FUZZ_CHECK(bake.glyphs == nullptr && bake.pixels == nullptr);
    }
    glyphs_close(font);
    return 0;
}
