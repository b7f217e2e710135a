// Opening the demo map from the start screen's address field and walking in it.
#include "e2e_util.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace e2e;

namespace {
// Drives the real program through simulated mouse and keyboard input, then judges what it drew by
// counting pixels in screenshots. It is started without arguments, so the map can only come from
// the typed path. One picture is checked for sky and terrain, then compared with a second taken
// after the forward key was held.
const std::vector<std::string> program_env = {"ASAN_OPTIONS=detect_leaks=0"};

// Pixels close to the default fog colour (0.5, 0.9098, 1.0): the sky.
long sky_pixels(const Image& img, unsigned rows) {
    long n = 0;
    for (unsigned y = 0; y < rows && y < img.height; y++)
        for (unsigned x = 0; x < img.width; x++) {
            const unsigned char* p = img.at(x, y);
            // The fog colour times 255 is about 128, 232, 255; red 121..135, green 225..239 and
            // blue from 246 pass.
            if (std::abs(p[0] - 128) < 8 && std::abs(p[1] - 232) < 8 && p[2] > 245) n++;
        }
    return n;
}

} // namespace

TEST(WorldE2E, TypedMapPathOpensTheMapAndTheForwardKeyWalks) {
    GameDir dir;
    Process p = spawn(dir.path, dir.file("cobblefort"), {}, program_env);
    std::string win = wait_window("Cobblefort v" CF_VERSION, 60);
    ASSERT_FALSE(win.empty()) << read_file(p.err_path);

    // The address field spans the row under the tabs.
    click(win, 300, 38);
    type(win, "maps/demo.vxl");
    key(win, "Return");
    ASSERT_FALSE(wait_window("Cobblefort v" CF_VERSION " - maps/demo.vxl", 30).empty())
        << "the title does not name the opened map\n" << read_file(p.err_path);
    // Meshed and fallen to the ground: the view stands still.
    Image first = wait_still(dir, win);
    ASSERT_GT(first.width, 0u) << "the view never came to rest\n" << read_file(p.err_path);
    long sky = sky_pixels(first, 300);
    EXPECT_GT(sky, 2000) << "no sky in the fog colour above the horizon";
    long ground = 0;
    for (unsigned y = 350; y < first.height; y++)
        for (unsigned x = 0; x < first.width; x++) {
            const unsigned char* px = first.at(x, y);
            if (!(std::abs(px[0] - 128) < 8 && std::abs(px[1] - 232) < 8)) ground++;
        }
    EXPECT_GT(ground, (long)first.width * 100) << "no terrain below the horizon";

    // W held until the view has changed with the walk (bounded), then let go.
    key_down(win, "w");
    Image second = shot_until(dir, win, [&](const Image& i) { return changed_pixels(first, i) > 5000; });
    key_up(win, "w");
    ASSERT_GT(second.width, 0u);
    EXPECT_GT(changed_pixels(first, second), 5000) << "walking forward did not change the view";

    stop(p);
    std::string err = read_file(p.err_path);
    EXPECT_NE(err.find("cores enabled for chunk generation"), std::string::npos) << err;
}
