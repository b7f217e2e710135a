// The pure parts of the scene: the spade swing, the leg swing, the tool bar's slots, block damage
// marks, debris cube sizes, and the block line the build outline follows.
#include "rules/blockline.h"
#include "game/building.h"
#include "game/effects.h"
#include "render/playerdraw.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace {

// Angles are in degrees. In the formulas below tri rises from -1 at 0 to 1 at 0.5: another
// player's light swing at 0.16 s has frac(0.4) = 0.4, tri = 0.6 and so 1.6 * 30 = 48. The player's
// own swing runs once and stops, while the one seen on others depends on the button being held.
TEST(SpadeSwing, AnglesFollowTheTable) {
    struct Case {
        int type;
        float elapsed;
        bool own;
        uint8_t buttons;
        float x, y;
    } cases[] = {
        {1, 0.1f, true, PLAYER_BUTTON_PRIMARY, 45.0f, 0.0f}, // light: (1 - frac(0.5)) * 90
        {1, 0.25f, true, PLAYER_BUTTON_PRIMARY, 0.0f, 0.0f}, // a light swing is over after 0.2 s
        {2, 0.2f, true, PLAYER_BUTTON_SECONDARY, 30.0f, -11.25f},
        {2, 0.5f, true, PLAYER_BUTTON_SECONDARY, 60.0f, -22.5f},
        {2, 0.85f, true, PLAYER_BUTTON_SECONDARY, 30.0f, -14.0625f},
        {2, 1.1f, true, PLAYER_BUTTON_SECONDARY, 0.0f, 0.0f}, // a heavy swing is over after 1 s
        {0, 0.1f, true, PLAYER_BUTTON_PRIMARY, 0.0f, 0.0f},   // no use: no swing of its own
        {1, 0.1f, false, PLAYER_BUTTON_PRIMARY, 30.0f, 0.0f}, // others: (tri(frac(2.5 e)) + 1) * 30
        {1, 0.16f, false, PLAYER_BUTTON_PRIMARY, 48.0f, 0.0f},
        {2, 0.9f, false, PLAYER_BUTTON_SECONDARY, 54.0f, 0.0f}, // (tri(frac(0.5 e)) + 1) * 30
        {2, 0.5f, false, 0, 0.0f, 0.0f},                        // no button held
        {2, 1.5f, false, PLAYER_BUTTON_SECONDARY, 0.0f, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " e " << c.elapsed << " own " << c.own);
        SpadeSwing s = spade_swing(c.type, c.elapsed, c.own, c.buttons);
        EXPECT_NEAR(s.x, c.x, 1e-3f);
        EXPECT_NEAR(s.y, c.y, 1e-3f);
    }
}

// The swing splits the velocity into a part along the horizontal facing (x) and a part across it
// (z). The across axis for a facing (x, z) is (-z, x): facing (0, 1) with velocity (0.25, 0) gives
// -0.25 across, and -0.5 * 180 * -0.25 = 22.5. With sprint a step lasts 0.5 / 1.3 = 0.3846154 s,
// so that case stands at the very end of its step, s = 1, and gives the full 45.
TEST(LegSwing, ForwardAndSidewaysMotionByPhase) {
    struct Case {
        Vec3 orientation, velocity;
        float now;
        uint8_t keys, phase;
        float x, z;
    } cases[] = {
        // s = 2 * 0.125 / 0.5 - 1 = -0.5; forward 0.25: -0.5 * 180 * 0.25.
        {{1, 0, 0}, {0.25f, 0, 0}, 0.125f, 0, 1, -22.5f, 0.0f},
        {{1, 0, 0}, {0.25f, 0, 0}, 0.125f, 0, 0, 22.5f, 0.0f},  // phase 0 swings the other way
        {{1, 0, 0}, {0, 0, 0.25f}, 0.125f, 0, 1, 0.0f, -22.5f}, // sideways
        {{1, 0, 0}, {0.25f, 0, 0}, 0.3846154f, PLAYER_KEY_SPRINT, 1, 45.0f, 0.0f}, // sprint: shorter step
        {{2, 5, 0}, {0.25f, 0, 0}, 0.125f, 0, 1, -22.5f, 0.0f}, // only the horizontal facing counts
        // Facing along z: no division by the zero x.
        {{0, 0, 1}, {0.25f, 0, 0}, 0.125f, 0, 1, 0.0f, 22.5f},
        {{0, 0, -1}, {0, 0, -0.25f}, 0.125f, 0, 1, -22.5f, 0.0f},
        {{0, 1, 0}, {0.25f, 0, 0}, 0.125f, 0, 1, 0.0f, 0.0f}, // looking straight up: no swing
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "orientation " << c.orientation.x << "," << c.orientation.z
                                        << " velocity " << c.velocity.x << "," << c.velocity.z);
        Player p = {};
        p.orientation = c.orientation;
        p.velocity = c.velocity;
        p.input_keys = c.keys;
        p.step_phase = c.phase;
        // With the step started at 0, the case's now is also the time since the step began.
        p.step_time = 0.0f;
        LegSwing s = player_leg_swing(&p, c.now);
        EXPECT_NEAR(s.x, c.x, 1e-3f);
        EXPECT_NEAR(s.z, c.z, 1e-3f);
    }
}

TEST(ToolBar, SlotsFollowWhatIsLeftAndTheHeldToolSitsLowerAndLarger) {
    struct Case {
        int held, blocks, ammo, grenades;
        std::vector<ToolBarSlot> slots;
    } cases[] = {
        {TOOL_GUN,
         10,
         60,
         3,
         {{0, -2.25f, -1.5f, 1.0f},
          {1, -0.75f, -1.5f, 1.0f},
          {2, 0.75f, -2.0f, 1.5f},
          {3, 2.25f, -1.5f, 1.0f}}},
        {TOOL_SPADE, 0, 0, 0, {{0, -2.25f, -2.0f, 1.5f}}},
        // The block slot disappears without blocks; the others keep their places.
        {TOOL_GRENADE, 0, 1, 2, {{0, -2.25f, -1.5f, 1.0f}, {2, 0.75f, -1.5f, 1.0f}, {3, 2.25f, -2.0f, 1.5f}}},
        {TOOL_BLOCK, 50, 0, 0, {{0, -2.25f, -1.5f, 1.0f}, {1, -0.75f, -2.0f, 1.5f}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "held " << c.held);
        ToolBarSlot out[4];
        const int n = tool_bar_slots(c.held, c.blocks, c.ammo, c.grenades, out);
        // The count must match before the loop, which indexes the expected slots up to n.
        ASSERT_EQ(n, (int)c.slots.size());
        for (int i = 0; i < n; i++) {
            EXPECT_EQ(out[i].tool, c.slots[i].tool);
            EXPECT_FLOAT_EQ(out[i].x, c.slots[i].x);
            EXPECT_FLOAT_EQ(out[i].y, c.slots[i].y);
            EXPECT_FLOAT_EQ(out[i].scale, c.slots[i].scale);
        }
    }
}

TEST(BlockDamageMarks, ExpireAfterTenSecondsOrWithTheirBlockAndDarkenByDamage) {
    struct Case {
        float hit, now;
        bool solid, expired;
    } cases[] = {
        {0, 9.9f, true, false}, {0, 10.0f, true, false}, {0, 10.1f, true, true}, {5, 6, false, true}};
    for (const Case& c : cases) {
        BlockDamage d = {50, c.hit, -3.4028235e38f};
        EXPECT_EQ(block_damage_expired(d, c.now, c.solid), c.expired)
            << c.hit << " " << c.now << " " << c.solid;
    }
    const int alpha[][2] = {{0, 0}, {50, 95}, {100, 191}, {150, 191}, {-5, 0}};
    for (const auto& a : alpha)
        EXPECT_EQ(block_damage_alpha(a[0]), a[1]) << a[0];

    const uint32_t key = blockkey_pack(511, 63, 300);
    EXPECT_EQ(key, (uint32_t)300 << 20 | 511u << 8 | 63u);
    EXPECT_EQ(blockkey_x(key), 511);
    EXPECT_EQ(blockkey_y(key), 63);
    EXPECT_EQ(blockkey_z(key), 300);
}

TEST(DebrisCube, ShrinksFromItsSizeToNothingInTwoSeconds) {
    // Half edges: a new particle's cube has the particle's size as its edge.
    const float cases[][3] = {{1.0f, 0.0f, 0.5f},
                              {1.0f, 1.0f, 0.25f},
                              {1.0f, 2.0f, 0.0f},
                              {1.0f, 3.0f, 0.0f},
                              {0.4f, 1.95f, 0.005f}};
    // c[0] is the size and c[1] the age in seconds: half the size times the share of the two
    // seconds left. For 0.4 at 1.95 s that is 0.2 * 0.025 = 0.005, and past two seconds it stays
    // at 0 instead of turning negative.
    for (const auto& c : cases)
        EXPECT_NEAR(particle_half_edge(c[0], c[1]), c[2], 1e-5f) << c[0] << " " << c[1];
}

// Each step changes one coordinate by one, so neighbouring cells share a face and a 2 x 2 diagonal
// takes five cells, not three. Both ends belong to the line, and a drag that ends where it began
// gives one cell.
TEST(BlockLineOfADrag, WalksTiesToYBeforeXAndStopsAt64) {
    struct Case {
        int from[3], to[3];
        std::vector<std::array<int, 3>> cells;
    } cases[] = {
        {{0, 0, 0}, {3, 0, 0}, {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}}},
        {{0, 0, 0}, {2, 2, 0}, {{0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 2, 0}, {2, 2, 0}}},
        {{5, 5, 10}, {5, 5, 8}, {{5, 5, 10}, {5, 5, 9}, {5, 5, 8}}},
        {{7, 7, 7}, {7, 7, 7}, {{7, 7, 7}}},
    };
    for (const Case& c : cases) {
        MapBlock out[BLOCK_LINE_MAX];
        const int n = block_line(MapBlock{c.from[0], c.from[1], c.from[2]}, MapBlock{c.to[0], c.to[1], c.to[2]}, out);
        ASSERT_EQ(n, (int)c.cells.size());
        for (int i = 0; i < n; i++)
            EXPECT_EQ((std::array<int, 3>{(int)out[i].x, (int)out[i].y, (int)out[i].z}), c.cells[i]) << "cell " << i;
    }
    MapBlock out[BLOCK_LINE_MAX];
    // The full walk would be 201 cells; the cut keeps the result within the caller's array.
    EXPECT_EQ(block_line(MapBlock{0, 0, 0}, MapBlock{200, 0, 0}, out), 64);
    // A walk that would leave the map ends before the outside cell.
    EXPECT_EQ(block_line(MapBlock{510, 0, 0}, MapBlock{520, 0, 0}, out), 2);
}

} // namespace

#include "game/gamestate.h"
#include "render/scene.h"
#include "render/tesselator.h"
#include "world/world.h"

namespace {

float fixed_now() {
    return 20.0f;
}

TEST(BlockDamageSweep, DrawsLiveMarksAndDropsOldOnesAndThoseOfRemovedBlocks) {
    world_init();
    world_set_block(10, 40, 10, 0x00336699);
    world_set_block(11, 40, 10, 0x00336699);
    world_set_block(12, 40, 10, WORLD_REMOVE_BLOCK);
    float (*saved)() = gamestate_now;
    gamestate_now = fixed_now;

    HashMap<uint32_t, BlockDamage> marks;
    ASSERT_NE(hashmap_init(marks, 8, hashmap_int_hash, hashmap_int_equal), nullptr);
    hashmap_put(marks, blockkey_pack(10, 40, 10), BlockDamage{100, 15.0f, 0.0f}); // fresh
    hashmap_put(marks, blockkey_pack(11, 40, 10), BlockDamage{50, 9.0f, 0.0f});   // 11 s old
    hashmap_put(marks, blockkey_pack(12, 40, 10), BlockDamage{50, 19.0f, 0.0f});  // block gone
    Tesselator t;
    tesselator_create(&t, VERTEX_SHORT, 0);
    hashmap_remove_if(marks, block_damage_render, &t);

    EXPECT_EQ(marks.count, 1);
    EXPECT_NE(hashmap_get(marks, blockkey_pack(10, 40, 10)), nullptr);
    ASSERT_EQ(t.quad_count, 6u) << "six faces of the one live mark";
    const int16_t* v = static_cast<const int16_t*>(t.vertices);
    for (uint32_t i = 0; i < t.quad_count * 4; i++) {
        EXPECT_TRUE(v[i * 3] == 10 || v[i * 3] == 11);
        EXPECT_TRUE(v[i * 3 + 1] == 40 || v[i * 3 + 1] == 41);
        EXPECT_EQ(t.colours[i * 4 + 0], 0);
        EXPECT_EQ(t.colours[i * 4 + 3], 191); // black at 100 damage
    }
    tesselator_free(&t);
    hashmap_free(marks);
    gamestate_now = saved;
}

} // namespace

namespace {

// Casts rays at a single known block. Mode 1 reports the block hit and the empty cell the ray left
// just before it; mode 0 reports that empty cell as its main result, the place where a new block
// would go.
TEST(RayMarch, FindsTheBlockAndTheCellBeforeIt) {
    world_init();
    world_set_block(10, 40, 10, 0x00336699);
    // Both paths to the block are cleared first, the column above it and the row beside it, so the
    // result does not depend on the terrain world_init leaves there.
    for (int y = 41; y < 64; y++)
        world_set_block(10, y, 10, WORLD_REMOVE_BLOCK);
    for (int x = 0; x < 10; x++)
        world_set_block(x, 40, 10, WORLD_REMOVE_BLOCK);
    struct Case {
        Vec3 o, d;
        bool found;
        int x, y, z, px, py, pz; // mode 1 result; mode 0 gives the cell before
    } cases[] = {
        {{10.5f, 45.5f, 10.5f}, {0, -1, 0}, true, 10, 40, 10, 10, 41, 10}, // from above
        {{5.5f, 40.5f, 10.5f}, {1, 0, 0}, true, 10, 40, 10, 9, 40, 10},    // from the side
        {{10.5f, 45.5f, 10.5f}, {0, 1, 0}, false, 0, 0, 0, 0, 0, 0},       // into the sky
        {{-1.0f, 40.5f, 10.5f}, {1, 0, 0}, false, 0, 0, 0, 0, 0, 0},       // starts outside the map
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "from " << c.o.x << "," << c.o.y << "," << c.o.z);
        RayHit hit{};
        ASSERT_EQ(ray_march(1, c.o, c.d, &hit), c.found);
        if (c.found) {
            EXPECT_EQ((std::array<int, 6>{hit.x, hit.y, hit.z, hit.px, hit.py, hit.pz}),
                      (std::array<int, 6>{c.x, c.y, c.z, c.px, c.py, c.pz}));
            // The same ray again in mode 0: from above it must give (10, 41, 10), which mode 1
            // returned in px, py and pz.
            ASSERT_TRUE(ray_march(0, c.o, c.d, &hit));
            EXPECT_EQ((std::array<int, 3>{hit.x, hit.y, hit.z}), (std::array<int, 3>{c.px, c.py, c.pz}));
        }
    }
}

} // namespace

// A name tag's size on the screen goes with its world size over its distance: it may grow as the
// camera comes near, up to what it is at 8 blocks, and never past that however near the camera is.
TEST(NameTag, SizeOnTheScreenIsBoundedNearTheCamera) {
    const float at_eight = playerdraw_name_tag_scale(8.0f) / 8.0f;
    float previous = 0.0f;
    for (float d : {400.0f, 64.0f, 16.0f, 8.0f, 4.0f, 1.0f, 0.25f, 0.01f}) {
        SCOPED_TRACE(d);
        const float on_screen = playerdraw_name_tag_scale(d) / d;
        EXPECT_LE(on_screen, at_eight * 1.0001f);
        EXPECT_GE(on_screen, previous * 0.9999f) << "never smaller nearer";
        previous = on_screen;
    }
    EXPECT_FLOAT_EQ(playerdraw_name_tag_scale(20.0f), 1.0f) << "far tags keep their size";
    EXPECT_EQ(playerdraw_name_tag_scale(0.0f), 0.0f) << "a tag at the camera is not drawn";
}
