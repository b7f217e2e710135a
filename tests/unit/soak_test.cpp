// Long runs of the client library against the test server on 127.0.0.1.
// - Connect, map, join and disconnect over and over: the heap holds no more after the last cycle
//   than after the first few, and the leak checker finds nothing.
// - A flood of block edits arriving every frame while the chunk workers mesh, the collapse worker
//   fills and the ping and LAN threads query the same server: the frames go on, the threads answer,
//   and once the flood is over every chunk's mesh is the one its blocks give.
// Short by default; CF_SOAK_FULL=1 runs 100 cycles and a minute of edits.
#include "client/client.h"
#include "client/handlers.h"
#include "game/gamestate.h"
#include "game/player.h"
#include "net/maptransfer.h"
#include "net/network.h"
#include "net/packets.h"
#include "net/ping.h"
#include "options/config.h"
#include "render/chunk.h"
#include "server_lib.h"
#include "world/collapse.h"
#include "world/falling.h"
#include "world/world.h"

#include "test_util.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizers' allocators count the bytes in use; GCC ships no header for the call.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#define CF_HEAP_MEASURED 1
#endif
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace {

bool soak_full() {
    const char* v = getenv("CF_SOAK_FULL");
    return v && strcmp(v, "1") == 0;
}

double seconds_now() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

float program_clock() {
    static const double start = seconds_now();
    return float(seconds_now() - start);
}

size_t heap_bytes() {
#ifdef CF_HEAP_MEASURED
    return __sanitizer_get_current_allocated_bytes();
#else
    return 0;
#endif
}


class SoakEnv : public ::testing::Environment {
  public:
    void SetUp() override {
        world_init();
        chunk_init();
        collapse_init();
        network_init();
        network_set_handlers(handlers_register);
        client_init();
        gamestate_now = program_clock;
        dir = test_make_temp_dir("/tmp/cf-soak-XXXXXX");
        ASSERT_FALSE(dir.empty());
        std::filesystem::create_directory(dir + "/cache");
        previous = test_enter_dir(dir);
        ASSERT_FALSE(previous.empty());
    }
    void TearDown() override {
        network_disconnect();
        ping_stop();
        collapse_stop();
        EXPECT_TRUE(test_leave_dir(previous));
        test_remove_tree(dir);
    }
    std::string dir, previous;
};
const auto* const env = ::testing::AddGlobalTestEnvironment(new SoakEnv);

// One frame of the main loop's work that does not draw: the network, the meshes that came back
// and the falling structures.
void frame() {
    network_update();
    chunk_take_results(nullptr, nullptr);
    falling_structures_update(1.0f / 60);
}

template <typename F> bool frames_until(F done, double seconds) {
    const double end = seconds_now() + seconds;
    while (!done()) {
        if (seconds_now() > end) return false;
        frame();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// The client answered the map start and the state data has ended the transfer.
bool map_arrived(TestServer* server) {
    return frames_until([&] { return testserver_count(server, PACKET_MAP_CACHE_HIT) > 0 && !map_transfer_active(); },
                        60);
}

void send_join() {
    PacketPlayerInfo info{};
    info.player_id = uint8_t(local_player_id);
    info.team = 0;
    info.weapon = 0;
    info.held_tool = 2;
    snprintf(info.name, sizeof info.name, "Soak");
    uint8_t payload[12 + PACKET_NAME_CHARS];
    const int length = packet_encode_PlayerInfo(info, payload, sizeof payload);
    ASSERT_GT(length, 0);
    network_send(PACKET_PLAYER_INFO, payload, length);
}

TEST(Soak, ConnectMapJoinDisconnectCyclesDoNotGrowTheHeap) {
#if defined(__SANITIZE_THREAD__)
    // The cycles are the leak checker's; the thread checker has the flood below.
    GTEST_SKIP() << "runs in the address sanitizer's build";
#endif
    const int cycles = soak_full() ? 100 : 6;
    // The first cycles fill what lives for the whole program (the chunk tables, the map, the
    // caches of the libraries); from then on a cycle must give back all it takes.
    const int warm = 2;
    size_t after_warm = 0, most = 0;
    std::vector<size_t> heap;
    for (int cycle = 0; cycle < cycles; cycle++) {
        SCOPED_TRACE(cycle);
        // Every other cycle finds no cached copy and inflates the stream; the others load the
        // copy the cycle before kept.
        if (cycle % 2 == 0)
            for (const auto& e : std::filesystem::directory_iterator("cache"))
                std::filesystem::remove(e.path());
        // The store's flat map: a whole map to send, inflate and mesh, made in no time.
        TestServer server{};
        TestServerOptions o;
        ASSERT_TRUE(testserver_start(&server, o));
        const std::string address = "gsp://127.0.0.1:" + std::to_string(testserver_port(&server));
        ASSERT_EQ(network_connect(address.c_str()), 1);
        ASSERT_TRUE(map_arrived(&server));
        send_join();
        ASSERT_TRUE(frames_until([] { return network_joined; }, 30)) << "no spawn after the join";
        ASSERT_TRUE(testserver_wait_for(&server, PACKET_PLAYER_INFO, 10));
        network_disconnect();
        EXPECT_TRUE(testserver_wait_event(&server, TESTSERVER_EVENT_DISCONNECT, 1, 10));
        testserver_stop(&server);
        // The meshes of the map this cycle loaded are made and taken before the heap is read.
        ASSERT_TRUE(chunk_wait_idle(240));
        chunk_take_results(nullptr, nullptr);
        const size_t now = heap_bytes();
        heap.push_back(now);
        if (cycle == warm - 1) after_warm = now;
        if (cycle >= warm && now > most) most = now;
    }
#ifdef CF_HEAP_MEASURED
    std::string trail;
    for (size_t h : heap)
        trail += std::to_string(h / 1024) + " ";
    // Connections that come and go hold nothing after they went: a cycle that kept a few hundred
    // bytes would pass this only for a handful of cycles, a kept map or stream never.
    EXPECT_LE(most, after_warm + 256 * 1024) << "heap KiB after each cycle: " << trail;
    fprintf(stderr, "heap KiB after each cycle: %s\n", trail.c_str());
#endif
#if defined(__SANITIZE_ADDRESS__)
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0) << "the leak checker found unreachable blocks";
#endif
}

// Block edits the client handled, counted on their way to the handler.
int edits_handled = 0;
PacketHandler edit_handler = nullptr;
void count_edit(const uint8_t* payload, size_t length) {
    edits_handled++;
    edit_handler(payload, length);
}

std::mutex answers_lock;
int ping_answers = 0, lan_answers = 0;
std::string server_identifier;

void on_answer(const ServerEntry* entry, float, const char* identifier) {
    std::lock_guard<std::mutex> guard(answers_lock);
    if (identifier && server_identifier == identifier) ping_answers++;
    if (entry && server_identifier == entry->identifier) lan_answers++;
}

TEST(Soak, BlockEditsEveryFrameWhileEveryWorkerThreadRuns) {
    const double seconds = soak_full() ? 60.0 : 3.0;
    // The flat map: the flood's build lines stand in the air, and its removals cut them into
    // structures that fall.
    TestServer server{};
    TestServerOptions o;
    o.hostile = TESTSERVER_HOSTILE_WORLD_FLOOD;
    // Longer than the run: the flood still goes on when the client leaves.
    o.hostile_seconds = seconds + 120;
    // On a port the LAN query covers, so the LAN thread finds this server; another program may
    // hold some of them.
    bool started = false;
    for (int p = LAN_PORT_FIRST; p <= LAN_PORT_LAST && !started; p++) {
        o.port = uint16_t(p);
        started = testserver_start(&server, o);
    }
    ASSERT_TRUE(started) << "every LAN port is taken";
    const int port = testserver_port(&server);
    const std::string address = "gsp://127.0.0.1:" + std::to_string(port);
    {
        std::lock_guard<std::mutex> guard(answers_lock);
        server_identifier = "gsp://16777343:" + std::to_string(port);
    }
    // Set before the map arrives: its rebuild hands the setting to the meshing threads, and the
    // collapse worker reads it from there once edits flow.
    options.ambient_occlusion = 1;
    ping_set_windows(1.0, 1.0);
    ASSERT_TRUE(ping_start());
    ASSERT_EQ(network_connect(address.c_str()), 1);
    ASSERT_TRUE(map_arrived(&server));
    edit_handler = packet_handlers[PACKET_BLOCK_EDIT];
    ASSERT_NE(edit_handler, nullptr);
    packet_handlers[PACKET_BLOCK_EDIT] = count_edit;

    // Frames at about 60 a second under the flood; the browser's threads ask the same server for
    // its ping and its LAN answer all along.
    const double end = seconds_now() + seconds;
    double next_query = 0;
    int frames = 0, frames_with_edits = 0;
    uint32_t seed = 12345;
    auto next_random = [&] { return seed = seed * 1664525u + 1013904223u; };
    while (seconds_now() < end && network_connected) {
        const double t = seconds_now();
        if (t >= next_query) {
            PingTargets* targets = ping_targets_create();
            ASSERT_TRUE(ping_targets_add(targets, "127.0.0.1", port, server_identifier.c_str()));
            ping_request(targets, on_answer);
            lan_request("127.0.0.1", on_answer);
            next_query = t + 0.5;
        }
        const int before = edits_handled;
        // The server's edits come in bursts as the connection delivers them; one more a frame,
        // through the same handler, makes sure no frame goes without.
        PacketBlockEdit own{};
        own.player_id = 255;
        own.action = uint8_t(frames % 4);
        own.x = int32_t(next_random() % 512);
        own.y = int32_t(next_random() % 512);
        own.z = int32_t(next_random() % 64);
        uint8_t payload[16];
        const int length = packet_encode_BlockEdit(own, payload, sizeof payload);
        ASSERT_GT(length, 0);
        frame();
        edit_handler(payload, size_t(length));
        frames++;
        frames_with_edits += edits_handled > before;
        std::this_thread::sleep_for(std::chrono::milliseconds(16));
    }
    packet_handlers[PACKET_BLOCK_EDIT] = edit_handler;
    EXPECT_TRUE(network_connected) << "the flood ended the connection";
    EXPECT_GT(edits_handled, int(seconds * TESTSERVER_HOSTILE_RATE * 0.9 / 2)) << "the flood did not arrive";
    EXPECT_GT(frames, 0);
    EXPECT_GE(frames_with_edits, frames / 2) << "the server's edits did not arrive in most frames";
    network_disconnect();
    testserver_stop(&server);
    ping_drop_pending();
    {
        std::lock_guard<std::mutex> guard(answers_lock);
        EXPECT_GT(ping_answers, 0) << "the ping thread never had an answer";
        EXPECT_GT(lan_answers, 0) << "the LAN thread never had an answer";
    }

    // Quiet now: the collapse worker ends (nothing more leaves the map), the falling structures
    // land, the mesh workers finish, and a rebuild gives each chunk the mesh its blocks give when
    // built here.
    collapse_stop();
    for (int i = 0; i < 600; i++)
        falling_structures_update(1.0f / 30);
    ASSERT_TRUE(chunk_wait_idle(240));
    chunk_take_results(nullptr, nullptr);
    chunk_rebuild_all();
    ASSERT_TRUE(chunk_wait_idle(240));
    struct Check {
        int results = 0, mismatches = 0;
    } check;
    chunk_take_results(
        [](const ChunkResult* r, void* user) {
            auto* c = static_cast<Check*>(user);
            // Every chunk must come back; every fifth is built again here (all of them would take
            // minutes under the thread checker).
            if (c->results++ % 5 != 0) return;
            ChunkResult again;
            chunk_build(r->chunk->x, r->chunk->z, options.greedy_meshing != 0, true, true, &again);
            const uint32_t n = r->tesselator.quad_count;
            if (n != again.tesselator.quad_count ||
                memcmp(r->tesselator.vertices, again.tesselator.vertices, 24 * size_t(n)) != 0 ||
                memcmp(r->tesselator.colours, again.tesselator.colours, 16 * size_t(n)) != 0)
                c->mismatches++;
            chunk_result_free(&again);
        },
        &check);
    EXPECT_EQ(check.results, 32 * 32);
    EXPECT_EQ(check.mismatches, 0);
    options.ambient_occlusion = 0;
}

} // namespace
