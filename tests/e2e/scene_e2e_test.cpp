// What a joined player sees of the scene at 800 x 600, against the test server on 127.0.0.1: the
// first-person tool at the lower right, the tool bar that follows a tool switch, and another player
// standing in front of the camera, drawn in its team's colour, in both model paths.
#include "e2e/e2e_game.h"
#include "e2e/e2e_util.h"
#include "net/packets.h"
#include "server_lib.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

namespace {

using e2e::now_seconds;
using e2e::program_log;
using e2e::wait_log;
using e2e::wait_own_window;

const std::vector<std::string> program_env = {"ASAN_OPTIONS=detect_leaks=0"};

// A sky no model uses, so a model's pixels cannot be mistaken for it.
constexpr uint8_t FOG_RED = 180, FOG_GREEN = 90, FOG_BLUE = 200;

struct Box {
    unsigned x0, y0, x1, y1; // image rows from the top
};

// Pixels of the box that differ clearly between two shots of the same view.
long changed(const e2e::Image& a, const e2e::Image& b, Box r) {
    long n = 0;
    for (unsigned y = r.y0; y < r.y1 && y < a.height && y < b.height; y++)
        for (unsigned x = r.x0; x < r.x1 && x < a.width && x < b.width; x++) {
            const unsigned char *p = a.at(x, y), *q = b.at(x, y);
            n += std::abs(p[0] - q[0]) + std::abs(p[1] - q[1]) + std::abs(p[2] - q[2]) > 40;
        }
    return n;
}

// Pixels of the box whose strongest channel is the given one by a wide margin (0 red, 1 green,
// 2 blue), among those that changed from the shot without the model.
bool hue_pixel(const e2e::Image& with, const e2e::Image& without, unsigned x, unsigned y, int channel) {
    const unsigned char *p = with.at(x, y), *q = without.at(x, y);
    if (std::abs(p[0] - q[0]) + std::abs(p[1] - q[1]) + std::abs(p[2] - q[2]) <= 40) return false;
    const int c = p[channel], o1 = p[(channel + 1) % 3], o2 = p[(channel + 2) % 3];
    return c > o1 + 60 && c > o2 + 60;
}

long hue_pixels(const e2e::Image& with, const e2e::Image& without, Box r, int channel) {
    long n = 0;
    for (unsigned y = r.y0; y < r.y1 && y < with.height; y++)
        for (unsigned x = r.x0; x < r.x1 && x < with.width; x++) n += hue_pixel(with, without, x, y, channel);
    return n;
}

// The first row of the box (from the top) with at least three such pixels; -1 when none has.
int top_hue_row(const e2e::Image& with, const e2e::Image& without, Box r, int channel) {
    for (unsigned y = r.y0; y < r.y1 && y < with.height; y++) {
        int n = 0;
        for (unsigned x = r.x0; x < r.x1 && x < with.width; x++) n += hue_pixel(with, without, x, y, channel);
        if (n >= 3) return (int)y;
    }
    return -1;
}

class SceneE2e : public ::testing::TestWithParam<int> {
  protected:
    void SetUp() override {
        ASSERT_TRUE(e2e::serve_demo_map(dir, &map, &options)) << "the game folder has no demo map";
        options.fog_red = FOG_RED;
        options.fog_green = FOG_GREEN;
        options.fog_blue = FOG_BLUE;
        // The model path of this run.
        std::string ini = e2e::read_file(dir.file("config.ini"));
        const std::string key = "voxlap_models = 0";
        size_t at = ini.find(key);
        ASSERT_NE(at, std::string::npos) << "config.ini has no voxlap_models line";
        ini.replace(at, key.size(), "voxlap_models = " + std::to_string(GetParam()));
        FILE* f = fopen(dir.file("config.ini").c_str(), "w");
        ASSERT_NE(f, nullptr);
        fputs(ini.c_str(), f);
        fclose(f);
        ASSERT_TRUE(testserver_start(&server, options));
    }
    void TearDown() override {
        e2e::stop(client);
        if (HasFailure()) {
            e2e::print_log_tail(dir, client);
            testserver_log_dump(&server, stderr);
        }
        testserver_stop(&server);
    }

    // Connects, joins the first team with the rifle, and waits for the spawn and the meshes around it.
    void join() {
        std::string why;
        ASSERT_TRUE(e2e::start_client(dir, &server, program_env, &client, &window, &why)) << why;
        ASSERT_TRUE(e2e::join_game(dir, &server, client, window, "1", &why)) << why;
    }

    // A shot after everything sent before was handled and drawn.
    e2e::Image shot() {
        e2e::Image img = e2e::shot(dir, window);
        EXPECT_GT(img.width, 0u) << "F5 wrote no screenshot";
        return img;
    }
    // Shots until `done` holds (bounded): for what the program shows some time after its cause.
    e2e::Image shot_until(const std::function<bool(const e2e::Image&)>& done) {
        e2e::Image img = e2e::shot_until(dir, window, done);
        EXPECT_GT(img.width, 0u) << "F5 wrote no screenshot";
        return img;
    }

    // A scripted player of team 1 standing `distance` blocks ahead of the local player of team 0,
    // who looks along +x from its spawn point: its path is one corner twice, so it stands.
    int bot_ahead(float distance) {
        float x, y, z;
        testserver_spawn_point(&server.map, 0, &x, &y, &z);
        TestServerBotOptions bot;
        bot.name = "Scripted";
        bot.team = 1;
        bot.path_count = 2;
        bot.path[0][0] = bot.path[1][0] = x + distance;
        bot.path[0][1] = y;
        bot.path[1][1] = y;
        const int id = testserver_add_bot(&server, bot);
        EXPECT_GE(id, TESTSERVER_FIRST_BOT_ID);
        return id;
    }

    e2e::GameDir dir;
    std::string map;
    TestServerOptions options;
    TestServer server{};
    e2e::Process client;
    std::string window;
};

TEST_P(SceneE2e, ToolAtLowerRightToolBarOnSwitchAndAnotherPlayerInItsTeamColour) {
    join();
    if (HasFatalFailure()) return;
    const Box lower_right = {560, 380, 800, 600}, upper_left = {0, 0, 400, 250};
    // The bar's left part, away from the held tool and its raising.
    const Box bar = {150, 330, 430, 470};

    // The rifle in the hand, then the spade: the lower right changes, the sky does not.
    e2e::Image rifle = shot();
    ASSERT_GT(rifle.width, 0u);
    EXPECT_EQ(rifle.width, 800u);
    EXPECT_EQ(rifle.height, 600u);
    e2e::key(window, "1");
    // The raise of the new tool and the bar are over: the view stands still.
    e2e::Image spade = e2e::wait_still(dir, window);
    ASSERT_GT(spade.width, 0u) << "the view never came to rest";
    EXPECT_GT(changed(rifle, spade, lower_right), 1500) << "the held tool is not drawn at the lower right";
    EXPECT_LT(changed(rifle, spade, upper_left), 200) << "the view itself moved";

    // Right after a switch the bar of tools spans the middle of the screen; it goes again.
    e2e::key(window, "3");
    e2e::Image with_bar = shot();
    ASSERT_GT(with_bar.width, 0u);
    e2e::Image after_bar = shot_until([&](const e2e::Image& i) { return changed(with_bar, i, bar) > 2000; });
    ASSERT_GT(after_bar.width, 0u);
    EXPECT_GT(changed(with_bar, after_bar, bar), 2000) << "no tool bar after the switch";
    EXPECT_LT(changed(with_bar, after_bar, upper_left), 200);

    // A player of the green team five blocks ahead: its body in green around the middle.
    const int bot = bot_ahead(5.0f);
    ASSERT_TRUE(wait_log(dir, client, "Scripted joined the", 20)) << "the scripted player never joined";
    // Its fall to the ground is over: the view stands still.
    e2e::Image other = e2e::wait_still(dir, window);
    ASSERT_GT(other.width, 0u) << "the view never came to rest";
    const Box middle = {340, 200, 460, 420};
    EXPECT_GT(hue_pixels(other, after_bar, middle, 1), 300) << "no green body in front of the camera";
    // Above the chat lines of the overlay, whose join line for the new player edges the grass.
    EXPECT_LT(hue_pixels(other, after_bar, Box{0, 0, 200, 500}, 1), 50) << "green far from where it stands";
    // Nothing of the blue team's colour appears: the body is not drawn in the local team's colour.
    EXPECT_LT(hue_pixels(other, after_bar, middle, 2), 50);

    // Crouched, the same body is drawn lower: its top row of green moves down the screen.
    ASSERT_TRUE(testserver_bot_crouch(&server, bot, true));
    const int standing_top = top_hue_row(other, after_bar, middle, 1);
    e2e::Image crouched = shot_until([&](const e2e::Image& i) {
        const int top = top_hue_row(i, after_bar, middle, 1);
        return top >= 0 && standing_top >= 0 && top > standing_top + 5;
    });
    ASSERT_GT(crouched.width, 0u);
    const int crouched_top = top_hue_row(crouched, after_bar, middle, 1);
    ASSERT_GE(standing_top, 0);
    ASSERT_GE(crouched_top, 0) << "the crouched body is not drawn";
    EXPECT_GT(crouched_top, standing_top + 5) << "the crouch pose is not lower than standing";
}

INSTANTIATE_TEST_SUITE_P(ModelPaths, SceneE2e, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return info.param ? std::string("Points") : std::string("Cubes");
                         });

} // namespace
