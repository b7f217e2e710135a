// The start screen against servers on 127.0.0.1: a list served by Python's http.server naming the
// test server, which answers the ping; a click on its row joins it.
#include "e2e/e2e_util.h"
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

bool wait_text(const std::string& path_or_log, const std::string& text, double seconds,
               std::string (*read)(const std::string&)) {
    const double end = now_seconds() + seconds;
    while (now_seconds() < end) {
        if (read(path_or_log).find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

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

TEST(BrowserE2e, ListsTheTestServerWithItsPingAndJoinsItOnAClick) {
    e2e::GameDir dir;
    const std::string map = e2e::read_file(dir.file("maps/demo.vxl"));
    ASSERT_FALSE(map.empty());
    TestServerOptions o;
    o.map_data = reinterpret_cast<const uint8_t*>(map.data());
    o.map_length = map.size();
    o.map_name = "demo";
    TestServer server{};
    ASSERT_TRUE(testserver_start(&server, o));
    const std::string address = "gsp://127.0.0.1:" + std::to_string(testserver_port(&server));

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
    ASSERT_TRUE(wait_text(web.out_path, "port ", 15, e2e::read_file)) << "http.server did not start";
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
    const std::string joined = "Connection to " + address + " successful";
    const double end = now_seconds() + 60;
    bool ok = false;
    while (!ok && now_seconds() < end) {
        ok = program_log(dir, client).find(joined) != std::string::npos;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    EXPECT_TRUE(ok) << program_log(dir, client);
    e2e::stop(client);
    e2e::stop(web);
    testserver_stop(&server);
}

// A list endpoint that fails is asked again after 2 s, then 4 s, ...: not every frame.
TEST(BrowserE2e, FailingListIsRetriedWithABackOff) {
    e2e::GameDir dir;
    e2e::run("mkdir -p '" + dir.file("web") + "'");
    e2e::Process web = e2e::spawn(dir.path, "/usr/bin/python3",
                                  {"-u", "-m", "http.server", "0", "--bind", "127.0.0.1", "--directory", dir.file("web")});
    ASSERT_TRUE(wait_text(web.out_path, "port ", 15, e2e::read_file)) << "http.server did not start";
    std::string out = e2e::read_file(web.out_path);
    int web_port = 0;
    sscanf(out.c_str() + out.find("port ") + 5, "%d", &web_port);
    ASSERT_GT(web_port, 0);
    // No such file: every request gets 404.
    e2e::set_client_option(dir, "serverlist_url", "http://127.0.0.1:" + std::to_string(web_port) + "/serverlist.json");
    e2e::Process client = e2e::spawn(dir.path, dir.file("cobblefort"), {}, program_env);
    ASSERT_FALSE(wait_own_window(client, 60).empty());
    ASSERT_TRUE(wait_text(web.err_path, "GET /serverlist.json", 30, e2e::read_file));
    std::this_thread::sleep_for(std::chrono::seconds(5));
    e2e::stop(client);
    e2e::stop(web);
    const std::string log = e2e::read_file(web.err_path);
    int requests = 0;
    for (size_t at = log.find("GET /serverlist.json"); at != std::string::npos; at = log.find("GET /serverlist.json", at + 1))
        requests++;
    // First request, then after 2 s and after 4 more: three at most in these 5 s, never one per frame.
    EXPECT_GE(requests, 2);
    EXPECT_LE(requests, 3);
    EXPECT_NE(program_log(dir, client).find("trying again in 2 s"), std::string::npos);
}
