// Shot traces over the demo map (mapgen seed 1) with 32 players standing around the shooter, in
// traces per second, beside a plain block ray march of the same length from the same origins in
// the same run: the difference is what the body-part boxes of the players cost.
#include "bench_util.h"
#include "game/building.h"
#include "game/effects.h"
#include "game/gamestate.h"
#include "game/weapons.h"
#include "world/world.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>

namespace {

constexpr int RAYS = 256;
Vec3 origins[RAYS], directions[RAYS];
bool ready = false;

float column_top(int x, int z) {
    for (int y = 63; y >= 0; y--)
        if (world_is_solid(x, y, z)) return (float)y + 1.0f;
    return 0.0f;
}

void setup() {
    if (ready) return;
    world_init();
    const std::vector<uint8_t> vxl = bench_demo_map_vxl();
    world_load(vxl.data(), vxl.size());
    effects_init();
    gamestate_reset();
    memset(players, 0, sizeof players);
    local_player_id = 0;
    // 32 players in a ring of radius 3 to 20 around the middle, standing on the ground, facing in.
    for (int i = 1; i <= 32; i++) {
        Player& p = players[i];
        const float a = (float)i * 0.19634954f, r = 3.0f + (float)(i % 8) * 2.5f;
        const float x = 256.5f + r * cosf(a), z = 256.5f + r * sinf(a);
        p.connected = p.alive = 1;
        p.team = (uint8_t)(i & 1);
        p.position = p.eye = Vec3{x, column_top((int)x, (int)z) + 2.25f, z};
        p.orientation = p.orientation_smoothed = Vec3{-cosf(a), 0.0f, -sinf(a)};
        p.held_tool = TOOL_GUN;
    }
    // Rays from eye height by the middle, fanned round and slightly downward: some meet players,
    // most meet the ground or run out.
    const float ground = column_top(256, 256);
    for (int k = 0; k < RAYS; k++) {
        const float yaw = (float)k * 6.2831853f / RAYS, pitch = -0.02f - 0.1f * (float)(k % 5);
        origins[k] = Vec3{256.5f, ground + 3.35f, 256.5f};
        directions[k] = Vec3{cosf(yaw) * cosf(pitch), sinf(pitch), sinf(yaw) * cosf(pitch)};
    }
    ready = true;
}

void BM_RayMarch(benchmark::State& state) {
    setup();
    int k = 0;
    for (auto _ : state) {
        RayHit hit;
        benchmark::DoNotOptimize(ray_march(1, origins[k], directions[k], &hit));
        k = (k + 1) % RAYS;
    }
    state.counters["traces_per_s"] = benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RayMarch);

void BM_ShotTrace32Players(benchmark::State& state) {
    setup();
    int k = 0, players_hit = 0;
    for (auto _ : state) {
        const ShotHit hit = weapons_shot_trace(0, origins[k], directions[k], 128.0f);
        players_hit += hit.type == 2;
        benchmark::DoNotOptimize(hit);
        k = (k + 1) % RAYS;
    }
    state.counters["traces_per_s"] = benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
    state.counters["player_hits"] = benchmark::Counter((double)players_hit / (double)state.iterations());
}
BENCHMARK(BM_ShotTrace32Players);

} // namespace

BENCHMARK_MAIN();
