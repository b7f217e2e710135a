// The voxel ray march every aiming query uses: the client's shots, digging, building and colour
// picks, and the test server's checks of what a player could reach. Program frame.
#pragma once

#include "base/vecmath.h"
#include "rules/mapview.h"

#include <cstdint>

struct RayHit {
    int32_t x, y, z;    // the block found
    int32_t px, py, pz; // the cell visited just before it
};

// Walks the cells from o along 128 d. Mode 0 (placement): the first air cell before a solid one is
// reported in (x, y, z). Mode 1 (hit): the first solid cell, with the cell before it. False when the
// walk leaves the map sideways or downwards or reaches its end first.
bool raymarch_walk(const MapView& map, int mode, Vec3 o, Vec3 d, RayHit* out);
