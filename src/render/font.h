// Text: two TrueType fonts baked on demand into alpha atlases, one per (font type, pixel size),
// cached until the next window resize; measuring and 2D drawing. Main thread only, after the GL
// context exists.
#pragma once

#include <cstdint>
#include <stb_truetype.h>

constexpr int FONT_FIRST_CHAR = 31;
constexpr int FONT_GLYPH_COUNT = 224; // codes 31..254
constexpr int FONT_BUFFER_BYTES = 8192;
// Glyphs per draw call: two triangles of 16-bit (x, y) pairs fill 24 bytes of each text buffer.
constexpr int FONT_BATCH_GLYPHS = FONT_BUFFER_BYTES / (12 * (int)sizeof(int16_t));

struct FontAtlas {
    stbtt_bakedchar* glyphs; // FONT_GLYPH_COUNT baked glyphs from FONT_FIRST_CHAR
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

// Loads both font files (a missing one is fatal inside file_load) and sets up the cache.
void font_init();
// The atlas of the current type at size (1.5 x size for type 1), baked and cached on first use;
// null when the font file could not be parsed.
FontAtlas* font_find(float size);
// Width in pixels of the widest line plus size / 8; 0 without an atlas. Codes outside 31..127 are
// skipped.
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

// Metrics for the UI kit, for a given font type and size: the width of at most length bytes
// (length < 0: the whole text) raised to the next whole pixel, and the height of the text's lines
// (size per line, at least one line) raised likewise.
int font_text_width(int type, float size, const char* text, int length);
int font_text_height(int type, float size, const char* text, int length);
