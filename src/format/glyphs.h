// Glyphs of TrueType and OpenType fonts held in memory, through FreeType: a consecutive range of
// character codes is baked at a pixel height into an 8-bit coverage atlas, packed left to right in
// rows, and each baked glyph gives its screen quad at a pen position. Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>

struct GlyphFont;

// One baked glyph: its rectangle in the atlas, the offset of that rectangle from the pen (y down
// from the baseline) and the pen advance, in pixels.
struct BakedGlyph {
    uint16_t x0, y0, x1, y1;
    float xoff, yoff, xadvance;
};

// A glyph's screen rectangle (y down) and its texture coordinates in the atlas (0..1).
struct GlyphQuad {
    float x0, y0, s0, t0;
    float x1, y1, s1, t1;
};

// Atlas sides never exceed this, so that a baked rectangle fits its 16-bit fields.
constexpr int GLYPHS_ATLAS_SIDE_MAX = 32768;

// Opens the first face of the font in `data`, which must stay in place until glyphs_close. Null
// when the bytes are not a font with outlines, a Unicode character map and a line of positive
// height; *reason (when given) then says which, as a static text.
GlyphFont* glyphs_open(const unsigned char* data, size_t length, const char** reason);
void glyphs_close(GlyphFont* font);

// The atlas that holds `count` glyphs from `first_code` at this pixel height (ascent to descent),
// packed as glyphs_bake packs them: the first size of the series 64 x 64, 64 x 128, 128 x 128,
// 128 x 256, ... (the height doubles while the width is at least the height, else the width) that
// holds every glyph, with each side capped at `max_side`. Only the glyphs' boxes are measured;
// nothing is drawn or allocated for the atlas. False when no atlas within `max_side` holds them all
// (or the height is not a positive finite number); *width and *height are then the last size tried.
bool glyphs_atlas_size(GlyphFont* font, float pixel_height, int first_code, int count, int max_side,
                       int* width, int* height);

// Bakes `count` glyphs from `first_code` at the pixel height into the zeroed width x height atlas
// (one byte per pixel, rows top first) and fills glyphs[0..count). Returns false, with the atlas and
// the glyphs partly filled, when some glyph does not fit.
bool glyphs_bake(GlyphFont* font, float pixel_height, int first_code, int count, unsigned char* pixels,
                 int width, int height, BakedGlyph* glyphs);

// The same over a list of character codes instead of a range. A code the font lacks is baked as an
// empty glyph (no box, no advance), except GLYPHS_NOTDEF, which bakes the font's own glyph for
// missing characters.
constexpr int GLYPHS_NOTDEF = -1;
bool glyphs_atlas_size_codes(GlyphFont* font, float pixel_height, const int* codes, int count, int max_side,
                             int* width, int* height);
bool glyphs_bake_codes(GlyphFont* font, float pixel_height, const int* codes, int count, unsigned char* pixels,
                       int width, int height, BakedGlyph* glyphs);
// Whether the font has a glyph of its own for the character code.
bool glyphs_has_code(GlyphFont* font, int code);
// Whether the font's glyph for missing characters has anything to draw.
bool glyphs_notdef_drawn(GlyphFont* font);

// The quad of glyph `index` with the pen at (*pen_x, *pen_y), its corner rounded to whole pixels;
// moves the pen on by the glyph's advance.
void glyphs_baked_quad(const BakedGlyph* glyphs, int width, int height, int index, float* pen_x,
                       float* pen_y, GlyphQuad* quad);
