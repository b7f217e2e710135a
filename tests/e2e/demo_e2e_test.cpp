// Recording a game and watching it again, in the real program: the record_games setting against the
// test server with bots, the "REC" mark, the recording opened from the start screen's address field
// with its timeline and keys, and a path typed into the address field; a file written by a script here, not by the client, plays; a file cut
// short is refused with its reason in the start screen's dialog.
#include "e2e_util.h"
#include "server_lib.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace e2e;

namespace {

const std::vector<std::string> program_env = {"ASAN_OPTIONS=detect_leaks=0"};

// Red pixels of the "REC" mark in the top left corner of the 800 x 600 window.
long rec_pixels(const Image& img) {
    long n = 0;
    for (unsigned y = 0; y < 40 && y < img.height; y++)
        for (unsigned x = 0; x < 80 && x < img.width; x++) {
            const unsigned char* p = img.at(x, y);
            if (p[0] > 200 && p[1] < 60 && p[2] < 60) n++;
        }
    return n;
}

// Yellow pixels of the timeline's played part, along the bottom of the window.
long timeline_pixels(const Image& img) {
    long n = 0;
    for (unsigned y = img.height > 60 ? img.height - 60 : 0; y < img.height; y++)
        for (unsigned x = 0; x < img.width; x++) {
            const unsigned char* p = img.at(x, y);
            if (p[0] > 230 && p[1] > 230 && p[2] < 90) n++;
        }
    return n;
}

int occurrences(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
}

// What the program wrote to its log files (its standard error repeats every line).
std::string log_files(const GameDir& dir) {
    std::string text;
    for (const std::string& name : list_dir(dir.file("logs"))) text += read_file(dir.file("logs/" + name));
    return text;
}

// Waits (bounded, polling the log file) until the program has logged `what` at least n times.
bool wait_log_count(const GameDir& dir, const std::string& what, int n, double seconds) {
    const double until = now_seconds() + seconds;
    do {
        if (occurrences(log_files(dir), what) >= n) return true;
        sleep_seconds(0.1);
    } while (now_seconds() < until);
    return false;
}

// Yellow pixels of "Click to switch players" along the top, which shows while a player is followed.
long follow_hint_pixels(const Image& img) {
    long n = 0;
    for (unsigned y = 0; y < 30 && y < img.height; y++)
        for (unsigned x = 250; x < 550 && x < img.width; x++) {
            const unsigned char* p = img.at(x, y);
            if (p[0] > 220 && p[1] > 220 && p[2] < 60) n++;
        }
    return n;
}

// Keeps a screenshot for the report when COBBLEFORT_SHOTS names a folder.
void keep(const std::string& shot, const std::string& name) {
    const char* folder = getenv("COBBLEFORT_SHOTS");
    if (folder && *folder && !shot.empty()) run("cp '" + shot + "' '" + std::string(folder) + "/" + name + "'");
}

class DemoE2e : public ::testing::Test {
  protected:
    GameDir dir;
    Process client;
    TestServer server;
    void TearDown() override {
        stop(client);
        if (HasFailure()) {
            e2e::print_log_tail(dir, client);
        }
        testserver_stop(&server);
    }
    std::string window() { return wait_own_window(client, 60); }
};

TEST_F(DemoE2e, AGameRecordedWithTheSettingIsWatchedFromTheStartScreen) {
    const std::string map = read_file(dir.file("maps/demo.vxl"));
    ASSERT_FALSE(map.empty());
    TestServerOptions o;
    o.map_data = reinterpret_cast<const uint8_t*>(map.data());
    o.map_length = map.size();
    o.bots = 2;
    ASSERT_TRUE(testserver_start(&server, o));
    set_client_option(dir, "record_games", "1");
    const std::string address = "gsp://127.0.0.1:" + std::to_string(testserver_port(&server));
    client = spawn(dir.path, dir.file("cobblefort"), {"-" + address}, program_env);
    ASSERT_TRUE(wait_log(dir, client, "Recording to demos/", 90)) << "the game was not recorded";
    ASSERT_TRUE(wait_log(dir, client, "Connection to " + address + " successful", 60));
    const std::string win = window();
    ASSERT_FALSE(win.empty());
    ASSERT_TRUE(wait_log(dir, client, "Bot2 joined", 30)) << "the bots were not announced";
    Image img;
    std::string shot = screenshot(dir, win);
    ASSERT_TRUE(load_png(shot, &img));
    keep(shot, "recording_rec_mark.png");
    EXPECT_GT(rec_pixels(img), 40) << "no REC mark while recording";

    // The record key ends the recording and starts another, which begins with the map.
    key(win, "F8");
    ASSERT_TRUE(wait_log(dir, client, "Recording saved as demos/", 30));
    shot = screenshot(dir, win);
    ASSERT_TRUE(load_png(shot, &img));
    EXPECT_EQ(rec_pixels(img), 0) << "the REC mark stayed";
    key(win, "F8");
    ASSERT_TRUE(wait_log_count(dir, "Recording to demos/", 2, 30));

    // Leaving the game finishes the file; the start screen lists it.
    key(win, "Escape");
    key(win, "y");
    ASSERT_TRUE(wait_log_count(dir, "Recording saved as demos/", 2, 30));
    const std::string log = log_files(dir);
    const std::string said = "Recording saved as ";
    const size_t at = log.rfind(said);
    ASSERT_NE(at, std::string::npos);
    const size_t end = log.find(".demo", at);
    ASSERT_NE(end, std::string::npos);
    const std::string path = log.substr(at + said.size(), end + 5 - at - said.size());
    ASSERT_TRUE(file_exists(dir.file(path)));
    ASSERT_EQ(list_dir(dir.file("demos")).size(), 2u);
    shot = screenshot(dir, win);
    ASSERT_TRUE(load_png(shot, &img));
    EXPECT_TRUE(shows_start_screen(img));
    keep(shot, "start_screen_recordings.png");

    // Clicked in the list of recordings (its first row, the newest, under the panel's line), the
    // file that the record key started plays: the timeline shows, the keys seek.
    click(win, 215, 91);
    ASSERT_TRUE(wait_log(dir, client, "Replaying " + path, 30)) << path;
    ASSERT_TRUE(wait_log(dir, client, "Bot1 joined", 30)) << "the recorded players did not come";
    shot = screenshot(dir, win);
    ASSERT_TRUE(load_png(shot, &img));
    keep(shot, "replay_timeline.png");
    EXPECT_FALSE(shows_start_screen(img));
    EXPECT_GT(timeline_pixels(img), 20) << "no timeline";
    key(win, "Up");
    key(win, "Right");
    ASSERT_TRUE(wait_log(dir, client, "Replay at ", 30)) << "the skip key did not seek";
    // At the end (the skip went past it) the players are there. The free camera follows nobody; a
    // click looks through the next player's eyes.
    shot = screenshot(dir, win);
    ASSERT_TRUE(load_png(shot, &img));
    EXPECT_EQ(follow_hint_pixels(img), 0);
    click(win, 400, 300);
    shot = screenshot(dir, win);
    ASSERT_TRUE(load_png(shot, &img));
    keep(shot, "replay_through_a_players_eyes.png");
    EXPECT_GT(follow_hint_pixels(img), 50) << "no player followed after the click";
    key(win, "F4");
    shot = screenshot(dir, win);
    keep(shot, "replay_behind_a_player.png");
    key(win, "Home");
    ASSERT_TRUE(wait_log(dir, client, "Replay at 0.0 s", 30)) << "Home did not go back to the start";
}

// A recording made by this script from the format alone: the flat map, two players walking.
constexpr const char* WRITE_DEMO = R"(python3 - <<'EOF'
import struct, zlib
vxl = (bytes([0, 63, 63, 0]) + struct.pack("<I", 0x7F674028)) * (512 * 512)
stream = zlib.compress(vxl)
state = bytes([3, 100, 150, 200, 255, 0, 0, 0, 255, 0]) + b"Blue".ljust(10, b"\0") + b"Green".ljust(10, b"\0") + bytes([0]) + bytes(52)
msgs = [(0.0, bytes([18]) + struct.pack("<I", len(stream)))]
msgs += [(0.1, bytes([19]) + stream[i:i + 8192]) for i in range(0, len(stream), 8192)]
msgs += [(0.2, bytes([15]) + state)]
msgs += [(0.5, bytes([12, 0, 0, 0]) + struct.pack("<fff", 250.0, 256.0, 60.0) + b"Walker"),
         (0.5, bytes([12, 1, 0, 1]) + struct.pack("<fff", 262.0, 256.0, 60.0) + b"Runner")]
msgs += [(0.5 + k / 10, bytes([2]) + struct.pack("<6f", 250.0 + k / 5, 256.0, 60.0, 1, 0, 0) +
          struct.pack("<6f", 262.0, 256.0 + k / 2, 60.0, 0, 1, 0)) for k in range(1, 100)]
data = bytes([1, 3]) + b"".join(struct.pack("<fH", t, len(m)) + m for (t, m) in msgs)
open("script.demo", "wb").write(data)
open("cut.demo", "wb").write(data[:len(data) // 3])
EOF
)";

TEST_F(DemoE2e, AFileWrittenByAScriptPlaysAndACutFileIsRefusedWithItsReason) {
    int status = -1;
    run("cd '" + dir.path + "' && " + WRITE_DEMO, &status);
    ASSERT_EQ(status, 0);
    ASSERT_TRUE(file_exists(dir.file("script.demo")) && file_exists(dir.file("cut.demo")));
    client = spawn(dir.path, dir.file("cobblefort"), {"--replay", "script.demo"}, program_env);
    ASSERT_TRUE(wait_log(dir, client, "Replaying script.demo", 60)) << "--replay did not open the file";
    ASSERT_TRUE(wait_log(dir, client, "Runner joined the Green team", 30));
    const std::string win = wait_window("Cobblefort v0.1.5 - script.demo", 30);
    ASSERT_FALSE(win.empty());
    Image img;
    std::string shot = screenshot(dir, win);
    ASSERT_TRUE(load_png(shot, &img));
    keep(shot, "replay_script_file.png");
    EXPECT_FALSE(shows_start_screen(img));
    EXPECT_GT(timeline_pixels(img), 0) << "no timeline";

    key(win, "Escape");
    key(win, "y");
    ASSERT_TRUE(wait_log(dir, client, "Replay of script.demo ended", 30));
    click(win, 300, 38);
    type(win, "cut.demo");
    key(win, "Return");
    ASSERT_TRUE(wait_log(dir, client, "Cannot open the recording - Reason: cut.demo: ", 30));
    shot = screenshot(dir, win);
    ASSERT_TRUE(load_png(shot, &img));
    keep(shot, "cut_file_refused.png");
    EXPECT_TRUE(shows_dialog(img)) << "the reason is not on screen";
}

} // namespace
