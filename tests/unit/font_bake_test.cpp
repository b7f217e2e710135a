// Fonts without the GL: opening and refusing font bytes, the metrics and packing of baked glyphs,
// the planned atlas and its bound, and the 16-bit vertices of a glyph.
#include "font_files.h"
#include "format/glyphs.h"
#include "render/font.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <cmath>
#include <string>
#include <vector>

namespace {

// DejaVu Sans: ascender 1901 and descender -483 font units, so a pixel height h scales by
// h / 2384.
constexpr float kDejaVuLine = 1901.0f + 483.0f;

// The range the glyph module's tests bake: codes 31..254.
constexpr int kRange = 224;

struct OpenFont {
    std::string bytes;
    GlyphFont* font = nullptr;
    explicit OpenFont(std::string b) : bytes(std::move(b)) {
        font = glyphs_open(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), nullptr);
    }
    ~OpenFont() { glyphs_close(font); }
    OpenFont(const OpenFont&) = delete;
    OpenFont& operator=(const OpenFont&) = delete;
};

std::string renamed_table(std::string b, const char* tag, const char* as) {
    for (unsigned i = 0; i < 64 && 12 + 16 * (i + 1) <= b.size(); i++)
        if (b.compare(12 + 16 * i, 4, tag, 4) == 0) b.replace(12 + 16 * i, 4, as, 4);
    return b;
}

const BakedGlyph& glyph(const std::vector<BakedGlyph>& g, unsigned char c) {
    return g[(size_t)(c - FONT_FIRST_CHAR)];
}

} // namespace

TEST(GlyphsOpen, RefusesWhatIsNoFontItCanDraw) {
    const std::string sans = font_file_bytes(kDejaVuSans);
    ASSERT_GT(sans.size(), 100000u);
    struct Case {
        const char* name;
        std::string bytes;
        const char* reason;
    } cases[] = {
        {"empty", "", "it is empty or too large"},
        {"text", "this is not a font, but it is long enough to look at", "it is not a font"},
        {"table directory only", sans.substr(0, 12 + 16 * 4), "it is not a font"},
        {"first half", sans.substr(0, sans.size() / 2), "it is not a font"},
        // Without a character map the glyph library makes one from the glyph names; without those
        // too there is none.
        {"no character map nor glyph names", renamed_table(renamed_table(sans, "cmap", "cmaq"), "post", "posq"),
         "it has no Unicode character map"},
        {"line of negative height", font_with_line(sans, -5, 0), "its line height is not positive"},
        {"line of no height", font_with_line(sans, -483, -483), "its line height is not positive"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const char* reason = nullptr;
        GlyphFont* f = glyphs_open(reinterpret_cast<const unsigned char*>(c.bytes.data()), c.bytes.size(), &reason);
        EXPECT_EQ(f, nullptr);
        glyphs_close(f);
        ASSERT_NE(reason, nullptr);
        EXPECT_STREQ(reason, c.reason);
        // font_open passes the same reason on.
        char line[160] = "";
        EXPECT_EQ(font_open(reinterpret_cast<const unsigned char*>(c.bytes.data()), c.bytes.size(), 16384, line,
                            sizeof line),
                  nullptr);
        EXPECT_STREQ(line, c.reason);
    }
    for (const char* path : {kDejaVuSans, kDejaVuSansMonoBold}) {
        OpenFont f(font_file_bytes(path));
        EXPECT_NE(f.font, nullptr) << path;
    }
}

TEST(GlyphsBake, GlyphsKeepTheMetricsOfTheFontsTables) {
    OpenFont f(font_file_bytes(kDejaVuSans));
    ASSERT_NE(f.font, nullptr);
    // Box sizes and offsets: the outline's box in font units times the scale, outward to whole
    // pixels (y down from the baseline). Advances: the advance in font units times the scale.
    struct Case {
        float size;
        unsigned char c;
        int advance_units;
        int w, h, xoff, yoff;
    } cases[] = {
        {16, 'H', 1540, 8, 11, 1, -11}, {16, ' ', 651, 0, 0, 0, 0},    {16, 'g', 1300, 8, 11, 0, -8},
        {16, '~', 1716, 10, 3, 1, -6},  {16, 0xe9, 1260, 8, 12, 0, -11}, {64, 'H', 1540, 31, 41, 5, -41},
        {64, ' ', 651, 0, 0, 0, 0},     {64, 'g', 1300, 27, 43, 3, -31}, {64, '~', 1716, 36, 10, 5, -22},
        {64, 0xe9, 1260, 28, 45, 3, -44},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.size << "px code " << (int)c.c);
        std::vector<unsigned char> atlas(1024 * 1024);
        std::vector<BakedGlyph> g(kRange);
        ASSERT_TRUE(glyphs_bake(f.font, c.size, FONT_FIRST_CHAR, kRange, atlas.data(), 1024, 1024, g.data()));
        const BakedGlyph& b = glyph(g, c.c);
        EXPECT_EQ(b.x1 - b.x0, c.w);
        EXPECT_EQ(b.y1 - b.y0, c.h);
        EXPECT_EQ(b.xoff, c.xoff);
        EXPECT_EQ(b.yoff, c.yoff);
        EXPECT_FLOAT_EQ(b.xadvance, c.advance_units * (c.size / kDejaVuLine));
    }
}

TEST(GlyphsBake, GlyphsArePackedApartAndDrawnUprightInsideTheirRectangles) {
    OpenFont f(font_file_bytes(kDejaVuSans));
    ASSERT_NE(f.font, nullptr);
    for (float size : {8.0f, 16.0f, 27.0f, 64.0f}) {
        SCOPED_TRACE(size);
        int w = 0, h = 0;
        ASSERT_TRUE(glyphs_atlas_size(f.font, size, FONT_FIRST_CHAR, kRange, 16384, &w, &h));
        std::vector<unsigned char> atlas((size_t)w * h);
        std::vector<BakedGlyph> g(kRange);
        ASSERT_TRUE(glyphs_bake(f.font, size, FONT_FIRST_CHAR, kRange, atlas.data(), w, h, g.data()));
        // Every lit pixel belongs to exactly one glyph's rectangle, and the rectangles keep a pixel
        // between themselves and the edge.
        std::vector<int> owner((size_t)w * h, -1);
        for (int i = 0; i < kRange; i++) {
            const BakedGlyph& b = g[(size_t)i];
            ASSERT_GE(b.x0, 1);
            ASSERT_GE(b.y0, 1);
            ASSERT_LT(b.x1, w);
            ASSERT_LT(b.y1, h);
            for (int y = b.y0; y < b.y1; y++)
                for (int x = b.x0; x < b.x1; x++) {
                    ASSERT_EQ(owner[(size_t)y * w + x], -1) << "glyphs " << i << " and " << owner[(size_t)y * w + x];
                    owner[(size_t)y * w + x] = i;
                }
        }
        for (size_t k = 0; k < atlas.size(); k++)
            if (atlas[k]) {
                ASSERT_NE(owner[k], -1) << "ink outside every glyph at " << k % w << "," << k / w;
            }

        // Ink in the top, bottom, left and right quarters of a glyph's rectangle.
        struct Quarters {
            int top = 0, bottom = 0, left = 0, right = 0;
        };
        auto quarters = [&](unsigned char c) {
            const BakedGlyph& b = glyph(g, c);
            const int gw = b.x1 - b.x0, gh = b.y1 - b.y0;
            Quarters q;
            for (int y = 0; y < gh; y++)
                for (int x = 0; x < gw; x++) {
                    const int v = atlas[(size_t)(b.y0 + y) * w + b.x0 + x];
                    if (4 * y < gh) q.top += v;
                    if (4 * y >= 3 * gh) q.bottom += v;
                    if (4 * x < gw) q.left += v;
                    if (4 * x >= 3 * gw) q.right += v;
                }
            return q;
        };
        const Quarters t = quarters('T'), l = quarters('L');
        EXPECT_GT(t.top, 2 * t.bottom) << "the bar of a T is at its top";
        EXPECT_GT(l.bottom, 2 * l.top) << "the foot of an L is at its bottom";
        EXPECT_GT(l.left, 2 * l.right) << "the stem of an L is on its left";
    }
}

TEST(GlyphsAtlas, PlanIsTheFirstSizeOfTheSeriesThatHoldsEveryGlyph) {
    OpenFont f(font_file_bytes(kDejaVuSans));
    ASSERT_NE(f.font, nullptr);
    struct Case {
        float size;
        int w, h;
    } cases[] = {{8, 128, 128}, {16, 128, 256}, {18, 256, 256}, {27, 256, 512}, {64, 512, 1024}, {160, 1024, 2048}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        int w = 0, h = 0;
        ASSERT_TRUE(glyphs_atlas_size(f.font, c.size, FONT_FIRST_CHAR, kRange, 16384, &w, &h));
        EXPECT_EQ(w, c.w);
        EXPECT_EQ(h, c.h);
        std::vector<unsigned char> atlas((size_t)w * h);
        std::vector<BakedGlyph> g(kRange);
        EXPECT_TRUE(glyphs_bake(f.font, c.size, FONT_FIRST_CHAR, kRange, atlas.data(), w, h, g.data()));
        // The step before in the series, where the height doubles while the width is at least the
        // height: a square w x w came from w/2 x w, and a w x 2w from w x w.
        const int pw = w == h ? w / 2 : w, ph = w == h ? h : h / 2;
        std::vector<unsigned char> smaller((size_t)pw * ph);
        EXPECT_FALSE(glyphs_bake(f.font, c.size, FONT_FIRST_CHAR, kRange, smaller.data(), pw, ph, g.data()))
            << pw << "x" << ph;
    }
    // Past the cap: refused, with the capped size as the last one tried.
    int w = 0, h = 0;
    EXPECT_FALSE(glyphs_atlas_size(f.font, 64, FONT_FIRST_CHAR, kRange, 256, &w, &h));
    EXPECT_EQ(w, 256);
    EXPECT_EQ(h, 256);
    for (float bad : {0.0f, -16.0f, NAN, INFINITY})
        EXPECT_FALSE(glyphs_atlas_size(f.font, bad, FONT_FIRST_CHAR, kRange, 16384, &w, &h)) << bad;
}

TEST(FontOpen, GlyphsOutOfProportionToTheLineAreRefusedWithoutAnAtlas) {
    // Four header bytes changed: a line one font unit high makes every glyph about two thousand
    // times the pixel height.
    const std::string damaged = font_with_line(font_file_bytes(kDejaVuSans), 1, 0);
    ASSERT_FALSE(damaged.empty());
    const auto* data = reinterpret_cast<const unsigned char*>(damaged.data());
    {
        OpenFont f(damaged);
        ASSERT_NE(f.font, nullptr) << "the glyph library reads it";
        for (float size : {8.0f, 12.0f, 16.0f, 18.0f, 20.0f, 27.0f, 53.0f, 64.0f}) {
            FontBake bake;
            EXPECT_FALSE(font_bake(f.font, size, 16384, &bake)) << size;
            EXPECT_EQ(bake.pixels, nullptr);
            EXPECT_EQ(bake.glyphs, nullptr);
            EXPECT_EQ(bake.width, 16384) << "the last size planned";
        }
    }
    char reason[160] = "";
    EXPECT_EQ(font_open(data, damaged.size(), 16384, reason, sizeof reason), nullptr);
    EXPECT_STREQ(reason, "its glyphs at 64px need an atlas larger than 16384:16384px");

    // The undamaged font passes the same check, and a cap too small for it refuses it the same way.
    const std::string sans = font_file_bytes(kDejaVuSans);
    const auto* intact = reinterpret_cast<const unsigned char*>(sans.data());
    GlyphFont* ok = font_open(intact, sans.size(), 16384, reason, sizeof reason);
    EXPECT_NE(ok, nullptr);
    glyphs_close(ok);
    EXPECT_EQ(font_open(intact, sans.size(), 512, reason, sizeof reason), nullptr);
    EXPECT_STREQ(reason, "its glyphs at 64px need an atlas larger than 512:512px");
}

TEST(FontBake, BakesIntoThePlannedAtlas) {
    const std::string sans = font_file_bytes(kDejaVuSans);
    char reason[160];
    GlyphFont* font = font_open(reinterpret_cast<const unsigned char*>(sans.data()), sans.size(), 16384, reason,
                                sizeof reason);
    ASSERT_NE(font, nullptr) << reason;
    FontBake bake;
    ASSERT_TRUE(font_bake(font, 16, 16384, &bake));
    int codes[FONT_GLYPH_COUNT];
    font_slot_codes(font, codes);
    int w = 0, h_px = 0;
    ASSERT_TRUE(glyphs_atlas_size_codes(font, 16, codes, FONT_GLYPH_COUNT, 16384, &w, &h_px));
    EXPECT_EQ(bake.width, w);
    EXPECT_EQ(bake.height, h_px);
    // Characters the font lacks take no room: the whole table at 16 px still fits 512 x 512.
    EXPECT_LE((long)bake.width * bake.height, 512L * 512L);
    ASSERT_NE(bake.pixels, nullptr);
    ASSERT_NE(bake.glyphs, nullptr);
    const BakedGlyph& h = bake.glyphs['H' - FONT_FIRST_CHAR];
    int lit = 0;
    for (int y = h.y0; y < h.y1; y++)
        for (int x = h.x0; x < h.x1; x++)
            lit += bake.pixels[(size_t)y * bake.width + x] > 128;
    EXPECT_GT(lit, 20);
    font_bake_free(&bake);
    EXPECT_EQ(bake.pixels, nullptr);
    // A size whose glyphs would need more than the cap allows.
    EXPECT_FALSE(font_bake(font, 3000, 16384, &bake));
    EXPECT_EQ(bake.pixels, nullptr);
    glyphs_close(font);
}

TEST(FontGlyphVertices, QuadsAreWholePixelsAndEveryValueFitsSixteenBits) {
    struct Case {
        const char* name;
        BakedGlyph g;
        int width, height;
        float pen_x;
        int16_t x0, x1, bottom, top, s0, s1, t0, t1;
    } cases[] = {
        // Pen at (4, 12) below y = 40: the corner rounds to (5, 1), the glyph is 8 x 11.
        {"plain", {10, 20, 18, 31, 1.0f, -11.0f, 10.25f}, 128, 256, 4.0f, 5, 13, 40 - 12, 40 - 1, 640, 1152, 640, 992},
        // A damaged record: a rectangle far outside a one-pixel atlas.
        {"rectangle past the atlas", {0, 0, 65535, 65535, 0.0f, 0.0f, 1.0f}, 1, 1, 0.0f, 0, SHRT_MAX,
         SHRT_MIN, 40 - 12, 0, SHRT_MAX, 0, SHRT_MAX},
        {"offsets far right", {1, 1, 3, 3, 1e9f, -1e9f, 1.0f}, 64, 64, 0.0f, SHRT_MAX, SHRT_MAX, SHRT_MAX, SHRT_MAX,
         128, 384, 128, 384},
        {"offsets far left", {1, 1, 3, 3, -1e9f, 1e9f, 1.0f}, 64, 64, 0.0f, SHRT_MIN, SHRT_MIN, SHRT_MIN, SHRT_MIN,
         128, 384, 128, 384},
        {"pen that is no number", {1, 1, 3, 3, 0.0f, 0.0f, 1.0f}, 64, 64, NAN, 0, 0, 40 - 14, 40 - 12, 128, 384, 128,
         384},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        float pen_x = c.pen_x, pen_y = 12.0f;
        int16_t v[12], tc[12];
        font_glyph_vertices(&c.g, c.width, c.height, 0, 40.0f, &pen_x, &pen_y, v, tc);
        const int16_t want_v[12] = {c.x0, c.bottom, c.x1, c.bottom, c.x1, c.top, c.x0, c.bottom, c.x1, c.top, c.x0, c.top};
        const int16_t want_tc[12] = {c.s0, c.t1, c.s1, c.t1, c.s1, c.t0, c.s0, c.t1, c.s1, c.t0, c.s0, c.t0};
        for (int k = 0; k < 12; k++) {
            EXPECT_EQ(v[k], want_v[k]) << "vertex value " << k;
            EXPECT_EQ(tc[k], want_tc[k]) << "texture value " << k;
        }
        if (!std::isnan(c.pen_x)) {
            EXPECT_FLOAT_EQ(pen_x, c.pen_x + c.g.xadvance) << "the pen moves on";
        }
    }
}

TEST(FontText, Utf8DecodesWholeSequencesAndMarksEveryBrokenByte) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<int> codes;
    } cases[] = {
        {"ascii", "aZ~", {'a', 'Z', '~'}},
        {"two-byte letters", "\xc3\xbc\xc3\xa9\xc3\xb1", {0xFC, 0xE9, 0xF1}},
        {"greek and cyrillic", "\xce\xbb\xd0\x96", {0x3BB, 0x416}},
        {"three and four bytes", "\xe2\x82\xac\xf0\x9f\x98\x80", {0x20AC, 0x1F600}},
        // One byte per character (a chat line read as UTF-8): each stray byte is one mark.
        {"latin-1 bytes", "a\xfc" "b", {'a', 0xFFFD, 'b'}},
        {"lone continuation", "\x80x", {0xFFFD, 'x'}},
        {"overlong slash", "\xc0\xaf", {0xFFFD, 0xFFFD}},
        {"overlong three bytes", "\xe0\x80\xaf", {0xFFFD, 0xFFFD, 0xFFFD}},
        {"surrogate", "\xed\xa0\x80", {0xFFFD, 0xFFFD, 0xFFFD}},
        {"past U+10FFFF", "\xf4\x90\x80\x80", {0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD}},
        {"cut at the end", "ok\xc3", {'o', 'k', 0xFFFD}},
        {"cut before the next letter", "\xe2\x82z", {0xFFFD, 0xFFFD, 'z'}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<int> got;
        for (size_t i = 0; i < c.text.size() && got.size() < 16;) got.push_back(font_next_code(c.text.data(), c.text.size(), &i));
        EXPECT_EQ(got, c.codes);
    }
}

TEST(FontText, Latin1BytesBecomeUtf8AndStopAtACharacterBoundary) {
    char out[16];
    EXPECT_EQ(font_latin1_to_utf8("Ace \xfc\xe9\xf1", out, sizeof out), 10u);
    EXPECT_STREQ(out, "Ace \xc3\xbc\xc3\xa9\xc3\xb1");
    // Room for "a" and half of "ü": the half is left out, never cut.
    char small[3];
    EXPECT_EQ(font_latin1_to_utf8("a\xfc", small, sizeof small), 1u);
    EXPECT_STREQ(small, "a");
    EXPECT_EQ(font_latin1_to_utf8(nullptr, out, sizeof out), 0u);
    EXPECT_STREQ(out, "");
}

TEST(FontText, LettersBeyondAsciiHaveGlyphsAndMissingOnesTheMark) {
    const std::string sans = font_file_bytes(kDejaVuSans);
    char reason[160];
    GlyphFont* font = font_open(reinterpret_cast<const unsigned char*>(sans.data()), sans.size(), 16384, reason,
                                sizeof reason);
    ASSERT_NE(font, nullptr) << reason;
    FontBake bake;
    ASSERT_TRUE(font_bake(font, 27, 16384, &bake));
    auto lit = [&](int slot) {
        const BakedGlyph& g = bake.glyphs[slot];
        int n = 0;
        for (int y = g.y0; y < g.y1; y++)
            for (int x = g.x0; x < g.x1; x++) n += bake.pixels[(size_t)y * bake.width + x] > 128;
        return n;
    };
    // Latin with accents, Greek and Cyrillic: drawn with their own glyphs.
    for (int code : {0xDC, 0xE9, 0xF1, 0x141, 0x3BB, 0x3A9, 0x416, 0x44F}) {
        SCOPED_TRACE(code);
        const int slot = font_glyph_slot(bake.glyphs, code);
        EXPECT_EQ(slot, font_code_slot(code));
        EXPECT_GT(lit(slot), 10);
    }
    // The accented letter is a glyph of its own, not its base letter.
    EXPECT_NE(font_glyph_slot(bake.glyphs, 0xE9), font_glyph_slot(bake.glyphs, 'e'));
    // Outside the table (CJK, emoji), unassigned inside it (U+0378), and control characters: the
    // mark, which has something to see.
    for (int code : {0x4E2D, 0x1F600, 0x378, 0x7F, 0x85, 0x01, 0xFFFD}) {
        SCOPED_TRACE(code);
        EXPECT_EQ(font_glyph_slot(bake.glyphs, code), FONT_REPLACEMENT_SLOT);
    }
    EXPECT_GT(lit(FONT_REPLACEMENT_SLOT), 10);
    EXPECT_GT(bake.glyphs[FONT_REPLACEMENT_SLOT].xadvance, 0.0f);
    font_bake_free(&bake);
    glyphs_close(font);
}

TEST(FontText, Utf8BecomesOneBytePerCharacterForTheWire) {
    struct Case {
        const char* text;
        const char* wire;
    } cases[] = {
        {"J\xc3\xbcrgen", "J\xfcrgen"},
        {"\xc3\x91" "and\xc3\xba", "\xd1" "and\xfa"},
        {"\xce\xbb\xd0\x96x", "??x"}, // no byte for Greek or Cyrillic
        {"a\xff" "b", "a?b"},         // a broken sequence
        {"", ""},
    };
    for (const Case& c : cases) {
        char out[32];
        font_utf8_to_latin1(c.text, out, sizeof out);
        EXPECT_STREQ(out, c.wire) << c.text;
        // And back: what the wire carries is drawn as the same letters.
        char back[64];
        font_latin1_to_utf8(out, back, sizeof back);
        if (!strchr(c.wire, '?')) {
            EXPECT_STREQ(back, c.text);
        }
    }
    char small[3];
    EXPECT_EQ(font_utf8_to_latin1("\xc3\xbc\xc3\xbc\xc3\xbc", small, sizeof small), 2u);
    EXPECT_STREQ(small, "\xfc\xfc");
}
