// The end of a map transfer: from the last PacketMapChunk of a generated map (compressed at level 9,
// cut into the chunks a server sends) until the map is replaced, beside libdeflate inflating the
// same stream alone and inflate + decode without the transfer around them, all in this run.
#include <benchmark/benchmark.h>
#include <libdeflate.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "base/log.h"
#include "client/client.h"
#include "net/maptransfer.h"
#include "net/packets.h"
#include "render/chunk.h"
#include "bench_util.h"
#include "voxelmap/voxelmap.h"
#include "world/world.h"

namespace {

constexpr size_t CHUNK_BYTES = 8192;

struct Fixture {
    std::vector<uint8_t> vxl;
    std::vector<uint8_t> zlib;
    std::vector<uint8_t> state; // a capture-the-flag PacketStateData payload
};

const Fixture& fixture() {
    static Fixture f = [] {
        Fixture fx;
        fx.vxl = bench_demo_map_vxl();
        fx.zlib = bench_zlib_compress(fx.vxl, 9);

        PacketStateData s{};
        s.player_id = 1;
        s.game_mode = 0;
        fx.state.resize(PACKET_STATE_HEADER_LENGTH + PACKET_CTF_BLOCK_LENGTH);
        fx.state.resize((size_t)packet_encode_StateData(s, fx.state.data(), fx.state.size()));

        world_init();
        // No workers: the rebuild only queues its jobs, so the figure is the main thread's share.
        chunk_init_with_workers(0);
        // Wired as the program wires them: the finished map reaches the world and the chunks.
        client_init();
        world_map_replaced_hook = chunk_map_replaced;
        log_set_level(LOG_WARN);
        fprintf(stderr, "map: %zu bytes of VXL, %zu compressed, %zu chunks of %zu bytes\n", fx.vxl.size(),
                fx.zlib.size(), (fx.zlib.size() + CHUNK_BYTES - 1) / CHUNK_BYTES, CHUNK_BYTES);
        return fx;
    }();
    return f;
}

void BM_TransferFromLastChunk(benchmark::State& state) {
    const Fixture& f = fixture();
    const uint8_t short_start[4] = {0, 0, 0, 0}; // no CRC: no cache lookup, no cache file
    const size_t last = (f.zlib.size() - 1) / CHUNK_BYTES * CHUNK_BYTES;
    for (auto _ : state) {
        state.PauseTiming();
        read_PacketMapStart(short_start, sizeof short_start);
        for (size_t at = 0; at < last; at += CHUNK_BYTES)
            read_PacketMapChunk(f.zlib.data() + at, CHUNK_BYTES);
        state.ResumeTiming();
        read_PacketMapChunk(f.zlib.data() + last, f.zlib.size() - last);
        read_PacketStateData(f.state.data(), f.state.size());
    }
    if (map_transfer_stats.inflate_tries != 1)
        state.SkipWithError("the map needed more than one inflate run");
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)f.vxl.size());
}
BENCHMARK(BM_TransferFromLastChunk)->Unit(benchmark::kMillisecond);

// Receiving the whole stream, chunk by chunk (what happens before the last chunk).
void BM_ReceiveChunks(benchmark::State& state) {
    const Fixture& f = fixture();
    const uint8_t short_start[4] = {0, 0, 0, 0};
    for (auto _ : state) {
        read_PacketMapStart(short_start, sizeof short_start);
        for (size_t at = 0; at < f.zlib.size(); at += CHUNK_BYTES)
            read_PacketMapChunk(f.zlib.data() + at, std::min(CHUNK_BYTES, f.zlib.size() - at));
        benchmark::DoNotOptimize(map_transfer_bytes_received());
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)f.zlib.size());
}
BENCHMARK(BM_ReceiveChunks)->Unit(benchmark::kMillisecond);

// Baseline: libdeflate alone into a buffer of the right size.
void BM_InflateOnly(benchmark::State& state) {
    const Fixture& f = fixture();
    std::vector<uint8_t> out(f.vxl.size());
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    for (auto _ : state) {
        size_t actual = 0;
        libdeflate_result r =
            libdeflate_zlib_decompress(d, f.zlib.data(), f.zlib.size(), out.data(), out.size(), &actual);
        if (r != LIBDEFLATE_SUCCESS || actual != f.vxl.size()) state.SkipWithError("inflate failed");
        benchmark::DoNotOptimize(out.data());
    }
    libdeflate_free_decompressor(d);
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)f.vxl.size());
}
BENCHMARK(BM_InflateOnly)->Unit(benchmark::kMillisecond);

// For comparison: an output buffer that starts at 1 MiB and grows by 1 MiB, restarting the inflate
// from the beginning of the stream at every step.
void BM_InflateGrowingByOneMiB(benchmark::State& state) {
    const Fixture& f = fixture();
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    int runs = 0;
    for (auto _ : state) {
        size_t capacity = 1 << 20;
        auto* out = (uint8_t*)malloc(capacity);
        size_t actual = 0;
        runs = 1;
        while (libdeflate_zlib_decompress(d, f.zlib.data(), f.zlib.size(), out, capacity, &actual) ==
               LIBDEFLATE_INSUFFICIENT_SPACE) {
            capacity += 1 << 20;
            out = (uint8_t*)realloc(out, capacity);
            runs++;
        }
        benchmark::DoNotOptimize(out);
        free(out);
    }
    libdeflate_free_decompressor(d);
    state.counters["runs"] = runs;
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)f.vxl.size());
}
BENCHMARK(BM_InflateGrowingByOneMiB)->Unit(benchmark::kMillisecond);

// Baseline: inflate and the map replacement, without the transfer's buffers and handlers.
void BM_InflateAndWorldLoad(benchmark::State& state) {
    const Fixture& f = fixture();
    std::vector<uint8_t> out(f.vxl.size());
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    for (auto _ : state) {
        size_t actual = 0;
        libdeflate_zlib_decompress(d, f.zlib.data(), f.zlib.size(), out.data(), out.size(), &actual);
        benchmark::DoNotOptimize(world_load(out.data(), actual));
    }
    libdeflate_free_decompressor(d);
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)f.vxl.size());
}
BENCHMARK(BM_InflateAndWorldLoad)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
