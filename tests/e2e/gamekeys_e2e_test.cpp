// The in-game keys of the real program against the test server, with real X key events: joining
// through the team and weapon menus, the spawn that puts the camera in the player's eyes, a chat
// line opened with T (whose own letter must not reach the line), a team change from the team menu,
// and leaving with ESCAPE and Y, which returns to the start screen and ends the connection.
#include "e2e/e2e_game.h"
#include "e2e/e2e_util.h"
#include "net/packets.h"
#include "server_lib.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

namespace {

using e2e::now_seconds;

constexpr const char* PLAYER_NAME = "KeyTester";

// Sets the player name in the copied config.ini.
void set_name(const e2e::GameDir& dir, const char* name) {
    std::string text = e2e::read_file(dir.file("config.ini"));
    size_t at = text.find("\nname");
    ASSERT_NE(at, std::string::npos) << "config.ini has no name line";
    size_t end = text.find('\n', at + 1);
    text.replace(at + 1, end - at - 1, std::string("name = ") + name);
    std::ofstream(dir.file("config.ini"), std::ios::binary) << text;
}

class GameKeysE2e : public ::testing::Test {
  protected:
    void SetUp() override {
        TestServerOptions options;
        ASSERT_TRUE(testserver_start(&server, options));
        set_name(dir, PLAYER_NAME);
        // Sound goes to a file of its own, never to a device of the machine.
        sound_env = e2e::capture_sound(dir);
    }
    void TearDown() override {
        e2e::stop(client);
        if (HasFailure()) {
            fprintf(stderr, "---- client stdout\n%s\n---- client stderr\n%s\n---- server log\n",
                    e2e::read_file(client.out_path).c_str(), e2e::read_file(client.err_path).c_str());
            testserver_log_dump(&server, stderr);
        }
        testserver_stop(&server);
    }

    e2e::GameDir dir;
    TestServer server{};
    e2e::Process client;
    std::string sound_env;
};

TEST_F(GameKeysE2e, JoinChatTeamChangeAndLeave) {
    client = e2e::spawn(dir.path, dir.file("cobblefort"), {"-" + e2e::server_address(&server)},
                        {"ASAN_OPTIONS=detect_leaks=0", sound_env});
    const std::string window = e2e::wait_window("Cobblefort", 60);
    ASSERT_FALSE(window.empty()) << "no window";
    ASSERT_TRUE(testserver_wait_event(&server, TESTSERVER_EVENT_CONNECT, 1, 30));
    // The client has applied the state data (the team menu is open) when it logs the map's size;
    // its console is stderr.
    ASSERT_TRUE(e2e::wait_text(client.err_path, "map data was", 60)) << "the map never arrived";
    // The start screen keeps the keys until the connection has had its first second.
    ASSERT_TRUE(e2e::wait_text(client.err_path, "successful", 30)) << "the game screen never came";

    // Team 1 of the menu, then weapon 1: the join.
    e2e::key(window, "1");
    e2e::key(window, "1");
    ASSERT_TRUE(testserver_wait_for(&server, PACKET_PLAYER_INFO, 20));
    TestServerMessage join;
    ASSERT_TRUE(testserver_log_last(&server, PACKET_PLAYER_INFO, &join));
    PacketPlayerInfo info;
    ASSERT_TRUE(packet_decode_PlayerInfo(join.payload, join.stored, &info));
    EXPECT_EQ(join.length, 12 + strlen(PLAYER_NAME));
    EXPECT_EQ(info.team, 0);
    EXPECT_EQ(info.weapon, 0);
    EXPECT_EQ(info.held_tool, 2);
    EXPECT_EQ(info.score, 0);
    EXPECT_STREQ(info.name, PLAYER_NAME);
    EXPECT_EQ(testserver_count(&server, PACKET_PLAYER_INFO), 1) << "one join only";

    // Once spawned, the client reports its tool; the tool keys act only in first person, so the
    // block key changing the reported tool shows the spawn put the camera in the player's eyes.
    ASSERT_TRUE(e2e::wait_last_byte(&server, PACKET_HELD_TOOL, 1, 2, 20)) << "no spawn with the gun";
    e2e::key(window, "2");
    EXPECT_TRUE(e2e::wait_last_byte(&server, PACKET_HELD_TOOL, 1, 1, 20)) << "the block key did not switch tools";

    // Chat: the T opens the line on release, so its own letter never enters it.
    e2e::key(window, "t");
    e2e::type(window, "hello");
    e2e::key(window, "Return");
    ASSERT_TRUE(testserver_wait_for(&server, PACKET_CHAT, 20));
    TestServerMessage chat;
    ASSERT_TRUE(testserver_log_last(&server, PACKET_CHAT, &chat));
    ASSERT_EQ(chat.length, 8u);
    EXPECT_EQ(chat.payload[1], 0) << "chat for all players";
    EXPECT_EQ(std::string((const char*)chat.payload + 2, 6), std::string("hello\0", 6));

    // The comma key opens the team menu; 2 asks for the second team.
    e2e::key(window, "comma");
    e2e::key(window, "2");
    ASSERT_TRUE(testserver_wait_for(&server, PACKET_TEAM_CHANGE, 20));
    TestServerMessage change;
    ASSERT_TRUE(testserver_log_last(&server, PACKET_TEAM_CHANGE, &change));
    ASSERT_EQ(change.length, 2u);
    EXPECT_EQ(change.payload[0], info.player_id);
    EXPECT_EQ(change.payload[1], 1);

    // ESCAPE asks, Y leaves: back on the start screen, the connection is closed.
    e2e::key(window, "Escape");
    e2e::key(window, "y");
    EXPECT_TRUE(testserver_wait_event(&server, TESTSERVER_EVENT_DISCONNECT, 1, 20))
        << "the server saw no disconnect";
    EXPECT_TRUE(e2e::running(client)) << "leaving the game must not end the program";
}

} // namespace
