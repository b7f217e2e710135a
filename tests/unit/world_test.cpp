// The program-frame accessors over the one map: frame and colour translation, the write seam for
// chunk notification, map replacement and saving, and the movement and box collision rules.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "base/log.h"

#include "voxelmap/voxelmap.h"
#include "world/world.h"

namespace {

class World : public ::testing::Test {
  protected:
    void SetUp() override {
        world_init();
        world_load(nullptr, 0); // a fresh flat map for every test
        world_block_changed_hook = nullptr;
    }
    void TearDown() override { world_block_changed_hook = nullptr; }
};

std::vector<uint8_t> encode_world() {
    VoxelMapBytes b{};
    voxelmap_encode(&world_map, &b);
    std::vector<uint8_t> out(b.data, b.data + b.size);
    voxelmap_bytes_free(&b);
    return out;
}

TEST_F(World, FlatStartMapAndTheFrame) {
    EXPECT_EQ(world_map.width, 512u);
    EXPECT_EQ(world_map.height, 512u);
    EXPECT_EQ(world_map.depth, 64u);
    EXPECT_TRUE(world_is_solid(0, 0, 0));
    EXPECT_TRUE(world_is_solid(300, 0, 511));
    EXPECT_FALSE(world_is_solid(300, 1, 511));
    EXPECT_FALSE(world_is_solid(5, 64, 5)); // above the map
    EXPECT_TRUE(world_is_solid(5, -1, 5));  // below it
    world_set_block(511, 7, 3, 0x00010203);
    EXPECT_TRUE(world_is_solid(-1, 7, 3)); // x and z wrap
    EXPECT_TRUE(world_is_solid(511, 7, 515));
    // Program (x, y, z) is map (x, z, 63 - y).
    EXPECT_TRUE(voxelmap_is_solid(&world_map, 511, 3, 56));
    // A second start-up call keeps the map.
    world_init();
    EXPECT_TRUE(world_is_solid(511, 7, 3));
}

TEST_F(World, ColoursAreSwappedBetweenTheFrames) {
    world_set_block(10, 5, 20, 0x00112233); // program 0x00BBGGRR
    EXPECT_EQ(voxelmap_get_color(&world_map, 10, 20, 58), 0x00332211u);
    EXPECT_EQ(world_get_color(10, 5, 20), 0x00112233u);
    // A loaded colour keeps the file's fourth byte in the store; the accessor drops it.
    voxelmap_set(&world_map, 11, 20, 58, 0x7F332211);
    EXPECT_EQ(world_get_color(11, 5, 20), 0x00112233u);
    EXPECT_EQ(world_get_color(12, 0, 20), 0x00284067u); // VOXEL_DEFAULT_COLOR seen from the program
    EXPECT_EQ(world_get_color(12, 1, 20), 0u);          // air
    EXPECT_EQ(world_get_color(-1, 0, 20), 0u);          // colours do not wrap
}

int hook_calls = 0;
int hook_x, hook_y, hook_z;
bool hook_saw_lock_free = false;
void record_change(int x, int y, int z) {
    hook_calls++;
    hook_x = x;
    hook_y = y;
    hook_z = z;
    hook_saw_lock_free = world_map_lock.try_lock();
    if (hook_saw_lock_free) world_map_lock.unlock();
}

TEST_F(World, SetBlockRemovesWithAllOnesAndNotifiesAfterUnlocking) {
    hook_calls = 0;
    world_block_changed_hook = record_change;
    world_set_block(40, 3, 50, 0x00445566);
    EXPECT_EQ(hook_calls, 1);
    EXPECT_EQ(hook_x, 40);
    EXPECT_EQ(hook_y, 3);
    EXPECT_EQ(hook_z, 50);
    EXPECT_TRUE(hook_saw_lock_free);
    EXPECT_TRUE(world_is_solid(40, 3, 50));
    world_set_block(40, 3, 50, WORLD_REMOVE_BLOCK);
    EXPECT_FALSE(world_is_solid(40, 3, 50));
    EXPECT_EQ(hook_calls, 2);
    // The bottom layer stays; outside the map nothing happens and nobody is told.
    world_set_block(40, 0, 50, WORLD_REMOVE_BLOCK);
    EXPECT_TRUE(world_is_solid(40, 0, 50));
    int before = hook_calls;
    world_set_block(512, 3, 50, 0x00445566);
    world_set_block(40, 64, 50, 0x00445566);
    world_set_block(40, 3, -1, WORLD_REMOVE_BLOCK);
    EXPECT_EQ(hook_calls, before);
}

TEST_F(World, LoadReplacesTheMapAndSaveWritesIt) {
    world_set_block(100, 10, 200, 0x000000FF);
    std::vector<uint8_t> saved = encode_world();
    char path[] = "/tmp/world_test_XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    EXPECT_EQ(world_save(path), saved.size());
    std::vector<uint8_t> file(saved.size() + 8);
    FILE* f = fopen(path, "rb");
    ASSERT_NE(f, nullptr);
    file.resize(fread(file.data(), 1, file.size(), f));
    fclose(f);
    unlink(path);
    EXPECT_EQ(file, saved);
    EXPECT_EQ(world_save("/nonexistent-dir/map.vxl"), 0u);

    world_load(nullptr, 0);
    EXPECT_FALSE(world_is_solid(100, 10, 200));
    EXPECT_EQ(world_load(file.data(), file.size()), 1);
    EXPECT_TRUE(world_is_solid(100, 10, 200));
    EXPECT_EQ(world_get_color(100, 10, 200), 0x000000FFu);
}

// A map with a marker block, loaded from its bytes; the bytes are returned.
std::vector<uint8_t> load_marked_map() {
    world_set_block(100, 10, 200, 0x000000FF);
    std::vector<uint8_t> bytes = encode_world();
    EXPECT_EQ(world_load(bytes.data(), bytes.size()), 1);
    return bytes;
}

std::vector<uint8_t> text_of(const char* text) {
    return std::vector<uint8_t>(text, text + strlen(text));
}

const std::vector<uint8_t> kPngStart = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 0x0D,
                                        'I',  'H', 'D', 'R', 0,    0,    2,    0,    0, 0, 2, 0};

TEST_F(World, RefusedBytesLeaveTheMapAndSayWhy) {
    const std::vector<uint8_t> map = load_marked_map();
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* reason; // the whole reason, or its start when it ends in "*"
    } cases[] = {
        {"empty", {}, "the map is empty"},
        {"png", kPngStart, "impossible span header in column 0, 0"},
        {"text", text_of("; Cobblefort settings\nvolume = 10\n"), "impossible span header in column 0, 0"},
        {"cut in the middle", std::vector<uint8_t>(map.begin(), map.begin() + (long)map.size() / 2),
         "the map ends in column *"},
        {"cut in the last column", std::vector<uint8_t>(map.begin(), map.end() - 3),
         "the map ends in column 511, 511, before its last column"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        char reason[WORLD_LOAD_REASON_SIZE] = "untouched";
        // Never a null pointer for data: that asks for the flat map.
        EXPECT_EQ(
            world_load(c.bytes.empty() ? map.data() : c.bytes.data(), c.bytes.size(), reason, sizeof reason),
            0);
        const std::string want = c.reason;
        if (want.back() == '*')
            EXPECT_EQ(std::string(reason).substr(0, want.size() - 1), want.substr(0, want.size() - 1));
        else
            EXPECT_EQ(std::string(reason), want);
        EXPECT_EQ(world_get_color(100, 10, 200), 0x000000FFu);
        EXPECT_FALSE(world_is_solid(3, 5, 0));
        EXPECT_EQ(encode_world(), map);
    }
}

TEST_F(World, BytesAfterTheLastColumnAreTakenWithAWarning) {
    std::vector<uint8_t> map = load_marked_map();
    world_load(nullptr, 0);
    map.insert(map.end(), {1, 2, 3, 4, 5});
    FILE* log = tmpfile();
    ASSERT_NE(log, nullptr);
    log_set_file(log);
    char reason[WORLD_LOAD_REASON_SIZE];
    EXPECT_EQ(world_load(map.data(), map.size(), reason, sizeof reason), 1);
    log_set_file(nullptr);
    EXPECT_STREQ(reason, "");
    EXPECT_EQ(world_get_color(100, 10, 200), 0x000000FFu);
    rewind(log);
    char line[512];
    std::string text;
    while (fgets(line, sizeof line, log))
        text += line;
    fclose(log);
    EXPECT_NE(text.find("WARN"), std::string::npos) << text;
    EXPECT_NE(text.find("5 bytes"), std::string::npos) << text;
}

TEST_F(World, LoadFileRefusesWhatIsNotAWholeMapFile) {
    const std::vector<uint8_t> map = load_marked_map();
    char dir[] = "/tmp/world_files_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string base = dir;
    auto write = [&](const char* name, const std::vector<uint8_t>& bytes) {
        const std::string path = base + "/" + name;
        FILE* f = fopen(path.c_str(), "wb");
        EXPECT_NE(f, nullptr);
        if (f) {
            if (!bytes.empty()) fwrite(bytes.data(), 1, bytes.size(), f);
            fclose(f);
        }
        return path;
    };
    const std::string unreadable = write("locked.vxl", map);
    chmod(unreadable.c_str(), 0);
    const bool can_lock = access(unreadable.c_str(), R_OK) != 0; // not so for root
    mkdir((base + "/maps.vxl").c_str(), 0755);
    struct Case {
        std::string path;
        const char* reason; // the whole reason, or its start when it ends in "*"
    } cases[] = {
        {base + "/missing.vxl", "the file does not exist"},
        {base + "/maps.vxl", "it is a folder, not a map file"},
        {write("empty.vxl", {}), "the file is empty"},
        {write("config.ini", text_of("[client]\nname = Deuce\n")), "impossible span header in column 0, 0"},
        {write("shot.png", kPngStart), "impossible span header in column 0, 0"},
        {write("cut.vxl", std::vector<uint8_t>(map.begin(), map.begin() + 100000)),
         "the map ends in column *"},
        {"", "no file name given"},
    };
    world_load(nullptr, 0);
    world_set_block(7, 20, 7, 0x00123456); // the map that must stay
    const std::vector<uint8_t> before = encode_world();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        char reason[WORLD_LOAD_REASON_SIZE] = "untouched";
        EXPECT_EQ(world_load_file(c.path.c_str(), reason, sizeof reason), 0);
        const std::string want = c.reason;
        if (want.back() == '*')
            EXPECT_EQ(std::string(reason).substr(0, want.size() - 1), want.substr(0, want.size() - 1));
        else
            EXPECT_EQ(std::string(reason), want);
        EXPECT_EQ(encode_world(), before);
    }
    if (can_lock) {
        char reason[WORLD_LOAD_REASON_SIZE];
        EXPECT_EQ(world_load_file(unreadable.c_str(), reason, sizeof reason), 0);
        EXPECT_STREQ(reason, "the file cannot be read (no permission)");
        EXPECT_EQ(encode_world(), before);
    }
    // A whole map file is taken.
    char reason[WORLD_LOAD_REASON_SIZE];
    const std::string good = write("good.vxl", map);
    EXPECT_EQ(world_load_file(good.c_str(), reason, sizeof reason), 1) << reason;
    EXPECT_EQ(world_get_color(100, 10, 200), 0x000000FFu);
    EXPECT_FALSE(world_is_solid(7, 20, 7));
    for (const char* name : {"locked.vxl", "empty.vxl", "config.ini", "shot.png", "cut.vxl", "good.vxl"})
        unlink((base + "/" + name).c_str());
    rmdir((base + "/maps.vxl").c_str());
    rmdir(dir);
}

int replaced_calls = 0;
bool lock_free_when_told = false;
void record_replaced() {
    replaced_calls++;
    lock_free_when_told = world_map_lock.try_lock();
    if (lock_free_when_told) world_map_lock.unlock();
}

TEST_F(World, EveryReplacedMapIsToldAfterTheLockIsReleased) {
    world_set_block(100, 10, 200, 0x000000FF);
    const std::vector<uint8_t> file = encode_world();
    world_map_replaced_hook = record_replaced;
    // A whole map and the flat one are told once each; a refused one changed nothing, so it is not
    // told at all.
    struct Load {
        const uint8_t* data;
        size_t length;
        int result;
        int told;
    };
    const Load loads[] = {{file.data(), file.size(), 1, 1}, {nullptr, 0, 1, 1}, {file.data(), 4000, 0, 0}};
    for (const Load& l : loads) {
        replaced_calls = 0;
        lock_free_when_told = false;
        EXPECT_EQ(world_load(l.data, l.length), l.result);
        EXPECT_EQ(replaced_calls, l.told) << l.length;
        if (l.told) {
            EXPECT_TRUE(lock_free_when_told) << "told while the write lock was still held";
        }
    }
    world_map_replaced_hook = nullptr;
}

TEST_F(World, IsBlockedInThePhysicsFrame) {
    world_set_block(10, 5, 20, 0x00FFFFFF); // map (10, 20, 58)
    world_set_block(30, 1, 40, 0x00FFFFFF); // map (30, 40, 62), just above the bottom layer
    const float nan = std::nanf("");
    struct Case {
        float px, py, pz;
        bool blocked;
    } cases[] = {
        {10.5f, 20.5f, 58.5f, true},
        {10.0f, 20.0f, 58.0f, true},
        {10.5f, 20.5f, 57.99f, false},
        {9.99f, 20.5f, 58.5f, false},
        {-0.01f, 5.0f, 30.0f, true},
        {512.0f, 5.0f, 30.0f, true},
        {5.0f, -0.5f, 30.0f, true},
        {5.0f, 512.0f, 30.0f, true},
        {511.9f, 511.9f, 30.0f, false},
        {10.5f, 20.5f, -0.5f, false},
        {5.5f, 5.5f, 62.5f, false},
        {5.5f, 5.5f, 63.5f, false}, // the bottom layer counts only under a solid voxel
        {30.5f, 40.5f, 63.5f, true},
        {30.5f, 40.5f, 62.5f, true},
        {5.5f, 5.5f, 64.0f, true},
        {5.5f, 5.5f, 1e30f, true},
        {nan, 5.5f, 30.0f, true},
        {5.5f, 5.5f, nan, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(world_is_blocked(c.px, c.py, c.pz), c.blocked) << c.px << ", " << c.py << ", " << c.pz;
}

TEST_F(World, IsBlockedIntWrapsOnceAndTreatsTheBottomLikeTheLayerAbove) {
    world_set_block(10, 5, 20, 0x00FFFFFF); // map (10, 20, 58)
    world_set_block(30, 1, 40, 0x00FFFFFF); // map (30, 40, 62)
    struct Case {
        int x, y, z;
        bool blocked;
    } cases[] = {
        {10, 20, 58, true},       {10 - 512, 20, 58, true}, {10 + 512, 20 + 512, 58, true},
        {10, 20 - 512, 58, true}, {10, 20, 57, false},      {10, 20, -1, false},
        {30, 40, 63, true},       {5, 5, 63, false},        {5, 5, 62, false},
        {5, 5, 64, true},         {5, 5, 1000, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(world_is_blocked_int(c.x, c.y, c.z), c.blocked) << c.x << ", " << c.y << ", " << c.z;
}

TEST_F(World, BoxCollidesWhenTouchingOrOverlapping) {
    world_set_block(10, 5, 20, 0x00FFFFFF); // the cube [10, 11] x [5, 6] x [20, 21]
    world_set_block(511, 1, 5, 0x00FFFFFF);
    const float nan = std::nanf("");
    struct Case {
        WorldBox box;
        bool collides;
    } cases[] = {
        {{100.2f, 1.0f, 100.2f, 100.8f, 2.5f, 100.8f}, true},   // resting on the ground's top face
        {{100.2f, 1.01f, 100.2f, 100.8f, 2.5f, 100.8f}, false}, // just above it
        {{9.0f, 5.2f, 20.2f, 10.0f, 5.8f, 20.8f}, true},        // touching the block's -x face
        {{9.0f, 5.2f, 20.2f, 9.99f, 5.8f, 20.8f}, false},
        {{11.0f, 5.2f, 20.2f, 12.0f, 5.8f, 20.8f}, true}, // touching its +x face
        {{11.01f, 5.2f, 20.2f, 12.0f, 5.8f, 20.8f}, false},
        {{10.2f, 6.0f, 20.2f, 10.8f, 7.0f, 20.8f}, true}, // standing on it
        {{10.2f, 5.2f, 21.0f, 10.8f, 5.8f, 22.0f}, true}, // touching its +z face
        {{10.2f, 5.2f, 21.01f, 10.8f, 5.8f, 22.0f}, false},
        {{10.4f, 5.4f, 20.4f, 10.6f, 5.6f, 20.6f}, true},  // inside it
        {{-5.0f, 3.0f, -5.0f, -1.0f, 4.0f, -1.0f}, false}, // outside the map: no wrapping here
        {{510.5f, 1.5f, 5.2f, 513.0f, 2.5f, 5.8f}, true},  // reaches the block at the last column
        {{510.5f, 2.1f, 5.2f, 513.0f, 2.5f, 5.8f}, false},
        {{5.0f, -3.0f, 5.0f, 6.0f, -2.0f, 6.0f}, false}, // below the map
        {{nan, 1.0f, 100.2f, 100.8f, 2.5f, 100.8f}, false},
        {{100.2f, 1.0f, 100.2f, 100.8f, nan, 100.8f}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(world_box_collides(c.box), c.collides)
            << c.box.min_x << " " << c.box.min_y << " " << c.box.min_z << " / " << c.box.max_x << " "
            << c.box.max_y << " " << c.box.max_z;
}

} // namespace

namespace {

// Heights far outside the map (a position the server put at the edge of the float range, turned
// into a block) are outside it: air above, solid below, nothing written, and no overflow on the way.
TEST_F(World, HeightsAtTheEndsOfTheIntRangeStayOutsideTheMap) {
    const struct {
        int y;
        bool solid; // above the map is air, below its bottom solid
    } cases[] = {{INT_MIN, true}, {INT_MIN + 1, true}, {-1000000, true}, {INT_MAX, false}, {1000000, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.y);
        EXPECT_EQ(world_is_solid(10, c.y, 10), c.solid);
        world_get_color(10, c.y, 10);
        world_set_block(10, c.y, 10, 0x00112233);
        world_set_block(10, c.y, 10, WORLD_REMOVE_BLOCK);
        EXPECT_EQ(world_is_solid(10, c.y, 10), c.solid);
    }
}

} // namespace
