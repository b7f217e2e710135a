// Frame time of a fixed first-person view over the demo map at 800 x 600, beside a frame that only
// clears, and the world frame drawn each way the chunk drawing can leave work out, beside the frame
// that leaves nothing out: every culling switch of chunk_draw_options off and the fog sampled from
// the fog texture per pixel. Needs an X display (scripts/bench starts a virtual one when there is
// none).
//
// The same on the ground in a valley, where the hills hide most of the map: nothing left out, the
// ground's cover alone and every way at once.
//
// `--pictures=DIR` draws both views once each way instead of measuring, writes
// DIR/frame_<view>_<way>.png and prints how far each picture lies from the one that leaves nothing out.
//
// The world frame with every way on, drawn by a fresh process of this program with the software
// rasteriser's threads at one per usable processor and at the program's count (cpu_raster_threads),
// the two alternating; the driver takes its thread count only when a context is made.
//
// The world frame with every way on, while a practice server with 31 fighting bots runs in the
// process on its own thread (as the Practice tab runs it), beside the same frame without it.
#include "options/config.h"
#include "base/cpu.h"
#include "bench_util.h"
#include "game/camera.h"
#include "game/gamestate.h"
#include "ratio_reporter.h"
#include "render/chunk.h"
#include "render/matrix.h"
#include "render/scene.h"
#include "render/tesselator.h"
#include "render/texture.h"
#include "ui/hud.h"
#include "voxelmap/voxelmap.h"
#include "world/world.h"
#include "server_lib.h"

#include <GL/glew.h>
#include <GLFW/glfw3.h>
#include "bench_gl.h"
#include "bench_picture.h"
#include "ui/hud_game.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kWidth = 800, kHeight = 600;

GLFWwindow* window = nullptr;
bool ready = false;

bool setup() {
    if (window) return ready;
    window = bench_gl_window("frame bench", kWidth, kHeight);
    if (!window) return false;
    options.xres = kWidth;
    options.yres = kHeight;
    gamestate_reset();
    glEnable(GL_DEPTH_TEST);
    glEnable(GL_CULL_FACE);
    glCullFace(GL_BACK);
    glFrontFace(GL_CCW);
    glDepthFunc(GL_LEQUAL);
    glViewport(0, 0, kWidth, kHeight);
    world_init();
    tesselator_init_shared();
    gpu_decide_buffers();
    matrix_init();
    // The procedural textures (fog, overview) are what the scene needs; no files are read.
    texture_create_buffer(&texture_fog, 512, 512, texture_fog_pixels());
    texture_filter_linear(texture_fog.texture_id);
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
    ready = true;
    return true;
}

// The views: high above the map's centre, looking out over hills and a river valley; and a player's
// eye two and a half blocks above the ground in a valley, looking along it between the hills.
enum View { VIEW_HIGH, VIEW_GROUND };
void look(View view) {
    if (view == VIEW_HIGH) {
        camera_position = Vec3{256.5f, 40.0f, 256.5f};
        camera_rot_x = 1.75f;
    } else {
        int y = 63;
        while (y > 0 && !world_is_solid(300, y, 200))
            y--;
        camera_position = Vec3{300.5f, (float)y + 2.5f, 200.5f};
        camera_rot_x = 1.6f;
    }
    camera_rot_y = 0.8f;
}
const char* const kViewNames[] = {"high", "ground"};

// The ways of drawing the chunks: nothing left out, each saving alone, all of them (the program's).
struct Way {
    const char* name;
    ChunkDrawOptions options;
};
constexpr Way kWays[] = {
    {"nothing_left_out", {false, false, false, false}},
    {"fogged_chunks_culled", {true, false, false, false}},
    {"turned_away_runs_skipped", {false, true, false, false}},
    {"fog_per_vertex", {false, false, false, true}},
    {"behind_ground_skipped", {false, false, true, false}},
    {"all_but_fog_per_vertex", {true, true, true, false}},
    {"all", {true, true, true, true}},
};
constexpr int kWayCount = (int)(sizeof kWays / sizeof kWays[0]);
constexpr int kAll = kWayCount - 1;
constexpr int kGround = 4; // behind_ground_skipped

void frame_world(benchmark::State& state, View view) {
    if (!setup()) {
        state.SkipWithError("no GL context");
        return;
    }
    look(view);
    const Way& way = kWays[state.range(0)];
    chunk_draw_options = way.options;
    state.SetLabel(way.name);
    world_render_frame();
    glFinish();
    for (auto _ : state) {
        world_render_frame();
        glFinish();
    }
    state.counters["quads"] = chunk_drawn_quads;
    state.counters["fog_per_vertex"] = chunk_fogged_per_vertex;
    chunk_draw_options = kWays[kAll].options;
}

void BM_FrameWorldFirstPerson(benchmark::State& state) {
    frame_world(state, VIEW_HIGH);
}
void BM_FrameWorldGround(benchmark::State& state) {
    frame_world(state, VIEW_GROUND);
}

void BM_FrameWorldWithPracticeServer(benchmark::State& state) {
    if (!setup()) {
        state.SkipWithError("no GL context");
        return;
    }
    static TestServer server;
    static const std::vector<uint8_t> vxl = bench_demo_map_vxl();
    TestServerOptions options;
    options.map_data = vxl.data();
    options.map_length = vxl.size();
    options.bots_play = true;
    options.bots = 31;
    if (!testserver_start(&server, options)) {
        state.SkipWithError("the practice server did not start");
        return;
    }
    look(VIEW_HIGH);
    chunk_draw_options = kWays[kAll].options;
    world_render_frame();
    glFinish();
    for (auto _ : state) {
        world_render_frame();
        glFinish();
    }
    testserver_stop(&server);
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

int write_pictures(const char* folder) {
    if (!setup()) {
        fprintf(stderr, "no GL context\n");
        return 1;
    }
    int status = 0;
    for (View view : {VIEW_HIGH, VIEW_GROUND}) {
        look(view);
        BenchPicture reference;
        for (int w = 0; w < kWayCount; w++) {
            chunk_draw_options = kWays[w].options;
            world_render_frame();
            glFinish();
            const BenchPicture picture = bench_read_picture(kWidth, kHeight);
            const std::string path =
                std::string(folder) + "/frame_" + kViewNames[view] + "_" + kWays[w].name + ".png";
            if (!bench_write_png(picture, path.c_str())) {
                fprintf(stderr, "could not write %s\n", path.c_str());
                status = 1;
            }
            if (w == 0) reference = picture;
            const BenchDifference d = bench_compare(reference, picture);
            printf("%-7s %-26s quads %6u  channels differing %7zu  largest %3d  mean %.3f/255  %s\n",
                   kViewNames[view], kWays[w].name, chunk_drawn_quads, d.differing_channels, d.largest, d.mean,
                   path.c_str());
        }
    }
    chunk_draw_options = kWays[kAll].options;
    return status;
}

// The child's part: the median of `frames` world frames with every way on, in milliseconds, on
// stdout.
int print_world_frame_median(int frames) {
    if (!setup()) {
        fprintf(stderr, "no GL context\n");
        return 1;
    }
    look(VIEW_HIGH);
    chunk_draw_options = kWays[kAll].options;
    world_render_frame();
    glFinish();
    std::vector<double> times;
    for (int k = 0; k < frames; k++) {
        const auto start = std::chrono::steady_clock::now();
        world_render_frame();
        glFinish();
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    printf("%.4f\n", times[times.size() / 2]);
    return 0;
}

// The parent's part: a child drawing with `threads` raster threads; its median, or a negative
// value when it could not be had.
double child_world_frame_median(int threads) {
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return -1;
    self[n] = 0;
    const char* before = getenv("LP_NUM_THREADS");
    const std::string saved = before ? before : "";
    setenv("LP_NUM_THREADS", std::to_string(threads).c_str(), 1);
    const std::string command = std::string("'") + self + "' --world-frame-median=60";
    FILE* child = popen(command.c_str(), "r");
    double ms = -1;
    if (child) {
        if (fscanf(child, "%lf", &ms) != 1) ms = -1;
        if (pclose(child) != 0) ms = -1;
    }
    if (before)
        setenv("LP_NUM_THREADS", saved.c_str(), 1);
    else
        unsetenv("LP_NUM_THREADS");
    return ms;
}

void compare_raster_threads() {
    const int one = cpu_count(), program = cpu_raster_threads(one);
    std::vector<double> a, b;
    for (int round = 0; round < 3; round++) {
        a.push_back(child_world_frame_median(one));
        b.push_back(child_world_frame_median(program));
    }
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    if (a[1] <= 0 || b[1] <= 0) {
        printf("raster threads: a child frame could not be measured\n");
        return;
    }
    printf("all, %d raster threads: %.2f ms; %d raster threads: %.2f ms; %d / %d: %.2f\n", one, a[1], program, b[1],
           program, one, b[1] / a[1]);
}

} // namespace

BENCHMARK(BM_FrameClearOnly)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_FrameWorldFirstPerson)
    ->ArgName("way")
    ->DenseRange(0, kWayCount - 1)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
// On the ground: nothing left out, the ground's cover alone, everything.
BENCHMARK(BM_FrameWorldGround)
    ->ArgName("way")
    ->Arg(0)
    ->Arg(kGround)
    ->Arg(kAll)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

BENCHMARK(BM_FrameWorldWithPracticeServer)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

int main(int argc, char** argv) {
    for (int i = 1; i < argc; i++)
        if (strncmp(argv[i], "--pictures=", 11) == 0) return write_pictures(argv[i] + 11);
    for (int i = 1; i < argc; i++)
        if (strncmp(argv[i], "--world-frame-median=", 21) == 0) {
            const int frames = atoi(argv[i] + 21);
            return print_world_frame_median(frames > 0 ? frames : 1);
        }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double clear = reporter.time("BM_FrameClearOnly/repeats:5");
    auto world = [&](int w) { return reporter.time("BM_FrameWorldFirstPerson/way:" + std::to_string(w) + "/repeats:5"); };
    const double base = world(0);
    for (int w = 1; w < kWayCount; w++)
        if (base > 0 && world(w) > 0) printf("%-26s / nothing left out: %.2f\n", kWays[w].name, world(w) / base);
    auto ground = [&](int w) { return reporter.time("BM_FrameWorldGround/way:" + std::to_string(w) + "/repeats:5"); };
    for (int w : {kGround, kAll})
        if (ground(0) > 0 && ground(w) > 0)
            printf("on the ground: %-26s / nothing left out: %.2f\n", kWays[w].name, ground(w) / ground(0));
    if (clear > 0 && base > 0) printf("nothing left out / clear only: %.1f\n", base / clear);
    if (clear > 0 && world(kAll) > 0) printf("all / clear only: %.1f\n", world(kAll) / clear);
    const double practice = reporter.time("BM_FrameWorldWithPracticeServer/repeats:5");
    if (practice > 0 && world(kAll) > 0)
        printf("all, with a practice server of 31 bots / without: %.2f\n", practice / world(kAll));
    compare_raster_threads();
    benchmark::Shutdown();
    return 0;
}
