// Chunk meshing on the demo map (mapgen seed 1): the three meshers on single chunks (chunks per
// second on one thread), the two snapshot copies a job can take, and a whole rebuild of all 1024
// chunks through the real worker pool, from world_load to the last result, with the whole-bitmap
// snapshot and with the narrow one. Baselines in the same run: a memcpy of the 2 MiB bitmap and
// world_load alone. The pool has as many workers as the program would start on the processors this
// process may use, so `taskset -c 0,1` shows a two-processor machine.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "options/config.h"
#include "base/cpu.h"
#include "render/chunk.h"
#include "render/mesher.h"
#include "bench_util.h"
#include "ratio_reporter.h"
#include "voxelmap/voxelmap.h"
#include "world/world.h"

namespace {

struct Fixture {
    std::vector<uint8_t> vxl;        // the demo map as VXL
    VoxelMap map{};                  // the same map decoded
    std::vector<MesherInput> inputs; // every chunk's input, taken from narrow snapshots of map
    std::vector<VoxelSnapshotNarrow> snapshots;
};

const Fixture& fixture() {
    static Fixture f = [] {
        Fixture fx;
        fx.vxl = bench_demo_map_vxl();
        if (!voxelmap_create(&fx.map, 512, 512, 64, fx.vxl.data(), fx.vxl.size())) {
            fprintf(stderr, "the generated map does not decode\n");
            exit(1);
        }
        fx.inputs.resize(1024);
        fx.snapshots.resize(1024);
        for (int cz = 0; cz < 32; cz++)
            for (int cx = 0; cx < 32; cx++) {
                int x0, y0;
                uint32_t w, h;
                mesher_narrow_box(cx, cz, &x0, &y0, &w, &h);
                VoxelSnapshotNarrow& s = fx.snapshots[(size_t)(cx + 32 * cz)];
                voxelmap_snapshot_narrow(&fx.map, &s, 16 * cx, 16 * cz, x0, y0, w, h);
                mesher_input_from_narrow(&fx.inputs[(size_t)(cx + 32 * cz)], &s, cx, cz);
            }
        return fx;
    }();
    return f;
}

enum Kind { PER_BLOCK, PER_BLOCK_AO, GREEDY };

// One chunk per iteration, walking the whole map so that every kind of terrain is in the figure.
void mesh(benchmark::State& state, Kind kind) {
    const Fixture& f = fixture();
    Tesselator t;
    tesselator_create(&t, VERTEX_SHORT, 0);
    size_t i = 0, quads = 0, entries = 0;
    for (auto _ : state) {
        tesselator_clear(&t);
        const MesherInput& in = f.inputs[i++ & 1023];
        entries += in.count;
        int h = kind == GREEDY ? mesher_greedy(&in, &t) : mesher_per_block(&in, kind == PER_BLOCK_AO, &t);
        benchmark::DoNotOptimize(h);
        benchmark::DoNotOptimize(t.vertices);
        quads += t.quad_count;
    }
    tesselator_free(&t);
    state.SetItemsProcessed((int64_t)state.iterations());
    state.counters["quads_per_chunk"] = (double)quads / (double)state.iterations();
    state.counters["blocks_per_chunk"] = (double)entries / (double)state.iterations();
}

void BM_MeshPerBlock(benchmark::State& state) {
    mesh(state, PER_BLOCK);
}
void BM_MeshPerBlockAmbientOcclusion(benchmark::State& state) {
    mesh(state, PER_BLOCK_AO);
}
void BM_MeshGreedy(benchmark::State& state) {
    mesh(state, GREEDY);
}

// The overview pixels a job also produces.
void BM_Overview(benchmark::State& state) {
    const Fixture& f = fixture();
    uint8_t pixels[16 * 16 * 4];
    size_t i = 0;
    for (auto _ : state) {
        mesher_overview(&f.inputs[i++ & 1023], pixels);
        benchmark::DoNotOptimize(pixels);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed((int64_t)state.iterations());
}

// What one job copies under the map's read lock.
void BM_SnapshotWhole(benchmark::State& state) {
    const Fixture& f = fixture();
    size_t i = 0;
    for (auto _ : state) {
        const int c = (int)(i++ & 1023);
        VoxelSnapshot s;
        voxelmap_snapshot(&f.map, &s, 16 * (c % 32), 16 * (c / 32));
        benchmark::DoNotOptimize(s.solid);
        voxelmap_snapshot_free(&s);
    }
    state.SetItemsProcessed((int64_t)state.iterations());
}

void BM_SnapshotNarrow(benchmark::State& state) {
    const Fixture& f = fixture();
    size_t i = 0;
    for (auto _ : state) {
        const int c = (int)(i++ & 1023), cx = c % 32, cz = c / 32;
        int x0, y0;
        uint32_t w, h;
        mesher_narrow_box(cx, cz, &x0, &y0, &w, &h);
        VoxelSnapshotNarrow s;
        voxelmap_snapshot_narrow(&f.map, &s, 16 * cx, 16 * cz, x0, y0, w, h);
        benchmark::DoNotOptimize(s.solid);
        voxelmap_snapshot_narrow_free(&s);
    }
    state.SetItemsProcessed((int64_t)state.iterations());
}

// Baseline: the bytes of the whole bitmap copied into a buffer that stays allocated.
void BM_Memcpy2MiB(benchmark::State& state) {
    const Fixture& f = fixture();
    const size_t bytes = (size_t)512 * 512 * 64 / 8;
    std::vector<uint32_t> out(bytes / 4);
    for (auto _ : state) {
        memcpy(out.data(), f.map.solid, bytes);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)bytes);
}

void start_pool() {
    static bool started = [] {
        world_init();
        chunk_init();
        return true;
    }();
    (void)started;
}

// One whole job on this thread, as a worker runs it: snapshot, mesh, overview, and the main thread's
// free of the result.
void job(benchmark::State& state, bool narrow) {
    const Fixture& f = fixture();
    start_pool();
    world_load(f.vxl.data(), f.vxl.size());
    size_t i = 0;
    for (auto _ : state) {
        const int c = (int)(i++ & 1023);
        ChunkResult r;
        chunk_build(c % 32, c / 32, false, false, narrow, &r);
        benchmark::DoNotOptimize(r.tesselator.vertices);
        chunk_result_free(&r);
    }
    state.SetItemsProcessed((int64_t)state.iterations());
}
void BM_JobWholeSnapshot(benchmark::State& state) {
    job(state, false);
}
void BM_JobNarrowSnapshot(benchmark::State& state) {
    job(state, true);
}

// Baseline: the map replacement alone.
void BM_WorldLoad(benchmark::State& state) {
    const Fixture& f = fixture();
    start_pool();
    for (auto _ : state)
        benchmark::DoNotOptimize(world_load(f.vxl.data(), f.vxl.size()));
}

// world_load, chunk_rebuild_all, and the main thread taking results as they come until the last
// one is in (the results are freed as a frame would, without the upload).
void rebuild(benchmark::State& state, bool narrow, bool load = true) {
    const Fixture& f = fixture();
    start_pool();
    chunk_narrow_snapshot = narrow;
    options.greedy_meshing = 0;
    options.ambient_occlusion = 0;
    if (!load) world_load(f.vxl.data(), f.vxl.size());
    int64_t results = 0;
    for (auto _ : state) {
        if (load) world_load(f.vxl.data(), f.vxl.size());
        chunk_rebuild_all();
        while (!chunk_wait_idle(0.002))
            results += chunk_take_results(nullptr, nullptr);
        results += chunk_take_results(nullptr, nullptr);
    }
    chunk_narrow_snapshot = true;
    state.SetItemsProcessed(results);
    state.counters["workers"] = chunk_worker_count(cpu_count());
}

void BM_RebuildWholeSnapshot(benchmark::State& state) {
    rebuild(state, false);
}
void BM_RebuildNarrowSnapshot(benchmark::State& state) {
    rebuild(state, true);
}
// The meshing part alone, on a map already loaded.
void BM_MeshAllWholeSnapshot(benchmark::State& state) {
    rebuild(state, false, false);
}
void BM_MeshAllNarrowSnapshot(benchmark::State& state) {
    rebuild(state, true, false);
}

BENCHMARK(BM_MeshPerBlock);
BENCHMARK(BM_MeshPerBlockAmbientOcclusion);
BENCHMARK(BM_MeshGreedy);
BENCHMARK(BM_Overview);
BENCHMARK(BM_SnapshotWhole);
BENCHMARK(BM_SnapshotNarrow);
BENCHMARK(BM_Memcpy2MiB);
BENCHMARK(BM_JobWholeSnapshot);
BENCHMARK(BM_JobNarrowSnapshot);
BENCHMARK(BM_WorldLoad)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RebuildWholeSnapshot)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_RebuildNarrowSnapshot)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_MeshAllWholeSnapshot)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_MeshAllNarrowSnapshot)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double whole = reporter.time("BM_RebuildWholeSnapshot/min_time:2.000/real_time");
    const double narrow = reporter.time("BM_RebuildNarrowSnapshot/min_time:2.000/real_time");
    if (whole > 0 && narrow > 0)
        printf("full rebuild, whole-bitmap / narrow snapshot: %.2f (target >= 3.0)\n", whole / narrow);
    benchmark::Shutdown();
    return 0;
}
