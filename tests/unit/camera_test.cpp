// Camera modes on a small built map: mouse look limits, spectator flight and collision, the follow
// view's free distance behind walls, the death view's bounce, teammate selection, the view
// transforms and the field of view.
#include "options/config.h"
#include "options/input.h"
#include "game/camera.h"
#include "ui/chat.h"
#include "world/world.h"

#include <cglm/cglm.h>
#include <gtest/gtest.h>

#include <algorithm>

#include <cmath>
#include <cstring>

namespace {

constexpr uint32_t STONE = 0x808080;
// As a pitch this is the horizon, because pitch is measured from straight up (the view direction's
// y is the cosine of camera_rot_x). As a yaw it points along +x, while a yaw of 0 points along +z.
constexpr float HALF_PI = 1.5707964f;
// One update at 60 per second, so the loop counts below divide by 60: 120 updates are two seconds.
constexpr float DT = 1.0f / 60.0f;

// Both ends of each range are included, so fill(260, 260, ...) builds a wall one block thick that
// occupies x from 260 to 261. Passing WORLD_REMOVE_BLOCK as the colour takes the same box out
// again.
void fill(int x0, int x1, int y0, int y1, int z0, int z1, uint32_t color = STONE) {
    for (int x = x0; x <= x1; x++)
        for (int y = y0; y <= y1; y++)
            for (int z = z0; z <= z1; z++)
                world_set_block(x, y, z, color);
}

// Takes half the edge length, so 0.4 tests a cube 0.8 wide. The spectator and death tests use 0.4,
// the follow view 0.2.
bool cube_free(Vec3 c, float half) {
    return !world_box_collides(
        WorldBox{c.x - half, c.y - half, c.z - half, c.x + half, c.y + half, c.z + half});
}

// The camera, the players, the options and the map are globals that outlive a test, so SetUp puts
// back what these tests change. A test that changes another global needs a reset for it here, or
// its result will depend on the order of the tests.
class Camera : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { world_init(); }

    void SetUp() override {
        world_load(nullptr, 0);
        // Removes the players that earlier tests put in other slots; one left connected could be
        // found by the teammate searches.
        memset(players, 0, sizeof players);
        // The byte count is worked out from int, so it has to change along with the element type
        // of action_down.
        memset(action_down, 0, sizeof(int) * ACTION_COUNT);
        chat_mode = 0;
        quit_question = false;
        local_player_id = 0;
        players[0].connected = players[0].alive = 1;
        players[0].team = 0;
        options_set_defaults(&options);
        options.mouse_sensitivity = 5.0f; // 0.002 radians per pixel
        camera_mode = CAMERA_SPECTATOR;
        camera_position = Vec3{256.5f, 30.0f, 256.5f};
        camera_rot_x = HALF_PI;
        camera_rot_y = HALF_PI; // looking along +x
        camera_velocity = camera_fly_step = camera_death_velocity = Vec3{0.0f, 0.0f, 0.0f};
        camera_follow = false;
        camera_follow_id = 0;
        camera_follow_distance = 0.0f;
        // The cursor remembered from the previous test would otherwise be the origin of the first
        // mouse movement here.
        mouse_at(0.0, 0.0);
    }

    // Puts the remembered cursor somewhere without turning the camera.
    static void mouse_at(double x, double y) {
        // While the quit question is open, camera_mouse stores the cursor position and leaves the
        // angles alone. The flag is cleared again afterwards, so a test that needs the question
        // open must set it after calling this.
        quit_question = true;
        camera_mouse(x, y);
        quit_question = false;
    }

    // Fills a slot with a living player who looks along +x, by default in the local player's team.
    // Position and eye are the same point, which keeps the expected heights simple. Tool, buttons,
    // keys and velocity keep whatever the slot held before. The returned reference lets a test
    // change single fields, such as alive.
    static Player& teammate(int id, Vec3 at, uint8_t team = 0) {
        Player& p = players[id];
        p.connected = p.alive = 1;
        p.team = team;
        p.position = p.eye = at;
        p.orientation = p.orientation_smoothed = Vec3{1.0f, 0.0f, 0.0f};
        return p;
    }
};

// ---------------------------------------------------------------------------------------------
// Mouse look

TEST_F(Camera, MouseLookLimitsAndWraps) {
    // At 0.002 radians per pixel, 100 pixels turn the view by 0.2, so a pitch of 1.0 becomes 1.2.
    // Moving right lowers the yaw: 0.1 - 0.2 + 6.283 = 6.183. The full turn is 6.283 and not a
    // more exact 2 pi; the difference of about 0.0002 is larger than the tolerance of 1e-5, so
    // changing that constant fails the wrap cases.
    struct {
        const char* name;
        float rot_x, rot_y;
        double dx, dy;
        float want_x, want_y;
    } cases[] = {
        {"down_by_100px", 1.0f, 2.0f, 0.0, 100.0, 1.2f, 2.0f},
        {"pitch_stops_near_pi", 1.57f, 2.0f, 0.0, 100000.0, 3.14f, 2.0f},
        {"pitch_stops_near_zero", 1.57f, 2.0f, 0.0, -100000.0, 0.005f, 2.0f},
        {"yaw_left_by_100px", 1.57f, 2.0f, 100.0, 0.0, 1.57f, 1.8f},
        {"yaw_below_zero_wraps", 1.57f, 0.1f, 100.0, 0.0, 1.57f, 0.1f - 0.2f + 6.283f},
        {"yaw_above_full_turn_wraps", 1.57f, 6.2f, -100.0, 0.0, 1.57f, 6.2f + 0.2f - 6.283f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        camera_rot_x = c.rot_x;
        camera_rot_y = c.rot_y;
        // Sets the origin for each case, so that the next call sees a movement of exactly dx and
        // dy.
        mouse_at(500.0, 500.0);
        camera_mouse(500.0 + c.dx, 500.0 + c.dy);
        EXPECT_NEAR(camera_rot_x, c.want_x, 1e-5f);
        EXPECT_NEAR(camera_rot_y, c.want_y, 1e-5f);
        // At a pitch of exactly 0 or pi the sine is zero, the view would be parallel to the up
        // vector and the yaw would have no effect on it. The limits keep the pitch short of both.
        EXPECT_GE(camera_rot_x, 0.005f);
        EXPECT_LE(camera_rot_x, 3.14f);
    }
}

TEST_F(Camera, AimingHalvesAndInvertFlipsTheMouse) {
    // The 0.2 radians for 100 pixels are halved only when three things hold together: first person
    // mode, the gun in hand and the secondary button down. Three of the cases with the full 0.2
    // each lack one of them. Inversion changes the sign and combines with the halving.
    struct {
        const char* name;
        int mode;
        uint8_t tool;
        uint8_t buttons;
        int inverty;
        float want_dx; // pitch change for 100 px down
    } cases[] = {
        {"first_person_plain", CAMERA_FIRST_PERSON, TOOL_GUN, 0, 0, 0.2f},
        {"first_person_aiming", CAMERA_FIRST_PERSON, TOOL_GUN, PLAYER_BUTTON_SECONDARY, 0, 0.1f},
        {"secondary_with_spade", CAMERA_FIRST_PERSON, TOOL_SPADE, PLAYER_BUTTON_SECONDARY, 0, 0.2f},
        {"aiming_bit_in_spectator", CAMERA_SPECTATOR, TOOL_GUN, PLAYER_BUTTON_SECONDARY, 0, 0.2f},
        {"inverted", CAMERA_FIRST_PERSON, TOOL_GUN, 0, 1, -0.2f},
        {"inverted_aiming", CAMERA_FIRST_PERSON, TOOL_GUN, PLAYER_BUTTON_SECONDARY, 1, -0.1f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        camera_mode = c.mode;
        players[0].held_tool = c.tool;
        players[0].input_buttons = c.buttons;
        options.inverty = c.inverty;
        camera_rot_x = 1.5f;
        mouse_at(10.0, 10.0);
        camera_mouse(10.0, 110.0);
        EXPECT_NEAR(camera_rot_x - 1.5f, c.want_dx, 1e-5f);
    }
}

// The cursor moves 300 pixels with the question open and 50 more after it closes. Only the 50
// count, 50 * 0.002 = 0.1, giving 1.6. If the position were not remembered, the view would jump by
// 0.7 on closing the question.
TEST_F(Camera, QuitQuestionOnlyRemembersTheCursor) {
    camera_rot_x = 1.5f;
    camera_rot_y = 2.0f;
    quit_question = true;
    camera_mouse(0.0, 300.0);
    EXPECT_EQ(camera_rot_x, 1.5f);
    EXPECT_EQ(camera_rot_y, 2.0f);
    quit_question = false;
    // Measured from where the cursor was left while the question was open.
    camera_mouse(0.0, 350.0);
    EXPECT_NEAR(camera_rot_x, 1.6f, 1e-5f);
}

// ---------------------------------------------------------------------------------------------
// Spectator

TEST_F(Camera, SpectatorStopsAtAWallAndGlidesToAHalt) {
    // The wall's near face is at x = 260 and the camera's cube reaches 0.4 ahead of its centre, so
    // the centre can get no further than 259.6.
    fill(260, 260, 20, 40, 250, 262);
    action_down[ACTION_MOVE_FORWARD] = 1;
    for (int i = 0; i < 120; i++) {
        camera_update(DT);
        // Checked after every update, because a camera that passed through the wall or was pushed
        // back out of it could still end in a legal place.
        ASSERT_TRUE(cube_free(camera_position, 0.4f)) << "step " << i;
    }
    EXPECT_LE(camera_position.x, 260.0f - 0.4f);
    EXPECT_GT(camera_position.x, 259.0f);
    EXPECT_NEAR(camera_position.y, 30.0f, 1e-3f);
    EXPECT_NEAR(camera_position.z, 256.5f, 1e-3f);

    // Backing away, then letting go: the camera coasts to a stop.
    action_down[ACTION_MOVE_FORWARD] = 0;
    action_down[ACTION_MOVE_BACKWARD] = 1;
    for (int i = 0; i < 30; i++)
        camera_update(DT);
    action_down[ACTION_MOVE_BACKWARD] = 0;
    const float released_x = camera_position.x;
    // camera_fly_step is the distance moved in one update, in blocks, and is not multiplied by the
    // time step again. The bound makes sure there is enough speed left for the coasting checks
    // that follow.
    EXPECT_LT(camera_fly_step.x, -0.3f);
    // Ten seconds without keys. The step shrinks to about 0.905 of itself per update, so a step of
    // 0.3 coasts roughly 3 blocks, well over the half block required below.
    for (int i = 0; i < 600; i++)
        camera_update(DT);
    EXPECT_LT(std::fabs(camera_fly_step.x), 1e-4f);
    EXPECT_LT(camera_position.x, released_x - 0.5f);
    // In free flight camera_velocity reports the fly step itself, so the two match exactly.
    EXPECT_EQ(camera_velocity.x, camera_fly_step.x);
    const float rest = camera_position.x;
    for (int i = 0; i < 60; i++)
        camera_update(DT);
    EXPECT_NEAR(camera_position.x, rest, 1e-3f);
}

TEST_F(Camera, SpectatorStaysInsideTheMap) {
    // The yaws point the camera out of the map on each side: 3 pi / 2 is -x, pi is -z, pi / 2 is
    // +x and 0 is +z. The floor case looks almost straight down, and the camera must stay at 1.4
    // or higher: the top of the bottom layer at 1 plus the 0.4 half cube.
    struct {
        const char* name;
        Vec3 start;
        float rot_x, rot_y;
    } cases[] = {
        {"west_edge", {1.0f, 30.0f, 256.5f}, HALF_PI, 4.712389f},
        {"north_edge", {256.5f, 30.0f, 1.0f}, HALF_PI, 3.1415927f},
        {"east_edge", {511.0f, 30.0f, 256.5f}, HALF_PI, HALF_PI},
        {"south_edge", {256.5f, 30.0f, 511.0f}, HALF_PI, 0.0f},
        {"floor", {256.5f, 5.0f, 256.5f}, 3.14f, 0.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Called by hand to clear the fly step left by the previous case. It also resets position
        // and angles, so it has to come before they are set.
        SetUp();
        camera_position = c.start;
        camera_rot_x = c.rot_x;
        camera_rot_y = c.rot_y;
        action_down[ACTION_MOVE_FORWARD] = 1;
        for (int i = 0; i < 180; i++)
            camera_update(DT);
        EXPECT_GE(camera_position.x, 0.0f);
        EXPECT_LE(camera_position.x, 512.0f);
        EXPECT_GE(camera_position.z, 0.0f);
        EXPECT_LE(camera_position.z, 512.0f);
        // The flat map's bottom layer is a block from 0 to 1.
        EXPECT_GE(camera_position.y, 1.4f);
    }
}

TEST_F(Camera, SpectatorSlidesAlongAWall) {
    fill(260, 260, 20, 40, 240, 300);
    // The direction is about 0.88 along x and 0.48 along z. The wall runs far enough along z for
    // the camera to slide beside it for the whole two seconds.
    camera_rot_y = HALF_PI - 0.5f; // toward +x, somewhat toward +z
    action_down[ACTION_MOVE_FORWARD] = 1;
    for (int i = 0; i < 120; i++)
        camera_update(DT);
    EXPECT_LE(camera_position.x, 260.0f - 0.4f);
    // Only the blocked axis stops.
    EXPECT_GT(camera_position.z, 256.5f + 10.0f);
}

// With no keys pressed, steps smaller than a block are damped by 0.0025 to the power of DT, about
// 0.905 per update, so 0.5 becomes about 0.45. The vertical step of 2 is left as it is and moves
// the camera from 30 to 32 in one update.
TEST_F(Camera, SpectatorGlideSparesWholeBlockSteps) {
    camera_fly_step = Vec3{0.5f, 2.0f, -0.25f};
    camera_update(DT);
    EXPECT_EQ(camera_fly_step.x, 0.5f * powf(0.0025f, DT));
    EXPECT_EQ(camera_fly_step.y, 2.0f);
    EXPECT_EQ(camera_fly_step.z, -0.25f * powf(0.0025f, DT));
    EXPECT_EQ(camera_position.y, 32.0f);
}

TEST_F(Camera, SpectatorTestsEachAxisWithTheStepsAlreadyTaken) {
    // A block below and ahead: moving along x is free, and the drop is then blocked where the camera
    // has moved to, although it would have been free where it was.
    fill(257, 257, 28, 28, 250, 262);
    // At x = 256.5 the cube ends at 256.9, just short of the block at 257, and could drop freely.
    // After the x step it reaches about 257.35, and the drop would take its underside from 29.6 to
    // below the block's top at 29. The vertical step is therefore set to zero and the height stays
    // at 30. Testing y before x would let the drop through.
    camera_fly_step = Vec3{0.5f, -0.8f, 0.0f};
    camera_update(DT);
    EXPECT_GT(camera_position.x, 256.9f);
    EXPECT_EQ(camera_fly_step.y, 0.0f);
    EXPECT_EQ(camera_position.y, 30.0f);
}

TEST_F(Camera, SpectatorIgnoresKeysWhileChatting) {
    chat_mode = 1;
    action_down[ACTION_MOVE_FORWARD] = 1;
    for (int i = 0; i < 30; i++)
        camera_update(DT);
    EXPECT_EQ(camera_position.x, 256.5f);
}

// Looking through a standing player puts the camera 1.1 above the eye's y and takes over that
// player's velocity. The follow flag alone is not enough: with the player dead it is still set,
// yet the jump key lifts the camera.
TEST_F(Camera, SpectatorLooksThroughTheFollowedPlayer) {
    Player& q = teammate(4, Vec3{100.5f, 20.0f, 100.5f});
    q.velocity = Vec3{0.1f, 0.0f, 0.0f};
    camera_follow = true;
    camera_follow_id = 4;
    camera_update(DT);
    EXPECT_EQ(camera_position.y, 20.0f + 1.1f);
    EXPECT_EQ(camera_velocity.x, 0.1f);
    // A dead followed player leaves the camera flying on its own.
    q.alive = 0;
    const Vec3 at = camera_position;
    action_down[ACTION_JUMP] = 1;
    camera_update(DT);
    EXPECT_GT(camera_position.y, at.y);
}

// ---------------------------------------------------------------------------------------------
// Follow

class CameraFollow : public Camera {
  protected:
    void SetUp() override {
        Camera::SetUp();
        camera_mode = CAMERA_FOLLOW;
        camera_follow_id = 5;
    }
};

TEST_F(CameraFollow, ShortensBehindAWallAtOnceAndLengthensSlowly) {
    // The player looks along +x, so the camera sits at x = 210.5 - k for a distance k. Its cube
    // reaches 0.2 further and meets the wall at 208 when k = 2.3; the expected distance is 0.1
    // less. It drops from 5 to 2.2 within a single update, so the camera is never shown inside the
    // wall.
    teammate(5, Vec3{210.5f, 10.0f, 256.5f}).velocity = Vec3{0.0f, 0.0f, 0.2f};
    fill(207, 207, 5, 15, 250, 262);
    camera_follow_distance = 5.0f;
    camera_update(DT);
    // The cube behind the player first touches the wall face at x = 208 for k = 2.3.
    EXPECT_NEAR(camera_follow_distance, 2.2f, 0.051f);
    EXPECT_NEAR(camera_position.x, 210.5f - camera_follow_distance, 1e-4f);
    EXPECT_TRUE(cube_free(camera_position, 0.2f));
    EXPECT_EQ(camera_velocity.z, 0.2f);

    fill(207, 207, 5, 15, 250, 262, WORLD_REMOVE_BLOCK);
    const float shortened = camera_follow_distance;
    camera_update(DT);
    // The distance grows by 8 blocks per second, about 0.133 per update. Getting from 2.2 back to
    // 5 takes some 21 updates, so the 60 below also show that it stops at exactly 5.
    EXPECT_NEAR(camera_follow_distance, shortened + 8.0f * DT, 1e-5f);
    for (int i = 0; i < 60; i++)
        camera_update(DT);
    EXPECT_EQ(camera_follow_distance, 5.0f);
    EXPECT_NEAR(camera_position.x, 205.5f, 1e-4f);
}

// The wall face at 210 is only 0.25 behind the player, so the 0.2 half cube touches it at k =
// 0.05. Taking off 0.1 would make the distance negative and put the camera in front; here it has
// to be exactly 0.
TEST_F(CameraFollow, BlockedRightBehindSitsAtThePlayer) {
    teammate(5, Vec3{210.25f, 10.0f, 256.5f});
    fill(209, 209, 5, 15, 250, 262);
    camera_follow_distance = 3.0f;
    camera_update(DT);
    EXPECT_EQ(camera_follow_distance, 0.0f);
    EXPECT_EQ(camera_position.x, 210.25f);
}

// A negative distance means the camera is ahead of the player. This happens when the player's own
// position is blocked, and the view then has to turn round, which the comparison of eye and centre
// checks.
TEST_F(CameraFollow, PlayerInsideABlockIsSeenFromTheFront) {
    teammate(5, Vec3{210.5f, 10.0f, 256.5f});
    fill(210, 210, 5, 15, 250, 262);
    camera_update(DT);
    // The first free cube ahead is at k = 0.75 (its face clears x = 211); less 0.1.
    EXPECT_NEAR(camera_follow_distance, -0.65f, 0.051f);
    EXPECT_NEAR(camera_position.x, 210.5f + 0.65f, 0.051f);
    const CameraView v = camera_view();
    EXPECT_GT(v.eye.x, v.centre.x); // looking back at the player
}

TEST_F(CameraFollow, DeadPlayerIsCircledOneBlockHigher) {
    Player& q = teammate(5, Vec3{300.5f, 20.0f, 300.5f});
    q.alive = 0;
    camera_follow = true; // no eyes to look through
    camera_follow_distance = 5.0f;
    camera_update(DT);
    EXPECT_NEAR(camera_position.x, 295.5f, 1e-4f);
    EXPECT_NEAR(camera_position.y, 21.0f, 1e-4f);
    const CameraView v = camera_view();
    EXPECT_NEAR(v.centre.y, 21.0f, 1e-4f);
}

TEST_F(CameraFollow, LooksThroughTheEyesWhenAsked) {
    Player& q = teammate(5, Vec3{300.5f, 20.0f, 300.5f});
    q.input_keys = PLAYER_KEY_CROUCH;
    // Differs from orientation, which still points along +x, so the zero x difference below proves
    // that the smoothed one is used. Its length of 2 has to be brought to 1, since the centre lies
    // one block ahead of the eye.
    q.orientation_smoothed = Vec3{0.0f, 0.0f, 2.0f};
    camera_follow = true;
    camera_update(DT);
    // A crouching player is looked through from 1.05 above the eye's y, against 1.1 when standing.
    EXPECT_EQ(camera_position.y, 20.0f + 1.05f);
    const CameraView v = camera_view();
    EXPECT_NEAR(v.centre.z - v.eye.z, 1.0f, 1e-6f);
    EXPECT_NEAR(v.centre.x - v.eye.x, 0.0f, 1e-6f);
}

TEST_F(CameraFollow, MovesOnToATeammateWhenTheFollowedOneIsGone) {
    teammate(9, Vec3{300.5f, 20.0f, 300.5f});
    camera_follow_id = 5; // not connected
    camera_update(DT);
    EXPECT_EQ(camera_follow_id, 9);
}

// ---------------------------------------------------------------------------------------------
// Death view

// Beside the map nothing collides down to the floor below it, where the death view stops too.
TEST_F(Camera, DeathViewOffTheMapStopsOnTheFloorBelowIt) {
    // West of the map, far beyond its south edge, and below the floor.
    const Vec3 starts[] = {{-300.5f, 20.0f, 256.5f}, {256.5f, 20.0f, 9000.0f}, {256.5f, -40.0f, 256.5f}};
    for (const Vec3& at : starts) {
        SCOPED_TRACE(testing::Message() << at.x << " " << at.y << " " << at.z);
        // The handover at the end of the previous start left the mode at CAMERA_FOLLOW, so it is
        // set again for each one.
        camera_mode = CAMERA_DEATH;
        camera_position = at;
        camera_death_velocity = Vec3{1.0f, -4.0f, 0.0f};
        // The limit of one minute of updates turns a fall that never ends into a failed check
        // instead of a hanging test.
        for (int steps = 0; steps < 60 * 60 && camera_mode == CAMERA_DEATH; steps++) camera_update(DT);
        EXPECT_EQ(camera_mode, CAMERA_FOLLOW);
        EXPECT_GE(camera_position.y, std::min(at.y, 0.0f) - 1.0f);
    }
}

TEST_F(Camera, DeathViewBouncesAndHandsOverToFollow) {
    camera_mode = CAMERA_DEATH;
    camera_position = Vec3{256.5f, 6.0f, 256.5f};
    camera_death_velocity = Vec3{1.0f, -4.0f, 0.0f};
    int bounces = 0;
    int steps = 0;
    for (; steps < 5000 && camera_mode == CAMERA_DEATH; steps++) {
        const Vec3 v = camera_death_velocity;
        const Vec3 at = camera_position;
        camera_update(DT);
        ASSERT_TRUE(cube_free(camera_position, 0.4f));
        // An update that hits something leaves the camera where it was and only changes the
        // velocity, which is how a bounce is recognised here. The whole velocity is halved and the
        // blocked axis reversed: falling at 8 turns into rising at 4. Gravity is not added in that
        // update; in the others it takes off 32 * DT, about 0.53.
        if (camera_position.y == at.y && camera_position.x == at.x) {
            bounces++;
            EXPECT_EQ(camera_death_velocity.x, 0.5f * v.x);
            EXPECT_EQ(camera_death_velocity.y, -0.5f * v.y);
        } else {
            EXPECT_NEAR(camera_death_velocity.y, v.y - 32.0f * DT, 1e-5f);
        }
    }
    EXPECT_EQ(camera_mode, CAMERA_FOLLOW);
    EXPECT_GE(bounces, 2);
    const Vec3 v = camera_death_velocity;
    // The handover comes once the speed has fallen below 0.05, with the cube resting close to the
    // floor, where its centre cannot be lower than 1.4.
    EXPECT_LT(std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z), 0.05f);
    EXPECT_LT(camera_position.y, 1.5f);
}

// ---------------------------------------------------------------------------------------------
// Teammates

TEST_F(Camera, TeammateSelection) {
    // Only slot and team matter to the search, so the positions are left at zero. Slot 0 is the
    // local player, who can be found as well.
    teammate(3, {}, 1);
    teammate(5, {}, 0);
    teammate(9, {}, TEAM_SPECTATOR);
    teammate(200, {}, 0);
    teammate(255, {}, 1);
    // A player in a team finds its own members, and a spectator finds members of either team but
    // no spectators. From 200 forward, team 0 skips 255 and wraps round to slot 0; a spectator
    // going backward from 200 skips 9 and gets 5. With include_start the search may return the
    // start itself, but only if it qualifies: the empty slot 6 leads on to 200.
    struct {
        const char* name;
        uint8_t local_team;
        int start, step;
        bool include_start;
        int want;
    } cases[] = {
        {"next_in_team", 0, 5, 1, false, 200},
        {"wraps_forward_to_self", 0, 200, 1, false, 0},
        {"backward", 0, 5, -1, false, 0},
        {"wraps_backward", 0, 0, -1, false, 200},
        {"start_itself", 0, 5, 1, true, 5},
        {"start_not_a_teammate", 0, 6, 1, true, 200},
        {"other_team", 1, 3, 1, false, 255},
        {"other_team_wraps_to_self", 1, 255, 1, false, 0},
        {"spectator_skips_spectators", TEAM_SPECTATOR, 5, 1, false, 200},
        {"spectator_wraps", TEAM_SPECTATOR, 255, 1, false, 3},
        {"spectator_backward_past_9", TEAM_SPECTATOR, 200, -1, false, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Also decides whether slot 0 matches: it does for teams 0 and 1, but not when the local
        // player is a spectator.
        players[0].team = c.local_team;
        EXPECT_EQ(camera_find_teammate(c.start, c.step, c.include_start), c.want);
    }
}

// When a full round finds nobody the start comes back unchanged, even though slot 42 is not
// connected. Callers therefore cannot take the result as proof of a player in that slot.
TEST_F(Camera, NobodyToFollowKeepsTheSlot) {
    players[0].team = TEAM_SPECTATOR;
    teammate(9, {}, TEAM_SPECTATOR);
    EXPECT_EQ(camera_find_teammate(42, 1, false), 42);
    EXPECT_EQ(camera_find_teammate(42, -1, true), 42);
}

TEST_F(Camera, NextTeammateResetsDistanceAndFollowsInSpectator) {
    teammate(5, {}, 0);
    teammate(7, {}, 0);
    camera_follow_id = 5;
    camera_follow_distance = 3.0f;
    camera_mode = CAMERA_FOLLOW;
    camera_next_teammate(1);
    EXPECT_EQ(camera_follow_id, 7);
    // Starting from zero lets the distance grow from the new player outward, instead of keeping
    // the length that fitted the previous one's surroundings.
    EXPECT_EQ(camera_follow_distance, 0.0f);
    EXPECT_FALSE(camera_follow);
    camera_mode = CAMERA_SPECTATOR;
    camera_next_teammate(-1);
    EXPECT_EQ(camera_follow_id, 5);
    // In spectator mode choosing a teammate also switches to looking through that player's eyes,
    // whereas the follow view above kept its flag as it was.
    EXPECT_TRUE(camera_follow);
}

TEST_F(Camera, FollowNearestPicksTheClosestLivingTeammate) {
    // Distances from here are 1 for slot 5, 3 for 6, 4 for 7, 5 for 8 and 10 for 9. The three
    // nearest are ruled out as already followed, dead and in the other team, which leaves slot 8.
    camera_position = Vec3{100.0f, 30.0f, 100.0f};
    teammate(5, Vec3{101.0f, 30.0f, 100.0f}, 0); // current
    teammate(6, Vec3{103.0f, 30.0f, 100.0f}, 0).alive = 0;
    teammate(7, Vec3{100.0f, 30.0f, 104.0f}, 1); // other team
    teammate(8, Vec3{100.0f, 35.0f, 100.0f}, 0);
    teammate(9, Vec3{110.0f, 30.0f, 100.0f}, 0);
    players[0].position = Vec3{400.0f, 30.0f, 400.0f};
    camera_follow_id = 5;
    camera_follow_nearest();
    EXPECT_EQ(camera_follow_id, 8);
}

// ---------------------------------------------------------------------------------------------
// View and field of view

TEST_F(Camera, FieldOfViewZoomsWhileTheViewedPlayerAims) {
    const float configured = 70.0f * 3.14159265f / 180.0f;
    // The zoom needs a view through the eyes of a living player who holds the gun, presses the
    // secondary button and does not sprint. Those eyes belong to the local player in first person,
    // and to the followed player in spectator or follow mode with the flag set. The death view
    // stays unzoomed even with the flag set.
    struct {
        const char* name;
        int mode;
        bool follow;
        int viewed; // slot whose state is set
        uint8_t tool, buttons, keys, alive;
        bool zoom;
    } cases[] = {
        {"first_person_aiming", CAMERA_FIRST_PERSON, false, 0, TOOL_GUN, PLAYER_BUTTON_SECONDARY, 0, 1, true},
        {"first_person_sprinting", CAMERA_FIRST_PERSON, false, 0, TOOL_GUN, PLAYER_BUTTON_SECONDARY,
         PLAYER_KEY_SPRINT, 1, false},
        {"first_person_dead", CAMERA_FIRST_PERSON, false, 0, TOOL_GUN, PLAYER_BUTTON_SECONDARY, 0, 0, false},
        {"first_person_spade", CAMERA_FIRST_PERSON, false, 0, TOOL_SPADE, PLAYER_BUTTON_SECONDARY, 0, 1,
         false},
        {"first_person_not_aiming", CAMERA_FIRST_PERSON, false, 0, TOOL_GUN, 0, 0, 1, false},
        {"spectator_through_aiming_eyes", CAMERA_SPECTATOR, true, 5, TOOL_GUN, PLAYER_BUTTON_SECONDARY, 0, 1,
         true},
        {"spectator_free_flight", CAMERA_SPECTATOR, false, 5, TOOL_GUN, PLAYER_BUTTON_SECONDARY, 0, 1, false},
        {"follow_through_aiming_eyes", CAMERA_FOLLOW, true, 5, TOOL_GUN, PLAYER_BUTTON_SECONDARY, 0, 1, true},
        {"follow_behind", CAMERA_FOLLOW, false, 5, TOOL_GUN, PLAYER_BUTTON_SECONDARY, 0, 1, false},
        {"death_view", CAMERA_DEATH, true, 0, TOOL_GUN, PLAYER_BUTTON_SECONDARY, 0, 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        teammate(5, Vec3{100.0f, 30.0f, 100.0f});
        camera_mode = c.mode;
        camera_follow = c.follow;
        camera_follow_id = 5;
        Player& p = players[c.viewed];
        p.held_tool = c.tool;
        p.input_buttons = c.buttons;
        p.input_keys = c.keys;
        p.alive = c.alive;
        EXPECT_NEAR(camera_view_angle(), c.zoom ? 0.8228485f : configured, 1e-6f);
        // Undoes the case, because teammate() restores only slot 5 and does not touch the buttons;
        // an aiming slot 0 would otherwise carry over.
        p.alive = 1;
        p.input_buttons = 0;
    }
    options.camera_fov = 90.0f;
    camera_mode = CAMERA_OVERVIEW;
    EXPECT_NEAR(camera_view_angle(), 3.14159265f / 2.0f, 1e-6f);
}

TEST_F(Camera, ViewsOfTheModes) {
    camera_position = Vec3{10.0f, 20.0f, 30.0f};
    camera_rot_x = 1.0f;
    camera_rot_y = 2.0f;
    const Vec3 d = camera_direction();
    EXPECT_NEAR(d.x, std::sin(2.0f) * std::sin(1.0f), 1e-6f);
    EXPECT_NEAR(d.y, std::cos(1.0f), 1e-6f);
    EXPECT_NEAR(d.z, std::cos(2.0f) * std::sin(1.0f), 1e-6f);

    camera_mode = CAMERA_FIRST_PERSON;
    CameraView v = camera_view();
    EXPECT_FALSE(v.overview);
    EXPECT_EQ(v.eye.x, 10.0f);
    EXPECT_NEAR(v.centre.x, 10.0f + d.x, 1e-6f);
    EXPECT_NEAR(v.centre.y, 20.0f + d.y, 1e-6f);
    EXPECT_NEAR(v.centre.z, 30.0f + d.z, 1e-6f);
    EXPECT_EQ(v.up.y, 1.0f);

    camera_mode = CAMERA_DEATH;
    // The death view looks along the local player's orientation and not along the camera angles:
    // straight down, one block from 20 to 19.
    players[0].orientation = Vec3{0.0f, -1.0f, 0.0f};
    v = camera_view();
    EXPECT_EQ(v.centre.y, 19.0f);
    EXPECT_EQ(v.centre.x, 10.0f);

    camera_mode = CAMERA_OVERVIEW;
    EXPECT_TRUE(camera_view().overview);
}

TEST_F(Camera, OverviewLooksStraightDown) {
    camera_mode = CAMERA_OVERVIEW;
    camera_update(DT);
    // The update replaces the position from SetUp with a fixed point 79 high over the middle of
    // the map.
    EXPECT_EQ(camera_position.y, 79.0f);
    mat4 view;
    glm_mat4_identity(view);
    camera_apply_to(view);
    // In view space the camera looks along -z, so a point on the floor under the eye must come out
    // at x = 0, y = 0 and z = -79.
    vec4 below = {256.0f, 0.0f, 256.0f, 1.0f}, out;
    glm_mat4_mulv(view, below, out);
    EXPECT_NEAR(out[0], 0.0f, 1e-4f);
    EXPECT_NEAR(out[1], 0.0f, 1e-4f);
    EXPECT_NEAR(out[2], -79.0f, 1e-4f); // straight ahead of the eye
}

TEST_F(Camera, FirstPersonLooksAlongTheCameraDirection) {
    camera_mode = CAMERA_FIRST_PERSON;
    players[0].eye = Vec3{50.0f, 10.0f, 60.0f};
    camera_rot_x = 1.2f;
    camera_rot_y = 0.7f;
    // No update runs here, so the eye position is put in place by hand. The point 3 blocks along
    // the camera direction then has to land on the view axis at z = -3, which ties
    // camera_direction and the view matrix together.
    camera_position = player_view_origin(&players[0]);
    mat4 view;
    glm_mat4_identity(view);
    camera_apply_to(view);
    const Vec3 d = camera_direction();
    vec4 ahead = {camera_position.x + 3.0f * d.x, camera_position.y + 3.0f * d.y,
                  camera_position.z + 3.0f * d.z, 1.0f},
         out;
    glm_mat4_mulv(view, ahead, out);
    EXPECT_NEAR(out[0], 0.0f, 1e-4f);
    EXPECT_NEAR(out[1], 0.0f, 1e-4f);
    EXPECT_NEAR(out[2], -3.0f, 1e-4f);
}

// Needs no fixture, since the result follows from the arguments. The suite has its own name
// because GoogleTest does not allow TEST and TEST_F to share one. The angle goes in as degrees and
// comes out as radians, and the zoomed value is the one expected from camera_view_angle above.
TEST(CameraFov, WorldFieldOfView) {
    EXPECT_FLOAT_EQ(camera_world_fov(70.0f, false), 70.0f * (float)M_PI / 180.0f);
    EXPECT_FLOAT_EQ(camera_world_fov(100.0f, false), 100.0f * (float)M_PI / 180.0f);
    EXPECT_FLOAT_EQ(camera_world_fov(70.0f, true), 0.8228485f);
}

} // namespace
