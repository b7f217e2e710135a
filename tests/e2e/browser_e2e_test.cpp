// The start screen against servers on 127.0.0.1: a list served by Python's http.server naming the
// test server, which answers the ping; a click on its row joins it.
#include "e2e/e2e_game.h"
#include "e2e/e2e_util.h"
#include "net/ping.h"
#include "server_lib.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

using e2e::now_seconds;
using e2e::program_log;
using e2e::wait_own_window;

const std::vector<std::string> program_env = {"ASAN_OPTIONS=detect_leaks=0"};

// Pixels of the ping colour of a server without players (dim green) in the table.
long dim_green_pixels(const e2e::Image& img) {
    long n = 0;
    for (unsigned y = 0; y < img.height; y++)
        for (unsigned x = 0; x < img.width; x++) {
            const unsigned char* px = img.at(x, y);
            n += px[0] < 20 && px[1] > 100 && px[1] < 150 && px[2] < 20;
        }
    return n;
}

} // namespace

// The list names the server by `host`; the ping and the join find it either way.
void list_ping_and_join(const std::string& host) {
    e2e::GameDir dir;
    std::string map;
    TestServerOptions o;
    ASSERT_TRUE(e2e::serve_demo_map(dir, &map, &o));
    TestServer server{};
    ASSERT_TRUE(testserver_start(&server, o));
    const std::string address = "gsp://" + host + ":" + std::to_string(testserver_port(&server));

    e2e::run("mkdir -p '" + dir.file("web") + "'");
    FILE* f = fopen(dir.file("web/serverlist.json").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fprintf(f,
            "[{\"name\":\"Loopback test\",\"identifier\":\"%s\",\"map\":\"demo\",\"game_mode\":\"ctf\","
            "\"players_current\":0,\"players_max\":32,\"country\":\"DE\"}]",
            address.c_str());
    fclose(f);
    e2e::Process web = e2e::spawn(dir.path, "/usr/bin/python3",
                                  {"-u", "-m", "http.server", "0", "--bind", "127.0.0.1", "--directory", dir.file("web")});
    ASSERT_TRUE(e2e::wait_text(web.out_path, "port ", 15)) << "http.server did not start";
    std::string out = e2e::read_file(web.out_path);
    int web_port = 0;
    sscanf(out.c_str() + out.find("port ") + 5, "%d", &web_port);
    ASSERT_GT(web_port, 0);
    e2e::set_client_option(dir, "serverlist_url",
                           "http://127.0.0.1:" + std::to_string(web_port) + "/serverlist.json");

    e2e::Process client = e2e::spawn(dir.path, dir.file("cobblefort"), {}, program_env);
    std::string window = wait_own_window(client, 60);
    ASSERT_FALSE(window.empty());
    // The ping reaches the table: a dim green "NNms" in the row of the server without players.
    bool pinged = false;
    for (int i = 0; i < 10 && !pinged; i++) {
        e2e::Image img;
        std::string shot = e2e::screenshot(dir, window);
        if (!shot.empty() && e2e::load_png(shot, &img)) pinged = dim_green_pixels(img) > 20;
    }
    EXPECT_TRUE(pinged) << "no measured ping in the table";
    EXPECT_NE(e2e::read_file(web.err_path).find("GET /serverlist.json HTTP/1.0"), std::string::npos);
    // The first row lies under the header of the server panel.
    e2e::click(window, 400, 100);
    EXPECT_TRUE(e2e::wait_log(dir, client, "Connection to " + address + " successful", 60)) << program_log(dir, client);
    e2e::stop(client);
    e2e::stop(web);
    testserver_stop(&server);
}

TEST(BrowserE2e, ListsTheTestServerWithItsPingAndJoinsItOnAClick) {
    list_ping_and_join("127.0.0.1");
}

// Listed by a host name (localhost, the machine's own resolver entry): the ping thread resolves it
// and the join looks it up off the main thread.
TEST(BrowserE2e, AServerListedByHostNameGetsAPingAndIsJoined) {
    list_ping_and_join("localhost");
}

// A list endpoint that fails is asked again after 2 s, then 4 s, ...: not every frame.
TEST(BrowserE2e, FailingListIsRetriedWithABackOff) {
    e2e::GameDir dir;
    e2e::run("mkdir -p '" + dir.file("web") + "'");
    e2e::Process web = e2e::spawn(dir.path, "/usr/bin/python3",
                                  {"-u", "-m", "http.server", "0", "--bind", "127.0.0.1", "--directory", dir.file("web")});
    ASSERT_TRUE(e2e::wait_text(web.out_path, "port ", 15)) << "http.server did not start";
    std::string out = e2e::read_file(web.out_path);
    int web_port = 0;
    sscanf(out.c_str() + out.find("port ") + 5, "%d", &web_port);
    ASSERT_GT(web_port, 0);
    // No such file: every request gets 404.
    e2e::set_client_option(dir, "serverlist_url", "http://127.0.0.1:" + std::to_string(web_port) + "/serverlist.json");
    e2e::Process client = e2e::spawn(dir.path, dir.file("cobblefort"), {}, program_env);
    ASSERT_FALSE(wait_own_window(client, 60).empty());
    // The first request fails: the next in 2 s. That one fails too: the next in 4 s.
    ASSERT_TRUE(e2e::wait_log(dir, client, "trying again in 2 s", 30)) << program_log(dir, client);
    const double first_failed = now_seconds();
    ASSERT_TRUE(e2e::wait_log(dir, client, "trying again in 4 s", 30)) << program_log(dir, client);
    const double waited = now_seconds() - first_failed;
    // The server has logged every request it answered: the two failed ones, nothing in between.
    const std::string log = e2e::read_file(web.err_path);
    int requests = 0;
    for (size_t at = log.find("GET /serverlist.json"); at != std::string::npos; at = log.find("GET /serverlist.json", at + 1))
        requests++;
    EXPECT_EQ(requests, 2) << log;
    EXPECT_GE(waited, 1.5) << "the second request did not wait its 2 s";
    e2e::stop(client);
    e2e::stop(web);
}

namespace {

// Python's http.server serving dir/web on a free loopback port; the port, or 0 when it did not start.
int serve_web(const e2e::GameDir& dir, e2e::Process* web) {
    *web =
        e2e::spawn(dir.path, "/usr/bin/python3",
                   {"-u", "-m", "http.server", "0", "--bind", "127.0.0.1", "--directory", dir.file("web")});
    if (!e2e::wait_text(web->out_path, "port ", 15)) return 0;
    const std::string out = e2e::read_file(web->out_path);
    int port = 0;
    sscanf(out.c_str() + out.find("port ") + 5, "%d", &port);
    return port;
}

void write_web_file(const e2e::GameDir& dir, const std::string& name, const std::string& text) {
    e2e::run("mkdir -p '" + dir.file("web") + "'");
    FILE* f = fopen(dir.file("web/" + name).c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
}

std::string window_title(const std::string& window) {
    std::string t = e2e::run("xdotool getwindowname " + window);
    while (!t.empty() && (t.back() == '\n' || t.back() == '\r'))
        t.pop_back();
    return t;
}

// Waits (bounded) until the window's title ends with suffix; the last title seen.
std::string wait_title_suffix(const std::string& window, const std::string& suffix, double seconds) {
    const double end = now_seconds() + seconds;
    std::string t;
    while (now_seconds() < end) {
        t = window_title(window);
        if (t.size() >= suffix.size() && t.compare(t.size() - suffix.size(), suffix.size(), suffix) == 0)
            return t;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return t;
}

// Where the screen is laid out in the default 800 x 600 window without news.
constexpr int HEADER_Y = 67;
constexpr int FIRST_ROW_Y = 91;
int header_x(int column) {
    // The table spans x 110..690 inside the main window; its columns take 0.12, 0.418, 0.22 and 0.117.
    static const float starts[] = {0.0f, 0.12f, 0.538f, 0.758f, 0.875f, 1.0f};
    const float left = 110, width = 580;
    return (int)(left + width * (starts[column] + starts[column + 1]) / 2);
}

} // namespace

// Clicks on the headers of the real window reorder the table: the first row, clicked, names the
// server it joins in the window title.
TEST(BrowserE2e, HeaderClicksSortTheTable) {
    e2e::GameDir dir;
    // Nothing answers on these ports: a click only starts joining, and Escape gives it up.
    write_web_file(
        dir, "serverlist.json",
        "[{\"name\":\"Bravo\",\"identifier\":\"gsp://127.0.0.1:9\",\"map\":\"aaa\",\"game_mode\":\"tc\","
        "\"players_current\":5,\"players_max\":32,\"country\":\"FR\"},"
        "{\"name\":\"Alpha\",\"identifier\":\"gsp://127.0.0.1:11\",\"map\":\"mmm\",\"game_mode\":\"zzz\","
        "\"players_current\":1,\"players_max\":32,\"country\":\"US\"},"
        "{\"name\":\"Charlie\",\"identifier\":\"gsp://127.0.0.1:13\",\"map\":\"zzz\",\"game_mode\":\"ctf\","
        "\"players_current\":9,\"players_max\":32,\"country\":\"DE\"}]");
    e2e::Process web;
    const int port = serve_web(dir, &web);
    ASSERT_GT(port, 0) << "http.server did not start";
    e2e::set_client_option(dir, "serverlist_url",
                           "http://127.0.0.1:" + std::to_string(port) + "/serverlist.json");
    e2e::Process client = e2e::spawn(dir.path, dir.file("cobblefort"), {}, program_env);
    const std::string window = wait_own_window(client, 60);
    ASSERT_FALSE(window.empty());
    ASSERT_TRUE(e2e::wait_text(web.err_path, "GET /serverlist.json", 30));
    if (const char* keep = getenv("COBBLEFORT_KEEP_SHOT"))
        e2e::run("cp '" + e2e::screenshot(dir, window) + "' '" + keep + "'");

    const struct {
        int column; // -1: no click, the default order
        const char* first;
    } steps[] = {
        {-1, "Charlie"}, // most players first
        {1, "Alpha"},    // Name
        {2, "Bravo"},    // Map: "aaa"
        {3, "Charlie"},  // Mode: "ctf"
        {1, "Alpha"},    // Name again
        {0, "Charlie"},  // Players
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.first);
        if (s.column >= 0) {
            e2e::click(window, header_x(s.column), HEADER_Y);
            ASSERT_TRUE(e2e::frame_sync(dir, window));
        }
        // The list may still be on its way for the first click: the row is clicked again until the
        // title names a server.
        std::string title;
        for (int k = 0; k < 10 && title.find(" - ") == std::string::npos; k++) {
            e2e::click(window, 400, FIRST_ROW_Y);
            title = wait_title_suffix(window, std::string(" - ") + s.first, s.column < 0 ? 1 : 10);
        }
        EXPECT_EQ(title, std::string("Cobblefort v" CF_VERSION " - ") + s.first);
        e2e::key(window, "Escape");
        ASSERT_TRUE(e2e::frame_sync(dir, window));
    }
    e2e::stop(client);
    e2e::stop(web);
}

// A test server on one of the LAN ports answers the query sent to lan_address (127.0.0.1 here): it
// is listed with no server list configured, found by the filter, and joined.
TEST(BrowserE2e, LanServerIsListedAndJoined) {
    e2e::GameDir dir;
    e2e::set_client_option(dir, "lan_address", "127.0.0.1");
    std::string map;
    TestServer server{};
    TestServerOptions o;
    ASSERT_TRUE(e2e::serve_demo_map(dir, &map, &o));
    // Another program may hold a port of the range: the first free one is taken.
    bool started = false;
    for (int p = LAN_PORT_FIRST; p <= LAN_PORT_LAST && !started; p++) {
        o.port = (uint16_t)p;
        started = testserver_start(&server, o);
    }
    ASSERT_TRUE(started) << "no free port in the LAN range";
    const int port = testserver_port(&server);
    // The identifier of a LAN entry: 127.0.0.1 as one number, first octet in the lowest byte.
    const std::string address = "gsp://16777343:" + std::to_string(port);

    e2e::Process client = e2e::spawn(dir.path, dir.file("cobblefort"), {}, program_env);
    const std::string window = wait_own_window(client, 60);
    ASSERT_FALSE(window.empty());
    // Only this server's row is left once its port is typed into the field.
    e2e::click(window, 300, 38);
    e2e::type(window, std::to_string(port));
    bool listed = false;
    std::string shot;
    for (int i = 0; i < 10 && !listed; i++) {
        e2e::Image img;
        shot = e2e::screenshot(dir, window);
        if (!shot.empty() && e2e::load_png(shot, &img)) listed = dim_green_pixels(img) > 20;
    }
    EXPECT_TRUE(listed) << "no LAN row with its time since the query";
    if (const char* keep = getenv("COBBLEFORT_KEEP_SHOT")) e2e::run("cp '" + shot + "' '" + keep + "'");
    e2e::click(window, 400, FIRST_ROW_Y);
    EXPECT_EQ(wait_title_suffix(window, " - Cobblefort test server", 10),
              "Cobblefort v" CF_VERSION " - Cobblefort test server");
    EXPECT_TRUE(e2e::wait_log(dir, client, "Connection to " + address + " successful", 60))
        << program_log(dir, client);
    e2e::stop(client);
    testserver_stop(&server);
}
