// Recordings: a 10-minute match of 32 players on the demo map (snapshots at 10 Hz, key and fire
// changes, block edits, chat, kills and respawns) replayed without drawing at the highest speed, a
// seek to its end and one back to its middle, beside the same messages dispatched straight through
// the handlers (the baseline: what the replay adds is its timing and checks). And the recorder's
// cost per message, beside a copy of the same bytes.
#include "bench_util.h"
#include "client/client.h"
#include "client/handlers.h"
#include "game/gamestate.h"
#include "game/player.h"
#include "net/demo.h"
#include "net/maptransfer.h"
#include "net/network.h"
#include "net/packets.h"
#include "net/recorder.h"
#include "net/replay.h"
#include "options/config.h"
#include "ratio_reporter.h"
#include "world/world.h"

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
constexpr float MATCH_SECONDS = 600.0f;
constexpr int PLAYERS = 32;

template <typename Record, typename Encoder> Bytes message(uint8_t id, const Record& r, Encoder encode) {
    Bytes out(1 + 8192);
    out[0] = id;
    const int n = encode(r, out.data() + 1, out.size() - 1);
    out.resize(1 + (size_t)(n < 0 ? 0 : n));
    return out;
}

Bytes snapshot(float t) {
    static PacketPlayerSnapshot s;
    s.entry_size = 24;
    s.count = PLAYERS;
    for (int i = 0; i < PLAYERS; i++) {
        const float a = t * 0.3f + (float)i;
        s.entries[i] = PacketSnapshotEntry{(uint8_t)i, 256.0f + 100.0f * std::sin(a),
                                           256.0f + 100.0f * std::cos(a), 30.0f, 1.0f, 0.0f, 0.0f};
    }
    return message(PACKET_PLAYER_SNAPSHOT, s, packet_encode_PlayerSnapshot);
}

// The match as a demo file's bytes.
const Bytes& match_file() {
    static Bytes file;
    if (!file.empty()) return file;
    demo_put_header(file, 3);
    auto put = [](float t, const Bytes& m) { demo_put_record(file, t, m.data(), m.size()); };
    const Bytes stream = bench_zlib_compress(bench_demo_map_vxl(), 6);
    put(0.0f, message(PACKET_MAP_START, PacketMapStart{(uint32_t)stream.size(), false, 0, ""}, packet_encode_MapStart));
    for (size_t at = 0; at < stream.size(); at += 8192) {
        Bytes chunk{PACKET_MAP_CHUNK};
        chunk.insert(chunk.end(), stream.begin() + (long)at, stream.begin() + (long)std::min(stream.size(), at + 8192));
        put(0.1f, chunk);
    }
    PacketStateData state{};
    state.player_id = 0;
    snprintf(state.team_name[0], sizeof state.team_name[0], "Blue");
    snprintf(state.team_name[1], sizeof state.team_name[1], "Green");
    put(0.2f, message(PACKET_STATE_DATA, state, packet_encode_StateData));
    for (int i = 0; i < PLAYERS; i++) {
        PacketPlayerSpawn spawn{};
        spawn.player_id = (uint8_t)i;
        spawn.team = (int8_t)(i % 2);
        spawn.x = 256.0f, spawn.y = 256.0f, spawn.z = 30.0f;
        snprintf(spawn.name, sizeof spawn.name, "Player%d", i);
        put(0.5f, message(PACKET_PLAYER_SPAWN, spawn, packet_encode_PlayerSpawn));
    }
    for (int tick = 10; tick < (int)(MATCH_SECONDS * 10); tick++) {
        const float t = (float)tick / 10.0f;
        put(t, snapshot(t));
        const uint8_t who = (uint8_t)(tick % PLAYERS);
        put(t, message(PACKET_KEY_STATE, PacketKeyState{who, (uint8_t)(tick & 15)}, packet_encode_KeyState));
        put(t, message(PACKET_FIRE_STATE, PacketFireState{who, (uint8_t)(tick & 1)}, packet_encode_FireState));
        if (tick % 5 == 0) {
            const int x = 100 + tick % 300, y = 100 + tick / 300;
            put(t, message(PACKET_BLOCK_EDIT, PacketBlockEdit{who, (uint8_t)(tick % 10 == 0 ? 0 : 1), x, y, 20},
                           packet_encode_BlockEdit));
        }
        if (tick % 30 == 0) {
            PacketChat chat{};
            chat.player_id = who;
            snprintf(chat.text, sizeof chat.text, "message number %d", tick);
            put(t, message(PACKET_CHAT, chat, packet_encode_Chat));
        }
        if (tick % 100 == 0) {
            put(t, message(PACKET_PLAYER_KILLED, PacketPlayerKilled{who, (uint8_t)((who + 1) % PLAYERS), 0, 5},
                           packet_encode_PlayerKilled));
            PacketPlayerSpawn spawn{};
            spawn.player_id = who;
            spawn.team = (int8_t)(who % 2);
            spawn.x = 256.0f, spawn.y = 256.0f, spawn.z = 30.0f;
            snprintf(spawn.name, sizeof spawn.name, "Player%d", who);
            put(t + 0.05f, message(PACKET_PLAYER_SPAWN, spawn, packet_encode_PlayerSpawn));
        }
    }
    return file;
}

Demo parsed_match() {
    Demo d;
    char reason[DEMO_REASON_SIZE];
    const Bytes& f = match_file();
    if (!demo_parse(f.data(), f.size(), &d, reason, sizeof reason)) fprintf(stderr, "match: %s\n", reason);
    return d;
}

void set_up_client() {
    static bool done = false;
    if (done) return;
    done = true;
    log_set_level(LOG_WARN);
    world_init();
    network_init();
    network_set_handlers(handlers_register);
    client_init();
    handlers_play_sound = nullptr;
}

// Baseline: every message of the match through the handlers, as fast as they go.
void BM_MatchDispatchedStraight(benchmark::State& state) {
    set_up_client();
    const Demo d = parsed_match();
    for (auto _ : state) {
        client_game_reset();
        for (size_t i = 0; i < d.messages.size(); i++) network_dispatch(demo_message_data(d, i), d.messages[i].length);
    }
    state.counters["messages"] = (double)d.messages.size();
    state.counters["match_s_per_s"] =
        benchmark::Counter(MATCH_SECONDS, benchmark::Counter::kIsIterationInvariantRate);
}

// The replay at 8x in frames of 1/60 s of real time: 4500 frames for the ten minutes.
void BM_MatchReplayedAtHighestSpeed(benchmark::State& state) {
    set_up_client();
    const Demo d = parsed_match();
    int frames = 0;
    for (auto _ : state) {
        replay_start(Demo(d), "match");
        for (int k = 0; k < REPLAY_SPEED_COUNT; k++) replay_change_speed(1);
        frames = 0;
        while (replay_active() && replay_position() < replay_length() && frames < 100000) {
            replay_update(1.0 / 60.0);
            frames++;
        }
        if (replay_messages_fed() != d.messages.size()) state.SkipWithError("the replay did not feed the whole match");
        replay_stop();
    }
    state.counters["frames"] = frames;
    // Seconds of match replayed per second: the ratio to its recorded length.
    state.counters["match_s_per_s"] =
        benchmark::Counter(MATCH_SECONDS, benchmark::Counter::kIsIterationInvariantRate);
}

// From the start to the end in one seek (forward: everything fed at once, without sounds and effects).
void BM_MatchSeekToTheEnd(benchmark::State& state) {
    set_up_client();
    const Demo d = parsed_match();
    for (auto _ : state) {
        state.PauseTiming();
        replay_start(Demo(d), "match");
        state.ResumeTiming();
        replay_seek(replay_length());
        state.PauseTiming();
        if (replay_messages_fed() != d.messages.size()) state.SkipWithError("the seek did not reach the end");
        replay_stop();
        state.ResumeTiming();
    }
}

// From the end back to the middle: the state is rebuilt from the map's start.
void BM_MatchSeekBackToTheMiddle(benchmark::State& state) {
    set_up_client();
    const Demo d = parsed_match();
    replay_start(Demo(d), "match");
    for (auto _ : state) {
        state.PauseTiming();
        replay_seek(replay_length());
        state.ResumeTiming();
        replay_seek(replay_length() / 2);
    }
    replay_stop();
}

// ---- The recorder --------------------------------------------------------------------------------

float recorder_clock = 0.0f;
float bench_recorder_now() {
    return recorder_clock;
}

// Baseline: the snapshot's bytes copied once.
void BM_CopySnapshotMessage(benchmark::State& state) {
    const Bytes m = snapshot(1.0f);
    Bytes copy(m.size());
    for (auto _ : state) {
        memcpy(copy.data(), m.data(), m.size());
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed((int64_t)(state.iterations() * m.size()));
}

// One received snapshot recorded: into the map's backlog and the file's buffer, with the file
// written once a second of its clock (every 100 messages here: 10 seconds of a busy match is a
// thousand messages).
void BM_RecorderPerMessage(benchmark::State& state) {
    const std::string dir = "/tmp/cf-bench-demo-" + std::to_string(getpid());
    std::filesystem::create_directories(dir);
    const std::string previous = std::filesystem::current_path().string();
    if (chdir(dir.c_str()) != 0) state.SkipWithError("no folder for the files");
    recorder_now = bench_recorder_now;
    options.record_games = 1;
    recorder_connection_opened(3);
    const Bytes start = message(PACKET_MAP_START, PacketMapStart{1000, false, 0, ""}, packet_encode_MapStart);
    recorder_message(start.data(), start.size());
    const Bytes m = snapshot(1.0f);
    size_t n = 0;
    for (auto _ : state) {
        recorder_message(m.data(), m.size());
        if (++n % 100 == 0) {
            recorder_clock += 1.0f;
            recorder_tick();
        }
        // The backlog of one map is bounded; a map start lets it begin again, as a new map would.
        if (n % 100000 == 0) {
            state.PauseTiming();
            recorder_message(start.data(), start.size());
            state.ResumeTiming();
        }
    }
    if (!recorder_active()) state.SkipWithError("the recording stopped");
    recorder_connection_closed();
    state.SetBytesProcessed((int64_t)(state.iterations() * m.size()));
    if (chdir(previous.c_str()) != 0) state.SkipWithError("cannot go back");
    std::filesystem::remove_all(dir);
}

} // namespace

BENCHMARK(BM_MatchDispatchedStraight)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_MatchReplayedAtHighestSpeed)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_MatchSeekToTheEnd)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_MatchSeekBackToTheMiddle)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_CopySnapshotMessage);
BENCHMARK(BM_RecorderPerMessage);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double straight = reporter.time("BM_MatchDispatchedStraight/min_time:2.000");
    const double replayed = reporter.time("BM_MatchReplayedAtHighestSpeed/min_time:2.000");
    const double copy = reporter.time("BM_CopySnapshotMessage"), record = reporter.time("BM_RecorderPerMessage");
    if (straight > 0 && replayed > 0) {
        printf("replay of the 10-minute match: %.1f ms, %.0fx its length; the handlers alone %.1f ms "
               "(the replay costs %.2fx them)\n",
               replayed, MATCH_SECONDS * 1000.0 / replayed, straight, replayed / straight);
    }
    if (copy > 0 && record > 0) printf("recorder: %.1f ns a message, %.1fx a copy of it\n", record, record / copy);
    benchmark::Shutdown();
    return 0;
}
