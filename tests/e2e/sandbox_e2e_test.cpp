// A map opened from a file is a sandbox: in the real program, with real keys and mouse buttons, the
// gun key says there is no ammunition, the spade digs a block out of the wall and a drag with the
// block tool builds a line of blocks. The
// maps the program saves with its map key show exactly those changes; the screenshots show the line.
#include "e2e/e2e_util.h"
#include "voxelmap/voxelmap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using e2e::sleep_seconds;

// The map, in its file's axes: x, y across, z depth from the top layer (program height 63 - z).
// A block of stone with a 5 x 5 pit sunk 6 deep into its top around the column (256, 256) where a
// player opening a map file starts: whichever way the player looks, a wall or the floor is in
// reach.
constexpr int PIT_LOW = 254, PIT_HIGH = 258, PIT_DEPTH = 6;
constexpr uint32_t STONE = 0x2878C8; // a strong blue, far from the grey of placed blocks
constexpr uint32_t PLACED = 0x6F6F6F; // the spawn grey (111, 111, 111)

void write_pit_map(const std::string& path) {
    VoxelMap m{};
    ASSERT_TRUE(voxelmap_create(&m, 512, 512, 64, nullptr, 0));
    for (int x = 244; x <= 268; x++)
        for (int y = 244; y <= 268; y++) {
            const bool pit = x >= PIT_LOW && x <= PIT_HIGH && y >= PIT_LOW && y <= PIT_HIGH;
            for (int z = pit ? PIT_DEPTH : 0; z < 63; z++) voxelmap_set(&m, x, y, z, STONE);
        }
    ASSERT_GT(voxelmap_write_file(&m, path.c_str()), 0u);
    voxelmap_free(&m);
}

struct Cell {
    int x, y, z;
    bool operator==(const Cell&) const = default;
};

struct Diff {
    std::vector<Cell> added, removed;
    std::vector<uint32_t> added_colors;
};

bool load_map(const std::string& path, VoxelMap* m) {
    const std::string bytes = e2e::read_file(path);
    return !bytes.empty() &&
           voxelmap_create(m, 512, 512, 64, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()) == 1;
}

// The cells that differ between two maps, in the region around the pit.
Diff diff_maps(const VoxelMap* a, const VoxelMap* b) {
    Diff d;
    for (int x = 240; x <= 272; x++)
        for (int y = 240; y <= 272; y++)
            for (int z = 0; z < 64; z++) {
                const bool sa = voxelmap_is_solid(a, x, y, z), sb = voxelmap_is_solid(b, x, y, z);
                if (sa && !sb) d.removed.push_back({x, y, z});
                if (!sa && sb) {
                    d.added.push_back({x, y, z});
                    d.added_colors.push_back(voxelmap_get_color(b, x, y, z) & 0xFFFFFF);
                }
            }
    return d;
}

// Face neighbours.
bool touching(const Cell& a, const Cell& b) {
    return std::abs(a.x - b.x) + std::abs(a.y - b.y) + std::abs(a.z - b.z) == 1;
}

// Every cell reaches every other through face neighbours within the set.
bool connected(const std::vector<Cell>& cells) {
    if (cells.empty()) return false;
    std::vector<bool> reached(cells.size(), false);
    std::vector<size_t> open{0};
    reached[0] = true;
    while (!open.empty()) {
        const size_t i = open.back();
        open.pop_back();
        for (size_t j = 0; j < cells.size(); j++)
            if (!reached[j] && touching(cells[i], cells[j])) {
                reached[j] = true;
                open.push_back(j);
            }
    }
    return std::all_of(reached.begin(), reached.end(), [](bool r) { return r; });
}

// Pixels of a neutral grey as lit placed blocks show it: channels within a few steps of each other.
long grey_pixels(const e2e::Image& img, unsigned x0, unsigned x1, unsigned y0, unsigned y1) {
    long n = 0;
    for (unsigned y = y0; y < y1 && y < img.height; y++)
        for (unsigned x = x0; x < x1 && x < img.width; x++) {
            const unsigned char* p = img.at(x, y);
            const int lo = std::min({p[0], p[1], p[2]}), hi = std::max({p[0], p[1], p[2]});
            n += hi - lo <= 8 && lo >= 30 && hi <= 200;
        }
    return n;
}

// Strongly red pixels in the middle band of the screen, where the notice is written (the chat's
// red lines sit lower left, outside it).
long notice_red_pixels(const e2e::Image& img) {
    long n = 0;
    for (unsigned y = img.height / 2 - img.height / 8; y < img.height / 2 + img.height / 8; y++)
        for (unsigned x = img.width / 4; x < img.width * 3 / 4; x++) {
            const unsigned char* p = img.at(x, y);
            n += p[0] >= 180 && p[1] <= 70 && p[2] <= 70;
        }
    return n;
}

// Pixels whose colour differs by more than 30 (the channels summed).
long clearly_changed_pixels(const e2e::Image& a, const e2e::Image& b) {
    long n = 0;
    for (unsigned y = 0; y < a.height && y < b.height; y++)
        for (unsigned x = 0; x < a.width && x < b.width; x++) {
            const unsigned char *p = a.at(x, y), *q = b.at(x, y);
            n += std::abs(p[0] - q[0]) + std::abs(p[1] - q[1]) + std::abs(p[2] - q[2]) > 30;
        }
    return n;
}

class SandboxE2e : public ::testing::Test {
  protected:
    void TearDown() override {
        e2e::stop(program);
        if (HasFailure()) {
            const std::string log = e2e::program_log(dir, program);
            fprintf(stderr, "---- program log (tail)\n%s\n",
                    log.size() > 6000 ? log.substr(log.size() - 6000).c_str() : log.c_str());
        }
    }

    // Saves the map with the map key and returns the new file's path ("" when none appeared).
    std::string save_map() { return e2e::save_map(dir, program, window); }

    e2e::Image shot() {
        e2e::Image img;
        img = e2e::shot(dir, window);
        EXPECT_GT(img.width, 0u) << "F5 wrote no screenshot";
        return img;
    }

    // The game grabs the pointer in first person: buttons and motion reach it without a window.
    // A press held over a frame of its own, so that the frame sees the button down.
    void press(int button) {
        e2e::run("xdotool mousedown " + std::to_string(button));
        EXPECT_TRUE(e2e::frame_sync(dir, window));
        e2e::run("xdotool mouseup " + std::to_string(button));
        EXPECT_TRUE(e2e::frame_sync(dir, window));
    }
    static void turn(int dx, int steps) {
        for (int i = 0; i < steps; i++) {
            e2e::run("xdotool mousemove_relative -- " + std::to_string(dx) + " 0");
            sleep_seconds(0.05);
        }
    }

    e2e::GameDir dir;
    e2e::Process program;
    std::string window;
};

TEST_F(SandboxE2e, SpadeDigsAndADragLineBuildsInAnOpenedMapFile) {
    write_pit_map(dir.file("maps/pit.vxl"));
    if (HasFatalFailure()) return;
    program = e2e::spawn(dir.path, dir.file("cobblefort"), {}, {"ASAN_OPTIONS=detect_leaks=0"});
    window = e2e::wait_own_window(program, 60);
    ASSERT_FALSE(window.empty()) << "no window";
    // The address field spans the row under the tabs; a path there opens the map file.
    e2e::click(window, 300, 38);
    e2e::type(window, "maps/pit.vxl");
    e2e::key(window, "Return");
    ASSERT_FALSE(e2e::wait_window("Cobblefort v" CF_VERSION " - maps/pit.vxl", 30).empty()) << "the map did not open";
    // Meshed, and fallen to the pit's floor: the view stands still.
    ASSERT_GT(e2e::wait_still(dir, window).width, 0u) << "the view never came to rest";

    VoxelMap original{};
    ASSERT_TRUE(load_map(dir.file("maps/pit.vxl"), &original));

    // A map from a file gives the guns no ammunition: the gun key takes the gun, the automatic
    // switch puts it away at once, and the notice in the middle of the screen says why. The
    // pictures below are taken once it is gone again.
    EXPECT_LT(notice_red_pixels(shot()), 20) << "red in the middle before any notice";
    e2e::key(window, "3");
    const e2e::Image told = e2e::shot_until(
        dir, window, [](const e2e::Image& i) { return notice_red_pixels(i) > 300; }, 10);
    EXPECT_GT(notice_red_pixels(told), 300) << "nothing on the screen says why the gun did not come up";
    const e2e::Image gone = e2e::shot_until(
        dir, window, [](const e2e::Image& i) { return notice_red_pixels(i) < 20; }, 10);
    ASSERT_LT(notice_red_pixels(gone), 20) << "the notice never went";

    // The spade: two light swings on one block take it out (50 damage each, 0.2 s apart at the
    // earliest); each click is one swing. The gun key's automatic switch left the block tool in
    // hand, so the key is a real switch: the spade looks raised after 0.5 s but swings only 0.8 s
    // after it. The first click comes at once, while the spade is still coming up, and swings
    // once it can.
    e2e::key(window, "1");
    press(1);
    const e2e::Image start = e2e::wait_still(dir, window); // the spade raised
    ASSERT_GT(start.width, 0u) << "the view never came to rest";
    // The view rests 0.5 s after the switch at the earliest, so by then the first swing is at
    // most 0.3 s away; the second click waits that out and the spade's rest between swings
    // (0.2 s), with room to spare: a rule, not a wait.
    sleep_seconds(0.6);
    press(1);
    const std::string dug_path = save_map();
    ASSERT_FALSE(dug_path.empty()) << "the map key saved nothing";
    VoxelMap dug{};
    ASSERT_TRUE(load_map(dug_path, &dug));
    const Diff digging = diff_maps(&original, &dug);
    EXPECT_TRUE(digging.added.empty());
    ASSERT_EQ(digging.removed.size(), 1u) << "the spade's two swings did not take out exactly one block";
    const Cell hole = digging.removed[0];
    // It was a block of the pit's walls or floor: one facing the pit the player stands in.
    bool faces_pit = false;
    for (const Cell& c : {Cell{hole.x + 1, hole.y, hole.z}, Cell{hole.x - 1, hole.y, hole.z},
                          Cell{hole.x, hole.y + 1, hole.z}, Cell{hole.x, hole.y - 1, hole.z},
                          Cell{hole.x, hole.y, hole.z - 1}})
        faces_pit = faces_pit || (c.x >= PIT_LOW && c.x <= PIT_HIGH && c.y >= PIT_LOW && c.y <= PIT_HIGH &&
                                  c.z >= 0 && c.z < PIT_DEPTH);
    EXPECT_TRUE(faces_pit) << "dug at " << hole.x << "," << hole.y << "," << hole.z;
    // The hole shows where the crosshair was: the view there changed.
    EXPECT_GT(clearly_changed_pixels(start, shot()), 1500) << "the dug block is still drawn";

    // The block tool, turned away from the hole; a drag with the secondary button while turning.
    // A map opened from a file starts the player at the spawn grey, as a server's map does.
    e2e::key(window, "2");
    ASSERT_TRUE(e2e::frame_sync(dir, window));
    turn(-40, 8);
    const e2e::Image before = e2e::wait_still(dir, window); // turned, and the block tool raised
    ASSERT_GT(before.width, 0u) << "the view never came to rest";
    e2e::run("xdotool mousedown 3");
    ASSERT_TRUE(e2e::frame_sync(dir, window));
    turn(40, 10);
    ASSERT_TRUE(e2e::frame_sync(dir, window));
    e2e::run("xdotool mouseup 3");
    const e2e::Image after = e2e::wait_still(dir, window); // the line built and drawn
    ASSERT_GT(after.width, 0u) << "the view never came to rest";

    const std::string built_path = save_map();
    ASSERT_FALSE(built_path.empty()) << "the map key saved nothing";
    VoxelMap built{};
    ASSERT_TRUE(load_map(built_path, &built));
    const Diff building = diff_maps(&dug, &built);
    EXPECT_TRUE(building.removed.empty());
    ASSERT_GE(building.added.size(), 3u) << "the drag built no line";
    EXPECT_LE(building.added.size(), 50u) << "more blocks than a player has";
    EXPECT_TRUE(connected(building.added)) << "the blocks built are not one line";
    for (size_t i = 0; i < building.added.size(); i++) {
        const Cell& c = building.added[i];
        EXPECT_EQ(building.added_colors[i], PLACED) << c.x << "," << c.y << "," << c.z;
        EXPECT_TRUE(c.x >= PIT_LOW && c.x <= PIT_HIGH && c.y >= PIT_LOW && c.y <= PIT_HIGH && c.z < PIT_DEPTH)
            << "built outside the pit at " << c.x << "," << c.y << "," << c.z;
    }
    EXPECT_FALSE(voxelmap_is_solid(&built, hole.x, hole.y, hole.z)) << "the line filled the dug hole";

    // The line shows: grey appears in the view where there was orange stone.
    ASSERT_GT(after.width, 0u);
    ASSERT_EQ(before.width, after.width);
    const unsigned w = after.width, h = after.height;
    const long grey_before = grey_pixels(before, 0, w * 2 / 3, 0, h);
    const long grey_after = grey_pixels(after, 0, w * 2 / 3, 0, h);
    EXPECT_GT(grey_after - grey_before, 2000) << "no grey blocks appeared: " << grey_before << " -> " << grey_after;
    EXPECT_TRUE(e2e::running(program));

    voxelmap_free(&original);
    voxelmap_free(&dug);
    voxelmap_free(&built);
}

} // namespace
