// The settings and controls screens of the real program through X input: a volume changed and
// applied is still the volume after a restart, and Jump rebound on the controls screen to G makes the
// player jump on G in a game against the test server. Positions are those of the 800 x 600 window:
// rows are 24 pixels apart from y 34 down, the editor column spans x 489..651.
#include "e2e/e2e_game.h"
#include "e2e/e2e_util.h"
#include "net/packets.h"
#include "server_lib.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

namespace {

using e2e::now_seconds;

const std::vector<std::string> program_env = {"ASAN_OPTIONS=detect_leaks=0"};

constexpr int SETTINGS_TAB_X = 267, CONTROLS_TAB_X = 386, TAB_Y = 15;
constexpr int EDITOR_X = 570;

int row_y(int row) { return 34 + row * 24 + 10; }

// The value of key in config.ini's text, or "" when the key is absent.
std::string ini_value(const std::string& text, const std::string& key) {
    size_t at = 0;
    while ((at = text.find(key, at)) != std::string::npos) {
        bool line_start = at == 0 || text[at - 1] == '\n';
        size_t eq = text.find('=', at);
        size_t end = text.find_first_of("\r\n", at);
        if (line_start && eq != std::string::npos && eq < end &&
            text.find_first_not_of(' ', at + key.size()) == eq) {
            size_t v = text.find_first_not_of(' ', eq + 1);
            std::string value = text.substr(v, end - v);
            // An inline comment (" ; volume 0..10") is no part of the value.
            size_t comment = value.find(" ;");
            if (comment != std::string::npos) value.erase(comment);
            value.erase(value.find_last_not_of(" \t") + 1);
            return value;
        }
        at += key.size();
    }
    return "";
}

// Polls (bounded) until config.ini holds value for key.
bool wait_ini(const e2e::GameDir& dir, const std::string& key, const std::string& value, double seconds) {
    const double end = now_seconds() + seconds;
    while (now_seconds() < end) {
        if (ini_value(e2e::read_file(dir.file("config.ini")), key) == value) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

// A click, handled before anything sent after it.
void click(const e2e::GameDir& dir, const std::string& window, int x, int y) {
    e2e::click(window, x, y);
    ASSERT_TRUE(e2e::frame_sync(dir, window));
}

void apply_settings(const e2e::GameDir& dir, const std::string& window) { click(dir, window, EDITOR_X, row_y(20)); }

TEST(SettingsE2e, AnAppliedVolumeIsKeptAfterARestart) {
    e2e::GameDir dir;
    ASSERT_EQ(ini_value(e2e::read_file(dir.file("config.ini")), "vol"), "10");
    {
        e2e::Process p = e2e::spawn(dir.path, dir.file("cobblefort"), {}, program_env);
        std::string win = e2e::wait_window("Cobblefort", 60);
        ASSERT_FALSE(win.empty()) << e2e::read_file(p.err_path);
        ASSERT_TRUE(e2e::frame_sync(dir, win));
        click(dir, win, SETTINGS_TAB_X, TAB_Y);
        // The volume slider (row 4) dragged past its left end: 0.
        // Each step in frames of its own: the press must find the mouse over the slider.
        const std::string y = std::to_string(row_y(4));
        for (const std::string& step : {"mousemove --window " + win + " " + std::to_string(EDITOR_X) + " " + y,
                                        std::string("mousedown 1"), "mousemove --window " + win + " 300 " + y,
                                        std::string("mouseup 1")}) {
            e2e::run("xdotool " + step);
            ASSERT_TRUE(e2e::frame_sync(dir, win)) << step;
        }
        EXPECT_EQ(ini_value(e2e::read_file(dir.file("config.ini")), "vol"), "10") << "nothing written before Apply";
        apply_settings(dir, win);
        EXPECT_TRUE(wait_ini(dir, "vol", "0", 10)) << e2e::read_file(dir.file("config.ini"));
        e2e::stop(p);
        EXPECT_EQ(p.exit_status, 0) << e2e::read_file(p.err_path);
    }
    // Started again, the program holds the volume it read: applying without a change writes it back
    // (the line removed here shows the file was written anew).
    std::string text = e2e::read_file(dir.file("config.ini"));
    size_t at = text.find("show_fps");
    ASSERT_NE(at, std::string::npos);
    text.erase(at, text.find('\n', at) + 1 - at);
    std::ofstream(dir.file("config.ini"), std::ios::binary) << text;
    ASSERT_EQ(ini_value(text, "show_fps"), "");
    {
        e2e::Process p = e2e::spawn(dir.path, dir.file("cobblefort"), {}, program_env);
        std::string win = e2e::wait_window("Cobblefort", 60);
        ASSERT_FALSE(win.empty()) << e2e::read_file(p.err_path);
        ASSERT_TRUE(e2e::frame_sync(dir, win));
        click(dir, win, SETTINGS_TAB_X, TAB_Y);
        apply_settings(dir, win);
        EXPECT_TRUE(wait_ini(dir, "show_fps", "0", 10)) << e2e::read_file(dir.file("config.ini"));
        EXPECT_EQ(ini_value(e2e::read_file(dir.file("config.ini")), "vol"), "0");
        e2e::stop(p);
        EXPECT_EQ(p.exit_status, 0) << e2e::read_file(p.err_path);
    }
}

// Polls (bounded) until the last key state the client sent has the bits of mask as in value.
bool wait_key_bits(TestServer* server, uint8_t mask, uint8_t value, double seconds) {
    const double end = now_seconds() + seconds;
    while (now_seconds() < end) {
        TestServerMessage m;
        if (testserver_log_last(server, PACKET_KEY_STATE, &m) && m.stored > 1 && (m.payload[1] & mask) == value)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

TEST(SettingsE2e, JumpReboundToGJumpsOnGInAGame) {
    e2e::GameDir dir;
    ASSERT_EQ(ini_value(e2e::read_file(dir.file("config.ini")), "jump"), "32");
    {
        e2e::Process p = e2e::spawn(dir.path, dir.file("cobblefort"), {}, program_env);
        std::string win = e2e::wait_window("Cobblefort", 60);
        ASSERT_FALSE(win.empty()) << e2e::read_file(p.err_path);
        ASSERT_TRUE(e2e::frame_sync(dir, win));
        click(dir, win, CONTROLS_TAB_X, TAB_Y);
        // Below the message row, collapse "Block", "Game" and "Information": "Movement" follows
        // on row 4, Jump on row 8.
        for (int row = 1; row < 4; row++)
            click(dir, win, 140, row_y(row));
        // The editor then waits for a key, which the screenshot key of frame_sync would be: G is
        // pressed again until the file holds it, since the first press may come in the click's frame.
        e2e::click(win, EDITOR_X, row_y(8));
        bool bound = false;
        for (int k = 0; k < 10 && !bound; k++) {
            e2e::key(win, "g");
            bound = wait_ini(dir, "jump", "71", 1);
        }
        EXPECT_TRUE(bound) << e2e::read_file(dir.file("config.ini"));
        e2e::stop(p);
        EXPECT_EQ(p.exit_status, 0) << e2e::read_file(p.err_path);
    }

    TestServer server{};
    TestServerOptions options;
    ASSERT_TRUE(testserver_start(&server, options));
    const std::string address = "-" + e2e::server_address(&server);
    e2e::Process client =
        e2e::spawn(dir.path, dir.file("cobblefort"), {address}, {"ASAN_OPTIONS=detect_leaks=0", e2e::capture_sound(dir)});
    std::string win = e2e::wait_window("Cobblefort", 60);
    bool ok = !win.empty() && e2e::wait_text(client.err_path, "map data was", 60) &&
              e2e::wait_text(client.err_path, "successful", 30);
    EXPECT_TRUE(ok) << "no game screen";
    if (ok) {
        e2e::key(win, "1");
        e2e::key(win, "1");
        EXPECT_TRUE(e2e::wait_last_byte(&server, PACKET_HELD_TOOL, 1, 2, 20)) << "no spawn";
        constexpr uint8_t JUMP = 1 << 4;
        // Space held over a frame of its own, then G. Key states go out in order, so once G's jump
        // has arrived, a jump of Space would have arrived before it: there is exactly one.
        e2e::key_down(win, "space");
        EXPECT_TRUE(e2e::frame_sync(dir, win));
        e2e::key_up(win, "space");
        EXPECT_TRUE(e2e::frame_sync(dir, win));
        e2e::key_down(win, "g");
        EXPECT_TRUE(wait_key_bits(&server, JUMP, JUMP, 10)) << "G did not jump";
        e2e::key_up(win, "g");
        EXPECT_TRUE(wait_key_bits(&server, JUMP, 0, 10));
        int jumps = 0;
        for (int i = 0; i < testserver_log_count(&server); i++) {
            TestServerMessage m;
            jumps += testserver_log_get(&server, i, &m) && m.id == PACKET_KEY_STATE && m.stored > 1 && (m.payload[1] & JUMP);
        }
        EXPECT_EQ(jumps, 1) << "Space still jumps";
    }
    e2e::stop(client);
    if (HasFailure()) {
        fprintf(stderr, "---- client stderr\n%s\n", e2e::read_file(client.err_path).c_str());
        testserver_log_dump(&server, stderr);
    }
    testserver_stop(&server);
}

} // namespace
