// Structural collapse on the world's map: which removals leave a structure floating, what the
// neighbour queueing skips, the fill's bound on huge structures, the falling body's mesh, bounces
// and break-up, a grenade's cube removal, and the worker thread handing a structure back through its
// queue.
#include "world/collapse.h"
#include "world/world.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

namespace {

constexpr uint32_t STONE = 0x406080; // 0x00BBGGRR

void fill(int x0, int x1, int y0, int y1, int z0, int z1, uint32_t color = STONE) {
    for (int x = x0; x <= x1; x++)
        for (int y = y0; y <= y1; y++)
            for (int z = z0; z <= z1; z++) world_set_block(x, y, z, color);
}

int solid_count(int x0, int x1, int y0, int y1, int z0, int z1) {
    int n = 0;
    for (int x = x0; x <= x1; x++)
        for (int y = y0; y <= y1; y++)
            for (int z = z0; z <= z1; z++) n += world_is_solid(x, y, z);
    return n;
}

// Removes a block and runs the worker's handling of every queued neighbour on this thread.
std::vector<FallingStructure> remove_and_collapse(int x, int y, int z) {
    world_set_block(x, y, z, WORLD_REMOVE_BLOCK);
    CollapseItem items[6];
    const int n = collapse_neighbours(collapse_world_map(), x, y, z, items);
    std::vector<FallingStructure> out;
    for (int i = 0; i < n; i++) {
        FallingStructure s;
        if (collapse_process(collapse_world_map(), items[i], 1, &s)) out.push_back(s);
    }
    return out;
}

int sounds[2];
int fragments;
void count_sound(int bounce, float, float, float) { sounds[bounce ? 1 : 0]++; }
void count_fragment(uint32_t color, float, float, float, float vx, float vy, float vz, float size) {
    EXPECT_EQ(color, STONE);
    EXPECT_NEAR(vx * vx + vy * vy + vz * vz, 2.5f * 2.5f, 1e-3f);
    EXPECT_GE(size, 0.25f);
    EXPECT_LE(size, 0.4f);
    fragments++;
}

class Collapse : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { world_init(); }
    void SetUp() override {
        world_load(nullptr, 0); // only the bottom layer is solid
        sounds[0] = sounds[1] = 0;
        fragments = 0;
        falling_sound_hook = count_sound;
        falling_fragment_hook = count_fragment;
    }
    void TearDown() override {
        falling_sound_hook = nullptr;
        falling_fragment_hook = nullptr;
    }
};

TEST_F(Collapse, BridgeOverItsOnlyPillarFallsWhole) {
    fill(100, 100, 1, 5, 100, 100);  // the pillar, standing on the ground layer at y = 1
    fill(95, 105, 6, 6, 100, 100);   // the bridge deck
    fill(95, 95, 1, 5, 110, 110);    // a separate tower nearby stays
    std::vector<FallingStructure> fell = remove_and_collapse(100, 2, 100);
    ASSERT_EQ(fell.size(), 1u); // the pillar's stump at y = 1 is ground, the rest one body
    FallingStructure& s = fell[0];
    EXPECT_EQ(s.block_count, 3u + 11u);
    EXPECT_EQ(s.blocks.count, 14);
    EXPECT_EQ(solid_count(95, 105, 2, 10, 100, 100), 0);
    EXPECT_TRUE(world_is_solid(100, 1, 100));
    EXPECT_EQ(solid_count(95, 95, 1, 5, 110, 110), 5);
    // Centroid of x: 100 for the pillar, 100 for the deck; y: (3 + 4 + 5 + 11 * 6) / 14.
    EXPECT_FLOAT_EQ(s.pivot[0], 100.5f);
    EXPECT_FLOAT_EQ(s.pivot[1], (float)((3.0 + 4 + 5 + 66) / 14.0 + 0.5));
    EXPECT_FLOAT_EQ(s.pivot[2], 100.5f);
    EXPECT_FLOAT_EQ(s.position[1], s.pivot[1]);
    EXPECT_EQ(s.spin, 1u);
    EXPECT_EQ(*hashmap_get(s.blocks, blockkey_pack(95, 6, 100)), STONE);
    falling_free(&s);
}

TEST_F(Collapse, StructureTouchingY1AnywhereNeverFalls) {
    // A deck on a pillar that is cut, but whose far end reaches down to y = 1 by a long path.
    fill(200, 200, 1, 8, 200, 200);
    fill(200, 230, 9, 9, 200, 200);
    struct Case {
        int foot_y; // lowest block of the far leg
        size_t falls;
    } cases[] = {{1, 0}, {2, 1}};
    for (const Case& c : cases) {
        world_load(nullptr, 0);
        fill(200, 200, 1, 8, 200, 200);
        fill(200, 230, 9, 9, 200, 200);
        fill(230, 230, c.foot_y, 8, 200, 200);
        std::vector<FallingStructure> fell = remove_and_collapse(200, 4, 200);
        EXPECT_EQ(fell.size(), c.falls) << "foot at y = " << c.foot_y;
        EXPECT_EQ(world_is_solid(230, 8, 200), c.falls == 0);
        for (FallingStructure& s : fell) falling_free(&s);
    }
}

TEST_F(Collapse, NeighbourQueueingLimits) {
    struct Case {
        int x, y, z;
        int expected; // of the six neighbours, all made solid
    } cases[] = {
        {50, 10, 50, 6},
        {50, 2, 50, 5},  // the block below y = 2 is not queued
        {50, 3, 50, 6},
        {50, 63, 50, 5}, // nothing above the top
        {0, 10, 50, 5},  // nor across the seam at x = 0 ...
        {511, 10, 50, 5},
        {50, 10, 0, 5},
        {511, 10, 511, 4},
    };
    for (const Case& c : cases) {
        world_load(nullptr, 0);
        fill(c.x > 0 ? c.x - 1 : 0, c.x < 511 ? c.x + 1 : 511, c.y - 1, c.y < 63 ? c.y + 1 : 63,
             c.z > 0 ? c.z - 1 : 0, c.z < 511 ? c.z + 1 : 511);
        // ... even though the map wraps when drawn and queried there.
        world_set_block(c.x, c.y, c.z, WORLD_REMOVE_BLOCK);
        CollapseItem items[6];
        EXPECT_EQ(collapse_neighbours(collapse_world_map(), c.x, c.y, c.z, items), c.expected)
            << c.x << "," << c.y << "," << c.z;
    }
    // Air neighbours are not queued; the item for a block gone since is skipped by the worker.
    world_load(nullptr, 0);
    CollapseItem items[6];
    EXPECT_EQ(collapse_neighbours(collapse_world_map(), 20, 20, 20, items), 0);
    FallingStructure s;
    EXPECT_FALSE(collapse_process(collapse_world_map(), CollapseItem{20, 20, 20}, 0, &s));
    EXPECT_FALSE(collapse_process(collapse_world_map(), CollapseItem{20, 1, 20}, 0, &s));
    EXPECT_FALSE(collapse_process(collapse_world_map(), CollapseItem{-1, 20, 20}, 0, &s));
    EXPECT_FALSE(collapse_process(collapse_world_map(), CollapseItem{600, 20, 20}, 0, &s));
}

struct CubeCase {
    const char* name;
    void (*build)();
    int x, y, z;          // centre of the cube
    int cleared;          // blocks the cube itself removes
    size_t falls;         // structures the queued items then let go
    uint32_t fell_blocks; // blocks of the (single) falling one
};

// Solid blocks in the box around a centre, one cell wider than the cube each way.
int solid_around(int x, int y, int z) {
    int n = 0;
    for (int i = x - 2; i <= x + 2; i++)
        for (int j = y - 2; j <= y + 2; j++)
            for (int k = z - 2; k <= z + 2; k++)
                if (i >= 0 && i < 512 && k >= 0 && k < 512 && j >= 0 && j < 64) n += world_is_solid(i, j, k);
    return n;
}

TEST_F(Collapse, GrenadeCubeClearsInsideTheMapAndLetsGoOnlyWhatFloats) {
    const CubeCase cases[] = {
        // A block of stone in the map's corner, with columns across both wrap seams that the
        // cube's cells at x = -1 and z = 512 would name if it wrapped.
        {"map corner",
         [] {
             fill(0, 3, 1, 12, 508, 511);
             fill(511, 511, 1, 12, 505, 511);
             fill(0, 3, 1, 12, 0, 0);
         },
         0, 10, 511, 2 * 2 * 3, 0, 0},
        // Centred on the ground layer: only the layer at y = 2 goes; y = 1 is never removed.
        {"at y = 1", [] { fill(40, 60, 1, 6, 40, 60); }, 50, 1, 50, 9, 0, 0},
        {"at y = 2", [] { fill(40, 60, 1, 6, 40, 60); }, 50, 2, 50, 18, 0, 0},
        // A 13 x 13 platform on a 2 x 2 pillar: the cube cuts the pillar through, and the platform
        // with the pillar's upper three layers falls as one body.
        {"frees a platform",
         [] {
             fill(100, 101, 1, 9, 100, 101);
             fill(94, 106, 10, 10, 94, 106);
         },
         101, 5, 101, 12, 1, 12 + 169},
        // A hole blown through a wall: what stands over the hole still holds on both sides.
        {"hole in a wall", [] { fill(300, 320, 1, 12, 300, 302); }, 310, 6, 301, 27, 0, 0},
    };
    for (const CubeCase& c : cases) {
        SCOPED_TRACE(c.name);
        world_load(nullptr, 0);
        c.build();
        const int before = solid_around(c.x, c.y, c.z);
        // Outside the cube's reach nothing may change, however the map wraps when queried.
        const bool wrap_before[3] = {world_is_solid(511, 10, 510), world_is_solid(0, 10, 0), world_is_solid(1, 1, 0)};
        CollapseItem items[COLLAPSE_CUBE_ITEMS_MAX];
        const int n = collapse_cube(collapse_world_map(), c.x, c.y, c.z, items);
        EXPECT_EQ(before - solid_around(c.x, c.y, c.z), c.cleared);
        for (int i = c.x - 1; i <= c.x + 1; i++)
            for (int j = c.y - 1; j <= c.y + 1; j++)
                for (int k = c.z - 1; k <= c.z + 1; k++)
                    if (i >= 0 && i < 512 && k >= 0 && k < 512 && j > 1 && j < 64) {
                        EXPECT_FALSE(world_is_solid(i, j, k)) << i << "," << j << "," << k;
                    }
        EXPECT_TRUE(world_is_solid(c.x, 1, c.z)) << "the ground layer is never removed";
        EXPECT_EQ(world_is_solid(511, 10, 510), wrap_before[0]);
        EXPECT_EQ(world_is_solid(0, 10, 0), wrap_before[1]);
        EXPECT_EQ(world_is_solid(1, 1, 0), wrap_before[2]);
        ASSERT_GE(n, 0);
        ASSERT_LE(n, COLLAPSE_CUBE_ITEMS_MAX);
        for (int i = 0; i < n; i++) {
            const CollapseItem& it = items[i];
            EXPECT_TRUE(it.x >= 0 && it.x < 512 && it.z >= 0 && it.z < 512 && it.y >= 2 && it.y < 64)
                << "item " << it.x << "," << it.y << "," << it.z;
        }

        std::vector<FallingStructure> fell;
        for (int i = 0; i < n; i++) {
            FallingStructure s;
            if (collapse_process(collapse_world_map(), items[i], 2, &s)) fell.push_back(s);
        }
        ASSERT_EQ(fell.size(), c.falls);
        if (c.falls == 1) {
            FallingStructure& s = fell[0];
            EXPECT_EQ(s.block_count, c.fell_blocks);
            EXPECT_EQ(solid_around(c.x, c.y + 4, c.z), 0) << "the platform left the map";
            EXPECT_TRUE(world_is_solid(c.x, c.y - 2, c.z)) << "the stump stays";
            // It falls: it sinks a bounded number of steps, then meets the stump or the ground.
            const float start = s.position[1];
            bool broke = false;
            for (int i = 0; i < 20 && !broke; i++) broke = falling_step(&s, 1.0f / 60.0f);
            ASSERT_FALSE(broke);
            EXPECT_LT(s.position[1], start - 0.5f);
            for (int i = 0; i < 60 * 60 && !broke; i++) broke = falling_step(&s, 1.0f / 60.0f);
            EXPECT_TRUE(broke);
            EXPECT_GE(sounds[1], 1);
            EXPECT_EQ(fragments, 2 * (int)c.fell_blocks);
        }
    }
}

TEST_F(Collapse, GrenadeCubeQueuesEachCellsSolidNeighboursRightAfterIt) {
    // Inside solid stone every face of the cube's cells is solid until a cell is cleared: each of
    // the 54 pairs of touching cells is queued once (by the earlier cell, of the later one), and
    // each of the 54 faces to the stone outside once.
    fill(20, 30, 5, 15, 20, 30);
    CollapseItem items[COLLAPSE_CUBE_ITEMS_MAX];
    const int n = collapse_cube(collapse_world_map(), 25, 10, 25, items);
    ASSERT_EQ(n, 108);
    // Lowest layer first, x then z: the first cell (24, 9, 24) has all six neighbours, in the order
    // +x, -x, +z, -z, below, above.
    const int first[6][3] = {{25, 9, 24}, {23, 9, 24}, {24, 9, 25}, {24, 9, 23}, {24, 8, 24}, {24, 10, 24}};
    for (int i = 0; i < 6; i++) {
        EXPECT_EQ(items[i].x, first[i][0]) << i;
        EXPECT_EQ(items[i].y, first[i][1]) << i;
        EXPECT_EQ(items[i].z, first[i][2]) << i;
    }
    // The second cell (24, 9, 25) no longer sees the first, cleared just before.
    EXPECT_EQ(items[6].x, 25);
    EXPECT_EQ(items[6].z, 25);
    EXPECT_EQ(items[7].x, 23);
    EXPECT_EQ(items[8].z, 26);
    EXPECT_EQ(items[9].y, 8);
    // The last cell (26, 11, 26) has only its three outer faces left.
    const int last[3][3] = {{27, 11, 26}, {26, 11, 27}, {26, 12, 26}};
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(items[n - 3 + i].x, last[i][0]);
        EXPECT_EQ(items[n - 3 + i].y, last[i][1]);
        EXPECT_EQ(items[n - 3 + i].z, last[i][2]);
    }
    // A centre at the ends of int touches nothing and queues nothing.
    for (int v : {INT32_MIN, INT32_MAX}) {
        EXPECT_EQ(collapse_cube(collapse_world_map(), v, 10, 25, items), 0);
        EXPECT_EQ(collapse_cube(collapse_world_map(), 25, v, 25, items), 0);
        EXPECT_EQ(collapse_cube(collapse_world_map(), 25, 10, v, items), 0);
    }
}

TEST_F(Collapse, HugeFloatingSlabStopsAtTheBoundAndStays) {
    // Two whole layers with nothing under them: 524288 blocks, four times the bound.
    fill(0, 511, 20, 21, 0, 511);
    HashMap<uint32_t, uint32_t> blocks;
    ASSERT_TRUE(hashmap_init(blocks, 256, hashmap_int_hash, hashmap_int_equal));
    EXPECT_EQ(collapse_fill(collapse_world_map(), 256, 20, 256, &blocks), COLLAPSE_TOO_LARGE);
    EXPECT_EQ(blocks.count, 0);
    hashmap_free(blocks);
    EXPECT_TRUE(world_is_solid(0, 21, 511));
    EXPECT_TRUE(world_is_solid(256, 20, 256));
}

int queries;
bool counting_solid(void*, int x, int y, int z) {
    queries++;
    return world_is_solid(x, y, z);
}

TEST_F(Collapse, FlatStructureIsSearchedOutwardSoNearbyGroundEndsTheFillEarly) {
    // A 100 x 100 slab held by one pillar two blocks from where the fill starts, in the middle of
    // the slab: blocks of one
    // height are taken in the order found, so the pillar is met after a few dozen blocks, not after
    // wandering over most of the slab.
    fill(200, 299, 30, 30, 200, 299);
    fill(252, 252, 1, 29, 252, 252);
    CollapseMap map = collapse_world_map();
    map.is_solid = counting_solid;
    queries = 0;
    HashMap<uint32_t, uint32_t> blocks;
    ASSERT_TRUE(hashmap_init(blocks, 256, hashmap_int_hash, hashmap_int_equal));
    EXPECT_EQ(collapse_fill(map, 250, 30, 250, &blocks), COLLAPSE_GROUNDED);
    EXPECT_LT(queries, 1000);
    hashmap_free(blocks);
}

TEST_F(Collapse, MeshHasOnlyTheOuterFacesShadedPerSide) {
    fill(10, 11, 30, 30, 10, 10);
    FallingStructure s;
    ASSERT_TRUE(collapse_process(collapse_world_map(), CollapseItem{10, 30, 10}, 0, &s));
    EXPECT_EQ(s.quad_count, 10u);
    int tops = 0, bottoms = 0;
    for (uint32_t q = 0; q < s.quad_count; q++) {
        const float* v = s.vertices + 12 * q;
        const uint8_t* c = s.colours + 16 * q;
        EXPECT_EQ(c[3], 0xCC);
        const bool flat_y = v[1] == v[4] && v[4] == v[7] && v[7] == v[10];
        if (flat_y && v[1] > 0.0f) {
            tops++;
            EXPECT_EQ(c[0], 0x80);
            EXPECT_EQ(c[2], 0x40);
        } else if (flat_y) {
            bottoms++;
            EXPECT_EQ(c[0], 0x40);
            EXPECT_EQ(c[1], 0x30);
        }
        // Corners lie around the pivot (11, 30.5, 10.5), within the two blocks.
        for (int k = 0; k < 4; k++) {
            EXPECT_GE(v[3 * k], -1.0f);
            EXPECT_LE(v[3 * k], 1.0f);
            EXPECT_LE(v[3 * k + 1], 0.5f);
        }
    }
    EXPECT_EQ(tops, 2);
    EXPECT_EQ(bottoms, 2);
    falling_free(&s);
}

// A single block falling onto the ground layer from height h with the given start velocity.
FallingStructure falling_block(float y, float vy) {
    world_set_block(300, 40, 300, STONE);
    FallingStructure s;
    EXPECT_TRUE(collapse_process(collapse_world_map(), CollapseItem{300, 40, 300}, 0, &s));
    s.position[1] = y;
    s.velocity[1] = vy;
    return s;
}

TEST_F(Collapse, FastLandingBouncesAndSlowOneBreaksIntoTwoFragmentsPerBlock) {
    // The block's centre a little above the ground layer (solid below y = 1), coming down fast:
    // this step would take it to 1.2 - 0.276.
    FallingStructure s = falling_block(1.2f, -0.5f);
    ASSERT_FALSE(falling_step(&s, 1.0f / 60.0f));
    EXPECT_EQ(sounds[1], 1);
    EXPECT_NEAR(s.velocity[1], (-0.5f - 1.0f / 60.0f) * -0.85f, 1e-5f);
    EXPECT_EQ(s.spin, 1u);
    EXPECT_FLOAT_EQ(s.position[1], 1.2f); // a strike does not move it
    EXPECT_EQ(fragments, 0);
    falling_free(&s);

    FallingStructure slow = falling_block(1.6f, -0.02f);
    // 0.02 + 1/60 falls 0.02 * 32 / 60 per step; it strikes once the step reaches the ground.
    bool broke = false;
    for (int i = 0; i < 120 && !broke; i++) broke = falling_step(&slow, 1.0f / 60.0f);
    EXPECT_TRUE(broke);
    EXPECT_EQ(fragments, 2);
    EXPECT_GE(sounds[1], 2);
}

TEST_F(Collapse, FallingBodyMovesAndTurns) {
    FallingStructure s = falling_block(30.0f, 0.0f);
    s.spin = 3;
    ASSERT_FALSE(falling_step(&s, 0.5f));
    EXPECT_FLOAT_EQ(s.velocity[1], -0.5f);
    EXPECT_FLOAT_EQ(s.position[1], 30.0f - 0.5f * 0.5f * 32.0f);
    EXPECT_FLOAT_EQ(s.rotation_x, 37.5f);
    EXPECT_FLOAT_EQ(s.rotation_y, 37.5f);
    s.spin = 0;
    falling_step(&s, 0.1f);
    EXPECT_FLOAT_EQ(s.rotation_x, 30.0f);
    falling_free(&s);
}

TEST_F(Collapse, WorkerHandsStructuresBackThroughItsQueue) {
    collapse_init();
    fill(400, 400, 1, 3, 400, 400);
    fill(400, 404, 4, 4, 400, 400);
    world_set_block(400, 2, 400, WORLD_REMOVE_BLOCK);
    collapse_check_around(400, 2, 400);
    bool arrived = false;
    for (int i = 0; i < 500 && !arrived; i++) {
        falling_structures_update(1.0f / 60.0f);
        arrived = pool_count(falling_structures) > 0;
        if (!arrived) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(arrived);
    EXPECT_EQ(sounds[0], 1); // the debris sound as it starts to fall
    EXPECT_FALSE(world_is_solid(400, 3, 400));
    EXPECT_FALSE(world_is_solid(404, 4, 400));
    EXPECT_TRUE(world_is_solid(400, 1, 400));
    // It falls to the ground and breaks within a bounded number of steps.
    for (int i = 0; i < 60 * 60 && pool_count(falling_structures) > 0; i++) falling_structures_update(1.0f / 60.0f);
    EXPECT_EQ(pool_count(falling_structures), 0);
    EXPECT_EQ(fragments, 2 * 6);
    collapse_stop();
}

TEST_F(Collapse, WorkerLetsGoWhatAGrenadeCubeFreed) {
    collapse_init();
    fill(450, 451, 1, 9, 450, 451);
    fill(447, 455, 10, 10, 447, 455);
    collapse_check_cube(451, 5, 451);
    EXPECT_FALSE(world_is_solid(451, 5, 451));
    bool arrived = false;
    for (int i = 0; i < 500 && !arrived; i++) {
        falling_structures_update(1.0f / 60.0f);
        arrived = pool_count(falling_structures) > 0;
        if (!arrived) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(arrived);
    EXPECT_EQ(sounds[0], 1);
    EXPECT_FALSE(world_is_solid(451, 10, 451));
    EXPECT_FALSE(world_is_solid(451, 7, 451));
    EXPECT_TRUE(world_is_solid(451, 3, 451));
    // The stump's items find it grounded and later ones find air: one body only, even after the
    // worker has gone through every item of the cube. It takes its items in order, so a lone block
    // freed now comes back only after all of them: once it is here, nothing of the cube is left.
    fill(300, 300, 20, 20, 300, 300);
    collapse_check_around(300, 19, 300);
    auto marker_arrived = [] {
        for (int i = 0; i < falling_structures.count; i++)
            if (falling_structures.data[i].pivot[0] == 300.5f) return true;
        return false;
    };
    bool marker = false;
    for (int i = 0; i < 500 && !marker; i++) {
        falling_structures_update(1.0f / 600.0f);
        marker = marker_arrived();
        if (!marker) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(marker) << "the worker never came to the block freed after the cube";
    EXPECT_EQ(sounds[0], 2) << "the items of the cube freed more than one body";
    for (int i = 0; i < 60 * 60 && pool_count(falling_structures) > 0; i++) falling_structures_update(1.0f / 60.0f);
    EXPECT_EQ(pool_count(falling_structures), 0);
    EXPECT_EQ(fragments, 2 * (12 + 81) + 2);
    collapse_stop();
}

} // namespace
