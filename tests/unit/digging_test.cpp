// Digging and building on a small built map: the spade's damage and destroy report, the heavy
// swing's wind-up, remote swings that never report, placement refusals, and a drag line longer than
// the blocks in hand, which sends nothing while the preview marks the extra cells.
#include "game/building.h"
#include "game/camera.h"
#include "game/digging.h"
#include "game/effects.h"
#include "game/gamestate.h"
#include "game/weapons.h"
#include "sound/sound.h"
#include "world/world.h"
#include "game_world.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

using namespace game_world;

class Digging : public GameWorld {
  protected:
    void SetUp() override {
        GameWorld::SetUp();
        local_player_id = 1;
        camera_mode = CAMERA_FIRST_PERSON;
        block_drag_active = false;
        local_blocks = 10;
        Player& p = me();
        p.connected = p.alive = 1;
        p.team = 0;
        p.tool_use_time = p.spade_use_time = -10.0f;
        p.held_tool = TOOL_SPADE;
        stand_at(50.5f, 50.5f);
    }

    Player& me() { return players[local_player_id]; }

    // The local player's eye at (x, 4.4, z), the camera 1.1 above it, looking along direction d.
    void stand_at(float x, float z, Vec3 d = Vec3{0.0f, 0.0f, 1.0f}) {
        Player& p = me();
        p.position = p.eye = Vec3{x, 4.4f, z};
        camera_position = Vec3{x, 5.5f, z};
        look(d);
        p.orientation = p.orientation_smoothed = d;
    }
    static void look(Vec3 d) {
        camera_rot_x = acosf(d.y);
        camera_rot_y = atan2f(d.x, d.z);
    }
};

TEST_F(Digging, TwoLightSwingsDestroyABlockOnceAndGainABlock) {
    fill(45, 55, 1, 10, 52, 52);
    me().input_buttons = PLAYER_BUTTON_PRIMARY;
    const float times[] = {100.0f, 100.1f, 100.25f, 100.5f, 101.0f, 104.0f};
    for (float t : times) {
        fake_now = t;
        spade_update(local_player_id);
    }
    // The first hit chips the block (debris), the second completes it and reports it; later hits
    // within 5 s report nothing more. 100.1 is within 0.2 s of the first and does not swing.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].kind, 1);
    EXPECT_EQ(sent[0].v[0], 1);
    EXPECT_EQ(sent[0].v[1], 50);
    EXPECT_EQ(sent[0].v[2], 5);
    EXPECT_EQ(sent[0].v[3], 52);
    EXPECT_EQ(local_blocks, 11);
    EXPECT_EQ(count_sound(SOUND_HITGROUND), 5);
    EXPECT_EQ(pool_count(particles), 4 * 4); // every swing but the reporting one leaves debris
    EXPECT_EQ(me().spade_use_type, 1);
    // At 50 the count stays.
    local_blocks = 50;
    hashmap_remove_if(block_damage, +[](const uint32_t*, BlockDamage*, int*) { return true; }, (int*)nullptr);
    fake_now = 110.0f;
    spade_update(local_player_id);
    fake_now = 110.3f;
    spade_update(local_player_id);
    EXPECT_EQ(sent.size(), 2u);
    EXPECT_EQ(local_blocks, 50);
}

TEST_F(Digging, SwingAtNothingOrTheBottomLayerOnlyWhooshes) {
    me().input_buttons = PLAYER_BUTTON_PRIMARY;
    spade_update(local_player_id); // nothing within reach
    stand_at(50.5f, 50.5f, Vec3{0.0f, -1.0f, 0.0f});
    me().eye.y = 0.2f; // the view origin 1.3 above the bottom layer
    fake_now = 101.0f;
    spade_update(local_player_id);
    EXPECT_EQ(count_sound(SOUND_WOOSH), 2);
    EXPECT_TRUE(sent.empty());
}

TEST_F(Digging, HeavySwingWindsUpForASecondBeforeItsFirstHit) {
    fill(45, 55, 1, 10, 52, 52);
    me().input_buttons = PLAYER_BUTTON_SECONDARY;
    fake_now = 100.0f;
    spade_update(local_player_id); // wind-up only
    fake_now = 100.9f;
    spade_update(local_player_id);
    EXPECT_TRUE(sent.empty());
    EXPECT_TRUE(sounds.empty());
    fake_now = 101.05f;
    spade_update(local_player_id);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].v[0], 2);
    EXPECT_EQ(sent[0].v[2], 5);
    EXPECT_EQ(count_sound(SOUND_HITGROUND), 1);
    // Letting go resets the swing time, and the next hold winds up again.
    me().input_buttons = 0;
    spade_update(local_player_id);
    EXPECT_EQ(me().spade_use_time, 0.0f);
    me().input_buttons = PLAYER_BUTTON_SECONDARY;
    fake_now = 101.1f;
    spade_update(local_player_id);
    EXPECT_EQ(sent.size(), 1u);
}

TEST_F(Digging, RemoteSwingsMakeSoundsAndDebrisButNeverReport) {
    fill(45, 55, 1, 10, 52, 52);
    Player& r = players[7];
    r.connected = r.alive = 1;
    r.team = 1;
    r.held_tool = TOOL_SPADE;
    r.tool_use_time = r.spade_use_time = -10.0f;
    r.eye = Vec3{48.5f, 4.4f, 50.5f};
    r.orientation = Vec3{0.0f, 0.0f, 1.0f};
    r.input_buttons = PLAYER_BUTTON_PRIMARY;
    for (float t : {100.0f, 100.3f, 100.6f}) {
        fake_now = t;
        digging_update();
    }
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(count_sound(SOUND_HITGROUND), 3);
    EXPECT_EQ(pool_count(particles), 3 * 4);
    // A dead player or one holding another tool does not swing.
    sounds.clear();
    r.held_tool = TOOL_GUN;
    fake_now = 101.0f;
    spade_update(7);
    r.held_tool = TOOL_SPADE;
    r.alive = 0;
    spade_update(7);
    EXPECT_TRUE(sounds.empty());
}

TEST_F(Digging, PlacementRefusals) {
    struct Case {
        const char* name;
        int wall_z;          // a wall across x 45..55, y 1..10 at this z
        Vec3 dir;            // view
        float camera_y;      // camera height
        int blocks;          // in hand
        float last_use;      // tool_use_time
        bool placed;
    } cases[] = {
        {"in front", 53, {0.0f, 0.0f, 1.0f}, 5.5f, 10, -10.0f, true},
        {"too far", 57, {0.0f, 0.0f, 1.0f}, 5.5f, 10, -10.0f, false},
        {"own cell", 51, {0.0f, 0.0f, 1.0f}, 5.5f, 10, -10.0f, false},
        {"cell below", 51, {0.0f, -0.8f, 0.6f}, 6.5f, 10, -10.0f, false},
        {"at y = 1", 80, {0.0f, -0.9f, 0.43589f}, 2.5f, 10, -10.0f, false},
        {"no blocks", 53, {0.0f, 0.0f, 1.0f}, 5.5f, 0, -10.0f, false},
        {"tool just used", 53, {0.0f, 0.0f, 1.0f}, 5.5f, 10, 99.7f, false},
    };
    for (const Case& c : cases) {
        world_load(nullptr, 0);
        sent.clear();
        fill(45, 55, 1, 10, c.wall_z, c.wall_z);
        stand_at(50.5f, 50.5f, c.dir);
        camera_position.y = c.camera_y;
        me().held_tool = TOOL_BLOCK;
        me().input_buttons = PLAYER_BUTTON_PRIMARY;
        me().tool_use_time = c.last_use;
        local_blocks = (uint8_t)c.blocks;
        block_place_update();
        EXPECT_EQ(sent.size(), c.placed ? 1u : 0u) << c.name;
        EXPECT_EQ(local_blocks, c.placed ? c.blocks - 1 : c.blocks) << c.name;
        if (c.placed && !sent.empty()) {
            EXPECT_EQ(sent[0].v[0], 0);
            EXPECT_EQ(sent[0].v[1], 50);
            EXPECT_EQ(sent[0].v[2], 5);
            EXPECT_EQ(sent[0].v[3], 52);
            EXPECT_EQ(me().tool_use_time, fake_now);
        }
    }
    // Not in first person, nothing is placed.
    world_load(nullptr, 0);
    sent.clear();
    fill(45, 55, 1, 10, 53, 53);
    stand_at(50.5f, 50.5f);
    me().tool_use_time = -10.0f;
    camera_mode = CAMERA_SPECTATOR;
    block_place_update();
    EXPECT_TRUE(sent.empty());
}

TEST_F(Digging, DragLineLongerThanTheBlocksInHandSendsNothing) {
    fill(30, 70, 1, 10, 53, 53);
    me().held_tool = TOOL_BLOCK;
    stand_at(44.5f, 50.5f);
    block_drag_press();
    ASSERT_TRUE(block_drag_active);
    EXPECT_EQ(block_drag_start[0], 44);
    EXPECT_EQ(block_drag_start[1], 5);
    EXPECT_EQ(block_drag_start[2], 52);
    // The player walks along the wall with the button held: 44..55 is 12 cells.
    stand_at(55.5f, 50.5f);
    me().input_buttons = PLAYER_BUTTON_SECONDARY;
    BuildPreview preview;
    ASSERT_TRUE(build_preview(&preview));
    EXPECT_EQ(preview.count, 12);
    EXPECT_EQ(preview.available, 10); // cells 11 and 12 are drawn red
    EXPECT_EQ(preview.cells[11][0], 55);
    block_drag_release();
    EXPECT_FALSE(block_drag_active);
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(local_blocks, 10);

    // With enough blocks the line goes out whole, in the program frame, and they are taken.
    local_blocks = 12;
    stand_at(44.5f, 50.5f);
    block_drag_press();
    stand_at(55.5f, 50.5f);
    block_drag_release();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].kind, 2);
    const int expected[6] = {44, 5, 52, 55, 5, 52};
    for (int k = 0; k < 6; k++) EXPECT_EQ(sent[0].v[k], expected[k]);
    EXPECT_EQ(local_blocks, 0);

    // A press that finds no cell, or with another tool, starts no drag.
    stand_at(44.5f, 50.5f, Vec3{0.0f, 0.0f, -1.0f});
    block_drag_press();
    EXPECT_FALSE(block_drag_active);
    me().held_tool = TOOL_SPADE;
    stand_at(44.5f, 50.5f);
    block_drag_press();
    EXPECT_FALSE(block_drag_active);
}

} // namespace
