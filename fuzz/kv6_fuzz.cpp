// KV6 model files of the game folder (a user may replace them): loading, the size check, the voxel
// search and the cube geometry with and without merged faces. A file that loads must describe
// only voxels inside its box, in the order the search relies on, and its geometry must stay
// within six faces per voxel.
#include "fuzz_util.h"
#include "render/kv6.h"
#include "render/tesselator.h"

#include <cstdint>
#include <cstring>
#include <initializer_list>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_quiet_log();
    Kv6Model model;
    memset(&model, 0, sizeof model);
    const bool ok = kv6_load_bytes(&model, data, size, 0.1f);
    if (!ok) {
        FUZZ_CHECK(model.voxel_count == 0);
        kv6_free(&model);
        return 0;
    }
    for (uint32_t i = 0; i < model.voxel_count; i++) {
        const Kv6Voxel& v = model.voxels[i];
        FUZZ_CHECK(v.x < model.xsiz && v.y < model.ysiz && v.z < model.zsiz);
        const int found = kv6_find_voxel(&model, v.x, v.y, v.z);
        FUZZ_CHECK(found >= 0);
        const Kv6Voxel& w = model.voxels[found];
        FUZZ_CHECK(w.x == v.x && w.y == v.y && w.z == v.z);
    }
    FUZZ_CHECK(kv6_find_voxel(&model, -1, 0, 0) == -1);
    FUZZ_CHECK(kv6_find_voxel(&model, model.xsiz, 0, 0) == -1);

    for (Kv6Merge merge : {KV6_MERGE_NONE, KV6_MERGE_LIT, KV6_MERGE_COLOUR}) {
        for (uint8_t colorize : {0, 1}) {
            model.colorize = colorize;
            Tesselator t[2];
            kv6_build_cubes(&model, merge, t);
            FUZZ_CHECK((uint64_t)t[0].quad_count + t[1].quad_count <= 6ull * model.voxel_count);
            tesselator_free(&t[0]);
            tesselator_free(&t[1]);
        }
    }
    // The table's largest limit, and one every model of more than a voxel fails.
    kv6_check_dimensions(&model, 100.0f);
    kv6_check_dimensions(&model, 0.05f);
    kv6_free(&model);
    return 0;
}
