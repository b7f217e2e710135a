/*
 * Walks the line in integers: each axis holds a count for when its next step is due, and the axis
 * due soonest moves. The longest axis advances by 1024 per step, the shorter ones by
 * proportionally more. Blocks go straight into the caller's array, the start without a map check.
 */
#include "rules/blockline.h"

namespace {

constexpr int64_t MAP_SIZE = 512;
constexpr int64_t MAP_DEPTH = 64;

bool in_map(const MapBlock& b) {
    return b.x >= 0 && b.x < MAP_SIZE && b.y >= 0 && b.y < MAP_SIZE && b.z >= 0 && b.z < MAP_DEPTH;
}

} // namespace

int block_line(MapBlock start, MapBlock end, MapBlock* out) {
    int64_t d[3] = {end.x - start.x, end.y - start.y, end.z - start.z};
    int64_t a[3] = {d[0] < 0 ? -d[0] : d[0], d[1] < 0 ? -d[1] : d[1], d[2] < 0 ? -d[2] : d[2]};
    int dominant;
    if (a[0] < a[1])
        dominant = a[1] < a[2] ? 2 : 1;
    else
        dominant = a[0] < a[2] ? 2 : 0;
    int64_t inc[3], count[3];
    for (int k = 0; k < 3; k++) {
        if (k == dominant) {
            inc[k] = 1024;
            count[k] = 512;
        } else if (d[k] != 0) {
            // For d = (4, 2, 0), y gets inc 2048 and count 1024 against x's 1024 and 512, so the
            // steps run x, y, x, x, y, x.
            int64_t u = d[dominant] * 1024 / d[k];
            inc[k] = u < 0 ? -u : u;
            count[k] = d[k] < 0 ? inc[k] >> 1 : inc[k] - (inc[k] >> 1);
        } else {
            // Out of reach: 63 steps bring the dominant count to 65024 at most, so an unmoving
            // axis never comes due.
            inc[k] = 0x1FFFFF;
            count[k] = 0x100000;
        }
    }
    int64_t step[3] = {d[0] > 0 ? 1 : (d[0] < 0 ? -1 : 0), d[1] > 0 ? 1 : (d[1] < 0 ? -1 : 0),
                       d[2] > 0 ? 1 : (d[2] < 0 ? -1 : 0)};
    MapBlock c = start;
    int n = 0;
    for (;;) {
        out[n++] = c;
        if (n == BLOCK_LINE_MAX) return n;
        if (c.x == end.x && c.y == end.y && c.z == end.z) return n;
        if (count[2] <= (count[0] < count[1] ? count[0] : count[1])) {
            c.z += step[2];
            count[2] += inc[2];
        } else if (count[0] < count[1]) {
            c.x += step[0];
            count[0] += inc[0];
        } else {
            c.y += step[1];
            count[1] += inc[1];
        }
        if (!in_map(c)) return n;
    }
}
