#include "game/player.h"

#include "options/config.h"
#include "options/input.h"
#include "game/camera.h"
#include "game/gamestate.h"
#include "sound/sound.h"
#include "world/world.h"

#include <cmath>
#include <cstdlib>

Player players[PLAYERS_MAX];
int local_player_id = 0;
float local_view_height = 0.0f;

void (*player_tool_auto_switch)() = nullptr;
void (*player_grenades_tick)() = nullptr;

Vec3 player_view_origin(const Player* p) {
    float lift = (p->input_keys & PLAYER_KEY_CROUCH) ? 1.05f : 1.1f;
    return Vec3{p->eye.x, p->eye.y + lift, p->eye.z};
}

// ---------------------------------------------------------------------------------------------
// Movement step

// A body side at one horizontal offset: every 0.9 from `m` down to the head (z >= -1.36), at both
// ends of the side. Any hit ends the probe.
static bool side_blocked(float ax, float ay, float bx, float by, float nz, float m) {
    for (float z = m; z >= -1.36f; z -= 0.9f) {
        if (world_is_blocked(ax, ay, nz + z) || world_is_blocked(bx, by, nz + z)) return true;
    }
    return false;
}

// The same side one block higher: a standing body that would fit on top of the obstacle.
static bool climb_free(float ax, float ay, float bx, float by, float nz) {
    static constexpr float levels[4] = {0.35f, -0.55f, -1.45f, -2.35f};
    for (float z : levels) {
        if (world_is_blocked(ax, ay, nz + z) || world_is_blocked(bx, by, nz + z)) return false;
    }
    return true;
}

static bool corners_blocked(float px, float py, float z) {
    return world_is_blocked(px - 0.45f, py - 0.45f, z) || world_is_blocked(px - 0.45f, py + 0.45f, z) ||
           world_is_blocked(px + 0.45f, py - 0.45f, z) || world_is_blocked(px + 0.45f, py + 0.45f, z);
}

// Dead bodies tumble in the program frame and lose most of their speed at every contact.
static void corpse_step(Player* p) {
    p->velocity.y -= 1.0f / 60.0f;
    Vec3 c{p->position.x + p->velocity.x * 0.53333336f, p->position.y + p->velocity.y * 0.53333336f,
           p->position.z + p->velocity.z * 0.53333336f};
    WorldBox box{c.x - 0.35f, c.y - 0.075f, c.z - 0.35f, c.x + 0.35f, c.y + 0.075f, c.z + 0.35f};
    if (world_box_collides(box)) {
        p->velocity.x *= 0.36f;
        p->velocity.y *= -0.36f;
        p->velocity.z *= 0.36f;
    } else {
        p->position = c;
    }
}

static uint32_t living_step(Player* p, float now) {
    uint32_t sounds = 0;

    float px = p->position.x, py = p->position.z, pz = 63.0f - p->position.y;
    float vx = p->velocity.x, vy = p->velocity.z, vz = -p->velocity.y;
    float ox = p->orientation.x, oy = p->orientation.z, oz = -p->orientation.y;

    const uint8_t keys = p->input_keys;
    const bool crouching = keys & PLAYER_KEY_CROUCH;
    const bool sprinting = keys & PLAYER_KEY_SPRINT;

    if (p->jump_requested) {
        sounds |= p->wading ? PLAYER_SOUND_WATERJUMP : PLAYER_SOUND_JUMP;
        p->jump_requested = 0;
        vz = -0.36f;
    }

    const bool diagonal =
        (keys & (PLAYER_KEY_FORWARD | PLAYER_KEY_BACKWARD)) && (keys & (PLAYER_KEY_LEFT | PLAYER_KEY_RIGHT));
    const bool aiming = (p->input_buttons & PLAYER_BUTTON_SECONDARY) && p->held_tool == TOOL_GUN;
    float a;
    if (p->airborne)
        a = diagonal ? 0.0011785114f : 0.0016666668f;
    else if (crouching)
        a = diagonal ? 0.003535534f : 0.0050000004f;
    else if (aiming || (keys & PLAYER_KEY_SNEAK))
        a = diagonal ? 0.0058925566f : 0.008333334f;
    else if (sprinting)
        a = diagonal ? 0.015320647f : 0.021666666f;
    else
        a = diagonal ? 0.011785113f : 0.016666668f;

    // Strafing runs along the horizontal part of the view. A view straight up or down has none
    // (a server may send one), and then strafing adds nothing rather than a division by zero.
    const float horizontal = sqrtf(ox * ox + oy * oy);
    const float sx = horizontal > 0.0f ? -oy / horizontal : 0.0f;
    const float sy = horizontal > 0.0f ? ox / horizontal : 0.0f;
    const bool forward = keys & PLAYER_KEY_FORWARD, backward = keys & PLAYER_KEY_BACKWARD;
    const bool left = keys & PLAYER_KEY_LEFT, right = keys & PLAYER_KEY_RIGHT;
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

    vz = (vz + 0.016666668f) / 1.0166667f;
    const float fall_speed = vz;

    if (p->wading) {
        vx /= 1.1f;
        vy /= 1.1f;
    } else if (p->airborne) {
        vx /= 1.0166667f;
        vy /= 1.0166667f;
    } else {
        vx /= 1.0666667f;
        vy /= 1.0666667f;
    }

    const float nx = px + vx * 0.53333336f;
    const float ny = py + vy * 0.53333336f;
    const float o = crouching ? 0.45f : 0.9f;
    const float m = crouching ? 0.9f : 1.35f;
    float nz = pz + o;
    // Looking steeply down, crouching or sprinting never climbs.
    const bool may_climb = !crouching && oz < 0.5f && !sprinting;
    bool climb = false;

    const float side_x = vx < 0.0f ? -0.45f : 0.45f;
    if (!side_blocked(nx + side_x, py - 0.45f, nx + side_x, py + 0.45f, nz, m)) {
        px = nx;
    } else if (may_climb && climb_free(nx + side_x, py - 0.45f, nx + side_x, py + 0.45f, nz)) {
        climb = true;
        px = nx;
    } else {
        vx = 0.0f;
    }

    const float side_y = vy < 0.0f ? -0.45f : 0.45f;
    if (!side_blocked(px - 0.45f, ny + side_y, px + 0.45f, ny + side_y, nz, m)) {
        py = ny;
    } else if (may_climb && !climb) {
        if (climb_free(px - 0.45f, ny + side_y, px + 0.45f, ny + side_y, nz)) {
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
        vx *= 0.5f;
        vy *= 0.5f;
        p->climb_time = now;
        nz -= 1.0f;
        offset = -1.35f;
    } else {
        offset = vz >= 0.0f ? m : -m;
        nz += vz * 0.016666668f * 32.0f;
    }
    p->airborne = 1;
    if (corners_blocked(px, py, nz + offset)) {
        if (vz >= 0.0f) {
            p->airborne = 0;
            p->wading = pz > 61.0f;
        }
        vz = 0.0f;
    } else {
        pz = nz - o;
    }

    float ex = px, ey = py, ez = pz;
    const float t = p->climb_time - now;
    if (t > -0.25f && !crouching) ez += (t + 0.25f) * 4.0f;

    if (vz == 0.0f && fall_speed > 0.24f) {
        vx *= 0.5f;
        vy *= 0.5f;
        if (fall_speed > 0.58f)
            sounds |= PLAYER_SOUND_FALLHURT;
        else if (p->wading)
            sounds |= PLAYER_SOUND_WATERLAND;
        else
            sounds |= PLAYER_SOUND_LAND;
    }

    p->position = Vec3{px, 63.0f - pz, py};
    p->velocity = Vec3{vx, -vz, vy};
    p->eye = Vec3{ex, 63.0f - ez, ey};

    if (keys & (PLAYER_KEY_FORWARD | PLAYER_KEY_BACKWARD | PLAYER_KEY_LEFT | PLAYER_KEY_RIGHT)) {
        const float interval = sprinting ? 0.3846154f : 0.5f;
        if (now - p->footstep_time > interval && !crouching && !(keys & PLAYER_KEY_SNEAK) && !p->airborne &&
            p->velocity.x * p->velocity.x + p->velocity.z * p->velocity.z > 0.015625f) {
            sounds |= p->wading ? PLAYER_SOUND_WADE : PLAYER_SOUND_FOOTSTEP;
            p->footstep_time = now;
        }
        if (now - p->step_time > interval) {
            p->step_time = now;
            p->step_phase = !p->step_phase;
        }
    }
    return sounds;
}

uint32_t player_step(Player* p, float now) {
    if (!p->alive) {
        corpse_step(p);
        return 0;
    }
    return living_step(p, now);
}

// ---------------------------------------------------------------------------------------------
// Sounds of the step

// A player's own sound: at the listener for the local player seen through its own eyes, else a
// one-shot where the player stands now, which stays there.
static void play_own(int sample, int slot, Vec3 at) {
    if (slot == local_player_id && camera_mode == CAMERA_FIRST_PERSON)
        sound_play_local(sample);
    else
        sound_play(0, sample, -1, at.x, at.y, at.z);
}

static void play_step_sounds(uint32_t sounds, int slot, Vec3 before, Vec3 after) {
    if (sounds & PLAYER_SOUND_JUMP) play_own(SOUND_JUMP, slot, before);
    if (sounds & PLAYER_SOUND_WATERJUMP) play_own(SOUND_WATERJUMP, slot, before);
    if (sounds & PLAYER_SOUND_FALLHURT) play_own(SOUND_FALLHURT, slot, after);
    if (sounds & PLAYER_SOUND_WATERLAND) play_own(SOUND_WATERLAND, slot, after);
    if (sounds & PLAYER_SOUND_LAND) play_own(SOUND_LAND, slot, after);
    if (sounds & (PLAYER_SOUND_FOOTSTEP | PLAYER_SOUND_WADE)) {
        const int first = (sounds & PLAYER_SOUND_WADE) ? SOUND_WADE1 : SOUND_FOOTSTEP1;
        const int sample = first + rand() % 4;
        // Footsteps follow the player while they play.
        if (slot == local_player_id && camera_mode == CAMERA_FIRST_PERSON)
            sound_play_local(sample);
        else
            sound_play_player(sample, slot);
    }
}

void player_tick_all() {
    const float now = gamestate_now();
    for (int i = 0; i < PLAYERS_MAX; i++) {
        Player* p = &players[i];
        if (!p->connected) continue;
        const bool living = p->alive;
        const Vec3 before = p->position;
        const uint32_t sounds = player_step(p, now);
        if (living && i == local_player_id) local_view_height = p->eye.y;
        if (sounds) play_step_sounds(sounds, i, before, p->position);
    }
    if (player_grenades_tick) player_grenades_tick();
}

bool player_sound_lookup(int slot, float position[3], float velocity[3]) {
    if (slot < 0 || slot >= PLAYERS_MAX || !players[slot].connected) return false;
    const Player* p = &players[slot];
    position[0] = p->position.x;
    position[1] = p->position.y;
    position[2] = p->position.z;
    velocity[0] = p->velocity.x;
    velocity[1] = p->velocity.y;
    velocity[2] = p->velocity.z;
    return true;
}

// ---------------------------------------------------------------------------------------------
// Local sampling

static bool corners_free(float px, float py, float z) {
    return !corners_blocked(px, py, z);
}

void player_apply_controls(Player* p, const PlayerControls* c, float dt, float now, float* view_height) {
    *view_height = p->eye.y - 0.4f * p->velocity.y;

    if (!c->chat_open) {
        uint8_t keys =
            p->input_keys & ~(PLAYER_KEY_FORWARD | PLAYER_KEY_BACKWARD | PLAYER_KEY_LEFT | PLAYER_KEY_RIGHT);
        if (c->forward) keys |= PLAYER_KEY_FORWARD;
        if (c->backward) keys |= PLAYER_KEY_BACKWARD;
        if (c->left) keys |= PLAYER_KEY_LEFT;
        if (c->right) keys |= PLAYER_KEY_RIGHT;
        p->input_keys = keys;

        const float px = p->position.x, py = p->position.z, pz = 63.0f - p->position.y;
        if ((p->input_keys & PLAYER_KEY_CROUCH) && !c->crouch) {
            if (p->airborne && corners_free(px, py, pz + 2.25f)) {
                // In the air the feet come down instead of the head going up.
                p->input_keys &= ~PLAYER_KEY_CROUCH;
            } else if (corners_free(px, py, pz - 1.35f)) {
                p->position.y += 0.9f;
                p->eye.y += 0.9f;
                *view_height += 0.9f;
                p->input_keys &= ~PLAYER_KEY_CROUCH;
            }
        } else if (!(p->input_keys & PLAYER_KEY_CROUCH) && c->crouch) {
            p->input_keys |= PLAYER_KEY_CROUCH;
            if (!p->airborne) {
                p->position.y -= 0.9f;
                p->eye.y -= 0.9f;
                *view_height -= 0.9f;
            }
        }

        auto follow = [&](uint8_t bit, bool on) {
            if (on)
                p->input_keys |= bit;
            else
                p->input_keys &= ~bit;
        };
        follow(PLAYER_KEY_SNEAK, c->sneak);
        follow(PLAYER_KEY_JUMP, c->jump);
        follow(PLAYER_KEY_SPRINT, c->sprint);
        if (c->jump && !p->airborne) p->jump_requested = 1;
    }

    if (c->sprint && !c->chat_open) {
        p->tool_lowered_time = now;
    } else if (now - p->tool_lowered_time < 0.4f && !p->tool_raising) {
        p->tool_raise_time = now;
        p->tool_raising = 1;
    }

    if (c->primary)
        p->input_buttons |= PLAYER_BUTTON_PRIMARY;
    else
        p->input_buttons &= ~PLAYER_BUTTON_PRIMARY;
    // With the gun and toggled sights the button handler flips the aim bit instead.
    if (p->held_tool != TOOL_GUN ||
        (c->hold_down_sights && !p->tool_raising && !(p->input_keys & PLAYER_KEY_SPRINT))) {
        if (c->secondary)
            p->input_buttons |= PLAYER_BUTTON_SECONDARY;
        else
            p->input_buttons &= ~PLAYER_BUTTON_SECONDARY;
    }

    if (c->chat_open) {
        p->input_keys = 0;
        p->input_buttons = 0;
    }

    const float target_x = sinf(c->rot_y) * sinf(c->rot_x);
    const float target_y = cosf(c->rot_x);
    const float target_z = cosf(c->rot_y) * sinf(c->rot_x);
    const float k = powf(0.7f, 60.0f * dt);
    Vec3& s = p->orientation_smoothed;
    s.x = s.x * k + target_x * (1.0f - k);
    s.y = s.y * k + target_y * (1.0f - k);
    s.z = s.z * k + target_z * (1.0f - k);
    const float len = sqrtf(s.x * s.x + s.y * s.y + s.z * s.z);
    if (len > 0.0f) p->orientation = Vec3{s.x / len, s.y / len, s.z / len};
}

void player_local_update(float dt) {
    if (local_player_id < 0 || local_player_id >= PLAYERS_MAX) return;
    Player* p = &players[local_player_id];
    p->alive = 1;
    p->connected = 1;
    if (player_tool_auto_switch) player_tool_auto_switch();

    PlayerControls c{};
    c.chat_open = chat_mode != 0;
    c.forward = action_down[ACTION_MOVE_FORWARD];
    c.backward = action_down[ACTION_MOVE_BACKWARD];
    c.left = action_down[ACTION_MOVE_LEFT];
    c.right = action_down[ACTION_MOVE_RIGHT];
    c.jump = action_down[ACTION_JUMP];
    c.crouch = action_down[ACTION_CROUCH];
    c.sneak = action_down[ACTION_SNEAK];
    c.sprint = action_down[ACTION_SPRINT];
    c.primary = input_mouse_held(INPUT_MOUSE_LEFT);
    c.secondary = input_mouse_held(INPUT_MOUSE_RIGHT);
    c.hold_down_sights = options.hold_down_sights != 0;
    c.rot_x = camera_rot_x;
    c.rot_y = camera_rot_y;
    player_apply_controls(p, &c, dt, gamestate_now(), &local_view_height);
}

void player_smooth_remote(float dt) {
    const float keep = powf(0.9f, 60.0f * dt);
    const float take = powf(0.1f, 60.0f * dt);
    for (int i = 0; i < PLAYERS_MAX; i++) {
        Player* p = &players[i];
        if (!p->connected || i == local_player_id) continue;
        p->orientation_smoothed.x = p->orientation_smoothed.x * keep + p->orientation.x * take;
        p->orientation_smoothed.y = p->orientation_smoothed.y * keep + p->orientation.y * take;
        p->orientation_smoothed.z = p->orientation_smoothed.z * keep + p->orientation.z * take;
    }
}

LegSwing player_leg_swing(const Player* p, float now) {
    const float T = (p->input_keys & PLAYER_KEY_SPRINT) ? 0.3846154f : 0.5f;
    float s = 2.0f * (now - p->step_time) / T - 1.0f;
    if (p->step_phase == 0) s = -s;
    float dx = p->orientation.x, dz = p->orientation.z;
    const float len = sqrtf(dx * dx + dz * dz);
    if (len <= 0.0f) return LegSwing{0.0f, 0.0f};
    dx /= len;
    dz /= len;
    const float vx = p->velocity.x, vz = p->velocity.z;
    const float f = vx * dx + vz * dz;
    // The sideways part divides by the facing's x; a facing nearer to z divides by z instead,
    // which gives the same value without blowing up as x goes to 0.
    const float l = fabsf(dx) >= fabsf(dz) ? (vz - f * dz) / dx : (vx - f * dx) / -dz;
    return LegSwing{s * 45.0f * 4.0f * f, s * 45.0f * 4.0f * l};
}
