/*
 * Advances a body by one fixed step against the map. A living body is converted to the physics
 * frame, accelerated by its keys, slowed by drag, then moved along x, y and depth in turn, each
 * move tested before it is taken. The result is converted back and the sounds are returned as
 * bits. A dead body skips all that: its box is tried at the next position and either moves there
 * or bounces in place. State such as airborne and wading carries over, so each step depends on the
 * one before.
 */
#include "rules/movement.h"

#include "rules/frame.h"

#include <cmath>

// A body side at one horizontal offset: every 0.9 from `m` down to the head (z >= -1.36), at both
// ends of the side. Any hit ends the probe.
static bool side_blocked(const MapView& map, float ax, float ay, float bx, float by, float nz, float m) {
    // Standing, m = 1.35 probes 1.35, 0.45, -0.45 and -1.35; crouching, 0.9, 0 and -0.9. The
    // spacing stays under one block so that none slips between two probes, and the limit of -1.36
    // leaves room for rounding in the repeated subtraction.
    for (float z = m; z >= -1.36f; z -= 0.9f) {
        if (mapview_blocked(map, ax, ay, nz + z) || mapview_blocked(map, bx, by, nz + z)) return true;
    }
    return false;
}

// The same side one block higher: a standing body that would fit on top of the obstacle.
static bool climb_free(const MapView& map, float ax, float ay, float bx, float by, float nz) {
    static constexpr float levels[4] = {0.35f, -0.55f, -1.45f, -2.35f};
    for (float z : levels) {
        if (mapview_blocked(map, ax, ay, nz + z) || mapview_blocked(map, bx, by, nz + z)) return false;
    }
    return true;
}

// Four corners are enough because the body is 0.9 wide, less than a block, so its square cannot
// span a cell that no corner is in.
bool movement_corners_blocked(const MapView& map, float px, float py, float z) {
    return mapview_blocked(map, px - MOVE_BODY_HALF, py - MOVE_BODY_HALF, z) || mapview_blocked(map, px - MOVE_BODY_HALF, py + MOVE_BODY_HALF, z) ||
           mapview_blocked(map, px + MOVE_BODY_HALF, py - MOVE_BODY_HALF, z) || mapview_blocked(map, px + MOVE_BODY_HALF, py + MOVE_BODY_HALF, z);
}

// Dead bodies tumble in the program frame and lose most of their speed at every contact.
void movement_corpse_step(MovementBody* p, const MapView& map) {
    p->velocity.y -= MOVE_GRAVITY;
    Vec3 c{p->position.x + p->velocity.x * MOVE_STEP_DISTANCE, p->position.y + p->velocity.y * MOVE_STEP_DISTANCE,
           p->position.z + p->velocity.z * MOVE_STEP_DISTANCE};
    MapBox box{c.x - MOVE_CORPSE_HALF_WIDTH, c.y - MOVE_CORPSE_HALF_HEIGHT, c.z - MOVE_CORPSE_HALF_WIDTH,
               c.x + MOVE_CORPSE_HALF_WIDTH, c.y + MOVE_CORPSE_HALF_HEIGHT, c.z + MOVE_CORPSE_HALF_WIDTH};
    // On contact the position stays as it was and only the velocity changes: a downward speed of
    // 0.5 becomes an upward 0.18.
    if (mapview_box_rests(map, box)) {
        p->velocity.x *= MOVE_CORPSE_BOUNCE;
        p->velocity.y *= -MOVE_CORPSE_BOUNCE;
        p->velocity.z *= MOVE_CORPSE_BOUNCE;
    } else {
        p->position = c;
    }
}

uint32_t movement_step(MovementBody* p, const MapView& map, float now) {
    uint32_t sounds = 0;

    // Depth grows downward here, so the vertical velocity and view component change sign along
    // with the position.
    float px = p->position.x, py = p->position.z, pz = frame_wire_z(p->position.y);
    float vx = p->velocity.x, vy = p->velocity.z, vz = -p->velocity.y;
    float ox = p->orientation.x, oy = p->orientation.z, oz = -p->orientation.y;

    const uint8_t keys = p->keys;
    const bool crouching = keys & PLAYER_KEY_CROUCH;
    const bool sprinting = keys & PLAYER_KEY_SPRINT;

    // The request is used up here, and the jump speed replaces any vertical speed instead of
    // adding to it. Airborne is not consulted, so whoever sets the flag decides when a jump is
    // allowed.
    if (p->jump_requested) {
        sounds |= p->wading ? PLAYER_SOUND_WATERJUMP : PLAYER_SOUND_JUMP;
        p->jump_requested = 0;
        vz = -MOVE_JUMP_SPEED;
    }

    const bool diagonal =
        (keys & (PLAYER_KEY_FORWARD | PLAYER_KEY_BACKWARD)) && (keys & (PLAYER_KEY_LEFT | PLAYER_KEY_RIGHT));
    const bool aiming = p->aiming;
    // The first match wins: in the air, crouching or sprinting makes no difference to the pace,
    // and aiming overrides sprinting.
    const MovePace pace = p->airborne                          ? MOVE_PACE_AIR
                          : crouching                            ? MOVE_PACE_CROUCH
                          : aiming || (keys & PLAYER_KEY_SNEAK) ? MOVE_PACE_SNEAK
                          : sprinting                            ? MOVE_PACE_SPRINT
                                                                 : MOVE_PACE_WALK;
    const float a = diagonal ? pace.diagonal : pace.straight;

    // Strafing runs along the horizontal part of the view. A view straight up or down has none
    // (a server may send one), and then strafing adds nothing rather than a division by zero.
    const float horizontal = sqrtf(ox * ox + oy * oy);
    const float sx = horizontal > 0.0f ? -oy / horizontal : 0.0f;
    const float sy = horizontal > 0.0f ? ox / horizontal : 0.0f;
    const bool forward = keys & PLAYER_KEY_FORWARD, backward = keys & PLAYER_KEY_BACKWARD;
    const bool left = keys & PLAYER_KEY_LEFT, right = keys & PLAYER_KEY_RIGHT;
    // Opposite keys cancel. The view vector is not flattened here, so looking up by 60 degrees
    // halves the forward push, while strafing keeps its full strength.
    if (forward && !backward) {
        vx += ox * a;
        vy += oy * a;
    } else if (backward && !forward) {
        vx -= ox * a;
        vy -= oy * a;
    }
    if (left && !right) {
        vx -= sx * a;
        vy -= sy * a;
    } else if (right && !left) {
        vx += sx * a;
        vy += sy * a;
    }

    // Gravity and drag balance at a speed of 1, which a long fall approaches. The value is kept in
    // fall_speed because landing zeroes vz before the impact is judged.
    vz = (vz + MOVE_GRAVITY) / MOVE_FALL_DRAG;
    const float fall_speed = vz;

    // Wading is tested first, so a body that jumps out of water keeps the water drag until it next
    // lands. On the ground, walking settles at 0.25: (0.25 + 0.0166667) / 1.0666667 = 0.25.
    if (p->wading) {
        vx /= MOVE_DRAG_WATER;
        vy /= MOVE_DRAG_WATER;
    } else if (p->airborne) {
        vx /= MOVE_DRAG_AIR;
        vy /= MOVE_DRAG_AIR;
    } else {
        vx /= MOVE_DRAG_GROUND;
        vy /= MOVE_DRAG_GROUND;
    }

    const float nx = px + vx * MOVE_STEP_DISTANCE;
    const float ny = py + vy * MOVE_STEP_DISTANCE;
    // From the eye down to the body's middle, and from there to its feet and head.
    const float o = crouching ? 0.45f : 0.9f;
    const float m = crouching ? 0.9f : 1.35f;
    float nz = pz + o;
    // Looking steeply down, crouching or sprinting never climbs.
    const bool may_climb = !crouching && oz < 0.5f && !sprinting;
    bool climb = false;

    // Only the leading side is probed. The axes are handled separately so that a body pushing into
    // a wall at an angle loses one component and slides along with the other.
    const float side_x = vx < 0.0f ? -MOVE_BODY_HALF : MOVE_BODY_HALF;
    if (!side_blocked(map, nx + side_x, py - MOVE_BODY_HALF, nx + side_x, py + MOVE_BODY_HALF, nz, m)) {
        px = nx;
    } else if (may_climb && climb_free(map, nx + side_x, py - MOVE_BODY_HALF, nx + side_x, py + MOVE_BODY_HALF, nz)) {
        climb = true;
        px = nx;
    } else {
        vx = 0.0f;
    }

    // Uses the px just settled above, so the two moves together cannot cut through a corner. If x
    // has already climbed, a blocked y stays put for this step but keeps its speed.
    const float side_y = vy < 0.0f ? -MOVE_BODY_HALF : MOVE_BODY_HALF;
    if (!side_blocked(map, px - MOVE_BODY_HALF, ny + side_y, px + MOVE_BODY_HALF, ny + side_y, nz, m)) {
        py = ny;
    } else if (may_climb && !climb) {
        if (climb_free(map, px - MOVE_BODY_HALF, ny + side_y, px + MOVE_BODY_HALF, ny + side_y, nz)) {
            climb = true;
            py = ny;
        } else {
            vy = 0.0f;
        }
    } else if (!climb) {
        vy = 0.0f;
    }

    float offset;
    if (climb) {
        vx *= 0.5f; // a climb halves the horizontal speed
        vy *= 0.5f;
        p->climb_time = now;
        nz -= 1.0f;
        offset = -1.35f;
    } else {
        // Tests the end that leads the motion: the feet when falling, the head when rising. After
        // a climb it is the head, one block up.
        offset = vz >= 0.0f ? m : -m;
        nz += vz * MOVE_STEP_SECONDS * 32.0f;
    }
    // Assumed until the feet meet ground below, so a successful climb also counts as airborne for
    // this step.
    p->airborne = 1;
    // When blocked, pz keeps its old value, so the body stops where it was and is not snapped to
    // the surface.
    if (movement_corners_blocked(map, px, py, nz + offset)) {
        if (vz >= 0.0f) {
            p->airborne = 0;
            p->wading = pz > MOVE_WATER_DEPTH;
        }
        vz = 0.0f;
    } else {
        pz = nz - o;
    }

    float ex = px, ey = py, ez = pz;
    const float t = p->climb_time - now;
    // Cancels the sudden rise of a climb in the eye only: one full block lower at first, half a
    // block after 0.125 s, nothing after 0.25 s.
    if (t > -MOVE_CLIMB_EASE_SECONDS && !crouching) ez += (t + MOVE_CLIMB_EASE_SECONDS) / MOVE_CLIMB_EASE_SECONDS;

    // vz is exactly zero only after a blocked vertical move, and the positive threshold rules out
    // a bumped head.
    if (vz == 0.0f && fall_speed > MOVE_LAND_HARD) {
        vx *= 0.5f;
        vy *= 0.5f;
        if (fall_speed > MOVE_LAND_HURT)
            sounds |= PLAYER_SOUND_FALLHURT;
        else if (p->wading)
            sounds |= PLAYER_SOUND_WATERLAND;
        else
            sounds |= PLAYER_SOUND_LAND;
    }

    p->position = Vec3{px, frame_program_y(pz), py};
    p->velocity = Vec3{vx, -vz, vy};
    p->eye = Vec3{ex, frame_program_y(ez), ey};

    if (keys & (PLAYER_KEY_FORWARD | PLAYER_KEY_BACKWARD | PLAYER_KEY_LEFT | PLAYER_KEY_RIGHT)) {
        const float interval = sprinting ? MOVE_FOOTSTEP_SPRINT_SECONDS : MOVE_FOOTSTEP_SECONDS;
        if (now - p->footstep_time > interval && !crouching && !(keys & PLAYER_KEY_SNEAK) && !p->airborne &&
            p->velocity.x * p->velocity.x + p->velocity.z * p->velocity.z > MOVE_FOOTSTEP_MIN_SPEED2) {
            sounds |= p->wading ? PLAYER_SOUND_WADE : PLAYER_SOUND_FOOTSTEP;
            p->footstep_time = now;
        }
        // Runs on its own timer, so the walk phase keeps flipping while crouched or airborne, when
        // no footstep sounds.
        if (now - p->step_time > interval) {
            p->step_time = now;
            p->step_phase = !p->step_phase;
        }
    }
    return sounds;
}
