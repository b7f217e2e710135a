// The match as the real program sees it. A player killed on the test server comes back after the
// respawn time: the server spawns it again, and the program takes up the game from the new spawn
// (it reports its position again, which a dead player never does). A bot that walks between the
// enemy intel and its own base takes the intel, captures it and, at the capture limit, wins the
// round, and the program tells the player each of these.
#include "e2e/e2e_game.h"
#include "e2e/e2e_util.h"
#include "net/packets.h"
#include "server_lib.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

using e2e::now_seconds;
using e2e::program_log;

class MatchE2e : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(e2e::serve_demo_map(dir, &map, &options)) << "the game folder has no demo map";
        options.respawn_seconds = 2;
        ASSERT_TRUE(testserver_start(&server, options));
    }
    void TearDown() override {
        e2e::stop(client);
        if (HasFailure()) {
            e2e::print_log_tail(dir, client);
            testserver_match_log_dump(&server, stderr);
        }
        testserver_stop(&server);
    }

    e2e::GameDir dir;
    std::string map;
    TestServerOptions options;
    TestServer server{};
    e2e::Process client;
    std::string window;
};

TEST_F(MatchE2e, AKilledPlayerRespawnsAfterTheTimeAndPlaysOn) {
    std::string why;
    ASSERT_TRUE(e2e::start_client(dir, &server, {"ASAN_OPTIONS=detect_leaks=0"}, &client, &window, &why))
        << why;
    ASSERT_TRUE(e2e::join_game(dir, &server, client, window, "1", &why)) << why;
    TestServerMessage info;
    ASSERT_TRUE(testserver_log_last(&server, PACKET_PLAYER_INFO, &info));
    const int id = info.peer;
    const std::string spawn = "spawn " + std::to_string(id) + " ";
    ASSERT_EQ(testserver_match_line_count(&server, spawn.c_str()), 1);

    ASSERT_TRUE(testserver_kill(&server, id, id, 4));
    ASSERT_TRUE(testserver_wait_match_line(&server, "kill", 1, 5));
    const double killed = now_seconds();
    e2e::screenshot(dir, window); // the death view with its countdown
    ASSERT_TRUE(testserver_wait_match_line(&server, spawn.c_str(), 2, 10)) << "the player never respawned";
    EXPECT_GT(now_seconds() - killed, 1.5) << "respawned before the respawn time";

    // Alive again, the program walks on when told to and reports where it is, which a dead player
    // never does: a position the server received after the respawn.
    double respawned = 0;
    char line[160];
    ASSERT_TRUE(testserver_match_line(&server, spawn.c_str(), 1, line, sizeof line, &respawned));
    e2e::key_down(window, "w");
    bool reported = false;
    for (const double end = now_seconds() + 10; !reported && now_seconds() < end;) {
        TestServerMessage m;
        reported = testserver_log_last(&server, PACKET_LOCAL_POSITION, &m) && m.time > respawned;
        if (!reported)
            testserver_wait_for_count(&server, PACKET_LOCAL_POSITION,
                                      testserver_count(&server, PACKET_LOCAL_POSITION) + 1, 0.5);
    }
    e2e::key_up(window, "w");
    EXPECT_TRUE(reported) << "the program did not take up the game after the respawn";
    EXPECT_EQ(testserver_player_hp(&server, id), 100);
    EXPECT_GT(e2e::shot(dir, window).width, 0u);
}

TEST_F(MatchE2e, ABotCapturesTheIntelAndWinsTheRoundAtTheLimit) {
    testserver_stop(&server);
    options.capture_limit = 1;
    ASSERT_TRUE(testserver_start(&server, options));
    std::string why;
    ASSERT_TRUE(e2e::start_client(dir, &server, {"ASAN_OPTIONS=detect_leaks=0"}, &client, &window, &why))
        << why;
    ASSERT_TRUE(e2e::join_game(dir, &server, client, window, "1", &why)) << why;

    float intel[3], base[3];
    ASSERT_TRUE(testserver_intel_home(&server, 0, intel));
    ASSERT_TRUE(testserver_base(&server, 1, base));
    TestServerBotOptions bot;
    bot.name = "Runner";
    bot.team = 1;
    bot.path_count = 2;
    bot.path[0][0] = intel[0], bot.path[0][1] = intel[1];
    bot.path[1][0] = base[0], bot.path[1][1] = base[1];
    const int id = testserver_add_bot(&server, bot);
    ASSERT_GE(id, 0);

    ASSERT_TRUE(e2e::wait_log(dir, client, "Runner has the Blue Intel", 15)) << "the pick-up was not shown";
    ASSERT_TRUE(e2e::wait_log(dir, client, "Runner has captured the Blue Intel", 15))
        << "the capture was not shown";
    e2e::screenshot(dir, window); // the capture line and the win notice
    ASSERT_TRUE(testserver_wait_match_line(&server, "round 1 ", 1, 5));
    char line[160];
    ASSERT_TRUE(testserver_match_line(&server, "capture", 0, line, sizeof line));
    EXPECT_EQ(std::string(line), "capture " + std::to_string(id) + " 1 0 1");
    EXPECT_EQ(testserver_score(&server, 1), 0) << "the new round starts from nothing";
}

} // namespace
