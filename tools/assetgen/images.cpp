/*
 * Draws the game's textures in code and saves them as PNG files, or lays scaled copies out on one
 * labelled sheet for viewing. A table pairs a file name and size with a draw function, and both
 * writers walk it in order, giving each entry a newly created canvas. The draw functions turn
 * fractions of the canvas size into pixel shapes and fill them back to front, so the order of the
 * fills decides what stays visible. Randomness comes from fixed seeds and hashes of grid
 * positions, so no state passes from one image to the next.
 */
#include "images.h"

#include "base/log.h"
#include "flags.h"
#include "rng.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <string>

// Every image is drawn in fractions of its own size, so the pictures can be re-sized by changing
// the table alone. Images the game draws over the world (HUD icons, sights, markers) keep a
// transparent background and a dark outline so they read on bright and dark scenery alike; HUD
// markers the game tints with a team colour are drawn white.

namespace {

constexpr float PI = 3.14159265358979f;

// Slightly translucent, and filled as a whole grown shape rather than a hollow rim, so a
// translucent paint laid on top lets some of this dark tone through.
const Rgba OUTLINE = rgba_hex(0x101010, 0.85f);
const Rgba WHITE = rgba_hex(0xFFFFFF);

// A polygon from fractional coordinates of the canvas.
Shape poly(const Canvas& c, std::initializer_list<float> xy) {
    // Coordinates come as x, y pairs: even positions scale with the width, odd ones with the
    // height. On a 64 x 64 canvas, {0.5f, 0.25f} becomes the point (32, 16).
    float pts[2 * SHAPE_MAX_POINTS];
    int n = 0;
    for (float v : xy) {
        // Coordinates beyond the buffer are dropped silently, so a list that is too long loses its
        // last corners instead of overrunning the array.
        if (n >= 2 * SHAPE_MAX_POINTS) break;
        pts[n] = v * (float)(n % 2 ? c.height : c.width);
        n++;
    }
    // The integer division discards a trailing x that has no y.
    return shape_polygon(pts, n / 2);
}

// Takes two opposite corners as fractions. The radius scales with the width alone, so corners stay
// round on a canvas that is not square.
Shape box(const Canvas& c, float x0, float y0, float x1, float y1, float radius = 0) {
    float w = (float)c.width, h = (float)c.height;
    return shape_box(x0 * w, y0 * h, x1 * w, y1 * h, radius * w);
}

// A plus sign: arms reaching `arm` from the centre, `half` thick on each side.
Shape shape_plus(float cx, float cy, float arm, float half) {
    // Twelve corners in order around the contour, starting at the top left of the upper arm and
    // running clockwise on screen. Unlike poly, this takes pixels, not fractions.
    float xy[] = {cx - half, cy - arm,  cx + half, cy - arm,  cx + half, cy - half, cx + arm,  cy - half,
                  cx + arm,  cy + half, cx + half, cy + half, cx + half, cy + arm,  cx - half, cy + arm,
                  cx - half, cy + half, cx - arm,  cy + half, cx - arm,  cy - half, cx - half, cy - half};
    return shape_polygon(xy, 12);
}

// A thick circular arc between two radii, angles in radians (growing clockwise on screen).
Shape shape_arc(float cx, float cy, float inner, float outer, float a0, float a1) {
    // Half of the point budget goes to the outer edge and half to the inner one, so the arc uses
    // as many points as a shape may hold.
    constexpr int half = SHAPE_MAX_POINTS / 2;
    float xy[2 * SHAPE_MAX_POINTS];
    for (int i = 0; i < half; i++) {
        // Dividing by half - 1 puts the first point exactly on a0 and the last exactly on a1.
        float a = a0 + (a1 - a0) * (float)i / (float)(half - 1);
        xy[2 * i] = cx + outer * std::cos(a), xy[2 * i + 1] = cy + outer * std::sin(a);
        // The inner edge runs backwards from a1 to a0. This keeps the points in one continuous
        // loop; running it forwards would make the contour cross itself.
        float b = a1 - (a1 - a0) * (float)i / (float)(half - 1);
        xy[2 * (half + i)] = cx + inner * std::cos(b), xy[2 * (half + i) + 1] = cy + inner * std::sin(b);
    }
    return shape_polygon(xy, 2 * half);
}

// A picture made of parts: every part's outline is drawn first, then every fill, so touching
// parts share one outer contour.
struct Part {
    // In pixels of the target canvas, as is any gradient in the paint, so a part belongs to the
    // canvas size it was built for.
    Shape shape;
    Paint paint;
};

// Parts later in the array cover earlier ones. The outline width is in pixels.
void draw_parts(Canvas& c, const Part* parts, int count, float outline) {
    // Zero skips the outline pass. draw_block uses this because it has already outlined the whole
    // silhouette.
    if (outline > 0)
        for (int i = 0; i < count; i++)
            canvas_fill(c, shape_grown(parts[i].shape, outline), OUTLINE);
    // Needs its own loop: if each part were outlined and filled in one go, the outline of a later
    // part would cut a dark line across the fill of an earlier one.
    for (int i = 0; i < count; i++)
        canvas_fill(c, parts[i].shape, parts[i].paint);
}

// Gradient ends y0 and y1 are fractions of the canvas height, while horizontal below takes its x
// positions in pixels. Mixing the two up squeezes or stretches the gradient far out of the shape.
Paint vertical(const Canvas& c, uint32_t top, uint32_t bottom, float y0 = 0, float y1 = 1) {
    return paint_linear(rgba_hex(top), 0, y0 * (float)c.height, rgba_hex(bottom), 0, y1 * (float)c.height);
}

// Takes x0 and x1 in pixels, so callers working in fractions multiply by the width first.
Paint horizontal(float x0, uint32_t left, float x1, uint32_t right) {
    return paint_linear(rgba_hex(left), x0, 0, rgba_hex(right), x1, 0);
}

// ---- HUD icons -------------------------------------------------------------------------------

void draw_health(Canvas& c) {
    float s = (float)c.width;
    // With the growth of 0.04 the arms reach 0.38 from the centre, which is why the gradient below
    // runs from 0.12 to 0.88.
    Shape cross = shape_grown(shape_plus(s * 0.5f, s * 0.5f, s * 0.34f, s * 0.1f), s * 0.04f);
    // Three nested layers, largest first. At 64 pixels the white band is about 3.5 pixels wide
    // (0.055) and the dark rim shows for about 2.2 more (0.09 - 0.055). The outermost layer
    // reaches 0.47 from the centre and so still fits the canvas.
    canvas_fill(c, shape_grown(cross, s * 0.09f), OUTLINE);
    canvas_fill(c, shape_grown(cross, s * 0.055f), WHITE);
    canvas_fill(c, cross, vertical(c, 0xFF5A4E, 0xB3121B, 0.12f, 0.88f));
    // A translucent highlight on the left side of the upper arm, drawn last so it tints the red.
    canvas_fill(c, box(c, 0.44f, 0.16f, 0.5f, 0.44f, 0.02f), rgba_hex(0xFFFFFF, 0.35f));
}

void draw_block(Canvas& c) {
    float s = (float)c.width;
    // The hexagonal silhouette of a cube seen from a corner. Its six corners are reused by the
    // faces below, so moving one here means moving it there too.
    Shape outline =
        poly(c, {0.5f, 0.06f, 0.92f, 0.28f, 0.92f, 0.73f, 0.5f, 0.95f, 0.08f, 0.73f, 0.08f, 0.28f});
    canvas_fill(c, shape_grown(outline, s * 0.045f), OUTLINE);
    // Top, left and right faces, meeting at the cube's near corner (0.5, 0.5). Their brightness
    // falls in that order to suggest light from the upper left.
    const Part faces[] = {
        {poly(c, {0.5f, 0.06f, 0.92f, 0.28f, 0.5f, 0.5f, 0.08f, 0.28f}),
         vertical(c, 0xF0F0F0, 0xC8C8C8, 0.06f, 0.5f)},
        {poly(c, {0.08f, 0.28f, 0.5f, 0.5f, 0.5f, 0.95f, 0.08f, 0.73f}),
         vertical(c, 0xB4B4B4, 0x8C8C8C, 0.3f, 0.95f)},
        {poly(c, {0.5f, 0.5f, 0.92f, 0.28f, 0.92f, 0.73f, 0.5f, 0.95f}),
         vertical(c, 0x808080, 0x5E5E5E, 0.3f, 0.95f)},
    };
    draw_parts(c, faces, 3, 0);
    // Lines over the three inner edges, from the near corner to the left, right and bottom
    // corners. They come after the faces, which would otherwise cover half of each line.
    Rgba edge = rgba_hex(0x2A2A2A, 0.6f);
    canvas_fill(c, shape_line(0.08f * s, 0.28f * s, 0.5f * s, 0.5f * s, s * 0.02f), edge);
    canvas_fill(c, shape_line(0.5f * s, 0.5f * s, 0.92f * s, 0.28f * s, s * 0.02f), edge);
    canvas_fill(c, shape_line(0.5f * s, 0.5f * s, 0.5f * s, 0.95f * s, s * 0.02f), edge);
}

void draw_grenade(Canvas& c) {
    float s = (float)c.width;
    Rgba groove = rgba_hex(0x2E3A14, 0.9f);
    // Body, neck, lever and pull ring, in drawing order: the neck overlaps the top of the body,
    // and the lever and ring lie over both.
    const Part parts[] = {
        {box(c, 0.2f, 0.3f, 0.8f, 0.94f, 0.3f), horizontal(0.25f * s, 0x8FA24A, 0.8f * s, 0x3F4D1C)},
        {box(c, 0.39f, 0.19f, 0.61f, 0.34f, 0.03f), vertical(c, 0xC8C8C8, 0x7A7A7A, 0.19f, 0.34f)},
        {poly(c, {0.58f, 0.19f, 0.7f, 0.2f, 0.82f, 0.56f, 0.75f, 0.58f, 0.64f, 0.3f}),
         horizontal(0.6f * s, 0xB8B8B8, 0.82f * s, 0x707070)},
        {shape_ring(0.28f * s, 0.2f * s, 0.055f * s, 0.1f * s), paint_solid(rgba_hex(0xD8D8D8))},
    };
    draw_parts(c, parts, 4, s * 0.04f);
    // Grooves across the body, each shortened to follow its rounded side.
    for (float y : {0.47f, 0.62f, 0.78f}) {
        // The body's corner radius is 0.3, so its rounded ends are centred at y = 0.6 and y = 0.64
        // with a straight piece between. dy is the distance into a rounded end, and zero on the
        // straight piece.
        float dy = y < 0.6f ? 0.6f - y : (y > 0.64f ? y - 0.64f : 0.0f);
        // Half the chord of a circle of radius 0.3 (0.09 is its square), cut to 90 percent to stay
        // inside the edge. For y = 0.47, dy is 0.13 and half comes to about 0.24; for y = 0.62 it
        // is 0.27. The max keeps the square root from getting a negative number.
        float half = std::sqrt(std::max(0.0f, 0.09f - dy * dy)) * 0.9f;
        canvas_fill(c, shape_line((0.5f - half) * s, y * s, (0.5f + half) * s, y * s, s * 0.03f), groove);
    }
    for (float x : {0.4f, 0.6f})
        canvas_fill(c, shape_line(x * s, 0.36f * s, x * s, 0.89f * s, s * 0.03f), groove);
    canvas_fill(c, box(c, 0.3f, 0.42f, 0.36f, 0.6f, 0.03f), rgba_hex(0xFFFFFF, 0.25f));
}

// One cartridge: a pointed bullet in a brass case, or a plastic shotgun shell with a brass head.
struct Round {
    // Here cx and half are fractions of the width, top and bottom of the height, with top the
    // smaller value because y grows downwards. half is the body's half width; the rim at the base
    // sticks out a little further.
    float cx, top, bottom, half; // fractions of the icon
    bool shell;
};

// Appends the parts of one cartridge, back to front, and stores how many it wrote. Both branches
// write exactly three, and draw_rounds relies on that when it checks for room.
void round_parts(const Canvas& c, const Round& r, Part* out, int* count) {
    float s = (float)c.width;
    float x0 = r.cx - r.half, x1 = r.cx + r.half, h = r.bottom - r.top;
    int n = 0;
    if (r.shell) {
        // The plastic tube ends at 22 percent of the height above the base while the brass head
        // starts at 26 percent, so they overlap and no gap can open between them.
        out[n++] = {box(c, x0, r.top, x1, r.bottom - h * 0.22f, 0.02f),
                    horizontal(x0 * s, 0xF0524A, x1 * s, 0x8E1616)};
        out[n++] = {box(c, x0, r.bottom - h * 0.26f, x1, r.bottom),
                    horizontal(x0 * s, 0xFFE38A, x1 * s, 0xA87A1E)};
        out[n++] = {box(c, x0 - 0.025f, r.bottom - h * 0.06f, x1 + 0.025f, r.bottom),
                    horizontal(x0 * s, 0xE8C870, x1 * s, 0x8A6416)};
    } else {
        // The bullet ends at the neck, 30 percent down, and the case widens to full width at the
        // shoulder, 36 percent down. With top 0.06 and bottom 0.94 these lie at about 0.324 and
        // 0.377.
        float shoulder = r.top + h * 0.36f, neck = r.top + h * 0.3f;
        float ogive[2 * 9 + 4];
        int k = 0;
        for (int i = 0; i <= 8; i++) { // tip to neck on the right, the curve of a rifle bullet
            // t runs from 0 at the tip to 1 at the neck. The square root widens the bullet fast
            // near the tip and slowly after it: a quarter of the way down it already has half its
            // final width.
            float t = (float)i / 8.0f;
            ogive[k++] = (r.cx + r.half * 0.7f * std::sqrt(t)) * s;
            ogive[k++] = (r.top + (neck - r.top) * t) * s;
        }
        // The left end of the neck closes the base of the bullet, giving ten points so far.
        ogive[k++] = (r.cx - r.half * 0.7f) * s, ogive[k++] = neck * s;
        Shape tip = shape_polygon(ogive, k / 2);
        // Adds points directly to the finished shape, going up from the neck to the tip. They lie
        // within the rectangle already spanned by the first ten points, and the last one (t = 0)
        // falls on the tip again.
        for (int i = 1; i <= 8; i++) { // mirror the curve for the left flank
            float t = (float)(8 - i) / 8.0f;
            // Guards the shape's fixed arrays: once they are full, the remaining curve points are
            // left out.
            if (tip.point_count < SHAPE_MAX_POINTS) {
                tip.px[tip.point_count] = (r.cx - r.half * 0.7f * std::sqrt(t)) * s;
                tip.py[tip.point_count++] = (r.top + (neck - r.top) * t) * s;
            }
        }
        out[n++] = {tip, horizontal((r.cx - r.half) * s, 0xF0A070, (r.cx + r.half) * s, 0x8A4020)};
        // The case's upper corners are drawn in by 0.3 of half, which leaves 0.7 of half on each
        // side of the centre, exactly the width of the bullet's base.
        out[n++] = {poly(c, {x0 + r.half * 0.3f, neck, x1 - r.half * 0.3f, neck, x1, shoulder, x1, r.bottom,
                             x0, r.bottom, x0, shoulder}),
                    horizontal(x0 * s, 0xFFE38A, x1 * s, 0xA87A1E)};
        out[n++] = {box(c, x0 - 0.015f, r.bottom - h * 0.05f, x1 + 0.015f, r.bottom),
                    horizontal(x0 * s, 0xE8C870, x1 * s, 0x8A6416)};
    }
    *count = n;
}

// Collects all cartridges into one part list before drawing, so neighbours share a common outline
// and none darkens the one before it.
void draw_rounds(Canvas& c, std::initializer_list<Round> rounds) {
    Part parts[16];
    int n = 0;
    for (const Round& r : rounds) {
        int k = 0;
        // Stops when the three parts of another cartridge would not fit. The array of 16 therefore
        // holds five cartridges, and further ones are skipped.
        if (n + 3 > 16) break;
        round_parts(c, r, parts + n, &k);
        n += k;
    }
    draw_parts(c, parts, n, (float)c.width * 0.04f);
}

void draw_semiammo(Canvas& c) {
    draw_rounds(c, {{0.36f, 0.06f, 0.94f, 0.09f, false}, {0.64f, 0.06f, 0.94f, 0.09f, false}});
}

void draw_smgammo(Canvas& c) {
    draw_rounds(c, {{0.22f, 0.4f, 0.92f, 0.1f, false},
                    {0.5f, 0.4f, 0.92f, 0.1f, false},
                    {0.78f, 0.4f, 0.92f, 0.1f, false}});
}

void draw_shotgunammo(Canvas& c) {
    draw_rounds(c, {{0.33f, 0.1f, 0.92f, 0.13f, true}, {0.67f, 0.1f, 0.92f, 0.13f, true}});
}

// ---- Gun sights: an opaque surround with a transparent view hole -------------------------------

const Rgba SIGHT_BLACK = rgba_hex(0x0A0A0A);

// Darkens the rim of a round hole gradually, as a scope tube does.
void sight_vignette(Canvas& c, float cx, float cy, float radius, float width) {
    for (int i = 0; i < 8; i++) {
        // The rings share an outer edge, one pixel past the hole, but reach inwards by different
        // amounts. The rim lies under all eight faint layers and the innermost band under one,
        // which makes the gradual falloff.
        float r0 = radius - width * (float)(i + 1) / 8.0f;
        canvas_fill(c, shape_ring(cx, cy, r0, radius + 1), rgba_hex(0x0A0A0A, 0.11f));
    }
}

void draw_semi(Canvas& c) {
    // All measures derive from the width, so the sight expects a square canvas.
    float s = (float)c.width, m = s * 0.5f, r = s * 0.45f;
    // The order matters: fill everything black, cut the hole, shade its rim, then draw the wires
    // across the opening.
    canvas_clear(c, SIGHT_BLACK);
    canvas_fill(c, shape_disc(m, m, r), paint_erase());
    sight_vignette(c, m, m, r, s * 0.05f);
    Rgba wire = rgba_hex(0x050505, 0.95f);
    float gap = s * 0.012f, post = s * 0.2f;
    for (int k = 0; k < 4; k++) {
        // The four directions for k = 0 to 3 are right, left, down and up.
        float dx = k == 0 ? 1.0f : (k == 1 ? -1.0f : 0.0f), dy = k == 2 ? 1.0f : (k == 3 ? -1.0f : 0.0f);
        // A thin wire starts just off the centre, leaving the aiming point open, and a thicker one
        // covers it from 0.2 outwards. At 1024 pixels they are about 3 and 14 pixels thick.
        canvas_fill(c, shape_line(m + dx * gap, m + dy * gap, m + dx * r, m + dy * r, s * 0.003f), wire);
        canvas_fill(c, shape_line(m + dx * post, m + dy * post, m + dx * r, m + dy * r, s * 0.014f), wire);
        for (int d = 1; d <= 3; d++) {
            // Dots at 0.05, 0.1 and 0.15 of the width, all on the thin stretch before the thick
            // wire begins at 0.2.
            float o = s * 0.05f * (float)d;
            canvas_fill(c, shape_disc(m + dx * o, m + dy * o, s * 0.0045f), wire);
        }
    }
}

void draw_smg(Canvas& c) {
    float s = (float)c.width, m = s * 0.5f;
    canvas_clear(c, SIGHT_BLACK);
    Shape window = shape_box(s * 0.15f, s * 0.22f, s * 0.85f, s * 0.78f, s * 0.07f);
    // The frame is filled as a solid larger box first; erasing the window then leaves a rim 0.02
    // of the width wide.
    canvas_fill(c, shape_grown(window, s * 0.02f), vertical(c, 0x3A3A3A, 0x1A1A1A, 0.2f, 0.8f));
    canvas_fill(c, window, paint_erase());
    // Each mark is drawn twice, a wide faint shape under a narrow bright one, to make it look lit.
    Rgba red = rgba_hex(0xFF3A28, 0.9f), glow = rgba_hex(0xFF3A28, 0.18f);
    canvas_fill(c, shape_ring(m, m, s * 0.062f, s * 0.078f), glow);
    canvas_fill(c, shape_ring(m, m, s * 0.067f, s * 0.073f), red);
    canvas_fill(c, shape_disc(m, m, s * 0.012f), glow);
    canvas_fill(c, shape_disc(m, m, s * 0.0065f), red);
    for (int k = 0; k < 4; k++) {
        // Quarter turns, giving ticks to the right, bottom, left and top just outside the ring.
        float a = PI * 0.5f * (float)k, dx = std::cos(a), dy = std::sin(a);
        canvas_fill(c,
                    shape_line(m + dx * s * 0.085f, m + dy * s * 0.085f, m + dx * s * 0.11f,
                               m + dy * s * 0.11f, s * 0.006f),
                    red);
    }
}

void draw_shotgun(Canvas& c) {
    float s = (float)c.width, m = s * 0.5f, r = s * 0.4f;
    canvas_clear(c, SIGHT_BLACK);
    canvas_fill(c, shape_disc(m, m, r), paint_erase());
    sight_vignette(c, m, m, r, s * 0.03f);
    // A metal ring over the edge of the hole. It reaches 0.015 inwards and so hides the outer half
    // of the vignette, which is 0.03 wide.
    canvas_fill(c, shape_ring(m, m, r - s * 0.015f, r + s * 0.05f),
                vertical(c, 0x4A4A4A, 0x161616, 0.1f, 0.9f));
    // The post tapers from the bottom edge up to 0.53, and the bead sits on its end. The bead's
    // top is at about 0.506, just below the centre, so the aiming point itself stays clear.
    Shape post = poly(c, {0.47f, 1.0f, 0.485f, 0.53f, 0.515f, 0.53f, 0.53f, 1.0f});
    canvas_fill(c, post, horizontal(0.47f * s, 0x2A2A2A, 0.53f * s, 0x0C0C0C));
    canvas_fill(c, shape_disc(m, s * 0.52f, s * 0.014f),
                paint_linear(rgba_hex(0xFFF2C0), 0, s * 0.505f, rgba_hex(0xE07A10), 0, s * 0.535f));
}

// ---- Crosshair, indicators and map markers ------------------------------------------------------

// Four pixel-aligned arms around a clear centre, so the 16 x 16 image stays crisp on screen.
void draw_target(Canvas& c) {
    // In sixteenths of the canvas, which are whole pixels at 16 x 16. The arms end at 5 and
    // restart at 11; the one-pixel outline narrows the gap to the 4 pixels from 6 to 10.
    const Part arms[] = {
        {box(c, 1 / 16.0f, 7 / 16.0f, 5 / 16.0f, 9 / 16.0f), paint_solid(WHITE)},
        {box(c, 11 / 16.0f, 7 / 16.0f, 15 / 16.0f, 9 / 16.0f), paint_solid(WHITE)},
        {box(c, 7 / 16.0f, 1 / 16.0f, 9 / 16.0f, 5 / 16.0f), paint_solid(WHITE)},
        {box(c, 7 / 16.0f, 11 / 16.0f, 9 / 16.0f, 15 / 16.0f), paint_solid(WHITE)},
    };
    draw_parts(c, arms, 4, (float)c.width / 16);
}

void draw_indicator(Canvas& c) {
    float s = (float)c.width, m = s * 0.5f;
    float spread = 0.5f;
    // Angle -PI / 2 points up on screen, so the arc is centred on the top and spans one radian,
    // about 57 degrees.
    Shape arc = shape_arc(m, m, s * 0.3f, s * 0.38f, -PI / 2 - spread, -PI / 2 + spread);
    // The base of the arrow at 0.135 lies just below the top of the arc at 0.12, so the two
    // overlap and read as one mark.
    Shape arrow = poly(c, {0.5f, 0.03f, 0.6f, 0.135f, 0.4f, 0.135f});
    const Part parts[] = {{arc, paint_solid(rgba_hex(0xE01818, 0.85f))},
                          {arrow, paint_solid(rgba_hex(0xFF3020, 0.95f))}};
    draw_parts(c, parts, 2, s * 0.012f);
}

void draw_player(Canvas& c) {
    // The third point lies above the two lower corners, which cuts the notch into the tail of the
    // arrow.
    const Part arrow[] = {
        {poly(c, {0.5f, 0.06f, 0.86f, 0.9f, 0.5f, 0.72f, 0.14f, 0.9f}), paint_solid(WHITE)}};
    draw_parts(c, arrow, 1, (float)c.width * 0.07f);
}

void draw_medical(Canvas& c) {
    float s = (float)c.width;
    const Part cross[] = {{shape_plus(s * 0.5f, s * 0.5f, s * 0.36f, s * 0.13f), paint_solid(WHITE)}};
    draw_parts(c, cross, 1, s * 0.08f);
}

void draw_intel(Canvas& c) {
    float s = (float)c.width;
    // The ring comes first so that the case covers its lower half and only a handle remains
    // visible.
    const Part parts[] = {
        {shape_ring(s * 0.5f, s * 0.32f, s * 0.09f, s * 0.16f), paint_solid(WHITE)},
        {box(c, 0.1f, 0.3f, 0.9f, 0.86f, 0.07f), vertical(c, 0xFFFFFF, 0xCFCFCF, 0.3f, 0.86f)},
    };
    draw_parts(c, parts, 2, s * 0.06f);
    // Strap and clasp are drawn after draw_parts, so they get no outline of their own.
    canvas_fill(c, shape_line(s * 0.12f, s * 0.5f, s * 0.88f, s * 0.5f, s * 0.04f), rgba_hex(0x404040, 0.8f));
    canvas_fill(c, box(c, 0.42f, 0.43f, 0.58f, 0.58f, 0.02f), rgba_hex(0x303030));
}

void draw_command(Canvas& c) {
    float s = (float)c.width;
    // Pole, flag and base touch or overlap, so the shared outline runs around the whole marker.
    const Part parts[] = {
        {box(c, 0.2f, 0.08f, 0.28f, 0.9f), paint_solid(WHITE)},
        {poly(c, {0.28f, 0.1f, 0.9f, 0.29f, 0.28f, 0.5f}), paint_solid(WHITE)},
        {box(c, 0.08f, 0.84f, 0.42f, 0.93f, 0.02f), paint_solid(WHITE)},
    };
    draw_parts(c, parts, 3, s * 0.07f);
}

// A soft streak, brightest in the middle.
void draw_tracer(Canvas& c) {
    float cx = (float)c.width * 0.5f, cy = (float)c.height * 0.5f;
    float sx = (float)c.width * 0.12f, sy = (float)c.height * 0.4f;
    for (int y = 0; y < c.height; y++)
        for (int x = 0; x < c.width; x++) {
            // Distance from the centre to the middle of the pixel, measured in streak widths and
            // heights. The different scales turn a round glow into a tall narrow one.
            float dx = ((float)x + 0.5f - cx) / sx, dy = ((float)y + 0.5f - cy) / sy;
            // The factor 1.4 pushes the peak above 1 and the min cuts it flat, so the core is
            // fully opaque out to about 0.41 of the streak's scale.
            float a = std::min(1.0f, 1.4f * std::exp(-(dx * dx + dy * dy) * 2.0f)); // a solid core
            if (a < 0.004f) continue;
            // The colour follows the opacity: white where a is 1, shading to orange (1, 0.75, 0.3)
            // as it nears 0.
            canvas_set(c, x, y, {1.0f, 0.75f + 0.25f * a, 0.3f + 0.7f * a * a, a});
        }
}

void draw_white(Canvas& c) {
    canvas_clear(c, WHITE);
}

// ---- Menu images ------------------------------------------------------------------------------

void draw_wait(Canvas& c) {
    float s = (float)c.width, m = s * 0.5f;
    for (int i = 0; i < 12; i++) {
        // Starts at the top and goes clockwise in steps of 30 degrees. The opacity falls from 1
        // for the first dot to about 0.22 for the twelfth.
        float a = -PI / 2 + 2 * PI * (float)i / 12.0f;
        canvas_fill(c, shape_disc(m + s * 0.36f * std::cos(a), m + s * 0.36f * std::sin(a), s * 0.07f),
                    rgba_hex(0xFFFFFF, 1.0f - 0.85f * (float)i / 12.0f));
    }
}

void draw_join(Canvas& c) {
    const Part arrow[] = {{poly(c, {0.1f, 0.38f, 0.48f, 0.38f, 0.48f, 0.16f, 0.9f, 0.5f, 0.48f, 0.84f, 0.48f,
                                    0.62f, 0.1f, 0.62f}),
                           vertical(c, 0x8DE88D, 0x2E9A3A, 0.16f, 0.84f)}};
    draw_parts(c, arrow, 1, (float)c.width * 0.05f);
}

void draw_reload(Canvas& c) {
    float s = (float)c.width, m = s * 0.5f, r = s * 0.3f, t = s * 0.065f;
    // In degrees the arc runs from -81 to 198, a sweep of 279.
    float a0 = -PI * 0.45f, a1 = PI * 1.1f;      // open at the top left, running clockwise
    float tx = -std::sin(a1), ty = std::cos(a1); // direction of travel at the arc's end
    float ex = m + r * std::cos(a1), ey = m + r * std::sin(a1);
    float nx = std::cos(a1), ny = std::sin(a1);
    float head = s * 0.17f;
    // The arrowhead's base crosses the band at the arc's end, from outside to inside, and its tip
    // lies 1.3 head lengths further along the direction of travel.
    float xy[] = {ex + nx * head,        ey + ny * head, ex + tx * head * 1.3f,
                  ey + ty * head * 1.3f, ex - nx * head, ey - ny * head};
    // The band runs on under the head so the two fills meet without a seam.
    const Part parts[] = {{shape_arc(m, m, r - t, r + t, a0, a1 + 0.15f), paint_solid(rgba_hex(0xD6EAFF))},
                          {shape_polygon(xy, 3), paint_solid(rgba_hex(0xD6EAFF))}};
    draw_parts(c, parts, 2, s * 0.045f);
}

float smoothstep(float e0, float e1, float x) {
    // Clamped below e0 and above e1, with a smooth curve between. The two edges must differ, since
    // their difference is the divisor.
    float t = std::clamp((x - e0) / (e1 - e0), 0.0f, 1.0f);
    return t * t * (3 - 2 * t);
}

// Cobblestones from a jittered grid of stone centres; the grid wraps, so the image tiles.
void draw_bg(Canvas& c) {
    constexpr int grid = 8;
    // The cell size comes from the width and serves both axes, so the image repeats vertically
    // only if its height is a whole multiple of its width, as it is at 512 x 512.
    float cell = (float)c.width / grid;
    for (int y = 0; y < c.height; y++)
        for (int x = 0; x < c.width; x++) {
            float px = (float)x + 0.5f, py = (float)y + 0.5f;
            int ci = (int)(px / cell), cj = (int)(py / cell);
            // f1 and f2 are the distances to the nearest and second nearest stone centres. nx, ny
            // is the offset from the nearest centre, and id its hash.
            float f1 = 1e9f, f2 = 1e9f, nx = 0, ny = 0;
            uint32_t id = 0;
            // Two cells each way is enough: the pixel's own centre is at most about 1.13 cells
            // away, and one three cells over is at least 2.2 away.
            for (int dj = -2; dj <= 2; dj++)
                for (int di = -2; di <= 2; di++) {
                    int gi = ci + di, gj = cj + dj;
                    // The hash uses the wrapped cell, the position below the unwrapped one. Cell
                    // -1 thus becomes a copy of cell 7 shifted by one image width, which makes
                    // opposite edges match. Adding grid before the second % is needed because %
                    // keeps the sign of a negative number.
                    uint32_t wi = (uint32_t)((gi % grid + grid) % grid),
                             wj = (uint32_t)((gj % grid + grid) % grid);
                    uint32_t h = rng_hash(wi, wj, 7);
                    // Separate bits of one hash give the x jitter, the y jitter and, later, the
                    // tone. Centres stay between 0.2 and 0.8 of their cell, so neighbouring stones
                    // cannot collapse into each other.
                    float fx = ((float)gi + 0.2f + 0.6f * (float)(h & 1023) / 1023.0f) * cell;
                    float fy = ((float)gj + 0.2f + 0.6f * (float)((h >> 10) & 1023) / 1023.0f) * cell;
                    float d = std::hypot(px - fx, py - fy);
                    if (d < f1) {
                        // The old nearest centre becomes the second nearest, so f2 has to be set
                        // before f1 is overwritten.
                        f2 = f1, f1 = d, id = h, nx = (px - fx), ny = (py - fy);
                    } else if (d < f2) {
                        f2 = d;
                    }
                }
            // Half the difference is 0 on the border between two stones and grows inwards; on the
            // line joining their centres it is the exact distance to the border.
            float edge = (f2 - f1) * 0.5f;
            float tone = 0.5f + 0.2f * (float)((id >> 20) & 255) / 255.0f;
            // Brightens the top left side of a stone and darkens the bottom right by up to 0.12,
            // fading out between 3 and 14 pixels from the border. The max avoids dividing by
            // almost zero at the centre.
            float light =
                -(nx + ny) / std::max(f1, 1.0f) * 0.7071f * (1.0f - smoothstep(3, 14, edge)) * 0.12f;
            float grain = ((float)(rng_hash((uint32_t)x, (uint32_t)y, 3) & 255) / 255.0f - 0.5f) * 0.06f;
            float v = (tone * (0.78f + 0.22f * smoothstep(0, 12, edge)) + light + grain);
            // Pure mortar up to 1.2 pixels from the border, pure stone from 3.2 on. These limits
            // are pixels, so resizing the image scales the stones but not the joints.
            float stone = smoothstep(1.2f, 3.2f, edge);
            Rgba mortar = rgba_hex(0x262322);
            Rgba rock = {v * 0.98f, v * 0.97f, v * 1.02f, 1.0f};
            canvas_set(c, x, y, rgba_mix(mortar, rock, stone));
        }
}

void draw_input(Canvas& c) {
    float w = (float)c.width, h = (float)c.height;
    // Border and corner radii are fixed pixel sizes. The inner radius is smaller by the 2-pixel
    // border, which keeps the rim evenly thick around the corners.
    canvas_fill(c, shape_box(0, 0, w, h, 6), rgba_hex(0x6A6A6A));
    canvas_fill(c, shape_box(2, 2, w - 2, h - 2, 4), vertical(c, 0x0C0C0C, 0x1E1E1E, 0, 0.6f));
}

void draw_box_empty(Canvas& c) {
    float s = (float)c.width;
    canvas_fill(c, shape_box(s * 0.06f, s * 0.06f, s * 0.94f, s * 0.94f, s * 0.16f), rgba_hex(0xB4B4B4));
    canvas_fill(c, shape_box(s * 0.14f, s * 0.14f, s * 0.86f, s * 0.86f, s * 0.1f),
                vertical(c, 0x161616, 0x2A2A2A));
}

void draw_box_check(Canvas& c) {
    float s = (float)c.width;
    // Starts from the empty box, so the two states line up when one replaces the other.
    draw_box_empty(c);
    Rgba tick = rgba_hex(0x8CF08C);
    // Both strokes of the tick use the point (0.43, 0.7), which joins them at the corner.
    canvas_fill(c, shape_line(s * 0.27f, s * 0.52f, s * 0.43f, s * 0.7f, s * 0.13f), tick);
    canvas_fill(c, shape_line(s * 0.43f, s * 0.7f, s * 0.75f, s * 0.3f, s * 0.13f), tick);
}

void draw_collapsed(Canvas& c) {
    canvas_fill(c, shape_grown(poly(c, {0.36f, 0.24f, 0.72f, 0.5f, 0.36f, 0.76f}), (float)c.width * 0.03f),
                WHITE);
}

void draw_expanded(Canvas& c) {
    canvas_fill(c, shape_grown(poly(c, {0.24f, 0.36f, 0.76f, 0.36f, 0.5f, 0.72f}), (float)c.width * 0.03f),
                WHITE);
}

void draw_alert(Canvas& c) {
    float s = (float)c.width;
    // Growing the triangle here and once more for the outline takes its sides out by 0.1 in total,
    // so the corner points above leave room for it.
    Shape tri = shape_grown(poly(c, {0.5f, 0.17f, 0.87f, 0.8f, 0.13f, 0.8f}), s * 0.05f);
    canvas_fill(c, shape_grown(tri, s * 0.05f), OUTLINE);
    canvas_fill(c, tri, vertical(c, 0xFFE04A, 0xF0A800, 0.12f, 0.85f));
    Rgba ink = rgba_hex(0x1A1A1A);
    canvas_fill(c, shape_line(s * 0.5f, s * 0.38f, s * 0.5f, s * 0.6f, s * 0.09f), ink);
    canvas_fill(c, shape_disc(s * 0.5f, s * 0.72f, s * 0.05f), ink);
}

// Gives the atlas function an entry of its own in the table; the table uses FLAGS_ATLAS_SIZE for
// both sides, as the atlas requires.
void draw_flags(Canvas& c) {
    flags_draw_atlas(c);
}

// ---- Splash: the title in stone letters over a small fort ----------------------------------------

// A bevelled cube face: light from the top left, a few flecks for texture.
void draw_stone(Canvas& c, float x, float y, float s, Rgba base, uint32_t seed) {
    // The bevel is 16 percent of the side but at least 2 pixels, so it remains visible on small
    // cubes.
    float b = std::max(2.0f, s * 0.16f);
    canvas_fill(c, shape_box(x, y, x + s, y + s), base);
    // Four trapezoids between the outer square and one inset by b. They meet along the diagonals
    // and leave the middle in the base colour.
    float top[] = {x, y, x + s, y, x + s - b, y + b, x + b, y + b};
    float left[] = {x, y, x + b, y + b, x + b, y + s - b, x, y + s};
    float bottom[] = {x, y + s, x + b, y + s - b, x + s - b, y + s - b, x + s, y + s};
    float right[] = {x + s, y, x + s, y + s, x + s - b, y + s - b, x + s - b, y + b};
    canvas_fill(c, shape_polygon(top, 4), rgba_shade(base, 1.3f));
    canvas_fill(c, shape_polygon(left, 4), rgba_shade(base, 1.15f));
    canvas_fill(c, shape_polygon(bottom, 4), rgba_shade(base, 0.62f));
    canvas_fill(c, shape_polygon(right, 4), rgba_shade(base, 0.78f));
    // The same seed gives the same flecks. Each fleck takes three random numbers in the order x,
    // y, shade, so an added or reordered draw changes the pictures.
    Rng rng = rng_make(seed);
    for (int i = 0; i < 3; i++) {
        float fx = x + b + rng_unit(rng) * (s - 2 * b), fy = y + b + rng_unit(rng) * (s - 2 * b);
        float k = rng_unit(rng) < 0.5f ? 0.8f : 1.12f;
        canvas_fill(c, shape_disc(fx, fy, s * 0.06f), rgba_shade(base, k));
    }
}

void draw_title(Canvas& c, const char* text, float x0, float y0, float cell) {
    // Calls fn for each set pixel of the text with its position, its row and a number for seeding.
    // Letters are 5 x 7 pixels and advance by 6, which leaves one empty column between them. The
    // number is unique because row * 5 + col is at most 34, below the step of 40.
    auto each_pixel = [&](auto&& fn) {
        for (int i = 0; text[i]; i++)
            for (int row = 0; row < 7; row++)
                for (int col = 0; col < 5; col++)
                    if (glyph_pixel(text[i], col, row))
                        fn(x0 + (float)(i * 6 + col) * cell, y0 + (float)row * cell, row,
                           i * 40 + row * 5 + col);
    };
    // Shadow, outline and stones are separate passes over the whole title. In a single pass the
    // shadow and outline of one block would cover stones already drawn beside it.
    each_pixel([&](float x, float y, int, int) {
        canvas_fill(c, shape_box(x + cell * 0.3f, y + cell * 0.35f, x + cell * 1.3f, y + cell * 1.35f, 3),
                    rgba_hex(0x000000, 0.55f));
    });
    each_pixel([&](float x, float y, int, int) {
        canvas_fill(c, shape_grown(shape_box(x, y, x + cell, y + cell), cell * 0.18f), rgba_hex(0x1C130C));
    });
    each_pixel([&](float x, float y, int row, int n) {
        // Dividing by 6 takes the colour from gold in the top row to orange in row 6, the last.
        Rgba base = rgba_mix(rgba_hex(0xF6CF62), rgba_hex(0xD9782A), (float)row / 6.0f);
        draw_stone(c, x, y, cell, base, (uint32_t)n);
    });
}

// The fort, one character per block: '#' wall, 'w' lit arrow slit, 'a' gate, '|' flag pole,
// '1' / '2' the cloth of the two teams' flags, 'G' grass, 'D' earth, 'S' stone in the earth.
// clang-format off
constexpr const char* FORT[] = {
    "      |11                |22    ",
    "      |11                |22    ",
    "      |                  |      ",
    "    # # #              # # #    ",
    "    #####              #####    ",
    "    ##### # # #  # # # #####    ",
    "    ##w##################w##    ",
    "    ########################    ",
    "    ##w########aa########w##    ",
    "    ##########aaaa##########    ",
    "    ##########aaaa##########    ",
    "    ##########aaaa##########    ",
    "GGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGG",
    "DDDDSDDDDDDDDSDDDDDDDDDSDDDDDDDD",
    "DDSDDDDDDDSDDDDDDDSDDDDDDDDDSDDD",
    "DDDDDDDSDDDDDDDDDDDDDDSDDDDDDDDD",
};
// clang-format on

void draw_fort_cell(Canvas& c, char kind, float x, float y, float s, uint32_t seed) {
    Rng rng = rng_make(seed);
    // Varies the brightness of each block by up to 12 percent either way. draw_stone starts its
    // own generator from the same seed, so this draw does not shift its flecks.
    float vary = 0.88f + 0.24f * rng_unit(rng);
    switch (kind) {
    case '#':
        draw_stone(c, x, y, s, rgba_shade(rgba_hex(0x8C8C94), vary), seed);
        break;
    case 'S':
        draw_stone(c, x, y, s, rgba_shade(rgba_hex(0x7E7E84), vary), seed);
        break;
    case 'D':
        draw_stone(c, x, y, s, rgba_shade(rgba_hex(0x7A5232), vary), seed);
        break;
    case 'G':
        // An earth cube with grass laid over its top 35 percent and a lighter strip over the top
        // 10 percent.
        draw_stone(c, x, y, s, rgba_shade(rgba_hex(0x7A5232), vary), seed);
        canvas_fill(c, shape_box(x, y, x + s, y + s * 0.35f), rgba_shade(rgba_hex(0x58A83A), vary));
        canvas_fill(c, shape_box(x, y, x + s, y + s * 0.1f), rgba_shade(rgba_hex(0x7CCB52), vary));
        break;
    case 'w':
        draw_stone(c, x, y, s, rgba_shade(rgba_hex(0x8C8C94), vary), seed);
        canvas_fill(c, shape_box(x + s * 0.38f, y + s * 0.12f, x + s * 0.62f, y + s * 0.88f, s * 0.1f),
                    rgba_hex(0x1A1410));
        // vertical expects fractions of the canvas height, so the pixel positions are divided by
        // it here and multiplied back there.
        canvas_fill(c, shape_box(x + s * 0.43f, y + s * 0.2f, x + s * 0.57f, y + s * 0.8f, s * 0.06f),
                    vertical(c, 0xFFD27A, 0xE08A2A, (y + s * 0.2f) / (float)c.height,
                             (y + s * 0.8f) / (float)c.height));
        break;
    case 'a':
        // Gate blocks have no bevel, and the dark band runs the full width, so neighbouring blocks
        // join into one door.
        canvas_fill(c, shape_box(x, y, x + s, y + s), rgba_hex(0x5A3C22));
        canvas_fill(c, shape_box(x + s * 0.45f, y, x + s * 0.55f, y + s), rgba_hex(0x3A2614));
        canvas_fill(c, shape_box(x, y + s * 0.45f, x + s, y + s * 0.52f), rgba_hex(0x2A2A2A));
        break;
    case '|':
        canvas_fill(c, shape_box(x + s * 0.4f, y, x + s * 0.6f, y + s),
                    horizontal(x, 0xB09070, x + s, 0x604830));
        break;
    default:
        break;
    }
}

// A team flag waving from the pole to its left, drawn once from the cloth's top-left block.
void draw_cloth(Canvas& c, char kind, float x, float y, float s) {
    constexpr int steps = 16;
    float xy[4 * steps];
    // The pole's right edge is 0.4 of a block left of x, so starting at 0.42 tucks the cloth
    // slightly into the pole. Its size roughly covers the two by two cloth characters of the map.
    float left = x - s * 0.42f, width = s * 2.2f, height = s * 1.55f;
    for (int i = 0; i < steps; i++) {
        float u = (float)i / (float)(steps - 1);
        // Multiplying by u makes the wave zero at the pole and strongest at the free end.
        float wave = s * 0.12f * u * std::sin(u * 2.0f * PI * 1.1f);
        xy[2 * i] = left + u * width, xy[2 * i + 1] = y + wave;
        // Fills the bottom edge from the end of the array, so the outline runs right along the top
        // and back left along the bottom: i = 0 pairs with point 31, i = 15 with point 16.
        int j = 2 * steps - 1 - i;
        xy[2 * j] = left + u * width, xy[2 * j + 1] = y + height + wave;
    }
    Shape cloth = shape_polygon(xy, 2 * steps);
    Rgba team = rgba_hex(kind == '1' ? 0x3460E8 : 0x36C050);
    canvas_fill(c, shape_grown(cloth, 2), rgba_hex(0x101010, 0.7f));
    canvas_fill(c, cloth, paint_linear(team, left, y, rgba_shade(team, 0.65f), left + width, y + height));
}

// Rows of the map must have the same length, because the cloth test looks up the same column in
// the row above.
void draw_fort(Canvas& c, float x0, float y0, float block) {
    int rows = (int)(sizeof(FORT) / sizeof(FORT[0]));
    for (int r = 0; r < rows; r++)
        for (int col = 0; FORT[r][col]; col++) {
            char kind = FORT[r][col];
            float x = x0 + (float)col * block, y = y0 + (float)r * block;
            bool cloth = kind == '1' || kind == '2';
            // True only for the top left character of a cloth, next to its pole and with no equal
            // character above. The other cloth characters draw nothing, so each flag appears once.
            if (cloth && col > 0 && FORT[r][col - 1] == '|' && (r == 0 || FORT[r - 1][col] != kind))
                draw_cloth(c, kind, x, y, block);
            else if (!cloth)
                draw_fort_cell(c, kind, x, y, block, rng_hash((uint32_t)r, (uint32_t)col, 11));
        }
}

void draw_splash(Canvas& c) {
    // One block for each of the map's 32 columns. At 1024 x 768 a block is 32 pixels, the 16 rows
    // take 512, and the fort starts at y = 256 to end flush with the bottom.
    float block = (float)c.width / 32;
    int rows = (int)(sizeof(FORT) / sizeof(FORT[0]));
    draw_fort(c, 0, (float)c.height - (float)rows * block, block);
    const char* title = "Cobblefort";
    // Rounded down to whole pixels, with the left edge rounded as well, so the title's columns
    // fall on pixel boundaries and the text stays within 92 percent of the width.
    float cell = std::floor((float)c.width * 0.92f / (float)glyph_text_columns(title));
    draw_title(c, title, std::round(((float)c.width - cell * (float)glyph_text_columns(title)) * 0.5f),
               (float)c.height * 0.07f, cell);
}

// The game's texture table, in its load order.
const ImageAsset IMAGES[] = {
    {"png/splash.png", 1024, 768, draw_splash},
    {"png/health.png", 64, 64, draw_health},
    {"png/block.png", 64, 64, draw_block},
    {"png/grenade.png", 64, 64, draw_grenade},
    {"png/semiammo.png", 64, 64, draw_semiammo},
    {"png/smgammo.png", 64, 64, draw_smgammo},
    {"png/shotgunammo.png", 64, 64, draw_shotgunammo},
    {"png/semi.png", 1024, 1024, draw_semi},
    {"png/smg.png", 1024, 1024, draw_smg},
    {"png/shotgun.png", 1024, 1024, draw_shotgun},
    {"png/white.png", 8, 8, draw_white},
    {"png/target.png", 16, 16, draw_target},
    {"png/indicator.png", 256, 256, draw_indicator},
    {"png/player.png", 32, 32, draw_player},
    {"png/medical.png", 32, 32, draw_medical},
    {"png/intel.png", 32, 32, draw_intel},
    {"png/command.png", 32, 32, draw_command},
    {"png/tracer.png", 32, 32, draw_tracer},
    {"png/ui/wait.png", 64, 64, draw_wait},
    {"png/ui/join.png", 64, 64, draw_join},
    {"png/ui/reload.png", 64, 64, draw_reload},
    {"png/ui/bg.png", 512, 512, draw_bg},
    {"png/ui/input.png", 128, 32, draw_input},
    {"png/ui/box_empty.png", 32, 32, draw_box_empty},
    {"png/ui/box_check.png", 32, 32, draw_box_check},
    {"png/ui/collapsed.png", 32, 32, draw_collapsed},
    {"png/ui/expanded.png", 32, 32, draw_expanded},
    {"png/ui/flags.png", FLAGS_ATLAS_SIZE, FLAGS_ATLAS_SIZE, draw_flags},
    {"png/ui/alert.png", 64, 64, draw_alert},
};

constexpr int IMAGE_COUNT = (int)(sizeof(IMAGES) / sizeof(IMAGES[0]));

// Box-filtered (shrinking) or nearest (enlarging) copy of src into a w x h rectangle of dst.
void blit_scaled(Canvas& dst, const Canvas& src, int x0, int y0, int w, int h) {
    // Source pixels per target pixel: 4 when 1024 shrinks to 256, 0.0625 when 16 grows to 256.
    float kx = (float)src.width / (float)w, ky = (float)src.height / (float)h;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            int sx0 = (int)((float)x * kx), sy0 = (int)((float)y * ky);
            // Takes at least one source pixel, which makes enlarging a nearest copy. When
            // shrinking, the ranges of neighbouring pixels meet without overlap.
            int sx1 = std::max(sx0 + 1, (int)((float)(x + 1) * kx)),
                sy1 = std::max(sy0 + 1, (int)((float)(y + 1) * ky));
            float acc[4] = {};
            int n = 0;
            for (int sy = sy0; sy < sy1 && sy < src.height; sy++)
                for (int sx = sx0; sx < sx1 && sx < src.width; sx++, n++)
                    for (int k = 0; k < 4; k++)
                        acc[k] += src.pixels[((size_t)sy * (size_t)src.width + (size_t)sx) * 4 + (size_t)k];
            // A fully transparent area has no colour to recover, and skipping it avoids a division
            // by zero.
            if (n == 0 || acc[3] <= 0) continue;
            // The stored colours are already multiplied by alpha, so dividing their sum by the
            // alpha sum gives the plain colour. One opaque white and one clear pixel average to
            // white at alpha 0.5, without a grey fringe.
            Rgba px = {acc[0] / acc[3], acc[1] / acc[3], acc[2] / acc[3], acc[3] / (float)n};
            canvas_blend(dst, x0 + x, y0 + y, px, 1.0f);
        }
}

} // namespace

// Points to the static table, valid for the whole run and not to be freed. Its length comes from
// images_count.
const ImageAsset* images_table() {
    return IMAGES;
}

int images_count() {
    return IMAGE_COUNT;
}

// Stops at the first file that cannot be written and returns false; files written before it stay
// in place.
bool images_write_all(const char* out_dir) {
    for (const ImageAsset& a : IMAGES) {
        Canvas c = canvas_create(a.width, a.height);
        a.draw(c);
        // The table's names include subfolders such as png/ui/, and this function does not create
        // them under out_dir.
        std::string path = std::string(out_dir) + "/" + a.file;
        unsigned err = canvas_write_png(c, path.c_str());
        if (err) {
            log_error("could not write %s (%u)", path.c_str(), err);
            return false;
        }
    }
    return true;
}

bool images_write_contact_sheet(const char* path) {
    constexpr int tile = 256, label = 18, pad = 8, columns = 6;
    // Rounds up so that a partly filled last row gets its space: 29 images in 6 columns need 5
    // rows.
    int rows = (IMAGE_COUNT + columns - 1) / columns;
    Canvas sheet = canvas_create(columns * (tile + pad) + pad, rows * (tile + label + pad) + pad);
    canvas_clear(sheet, rgba_hex(0x202020));
    for (int i = 0; i < IMAGE_COUNT; i++) {
        const ImageAsset& a = IMAGES[i];
        // Tiles fill row by row. Image 7 goes to column 1 of row 1, at x = 8 + 264 = 272 and y = 8
        // + 282 = 290.
        int tx = pad + (i % columns) * (tile + pad), ty = pad + (i / columns) * (tile + label + pad);
        for (int y = 0; y < tile; y++) // checkerboard shows transparency
            for (int x = 0; x < tile; x++)
                canvas_set(sheet, tx + x, ty + y, rgba_hex(((x / 16 + y / 16) % 2) ? 0x9A9A9A : 0x6A6A6A));
        Canvas c = canvas_create(a.width, a.height);
        a.draw(c);
        // The smaller ratio fits the whole image into the tile with its proportions kept. The 1024
        // x 768 splash gets 0.25 and becomes 256 x 192, centred with 32 pixels above and below.
        float k = std::min((float)tile / (float)a.width, (float)tile / (float)a.height);
        int w = (int)((float)a.width * k), h = (int)((float)a.height * k);
        blit_scaled(sheet, c, tx + (tile - w) / 2, ty + (tile - h) / 2, w, h);
        std::string name = a.file;
        // Reduces png/ui/wait.png to wait. Without a slash, rfind returns npos, and adding 1 wraps
        // to 0, which keeps the whole name.
        name = name.substr(name.rfind('/') + 1);
        name = name.substr(0, name.find('.'));
        canvas_text(sheet, (float)tx, (float)(ty + tile + 3), 2, name.c_str(), WHITE);
    }
    unsigned err = canvas_write_png(sheet, path);
    if (err) log_error("could not write %s (%u)", path, err);
    return err == 0;
}
