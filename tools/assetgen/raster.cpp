/*
 * Draws antialiased shapes and dot-matrix text into a float RGBA canvas and writes it out as PNG.
 * Each shape is reduced to a signed distance, negative inside. canvas_fill walks the pixels the
 * shape can touch, turns the distance at each pixel centre into coverage, then blends the paint
 * there or fades the pixel when erasing. Canvas pixels hold colour multiplied by alpha, whereas
 * Rgba values passed in and read back are not multiplied, so code that touches the pixel array
 * directly must convert. Later fills lie over earlier ones, so call order is the layering.
 */
#include "raster.h"

#include <algorithm>
#include <cmath>
#include <lodepng.h>

namespace {

constexpr float PI = 3.14159265358979f;

float clamp01(float v) {
    return v < 0 ? 0 : (v > 1 ? 1 : v);
}

// The classic 5 x 7 dot-matrix letters; bit 4 of a row is the leftmost column.
struct Glyph {
    char c;
    // Top row first: 'L' is six rows of 0x10, the leftmost column alone, then 0x1F, all five
    // columns.
    uint8_t rows[7];
};

constexpr Glyph FONT[] = {
    {' ', {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}}, {'!', {0x04, 0x04, 0x04, 0x04, 0x04, 0x00, 0x04}},
    {'-', {0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00}}, {'.', {0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C}},
    {'?', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x00, 0x04}}, {'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}},
    {'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}}, {'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}},
    {'3', {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E}}, {'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}},
    {'5', {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}}, {'6', {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}},
    {'7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}}, {'8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}},
    {'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}}, {'A', {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}},
    {'B', {0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E}}, {'C', {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E}},
    {'D', {0x1E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x1E}}, {'E', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F}},
    {'F', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10}}, {'G', {0x0E, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0F}},
    {'H', {0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}}, {'I', {0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'J', {0x07, 0x02, 0x02, 0x02, 0x02, 0x12, 0x0C}}, {'K', {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11}},
    {'L', {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F}}, {'M', {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11}},
    {'N', {0x11, 0x11, 0x19, 0x15, 0x13, 0x11, 0x11}}, {'O', {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}},
    {'P', {0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10}}, {'Q', {0x0E, 0x11, 0x11, 0x11, 0x15, 0x12, 0x0D}},
    {'R', {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11}}, {'S', {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E}},
    {'T', {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}}, {'U', {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}},
    {'V', {0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04}}, {'W', {0x11, 0x11, 0x11, 0x15, 0x15, 0x15, 0x0A}},
    {'X', {0x11, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x11}}, {'Y', {0x11, 0x11, 0x11, 0x0A, 0x04, 0x04, 0x04}},
    {'Z', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x10, 0x1F}}, {'a', {0x00, 0x00, 0x0E, 0x01, 0x0F, 0x11, 0x0F}},
    {'b', {0x10, 0x10, 0x16, 0x19, 0x11, 0x11, 0x1E}}, {'c', {0x00, 0x00, 0x0E, 0x10, 0x10, 0x11, 0x0E}},
    {'d', {0x01, 0x01, 0x0D, 0x13, 0x11, 0x11, 0x0F}}, {'e', {0x00, 0x00, 0x0E, 0x11, 0x1F, 0x10, 0x0E}},
    {'f', {0x06, 0x09, 0x08, 0x1C, 0x08, 0x08, 0x08}}, {'g', {0x00, 0x0F, 0x11, 0x11, 0x0F, 0x01, 0x0E}},
    {'h', {0x10, 0x10, 0x16, 0x19, 0x11, 0x11, 0x11}}, {'i', {0x04, 0x00, 0x0C, 0x04, 0x04, 0x04, 0x0E}},
    {'j', {0x02, 0x00, 0x06, 0x02, 0x02, 0x12, 0x0C}}, {'k', {0x10, 0x10, 0x12, 0x14, 0x18, 0x14, 0x12}},
    {'l', {0x0C, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E}}, {'m', {0x00, 0x00, 0x1A, 0x15, 0x15, 0x11, 0x11}},
    {'n', {0x00, 0x00, 0x16, 0x19, 0x11, 0x11, 0x11}}, {'o', {0x00, 0x00, 0x0E, 0x11, 0x11, 0x11, 0x0E}},
    {'p', {0x00, 0x00, 0x1E, 0x11, 0x1E, 0x10, 0x10}}, {'q', {0x00, 0x00, 0x0D, 0x13, 0x0F, 0x01, 0x01}},
    {'r', {0x00, 0x00, 0x16, 0x19, 0x10, 0x10, 0x10}}, {'s', {0x00, 0x00, 0x0E, 0x10, 0x0E, 0x01, 0x1E}},
    {'t', {0x08, 0x08, 0x1C, 0x08, 0x08, 0x09, 0x06}}, {'u', {0x00, 0x00, 0x11, 0x11, 0x11, 0x13, 0x0D}},
    {'v', {0x00, 0x00, 0x11, 0x11, 0x11, 0x0A, 0x04}}, {'w', {0x00, 0x00, 0x11, 0x11, 0x15, 0x15, 0x0A}},
    {'x', {0x00, 0x00, 0x11, 0x0A, 0x04, 0x0A, 0x11}}, {'y', {0x00, 0x00, 0x11, 0x11, 0x0F, 0x01, 0x0E}},
    {'z', {0x00, 0x00, 0x1F, 0x02, 0x04, 0x08, 0x1F}},
};

// A linear search, null for a character without an entry. Such a character draws nothing in
// canvas_text but still takes its full advance.
const Glyph* glyph_find(char c) {
    for (const Glyph& g : FONT)
        if (g.c == c) return &g;
    return nullptr;
}

float box_distance(const Shape& s, float x, float y) {
    float cx = (s.x0 + s.x1) * 0.5f, cy = (s.y0 + s.y1) * 0.5f;
    float hx = std::fabs(s.x1 - s.x0) * 0.5f, hy = std::fabs(s.y1 - s.y0) * 0.5f;
    // A radius above half the shorter side would turn the core inside out, so it is capped there,
    // which gives fully round ends.
    float r = std::min(s.radius, std::min(hx, hy));
    float qx = std::fabs(x - cx) - hx + r, qy = std::fabs(y - cy) - hy + r;
    float ox = std::max(qx, 0.0f), oy = std::max(qy, 0.0f);
    return std::sqrt(ox * ox + oy * oy) + std::min(std::max(qx, qy), 0.0f) - r;
}

float segment_distance(float x, float y, float ax, float ay, float bx, float by) {
    float dx = bx - ax, dy = by - ay;
    float len2 = dx * dx + dy * dy;
    // Clamping t keeps the nearest point on the segment, which is what gives lines their round
    // ends. A segment of zero length is treated as a point instead of dividing by zero.
    float t = len2 > 0 ? clamp01(((x - ax) * dx + (y - ay) * dy) / len2) : 0.0f;
    float ex = x - (ax + t * dx), ey = y - (ay + t * dy);
    return std::sqrt(ex * ex + ey * ey);
}

// The size comes from the nearest edge, the sign from the even-odd rule: each edge crossed by a
// ray towards +x flips inside. The winding direction therefore does not matter, and areas a
// self-crossing outline covers twice count as outside.
float polygon_distance(const Shape& s, float x, float y) {
    float best = 1e30f;
    bool inside = false;
    // j trails i by one and starts at the last point, so the closing edge is included without
    // repeating the first point.
    for (int i = 0, j = s.point_count - 1; i < s.point_count; j = i++) {
        float ax = s.px[j], ay = s.py[j], bx = s.px[i], by = s.py[i];
        best = std::min(best, segment_distance(x, y, ax, ay, bx, by));
        // Comparing both ends with the same strict test counts a vertex shared by two edges
        // consistently, and it skips horizontal edges before by - ay could divide by zero.
        if ((ay > y) != (by > y) && x < ax + (y - ay) * (bx - ax) / (by - ay)) inside = !inside;
    }
    return inside ? -best : best;
}

struct Bounds {
    int x0, y0, x1, y1; // pixel range, x1 and y1 exclusive
};

// Pixel range that can receive coverage, clipped to the canvas. A shape wholly off the canvas
// gives an empty range, so the loops in canvas_fill do not run.
Bounds shape_bounds(const Shape& s, const Canvas& c) {
    float x0, y0, x1, y1;
    switch (s.kind) {
    case SHAPE_DISC:
    case SHAPE_RING:
        x0 = s.x0 - s.radius, x1 = s.x0 + s.radius, y0 = s.y0 - s.radius, y1 = s.y0 + s.radius;
        break;
    case SHAPE_LINE:
        x0 = std::min(s.x0, s.x1) - s.radius, x1 = std::max(s.x0, s.x1) + s.radius;
        y0 = std::min(s.y0, s.y1) - s.radius, y1 = std::max(s.y0, s.y1) + s.radius;
        break;
    case SHAPE_POLYGON:
        x0 = y0 = 1e30f, x1 = y1 = -1e30f;
        for (int i = 0; i < s.point_count; i++) {
            x0 = std::min(x0, s.px[i]), x1 = std::max(x1, s.px[i]);
            y0 = std::min(y0, s.py[i]), y1 = std::max(y1, s.py[i]);
        }
        break;
    default:
        x0 = std::min(s.x0, s.x1), x1 = std::max(s.x0, s.x1), y0 = std::min(s.y0, s.y1),
        y1 = std::max(s.y0, s.y1);
        break;
    }
    // Coverage fades out half a pixel beyond the outline, so one extra pixel keeps the soft edge
    // from being cut off. Negative growth is ignored here, which only makes the range larger than
    // needed.
    float m = std::max(s.grow, 0.0f) + 1.0f;
    Bounds b{(int)std::floor(x0 - m), (int)std::floor(y0 - m), (int)std::ceil(x1 + m),
             (int)std::ceil(y1 + m)};
    // The erase branch of canvas_fill indexes pixels without its own bounds check and relies on
    // this clipping.
    b.x0 = std::max(b.x0, 0), b.y0 = std::max(b.y0, 0);
    b.x1 = std::min(b.x1, c.width), b.y1 = std::min(b.y1, c.height);
    return b;
}

// Projects the point onto the gradient's axis; beyond either end the end colour continues.
Rgba paint_at(const Paint& p, float x, float y) {
    float dx = p.gx1 - p.gx0, dy = p.gy1 - p.gy0;
    float len2 = dx * dx + dy * dy;
    // Coinciding ends give no direction and would divide by zero.
    if (len2 <= 0) return p.from;
    return rgba_mix(p.from, p.to, clamp01(((x - p.gx0) * dx + (y - p.gy0) * dy) / len2));
}

} // namespace

Rgba rgba_hex(uint32_t rgb, float alpha) {
    return {(float)((rgb >> 16) & 255) / 255.0f, (float)((rgb >> 8) & 255) / 255.0f,
            (float)(rgb & 255) / 255.0f, alpha};
}

// Blends alpha along with the colour. t is not clamped, so callers keep it within 0..1.
Rgba rgba_mix(Rgba a, Rgba b, float t) {
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t, a.a + (b.a - a.a) * t};
}

// Only the upper end is limited: 0.8 with k 1.5 gives 1.0, not 1.2. Alpha is kept.
Rgba rgba_shade(Rgba c, float k) {
    return {std::min(c.r * k, 1.0f), std::min(c.g * k, 1.0f), std::min(c.b * k, 1.0f), c.a};
}

Canvas canvas_create(int width, int height) {
    Canvas c;
    c.width = width;
    c.height = height;
    // Four floats per pixel, row by row, all zero and so fully transparent. The casts come before
    // the product so that it is not computed in int.
    c.pixels.assign((size_t)width * (size_t)height * 4, 0.0f);
    return c;
}

void canvas_clear(Canvas& canvas, Rgba colour) {
    for (int y = 0; y < canvas.height; y++)
        for (int x = 0; x < canvas.width; x++)
            canvas_set(canvas, x, y, colour);
}

// Divides alpha back out. Positions off the canvas and pixels without alpha both read as
// transparent black, since no colour can be recovered from them.
Rgba canvas_get(const Canvas& canvas, int x, int y) {
    if (x < 0 || y < 0 || x >= canvas.width || y >= canvas.height) return {0, 0, 0, 0};
    const float* p = &canvas.pixels[((size_t)y * (size_t)canvas.width + (size_t)x) * 4];
    if (p[3] <= 0) return {0, 0, 0, 0};
    return {p[0] / p[3], p[1] / p[3], p[2] / p[3], p[3]};
}

// Replaces the pixel, alpha included, instead of blending. Positions off the canvas are ignored.
void canvas_set(Canvas& canvas, int x, int y, Rgba c) {
    if (x < 0 || y < 0 || x >= canvas.width || y >= canvas.height) return;
    float* p = &canvas.pixels[((size_t)y * (size_t)canvas.width + (size_t)x) * 4];
    p[0] = c.r * c.a, p[1] = c.g * c.a, p[2] = c.b * c.a, p[3] = c.a;
}

// Source-over blending, with coverage scaling the alpha. White at alpha 0.5 and full coverage over
// opaque black gives 0.5 + 0 * 0.5 = 0.5 per colour channel and 0.5 + 1 * 0.5 = 1 for alpha.
void canvas_blend(Canvas& canvas, int x, int y, Rgba c, float coverage) {
    if (x < 0 || y < 0 || x >= canvas.width || y >= canvas.height || coverage <= 0) return;
    float* p = &canvas.pixels[((size_t)y * (size_t)canvas.width + (size_t)x) * 4];
    float a = clamp01(c.a * coverage);
    float k = 1.0f - a;
    p[0] = c.r * a + p[0] * k;
    p[1] = c.g * a + p[1] * k;
    p[2] = c.b * a + p[2] * k;
    p[3] = a + p[3] * k;
}

// PNG wants colour not multiplied by alpha, so it is divided out before rounding. A stored pixel
// of 0.25, 0, 0, 0.5 becomes 128, 0, 0, 128.
std::vector<unsigned char> canvas_to_rgba8(const Canvas& canvas) {
    std::vector<unsigned char> out((size_t)canvas.width * (size_t)canvas.height * 4);
    auto byte = [](float v) { return (unsigned char)std::lround(clamp01(v) * 255.0f); };
    for (size_t i = 0; i < out.size(); i += 4) {
        const float* p = &canvas.pixels[i];
        unsigned char a = byte(p[3]);
        out[i + 3] = a;
        // Tests the rounded byte, so alpha too faint to be stored also gets plain zero colour, and
        // the division below never sees a zero alpha.
        if (a == 0) {
            out[i] = out[i + 1] = out[i + 2] = 0;
            continue;
        }
        for (int k = 0; k < 3; k++)
            out[i + k] = byte(p[k] / p[3]);
    }
    return out;
}

// Copies pixels as they are, so transparent parts of src overwrite dst too. Whatever falls outside
// dst is dropped.
void canvas_paste(Canvas& dst, const Canvas& src, int x, int y) {
    for (int j = 0; j < src.height; j++)
        for (int i = 0; i < src.width; i++) {
            int tx = x + i, ty = y + j;
            if (tx < 0 || ty < 0 || tx >= dst.width || ty >= dst.height) continue;
            const float* s = &src.pixels[((size_t)j * (size_t)src.width + (size_t)i) * 4];
            float* d = &dst.pixels[((size_t)ty * (size_t)dst.width + (size_t)tx) * 4];
            std::copy(s, s + 4, d);
        }
}

// Returns lodepng's error code, 0 on success.
unsigned canvas_write_png(const Canvas& canvas, const char* path) {
    std::vector<unsigned char> rgba = canvas_to_rgba8(canvas);
    return lodepng_encode32_file(path, rgba.data(), (unsigned)canvas.width, (unsigned)canvas.height);
}

Shape shape_box(float x0, float y0, float x1, float y1, float corner_radius) {
    Shape s;
    s.kind = SHAPE_BOX;
    s.x0 = x0, s.y0 = y0, s.x1 = x1, s.y1 = y1;
    s.radius = corner_radius;
    return s;
}

Shape shape_disc(float cx, float cy, float radius) {
    Shape s;
    s.kind = SHAPE_DISC;
    s.x0 = cx, s.y0 = cy;
    s.radius = radius;
    return s;
}

// The disc's radius serves as the outer edge of the ring.
Shape shape_ring(float cx, float cy, float inner, float outer) {
    Shape s = shape_disc(cx, cy, outer);
    s.kind = SHAPE_RING;
    s.inner = inner;
    return s;
}

Shape shape_line(float x0, float y0, float x1, float y1, float width) {
    Shape s;
    s.kind = SHAPE_LINE;
    s.x0 = x0, s.y0 = y0, s.x1 = x1, s.y1 = y1;
    // Half the width goes to each side of the segment, and the ends extend past the two points by
    // the same amount.
    s.radius = width * 0.5f;
    return s;
}

Shape shape_polygon(const float* xy, int count) {
    Shape s;
    s.kind = SHAPE_POLYGON;
    // Points beyond the fixed array are dropped silently. xy holds x and y in turn, so it needs 2
    // * count values.
    s.point_count = std::min(count, SHAPE_MAX_POINTS);
    for (int i = 0; i < s.point_count; i++)
        s.px[i] = xy[2 * i], s.py[i] = xy[2 * i + 1];
    return s;
}

// Outer and inner corners alternate, starting with an outer one. Five points give ten corners 36
// degrees apart.
Shape shape_star(float cx, float cy, float outer, float inner, int points, float rotation) {
    Shape s;
    s.kind = SHAPE_POLYGON;
    s.point_count = std::min(points * 2, SHAPE_MAX_POINTS);
    for (int i = 0; i < s.point_count; i++) {
        // Rotation is in radians. Since y grows downwards, -PI / 2 puts the first corner straight
        // up when rotation is 0.
        float a = rotation - PI / 2 + PI * (float)i / (float)points;
        float r = (i % 2) ? inner : outer;
        s.px[i] = cx + r * std::cos(a), s.py[i] = cy + r * std::sin(a);
    }
    return s;
}

Shape shape_regular(float cx, float cy, float radius, int sides, float rotation) {
    Shape s;
    s.kind = SHAPE_POLYGON;
    s.point_count = std::min(sides, SHAPE_MAX_POINTS);
    for (int i = 0; i < s.point_count; i++) {
        float a = rotation - PI / 2 + 2 * PI * (float)i / (float)sides;
        s.px[i] = cx + radius * std::cos(a), s.py[i] = cy + radius * std::sin(a);
    }
    return s;
}

Shape shape_sector(float cx, float cy, float radius, float angle0, float angle1) {
    Shape s;
    s.kind = SHAPE_POLYGON;
    int arc = SHAPE_MAX_POINTS - 1;
    s.point_count = SHAPE_MAX_POINTS;
    s.px[0] = cx, s.py[0] = cy;
    for (int i = 0; i < arc; i++) {
        // Dividing by arc - 1 makes the last point land exactly on angle1. Angles are in radians
        // from +x towards +y, which is clockwise on screen.
        float a = angle0 + (angle1 - angle0) * (float)i / (float)(arc - 1);
        s.px[i + 1] = cx + radius * std::cos(a), s.py[i + 1] = cy + radius * std::sin(a);
    }
    return s;
}

// Works on a copy, and growth adds up over repeated calls. Moving the outline by distance rounds
// outer corners; a negative value shrinks the shape.
Shape shape_grown(Shape shape, float by) {
    shape.grow += by;
    return shape;
}

// Shifts the corner fields and the polygon points alike, so the kind need not be known. A gradient
// paint keeps its own canvas coordinates and does not follow.
Shape shape_moved(Shape s, float dx, float dy) {
    s.x0 += dx, s.x1 += dx, s.y0 += dy, s.y1 += dy;
    for (int i = 0; i < s.point_count; i++)
        s.px[i] += dx, s.py[i] += dy;
    return s;
}

float shape_distance(const Shape& s, float x, float y) {
    float d;
    switch (s.kind) {
    case SHAPE_DISC:
        d = std::hypot(x - s.x0, y - s.y0) - s.radius;
        break;
    case SHAPE_RING:
        // Distance from the circle midway between the edges, less half the thickness. With inner 4
        // and outer 6, a point 4.5 from the centre gives 0.5 - 1 = -0.5, inside.
        d = std::fabs(std::hypot(x - s.x0, y - s.y0) - (s.radius + s.inner) * 0.5f) -
            (s.radius - s.inner) * 0.5f;
        break;
    case SHAPE_LINE:
        d = segment_distance(x, y, s.x0, s.y0, s.x1, s.y1) - s.radius;
        break;
    case SHAPE_POLYGON:
        d = polygon_distance(s, x, y);
        break;
    default:
        d = box_distance(s, x, y);
        break;
    }
    // Lowering the distance everywhere pushes the zero line outwards by grow, which works for
    // every kind of shape.
    return d - s.grow;
}

Paint paint_solid(Rgba colour) {
    Paint p;
    p.from = p.to = colour;
    return p;
}

Paint paint_linear(Rgba from, float x0, float y0, Rgba to, float x1, float y1) {
    Paint p;
    p.from = from, p.to = to;
    p.gx0 = x0, p.gy0 = y0, p.gx1 = x1, p.gy1 = y1;
    return p;
}

Paint paint_erase() {
    // canvas_fill takes only the coverage in erase mode; this colour is not read.
    Paint p = paint_solid({0, 0, 0, 1});
    p.mode = PAINT_ERASE;
    return p;
}

void canvas_fill(Canvas& canvas, const Shape& shape, const Paint& paint) {
    Bounds b = shape_bounds(shape, canvas);
    for (int y = b.y0; y < b.y1; y++)
        for (int x = b.x0; x < b.x1; x++) {
            // Samples at the pixel's centre, so whole-number shape edges fall between pixels and
            // stay sharp.
            float fx = (float)x + 0.5f, fy = (float)y + 0.5f;
            // A one-pixel ramp across the outline: distance -0.5 or less is full coverage, 0 is
            // half, 0.5 or more is none.
            float coverage = clamp01(0.5f - shape_distance(shape, fx, fy));
            if (coverage <= 0) continue;
            if (paint.mode == PAINT_ERASE) {
                float* p = &canvas.pixels[((size_t)y * (size_t)canvas.width + (size_t)x) * 4];
                // Colour is stored multiplied by alpha, so all four channels shrink together and
                // what remains keeps its hue.
                for (int k = 0; k < 4; k++)
                    p[k] *= 1.0f - coverage;
            } else {
                canvas_blend(canvas, x, y, paint_at(paint, fx, fy), coverage);
            }
        }
}

void canvas_fill(Canvas& canvas, const Shape& shape, Rgba colour) {
    canvas_fill(canvas, shape, paint_solid(colour));
}

// The outline is the whole grown shape, painted first and then covered by the fill, so the order
// matters. The width lies outside the shape, and a translucent fill lets the outline colour show
// through.
void canvas_fill_outlined(Canvas& canvas, const Shape& shape, Rgba fill, Rgba outline, float width) {
    canvas_fill(canvas, shape_grown(shape, width), outline);
    canvas_fill(canvas, shape, fill);
}

bool glyph_exists(char c) {
    return glyph_find(c) != nullptr;
}

bool glyph_pixel(char c, int col, int row) {
    const Glyph* g = glyph_find(c);
    if (!g || col < 0 || col > 4 || row < 0 || row > 6) return false;
    // Column 0 is bit 4. Row 1 of '1' is 0x0C, which lights columns 1 and 2.
    return (g->rows[row] >> (4 - col)) & 1;
}

int glyph_text_columns(const char* text) {
    int n = 0;
    for (const char* p = text; *p; p++)
        n++;
    // Each character takes five columns plus one blank, and the last blank is left off: three
    // characters give 17. Multiply by the cell size for the width in pixels.
    return n > 0 ? n * 6 - 1 : 0;
}

// x and y are the top left corner of the first character. Everything goes on one line; a line
// break has no glyph and only leaves a blank.
void canvas_text(Canvas& canvas, float x, float y, float cell, const char* text, Rgba colour, float gap) {
    for (int i = 0; text[i]; i++)
        for (int row = 0; row < 7; row++)
            for (int col = 0; col < 5; col++) {
                if (!glyph_pixel(text[i], col, row)) continue;
                // The step of six must match glyph_text_columns, or measured and drawn widths
                // differ. With cell 4, column 3 of the third character starts at x + (2 * 6 + 3) *
                // 4 = x + 60.
                float cx = x + (float)(i * 6 + col) * cell, cy = y + (float)row * cell;
                // Separated squares get soft corners; touching ones stay square so strokes close up.
                float h = gap * 0.5f, round = gap > 0 ? cell * 0.2f : 0.0f;
                canvas_fill(canvas, shape_box(cx + h, cy + h, cx + cell - h, cy + cell - h, round), colour);
            }
}
