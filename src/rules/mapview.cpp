/*
 * Turns float positions and boxes into block indices for the is_solid callback, keeping NaN and
 * out-of-range values away from the int conversions.
 */
#include "rules/mapview.h"

#include "rules/frame.h"

#include <cmath>

bool mapview_blocked(const MapView& map, float px, float py, float pz) {
    // Written so that NaN lands on "blocked" and no out-of-range float is converted to int.
    if (!(px >= 0.0f && px < (float)MAPVIEW_SIZE) || !(py >= 0.0f && py < (float)MAPVIEW_SIZE)) return true;
    // Tested only after the sides, so a point beside the map is blocked at any height.
    if (pz < 0.0f) return false;
    if (!(pz < (float)MAPVIEW_DEPTH)) return true;
    int zi = (int)pz;
    // Depth 63.4 truncates to 63 and is looked up as layer 62.
    if (zi == MAPVIEW_DEPTH - 1) zi = MAPVIEW_DEPTH - 2;
    return map.is_solid(map.user, (int)px, frame_program_y(zi), (int)py);
}

// A scan bound as an int in [lo, hi]; NaN gives lo, which empties the scan.
static int scan_bound(float v, int lo, int hi) {
    if (!(v > (float)lo)) return lo;
    if (v > (float)hi) return hi;
    return (int)v;
}

bool mapview_box_collides(const MapView& map, const MapBox& box) {
    // The range is one block wider than the box because touching counts: min_x = 10.0 touches
    // block 9, whose far face is at 10. The exact tests in the loops drop the surplus; a box from
    // 10.3 to 11.2 scans 9 to 12 and keeps 10 and 11.
    const int x0 = scan_bound(std::floor(box.min_x) - 1.0f, 0, MAPVIEW_SIZE);
    const int x1 = scan_bound(std::ceil(box.max_x) + 1.0f, 0, MAPVIEW_SIZE);
    const int y0 = scan_bound(std::floor(box.min_y) - 1.0f, 0, MAPVIEW_DEPTH);
    const int y1 = scan_bound(std::ceil(box.max_y) + 1.0f, 0, MAPVIEW_DEPTH);
    const int z0 = scan_bound(std::floor(box.min_z) - 1.0f, 0, MAPVIEW_SIZE);
    const int z1 = scan_bound(std::ceil(box.max_z) + 1.0f, 0, MAPVIEW_SIZE);
    for (int x = x0; x < x1; x++) {
        const float fx = (float)x;
        if (!(box.min_x <= fx + 1.0f && fx <= box.max_x)) continue;
        for (int y = y0; y < y1; y++) {
            const float fy = (float)y;
            if (!(box.min_y <= fy + 1.0f && fy <= box.max_y)) continue;
            for (int z = z0; z < z1; z++) {
                const float fz = (float)z;
                if (!(box.min_z <= fz + 1.0f && fz <= box.max_z)) continue;
                if (map.is_solid(map.user, x, y, z)) return true;
            }
        }
    }
    return false;
}

bool mapview_box_rests(const MapView& map, const MapBox& box) {
    // Negated so that a NaN min_y also rests.
    if (!(box.min_y >= 0.0f)) return true;
    return mapview_box_collides(map, box);
}
