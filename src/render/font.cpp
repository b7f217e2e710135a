/*
 * Turns UTF-8 text into textured triangles, and into widths and heights, using glyph atlases baked
 * the first time a size is asked for. font_init has to run first: it loads and checks both fonts,
 * and until then font_find gives null, so measuring returns 0 and drawing does nothing. font_find
 * picks the font from the global font_type and looks up or bakes the atlas. Measuring and drawing
 * both step through text with font_next_code and font_glyph_slot, so they agree on each
 * character's advance. Drawing fills two shared vertex buffers batch by batch. font_reset empties
 * the cache, and later calls bake again.
 */
#include "render/font.h"

#include "base/file.h"
#include "base/hashmap.h"
#include "base/log.h"

#include <GL/glew.h>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <cstdio>

int font_type = 0;

namespace {

constexpr const char* font_paths[2] = {"fonts/Fixedsys.ttf", "fonts/Terminal.ttf"};

// data has to outlive font, which reads from these bytes after opening; both are kept once
// font_init has filled them.
struct FontFile {
    unsigned char* data;
    size_t length;
    GlyphFont* font; // null until font_init opened it
};

FontFile fonts[2];
int16_t* text_vertices = nullptr;  // FONT_BUFFER_BYTES
int16_t* text_texcoords = nullptr; // FONT_BUFFER_BYTES
HashMap<FontKey, FontAtlas> font_cache;
bool font_ready = false;

// The floor of 64 keeps the limit usable when the query leaves side at 0.
int max_texture_side() {
    GLint side = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &side);
    return side < 64 ? 64 : (int)side;
}

// Any value but 1 counts as type 0, so the result can index the two-element font arrays.
int current_type() {
    return font_type == 1 ? 1 : 0;
}

// Also handles a cached refusal, whose texture 0 and null glyphs are ignored by glDeleteTextures
// and free.
bool drop_atlas(const FontKey*, FontAtlas* atlas, void*) {
    glDeleteTextures(1, &atlas->texture_id);
    free(atlas->glyphs);
    return true;
}

// A non-negative length is an upper bound: strnlen still stops at an earlier NUL.
size_t text_length(const char* text, int length) {
    if (!text) return 0;
    return length < 0 ? strlen(text) : strnlen(text, (size_t)length);
}

// Screen coordinates: rounded to whole pixels. Texture coordinates: truncated, as the fixed point
// has always been. Both clamped to 16 bits; a value that is no number becomes 0.
int16_t clamp16(float v) {
    // Only NaN differs from itself. It would fail both range tests below and reach the cast, which
    // is undefined for it.
    if (v != v) return 0;
    const float r = roundf(v);
    if (r > 32767.0f) return 32767;
    if (r < -32768.0f) return -32768;
    return (int16_t)r;
}

int16_t fixed16(float v) {
    // 8192 is 2^13, so 0.5 becomes 4096 and 1.0 becomes 8192; values from just under 4.0 upwards
    // clamp. The texture matrix in font_render_n divides by the same 8192, so the two must change
    // together.
    const float f = v * 8192.0f;
    if (f != f) return 0;
    if (f >= 32767.0f) return 32767;
    if (f <= -32768.0f) return -32768;
    return (int16_t)f;
}

} // namespace

void font_init() {
    if (font_ready) return;
    text_vertices = static_cast<int16_t*>(malloc(FONT_BUFFER_BYTES));
    if (!text_vertices) CF_ALLOC_FAILED();
    text_texcoords = static_cast<int16_t*>(malloc(FONT_BUFFER_BYTES));
    if (!text_texcoords) CF_ALLOC_FAILED();
    const int max_side = max_texture_side();
    for (int t = 0; t < 2; t++) {
        size_t length = 0;
        fonts[t].data = reinterpret_cast<unsigned char*>(file_load(font_paths[t], &length));
        fonts[t].length = length;
        char reason[160];
        fonts[t].font = font_open(fonts[t].data, length, max_side, reason, sizeof reason);
        // A damaged or replaced font is as good as a missing one: without it no text can be drawn.
        if (!fonts[t].font) {
            log_error("Could not read font '%s': %s", font_paths[t], reason);
            log_fatal("ERROR: failed to open '%s', exiting", font_paths[t]);
            log_fatal_exit(1);
        }
    }
    if (!hashmap_init(font_cache, 8)) CF_ALLOC_FAILED();
    // Set last, because font_find and font_reset take it as proof that the cache map exists.
    font_ready = true;
}

FontAtlas* font_find(float size) {
    if (!font_ready) return nullptr;
    int type = current_type();
    // Scaled before the key is built, so the key holds the baked height: type 1 at 16 is cached as
    // 24.
    if (type == 1) size *= 1.5f;
    FontKey key = {type, size};
    // An entry without glyphs is a remembered refusal and comes back as null without another bake.
    if (FontAtlas* hit = hashmap_get(font_cache, key)) return hit->glyphs ? hit : nullptr;
    // Written as !(size > 0) so that NaN is turned away too. These refusals are not cached.
    if (!fonts[type].font || !(size > 0.0f) || !std::isfinite(size)) return nullptr;

    const int max_side = max_texture_side();
    FontBake bake;
    if (!font_bake(fonts[type].font, size, max_side, &bake)) {
        // Kept as an entry without glyphs, so the refusal is logged once and not baked again.
        log_error("Font '%s' at size %f needs an atlas larger than %i:%ipx: not drawn", font_paths[type],
                  (double)size, max_side, max_side);
        FontAtlas refused = {nullptr, 0, 0, 0};
        if (!hashmap_put(font_cache, key, refused)) CF_ALLOC_FAILED();
        return nullptr;
    }
    const int w = bake.width, h = bake.height;
    log_info("font texsize: %i:%ipx [size %f] type: %i", w, h, (double)size, type);

    FontAtlas entry = {bake.glyphs, 0, w, h};
    glGenTextures(1, &entry.texture_id);
    glBindTexture(GL_TEXTURE_2D, entry.texture_id);
    // Rows are tightly packed single bytes. With GL's default alignment of 4, a 30-pixel row would
    // be read as 32 bytes and the picture would shear; the default is put back after the upload
    // for other textures.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_ALPHA, w, h, 0, GL_ALPHA, GL_UNSIGNED_BYTE, bake.pixels);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    // Only level 0 is uploaded, and GL's default minifying filter expects mipmaps, without which
    // the texture would be incomplete.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glBindTexture(GL_TEXTURE_2D, 0);
    // GL has its own copy of the pixels by now. The glyphs stay allocated: the cache entry owns
    // them until drop_atlas.
    free(bake.pixels);

    FontAtlas* stored = hashmap_put(font_cache, key, entry);
    if (!stored) CF_ALLOC_FAILED();
    return stored;
}

GlyphFont* font_open(const unsigned char* data, size_t length, int max_side, char* reason, size_t reason_size) {
    const char* why = nullptr;
    GlyphFont* font = glyphs_open(data, length, &why);
    if (!font) {
        snprintf(reason, reason_size, "%s", why);
        return nullptr;
    }
    // Measured only: a font whose glyphs are out of all proportion to its line (a damaged header,
    // say) is refused here instead of growing an atlas to the GL's limit at every size.
    int w = 0, h = 0;
    int codes[FONT_GLYPH_COUNT];
    // The same code list that font_bake uses, so the check measures the very set of glyphs a bake
    // would pack.
    font_slot_codes(font, codes);
    if (!glyphs_atlas_size_codes(font, FONT_CHECK_SIZE, codes, FONT_GLYPH_COUNT, max_side, &w, &h)) {
        snprintf(reason, reason_size, "its glyphs at %gpx need an atlas larger than %i:%ipx", (double)FONT_CHECK_SIZE,
                 max_side, max_side);
        glyphs_close(font);
        return nullptr;
    }
    return font;
}

// The order has to mirror font_code_slot. The ranges fill 224 + 336 + 144 + 256 = 960 entries,
// which leaves n at FONT_REPLACEMENT_SLOT for the last line.
void font_slot_codes(GlyphFont* font, int codes[FONT_GLYPH_COUNT]) {
    int n = 0;
    for (int c = FONT_FIRST_CHAR; c <= 254; c++) codes[n++] = c;
    for (int c = 0x100; c <= 0x24F; c++) codes[n++] = c;
    for (int c = 0x370; c <= 0x3FF; c++) codes[n++] = c;
    for (int c = 0x400; c <= 0x4FF; c++) codes[n++] = c;
    codes[n] = glyphs_has_code(font, 0xFFFD) ? 0xFFFD : glyphs_notdef_drawn(font) ? GLYPHS_NOTDEF : '?';
}

// Inverse of font_slot_codes: "A" (65) gives 34, and U+0410 gives 704 + 16 = 720. Code 255 lies
// between the first two ranges and gives -1.
int font_code_slot(int code) {
    if (code >= FONT_FIRST_CHAR && code <= 254) return code - FONT_FIRST_CHAR;
    if (code >= 0x100 && code <= 0x24F) return 224 + (code - 0x100);
    if (code >= 0x370 && code <= 0x3FF) return 224 + 336 + (code - 0x370);
    if (code >= 0x400 && code <= 0x4FF) return 224 + 336 + 144 + (code - 0x400);
    return -1;
}

int font_glyph_slot(const BakedGlyph* glyphs, int code) {
    // Control characters have no picture of their own; showing the mark tells that something is there.
    if (code < 32 || (code >= 0x7F && code <= 0x9F)) return FONT_REPLACEMENT_SLOT;
    // Code 31 owns slot 0 but never gets here, since the control character test above already took
    // it.
    const int slot = font_code_slot(code);
    if (slot < 0) return FONT_REPLACEMENT_SLOT;
    const BakedGlyph& g = glyphs[slot];
    // Baked empty: the font lacks it. (A blank such as the space has an advance.)
    if (g.x1 == g.x0 && g.y1 == g.y0 && g.xadvance == 0.0f) return FONT_REPLACEMENT_SLOT;
    return slot;
}

// *at must be below length, as the first byte is read unchecked. Each call moves *at by at least
// one byte, so loops over a text end. Example: D0 90 gives 0x10 << 6 | 0x10 = U+0410 and moves *at
// by 2.
int font_next_code(const char* text, size_t length, size_t* at) {
    const unsigned char* s = reinterpret_cast<const unsigned char*>(text);
    const size_t i = *at;
    const unsigned c = s[i];
    *at = i + 1;
    if (c < 0x80) return (int)c;
    int extra = 0;
    unsigned code = 0, least = 0;
    // C0 and C1 could only start overlong forms, F5 and above would pass U+10FFFF, and 80 to BF
    // are continuation bytes; all of these fall to the last branch.
    if (c >= 0xC2 && c <= 0xDF) {
        extra = 1, code = c & 0x1F, least = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
        extra = 2, code = c & 0x0F, least = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
        extra = 3, code = c & 0x07, least = 0x10000;
    } else {
        return 0xFFFD;
    }
    if (i + (size_t)extra >= length) return 0xFFFD; // cut short
    for (int k = 1; k <= extra; k++) {
        const unsigned b = s[i + (size_t)k];
        // *at still stands just past the first byte, so the bytes after a broken start are decoded
        // again on their own.
        if ((b & 0xC0) != 0x80) return 0xFFFD;
        code = code << 6 | (b & 0x3F);
    }
    // least catches overlong forms: E0 80 80 decodes to 0, below 0x800. The surrogates D800 to
    // DFFF are not characters either.
    if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0xFFFD;
    *at = i + 1 + (size_t)extra;
    return (int)code;
}

size_t font_latin1_to_utf8(const char* text, char* out, size_t out_size) {
    if (!out || out_size == 0) return 0;
    size_t n = 0;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text ? text : ""); *p; p++) {
        const size_t need = *p < 0x80 ? 1 : 2;
        // The extra 1 keeps room for the NUL. An out_size of 3 holds one two-byte character and
        // stops before the next.
        if (n + need + 1 > out_size) break;
        if (*p < 0x80) {
            out[n++] = (char)*p;
        } else {
            // The top two bits go into the lead byte and the low six into the second: E9 becomes
            // C3 A9.
            out[n++] = (char)(0xC0 | (*p >> 6));
            out[n++] = (char)(0x80 | (*p & 0x3F));
        }
    }
    out[n] = 0;
    return n;
}

size_t font_utf8_to_latin1(const char* text, char* out, size_t out_size) {
    if (!out || out_size == 0) return 0;
    size_t n = 0;
    const size_t length = text ? strlen(text) : 0;
    for (size_t i = 0; i < length && n + 1 < out_size;) {
        const int code = font_next_code(text, length, &i);
        // A broken sequence arrives as 0xFFFD, which is above 0xFF and so also turns into "?".
        out[n++] = code <= 0xFF ? (char)code : '?';
    }
    out[n] = 0;
    return n;
}

// On success the caller owns both buffers: it either calls font_bake_free or, like font_find,
// keeps the glyphs and frees the pixels.
bool font_bake(GlyphFont* font, float size, int max_side, FontBake* bake) {
    *bake = {nullptr, nullptr, 0, 0};
    int codes[FONT_GLYPH_COUNT];
    font_slot_codes(font, codes);
    if (!glyphs_atlas_size_codes(font, size, codes, FONT_GLYPH_COUNT, max_side, &bake->width, &bake->height))
        return false;
    // Zeroed: the spaces between glyphs are blank.
    bake->glyphs = static_cast<BakedGlyph*>(calloc(FONT_GLYPH_COUNT, sizeof(BakedGlyph)));
    if (!bake->glyphs) CF_ALLOC_FAILED();
    bake->pixels = static_cast<unsigned char*>(calloc((size_t)bake->width, (size_t)bake->height));
    if (!bake->pixels) CF_ALLOC_FAILED();
    // The plan above measured the same boxes this packs, so every glyph fits.
    glyphs_bake_codes(font, size, codes, FONT_GLYPH_COUNT, bake->pixels, bake->width, bake->height, bake->glyphs);
    return true;
}

// The fields are cleared afterwards, so a second call frees only null pointers.
void font_bake_free(FontBake* bake) {
    free(bake->glyphs);
    free(bake->pixels);
    *bake = {nullptr, nullptr, 0, 0};
}

void font_glyph_vertices(const BakedGlyph* glyphs, int width, int height, int index, float y, float* pen_x,
                         float* pen_y, int16_t vertices[12], int16_t texcoords[12]) {
    GlyphQuad q;
    glyphs_baked_quad(glyphs, width, height, index, pen_x, pen_y, &q);
    const int16_t x0 = clamp16(q.x0), x1 = clamp16(q.x1);
    // The quad's y runs downwards and the frame's upwards, hence the subtraction: with y = 100 and
    // q.y0 = 4 the top edge lies at 96.
    const int16_t top = clamp16(y - q.y0), bottom = clamp16(y - q.y1);
    const int16_t s0 = fixed16(q.s0), s1 = fixed16(q.s1);
    const int16_t t0 = fixed16(q.t0), t1 = fixed16(q.t1);
    // Bottom left, bottom right, top right, then bottom left, top right, top left. The texture
    // coordinates below follow the same corner order.
    const int16_t v[12] = {x0, bottom, x1, bottom, x1, top, x0, bottom, x1, top, x0, top};
    const int16_t tc[12] = {s0, t1, s1, t1, s1, t0, s0, t1, s1, t0, s0, t0};
    memcpy(vertices, v, sizeof v);
    memcpy(texcoords, tc, sizeof tc);
}

float font_length_n(const char* text, int length, float size) {
    FontAtlas* atlas = font_find(size);
    if (!atlas) return 0.0f;
    size_t n = text_length(text, length);
    float widest = 0.0f, pen = 0.0f;
    for (size_t i = 0; i < n;) {
        const int c = font_next_code(text, n, &i);
        if (c == '\n') {
            if (pen > widest) widest = pen;
            pen = 0.0f;
        } else {
            pen += atlas->glyphs[font_glyph_slot(atlas->glyphs, c)].xadvance;
        }
    }
    // The last line has no newline to close it, so it is compared here.
    if (pen > widest) widest = pen;
    // size is the requested one, not the 1.5 times larger height of type 1. Empty text at size 16
    // therefore measures 2.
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
    // Undoes the scaling of fixed16, bringing the 16-bit texture coordinates back to 0..1.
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
    // Set once for all batches, as the buffers stay in place. These are client memory addresses,
    // so no buffer object may be bound to GL_ARRAY_BUFFER here.
    glVertexPointer(2, GL_SHORT, 0, text_vertices);
    glTexCoordPointer(2, GL_SHORT, 0, text_texcoords);

    // The pen is in the rasteriser's frame: x to the right from the window's left edge, and the
    // baseline measured downwards from y.
    float pen_x = x, pen_y = 0.75f * size;
    // Glyphs waiting in the buffers. A full batch is 8192 / 24 = 341 glyphs, or 2046 vertices.
    int glyphs = 0;
    for (size_t i = 0; i < n;) {
        const int c = font_next_code(text, n, &i);
        if (c == '\n') {
            pen_x = x;
            pen_y += size;
            continue;
        }
        font_glyph_vertices(atlas->glyphs, atlas->width, atlas->height, font_glyph_slot(atlas->glyphs, c), y, &pen_x,
                            &pen_y, text_vertices + glyphs * 12, text_texcoords + glyphs * 12);
        // glDrawArrays has read the client arrays by the time it returns, so the next batch may
        // overwrite them from the start.
        if (++glyphs == FONT_BATCH_GLYPHS) {
            glDrawArrays(GL_TRIANGLES, 0, 6 * glyphs);
            glyphs = 0;
        }
    }
    if (glyphs > 0) glDrawArrays(GL_TRIANGLES, 0, 6 * glyphs);

    // State is set to fixed values, not restored: a caller that had blending or texturing on must
    // enable it again, and the texture matrix is left as identity.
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

// Pointers from earlier font_find calls dangle after this. Cached refusals go too, so such a size
// is tried and logged again.
void font_reset() {
    if (!font_ready) return;
    hashmap_remove_if<FontKey, FontAtlas, void>(font_cache, drop_atlas, nullptr);
}

// Refused sizes count as well, since they are stored as entries.
int font_cache_count() {
    return font_cache.count;
}

int font_text_width(int type, float size, const char* text, int length) {
    // font_find reads the type from the global, so it is swapped for the measurement and put back.
    int saved = font_type;
    font_type = type;
    float w = font_length_n(text, length, size);
    font_type = saved;
    return (int)ceilf(w);
}

int font_text_height(int type, float size, const char* text, int length) {
    (void)type; // lines advance by the requested size in both fonts
    size_t n = text_length(text, length);
    // Starts at one, so empty text is one line high and a trailing newline adds another: "a\n" at
    // size 16 gives 32. Counting bytes works because no byte of a multi-byte UTF-8 sequence equals
    // a newline.
    int lines = 1;
    for (size_t i = 0; i < n; i++)
        if (text[i] == '\n') lines++;
    return (int)ceilf((float)lines * size);
}
