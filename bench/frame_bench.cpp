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
// Today's frame (nothing left out, the software rasteriser's threads at one per usable processor,
// the driver's own count) and the program's (every way on, the program's count, cpu_raster_threads),
// each drawn by a fresh process of this program, alternating, since the driver takes its thread
// count only when a context is made; then each way of the run against today's frame.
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
    {"nothing_left_out", {false, false, false, false, false}},
    {"fogged_chunks_culled", {true, false, false, false, false}},
    {"turned_away_runs_skipped", {false, true, false, false, false}},
    {"fog_per_vertex", {false, false, false, true, false}},
    {"behind_ground_skipped", {false, false, true, false, false}},
    {"strips_outside_view", {false, false, false, false, true}},
    {"all_but_fog_per_vertex", {true, true, true, false, true}},
    {"all", {true, true, true, true, true}},
};
constexpr int kWayCount = (int)(sizeof kWays / sizeof kWays[0]);
constexpr int kAll = kWayCount - 1;
constexpr int kGround = 4; // behind_ground_skipped
// Quads each way drew in the high view, for the closing table.
unsigned high_quads[kWayCount] = {};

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
    if (view == VIEW_HIGH) high_quads[state.range(0)] = chunk_drawn_quads;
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

// Which quads put a pixel on screen: every chunk within the fog is drawn again with each quad in a
// colour of its own number, flat and without fog, over the same matrices and depth test as the world
// frame; the numbers read back are the quads seen. Then, for parts of each chunk's runs of every
// size below, the quads of the parts that face the eye and hold a seen quad: what a cull that knew
// exactly what is seen would still draw at that size.
int print_visible_quads(View view) {
    if (!setup()) {
        fprintf(stderr, "no GL context\n");
        return 1;
    }
    look(view);
    chunk_draw_options = kWays[kAll].options;
    world_render_frame();
    glFinish();
    const unsigned drawn = chunk_drawn_quads;
    struct Quad {
        int16_t v[12];
        int cx, cz, run, strip, quarter, slab;
        bool faces_eye;
    };
    std::vector<Quad> quads;
    const float r = options.render_distance, fog_end = r + 3.0f * (2.0f * r / 512.0f);
    const Vec3 eye = camera_position;
    for (int cz = 0; cz < CHUNKS_PER_SIDE; cz++)
        for (int cx = 0; cx < CHUNKS_PER_SIDE; cx++) {
            const float x0 = 16.0f * cx, z0 = 16.0f * cz;
            const float nx = eye.x < x0 ? x0 - eye.x : eye.x > x0 + 16 ? eye.x - x0 - 16 : 0.0f;
            const float nz = eye.z < z0 ? z0 - eye.z : eye.z > z0 + 16 ? eye.z - z0 - 16 : 0.0f;
            if (nx * nx + nz * nz >= fog_end * fog_end) continue;
            ChunkResult result;
            chunk_build(cx, cz, false, options.ambient_occlusion, true, &result);
            const Tesselator& t = result.tesselator;
            const int16_t* v = static_cast<const int16_t*>(t.vertices);
            uint32_t q = 0;
            for (int run = 0; run < MESHER_RUNS; run++)
                for (uint32_t k = 0; k < result.runs.count[run]; k++, q++) {
                    Quad quad;
                    memcpy(quad.v, v + 12 * (size_t)q, sizeof quad.v);
                    int lo[3] = {99999, 99999, 99999};
                    for (int c = 0; c < 4; c++)
                        for (int a = 0; a < 3; a++)
                            lo[a] = std::min(lo[a], (int)quad.v[3 * c + a]);
                    quad.cx = cx;
                    quad.cz = cz;
                    quad.run = run;
                    quad.strip = (lo[2] - 16 * cz) / 4;
                    quad.quarter = (lo[0] - 16 * cx) / 8 + 2 * ((lo[2] - 16 * cz) / 8);
                    quad.slab = lo[1] / 8;
                    // The face's normal from its first three corners, against the eye.
                    float a[3], b[3];
                    for (int i = 0; i < 3; i++) {
                        a[i] = (float)(quad.v[3 + i] - quad.v[i]);
                        b[i] = (float)(quad.v[6 + i] - quad.v[i]);
                    }
                    const float n[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
                    const float e[3] = {eye.x - quad.v[0], eye.y - quad.v[1], eye.z - quad.v[2]};
                    quad.faces_eye = n[0] * e[0] + n[1] * e[1] + n[2] * e[2] > 0.0f;
                    quads.push_back(quad);
                }
            chunk_result_free(&result);
        }
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glDisable(GL_FOG);
    glDisable(GL_TEXTURE_2D);
    glDisable(GL_LIGHTING);
    glDisable(GL_BLEND);
    glDisable(GL_ALPHA_TEST);
    glUseProgram(0);
    glActiveTexture(GL_TEXTURE1);
    glDisable(GL_TEXTURE_2D);
    glDisable(GL_TEXTURE_GEN_S);
    glDisable(GL_TEXTURE_GEN_T);
    glActiveTexture(GL_TEXTURE0);
    glShadeModel(GL_FLAT);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);
    glEnable(GL_CULL_FACE);
    matrix_identity(matrix_model);
    matrix_upload();
    glBegin(GL_QUADS);
    for (size_t i = 0; i < quads.size(); i++) {
        const uint32_t id = (uint32_t)i + 1;
        glColor3ub((GLubyte)(id & 255), (GLubyte)(id >> 8 & 255), (GLubyte)(id >> 16 & 255));
        for (int c = 0; c < 4; c++)
            glVertex3s(quads[i].v[3 * c], quads[i].v[3 * c + 1], quads[i].v[3 * c + 2]);
    }
    glEnd();
    glFinish();
    const BenchPicture ids = bench_read_picture(kWidth, kHeight);
    std::vector<uint8_t> seen(quads.size() + 1, 0);
    for (size_t p = 0; p + 2 < ids.rgb.size(); p += 3) {
        const uint32_t id = ids.rgb[p] | (uint32_t)ids.rgb[p + 1] << 8 | (uint32_t)ids.rgb[p + 2] << 16;
        if (id && id <= quads.size()) seen[id] = 1;
    }
    size_t facing = 0, seen_count = 0;
    for (size_t i = 0; i < quads.size(); i++) {
        facing += quads[i].faces_eye;
        seen_count += seen[i + 1];
    }
    printf("%s view: %zu quads within the fog, %zu face the eye, %zu seen; the program draws %u\n",
           kViewNames[view], quads.size(), facing, seen_count, drawn);
    // Parts: key of a quad at each size; a part is kept when any of its quads is seen.
    struct Size {
        const char* name;
        long (*key)(const Quad&);
    };
    const Size sizes[] = {
        {"chunk", [](const Quad& q) { return (long)(q.cz * 32 + q.cx); }},
        {"chunk run", [](const Quad& q) { return (long)((q.cz * 32 + q.cx) * 8 + q.run); }},
        {"run, 16 x 4 strip", [](const Quad& q) { return (long)(((q.cz * 32 + q.cx) * 8 + q.run) * 4 + q.strip); }},
        {"run, 8 x 8 quarter", [](const Quad& q) { return (long)(((q.cz * 32 + q.cx) * 8 + q.run) * 4 + q.quarter); }},
        {"run, 8-layer slab", [](const Quad& q) { return (long)(((q.cz * 32 + q.cx) * 8 + q.run) * 8 + q.slab); }},
        {"run, strip, slab", [](const Quad& q) { return (long)((((q.cz * 32 + q.cx) * 8 + q.run) * 4 + q.strip) * 8 + q.slab); }},
        {"run, quarter, slab", [](const Quad& q) { return (long)((((q.cz * 32 + q.cx) * 8 + q.run) * 4 + q.quarter) * 8 + q.slab); }},
    };
    for (const Size& size : sizes) {
        std::vector<long> kept;
        for (size_t i = 0; i < quads.size(); i++)
            if (seen[i + 1]) kept.push_back(size.key(quads[i]));
        std::sort(kept.begin(), kept.end());
        size_t n = 0;
        for (const Quad& q : quads)
            if (q.faces_eye && std::binary_search(kept.begin(), kept.end(), size.key(q))) n++;
        printf("  parts of %-20s: %6zu facing quads in parts with a seen quad\n", size.name, n);
    }
    return 0;
}

// The frame before any of these ways existed ("today's"): nothing left out, drawn with the driver's
// own raster thread count (one per usable processor); and the program's frame: every way on, with
// the program's count (cpu_raster_threads). The driver takes its thread count only when a context
// is made, so each is drawn by a fresh process of this program.
struct ChildFrame {
    const char* name;
    int way;
    bool program_threads;
};
constexpr ChildFrame kChildFrames[] = {
    {"today's (nothing left out, one raster thread per processor)", 0, false},
    {"all, one raster thread per processor", kAll, false},
    {"the program's (all, the program's raster threads)", kAll, true},
};
constexpr int kChildFrameCount = (int)(sizeof kChildFrames / sizeof kChildFrames[0]);

struct FrameMedians {
    double world = -1, clear = -1; // milliseconds, negative when not had
    unsigned quads = 0;
};

double median_ms(int frames, void (*draw)()) {
    std::vector<double> times;
    for (int k = 0; k < frames; k++) {
        const auto start = std::chrono::steady_clock::now();
        draw();
        glFinish();
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// The child's part: the medians of `frames` world frames drawn `way` and of as many clear-only
// frames, in milliseconds, and the quads drawn, on one line of stdout.
int print_world_frame_median(int frames, int way) {
    if (!setup()) {
        fprintf(stderr, "no GL context\n");
        return 1;
    }
    if (way < 0 || way >= kWayCount) {
        fprintf(stderr, "no way %d\n", way);
        return 2;
    }
    look(VIEW_HIGH);
    chunk_draw_options = kWays[way].options;
    world_render_frame();
    glFinish();
    const double world = median_ms(frames, [] { world_render_frame(); });
    const unsigned quads = chunk_drawn_quads;
    const double clear = median_ms(frames, [] {
        glClearColor(fog_color[0], fog_color[1], fog_color[2], 1.0f);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    });
    printf("%.4f %.4f %u\n", world, clear, quads);
    return 0;
}

// The parent's part: a child drawing `way` with `threads` raster threads.
FrameMedians child_frame_medians(int way, int threads) {
    FrameMedians m;
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return m;
    self[n] = 0;
    const char* before = getenv("LP_NUM_THREADS");
    const std::string saved = before ? before : "";
    setenv("LP_NUM_THREADS", std::to_string(threads).c_str(), 1);
    const std::string command =
        std::string("'") + self + "' --world-frame-median=60 --way=" + std::to_string(way) + " 2>/dev/null";
    FILE* child = popen(command.c_str(), "r");
    if (child) {
        if (fscanf(child, "%lf %lf %u", &m.world, &m.clear, &m.quads) != 3) m = FrameMedians{};
        if (pclose(child) != 0) m = FrameMedians{};
    }
    if (before)
        setenv("LP_NUM_THREADS", saved.c_str(), 1);
    else
        unsetenv("LP_NUM_THREADS");
    return m;
}

// Today's frame and the program's, alternating over five rounds; the medians of the rounds. Also
// the table of every way of this run against today's frame.
void compare_with_todays(const double way_ms[], const unsigned way_quads[], double run_clear) {
    const int one = cpu_count(), program = cpu_raster_threads(one);
    constexpr int ROUNDS = 5;
    std::vector<double> world[kChildFrameCount], clear[kChildFrameCount];
    unsigned quads[kChildFrameCount] = {};
    for (int round = 0; round < ROUNDS; round++)
        for (int k = 0; k < kChildFrameCount; k++) {
            const FrameMedians m =
                child_frame_medians(kChildFrames[k].way, kChildFrames[k].program_threads ? program : one);
            if (m.world <= 0 || m.clear <= 0) {
                printf("today's frame: a child frame could not be measured\n");
                return;
            }
            world[k].push_back(m.world);
            clear[k].push_back(m.clear);
            quads[k] = m.quads;
        }
    double w[kChildFrameCount], c[kChildFrameCount];
    for (int k = 0; k < kChildFrameCount; k++) {
        std::sort(world[k].begin(), world[k].end());
        std::sort(clear[k].begin(), clear[k].end());
        w[k] = world[k][ROUNDS / 2];
        c[k] = clear[k][ROUNDS / 2];
    }
    const double today = w[0];
    printf("\nChild processes, median of 60 frames each, median of %d alternating rounds:\n", ROUNDS);
    printf("  %-62s %8s %7s %9s %7s\n", "frame", "ms", "quads", "x clear", "/today");
    for (int k = 0; k < kChildFrameCount; k++)
        printf("  %-62s %8.2f %7u %8.1fx %7.2f\n", kChildFrames[k].name, w[k], quads[k], w[k] / c[k],
               w[k] / today);
    printf("  (raster threads: one per processor %d, the program's %d; each x clear is against the clear-only "
           "frame of its own process)\n",
           one, program);
    printf("the program's frame / today's: %.2f\n", w[kChildFrameCount - 1] / today);
    printf("all, %d raster threads / %d raster threads: %.2f\n", program, one, w[2] / w[1]);
    printf("\nThis run's ways (%d raster threads, medians of 5) against today's frame:\n", program);
    printf("  %-28s %8s %7s %9s %7s\n", "way", "ms", "quads", "x clear", "/today");
    for (int k = 0; k < kWayCount; k++)
        if (way_ms[k] > 0)
            printf("  %-28s %8.2f %7u %8.1fx %7.2f\n", kWays[k].name, way_ms[k], way_quads[k],
                   run_clear > 0 ? way_ms[k] / run_clear : 0.0, way_ms[k] / today);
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
        if (strcmp(argv[i], "--visible-quads") == 0) return print_visible_quads(VIEW_HIGH) | print_visible_quads(VIEW_GROUND);
    for (int i = 1; i < argc; i++)
        if (strncmp(argv[i], "--world-frame-median=", 21) == 0) {
            const int frames = atoi(argv[i] + 21);
            int way = kAll;
            for (int j = 1; j < argc; j++)
                if (strncmp(argv[j], "--way=", 6) == 0) way = atoi(argv[j] + 6);
            return print_world_frame_median(frames > 0 ? frames : 1, way);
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
    double way_ms[kWayCount];
    for (int w = 0; w < kWayCount; w++)
        way_ms[w] = world(w);
    compare_with_todays(way_ms, high_quads, clear);
    benchmark::Shutdown();
    return 0;
}
