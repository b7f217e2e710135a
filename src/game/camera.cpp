/*
 * Keeps the camera's mode, position and look angles, and turns them into a view matrix and a field
 * of view. Mouse events change the angles at once; camera_update then moves the position by the
 * rules of the current mode, and camera_view derives eye and centre from the result, so the update
 * has to come before the view is read. Following goes through camera_find_teammate, which moves on
 * by itself when the followed player no longer qualifies. The state is global and shared by all
 * modes.
 */
#include "game/camera.h"

#include "options/config.h"
#include "options/input.h"
#include "game/gamestate.h"
#include "world/world.h"

#include <cmath>

int camera_mode = CAMERA_SPECTATOR;
Vec3 camera_position{256.0f, 60.0f, 256.0f};
// Radians from straight up: 0 looks along +y, about 1.57 is level, larger values look down.
float camera_rot_x = 1.79f;
// Radians around the y axis: 0 faces +z, about 1.57 faces +x.
float camera_rot_y = 2.04f;
Vec3 camera_velocity{0.0f, 0.0f, 0.0f};
bool camera_follow = false;
int camera_follow_id = 0;
// Current distance behind the target in the follow view; negative puts the eye in front of it.
float camera_follow_distance = 0.0f;
// Displacement for one update, already multiplied by dt, not a speed per second.
Vec3 camera_fly_step{0.0f, 0.0f, 0.0f};
Vec3 camera_death_velocity{0.0f, 0.0f, 0.0f};

// The look angles are kept, and the position is set by the next camera_update in overview mode.
void camera_reset() {
    camera_mode = CAMERA_OVERVIEW;
    camera_velocity = Vec3{0.0f, 0.0f, 0.0f};
    camera_follow = false;
    camera_follow_id = 0;
    camera_follow_distance = 0.0f;
    camera_fly_step = Vec3{0.0f, 0.0f, 0.0f};
    camera_death_velocity = Vec3{0.0f, 0.0f, 0.0f};
}

// The cursor position of the previous mouse event; the first event only sets it.
static double mouse_last_x, mouse_last_y;
// While false, the stored cursor position is not a valid reference for a difference.
static bool mouse_seen = false;


// The mask brings an id such as -1 to 255, so callers get a slot and never null.
static Player* local_player() {
    return &players[local_player_id & 255];
}

// A cube of the given half edge around a point, against the map.
static bool cube_collides(Vec3 c, float half) {
    WorldBox box{c.x - half, c.y - half, c.z - half, c.x + half, c.y + half, c.z + half};
    return world_box_collides(box);
}
// The same for the death view, which also comes to rest on the floor below the map.
static bool cube_rests(Vec3 c, float half) {
    WorldBox box{c.x - half, c.y - half, c.z - half, c.x + half, c.y + half, c.z + half};
    return world_box_rests(box);
}

// Spherical to Cartesian, so the result has unit length without normalising.
Vec3 camera_direction() {
    const float rx = camera_rot_x, ry = camera_rot_y;
    return Vec3{sinf(ry) * sinf(rx), cosf(rx), cosf(ry) * sinf(rx)};
}

void camera_mouse(double x, double y) {
    const double last_x = mouse_last_x, last_y = mouse_last_y;
    const bool seen = mouse_seen;
    // Stored before the early return, so motion made while the question is open does not arrive as
    // one jump after it closes.
    mouse_last_x = x;
    mouse_last_y = y;
    mouse_seen = true;
    // The cursor is free while the leave-game question is open; its motion is no look.
    if (quit_question || !seen) return;

    float dx = (float)(x - last_x);
    float dy = (float)(y - last_y);
    const Player* lp = local_player();
    const bool aiming = camera_mode == CAMERA_FIRST_PERSON && lp->held_tool == TOOL_GUN &&
                        (lp->input_buttons & PLAYER_BUTTON_SECONDARY);
    const float f = aiming ? 0.5f : 1.0f;
    if (options.inverty) dy = -dy;
    const float s = options.mouse_sensitivity;
    // At sensitivity 5, moving 100 pixels turns the view 0.2 radians, or 0.1 while aiming.
    camera_rot_y -= dx * s / 5.0f * 0.002f * f;
    camera_rot_x += dy * s / 5.0f * 0.002f * f;
    camera_clamp_pitch();
    // One correction is enough as long as a single event turns less than a full circle.
    if (camera_rot_y > 6.283f) camera_rot_y -= 6.283f;
    if (camera_rot_y < 0.0f) camera_rot_y += 6.283f;
}

// Makes the next event a new reference point, so a cursor jump in between does not turn the view.
void camera_mouse_forget() {
    mouse_seen = false;
}

// ---------------------------------------------------------------------------------------------
// Teammates

static bool followable(int id) {
    // Being alive is not required, and the local player's own slot is not excluded; callers that
    // need a living target test for it themselves.
    const Player* q = &players[id];
    if (!q->connected) return false;
    const uint8_t team = local_player()->team;
    if (team == TEAM_SPECTATOR) return q->team != TEAM_SPECTATOR;
    return q->team == team;
}

// Walks the 256 slots as a ring, so stepping by -1 from 0 reaches 255. Returns the start slot when
// nobody qualifies, so the result is always an index but not always a followable player.
int camera_find_teammate(int start, int step, bool include_start) {
    start &= 255;
    int id = start;
    for (int tries = 0; tries < 512; tries++) {
        if (tries > 0 || !include_start) id = (id + step) & 255;
        if (followable(id)) return id;
    }
    return start;
}

void camera_next_teammate(int step) {
    // The step is reduced to one slot either way, so the search cannot skip anyone.
    camera_follow_id = camera_find_teammate(camera_follow_id, step < 0 ? -1 : 1, false);
    // Lets the follow view ease out again from the new target.
    camera_follow_distance = 0.0f;
    if (camera_mode == CAMERA_SPECTATOR) camera_follow = true;
}

// Skips the player followed now and the dead; with no other candidate the current id stays.
void camera_follow_nearest() {
    int best = -1;
    float best_distance = 0.0f;
    for (int i = 0; i < PLAYERS_MAX; i++) {
        if (i == camera_follow_id || !followable(i) || !players[i].alive) continue;
        const Vec3 d = vecmath_sub(players[i].position, camera_position);
        const float dd = d.x * d.x + d.y * d.y + d.z * d.z;
        if (best < 0 || dd < best_distance) {
            best = i;
            best_distance = dd;
        }
    }
    if (best >= 0) camera_follow_id = best;
}

// ---------------------------------------------------------------------------------------------
// Motion

// How far behind the target the follow view may sit: the first blocked point along -d less 0.1,
// or, when the space right behind is blocked, a negative distance in front of it.
static float follow_limit(Vec3 t, Vec3 d) {
    float limit = 5.0f;
    for (int i = 0; i < 100; i++) {
        const float k = (float)i * 0.05f;
        if (cube_collides(vecmath_sub(t, vecmath_scale(d, k)), 0.2f)) {
            // The cube probes every 0.05 from 0 to 4.95: a first hit at 2.0 gives 1.9, no hit
            // leaves 5. Hits up to about 0.1 are clamped to exactly 0, which the test below
            // depends on.
            limit = fmaxf(k - 0.1f, 0.0f);
            break;
        }
    }
    if (limit == 0.0f) {
        float f = 5.0f;
        for (int i = 0; i < 100; i++) {
            const float k = (float)i * 0.05f;
            if (!cube_collides(vecmath_add(t, vecmath_scale(d, k)), 0.2f)) {
                f = fmaxf(k - 0.1f, 0.0f);
                break;
            }
        }
        limit = -f;
    }
    return limit;
}

static void spectator_update(float dt) {
    const Vec3 d = camera_direction();
    // An open chat stops the keys from steering, but the glide and collision below still run.
    if (chat_mode == 0) {
        Vec3 dir{0.0f, 0.0f, 0.0f};
        if (action_down[ACTION_MOVE_FORWARD])
            dir = vecmath_add(dir, d);
        else if (action_down[ACTION_MOVE_BACKWARD])
            dir = vecmath_sub(dir, d);
        // Strafing turns the yaw a quarter circle and stays level, while forward motion follows
        // the pitch.
        if (action_down[ACTION_MOVE_LEFT])
            dir = vecmath_add(dir, Vec3{sinf(camera_rot_y + 1.57f), 0.0f, cosf(camera_rot_y + 1.57f)});
        else if (action_down[ACTION_MOVE_RIGHT])
            dir = vecmath_add(dir, Vec3{sinf(camera_rot_y - 1.57f), 0.0f, cosf(camera_rot_y - 1.57f)});
        if (action_down[ACTION_JUMP])
            dir.y += 1.0f;
        else if (action_down[ACTION_CROUCH])
            dir.y -= 1.0f;
        const float len = vecmath_length(dir);
        // Normalised so that diagonals are no faster. With no key down, or with directions that
        // cancel out, the old step is kept for the glide.
        if (len > 0.0f)
            camera_fly_step =
                Vec3{dir.x / len * 32.0f * dt, dir.y / len * 32.0f * dt, dir.z / len * 32.0f * dt};
    }

    // Released keys let the camera glide to a halt.
    const float glide = powf(0.0025f, dt);
    if (fabsf(camera_fly_step.x) < 1.0f) camera_fly_step.x *= glide;
    if (fabsf(camera_fly_step.y) < 1.0f) camera_fly_step.y *= glide;
    if (fabsf(camera_fly_step.z) < 1.0f) camera_fly_step.z *= glide;

    Vec3& step = camera_fly_step;
    const Vec3 p = camera_position;
    // Each axis is tested alone, on top of the steps already accepted, so a blocked axis stops
    // while the others slide along the wall.
    const float x = p.x + step.x;
    if (x < 0.0f || x > 512.0f || cube_collides(Vec3{x, p.y, p.z}, 0.4f)) step.x = 0.0f;
    const float y = p.y + step.y;
    if (y < 0.0f || cube_collides(Vec3{p.x + step.x, y, p.z}, 0.4f)) step.y = 0.0f;
    const float z = p.z + step.z;
    if (z < 0.0f || z > 512.0f || cube_collides(Vec3{p.x + step.x, p.y + step.y, z}, 0.4f)) step.z = 0.0f;

    // A living target overrides the flight; with a dead one the camera flies freely.
    if (camera_follow) {
        const Player* q = &players[camera_find_teammate(camera_follow_id, 1, true)];
        if (q->alive) {
            camera_position = player_view_origin(q);
            camera_velocity = q->velocity;
            return;
        }
    }
    camera_velocity = step;
    camera_position = vecmath_add(camera_position, step);
}

// The point the follow view circles: the followed player, one block higher once it is a corpse.
static Vec3 follow_target(const Player* q) {
    Vec3 t = q->position;
    if (!q->alive) t.y += 1.0f;
    return t;
}

static void follow_update(float dt) {
    // The id is stored back, so a player who left or changed team is replaced for later frames
    // too.
    camera_follow_id = camera_find_teammate(camera_follow_id, 1, true);
    const Player* q = &players[camera_follow_id];
    const Vec3 t = follow_target(q);
    const Vec3 d = camera_direction();
    const float limit = follow_limit(t, d);
    // Backs away at 8 units per second but pulls in at once when something blocks: from 1.0 with a
    // limit of 5, dt = 0.1 gives 1.8, while a limit of 0.6 gives 0.6 immediately.
    if (camera_follow_distance <= limit)
        camera_follow_distance = fminf(camera_follow_distance + 8.0f * dt, limit);
    else
        camera_follow_distance = limit;
    camera_position = vecmath_sub(t, vecmath_scale(d, camera_follow_distance));
    camera_velocity = q->velocity;
    // Comes last because looking through a living player's eyes replaces the circling position.
    if (camera_follow && q->alive) camera_position = player_view_origin(q);
}

static void death_update(float dt) {
    Vec3& v = camera_death_velocity;
    const Vec3 c{camera_position.x + v.x * dt, camera_position.y + (v.y - 32.0f * dt) * dt,
                 camera_position.z + v.z * dt};
    // On contact the position stays put and only the velocity changes: (2, -6, 0) becomes (1, 3,
    // 0). Each bounce halves the speed, and once it is below 0.05 the follow view takes over.
    if (cube_rests(c, 0.4f)) {
        v = Vec3{0.5f * v.x, -0.5f * v.y, 0.5f * v.z};
        if (vecmath_length(v) < 0.05f) camera_mode = CAMERA_FOLLOW;
    } else {
        v.y -= 32.0f * dt;
        camera_position = c;
    }
}

void camera_update(float dt) {
    switch (camera_mode) {
    case CAMERA_OVERVIEW:
        camera_position = Vec3{256.0f, 79.0f, 256.0f};
        camera_velocity = Vec3{0.0f, 0.0f, 0.0f};
        break;
    case CAMERA_FIRST_PERSON: {
        // The player moves first, so the eye is taken from this frame's position and does not lag
        // behind.
        player_local_update(dt);
        const Player* lp = local_player();
        camera_position = player_view_origin(lp);
        camera_velocity = lp->velocity;
        break;
    }
    case CAMERA_SPECTATOR:
        spectator_update(dt);
        break;
    case CAMERA_FOLLOW:
        follow_update(dt);
        break;
    case CAMERA_DEATH:
        death_update(dt);
        break;
    default:
        break;
    }
}

// ---------------------------------------------------------------------------------------------
// View

// The player the spectator and follow views look through, or none.
static const Player* eyes_of_followed() {
    if (!camera_follow) return nullptr;
    const Player* q = &players[camera_find_teammate(camera_follow_id, 1, true)];
    // A dead target gives null, which sends the follow view back to circling.
    return q->alive ? q : nullptr;
}

static Vec3 smoothed_direction(const Player* q, Vec3 fallback) {
    const float len = vecmath_length(q->orientation_smoothed);
    // Falls back to the mouse direction instead of dividing by a zero length.
    return len > 0.0f ? vecmath_scale(q->orientation_smoothed, 1.0f / len) : fallback;
}

CameraView camera_view() {
    const Vec3 e = camera_position;
    const Vec3 d = camera_direction();
    CameraView v{false, e, vecmath_add(e, d), Vec3{0.0f, 1.0f, 0.0f}};
    switch (camera_mode) {
    case CAMERA_OVERVIEW:
        v.overview = true;
        break;
    case CAMERA_SPECTATOR:
        if (const Player* q = eyes_of_followed()) v.centre = vecmath_add(e, smoothed_direction(q, d));
        break;
    case CAMERA_FOLLOW:
        if (const Player* q = eyes_of_followed()) {
            v.centre = vecmath_add(e, smoothed_direction(q, d));
        } else {
            // Eye and centre are rebuilt from the target's present position, so the view stays on
            // it even if it moved since the update.
            const Vec3 t = follow_target(&players[camera_follow_id & 255]);
            v.eye = vecmath_sub(t, vecmath_scale(d, camera_follow_distance));
            v.centre = t;
        }
        break;
    case CAMERA_DEATH:
        // Uses the local player's orientation, so the mouse does not turn the death view.
        v.centre = vecmath_add(e, local_player()->orientation);
        break;
    default:
        break;
    }
    return v;
}

void camera_apply_to(mat4 view) {
    const CameraView v = camera_view();
    if (v.overview) {
        // Overview looks straight down, parallel to the up vector, where a look-at matrix has no
        // defined sideways axis; a fixed rotation avoids that.
        vecmath_rotate(view, 90.0f, 1.0f, 0.0f, 0.0f);
        vecmath_translate(view, -v.eye.x, -v.eye.y, -v.eye.z);
    } else {
        vecmath_look_at(view, v.eye, v.centre, v.up);
    }
}

float camera_world_fov(float camera_fov_degrees, bool aiming) {
    // The aiming angle is in radians already and ignores the configured field of view.
    return aiming ? 0.8228485f : vecmath_radians(camera_fov_degrees);
}

float camera_view_angle() {
    const Player* viewed = nullptr;
    if (camera_mode == CAMERA_FIRST_PERSON)
        viewed = local_player();
    else if ((camera_mode == CAMERA_SPECTATOR || camera_mode == CAMERA_FOLLOW) && camera_follow)
        viewed = &players[camera_find_teammate(camera_follow_id, 1, true)];
    // Judged on the player whose eyes are used, so following someone who aims narrows the view as
    // well; sprinting or death cancels it.
    const bool aiming = viewed && viewed->held_tool == TOOL_GUN &&
                        (viewed->input_buttons & PLAYER_BUTTON_SECONDARY) &&
                        !(viewed->input_keys & PLAYER_KEY_SPRINT) && viewed->alive;
    return camera_world_fov(options.camera_fov, aiming);
}
