// The in-game overlay of a full game (32 players on the scoreboard, a full chat and kill feed, the
// minimap) beside the same world frame without it, at 800 x 600, in one run; and the same overlay
// with everything a busy moment adds: the traffic graph, the gun sight and tracers on the minimap. Needs an X display and
// the assembled game folder (fonts and PNGs).
#include "options/config.h"
#include "options/input.h"
#include "bench_util.h"
#include "game/camera.h"
#include "game/effects.h"
#include "game/gamestate.h"
#include "game/player.h"
#include "game/weapons.h"
#include "net/network.h"
#include "ratio_reporter.h"
#include "render/chunk.h"
#include "render/font.h"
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
#include <unistd.h>
#include <vector>

namespace {

// Doubles as the mark that setup has already got as far as a window: once it is set, setup does no
// more work and hands back ready, so a failure after that point is remembered and every later
// benchmark skips.
GLFWwindow* window = nullptr;
bool ready = false;

// Each benchmark calls this first, and the library may call a benchmark function many times, so
// the work must happen only once. A failure before the window exists leaves window null, and the
// next call tries again from the top.
bool setup() {
    if (window) return ready;
    // Moves the whole process into the game folder, which has to come before texture_init and
    // font_init.
    if (chdir(CF_GAME_DIR) != 0) return false;
    window = bench_gl_window("hud bench", 800, 600);
    if (!window) return false;
    options.xres = 800;
    options.yres = 600;
    options.chat_shadow = 1;
    gamestate_reset();
    glEnable(GL_DEPTH_TEST);
    glEnable(GL_CULL_FACE);
    glDepthFunc(GL_LEQUAL);
    glViewport(0, 0, 800, 600);
    world_init();
    tesselator_init_shared();
    gpu_decide_buffers();
    matrix_init();
    texture_init();
    font_init();
    const std::vector<uint8_t> vxl = bench_demo_map_vxl();
    if (!world_load(vxl.data(), vxl.size())) return false;
    chunk_init();
    chunk_rebuild_all();
    if (!chunk_wait_idle(120)) return false;
    chunk_update_all();

    hud_current = &hud_game;
    // Reads hud_current on every call rather than capturing it, so a later change of screen, or
    // none at all, is respected.
    scene_shows_world = [] { return hud_current && hud_current->shows_world; };
    snprintf(teams[0].name, sizeof teams[0].name, "Blue");
    snprintf(teams[1].name, sizeof teams[1].name, "Green");
    for (int i = 0; i < 32; i++) {
        Player& p = players[i];
        snprintf(p.name, sizeof p.name, "Player%02d", i);
        p.connected = p.alive = 1;
        p.team = (uint8_t)(i % 2);
        // Spreads the scores out of player order and leaves some ties: players 0 to 3 get 0, 7, 14
        // and 21, player 4 gets 28 % 23 = 5, and player 23 is back at 0.
        p.score = (i * 7) % 23;
        p.held_tool = TOOL_GUN;
        // A grid of eight by four players, 4 blocks apart: player 31 stands at x 284, z 268.
        p.position = Vec3{256.0f + (float)(i % 8) * 4.0f, 40.0f, 256.0f + (float)(i / 8) * 4.0f};
        p.orientation = Vec3{1.0f, 0.0f, 0.0f};
    }
    // Makes players[0] the local player, the entry whose buttons the busiest benchmark sets.
    local_player_id = 0;
    local_hp = 100;
    local_ammo = 10;
    local_ammo_reserve = 50;
    for (int k = 0; k < 9; k++) {
        chat_add(0, 0xFFFFFF, "Player07 (Blue): a chat line long enough to be a real one");
        chat_add(1, 0xFF0000, "Player03 killed Player12 (Headshot)");
    }
    camera_mode = CAMERA_FIRST_PERSON;
    camera_position = Vec3{256.5f, 40.0f, 256.5f};
    camera_rot_x = 1.75f;
    camera_rot_y = 0.8f;
    ready = true;
    return true;
}

// Draws the world first, then switches to the 2D matrices so the overlay lands on top of it. The
// glFinish holds the timer until GL has finished drawing; without it a pass could measure little
// more than queueing the commands.
void frame(bool overlay) {
    world_render_frame();
    if (overlay) {
        matrix_setup_2d(options.xres, options.yres);
        hud_render_overlay();
    }
    glFinish();
}

void BM_FrameWithoutOverlay(benchmark::State& state) {
    if (!setup()) {
        state.SkipWithError("no GL context or game folder");
        return;
    }
    // The benchmarks share the global key state, so the scoreboard is put away explicitly here.
    action_down[ACTION_VIEW_SCORE] = 0;
    for (auto _ : state)
        frame(false);
}

void BM_FrameWithFullOverlay(benchmark::State& state) {
    if (!setup()) {
        state.SkipWithError("no GL context or game folder");
        return;
    }
    // The scoreboard held open: every one of the 32 rows is drawn each frame.
    action_down[ACTION_VIEW_SCORE] = 1;
    for (auto _ : state)
        frame(true);
    action_down[ACTION_VIEW_SCORE] = 0;
}

void BM_FrameWithFullOverlayGraphSightTracers(benchmark::State& state) {
    if (!setup()) {
        state.SkipWithError("no GL context or game folder");
        return;
    }
    action_down[ACTION_VIEW_SCORE] = 1;
    action_down[ACTION_NETWORK_STATS] = 1;
    // Rising values give every sample its own reading: sample 10 holds 530, 2970 and 40.
    for (int i = 0; i < NET_STATS_SAMPLES; i++)
        net_stats[i] = NetStatsSample{400 + 13 * i, 2000 + 97 * i, 30 + i};
    players[0].input_buttons = PLAYER_BUTTON_SECONDARY;
    effects_init();
    // This function runs again for each repetition, so the pool is emptied first to keep the count
    // at 32 tracers.
    pool_clear(tracers);
    for (int i = 0; i < 32; i++) {
        Tracer t = {};
        t.start = t.current = Vec3{230.0f + 1.5f * (float)i, 40.0f, 240.0f + (float)(i % 7) * 5.0f};
        t.velocity = Vec3{1.0f, 0.0f, 0.3f};
        t.created = gamestate_now();
        pool_add(tracers, t);
    }
    for (auto _ : state) {
        // The sight stays grown: a shot just now.
        weapons_last_shot_time = gamestate_now();
        frame(true);
    }
    // Puts back the shared state this benchmark changed, so a benchmark run after it does not
    // inherit the extra drawing.
    pool_clear(tracers);
    players[0].input_buttons = 0;
    action_down[ACTION_NETWORK_STATS] = 0;
    action_down[ACTION_VIEW_SCORE] = 0;
}

} // namespace

// Repetitions(5) adds "/repeats:5" to the reported name, and main looks the times up by that full
// name, so the two must change together.
BENCHMARK(BM_FrameWithoutOverlay)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_FrameWithFullOverlay)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_FrameWithFullOverlayGraphSightTracers)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double without = reporter.time("BM_FrameWithoutOverlay/repeats:5");
    const double with = reporter.time("BM_FrameWithFullOverlay/repeats:5");
    const double busy = reporter.time("BM_FrameWithFullOverlayGraphSightTracers/repeats:5");
    // Printed only when both times are above zero, which also rules out dividing by zero; 12 ms
    // against 8 ms prints 1.50.
    if (without > 0 && with > 0) printf("frame with the full overlay / without: %.2f\n", with / without);
    if (without > 0 && busy > 0)
        printf("frame with the overlay, graph, sight and tracers / without: %.2f\n", busy / without);
    benchmark::Shutdown();
    return 0;
}
