#include "format/glyphs.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_ADVANCES_H

#include <cmath>
#include <vector>

struct GlyphFont {
    FT_Face face;
};

namespace {

// One FreeType library for the process, made by the first glyphs_open and kept to the end.
FT_Library library = nullptr;

// A glyph measured at a scale: its pixel box from the pen (y down from the baseline), as
// floor/ceil of its outline's box, and its advance.
struct GlyphBox {
    FT_UInt index;
    int x0, y0, x1, y1;
    float advance;
    bool outline; // it has points to draw
};

// Box coordinates of a damaged font can be anything; no glyph that could ever be baked comes near
// this, and it keeps every sum below in range.
constexpr float BOX_LIMIT = 16777216.0f;

int box_coordinate(float v) {
    if (v != v) return 0;
    if (v < -BOX_LIMIT) return -(int)BOX_LIMIT;
    if (v > BOX_LIMIT) return (int)BOX_LIMIT;
    return (int)v;
}

// Pixels per font unit for a line of pixel_height from the ascender to the descender.
float font_scale(const GlyphFont* font, float pixel_height) {
    return pixel_height / (float)(font->face->ascender - font->face->descender);
}

// code GLYPHS_NOTDEF measures the font's own glyph for characters it lacks; with missing_empty a
// character the font lacks is an empty glyph that takes no room in the atlas.
GlyphBox measure(FT_Face face, int code, float scale, bool missing_empty) {
    GlyphBox b = {};
    b.index = code == GLYPHS_NOTDEF ? 0 : FT_Get_Char_Index(face, (FT_ULong)code);
    if (b.index == 0 && code != GLYPHS_NOTDEF && missing_empty) return b;
    FT_Fixed advance = 0;
    if (FT_Get_Advance(face, b.index, FT_LOAD_NO_SCALE, &advance) == 0) b.advance = scale * (float)advance;
    if (FT_Load_Glyph(face, b.index, FT_LOAD_NO_SCALE) != 0) return b;
    const FT_GlyphSlot slot = face->glyph;
    if (slot->format != FT_GLYPH_FORMAT_OUTLINE || slot->outline.n_points <= 0) return b;
    FT_BBox box;
    FT_Outline_Get_CBox(&slot->outline, &box);
    b.x0 = box_coordinate(floorf((float)box.xMin * scale));
    b.y0 = box_coordinate(floorf(-(float)box.yMax * scale));
    b.x1 = box_coordinate(ceilf((float)box.xMax * scale));
    b.y1 = box_coordinate(ceilf(-(float)box.yMin * scale));
    b.outline = true;
    return b;
}

// The glyphs to bake: a consecutive range (codes null, from first_code) or a list of codes.
struct CodeSet {
    const int* codes;
    int first_code;
    int count;
    int at(int i) const { return codes ? codes[i] : first_code + i; }
};

bool measure_all(GlyphFont* font, float pixel_height, CodeSet set, std::vector<GlyphBox>* boxes, float* scale) {
    if (!font || set.count <= 0 || !(pixel_height > 0.0f) || !std::isfinite(pixel_height)) return false;
    *scale = font_scale(font, pixel_height);
    if (!(*scale > 0.0f) || !std::isfinite(*scale)) return false;
    boxes->resize((size_t)set.count);
    for (int i = 0; i < set.count; i++)
        (*boxes)[(size_t)i] = measure(font->face, set.at(i), *scale, set.codes != nullptr);
    return true;
}

// Places the boxes left to right in rows with a pixel between glyphs and around the edge, a new
// row below the tallest glyph of the last one. Returns how many glyphs were placed before the first
// that does not fit (all of them: every glyph fits); positions[i] gets the top-left corner.
int pack(const std::vector<GlyphBox>& boxes, int width, int height, std::vector<int>* positions) {
    int x = 1, y = 1, bottom = 1;
    for (size_t i = 0; i < boxes.size(); i++) {
        const int gw = boxes[i].x1 - boxes[i].x0, gh = boxes[i].y1 - boxes[i].y0;
        if ((long long)x + gw + 1 >= width) {
            y = bottom;
            x = 1;
        }
        if ((long long)y + gh + 1 >= height || (long long)x + gw >= width) return (int)i;
        if (positions) {
            (*positions)[2 * i] = x;
            (*positions)[2 * i + 1] = y;
        }
        x += gw + 1;
        if (y + gh + 1 > bottom) bottom = y + gh + 1;
    }
    return (int)boxes.size();
}

long to_pos(double v) {
    constexpr double limit = 1073741824.0;
    if (!(v > -limit)) return -(long)limit;
    if (v > limit) return (long)limit;
    return lround(v);
}

// Draws the glyph's coverage into its box at dest, rows `pitch` bytes apart, top row first.
void draw(FT_Face face, const GlyphBox& b, float scale, unsigned char* dest, int pitch) {
    const int gw = b.x1 - b.x0, gh = b.y1 - b.y0;
    if (!b.outline || gw <= 0 || gh <= 0) return;
    if (FT_Load_Glyph(face, b.index, FT_LOAD_NO_SCALE) != 0) return;
    const FT_GlyphSlot slot = face->glyph;
    if (slot->format != FT_GLYPH_FORMAT_OUTLINE) return;
    // Font units to 26.6 pixels, the box's bottom-left corner at the origin.
    FT_Outline* outline = &slot->outline;
    for (int i = 0; i < outline->n_points; i++) {
        FT_Vector& p = outline->points[i];
        p.x = to_pos((double)p.x * scale * 64.0 - (double)b.x0 * 64.0);
        p.y = to_pos((double)p.y * scale * 64.0 + (double)b.y1 * 64.0);
    }
    FT_Bitmap target = {};
    target.rows = (unsigned)gh;
    target.width = (unsigned)gw;
    target.pitch = pitch;
    target.buffer = dest;
    target.pixel_mode = FT_PIXEL_MODE_GRAY;
    target.num_grays = 256;
    // The rasteriser clips to the target, so a glyph never spills into its neighbours; one it
    // cannot draw stays blank.
    FT_Outline_Get_Bitmap(library, outline, &target);
}

} // namespace

GlyphFont* glyphs_open(const unsigned char* data, size_t length, const char** reason) {
    const char* ignored = nullptr;
    if (!reason) reason = &ignored;
    if (!library && FT_Init_FreeType(&library) != 0) {
        library = nullptr;
        *reason = "the glyph library did not start";
        return nullptr;
    }
    if (!data || length == 0 || length > (size_t)0x7fffffff) {
        *reason = "it is empty or too large";
        return nullptr;
    }
    FT_Face face = nullptr;
    if (FT_New_Memory_Face(library, data, (FT_Long)length, 0, &face) != 0) {
        *reason = "it is not a font";
        return nullptr;
    }
    const char* refusal = nullptr;
    if (!FT_IS_SCALABLE(face))
        refusal = "it has no outlines";
    else if (FT_Select_Charmap(face, FT_ENCODING_UNICODE) != 0)
        refusal = "it has no Unicode character map";
    else if ((int)face->ascender - (int)face->descender <= 0)
        refusal = "its line height is not positive";
    if (refusal) {
        FT_Done_Face(face);
        *reason = refusal;
        return nullptr;
    }
    auto* font = new GlyphFont;
    font->face = face;
    return font;
}

void glyphs_close(GlyphFont* font) {
    if (!font) return;
    FT_Done_Face(font->face);
    delete font;
}

namespace {

bool atlas_size(GlyphFont* font, float pixel_height, CodeSet set, int max_side, int* width, int* height) {
    const int count = set.count;
    int w = 64, h = 64;
    *width = w;
    *height = h;
    std::vector<GlyphBox> boxes;
    float scale = 0.0f;
    if (!measure_all(font, pixel_height, set, &boxes, &scale)) return false;
    if (max_side < 64) max_side = 64;
    if (max_side > GLYPHS_ATLAS_SIDE_MAX) max_side = GLYPHS_ATLAS_SIDE_MAX;
    for (;;) {
        *width = w;
        *height = h;
        if (pack(boxes, w, h, nullptr) == count) return true;
        if (w >= max_side && h >= max_side) return false;
        if (w >= h)
            h = h * 2 < max_side ? h * 2 : max_side;
        else
            w = w * 2 < max_side ? w * 2 : max_side;
    }
}

bool bake(GlyphFont* font, float pixel_height, CodeSet set, unsigned char* pixels, int width, int height,
          BakedGlyph* glyphs) {
    const int count = set.count;
    std::vector<GlyphBox> boxes;
    float scale = 0.0f;
    if (!pixels || !glyphs || width <= 0 || height <= 0 || width > GLYPHS_ATLAS_SIDE_MAX ||
        height > GLYPHS_ATLAS_SIDE_MAX)
        return false;
    if (!measure_all(font, pixel_height, set, &boxes, &scale)) return false;
    std::vector<int> positions(2 * (size_t)count);
    const int placed = pack(boxes, width, height, &positions);
    for (int i = 0; i < placed; i++) {
        const GlyphBox& b = boxes[(size_t)i];
        const int x = positions[2 * (size_t)i], y = positions[2 * (size_t)i + 1];
        draw(font->face, b, scale, pixels + (size_t)y * (size_t)width + (size_t)x, width);
        BakedGlyph& g = glyphs[i];
        g.x0 = (uint16_t)x;
        g.y0 = (uint16_t)y;
        g.x1 = (uint16_t)(x + b.x1 - b.x0);
        g.y1 = (uint16_t)(y + b.y1 - b.y0);
        g.xoff = (float)b.x0;
        g.yoff = (float)b.y0;
        g.xadvance = b.advance;
    }
    return placed == count;
}

} // namespace

bool glyphs_atlas_size(GlyphFont* font, float pixel_height, int first_code, int count, int max_side, int* width,
                       int* height) {
    return atlas_size(font, pixel_height, {nullptr, first_code, count}, max_side, width, height);
}

bool glyphs_bake(GlyphFont* font, float pixel_height, int first_code, int count, unsigned char* pixels, int width,
                 int height, BakedGlyph* glyphs) {
    return bake(font, pixel_height, {nullptr, first_code, count}, pixels, width, height, glyphs);
}

bool glyphs_atlas_size_codes(GlyphFont* font, float pixel_height, const int* codes, int count, int max_side,
                             int* width, int* height) {
    if (!codes) return false;
    return atlas_size(font, pixel_height, {codes, 0, count}, max_side, width, height);
}

bool glyphs_bake_codes(GlyphFont* font, float pixel_height, const int* codes, int count, unsigned char* pixels,
                       int width, int height, BakedGlyph* glyphs) {
    if (!codes) return false;
    return bake(font, pixel_height, {codes, 0, count}, pixels, width, height, glyphs);
}

bool glyphs_has_code(GlyphFont* font, int code) {
    if (!font || code < 0) return false;
    return FT_Get_Char_Index(font->face, (FT_ULong)code) != 0;
}

bool glyphs_notdef_drawn(GlyphFont* font) {
    if (!font || FT_Load_Glyph(font->face, 0, FT_LOAD_NO_SCALE) != 0) return false;
    const FT_GlyphSlot slot = font->face->glyph;
    return slot->format == FT_GLYPH_FORMAT_OUTLINE && slot->outline.n_points > 0;
}

void glyphs_baked_quad(const BakedGlyph* glyphs, int width, int height, int index, float* pen_x, float* pen_y,
                       GlyphQuad* quad) {
    const BakedGlyph& b = glyphs[index];
    const float ipw = 1.0f / (float)(width > 0 ? width : 1), iph = 1.0f / (float)(height > 0 ? height : 1);
    const float x = floorf(*pen_x + b.xoff + 0.5f), y = floorf(*pen_y + b.yoff + 0.5f);
    quad->x0 = x;
    quad->y0 = y;
    quad->x1 = x + (float)(b.x1 - b.x0);
    quad->y1 = y + (float)(b.y1 - b.y0);
    quad->s0 = (float)b.x0 * ipw;
    quad->t0 = (float)b.y0 * iph;
    quad->s1 = (float)b.x1 * ipw;
    quad->t1 = (float)b.y1 * iph;
    *pen_x += b.xadvance;
}
