/*
 * Steps cell by cell from the origin's cell to the cell 128 lengths along d, crossing the nearest
 * cell boundary each time, and stops at the first cell that satisfies the mode. The result is
 * written only when true is returned.
 */
#include "rules/raymarch.h"

#include "rules/frame.h"

#include <cmath>

namespace {

int step_of(int s, int t) {
    return s < t ? 1 : s > t ? -1 : 0;
}

} // namespace

bool raymarch_walk(const MapView& map, int mode, Vec3 o, Vec3 d, RayHit* out) {
    const float ex_ = o.x + 128.0f * d.x, ey_ = o.y + 128.0f * d.y, ez_ = o.z + 128.0f * d.z;
    int s[3] = {(int)floorf(o.x), (int)floorf(o.y), (int)floorf(o.z)};
    const int t[3] = {(int)floorf(ex_), (int)floorf(ey_), (int)floorf(ez_)};
    const int step[3] = {step_of(s[0], t[0]), step_of(s[1], t[1]), step_of(s[2], t[2])};
    float lx = ex_ - o.x, ly = ey_ - o.y, lz = ez_ - o.z;
    // An axis without movement has step 0 and is never chosen, but a zero length would wipe out
    // the other axes' products below.
    if (lx == 0.0f) lx = 1.0f;
    if (ly == 0.0f) ly = 1.0f;
    if (lz == 0.0f) lz = 1.0f;
    // Distance to the next boundary on each axis, multiplied by the other two lengths. That puts
    // all three on one scale, so they compare without division.
    double err[3] = {((double)s[0] + (s[0] < t[0]) - o.x) * ly * lz,
                     ((double)s[1] + (s[1] < t[1]) - o.y) * lx * lz,
                     ((double)s[2] + (s[2] < t[2]) - o.z) * lx * ly};
    const double inc[3] = {(double)ly * lz * step[0], (double)lx * lz * step[1], (double)lx * ly * step[2]};
    if (s[0] < 0 || s[0] >= MAPVIEW_SIZE || s[2] < 0 || s[2] >= MAPVIEW_SIZE || s[1] < 0) return false;
    int p[3] = {s[0], s[1], s[2]};
    // Each step moves one cell, so a walk of 128 lengths ends within 3 * 129 steps.
    for (int guard = 0; guard < 3 * 130 + 3; guard++) {
        // The height test comes first because MapView calls everything above the top solid, while
        // a ray may start up there.
        const bool solid = s[1] <= FRAME_BOTTOM && map.is_solid(map.user, s[0], s[1], s[2]);
        const bool prev_solid = p[1] <= FRAME_BOTTOM && map.is_solid(map.user, p[0], p[1], p[2]);
        // A ray starting inside solid blocks must first come out into air before it can match.
        if (mode == 0 && solid && !prev_solid) {
            *out = RayHit{p[0], p[1], p[2], p[0], p[1], p[2]};
            return true;
        }
        if (mode == 1 && solid) {
            *out = RayHit{s[0], s[1], s[2], p[0], p[1], p[2]};
            return true;
        }
        if (s[0] == t[0] && s[1] == t[1] && s[2] == t[2]) return false;
        // Signs and fractions are dropped; ties go to the later axis.
        const double ax = fabs(trunc(err[0])), ay = fabs(trunc(err[1])), az = fabs(trunc(err[2]));
        int axis;
        if (step[0] && (!step[1] || ax < ay) && (!step[2] || ax < az))
            axis = 0;
        else if (step[1] && (!step[2] || ay < az))
            axis = 1;
        else if (step[2])
            axis = 2;
        else
            return false;
        p[0] = s[0];
        p[1] = s[1];
        p[2] = s[2];
        s[axis] += step[axis];
        err[axis] += inc[axis];
        if (s[0] < 0 || s[0] >= MAPVIEW_SIZE || s[2] < 0 || s[2] >= MAPVIEW_SIZE || s[1] < 0) return false;
    }
    return false;
}
