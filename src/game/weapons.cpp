/*
 * Fires the local gun, advances reloads, cooks and throws grenades, picks block colours and
 * replays the shots of other players. weapons_update is the per-frame driver: it runs a reload or
 * fires a shot, handles a held grenade, then calls weapons_remote_replay for the other slots. Both
 * kinds of shot go through weapons_spread_apply and weapons_shot_trace, but only local ones add
 * block damage and report to the server through the weapons_net callbacks. Button presses arrive
 * separately and mostly set flags and times in the player record that the next update reads. Hit
 * testing poses bodies from the drawn view and leg swing, so shots meet what is on screen.
 */
#include "game/weapons.h"

#include "game/building.h"
#include "game/camera.h"
#include "game/gamestate.h"
#include "game/tools.h"
#include "rules/body.h"
#include "rules/frame.h"
#include "sound/sound.h"
#include "world/world.h"

#include <cmath>
#include <cstring>

WeaponNet weapons_net = {};
HitMarker weapons_hit_marker = {HIT_MARKER_NONE, 0.0f};
float weapons_last_shot_time = -3.4028235e38f;
uint8_t weapons_sent_buttons = 0;
int weapons_aim_part = -1;
float weapons_aim_distance = 3.4028235e38f;
int weapons_aim_player = -1;
// Shared by local and replayed shots, so each shot by anyone advances the sequence for the next;
// weapons_reset leaves it running.
uint32_t weapons_spread_state = 1;

namespace {

constexpr float NO_HIT = 3.4028235e38f;
constexpr float RELOAD_RAISE_POSE_SECONDS = 0.25f;

struct WeaponRow {
    float fire_delay;
    int pellets;
    int block_damage;
    float spread;
    float recoil_pitch;
    float recoil_yaw;
    int shot_sound;
};
constexpr WeaponRow WEAPONS[3] = {
    {0.5f, 1, 50, 0.006f, 0.05f, 0.0001f, SOUND_SEMISHOOT},
    {0.1f, 1, 34, 0.012f, 0.0125f, 0.00005f, SOUND_SMGSHOOT},
    {1.0f, 8, 20, 0.024f, 0.1f, 0.0002f, SOUND_SHOTGUNSHOOT},
};
// Stands in for a weapon number outside 0..2. Its zero pellets are what keeps such a weapon from
// firing, both locally and in the replay.
constexpr WeaponRow NO_WEAPON = {0.0f, 0, 0, 0.0f, 0.0f, 0.0f, -1};

const WeaponRow& row(int weapon) { return weapon >= 0 && weapon < 3 ? WEAPONS[weapon] : NO_WEAPON; }

Player* local_player() {
    if (local_player_id < 0 || local_player_id >= PLAYERS_MAX) return nullptr;
    return &players[local_player_id];
}

// False as well while no connected callback is set. The callbacks are optional one by one, so each
// is tested before its call.
bool connected() { return weapons_net.connected && weapons_net.connected(); }

bool crouching(const Player* p) { return p->input_keys & PLAYER_KEY_CROUCH; }

// The smoothed vector is all zero until it has been eased for the first time; the real orientation
// then serves instead.
Vec3 drawn_view(const Player* p) {
    const Vec3 s = p->orientation_smoothed;
    return s.x == 0.0f && s.y == 0.0f && s.z == 0.0f ? p->orientation : s;
}
// Flattened to the horizontal plane and not normalised, so its length shrinks as the player looks
// up or down.
Vec3 drawn_facing(const Player* p) {
    Vec3 f = p->orientation_smoothed;
    if (f.x == 0.0f && f.z == 0.0f) f = p->orientation;
    return Vec3{f.x, 0.0f, f.z};
}

// Part 1 gets its own sound, and the burst is moved to the height of the part struck: 1 above the
// eye for part 1, 0.25 above for part 2, 1 below for part 3.
void play_hit(const ShotHit& hit) {
    effects_sound_player(hit.part == 1 ? SOUND_WHACK : SOUND_HITPLAYER, hit.player);
    const Player& t = players[hit.player];
    const float h = hit.part == 1 ? 1.0f : hit.part == 2 ? 0.25f : hit.part == 3 ? -1.0f : 0.0f;
    particle_burst(0x0000FF, t.eye.x, t.eye.y + h, t.eye.z, 3.5f, 0.4f);
}

uint32_t block_colour_at(const ShotHit& hit) { return world_get_color((int)hit.x, (int)hit.y, (int)hit.z); }


// Callers check grenade_ready first, so the count is above zero before the decrement. Setting
// tool_use_time starts the 0.5 s wait before the next grenade.
void grenade_launch(Player* p, float fuse, Vec3 velocity, float now) {
    local_grenades--;
    if (connected() && weapons_net.grenade_throw) weapons_net.grenade_throw(fuse, p->position, velocity);
    grenade_add(p->team, fuse, p->position, velocity);
    p->tool_use_time = now;
}

// The pin of the grenade in hand is out: set by a press, cleared by the throw (or the grenade going
// off in the hand), so that the release after an explosion in the hand throws nothing.
bool grenade_pin_pulled = false;
// A press that came while the grenade was not ready yet (the tool still coming up): the pin is
// pulled as soon as it is, if the button is still held, instead of the press being lost.
bool grenade_press_waiting = false;

bool grenade_ready(const Player* p, float now) {
    return camera_mode == CAMERA_FIRST_PERSON && p->held_tool == TOOL_GRENADE && local_grenades > 0 &&
           now - p->tool_use_time >= 0.5f;
}

// The shotgun loads shell by shell and moves its start time on by exactly 0.5 s, so time left over
// from a long frame counts toward the next shell. Other weapons move all their rounds at once
// after 2.5 s.
void reload_progress(Player* p, float now) {
    const int capacity = weapon_magazine_size(p->weapon);
    if (p->weapon == 2) {
        // One shell per half second; a long frame may owe more than one.
        for (int shells = 0; shells < 8 && local_reloading && now - local_reload_time >= 0.5f; shells++) {
            if (local_ammo_reserve > 0) {
                local_ammo_reserve--;
                local_ammo++;
            }
            // Goes on while there is room and reserve. From 4 shells with 10 in reserve, the first
            // pass gives 5 and 9 and continues; the second gives 6 and 8, and the cocking sound
            // ends the reload.
            if ((int)local_ammo <= capacity - 1 && local_ammo_reserve > 0) {
                local_reload_time += 0.5f;
                effects_sound_local(SOUND_SHOTGUNRELOAD);
            } else {
                local_reloading = false;
                effects_sound_local(SOUND_COCK);
            }
        }
    } else if (now - local_reload_time >= 2.5f) {
        // Limited by the reserve, and never negative. An SMG at 12 of 30 with 10 in reserve wants
        // 18, gets 10, and ends at 22 and 0.
        int n = capacity - (int)local_ammo;
        if (n > local_ammo_reserve) n = local_ammo_reserve;
        if (n < 0) n = 0;
        local_ammo = (uint8_t)(local_ammo + n);
        local_ammo_reserve = (uint8_t)(local_ammo_reserve - n);
        local_reloading = false;
    }
    if (local_reloading && p->held_tool == TOOL_GUN) {
        p->tool_lowered_time = now;
        // Held half way through the raising: lowered, yet in view (fully lowered, the gun points
        // out of the picture and the player reads it as gone). Firing waits on tool_lowered_time.
        p->tool_raise_time = now - RELOAD_RAISE_POSE_SECONDS;
        p->tool_raising = 1;
    }
}

} // namespace

// Clears what belongs to one map. The weapons_net callbacks stay in place, so they need not be set
// again.
void weapons_reset() {
    weapons_last_shot_time = -3.4028235e38f;
    weapons_sent_buttons = 0;
    weapons_aim_part = -1;
    weapons_aim_distance = NO_HIT;
    weapons_aim_player = -1;
    weapons_hit_marker = HitMarker{HIT_MARKER_NONE, 0.0f};
    grenade_pin_pulled = false;
    grenade_press_waiting = false;
}

float weapons_fire_delay(int weapon) { return row(weapon).fire_delay; }
int weapons_pellets(int weapon) { return row(weapon).pellets; }
int weapons_block_damage(int weapon) { return row(weapon).block_damage; }
float weapons_spread(int weapon) { return row(weapon).spread; }
float weapons_recoil_pitch(int weapon) { return row(weapon).recoil_pitch; }
float weapons_recoil_yaw(int weapon) { return row(weapon).recoil_yaw; }
int weapons_shot_sound(int weapon) { return row(weapon).shot_sound; }

// Builds the pose from the drawn view, facing, leg swing and spade swing rather than from the raw
// orientation. The spade angles stay zero when another tool is held.
bool weapons_body_trace(const Player* t, int slot, Vec3 o, Vec3 d, float now, int* part, float* distance) {
    BodyPose pose{};
    pose.eye = t->eye;
    pose.view = drawn_view(t);
    pose.facing = drawn_facing(t);
    pose.crouching = crouching(t);
    pose.sprinting = t->input_keys & PLAYER_KEY_SPRINT;
    pose.spade = t->held_tool == TOOL_SPADE;
    if (pose.spade) {
        const SpadeSwing swing = spade_swing_angles(slot);
        pose.spade_x = swing.x;
        pose.spade_y = swing.y;
    }
    const LegSwing legs = player_leg_swing(t, now);
    pose.leg_x = legs.x;
    pose.leg_z = legs.z;
    return body_trace(pose, o, d, part, distance);
}

// Finds the nearest block or body along the ray. The block is looked for first, and its distance
// then serves as the limit a body must beat, so a wall shields whoever stands behind it. Type 0
// with the NO_HIT distance means nothing was struck. Pass the shooter's slot as `exclude`, or the
// ray would start inside their own body.
ShotHit weapons_shot_trace(int exclude, Vec3 o, Vec3 d, float range) {
    ShotHit hit{};
    hit.distance = NO_HIT;
    // Positions a server sent may be anything; a walk needs cell numbers that fit an int.
    const float in[7] = {o.x, o.y, o.z, d.x, d.y, d.z, range};
    for (float c : in)
        if (!std::isfinite(c) || fabsf(c) > 100000.0f) return hit;
    RayHit b;
    if (ray_march(1, o, d, &b)) {
        const float cx = (float)b.x - o.x, cy = (float)b.y - o.y, cz = (float)b.z - o.z;
        // Range is measured to the block's low corner, not to the point where the ray enters it.
        if (sqrtf(cx * cx + cy * cy + cz * cz) <= range) {
            const float oo[3] = {o.x, o.y, o.z}, dd[3] = {d.x, d.y, d.z};
            const float lo[3] = {(float)b.x, (float)b.y, (float)b.z};
            const float hi[3] = {lo[0] + 1.0f, lo[1] + 1.0f, lo[2] + 1.0f};
            float entry;
            if (body_slab(oo, dd, lo, hi, &entry)) {
                hit.type = 1;
                // The slab test gives a multiple of d, and spread leaves d slightly off unit
                // length. Scaling by that length turns the entry into blocks for the comparison
                // with body distances.
                hit.distance = entry * sqrtf(d.x * d.x + d.y * d.y + d.z * d.z);
                hit.x = lo[0];
                hit.y = lo[1];
                hit.z = lo[2];
                hit.px = b.px;
                hit.py = b.py;
                hit.pz = b.pz;
            }
        }
    }
    const float now = gamestate_now();
    for (int i = 0; i < PLAYERS_MAX; i++) {
        const Player& t = players[i];
        if (!t.connected || !t.alive || i == exclude || t.team == TEAM_SPECTATOR) continue;
        const float hx = t.position.x - o.x, hz = t.position.z - o.z;
        // Only the horizontal distance counts here; height difference does not take a player out
        // of range.
        if (sqrtf(hx * hx + hz * hz) >= range) continue;
        // Skipping the box tests of a body the ray passes far from is most of a trace's time.
        const float cx = t.eye.x - o.x, cy = t.eye.y + BODY_CENTRE_ABOVE_EYE - o.y, cz = t.eye.z - o.z;
        const float dd = d.x * d.x + d.y * d.y + d.z * d.z;
        // Nearest point of the ray to the body's centre, clamped to the origin for bodies behind
        // the shooter. With d = (1, 0, 0) and the centre at (10, 1, 0), along is 10 and the ray
        // passes 1 block away. A zero direction gives 0 instead of a division by zero.
        const float along = dd > 0.0f ? fmaxf(0.0f, (cx * d.x + cy * d.y + cz * d.z) / dd) : 0.0f;
        const float qx = cx - d.x * along, qy = cy - d.y * along, qz = cz - d.z * along;
        if (qx * qx + qy * qy + qz * qz > BODY_REACH * BODY_REACH) continue;
        int part;
        float dist;
        if (weapons_body_trace(&t, i, o, d, now, &part, &dist) && dist < hit.distance) {
            hit.type = 2;
            hit.player = (uint8_t)i;
            hit.part = (uint8_t)part;
            hit.x = t.position.x;
            hit.y = t.position.y;
            hit.z = t.position.z;
            hit.distance = dist;
        }
    }
    return hit;
}

// The local player aims with the camera's direction, since their record's orientation is eased and
// lags behind it. The other slots have only their orientation.
ShotHit weapons_aim_trace(int i, float range) {
    if (i < 0 || i >= PLAYERS_MAX) {
        ShotHit none{};
        none.distance = NO_HIT;
        return none;
    }
    const Player& p = players[i];
    const Vec3 d = i == local_player_id ? camera_direction() : p.orientation;
    return weapons_shot_trace(i, player_view_origin(&p), d, range);
}

// A linear congruential step whose bits 16..30 give a value from 0 to 32767. From state 1 the
// state becomes 2745024 and the result is 41. Unsigned overflow wraps, as the sequence needs.
int weapons_spread_next() {
    weapons_spread_state = weapons_spread_state * 214013u + 2531011u;
    return (int)(weapons_spread_state >> 16 & 0x7FFF);
}

Vec3 weapons_spread_apply(Vec3 d, int weapon, bool aiming, bool crouch) {
    float* c[3] = {&d.x, &d.y, &d.z};
    for (float* k : c) {
        const int r1 = weapons_spread_next(), r2 = weapons_spread_next();
        float term = weapons_spread(weapon) * (float)(r1 - r2) / 16383.0f;
        if (aiming) term *= 0.5f;
        if (crouch && weapon != 2) term *= 0.5f;
        *k += term;
    }
    return d;
}

// Adds damage, kept within 0..100, and returns true when the block should be reported as
// destroyed. The rifle's 50 needs two hits; the SMG's 34 needs three, with 102 cut to 100. Cells
// outside the map and the layer at y = 0 take no damage.
bool weapons_block_damage_add(int x, int y, int z, int amount, float now) {
    if (y <= 0 || y > FRAME_BOTTOM || x < 0 || x > 511 || z < 0 || z > 511) return false;
    effects_init();
    const uint32_t key = blockkey_pack(x, y, z);
    BlockDamage* e = hashmap_get(block_damage, key);
    if (!e) e = hashmap_put(block_damage, key, BlockDamage{0, now, -3.4028235e38f});
    e->damage += amount;
    if (e->damage > 100) e->damage = 100;
    if (e->damage < 0) e->damage = 0;
    e->time = now;
    // A block that stays at 100 while further pellets strike it is reported again only after more
    // than 5 s, which keeps one destruction from sending a stream of edits.
    if (e->damage == 100 && now - e->report_time > 5.0f) {
        e->report_time = now;
        return true;
    }
    return false;
}

// Yaw follows the clock rather than chance. Moving without aiming doubles both kicks and being
// airborne doubles them again, so a rifle's pitch kick can reach 0.05 * 4 = 0.2. Crouching halves
// them only on the ground.
Recoil weapons_recoil(int weapon, uint32_t now_ms, uint8_t keys, uint8_t buttons, bool airborne) {
    float yaw = weapons_recoil_yaw(weapon) * ((float)(now_ms % 512) - 255.5f);
    // Flipping the sign in every other 512 ms span joins the ramps into a triangle wave of 1024 ms
    // without jumps. At 600 ms the offset is 88 - 255.5 = -167.5 and bit 9 is set, so the rifle's
    // yaw is -0.01675.
    if (!(now_ms >> 9 & 1)) yaw = -yaw;
    float pitch = weapons_recoil_pitch(weapon);
    const uint8_t moving = PLAYER_KEY_FORWARD | PLAYER_KEY_BACKWARD | PLAYER_KEY_LEFT | PLAYER_KEY_RIGHT;
    if ((keys & moving) && !(buttons & PLAYER_BUTTON_SECONDARY)) yaw *= 2.0f, pitch *= 2.0f;
    if (airborne)
        yaw *= 2.0f, pitch *= 2.0f;
    else if (keys & PLAYER_KEY_CROUCH)
        yaw *= 0.5f, pitch *= 0.5f;
    return Recoil{yaw, pitch};
}

// Fires one shot without checking ammunition or timing; weapons_update does both and takes the
// round afterwards. All pellets share one origin and orientation, and recoil comes after the loop
// so that it affects the next shot and not the remaining pellets.
void weapons_fire() {
    Player* p = local_player();
    if (!p) return;
    const int weapon = p->weapon;
    const int pellets = weapons_pellets(weapon);
    if (pellets <= 0) return;
    const float now = gamestate_now();
    const Vec3 origin = player_view_origin(p);
    for (int n = 0; n < pellets; n++) {
        const Vec3 dir = weapons_spread_apply(p->orientation, weapon, p->input_buttons & PLAYER_BUTTON_SECONDARY, crouching(p));
        const ShotHit hit = weapons_shot_trace(local_player_id, origin, dir, 128.0f);
        // The button state goes out before the orientation and any hit report. It is sent only
        // when changed, so the later pellets of a shotgun blast add nothing here.
        weapons_fire_state_sync();
        if (connected() && weapons_net.orientation) weapons_net.orientation(p->orientation);
        if (hit.type == 2) {
            play_hit(hit);
            if (weapons_net.hit_report) weapons_net.hit_report(hit.player, hit.part);
            weapons_hit_marker_report(hit.part);
        } else if (hit.type == 1 && hit.y > 0.0f) {
            const int x = (int)hit.x, y = (int)hit.y, z = (int)hit.z;
            // True means the block has just broken, so the server gets an edit and no fragments
            // are made here. The layer at y = 1 can reach full damage but no edit is sent for it.
            if (weapons_block_damage_add(x, y, z, weapons_block_damage(weapon), now)) {
                if (y > 1 && weapons_net.block_edit) weapons_net.block_edit(1, x, y, z);
            } else {
                block_fragments(block_colour_at(hit), hit.x + 0.5f, hit.y + 0.5f, hit.z + 0.5f);
            }
            block_dust(block_colour_at(hit), hit.px, hit.py, hit.pz);
        }
        tracer_add(weapon, origin, vecmath_add(vecmath_scale(dir, 8.0f), p->velocity));
    }
    const Recoil r = weapons_recoil(weapon, (uint32_t)(int64_t)(now * 1000.0f), p->input_keys, p->input_buttons,
                                   p->airborne);
    const float oy = p->orientation.y;
    // Fades the sideways kick as the view nears vertical, where turning the yaw would spin the
    // picture. A level view keeps all of it; at oy = 0.9 the factor is sqrt(1 - 0.6561), about
    // 0.59.
    const float lean = 1.0f - oy * oy * oy * oy;
    camera_rot_y += sqrtf(lean > 0.0f ? lean : 0.0f) * r.yaw;
    // Pitch is measured from straight up, so subtracting lifts the view.
    camera_rot_x -= r.pitch;
    camera_clamp_pitch();
    // One wrap is enough, because the largest kick, a shotgun fired while moving in the air, is
    // about 0.2.
    if (camera_rot_y > 6.283f) camera_rot_y -= 6.283f;
    if (camera_rot_y < 0.0f) camera_rot_y += 6.283f;
    effects_sound_local(weapons_shot_sound(weapon));
    casing_add(weapon, p->casing_origin, vecmath_scale(p->casing_direction, 3.5f), p->orientation);
    p->gun_shoot_time = now;
}

namespace {

struct MarkerLook {
    float seconds, gap, length, width, r, g, b;
};
// Body hits white, head hits red and larger, kills red, larger still and longer.
constexpr MarkerLook MARKER_LOOKS[4] = {
    {0.0f, 0, 0, 0, 0, 0, 0},
    {0.2f, 7.0f, 7.0f, 2.0f, 1.0f, 1.0f, 1.0f},
    {0.3f, 9.0f, 10.0f, 3.0f, 1.0f, 0.15f, 0.1f},
    {0.6f, 11.0f, 14.0f, 4.0f, 1.0f, 0.1f, 0.05f},
};

void weapons_hit_marker_show(uint8_t kind, float now) {
    // A kill still showing is not turned back into a plain hit by the next pellet.
    HitMarkerStyle shown;
    if (weapons_hit_marker_style(now, &shown) && weapons_hit_marker.kind > kind) return;
    weapons_hit_marker = HitMarker{kind, now};
}

} // namespace

// False when no marker is set or its time is over, and also for a negative age, which occurs if
// the clock goes back. `out` may be null when only the answer is wanted.
bool weapons_hit_marker_style(float now, HitMarkerStyle* out) {
    if (weapons_hit_marker.kind == HIT_MARKER_NONE || weapons_hit_marker.kind > HIT_MARKER_KILL) return false;
    const MarkerLook& l = MARKER_LOOKS[weapons_hit_marker.kind];
    const float age = now - weapons_hit_marker.time;
    if (!(age >= 0.0f && age < l.seconds)) return false;
    // The last value falls evenly from 1 to 0.4 and then the marker vanishes; a head marker 0.15 s
    // into its 0.3 s stands at 0.7.
    if (out) *out = HitMarkerStyle{l.gap, l.length, l.width, l.r, l.g, l.b, 1.0f - 0.6f * age / l.seconds};
    return true;
}

void weapons_hit_marker_report(int part) {
    weapons_hit_marker_show(part == 1 ? HIT_MARKER_HEAD : HIT_MARKER_BODY, gamestate_now());
    effects_sound_local(SOUND_HITCONFIRM);
}

void weapons_hit_marker_kill() {
    weapons_hit_marker_show(HIT_MARKER_KILL, gamestate_now());
}

// Sends the two mouse-button bits only when they differ from those last sent. They are remembered
// even without a callback, so a callback set later hears of the next change, not of the current
// state.
void weapons_fire_state_sync() {
    const Player* p = local_player();
    if (!p) return;
    const uint8_t fire = p->input_buttons & (PLAYER_BUTTON_PRIMARY | PLAYER_BUTTON_SECONDARY);
    if (fire == weapons_sent_buttons) return;
    if (weapons_net.fire_state) weapons_net.fire_state(fire);
    weapons_sent_buttons = fire;
}

// Local actions need first person, but the replay of other players runs in every camera mode.
// Reloading and firing are alternatives, so the frame that ends a reload does not also shoot.
void weapons_update() {
    Player* p = local_player();
    const float now = gamestate_now();
    if (p && camera_mode == CAMERA_FIRST_PERSON) {
        if (p->tool_raising && now - p->tool_raise_time >= 0.5f) p->tool_raising = 0;
        if (local_reloading) {
            reload_progress(p, now);
        } else if (select_menu == 0 && now - p->tool_lowered_time >= 0.5f &&
                   (p->input_buttons & PLAYER_BUTTON_PRIMARY) && p->held_tool == TOOL_GUN && local_ammo > 0 &&
                   weapons_pellets(p->weapon) > 0) {
            // At most one shot per frame, timed from the last one; a long frame does not make up
            // for missed shots.
            if (now - weapons_last_shot_time >= weapons_fire_delay(p->weapon)) {
                weapons_fire();
                local_ammo--;
                weapons_last_shot_time = now;
            }
        }
        // A grenade held past its fuse goes off in the hand.
        if (p->held_tool != TOOL_GRENADE) grenade_pin_pulled = grenade_press_waiting = false;
        // The fuse counts from this moment and not from the early press, so the wait for the tool
        // costs no fuse time.
        if (grenade_press_waiting && (p->input_buttons & PLAYER_BUTTON_PRIMARY) && grenade_ready(p, now)) {
            grenade_press_waiting = false;
            effects_sound_local(SOUND_PIN);
            p->primary_time = now;
            grenade_pin_pulled = true;
        }
        // The zero fuse and zero velocity leave the grenade at the player's own position. Clearing
        // the pin flag first makes the later button release throw nothing.
        if (grenade_pin_pulled && (p->input_buttons & PLAYER_BUTTON_PRIMARY) && now - p->primary_time > 3.0f &&
            grenade_ready(p, now)) {
            grenade_pin_pulled = false;
            grenade_launch(p, 0.0f, Vec3{0.0f, 0.0f, 0.0f}, now);
            p->primary_time = now;
        }
    }
    weapons_remote_replay();
}

// Repeats shots from the button bits of other players at their weapon's own rate, counting down
// the ammunition in their record. It makes sound, tracers, casings and hit effects, but adds no
// block damage and reports no hits.
void weapons_remote_replay() {
    const float now = gamestate_now();
    for (int i = 0; i < PLAYERS_MAX; i++) {
        Player* p = &players[i];
        if (i == local_player_id || !p->connected || !p->alive || p->held_tool != TOOL_GUN ||
            !(p->input_buttons & PLAYER_BUTTON_PRIMARY) || weapons_pellets(p->weapon) <= 0)
            continue;
        if (!(now - p->gun_shoot_time > weapons_fire_delay(p->weapon)) || p->ammo <= 0) continue;
        p->ammo--;
        effects_sound_player(weapons_shot_sound(p->weapon), i);
        const Vec3 dir = weapons_spread_apply(p->orientation, p->weapon, p->input_buttons & PLAYER_BUTTON_SECONDARY, crouching(p));
        const Vec3 origin = player_view_origin(p);
        const ShotHit hit = weapons_shot_trace(i, origin, dir, 128.0f);
        tracer_add(p->weapon, origin, vecmath_add(vecmath_scale(dir, 8.0f), p->velocity));
        casing_add(p->weapon, p->casing_origin, vecmath_scale(p->casing_direction, 3.5f), p->orientation);
        if (hit.type == 1) {
            block_fragments(block_colour_at(hit), hit.x + 0.5f, hit.y + 0.5f, hit.z + 0.5f);
            block_dust(block_colour_at(hit), hit.px, hit.py, hit.pz);
        } else if (hit.type == 2)
            play_hit(hit);
        p->gun_shoot_time = now;
    }
}

// Pressing fire breaks off a shotgun reload and keeps the shells already loaded. Zeroing the times
// removes the usual 0.5 s wait, so the next update can shoot at once.
void weapons_primary_press() {
    Player* p = local_player();
    if (!p || camera_mode != CAMERA_FIRST_PERSON || p->held_tool != TOOL_GUN) return;
    const float now = gamestate_now();
    if (p->weapon == 2 && local_reloading) {
        local_reloading = false;
        p->tool_use_time = 0.0f;
        p->tool_raising = 0;
        p->tool_lowered_time = 0.0f;
    }
    if (local_ammo == 0 && now - p->tool_use_time >= 0.5f) {
        effects_sound_local(SOUND_EMPTY);
        notice_show("RELOAD", 0xFF, 0.4f);
    }
}

// Toggles aiming. It does nothing in hold-to-aim mode, nor while the tool is being raised or the
// player sprints.
void weapons_aim_press(bool hold_down_sights) {
    Player* p = local_player();
    if (!p || p->held_tool != TOOL_GUN) return;
    if (hold_down_sights || p->tool_raising || (p->input_keys & PLAYER_KEY_SPRINT)) return;
    p->input_buttons ^= PLAYER_BUTTON_SECONDARY;
}

// Called for both press and release. A press pulls the pin and starts the fuse; a release throws
// only if the pin is out. A release before the grenade is ready also cancels a waiting press.
void weapons_grenade_throw(bool release) {
    Player* p = local_player();
    const float now = gamestate_now();
    if (!p) return;
    if (!grenade_ready(p, now)) {
        grenade_press_waiting = !release && p->held_tool == TOOL_GRENADE;
        return;
    }
    grenade_press_waiting = false;
    if (!release) {
        effects_sound_local(SOUND_PIN);
        p->primary_time = now;
        grenade_pin_pulled = true;
        return;
    }
    if (!grenade_pin_pulled) return;
    grenade_pin_pulled = false;
    // Time in the hand comes off the 3 s fuse: held for 1.2 s, it has 1.8 s left. A fuse that is
    // used up becomes 0 and the grenade gets no throwing speed.
    float fuse = 3.0f - (now - p->primary_time);
    if (!(fuse > 0.0f)) fuse = 0.0f;
    const Vec3 velocity = fuse != 0.0f ? vecmath_add(p->orientation, p->velocity) : Vec3{0.0f, 0.0f, 0.0f};
    grenade_launch(p, fuse, velocity, now);
}

// Copies the colour of the block aimed at, the block colour of a player, or the fog colour when
// nothing is hit. The raising animation restarts even though the tool stays the same.
void weapons_color_pick() {
    Player* p = local_player();
    if (!p || p->held_tool != TOOL_BLOCK) return;
    const float now = gamestate_now();
    p->tool_lowered_time = now;
    p->tool_raise_time = now;
    p->tool_raising = 1;
    const ShotHit hit = weapons_aim_trace(local_player_id, 128.0f);
    if (hit.type == 1) {
        const uint32_t c = world_get_color((int)hit.x, (int)hit.y, (int)hit.z);
        effects_init();
        const BlockDamage* e = hashmap_get(block_damage, blockkey_pack((int)hit.x, (int)hit.y, (int)hit.z));
        const int d = e ? e->damage : 0;
        // Damage darkens the picked colour down to a quarter. At 50 damage the factor is 0.625, so
        // a channel of 200 becomes 125.
        const float k = (float)(100 - d) / 100.0f * 0.75f + 0.25f;
        for (int ch = 0; ch < 3; ch++) p->block_color[ch] = (uint8_t)((float)(c >> (8 * ch) & 0xFF) * k);
    } else if (hit.type == 2) {
        memcpy(p->block_color, players[hit.player].block_color, 3);
    } else {
        for (int ch = 0; ch < 3; ch++) {
            // Clamped before the cast, because converting a float outside a byte's range is
            // undefined. A fog value of 0.5 gives 127.
            float v = fog_color[ch] * 255.0f;
            p->block_color[ch] = (uint8_t)(v < 0.0f ? 0.0f : v > 255.0f ? 255.0f : v);
        }
    }
    if (weapons_net.block_color) weapons_net.block_color();
}

// Finds the nearest body under the camera's centre, without testing blocks in between.
// weapons_aim_player keeps its old slot when nobody is hit, so it means something only while
// weapons_aim_part is not -1.
void weapons_aim_update(float render_distance) {
    weapons_aim_part = -1;
    weapons_aim_distance = NO_HIT;
    const Vec3 o = camera_position, d = camera_direction();
    const float now = gamestate_now();
    const float reach = render_distance + 2.0f;
    for (int i = 0; i < PLAYERS_MAX; i++) {
        const Player& t = players[i];
        if (i == local_player_id || !t.connected || !t.alive || t.team == TEAM_SPECTATOR) continue;
        const float hx = t.position.x - o.x, hz = t.position.z - o.z;
        if (hx * hx + hz * hz > reach * reach) continue;
        int part;
        float dist;
        if (weapons_body_trace(&t, i, o, d, now, &part, &dist) && dist < weapons_aim_distance) {
            weapons_aim_part = part;
            weapons_aim_distance = dist;
            weapons_aim_player = i;
        }
    }
}
