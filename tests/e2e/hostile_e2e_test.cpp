// The real program against every hostile kind of the test server at once, each in a game folder
// and a window of its own: it must survive each one with its memory bounded, stay in the game where
// the connection can go on, and otherwise be back on the start screen with the reason in a dialog.
// CF_SOAK_FULL=1 makes the floods and the random kinds go on for half a minute instead of a few
// seconds.
#include "e2e/e2e_util.h"
#include "net/maptransfer.h"
#include "net/packets.h"
#include "server_lib.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using e2e::shows_dialog;
using e2e::shows_start_screen;

using e2e::now_seconds;
using e2e::program_log;
using e2e::sleep_seconds;
using e2e::wait_own_window;

bool soak_full() {
    const char* v = getenv("CF_SOAK_FULL");
    return v && strcmp(v, "1") == 0;
}

// The peak resident set of a running process (VmHWM), in bytes; 0 when it cannot be read.
size_t peak_rss(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("VmHWM:", 0) != 0) continue;
        std::istringstream fields(line.substr(6));
        size_t kib = 0;
        fields >> kib;
        return kib * 1024;
    }
    return 0;
}

constexpr size_t MIB = 1024 * 1024;

enum Outcome {
    STAYS,      // the connection goes on: in the game after the kind has done its worst
    LEAVES,     // the client leaves the server: the start screen with the reason
};

struct HostileCase {
    TestServerHostile kind;
    Outcome outcome;
    // For LEAVES: the beginning of the reason shown.
    const char* reason;
    // Memory the kind may add to the peak of a plain session: see the bounds below (0: the world
    // flood's, from the messages it sent).
    size_t allowance;
};

// What a kind may add to the peak of a plain session on the same map. The messages go into fixed
// tables (players, chat lines, the map the session has already); 48 MiB covers the allocator's
// and the sanitizer's slack around them, far below what a leak per message would take over
// thousands of messages. The inflate bomb is inflated into a buffer that doubles up to the largest
// map a client takes (the cap) before it is refused; the last doubling copies the buffer before it
// is freed, so at most the cap and half of it are resident together. The world flood really adds
// to the map: a tenth of its messages are build lines of up to 512 blocks, and a block standing
// alone costs its six faces in the chunk mesh (40 bytes a face) and a few bytes in the store.
const size_t FLOOD_ALLOWANCE = 48 * MIB;
constexpr size_t BYTES_PER_BUILT_BLOCK = 6 * 40 + 16;
size_t world_flood_allowance(size_t messages) {
    return FLOOD_ALLOWANCE + messages / 10 * 512 * BYTES_PER_BUILT_BLOCK;
}

struct KindRun {
    const HostileCase* c = nullptr; // null: the plain session that gives the baseline
    std::unique_ptr<e2e::GameDir> dir;
    std::unique_ptr<TestServer> server;
    e2e::Process client;
    std::string window;
    std::string address;
    bool done = false;      // reached its end state
    bool connected = false; // the attempt succeeded at some point
    double loaded_at = 0;   // when the map had arrived
    double join_keys_at = 0; // when the team and weapon keys were last pressed
    size_t peak = 0;
    std::string shot;
    // Also on the way out of a failed assertion: a running server thread must be joined.
    ~KindRun() {
        e2e::stop(client);
        if (server) testserver_stop(server.get());
    }
};

class HostileE2e : public ::testing::Test {
  protected:
    void SetUp() override {
        const e2e::GameDir probe;
        map = e2e::read_file(probe.file("maps/demo.vxl"));
        ASSERT_FALSE(map.empty()) << "the game folder has no demo map";
    }

    void start(KindRun* r, TestServerHostile kind, double seconds) {
        r->dir = std::make_unique<e2e::GameDir>();
        r->server = std::make_unique<TestServer>();
        TestServerOptions o;
        o.map_data = reinterpret_cast<const uint8_t*>(map.data());
        o.map_length = map.size();
        o.map_name = "demo";
        o.hostile = kind;
        o.hostile_seconds = seconds;
        o.hostile_seed = 20261221;
        ASSERT_TRUE(testserver_start(r->server.get(), o));
        r->address = "gsp://127.0.0.1:" + std::to_string(testserver_port(r->server.get()));
        // A small quarantine: freed blocks then leave the resident set as the program's allocator
        // would let them, and the peak measures what the program holds.
        r->client = e2e::spawn(r->dir->path, r->dir->file("cobblefort"), {"-" + r->address},
                               {"ASAN_OPTIONS=detect_leaks=0:quarantine_size_mb=8"});
    }

    std::string map;
};

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST_F(HostileE2e, SurvivesEveryKindWithBoundedMemoryAndLeavesWithTheReasonWhereItCannotGoOn) {
    const double seconds = soak_full() ? 30.0 : 2.5;
    const HostileCase cases[] = {
        {TESTSERVER_HOSTILE_RANDOM, LEAVES, "Map download failed: ", FLOOD_ALLOWANCE},
        {TESTSERVER_HOSTILE_TRUNCATED, LEAVES, "Map download failed: the game state is cut short",
         FLOOD_ALLOWANCE},
        {TESTSERVER_HOSTILE_EMPTY_SLOTS, STAYS, nullptr, FLOOD_ALLOWANCE},
        {TESTSERVER_HOSTILE_CHAT_FLOOD, STAYS, nullptr, FLOOD_ALLOWANCE},
        {TESTSERVER_HOSTILE_WORLD_FLOOD, STAYS, nullptr, 0},
        {TESTSERVER_HOSTILE_INFLATE_BOMB, LEAVES, "Map download failed: the map is larger than any map",
         map_transfer_max_map_bytes() * 3 / 2 + FLOOD_ALLOWANCE},
        {TESTSERVER_HOSTILE_HUGE_START, STAYS, nullptr, FLOOD_ALLOWANCE},
        {TESTSERVER_HOSTILE_CUT_TRANSFER, LEAVES, "Server shutdown", FLOOD_ALLOWANCE},
        {TESTSERVER_HOSTILE_SILENT, LEAVES, "Map download failed: nothing of the map arrived for 10 seconds",
         FLOOD_ALLOWANCE},
    };
    constexpr int N = sizeof cases / sizeof cases[0];
    std::vector<KindRun> runs(N + 1);
    for (int i = 0; i < N; i++) {
        runs[i].c = &cases[i];
        start(&runs[i], cases[i].kind, seconds);
        if (HasFatalFailure()) return;
    }
    KindRun& plain = runs[N];
    start(&plain, TESTSERVER_HOSTILE_NONE, seconds);
    if (HasFatalFailure()) return;

    // Each run ends when it has left with a reason, or when it stayed connected past its kind's end.
    const double stay_for = seconds + 2.0; // the kind's length after the map, and its last messages
    const double limit = now_seconds() + 120 + 2 * seconds;
    for (;;) {
        bool all = true;
        for (KindRun& r : runs) {
            if (r.done) continue;
            const std::string log = program_log(*r.dir, r.client);
            r.connected = r.connected || has(log, "Connection to " + r.address + " successful");
            size_t p = peak_rss(r.client.pid);
            if (p > r.peak) r.peak = p;
            if (!e2e::running(r.client)) {
                r.done = true; // it ended: the checks below say so
                continue;
            }
            if (!r.c || r.c->outcome == STAYS) {
                // After the map, the kind's whole length and a margin, still in the game.
                if (r.loaded_at == 0 && has(log, "map data was ")) {
                    r.loaded_at = now_seconds();
                    r.window = wait_own_window(r.client, 10);
                }
                // Joins the first team with the first weapon, so the kind meets a player in the
                // game. Keys pressed before the team menu is up are lost on a busy machine: they are
                // pressed again until the server hears of the player.
                if (r.loaded_at > 0 && !r.window.empty() && now_seconds() - r.join_keys_at > 1.5 &&
                    testserver_count(r.server.get(), PACKET_PLAYER_INFO) == 0) {
                    r.join_keys_at = now_seconds();
                    e2e::key(r.window, "1");
                    e2e::key(r.window, "1");
                }
                if (r.loaded_at > 0 && now_seconds() - r.loaded_at > stay_for &&
                    testserver_count(r.server.get(), PACKET_PLAYER_INFO) > 0)
                    r.done = true;
            } else if (has(log, std::string(" - Reason: ") + r.c->reason)) {
                r.done = true;
            }
            all = all && r.done;
        }
        if (all || now_seconds() > limit) break;
        sleep_seconds(0.25);
    }

    // One screenshot of every window, all taken at once.
    std::vector<std::vector<std::string>> before;
    for (KindRun& r : runs) {
        if (r.window.empty() && e2e::running(r.client)) r.window = wait_own_window(r.client, 10);
        before.push_back(e2e::list_dir(r.dir->file("screenshots")));
    }
    for (KindRun& r : runs)
        if (!r.window.empty()) e2e::key(r.window, "F5");
    const double shots_until = now_seconds() + 30;
    for (size_t i = 0; i < runs.size(); i++) {
        KindRun& r = runs[i];
        while (!r.window.empty() && r.shot.empty() && now_seconds() < shots_until) {
            for (const std::string& name : e2e::list_dir(r.dir->file("screenshots"))) {
                bool old = false;
                for (const std::string& b : before[i])
                    old = old || b == name;
                e2e::Image img;
                const std::string path = r.dir->file("screenshots/" + name);
                if (!old && e2e::load_png(path, &img)) r.shot = path;
            }
            if (r.shot.empty()) sleep_seconds(0.1);
        }
        const size_t p = peak_rss(r.client.pid);
        if (p > r.peak) r.peak = p;
    }

    ASSERT_GT(plain.peak, 0u) << "VmHWM of the plain session could not be read";
    for (KindRun& r : runs) {
        const std::string name = r.c ? testserver_hostile_name(r.c->kind) : "plain";
        SCOPED_TRACE(name);
        const std::string log = program_log(*r.dir, r.client);
        EXPECT_TRUE(r.done) << "never reached its end state; log tail:\n"
                            << log.substr(log.size() > 4000 ? log.size() - 4000 : 0);
        EXPECT_TRUE(e2e::running(r.client)) << "the program ended (status " << r.client.exit_status << ")";
        EXPECT_FALSE(has(log, "ERROR: AddressSanitizer") || has(log, "runtime error:")) << log;
        ASSERT_FALSE(r.shot.empty()) << "no screenshot";
        e2e::Image img;
        ASSERT_TRUE(e2e::load_png(r.shot, &img));
        fprintf(stderr, "%-13s peak %6.1f MiB (plain %6.1f MiB), %zu hostile messages, %s\n", name.c_str(),
                double(r.peak) / MIB, double(plain.peak) / MIB, testserver_hostile_messages(r.server.get()),
                r.shot.c_str());
        if (!r.c) continue;
        const size_t allowance =
            r.c->allowance ? r.c->allowance : world_flood_allowance(testserver_hostile_messages(r.server.get()));
        EXPECT_LE(r.peak, plain.peak + allowance)
            << "peak " << r.peak / MIB << " MiB against " << plain.peak / MIB << " MiB of a plain session";
        if (r.c->outcome == STAYS) {
            EXPECT_FALSE(shows_start_screen(img)) << "left the game: " << r.shot;
            EXPECT_EQ(testserver_event_count(r.server.get()), 1) << "the connection did not go on";
            EXPECT_FALSE(has(log, "Leaving the server"));
            EXPECT_GT(testserver_count(r.server.get(), PACKET_PLAYER_INFO), 0) << "the client did not join";
        } else {
            EXPECT_TRUE(shows_start_screen(img)) << r.shot;
            EXPECT_TRUE(shows_dialog(img)) << "no reason on the start screen: " << r.shot;
            EXPECT_TRUE(has(log, std::string(" - Reason: ") + r.c->reason)) << "expected the reason " << r.c->reason;
        }
        if (r.c->kind == TESTSERVER_HOSTILE_HUGE_START) {
            EXPECT_TRUE(has(log, "map data was " + std::to_string(testserver_map_stream_bytes(r.server.get())) +
                                     " bytes"))
                << "the map after the huge announcement did not arrive whole";
        }
    }
    // Every program is asked to end first, so that they end together.
    for (KindRun& r : runs)
        if (r.client.pid > 0) kill(r.client.pid, SIGTERM);
    for (KindRun& r : runs) {
        e2e::stop(r.client);
        testserver_stop(r.server.get());
    }
}

} // namespace
