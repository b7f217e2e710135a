// Movement physics on a small built map: ground, steps, walls, ceilings, water and corpses, plus the
// local sampling (crouch, buttons, view easing) and the easing of remote view directions.
#include "game/gamestate.h"
#include "game/player.h"
#include "world/world.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

// The one colour fill() gives its blocks; no test here reads it back, so the value has no bearing
// on the results.
constexpr uint32_t STONE = 0x808080;
// The built ground: blocks at program height 1 over this square, so a standing body rests with its
// feet at physics depth 62 (position y just above 3.25). Outside it lies the flat map's water
// bottom, where bodies rest one block lower and wade.
constexpr int GROUND_MIN = 200, GROUND_MAX = 240;
// PlayerFall masks the sounds it heard with this and compares for equality, so a second landing
// sound beside the expected one fails the case too.
constexpr uint32_t LANDING_SOUNDS = PLAYER_SOUND_LAND | PLAYER_SOUND_WATERLAND | PLAYER_SOUND_FALLHURT;

// Both ends of each range are included, so y0 == y1 lays a single layer. The ranges come in
// program axes: y is the height, x and z lie flat.
void fill(int x0, int x1, int y0, int y1, int z0, int z1) {
    for (int x = x0; x <= x1; x++)
        for (int y = y0; y <= y1; y++)
            for (int z = z0; z <= z1; z++)
                world_set_block(x, y, z, STONE);
}

// Each test gets a fresh fixture object, so the clock starts at 10 again, while the world and the
// player table are globals that SetUp has to put back.
class PlayerPhysics : public ::testing::Test {
  protected:
    // The fixtures derived from this one inherit the function, and GoogleTest calls it once for
    // each test suite, so world_init() runs several times in one process.
    static void SetUpTestSuite() { world_init(); }

    // Reloading the map drops the steps, walls and ceilings an earlier test built.
    // CrouchAndStandUp also calls this by hand between its cases for that reason; such a call
    // leaves the clock running on.
    void SetUp() override {
        world_load(nullptr, 0);
        fill(GROUND_MIN, GROUND_MAX, 1, 1, GROUND_MIN, GROUND_MAX);
        memset(players, 0, sizeof players);
        local_player_id = 0;
    }

    // Steps of 1/64 s of clock time, exactly representable, so interval tests count steps exactly.
    uint32_t step(Player& p) {
        // The time is passed before it advances. A stamp the step stores, such as climb_time,
        // therefore equals the value of now read just before the call, and tests detect events by
        // that exact equality.
        uint32_t sounds = player_step(&p, now);
        // Only the clock moves by 1/64 s. The velocities expected below are built from 1/60 s
        // steps (0.016666668), so step counts and clock time run at slightly different rates.
        now += 0.015625f;
        return sounds;
    }

    // A living player looking along +x, let fall onto whatever is below it until it rests.
    Player standing(float x, float z, uint8_t keys = 0) {
        // Zeroing leaves velocity, buttons and jump request empty, so nothing but gravity and the
        // crouch key acts while the body settles.
        Player p{};
        p.alive = 1;
        p.connected = 1;
        p.held_tool = TOOL_GUN;
        p.orientation = Vec3{1.0f, 0.0f, 0.0f};
        p.orientation_smoothed = p.orientation;
        // This is 0.15 above the resting height of 3.25 on the built ground; over the water bottom
        // the same start falls about two blocks, to 1.25.
        p.position = Vec3{x, 3.4f, z};
        p.airborne = 1;
        // Far enough before the clock's start at 10 that no climb easing or footstep interval is
        // still running. The step tests also read -100 back as proof that no climb took place.
        p.climb_time = -100.0f;
        p.footstep_time = -100.0f;
        p.step_time = -100.0f;
        // Movement keys are held back while settling, or the body would walk away from x and z.
        // Crouch has to be there from the start, because it changes the height at which the body
        // rests.
        p.input_keys = keys & PLAYER_KEY_CROUCH;
        // 120 steps are 1.875 s on the test clock, and callers assert airborne == 0 afterwards
        // where they depend on the rest.
        for (int i = 0; i < 120; i++)
            step(p);
        p.input_keys = keys;
        return p;
    }

    // Public to the tests as the current time: they read it before a step to recognise stamps and
    // derive past times from it, as in now - since_climb.
    float now = 10.0f;
};

// A server may put a player anywhere within +-65536: killed beside or below the map, the body
// comes to rest on the floor below the map instead of falling for ever.
TEST_F(PlayerPhysics, ABodyOffTheMapComesToRestOnTheFloorBelowIt) {
    // Starting points beside and below the map, some near the +-65536 limit, where neighbouring
    // float values are 1/256 apart.
    struct Case {
        const char* name;
        Vec3 at;
    } cases[] = {{"beside, west", {-100.5f, 40.0f, 256.5f}},
                 {"beside, far north", {256.5f, 30.0f, 60000.0f}},
                 {"below the map", {256.5f, -30.0f, 256.5f}},
                 {"below and beside", {-65000.0f, -65000.0f, 700.0f}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Player p{};
        p.connected = 1;
        p.alive = 0;
        p.position = c.at;
        p.velocity = Vec3{0.1f, 0.0f, 0.0f};
        for (int i = 0; i < 59 * 60; i++) step(p); // a minute, the last second watched
        const Vec3 before = p.position;
        for (int i = 0; i < 60; i++) step(p);
        // The body may not be lifted back up towards the map: a start at y = -30 has to end
        // between -31 and -30, a start at y = 40 between -1 and 40.
        EXPECT_LE(p.position.y, c.at.y);
        EXPECT_GE(p.position.y, std::min(c.at.y, 0.0f) - 1.0f);
        // The three differences are summed without signs so that opposite movements can't cancel.
        // Near 65000 a float changes by at least 1/256, more than the tolerance, so there the
        // coordinate must not change at all.
        EXPECT_LT(std::fabs(p.position.x - before.x) + std::fabs(p.position.y - before.y) +
                      std::fabs(p.position.z - before.z),
                  1e-3f)
            << "still moving";
    }
}

// Gravity pulls at a resting body too, so each step has to find the ground again. A body that left
// it for a single step would land again and be heard.
TEST_F(PlayerPhysics, StandingStillStaysGroundedWithoutLandingSounds) {
    Player p = standing(220.5f, 220.5f);
    ASSERT_EQ(p.airborne, 0);
    const Vec3 rest = p.position;
    for (int i = 0; i < 240; i++) {
        // The whole sound mask must be zero, not just the landing bits: no key is held, so
        // footsteps are ruled out as well.
        EXPECT_EQ(step(p), 0u) << "step " << i;
        ASSERT_EQ(p.airborne, 0) << "step " << i;
        // Exactly zero, since any remainder would add up over the steps and end in a new fall.
        ASSERT_EQ(p.velocity.y, 0.0f);
    }
    EXPECT_NEAR(p.position.y, rest.y, 1e-4f);
    // With no key held and no velocity, x and z must keep the same bits; only the height has a
    // tolerance.
    EXPECT_EQ(p.position.x, rest.x);
    EXPECT_EQ(p.position.z, rest.z);
    EXPECT_EQ(p.wading, 0);
    // Feet just above the ground's top (physics depth 62).
    EXPECT_GT(p.position.y, 3.25f);
    EXPECT_LT(p.position.y, 3.27f);
}

// The body rests 2 lower than on the built ground (1.25 against 3.25); PlayerFall relies on the
// same pair of heights.
TEST_F(PlayerPhysics, RestingOnTheWaterBottomWades) {
    Player p = standing(100.5f, 100.5f);
    ASSERT_EQ(p.airborne, 0);
    EXPECT_EQ(p.wading, 1);
    EXPECT_GT(p.position.y, 1.25f);
    EXPECT_LT(p.position.y, 1.27f);
}

// CLIMBS ends past the edge and one block higher, STOPS ends in front of the obstacle at the old
// height, PASSES ends past the edge at the old height.
enum StepOutcome { CLIMBS, STOPS, PASSES };

// One walk along +x towards an obstacle. The keys are held for the whole walk; the crouch key also
// applies while the body settles.
struct StepCase {
    const char* name;
    uint8_t keys;
    Vec3 orientation;
    int obstacle_low, obstacle_high; // heights of the blocks in the way, from x = 210 on
    bool ceiling;                    // a block at height 5 over the step
    StepOutcome outcome;
};

class PlayerStep : public PlayerPhysics, public ::testing::WithParamInterface<StepCase> {};

TEST_P(PlayerStep, ClimbsOnlyWhereAllowed) {
    const StepCase& c = GetParam();
    // The obstacle spans the full width of the ground in z, so the body can't slip round its side.
    // Heights 4 to 4 leave a gap below, heights 2 to 3 make a wall.
    fill(210, GROUND_MAX, c.obstacle_low, c.obstacle_high, GROUND_MIN, GROUND_MAX);
    if (c.ceiling) fill(210, GROUND_MAX, 5, 5, GROUND_MIN, GROUND_MAX);
    // The walk begins 2.5 blocks before the edge at x = 210, which leaves room to pick up speed
    // before contact.
    Player p = standing(207.5f, 220.5f, c.keys);
    ASSERT_EQ(p.airborne, 0);
    p.orientation = c.orientation;
    const float ground_y = p.position.y;

    int climb_step = -1;
    for (int i = 0; i < 300 && climb_step < 0; i++) {
        // The step overwrites the velocity, so the old value is kept to work out what it would
        // have been without a climb: (v + view.x / 60) / 1.0666667, where the divisor is the
        // ground damping 1 + 4/60. The actual value must be half of that.
        const Vec3 v = p.velocity;
        const float t = now;
        step(p);
        if (p.climb_time == t) {
            climb_step = i;
            // Climbing halves the horizontal speed and leaves the eye one block low.
            EXPECT_NEAR(p.velocity.x / ((v.x + c.orientation.x * 0.016666668f) / 1.0666667f), 0.5f, 1e-4f);
            // The body goes up the whole block within one step, while the eye stays where it was;
            // the smooth rise seen by the player comes from the eye alone.
            EXPECT_NEAR(p.position.y - ground_y, 1.0f, 0.02f);
            EXPECT_NEAR(p.eye.y, p.position.y - 1.0f, 1e-4f);
        }
    }

    switch (c.outcome) {
    case CLIMBS: {
        ASSERT_GE(climb_step, 0);
        // The eye rises back within 0.25 s.
        float previous = p.eye.y;
        // The climb was stamped t and the next step runs at t + 1/64, so the sixteenth runs at t +
        // 16/64 = t + 0.25, the moment the eye has caught up.
        for (int i = 0; i < 16; i++) {
            step(p);
            // The eye may pause but not dip on its way up; a dip would show as a jolt in the view.
            EXPECT_GE(p.eye.y, previous - 1e-4f);
            previous = p.eye.y;
        }
        EXPECT_NEAR(p.eye.y, p.position.y, 1e-4f);
        for (int i = 0; i < 120; i++)
            step(p);
        EXPECT_GT(p.position.x, 211.0f);
        EXPECT_NEAR(p.position.y, ground_y + 1.0f, 0.02f);
        break;
    }
    case STOPS:
        EXPECT_LT(climb_step, 0);
        EXPECT_EQ(p.climb_time, -100.0f);
        // The body reaches 0.45 to each side of its position, so its front face may touch x = 210
        // only with the position at 209.55.
        EXPECT_LT(p.position.x, 210.0f - 0.45f);
        // Having started at 207.5, the body must have come up to the obstacle; without this bound
        // a body that never moved would pass the case.
        EXPECT_GT(p.position.x, 209.0f);
        // A blocked axis loses its speed entirely, unlike a climbed one, which keeps half.
        EXPECT_EQ(p.velocity.x, 0.0f);
        EXPECT_NEAR(p.position.y, ground_y, 0.02f);
        break;
    case PASSES:
        EXPECT_LT(climb_step, 0);
        EXPECT_GT(p.position.x, 211.0f);
        // Passing under the beam must not change the height, or it would be a climb by another
        // name.
        EXPECT_NEAR(p.position.y, ground_y, 0.02f);
        break;
    }
}

// oz in the physics frame is -y of the program frame: 0.5 and more is looking steeply down.
const Vec3 level{1.0f, 0.0f, 0.0f};
// Unit length, with a downward part of 0.49, just under the 0.5 at which climbing ends.
const Vec3 slightly_down{0.8717798f, -0.49f, 0.0f};
// A downward part of 0.6, past the limit. The forward part of 0.8 still carries the body to the
// step, so the stop comes from the view and not from a lack of speed.
const Vec3 steeply_down{0.8f, -0.6f, 0.0f};

// The last argument turns the case name into part of the test name, so names must be unique and
// made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, PlayerStep,
    ::testing::Values(
        StepCase{"level", PLAYER_KEY_FORWARD, level, 2, 2, false, CLIMBS},
        StepCase{"slightly_down", PLAYER_KEY_FORWARD, slightly_down, 2, 2, false, CLIMBS},
        StepCase{"steeply_down", PLAYER_KEY_FORWARD, steeply_down, 2, 2, false, STOPS},
        StepCase{"crouching", PLAYER_KEY_FORWARD | PLAYER_KEY_CROUCH, level, 2, 2, false, STOPS},
        StepCase{"sprinting", PLAYER_KEY_FORWARD | PLAYER_KEY_SPRINT, level, 2, 2, false, STOPS},
        StepCase{"two_block_wall", PLAYER_KEY_FORWARD, level, 2, 3, false, STOPS},
        StepCase{"step_under_low_ceiling", PLAYER_KEY_FORWARD, level, 2, 2, true, STOPS},
        // A beam at head height: the top probe of the body finds it.
        StepCase{"beam_at_head_height", PLAYER_KEY_FORWARD, level, 4, 4, false, STOPS},
        StepCase{"crouching_under_the_beam", PLAYER_KEY_FORWARD | PLAYER_KEY_CROUCH, level, 4, 4, false,
                 PASSES}),
    [](const ::testing::TestParamInfo<StepCase>& info) { return std::string(info.param.name); });

// Started at equal distances from both steps and looking exactly between them, the body meets both
// in the same step. Only one axis may climb then, or it would rise twice.
TEST_F(PlayerPhysics, DiagonalClimbIntoACornerKeepsTheOtherAxisSpeed) {
    // An L-shaped step: blocks at height 2 from x = 210 on and from z = 210 on.
    fill(210, GROUND_MAX, 2, 2, GROUND_MIN, GROUND_MAX);
    fill(GROUND_MIN, GROUND_MAX, 2, 2, 210, GROUND_MAX);
    Player p = standing(209.0f, 209.0f, PLAYER_KEY_FORWARD);
    p.orientation = Vec3{0.70710677f, 0.0f, 0.70710677f};
    bool climbed = false;
    for (int i = 0; i < 200 && !climbed; i++) {
        const float t = now;
        const Vec3 before = p.position;
        step(p);
        if (p.climb_time == t) {
            climbed = true;
            // The x axis climbed; the blocked z axis keeps its place and its (halved) speed.
            EXPECT_GT(p.position.x, before.x);
            // Exactly equal: the z move is dropped for this step, not shortened.
            EXPECT_EQ(p.position.z, before.z);
            EXPECT_GT(p.velocity.z, 0.0f);
            // Both axes were accelerated alike, so equal speeds show that the halving reached z as
            // well and that z wasn't zeroed as it is against a wall.
            EXPECT_NEAR(p.velocity.z, p.velocity.x, 1e-6f);
        }
    }
    EXPECT_TRUE(climbed);
}

// The collision axes are handled separately, so the climb is repeated with the obstacle across z.
TEST_F(PlayerPhysics, ClimbsAStepAlongTheOtherAxisToo) {
    fill(GROUND_MIN, GROUND_MAX, 2, 2, 210, GROUND_MAX);
    Player p = standing(220.5f, 207.5f, PLAYER_KEY_FORWARD);
    p.orientation = Vec3{0.0f, 0.0f, 1.0f};
    const float ground_y = p.position.y;
    for (int i = 0; i < 100; i++)
        step(p);
    EXPECT_GT(p.position.z, 211.0f);
    EXPECT_NEAR(p.position.y, ground_y + 1.0f, 0.02f);
}

// A drop from rest height plus a number of blocks. Which surface lies below follows from x: under
// 200 it is the water bottom, otherwise the built ground.
struct FallCase {
    const char* name;
    float x;        // over the ground or over the water bottom
    float drop;     // blocks above the resting height
    uint32_t sound; // the one landing sound expected, 0 for none
};

class PlayerFall : public PlayerPhysics, public ::testing::WithParamInterface<FallCase> {};

TEST_P(PlayerFall, LandingSoundFollowsFallSpeed) {
    const FallCase& c = GetParam();
    // The middle of the resting ranges checked above, 1.25 to 1.27 and 3.25 to 3.27, so that drop
    // counts from where the feet will end up.
    const float rest = c.x < GROUND_MIN ? 1.26f : 3.26f;
    Player p{};
    p.alive = p.connected = 1;
    p.orientation = Vec3{1.0f, 0.0f, 0.0f};
    p.position = Vec3{c.x, rest + c.drop, 220.5f};
    // A little sideways speed makes the change of horizontal speed at landing measurable.
    p.velocity = Vec3{0.05f, 0.0f, 0.0f};
    p.airborne = 1;
    p.climb_time = -100.0f;

    // Sounds are gathered over the whole fall, so one played too early, before contact, also
    // counts against the case.
    uint32_t heard = 0;
    int landings = 0;
    for (int i = 0; i < 600 && landings == 0; i++) {
        const float vx = p.velocity.x;
        const uint32_t s = step(p);
        heard |= s;
        if (!p.airborne) {
            landings++;
            // No key is held, so the air damping of 1 + 1/60 is the only other change to the speed
            // in this step.
            const float damped = vx / 1.0166667f;
            // A landing that is heard also costs half the horizontal speed; a silent one, like the
            // half-block drop, costs nothing.
            EXPECT_EQ(p.velocity.x, c.sound ? damped * 0.5f : damped) << "horizontal speed at landing";
        }
    }
    ASSERT_EQ(landings, 1);
    EXPECT_EQ(heard & LANDING_SOUNDS, c.sound);
}

// The hurt sound replaces the others: twelve blocks into water gives neither the water landing nor
// the plain one.
INSTANTIATE_TEST_SUITE_P(
    Cases, PlayerFall,
    ::testing::Values(FallCase{"short_drop_silent", 220.5f, 0.5f, 0},
                      FallCase{"three_blocks_land", 220.5f, 3.0f, PLAYER_SOUND_LAND},
                      FallCase{"into_water", 100.5f, 3.0f, PLAYER_SOUND_WATERLAND},
                      FallCase{"twelve_blocks_hurt", 220.5f, 12.0f, PLAYER_SOUND_FALLHURT},
                      FallCase{"twelve_blocks_into_water", 100.5f, 12.0f, PLAYER_SOUND_FALLHURT}),
    [](const ::testing::TestParamInfo<FallCase>& info) { return std::string(info.param.name); });

// The expected velocities are stated before damping, so the table shows the bare acceleration and
// the test divides by the damping of the state.
struct AccelCase {
    const char* name;
    uint8_t keys;
    uint8_t buttons;
    uint8_t airborne;
    float dvx, dvz; // program-frame velocity after one step from rest, before damping
    uint8_t wading = 0;
};

class PlayerAccel : public PlayerPhysics, public ::testing::WithParamInterface<AccelCase> {};

// One step from rest in open air, looking along +x: forward is +x and left is -z.
TEST_P(PlayerAccel, AccelerationByStateAndDiagonal) {
    const AccelCase& c = GetParam();
    Player p{};
    p.alive = p.connected = 1;
    p.held_tool = TOOL_GUN;
    p.orientation = Vec3{1.0f, 0.0f, 0.0f};
    // High above the ground nothing can collide. The airborne and wading flags are set by hand and
    // the single step goes by them, so ground movement can be measured in mid-air.
    p.position = Vec3{220.5f, 30.0f, 220.5f};
    p.input_keys = c.keys;
    p.input_buttons = c.buttons;
    p.airborne = c.airborne;
    p.wading = c.wading;
    p.climb_time = -100.0f;
    step(p);
    // The divisors are 1 + 6/60 in water, 1 + 1/60 in the air and 1 + 4/60 on the ground. Wading
    // comes first: a wading body in the air gets the weak air acceleration but the water's
    // damping.
    const float damping = c.wading ? 1.1f : c.airborne ? 1.0166667f : 1.0666667f;
    EXPECT_EQ(p.velocity.x, c.dvx / damping);
    EXPECT_EQ(p.velocity.z, c.dvz / damping);
}

constexpr uint8_t F = PLAYER_KEY_FORWARD, B = PLAYER_KEY_BACKWARD, L = PLAYER_KEY_LEFT, R = PLAYER_KEY_RIGHT;

// The base is 1/60 = 0.016666668. Sprinting multiplies it by 1.3, sneaking or aiming by 0.5,
// crouching by 0.3 and being airborne by 0.1, where sprinting adds nothing. A diagonal multiplies
// by 0.7071, and does so even when forward and backward cancel and only the strafe is left.
INSTANTIATE_TEST_SUITE_P(
    Cases, PlayerAccel,
    ::testing::Values(
        AccelCase{"walk", F, 0, 0, 0.016666668f, 0.0f},
        AccelCase{"walk_diagonal", F | L, 0, 0, 0.011785113f, -0.011785113f},
        AccelCase{"back_right_diagonal", B | R, 0, 0, -0.011785113f, 0.011785113f},
        AccelCase{"strafe_only", R, 0, 0, 0.0f, 0.016666668f},
        AccelCase{"sprint", F | PLAYER_KEY_SPRINT, 0, 0, 0.021666666f, 0.0f},
        AccelCase{"sprint_diagonal", F | L | PLAYER_KEY_SPRINT, 0, 0, 0.015320647f, -0.015320647f},
        AccelCase{"crouch", F | PLAYER_KEY_CROUCH, 0, 0, 0.0050000004f, 0.0f},
        AccelCase{"crouch_diagonal", F | R | PLAYER_KEY_CROUCH, 0, 0, 0.003535534f, 0.003535534f},
        AccelCase{"sneak", F | PLAYER_KEY_SNEAK, 0, 0, 0.008333334f, 0.0f},
        AccelCase{"aim_diagonal", F | L, PLAYER_BUTTON_SECONDARY, 0, 0.0058925566f, -0.0058925566f},
        AccelCase{"airborne", F | PLAYER_KEY_SPRINT, 0, 1, 0.0016666668f, 0.0f},
        AccelCase{"airborne_diagonal", F | L, 0, 1, 0.0011785114f, -0.0011785114f},
        AccelCase{"wading", F, 0, 0, 0.016666668f, 0.0f, 1},
        AccelCase{"wading_in_the_air", F, 0, 1, 0.0016666668f, 0.0f, 1},
        AccelCase{"opposites_cancel", F | B, 0, 0, 0.0f, 0.0f},
        AccelCase{"opposites_cancel_on_a_diagonal", F | B | L, 0, 0, 0.0f, -0.011785113f}),
    [](const ::testing::TestParamInfo<AccelCase>& info) { return std::string(info.param.name); });

// The button is held with the spade in hand, and the full walking speed results; with the gun the
// same button halves it, as in aim_diagonal.
TEST_F(PlayerPhysics, AimingNeedsTheGun) {
    Player p{};
    p.alive = p.connected = 1;
    p.held_tool = TOOL_SPADE;
    p.orientation = Vec3{1.0f, 0.0f, 0.0f};
    p.position = Vec3{220.5f, 30.0f, 220.5f};
    p.input_keys = F;
    p.input_buttons = PLAYER_BUTTON_SECONDARY;
    step(p);
    EXPECT_EQ(p.velocity.x, 0.016666668f / 1.0666667f);
}

TEST_F(PlayerPhysics, StrafingUsesTheHorizontalViewAtFullAcceleration) {
    Player p{};
    p.alive = p.connected = 1;
    // Looking up: the horizontal part (0.48, 0.64) has length 0.8 and is normalised for strafing.
    p.orientation = Vec3{0.48f, 0.6f, 0.64f};
    p.position = Vec3{220.5f, 30.0f, 220.5f};
    p.input_keys = R;
    step(p);
    // Right of a view (x, z) is (-z, x): (0.48, 0.64) divided by 0.8 is (0.6, 0.8), which gives
    // (-0.8, 0.6). Without the division strafing would slow down as the view tilts.
    EXPECT_NEAR(p.velocity.x, -0.8f * 0.016666668f / 1.0666667f, 1e-8f);
    EXPECT_NEAR(p.velocity.z, 0.6f * 0.016666668f / 1.0666667f, 1e-8f);
}

// Straight down, the horizontal view has length 0, and normalising it would divide by zero. A NaN
// would then spread into the position, so that is checked too.
TEST_F(PlayerPhysics, StrafingWithAVerticalViewAddsNothing) {
    Player p{};
    p.alive = p.connected = 1;
    p.orientation = Vec3{0.0f, -1.0f, 0.0f};
    p.position = Vec3{220.5f, 30.0f, 220.5f};
    p.input_keys = L | F;
    step(p);
    EXPECT_EQ(p.velocity.x, 0.0f);
    EXPECT_EQ(p.velocity.z, 0.0f);
    EXPECT_FALSE(std::isnan(p.position.x) || std::isnan(p.position.z));
}

TEST_F(PlayerPhysics, JumpLeavesTheGroundWithItsSound) {
    struct {
        float x;
        uint32_t sound;
    } cases[] = {{220.5f, PLAYER_SOUND_JUMP}, {100.5f, PLAYER_SOUND_WATERJUMP}};
    for (const auto& c : cases) {
        Player p = standing(c.x, 220.5f);
        ASSERT_EQ(p.airborne, 0);
        const float y = p.position.y;
        p.jump_requested = 1;
        EXPECT_EQ(step(p) & (PLAYER_SOUND_JUMP | PLAYER_SOUND_WATERJUMP), c.sound);
        // The request is used up by the step; left set, it would send the body up again on
        // landing.
        EXPECT_EQ(p.jump_requested, 0);
        EXPECT_EQ(p.airborne, 1);
        // In the physics frame depth grows downwards: the jump sets -0.36, gravity adds 1/60 and
        // the air damping divides, giving -0.3377, which is 0.3377 upwards here. The jump step is
        // thus already damped as air, not as ground.
        EXPECT_EQ(p.velocity.y, -((-0.36f + 0.016666668f) / 1.0166667f));
        EXPECT_GT(p.position.y, y);
        for (int i = 0; i < 120; i++)
            step(p);
        EXPECT_EQ(p.airborne, 0);
        EXPECT_NEAR(p.position.y, y, 0.02f);
    }
}

TEST_F(PlayerPhysics, HeadHitsACeilingAndFallsBack) {
    fill(215, 225, 6, 6, 215, 225);
    Player p = standing(220.5f, 220.5f);
    const float y = p.position.y;
    p.jump_requested = 1;
    float highest = y;
    int bumps = 0;
    for (int i = 0; i < 120; i++) {
        const float rising = p.velocity.y;
        step(p);
        highest = std::max(highest, p.position.y);
        // A rising body slows gradually under gravity, so a drop to exactly zero within one step
        // marks the contact with the ceiling.
        if (rising > 0.0f && p.velocity.y == 0.0f) {
            bumps++;
            // A head against a ceiling is no ground under the feet.
            EXPECT_EQ(p.airborne, 1);
        }
    }
    EXPECT_GE(bumps, 1);
    // The head, 0.45 above the anchor, stays below the block at height 6, whose bottom is at 5 in
    // the frame of the anchor; an open jump would take it to about 5.8.
    EXPECT_LE(highest + 0.45f, 5.0f + 1e-4f);
    // The lower bound proves that the jump really got up to the ceiling and wasn't cut short
    // before it.
    EXPECT_GT(highest + 0.45f, 4.8f);
    EXPECT_EQ(p.airborne, 0);
    EXPECT_NEAR(p.position.y, y, 0.02f);
}

// The gap between body and eye is 1 - elapsed / 0.25 blocks: 0.125 s after a climb it is 0.5. A
// crouching body has no gap even at the moment of the climb.
TEST_F(PlayerPhysics, EyeRisesAfterAClimbUnlessCrouching) {
    struct {
        uint8_t keys;
        float since_climb;
        float eye_below;
    } cases[] = {{0, 0.0f, 1.0f}, {0, 0.125f, 0.5f}, {0, 0.25f, 0.0f}, {PLAYER_KEY_CROUCH, 0.0f, 0.0f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.since_climb);
        Player p = standing(220.5f, 220.5f, c.keys);
        // The step is given this same now, so the elapsed time it sees is since_climb.
        p.climb_time = now - c.since_climb;
        step(p);
        EXPECT_NEAR(p.position.y - p.eye.y, c.eye_below, 1e-5f);
    }
}

TEST_F(PlayerPhysics, CannotLeaveTheMapSideways) {
    Player p{};
    p.alive = p.connected = 1;
    p.orientation = Vec3{-1.0f, 0.0f, 0.0f};
    p.position = Vec3{1.0f, 1.3f, 100.5f};
    p.input_keys = F | PLAYER_KEY_SPRINT;
    for (int i = 0; i < 300; i++)
        step(p);
    // The limit applies to the side of the body, 0.45 from its position, and not just to the
    // position itself.
    EXPECT_GE(p.position.x - 0.45f, 0.0f);
}

// 32 steps are exactly 0.5 s, so an interval of 33 means that 0.5 s is not yet enough and the next
// step is. For sprinting, 24 steps (0.375 s) are too few and 25 (0.390625 s) suffice.
struct FootstepCase {
    const char* name;
    float x; // ground or water
    uint8_t keys;
    uint32_t sound; // 0: none
    int interval;   // steps of 1/64 s between sounds and between phase flips
};

class PlayerFootsteps : public PlayerPhysics, public ::testing::WithParamInterface<FootstepCase> {};

TEST_P(PlayerFootsteps, CadenceAndPhase) {
    const FootstepCase& c = GetParam();
    // Starting at z = 202.5 and walking along +z leaves over 37 blocks of ground ahead, so the run
    // doesn't end at the edge.
    Player p = standing(c.x, 202.5f, c.keys);
    p.orientation = Vec3{0.0f, 0.0f, 1.0f};
    // Step numbers, not times, are recorded; differences between neighbours can then be compared
    // as whole numbers.
    std::vector<int> sounds, flips;
    uint8_t phase = p.step_phase;
    for (int i = 0; i < 200; i++) {
        const uint32_t s = step(p);
        if (s & (PLAYER_SOUND_FOOTSTEP | PLAYER_SOUND_WADE)) {
            EXPECT_EQ(s & (PLAYER_SOUND_FOOTSTEP | PLAYER_SOUND_WADE), c.sound);
            sounds.push_back(i);
        }
        if (p.step_phase != phase) flips.push_back(i);
        phase = p.step_phase;
    }
    // Fewer entries would leave the interval loop below with little or nothing to compare, and it
    // would pass without testing.
    ASSERT_GE(flips.size(), 4u);
    for (size_t k = 1; k < flips.size(); k++)
        EXPECT_EQ(flips[k] - flips[k - 1], c.interval);
    if (c.sound) {
        ASSERT_GE(sounds.size(), 4u);
        for (size_t k = 1; k < sounds.size(); k++)
            EXPECT_EQ(sounds[k] - sounds[k - 1], c.interval);
    } else {
        // The silent ways of walking still flip the phase at the same pace, which the flips above
        // have shown.
        EXPECT_TRUE(sounds.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PlayerFootsteps,
    ::testing::Values(FootstepCase{"walk", 220.5f, F, PLAYER_SOUND_FOOTSTEP, 33},
                      FootstepCase{"sprint", 220.5f, F | PLAYER_KEY_SPRINT, PLAYER_SOUND_FOOTSTEP, 25},
                      FootstepCase{"wade", 100.5f, F, PLAYER_SOUND_WADE, 33},
                      FootstepCase{"crouch_is_silent", 220.5f, F | PLAYER_KEY_CROUCH, 0, 33},
                      FootstepCase{"sneak_is_silent", 220.5f, F | PLAYER_KEY_SNEAK, 0, 33}),
    [](const ::testing::TestParamInfo<FootstepCase>& info) { return std::string(info.param.name); });

// Held keys alone don't make a footstep: the body is up against the wall and hardly moves.
TEST_F(PlayerPhysics, PushingAgainstAWallMakesNoFootsteps) {
    fill(210, GROUND_MAX, 2, 3, GROUND_MIN, GROUND_MAX);
    Player p = standing(209.4f, 220.5f, PLAYER_KEY_FORWARD);
    const uint8_t phase = p.step_phase;
    int flips = 0;
    for (int i = 0; i < 100; i++) {
        EXPECT_EQ(step(p) & (PLAYER_SOUND_FOOTSTEP | PLAYER_SOUND_WADE), 0u);
        // This counts the steps on which the phase differs from the first one, not the changes
        // themselves, so only whether it is above zero means anything.
        flips += p.step_phase != phase ? 1 : 0;
    }
    EXPECT_GT(flips, 0); // the walk animation still runs
}

TEST_F(PlayerPhysics, NoFootstepsOrPhaseWithoutMovementKeys) {
    Player p = standing(220.5f, 220.5f);
    // The body slides at a fair speed without a key, the reverse of the wall test: movement alone
    // must not make a footstep either.
    p.velocity = Vec3{0.3f, 0.0f, 0.0f};
    const uint8_t phase = p.step_phase;
    for (int i = 0; i < 100; i++)
        EXPECT_EQ(step(p) & (PLAYER_SOUND_FOOTSTEP | PLAYER_SOUND_WADE), 0u);
    EXPECT_EQ(p.step_phase, phase);
}

TEST_F(PlayerPhysics, CorpseBouncesAndStopsSliding) {
    Player p{};
    p.connected = 1;
    p.alive = 0;
    p.position = Vec3{220.5f, 2.6f, 220.5f};
    p.velocity = Vec3{0.1f, -0.05f, -0.05f};
    int contact = -1;
    for (int i = 0; i < 60 && contact < 0; i++) {
        const Vec3 before = p.position, v = p.velocity;
        EXPECT_EQ(step(p), 0u);
        // The body has sideways speed, so a step that changes neither x nor y means the whole move
        // was refused by a contact.
        if (p.position.y == before.y && p.position.x == before.x) {
            contact = i;
            EXPECT_EQ(p.velocity.x, v.x * 0.36f);
            // Gravity's 1/60 is added first and the sum then turned round and cut to 0.36 of its
            // size. Sideways speed is cut by the same factor: 0.1 needs five contacts to fall
            // below 0.001.
            EXPECT_EQ(p.velocity.y, (v.y - 1.0f / 60.0f) * -0.36f);
            EXPECT_EQ(p.velocity.z, v.z * 0.36f);
        } else {
            // In flight a corpse moves by its velocity times 32/60 per step, with no damping of
            // the horizontal speed.
            EXPECT_EQ(p.position.x, before.x + v.x * 0.53333336f);
        }
    }
    ASSERT_GE(contact, 0);
    for (int i = 0; i < 300; i++)
        step(p);
    EXPECT_LT(std::fabs(p.velocity.x), 1e-3f);
    EXPECT_LT(std::fabs(p.velocity.z), 1e-3f);
    // The body rests on the ground (top at height 2), its box 0.075 high.
    EXPECT_GT(p.position.y, 2.0f);
    EXPECT_LT(p.position.y, 2.2f);
}

// At namespace scope because the hook's lambda captures nothing and needs a counter it can reach
// without a capture.
int grenade_ticks = 0;
float test_clock() {
    return 12.0f;
}

TEST_F(PlayerPhysics, TickAllStepsConnectedSlotsThenGrenades) {
    // The clock and the grenade hook are globals, so both are put back at the end. The test uses
    // EXPECT and no ASSERT so that a failed check can't leave before that.
    float (*clock)() = gamestate_now;
    gamestate_now = test_clock;
    player_grenades_tick = [] { grenade_ticks++; };
    grenade_ticks = 0;
    local_player_id = 4;
    // Slot 2 is alive but not connected, slot 4 is the local player and slot 6 a connected corpse:
    // one slot for each way the tick can treat a player.
    for (int id : {2, 4, 6}) {
        players[id].alive = id != 6;
        players[id].connected = id != 2 ? 1 : 0;
        players[id].position = Vec3{220.5f, 20.0f, 220.5f};
        players[id].velocity = Vec3{0.0f, 0.0f, 0.0f};
        players[id].orientation = Vec3{1.0f, 0.0f, 0.0f};
        players[id].airborne = 1;
    }
    players[4].jump_requested = 1;
    // A value the eye can't have here, so a view height that was not written would show.
    local_view_height = -1.0f;
    player_tick_all();
    // Not connected: untouched.
    EXPECT_EQ(players[2].position.y, 20.0f);
    // The local player jumped and its view height follows its eye.
    EXPECT_GT(players[4].position.y, 20.0f);
    EXPECT_EQ(players[4].jump_requested, 0);
    EXPECT_EQ(local_view_height, players[4].eye.y);
    // The corpse fell by its own rule.
    EXPECT_EQ(players[6].velocity.y, -1.0f / 60.0f);
    // Once per tick, although two players were stepped.
    EXPECT_EQ(grenade_ticks, 1);
    player_grenades_tick = nullptr;
    gamestate_now = clock;
}

// ---------------------------------------------------------------------------------------------
// Local sampling

class PlayerControlsTest : public PlayerPhysics {
  protected:
    // A level view; with rot_y at 0 and the same rot_x it would point along +z, as
    // ViewEasesTowardTheCameraAngles uses it.
    PlayerControls controls() {
        PlayerControls c{};
        c.rot_x = 1.5707964f;
        c.rot_y = 1.5707964f;
        return c;
    }
    float view_height = 0.0f;
};

// Standing up needs 0.9 more room. On the ground the body grows upwards, in the air the feet go
// down if there is space: a lift of 1.0 leaves enough, a lift of 0.5 doesn't, so the body is
// raised instead. With no room above, it stays crouched.
TEST_F(PlayerControlsTest, CrouchAndStandUp) {
    struct {
        const char* name;
        bool ceiling;
        float lift; // the body is lifted off the ground (and airborne) by this much
        bool stands;
        float dy; // change of position.y on release
    } cases[] = {
        {"open_ground", false, 0.0f, true, 0.9f},
        {"under_one_block_ceiling", true, 0.0f, false, 0.0f},
        {"in_the_air_feet_come_down", false, 1.0f, true, 0.0f},
        {"in_the_air_close_to_ground", false, 0.5f, true, 0.9f},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        // Clears the ceiling of the case before, which would otherwise keep this body from
        // standing.
        SetUp();
        Player p = standing(220.5f, 220.5f);
        const float standing_y = p.position.y;
        PlayerControls c = controls();
        c.crouch = true;
        player_apply_controls(&p, &c, 1.0f / 60.0f, now, &view_height);
        ASSERT_TRUE(p.input_keys & PLAYER_KEY_CROUCH);
        // On the ground crouching lowers the position at once by the same 0.9, which keeps the
        // feet in place.
        EXPECT_NEAR(p.position.y, standing_y - 0.9f, 1e-5f);
        for (int i = 0; i < 30; i++)
            step(p);
        ASSERT_EQ(p.airborne, 0);
        // A crouching body fits under a block at height 4; a standing one does not.
        if (k.ceiling) fill(219, 221, 4, 4, 219, 221);
        if (k.lift > 0.0f) {
            p.airborne = 1;
            p.position.y += k.lift;
        }
        const float y = p.position.y;
        c.crouch = false;
        player_apply_controls(&p, &c, 1.0f / 60.0f, now, &view_height);
        // When there is no room the crouch bit stays set although the key is released, so the
        // physics goes on using the small body.
        EXPECT_EQ((p.input_keys & PLAYER_KEY_CROUCH) == 0, k.stands);
        EXPECT_NEAR(p.position.y - y, k.dy, 1e-5f);
    }
}

TEST_F(PlayerControlsTest, CrouchingInTheAirLiftsTheFeet) {
    Player p = standing(220.5f, 220.5f);
    p.airborne = 1;
    const float y = p.position.y;
    PlayerControls c = controls();
    c.crouch = true;
    player_apply_controls(&p, &c, 1.0f / 60.0f, now, &view_height);
    EXPECT_TRUE(p.input_keys & PLAYER_KEY_CROUCH);
    // In the air the position stays and the body shrinks from below, unlike the 0.9 drop on the
    // ground.
    EXPECT_EQ(p.position.y, y);
}

TEST_F(PlayerControlsTest, KeysJumpAndChatLine) {
    Player p = standing(220.5f, 220.5f);
    PlayerControls c = controls();
    c.forward = c.left = c.sneak = c.jump = true;
    player_apply_controls(&p, &c, 1.0f / 60.0f, now, &view_height);
    // The jump bit reports the held key; jump_requested is a separate one-time order that the next
    // step consumes.
    EXPECT_EQ(p.input_keys, PLAYER_KEY_FORWARD | PLAYER_KEY_LEFT | PLAYER_KEY_SNEAK | PLAYER_KEY_JUMP);
    EXPECT_EQ(p.jump_requested, 1);

    // No jump is requested in the air.
    p.jump_requested = 0;
    p.airborne = 1;
    player_apply_controls(&p, &c, 1.0f / 60.0f, now, &view_height);
    EXPECT_EQ(p.jump_requested, 0);

    // An open chat line zeroes keys and buttons and leaves crouching alone.
    p.airborne = 0;
    c.chat_open = true;
    c.crouch = true;
    c.primary = true;
    const float y = p.position.y;
    player_apply_controls(&p, &c, 1.0f / 60.0f, now, &view_height);
    EXPECT_EQ(p.input_keys, 0);
    EXPECT_EQ(p.input_buttons, 0);
    EXPECT_EQ(p.jump_requested, 0);
    EXPECT_EQ(p.position.y, y);
}

// For tools other than the gun the button bit follows the mouse. With the gun it is left as it was
// unless sights are held down; then it follows, except while the tool is being raised or the
// player sprints.
TEST_F(PlayerControlsTest, SecondaryButtonRule) {
    struct {
        const char* name;
        uint8_t tool;
        bool hold_down_sights;
        bool raising;
        bool sprint;
        uint8_t before;
        bool pressed;
        uint8_t after;
    } cases[] = {
        {"spade_follows", TOOL_SPADE, false, false, false, 0, true, PLAYER_BUTTON_SECONDARY},
        {"block_follows_release", TOOL_BLOCK, false, false, false, PLAYER_BUTTON_SECONDARY, false, 0},
        {"gun_toggled_elsewhere_pressed", TOOL_GUN, false, false, false, 0, true, 0},
        {"gun_toggled_elsewhere_kept", TOOL_GUN, false, false, false, PLAYER_BUTTON_SECONDARY, false,
         PLAYER_BUTTON_SECONDARY},
        {"gun_hold_down_follows", TOOL_GUN, true, false, false, 0, true, PLAYER_BUTTON_SECONDARY},
        {"gun_hold_down_release", TOOL_GUN, true, false, false, PLAYER_BUTTON_SECONDARY, false, 0},
        {"gun_hold_down_raising", TOOL_GUN, true, true, false, 0, true, 0},
        {"gun_hold_down_sprinting", TOOL_GUN, true, false, true, 0, true, 0},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        Player p{};
        p.alive = p.connected = 1;
        p.position = Vec3{220.5f, 30.0f, 220.5f};
        p.held_tool = k.tool;
        p.tool_raising = k.raising;
        // Long past, so that no case counts as having just stopped sprinting.
        p.tool_lowered_time = -100.0f;
        p.input_buttons = k.before;
        PlayerControls c = controls();
        c.hold_down_sights = k.hold_down_sights;
        c.sprint = k.sprint;
        c.secondary = k.pressed;
        // Held in all cases to show that what blocks the secondary button leaves the primary one
        // alone.
        c.primary = true;
        player_apply_controls(&p, &c, 1.0f / 60.0f, now, &view_height);
        EXPECT_EQ(p.input_buttons & PLAYER_BUTTON_SECONDARY, k.after);
        EXPECT_TRUE(p.input_buttons & PLAYER_BUTTON_PRIMARY);
    }
}

TEST_F(PlayerControlsTest, ReleasingSprintRaisesTheTool) {
    Player p = standing(220.5f, 220.5f);
    PlayerControls c = controls();
    c.sprint = true;
    player_apply_controls(&p, &c, 1.0f / 60.0f, now, &view_height);
    EXPECT_EQ(p.tool_lowered_time, now);
    EXPECT_EQ(p.tool_raising, 0);
    c.sprint = false;
    // 0.2 s after the sprint the release still starts the raise; the last call, 1.2 s after it,
    // must not.
    const float later = now + 0.2f;
    player_apply_controls(&p, &c, 1.0f / 60.0f, later, &view_height);
    EXPECT_EQ(p.tool_raising, 1);
    EXPECT_EQ(p.tool_raise_time, later);
    // Long after the sprint nothing starts again.
    p.tool_raising = 0;
    player_apply_controls(&p, &c, 1.0f / 60.0f, later + 1.0f, &view_height);
    EXPECT_EQ(p.tool_raising, 0);
}

// The eye is put far from the position (12 against 30) to show which one counts. The result is 12
// - 0.4 * 0.5 = 11.8, and it is written even with the chat line open.
TEST_F(PlayerControlsTest, ViewHeightFollowsEyeAndVelocity) {
    Player p{};
    p.position = Vec3{220.5f, 30.0f, 220.5f};
    p.eye = Vec3{220.5f, 12.0f, 220.5f};
    p.velocity = Vec3{0.0f, 0.5f, 0.0f};
    PlayerControls c = controls();
    c.chat_open = true;
    player_apply_controls(&p, &c, 1.0f / 60.0f, now, &view_height);
    EXPECT_EQ(view_height, 12.0f - 0.4f * 0.5f);
}

TEST_F(PlayerControlsTest, ViewEasesTowardTheCameraAngles) {
    Player p{};
    p.orientation = p.orientation_smoothed = Vec3{1.0f, 0.0f, 0.0f};
    p.position = Vec3{220.5f, 30.0f, 220.5f};
    PlayerControls c = controls();
    c.rot_x = 1.5707964f;
    c.rot_y = 0.0f; // target (0, 0, 1)
    player_apply_controls(&p, &c, 1.0f / 60.0f, now, &view_height);
    // One step of 1/60 s keeps 0.7 of the old direction.
    EXPECT_NEAR(p.orientation_smoothed.x, 0.7f, 1e-6f);
    EXPECT_NEAR(p.orientation_smoothed.z, 0.3f, 1e-6f);
    const float len = std::sqrt(0.7f * 0.7f + 0.3f * 0.3f);
    EXPECT_NEAR(p.orientation.x, 0.7f / len, 1e-6f);
    EXPECT_NEAR(p.orientation.z, 0.3f / len, 1e-6f);
    // A different step length must reach the same target, here over about 1.4 s.
    for (int i = 0; i < 200; i++)
        player_apply_controls(&p, &c, 1.0f / 144.0f, now, &view_height);
    EXPECT_NEAR(p.orientation.x, 0.0f, 1e-5f);
    EXPECT_NEAR(p.orientation.z, 1.0f, 1e-5f);
    EXPECT_NEAR(std::sqrt(p.orientation.x * p.orientation.x + p.orientation.y * p.orientation.y +
                          p.orientation.z * p.orientation.z),
                1.0f, 1e-6f);
}

// ---------------------------------------------------------------------------------------------
// Remote smoothing

TEST(PlayerSmoothing, RemoteDirectionsConverge) {
    // This test has no fixture, so it clears the table itself of what earlier tests left in it.
    memset(players, 0, sizeof players);
    local_player_id = 3;
    for (int id : {1, 3, 7}) {
        players[id].connected = 1;
        players[id].orientation = Vec3{0.0f, 0.6f, 0.8f};
        players[id].orientation_smoothed = Vec3{1.0f, 0.0f, 0.0f};
    }
    // Set up like the others but not connected, so a change to it would show that empty slots are
    // processed.
    players[9].orientation = Vec3{0.0f, 0.6f, 0.8f};
    players[9].orientation_smoothed = Vec3{1.0f, 0.0f, 0.0f};

    player_smooth_remote(1.0f / 60.0f);
    // Remote views keep 0.9 of the old direction per 1/60 s, against 0.7 for the local one: x is
    // 0.9 and z is 0.1 * 0.8 = 0.08.
    EXPECT_NEAR(players[1].orientation_smoothed.x, 0.9f, 1e-6f);
    EXPECT_NEAR(players[1].orientation_smoothed.z, 0.08f, 1e-6f);
    for (int i = 0; i < 300; i++)
        player_smooth_remote(1.0f / 60.0f);
    EXPECT_NEAR(players[1].orientation_smoothed.x, 0.0f, 1e-4f);
    EXPECT_NEAR(players[1].orientation_smoothed.y, 0.6f, 1e-4f);
    EXPECT_NEAR(players[1].orientation_smoothed.z, 0.8f, 1e-4f);

    // Shorter steps overweight the target: the length drifts, the direction still converges.
    for (int i = 0; i < 2000; i++)
        player_smooth_remote(1.0f / 240.0f);
    const Vec3 s = players[7].orientation_smoothed;
    // The smoothed vector isn't normalised, so it is divided by its length before its direction is
    // compared.
    const float len = std::sqrt(s.x * s.x + s.y * s.y + s.z * s.z);
    EXPECT_GT(len, 1.5f);
    EXPECT_NEAR(s.x / len, 0.0f, 1e-4f);
    EXPECT_NEAR(s.y / len, 0.6f, 1e-4f);
    EXPECT_NEAR(s.z / len, 0.8f, 1e-4f);

    // The local slot and empty slots are left alone.
    EXPECT_EQ(players[3].orientation_smoothed.x, 1.0f);
    EXPECT_EQ(players[9].orientation_smoothed.x, 1.0f);
}

// The camera sits 1.1 above the eye, or 1.05 when the crouch bit is set; x and z are those of the
// eye.
TEST(PlayerViewOrigin, StandingAndCrouching) {
    Player p{};
    p.eye = Vec3{10.0f, 20.0f, 30.0f};
    EXPECT_EQ(player_view_origin(&p).y, 20.0f + 1.1f);
    p.input_keys = PLAYER_KEY_CROUCH;
    EXPECT_EQ(player_view_origin(&p).y, 20.0f + 1.05f);
    EXPECT_EQ(player_view_origin(&p).x, 10.0f);
    EXPECT_EQ(player_view_origin(&p).z, 30.0f);
}

} // namespace
