/*
 * Handles the local player's tool choice and the start of a gun reload. Tool keys, the wheel and
 * the last-tool key write held_tool in the player's record and then call tool_switch_timing, which
 * restarts the timers that hold back firing and drive the raising animation. tools_init hooks
 * tool_auto_switch into the local player's update, where it moves on from a tool that has run out.
 * A reload is only begun here: the flag and start time are set and the server is told, while the
 * rounds are moved later by weapons_update.
 */
#include "game/tools.h"

#include "game/camera.h"
#include "game/gamestate.h"
#include "game/player.h"
#include "net/network.h"
#include "net/packets.h"
#include "sound/sound.h"

uint8_t local_previous_tool = TOOL_GUN;
bool local_reloading = false;
float local_reload_time = 0.0f;
// So far in the past that the hidden-model and tool-bar checks are both false until a first switch
// happens.
float local_tool_switch_time = -3.4028235e38f;

namespace {

constexpr int MAGAZINE[3] = {10, 30, 6};
constexpr int RESERVE[3] = {50, 120, 48};
// Indexed by weapon without a check of its own; weapon_reload_start gets here only after a nonzero
// magazine size has shown the weapon to be 0..2.
constexpr int RELOAD_SOUND[3] = {SOUND_SEMIRELOAD, SOUND_SMGRELOAD, SOUND_SHOTGUNRELOAD};

// Null while there is no valid local slot, so callers test the result before they touch the
// record.
Player* local_player() {
    if (local_player_id < 0 || local_player_id >= PLAYERS_MAX) return nullptr;
    return &players[local_player_id];
}

bool has_ammo() {
    return (int)local_ammo + (int)local_ammo_reserve > 0;
}

// A tool picked with nothing left in it is put away again at once by the automatic switch, so the
// player is told why it is not in hand (a map opened from a file, for one, gives the guns no
// ammunition).
void tell_if_empty(int tool) {
    const char* why = tool == TOOL_GUN && !has_ammo()               ? "No ammunition"
                      : tool == TOOL_GRENADE && local_grenades == 0 ? "No grenades"
                      : tool == TOOL_BLOCK && local_blocks == 0     ? "No blocks"
                                                                    : nullptr;
    if (why) notice_show(why, 0x0000FF, 1.5f); // red, 0x00BBGGRR
}

} // namespace

void tools_reset() {
    local_previous_tool = TOOL_GUN;
    local_reloading = false;
    local_reload_time = 0.0f;
    local_tool_switch_time = -3.4028235e38f;
}

int weapon_magazine_size(int weapon) {
    return weapon >= 0 && weapon < 3 ? MAGAZINE[weapon] : 0;
}
int weapon_reserve_size(int weapon) {
    return weapon >= 0 && weapon < 3 ? RESERVE[weapon] : 0;
}

void tools_init() {
    player_tool_auto_switch = tool_auto_switch;
}

bool tool_view_model_hidden(float now) {
    return now - local_tool_switch_time < 0.3f;
}

bool tool_bar_shown(float now) {
    return now - local_tool_switch_time < 0.5f;
}

// The times set ahead of now lengthen later waits. A grenade needs now - tool_use_time >= 0.5, so
// after a switch at 10.0 (tool_use_time 10.3) it is ready at 10.8. The gun waits 0.5 s on
// tool_lowered_time, and weapons_update clears tool_raising after the same 0.5 s.
void tool_switch_timing() {
    Player* p = local_player();
    if (!p) return;
    float now = gamestate_now();
    local_tool_switch_time = now;
    if (p->input_buttons & PLAYER_BUTTON_PRIMARY) p->primary_time = now + 0.8f;
    if (p->input_buttons & PLAYER_BUTTON_SECONDARY) p->secondary_time = now + 0.8f;
    p->tool_lowered_time = now;
    p->tool_raise_time = now;
    p->tool_raising = 1;
    p->tool_use_time = now + 0.3f;
}

void tool_select(int tool) {
    Player* p = local_player();
    if (!p || tool < TOOL_SPADE || tool > TOOL_GRENADE || p->held_tool == tool) return;
    // Must be saved before held_tool is overwritten, or the last-tool key would lead back to the
    // new tool.
    local_previous_tool = p->held_tool;
    p->held_tool = (uint8_t)tool;
    sound_play_local(SOUND_SWITCH);
    tool_switch_timing();
    tell_if_empty(tool);
}

void tool_last() {
    Player* p = local_player();
    if (!p) return;
    uint8_t held = p->held_tool;
    p->held_tool = local_previous_tool;
    local_previous_tool = held;
    tool_switch_timing();
    tell_if_empty(p->held_tool);
}

// Wheel up runs gun, block, spade, grenade, gun; wheel down runs the other way. The result can
// itself be empty: up from the spade without grenades gives the gun even with no rounds, and
// tool_auto_switch then moves on.
int tool_wheel_target(int held, double dy) {
    if (dy > 0) {
        switch (held) {
        case TOOL_SPADE:
            return local_grenades > 0 ? TOOL_GRENADE : TOOL_GUN;
        case TOOL_BLOCK:
            return TOOL_SPADE;
        case TOOL_GUN:
            return local_blocks > 0 ? TOOL_BLOCK : TOOL_SPADE;
        case TOOL_GRENADE:
            return has_ammo() ? TOOL_GUN : TOOL_BLOCK;
        default:
            return held;
        }
    }
    if (dy < 0) {
        switch (held) {
        case TOOL_SPADE:
            return local_blocks > 0     ? TOOL_BLOCK
                   : has_ammo()         ? TOOL_GUN
                   : local_grenades > 0 ? TOOL_GRENADE
                                        : TOOL_SPADE;
        case TOOL_BLOCK:
            return has_ammo() ? TOOL_GUN : local_grenades > 0 ? TOOL_GRENADE : TOOL_SPADE;
        case TOOL_GUN:
            return local_grenades > 0 ? TOOL_GRENADE : TOOL_SPADE;
        case TOOL_GRENADE:
            return TOOL_SPADE;
        default:
            return held;
        }
    }
    return held;
}

void tools_on_scroll(double dy) {
    Player* p = local_player();
    if (!p || camera_mode != CAMERA_FIRST_PERSON) return;
    int next = tool_wheel_target(p->held_tool, dy);
    if (next == p->held_tool) return;
    // A quick flick through several tools keeps the one held before the flick as the previous.
    if (!p->tool_raising) local_previous_tool = p->held_tool;
    p->held_tool = (uint8_t)next;
    sound_play_local(SOUND_SWITCH);
    tool_switch_timing();
}

// Each step records the tool it leaves. With no grenades and no rounds but some blocks, the
// grenade goes to the gun and then to the block, and the previous tool ends up as the gun. The
// spade never runs out, so it ends the chain.
void tool_auto_switch() {
    Player* p = local_player();
    if (!p) return;
    // Each tool hands on to the next one at most once, so three steps end every chain.
    for (int i = 0; i < 3; i++) {
        int next;
        if (p->held_tool == TOOL_GRENADE && local_grenades == 0)
            next = TOOL_GUN;
        else if (p->held_tool == TOOL_GUN && !has_ammo())
            next = TOOL_BLOCK;
        else if (p->held_tool == TOOL_BLOCK && local_blocks == 0)
            next = TOOL_SPADE;
        else
            return;
        local_previous_tool = p->held_tool;
        p->held_tool = (uint8_t)next;
        tool_switch_timing();
    }
}

bool weapon_reload_start() {
    Player* p = local_player();
    if (!p || p->held_tool != TOOL_GUN || local_reloading) return false;
    int capacity = weapon_magazine_size(p->weapon);
    int reserve = local_ammo_reserve;
    int room = capacity - (int)local_ammo;
    // The smallest of reserve, capacity and free room decides whether anything can be loaded. A
    // rifle at 4 of 10 with 3 in reserve gives min(3, 10, 6) = 3, so the reload starts; a full
    // magazine gives 0 and it does not.
    int moved = reserve < capacity ? reserve : capacity;
    if (room < moved) moved = room;
    if (capacity == 0 || reserve <= 0 || moved <= 0) return false;

    local_reloading = true;
    local_reload_time = gamestate_now();
    sound_play_local(RELOAD_SOUND[p->weapon]);

    // The counts are still those from before the reload, since reload_progress changes them only
    // once its time has passed.
    PacketAmmoReload reload{(uint8_t)local_player_id, local_ammo, local_ammo_reserve};
    uint8_t payload[8];
    int length = packet_encode_AmmoReload(reload, payload, sizeof payload);
    if (length > 0) network_send(PACKET_AMMO_RELOAD, payload, length);
    return true;
}
