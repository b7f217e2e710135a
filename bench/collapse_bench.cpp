// The collapse worker's decision on a 100 x 100 slab (10 000 blocks) above the flat map: floating,
// held by a pillar at the far corner from the start (the fill meets it last), and held by one next
// to the start (the lowest-first order reaches the ground at once), beside a plain walk over the
// same blocks making the same six neighbour queries, in the same run; and the fill of a slab far
// beyond the worker's bound.
#include "ratio_reporter.h"
#include "world/collapse.h"
#include "world/world.h"

#include <benchmark/benchmark.h>

#include <cstdio>

namespace {

constexpr int SLAB_Y = 30, SIDE = 100, X0 = 200, Z0 = 200;

void slab(int pillar_x, int pillar_z) {
    world_init();
    world_load(nullptr, 0);
    for (int x = X0; x < X0 + SIDE; x++)
        for (int z = Z0; z < Z0 + SIDE; z++) world_set_block(x, SLAB_Y, z, 0x808080);
    if (pillar_x >= 0)
        for (int y = 1; y < SLAB_Y; y++) world_set_block(pillar_x, y, pillar_z, 0x808080);
}

void fill_bench(benchmark::State& state, int pillar_x, int pillar_z, CollapseResult expected) {
    if (pillar_x != -2) slab(pillar_x, pillar_z);
    const CollapseMap map = collapse_world_map();
    long blocks = 0;
    for (auto _ : state) {
        HashMap<uint32_t, uint32_t> visited;
        hashmap_init(visited, 256, hashmap_int_hash, hashmap_int_equal);
        const CollapseResult r = collapse_fill(map, X0, SLAB_Y, Z0, &visited);
        if (r != expected) state.SkipWithError("unexpected fill result");
        blocks += visited.count;
        hashmap_free(visited);
    }
    state.counters["blocks_kept"] = benchmark::Counter((double)blocks / (double)state.iterations());
}

void BM_PlainWalk(benchmark::State& state) {
    slab(-1, -1);
    for (auto _ : state) {
        int solid = 0;
        for (int x = X0; x < X0 + SIDE; x++)
            for (int z = Z0; z < Z0 + SIDE; z++) {
                solid += world_is_solid(x, SLAB_Y, z);
                solid += world_is_solid(x + 1, SLAB_Y, z) + world_is_solid(x - 1, SLAB_Y, z);
                solid += world_is_solid(x, SLAB_Y + 1, z) + world_is_solid(x, SLAB_Y - 1, z);
                solid += world_is_solid(x, SLAB_Y, z + 1) + world_is_solid(x, SLAB_Y, z - 1);
            }
        benchmark::DoNotOptimize(solid);
    }
}
BENCHMARK(BM_PlainWalk)->Unit(benchmark::kMillisecond);

void BM_FillFloating(benchmark::State& state) { fill_bench(state, -1, -1, COLLAPSE_FLOATING); }
BENCHMARK(BM_FillFloating)->Unit(benchmark::kMillisecond);

void BM_FillGroundedFarCorner(benchmark::State& state) {
    fill_bench(state, X0 + SIDE - 1, Z0 + SIDE - 1, COLLAPSE_GROUNDED);
}
BENCHMARK(BM_FillGroundedFarCorner)->Unit(benchmark::kMillisecond);

void BM_FillGroundedNearStart(benchmark::State& state) { fill_bench(state, X0 + 2, Z0 + 2, COLLAPSE_GROUNDED); }
BENCHMARK(BM_FillGroundedNearStart)->Unit(benchmark::kMillisecond);

// Two whole layers with nothing under them (524 288 blocks): the fill stops at the bound.
void BM_FillHugeSlabBound(benchmark::State& state) {
    world_init();
    world_load(nullptr, 0);
    for (int x = 0; x < 512; x++)
        for (int z = 0; z < 512; z++) {
            world_set_block(x, SLAB_Y, z, 0x808080);
            world_set_block(x, SLAB_Y + 1, z, 0x808080);
        }
    fill_bench(state, -2, -2, COLLAPSE_TOO_LARGE);
}
BENCHMARK(BM_FillHugeSlabBound)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double walk = reporter.time("BM_PlainWalk");
    if (walk > 0.0)
        for (const char* name : {"BM_FillFloating", "BM_FillGroundedFarCorner", "BM_FillGroundedNearStart"})
            printf("%s: %.2f x the plain walk\n", name, reporter.time(name) / walk);
    benchmark::Shutdown();
    return 0;
}
