// The two heaviest moments of a game, each beside a baseline measured in the same run.
//
// A busy frame: the first-person view over the demo map at 800 x 600 with 32 players in view, debris,
// casings, tracers, grenades and damaged blocks on screen, while a whole rebuild of the map's chunks
// runs (a new one is queued whenever the last has finished, so every frame takes results as they
// come). Baseline: the same view with the world alone and no rebuild.
//
// The map arrival: from the state message that ends a transfer to the last chunk meshed, that is the
// inflate of the received stream, the decode into the world map and the rebuild of every chunk,
// through the transfer's own handlers. Baselines: world_load alone, and the inflate alone.
//
// Runs in the game folder (scripts/bench does), whose kv6/ holds the models; needs an X display.
// `--screenshot=FILE` draws the busy frame once (the rebuild finished, the clock fixed) and writes it
// as a binary PPM instead of measuring, so that two builds can be compared pixel for pixel.
// Before it, `--one-quad-per-face` draws the models without their lit faces merged, `--every-face`
// draws every face of the models and the effects' cubes, also those turned away from the eye, and
// `--blasts` adds the explosions' flashes and smoke and the shots' dust.
#include "options/config.h"
#include "base/cpu.h"
#include "bench_util.h"
#include "game/camera.h"
#include "game/effects.h"
#include "game/gamestate.h"
#include "game/player.h"
#include "net/maptransfer.h"
#include "net/packets.h"
#include "ratio_reporter.h"
#include "render/chunk.h"
#include "render/faceruns.h"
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
#include <cstring>
#include <string>
#include <ctime>
#include <vector>

namespace {

constexpr int kWidth = 800, kHeight = 600;
constexpr int kPlayers = 32;
constexpr float kNow = 1000.0f; // the fixed clock every effect's age is taken from

GLFWwindow* window = nullptr;
bool ready = false;
std::vector<uint8_t> demo_vxl;

float fixed_clock() {
    return kNow;
}

int load_map(const uint8_t* data, size_t length, char* reason, size_t reason_size) {
    return world_load(data, length, reason, reason_size);
}

bool setup() {
    if (window) return ready;
    window = bench_gl_window("busy bench", kWidth, kHeight);
    if (!window) return false;
    options.xres = kWidth;
    options.yres = kHeight;
    gamestate_reset();
    gamestate_now = fixed_clock;
    glEnable(GL_DEPTH_TEST);
    glEnable(GL_CULL_FACE);
    glDepthFunc(GL_LEQUAL);
    glViewport(0, 0, kWidth, kHeight);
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

    demo_vxl = bench_demo_map_vxl();
    if (!world_load(demo_vxl.data(), demo_vxl.size())) return false;
    chunk_init();
    world_map_replaced_hook = chunk_map_replaced;
    map_transfer_hooks = MapTransferHooks{};
    map_transfer_hooks.replace_map = load_map;
    chunk_rebuild_all();
    if (!chunk_wait_idle(120)) return false;
    chunk_update_all();

    // The view of a slot that holds no player: the figure is the world, the others and the effects.
    camera_mode = CAMERA_FIRST_PERSON;
    camera_position = Vec3{256.5f, 40.0f, 256.5f};
    camera_rot_x = 1.75f;
    camera_rot_y = 0.8f;
    local_player_id = 200;
    ready = true;
    return true;
}

Vec3 ahead_of_camera(float ahead, float across, float up) {
    const Vec3 d = camera_direction();
    const float side_x = cosf(camera_rot_y), side_z = -sinf(camera_rot_y);
    return Vec3{camera_position.x + d.x * ahead + side_x * across, camera_position.y + d.y * ahead + up,
                camera_position.z + d.z * ahead + side_z * across};
}

// Four rows of eight players facing the camera, half of each team, every tool and weapon.
void place_players(bool present) {
    const Vec3 d = camera_direction();
    for (int k = 0; k < kPlayers; k++) {
        Player& p = players[k];
        p = Player{};
        if (!present) continue;
        p.connected = 1;
        p.alive = 1;
        p.team = (uint8_t)(k & 1);
        p.held_tool = (uint8_t)(k % 4);
        p.weapon = (uint8_t)(k % 3);
        p.position = ahead_of_camera(6.0f + (float)(k / 8) * 3.0f, ((float)(k % 8) - 3.5f) * 1.5f, -1.5f);
        p.eye = p.position;
        p.orientation = p.orientation_smoothed = Vec3{-d.x, 0.0f, -d.z};
        p.velocity = Vec3{0.1f * -d.x, 0.0f, 0.1f * -d.z};
        p.tool_raise_time = p.spade_use_time = p.gun_shoot_time = -100.0f;
        p.block_color[0] = 200;
    }
}

bool remove_every(const uint32_t*, BlockDamage*, void*) {
    return true;
}

// What a fire fight leaves in the air: 160 debris cubes of every age, 64 casings, 48 tracers,
// 8 grenades in flight and 32 damaged blocks around the view's centre. Positions follow fixed
// formulas, so every run draws the same.
// `kinds` picks some of them (1 debris, 2 casings, 4 tracers, 8 grenades, 16 damaged blocks).
constexpr int EFFECTS_ALL = 31;
void place_effects(bool present, int kinds = EFFECTS_ALL) {
    pool_clear(particles);
    pool_clear(tracers);
    pool_clear(grenades);
    hashmap_remove_if(block_damage, remove_every, (void*)nullptr);
    if (!present) return;
    const Vec3 d = camera_direction();
    for (int i = 0; i < 160 && (kinds & 1); i++) {
        Particle p{};
        p.position = ahead_of_camera(4.0f + (float)(i % 10), ((float)(i % 13) - 6.0f) * 0.7f,
                                     ((float)(i % 7) - 3.0f) * 0.4f);
        p.kind = PARTICLE_DEBRIS;
        p.size = 0.1f + 0.02f * (float)(i % 6);
        p.created = kNow - 0.01f * (float)(i % 150);
        p.color = 0x00204080u + (uint32_t)i * 0x00010307u;
        pool_add(particles, p);
    }
    for (int i = 0; i < 64 && (kinds & 2); i++) {
        Particle p{};
        p.position = ahead_of_camera(3.0f + (float)(i % 8) * 0.5f, ((float)(i % 9) - 4.0f) * 0.5f, -0.5f);
        p.orientation = Vec3{-d.x, 0.2f, -d.z};
        p.kind = (uint8_t)(i % 3);
        p.size = 0.1f;
        p.created = kNow - 0.005f * (float)i;
        pool_add(particles, p);
    }
    for (int i = 0; i < 48 && (kinds & 4); i++) {
        Tracer t{};
        t.start = ahead_of_camera(2.0f, ((float)(i % 8) - 3.5f), 0.0f);
        t.current = ahead_of_camera(5.0f + (float)(i % 6), ((float)(i % 8) - 3.5f) * 1.2f,
                                    ((float)(i % 5) - 2.0f) * 0.3f);
        t.velocity = Vec3{d.x * 8.0f, d.y * 8.0f + 0.1f * (float)(i % 3), d.z * 8.0f};
        t.weapon = (uint8_t)(i % 3);
        t.created = kNow - 0.01f * (float)i;
        pool_add(tracers, t);
    }
    for (int i = 0; i < 8 && (kinds & 8); i++) {
        Grenade g{};
        g.team = i & 1;
        g.fuse = 3.0f;
        g.created = kNow - 0.1f * (float)i;
        g.position = ahead_of_camera(4.0f + (float)i, ((float)(i % 4) - 1.5f) * 2.0f, 0.5f);
        g.velocity = Vec3{0.2f * d.x, 0.1f, 0.2f * d.z};
        pool_add(grenades, g);
    }
    // Blocks of the ground ahead: the top solid block of each column.
    const Vec3 centre = ahead_of_camera(10.0f, 0.0f, 0.0f);
    for (int i = 0; i < 32 && (kinds & 16); i++) {
        const int x = (int)centre.x + (i % 8) - 4, z = (int)centre.z + (i / 8) - 2;
        int y = 63;
        while (y > 0 && !world_is_solid(x, y, z))
            y--;
        BlockDamage entry{};
        entry.damage = 10 + 3 * i;
        entry.time = kNow - 1.0f;
        entry.report_time = -3.4028235e38f;
        hashmap_put(block_damage, blockkey_pack(x, y, z), entry);
    }
}

// What the explosions and the shots at blocks add on top: four explosions' flashes and smoke puffs
// of every age, and the dust of 24 block hits.
void place_blast_effects() {
    for (int i = 0; i < 4; i++) {
        const float created = kNow - 0.05f - 0.3f * (float)i;
        const int before = particles.count;
        explosion_flash_and_smoke(ahead_of_camera(6.0f + 2.0f * (float)i, ((float)i - 1.5f) * 2.5f, 0.5f));
        for (int k = before; k < particles.count; k++) particles.data[k].created = created;
    }
    const Vec3 centre = ahead_of_camera(8.0f, 0.0f, 0.0f);
    for (int i = 0; i < 24; i++) {
        const int before = particles.count;
        block_dust(0x406080u + (uint32_t)i * 0x00030201u, (int)centre.x + (i % 6) - 3, (int)centre.y + (i / 6) - 2,
                   (int)centre.z);
        for (int k = before; k < particles.count; k++) particles.data[k].created = kNow - 0.02f * (float)(i % 20);
    }
}

double thread_cpu_ms() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return (double)t.tv_sec * 1e3 + (double)t.tv_nsec * 1e-6;
}

double wall_ms() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec * 1e3 + (double)t.tv_nsec * 1e-6;
}

void BM_FrameWorldAlone(benchmark::State& state) {
    if (!setup()) {
        state.SkipWithError("no GL context or models");
        return;
    }
    place_players(false);
    place_effects(false);
    world_render_frame();
    glFinish();
    for (auto _ : state) {
        world_render_frame();
        glFinish();
    }
}

// The argument "parts" says which parts of the busy frame are present: 1 the players, 2 the effects,
// 4 the rebuild, 8 the explosions' flashes and smoke and the shots' dust; 7 is the busy frame
// itself, 15 the same with the blasts, the others show what each part costs (2 against 10: the
// blasts alone). "skip" 0 draws every quad of the models, 1 (the program's way) leaves out the runs
// of faces turned away from the eye. "merge" 0 draws one quad per exposed voxel face of the models,
// 1 (the program's way) merges neighbouring faces lit alike. "budget" 1 (the program's way) lets a
// frame upload finished chunks for chunk_upload_budget_seconds and leaves the rest to the next
// frames, 0 uploads all at once.
void BM_FrameBusy(benchmark::State& state) {
    if (!setup()) {
        state.SkipWithError("no GL context or models");
        return;
    }
    const int parts = (int)state.range(0);
    face_runs_skip_hidden = state.range(1) != 0;
    kv6_merge_lit_faces = state.range(2) != 0;
    const double budget = chunk_upload_budget_seconds;
    if (state.range(3) == 0) chunk_upload_budget_seconds = INFINITY;
    place_players(parts & 1);
    place_effects(parts & 2);
    if (parts & 8) place_blast_effects();
    // The first draws build the model meshes.
    world_render_frame();
    world_render_frame();
    glFinish();
    int64_t rebuilds = 0;
    double uploads_ms = 0;
    const uint64_t quads_before = kv6_cube_quads_drawn;
    for (auto _ : state) {
        if ((parts & 4) && chunk_pending() == 0) {
            chunk_rebuild_all();
            rebuilds++;
        }
        // The frame's own uploads, timed apart (the frame's call then finds at most a straggler).
        const double u0 = wall_ms();
        chunk_update_within(chunk_upload_budget_seconds);
        uploads_ms += wall_ms() - u0;
        world_render_frame();
        glFinish();
    }
    state.counters["upload_ms"] = uploads_ms / (double)state.iterations();
    state.counters["waiting"] = chunk_waiting();
    // Leave no work behind for the next benchmark.
    chunk_wait_idle(120);
    chunk_update_all();
    int in_view = 0;
    for (int k = 0; k < kPlayers; k++)
        in_view += players[k].connected && camera_box_in_frustum(players[k].position.x, players[k].position.y,
                                                                 players[k].position.z, 1, 2);
    state.counters["players_in_view"] = in_view;
    state.counters["rebuilds"] = (double)rebuilds;
    state.counters["model_quads"] = (double)(kv6_cube_quads_drawn - quads_before) / (double)state.iterations();
    chunk_upload_budget_seconds = budget;
    place_players(false);
    place_effects(false);
    face_runs_skip_hidden = true;
    kv6_merge_lit_faces = true;
}

// Frames of two ways drawn in turn, each timed alone (wall clock and the main thread's CPU), so that
// the load of the machine, which drifts by tens of percent within a run here, touches both alike.
// set_way(0 or 1, user) switches before the frame and is not timed. An iteration is one frame of
// each way; the counters give each way's mean per frame and way 1 over way 0.
void paired_frames(benchmark::State& state, void (*set_way)(int way, void* user), void* user) {
    double wall[2] = {0, 0}, cpu[2] = {0, 0};
    for (int way = 0; way < 2; way++) {
        set_way(way, user);
        world_render_frame();
        world_render_frame();
        glFinish();
    }
    for (auto _ : state) {
        double both = 0;
        for (int way = 0; way < 2; way++) {
            set_way(way, user);
            const double w0 = wall_ms(), c0 = thread_cpu_ms();
            world_render_frame();
            glFinish();
            const double w = wall_ms() - w0;
            wall[way] += w;
            cpu[way] += thread_cpu_ms() - c0;
            both += w;
        }
        state.SetIterationTime(both * 1e-3);
    }
    const double n = (double)state.iterations();
    if (n <= 0) return;
    state.counters["way0_ms"] = wall[0] / n;
    state.counters["way1_ms"] = wall[1] / n;
    state.counters["way0_cpu"] = cpu[0] / n;
    state.counters["way1_cpu"] = cpu[1] / n;
    state.counters["way1/way0"] = wall[1] / wall[0];
}

// Each kind of effect (the argument as place_effects takes it; 31 all of them) over the world,
// way 0 the world alone, way 1 with the effects.
void set_effects_way(int way, void* kinds) {
    place_effects(way == 1, *static_cast<int*>(kinds));
}

void BM_FrameEffects(benchmark::State& state) {
    if (!setup()) {
        state.SkipWithError("no GL context or models");
        return;
    }
    place_players(false);
    int kinds = (int)state.range(0);
    paired_frames(state, set_effects_way, &kinds);
    place_effects(false);
}

// The effects' cubes alone (debris and damaged blocks, with the blasts' flashes, smoke and dust),
// every face drawn (way 0) or those turned away from the eye left out (way 1, the program's way).
void set_faces_way(int way, void*) {
    face_runs_skip_hidden = way == 1;
}

void BM_FrameEffectFaces(benchmark::State& state) {
    if (!setup()) {
        state.SkipWithError("no GL context or models");
        return;
    }
    place_players(false);
    place_effects(true, 1 | 16);
    place_blast_effects();
    paired_frames(state, set_faces_way, nullptr);
    face_runs_skip_hidden = true;
    place_effects(false);
}

// The transfer as the server sent it: the demo map compressed at the level servers use.
struct Transfer {
    std::vector<uint8_t> stream;
    std::vector<uint8_t> start, state; // payloads of the map start and the state message
};

const Transfer& transfer() {
    static Transfer t = [] {
        Transfer x;
        x.stream = bench_zlib_compress(demo_vxl, 9);
        PacketMapStart start{};
        start.map_size = (uint32_t)x.stream.size();
        x.start.resize(64);
        x.start.resize((size_t)packet_encode_MapStart(start, x.start.data(), x.start.size()));
        PacketStateData state{};
        state.player_id = 0;
        state.game_mode = 0;
        snprintf(state.team_name[0], sizeof state.team_name[0], "Blue");
        snprintf(state.team_name[1], sizeof state.team_name[1], "Green");
        x.state.resize(512);
        x.state.resize((size_t)packet_encode_StateData(state, x.state.data(), x.state.size()));
        return x;
    }();
    return t;
}

// The stream received in chunks of the size servers send, before the measured part.
void receive_stream(const Transfer& t) {
    read_PacketMapStart(t.start.data(), t.start.size());
    constexpr size_t piece = 8192;
    std::vector<uint8_t> payload;
    for (size_t at = 0; at < t.stream.size(); at += piece) {
        const size_t n = t.stream.size() - at < piece ? t.stream.size() - at : piece;
        PacketMapChunk chunk{t.stream.data() + at, n};
        payload.resize(n + 16);
        payload.resize((size_t)packet_encode_MapChunk(chunk, payload.data(), payload.size()));
        read_PacketMapChunk(payload.data(), payload.size());
    }
}

// The argument "ao" meshes with ambient occlusion (1) or without (0, the default setting).
void BM_MapArrival(benchmark::State& state) {
    if (!setup()) {
        state.SkipWithError("no GL context or models");
        return;
    }
    options.ambient_occlusion = (int)state.range(0);
    const Transfer& t = transfer();
    int64_t results = 0;
    for (auto _ : state) {
        state.PauseTiming();
        receive_stream(t);
        state.ResumeTiming();
        read_PacketStateData(t.state.data(), t.state.size());
        while (!chunk_wait_idle(0.002))
            results += chunk_take_results(nullptr, nullptr);
        results += chunk_take_results(nullptr, nullptr);
    }
    options.ambient_occlusion = 0;
    if (results < 1024 * (int64_t)state.iterations()) state.SkipWithError("not every chunk was meshed");
    state.counters["chunks"] = (double)results / (double)state.iterations();
    state.counters["workers"] = chunk_worker_count(cpu_count());
}

void BM_WorldLoadAlone(benchmark::State& state) {
    if (!setup()) {
        state.SkipWithError("no GL context or models");
        return;
    }
    world_map_replaced_hook = nullptr;
    for (auto _ : state)
        benchmark::DoNotOptimize(world_load(demo_vxl.data(), demo_vxl.size()));
    world_map_replaced_hook = chunk_map_replaced;
}

void BM_InflateAlone(benchmark::State& state) {
    if (!setup()) {
        state.SkipWithError("no GL context or models");
        return;
    }
    const Transfer& t = transfer();
    for (auto _ : state) {
        uint8_t* map = nullptr;
        size_t length = 0;
        map_inflate(t.stream.data(), t.stream.size(), map_transfer_max_map_bytes(), &map, &length, nullptr);
        benchmark::DoNotOptimize(map);
        free(map);
    }
}

bool screenshot_blasts = false;

bool write_screenshot(const char* path) {
    if (!setup()) return false;
    place_players(true);
    place_effects(true);
    if (screenshot_blasts) place_blast_effects();
    for (int i = 0; i < 3; i++)
        world_render_frame();
    glFinish();
    std::vector<uint8_t> pixels((size_t)kWidth * kHeight * 3);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, kWidth, kHeight, GL_RGB, GL_UNSIGNED_BYTE, pixels.data());
    FILE* f = fopen(path, "wb");
    if (!f) return false;
    fprintf(f, "P6\n%d %d\n255\n", kWidth, kHeight);
    for (int y = kHeight - 1; y >= 0; y--)
        fwrite(pixels.data() + (size_t)y * kWidth * 3, 1, (size_t)kWidth * 3, f);
    return fclose(f) == 0;
}

// The quads of each player model's two meshes, built one face a quad, with lit faces merged (the
// program's way) and with the greedy meshing option's merge by colour.
void print_model_quads() {
    Kv6Model* const models[] = {&model_playerhead, &model_playertorso, &model_playertorsoc, &model_playerarms,
                                &model_playerleg,  &model_playerlegc,  &model_playerdead,   &model_semi,
                                &model_smg,        &model_shotgun,     &model_spade,        &model_block,
                                &model_grenade};
    const char* const names[] = {"head", "torso", "torso crouching", "arms", "leg", "leg crouching", "dead",
                                 "semi", "smg", "shotgun", "spade", "block", "grenade"};
    printf("model quads (own colour + team colour): one per face / lit faces merged / greedy by colour\n");
    for (size_t i = 0; i < sizeof models / sizeof models[0]; i++) {
        uint32_t q[3][2];
        for (int merge = 0; merge < 3; merge++) {
            Tesselator t[2];
            kv6_build_cubes(models[i], (Kv6Merge)merge, t);
            for (int k = 0; k < 2; k++) {
                q[merge][k] = t[k].quad_count;
                tesselator_free(&t[k]);
            }
        }
        printf("  %-16s %5u + %4u / %5u + %4u (%.2f) / %5u + %4u\n", names[i], q[0][0], q[0][1], q[1][0], q[1][1],
               (double)(q[1][0] + q[1][1]) / (double)(q[0][0] + q[0][1] ? q[0][0] + q[0][1] : 1), q[2][0], q[2][1]);
    }
}

} // namespace

BENCHMARK(BM_FrameWorldAlone)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_FrameBusy)
    ->ArgNames({"parts", "skip", "merge", "budget"})
    ->Args({7, 1, 1, 1})
    ->Args({7, 1, 0, 1})
    ->Args({7, 1, 1, 0})
    ->Args({15, 1, 1, 1})
    ->Args({7, 0, 1, 1})
    ->Args({1, 1, 1, 1})
    ->Args({1, 1, 0, 1})
    ->Args({2, 1, 1, 1})
    ->Args({10, 1, 1, 1})
    ->Args({4, 1, 1, 1})
    ->Args({4, 1, 1, 0})
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_FrameEffects)
    ->ArgName("kinds")
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->Arg(16)
    ->Arg(31)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_FrameEffectFaces)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_InflateAlone)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_WorldLoadAlone)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_MapArrival)
    ->ArgName("ao")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

int main(int argc, char** argv) {
    for (int i = 1; i < argc; i++)
        if (strcmp(argv[i], "--every-face") == 0)
            face_runs_skip_hidden = false;
        else if (strcmp(argv[i], "--blasts") == 0)
            screenshot_blasts = true;
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--one-quad-per-face") == 0) kv6_merge_lit_faces = false;
        if (strncmp(argv[i], "--screenshot=", 13) == 0) {
            const bool ok = write_screenshot(argv[i] + 13);
            if (!ok) fprintf(stderr, "the busy frame could not be drawn or written\n");
            return ok ? 0 : 1;
        }
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double world = reporter.time("BM_FrameWorldAlone/repeats:5");
    const double busy = reporter.time("BM_FrameBusy/parts:7/skip:1/merge:1/budget:1/repeats:5");
    const double busy_unmerged = reporter.time("BM_FrameBusy/parts:7/skip:1/merge:0/budget:1/repeats:5");
    const double busy_unbudgeted = reporter.time("BM_FrameBusy/parts:7/skip:1/merge:1/budget:0/repeats:5");
    const double players = reporter.time("BM_FrameBusy/parts:1/skip:1/merge:1/budget:1/repeats:5");
    const double players_unmerged = reporter.time("BM_FrameBusy/parts:1/skip:1/merge:0/budget:1/repeats:5");
    const double load = reporter.time("BM_WorldLoadAlone/repeats:5");
    const double arrival = reporter.time("BM_MapArrival/ao:0/repeats:5/real_time");
    const double arrival_ao = reporter.time("BM_MapArrival/ao:1/repeats:5/real_time");
    const double busy_every = reporter.time("BM_FrameBusy/parts:7/skip:0/merge:1/budget:1/repeats:5");
    if (world > 0 && busy > 0) printf("busy frame / world alone: %.2f\n", busy / world);
    if (world > 0 && busy_unmerged > 0)
        printf("busy frame, one quad per model face / world alone: %.2f\n", busy_unmerged / world);
    if (world > 0 && players > 0 && players_unmerged > 0)
        printf("32 players' cost (players only - world alone): %.2f ms merged, %.2f ms one quad per face\n",
               players - world, players_unmerged - world);
    if (busy > 0 && busy_unbudgeted > 0)
        printf("busy frame, uploads within the budget / all at once: %.2f\n", busy / busy_unbudgeted);
    if (busy > 0 && busy_every > 0) printf("busy frame, every model face / turned-away runs skipped: %.2f\n", busy_every / busy);
    if (load > 0 && arrival > 0) printf("map arrival / world_load alone: %.2f\n", arrival / load);
    if (arrival > 0 && arrival_ao > 0) printf("map arrival, ambient occlusion / without: %.2f\n", arrival_ao / arrival);
    if (ready) print_model_quads();
    benchmark::Shutdown();
    return 0;
}
