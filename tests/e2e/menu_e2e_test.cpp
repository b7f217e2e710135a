// The start screen through real X input: its widgets after the window was resized, switched to
// fullscreen and back, seen in the program's own screenshots; and the address field edited at its
// cursor with the arrow, Home, End and Delete keys.
#include "e2e_util.h"
#include "ui/hud.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

using namespace e2e;

namespace {
const std::vector<std::string> program_env = {"ASAN_OPTIONS=detect_leaks=0"};

bool grey(const unsigned char* p, int level) {
    return p[0] == p[1] && p[1] == p[2] && std::abs(p[0] - level) <= 1;
}

struct StartScreen {
    long tab_buttons = 0, yellow = 0, address_field = 0, background = 0, strip = 0;
};

// Looks where the start screen's rows lie for the shot's height: the tab row (buttons in 75 grey, the
// selected "Servers" in yellow), the address field under it (30 grey), and the tiled background left
// of the central window.
StartScreen look_at_start_screen(const Image& img) {
    HudStyleSizes z = hud_style_sizes((int)img.height);
    int row_h = 10 + 2 * z.padding;
    int tabs_top = z.padding, address_top = z.padding + row_h + z.spacing;
    int left = (int)img.width / 8;
    StartScreen s;
    for (int y = 0; y < (int)img.height; y++) {
        for (int x = 0; x < (int)img.width; x++) {
            const unsigned char* p = img.at((unsigned)x, (unsigned)y);
            if (y > tabs_top && y < tabs_top + row_h - 1 && x >= left) {
                if (grey(p, 75)) s.tab_buttons++;
                if (p[0] > 200 && p[1] > 200 && p[2] < 80) s.yellow++;
            }
            if (y > address_top && y < address_top + row_h - 1 && x >= left && grey(p, 30)) s.address_field++;
            if (x < left - 2) {
                s.strip++;
                if (p[0] + p[1] + p[2] > 60) s.background++;
            }
        }
    }
    return s;
}

bool start_screen_shown(const StartScreen& s, long w) {
    return s.background > s.strip / 2 && s.tab_buttons > 20 * w / 8 && s.yellow > 20 && s.address_field > 20 * w / 4;
}

void expect_start_screen(const Image& img) {
    StartScreen s = look_at_start_screen(img);
    long w = (long)img.width;
    EXPECT_GT(s.background, s.strip / 2) << "the tiled background";
    EXPECT_GT(s.tab_buttons, 20 * w / 8) << "the tab buttons";
    EXPECT_GT(s.yellow, 20) << "the selected \"Servers\" tab";
    EXPECT_GT(s.address_field, 20 * w / 4) << "the address field";
}

// Screenshots (bounded) until one has the expected size and the start screen drawn at it: the window
// may take a few frames to change, and the first frame at a new size may still be blank.
bool shot_of_size(const GameDir& dir, const std::string& win, unsigned w, unsigned h, Image* img) {
    *img = shot_until(dir, win, [&](const Image& i) {
        return i.width == w && i.height == h && start_screen_shown(look_at_start_screen(i), (long)w);
    });
    return img->width == w && img->height == h;
}
} // namespace

TEST(MenuE2E, StartScreenShowsItsWidgetsResizedInFullscreenAndBack) {
    std::istringstream geometry(run("xdotool getdisplaygeometry"));
    unsigned screen_w = 0, screen_h = 0;
    ASSERT_TRUE(geometry >> screen_w >> screen_h) << "no display geometry";

    GameDir dir;
    Process p = spawn(dir.path, dir.file("cobblefort"), {}, program_env);
    std::string win = wait_window("Cobblefort v" CF_VERSION, 60);
    ASSERT_FALSE(win.empty()) << read_file(p.err_path);

    struct Step {
        const char* name;
        const char* action; // xdotool arguments after the window, or a key
        bool is_key;
        unsigned w, h;
    } steps[] = {
        {"as started", nullptr, false, 800, 600},
        {"resized to 800 x 630", "windowsize", false, 800, 630},
        {"resized to 1200 x 900", "windowsize", false, 1200, 900},
        {"fullscreen", "F11", true, screen_w, screen_h},
        {"back from fullscreen", "F11", true, 800, 600},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        if (s.action && s.is_key) key(win, s.action);
        if (s.action && !s.is_key)
            run("xdotool windowsize " + win + " " + std::to_string(s.w) + " " + std::to_string(s.h));
        Image img;
        ASSERT_TRUE(shot_of_size(dir, win, s.w, s.h, &img))
            << "no screenshot of " << s.w << " x " << s.h << "\n"
            << read_file(p.err_path);
        expect_start_screen(img);
    }

    stop(p);
    EXPECT_EQ(p.exit_status, 0) << read_file(p.err_path);
}

TEST(MenuE2E, StartedInFullscreenShowsItsWidgets) {
    std::istringstream geometry(run("xdotool getdisplaygeometry"));
    unsigned screen_w = 0, screen_h = 0;
    ASSERT_TRUE(geometry >> screen_w >> screen_h) << "no display geometry";

    GameDir dir;
    std::string ini = read_file(dir.file("config.ini"));
    size_t at = ini.find("windowed = 1");
    ASSERT_NE(at, std::string::npos) << ini;
    ini[at + strlen("windowed = ")] = '0';
    {
        FILE* f = fopen(dir.file("config.ini").c_str(), "wb");
        ASSERT_NE(f, nullptr);
        fwrite(ini.data(), 1, ini.size(), f);
        fclose(f);
    }
    Process p = spawn(dir.path, dir.file("cobblefort"), {}, program_env);
    std::string win = wait_window("Cobblefort v" CF_VERSION, 60);
    ASSERT_FALSE(win.empty()) << read_file(p.err_path);
    Image img;
    ASSERT_TRUE(shot_of_size(dir, win, screen_w, screen_h, &img)) << read_file(p.err_path);
    expect_start_screen(img);
    stop(p);
    EXPECT_EQ(p.exit_status, 0) << read_file(p.err_path);
}

TEST(MenuE2E, AddressFieldEditsAtTheCursor) {
    GameDir dir;
    Process p = spawn(dir.path, dir.file("cobblefort"), {}, program_env);
    std::string win = wait_window("Cobblefort v" CF_VERSION, 60);
    ASSERT_FALSE(win.empty()) << read_file(p.err_path);

    // Keys and text reach the field in the order they were sent, however many a frame holds.
    click(win, 300, 38);
    type(win, "mps/dXemo.vxl");
    key(win, "Home");
    key(win, "Right");
    type(win, "a"); // maps/dXemo.vxl
    key(win, "End");
    for (int i = 0; i < 8; i++) // back over "Xemo.vxl"
        key(win, "Left");
    key(win, "Delete");
    key(win, "Return");
    // Only the path typed and mended at the cursor names the demo map, which then opens.
    EXPECT_FALSE(wait_window("Cobblefort v" CF_VERSION " - maps/demo.vxl", 30).empty())
        << "the edited address did not open the demo map\n"
        << read_file(p.err_path);

    stop(p);
    EXPECT_EQ(p.exit_status, 0) << read_file(p.err_path);
}
