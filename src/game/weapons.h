// The guns and what every aiming query hits: the shot trace through blocks and the body-part boxes
// of players, the spread generator, local firing with its reload progress, recoil and reports, the
// replay of remote players' shots, aiming, the grenade throw, block damage and colour picking.
// Hit detection runs here, on the shooter's side; the server decides damage and deaths. Program
// frame. Main thread only.
#pragma once

#include "game/effects.h"
#include "game/player.h"

#include <cstdint>

// The shooter's hit marker around the crosshair. It follows what this client reported (a hit
// report sent), not what the server made of it: servers tell nothing of a hit short of a kill, and
// the report is what a player needs at once. A kill the server reports for the local player's
// shot shows a stronger marker.
enum HitMarkerKind : uint8_t { HIT_MARKER_NONE, HIT_MARKER_BODY, HIT_MARKER_HEAD, HIT_MARKER_KILL };
struct HitMarker {
    uint8_t kind;
    float time; // when it was shown
};
extern HitMarker weapons_hit_marker;
// How the marker looks at `now`: four ticks at `gap` pixels from the middle, each `length` by
// `width`, in r, g, b with `alpha`. False when no marker shows.
struct HitMarkerStyle {
    float gap, length, width;
    float r, g, b, alpha;
};
bool weapons_hit_marker_style(float now, HitMarkerStyle* out);
// A hit report was sent for body part `part` (1 the head): the marker and the confirmation sound.
void weapons_hit_marker_report(int part);
// The server reported a kill by the local player's weapon or spade.
void weapons_hit_marker_kill();

// Per-weapon values (0 rifle, 1 SMG, 2 shotgun); 0 for any other weapon number.
float weapons_fire_delay(int weapon);
int weapons_pellets(int weapon);
int weapons_block_damage(int weapon);
float weapons_spread(int weapon);
float weapons_recoil_pitch(int weapon);
float weapons_recoil_yaw(int weapon);
int weapons_shot_sound(int weapon); // a SoundSample, or -1

// What the shooting code tells the server. The app points these at the packet senders; unset ones
// send nothing. Block positions are in the program frame (the sender converts to wire axes).
struct WeaponNet {
    bool (*connected)();
    void (*hit_report)(int target, int part);
    void (*block_edit)(int action, int x, int y, int z);
    void (*fire_state)(uint8_t buttons);
    void (*orientation)(Vec3 orientation);
    void (*grenade_throw)(float fuse, Vec3 position, Vec3 velocity);
    void (*block_color)();
};
extern WeaponNet weapons_net;

// Per map (weapons_reset): the local shots and what was told of them, the aim target.
extern float weapons_last_shot_time;
// The two fire bits the server was last told: the one record of the firing code, the spade, the
// block tool and the periodic sends alike, so that none of them believes a state it never sent.
extern uint8_t weapons_sent_buttons;
// Sends the local player's fire bits when they differ from weapons_sent_buttons. Servers count a
// hit or a block edit only while the shooter's latest fire state has the primary bit, so every hit
// report and block edit is preceded by this call in the same frame.
void weapons_fire_state_sync();
// The remote player under the crosshair this frame: part -1 for none.
extern int weapons_aim_part;
extern float weapons_aim_distance;
extern int weapons_aim_player;

// Nearest body part of `target` (connected, alive) along o + t d: false when none is hit, else the
// part code (0 torso, 1 head, 2 arms, 3 legs) and the distance. Placed as the model is drawn.
bool weapons_body_trace(const Player* target, int slot, Vec3 o, Vec3 d, float now, int* part, float* distance);

// Nearest block or body part along the ray within `range`; `exclude` is a slot left out (-1 none).
ShotHit weapons_shot_trace(int exclude, Vec3 o, Vec3 d, float range);
// weapons_shot_trace from a player's view origin along its view (the camera's for the local player).
ShotHit weapons_aim_trace(int player, float range);

// The spread generator: state = state * 214013 + 2531011, output (state >> 16) & 0x7FFF. Its
// state starts at 1 and runs on across shots.
extern uint32_t weapons_spread_state;
int weapons_spread_next();
// A pellet's direction: each component gets spread * (r1 - r2) / 16383, halved while aiming and
// halved again while crouching (not with the shotgun). Not normalised again.
Vec3 weapons_spread_apply(Vec3 direction, int weapon, bool aiming, bool crouching);

// Adds `amount` to a block's damage (clamped at 100, time = now). True when this hit completes
// the block and a destroy report is due (the last one is more than 5 s ago); the report time is
// then set. A block at y = 0 takes no damage.
bool weapons_block_damage_add(int x, int y, int z, int amount, float now);

// The recoil of one shot as camera angle changes, for the shot at `now_ms` milliseconds.
struct Recoil {
    float yaw, pitch;
};
Recoil weapons_recoil(int weapon, uint32_t now_ms, uint8_t keys, uint8_t buttons, bool airborne);

// Per map: no shot fired yet, no fire state sent, nothing under the crosshair.
void weapons_reset();

// One local shot: every pellet traced, reported and drawn, then recoil, the shot sound, a casing.
void weapons_fire();
// Per frame: the raising of a tool ends, the reload moves rounds, the held button fires, a grenade
// held past its fuse goes off, and remote players' shots are replayed.
void weapons_update();
// Replays the shots of remote players whose primary button is down (sounds, tracers, particles).
void weapons_remote_replay();

// The primary button pressed in first person: cancels a shotgun reload; with an empty magazine
// clicks and shows "RELOAD".
void weapons_primary_press();
// The secondary button pressed with the gun: toggles the aim bit unless sights are held down by the
// setting, the tool is raising or the player sprints.
void weapons_aim_press(bool hold_down_sights);

// The local grenade: the press pulls the pin, the release throws (fuse 3 s less the time held).
void weapons_grenade_throw(bool release);

// The colour-sample key with the block tool: the colour of what the view points at.
void weapons_color_pick();

// The remote players' part under the camera ray, for the HUD (called while the world is drawn).
void weapons_aim_update(float render_distance);
