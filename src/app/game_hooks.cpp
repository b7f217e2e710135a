#include "app/game_hooks.h"

#include "game/effects.h"
#include "game/player.h"
#include "game/weapons.h"
#include "client/handler_seams.h"
#include "net/network.h"
#include "net/packets.h"
#include "ui/gamekeys.h"

namespace {

uint8_t own_id() { return (uint8_t)(local_player_id >= 0 && local_player_id < PLAYERS_MAX ? local_player_id : 0); }

bool is_connected() { return network_connected; }

void send_hit_report(int target, int part) {
    uint8_t out[8];
    const int n = packet_encode_HitReport(PacketHitReport{(uint8_t)target, (uint8_t)part}, out, sizeof out);
    if (n >= 0) network_send(PACKET_HIT_REPORT, out, n);
}

void send_block_edit(int action, int x, int y, int z) {
    uint8_t out[32];
    const int n = packet_encode_BlockEdit(PacketBlockEdit{own_id(), (uint8_t)action, x, z, 63 - y}, out, sizeof out);
    if (n >= 0) network_send(PACKET_BLOCK_EDIT, out, n);
}

void send_fire_state(uint8_t buttons) {
    uint8_t out[8];
    const int n = packet_encode_FireState(PacketFireState{own_id(), buttons}, out, sizeof out);
    if (n >= 0) network_send(PACKET_FIRE_STATE, out, n);
}

void send_orientation(Vec3 o) {
    uint8_t out[16];
    const int n = packet_encode_LocalOrientation(PacketLocalOrientation{o.x, o.z, -o.y}, out, sizeof out);
    if (n >= 0) network_send(PACKET_LOCAL_ORIENTATION, out, n);
}

void send_grenade(float fuse, Vec3 p, Vec3 v) {
    uint8_t out[32];
    const int n = packet_encode_GrenadeThrow(
        PacketGrenadeThrow{own_id(), fuse, p.x, p.z, 63.0f - p.y, v.x, v.z, -v.y}, out, sizeof out);
    if (n >= 0) network_send(PACKET_GRENADE_THROW, out, n);
}

// The local player's block colour, as the colour pick left it.
void send_block_color() {
    if (local_player_id < 0 || local_player_id >= PLAYERS_MAX) return;
    network_send_block_color(local_player_id, players[local_player_id].block_color);
}

} // namespace

void game_hooks_init() {
    weapon_net = WeaponNet{is_connected,   send_hit_report, send_block_edit,           send_fire_state,
                           send_orientation, send_grenade,  send_block_color};
    handlers_grenade_add = grenade_add;
    handlers_particle_burst = particle_burst;
    player_grenades_tick = grenades_tick;
    gamekeys_color_pick = color_pick;
}
