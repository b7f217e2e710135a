// What the practice match costs. The test server's service thread with 31 playing bots on the demo
// map beside the same server with none (its CPU time over the same wall time, read from the
// thread's own clock), and one path search across the whole demo map beside a single pass over every
// column's top (the least any search of the whole map must read).
#include "bench_util.h"
#include "bot_brain.h"
#include "server_lib.h"

#include <benchmark/benchmark.h>

#include <pthread.h>
#include <time.h>

#include <chrono>
#include <thread>
#include <vector>

namespace {

const std::vector<uint8_t>& demo_map() {
    static const std::vector<uint8_t> vxl = bench_demo_map_vxl();
    return vxl;
}

double thread_cpu_seconds(std::thread& t) {
    clockid_t clock;
    if (pthread_getcpuclockid(t.native_handle(), &clock) != 0) return 0;
    timespec ts{};
    clock_gettime(clock, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// One iteration: a quarter of a second of the server's life; the time reported is the CPU time its
// service thread used in it.
void BM_ServerQuarterSecond(benchmark::State& state) {
    static TestServer server;
    TestServerOptions options;
    options.map_data = demo_map().data();
    options.map_length = demo_map().size();
    options.bots_play = true;
    options.bots = int(state.range(0));
    options.bot_seed = 3;
    if (!testserver_start(&server, options)) {
        state.SkipWithError("the server did not start");
        return;
    }
    // The bots' first plans and fights are under way after a second.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    for (auto _ : state) {
        const double before = thread_cpu_seconds(server.thread);
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        state.SetIterationTime(thread_cpu_seconds(server.thread) - before);
    }
    testserver_stop(&server);
}

void BM_PathAcrossDemoMap(benchmark::State& state) {
    static VoxelMap map{};
    if (!map.width) voxelmap_create(&map, 512, 512, 64, demo_map().data(), demo_map().size());
    BotPathWork work;
    bot_path_work_init(&work);
    static BotPath path;
    // From the west end of the southern land to its east end, 440 columns apart.
    const int sx = 40, sy = 448, gx = 480, gy = 448;
    int expanded = 0;
    for (auto _ : state) {
        const BotPathResult r = bot_path_find(&work, &map, sx, sy, bot_column_top(&map, sx, sy), gx, gy, 0, &path);
        if (r != BOT_PATH_FOUND) {
            state.SkipWithError("no way across the demo map");
            break;
        }
        expanded = work.expanded;
        benchmark::DoNotOptimize(path.count);
    }
    state.counters["columns_expanded"] = expanded;
    state.counters["path_columns"] = path.count;
    bot_path_work_free(&work);
}

void BM_ColumnTopsWholeMap(benchmark::State& state) {
    static VoxelMap map{};
    if (!map.width) voxelmap_create(&map, 512, 512, 64, demo_map().data(), demo_map().size());
    for (auto _ : state) {
        int sum = 0;
        for (int y = 0; y < 512; y++)
            for (int x = 0; x < 512; x++)
                sum += bot_column_top(&map, x, y);
        benchmark::DoNotOptimize(sum);
    }
}

} // namespace

BENCHMARK(BM_ServerQuarterSecond)->Arg(0)->Arg(31)->UseManualTime()->Iterations(12)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ColumnTopsWholeMap)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PathAcrossDemoMap)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
