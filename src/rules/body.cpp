/*
 * Finds the nearest body part a ray hits by rebuilding each part's model transform from the pose.
 * body_trace places one box at a time, box_trace carries the ray into that box's own axes, and
 * body_slab intersects it there. One matrix is reused throughout, so the order of the transform
 * calls decides where each part ends up.
 */
#include "rules/body.h"

#include <cglm/cglm.h>

#include <cmath>
#include <utility>

namespace {

constexpr float NO_HIT = 3.4028235e38f;

void point_at(mat4 m, Vec3 v) { vecmath_point_at(m, v.x, v.y, v.z); }

} // namespace

bool body_slab(const float o[3], const float d[3], const float lo[3], const float hi[3], float* entry) {
    float t0 = -NO_HIT, t1 = NO_HIT;
    for (int k = 0; k < 3; k++) {
        // A ray parallel to this pair of faces has no crossing to divide for: it misses unless it
        // starts between them.
        if (fabsf(d[k]) < 1e-12f) {
            if (o[k] < lo[k] || o[k] > hi[k]) return false;
            continue;
        }
        float a = (lo[k] - o[k]) / d[k], b = (hi[k] - o[k]) / d[k];
        if (a > b) std::swap(a, b);
        if (a > t0) t0 = a;
        if (b < t1) t1 = b;
    }
    if (t0 < 0.0f) t0 = 0.0f;
    // A start inside the box gives entry 0. The strict comparison drops boxes behind the origin
    // and rays that only touch an edge.
    if (!(t0 < t1)) return false;
    *entry = t0;
    return true;
}

namespace {

// The ray against one box placed by the model transform m: the distance along the ray, or false.
bool box_trace(mat4 m, const BodyBox& box, Vec3 o, Vec3 d, float* distance) {
    mat4 inv;
    glm_mat4_inv(m, inv);
    // The fourth component is 1 for the position and 0 for the direction, so translation shifts
    // the origin alone.
    vec4 ow = {o.x, o.y, o.z, 1.0f}, dw = {d.x, d.y, d.z, 0.0f}, ol, dl;
    glm_mat4_mulv(inv, ow, ol);
    glm_mat4_mulv(inv, dw, dl);
    // Model x, y and the vertical are the drawn frame's x, z and y.
    const float lo[3] = {-box.pivot[0] * BODY_VOXEL, -box.pivot[2] * BODY_VOXEL, -box.pivot[1] * BODY_VOXEL};
    // The head box, for example, spans -0.25 to 0.35 in x and z and -0.05 to 0.55 vertically.
    const float hi[3] = {(box.size[0] - box.pivot[0]) * BODY_VOXEL, (box.size[2] - box.pivot[2]) * BODY_VOXEL,
                         (box.size[1] - box.pivot[1]) * BODY_VOXEL};
    // The entry counts multiples of the direction vector, so it is scaled by that vector's length;
    // d need not be normalised.
    float entry;
    if (!body_slab(ol, dl, lo, hi, &entry)) return false;
    *distance = entry * sqrtf(dl[0] * dl[0] + dl[1] * dl[1] + dl[2] * dl[2]);
    return true;
}

} // namespace

bool body_trace(const BodyPose& pose, Vec3 o, Vec3 d, int* part, float* distance) {
    const bool c = pose.crouching;
    const Vec3 a = body_anchor(pose);
    float best = NO_HIT, dist;
    int best_part = -1;

    mat4 m;
    glm_mat4_identity(m);
    vecmath_translate(m, a.x, a.y - (c ? BODY_ARMS_DROP_CROUCHING : BODY_ARMS_DROP_STANDING), a.z);
    point_at(m, pose.view);
    vecmath_rotate(m, 90.0f, 0.0f, 1.0f, 0.0f);
    if (pose.sprinting && !c) vecmath_rotate(m, BODY_SPRINT_ARMS_TILT, 1.0f, 0.0f, 0.0f);
    if (pose.spade) {
        vecmath_rotate(m, pose.spade_x, 1.0f, 0.0f, 0.0f);
        vecmath_rotate(m, pose.spade_y, 0.0f, 1.0f, 0.0f);
    }
    if (box_trace(m, BODY_ARMS_BOX, o, d, &dist) && dist < best) best = dist, best_part = BODY_ARMS;
    // Continues from the right arm's matrix, so the left arm inherits its drop, sprint tilt and
    // spade swing.
    vecmath_rotate(m, BODY_LEFT_ARM_TURN, 0.0f, 1.0f, 0.0f);
    if (box_trace(m, BODY_LEFT_ARM_BOX, o, d, &dist) && dist < best) best = dist, best_part = BODY_ARMS;

    const float H = body_torso_height(), side = body_leg_side();
    for (int k = 0; k < 2; k++) {
        const float sign = k == 0 ? 1.0f : -1.0f;
        glm_mat4_identity(m);
        vecmath_translate(m, a.x, a.y, a.z);
        point_at(m, pose.facing);
        vecmath_rotate(m, 90.0f, 0.0f, 1.0f, 0.0f);
        // With H 0.9 and side 0.25, standing hips lie 0.9 below the anchor; crouched ones lie 0.54
        // below it and 0.675 towards local -z. Swinging after this move turns the leg about its
        // hip.
        vecmath_translate(m, sign * side, c ? -BODY_CROUCH_HIP_DOWN * H : -H, c ? -BODY_CROUCH_HIP_FORWARD * H : 0.0f);
        vecmath_rotate(m, sign * pose.leg_x, 1.0f, 0.0f, 0.0f);
        vecmath_rotate(m, sign * pose.leg_z, 0.0f, 0.0f, 1.0f);
        if (box_trace(m, c ? BODY_LEG_CROUCH_BOX : BODY_LEG_BOX, o, d, &dist) && dist < best)
            best = dist, best_part = BODY_LEGS;
    }

    glm_mat4_identity(m);
    vecmath_translate(m, a.x, a.y, a.z);
    point_at(m, pose.facing);
    vecmath_rotate(m, 90.0f, 0.0f, 1.0f, 0.0f);
    if (box_trace(m, c ? BODY_TORSO_CROUCH_BOX : BODY_TORSO_BOX, o, d, &dist) && dist < best)
        best = dist, best_part = BODY_TORSO;

    glm_mat4_identity(m);
    vecmath_translate(m, a.x, a.y, a.z);
    point_at(m, pose.view);
    vecmath_rotate(m, 90.0f, 0.0f, 1.0f, 0.0f);
    if (box_trace(m, BODY_HEAD_BOX, o, d, &dist) && dist < best) best = dist, best_part = BODY_HEAD;

    // On a miss, part and distance keep whatever the caller had in them.
    if (best_part < 0) return false;
    *part = best_part;
    *distance = best;
    return true;
}
