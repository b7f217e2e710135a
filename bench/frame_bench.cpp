// Frame time of a fixed first-person view over the demo map at 800 x 600, beside a frame that only
// clears. Needs an X display (scripts/bench starts a virtual one when there is none).
#include "options/config.h"
#include "bench_util.h"
#include "game/camera.h"
#include "game/gamestate.h"
#include "render/chunk.h"
#include "render/matrix.h"
#include "render/scene.h"
#include "render/tesselator.h"
#include "render/texture.h"
#include "ui/hud.h"
#include "voxelmap/voxelmap.h"
#include "world/world.h"

#include <GL/glew.h>
#include <GLFW/glfw3.h>
#include "bench_gl.h"
#include "ui/hud_game.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

GLFWwindow* window = nullptr;
bool ready = false;

bool setup() {
    if (window) return ready;
    window = bench_gl_window("frame bench", 800, 600);
    if (!window) return false;
    gamestate_reset();
    glEnable(GL_DEPTH_TEST);
    glEnable(GL_CULL_FACE);
    glDepthFunc(GL_LEQUAL);
    glViewport(0, 0, 800, 600);
    world_init();
    tesselator_init_shared();
    gpu_decide_buffers();
    matrix_init();
    // The procedural textures (fog, overview) are what the scene needs; no files are read.
    texture_create_buffer(&texture_fog, 512, 512, texture_fog_pixels());
    texture_create_buffer(&texture_minimap, 512, 512, nullptr);

    const std::vector<uint8_t> vxl = bench_demo_map_vxl();
    if (!world_load(vxl.data(), vxl.size())) return false;

    chunk_init();
    chunk_rebuild_all();
    if (!chunk_wait_idle(120)) return false;
    chunk_update_all();

    hud_current = &hud_game;
    scene_shows_world = [] { return hud_current && hud_current->shows_world; };
    camera_mode = CAMERA_SPECTATOR;
    camera_position = Vec3{256.5f, 40.0f, 256.5f};
    camera_rot_x = 1.75f;
    camera_rot_y = 0.8f;
    ready = true;
    return true;
}

void BM_FrameWorldFirstPerson(benchmark::State& state) {
    if (!setup()) {
        state.SkipWithError("no GL context");
        return;
    }
    for (auto _ : state) {
        world_render_frame();
        glFinish();
    }
}

void BM_FrameClearOnly(benchmark::State& state) {
    if (!setup()) {
        state.SkipWithError("no GL context");
        return;
    }
    for (auto _ : state) {
        glClearColor(fog_color[0], fog_color[1], fog_color[2], 1.0f);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glFinish();
    }
}

} // namespace

BENCHMARK(BM_FrameClearOnly)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_FrameWorldFirstPerson)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK_MAIN();
