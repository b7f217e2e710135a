#include "game/digging.h"

#include "rules/blockline.h"
#include "game/building.h"
#include "game/camera.h"
#include "game/effects.h"
#include "game/gamestate.h"
#include "game/player.h"
#include "game/weapons.h"
#include "rules/frame.h"
#include "sound/sound.h"
#include "world/world.h"

#include <cmath>

DigNet dig_net = {nullptr, nullptr};

namespace {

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

} // namespace

void spade_update(int slot) {
    if (slot < 0 || slot >= PLAYERS_MAX) return;
    Player* p = &players[slot];
    if (!p->connected || p->team == TEAM_SPECTATOR) return;
    const float now = gamestate_now();
    if (!(p->input_buttons & BUTTONS)) {
        p->spade_used = 0;
        if (p->spade_use_type == 1)
            p->spade_use_type = 0;
        else if (p->spade_use_type == 2)
            p->spade_use_time = 0.0f; // the next heavy swing may start at once
        return;
    }
    if (!p->alive || p->held_tool != TOOL_SPADE || now - p->tool_use_time < 0.5f) return;
    const bool local = slot == local_player_id;
    if (p->input_buttons & PLAYER_BUTTON_PRIMARY) {
        if (now - p->spade_use_time > 0.2f) light_swing(slot, p, now, local);
    } else if (now - p->spade_use_time > 1.0f) {
        heavy_swing(slot, p, now, local);
    }
}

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

void block_place_update() {
    Player* p = local_player();
    if (!p || !p->connected || !p->alive || camera_mode != CAMERA_FIRST_PERSON || p->held_tool != TOOL_BLOCK ||
        !(p->input_buttons & PLAYER_BUTTON_PRIMARY))
        return;
    const float now = gamestate_now();
    if (now - p->tool_use_time < 0.5f || local_blocks == 0) return;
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

void block_drag_press() {
    Player* p = local_player();
    block_drag_active = false;
    if (!p || !p->alive || p->held_tool != TOOL_BLOCK || gamestate_now() - p->tool_use_time < 0.5f) return;
    int32_t c[3];
    if (!placement_cell(c)) return;
    block_drag_active = true;
    for (int k = 0; k < 3; k++) block_drag_start[k] = c[k];
}

void block_drag_release() {
    if (!block_drag_active) return;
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
    for (int i = 0; i < PLAYERS_MAX; i++)
        if (players[i].connected && players[i].team != TEAM_SPECTATOR) spade_update(i);
    block_place_update();
}
