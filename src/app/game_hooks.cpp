/*
 * Encodes what the shooting and digging code reports as packets, and fills the function pointers
 * through which other modules reach effects, weapons and grenades. game_hooks_init does the
 * wiring; the functions above it then run when those pointers are called. Block edits and build
 * lines pass through send_or_apply and so also work without a server, while hit reports,
 * orientations and grenades go straight to network_send. The game keeps height in y and the
 * packets keep it in their third coordinate, so each sender reorders the axes.
 */
#include "app/game_hooks.h"

#include "game/digging.h"
#include "game/effects.h"
#include "game/gamestate.h"
#include "game/player.h"
#include "game/weapons.h"
#include "client/handler_seams.h"
#include "net/network.h"
#include "net/packets.h"
#include "rules/frame.h"
#include "sound/sound.h"
#include "ui/gamekeys.h"
#include "world/collapse.h"

namespace {

// An id outside the player range becomes 0, as the bare cast would turn -1 into 255.
uint8_t own_id() { return (uint8_t)(local_player_id >= 0 && local_player_id < PLAYERS_MAX ? local_player_id : 0); }

bool is_connected() { return network_connected; }

void send_hit_report(int target, int part) {
    uint8_t out[8];
    const int n = packet_encode_HitReport(PacketHitReport{(uint8_t)target, (uint8_t)part}, out, sizeof out);
    if (n >= 0) network_send(PACKET_HIT_REPORT, out, n);
}

// Offline (a map opened from a file) there is no server to answer: the request is answered at once
// by the same handler that applies the server's echo, so the local map is a sandbox.
void send_or_apply(int id, const uint8_t* payload, int n) {
    // Must come first: the cast to size_t below would turn a negative length into a huge one.
    if (n < 0) return;
    if (network_connected)
        network_send(id, payload, n);
    else if (packet_handlers[id])
        packet_handlers[id](payload, (size_t)n);
}

void send_block_edit(int action, int x, int y, int z) {
    uint8_t out[32];
    const int n = packet_encode_BlockEdit(PacketBlockEdit{own_id(), (uint8_t)action, x, z, frame_wire_z(y)}, out, sizeof out);
    send_or_apply(PACKET_BLOCK_EDIT, out, n);
}

void send_build_line(int x1, int y1, int z1, int x2, int y2, int z2) {
    uint8_t out[32];
    const int n =
        packet_encode_BuildLine(PacketBuildLine{own_id(), x1, z1, frame_wire_z(y1), x2, z2, frame_wire_z(y2)}, out, sizeof out);
    send_or_apply(PACKET_BUILD_LINE, out, n);
}

void falling_sound(int bounce, float x, float y, float z) { effects_sound_at(bounce ? SOUND_BOUNCE : SOUND_DEBRIS, x, y, z); }

void falling_fragment(uint32_t color, float x, float y, float z, float vx, float vy, float vz, float size) {
    effects_init();
    Particle p{};
    p.position = Vec3{x, y, z};
    p.velocity = Vec3{vx, vy, vz};
    p.kind = PARTICLE_DEBRIS;
    p.size = size;
    p.created = gamestate_now();
    p.color = color;
    pool_add(particles, p);
}

void send_orientation(Vec3 o) {
    uint8_t out[16];
    // A direction has no origin, so its height is only negated where a position goes through
    // frame_wire_z: (0, 1, 0) goes out as (0, 0, -1).
    const int n = packet_encode_LocalOrientation(PacketLocalOrientation{o.x, o.z, -o.y}, out, sizeof out);
    if (n >= 0) network_send(PACKET_LOCAL_ORIENTATION, out, n);
}

void send_grenade(float fuse, Vec3 p, Vec3 v) {
    uint8_t out[32];
    const int n = packet_encode_GrenadeThrow(
        PacketGrenadeThrow{own_id(), fuse, p.x, p.z, frame_wire_z(p.y), v.x, v.z, -v.y}, out, sizeof out);
    if (n >= 0) network_send(PACKET_GRENADE_THROW, out, n);
}

// The local player's block colour, as the colour pick left it.
void send_block_color() {
    // The id indexes players below, so it is checked here instead of being replaced by 0 as in
    // own_id.
    if (local_player_id < 0 || local_player_id >= PLAYERS_MAX) return;
    network_send_block_color(local_player_id, players[local_player_id].block_color);
}

} // namespace

// Replaces weapons_net as a whole, so it has to run after client_init and carry fire_state over
// from the old value.
void game_hooks_init() {
    // The fire state's sender is the client's (client_init), shared with the periodic sends.
    weapons_net = WeaponNet{is_connected,     send_hit_report, send_block_edit,  weapons_net.fire_state,
                           send_orientation, send_grenade,    send_block_color};
    handlers_grenade_add = grenade_add;
    handlers_particle_burst = particle_burst;
    player_grenades_tick = grenades_tick;
    gamekeys_color_pick = weapons_color_pick;
    dig_net = DigNet{send_block_edit, send_build_line};
    handlers_collapse_check_around = collapse_check_around;
    falling_sound_hook = falling_sound;
    falling_fragment_hook = falling_fragment;
}
