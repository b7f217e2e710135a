// Aiming at blocks and the local player's building state: the voxel ray march every aiming query
// uses, the straight block line of drag-to-build, the cells the build preview outlines, and the
// spade swing angles that both the drawing and the hit test use. Program frame. Main thread only.
#pragma once

#include "game/player.h"

#include <cstdint>

struct RayHit {
    int32_t x, y, z;    // the block found
    int32_t px, py, pz; // the cell visited just before it
};

// Walks the cells from o along 128 d. Mode 0 (placement): the first air cell before a solid one is
// reported in (x, y, z). Mode 1 (hit): the first solid cell, with the cell before it. False when the
// walk leaves the map sideways or downwards or reaches its end first.
bool ray_march(int mode, Vec3 o, Vec3 d, RayHit* out);

// The blocks of a straight line between two map-frame blocks (x, y horizontal, z 0..63), start
// first, at most 64; out may be null. Returns the number of blocks (1..64).
int block_line(int x1, int y1, int z1, int x2, int y2, int z2, int32_t (*out)[3]);

extern bool block_drag_active;
extern int32_t block_drag_start[3]; // program frame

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
