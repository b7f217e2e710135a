// The local player's tools: choosing one with the tool keys, the mouse wheel and the last-tool key,
// the automatic switch away from a tool that ran out, and the start of a gun reload. The reload's
// progress belongs to the per-frame weapon update. Main thread only.
#pragma once

#include <cstdint>

// Per map (tools_reset).
extern uint8_t local_previous_tool; // the tool held before the last switch
extern bool local_reloading;        // a reload is running
extern float local_reload_time;     // start of the reload (of the current shell for the shotgun)
// When the local player last really changed tools. A reload, the end of a sprint and a colour pick
// restart the raising animation (tool_raise_time) too, so that time cannot tell a switch apart.
extern float local_tool_switch_time;

// The first-person model is left out for the 0.3 s after a real tool switch only; a reload or a
// sprint draws it lowered instead. The tool bar shows for the 0.5 s after a real switch.
bool tool_view_model_hidden(float now);
bool tool_bar_shown(float now);

// Magazine size and reserve on spawn of a weapon (0 rifle, 1 SMG, 2 shotgun); 0 for any other.
int weapon_magazine_size(int weapon);
int weapon_reserve_size(int weapon);

// Points player_tool_auto_switch at tool_auto_switch. Called once at start-up.
void tools_init();
// Per map: no reload running, the gun as the previous tool.
void tools_reset();

// The effects every switch has on the local player: the fire timers held back by 0.8 s for the
// buttons that are down, the lowering and raising animation restarted, use blocked for 0.3 s.
void tool_switch_timing();

// The tool keys: when `tool` (0..3) is not the one held, remember the held one as the previous
// tool, take the new one, play the switch sound and apply the switch timing. A tool with nothing
// left in it (a gun without ammunition, no grenades, no blocks) is still taken, for the automatic
// switch to put away, and the notice says why ("No ammunition", "No grenades", "No blocks").
void tool_select(int tool);

// The last-tool key: exchanges the held and the previous tool and applies the timing, silently
// but for the same notice when the tool taken is empty.
void tool_last();

// The tool the wheel moves to from `held` (positive dy up, negative down), skipping at most one
// empty neighbour; `held` itself when nothing is there to switch to.
int tool_wheel_target(int held, double dy);

// The mouse wheel in first person: switches to tool_wheel_target with the switch sound. The
// previous tool is kept while the last switch is still raising the new tool.
void tools_on_scroll(double dy);

// Away from a tool that ran out: grenades to the gun, the gun to the block, the block to the spade,
// as far as needed, with the switch effects but no sound. Run first in the local player's update.
void tool_auto_switch();

// The reload key: with the gun held, no reload running and rounds to move from the reserve into
// the magazine, starts the reload, plays the weapon's reload sound and sends PacketAmmoReload with
// the counts before the reload. True when a reload started.
bool weapon_reload_start();
