// A generated map (mapgen with a seed) encoded as VXL bytes, as a server or a map file holds it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "voxelmap/voxelmap.h"
#include "world/mapgen.h"

inline std::vector<uint8_t> generated_vxl(uint32_t w, uint32_t h, uint32_t seed) {
    VoxelMap map{};
    EXPECT_EQ(voxelmap_create(&map, w, h, 64, nullptr, 0), 1);
    mapgen_generate(&map, seed);
    VoxelMapBytes bytes{};
    voxelmap_encode(&map, &bytes);
    std::vector<uint8_t> out(bytes.data, bytes.data + bytes.size);
    voxelmap_bytes_free(&bytes);
    voxelmap_free(&map);
    return out;
}
