// Shooting on a small built map: the ray march's tie order and its start inside solid ground, the
// shot trace against blocks and every body part (standing and crouching) with the nearest-part
// rule, block damage and its destroy reports, fire rates, reloads, the spread generator, recoil,
// and input that points outside the map or at slots nobody holds.
#include "client/client.h"
#include "game/building.h"
#include "game/digging.h"
#include "ui/hud.h"
#include "ui/hud_game.h"
#include "game/camera.h"
#include "game/effects.h"
#include "game/gamestate.h"
#include "game/tools.h"
#include "game/weapons.h"
#include "sound/sound.h"
#include "world/world.h"
#include "game_world.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

using namespace game_world;

int count_kind(uint8_t kind) {
    int n = 0;
    for (int i = 0; i < particles.count; i++) n += particles.data[i].kind == kind;
    return n;
}

class Weapons : public GameWorld {
  protected:
    void SetUp() override {
        GameWorld::SetUp();
        local_player_id = 1;
        camera_mode = CAMERA_FIRST_PERSON;
        weapons_net.block_edit = record_edit;
        local_reloading = false;
        weapons_last_shot_time = -1e30f;
        weapons_spread_state = 1;
    }

    static void hashmap_clear_all() {
        // The predicate accepts each entry, which empties the map. The unary plus turns the lambda
        // into a plain function pointer, and the typed null is the unused context argument.
        hashmap_remove_if(block_damage, +[](const uint32_t*, BlockDamage*, int*) { return true; }, (int*)nullptr);
    }

    // A standing target in slot 7 facing +x with its eye at e.
    Player& target(Vec3 e, bool crouch = false) {
        // Returns a reference into the global array, so a test can change single fields of the
        // target afterwards.
        Player& t = players[7];
        t.connected = t.alive = 1;
        t.team = 0;
        t.position = t.eye = e;
        t.orientation = t.orientation_smoothed = Vec3{1.0f, 0.0f, 0.0f};
        // Overwrites the key state, so a target made without crouch stands even if the slot
        // crouched before.
        t.input_keys = crouch ? PLAYER_KEY_CROUCH : 0;
        t.step_time = fake_now;
        t.held_tool = TOOL_GUN;
        return t;
    }

    Player& me() { return players[local_player_id]; }
    // The local player alone, alive in first person at (100.5, 20, 100.5) looking along +x (at the
    // wall the tool tests fill two blocks ahead), `tool` in hand and usable, ten blocks; what
    // earlier cases sent and played is forgotten.
    Player& facing_the_wall(uint8_t tool) {
        memset(players, 0, sizeof players);
        sent.clear();
        sounds.clear();
        hashmap_clear_all();
        local_blocks = 10;
        Player& p = me();
        p.connected = p.alive = 1;
        p.held_tool = tool;
        p.tool_lowered_time = p.tool_use_time = p.spade_use_time = -10.0f;
        p.position = p.eye = Vec3{100.5f, 20.0f, 100.5f};
        p.orientation = p.orientation_smoothed = Vec3{1, 0, 0};
        camera_mode = CAMERA_FIRST_PERSON;
        camera_rot_x = acosf(0.0f);
        camera_rot_y = atan2f(1.0f, 0.0f);
        return p;
    }
    // The local player alive with three grenades, the grenade in hand, looking along +x at y 30.
    Player& holding_grenades() {
        Player& p = me();
        p.connected = p.alive = 1;
        p.held_tool = TOOL_GRENADE;
        p.position = p.eye = Vec3{100.5f, 30.0f, 100.5f};
        p.orientation = Vec3{1, 0, 0};
        local_grenades = 3;
        return p;
    }
};

// The vector must not be zero, since its length is the divisor.
Vec3 unit(float x, float y, float z) {
    const float l = sqrtf(x * x + y * y + z * z);
    return Vec3{x / l, y / l, z / l};
}

TEST_F(Weapons, RayMarchBreaksTiesTowardZThenYThenX) {
    // From a cell centre along the diagonal every error term is equal at every step.
    struct Case {
        int block[3];
        bool found;
        int before[3];
    } cases[] = {
        {{10, 10, 11}, true, {10, 10, 10}}, // z first
        {{10, 11, 11}, true, {10, 10, 11}}, // then y
        {{11, 11, 11}, true, {10, 11, 11}}, // then x
        {{11, 10, 10}, false, {0, 0, 0}},   // x first would have met these
        {{10, 11, 10}, false, {0, 0, 0}},
    };
    // Each case has a single block on an otherwise empty map. The diagonal ray visits (10,10,11),
    // (10,11,11) and (11,11,11) in that order, so a block on any other tie order's path must be
    // missed.
    for (const Case& c : cases) {
        world_load(nullptr, 0);
        world_set_block(c.block[0], c.block[1], c.block[2], STONE);
        RayHit hit{};
        const bool found = ray_march(1, Vec3{10.5f, 10.5f, 10.5f}, unit(1, 1, 1), &hit);
        ASSERT_EQ(found, c.found) << c.block[0] << "," << c.block[1] << "," << c.block[2];
        // The hit is read only after a successful march.
        if (!found) continue;
        EXPECT_EQ(hit.x, c.block[0]);
        EXPECT_EQ(hit.y, c.block[1]);
        EXPECT_EQ(hit.z, c.block[2]);
        // The p fields name the cell the ray was in just before the block, which shows the axis of
        // the last step.
        EXPECT_EQ(hit.px, c.before[0]);
        EXPECT_EQ(hit.py, c.before[1]);
        EXPECT_EQ(hit.pz, c.before[2]);
    }
}

TEST_F(Weapons, RayMarchStartingInsideSolidGround) {
    // Solid at x 20 to 22, a gap at 23 and solid again at 24, so the two modes of ray_march must
    // give different answers from the same start.
    fill(20, 22, 5, 5, 20, 20);
    world_set_block(24, 5, 20, STONE);
    RayHit hit{};
    // Placement walks on through the solid start until it leaves it and meets solid again.
    ASSERT_TRUE(ray_march(0, Vec3{20.5f, 5.5f, 20.5f}, Vec3{1, 0, 0}, &hit));
    // Placement reports the empty cell before the next solid one: 23, in front of the block at 24.
    EXPECT_EQ(hit.x, 23);
    EXPECT_EQ(hit.y, 5);
    // A hit query answers the start cell itself.
    ASSERT_TRUE(ray_march(1, Vec3{20.5f, 5.5f, 20.5f}, Vec3{1, 0, 0}, &hit));
    EXPECT_EQ(hit.x, 20);
    // No step was taken, so the cell before the hit is the start cell too.
    EXPECT_EQ(hit.px, 20);
}

TEST_F(Weapons, RaysAndShotsAtAndAcrossTheMapEdgeFindNothing) {
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        Vec3 o, d;
    } cases[] = {
        {{511.5f, 30.5f, 100.5f}, {1, 0, 0}},    // leaves sideways
        {{100.5f, 30.5f, 0.2f}, {0, 0, -1}},     // leaves through z = 0
        {{-3.0f, 30.5f, 100.5f}, {1, 0, 0}},     // starts outside
        {{100.5f, 30.5f, 100.5f}, {0, 1, 0}},    // up into the air above the map
        {{100.5f, 30.5f, 100.5f}, {inf, 0, 0}},  // garbage a server could send
        {{NAN, 30.5f, 100.5f}, {1, 0, 0}},
    };
    for (const Case& c : cases) {
        const ShotHit hit = weapons_shot_trace(-1, c.o, c.d, 128.0f);
        EXPECT_EQ(hit.type, 0);
        EXPECT_EQ(hit.distance, 3.4028235e38f);
    }
}

TEST_F(Weapons, ShotTraceHitsTheBlockFaceWithinRange) {
    world_set_block(30, 10, 30, STONE);
    const Vec3 o = {25.5f, 10.5f, 30.5f};
    ShotHit hit = weapons_shot_trace(-1, o, Vec3{1, 0, 0}, 128.0f);
    ASSERT_EQ(hit.type, 1);
    EXPECT_FLOAT_EQ(hit.distance, 4.5f);
    EXPECT_EQ(hit.x, 30.0f);
    EXPECT_EQ(hit.px, 29);
    // The corner lies more than 3 away: out of range.
    EXPECT_EQ(weapons_shot_trace(-1, o, Vec3{1, 0, 0}, 3.0f).type, 0);
}

TEST_F(Weapons, ShotTraceFindsEveryBodyPartStandingAndCrouching) {
    const Vec3 eye = {100.5f, 20.0f, 100.5f};
    struct Case {
        bool crouch;
        Vec3 from, dir; // offsets from the eye
        int part;
    } cases[] = {
        // From behind along the facing.
        {false, {-5, 0.85f + 0.3f, 0}, {1, 0, 0}, 1},     // head
        {false, {-5, 0.85f - 0.5f, 0}, {1, 0, 0}, 0},     // torso
        {false, {-5, 0.85f - 1.5f, 0.2f}, {1, 0, 0}, 3},  // a leg
        {false, {-5, 0.85f - 1.5f, -0.2f}, {1, 0, 0}, 3}, // the other leg
        // From the side, in front of the torso: the arms held forward.
        {false, {0.5f, 0.85f - 0.4f, 5}, {0, 0, -1}, 2},
        {true, {-5, 0.8f + 0.3f, 0}, {1, 0, 0}, 1},
        {true, {-5, 0.8f - 0.3f, 0}, {1, 0, 0}, 0},
        {true, {-5, 0.8f - 1.0f, 0.2f}, {1, 0, 0}, 3},
        {true, {0.5f, 0.8f - 0.25f, 5}, {0, 0, -1}, 2},
    };
    for (const Case& c : cases) {
        memset(players, 0, sizeof players);
        target(eye, c.crouch);
        const Vec3 o = {eye.x + c.from.x, eye.y + c.from.y, eye.z + c.from.z};
        const ShotHit hit = weapons_shot_trace(-1, o, c.dir, 128.0f);
        ASSERT_EQ(hit.type, 2) << "crouch " << c.crouch << " part " << c.part << " from y " << c.from.y;
        EXPECT_EQ(hit.part, c.part) << "crouch " << c.crouch << " from y " << c.from.y;
        EXPECT_EQ(hit.player, 7);
        EXPECT_EQ(hit.x, eye.x);
        EXPECT_GT(hit.distance, 3.0f);
        EXPECT_LT(hit.distance, 5.5f);
    }
    // Above the head and beside the body: nothing.
    memset(players, 0, sizeof players);
    target(eye);
    EXPECT_EQ(weapons_shot_trace(-1, Vec3{eye.x - 5, eye.y + 2.0f, eye.z}, Vec3{1, 0, 0}, 128.0f).type, 0);
    EXPECT_EQ(weapons_shot_trace(-1, Vec3{eye.x - 5, eye.y, eye.z + 1.5f}, Vec3{1, 0, 0}, 128.0f).type, 0);
}

TEST_F(Weapons, TheNearestPartWinsWhateverTheOrderOfTesting) {
    const Vec3 eye = {100.5f, 20.0f, 100.5f};
    target(eye);
    // Through arms (held at the +z side in front) and torso: from +z the arms come first, from -z
    // the torso does, though the torso is tested after the arms.
    const float y = eye.y + 0.85f - 0.4f, x = eye.x + 0.1f;
    ShotHit a = weapons_shot_trace(-1, Vec3{x, y, eye.z + 5}, Vec3{0, 0, -1}, 128.0f);
    ShotHit b = weapons_shot_trace(-1, Vec3{x, y, eye.z - 5}, Vec3{0, 0, 1}, 128.0f);
    ASSERT_EQ(a.type, 2);
    ASSERT_EQ(b.type, 2);
    EXPECT_EQ(a.part, 2);
    EXPECT_EQ(b.part, 0);
    // A block in front of the player hides it; one behind does not.
    world_set_block(98, (int)(eye.y + 0.35f), 100, STONE);
    EXPECT_EQ(weapons_shot_trace(-1, Vec3{eye.x - 5, eye.y + 0.35f, eye.z}, Vec3{1, 0, 0}, 128.0f).type, 1);
    EXPECT_EQ(weapons_shot_trace(-1, Vec3{eye.x + 5, eye.y + 0.35f, eye.z}, Vec3{-1, 0, 0}, 128.0f).type, 2);
}

TEST_F(Weapons, ShotTraceSkipsTheExcludedTheDeadSpectatorsAndEmptySlots) {
    const Vec3 eye = {100.5f, 20.0f, 100.5f};
    const Vec3 o = {eye.x - 5, eye.y + 0.35f, eye.z};
    struct Case {
        int exclude;
        uint8_t alive, connected, team;
        float range;
        int type;
    } cases[] = {
        {-1, 1, 1, 0, 128.0f, 2}, {7, 1, 1, 0, 128.0f, 0},   {-1, 0, 1, 0, 128.0f, 0},
        {-1, 1, 0, 0, 128.0f, 0}, {-1, 1, 1, 255, 128.0f, 0}, {-1, 1, 1, 1, 4.0f, 0},
    };
    for (const Case& c : cases) {
        memset(players, 0, sizeof players);
        Player& t = target(eye);
        t.alive = c.alive;
        t.connected = c.connected;
        t.team = c.team;
        EXPECT_EQ(weapons_shot_trace(c.exclude, o, Vec3{1, 0, 0}, c.range).type, c.type) << c.exclude << " " << c.range;
    }
}

TEST_F(Weapons, BlockDamageAccumulatesAndReportsOnceInFiveSeconds) {
    struct Case {
        int weapon;
        int y;
        int hits_to_report; // 0: never reported
    } cases[] = {{0, 10, 2}, {1, 10, 3}, {2, 10, 5}, {2, 1, 0}};
    for (const Case& c : cases) {
        hashmap_clear_all();
        sent.clear();
        int reported_at = 0;
        for (int n = 1; n <= 8; n++) {
            fake_now = 100.0f + 0.01f * (float)n;
            const bool due = weapons_block_damage_add(50, c.y, 50, weapons_block_damage(c.weapon), fake_now);
            if (due && c.y > 1) record_edit(1, 50, c.y, 50);
            if (due && !reported_at) reported_at = n;
        }
        if (c.hits_to_report == 0) {
            EXPECT_TRUE(sent.empty()) << "y " << c.y;
        } else {
            EXPECT_EQ(reported_at, c.hits_to_report) << "weapon " << c.weapon;
            EXPECT_EQ(sent.size(), 1u) << "further hits within 5 s report nothing";
        }
        const BlockDamage* e = hashmap_get(block_damage, blockkey_pack(50, c.y, 50));
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->damage, 100);
    }
    // Later than 5 s after the report the full block reports again; the bottom layer takes nothing.
    hashmap_clear_all();
    for (int n = 0; n < 2; n++) weapons_block_damage_add(50, 10, 50, 50, 100.0f);
    EXPECT_FALSE(weapons_block_damage_add(50, 10, 50, 50, 104.0f));
    EXPECT_TRUE(weapons_block_damage_add(50, 10, 50, 50, 105.5f));
    EXPECT_FALSE(weapons_block_damage_add(50, 0, 50, 100, 100.0f));
    EXPECT_EQ(hashmap_get(block_damage, blockkey_pack(50, 0, 50)), nullptr);
}

TEST_F(Weapons, FiringAtABlockSendsOneDestroyAndFragmentsOtherwise) {
    fill(60, 60, 9, 11, 99, 101);
    Player& p = me();
    p.connected = p.alive = 1;
    p.held_tool = TOOL_GUN;
    p.weapon = 0;
    p.position = p.eye = Vec3{55.5f, 9.4f, 100.5f}; // view origin at y 10.5
    p.orientation = Vec3{1, 0, 0};
    weapons_fire();
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(count_kind(PARTICLE_DEBRIS), 4) << "fragments";
    EXPECT_EQ(pool_count(particles) - count_kind(PARTICLE_DUST), 4 + 1); // fragments and a casing
    EXPECT_GT(count_kind(PARTICLE_DUST), 0) << "no dust off the block";
    EXPECT_EQ(pool_count(tracers), 1);
    EXPECT_EQ(count_sound(SOUND_SEMISHOOT), 1);
    fake_now += 0.6f;
    weapons_fire();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].kind, 1);
    EXPECT_EQ(sent[0].v[0], 1);
    EXPECT_EQ(sent[0].v[1], 60);
    EXPECT_EQ(sent[0].v[2], 10);
    EXPECT_EQ(sent[0].v[3], 100);
    EXPECT_EQ(pool_count(particles) - count_kind(PARTICLE_DUST), 5 + 1); // no fragments with the report
}

TEST_F(Weapons, FiringAtAPlayerReportsThePartWithBloodAndSound) {
    Player& p = me();
    p.connected = p.alive = 1;
    p.held_tool = TOOL_GUN;
    p.weapon = 0;
    const Vec3 eye = {100.5f, 20.0f, 100.5f};
    target(eye);
    // View origin (eye + 1.1) level with the target's head.
    p.position = p.eye = Vec3{eye.x - 6, eye.y + 0.85f + 0.3f - 1.1f, eye.z};
    p.orientation = Vec3{1, 0, 0};
    weapons_fire();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].kind, 0);
    EXPECT_EQ(sent[0].v[0], 7);
    EXPECT_EQ(sent[0].v[1], 1);
    EXPECT_EQ(count_sound(SOUND_WHACK), 1);
    EXPECT_EQ(pool_count(particles), 8 + 1);
}

// What the server saw, in order: fire states (kind 'f', the bits) and hit reports ('h', the part).
std::vector<std::pair<char, int>> wire;
void wire_fire(uint8_t bits) { wire.push_back({'f', bits}); }
void wire_hit(int, int part) { wire.push_back({'h', part}); }

// Servers count a hit only while the shooter's latest fire state has the primary bit. Separate
// presses of every gun and of the spade, each followed by a release that the periodic sender
// reports, must all put "fire on" on the wire before their hits.
TEST_F(Weapons, EveryPressTellsTheServerItFiresBeforeItsHits) {
    struct Case {
        const char* name;
        uint8_t tool, weapon;
        int part; // what a hit of this tool reports for the head; -1 any part
    } cases[] = {{"rifle", TOOL_GUN, 0, 1}, {"smg", TOOL_GUN, 1, 1}, {"shotgun", TOOL_GUN, 2, -1},
                 {"spade", TOOL_SPADE, 0, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        memset(players, 0, sizeof players);
        wire.clear();
        weapons_net.hit_report = wire_hit;
        weapons_net.fire_state = wire_fire;
        weapons_sent_buttons = 0;
        weapons_last_shot_time = -1e30f;
        local_ammo = 30;
        const Vec3 eye = {100.5f, 20.0f, 100.5f};
        target(eye);
        Player& p = me();
        p.connected = p.alive = 1;
        p.held_tool = c.tool;
        p.weapon = c.weapon;
        p.tool_lowered_time = p.tool_use_time = p.spade_use_time = -10.0f;
        p.position = p.eye = Vec3{eye.x - 3, eye.y + 0.85f + 0.3f - 1.1f, eye.z};
        p.orientation = p.orientation_smoothed = Vec3{1, 0, 0};
        camera_rot_x = acosf(0.0f);
        camera_rot_y = atan2f(1.0f, 0.0f);
        int presses_with_hits = 0;
        for (int press = 0; press < 3; press++) {
            const size_t before = wire.size();
            // One frame with the button down, one with it up, in the order of the main loop:
            // the game's updates, then the periodic sends.
            for (uint8_t buttons : {uint8_t(PLAYER_BUTTON_PRIMARY), uint8_t(0)}) {
                p.input_buttons = buttons;
                weapons_update();
                digging_update();
                client_send_local_state();
                fake_now += 0.05f;
            }
            fake_now += 1.5f;
            players[7].alive = 1;
            int hits = 0, fire = 0;
            for (size_t i = before; i < wire.size(); i++) {
                if (wire[i].first == 'f') fire = wire[i].second;
                if (wire[i].first != 'h') continue;
                hits++;
                EXPECT_TRUE(fire & PLAYER_BUTTON_PRIMARY) << "press " << press << ": a hit while the fire state is off";
                if (c.part >= 0) {
                    EXPECT_EQ(wire[i].second, c.part);
                }
            }
            presses_with_hits += hits > 0;
            EXPECT_EQ(fire, 0) << "press " << press << ": the release was not sent";
        }
        EXPECT_EQ(presses_with_hits, 3);
    }
}

// A press and its release both arrive during one frame's event polling, so the frame never finds
// the button down. Driven through the game screen's button callback; each click must act once.
TEST_F(Weapons, AClickInsideOneFrameActsExactlyOnce) {
    struct Case {
        const char* name;
        uint8_t tool, weapon;
    } cases[] = {{"rifle", TOOL_GUN, 0}, {"shotgun", TOOL_GUN, 2}, {"spade", TOOL_SPADE, 0}, {"block", TOOL_BLOCK, 0}};
    fill(102, 102, 1, 30, 90, 110); // a wall two blocks ahead
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        weapons_last_shot_time = -1e30f;
        local_ammo = 6;
        Player& p = facing_the_wall(c.tool);
        p.weapon = c.weapon;
        dig_net = DigNet{record_edit, nullptr};
        const int blocks = local_blocks;
        // Far enough apart for the slowest gun and for the block tool's pause after a placement.
        for (int frame = 0; frame < 100; frame++) {
            if (frame == 2 || frame == 80) {
                hud_game.on_button(0, 0, 0, 0, 0); // press
                hud_game.on_button(0, 0, 0, 1, 0); // release
            }
            camera_update(1.0f / 60.0f);
            weapons_update();
            digging_update();
            player_latch_seen();
            fake_now += 1.0f / 60.0f;
        }
        if (c.tool == TOOL_GUN) {
            EXPECT_EQ(6 - local_ammo, 2) << "shots";
        }
        if (c.tool == TOOL_SPADE) {
            EXPECT_EQ(count_sound(SOUND_HITGROUND), 2) << "swings";
        }
        if (c.tool == TOOL_BLOCK) {
            EXPECT_EQ(blocks - local_blocks, 2) << "placements";
            ASSERT_EQ(sent.size(), 2u);
            EXPECT_EQ(sent[0].v[0], 0);
        }
    }
    dig_net = DigNet{};
}

// After a switch the spade and the block tool look up at 0.5 s but are usable only at 0.8 s. A
// press that comes before then, a click as much as a held button, acts once on the first frame the
// tool is usable; a switch away or a death first drops it. Driven from a real switch through the
// game screen's button callback and the frame's steps in the order of the main loop.
TEST_F(Weapons, APressWhileTheSpadeOrBlockToolComesUpActsOnceWhenUsable) {
    constexpr float NEVER = 99.0f;
    struct Case {
        const char* name;
        uint8_t tool;
        int button;           // 0 primary, 2 secondary (the block tool's drag)
        float press, release; // seconds after the switch; equal: press and release in one frame
        float away, death;    // a switch to the other tool, the local player's death
        int acts;             // spade swings, single blocks and lines sent
        float first_act;      // seconds after the switch
    } cases[] = {
        {"spade, clicked at once", TOOL_SPADE, 0, 0.05f, 0.05f, NEVER, NEVER, 1, 0.8f},
        {"spade, clicked in the gap", TOOL_SPADE, 0, 0.6f, 0.6f, NEVER, NEVER, 1, 0.8f},
        {"spade, held from at once", TOOL_SPADE, 0, 0.05f, 0.9f, NEVER, NEVER, 1, 0.8f},
        {"spade, held from the gap", TOOL_SPADE, 0, 0.6f, 0.9f, NEVER, NEVER, 1, 0.8f},
        {"spade, clicked once usable", TOOL_SPADE, 0, 1.0f, 1.0f, NEVER, NEVER, 1, 1.0f},
        {"spade, clicked, then a switch away", TOOL_SPADE, 0, 0.6f, 0.6f, 0.7f, NEVER, 0, 0.0f},
        {"spade, held, then a switch away", TOOL_SPADE, 0, 0.3f, 1.2f, 0.7f, NEVER, 0, 0.0f},
        {"spade, clicked, then dead", TOOL_SPADE, 0, 0.6f, 0.6f, NEVER, 0.7f, 0, 0.0f},
        {"block, clicked at once", TOOL_BLOCK, 0, 0.05f, 0.05f, NEVER, NEVER, 1, 0.8f},
        {"block, clicked in the gap", TOOL_BLOCK, 0, 0.6f, 0.6f, NEVER, NEVER, 1, 0.8f},
        {"block, held from the gap", TOOL_BLOCK, 0, 0.6f, 1.0f, NEVER, NEVER, 1, 0.8f},
        {"block, clicked once usable", TOOL_BLOCK, 0, 1.0f, 1.0f, NEVER, NEVER, 1, 1.0f},
        {"block, clicked, then a switch away", TOOL_BLOCK, 0, 0.6f, 0.6f, 0.7f, NEVER, 0, 0.0f},
        {"block, clicked, then dead", TOOL_BLOCK, 0, 0.6f, 0.6f, NEVER, 0.7f, 0, 0.0f},
        {"drag, clicked at once", TOOL_BLOCK, 2, 0.05f, 0.05f, NEVER, NEVER, 1, 0.8f},
        {"drag, clicked in the gap", TOOL_BLOCK, 2, 0.6f, 0.6f, NEVER, NEVER, 1, 0.8f},
        {"drag, held from the gap", TOOL_BLOCK, 2, 0.6f, 1.2f, NEVER, NEVER, 1, 1.2f},
        {"drag, clicked once usable", TOOL_BLOCK, 2, 1.0f, 1.0f, NEVER, NEVER, 1, 1.0f},
        {"drag, held, then a switch away", TOOL_BLOCK, 2, 0.6f, 1.2f, 0.7f, NEVER, 0, 0.0f},
    };
    fill(102, 102, 1, 30, 90, 110); // a wall two blocks ahead
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Player& p = facing_the_wall(TOOL_GUN);
        tool_select(c.tool);
        const float switched = fake_now;
        const uint8_t bit = c.button == 0 ? PLAYER_BUTTON_PRIMARY : PLAYER_BUTTON_SECONDARY;
        bool pressed = false, released = false, away = false, dead = false;
        int acts = 0;
        float first_act = -1.0f;
        for (int frame = 0; frame < 150; frame++) {
            const float t = fake_now - switched;
            // The window's events come before the frame's steps.
            if (!away && t >= c.away) {
                tool_select(c.tool == TOOL_SPADE ? TOOL_BLOCK : TOOL_SPADE);
                away = true;
            }
            if (!dead && t >= c.death) {
                p.alive = 0;
                camera_mode = CAMERA_DEATH;
                dead = true;
            }
            if (!pressed && t >= c.press) {
                hud_game.on_button(0, 0, c.button, 0, 0);
                pressed = true;
            }
            if (!released && t >= c.release) {
                hud_game.on_button(0, 0, c.button, 1, 0);
                released = true;
            }
            camera_update(1.0f / 60.0f);
            // The window's button state, which the frame samples: down between press and release.
            if (pressed && !released && !dead) p.input_buttons |= bit;
            weapons_update();
            digging_update();
            player_latch_seen();
            int now_acts = count_sound(SOUND_HITGROUND);
            for (const Sent& e : sent) now_acts += (e.kind == 1 && e.v[0] == 0) || e.kind == 2;
            if (now_acts > acts && first_act < 0.0f) first_act = t;
            acts = now_acts;
            fake_now += 1.0f / 60.0f;
        }
        EXPECT_EQ(acts, c.acts);
        if (c.acts > 0) {
            EXPECT_NEAR(first_act, c.first_act, 1.5f / 60.0f) << "acts on the first frame it can";
        }
        if (c.tool == TOOL_BLOCK && c.acts > 0) {
            EXPECT_EQ((int)local_blocks, 9);
        }
    }
    camera_mode = CAMERA_FIRST_PERSON;
}

// The first-person model and the tool bar follow real tool switches; a reload, the end of a sprint
// and a colour pick restart the raising animation but hide nothing and show no tool bar.
TEST_F(Weapons, OnlyARealToolSwitchHidesTheGunAndShowsTheToolBar) {
    struct Case {
        const char* name;
        void (*act)(Player& p);
        bool switches;
    } cases[] = {
        {"tool key", [](Player&) { tool_select(TOOL_SPADE); }, true},
        {"reload", [](Player&) { ASSERT_TRUE(weapon_reload_start()); }, false},
        {"sprint ends",
         [](Player& p) {
             PlayerControls c{};
             c.sprint = true;
             float h = 0.0f;
             player_apply_controls(&p, &c, 1.0f / 60.0f, fake_now, &h);
             c.sprint = false;
             player_apply_controls(&p, &c, 1.0f / 60.0f, fake_now, &h);
         },
         false},
        {"colour pick", [](Player& p) { p.held_tool = TOOL_BLOCK; weapons_color_pick(); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        memset(players, 0, sizeof players);
        fake_now += 100.0f;
        local_reloading = false;
        local_ammo = 3;
        local_ammo_reserve = 50;
        Player& p = me();
        p.connected = p.alive = 1;
        p.held_tool = TOOL_GUN;
        p.position = p.eye = Vec3{100.5f, 40.0f, 100.5f};
        p.orientation = Vec3{1, 0, 0};
        c.act(p);
        const float start = fake_now;
        bool hidden_early = false, hidden_late = false, bar_early = false, bar_late = false, lowered = false;
        // Two seconds of frames: a reload refreshes the raising on every one of them.
        for (int frame = 0; frame < 120; frame++) {
            fake_now = start + (float)frame / 60.0f;
            weapons_update();
            const float t = fake_now - start;
            if (t < 0.25f) hidden_early |= tool_view_model_hidden(fake_now), bar_early |= tool_bar_shown(fake_now);
            if (t > 0.35f) hidden_late |= tool_view_model_hidden(fake_now);
            if (t > 0.55f) bar_late |= tool_bar_shown(fake_now);
            // Mid-reload the gun is drawn in its raising pose, that is lowered.
            if (t > 1.0f && t < 1.1f) lowered = fake_now - p.tool_raise_time < 0.5f;
        }
        EXPECT_EQ(hidden_early, c.switches);
        EXPECT_EQ(bar_early, c.switches);
        EXPECT_FALSE(hidden_late);
        EXPECT_FALSE(bar_late);
        EXPECT_EQ(lowered, c.name == std::string("reload"));
    }
    local_reloading = false;
}

// Every hit report sent shows the marker and plays the confirmation at once: a head hit a larger
// marker of another colour; a miss nothing. The marker fades within a fraction of a second.
TEST_F(Weapons, EveryHitReportShowsTheMarkerAndConfirms) {
    struct Case {
        const char* name;
        uint8_t tool;
        float aim_height; // of the view origin above the target's eye
        int kind;
    } cases[] = {{"head", TOOL_GUN, 0.85f + 0.3f, HIT_MARKER_HEAD},
                 {"torso", TOOL_GUN, 0.2f, HIT_MARKER_BODY},
                 {"miss", TOOL_GUN, 5.0f, HIT_MARKER_NONE},
                 {"spade", TOOL_SPADE, 0.2f, HIT_MARKER_BODY}};
    HitMarkerStyle body{}, head{};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        memset(players, 0, sizeof players);
        sounds.clear();
        weapons_hit_marker = HitMarker{};
        fake_now += 10.0f;
        const Vec3 eye = {100.5f, 20.0f, 100.5f};
        target(eye);
        Player& p = me();
        p.connected = p.alive = 1;
        p.held_tool = c.tool;
        p.tool_use_time = p.spade_use_time = -10.0f;
        p.position = p.eye = Vec3{eye.x - 3, eye.y + c.aim_height - 1.1f, eye.z};
        p.orientation = p.orientation_smoothed = Vec3{1, 0, 0};
        camera_rot_x = acosf(0.0f);
        camera_rot_y = atan2f(1.0f, 0.0f);
        if (c.tool == TOOL_GUN) {
            weapons_fire();
        } else {
            p.input_buttons = PLAYER_BUTTON_PRIMARY;
            spade_update(local_player_id);
        }
        HitMarkerStyle style{};
        const bool shown = weapons_hit_marker_style(fake_now, &style);
        EXPECT_EQ(shown, c.kind != HIT_MARKER_NONE);
        EXPECT_EQ(weapons_hit_marker.kind, c.kind);
        EXPECT_EQ(count_sound(SOUND_HITCONFIRM), c.kind != HIT_MARKER_NONE ? 1 : 0);
        if (c.kind == HIT_MARKER_HEAD) head = style;
        if (c.kind == HIT_MARKER_BODY) body = style;
        if (shown) {
            EXPECT_FALSE(weapons_hit_marker_style(fake_now + 1.0f, nullptr)) << "the marker never fades";
        }
    }
    EXPECT_GT(head.length, body.length);
    EXPECT_GT(head.gap, body.gap);
    EXPECT_NE(head.g, body.g) << "a head hit has the colour of a body hit";
}

TEST_F(Weapons, FireRatesPerWeaponWhileTheButtonIsHeld) {
    struct Case {
        int weapon;
        int shots_in_1_95_s;
    } cases[] = {{0, 4}, {1, 20}, {2, 2}, {9, 0}};
    for (const Case& c : cases) {
        memset(players, 0, sizeof players);
        weapons_last_shot_time = -1e30f;
        Player& p = me();
        p.connected = p.alive = 1;
        p.held_tool = TOOL_GUN;
        p.weapon = (uint8_t)c.weapon;
        p.position = p.eye = Vec3{100.5f, 40.0f, 100.5f};
        p.orientation = Vec3{0, 1, 0};
        p.input_buttons = PLAYER_BUTTON_PRIMARY;
        p.tool_lowered_time = -10.0f;
        local_ammo = 30;
        const float start = 100.0f;
        for (int frame = 0; frame <= 1950; frame++) {
            fake_now = start + (float)frame * 0.001f;
            weapons_update();
        }
        EXPECT_EQ(30 - local_ammo, c.shots_in_1_95_s) << "weapon " << c.weapon;
    }
    // An empty magazine: the button clicks and the notice says so.
    local_ammo = 0;
    me().weapon = 1;
    me().tool_use_time = 0.0f;
    weapons_primary_press();
    EXPECT_EQ(count_sound(SOUND_EMPTY), 1);
    EXPECT_STREQ(notice.text, "RELOAD");
    EXPECT_EQ(notice.color, 0xFFu);
}

// The magazine fills in one go at the end: 3 rounds take 7 from the reserve, leaving 10 and 50 - 7
// = 43. Just before the end, at 2.4 s, nothing may have moved yet.
TEST_F(Weapons, RifleReloadEndsAfterTwoAndAHalfSeconds) {
    Player& p = me();
    p.connected = p.alive = 1;
    p.held_tool = TOOL_GUN;
    p.weapon = 0;
    local_ammo = 3;
    local_ammo_reserve = 50;
    ASSERT_TRUE(weapon_reload_start());
    fake_now += 2.4f;
    weapons_update();
    EXPECT_TRUE(local_reloading);
    EXPECT_EQ(local_ammo, 3);
    EXPECT_EQ(p.tool_raising, 1); // the gun stays lowered while reloading
    fake_now += 0.11f;
    weapons_update();
    EXPECT_FALSE(local_reloading);
    EXPECT_EQ(local_ammo, 10);
    EXPECT_EQ(local_ammo_reserve, 43);
}

TEST_F(Weapons, ShotgunReloadsShellByShellAndStopsOnAPress) {
    struct Case {
        int magazine, reserve;
        int shells_expected;
        int cancel_after; // 0: never
    } cases[] = {{0, 48, 6, 0}, {0, 2, 2, 0}, {0, 48, 2, 2}};
    for (const Case& c : cases) {
        sounds.clear();
        local_reloading = false;
        Player& p = me();
        p.connected = p.alive = 1;
        p.held_tool = TOOL_GUN;
        p.weapon = 2;
        local_ammo = (uint8_t)c.magazine;
        local_ammo_reserve = (uint8_t)c.reserve;
        fake_now = 100.0f;
        ASSERT_TRUE(weapon_reload_start());
        for (int step = 1; step <= 40; step++) {
            fake_now = 100.0f + 0.125f * (float)step;
            weapons_update();
            if (c.cancel_after && local_ammo == c.cancel_after && local_reloading) weapons_primary_press();
        }
        EXPECT_FALSE(local_reloading);
        EXPECT_EQ(local_ammo, c.shells_expected);
        EXPECT_EQ(local_ammo_reserve, c.reserve - c.shells_expected);
        if (!c.cancel_after) {
            EXPECT_EQ(count_sound(SOUND_SHOTGUNRELOAD), c.shells_expected - 1);
            EXPECT_EQ(count_sound(SOUND_COCK), 1);
        } else {
            EXPECT_EQ(count_sound(SOUND_COCK), 0);
        }
    }
}

TEST_F(Weapons, SpreadFollowsTheGeneratorAndHalvesForAimAndCrouch) {
    const int expected[6] = {41, 18467, 6334, 26500, 19169, 15724};
    for (int e : expected) EXPECT_EQ(weapons_spread_next(), e);

    struct Case {
        int weapon;
        bool aim, crouch;
        float factor;
    } cases[] = {{0, false, false, 1.0f}, {0, true, false, 0.5f}, {0, false, true, 0.5f},
                 {1, true, true, 0.25f},  {2, false, true, 1.0f}, {2, true, true, 0.5f}};
    for (const Case& c : cases) {
        weapons_spread_state = 1;
        const Vec3 d = weapons_spread_apply(Vec3{0, 0, 1}, c.weapon, c.aim, c.crouch);
        const float s = weapons_spread(c.weapon) * c.factor / 16383.0f;
        EXPECT_FLOAT_EQ(d.x, s * (41 - 18467));
        EXPECT_FLOAT_EQ(d.y, s * (6334 - 26500));
        EXPECT_FLOAT_EQ(d.z, 1.0f + s * (19169 - 15724));
    }
    // The state runs on across shots.
    const uint32_t before = weapons_spread_state;
    weapons_spread_apply(Vec3{0, 0, 1}, 0, false, false);
    EXPECT_NE(weapons_spread_state, before);
}

TEST_F(Weapons, RecoilByClockMovementAimAndStance) {
    struct Case {
        uint32_t ms;
        uint8_t keys, buttons;
        bool airborne;
        float yaw_units, pitch_factor; // yaw in recoil-yaw factors, pitch in recoil-pitch factors
    } cases[] = {
        {1000, 0, 0, false, 232.5f, 1.0f}, // bit 9 set: as it is
        {100, 0, 0, false, 155.5f, 1.0f},  // bit 9 clear: negated
        {1000, PLAYER_KEY_FORWARD, 0, false, 465.0f, 2.0f},
        {1000, PLAYER_KEY_FORWARD, PLAYER_BUTTON_SECONDARY, false, 232.5f, 1.0f},
        {1000, 0, 0, true, 465.0f, 2.0f},
        {1000, PLAYER_KEY_LEFT, 0, true, 930.0f, 4.0f},
        {1000, PLAYER_KEY_CROUCH, 0, false, 116.25f, 0.5f},
        {1000, PLAYER_KEY_CROUCH, 0, true, 465.0f, 2.0f}, // crouching in the air counts as airborne
    };
    for (int weapon = 0; weapon < 3; weapon++)
        for (const Case& c : cases) {
            const Recoil r = weapons_recoil(weapon, c.ms, c.keys, c.buttons, c.airborne);
            EXPECT_NEAR(r.yaw, weapons_recoil_yaw(weapon) * c.yaw_units, 1e-6f) << weapon << " " << c.ms;
            EXPECT_FLOAT_EQ(r.pitch, weapons_recoil_pitch(weapon) * c.pitch_factor);
        }
    // A shot lifts the view and the pitch never passes its limit.
    Player& p = me();
    p.connected = p.alive = 1;
    p.held_tool = TOOL_GUN;
    p.weapon = 2;
    p.position = p.eye = Vec3{100.5f, 40.0f, 100.5f};
    p.orientation = Vec3{0, 1, 0};
    camera_rot_x = 0.05f;
    weapons_fire();
    EXPECT_FLOAT_EQ(camera_rot_x, 0.005f);
}

TEST_F(Weapons, AimingTogglesOnlyWhenTheGunIsReady) {
    Player& p = me();
    p.connected = p.alive = 1;
    p.held_tool = TOOL_GUN;
    weapons_aim_press(false);
    EXPECT_TRUE(p.input_buttons & PLAYER_BUTTON_SECONDARY);
    weapons_aim_press(false);
    EXPECT_FALSE(p.input_buttons & PLAYER_BUTTON_SECONDARY);
    weapons_aim_press(true); // the setting makes the bit follow the button instead
    EXPECT_FALSE(p.input_buttons & PLAYER_BUTTON_SECONDARY);
    p.tool_raising = 1;
    weapons_aim_press(false);
    EXPECT_FALSE(p.input_buttons & PLAYER_BUTTON_SECONDARY);
    p.tool_raising = 0;
    p.input_keys = PLAYER_KEY_SPRINT;
    weapons_aim_press(false);
    EXPECT_FALSE(p.input_buttons & PLAYER_BUTTON_SECONDARY);
}

TEST_F(Weapons, RemoteShotsReplayOnlyForHeldSlots) {
    // Rows are connected, alive, weapon, ammo. After the valid one, each breaks a single
    // condition: an empty slot, a dead player, no ammunition, and a weapon number outside the
    // table.
    struct Case {
        uint8_t connected, alive, weapon;
        int32_t ammo;
        bool replayed;
    } cases[] = {{1, 1, 1, 5, true}, {0, 1, 1, 5, false}, {1, 0, 1, 5, false}, {1, 1, 1, 0, false},
                 {1, 1, 200, 5, false}};
    for (const Case& c : cases) {
        memset(players, 0, sizeof players);
        pool_clear(tracers);
        sounds.clear();
        Player& r = players[9];
        r.connected = c.connected;
        r.alive = c.alive;
        r.weapon = c.weapon;
        r.ammo = c.ammo;
        r.held_tool = TOOL_GUN;
        r.input_buttons = PLAYER_BUTTON_PRIMARY;
        r.position = r.eye = Vec3{100.5f, 40.0f, 100.5f};
        r.orientation = Vec3{0, 1, 0};
        // Five seconds since the last shot, so the firing delay cannot be what stops a replay.
        r.gun_shoot_time = fake_now - 5.0f;
        weapons_remote_replay();
        EXPECT_EQ(pool_count(tracers), c.replayed ? 1 : 0);
        // A replayed shot uses up one round of the remote player's count, and a refused one leaves
        // it unchanged.
        EXPECT_EQ(r.ammo, c.replayed ? c.ammo - 1 : c.ammo);
        EXPECT_TRUE(sent.empty()); // replays report nothing
    }
}

TEST_F(Weapons, GrenadeHeldPastItsFuseGoesOffAtTheFeet) {
    Player& p = holding_grenades();
    p.velocity = Vec3{0.2f, 0, 0};
    weapons_grenade_throw(false);
    EXPECT_EQ(count_sound(SOUND_PIN), 1);
    p.input_buttons = PLAYER_BUTTON_PRIMARY;
    fake_now += 2.9f;
    weapons_update();
    EXPECT_EQ(pool_count(grenades), 0);
    fake_now += 0.2f;
    weapons_update();
    ASSERT_EQ(pool_count(grenades), 1);
    EXPECT_EQ(local_grenades, 2);
    EXPECT_EQ(grenades.data[0].fuse, 0.0f);
    EXPECT_EQ(grenades.data[0].velocity.x, 0.0f);
    EXPECT_EQ(grenades.data[0].position.y, 30.0f);
    // A quick throw keeps the fuse less the time held and flies with the player.
    pool_clear(grenades);
    p.tool_use_time = 0.0f;
    weapons_grenade_throw(false);
    fake_now += 1.0f;
    weapons_grenade_throw(true);
    ASSERT_EQ(pool_count(grenades), 1);
    EXPECT_NEAR(grenades.data[0].fuse, 2.0f, 1e-3f);
    EXPECT_FLOAT_EQ(grenades.data[0].velocity.x, 1.2f);
}

// Gone off in the hand, the grenade is spent: holding on throws nothing more, nor does the
// release; the next grenade needs its own press.
TEST_F(Weapons, AGrenadeGoneOffInTheHandIsTheOnlyOneUntilTheNextPress) {
    Player& p = holding_grenades();
    weapons_grenade_throw(false);
    p.input_buttons = PLAYER_BUTTON_PRIMARY;
    for (int frame = 0; frame < 8 * 60; frame++) { // eight seconds held
        fake_now += 1.0f / 60.0f;
        weapons_update();
    }
    EXPECT_EQ(pool_count(grenades), 1);
    p.input_buttons = 0;
    weapons_grenade_throw(true);
    EXPECT_EQ(pool_count(grenades), 1) << "the release threw a second grenade";
    EXPECT_EQ(local_grenades, 2);
    fake_now += 1.0f;
    weapons_grenade_throw(false);
    fake_now += 0.5f;
    weapons_grenade_throw(true);
    EXPECT_EQ(pool_count(grenades), 2);
    EXPECT_EQ(local_grenades, 1);
}

// A press while the grenade is still coming up is kept: held on, the pin comes out once the tool is
// ready (0.8 s after the switch), a long hold goes off in the hand and a short one throws with the
// fuse less the time since the pin came out; a press let go before then throws nothing. Driven
// through the game screen's button callback, the way the window's presses arrive, at 60 frames a
// second from the switch on.
TEST_F(Weapons, APressBeforeTheGrenadeIsReadyPullsThePinOnceItIs) {
    struct Case {
        const char* name;
        float press, release; // seconds after the switch
        int grenades;         // thrown by the release
        float fuse;
    } cases[] = {
        {"pressed at once, held past the fuse", 0.05f, 4.0f, 1, 0.0f},
        {"pressed as the raise ends, held past the fuse", 0.55f, 4.15f, 1, 0.0f},
        {"pressed as the raise ends, thrown after a second", 0.55f, 1.8f, 1, 2.0f},
        {"pressed once ready, thrown after a second", 1.0f, 2.0f, 1, 2.0f},
        {"let go before ready", 0.3f, 0.6f, 0, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Player& p = holding_grenades();
        p.held_tool = TOOL_SPADE;
        p.input_buttons = 0;
        pool_clear(grenades);
        sounds.clear();
        tool_select(TOOL_GRENADE);
        const float switched = fake_now;
        bool pressed = false, released = false;
        for (int frame = 0; frame < 5 * 60; frame++) {
            const float t = fake_now - switched;
            if (!pressed && t >= c.press) {
                hud_game.on_button(0, 0, 0, 0, 0);
                p.input_buttons |= PLAYER_BUTTON_PRIMARY;
                pressed = true;
            }
            if (!released && t >= c.release) {
                hud_game.on_button(0, 0, 0, 1, 0);
                p.input_buttons &= ~PLAYER_BUTTON_PRIMARY;
                released = true;
            }
            weapons_update();
            fake_now += 1.0f / 60.0f;
        }
        ASSERT_EQ(pool_count(grenades), c.grenades);
        EXPECT_EQ(local_grenades, 3 - c.grenades);
        EXPECT_EQ(count_sound(SOUND_PIN), c.grenades) << "the pin comes out only once ready";
        if (c.grenades) {
            EXPECT_NEAR(grenades.data[0].fuse, c.fuse, 0.05f);
        }
    }
}

TEST_F(Weapons, ColourPickTakesTheDarkenedBlockAPlayerOrTheFog) {
    Player& p = me();
    p.connected = p.alive = 1;
    p.held_tool = TOOL_BLOCK;
    p.position = p.eye = Vec3{100.5f, 9.4f, 100.5f};
    camera_rot_x = 1.5707964f;
    camera_rot_y = 1.5707964f; // looking along +x
    world_set_block(104, 10, 100, 0x00C86432); // R 0x32, G 0x64, B 0xC8
    weapons_block_damage_add(104, 10, 100, 40, fake_now);
    weapons_color_pick();
    EXPECT_EQ(p.block_color[0], (uint8_t)(0x32 * 0.7f));
    EXPECT_EQ(p.block_color[1], (uint8_t)(0x64 * 0.7f));
    EXPECT_EQ(p.block_color[2], (uint8_t)(0xC8 * 0.7f));
    EXPECT_EQ(p.tool_raising, 1);

    world_load(nullptr, 0);
    camera_rot_x = 1.2f; // up into the sky
    weapons_color_pick();
    EXPECT_EQ(p.block_color[0], (uint8_t)(fog_color[0] * 255.0f));
    EXPECT_EQ(p.block_color[1], (uint8_t)(fog_color[1] * 255.0f));
}

} // namespace
