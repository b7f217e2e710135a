// Procedural VXL maps for the demo map, tests and benchmarks: rolling hills, terraced cliffs with
// overhanging lips, valleys down to the water layer, caves, and a few hollow buildings. The result is
// the same on every platform for the same seed and map size.
#pragma once

#include <cstdint>

#include "voxelmap/voxelmap.h"

// Replaces the solidity and colours of a created map (any size; the program's is 512 x 512 x 64).
void mapgen_generate(VoxelMap* map, uint32_t seed);
