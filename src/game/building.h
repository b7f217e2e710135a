// Aiming at blocks and the local player's building state: the voxel ray march every aiming query
// uses, the cells the build preview outlines, and the
// spade swing angles that both the drawing and the hit test use. Program frame. Main thread only.
#pragma once

#include "game/player.h"
#include "rules/raymarch.h"

#include <cstdint>

// raymarch_walk (rules/raymarch.h) on the world's map.
bool ray_march(int mode, Vec3 o, Vec3 d, RayHit* out);

// Per map (building_reset): a drag line being drawn.
extern bool block_drag_active;
extern int32_t block_drag_start[3]; // program frame

// A drag-to-build line is walked by block_line (rules/blockline.h), at most BLOCK_LINE_MAX blocks.
constexpr int BUILD_PREVIEW_MAX = 64;
struct BuildPreview {
    int count;
    int32_t cells[BUILD_PREVIEW_MAX][3]; // program frame, from the drag start (or the single cell)
    int available;                       // cells up to this position (from 1) are affordable
};

// The cells the block outline covers this frame: for the camera's player (the local one in first
// person, or a followed one) holding the block tool, not sprinting, when the placement cell exists
// above y = 1 closer than 5 blocks. False when nothing is outlined.
bool build_preview(BuildPreview* out);
// Per map: no drag line.
void building_reset();

struct SpadeSwing {
    float x, y; // degrees about the arms' x axis, then y
};
// The swing of a spade used `elapsed` seconds ago (use type 1 light, 2 heavy) as drawn in the
// player's own first-person view or, with own_view false, as others see it with the given buttons.
SpadeSwing spade_swing(int use_type, float elapsed, bool own_view, uint8_t buttons);
// spade_swing for a slot now (own view: the local slot in first-person mode).
SpadeSwing spade_swing_angles(int slot);

// 4t - 1 below 0.5, else 3 - 4t: the triangle wave of the swing and bob animations.
float tri_wave(float t);
