// Text: two TrueType fonts baked on demand into alpha atlases, one per (font type, pixel size),
// cached until the next window resize; measuring and 2D drawing. Main thread only, after the GL
// context exists.
#pragma once

#include "format/glyphs.h"

#include <cstddef>
#include <cstdint>

// Every atlas holds the same slots: codes 31..254 first (slot = code - FONT_FIRST_CHAR), then Latin
// Extended-A and -B (U+0100..U+024F), Greek (U+0370..U+03FF) and Cyrillic (U+0400..U+04FF), and
// last the replacement mark, drawn for every character the font or the slots lack: the font's
// U+FFFD, else its glyph for missing characters, else "?". A character the font lacks is baked
// empty (no box, no advance).
constexpr int FONT_FIRST_CHAR = 31;
constexpr int FONT_GLYPH_COUNT = 224 + 336 + 144 + 256 + 1;
constexpr int FONT_REPLACEMENT_SLOT = FONT_GLYPH_COUNT - 1;
constexpr int FONT_BUFFER_BYTES = 8192;
// Glyphs per draw call: two triangles of 16-bit (x, y) pairs fill 24 bytes of each text buffer.
constexpr int FONT_BATCH_GLYPHS = FONT_BUFFER_BYTES / (12 * (int)sizeof(int16_t));

// Every font must bake at this pixel height (the name tags over players, the largest text the game
// draws at its usual window sizes) into an atlas the GL can hold; one that cannot is refused when
// it is opened.
constexpr float FONT_CHECK_SIZE = 64.0f;

struct FontAtlas {
    BakedGlyph* glyphs;      // FONT_GLYPH_COUNT baked glyphs from FONT_FIRST_CHAR
    uint32_t texture_id;     // GL_ALPHA texture
    int width;
    int height;
};

struct FontKey {
    int type;
    float size; // pixel height the atlas was baked at
};

// Font for the following text calls: 0 "fonts/Fixedsys.ttf", 1 "fonts/Terminal.ttf" (drawn 1.5
// times larger). Screens set 1 around text in the second font and back to 0.
extern int font_type;

// Loads both font files and sets up the cache. A missing file, or one that font_open refuses, is
// fatal: "ERROR: failed to open '%s', exiting" (after a line with the reason for a refused one).
void font_init();
// The atlas of the current type at size (1.5 x size for type 1), baked and cached on first use;
// null for a size that is not positive, or whose glyphs need an atlas past the GL's largest
// texture (logged once; the refusal is cached like an atlas).
FontAtlas* font_find(float size);
// Texts are UTF-8; a byte that does not start a whole, shortest-form sequence is one character
// of its own that is drawn as the replacement mark, as are control characters. Game texts that
// carry one byte per character (chat, names) go through font_latin1_to_utf8 first.
// Width in pixels of the widest line plus size / 8; 0 without an atlas.
float font_length(const char* text, float size);
// The same over at most length bytes (length < 0: up to the NUL).
float font_length_n(const char* text, int length, float size);
// Draws text with its top-left corner at (x, y) (2D frame, y up) in the current GL colour times the
// atlas coverage. Each line moves down by size. Long texts are drawn in batches of
// FONT_BATCH_GLYPHS.
void font_render(float x, float y, float size, const char* text);
void font_render_n(float x, float y, float size, const char* text, int length);
// Drops every cached atlas (window resize: HUD text sizes follow the window).
void font_reset();
// Number of cached atlases.
int font_cache_count();

// The parts of the above that need no GL, so that they can be run on any bytes.

// Opens font bytes (kept by the caller until glyphs_close) for baking. Null, with one line of
// reason, when they are no font the glyph module reads or when the glyphs at FONT_CHECK_SIZE need
// an atlas with a side past max_side.
GlyphFont* font_open(const unsigned char* data, size_t length, int max_side, char* reason, size_t reason_size);

// An atlas baked in memory: FONT_GLYPH_COUNT glyphs and width x height coverage bytes (malloc'd).
struct FontBake {
    BakedGlyph* glyphs;
    unsigned char* pixels;
    int width;
    int height;
};
// Bakes the glyphs at pixel height size into the smallest atlas of the growth series that holds
// them all, its sides capped at max_side; the atlas is planned from the glyphs' boxes before it is
// allocated. False, with nothing allocated, when no atlas within max_side holds them (*bake then
// gives the last size tried, for the log).
bool font_bake(GlyphFont* font, float size, int max_side, FontBake* bake);
void font_bake_free(FontBake* bake);

// The two triangles of glyph `index` of the atlas at the pen (pen_y measured down from the text's
// top y, in the 2D frame with y up), as font_render hands them to the GL: x, y pairs in whole
// pixels and texture coordinates in 16-bit fixed point with 13 fractional bits, every value
// clamped to 16 bits. Moves the pen on.
void font_glyph_vertices(const BakedGlyph* glyphs, int width, int height, int index, float y, float* pen_x,
                         float* pen_y, int16_t vertices[12], int16_t texcoords[12]);

// The next character of text[*at..length) and *at moved past it; 0xFFFD for a byte that does
// not start a valid sequence (then one byte is taken).
int font_next_code(const char* text, size_t length, size_t* at);
// The slot of the code in the atlas table (-1 when the table has none).
int font_code_slot(int code);
// The slot drawn for a character: its own when the baked glyphs hold it, else the replacement.
int font_glyph_slot(const BakedGlyph* glyphs, int code);
// The character codes of the slots for this font (FONT_GLYPH_COUNT entries, the replacement last).
void font_slot_codes(GlyphFont* font, int codes[FONT_GLYPH_COUNT]);
// One byte per character (U+0000..U+00FF) to UTF-8, cut at a character boundary to fit out_size
// (which counts the NUL). Returns the bytes written.
size_t font_latin1_to_utf8(const char* text, char* out, size_t out_size);
// The reverse, for texts that go onto the wire: a character above U+00FF (or a broken sequence)
// becomes "?". Returns the bytes written.
size_t font_utf8_to_latin1(const char* text, char* out, size_t out_size);

// Metrics for the UI kit, for a given font type and size: the width of at most length bytes
// (length < 0: the whole text) raised to the next whole pixel, and the height of the text's lines
// (size per line, at least one line) raised likewise.
int font_text_width(int type, float size, const char* text, int length);
int font_text_height(int type, float size, const char* text, int length);
