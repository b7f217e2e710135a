// A player's body as it is drawn and as shots hit it: one table of part boxes and pivots in model
// voxels, where the parts hang from the body's anchor, and the ray test against the boxes placed as
// the drawing places the models. The model generator builds the body models to the same boxes.
// Program frame.
#pragma once

#include "base/vecmath.h"

#include <cstdint>

// A part box in model voxels: pivot and size along the model's x, y and vertical axes.
struct BodyBox {
    float pivot[3];
    float size[3];
};

enum BodyPart { BODY_TORSO = 0, BODY_HEAD = 1, BODY_ARMS = 2, BODY_LEGS = 3 };

// Metres per model voxel of the body models.
constexpr float BODY_VOXEL = 0.1f;
constexpr BodyBox BODY_HEAD_BOX = {{2.5f, 2.5f, 0.5f}, {6, 6, 6}};
constexpr BodyBox BODY_TORSO_BOX = {{3.5f, 1.5f, 9.5f}, {8, 4, 9}};
constexpr BodyBox BODY_TORSO_CROUCH_BOX = {{3.5f, 6.5f, 6.5f}, {8, 8, 7}};
constexpr BodyBox BODY_LEG_BOX = {{1.0f, 1.5f, 12.0f}, {3, 5, 12}};
constexpr BodyBox BODY_LEG_CROUCH_BOX = {{1.0f, 1.5f, 7.0f}, {3, 7, 8}};
// The right arm, and the left one, turned by BODY_LEFT_ARM_TURN about the vertical.
constexpr BodyBox BODY_ARMS_BOX = {{5.5f, -0.5f, 5.5f}, {2, 9, 6}};
constexpr BodyBox BODY_LEFT_ARM_BOX = {{-3.5f, 4.25f, 1.5f}, {3, 14, 2}};
constexpr float BODY_LEFT_ARM_TURN = -45.0f;

// The anchor every part hangs from, above the eye position: standing and crouching as others see
// the body, and the own first-person view's.
constexpr float BODY_ANCHOR_STANDING = 0.85f;
constexpr float BODY_ANCHOR_CROUCHING = 0.8f;
constexpr float BODY_OWN_ANCHOR_STANDING = 1.1f;
constexpr float BODY_OWN_ANCHOR_CROUCHING = 1.05f;
// The arms hang this far below the anchor.
constexpr float BODY_ARMS_DROP_STANDING = 0.2f;
constexpr float BODY_ARMS_DROP_CROUCHING = 0.1f;
// Sprinting tilts the arms down by this much (not while crouching).
constexpr float BODY_SPRINT_ARMS_TILT = 45.0f;
// The legs hang from the standing torso's height and width, crouching or not; crouched, their hip
// sits at these fractions of the torso height down and forwards.
constexpr float BODY_CROUCH_HIP_DOWN = 0.6f;
constexpr float BODY_CROUCH_HIP_FORWARD = 0.75f;

// The distance between the two legs' centres and the drop to the hips, in metres.
constexpr float body_leg_side() {
    return (BODY_TORSO_BOX.size[0] - BODY_LEG_BOX.size[0]) * BODY_VOXEL * 0.5f;
}
constexpr float body_torso_height() { return BODY_TORSO_BOX.size[2] * BODY_VOXEL; }

// Everything that places a body's parts at one moment.
struct BodyPose {
    Vec3 eye;       // eye position of the record
    Vec3 view;      // where head and arms point (any length)
    Vec3 facing;    // horizontal facing of torso and legs (any length)
    bool crouching;
    bool sprinting;
    bool spade;     // the arms swing with the spade
    float spade_x, spade_y; // the swing, degrees about the arms' x axis, then y
    float leg_x, leg_z;     // the first leg's swing; the second swings the opposite way
};

// The anchor of a pose as others see it.
inline Vec3 body_anchor(const BodyPose& pose) {
    return Vec3{pose.eye.x, pose.eye.y + (pose.crouching ? BODY_ANCHOR_CROUCHING : BODY_ANCHOR_STANDING),
                pose.eye.z};
}

// Nearest part along o + t d: false when none is hit, else the BodyPart and the distance. Arms
// first; legs, torso and head replace the part found only when strictly nearer.
bool body_trace(const BodyPose& pose, Vec3 o, Vec3 d, int* part, float* distance);

// Slab test of the ray (o, d) against the axis-aligned box [lo, hi]: the entry parameter (at least
// 0) when the ray enters before it leaves.
bool body_slab(const float o[3], const float d[3], const float lo[3], const float hi[3], float* entry);

// Every part lies within this distance of the point BODY_CENTRE_ABOVE_EYE above the eye: a ray
// passing farther from it cannot hit.
constexpr float BODY_REACH = 2.5f;
constexpr float BODY_CENTRE_ABOVE_EYE = 0.05f;
