// Movement physics, the rule the client predicts for its own player and the test server applies
// to its bots: the fixed 1/60 s step of a living body (walking, crouching, jumping, one-block climbs,
// water, falling) and of a dead one, over a MapView.
//
// Frames: the record holds the program frame (y up). The living step works in the physics frame,
// physics (px, py, pz) = program (x, z, 63 - y), where pz grows downward and the position sits at
// eye level: a standing body spans pz - 0.45 .. pz + 2.25, a crouching one pz - 0.45 .. pz + 1.35,
// and either is MOVE_BODY_WIDTH wide.
#pragma once

#include "base/vecmath.h"
#include "rules/mapview.h"

#include <cstdint>

enum PlayerKey : uint8_t {
    PLAYER_KEY_FORWARD = 0x01,
    PLAYER_KEY_BACKWARD = 0x02,
    PLAYER_KEY_LEFT = 0x04,
    PLAYER_KEY_RIGHT = 0x08,
    PLAYER_KEY_JUMP = 0x10,
    PLAYER_KEY_CROUCH = 0x20,
    PLAYER_KEY_SNEAK = 0x40,
    PLAYER_KEY_SPRINT = 0x80,
};

enum PlayerButton : uint8_t { PLAYER_BUTTON_PRIMARY = 0x01, PLAYER_BUTTON_SECONDARY = 0x02 };

// Sounds a movement step asks for, as bits of the step's result; played in this order.
enum PlayerStepSound : uint32_t {
    PLAYER_SOUND_JUMP = 1u << 0,
    PLAYER_SOUND_WATERJUMP = 1u << 1,
    PLAYER_SOUND_LAND = 1u << 2,
    PLAYER_SOUND_WATERLAND = 1u << 3,
    PLAYER_SOUND_FALLHURT = 1u << 4,
    PLAYER_SOUND_FOOTSTEP = 1u << 5, // one of the four footstep samples, attached to the player
    PLAYER_SOUND_WADE = 1u << 6,     // one of the four wading samples, attached to the player
};

// The part of a player that movement reads and writes.
struct MovementBody {
    Vec3 position;    // at eye level
    Vec3 orientation; // unit view direction
    Vec3 velocity;    // blocks per 1/32 s
    Vec3 eye;         // position copy of the last step, lowered for 0.25 s after a climb
    uint8_t keys;     // PlayerKey bits
    bool aiming;      // down the sights: moves at the sneaking pace
    uint8_t jump_requested;
    uint8_t airborne;
    uint8_t wading;
    float climb_time;
    float footstep_time;
    float step_time;
    uint8_t step_phase; // walk-animation phase, 0 or 1
};

// One step is 1/60 s; velocities count blocks per 1/32 s, so a step moves by velocity * this.
constexpr float MOVE_STEP_DISTANCE = 0.53333336f;
constexpr float MOVE_STEP_SECONDS = 0.016666668f;
constexpr float MOVE_JUMP_SPEED = 0.36f;
// Gravity added to the downward speed every step, and the air's drag on it.
constexpr float MOVE_GRAVITY = 0.016666668f;
constexpr float MOVE_FALL_DRAG = 1.0166667f;
// Horizontal speed is divided by these every step.
constexpr float MOVE_DRAG_WATER = 1.1f;
constexpr float MOVE_DRAG_AIR = 1.0166667f;
constexpr float MOVE_DRAG_GROUND = 1.0666667f;
// Acceleration of one step along one key, and along two at once (the same speed on the diagonal).
struct MovePace {
    float straight, diagonal;
};
constexpr MovePace MOVE_PACE_AIR = {0.0016666668f, 0.0011785114f};
constexpr MovePace MOVE_PACE_CROUCH = {0.0050000004f, 0.003535534f};
constexpr MovePace MOVE_PACE_SNEAK = {0.008333334f, 0.0058925566f}; // also aiming
constexpr MovePace MOVE_PACE_SPRINT = {0.021666666f, 0.015320647f};
constexpr MovePace MOVE_PACE_WALK = {0.016666668f, 0.011785113f};
constexpr float MOVE_BODY_WIDTH = 0.9f;
constexpr float MOVE_BODY_HALF = 0.45f;
// Standing up or crouching moves the eye by this much.
constexpr float MOVE_CROUCH_DROP = 0.9f;
// A climb halves the horizontal speed and lowers the drawn eye, which comes back within this time.
constexpr float MOVE_CLIMB_EASE_SECONDS = 0.25f;
// Landing faster than these (downward, blocks per 1/32 s) halves the speed; the second also hurts.
constexpr float MOVE_LAND_HARD = 0.24f;
constexpr float MOVE_LAND_HURT = 0.58f;
// Standing deeper than this (physics pz) is wading.
constexpr float MOVE_WATER_DEPTH = 61.0f;
// Footsteps: one per interval while moving on the ground faster than the square root of this.
constexpr float MOVE_FOOTSTEP_SECONDS = 0.5f;
constexpr float MOVE_FOOTSTEP_SPRINT_SECONDS = 0.3846154f;
constexpr float MOVE_FOOTSTEP_MIN_SPEED2 = 0.015625f;
// A dead body: a box of these half extents that keeps this share of its speed at every contact.
constexpr float MOVE_CORPSE_HALF_WIDTH = 0.35f;
constexpr float MOVE_CORPSE_HALF_HEIGHT = 0.075f;
constexpr float MOVE_CORPSE_BOUNCE = 0.36f;

// One step of a living body at time `now`; reads the map only through `map` and no clock. Returns
// the PlayerStepSound bits of the sounds it asks for.
uint32_t movement_step(MovementBody* b, const MapView& map, float now);
// One step of a dead body: it tumbles in the program frame.
void movement_corpse_step(MovementBody* b, const MapView& map);
// Whether a body's four corner columns at (px, py) are blocked at physics depth z.
bool movement_corners_blocked(const MapView& map, float px, float py, float z);
