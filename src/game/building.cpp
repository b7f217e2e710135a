/*
 * Works out which cells the block outline covers and how far a spade is swung. build_preview picks
 * the viewed player and direction from the camera state, marches a ray to the target cell and,
 * during a drag, expands it into a line from block_drag_start. spade_swing is a pure function of
 * its arguments; spade_swing_angles feeds it a slot's current state.
 */
#include "game/building.h"

#include "game/camera.h"
#include "game/gamestate.h"
#include "rules/blockline.h"
#include "rules/frame.h"
#include "world/world.h"

#include <cmath>
#include <cstdlib>

bool block_drag_active = false;
int32_t block_drag_start[3] = {0, 0, 0};

namespace {

// Truncates towards zero, so a whole number gives 0 and a negative input stays negative.
float frac(float v) {
    return v - truncf(v);
}

} // namespace

float tri_wave(float t) {
    return t < 0.5f ? 4.0f * t - 1.0f : 3.0f - 4.0f * t;
}

bool ray_march(int mode, Vec3 o, Vec3 d, RayHit* out) { return raymarch_walk(world_map_view(), mode, o, d, out); }

void building_reset() {
    block_drag_active = false;
    block_drag_start[0] = block_drag_start[1] = block_drag_start[2] = 0;
}

// On false the count is 0 and `available` is left unwritten.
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
        // The smoothed direction need not have unit length; a zero one has no direction and would
        // divide by zero.
        if (len <= 0.0f) return false;
        dir = Vec3{dir.x / len, dir.y / len, dir.z / len};
    }
    if (!p || !p->connected || !p->alive || p->held_tool != TOOL_BLOCK || (p->input_keys & PLAYER_KEY_SPRINT))
        return false;
    RayHit hit;
    if (!ray_march(0, camera_position, dir, &hit) || hit.y <= 1) return false;
    const float dx = (float)hit.x - camera_position.x, dy = (float)hit.y - camera_position.y,
                dz = (float)hit.z - camera_position.z;
    // Compared squared, measured to the cell's integer corner: an offset of (3, 4, 0) gives 25 and
    // is already too far.
    if (dx * dx + dy * dy + dz * dz >= 25.0f) return false;
    out->available = local ? local_blocks : 50;
    if (local && block_drag_active && (p->input_buttons & PLAYER_BUTTON_SECONDARY)) {
        // The line is walked in the map frame (x, z, 63 - y).
        MapBlock cells[BLOCK_LINE_MAX];
        // Height becomes the third coordinate, so y = 10 goes in as 53 and is turned back below.
        // The copy relies on BLOCK_LINE_MAX not exceeding BUILD_PREVIEW_MAX.
        const int n = block_line(MapBlock{block_drag_start[0], block_drag_start[2], frame_wire_z(block_drag_start[1])},
                                 MapBlock{hit.x, hit.z, frame_wire_z(hit.y)}, cells);
        for (int i = 0; i < n; i++) {
            out->cells[i][0] = (int32_t)cells[i].x;
            out->cells[i][1] = (int32_t)frame_program_y(cells[i].z);
            out->cells[i][2] = (int32_t)cells[i].y;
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
    // Past its duration a swing is at rest. Other use types have no such end, so the wave for
    // other viewers repeats while a button is held.
    if ((use_type == 1 && e > 0.2f) || (use_type == 2 && e > 1.0f)) return s;
    if (own_view) {
        if (use_type == 1) {
            s.x = (1.0f - frac(e * 5.0f)) * 90.0f;
        } else if (use_type == 2) {
            // Raise: at e = 0.2 the angles are x = 30 and y = -11.25, halfway to the pose held
            // until 0.7.
            if (e <= 0.4f) {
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
    if (buttons & PLAYER_BUTTON_PRIMARY)
        f = frac(e * 2.5f);
    else if (buttons & PLAYER_BUTTON_SECONDARY)
        f = frac(e * 0.5f);
    else
        return s;
    // Maps the wave's -1..1 to 0..60 degrees: primary at e = 0.1 gives f = 0.25, wave 0, angle 30.
    s.x = (tri_wave(f) + 1.0f) * 30.0f;
    return s;
}

SpadeSwing spade_swing_angles(int slot) {
    if (slot < 0 || slot >= PLAYERS_MAX) return SpadeSwing{0.0f, 0.0f};
    const Player* p = &players[slot];
    const bool own = slot == local_player_id && camera_mode == CAMERA_FIRST_PERSON;
    return spade_swing(p->spade_use_type, gamestate_now() - p->spade_use_time, own, p->input_buttons);
}
