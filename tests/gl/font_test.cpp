// Font atlases: baking, growth, the (type, size) cache and its reset; measuring and drawing text.
// The fixture's fonts/ holds DejaVu Sans under both of the program's font names.
#include "gl_fixture.h"

#include "render/font.h"
#include "render/matrix.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using gl_fixture::kHeight;
using gl_fixture::kWidth;
using gl_fixture::LogCapture;
using gl_fixture::read_pixels;

namespace {

// Checks the font atlas cache through font_find and the text drawing through font_render, against
// a real GL context. The fixture empties the cache and selects type 0 before each test, so atlas
// counts start from zero. Expected widths come from the glyph advances of the atlas under test,
// and expected atlas sizes from baking the same font file again with the glyph baker. Drawing
// tests render into a fresh frame, read the pixels back, and compare whole frames or the bounding
// box of the lit pixels. The current type is a global that font_find reads, so tests that change
// it set it before the lookup.
class FontTest : public GlTest {
  protected:
    void SetUp() override {
        GlTest::SetUp();
        font_init();
        font_reset();
        font_type = 0;
    }
    void TearDown() override {
        font_type = 0;
        GlTest::TearDown();
    }
};

// The cast keeps codes above 127 from becoming negative indices. There is no range check, so c
// must not lie below FONT_FIRST_CHAR.
float advance(FontAtlas* a, char c) {
    return a->glyphs[(unsigned char)c - FONT_FIRST_CHAR].xadvance;
}

float advance_of(const FontAtlas* a, int code) {
    return a->glyphs[font_code_slot(code)].xadvance;
}

float mark(const FontAtlas* a) {
    return a->glyphs[FONT_REPLACEMENT_SLOT].xadvance;
}

// The path is relative, so the working directory must hold fonts/. An unreadable file gives an
// empty string, not an error.
std::string font_bytes() {
    std::ifstream in("fonts/Fixedsys.ttf", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Whether all 224 glyphs fit an atlas of w x h at this pixel height, asked of the glyph baker.
bool fits(const std::string& font, float size, int w, int h) {
    // One byte per pixel. The pixels and glyph records are thrown away; only the baker's verdict
    // matters.
    std::vector<unsigned char> atlas((size_t)w * h);
    std::vector<BakedGlyph> glyphs(FONT_GLYPH_COUNT);
    GlyphFont* f = glyphs_open(reinterpret_cast<const unsigned char*>(font.data()), font.size(), nullptr);
    // A font that cannot be opened also counts as not fitting, so a false result means something
    // only beside a true one for the same bytes.
    if (!f) return false;
    const bool all = glyphs_bake(f, size, FONT_FIRST_CHAR, FONT_GLYPH_COUNT, atlas.data(), w, h, glyphs.data());
    glyphs_close(f);
    return all;
}

struct Box {
    // The start values are inverted so that the first lit pixel sets all four edges. A blank frame
    // keeps them, which is why callers check lit before trusting the box.
    int lit = 0, x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;
};

// Rows count from the bottom of the picture: y1 is the top edge of the text and y0 its lowest row.
Box lit_box(const std::vector<uint8_t>& p) {
    Box b;
    for (int y = 0; y < kHeight; y++)
        for (int x = 0; x < kWidth; x++) {
            const uint8_t* q = p.data() + ((size_t)y * kWidth + x) * 4;
            if (q[0] | q[1] | q[2]) {
                b.lit++;
                b.x0 = std::min(b.x0, x);
                b.y0 = std::min(b.y0, y);
                b.x1 = std::max(b.x1, x);
                b.y1 = std::max(b.y1, y);
            }
        }
    return b;
}

std::vector<uint8_t> render(float x, float y, float size, const std::string& text) {
    gl_fixture::reset_state();
    matrix_setup_2d(kWidth, kHeight);
    glColor3f(1, 1, 1);
    font_render(x, y, size, text.c_str());
    return read_pixels();
}

} // namespace

TEST_F(FontTest, SecondFindOfTheSameSizeReturnsTheCachedAtlas) {
    LogCapture log;
    FontAtlas* a = font_find(16);
    ASSERT_NE(a, nullptr);
    FontAtlas* b = font_find(16);
    EXPECT_EQ(a, b);
    EXPECT_EQ(font_cache_count(), 1);
    EXPECT_EQ(log.count("font texsize"), 1);
    char line[96];
    // The size is logged as a float with six decimals, hence 16.000000.
    snprintf(line, sizeof line, "font texsize: %i:%ipx [size 16.000000] type: 0", a->width, a->height);
    EXPECT_NE(log.text().find(line), std::string::npos) << log.text();
    EXPECT_TRUE(glIsTexture(a->texture_id));
    GLint w = 0, h = 0, format = 0;
    glBindTexture(GL_TEXTURE_2D, a->texture_id);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &h);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &format);
    glBindTexture(GL_TEXTURE_2D, 0);
    EXPECT_EQ(w, a->width);
    EXPECT_EQ(h, a->height);
    EXPECT_EQ(format, GL_ALPHA);

    FontAtlas* other = font_find(17);
    EXPECT_NE(other, a);
    EXPECT_EQ(font_cache_count(), 2);
}

TEST_F(FontTest, AtlasGrowsOneSideAtATimeUntilEveryGlyphFits) {
    const std::string font = font_bytes();
    int previous_area = 0;
    for (float size : {8.0f, 24.0f, 64.0f, 160.0f}) {
        SCOPED_TRACE(size);
        FontAtlas* a = font_find(size);
        ASSERT_NE(a, nullptr);
        // Doubling from 64 x 64, height first: every size on the way is square or twice as high.
        EXPECT_TRUE(a->width == a->height || a->height == 2 * a->width) << a->width << "x" << a->height;
        // A power of two has a single bit set: 128 & 127 is 0. The height needs no test of its
        // own, being equal to the width or twice it.
        EXPECT_EQ(a->width & (a->width - 1), 0);
        EXPECT_GE(a->width, 64);
        EXPECT_TRUE(fits(font, size, a->width, a->height));
        // The step before did not fit: 64x64 -> 64x128 -> 128x128 -> 128x256 -> ...; a square w x w
        // came from w/2 x w, and a w x 2w from w x w.
        if (a->width > 64 || a->height > 64) {
            int pw = a->width == a->height ? a->width / 2 : a->width;
            int ph = a->width == a->height ? a->height : a->width;
            EXPECT_FALSE(fits(font, size, pw, ph)) << pw << "x" << ph;
        }
        // Sizes ascend, so the area may not shrink, but two neighbouring sizes may share the same
        // atlas dimensions.
        EXPECT_GE(a->width * a->height, previous_area);
        previous_area = a->width * a->height;
    }
    EXPECT_GT(previous_area, 64 * 64) << "a large size grows the atlas";
}

TEST_F(FontTest, SizesWithGlyphsWiderThanTheFirstAtlasBakeWithoutStopping) {
    // At these sizes the widest glyphs are wider than 64 pixels, wider than the first atlas.
    for (float size : {96.0f, 300.0f}) {
        FontAtlas* a = font_find(size);
        ASSERT_NE(a, nullptr) << size;
        EXPECT_TRUE(fits(font_bytes(), size, a->width, a->height)) << size;
    }
}

TEST_F(FontTest, SecondFontIsBakedHalfAsLargeAgain) {
    LogCapture log;
    font_type = 1;
    FontAtlas* a = font_find(16);
    ASSERT_NE(a, nullptr);
    EXPECT_NE(log.text().find("[size 24.000000] type: 1"), std::string::npos) << log.text();
    EXPECT_EQ(font_find(16), a);
    font_type = 0;
    // Type 1 at 16 was baked at 16 x 1.5 = 24 pixels. Asking for type 0 at 24 bakes at that same
    // pixel size, so only the type can tell the two atlases apart.
    FontAtlas* b = font_find(24);
    EXPECT_NE(b, a) << "type is part of the key";
    EXPECT_EQ(font_cache_count(), 2);
    EXPECT_EQ(log.count("font texsize"), 2);
}

TEST_F(FontTest, ResetDropsEveryAtlasAndTheNextFindBakesAgain) {
    FontAtlas* a = font_find(20);
    ASSERT_NE(a, nullptr);
    // The texture name is copied out first, because the reset drops the atlas that holds it.
    GLuint old = a->texture_id;
    font_find(30);
    EXPECT_EQ(font_cache_count(), 2);
    font_reset();
    EXPECT_EQ(font_cache_count(), 0);
    EXPECT_FALSE(glIsTexture(old));
    LogCapture log;
    ASSERT_NE(font_find(20), nullptr);
    EXPECT_EQ(log.count("font texsize"), 1);
}

TEST_F(FontTest, LengthIsTheWidestLinePlusAnEighth) {
    const float size = 32;
    FontAtlas* a = font_find(size);
    ASSERT_NE(a, nullptr);
    struct Case {
        const char* text;
        float expected;
    } cases[] = {
        {"", size / 8},
        {"ab", advance(a, 'a') + advance(a, 'b') + size / 8},
        {"ab\nabc", advance(a, 'a') + advance(a, 'b') + advance(a, 'c') + size / 8},
        {"abc\nab", advance(a, 'a') + advance(a, 'b') + advance(a, 'c') + size / 8},
        // Letters beyond ASCII are measured with their own glyphs.
        {"M\xc3\xbcller", advance_of(a, 'M') + advance_of(a, 0xFC) + 2 * advance(a, 'l') + advance(a, 'e') +
                              advance(a, 'r') + size / 8},
        {"\xce\xbb\xd0\x96", advance_of(a, 0x3BB) + advance_of(a, 0x416) + size / 8},
        // Bytes that are no UTF-8, and control characters, take the mark's room: something is there.
        {"a\xe9\xff"
         "b",
         advance(a, 'a') + 2 * mark(a) + advance(a, 'b') + size / 8},
        {"a\tb\x01", advance(a, 'a') + mark(a) + advance(a, 'b') + mark(a) + size / 8},
        {"~\x7f", advance(a, '~') + mark(a) + size / 8},
    };
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(font_length(c.text, size), c.expected) << '"' << c.text << '"';
    EXPECT_FLOAT_EQ(font_length_n("abc", 2, size), advance(a, 'a') + advance(a, 'b') + size / 8);
}

TEST_F(FontTest, MetricsForTheUi) {
    FontAtlas* a = font_find(16);
    ASSERT_NE(a, nullptr);
    // The 2 is the eighth of size 16. The length argument of 2 leaves out the exclamation mark.
    float w = advance(a, 'H') + advance(a, 'i') + 2;
    EXPECT_EQ(font_text_width(0, 16, "Hi!", 2), (int)ceilf(w));
    EXPECT_EQ(font_text_height(0, 16, "Hi", -1), 16);
    EXPECT_EQ(font_text_height(0, 16, "a\nb", -1), 32);
    // Measuring in the second font leaves the current type alone.
    font_type = 0;
    font_text_width(1, 16, "Hi", -1);
    EXPECT_EQ(font_type, 0);
}

TEST_F(FontTest, RenderDrawsBelowTheTopLeftCornerInTheCurrentColour) {
    gl_fixture::reset_state();
    matrix_setup_2d(kWidth, kHeight);
    glColor3f(1, 0, 0);
    font_render(4, 40, 24, "H");
    std::vector<uint8_t> p = read_pixels();
    Box b = lit_box(p);
    ASSERT_GT(b.lit, 20);
    FontAtlas* a = font_find(24);
    EXPECT_GE(b.x0, 4);
    EXPECT_LE(b.x1, 4 + (int)ceilf(advance(a, 'H')));
    EXPECT_LE(b.y1, 40) << "nothing above the top";
    EXPECT_GE(b.y0, 40 - 24) << "a capital sits above the baseline, 0.75 x size below the top";
    // The baseline lies 24 x 0.75 = 18 below the top, at row 22; one row more is allowed for
    // rounding.
    EXPECT_LE(b.y0, 40 - 24 * 0.75f + 1);
    for (size_t i = 0; i < p.size(); i += 4)
        ASSERT_EQ(p[i + 1] | p[i + 2], 0) << "red text stays red";
    // Everything it switched on is off again.
    EXPECT_FALSE(glIsEnabled(GL_BLEND));
    EXPECT_FALSE(glIsEnabled(GL_TEXTURE_2D));
    EXPECT_FALSE(glIsEnabled(GL_VERTEX_ARRAY));
    EXPECT_FALSE(glIsEnabled(GL_TEXTURE_COORD_ARRAY));
    float tm[16];
    glGetFloatv(GL_TEXTURE_MATRIX, tm);
    // Elements 0 and 5 are the x and y scale; a scale left behind would distort the texture
    // coordinates of whatever is drawn next.
    EXPECT_EQ(tm[0], 1.0f);
    EXPECT_EQ(tm[5], 1.0f);
}

TEST_F(FontTest, NewlinesMoveDownBySizeAndEveryCharacterIsDrawn) {
    Box one = lit_box(render(4, 44, 16, "H"));
    Box two = lit_box(render(4, 44, 16, "\nH"));
    ASSERT_GT(one.lit, 0);
    EXPECT_EQ(two.y0, one.y0 - 16);
    EXPECT_EQ(two.x0, one.x0);
    // An accented letter is drawn, and not as its base letter.
    Box e = lit_box(render(4, 44, 16, "e"));
    Box acute = lit_box(render(4, 44, 16, "\xc3\xa9"));
    EXPECT_GT(acute.lit, e.lit) << "the accent is drawn";
    EXPECT_GT(acute.y1, e.y1) << "the accent reaches above the letter (rows count up)";
    EXPECT_NE(render(4, 44, 16, "\xc3\xa9"), render(4, 44, 16, "e"));
    // A stray byte shows the mark, not nothing.
    EXPECT_GT(lit_box(render(4, 44, 16, "\xff")).lit, 5);
    EXPECT_NE(render(4, 44, 16, "\xe9H\xff"), render(4, 44, 16, "H"));
}

TEST_F(FontTest, LongTextsAreDrawnInBatches) {
    // Spaces are glyphs too; the H after them lands in a later batch. Each must look like a
    // lone H on the second line.
    std::vector<uint8_t> expected = render(4, 44, 16, "\nH");
    ASSERT_GT(lit_box(expected).lit, 0);
    for (int spaces :
         {FONT_BATCH_GLYPHS - 1, FONT_BATCH_GLYPHS, FONT_BATCH_GLYPHS + 1, 3 * FONT_BATCH_GLYPHS + 5}) {
        std::string text(spaces, ' ');
        // The newline returns to the left edge, so the H lands in the same place however many
        // spaces precede it.
        text += "\nH";
        EXPECT_EQ(render(4, 44, 16, text), expected) << spaces << " spaces first";
    }
}

TEST_F(FontTest, SizeWhoseGlyphsNeedMoreThanTheLargestTextureIsRefusedOnce) {
    GLint max_side = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_side);
    ASSERT_GE(max_side, 1024);
    // Glyphs a quarter of the largest texture high: a few dozen of the 224 would fit in it.
    const float size = (float)max_side / 4;
    LogCapture log;
    GLuint next_name = 0;
    // Takes an unused texture name and gives it back, as a texture made by font_find would likely
    // get that name.
    glGenTextures(1, &next_name);
    glDeleteTextures(1, &next_name);
    EXPECT_EQ(font_find(size), nullptr);
    // The second request must be answered from the remembered refusal, without a second log line.
    EXPECT_EQ(font_find(size), nullptr);
    EXPECT_EQ(log.count("needs an atlas larger than"), 1) << log.text();
    EXPECT_EQ(log.count("font texsize"), 0);
    EXPECT_FALSE(glIsTexture(next_name)) << "no texture was made for it";
    // Without an atlas the length is plain 0; even the eighth of the size is not added.
    EXPECT_EQ(font_length("abc", size), 0.0f);
    std::vector<uint8_t> p = render(0, 40, size, "abc");
    for (uint8_t v : p)
        ASSERT_EQ(v, 0);
    // Other sizes are baked as ever, and a reset forgets the refusal with the atlases.
    EXPECT_NE(font_find(16), nullptr);
    font_reset();
    EXPECT_EQ(font_find(size), nullptr);
    // One refusal from before the reset and one after it; the lookups in between added none.
    EXPECT_EQ(log.count("needs an atlas larger than"), 2);
}
