// Frame time of the first-person view over the demo map at 800 x 600 with 32 players in view, in each
// model path, beside the same frame with the world alone, all in one run. Runs in the game folder
// (scripts/bench does), whose kv6/ holds the models; needs an X display.
#include "options/config.h"
#include "bench_util.h"
#include "game/camera.h"
#include "game/gamestate.h"
#include "game/player.h"
#include "ratio_reporter.h"
#include "render/chunk.h"
#include "render/kv6.h"
#include "render/matrix.h"
#include "render/scene.h"
#include "render/tesselator.h"
#include "render/texture.h"
#include "world/world.h"

#include <GL/glew.h>
#include <GLFW/glfw3.h>
#include "bench_gl.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

GLFWwindow* window = nullptr;
bool ready = false;
constexpr int kPlayers = 32;

bool setup() {
    if (window) return ready;
    window = bench_gl_window("players bench", 800, 600);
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
    texture_create_buffer(&texture_fog, 512, 512, texture_fog_pixels());
    texture_create_buffer(&texture_minimap, 512, 512, nullptr);
    texture_create_buffer(&texture_zero, 1, 1, static_cast<uint8_t*>(calloc(1, 4)));
    kv6_init();
    scene_init();
    scene_shows_world = [] { return true; };

    const std::vector<uint8_t> vxl = bench_demo_map_vxl();
    if (!world_load(vxl.data(), vxl.size())) return false;
    chunk_init();
    chunk_rebuild_all();
    if (!chunk_wait_idle(120)) return false;
    chunk_update_all();

    // The first-person view of a slot that holds no player: no view model and no name tags, so
    // the figure is the other players' models.
    camera_mode = CAMERA_FIRST_PERSON;
    camera_position = Vec3{256.5f, 40.0f, 256.5f};
    camera_rot_x = 1.75f;
    camera_rot_y = 0.8f;
    local_player_id = 200;
    ready = true;
    return true;
}

// Four rows of eight players ahead of the camera, facing it, half of each team, every tool.
void place_players(bool present) {
    const Vec3 d = camera_direction();
    const float side_x = cosf(camera_rot_y), side_z = -sinf(camera_rot_y);
    for (int k = 0; k < kPlayers; k++) {
        Player& p = players[k];
        p = Player{};
        if (!present) continue;
        const float ahead = 6.0f + (float)(k / 8) * 3.0f, across = ((float)(k % 8) - 3.5f) * 1.5f;
        p.connected = 1;
        p.alive = 1;
        p.team = (uint8_t)(k & 1);
        p.held_tool = (uint8_t)(k % 4);
        p.weapon = (uint8_t)(k % 3);
        p.position =
            Vec3{camera_position.x + d.x * ahead + side_x * across, camera_position.y + d.y * ahead - 1.5f,
                 camera_position.z + d.z * ahead + side_z * across};
        p.eye = p.position;
        p.orientation = p.orientation_smoothed = Vec3{-d.x, 0.0f, -d.z};
        p.velocity = Vec3{0.1f * -d.x, 0.0f, 0.1f * -d.z};
        p.tool_raise_time = p.spade_use_time = p.gun_shoot_time = -100.0f;
        p.block_color[0] = 200;
    }
}

void frame(benchmark::State& state, int players_shown, int voxlap_models) {
    if (!setup()) {
        state.SkipWithError("no GL context or models");
        return;
    }
    options.voxlap_models = voxlap_models;
    kv6_drop_all_gl();
    place_players(players_shown > 0);
    // The cube path builds its meshes on the first draw.
    world_render_frame();
    world_render_frame();
    glFinish();
    for (auto _ : state) {
        world_render_frame();
        glFinish();
    }
    // The frustum of the frames just drawn: how many of the players it holds.
    int in_view = 0;
    for (int k = 0; k < kPlayers; k++)
        in_view += players[k].connected && camera_box_in_frustum(players[k].position.x, players[k].position.y,
                                                                 players[k].position.z, 1, 2);
    state.counters["in_view"] = in_view;
    place_players(false);
}

void BM_FrameWorldAlone(benchmark::State& state) {
    frame(state, 0, 0);
}
void BM_FramePlayers32Cubes(benchmark::State& state) {
    frame(state, kPlayers, 0);
}
void BM_FramePlayers32Points(benchmark::State& state) {
    frame(state, kPlayers, 1);
}

} // namespace

BENCHMARK(BM_FrameWorldAlone)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_FramePlayers32Cubes)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_FramePlayers32Points)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double world = reporter.time("BM_FrameWorldAlone/repeats:5");
    const double cubes = reporter.time("BM_FramePlayers32Cubes/repeats:5");
    const double points = reporter.time("BM_FramePlayers32Points/repeats:5");
    if (world > 0 && cubes > 0) printf("32 players, cube models / world alone: %.2f\n", cubes / world);
    if (world > 0 && points > 0) printf("32 players, point models / world alone: %.2f\n", points / world);
    benchmark::Shutdown();
    return 0;
}
