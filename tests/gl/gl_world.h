// The world's drawing set up as the program does it, for GL tests that draw whole world frames
// over the generated 512 x 512 map: settings at their defaults, the chunk workers, the GPU path,
// the matrices and the fog texture.
#pragma once

#include "gl_fixture.h"
#include "options/config.h"
#include "game/gamestate.h"
#include "render/chunk.h"
#include "render/matrix.h"
#include "render/texture.h"
#include "world/world.h"
#include "../unit/generated_map.h"

#include <vector>

namespace gl_fixture {

// True when the generated map loaded; its chunks are not meshed yet.
inline bool world_open_generated_map() {
    options_set_defaults(&options);
    gamestate_reset();
    world_init();
    chunk_init();
    gpu_decide_buffers();
    matrix_init();
    if (!texture_fog.texture_id) {
        texture_create_buffer(&texture_fog, 512, 512, texture_fog_pixels());
        texture_filter_linear(texture_fog.texture_id);
    }
    const std::vector<uint8_t> vxl = generated_vxl(512, 512, 1);
    return world_load(vxl.data(), vxl.size()) == 1;
}

} // namespace gl_fixture
