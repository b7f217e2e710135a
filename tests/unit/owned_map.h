// A voxel map freed when the test scope ends; &owned gives the VoxelMap* the store's calls take.
#pragma once

#include "voxelmap/voxelmap.h"

struct OwnedMap {
    VoxelMap map{};
    OwnedMap() = default;
    OwnedMap(const OwnedMap&) = delete;
    OwnedMap& operator=(const OwnedMap&) = delete;
    ~OwnedMap() { voxelmap_free(&map); }
    VoxelMap* operator&() { return &map; }
};
