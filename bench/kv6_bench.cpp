// Cost of 32 player models (head, torso, two legs, arms and a rifle each) in each model path, beside
// the same first-person frame over the demo map without them, at 800 x 600. The models are the
// generator's own, built in memory. Needs an X display (scripts/bench starts a virtual one when
// there is none).
#include "options/config.h"
#include "bench_util.h"
#include "game/camera.h"
#include "game/gamestate.h"
#include "ratio_reporter.h"
#include "render/chunk.h"
#include "render/kv6.h"
#include "render/matrix.h"
#include "render/scene.h"
#include "render/tesselator.h"
#include "render/texture.h"
#include "ui/hud.h"
#include "world/world.h"

// The generator is a program, not a library: its model sources are compiled in here.
#include "../tools/assetgen/kv6_writer.cpp"
#include "../tools/assetgen/models.cpp"

#include <GL/glew.h>
#include <GLFW/glfw3.h>
#include "bench_gl.h"
#include "ui/hud_game.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

GLFWwindow* window = nullptr;
bool ready = false;

bool load_models() {
    for (int i = 0; i < models_count(); i++) {
        const ModelAsset& a = models_table()[i];
        std::vector<uint8_t> bytes = kv6_writer_encode(a.build());
        if (!kv6_load_bytes(kv6_model_files[i].model, bytes.data(), bytes.size(), a.scale)) return false;
    }
    return true;
}

bool setup() {
    if (window) return ready;
    window = bench_gl_window("kv6 bench", 800, 600);
    if (!window) return false;
    gamestate_reset();
    const uint8_t colours[2][3] = {{40, 90, 220}, {60, 200, 60}};
    memcpy(teams[0].color, colours[0], 3);
    memcpy(teams[1].color, colours[1], 3);
    glEnable(GL_DEPTH_TEST);
    glEnable(GL_CULL_FACE);
    glDepthFunc(GL_LEQUAL);
    glViewport(0, 0, 800, 600);
    world_init();
    tesselator_init_shared();
    gpu_decide_buffers();
    matrix_init();
    texture_create_buffer(&texture_fog, 512, 512, texture_fog_pixels());
    texture_create_buffer(&texture_minimap, 512, 512, nullptr);
    texture_create_buffer(&texture_zero, 1, 1, static_cast<uint8_t*>(calloc(1, 4)));
    if (!load_models()) return false;

    const std::vector<uint8_t> vxl = bench_demo_map_vxl();
    if (!world_load(vxl.data(), vxl.size())) return false;
    chunk_init();
    chunk_rebuild_all();
    if (!chunk_wait_idle(120)) return false;
    chunk_update_all();

    hud_current = &hud_game;
    camera_mode = CAMERA_SPECTATOR;
    camera_position = Vec3{256.5f, 40.0f, 256.5f};
    camera_rot_x = 1.75f;
    camera_rot_y = 0.8f;
    ready = true;
    return true;
}

void draw_part(Kv6Model* m, float x, float y, float z, float fx, float fz, float dx, float dy, float dz,
               int team) {
    matrix_push(matrix_model);
    matrix_translate(matrix_model, x, y, z);
    matrix_pointAt(fx, 0, fz);
    matrix_rotate(matrix_model, 90.0f, 0, 1, 0);
    matrix_translate(matrix_model, dx, dy, dz);
    matrix_upload();
    kv6_render(m, team);
    matrix_pop(matrix_model);
}

// One standing player placed as the scene places its parts, anchored at (x, y, z).
void draw_player(float x, float y, float z, float fx, float fz, int team) {
    kv6_lighting((int)x, (int)y, (int)z);
    draw_part(&model_playerhead, x, y, z, fx, fz, 0, 0, 0, team);
    draw_part(&model_playertorso, x, y, z, fx, fz, 0, 0, 0, team);
    float side = model_playertorso.xsiz * 0.05f - model_playerleg.xsiz * 0.05f;
    float down = -model_playertorso.zsiz * 0.1f;
    draw_part(&model_playerleg, x, y, z, fx, fz, side, down, 0, team);
    draw_part(&model_playerleg, x, y, z, fx, fz, -side, down, 0, team);
    draw_part(&model_playerarms, x, y - 0.2f, z, fx, fz, 0, 0, 0, team);
    draw_part(&model_semi, x, y - 0.2f, z, fx, fz, -0.34f, 0, 1.0f, team);
}

// 32 players on a 4 x 8 grid ahead of the camera, facing it.
void draw_players() {
    const float dx = std::sin(camera_rot_y), dz = std::cos(camera_rot_y);
    for (int i = 0; i < 32; i++) {
        float ahead = 6.0f + (float)(i / 4) * 2.5f, across = ((float)(i % 4) - 1.5f) * 2.0f;
        float x = camera_position.x + dx * ahead + dz * across;
        float z = camera_position.z + dz * ahead - dx * across;
        draw_player(x, camera_position.y - 1.0f - ahead * 0.18f, z, -dx, -dz, i % 2);
    }
}

void frame(bool players) {
    world_render_frame();
    if (players) {
        // Inside the world's fog, as the scene will draw them.
        world_fog_active = true;
        draw_players();
        world_fog_active = false;
    }
    glFinish();
}

void BM_FrameWithoutModels(benchmark::State& state) {
    if (!setup()) {
        state.SkipWithError("no GL context or models");
        return;
    }
    for (auto _ : state)
        frame(false);
}

// Arg 0: cube path, 1: cube path with merged faces, 2: point path.
void BM_FrameWith32Players(benchmark::State& state) {
    if (!setup()) {
        state.SkipWithError("no GL context or models");
        return;
    }
    options.voxlap_models = state.range(0) == 2;
    options.greedy_meshing = state.range(0) == 1;
    kv6_drop_all_gl();
    frame(true); // builds the meshes (the cube path draws from the next call on)
    for (auto _ : state)
        frame(true);
    options.voxlap_models = 0;
    options.greedy_meshing = 0;
}

} // namespace

BENCHMARK(BM_FrameWithoutModels)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_FrameWith32Players)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double base = reporter.time("BM_FrameWithoutModels/repeats:5");
    const char* names[3] = {"cubes", "merged cubes", "points"};
    for (int i = 0; i < 3; i++) {
        const double with = reporter.time("BM_FrameWith32Players/" + std::to_string(i) + "/repeats:5");
        if (base > 0 && with > 0)
            printf("32 players, %s: %.3f ms over the frame without them (%.2f x)\n", names[i], with - base,
                   with / base);
    }
    benchmark::Shutdown();
    return 0;
}
