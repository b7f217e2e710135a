/*
 * Finds which cells a held block tool would fill and how far a swinging spade is turned.
 * build_preview picks the viewed player and direction, casts ray_march from the camera to the
 * empty cell before a solid one, and on a drag joins the drag start to it with block_line. The
 * spade angles depend on the time since the last use and on whether the view is the player's own.
 */
#include "game/building.h"

#include "game/camera.h"
#include "game/gamestate.h"
#include "world/world.h"

#include <cmath>
#include <cstdlib>

bool block_drag_active = false;
// In world axes, with y up; build_preview converts it to the map frame before walking the line.
int32_t block_drag_start[3] = {0, 0, 0};

namespace {

float frac(float v) { return v - truncf(v); }

int step_of(int s, int t) { return s < t ? 1 : s > t ? -1 : 0; }

} // namespace

// Rises from -1 at t = 0 to 1 at 0.5 and falls back to -1 at 1.
float tri_wave(float t) { return t < 0.5f ? 4.0f * t - 1.0f : 3.0f - 4.0f * t; }

// Walks cell by cell towards the point 128 lengths of d away. Mode 0 gives the empty cell entered
// just before a solid one; mode 1 gives the solid cell together with the cell before it.
bool ray_march(int mode, Vec3 o, Vec3 d, RayHit* out) {
    const float ex_ = o.x + 128.0f * d.x, ey_ = o.y + 128.0f * d.y, ez_ = o.z + 128.0f * d.z;
    int s[3] = {(int)floorf(o.x), (int)floorf(o.y), (int)floorf(o.z)};
    const int t[3] = {(int)floorf(ex_), (int)floorf(ey_), (int)floorf(ez_)};
    const int step[3] = {step_of(s[0], t[0]), step_of(s[1], t[1]), step_of(s[2], t[2])};
    float lx = ex_ - o.x, ly = ey_ - o.y, lz = ez_ - o.z;
    // A zero length would wipe out the products of the other two axes below, so 1 takes its place.
    if (lx == 0.0f) lx = 1.0f;
    if (ly == 0.0f) ly = 1.0f;
    if (lz == 0.0f) lz = 1.0f;
    // The distance to the next cell border on each axis, scaled by the other two lengths so that
    // crossing times compare without division. From (0.5, 10.5, 0.5) along (1, -0.5, 0), the
    // lengths are 128, -64 and 1, giving -32 for x and -64 for y: x is crossed first.
    double err[3] = {((double)s[0] + (s[0] < t[0]) - o.x) * ly * lz, ((double)s[1] + (s[1] < t[1]) - o.y) * lx * lz,
                     ((double)s[2] + (s[2] < t[2]) - o.z) * lx * ly};
    const double inc[3] = {(double)ly * lz * step[0], (double)lx * lz * step[1], (double)lx * ly * step[2]};
    if (s[0] < 0 || s[0] > 511 || s[2] < 0 || s[2] > 511 || s[1] < 0) return false;
    int p[3] = {s[0], s[1], s[2]};
    // Each step moves one cell, so a walk of 128 lengths ends within 3 * 129 steps.
    for (int guard = 0; guard < 3 * 130 + 3; guard++) {
        // Heights above 63 count as empty, so a ray may start over the map and come down into it.
        // In the first round both cells are the same, so mode 0 cannot hit the starting cell,
        // while mode 1 can.
        const bool solid = s[1] <= 63 && world_is_solid(s[0], s[1], s[2]);
        const bool prev_solid = p[1] <= 63 && world_is_solid(p[0], p[1], p[2]);
        if (mode == 0 && solid && !prev_solid) {
            *out = RayHit{p[0], p[1], p[2], p[0], p[1], p[2]};
            return true;
        }
        if (mode == 1 && solid) {
            *out = RayHit{s[0], s[1], s[2], p[0], p[1], p[2]};
            return true;
        }
        if (s[0] == t[0] && s[1] == t[1] && s[2] == t[2]) return false;
        const double ax = fabs(trunc(err[0])), ay = fabs(trunc(err[1])), az = fabs(trunc(err[2]));
        int axis;
        // Magnitudes are compared because the products carry the signs of the lengths. The strict
        // tests give ties to the later axis, and an axis without a step is never chosen.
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
        if (s[0] < 0 || s[0] > 511 || s[2] < 0 || s[2] > 511 || s[1] < 0) return false;
    }
    return false;
}

// Works in the map frame, with z as depth. A null out only counts the cells; otherwise it needs
// room for 64.
int block_line(int x1, int y1, int z1, int x2, int y2, int z2, int32_t (*out)[3]) {
    const int d[3] = {x2 - x1, y2 - y1, z2 - z1};
    int dominant;
    if (abs(d[0]) < abs(d[1]))
        dominant = abs(d[1]) < abs(d[2]) ? 2 : 1;
    else
        dominant = abs(d[0]) < abs(d[2]) ? 2 : 0;
    int64_t u[3], c[3];
    for (int k = 0; k < 3; k++) {
        if (k == dominant) {
            u[k] = 1024;
            c[k] = 512;
        } else if (d[k] != 0) {
            // Widened before multiplying to avoid overflow. For distances 4 and -3 this gives
            // 1365, with a first count of 682; for 4 and 3 the first count is 683.
            u[k] = llabs((int64_t)d[dominant] * 1024 / d[k]);
            c[k] = d[k] < 0 ? u[k] >> 1 : u[k] - (u[k] >> 1);
        } else {
            u[k] = 0x1FFFFF;
            c[k] = 0x100000;
        }
    }
    int cur[3] = {x1, y1, z1};
    const int end[3] = {x2, y2, z2};
    int count = 0;
    for (;;) {
        if (out) {
            out[count][0] = cur[0];
            out[count][1] = cur[1];
            out[count][2] = cur[2];
        }
        count++;
        if (count == 64) return 64;
        if (cur[0] == end[0] && cur[1] == end[1] && cur[2] == end[2]) return count;
        int axis;
        if (c[2] <= (c[0] < c[1] ? c[0] : c[1]))
            axis = 2;
        else if (c[0] < c[1])
            axis = 0;
        else
            axis = 1;
        cur[axis] += d[axis] > 0 ? 1 : d[axis] < 0 ? -1 : 0;
        c[axis] += u[axis];
        // As unsigned, a coordinate of -1 becomes a huge value, so one comparison covers both ends
        // of the range.
        if ((unsigned)cur[0] > 511u || (unsigned)cur[1] > 511u || (unsigned)cur[2] > 63u) return count;
    }
}

bool build_preview(BuildPreview* out) {
    out->count = 0;
    const Player* p = nullptr;
    bool local = false;
    Vec3 dir;
    if (camera_mode == CAMERA_FIRST_PERSON && local_player_id >= 0 && local_player_id < PLAYERS_MAX) {
        p = &players[local_player_id];
        local = true;
        dir = camera_direction();
    } else if ((camera_mode == CAMERA_SPECTATOR || camera_mode == CAMERA_FOLLOW) && camera_follow &&
               camera_follow_id >= 0 && camera_follow_id < PLAYERS_MAX) {
        p = &players[camera_follow_id];
        dir = p->orientation_smoothed;
        float len = sqrtf(dir.x * dir.x + dir.y * dir.y + dir.z * dir.z);
        // Guards the division below against a zero orientation.
        if (len <= 0.0f) return false;
        dir = Vec3{dir.x / len, dir.y / len, dir.z / len};
    }
    if (!p || !p->connected || !p->alive || p->held_tool != TOOL_BLOCK || (p->input_keys & PLAYER_KEY_SPRINT))
        return false;
    RayHit hit;
    if (!ray_march(0, camera_position, dir, &hit) || hit.y <= 1) return false;
    const float dx = (float)hit.x - camera_position.x, dy = (float)hit.y - camera_position.y,
                dz = (float)hit.z - camera_position.z;
    // The reach is under 5 units from the camera to the cell's low corner: an offset of (3, 4, 0)
    // gives 25 and is refused.
    if (dx * dx + dy * dy + dz * dz >= 25.0f) return false;
    out->available = local ? local_blocks : 50;
    if (local && block_drag_active && (p->input_buttons & PLAYER_BUTTON_SECONDARY)) {
        // The line is walked in the map frame (x, z, 63 - y).
        int32_t cells[BUILD_PREVIEW_MAX][3];
        // Height 10 goes in as depth 53 and comes back as 63 - 53 = 10. The line can be 64 cells
        // long, so BUILD_PREVIEW_MAX must not be smaller.
        int n = block_line(block_drag_start[0], block_drag_start[2], 63 - block_drag_start[1], hit.x, hit.z,
                           63 - hit.y, cells);
        for (int i = 0; i < n; i++) {
            out->cells[i][0] = cells[i][0];
            out->cells[i][1] = 63 - cells[i][2];
            out->cells[i][2] = cells[i][1];
        }
        out->count = n;
    } else {
        out->cells[0][0] = hit.x;
        out->cells[0][1] = hit.y;
        out->cells[0][2] = hit.z;
        out->count = 1;
    }
    return true;
}

SpadeSwing spade_swing(int use_type, float e, bool own_view, uint8_t buttons) {
    SpadeSwing s = {0.0f, 0.0f};
    if ((use_type == 1 && e > 0.2f) || (use_type == 2 && e > 1.0f)) return s;
    if (own_view) {
        if (use_type == 1) {
            // Falls from 90 to 0 over the 0.2 seconds of this use: 45 at e = 0.1.
            s.x = (1.0f - frac(e * 5.0f)) * 90.0f;
        } else if (use_type == 2) {
            if (e <= 0.4f) {
                // Tilts forward while turning sideways: at e = 0.2, x is 30 and y is -11.25.
                s.x = 60.0f - (1.0f - frac(e * 2.5f)) * 60.0f;
                s.y = -e / 0.4f * 22.5f;
            } else if (e <= 0.7f) {
                s.x = 60.0f;
                s.y = -22.5f;
            } else {
                s.x = (1.0f - frac((e - 0.7f) / 0.3f)) * 60.0f;
                s.y = (e - 0.7f) / 0.4f * 22.5f - 22.5f;
            }
        }
        return s;
    }
    float f;
    // Seen from outside, the held button sets the pace: a cycle takes 0.4 seconds for primary and
    // 2 for secondary. At e = 0.1 with primary, f is 0.25, the wave is 0 and x is 30.
    if (buttons & PLAYER_BUTTON_PRIMARY)
        f = frac(e * 2.5f);
    else if (buttons & PLAYER_BUTTON_SECONDARY)
        f = frac(e * 0.5f);
    else
        return s;
    s.x = (tri_wave(f) + 1.0f) * 30.0f;
    return s;
}

SpadeSwing spade_swing_angles(int slot) {
    if (slot < 0 || slot >= PLAYERS_MAX) return SpadeSwing{0.0f, 0.0f};
    const Player* p = &players[slot];
    const bool own = slot == local_player_id && camera_mode == CAMERA_FIRST_PERSON;
    return spade_swing(p->spade_use_type, gamestate_now() - p->spade_use_time, own, p->input_buttons);
}
