#include "client/client.h"

#include "client/handler_seams.h"
#include "client/handlers.h"
#include "client/session.h"
#include "game/camera.h"
#include "game/effects.h"
#include "game/gamestate.h"
#include "game/player.h"
#include "game/weapons.h"
#include "net/maptransfer.h"
#include "net/network.h"
#include "net/packets.h"
#include "net/recorder.h"
#include "net/replay.h"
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

void frame_serviced() {
    chunk_queue_dirty();
    recorder_tick();
}

void recorder_said(const char* text) {
    chat_add_system(text);
}

void recorder_failed(const char* text) {
    chat_add(0, CHAT_SYSTEM_COLOR, text);
    notice_show(text, 0x0000FF, 5.0f); // red, 0x00BBGGRR
}

// ---- Watching a recording ----------------------------------------------------------------------

float (*clock_before_replay)() = nullptr;

// What sounds and effects the handlers reach, and how the viewer looks, kept while a seek catches up
// without them (the map start it feeds again puts the camera back to the overview).
struct Loud {
    bool (*play_sound)(int, int, int, float, float, float);
    void (*grenade_add)(int, float, Vec3, Vec3);
    void (*particle_burst)(uint32_t, float, float, float, float, float);
    bool (*sound_local)(int);
    bool (*sound_at)(int, float, float, float);
    bool (*sound_player)(int, int);
    int camera_mode;
    bool camera_follow;
    int camera_follow_id;
    float camera_follow_distance;
    bool kept;
};
Loud loud;

void replay_quiet(bool on) {
    if (on && !loud.kept) {
        loud = Loud{handlers_play_sound, handlers_grenade_add, handlers_particle_burst, effects_sound_local,
                    effects_sound_at,    effects_sound_player, camera_mode,             camera_follow,
                    camera_follow_id,    camera_follow_distance, true};
        handlers_play_sound = nullptr;
        handlers_grenade_add = nullptr;
        handlers_particle_burst = nullptr;
        effects_sound_local = nullptr;
        effects_sound_at = nullptr;
        effects_sound_player = nullptr;
    } else if (!on && loud.kept) {
        handlers_play_sound = loud.play_sound;
        handlers_grenade_add = loud.grenade_add;
        handlers_particle_burst = loud.particle_burst;
        effects_sound_local = loud.sound_local;
        effects_sound_at = loud.sound_at;
        effects_sound_player = loud.sound_player;
        camera_mode = loud.camera_mode;
        camera_follow = loud.camera_follow;
        camera_follow_id = loud.camera_follow_id;
        camera_follow_distance = loud.camera_follow_distance;
        loud.kept = false;
        // A seek that began before the first state message kept the map start's overview.
        if (camera_mode == CAMERA_OVERVIEW || camera_mode == CAMERA_FIRST_PERSON || camera_mode == CAMERA_DEATH)
            camera_mode = CAMERA_SPECTATOR;
    }
}

// The viewer is nobody in the recorded game: a spectator in a slot of its own, so that the player
// who recorded is drawn and moved like every other one.
void replay_viewer_takes_seat() {
    local_player_id = CLIENT_REPLAY_VIEWER_SLOT;
    Player& viewer = players[CLIENT_REPLAY_VIEWER_SLOT];
    viewer.team = TEAM_SPECTATOR;
    viewer.connected = 0;
    viewer.alive = 0;
    select_menu = 0;
    if (camera_mode == CAMERA_OVERVIEW || camera_mode == CAMERA_FIRST_PERSON || camera_mode == CAMERA_DEATH)
        camera_mode = CAMERA_SPECTATOR;
}

void replay_began() {
    if (!clock_before_replay) clock_before_replay = gamestate_now;
    gamestate_now = replay_clock;
    replay_viewer_takes_seat();
    camera_mode = CAMERA_SPECTATOR;
    camera_follow = false;
    // High over the middle of the map, looking down the length of it.
    camera_position = Vec3{256.0f, 40.0f, 200.0f};
    camera_rot_x = 2.2f;
    camera_rot_y = 0.0f;
}

void replay_ended(const char* failure) {
    replay_quiet(false);
    if (clock_before_replay) gamestate_now = clock_before_replay;
    clock_before_replay = nullptr;
    client_game_reset();
    local_player_id = 0;
    if (failure) {
        if (hud_current && hud_current != &hud_browser) hud_switch(&hud_browser);
        browser_show_dialog("Replay ended", failure);
    }
}

// The sender behind weapons_fire_state_sync, for the firing code and the periodic sends alike.
void send_fire_state(uint8_t bits) {
    if (local_player_id < 0 || local_player_id >= PLAYERS_MAX) return;
    uint8_t out[8];
    const int n = packet_encode_FireState(PacketFireState{(uint8_t)local_player_id, bits}, out, sizeof out);
    if (n >= 0) network_send(PACKET_FIRE_STATE, out, n);
}

} // namespace

void client_sent_state_reset() {
    sent = SentState{};
    sent.held_tool = 255;
}

void client_game_reset() {
    session_reset_connection();
    // The message log and the notice too: a seek back must not show lines of what comes later.
    gamestate_reset();
    map_transfer_reset();
    network_joined = false;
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
    // While sprinting a change waits until sprint ends; a shot or a dig sends it at once anyway.
    if (!(p.input_keys & PLAYER_KEY_SPRINT)) weapons_fire_state_sync();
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
    network_hooks.serviced = frame_serviced;
    network_hooks.disconnected = back_to_browser;
    network_hooks.notice = notice_show;
    network_hooks.opened = recorder_connection_opened;
    network_hooks.received = recorder_message;
    network_hooks.closed = recorder_connection_closed;
    recorder_hooks.said = recorder_said;
    recorder_hooks.failed = recorder_failed;
    replay_hooks.begin = replay_began;
    replay_hooks.reset = client_game_reset;
    replay_hooks.quiet = replay_quiet;
    replay_hooks.state_applied = replay_viewer_takes_seat;
    replay_hooks.end = replay_ended;
    map_transfer_hooks.started = map_started;
    map_transfer_hooks.replace_map = world_load;
    map_transfer_hooks.apply_state = handlers_apply_state;
    weapons_net.fire_state = send_fire_state;
    client_sent_state_reset();
}
