// A player on the test server shoots, with real mouse buttons: separate quick clicks of every gun
// and of the spade each damage a bot placed ahead, on a server that counts a hit only while the
// shooter's fire state is on; a bot standing ahead is hit where the crosshair points and dies, a wall built ahead loses the block shot at (one destroy report,
// and the block is gone from the screen), a grenade held past its fuse goes off in the hand, and
// the sound the program plays (captured by OpenAL's wave writer) holds the shot.
#include "e2e/e2e_game.h"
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
#include <vector>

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

class ShootE2e : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(e2e::serve_demo_map(dir, &map, &options)) << "the game folder has no demo map";
        ASSERT_TRUE(testserver_start(&server, options));
        sound_env = e2e::capture_sound(dir);
    }
    void TearDown() override {
        e2e::stop(client);
        if (HasFailure()) {
            e2e::print_log_tail(dir, client);
            testserver_log_dump(&server, stderr);
        }
        testserver_stop(&server);
    }

    void join() {
        std::string why;
        ASSERT_TRUE(e2e::start_client(dir, &server, {"ASAN_OPTIONS=detect_leaks=0", sound_env}, &client, &window, &why))
            << why;
        // The SMG: its small recoil keeps a burst on the target.
        ASSERT_TRUE(e2e::join_game(dir, &server, client, window, "2", &why)) << why;
        testserver_spawn_point(&server.map, 0, &spawn_x, &spawn_y, &spawn_z);
    }

    e2e::Image shot() {
        e2e::Image img = e2e::shot(dir, window);
        EXPECT_GT(img.width, 0u) << "F5 wrote no screenshot";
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
    std::string map, sound_env;
    TestServerOptions options;
    TestServer server{};
    e2e::Process client;
    std::string window;
    float spawn_x = 0, spawn_y = 0, spawn_z = 0;
};

// The yaw of the last orientation the player sent, in radians from +x (wire axes); false when none.
bool last_yaw(TestServer* server, float* yaw) {
    TestServerMessage m;
    PacketLocalOrientation o;
    if (!testserver_log_last(server, PACKET_LOCAL_ORIENTATION, &m) ||
        !packet_decode_LocalOrientation(m.payload, m.stored, &o))
        return false;
    *yaw = atan2f(o.oy, o.ox);
    return true;
}

// Waits (bounded) until the player has sent no new orientation for 50 ms: the view has eased to
// where the mouse put it.
void wait_view_eased(TestServer* server) {
    for (int k = 0; k < 20; k++) {
        const int before = testserver_count(server, PACKET_LOCAL_ORIENTATION);
        sleep_seconds(0.05);
        if (testserver_count(server, PACKET_LOCAL_ORIENTATION) == before) break;
    }
}

// Whether the last orientation sent points down by more than `sine` (wire z grows downwards).
bool looks_down(TestServer* server, float sine) {
    TestServerMessage m;
    PacketLocalOrientation o;
    return testserver_log_last(server, PACKET_LOCAL_ORIENTATION, &m) &&
           packet_decode_LocalOrientation(m.payload, m.stored, &o) && o.oz > sine;
}

// Turns the view back to +x, where the target stands, as a player does after recoil has thrown it
// sideways (the shots' kick has a random sideways part, which the pitch correction leaves). The
// mouse's direction is learnt from the first move: a move that made the error larger is undone
// twice over. Bounded to a few moves; each waits for the orientation it caused.
void aim_along_x(TestServer* server) {
    float sign = 1.0f;
    for (int i = 0; i < 4; i++) {
        float yaw = 0;
        if (!last_yaw(server, &yaw) || fabsf(yaw) < 0.01f) return;
        const int pixels = (int)lroundf(sign * yaw / 0.002f);
        const int sent = testserver_count(server, PACKET_LOCAL_ORIENTATION);
        e2e::run("xdotool mousemove_relative -- " + std::to_string(pixels) + " 0");
        testserver_wait_for_count(server, PACKET_LOCAL_ORIENTATION, sent + 1, 2);
        wait_view_eased(server);
        float after = 0;
        if (last_yaw(server, &after) && fabsf(after) > fabsf(yaw)) sign = -sign;
    }
}

// Every click counts: the server takes a hit only while the shooter's latest fire state has the
// primary bit, and each click is a press and release that may fall inside one frame.
TEST_F(ShootE2e, EverySeparateClickOfEachGunAndTheSpadeDamagesTheBot) {
    std::string why;
    ASSERT_TRUE(e2e::start_client(dir, &server, {"ASAN_OPTIONS=detect_leaks=0", sound_env}, &client, &window, &why))
        << why;
    ASSERT_TRUE(e2e::join_game(dir, &server, client, window, "1", &why)) << why; // the rifle

    TestServerBotOptions bot;
    bot.name = "Target";
    bot.team = 1;
    const int id = testserver_add_bot(&server, bot);
    ASSERT_GE(id, 0);
    ASSERT_TRUE(wait_log(dir, client, "Target joined the", 20)) << "the bot never joined";
    // The bot three blocks ahead of where the player says it is; every spawn of the player is at
    // the same place.
    TestServerMessage at;
    ASSERT_TRUE(testserver_log_last(&server, PACKET_LOCAL_POSITION, &at)) << "the player never sent its position";
    PacketLocalPosition pos;
    ASSERT_TRUE(packet_decode_LocalPosition(at.payload, at.stored, &pos));
    // Standing on the ground there: the eye 2.25 above the top solid voxel (depth counts down).
    const int bx = (int)floorf(pos.x + 3.0f), by = (int)floorf(pos.y);
    int top = 0;
    while (top < 63 && !testserver_is_solid(&server, bx, by, top)) top++;
    char line[96], reply[256];
    snprintf(line, sizeof line, "place %d %.3f %.3f %.3f", id, pos.x + 3.0f, pos.y, (float)top - 2.25f);
    ASSERT_TRUE(testserver_bot_command(&server, line, reply, sizeof reply)) << reply;
    // Aim at the torso, about a block below the eye at three blocks (0.3 radians, 0.002 a pixel),
    // not at the edge of the head, so that the guns' spread and what is left of the recoil never
    // take a shot off the target.
    // The first motion after the cursor is captured only sets where the cursor is, so the move is
    // sent again until the view has turned.
    for (int i = 0; i < 3 && !looks_down(&server, 0.2f); i++) {
        const int sent = testserver_count(&server, PACKET_LOCAL_ORIENTATION);
        e2e::run("xdotool mousemove_relative -- 0 150");
        testserver_wait_for_count(&server, PACKET_LOCAL_ORIENTATION, sent + 1, 2);
        wait_view_eased(&server);
    }
    ASSERT_TRUE(looks_down(&server, 0.2f)) << "the view did not turn down to the torso";

    struct Tool {
        const char* name;
        std::vector<std::string> keys; // what selects it
        double delay;                  // the least time between two shots or swings
        int recoil;                    // pixels of mouse motion that take a shot's recoil back
    } tools[] = {{"rifle", {}, 0.5, 25}, {"smg", {"period", "2"}, 0.1, 6}, {"shotgun", {"period", "3"}, 1.0, 50},
                 {"spade", {"1"}, 0.2, 0}};
    for (const Tool& t : tools) {
        SCOPED_TRACE(t.name);
        const int spawns = testserver_count(&server, PACKET_CHANGE_WEAPON);
        for (const std::string& k : t.keys) e2e::key(window, k);
        if (t.keys.size() > 1) {
            ASSERT_TRUE(testserver_wait_for_count(&server, PACKET_CHANGE_WEAPON, spawns + 1, 10)) << "no weapon change";
        }
        ASSERT_GT(e2e::wait_still(dir, window).width, 0u) << "the view never came to rest";
        for (int press = 0; press < 3; press++) {
            SCOPED_TRACE(press);
            if (testserver_player_hp(&server, id) <= 0) {
                ASSERT_TRUE(testserver_bot_respawn(&server, id));
                for (int k = 0; k < 200 && testserver_player_hp(&server, id) < 100; k++) sleep_seconds(0.05);
                ASSERT_EQ(testserver_player_hp(&server, id), 100) << "the bot did not come back";
                ASSERT_GT(e2e::wait_still(dir, window).width, 0u);
            }
            aim_along_x(&server);
            const int hp = testserver_player_hp(&server, id);
            e2e::run("xdotool click 1");
            bool damaged = false;
            for (int k = 0; k < 100 && !damaged; k++) {
                damaged = testserver_player_hp(&server, id) < hp;
                if (!damaged) sleep_seconds(0.05);
            }
            EXPECT_TRUE(damaged) << "the click did no damage (" << testserver_refused_hits(&server)
                                 << " hits refused so far)";
            // The release reached the server; the view is brought back down as a player would
            // (0.002 radians a pixel at the default sensitivity); the next click comes once the
            // tool is ready again and the view has eased to where the mouse put it.
            ASSERT_TRUE(e2e::wait_last_byte(&server, PACKET_FIRE_STATE, 1, 0, 5));
            if (t.recoil) e2e::run("xdotool mousemove_relative -- 0 " + std::to_string(t.recoil));
            sleep_seconds(t.delay + 0.4);
        }
    }
    EXPECT_EQ(testserver_refused_hits(&server), 0);
}

// Seconds from the player's switch to the grenade (its held-tool report) to the first press after
// it (a fire state with the primary bit), on the server's clock; -1 when either is missing.
double press_after_grenade_switch(TestServer* server) {
    double switched = -1, pressed = -1;
    const int count = testserver_log_count(server);
    for (int i = 0; i < count; i++) {
        TestServerMessage m;
        if (!testserver_log_get(server, i, &m) || m.stored < 2) continue;
        if (m.id == PACKET_HELD_TOOL && m.payload[1] == 3) {
            switched = m.time;
            pressed = -1;
        } else if (m.id == PACKET_FIRE_STATE && (m.payload[1] & 1) && switched >= 0 && pressed < 0) {
            pressed = m.time;
        }
    }
    return switched >= 0 && pressed >= 0 ? pressed - switched : -1;
}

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
    // Its spawn, its fall to the ground and the view easing toward it: then the view stands still.
    ASSERT_TRUE(wait_log(dir, client, "Target joined the", 20)) << "the bot never joined";
    ASSERT_GT(e2e::wait_still(dir, window).width, 0u) << "the view never came to rest";

    // Bursts of about five shots until the bot is dead, each once the view is back from the last
    // one's recoil.
    for (int k = 0; k < 4 && testserver_player_hp(&server, id) > 0; k++) {
        hold_button(0.5);
        EXPECT_GT(e2e::wait_still(dir, window).width, 0u) << "the view never came to rest after a burst";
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
    const std::string wav_before = e2e::wait_quiet_capture(dir, 0.5, 900);
    ASSERT_FALSE(wav_before.empty()) << "the capture never got quiet (or OpenAL's wave writer wrote nothing)";
    const size_t mark = wav_before.size() - e2e::wav_data_start(wav_before);
    const size_t before_shots = (size_t)testserver_count(&server, PACKET_FIRE_STATE);
    hold_button(0.4);
    // The shot went out (its fire state reached the server) and its sound is in the capture.
    ASSERT_TRUE(testserver_wait_for_count(&server, PACKET_FIRE_STATE, (int)before_shots + 1, 10));
    std::string wav_after;
    for (int k = 0; k < 200; k++) {
        wav_after = e2e::read_file(dir.file("sound.wav"));
        if (e2e::wav_peak(wav_after, mark, wav_after.size()) > 4000) break;
        sleep_seconds(0.05);
    }
    ASSERT_GT(wav_after.size(), wav_before.size());
    const int quiet = e2e::wav_peak(wav_after, mark > 22050 ? mark - 22050 : 0, mark);
    const int loud = e2e::wav_peak(wav_after, mark, wav_after.size());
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
        EXPECT_GT(e2e::wait_still(dir, window).width, 0u) << "the view never came to rest after a shot";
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

    // The grenade: pressed while it is still coming up (ready 0.8 s after the switch, a little
    // after its raise ends on the screen) and held, the pin comes out once it is ready; held past
    // the fuse from then, it goes with fuse 0 at the feet. The press comes once the program has
    // taken the switch, so it is kept, not lost, however the frames fall.
    e2e::key(window, "4");
    ASSERT_TRUE(e2e::frame_sync(dir, window));
    hold_button(4.5);
    ASSERT_TRUE(testserver_wait_for(&server, PACKET_GRENADE_THROW, 5))
        << "no grenade (pressed " << press_after_grenade_switch(&server) << " s after the switch)";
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
