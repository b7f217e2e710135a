// What a new player sees of the in-game overlay against the test server with bots on 127.0.0.1, at
// 800 x 600 and 1280 x 720: the team menu right after connecting, health and ammunition, the
// palette, the minimap, the scoreboard on Tab, chat sent and received, the kill feed and the quit
// question; on a slow link the loading bar and its numbers, then the traffic graph, the full map
// with its markers, the name of a teammate under the crosshair and the gun sight; each checked by
// pixels where the overlay puts it (sizes in u = H / 600).
#include "e2e/e2e_game.h"
#include "e2e/e2e_util.h"
#include "net/packets.h"
#include "server_lib.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace {

using e2e::now_seconds;
using e2e::program_log;
using e2e::wait_log;
using e2e::wait_own_window;

const std::vector<std::string> program_env = {"ASAN_OPTIONS=detect_leaks=0"};

// A box in overlay units: x from the left, y_top and y_bottom above the window's bottom edge
// (the overlay's frame), converted to image rows.
struct Box {
    float x0, x1, top, bottom;
};

// Pixels of the box close to the colour (each channel within `tolerance`).
long colour_pixels(const e2e::Image& img, Box b, int r, int g, int bl, int tolerance = 60) {
    long n = 0;
    const int h = (int)img.height;
    for (int y = h - (int)b.top; y < h - (int)b.bottom; y++)
        for (int x = (int)b.x0; x < (int)b.x1; x++) {
            if (x < 0 || y < 0 || x >= (int)img.width || y >= h) continue;
            const unsigned char* p = img.at((unsigned)x, (unsigned)y);
            n += std::abs(p[0] - r) < tolerance && std::abs(p[1] - g) < tolerance && std::abs(p[2] - bl) < tolerance;
        }
    return n;
}

struct Size {
    int w, h;
};

class HudE2e : public ::testing::TestWithParam<Size> {
  protected:
    void SetUp() override {
        W = (float)GetParam().w;
        H = (float)GetParam().h;
        u = H / 600.0f;
        ASSERT_TRUE(e2e::serve_demo_map(dir, &map, &options)) << "the game folder has no demo map";
        options.bots = 2;
        std::string ini = e2e::read_file(dir.file("config.ini"));
        for (auto [key, value] : {std::pair<std::string, int>{"xres = ", GetParam().w}, {"yres = ", GetParam().h}}) {
            size_t at = ini.find(key);
            ASSERT_NE(at, std::string::npos) << key;
            const size_t end = ini.find_first_of(" \t;\n", at + key.size());
            ini.replace(at, end - at, key + std::to_string(value));
        }
        FILE* f = fopen(dir.file("config.ini").c_str(), "w");
        ASSERT_NE(f, nullptr);
        fputs(ini.c_str(), f);
        fclose(f);
    }
    // Each test sets the server's options first.
    void start_server() { ASSERT_TRUE(testserver_start(&server, options)); }
    void start_client() {
        std::string why;
        ASSERT_TRUE(e2e::start_client(dir, &server, program_env, &client, &window, &why)) << why;
    }
    void TearDown() override {
        e2e::stop(client);
        if (HasFailure()) {
            e2e::print_log_tail(dir, client);
        }
        testserver_stop(&server);
    }

    e2e::Image shot() {
        e2e::Image img = e2e::shot(dir, window);
        EXPECT_GT(img.width, 0u) << "F5 wrote no screenshot";
        return img;
    }
    // Shots until `done` holds (bounded): for what follows a message of the server or a while.
    e2e::Image shot_until(const std::function<bool(const e2e::Image&)>& done) {
        e2e::Image img = e2e::shot_until(dir, window, done);
        EXPECT_GT(img.width, 0u) << "F5 wrote no screenshot";
        return img;
    }

    float W = 800, H = 600, u = 1;
    e2e::GameDir dir;
    std::string map;
    TestServerOptions options;
    TestServer server{};
    e2e::Process client;
    std::string window;
};

TEST_P(HudE2e, NewPlayerSeesMenuCountersMapsScoreChatFeedAndQuitQuestion) {
    start_server();
    start_client();
    if (HasFatalFailure()) return;

    // The team menu, red text 18 u high with its top 61 u above the bottom, in the three places.
    auto menu_text = [&](const e2e::Image& i, float centre) {
        return colour_pixels(i, {centre - 60 * u, centre + 60 * u, 62 * u, 42 * u}, 255, 0, 0);
    };
    const float centres[] = {W / 4.0f, W / 2.0f, 3.0f * W / 4.0f};
    e2e::Image img = shot_until([&](const e2e::Image& i) {
        for (float centre : centres)
            if (menu_text(i, centre) <= 20) return false;
        return true;
    });
    for (float centre : centres) EXPECT_GT(menu_text(img, centre), 20) << "team menu text at " << centre;

    e2e::key(window, "1");
    ASSERT_TRUE(e2e::frame_sync(dir, window));
    e2e::key(window, "1");
    ASSERT_TRUE(testserver_wait_for(&server, PACKET_PLAYER_INFO, 20)) << "the client did not join";

    // Health "100" in white, right-aligned at the middle, 53 u high from 53 u; the rifle's magazine
    // and reserve at the right edge beside the ammunition icon: shown once the player has spawned.
    auto health = [&](const e2e::Image& i) { return colour_pixels(i, {W / 2 - 90 * u, W / 2, 54 * u, 2 * u}, 255, 255, 255); };
    auto ammunition = [&](const e2e::Image& i) { return colour_pixels(i, {W - 200 * u, W - 32 * u, 33 * u, 0}, 255, 255, 255); };
    img = shot_until([&](const e2e::Image& i) { return health(i) > 60 && ammunition(i) > 40 && menu_text(i, W / 2) == 0; });
    EXPECT_GT(health(img), 60) << "health";
    EXPECT_GT(ammunition(img), 40) << "ammunition";
    // (The system lines of the chat reach into the menu's row at W / 4; the middle stays clear.)
    EXPECT_EQ(menu_text(img, W / 2), 0) << "the menus are closed after joining";
    // Minimap: the black frame's corner and the cyan arrow of the player in its middle.
    EXPECT_GT(colour_pixels(img, {W - 144 * u, W - 143 * u + 1, 586 * u, 456 * u}, 0, 0, 0), 50 * u)
        << "minimap frame";
    EXPECT_GT(colour_pixels(img, {W - 79 * u - 8 * u, W - 79 * u + 8 * u, 529 * u, 513 * u}, 0, 255, 255), 4)
        << "the player's arrow";

    // The block tool shows the 64 u palette at the lower right.
    e2e::key(window, "2");
    img = shot();
    long palette_colours = 0;
    for (int k = 0; k < 3; k++) {
        const int c[3][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
        palette_colours += colour_pixels(img, {W - 64 * u, W, 64 * u, 0}, c[k][0], c[k][1], c[k][2]) > 0;
    }
    EXPECT_GE(palette_colours, 2) << "palette";
    e2e::key(window, "3");

    // Tab: the scoreboard with both teams' scores at the top and rows of names.
    e2e::key_down(window, "Tab");
    img = shot();
    e2e::key_up(window, "Tab");
    long score_pixels = 0;
    for (int y = 0; y < (int)(100 * u); y++)
        for (int x = (int)(W / 4 - 100 * u); x < (int)(W / 4 + 100 * u); x++) {
            const unsigned char* p = img.at((unsigned)x, (unsigned)(H - 487 * u + (float)y));
            score_pixels += p[0] + p[1] + p[2] > 200;
        }
    EXPECT_GT(score_pixels, 50) << "scoreboard score";
    // The local player's row in yellow in the first column.
    EXPECT_GT(colour_pixels(img, {0, W / 2, 428 * u, 300 * u}, 255, 255, 0), 20) << "own row";

    // A chat line sent, and one received from a bot.
    e2e::key(window, "t");
    ASSERT_TRUE(e2e::frame_sync(dir, window));
    e2e::type(window, "hello");
    e2e::key(window, "Return");
    ASSERT_TRUE(testserver_wait_for(&server, PACKET_CHAT, 10)) << "chat not sent";
    testserver_bot_chat(&server, TESTSERVER_FIRST_BOT_ID, "hi there");
    auto chat = [&](const e2e::Image& i) {
        long n = 0;
        for (int y = (int)(H - 0.15f * H); y < (int)(H - 0.15f * H + 30 * u) && y < (int)H; y++)
            for (int x = (int)(11 * u); x < (int)(W / 2); x++) {
                const unsigned char* p = i.at((unsigned)x, (unsigned)y);
                n += p[0] + p[1] + p[2] > 450;
            }
        return n;
    };
    img = shot_until([&](const e2e::Image& i) { return chat(i) > 40; });
    EXPECT_GT(chat(img), 40) << "chat lines";

    // A bot dies: the kill feed line appears under the top edge, where the sky was before.
    const e2e::Image before = img;
    testserver_bot_kill(&server, TESTSERVER_FIRST_BOT_ID + 1, TESTSERVER_FIRST_BOT_ID);
    auto feed = [&](const e2e::Image& i) {
        long n = 0;
        for (int y = (int)(22 * u); y < (int)(34 * u); y++)
            for (int x = (int)(11 * u); x < (int)(W / 2); x++) {
                const unsigned char *p = i.at((unsigned)x, (unsigned)y), *q = before.at((unsigned)x, (unsigned)y);
                n += std::abs(p[0] - q[0]) + std::abs(p[1] - q[1]) + std::abs(p[2] - q[2]) > 100;
            }
        return n;
    };
    img = shot_until([&](const e2e::Image& i) { return feed(i) > 20; });
    EXPECT_GT(feed(img), 20) << "kill feed";

    // Escape asks before leaving.
    e2e::key(window, "Escape");
    img = shot();
    EXPECT_GT(colour_pixels(img, {W / 2 - 200 * u, W / 2 + 200 * u, H / 2 + 53 * u, H / 2}, 255, 0, 0), 200)
        << "quit question";
    e2e::key(window, "n");
}

// Green team chat is drawn in the team's green, which is the grass's colour too: the outline keeps
// it apart. Of the text's pixels, most must have a dark pixel (under a third of the text's
// brightness) within two pixels; on bare grass none has.
TEST_P(HudE2e, GreenTeamChatIsReadableOnGreenGrass) {
    if (GetParam().w != 800) GTEST_SKIP() << "checked at 800 x 600";
    start_server();
    start_client();
    if (HasFatalFailure()) return;
    // The team menu is up (its red line over the right quarter) before its key is pressed.
    shot_until([&](const e2e::Image& i) {
        return colour_pixels(i, {3 * W / 4 - 60 * u, 3 * W / 4 + 60 * u, 62 * u, 42 * u}, 255, 0, 0) > 20;
    });
    e2e::key(window, "2"); // the green team
    ASSERT_TRUE(e2e::frame_sync(dir, window));
    e2e::key(window, "1");
    ASSERT_TRUE(testserver_wait_for(&server, PACKET_PLAYER_INFO, 20)) << "the client did not join";
    // Bot 33 plays for green: its team chat reaches the client in green (32, 200, 32).
    ASSERT_TRUE(testserver_bot_chat(&server, TESTSERVER_FIRST_BOT_ID + 1, "can you read this on the grass", 1));
    // The lower chat rows (the screenshots' own lines come in above it): the green text's pixels,
    // and those of them with a dark pixel near.
    long text = 0, outlined = 0;
    auto measure = [&](const e2e::Image& img) {
        text = outlined = 0;
        const int top = (int)(H - 0.15f * H), left = (int)(11 * u);
        for (int y = top; y < top + (int)(60 * u) && y < (int)H - 2; y++)
            for (int x = left; x < left + (int)(220 * u) && x < (int)W - 2; x++) {
                const unsigned char* p = img.at((unsigned)x, (unsigned)y);
                if (std::abs(p[0] - 32) > 40 || std::abs(p[1] - 200) > 40 || std::abs(p[2] - 32) > 40) continue;
                text++;
                const int lum = p[0] * 3 + p[1] * 6 + p[2];
                bool dark = false;
                for (int dy = -2; dy <= 2 && !dark; dy++)
                    for (int dx = -2; dx <= 2 && !dark; dx++) {
                        const unsigned char* q = img.at((unsigned)(x + dx), (unsigned)(y + dy));
                        dark = 3 * (q[0] * 3 + q[1] * 6 + q[2]) < lum;
                    }
                outlined += dark;
            }
    };
    shot_until([&](const e2e::Image& i) {
        measure(i);
        return text > 30;
    });
    ASSERT_GT(text, 30) << "no green chat line in the lower rows";
    EXPECT_GT(outlined * 10, text * 9) << outlined << " of " << text << " text pixels have a dark edge";
}

// Pixels of the box whose colour differs from the other image's by more than 100 (summed).
long changed_pixels(const e2e::Image& a, const e2e::Image& b, Box box) {
    long n = 0;
    const int h = (int)a.height;
    for (int y = h - (int)box.top; y < h - (int)box.bottom; y++)
        for (int x = (int)box.x0; x < (int)box.x1; x++) {
            if (x < 0 || y < 0 || x >= (int)a.width || y >= h) continue;
            const unsigned char *p = a.at((unsigned)x, (unsigned)y), *q = b.at((unsigned)x, (unsigned)y);
            n += std::abs(p[0] - q[0]) + std::abs(p[1] - q[1]) + std::abs(p[2] - q[2]) > 100;
        }
    return n;
}

TEST_P(HudE2e, SlowMapThenTrafficGraphFullMapTeammateNameAndGunSight) {
    options.bots = 0;
    options.map_send_seconds = 12;
    start_server();
    if (HasFatalFailure()) return;
    // A teammate standing six blocks ahead of where the first team spawns, which looks along +x.
    TestServerBotOptions sentry;
    sentry.name = "Sentry";
    sentry.team = 0;
    float x, y, z;
    {
        std::lock_guard<std::mutex> guard(server.lock);
        testserver_spawn_point(&server.map, 0, &x, &y, &z);
    }
    sentry.path_count = 2;
    sentry.path[0][0] = sentry.path[1][0] = x + 6;
    sentry.path[0][1] = sentry.path[1][1] = y;
    ASSERT_GE(testserver_add_bot(&server, sentry), 0);
    const double started = now_seconds();
    start_client();
    if (HasFatalFailure()) return;

    // While the map arrives: the yellow part of the bar from the left, the grey rest, the numbers
    // in dark grey under it, and with F12 the traffic graph framed in white.
    e2e::key(window, "F12");
    e2e::Image img = shot();
    ASSERT_LT(now_seconds() - started, 11.0) << "the map arrived before the loading screen was seen";
    const float bar_left = (W - 440 * u) / 2, bar_top = 0.25f * H;
    EXPECT_GT(colour_pixels(img, {bar_left, bar_left + 20 * u, bar_top, bar_top - 20 * u}, 255, 255, 50), 100 * u)
        << "the loading bar's received part";
    EXPECT_GT(colour_pixels(img, {bar_left + 420 * u, bar_left + 440 * u, bar_top, bar_top - 20 * u}, 68, 68, 68, 12),
              100 * u)
        << "the loading bar's missing part";
    EXPECT_GT(colour_pixels(img, {W / 2 - 150 * u, W / 2 + 150 * u, 130 * u, 103 * u}, 69, 69, 69, 12), 100 * u)
        << "Loading Map text";
    const float ux = W / 800;
    EXPECT_GT(colour_pixels(img, {7 * ux, 8 * ux, 380 * u, 221 * u}, 255, 255, 255, 20), 100 * u)
        << "the graph's white frame while loading";

    ASSERT_TRUE(wait_log(dir, client, "map data was", 30)) << "the map did not arrive";
    ASSERT_TRUE(e2e::frame_sync(dir, window));
    e2e::key(window, "1");
    ASSERT_TRUE(e2e::frame_sync(dir, window));
    e2e::key(window, "1");
    ASSERT_TRUE(testserver_wait_for(&server, PACKET_PLAYER_INFO, 20)) << "the client did not join";

    // Playing: the graph's frame is black, blue bars stand on its base line, the labels under it;
    // the teammate ahead is named in the team's colour at 0.2 H (once the player stands at its spawn).
    auto graph_frame = [&](const e2e::Image& i) { return colour_pixels(i, {7 * ux, 8 * ux, 380 * u, 221 * u}, 0, 0, 0, 20); };
    auto teammate_name = [&](const e2e::Image& i) {
        return colour_pixels(i, {W / 2 - 60 * u, W / 2 + 60 * u, 0.2f * H, 0.2f * H - 9 * u}, 32, 64, 255, 50);
    };
    img = shot_until([&](const e2e::Image& i) { return graph_frame(i) > 100 * u && teammate_name(i) > 10; });
    EXPECT_GT(graph_frame(img), 100 * u) << "the graph's frame";
    // The map's seconds of incoming bytes stand as green bars on the base line (an idle player sends
    // next to nothing, so the blue outgoing part is too thin to count on).
    EXPECT_GT(colour_pixels(img, {8 * ux, 8 * ux + 160 * u, 230 * u, 221 * u}, 0, 255, 0, 40), 8 * 8 * u * u)
        << "traffic bars";
    // One line each under the graph, in, out and ping, so that none runs into another.
    EXPECT_GT(colour_pixels(img, {8 * ux, 8 * ux + 60 * u, 216 * u, 207 * u}, 0, 255, 0, 60), 5) << "the in label";
    EXPECT_GT(colour_pixels(img, {8 * ux, 8 * ux + 60 * u, 206 * u, 197 * u}, 77, 128, 255, 60), 5)
        << "the out label";
    EXPECT_GT(colour_pixels(img, {8 * ux, 8 * ux + 60 * u, 196 * u, 187 * u}, 255, 0, 0, 60), 5) << "the ping label";
    EXPECT_GT(teammate_name(img), 10) << "the teammate's name under the crosshair";
    const e2e::Image playing = img;

    // M: the full map, 512 u square in the middle, with the local player's cyan arrow and the first
    // team's base in its colour.
    e2e::key(window, "F12");
    e2e::key(window, "m"); // a switch: on until pressed again
    img = shot();
    e2e::key(window, "m");
    const Box full = {(W - 513 * u) / 2, (W - 513 * u) / 2 + 512 * u, 556.5f * u, 44.5f * u};
    EXPECT_GT(changed_pixels(img, playing, full), 512 * u * 512 * u / 4) << "the full map";
    EXPECT_GT(colour_pixels(img, full, 0, 255, 255, 40), 10) << "the player's arrow on the full map";
    EXPECT_GT(colour_pixels(img, full, 32, 64, 255, 40), 10) << "the base marker";

    // The right button raises the rifle's sight: dark strips left and right of the round view; the
    // graph and the full map are gone.
    e2e::click(window, (int)(W / 2), (int)(H / 2), 3);
    auto strip = [&](const e2e::Image& i, float sx) {
        return colour_pixels(i, {sx - 4, sx + 4, H / 2 + 40 * u, H / 2 - 40 * u}, 10, 10, 10, 12);
    };
    img = shot_until([&](const e2e::Image& i) { return strip(i, 5.0f) > 8 * 70 * u && strip(i, W - 5) > 8 * 70 * u; });
    for (float sx : {5.0f, W - 5}) EXPECT_GT(strip(img, sx), 8 * 70 * u) << "the sight's side strip at " << sx;
    EXPECT_LT(colour_pixels(img, {W / 2 - 60 * u, W / 2 + 60 * u, H / 2 + 100 * u, H / 2 + 60 * u}, 10, 10, 10, 12),
              120 * 40 * u * u / 2)
        << "the view through the sight";
    EXPECT_EQ(colour_pixels(img, full, 0, 255, 255, 40), 0) << "the full map closed again";
}

INSTANTIATE_TEST_SUITE_P(Sizes, HudE2e, ::testing::Values(Size{800, 600}, Size{1280, 720}),
                         [](const ::testing::TestParamInfo<Size>& i) {
                             return std::to_string(i.param.w) + "x" + std::to_string(i.param.h);
                         });

} // namespace
