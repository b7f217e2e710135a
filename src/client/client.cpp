#include "client/client.h"

#include "client/handlers.h"
#include "client/session.h"
#include "game/camera.h"
#include "game/gamestate.h"
#include "game/player.h"
#include "net/maptransfer.h"
#include "net/network.h"
#include "net/packets.h"
#include "render/chunk.h"
#include "rules/frame.h"
#include "ui/hud.h"
#include "world/world.h"
#include "ui/hud_browser.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace {

constexpr float POSITION_INTERVAL = 1.0f;
constexpr float POSITION_MIN_DISTANCE_SQ = 0.01f;
constexpr float ORIENTATION_INTERVAL = 1.0f / 120.0f;
constexpr float ORIENTATION_MIN_ANGLE = 0.008726389f; // half a degree

// What the periodic sends told the current server last.
struct SentState {
    uint8_t key_bits;
    uint8_t fire_bits;
    uint8_t held_tool;
    Vec3 position;
    float position_time;
    Vec3 orientation;
    float orientation_time;
};
SentState sent;


// Read through the pointer at every call, so a clock that tests swap in reaches the network too.
float program_now() {
    return gamestate_now();
}

// Nothing of the game that ended stays behind the browser, nor reaches a map opened from it.
void back_to_browser() {
    session_reset_connection();
    if (hud_current != &hud_browser) hud_switch(&hud_browser);
}

// A new server knows nothing of what the last one was told, and names its own teams.
void connection_started() { session_reset_connection(); }

// Whatever the last map left behind no longer belongs to anyone.
void map_started() {
    session_reset_map();
    // This map's state data names the teams anew; players announced before it wait for the names.
    gamestate_teams_unnamed();
}

// Program frame (x, up, z) to the server's axes (x, z, 63 - up); directions lose the offset.
PacketLocalPosition wire_position(const Vec3& p) {
    return PacketLocalPosition{p.x, p.z, frame_wire_z(p.y)};
}
PacketLocalOrientation wire_orientation(const Vec3& o) {
    return PacketLocalOrientation{o.x, o.z, -o.y};
}

} // namespace

void client_sent_state_reset() {
    sent = SentState{};
    sent.held_tool = 255;
}

void client_send_local_state() {
    if (local_player_id < 0 || local_player_id >= PLAYERS_MAX) return;
    const Player& p = players[local_player_id];
    if (p.team == TEAM_SPECTATOR || !p.alive) return;
    const uint8_t id = (uint8_t)local_player_id;
    uint8_t out[16];

    if (p.input_keys != sent.key_bits) {
        int n = packet_encode_KeyState(PacketKeyState{id, p.input_keys}, out, sizeof out);
        if (n >= 0) network_send(PACKET_KEY_STATE, out, n);
        sent.key_bits = p.input_keys;
    }
    const uint8_t fire = p.input_buttons & (PLAYER_BUTTON_PRIMARY | PLAYER_BUTTON_SECONDARY);
    if (fire != sent.fire_bits && !(p.input_keys & PLAYER_KEY_SPRINT)) {
        int n = packet_encode_FireState(PacketFireState{id, fire}, out, sizeof out);
        if (n >= 0) network_send(PACKET_FIRE_STATE, out, n);
        sent.fire_bits = fire;
    }
    if (p.held_tool != sent.held_tool) {
        int n = packet_encode_HeldTool(PacketHeldTool{id, p.held_tool}, out, sizeof out);
        if (n >= 0) network_send(PACKET_HELD_TOOL, out, n);
        sent.held_tool = p.held_tool;
    }

    const float now = gamestate_now();
    const float dx = p.position.x - sent.position.x, dy = p.position.y - sent.position.y,
                dz = p.position.z - sent.position.z;
    if (now - sent.position_time > POSITION_INTERVAL &&
        dx * dx + dy * dy + dz * dz > POSITION_MIN_DISTANCE_SQ) {
        int n = packet_encode_LocalPosition(wire_position(p.position), out, sizeof out);
        if (n >= 0) network_send(PACKET_LOCAL_POSITION, out, n);
        sent.position = p.position;
        sent.position_time = now;
    }
    const Vec3& o = p.orientation;
    // Rounding takes the dot product of two unit vectors a little past +-1, where acos has no value.
    const float dot = std::clamp(
        o.x * sent.orientation.x + o.y * sent.orientation.y + o.z * sent.orientation.z, -1.0f, 1.0f);
    if (now - sent.orientation_time > ORIENTATION_INTERVAL && std::acos(dot) > ORIENTATION_MIN_ANGLE) {
        int n = packet_encode_LocalOrientation(wire_orientation(o), out, sizeof out);
        if (n >= 0) network_send(PACKET_LOCAL_ORIENTATION, out, n);
        sent.orientation = o;
        sent.orientation_time = now;
    }
}

void client_init() {
    network_hooks.now = program_now;
    network_hooks.connecting = connection_started;
    network_hooks.send_state = client_send_local_state;
    // The block changes of the frame's messages become chunk work in the same frame.
    network_hooks.serviced = chunk_queue_dirty;
    network_hooks.disconnected = back_to_browser;
    network_hooks.notice = notice_show;
    map_transfer_hooks.started = map_started;
    map_transfer_hooks.replace_map = world_load;
    map_transfer_hooks.apply_state = handlers_apply_state;
    client_sent_state_reset();
}
