// One player's voxel model: head, torso, legs swinging with the walk, arms with the held tool (and
// the first-person extras of the local view: bob, recoil, spade swing, grenade wind-up), dead
// bodies, name tags over players seen from the free spectator camera, and a carried intel. Drawing
// the gun also records where that player's spent casings leave it. Main thread only.
#pragma once

#include "game/player.h"

// Draws slot `id` (or, with id -1, a record of no slot, as the team selection does) under the
// current matrix_model.
void player_render(Player* p, int id);

// The name tag's scale factor for a tag this far (blocks) from the camera: 1 from 8 blocks on,
// shrinking in proportion nearer, so that its size on the screen stays bounded; 0 at the camera.
float playerdraw_name_tag_scale(float distance);


// Seconds between shots of a weapon (0 rifle, 1 SMG, 2 shotgun), and how far the first-person gun
// kicks back right after a shot; 0 for any other weapon.
float weapon_fire_interval(int weapon);
float weapon_recoil_distance(int weapon);

// One model of the tool bar that appears after a tool switch.
struct ToolBarSlot {
    int tool;    // PlayerTool
    float x, y;  // placement before the centring, in overlay units
    float scale; // 1.5 for the held tool
};
// The slots shown for the held tool and what the player has left: the spade always, the block with
// blocks, the gun with rounds in the magazine or the reserve, the grenade with grenades. Returns the
// number written (at most 4), in slot order.
int tool_bar_slots(int held_tool, int blocks, int ammo, int grenades, ToolBarSlot out[4]);
