// Dispatch of a player snapshot for 32 players through the receive path (id byte, handler table,
// decoding, the player table), beside a plain copy of the same message as the baseline.
#include "game/gamestate.h"
#include "game/player.h"
#include "client/handlers.h"
#include "net/network.h"
#include "net/packets.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace {

// Builds one encoded snapshot message and readies the player table for it. Entry i carries id i +
// 1, so 32 entries fill slots 1 to 32 and leave slot 0 to the local player; each named slot is
// marked connected and alive.
std::vector<uint8_t> snapshot_message(int count) {
    static PacketPlayerSnapshot s;
    s.entry_size = 25;
    s.count = (uint16_t)count;
    for (int i = 0; i < count; i++) {
        s.entries[i] = PacketSnapshotEntry{(uint8_t)(i + 1), 100.0f + i, 200.0f + i, 40.0f, 1.0f, 0.0f, 0.0f};
        players[i + 1].connected = 1;
        players[i + 1].alive = 1;
    }
    // One id byte, 25 bytes per entry and 64 spare: 865 bytes for 32 players. The encoder writes
    // after the id byte, then the buffer shrinks to the length it returned, or to the id alone if
    // that is not positive.
    std::vector<uint8_t> msg(1 + 25 * (size_t)count + 64);
    msg[0] = PACKET_PLAYER_SNAPSHOT;
    int n = packet_encode_PlayerSnapshot(s, msg.data() + 1, msg.size() - 1);
    msg.resize(n > 0 ? (size_t)n + 1 : 1);
    return msg;
}

void BM_DispatchPlayerSnapshot32(benchmark::State& state) {
    gamestate_reset();
    handlers_register(packet_handlers);
    local_player_id = 0;
    std::vector<uint8_t> msg = snapshot_message(32);
    for (auto _ : state) {
        network_dispatch(msg.data(), msg.size());
        // Makes the compiler treat the handler's writes to global state as observed, so they
        // cannot be dropped.
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["bytes"] = (double)msg.size();
}

void BM_CopySnapshotBytes(benchmark::State& state) {
    std::vector<uint8_t> msg = snapshot_message(32), copy(msg.size());
    for (auto _ : state) {
        memcpy(copy.data(), msg.data(), msg.size());
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}

} // namespace

BENCHMARK(BM_CopySnapshotBytes);
BENCHMARK(BM_DispatchPlayerSnapshot32);
BENCHMARK_MAIN();
