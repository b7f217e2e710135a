// The real program against the test server on 127.0.0.1: the connection with protocol 3 (and 4
// after a refusal), the map download and the world drawn under the server's sky, kicks that return
// to the start screen with their reason, a server that goes away, one that is not there at all
// (the window keeps drawing while it waits), a map the client cannot use, and map files that are
// no maps.
#include "e2e/e2e_game.h"
#include "e2e/e2e_util.h"
#include "net/packets.h"
#include "server_lib.h"
#include "world/world.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using e2e::dialog_pixels;
using e2e::DialogPixels;
using e2e::shows_dialog;
using e2e::shows_start_screen;

using e2e::now_seconds;
using e2e::program_log;
using e2e::wait_log;
using e2e::wait_own_window;

const std::vector<std::string> program_env = {"ASAN_OPTIONS=detect_leaks=0"};

// A sky no menu uses, so the game view cannot be mistaken for the start screen.
constexpr uint8_t FOG_RED = 180, FOG_GREEN = 90, FOG_BLUE = 200;

// The console time stamp ("%H:%M:%S") of the first line of the console output containing text, as
// seconds of the day; -1 if absent.
double console_time_of(const std::string& console, const std::string& text) {
    size_t at = console.find(text);
    if (at == std::string::npos) return -1;
    size_t line = console.rfind('\n', at);
    line = line == std::string::npos ? 0 : line + 1;
    int h, m, sec;
    if (sscanf(console.c_str() + line, "%d:%d:%d", &h, &m, &sec) != 3) return -1;
    return h * 3600.0 + m * 60.0 + sec;
}

bool near(const unsigned char* px, uint8_t r, uint8_t g, uint8_t b) {
    return std::abs(px[0] - r) <= 3 && std::abs(px[1] - g) <= 3 && std::abs(px[2] - b) <= 3;
}

// Share of pixels in the box that show the fog colour.
double fog_share(const e2e::Image& img, unsigned x0, unsigned y0, unsigned x1, unsigned y1) {
    long fog = 0, all = 0;
    for (unsigned y = y0; y < y1 && y < img.height; y++)
        for (unsigned x = x0; x < x1 && x < img.width; x++, all++)
            fog += near(img.at(x, y), FOG_RED, FOG_GREEN, FOG_BLUE);
    return all ? double(fog) / double(all) : 0.0;
}

// Distinct colours, in 4 bits per channel: a drawn landscape has many, a cleared screen one.
int colour_count(const e2e::Image& img) {
    std::vector<bool> seen(4096);
    int n = 0;
    for (unsigned y = 0; y < img.height; y++)
        for (unsigned x = 0; x < img.width; x++) {
            const unsigned char* px = img.at(x, y);
            int key = (px[0] >> 4) << 8 | (px[1] >> 4) << 4 | px[2] >> 4;
            if (!seen[key]) n++;
            seen[key] = true;
        }
    return n;
}

// Light text pixels of one band of the dialog (rows y0..y1, the dialog's columns at 800 x 600).
std::vector<bool> text_mask(const e2e::Image& img, unsigned y0, unsigned y1) {
    std::vector<bool> mask;
    for (unsigned y = y0; y < y1 && y < img.height; y++)
        for (unsigned x = 250; x < 550 && x < img.width; x++) {
            const unsigned char* px = img.at(x, y);
            mask.push_back(px[0] > 200 && px[1] > 200 && px[2] > 200);
        }
    return mask;
}
long mask_difference(const std::vector<bool>& a, const std::vector<bool>& b) {
    long n = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); i++)
        n += a[i] != b[i];
    return n;
}
// The rows of the dialog's title and of its "Reason:" line.
constexpr unsigned TITLE_ROWS[2] = {252, 270}, REASON_ROWS[2] = {279, 299};


class NetworkE2e : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(e2e::serve_demo_map(dir, &map, &options)) << "the game folder has no demo map";
        options.fog_red = FOG_RED;
        options.fog_green = FOG_GREEN;
        options.fog_blue = FOG_BLUE;
    }
    void TearDown() override {
        e2e::stop(client);
        if (HasFailure()) {
            fprintf(stderr, "---- client log (tail)\n%s\n---- server\n",
                    tail(program_log(dir, client)).c_str());
            testserver_log_dump(&server, stderr);
        }
        testserver_stop(&server);
    }
    static std::string tail(const std::string& s) { return s.size() > 6000 ? s.substr(s.size() - 6000) : s; }

    void start_server() { ASSERT_TRUE(testserver_start(&server, options)); }
    std::string address() const { return e2e::server_address(&server); }
    void start_client() {
        client = e2e::spawn(dir.path, dir.file("cobblefort"), {"-" + address()}, program_env);
    }

    // Waits until the command-line connection has finished its first second and the game screen is up.
    void wait_connected() {
        ASSERT_TRUE(wait_log(dir, client, "Connection to " + address() + " successful", 90))
            << "the client never finished connecting";
        window = wait_own_window(client, 30);
        ASSERT_FALSE(window.empty()) << "no window";
    }

    e2e::Image shot() {
        e2e::Image img = e2e::shot(dir, window);
        EXPECT_GT(img.width, 0u) << "F5 wrote no screenshot";
        return img;
    }

    e2e::GameDir dir;
    std::string map;
    TestServerOptions options;
    TestServer server{};
    e2e::Process client;
    std::string window;
};

TEST_F(NetworkE2e, ConnectsWithProtocol3DownloadsTheMapAndDrawsItUnderTheServersSky) {
    start_server();
    start_client();
    wait_connected();
    if (HasFatalFailure()) return;

    // One connection, with protocol 3, and the whole stream arrived.
    TestServerEvent first;
    ASSERT_TRUE(testserver_event_get(&server, 0, &first));
    EXPECT_EQ(first.kind, TESTSERVER_EVENT_CONNECT);
    EXPECT_EQ(first.data, 3u);
    // The attempt counts as made after its first second; a slow machine may still be receiving the
    // map then.
    const std::string size_line =
        "map data was " + std::to_string(testserver_map_stream_bytes(&server)) + " bytes";
    EXPECT_TRUE(wait_log(dir, client, size_line, 30)) << "expected \"" << size_line << "\"";
    // The long map start asks the cache; a fresh game folder has no copy.
    TestServerMessage cache;
    ASSERT_TRUE(testserver_wait_for(&server, PACKET_MAP_CACHE_HIT, 10));
    ASSERT_TRUE(testserver_log_last(&server, PACKET_MAP_CACHE_HIT, &cache));
    EXPECT_EQ(cache.length, 1u);
    EXPECT_EQ(cache.payload[0], 0);

    // After the state data the map overview: the downloaded map seen from above, not the start screen.
    e2e::Image before_join = shot();
    ASSERT_GT(before_join.width, 0u);
    EXPECT_FALSE(shows_start_screen(before_join));
    const unsigned w = before_join.width, h = before_join.height;
    EXPECT_LT(fog_share(before_join, 0, 0, w, h), 0.5) << "the overview shows sky instead of the map";
    EXPECT_GT(colour_count(before_join), 100) << "the overview is not a drawn map";

    // Join the first team with the first weapon; the first-person view looks along the horizon,
    // so the sky fills the top and the map the bottom of the screen.
    std::string why;
    ASSERT_TRUE(e2e::join_game(dir, &server, client, window, "1", &why)) << why;
    e2e::Image joined = shot();
    ASSERT_GT(joined.width, 0u);
    EXPECT_GT(fog_share(joined, w / 4, 2, 3 * w / 4, h / 20), 0.8) << "no sky above the horizon";
    EXPECT_LT(fog_share(joined, w / 4, 3 * h / 4, 3 * w / 4, h - 2), 0.5) << "no terrain below the horizon";

    // The program leaves when asked; the server sees the disconnect.
    e2e::stop(client);
    EXPECT_EQ(client.exit_status, 0);
    EXPECT_TRUE(testserver_wait_event(&server, TESTSERVER_EVENT_DISCONNECT, 1, 10))
        << "the server saw no disconnect";
}

TEST_F(NetworkE2e, RefusedProtocol3IsRetriedWithProtocol4) {
    options.refuse_protocol_3 = true;
    start_server();
    start_client();
    wait_connected();
    if (HasFatalFailure()) return;

    ASSERT_GE(testserver_event_count(&server), 3);
    const struct {
        TestServerEventKind kind;
        uint32_t data;
    } expected[] = {{TESTSERVER_EVENT_CONNECT, 3}, {TESTSERVER_EVENT_KICK, 3}, {TESTSERVER_EVENT_CONNECT, 4}};
    for (int i = 0; i < 3; i++) {
        TestServerEvent e;
        ASSERT_TRUE(testserver_event_get(&server, i, &e));
        EXPECT_EQ(e.kind, expected[i].kind) << i;
        EXPECT_EQ(e.data, expected[i].data) << i;
    }
    EXPECT_TRUE(wait_log(dir, client, "map data was", 30));
    std::string log = program_log(dir, client);
    size_t refused = log.find("server disconnected! reason: Wrong protocol");
    size_t loaded = log.find("map data was");
    EXPECT_NE(refused, std::string::npos) << "the first attempt's reason is not in the log";
    EXPECT_NE(loaded, std::string::npos);
    EXPECT_LT(refused, loaded) << "the refusal came after the map";
    EXPECT_EQ(log.find("Error: Connection failed"), std::string::npos);
    EXPECT_TRUE(e2e::running(client)) << "the client should stay in the game";
}

struct KickCase {
    const char* what;
    uint32_t code;
    const char* reason;   // sent as a type-2 chat from player 255 before the disconnect
    bool after_map;       // the server's own timer instead of a kick on demand
    const char* expected; // the reason as the client logs it
};

TEST_F(NetworkE2e, KickReturnsToTheStartScreenWithTheReason) {
    const KickCase cases[] = {
        {"code only", 10, nullptr, false, "Kicked"},
        {"another code", 4, nullptr, false, "Server full"},
        // Only 16 characters of a server's reason text are kept.
        {"reason text after the map", 10, "Spawn camping is not allowed", true, "Spawn camping is"},
    };
    // Per case, the text of the dialog's title and reason rows: one title, three reasons.
    std::vector<std::vector<bool>> titles, reasons;
    for (const KickCase& k : cases) {
        SCOPED_TRACE(k.what);
        TestServer s{};
        TestServerOptions o = options;
        if (k.after_map) {
            // After the client's first second, which a disconnect would turn into a failed attempt.
            o.kick_after_map_seconds = 3;
            o.kick_code = k.code;
            o.kick_reason = k.reason;
        }
        ASSERT_TRUE(testserver_start(&s, o));
        e2e::GameDir d;
        const std::string addr = "gsp://127.0.0.1:" + std::to_string(testserver_port(&s));
        e2e::Process p = e2e::spawn(d.path, d.file("cobblefort"), {"-" + addr}, program_env);
        bool connected = wait_log(d, p, "Connection to " + addr + " successful", 90);
        std::string win = wait_own_window(p, 30);
        if (connected && !win.empty() && !k.after_map) testserver_kick(&s, -1, k.code, k.reason);
        const std::string line = std::string("server disconnected! reason: ") + k.expected + "\n";
        bool kicked = connected && wait_log(d, p, line, 30);
        // Logged when the dialog opens, from the record it draws.
        const std::string shown = std::string("Disconnected from server - Reason: ") + k.expected + "\n";
        bool dialog_logged = kicked && wait_log(d, p, shown, 10);
        e2e::Image img;
        std::string path = kicked ? e2e::screenshot(d, win) : "";
        // Still there a few seconds later: it stays until dismissed; Escape dismisses it.
        e2e::Image later, dismissed;
        std::string later_path = kicked ? e2e::screenshot(d, win) : "";
        if (kicked) e2e::key(win, "Escape");
        std::string dismissed_path = kicked ? e2e::screenshot(d, win) : "";
        bool alive = e2e::running(p);
        e2e::stop(p);
        testserver_stop(&s);

        EXPECT_TRUE(connected);
        ASSERT_FALSE(win.empty());
        EXPECT_TRUE(kicked) << "expected \"" << line << "\" in the log:\n" << program_log(d, p);
        EXPECT_TRUE(alive) << "a kick must not end the program";
        ASSERT_FALSE(path.empty());
        ASSERT_TRUE(e2e::load_png(path, &img));
        EXPECT_TRUE(shows_start_screen(img)) << "the kicked client is not on the start screen";
        EXPECT_TRUE(dialog_logged) << "expected \"" << shown << "\" in the log";
        EXPECT_TRUE(shows_dialog(img)) << "no reason dialog on the start screen: " << path;
        titles.push_back(text_mask(img, TITLE_ROWS[0], TITLE_ROWS[1]));
        reasons.push_back(text_mask(img, REASON_ROWS[0], REASON_ROWS[1]));
        ASSERT_TRUE(e2e::load_png(later_path, &later));
        EXPECT_TRUE(shows_dialog(later)) << "the dialog went away by itself: " << later_path;
        ASSERT_TRUE(e2e::load_png(dismissed_path, &dismissed));
        EXPECT_FALSE(shows_dialog(dismissed)) << "Escape did not dismiss the dialog: " << dismissed_path;
        EXPECT_TRUE(shows_start_screen(dismissed));
        EXPECT_EQ(p.exit_status, 0);
    }
    // The same title over each reason, and each reason drawn differently: the text is the reason's.
    ASSERT_EQ(reasons.size(), 3u);
    for (size_t i = 0; i < 3; i++)
        for (size_t j = i + 1; j < 3; j++) {
            EXPECT_EQ(mask_difference(titles[i], titles[j]), 0) << i << " " << j;
            EXPECT_GT(mask_difference(reasons[i], reasons[j]), 100) << i << " " << j;
        }
}

TEST_F(NetworkE2e, ServerShutdownReturnsToTheStartScreen) {
    start_server();
    start_client();
    wait_connected();
    if (HasFatalFailure()) return;
    testserver_stop(&server);
    EXPECT_TRUE(wait_log(dir, client, "server disconnected! reason: Server shutdown\n", 30));
    e2e::Image img = shot();
    ASSERT_GT(img.width, 0u);
    EXPECT_TRUE(shows_start_screen(img));
    EXPECT_TRUE(e2e::running(client));
}

TEST_F(NetworkE2e, AMapFileOpenedAfterAGameIsDrawnUnderNothingOfTheServer) {
    start_server();
    start_client();
    wait_connected();
    if (HasFatalFailure()) return;
    std::string why;
    ASSERT_TRUE(e2e::join_game(dir, &server, client, window, "1", &why)) << why;
    const e2e::Image joined = shot();
    ASSERT_GT(joined.width, 0u);
    const unsigned w = joined.width, h = joined.height;
    ASSERT_GT(fog_share(joined, w / 4, 2, 3 * w / 4, h / 20), 0.8) << "the game is not played under the server's sky";

    // The server goes; from the start screen the player opens the demo map as a file.
    testserver_stop(&server);
    ASSERT_TRUE(wait_log(dir, client, "server disconnected! reason: Server shutdown\n", 30));
    e2e::key(window, "Escape"); // the dialog with the reason
    e2e::click(window, 300, 38);
    for (int i = 0; i < 40; i++) // the server's address in the field
        e2e::key(window, "BackSpace");
    e2e::type(window, "maps/demo.vxl");
    e2e::key(window, "Return");
    ASSERT_FALSE(e2e::wait_window("Cobblefort v" CF_VERSION " - maps/demo.vxl", 20).empty())
        << "the map file was not opened: " << program_log(dir, client);
    const e2e::Image offline = e2e::wait_still(dir, window);
    ASSERT_GT(offline.width, 0u) << "the view never came to rest";
    EXPECT_FALSE(shows_start_screen(offline));
    EXPECT_GT(colour_count(offline), 100) << "the map file is not drawn";
    EXPECT_LT(fog_share(offline, 0, 0, w, h), 0.01) << "the map file is drawn under the last server's sky";
}

TEST_F(NetworkE2e, AbsentServerGivesNoResponseOnTheStartScreenWhileTheWindowKeepsDrawing) {
    // A port that was just served and is now closed: nothing answers there.
    start_server();
    const std::string addr = address();
    testserver_stop(&server);
    client = e2e::spawn(dir.path, dir.file("cobblefort"), {"-" + addr}, program_env);
    window = wait_own_window(client, 60);
    ASSERT_FALSE(window.empty());
    ASSERT_TRUE(wait_log(dir, client, "Connecting to 127.0.0.1 at port", 30));
    // The window answers its screenshot key while it waits: the frame is not blocked.
    e2e::Image waiting = shot();
    ASSERT_GT(waiting.width, 0u);
    EXPECT_TRUE(shows_start_screen(waiting));
    EXPECT_TRUE(shows_dialog(waiting)) << "no \"Connecting to\" dialog while connecting";
    const std::string failed_line = "Could not connect to " + addr + ": No response\n";
    EXPECT_TRUE(e2e::running(client));
    ASSERT_TRUE(wait_log(dir, client, failed_line, 30)) << "the attempt never ended";
    EXPECT_TRUE(wait_log(dir, client, "Connection failed - Reason: No response\n", 10));
    e2e::Image failed = shot();
    ASSERT_GT(failed.width, 0u);
    EXPECT_TRUE(shows_start_screen(failed));
    EXPECT_TRUE(shows_dialog(failed)) << "the reason is not on the start screen";
    EXPECT_GT(mask_difference(text_mask(waiting, TITLE_ROWS[0], TITLE_ROWS[1]),
                              text_mask(failed, TITLE_ROWS[0], TITLE_ROWS[1])),
              50)
        << "the dialog while connecting and the one after the failure have the same title";
    EXPECT_TRUE(e2e::running(client)) << "a failed connection must not end the program";

    const std::string console = e2e::read_file(client.err_path);
    EXPECT_LT(console.find("Saved screenshot"), console.find("Could not connect"))
        << "the first screenshot was not taken while connecting";
    double connecting = console_time_of(console, "Connecting to 127.0.0.1 at port");
    double gave_up = console_time_of(console, "Could not connect to");
    ASSERT_GE(connecting, 0);
    ASSERT_GE(gave_up, 0);
    if (gave_up < connecting) gave_up += 24 * 3600; // past midnight
    // Two attempts of 2.5 s each without a connect event (the stamps have whole seconds).
    EXPECT_GE(gave_up - connecting, 4.0);
    EXPECT_LE(gave_up - connecting, 15.0);
    EXPECT_EQ(program_log(dir, client).find("server disconnected!"), std::string::npos)
        << "nothing connected, nothing disconnected";
}

TEST_F(NetworkE2e, AddressFieldConnectsWithoutBlockingAndEscapeGivesUp) {
    start_server();
    const std::string addr = address();
    testserver_stop(&server);
    client = e2e::spawn(dir.path, dir.file("cobblefort"), {}, program_env);
    window = wait_own_window(client, 60);
    ASSERT_FALSE(window.empty());
    e2e::click(window, 300, 38); // the address field under the tabs
    e2e::type(window, addr);
    e2e::key(window, "Return");
    ASSERT_TRUE(wait_log(dir, client, "Connecting to 127.0.0.1 at port", 30));
    e2e::Image waiting = shot();
    ASSERT_GT(waiting.width, 0u);
    EXPECT_TRUE(shows_dialog(waiting)) << "no \"Connecting to\" dialog while connecting";
    e2e::key(window, "Escape");
    EXPECT_TRUE(wait_log(dir, client, "cancelled\n", 10)) << "Escape did not give up the attempt";
    e2e::Image img = shot();
    ASSERT_GT(img.width, 0u);
    EXPECT_TRUE(shows_start_screen(img));
    EXPECT_FALSE(shows_dialog(img)) << "a cancel is nothing to explain";
    EXPECT_EQ(program_log(dir, client).find("No response"), std::string::npos);
    // A second attempt to the same silent port, from the address still in the field: once it has
    // failed, the first would have failed before it, had it gone on. Only the second is reported.
    e2e::click(window, 300, 38);
    e2e::key(window, "Return");
    ASSERT_TRUE(wait_log(dir, client, "Could not connect to " + addr + ": No response\n", 30))
        << "the second attempt never ended";
    const std::string console = e2e::read_file(client.err_path);
    int failures = 0;
    for (size_t at = console.find("Could not connect"); at != std::string::npos; at = console.find("Could not connect", at + 1))
        failures++;
    EXPECT_EQ(failures, 1) << "the cancelled attempt went on";
    EXPECT_TRUE(e2e::running(client));
}

TEST_F(NetworkE2e, CorruptMapFromTheServerLeavesWithTheReason) {
    options.map_stream = TESTSERVER_MAP_CORRUPT;
    start_server();
    start_client();
    window = wait_own_window(client, 60);
    ASSERT_FALSE(window.empty());
    const std::string reason = "Map download failed: the data is corrupt or cut short";
    ASSERT_TRUE(wait_log(dir, client, "Leaving the server: " + reason + "\n", 60));
    // The map may end the attempt or, on a slow machine that took longer than the attempt's first
    // second to receive it, the connection just made: the dialog's title says which.
    const std::string failed = "Connection failed - Reason: " + reason + "\n";
    const std::string dropped = "Disconnected from server - Reason: " + reason + "\n";
    EXPECT_TRUE(wait_log(dir, client, "- Reason: " + reason + "\n", 10));
    const std::string log = program_log(dir, client);
    EXPECT_TRUE(log.find(failed) != std::string::npos || log.find(dropped) != std::string::npos) << log;
    EXPECT_TRUE(testserver_wait_event(&server, TESTSERVER_EVENT_DISCONNECT, 1, 10))
        << "the server was not told";
    e2e::Image img = shot();
    ASSERT_GT(img.width, 0u);
    EXPECT_TRUE(shows_start_screen(img));
    EXPECT_TRUE(shows_dialog(img));
    // Protocol 3 was understood: a map the client cannot use is no reason to try 4.
    EXPECT_EQ(testserver_event_count(&server), 2);
    EXPECT_TRUE(e2e::running(client));
}

TEST_F(NetworkE2e, MapFilesThatAreNoMapsAreRefusedWithTheReason) {
    { std::ofstream(dir.file("maps/empty.vxl")); }
    // The demo map cut short: the reason names the column where it ends, as the decoder says.
    std::string cut_shown;
    {
        std::ifstream in(dir.file("maps/demo.vxl"), std::ios::binary);
        std::vector<char> bytes(200000);
        in.read(bytes.data(), (std::streamsize)bytes.size());
        ASSERT_EQ(in.gcount(), (std::streamsize)bytes.size());
        std::ofstream(dir.file("maps/cut.vxl"), std::ios::binary).write(bytes.data(), (std::streamsize)bytes.size());
        char reason[WORLD_LOAD_REASON_SIZE];
        ASSERT_EQ(world_load((const uint8_t*)bytes.data(), bytes.size(), reason, sizeof reason), 0);
        ASSERT_NE(strstr(reason, "before its last column"), nullptr) << reason;
        cut_shown = std::string("Cannot open the map - Reason: maps/cut.vxl: ") + reason;
    }
    const struct {
        const char* path;
        const char* shown; // title and reason as the dialog's log line has them
    } cases[] = {
        {"maps/cut.vxl", cut_shown.c_str()},
        {"maps/missing.vxl", "Cannot open the map - Reason: maps/missing.vxl: the file does not exist"},
        {"maps/empty.vxl", "Cannot open the map - Reason: maps/empty.vxl: the file is empty"},
        {"maps", "Cannot open the map - Reason: maps: it is a folder, not a map file"},
        {"config.ini", "Cannot open the map - Reason: config.ini: impossible span header in column 0, 0"},
        {"", "Cannot join - Reason: Type a server address (gsp://HOST:PORT) or the path of a map file"},
    };
    client = e2e::spawn(dir.path, dir.file("cobblefort"), {}, program_env);
    window = wait_own_window(client, 60);
    ASSERT_FALSE(window.empty());
    for (const auto& k : cases) {
        SCOPED_TRACE(k.path);
        e2e::click(window, 300, 38); // the address field under the tabs, behind the text in it
        for (int i = 0; i < 20; i++) // what the case before typed
            e2e::key(window, "BackSpace");
        if (k.path[0]) e2e::type(window, k.path);
        e2e::key(window, "Return");
        EXPECT_TRUE(wait_log(dir, client, std::string(k.shown) + "\n", 20)) << program_log(dir, client);
        e2e::Image img = shot();
        ASSERT_GT(img.width, 0u);
        EXPECT_TRUE(shows_start_screen(img)) << "a refused map left the start screen";
        EXPECT_TRUE(shows_dialog(img)) << "the reason is not on the start screen";
        e2e::key(window, "Escape");
    }
    EXPECT_TRUE(e2e::running(client));
    EXPECT_TRUE(e2e::wait_window("Cobblefort v" CF_VERSION " - ", 0.5).empty()) << "a refused map named the title";
}

} // namespace
