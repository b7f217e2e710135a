// A small software canvas for drawing the game's images: anti-aliased shapes described by signed
// distance, solid or gradient paint, an eraser for cutting holes, and a 5 x 7 pixel font.
#pragma once

#include <cstdint>
#include <vector>

// Straight (not premultiplied) colour, every channel 0..1.
struct Rgba {
    float r, g, b, a;
};

// 0xRRGGBB with the given opacity.
Rgba rgba_hex(uint32_t rgb, float alpha = 1.0f);
Rgba rgba_mix(Rgba a, Rgba b, float t);
// Multiplies the colour channels (not alpha) by k, clamped to 1.
Rgba rgba_shade(Rgba c, float k);

// Premultiplied RGBA floats, row 0 at the top; pixel (i, j) covers [i, i + 1) x [j, j + 1).
struct Canvas {
    int width = 0;
    int height = 0;
    std::vector<float> pixels;
};

Canvas canvas_create(int width, int height);
void canvas_clear(Canvas& canvas, Rgba colour);
// Straight colour of one pixel; transparent black outside the canvas.
Rgba canvas_get(const Canvas& canvas, int x, int y);
void canvas_set(Canvas& canvas, int x, int y, Rgba colour);
// Composites colour over the pixel with the given coverage (0..1).
void canvas_blend(Canvas& canvas, int x, int y, Rgba colour, float coverage);
// Straight 8-bit RGBA, rows from the top, as the PNG encoder takes them.
std::vector<unsigned char> canvas_to_rgba8(const Canvas& canvas);
// Copies src onto dst with its top-left corner at (x, y), replacing what was there.
void canvas_paste(Canvas& dst, const Canvas& src, int x, int y);
// 0 on success, else the encoder's error code.
unsigned canvas_write_png(const Canvas& canvas, const char* path);

enum ShapeKind { SHAPE_BOX, SHAPE_DISC, SHAPE_RING, SHAPE_LINE, SHAPE_POLYGON };

constexpr int SHAPE_MAX_POINTS = 72;

// A region in pixel coordinates, filled where its signed distance is negative. `grow` widens every
// shape by that many pixels, which gives outlines and shadows for free.
struct Shape {
    ShapeKind kind = SHAPE_BOX;
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0; // box corners, disc centre (x0, y0), line ends
    float radius = 0;                     // box corners, disc and ring outer radius, line width / 2
    float inner = 0;                      // ring inner radius
    float grow = 0;
    int point_count = 0;
    float px[SHAPE_MAX_POINTS] = {};
    float py[SHAPE_MAX_POINTS] = {};
};

Shape shape_box(float x0, float y0, float x1, float y1, float corner_radius = 0);
Shape shape_disc(float cx, float cy, float radius);
Shape shape_ring(float cx, float cy, float inner, float outer);
// A straight stroke with round caps.
Shape shape_line(float x0, float y0, float x1, float y1, float width);
// xy holds count (x, y) pairs; filled by the even-odd rule. Extra points beyond the limit are dropped.
Shape shape_polygon(const float* xy, int count);
// A star of `points` tips; rotation 0 puts one tip straight up.
Shape shape_star(float cx, float cy, float outer, float inner, int points, float rotation = 0);
// A regular polygon with one corner straight up at rotation 0.
Shape shape_regular(float cx, float cy, float radius, int sides, float rotation = 0);
// A pie slice; angles in radians, 0 along +x, growing towards +y (downwards on the canvas).
Shape shape_sector(float cx, float cy, float radius, float angle0, float angle1);
Shape shape_grown(Shape shape, float by);
Shape shape_moved(Shape shape, float dx, float dy);

// Signed distance in pixels from the shape's edge (negative inside).
float shape_distance(const Shape& shape, float x, float y);

enum PaintMode { PAINT_OVER, PAINT_ERASE };

// Solid colour, or a linear gradient from `from` at (gx0, gy0) to `to` at (gx1, gy1).
struct Paint {
    Rgba from, to;
    float gx0 = 0, gy0 = 0, gx1 = 0, gy1 = 0;
    PaintMode mode = PAINT_OVER;
};

Paint paint_solid(Rgba colour);
Paint paint_linear(Rgba from, float x0, float y0, Rgba to, float x1, float y1);
// Removes what lies under the shape (alpha towards 0 by coverage).
Paint paint_erase();

void canvas_fill(Canvas& canvas, const Shape& shape, const Paint& paint);
void canvas_fill(Canvas& canvas, const Shape& shape, Rgba colour);
// The shape in `fill` over the same shape grown by `width` in `outline`.
void canvas_fill_outlined(Canvas& canvas, const Shape& shape, Rgba fill, Rgba outline, float width);

// The 5 x 7 font: glyph cells are 5 wide and 7 high with one blank column between letters.
bool glyph_exists(char c);
// True when the glyph of c lights column col (0..4) of row row (0..6).
bool glyph_pixel(char c, int col, int row);
// Width of a text in font columns, without a trailing gap.
int glyph_text_columns(const char* text);
// Draws every lit font pixel as a rounded square of `cell` pixels, top-left corner of the text at
// (x, y); `gap` pixels stay free between neighbouring squares.
void canvas_text(Canvas& canvas, float x, float y, float cell, const char* text, Rgba colour, float gap = 0);
