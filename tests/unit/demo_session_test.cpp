// A live session against the test server with bots, recorded by the client as a player would
// record it, then replayed: at every moment the test looked at the live game, the replay shows the
// same game. The recording is then served by the test server to a client that watches it.
#include "base/file.h"
#include "client_fixture.h"
#include "client/client.h"
#include "client/handlers.h"
#include "game/camera.h"
#include "game/gamestate.h"
#include "game/player.h"
#include "net/demo.h"
#include "net/maptransfer.h"
#include "net/network.h"
#include "net/packets.h"
#include "net/recorder.h"
#include "net/replay.h"
#include "options/config.h"
#include "render/chunk.h"
#include "server_lib.h"
#include "test_util.h"
#include "unit/generated_map.h"
#include "world/world.h"

#include <gtest/gtest.h>
#include <libdeflate.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

std::chrono::steady_clock::time_point clock_zero = std::chrono::steady_clock::now();
float steady_now() {
    return std::chrono::duration<float>(std::chrono::steady_clock::now() - clock_zero).count();
}

float opened_at = -1.0f;
void (*recorder_opened)(int) = nullptr;
void on_opened(int version) {
    opened_at = gamestate_now();
    if (recorder_opened) recorder_opened(version);
}

uint64_t map_hash() {
    std::shared_lock<std::shared_mutex> guard(world_map_lock);
    VoxelMapBytes bytes{};
    voxelmap_encode(&world_map, &bytes);
    const uint64_t h = (uint64_t)libdeflate_crc32(0, bytes.data, bytes.size) << 32 | bytes.size;
    voxelmap_bytes_free(&bytes);
    return h;
}

// Where the live client builds and then breaks a block (wire x, y, depth), above the ground.
// The block built and broken: beside the recording player, within the server's reach, set once the
// player has spawned (wire axes).
int EDIT_X = 256, EDIT_Y = 200, EDIT_DEPTH = 5;
bool edit_block_solid() {
    return world_is_solid(EDIT_X, 63 - EDIT_DEPTH, EDIT_Y);
}

struct Moment {
    float t; // seconds since the connection, on the recorder's clock
    uint64_t map;
    bool block;
    std::vector<int> connected;
    std::vector<int> scores;
    std::vector<Vec3> positions; // of every connected player but the one who recorded
};

Moment look(int recorder_slot) {
    Moment m;
    m.t = gamestate_now() - opened_at;
    m.map = map_hash();
    m.block = edit_block_solid();
    for (int i = 0; i < PLAYERS_MAX; i++) {
        if (!players[i].connected) continue;
        m.connected.push_back(i);
        m.scores.push_back(players[i].score);
        if (i != recorder_slot) m.positions.push_back(players[i].position);
    }
    return m;
}

void expect_same(const Moment& live, const Moment& replayed, const char* when) {
    EXPECT_EQ(replayed.map, live.map) << when << " at " << live.t;
    EXPECT_EQ(replayed.block, live.block) << when << " at " << live.t;
    EXPECT_EQ(replayed.connected, live.connected) << when << " at " << live.t;
    EXPECT_EQ(replayed.scores, live.scores) << when << " at " << live.t;
    ASSERT_EQ(replayed.positions.size(), live.positions.size()) << when << " at " << live.t;
    for (size_t k = 0; k < live.positions.size(); k++) {
        const Vec3 a = live.positions[k], b = replayed.positions[k];
        EXPECT_NEAR(a.x, b.x, 0.01f) << when << " at " << live.t << ", player " << k;
        EXPECT_NEAR(a.y, b.y, 0.01f) << when << " at " << live.t << ", player " << k;
        EXPECT_NEAR(a.z, b.z, 0.01f) << when << " at " << live.t << ", player " << k;
    }
}

// Services the connection until pred holds (at most `seconds`); a zero predicate pumps the whole time.
bool pump(double seconds, const std::function<bool()>& pred = nullptr) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < until) {
        network_update();
        if (pred && pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return !pred;
}

template <typename Record, typename Encoder> Bytes message(uint8_t id, const Record& r, Encoder encode) {
    Bytes out(1 + 8192);
    out[0] = id;
    const int n = encode(r, out.data() + 1, out.size() - 1);
    EXPECT_GE(n, 0);
    out.resize(1 + (size_t)(n < 0 ? 0 : n));
    return out;
}

// The server takes an edit only from a player in reach with the tool for it in hand: a block to
// build, the gun to shoot one away. So the player first says it stands over the place and holds it.
void send_block_edit(uint8_t action) {
    uint8_t out[16];
    const PacketLocalPosition at{EDIT_X + 0.5f, EDIT_Y + 2.5f, float(EDIT_DEPTH) - 1.0f};
    network_send(PACKET_LOCAL_POSITION, out, packet_encode_LocalPosition(at, out, sizeof out));
    const PacketHeldTool held{(uint8_t)local_player_id, uint8_t(action == 0 ? 1 : 2)};
    network_send(PACKET_HELD_TOOL, out, packet_encode_HeldTool(held, out, sizeof out));
    PacketBlockEdit e{(uint8_t)local_player_id, action, EDIT_X, EDIT_Y, EDIT_DEPTH};
    const int n = packet_encode_BlockEdit(e, out, sizeof out);
    ASSERT_GT(n, 0);
    network_send(PACKET_BLOCK_EDIT, out, n);
}

// The next map, sent to every client the way a server starts one: map start, chunks, state data.
void send_map(TestServer* server, const Bytes& vxl, uint8_t own_id) {
    libdeflate_compressor* c = libdeflate_alloc_compressor(6);
    Bytes stream(libdeflate_zlib_compress_bound(c, vxl.size()));
    stream.resize(libdeflate_zlib_compress(c, vxl.data(), vxl.size(), stream.data(), stream.size()));
    libdeflate_free_compressor(c);
    PacketMapStart start{};
    start.map_size = (uint32_t)stream.size();
    start.has_crc = true;
    start.crc = (uint32_t)libdeflate_crc32(0, vxl.data(), vxl.size());
    snprintf(start.name, sizeof start.name, "second");
    Bytes m = message(PACKET_MAP_START, start, packet_encode_MapStart);
    testserver_send(server, -1, m.data(), m.size());
    for (size_t at = 0; at < stream.size(); at += TESTSERVER_CHUNK_BYTES) {
        Bytes chunk{PACKET_MAP_CHUNK};
        chunk.insert(chunk.end(), stream.begin() + (long)at,
                     stream.begin() + (long)std::min(stream.size(), at + TESTSERVER_CHUNK_BYTES));
        testserver_send(server, -1, chunk.data(), chunk.size());
    }
    PacketStateData state{};
    state.player_id = own_id;
    snprintf(state.team_name[0], sizeof state.team_name[0], "Blue");
    snprintf(state.team_name[1], sizeof state.team_name[1], "Green");
    state.game_mode = 0;
    m = message(PACKET_STATE_DATA, state, packet_encode_StateData);
    testserver_send(server, -1, m.data(), m.size());
}

// Stops a server however the test ends (its thread must not outlive it).
struct Stopper {
    TestServer* server;
    ~Stopper() {
        network_disconnect();
        testserver_stop(server);
    }
};

class DemoSession : public ::testing::Test {
  protected:
    static inline std::string dir, previous;
    static void SetUpTestSuite() {
        dir = client_fixture_open("/tmp/cf-demo-session-XXXXXX", &previous);
        ASSERT_FALSE(dir.empty());
        recorder_opened = network_hooks.opened;
        network_hooks.opened = on_opened;
        gamestate_now = steady_now;
    }
    static void TearDownTestSuite() {
        options.record_games = 0;
        client_fixture_close(dir, previous);
    }
};

TEST_F(DemoSession, ARecordedSessionReplaysToWhatTheLiveSessionShowed) {
    const Bytes map_a = generated_vxl(512, 512, 7), map_b = generated_vxl(512, 512, 8);
    TestServerOptions o;
    o.map_data = map_a.data();
    o.map_length = map_a.size();
    o.bots = 2;
    TestServer server;
    ASSERT_TRUE(testserver_start(&server, o));
    Stopper stop_server{&server};
    options.record_games = 1;
    ASSERT_EQ(network_connect(("gsp://127.0.0.1:" + std::to_string(testserver_port(&server))).c_str()), 1);
    ASSERT_TRUE(recorder_active());
    const int me = local_player_id;
    std::vector<Moment> live;

    // Join the first team; the server answers with a spawn.
    PacketPlayerInfo join{};
    join.player_id = (uint8_t)me;
    join.team = 0;
    snprintf(join.name, sizeof join.name, "Recorder");
    uint8_t out[64];
    network_send(PACKET_PLAYER_INFO, out, packet_encode_PlayerInfo(join, out, sizeof out));
    ASSERT_TRUE(pump(5, [&] { return players[me].alive && players[TESTSERVER_FIRST_BOT_ID + 1].connected; }));
    pump(0.7);
    live.push_back(look(me)); // the bots walk
    // Two blocks east of the player, a block above its eye: air, and in reach.
    const Vec3 at = players[me].position;
    EDIT_X = int(at.x) + 2, EDIT_Y = int(at.z), EDIT_DEPTH = int(63.0f - at.y) - 1;
    ASSERT_FALSE(edit_block_solid()) << "the edit block is taken";
    send_block_edit(0);
    ASSERT_TRUE(pump(5, edit_block_solid));
    live.push_back(look(me)); // a block built
    ASSERT_TRUE(testserver_bot_kill(&server, TESTSERVER_FIRST_BOT_ID, me, 0));
    ASSERT_TRUE(pump(5, [&] { return players[me].score == 1; }));
    live.push_back(look(me)); // a kill
    send_block_edit(1);
    ASSERT_TRUE(pump(5, [] { return !edit_block_solid(); }));
    pump(0.4);
    live.push_back(look(me)); // the block broken, a bot dead and one walking
    send_map(&server, map_b, (uint8_t)me);
    ASSERT_TRUE(pump(10, [&] { return !map_transfer_active() && !players[TESTSERVER_FIRST_BOT_ID + 1].connected; }));
    live.push_back(look(me)); // the next map, nobody on it yet
    ASSERT_TRUE(testserver_bot_respawn(&server, TESTSERVER_FIRST_BOT_ID));
    ASSERT_TRUE(pump(5, [] { return players[TESTSERVER_FIRST_BOT_ID].alive; }));
    pump(0.5);
    live.push_back(look(me)); // a bot back on the new map
    network_disconnect();
    EXPECT_FALSE(recorder_active());
    testserver_stop(&server);
    EXPECT_NE(live[0].map, live[4].map);
    ASSERT_FALSE(live[0].positions.empty());
    EXPECT_NE(live[0].positions[0].x + live[0].positions[0].z, live[3].positions.back().x + live[3].positions.back().z)
        << "the bots walked";

    // One file per map, as recorders of the format write them; read back and put one after another,
    // they make a file of two maps.
    std::vector<std::string> files;
    for (const auto& e : fs::directory_iterator("demos")) files.push_back(e.path().string());
    ASSERT_EQ(files.size(), 2u);
    Demo parts[2];
    char reason[DEMO_REASON_SIZE] = "";
    for (int k = 0; k < 2; k++) ASSERT_TRUE(demo_load(files[(size_t)k].c_str(), &parts[k], reason, sizeof reason)) << reason;
    if (demo_first_time(parts[0]) > demo_first_time(parts[1])) std::swap(parts[0], parts[1]);
    Bytes joined;
    demo_put_header(joined, parts[0].protocol);
    for (const Demo& d : parts)
        for (size_t i = 0; i < d.messages.size(); i++)
            ASSERT_TRUE(demo_put_record(joined, d.messages[i].time, demo_message_data(d, i), d.messages[i].length));
    Demo both;
    ASSERT_TRUE(demo_parse(joined.data(), joined.size(), &both, reason, sizeof reason)) << reason;
    const double first = (double)demo_first_time(both);
    {
        FILE* f = fopen("both.demo", "wb");
        ASSERT_NE(f, nullptr);
        fwrite(joined.data(), 1, joined.size(), f);
        fclose(f);
    }

    // Forward through the moments, then back through them, across the map change both ways.
    replay_start(std::move(both), "both");
    ASSERT_EQ(replay_map_count(), 2);
    for (const Moment& m : live) {
        replay_seek((double)m.t - first);
        expect_same(m, look(me), "forward");
    }
    for (size_t k = live.size(); k-- > 0;) {
        replay_seek((double)live[k].t - first);
        expect_same(live[k], look(me), "back");
    }
    EXPECT_TRUE(replay_active()) << replay_failure();
    replay_stop();

    // The test server serves the first map's file: a client that connects watches it as a spectator.
    TestServerOptions r;
    r.replay_data = parts[0].bytes.data();
    r.replay_length = parts[0].bytes.size();
    TestServer replayer;
    ASSERT_TRUE(testserver_start(&replayer, r));
    Stopper stop_replayer{&replayer};
    options.record_games = 0;
    ASSERT_EQ(network_connect(("gsp://127.0.0.1:" + std::to_string(testserver_port(&replayer))).c_str()), 1);
    ASSERT_TRUE(pump(10, [&] { return !map_transfer_active() && map_hash() == live[0].map && network_joined; }));
    EXPECT_EQ(local_player_id, (int)replayer.replay_viewer_id);
    EXPECT_NE(local_player_id, me);
    EXPECT_EQ(players[local_player_id].team, TEAM_SPECTATOR);
    EXPECT_EQ(camera_mode, CAMERA_SPECTATOR);
    // The recorded players come as they came then.
    ASSERT_TRUE(pump(10, [&] { return players[me].connected && players[TESTSERVER_FIRST_BOT_ID].connected; }));
    network_disconnect();
    testserver_stop(&replayer);
}

} // namespace
