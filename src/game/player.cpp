/*
 * Turns local input into player state, moves the players by the shared movement rules and derives
 * sounds, smoothed facings and leg angles from the result. player_local_update samples keys, mouse
 * and camera, and player_apply_controls writes them into the local record as key bits, buttons and
 * orientation. player_tick_all copies each connected record into a MovementBody, steps it and
 * stores it back. Both paths share the players table and write local_view_height.
 */
#include "game/player.h"

#include "options/config.h"
#include "options/input.h"
#include "game/camera.h"
#include "game/gamestate.h"
#include "rules/frame.h"
#include "sound/sound.h"
#include "world/world.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

Player players[PLAYERS_MAX];
int local_player_id = 0;
float local_view_height = 0.0f;

void (*player_tool_auto_switch)() = nullptr;
void (*player_grenades_tick)() = nullptr;

void player_reset(Player* p) {
    p->velocity = Vec3{0.0f, 0.0f, 0.0f};
    p->jump_requested = 0;
    p->airborne = 0;
    p->wading = 0;
    p->input_keys = 0;
    p->input_buttons = 0;
}

void player_table_reset_map() {
    for (Player& p : players) {
        // The copy is needed because the next line wipes the record. Name, team and weapon are
        // carried over; the rest returns to Player's defaults, apart from the tool and block
        // colour set below.
        const Player kept = p;
        p = Player{};
        memcpy(p.name, kept.name, sizeof p.name);
        p.team = kept.team;
        p.weapon = kept.weapon;
        p.held_tool = TOOL_GUN;
        p.block_color[0] = p.block_color[1] = p.block_color[2] = PLAYER_START_BLOCK_GREY;
    }
    local_view_height = 0.0f;
}

// Wipes the records first, since the map reset alone would carry the last server's names, teams
// and weapons over.
void player_table_reset_connection() {
    for (Player& p : players)
        p = Player{};
    player_table_reset_map();
}

Vec3 player_view_origin(const Player* p) {
    float lift = (p->input_keys & PLAYER_KEY_CROUCH) ? 1.05f : 1.1f;
    return Vec3{p->eye.x, p->eye.y + lift, p->eye.z};
}

// ---------------------------------------------------------------------------------------------
// Movement step

// The player record's share of a movement step, and the step's result written back.
static MovementBody movement_body_of(const Player* p) {
    MovementBody b;
    b.position = p->position;
    b.orientation = p->orientation;
    b.velocity = p->velocity;
    b.eye = p->eye;
    b.keys = p->input_keys;
    // The secondary button counts as aiming only with the gun in hand.
    b.aiming = (p->input_buttons & PLAYER_BUTTON_SECONDARY) && p->held_tool == TOOL_GUN;
    b.jump_requested = p->jump_requested;
    b.airborne = p->airborne;
    b.wading = p->wading;
    b.climb_time = p->climb_time;
    b.footstep_time = p->footstep_time;
    b.step_time = p->step_time;
    b.step_phase = p->step_phase;
    return b;
}

// Orientation, keys and aiming are inputs of the step, so they are not written back.
static void movement_body_store(const MovementBody& b, Player* p) {
    p->position = b.position;
    p->velocity = b.velocity;
    p->eye = b.eye;
    p->jump_requested = b.jump_requested;
    p->airborne = b.airborne;
    p->wading = b.wading;
    p->climb_time = b.climb_time;
    p->footstep_time = b.footstep_time;
    p->step_time = b.step_time;
    p->step_phase = b.step_phase;
}

uint32_t player_step(Player* p, float now) {
    MovementBody b = movement_body_of(p);
    uint32_t sounds = 0;
    if (!p->alive)
        movement_corpse_step(&b, world_map_view());
    else
        sounds = movement_step(&b, world_map_view(), now);
    movement_body_store(b, p);
    return sounds;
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
    // Jump sounds belong where the player took off, so they use the position before the step;
    // landing sounds use the one after it.
    if (sounds & PLAYER_SOUND_JUMP) play_own(SOUND_JUMP, slot, before);
    if (sounds & PLAYER_SOUND_WATERJUMP) play_own(SOUND_WATERJUMP, slot, before);
    if (sounds & PLAYER_SOUND_FALLHURT) play_own(SOUND_FALLHURT, slot, after);
    if (sounds & PLAYER_SOUND_WATERLAND) play_own(SOUND_WATERLAND, slot, after);
    if (sounds & PLAYER_SOUND_LAND) play_own(SOUND_LAND, slot, after);
    if (sounds & (PLAYER_SOUND_FOOTSTEP | PLAYER_SOUND_WADE)) {
        // Wading wins when both bits are set. The four variants must have consecutive sample
        // numbers, since rand() % 4 adds 0 to 3 to the first.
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
        // While the local player is dead the view height is left alone here, so it does not follow
        // the corpse.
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
    return !movement_corners_blocked(world_map_view(), px, py, z);
}

// Order matters: the keys are settled before the sprint and sights tests read them, and an open
// chat clears keys and buttons after that. The facing is still updated while the chat is open.
void player_apply_controls(Player* p, const PlayerControls* c, float dt, float now, float* view_height) {
    *view_height = p->eye.y - 0.4f * p->velocity.y;

    if (!c->chat_open) {
        // Only the four direction bits are rebuilt; the crouch bit must survive, because the code
        // below compares it with the key to find a change.
        uint8_t keys =
            p->input_keys & ~(PLAYER_KEY_FORWARD | PLAYER_KEY_BACKWARD | PLAYER_KEY_LEFT | PLAYER_KEY_RIGHT);
        if (c->forward) keys |= PLAYER_KEY_FORWARD;
        if (c->backward) keys |= PLAYER_KEY_BACKWARD;
        if (c->left) keys |= PLAYER_KEY_LEFT;
        if (c->right) keys |= PLAYER_KEY_RIGHT;
        p->input_keys = keys;

        // The corner test works in wire axes: wire y is the client's z, and wire z grows downward,
        // so adding to pz tests lower and subtracting tests higher.
        const float px = p->position.x, py = p->position.z, pz = frame_wire_z(p->position.y);
        // Standing up needs room. If neither test passes, the crouch bit stays set although the
        // key is up, and the next sampling tries again.
        if ((p->input_keys & PLAYER_KEY_CROUCH) && !c->crouch) {
            if (p->airborne && corners_free(px, py, pz + 2.25f)) {
                // In the air the feet come down instead of the head going up.
                p->input_keys &= ~PLAYER_KEY_CROUCH;
            } else if (corners_free(px, py, pz - 1.35f)) {
                p->position.y += MOVE_CROUCH_DROP;
                p->eye.y += MOVE_CROUCH_DROP;
                *view_height += MOVE_CROUCH_DROP;
                p->input_keys &= ~PLAYER_KEY_CROUCH;
            }
        } else if (!(p->input_keys & PLAYER_KEY_CROUCH) && c->crouch) {
            p->input_keys |= PLAYER_KEY_CROUCH;
            if (!p->airborne) {
                p->position.y -= MOVE_CROUCH_DROP;
                p->eye.y -= MOVE_CROUCH_DROP;
                *view_height -= MOVE_CROUCH_DROP;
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
        // Only set here, not cleared on release, so a short press is still pending at the next
        // movement step.
        if (c->jump && !p->airborne) p->jump_requested = 1;
    }

    // Sprinting keeps moving this time forward. Once it stops, a sampling within 0.4 s starts the
    // raise: last sprint at 10.00, now 10.02, difference 0.02. While tool_raising is set, later
    // samplings do not restart it.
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

    // The buttons above are sampled even with the chat open, so they are dropped here, together
    // with keys held when it was opened.
    if (c->chat_open) {
        p->input_keys = 0;
        p->input_buttons = 0;
    }

    // rot_x is the angle from straight up and rot_y the heading: rot_x = 0 gives (0, 1, 0), and a
    // quarter turn with rot_y = 0 gives (0, 0, 1).
    const float target_x = sinf(c->rot_y) * sinf(c->rot_x);
    const float target_y = cosf(c->rot_x);
    const float target_z = cosf(c->rot_y) * sinf(c->rot_x);
    // The power makes the smoothing independent of the frame rate: one step of 1/60 s keeps 0.7 of
    // the old facing, and two of 1/120 s keep about 0.837 each, again 0.7 together.
    const float k = powf(0.7f, 60.0f * dt);
    Vec3& s = p->orientation_smoothed;
    s.x = s.x * k + target_x * (1.0f - k);
    s.y = s.y * k + target_y * (1.0f - k);
    s.z = s.z * k + target_z * (1.0f - k);
    const float len = sqrtf(s.x * s.x + s.y * s.y + s.z * s.z);
    // If the blend cancels to zero length, the last orientation is kept instead of dividing by
    // zero.
    if (len > 0.0f) p->orientation = Vec3{s.x / len, s.y / len, s.z / len};
}

// The latched press, and whether a sampling has already shown it to the game.
static bool latch_pressed = false;
static bool latch_sampled = false;

void player_latch_press() {
    latch_pressed = true;
}

// Drops the press only once player_local_update has used it. If no sampling ran since the press,
// it stays for the next one, so a click shorter than a frame still counts.
void player_latch_seen() {
    if (latch_sampled) latch_pressed = false;
    latch_sampled = false;
}

void player_local_update(float dt) {
    if (local_player_id < 0 || local_player_id >= PLAYERS_MAX) return;
    Player* p = &players[local_player_id];
    // Each call marks the slot alive and connected, so calling this for a dead local player would
    // make player_step treat it as living again.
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
    c.primary = input_mouse_held(INPUT_MOUSE_LEFT) || latch_pressed;
    latch_sampled = latch_sampled || latch_pressed;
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
        // The local player's smoothed facing is kept by player_apply_controls.
        if (!p->connected || i == local_player_id) continue;
        p->orientation_smoothed.x = p->orientation_smoothed.x * keep + p->orientation.x * take;
        p->orientation_smoothed.y = p->orientation_smoothed.y * keep + p->orientation.y * take;
        p->orientation_smoothed.z = p->orientation_smoothed.z * keep + p->orientation.z * take;
    }
}

LegSwing player_leg_swing(const Player* p, float now) {
    const float T = (p->input_keys & PLAYER_KEY_SPRINT) ? 0.3846154f : 0.5f;
    // Runs from -1 at the step to 1 after T seconds, mirrored for phase 0. With T = 0.5, 0.125 s
    // after the step gives -0.5, or 0.5 in phase 0.
    float s = 2.0f * (now - p->step_time) / T - 1.0f;
    if (p->step_phase == 0) s = -s;
    float dx = p->orientation.x, dz = p->orientation.z;
    const float len = sqrtf(dx * dx + dz * dz);
    if (len <= 0.0f) return LegSwing{0.0f, 0.0f};
    dx /= len;
    dz /= len;
    const float vx = p->velocity.x, vz = p->velocity.z;
    // Splits the horizontal velocity into f along the facing and l across it. Facing (1, 0) with
    // velocity (0.1, 0.2) gives f = 0.1 and l = 0.2; at s = 0.5 the two angles are then 9 and 18.
    const float f = vx * dx + vz * dz;
    // The sideways part divides by the facing's x; a facing nearer to z divides by z instead,
    // which gives the same value without blowing up as x goes to 0.
    const float l = fabsf(dx) >= fabsf(dz) ? (vz - f * dz) / dx : (vx - f * dx) / -dz;
    return LegSwing{s * 45.0f * 4.0f * f, s * 45.0f * 4.0f * l};
}
