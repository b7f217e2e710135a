#include "render/horizon.h"

#include <cmath>
#include <cstring>

namespace {

constexpr float SECTOR = 6.2831853f / (float)HORIZON_SECTORS;
constexpr int MASK = HORIZON_MAP - 1;

struct Directions {
    float x[HORIZON_SECTORS], z[HORIZON_SECTORS];
};
const Directions& directions() {
    static const Directions d = [] {
        Directions t{};
        for (int s = 0; s < HORIZON_SECTORS; s++) {
            const float a = ((float)s + 0.5f) * SECTOR;
            t.x[s] = cosf(a);
            t.z[s] = sinf(a);
        }
        return t;
    }();
    return d;
}

// Bands whose every point lies within one block of the sample point at their middle, as the 3 x 3
// columns need: radially half a block, across at most the outer radius times half the sector's angle
// (the chord and the arc's bulge both stay within it).
int bands_within(float reach) {
    int n = 0;
    for (;;) {
        const float outer = HORIZON_FIRST_BAND + (float)n + 1.0f;
        const float across = outer * SECTOR * 0.5f;
        if (outer > reach || 0.25f + across * across >= 0.95f) return n;
        n++;
    }
}

// The layers lo..hi (any integers), with the layers below the map, which count as solid, left out.
inline uint64_t layers(int lo, int hi) {
    if (lo < 0) lo = 0;
    if (hi < lo) return 0;
    const uint64_t upto = hi >= 63 ? ~0ull : (1ull << (hi + 1)) - 1;
    return upto & ~((1ull << lo) - 1);
}

} // namespace

void horizon_ground_clear(HorizonGround* ground) {
    memset(ground, 0, sizeof *ground);
}

void horizon_ground_set(HorizonGround* g, int x0, int z0, const uint64_t columns[256]) {
    for (int j = 0; j < 16; j++)
        for (int i = 0; i < 16; i++)
            g->column[((z0 + j) & MASK) * HORIZON_MAP + ((x0 + i) & MASK)] = columns[16 * j + i];
    for (int j = -1; j <= 16; j++)
        for (int i = -1; i <= 16; i++) {
            const int x = (x0 + i) & MASK, z = (z0 + j) & MASK;
            uint64_t all = ~0ull;
            for (int b = -1; b <= 1; b++)
                for (int a = -1; a <= 1; a++)
                    all &= g->column[((z + b) & MASK) * HORIZON_MAP + ((x + a) & MASK)];
            g->solid9[z * HORIZON_MAP + x] = all;
        }
}

void horizon_begin(Horizon* h, const HorizonGround* ground, float eye_x, float eye_y, float eye_z, float reach) {
    h->ground = ground;
    h->eye_x = eye_x;
    h->eye_y = eye_y;
    h->eye_z = eye_z;
    h->bands = bands_within(reach);
}

bool horizon_hides(const Horizon* h, float x0, float z0, float x1, float z1, float bottom, float top) {
    if (!h->ground || h->bands <= 0 || !(bottom <= top)) return false;
    const float ex = h->eye_x, ey = h->eye_y, ez = h->eye_z;
    // The nearest and farthest points of the footprint.
    const float nx = ex < x0 ? x0 - ex : ex > x1 ? ex - x1 : 0.0f;
    const float nz = ez < z0 ? z0 - ez : ez > z1 ? ez - z1 : 0.0f;
    const float nearest = sqrtf(nx * nx + nz * nz);
    const float fx = fmaxf(fabsf(x0 - ex), fabsf(x1 - ex)), fz = fmaxf(fabsf(z0 - ez), fabsf(z1 - ez));
    const float farthest = sqrtf(fx * fx + fz * fz);
    // Bands wholly nearer than the footprint: their outer edge at or inside its nearest point.
    int usable = (int)floorf(nearest - HORIZON_FIRST_BAND);
    if (usable > h->bands) usable = h->bands;
    if (usable <= 0) return false;
    // The directions the footprint spans, as offsets from the direction of its centre (less than
    // half a turn either side: the eye lies outside it).
    const float cx = 0.5f * (x0 + x1) - ex, cz = 0.5f * (z0 + z1) - ez;
    const float centre = atan2f(cz, cx);
    float lo = 0.0f, hi = 0.0f;
    const float corners[4][2] = {{x0, z0}, {x1, z0}, {x0, z1}, {x1, z1}};
    for (const auto& c : corners) {
        const float px = c[0] - ex, pz = c[1] - ez;
        const float off = atan2f(cx * pz - cz * px, cx * px + cz * pz);
        lo = fminf(lo, off);
        hi = fmaxf(hi, off);
    }
    const int first = (int)floorf((centre + lo) / SECTOR);
    const int last = (int)floorf((centre + hi) / SECTOR);
    if (last - first >= HORIZON_SECTORS / 2) return false;
    const Directions& d = directions();
    const float below = bottom - ey, above = top - ey;
    for (int s = first; s <= last; s++) {
        const int sector = ((s % HORIZON_SECTORS) + HORIZON_SECTORS) % HORIZON_SECTORS;
        const float dx = d.x[sector], dz = d.z[sector];
        bool stopped = false;
        for (int b = 0; b < usable && !stopped; b++) {
            const float inner = HORIZON_FIRST_BAND + (float)b, outer = inner + 1.0f;
            // A line from the eye to a point of the box at distance D and height y crosses the band
            // at ey + t (y - ey), t = distance / D between inner / farthest and outer / nearest.
            const float t0 = inner / farthest, t1 = outer / nearest;
            const float a = t0 * below, bb = t1 * below, c = t0 * above, e = t1 * above;
            const float low = ey + fminf(fminf(a, bb), fminf(c, e));
            const float high = ey + fmaxf(fmaxf(a, bb), fmaxf(c, e));
            if (high >= 64.0f) continue; // above the map is air
            const uint64_t need = layers((int)floorf(low), (int)floorf(high));
            const float centre_distance = inner + 0.5f;
            const int x = (int)floorf(ex + dx * centre_distance) & MASK;
            const int z = (int)floorf(ez + dz * centre_distance) & MASK;
            stopped = (h->ground->solid9[z * HORIZON_MAP + x] & need) == need;
        }
        if (!stopped) return false;
    }
    return true;
}
