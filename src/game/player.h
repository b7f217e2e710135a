// The player table and movement: one record per server slot, the fixed 1/60 s movement step that
// moves every connected player through the map (walking, crouching, jumping, one-block climbs,
// water, falling, corpses), the per-frame sampling of the local player's keys and view, and the
// easing of remote players' drawn view direction. Main thread only.
//
// Frames: records hold the program frame (y up). The living step works in the physics frame,
// physics (px, py, pz) = program (x, z, 63 - y), where pz grows downward and the position sits at
// eye level: a standing body spans pz - 0.45 .. pz + 2.25, a crouching one pz - 0.45 .. pz + 1.35,
// and either is 0.9 wide.
#pragma once

#include "base/vecmath.h"
#include "rules/movement.h"

#include <cstdint>

constexpr int PLAYERS_MAX = 256;

enum PlayerTool : uint8_t { TOOL_SPADE = 0, TOOL_BLOCK = 1, TOOL_GUN = 2, TOOL_GRENADE = 3 };


constexpr uint8_t TEAM_SPECTATOR = 255;

struct Player {
    char name[17];
    Vec3 position;             // body anchor at eye level
    Vec3 orientation;          // unit view direction
    Vec3 orientation_smoothed; // lagging view direction for drawing and the follow cameras; not unit
    Vec3 casing_origin;
    Vec3 casing_direction;
    float gun_shoot_time;
    int32_t ammo;
    int32_t ammo_reserve;
    float spade_use_time;
    uint8_t spade_used;
    uint8_t spade_use_type; // 1 light, 2 heavy
    int32_t score;
    uint8_t team;      // 0, 1, or TEAM_SPECTATOR
    uint8_t weapon;    // 0 rifle, 1 SMG, 2 shotgun
    uint8_t held_tool; // PlayerTool
    uint8_t alive;
    uint8_t connected;
    float tool_use_time;
    float tool_lowered_time;
    float tool_raise_time;
    uint8_t tool_raising;
    uint8_t block_color[3]; // R, G, B
    uint8_t input_keys;     // PlayerKey bits
    uint8_t input_buttons;  // PlayerButton bits
    float primary_time;
    float secondary_time;
    uint8_t jump_requested;
    uint8_t airborne;
    uint8_t wading;
    float climb_time;
    Vec3 velocity; // blocks per 1/32 s
    Vec3 eye;      // position copy of the last step, lowered for 0.25 s after a climb
    float footstep_time;
    float step_time;
    uint8_t step_phase; // walk-animation phase, 0 or 1
};

// A slot's name, team and weapon live for the connection; everything else of it for one map.
extern Player players[PLAYERS_MAX];
extern int local_player_id;
// Program-frame height at which the first-person tool model is drawn.
extern float local_view_height;


// One movement step of 1/60 s for one slot at time `now` (living or corpse branch by `alive`):
// movement_step or movement_corpse_step (rules/movement.h) on the world's map; returns the
// PlayerStepSound bits of the sounds it asks for.
uint32_t player_step(Player* p, float now);

// The fixed 1/60 s step: player_step for every connected slot in slot order, the sounds they ask
// for, local_view_height for the local slot, then the grenade step.
void player_tick_all();

// What the local player's controls say on one variable step.
struct PlayerControls {
    bool chat_open;
    bool forward, backward, left, right;
    bool jump, crouch, sneak, sprint;
    bool primary, secondary; // mouse buttons
    bool hold_down_sights;   // setting
    float rot_x, rot_y;      // camera pitch from straight up, and yaw
};

// The local sampling applied to one record: key and button bits, crouching and standing up,
// jumping, tool lowering, and the view direction eased toward the camera angles. `view_height`
// is local_view_height, updated in place.
void player_apply_controls(Player* p, const PlayerControls* c, float dt, float now, float* view_height);

// Samples the actions, mouse buttons, chat line and camera angles and applies them to the local
// slot (after the tool auto-switch). Called while the camera is in first-person mode.
void player_local_update(float dt);

// A press of the primary button shorter than a frame is over before the frame samples the button.
// player_latch_press (the screen's button callback, in first person) holds it down for the game
// until a frame has sampled it; player_latch_seen, after the frame's firing and digging, lets it
// go. So a click fires, digs or places exactly once, however short it is.
void player_latch_press();
void player_latch_seen();

// Eases orientation_smoothed of every connected slot but the local one toward its orientation.
void player_smooth_remote(float dt);

// Grey, the block colour a slot starts with (0x6F each of R, G and B).
constexpr uint8_t PLAYER_START_BLOCK_GREY = 111;
// A new life of a slot: motion, the jump request, ground and water contact, keys and buttons
// cleared; who the player is (name, team, weapon, score, colour) is kept.
void player_reset(Player* p);
// A new map: every slot is empty, holds the gun and the start grey, and nothing of its motion,
// input, score or tool use stays; name, team and weapon are kept for the server's next
// announcements. local_view_height goes back to 0.
void player_table_reset_map();
// A new connection or none: every slot as before any server announced a player, name, team and
// weapon included, then as after a map start.
void player_table_reset_connection();

// Where a player looks from: eye + (0, 1.1, 0) standing, + (0, 1.05, 0) crouching (program frame).
Vec3 player_view_origin(const Player* p);

// The sound module's player lookup (sound_set_player_lookup): position and velocity of a
// connected slot, so footsteps follow their player.
bool player_sound_lookup(int slot, float position[3], float velocity[3]);

// Seams to modules of the game simulation that depend on this one; unset means nothing to do.
extern void (*player_tool_auto_switch)(); // the tool auto-switch run first in local sampling
extern void (*player_grenades_tick)();    // the grenade step run after the players' step

// Angles in degrees of the first leg's walk swing, about the body's x axis and then its z axis; the
// second leg swings the opposite way. The model is drawn and its leg hit boxes placed with these.
struct LegSwing {
    float x, z;
};
LegSwing player_leg_swing(const Player* p, float now);
