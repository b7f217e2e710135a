#include "render/font.h"

#include "base/file.h"
#include "base/hashmap.h"
#include "base/log.h"

#include <GL/glew.h>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <stb_truetype.h>

int font_type = 0;

namespace {

constexpr const char* font_paths[2] = {"fonts/Fixedsys.ttf", "fonts/Terminal.ttf"};

struct FontFile {
    unsigned char* data;
    size_t length;
    int offset; // of the first font in the file; -1 when the file is no font we can read
    stbtt_fontinfo info;
};

FontFile fonts[2];
int16_t* text_vertices = nullptr;  // FONT_BUFFER_BYTES
int16_t* text_texcoords = nullptr; // FONT_BUFFER_BYTES
HashMap<FontKey, FontAtlas> font_cache;
bool font_ready = false;

int font_offset(const unsigned char* data, size_t length, stbtt_fontinfo* info) {
    // stb_truetype trusts its input; refuse anything too short to hold a table directory.
    if (length < 12) return -1;
    int offset = stbtt_GetFontOffsetForIndex(data, 0);
    if (offset < 0) return -1;
    if (!stbtt_InitFont(info, data, offset)) return -1;
    return offset;
}

// Width in pixels of the widest baked glyph. The baker needs an atlas at least two pixels wider
// than any glyph and stops the program (an assertion) when it is not.
int widest_glyph(const stbtt_fontinfo* info, float size) {
    float scale = stbtt_ScaleForPixelHeight(info, size);
    int widest = 0;
    for (int c = FONT_FIRST_CHAR; c < FONT_FIRST_CHAR + FONT_GLYPH_COUNT; c++) {
        int x0, y0, x1, y1;
        stbtt_GetGlyphBitmapBox(info, stbtt_FindGlyphIndex(info, c), scale, scale, &x0, &y0, &x1, &y1);
        if (x1 - x0 > widest) widest = x1 - x0;
    }
    return widest;
}

int current_type() {
    return font_type == 1 ? 1 : 0;
}

bool drop_atlas(const FontKey*, FontAtlas* atlas, void*) {
    glDeleteTextures(1, &atlas->texture_id);
    free(atlas->glyphs);
    return true;
}

size_t text_length(const char* text, int length) {
    if (!text) return 0;
    return length < 0 ? strlen(text) : strnlen(text, (size_t)length);
}

int16_t clamp16(float v) {
    float r = roundf(v);
    if (r > 32767.0f) return 32767;
    if (r < -32768.0f) return -32768;
    return (int16_t)r;
}

} // namespace

void font_init() {
    if (font_ready) return;
    text_vertices = static_cast<int16_t*>(malloc(FONT_BUFFER_BYTES));
    if (!text_vertices) CF_ALLOC_FAILED();
    text_texcoords = static_cast<int16_t*>(malloc(FONT_BUFFER_BYTES));
    if (!text_texcoords) CF_ALLOC_FAILED();
    for (int t = 0; t < 2; t++) {
        size_t length = 0;
        fonts[t].data = reinterpret_cast<unsigned char*>(file_load(font_paths[t], &length));
        fonts[t].length = length;
        fonts[t].offset = font_offset(fonts[t].data, length, &fonts[t].info);
        // Baking an unreadable font would grow its atlas to the GL's largest texture and still fail.
        if (fonts[t].offset < 0) log_error("Could not read font '%s'", font_paths[t]);
    }
    if (!hashmap_init(font_cache, 8)) CF_ALLOC_FAILED();
    font_ready = true;
}

FontAtlas* font_find(float size) {
    if (!font_ready) return nullptr;
    int type = current_type();
    if (type == 1) size *= 1.5f;
    FontKey key = {type, size};
    if (FontAtlas* hit = hashmap_get(font_cache, key)) return hit;
    if (fonts[type].offset < 0 || !(size > 0.0f)) return nullptr;

    // Zeroed, so that glyphs left out of a full atlas at the largest size draw as nothing.
    auto* glyphs = static_cast<stbtt_bakedchar*>(calloc(FONT_GLYPH_COUNT, sizeof(stbtt_bakedchar)));
    if (!glyphs) CF_ALLOC_FAILED();
    const int widest = widest_glyph(&fonts[type].info, size);
    GLint max_size = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_size);
    if (max_size < 64) max_size = 64;
    int w = 64, h = 64;
    unsigned char* atlas = nullptr;
    for (;;) {
        void* grown = realloc(atlas, (size_t)w * (size_t)h);
        if (!grown) CF_ALLOC_FAILED();
        atlas = static_cast<unsigned char*>(grown);
        int result = 0;
        if (widest + 2 <= w)
            result = stbtt_BakeFontBitmap(fonts[type].data, fonts[type].offset, size, atlas, w, h,
                                          FONT_FIRST_CHAR, FONT_GLYPH_COUNT, glyphs);
        else
            memset(atlas, 0, (size_t)w * (size_t)h); // too narrow for some glyph: cannot fit
        if (result > 0 || (w >= max_size && h >= max_size)) break;
        if (w >= h)
            h = h * 2 < max_size ? h * 2 : max_size;
        else
            w = w * 2 < max_size ? w * 2 : max_size;
    }
    log_info("font texsize: %i:%ipx [size %f] type: %i", w, h, (double)size, type);

    FontAtlas entry = {glyphs, 0, w, h};
    glGenTextures(1, &entry.texture_id);
    glBindTexture(GL_TEXTURE_2D, entry.texture_id);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_ALPHA, w, h, 0, GL_ALPHA, GL_UNSIGNED_BYTE, atlas);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glBindTexture(GL_TEXTURE_2D, 0);
    free(atlas);

    FontAtlas* stored = hashmap_put(font_cache, key, entry);
    if (!stored) CF_ALLOC_FAILED();
    return stored;
}

float font_length_n(const char* text, int length, float size) {
    FontAtlas* atlas = font_find(size);
    if (!atlas) return 0.0f;
    size_t n = text_length(text, length);
    float widest = 0.0f, pen = 0.0f;
    for (size_t i = 0; i < n; i++) {
        unsigned char c = (unsigned char)text[i];
        if (c == '\n') {
            if (pen > widest) widest = pen;
            pen = 0.0f;
        } else if (c >= FONT_FIRST_CHAR && c <= 127) {
            pen += atlas->glyphs[c - FONT_FIRST_CHAR].xadvance;
        }
    }
    if (pen > widest) widest = pen;
    return widest + size * 0.125f;
}

float font_length(const char* text, float size) {
    return font_length_n(text, -1, size);
}

void font_render_n(float x, float y, float size, const char* text, int length) {
    FontAtlas* atlas = font_find(size);
    if (!atlas) return;
    size_t n = text_length(text, length);
    if (n == 0) return;

    glMatrixMode(GL_TEXTURE);
    glLoadIdentity();
    glScalef(1.0f / 8192.0f, 1.0f / 8192.0f, 1.0f);
    glMatrixMode(GL_MODELVIEW);
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, atlas->texture_id);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    glVertexPointer(2, GL_SHORT, 0, text_vertices);
    glTexCoordPointer(2, GL_SHORT, 0, text_texcoords);

    // The pen is in the rasteriser's frame: x to the right from the window's left edge, and the
    // baseline measured downwards from y.
    float pen_x = x, pen_y = 0.75f * size;
    int glyphs = 0;
    for (size_t i = 0; i < n; i++) {
        unsigned char c = (unsigned char)text[i];
        if (c == '\n') {
            pen_x = x;
            pen_y += size;
            continue;
        }
        if (c < FONT_FIRST_CHAR || c > 127) continue;
        stbtt_aligned_quad q;
        stbtt_GetBakedQuad(atlas->glyphs, atlas->width, atlas->height, c - FONT_FIRST_CHAR, &pen_x, &pen_y,
                           &q, 1);
        const int16_t x0 = clamp16(q.x0), x1 = clamp16(q.x1);
        const int16_t top = clamp16(y - q.y0), bottom = clamp16(y - q.y1);
        const int16_t s0 = (int16_t)(q.s0 * 8192.0f), s1 = (int16_t)(q.s1 * 8192.0f);
        const int16_t t0 = (int16_t)(q.t0 * 8192.0f), t1 = (int16_t)(q.t1 * 8192.0f);
        const int16_t v[12] = {x0, bottom, x1, bottom, x1, top, x0, bottom, x1, top, x0, top};
        const int16_t tc[12] = {s0, t1, s1, t1, s1, t0, s0, t1, s1, t0, s0, t0};
        memcpy(text_vertices + glyphs * 12, v, sizeof v);
        memcpy(text_texcoords + glyphs * 12, tc, sizeof tc);
        if (++glyphs == FONT_BATCH_GLYPHS) {
            glDrawArrays(GL_TRIANGLES, 0, 6 * glyphs);
            glyphs = 0;
        }
    }
    if (glyphs > 0) glDrawArrays(GL_TRIANGLES, 0, 6 * glyphs);

    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    glDisableClientState(GL_VERTEX_ARRAY);
    glDisable(GL_BLEND);
    glBindTexture(GL_TEXTURE_2D, 0);
    glDisable(GL_TEXTURE_2D);
    glMatrixMode(GL_TEXTURE);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
}

void font_render(float x, float y, float size, const char* text) {
    font_render_n(x, y, size, text, -1);
}

void font_reset() {
    if (!font_ready) return;
    hashmap_remove_if<FontKey, FontAtlas, void>(font_cache, drop_atlas, nullptr);
}

int font_cache_count() {
    return font_cache.count;
}

int font_text_width(int type, float size, const char* text, int length) {
    int saved = font_type;
    font_type = type;
    float w = font_length_n(text, length, size);
    font_type = saved;
    return (int)ceilf(w);
}

int font_text_height(int type, float size, const char* text, int length) {
    (void)type; // lines advance by the requested size in both fonts
    size_t n = text_length(text, length);
    int lines = 1;
    for (size_t i = 0; i < n; i++)
        if (text[i] == '\n') lines++;
    return (int)ceilf((float)lines * size);
}
