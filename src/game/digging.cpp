#include "game/digging.h"

#include "rules/blockline.h"
#include "game/building.h"
#include "game/camera.h"
#include "game/effects.h"
#include "game/gamestate.h"
#include "game/player.h"
#include "game/tools.h"
#include "game/weapons.h"
#include "rules/frame.h"
#include "sound/sound.h"
#include "world/world.h"

#include <cmath>

DigNet dig_net = {nullptr, nullptr};

namespace {

// A press that came while the spade or the block tool was still coming up after a switch: the
// view model is up 0.5 s after the switch, yet the tool is usable only once 0.5 s have passed
// since tool_use_time, which the switch set 0.3 s ahead. Instead of being lost, such a press acts
// once on the first frame the tool is usable, unless the player switched tools (even back to the
// same one) or left the first-person view (died) meanwhile.
struct WaitingPress {
    uint8_t buttons;         // PLAYER_BUTTON_PRIMARY (spade, block) and/or _SECONDARY (block drag)
    bool secondary_released; // the drag's release came too, before the tool was usable
    uint8_t tool;
    float switch_time;       // local_tool_switch_time of the switch it waits out
};
WaitingPress waiting = {};

constexpr uint8_t BUTTONS = PLAYER_BUTTON_PRIMARY | PLAYER_BUTTON_SECONDARY;
constexpr int BLOCKS_MAX = 50;

Player* local_player() {
    return local_player_id >= 0 && local_player_id < PLAYERS_MAX ? &players[local_player_id] : nullptr;
}

void play_hitground(const ShotHit& hit) { effects_sound_at(SOUND_HITGROUND, hit.x + 0.5f, hit.y + 0.5f, hit.z + 0.5f); }

void light_swing(int slot, Player* p, float now, bool local) {
    const ShotHit hit = weapons_aim_trace(slot, 4.0f);
    if (hit.type == 0 || (hit.type == 1 && hit.y <= 0.0f)) {
        effects_sound_player(SOUND_WOOSH, slot);
    } else if (hit.type == 2) {
        effects_sound_player(SOUND_WHACK, slot);
        const Player& t = players[hit.player];
        const float h = hit.part == 1 ? 1.0f : hit.part == 2 ? 0.25f : hit.part == 3 ? -1.0f : 0.0f;
        particle_burst(0x0000FF, t.eye.x, t.eye.y + h, t.eye.z, 3.5f, 0.4f);
        if (local) weapons_fire_state_sync();
        if (local && weapons_net.hit_report) weapons_net.hit_report(hit.player, 4);
        if (local) weapons_hit_marker_report(4);
    } else {
        play_hitground(hit);
        const int x = (int)hit.x, y = (int)hit.y, z = (int)hit.z;
        if (local && weapons_block_damage_add(x, y, z, 50, now)) {
            if (y > 1 && dig_net.block_edit) {
                weapons_fire_state_sync();
                dig_net.block_edit(1, x, y, z);
                if (local_blocks < BLOCKS_MAX) local_blocks++;
            }
        } else {
            block_fragments(world_get_color(x, y, z), hit.x + 0.5f, hit.y + 0.5f, hit.z + 0.5f);
        }
    }
    p->spade_used = 1;
    p->spade_use_type = 1;
    p->spade_use_time = now;
}

void heavy_swing(int slot, Player* p, float now, bool local) {
    // The first second of a held button only winds up.
    if (p->spade_used) {
        const ShotHit hit = weapons_aim_trace(slot, 4.0f);
        if (hit.type == 1 && hit.y > 1.0f) {
            play_hitground(hit);
            if (local && dig_net.block_edit) {
                weapons_fire_state_sync();
                dig_net.block_edit(2, (int)hit.x, (int)hit.y, (int)hit.z);
            }
        } else {
            effects_sound_player(SOUND_WOOSH, slot);
        }
    }
    p->spade_used = 1;
    p->spade_use_type = 2;
    p->spade_use_time = now;
}

bool tool_usable(const Player* p, float now) { return now - p->tool_use_time >= 0.5f; }

// The tool in hand is held back by the last switch, not by its own use (a switch sets
// tool_use_time 0.3 s ahead; nothing uses the spade or the block tool before it is usable).
bool held_back_by_switch(const Player* p, float now) {
    return !tool_usable(p, now) && now - local_tool_switch_time < 0.8f;
}

void wait_for_tool(const Player* p, uint8_t button) {
    if (!waiting.buttons || waiting.tool != p->held_tool || waiting.switch_time != local_tool_switch_time)
        waiting = WaitingPress{0, false, p->held_tool, local_tool_switch_time};
    waiting.buttons |= button;
    if (button & PLAYER_BUTTON_SECONDARY) waiting.secondary_released = false;
}

// The waiting press, dropped when it can no longer act and handed out (once) when the tool is
// usable; until then, and when there is none, an empty record. Presses that came during one wait
// make one press.
WaitingPress waiting_due(const Player* p, float now) {
    if (!waiting.buttons) return WaitingPress{};
    if (!p || !p->alive || camera_mode != CAMERA_FIRST_PERSON || p->held_tool != waiting.tool ||
        local_tool_switch_time != waiting.switch_time) {
        waiting = WaitingPress{};
        return waiting;
    }
    if (!tool_usable(p, now)) return WaitingPress{};
    const WaitingPress due = waiting;
    waiting = WaitingPress{};
    return due;
}

void spade_rules(int slot, uint8_t owed_buttons) {
    if (slot < 0 || slot >= PLAYERS_MAX) return;
    Player* p = &players[slot];
    if (!p->connected || p->team == TEAM_SPECTATOR) return;
    const float now = gamestate_now();
    const uint8_t buttons = p->input_buttons | owed_buttons;
    if (!(buttons & BUTTONS)) {
        p->spade_used = 0;
        if (p->spade_use_type == 1)
            p->spade_use_type = 0;
        else if (p->spade_use_type == 2)
            p->spade_use_time = 0.0f; // the next heavy swing may start at once
        return;
    }
    if (!p->alive || p->held_tool != TOOL_SPADE || !tool_usable(p, now)) return;
    const bool local = slot == local_player_id;
    if (buttons & PLAYER_BUTTON_PRIMARY) {
        if (now - p->spade_use_time > 0.2f) light_swing(slot, p, now, local);
    } else if (now - p->spade_use_time > 1.0f) {
        heavy_swing(slot, p, now, local);
    }
}

void block_place_rules(uint8_t owed_buttons) {
    Player* p = local_player();
    if (!p || !p->connected || !p->alive || camera_mode != CAMERA_FIRST_PERSON || p->held_tool != TOOL_BLOCK ||
        !((p->input_buttons | owed_buttons) & PLAYER_BUTTON_PRIMARY))
        return;
    const float now = gamestate_now();
    if (!tool_usable(p, now) || local_blocks == 0) return;
    int32_t c[3];
    if (!placement_cell(c)) return;
    // Never inside the player's own two cells.
    const int cx = (int)floorf(camera_position.x), cy = (int)floorf(camera_position.y),
              cz = (int)floorf(camera_position.z);
    if (c[0] == cx && c[2] == cz && (c[1] == cy || c[1] == cy - 1)) return;
    p->tool_use_time = now;
    local_blocks--;
    weapons_fire_state_sync();
    if (dig_net.block_edit) dig_net.block_edit(0, c[0], c[1], c[2]);
}

} // namespace

void spade_update(int slot) { spade_rules(slot, 0); }

bool placement_cell(int32_t out[3]) {
    RayHit hit;
    if (!ray_march(0, camera_position, camera_direction(), &hit) || hit.y <= 1) return false;
    const float dx = (float)hit.x - camera_position.x, dy = (float)hit.y - camera_position.y,
                dz = (float)hit.z - camera_position.z;
    if (!(dx * dx + dy * dy + dz * dz < 25.0f)) return false;
    out[0] = hit.x;
    out[1] = hit.y;
    out[2] = hit.z;
    return true;
}

void block_place_update() { block_place_rules(0); }

void digging_primary_press() {
    Player* p = local_player();
    const float now = gamestate_now();
    if (p && p->alive && camera_mode == CAMERA_FIRST_PERSON &&
        (p->held_tool == TOOL_SPADE || p->held_tool == TOOL_BLOCK) && held_back_by_switch(p, now))
        wait_for_tool(p, PLAYER_BUTTON_PRIMARY);
}

void block_drag_press() {
    Player* p = local_player();
    block_drag_active = false;
    if (!p || !p->alive || p->held_tool != TOOL_BLOCK) return;
    const float now = gamestate_now();
    if (!tool_usable(p, now)) {
        if (camera_mode == CAMERA_FIRST_PERSON && held_back_by_switch(p, now)) wait_for_tool(p, PLAYER_BUTTON_SECONDARY);
        return;
    }
    int32_t c[3];
    if (!placement_cell(c)) return;
    block_drag_active = true;
    for (int k = 0; k < 3; k++) block_drag_start[k] = c[k];
}

void block_drag_release() {
    if (!block_drag_active) {
        if (waiting.buttons & PLAYER_BUTTON_SECONDARY) waiting.secondary_released = true;
        return;
    }
    block_drag_active = false;
    Player* p = local_player();
    int32_t c[3];
    if (!p || !p->alive || p->held_tool != TOOL_BLOCK || !placement_cell(c)) return;
    const int32_t* s = block_drag_start;
    // The line is counted in the map frame, as the server walks it.
    MapBlock line[BLOCK_LINE_MAX];
    const int n = block_line(MapBlock{s[0], s[2], frame_wire_z(s[1])}, MapBlock{c[0], c[2], frame_wire_z(c[1])}, line);
    if (n > local_blocks) {
        notice_show("Not enough blocks", 0x0000FF, 1.0f);
        return;
    }
    local_blocks = (uint8_t)(local_blocks - n);
    p->tool_use_time = gamestate_now();
    if (dig_net.build_line) dig_net.build_line(s[0], s[1], s[2], c[0], c[1], c[2]);
}

void digging_update() {
    const WaitingPress owed = waiting_due(local_player(), gamestate_now());
    const uint8_t owed_primary = owed.buttons & PLAYER_BUTTON_PRIMARY;
    for (int i = 0; i < PLAYERS_MAX; i++)
        if (players[i].connected && players[i].team != TEAM_SPECTATOR)
            spade_rules(i, i == local_player_id ? owed_primary : 0);
    block_place_rules(owed_primary);
    // The drag the press would have started, and its end when the release came in the wait too.
    if (owed.buttons & PLAYER_BUTTON_SECONDARY) {
        block_drag_press();
        if (owed.secondary_released) block_drag_release();
    }
}

void digging_reset() { waiting = WaitingPress{}; }
