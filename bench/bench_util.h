// Inputs the benchmarks share: the demo map (mapgen seed 1, the program's 512 x 512 x 64) as VXL,
// and a zlib stream of given bytes as a server would send it.
#pragma once

#include <libdeflate.h>

#include <cstdint>
#include <vector>

#include "voxelmap/voxelmap.h"
#include "world/mapgen.h"

inline std::vector<uint8_t> bench_demo_map_vxl() {
    VoxelMap generated{};
    voxelmap_create(&generated, 512, 512, 64, nullptr, 0);
    mapgen_generate(&generated, 1);
    VoxelMapBytes bytes{};
    voxelmap_encode(&generated, &bytes);
    std::vector<uint8_t> vxl(bytes.data, bytes.data + bytes.size);
    voxelmap_bytes_free(&bytes);
    voxelmap_free(&generated);
    return vxl;
}

inline std::vector<uint8_t> bench_zlib_compress(const std::vector<uint8_t>& data, int level) {
    libdeflate_compressor* c = libdeflate_alloc_compressor(level);
    std::vector<uint8_t> out(libdeflate_zlib_compress_bound(c, data.size()));
    out.resize(libdeflate_zlib_compress(c, data.data(), data.size(), out.data(), out.size()));
    libdeflate_free_compressor(c);
    return out;
}
