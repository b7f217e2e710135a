#include "world/mapgen.h"

#include <algorithm>
#include <vector>

// Everything below is integer arithmetic (noise in 16.16 fixed point), so a seed gives the same map
// whatever the compiler's floating-point contraction or the platform's libm.

namespace {

uint32_t mix32(uint32_t h) {
    h ^= h >> 16;
    h *= 0x7FEB352Du;
    h ^= h >> 15;
    h *= 0x846CA68Bu;
    h ^= h >> 16;
    return h;
}

uint32_t hash4(uint32_t a, uint32_t b, uint32_t c, uint32_t seed) {
    return mix32(a * 0x9E3779B1u ^ mix32(b * 0x85EBCA77u ^ mix32(c * 0xC2B2AE3Du ^ mix32(seed))));
}

// splitmix64: a small generator of our own so placement does not depend on the C library.
struct Rng {
    uint64_t state;
    uint32_t next() {
        uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return (uint32_t)((z ^ (z >> 31)) >> 32);
    }
    // Uniform in [lo, hi].
    int range(int lo, int hi) { return lo + (int)(next() % (uint32_t)(hi - lo + 1)); }
};

constexpr int32_t ONE = 65536;

int32_t fade(int32_t t) {
    int64_t tt = t;
    return (int32_t)((tt * tt * (3 * (int64_t)ONE - 2 * tt)) >> 32);
}

int32_t lerp(int32_t a, int32_t b, int32_t t) {
    return a + (int32_t)(((int64_t)(b - a) * t) >> 16);
}

// A lattice of random 16-bit values, periodic in x and y so the terrain continues across the map's
// wrap seam, with `cz` + 1 layers in z.
struct Lattice {
    uint32_t cx = 1, cy = 1, cz = 0;
    std::vector<uint16_t> values;

    void build(uint32_t cells_x, uint32_t cells_y, uint32_t cells_z, uint32_t seed) {
        cx = std::max(1u, cells_x);
        cy = std::max(1u, cells_y);
        cz = cells_z;
        values.resize((size_t)cx * cy * (cz + 1));
        for (uint32_t z = 0; z <= cz; z++)
            for (uint32_t y = 0; y < cy; y++)
                for (uint32_t x = 0; x < cx; x++)
                    values[((size_t)z * cy + y) * cx + x] = (uint16_t)hash4(x, y, z, seed);
    }
    int32_t at(uint32_t x, uint32_t y, uint32_t z) const { return values[((size_t)z * cy + y) * cx + x]; }
};

// Value noise in 0..65535 at map position (x, y[, z]) for a map of size (w, h[, d]).
int32_t noise2(const Lattice& l, uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
    uint64_t u = (uint64_t)x * l.cx * ONE / w, v = (uint64_t)y * l.cy * ONE / h;
    uint32_t ix = (uint32_t)(u >> 16), iy = (uint32_t)(v >> 16);
    uint32_t ix1 = (ix + 1) % l.cx, iy1 = (iy + 1) % l.cy;
    int32_t fx = fade((int32_t)(u & 0xFFFF)), fy = fade((int32_t)(v & 0xFFFF));
    return lerp(lerp(l.at(ix, iy, 0), l.at(ix1, iy, 0), fx), lerp(l.at(ix, iy1, 0), l.at(ix1, iy1, 0), fx),
                fy);
}

int32_t noise3(const Lattice& l, uint32_t x, uint32_t y, uint32_t z, uint32_t w, uint32_t h, uint32_t d) {
    uint64_t u = (uint64_t)x * l.cx * ONE / w, v = (uint64_t)y * l.cy * ONE / h,
             s = (uint64_t)z * l.cz * ONE / d;
    uint32_t ix = (uint32_t)(u >> 16), iy = (uint32_t)(v >> 16), iz = (uint32_t)(s >> 16);
    uint32_t ix1 = (ix + 1) % l.cx, iy1 = (iy + 1) % l.cy, iz1 = std::min(iz + 1, l.cz);
    int32_t fx = fade((int32_t)(u & 0xFFFF)), fy = fade((int32_t)(v & 0xFFFF)),
            fz = fade((int32_t)(s & 0xFFFF));
    int32_t lo = lerp(lerp(l.at(ix, iy, iz), l.at(ix1, iy, iz), fx),
                      lerp(l.at(ix, iy1, iz), l.at(ix1, iy1, iz), fx), fy);
    int32_t hi = lerp(lerp(l.at(ix, iy, iz1), l.at(ix1, iy, iz1), fx),
                      lerp(l.at(ix, iy1, iz1), l.at(ix1, iy1, iz1), fx), fy);
    return lerp(lo, hi, fz);
}

// Octaves of value noise, the first with lattice cells of `cell` blocks, each next one half as big
// and half as strong; the result stays in 0..65535.
struct Fbm {
    std::vector<Lattice> octaves;
    void build(uint32_t w, uint32_t h, uint32_t d, uint32_t cell, uint32_t cell_z, int count, uint32_t seed) {
        octaves.resize((size_t)count);
        for (int o = 0; o < count; o++) {
            uint32_t c = std::max(1u, cell >> o),
                     cz = cell_z ? std::max(1u, d / std::max(1u, cell_z >> o)) : 0;
            octaves[(size_t)o].build(w / c, h / c, cz, seed + 1013u * (uint32_t)o);
        }
    }
    int32_t at2(uint32_t x, uint32_t y, uint32_t w, uint32_t h) const {
        int64_t sum = 0, norm = 0;
        int n = (int)octaves.size();
        for (int o = 0; o < n; o++) {
            int64_t amp = (int64_t)1 << (n - 1 - o);
            sum += amp * noise2(octaves[(size_t)o], x, y, w, h);
            norm += amp;
        }
        return (int32_t)(sum / norm);
    }
    int32_t at3(uint32_t x, uint32_t y, uint32_t z, uint32_t w, uint32_t h, uint32_t d) const {
        int64_t sum = 0, norm = 0;
        int n = (int)octaves.size();
        for (int o = 0; o < n; o++) {
            int64_t amp = (int64_t)1 << (n - 1 - o);
            sum += amp * noise3(octaves[(size_t)o], x, y, z, w, h, d);
            norm += amp;
        }
        return (int32_t)(sum / norm);
    }
};

int32_t smoothstep_fixed(int32_t edge0, int32_t edge1, int32_t v) {
    if (v <= edge0) return 0;
    if (v >= edge1) return ONE - 1;
    return fade((int32_t)((int64_t)(v - edge0) * ONE / (edge1 - edge0)));
}

struct Building {
    uint32_t x0, y0, sx, sy;
    uint32_t ground; // map z of the floor (the highest ground under the footprint)
    uint32_t roof;   // map z of the roof layer
    uint32_t wall, roof_color;
};

struct Generator {
    uint32_t w, h, d, seed;
    std::vector<uint8_t> top;      // map z of the terrain surface per column, before caves and lips
    std::vector<uint8_t> building; // 1 + index into buildings, 0 for none
    std::vector<Building> buildings;
    std::vector<uint8_t> grid; // one byte per voxel, z fastest
    Fbm grass_patches;

    size_t column(uint32_t x, uint32_t y) const { return (size_t)y * w + x; }
    uint8_t& voxel(uint32_t x, uint32_t y, uint32_t z) { return grid[column(x, y) * d + z]; }
    uint32_t top_at(int x, int y) const {
        uint32_t ux = (uint32_t)((x % (int)w + (int)w) % (int)w),
                 uy = (uint32_t)((y % (int)h + (int)h) % (int)h);
        return top[column(ux, uy)];
    }
};

void terrain(Generator& g) {
    const uint32_t w = g.w, h = g.h, d = g.d;
    Fbm hills, rivers, cliffs, detail;
    hills.build(w, h, d, 128, 0, 5, g.seed * 7 + 1);
    rivers.build(w, h, d, 170, 0, 3, g.seed * 7 + 2);
    cliffs.build(w, h, d, 96, 0, 2, g.seed * 7 + 3);
    detail.build(w, h, d, 12, 0, 2, g.seed * 7 + 4);
    const uint32_t highest = std::max(1u, d * 20 / 64); // map z of the highest terrain
    const uint32_t span = d - 1 - highest;
    g.top.assign((size_t)w * h, 0);
    for (uint32_t y = 0; y < h; y++) {
        for (uint32_t x = 0; x < w; x++) {
            // Stretch the middle of the noise's range over the whole height range.
            int32_t v = (int32_t)(((int64_t)hills.at2(x, y, w, h) - 17000) * ONE / 28000);
            v = std::clamp(v, 0, ONE - 1);
            v += (detail.at2(x, y, w, h) - ONE / 2) / 24;
            // Winding valleys where the river noise crosses its middle, cut down to the water.
            int32_t r = rivers.at2(x, y, w, h) - ONE / 2;
            int32_t valley = smoothstep_fixed(500, 4200, r < 0 ? -r : r);
            v = (int32_t)((int64_t)v * valley >> 16) - 1200;
            v = std::clamp(v, 0, ONE - 1);
            uint32_t rise = (uint32_t)(((int64_t)v * span + ONE / 2) >> 16);
            // Terraces with sheer steps where the cliff noise is high.
            if (cliffs.at2(x, y, w, h) > 36000 && rise > 2) rise = rise / 5 * 5 + 2;
            // A meadow around the centre, where a player opening the map starts: level ground at a
            // middle height with a view over the land, blending into the hills around it.
            int64_t cx = (int64_t)x - w / 2, cy = (int64_t)y - h / 2;
            int64_t dist2 = cx * cx + cy * cy, inner = (int64_t)(w / 20) * (w / 20), outer = inner * 4;
            if (dist2 < outer) {
                int32_t keep = smoothstep_fixed((int32_t)inner, (int32_t)outer, (int32_t)dist2);
                uint32_t meadow = span / 3;
                rise = (uint32_t)(((int64_t)rise * keep + (int64_t)meadow * (ONE - keep) + ONE / 2) >> 16);
            }
            g.top[g.column(x, y)] = (uint8_t)(d - 1 - std::min(rise, span));
        }
    }
}

void carve(Generator& g) {
    const uint32_t w = g.w, h = g.h, d = g.d;
    g.grid.assign((size_t)w * h * d, 0);
    Fbm caves;
    caves.build(w, h, d, 24, 12, 2, g.seed * 7 + 5);
    Fbm lips;
    lips.build(w, h, d, 20, 0, 2, g.seed * 7 + 6);
    for (uint32_t y = 0; y < h; y++) {
        for (uint32_t x = 0; x < w; x++) {
            uint32_t t = g.top[g.column(x, y)];
            for (uint32_t z = t; z < d; z++)
                g.voxel(x, y, z) = 1;
            // Caves keep a roof of three blocks and never reach the bottom layer or the one above it.
            for (uint32_t z = t + 3; z + 2 < d; z++)
                if (caves.at3(x, y, z, w, h, d) > 41500) g.voxel(x, y, z) = 0;
            // A lip of the higher neighbour's ground reaching out over a cliff.
            if (lips.at2(x, y, w, h) < 33000) continue;
            uint32_t high = t;
            const int dx[4] = {1, -1, 0, 0}, dy[4] = {0, 0, 1, -1};
            for (int k = 0; k < 4; k++)
                high = std::min(high, g.top_at((int)x + dx[k], (int)y + dy[k]));
            if (high + 4 <= t)
                for (uint32_t z = high; z < high + 2; z++)
                    g.voxel(x, y, z) = 1;
        }
    }
    for (uint32_t y = 0; y < h; y++)
        for (uint32_t x = 0; x < w; x++)
            g.voxel(x, y, d - 1) = 1;
}

void place_buildings(Generator& g) {
    const uint32_t w = g.w, h = g.h, d = g.d;
    g.building.assign((size_t)w * h, 0);
    Rng rng{(uint64_t)g.seed * 0x2545F4914F6CDD1Dull + 0x1234567ull};
    int wanted = std::max(1, (int)((uint64_t)w * h / 32768));
    int max_side = (int)std::min<uint32_t>(14, std::min(w, h) / 3);
    if (max_side < 6 || d < 16) return;
    for (int tries = 0; tries < wanted * 20 && (int)g.buildings.size() < wanted; tries++) {
        int sx = rng.range(6, max_side), sy = rng.range(6, max_side), tall = rng.range(5, 7);
        int x0 = rng.range(1, (int)w - sx - 1), y0 = rng.range(1, (int)h - sy - 1);
        uint32_t ground = d, lowest = 0;
        bool taken = false;
        for (int y = y0 - 1; y <= y0 + sy && !taken; y++)
            for (int x = x0 - 1; x <= x0 + sx; x++) {
                if (g.building[g.column((uint32_t)x, (uint32_t)y)]) taken = true;
                uint32_t t = g.top[g.column((uint32_t)x, (uint32_t)y)];
                ground = std::min(ground, t);
                lowest = std::max(lowest, t);
            }
        // The meadow at the centre stays open.
        int64_t bx = x0 + sx / 2 - (int)w / 2, by = y0 + sy / 2 - (int)h / 2;
        if (bx * bx + by * by < (int64_t)(w / 10) * (w / 10)) continue;
        if (taken || lowest >= d - 2 || lowest - ground > 8 || ground < (uint32_t)tall + 2) continue;
        uint32_t wall_colors[4] = {0xA8523C, 0xC8B896, 0x8C8C84, 0x9C6B3C};
        uint32_t roof_colors[3] = {0x5A3028, 0x3C3C44, 0x6E4A2A};
        Building b{(uint32_t)x0,
                   (uint32_t)y0,
                   (uint32_t)sx,
                   (uint32_t)sy,
                   ground,
                   ground - (uint32_t)tall,
                   wall_colors[rng.next() % 4],
                   roof_colors[rng.next() % 3]};
        g.buildings.push_back(b);
        int side = rng.range(0, 3);
        for (uint32_t y = b.y0; y < b.y0 + b.sy; y++) {
            for (uint32_t x = b.x0; x < b.x0 + b.sx; x++) {
                g.building[g.column(x, y)] = (uint8_t)g.buildings.size();
                uint32_t ix = x - b.x0, iy = y - b.y0;
                bool edge_x = ix == 0 || ix == b.sx - 1, edge_y = iy == 0 || iy == b.sy - 1;
                bool wall = edge_x || edge_y, corner = edge_x && edge_y;
                // The door sits in the middle of one wall; windows every fourth block elsewhere.
                bool door = (side == 0 && iy == 0 && (ix == b.sx / 2 || ix == b.sx / 2 - 1)) ||
                            (side == 1 && iy == b.sy - 1 && (ix == b.sx / 2 || ix == b.sx / 2 - 1)) ||
                            (side == 2 && ix == 0 && (iy == b.sy / 2 || iy == b.sy / 2 - 1)) ||
                            (side == 3 && ix == b.sx - 1 && (iy == b.sy / 2 || iy == b.sy / 2 - 1));
                bool window = wall && !corner && !door && ((edge_y ? ix : iy) % 4 == 2);
                for (uint32_t z = 0; z < d - 1; z++) {
                    uint8_t v;
                    if (z < b.roof)
                        v = 0;
                    else if (z == b.roof)
                        v = 1;
                    else if (z < b.ground) {
                        v = wall ? 1 : 0;
                        if (door && z >= b.ground - 3) v = 0;
                        if (window && (z == b.ground - 4 || z == b.ground - 3) && b.ground - 4 > b.roof)
                            v = 0;
                    } else if (z < g.top[g.column(x, y)])
                        v = 1; // the plinth under the floor
                    else
                        v = g.voxel(x, y, z);
                    g.voxel(x, y, z) = v;
                }
            }
        }
    }
}

uint8_t channel(int v) {
    return (uint8_t)std::clamp(v, 0, 255);
}

uint32_t rgb(int r, int g, int b, uint32_t noise, int amount) {
    // One shared brightness jitter plus a little per channel, like hand-painted blocks.
    int shade = (int)(noise & 0xFF) * amount / 255 - amount / 2;
    int jr = (int)(noise >> 8 & 0xF) - 8, jg = (int)(noise >> 12 & 0xF) - 8,
        jb = (int)(noise >> 16 & 0xF) - 8;
    return (uint32_t)channel(r + shade + jr / 2) << 16 | (uint32_t)channel(g + shade + jg / 2) << 8 |
           channel(b + shade + jb / 2);
}

uint32_t color_of(void* user, uint32_t x, uint32_t y, uint32_t z) {
    Generator& g = *(Generator*)user;
    uint32_t noise = hash4(x, y, z, g.seed ^ 0xC0FFEEu);
    if (z == g.d - 1) return rgb(38, 84, 150, noise, 24);
    uint8_t b = g.building[g.column(x, y)];
    if (b) {
        const Building& bd = g.buildings[b - 1];
        if (z == bd.roof)
            return rgb((int)(bd.roof_color >> 16), (int)(bd.roof_color >> 8 & 0xFF),
                       (int)(bd.roof_color & 0xFF), noise, 20);
        if (z > bd.roof && z < bd.ground)
            return rgb((int)(bd.wall >> 16), (int)(bd.wall >> 8 & 0xFF), (int)(bd.wall & 0xFF), noise, 26);
        if (z >= bd.ground && z < g.top[g.column(x, y)]) return rgb(120, 116, 110, noise, 30);
    }
    uint32_t t = g.top[g.column(x, y)];
    int steep = 0;
    const int dx[4] = {1, -1, 0, 0}, dy[4] = {0, 0, 1, -1};
    for (int k = 0; k < 4; k++) {
        int diff = (int)g.top_at((int)x + dx[k], (int)y + dy[k]) - (int)t;
        steep = std::max(steep, diff < 0 ? -diff : diff);
    }
    bool air_above = z == 0 || !g.grid[g.column(x, y) * g.d + z - 1];
    if (z < t) {
        // Lips over cliffs: grass on top, bare earth underneath.
        return air_above ? rgb(78, 132, 52, noise, 30) : rgb(112, 84, 56, noise, 26);
    }
    uint32_t below = z - t;
    if (below == 0 && air_above) {
        if (t >= g.d - 3) return rgb(196, 178, 120, noise, 22); // sand at the water's edge
        if (steep >= 3) return rgb(124, 122, 116, noise, 34);
        // Greens vary in large patches and get lighter with height.
        int patch = g.grass_patches.at2(x, y, g.w, g.h) / 1500 - 22;
        int height = (int)(g.d - t) / 2;
        return rgb(62 + patch / 2 + height / 2, 118 + patch + height, 40 + patch / 3, noise, 30);
    }
    if (below < 4 && steep < 3) return rgb(120, 86, 54, noise, 28);
    // Rock, in darker and lighter bands of the strata.
    int band = (int)(hash4(z / 3, 0, 0, g.seed) & 31) - 16;
    return rgb(110 + band, 106 + band, 100 + band, noise, 36);
}

} // namespace

void mapgen_generate(VoxelMap* map, uint32_t seed) {
    if (!map || !map->solid || map->depth < 2) return;
    Generator g{map->width, map->height, map->depth, seed, {}, {}, {}, {}, {}};
    g.grass_patches.build(g.w, g.h, g.d, 48, 0, 2, seed * 7 + 8);
    terrain(g);
    carve(g);
    place_buildings(g);
    for (uint32_t y = 0; y < g.h; y++)
        for (uint32_t x = 0; x < g.w; x++)
            for (uint32_t z = 0; z < g.d; z++)
                voxelmap_set_solid_raw(map, x, y, z, g.voxel(x, y, z) != 0);
    voxelmap_paint_exposed(map, color_of, &g);
}
