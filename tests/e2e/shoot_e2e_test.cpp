// A player on the test server shoots, with real mouse buttons: a bot standing ahead is hit where
// the crosshair points and dies, a wall built ahead loses the block shot at (one destroy report,
// and the block is gone from the screen), a grenade held past its fuse goes off in the hand, and
// the sound the program plays (captured by OpenAL's wave writer) holds the shot.
#include "e2e/e2e_util.h"
#include "net/packets.h"
#include "server_lib.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

namespace {

using e2e::now_seconds;
using e2e::sleep_seconds;
using e2e::program_log;
using e2e::wait_log;
using e2e::wait_own_window;

// The game grabs the pointer in first person, so button events reach it without a window. A press
// is held long enough for a slow frame (a sanitizer build on a busy machine) to see it.
void hold_button(double seconds) {
    e2e::run("xdotool mousedown 1");
    sleep_seconds(seconds);
    e2e::run("xdotool mouseup 1");
}

// Where the sample data of the wave writer's file starts: after the "data" tag and its length.
size_t data_start(const std::string& wav) {
    const size_t at = wav.find("data");
    return at == std::string::npos ? wav.size() : at + 8;
}

// Largest sample magnitude of the 16-bit PCM data of a WAV file between two byte offsets of its
// data.
int peak(const std::string& wav, size_t from, size_t to) {
    int best = 0;
    const size_t base = data_start(wav);
    for (size_t i = base + (from & ~size_t(1)); i + 1 < wav.size() && i < base + to; i += 2) {
        const int v = (int16_t)(uint16_t)((uint8_t)wav[i] | (uint8_t)wav[i + 1] << 8);
        best = std::max(best, std::abs(v));
    }
    return best;
}

class ShootE2e : public ::testing::Test {
  protected:
    void SetUp() override {
        map = e2e::read_file(dir.file("maps/demo.vxl"));
        ASSERT_FALSE(map.empty()) << "the game folder has no demo map";
        options.map_data = reinterpret_cast<const uint8_t*>(map.data());
        options.map_length = map.size();
        options.map_name = "demo";
        ASSERT_TRUE(testserver_start(&server, options));
        std::ofstream(dir.file("alsoft.conf"))
            << "[general]\ndrivers=wave\nsample-type=int16\nchannels=mono\nfrequency=44100\n[wave]\nfile=" << dir.file("sound.wav") << "\n";
    }
    void TearDown() override {
        e2e::stop(client);
        if (HasFailure()) {
            std::string log = program_log(dir, client);
            fprintf(stderr, "---- client log (tail)\n%s\n",
                    log.size() > 6000 ? log.substr(log.size() - 6000).c_str() : log.c_str());
            testserver_log_dump(&server, stderr);
        }
        testserver_stop(&server);
    }

    void join() {
        const std::string address = "gsp://127.0.0.1:" + std::to_string(testserver_port(&server));
        client = e2e::spawn(dir.path, dir.file("cobblefort"), {"-" + address},
                            {"ASAN_OPTIONS=detect_leaks=0", "ALSOFT_CONF=" + dir.file("alsoft.conf")});
        ASSERT_TRUE(wait_log(dir, client, "Connection to " + address + " successful", 90)) << "no connection";
        window = wait_own_window(client, 30);
        ASSERT_FALSE(window.empty()) << "no window";
        sleep_seconds(1.0);
        e2e::key(window, "1");
        e2e::key(window, "2"); // the SMG: its small recoil keeps a burst on the target
        ASSERT_TRUE(testserver_wait_for(&server, PACKET_PLAYER_INFO, 20)) << "the client did not join";
        sleep_seconds(3.0);
        testserver_spawn_point(&server.map, 0, &spawn_x, &spawn_y, &spawn_z);
    }

    e2e::Image shot() {
        sleep_seconds(1.1);
        std::vector<std::string> before = e2e::list_dir(dir.file("screenshots"));
        e2e::key(window, "F5");
        e2e::Image img;
        const double end = now_seconds() + 15;
        while (now_seconds() < end) {
            for (const std::string& name : e2e::list_dir(dir.file("screenshots"))) {
                bool seen = false;
                for (const std::string& b : before) seen = seen || b == name;
                if (!seen && e2e::load_png(dir.file("screenshots/" + name), &img)) return img;
            }
            sleep_seconds(0.05);
        }
        ADD_FAILURE() << "F5 wrote no screenshot";
        return img;
    }

    // Block edits of one action the client sent, counted from the log.
    int sent_edits(int action) {
        int n = 0;
        const int count = testserver_log_count(&server);
        for (int i = 0; i < count; i++) {
            TestServerMessage m;
            PacketBlockEdit e;
            if (testserver_log_get(&server, i, &m) && m.id == PACKET_BLOCK_EDIT &&
                packet_decode_BlockEdit(m.payload, m.stored, &e) && e.action == action)
                n++;
        }
        return n;
    }

    void build(int x, int y, int z) {
        uint8_t message[32];
        message[0] = PACKET_BLOCK_EDIT;
        const int n = packet_encode_BlockEdit(PacketBlockEdit{255, 0, x, y, z}, message + 1, sizeof message - 1);
        ASSERT_GT(n, 0);
        testserver_send(&server, -1, message, (size_t)n + 1);
    }

    e2e::GameDir dir;
    std::string map;
    TestServerOptions options;
    TestServer server{};
    e2e::Process client;
    std::string window;
    float spawn_x = 0, spawn_y = 0, spawn_z = 0;
};

TEST_F(ShootE2e, ABotDiesAWallLosesItsBlockAGrenadeGoesOffInTheHand) {
    join();
    if (HasFatalFailure()) return;

    // A bot of the other team stands three blocks ahead: its path has no length.
    TestServerBotOptions bot;
    bot.name = "Target";
    bot.team = 1;
    bot.path_count = 2;
    bot.path[0][0] = spawn_x + 3.0f;
    bot.path[0][1] = spawn_y;
    bot.path[1][0] = spawn_x + 3.0f;
    bot.path[1][1] = spawn_y;
    const int id = testserver_add_bot(&server, bot);
    ASSERT_GE(id, 0);
    sleep_seconds(3.0); // the spawn, the fall to the ground and the view easing toward it

    // Bursts of about five shots until the bot is dead.
    for (int k = 0; k < 4 && testserver_player_hp(&server, id) > 0; k++) {
        hold_button(0.5);
        sleep_seconds(0.5);
    }
    ASSERT_TRUE(testserver_wait_for(&server, PACKET_HIT_REPORT, 5)) << "no hit report";
    TestServerMessage hit;
    ASSERT_TRUE(testserver_log_last(&server, PACKET_HIT_REPORT, &hit));
    EXPECT_EQ(hit.payload[0], id);
    // The crosshair sits at eye height: head, arms (held forward with the gun) or torso, never legs.
    EXPECT_LE(hit.payload[1], 2) << "part " << int(hit.payload[1]);
    EXPECT_EQ(testserver_player_hp(&server, id), 0) << "the bot survived";
    EXPECT_GE(testserver_count(&server, PACKET_FIRE_STATE), 1);

    // One more shot while the bot lies dead and the program is quiet: the capture holds it.
    sleep_seconds(1.5);
    const std::string wav_before = e2e::read_file(dir.file("sound.wav"));
    ASSERT_GT(wav_before.size(), data_start(wav_before)) << "OpenAL's wave writer wrote nothing";
    const size_t mark = wav_before.size() - data_start(wav_before);
    hold_button(0.4);
    sleep_seconds(1.0);
    const std::string wav_after = e2e::read_file(dir.file("sound.wav"));
    ASSERT_GT(wav_after.size(), wav_before.size());
    const int quiet = peak(wav_after, mark > 22050 ? mark - 22050 : 0, mark);
    const int loud = peak(wav_after, mark, wav_after.size());
    EXPECT_GT(loud, 4000) << "no shot in the captured sound";
    EXPECT_GT(loud, 4 * quiet) << "the shot is no louder than the half second before it";

    // A wall two blocks ahead across the view; three SMG hits take one block away.
    const int wx = (int)floorf(spawn_x) + 2, wy = (int)floorf(spawn_y), wz = (int)floorf(spawn_z);
    for (int dy = -2; dy <= 2; dy++)
        for (int dz = -4; dz <= 1; dz++) build(wx, wy + dy, wz + dz);
    e2e::Image wall = shot();
    ASSERT_GT(wall.width, 0u);
    for (int k = 0; k < 6 && sent_edits(1) == 0; k++) {
        hold_button(0.15);
        sleep_seconds(0.3);
    }
    ASSERT_EQ(sent_edits(1), 1) << "one destroy report for the block shot at";
    TestServerMessage edit;
    ASSERT_TRUE(testserver_log_last(&server, PACKET_BLOCK_EDIT, &edit));
    PacketBlockEdit e;
    ASSERT_TRUE(packet_decode_BlockEdit(edit.payload, edit.stored, &e));
    EXPECT_EQ(e.x, wx);
    EXPECT_GE(e.y, wy - 2);
    EXPECT_LE(e.y, wy + 2);
    e2e::Image hole = shot();
    ASSERT_GT(hole.width, 0u);
    long changed = 0;
    for (unsigned y = 250; y < 350; y++)
        for (unsigned x = 350; x < 450; x++) {
            const unsigned char *p = wall.at(x, y), *q = hole.at(x, y);
            changed += std::abs(p[0] - q[0]) + std::abs(p[1] - q[1]) + std::abs(p[2] - q[2]) > 40;
        }
    EXPECT_GT(changed, 500) << "the block is still on the screen";

    // The grenade: pin pulled and held for more than its fuse, it goes with fuse 0 at the feet.
    e2e::key(window, "4");
    sleep_seconds(1.0);
    hold_button(3.6);
    ASSERT_TRUE(testserver_wait_for(&server, PACKET_GRENADE_THROW, 5)) << "no grenade";
    TestServerMessage g;
    ASSERT_TRUE(testserver_log_last(&server, PACKET_GRENADE_THROW, &g));
    PacketGrenadeThrow throw_{};
    ASSERT_TRUE(packet_decode_GrenadeThrow(g.payload, g.stored, &throw_));
    EXPECT_EQ(throw_.fuse, 0.0f);
    EXPECT_EQ(throw_.vx, 0.0f);
    EXPECT_NEAR(throw_.x, spawn_x, 2.0f);
    EXPECT_TRUE(e2e::running(client));
}

} // namespace
