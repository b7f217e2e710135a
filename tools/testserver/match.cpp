#include "match.h"

#include "bots.h"
#include "transport.h"

#include "rules/blockline.h"
#include "world/collapse.h"

#include <algorithm>
#include <cmath>
#include <mutex>

namespace {

constexpr int BUILD_LINE_MAX_BLOCKS = 64;

uint32_t store_color(const TestServerPeer& p) {
    return uint32_t(p.color_red) << 16 | uint32_t(p.color_green) << 8 | p.color_blue;
}

// The collapse rule reads and clears the server's map through the program frame, as the clients'
// worker does on theirs: program (x, y, z) is map (x, z, 63 - y).
bool server_is_solid(void* user, int x, int y, int z) {
    return voxelmap_is_solid(static_cast<VoxelMap*>(user), x, z, MAP_DEPTH - 1 - y);
}
uint32_t server_color(void*, int, int, int) {
    return 0;
}
void server_remove(void* user, int x, int y, int z) {
    voxelmap_remove(static_cast<VoxelMap*>(user), x, z, MAP_DEPTH - 1 - y);
}

// The neighbours an edit leaves to test, gathered as the clients queue them (solid at the moment
// of each removal) and tested once the whole edit is applied, as the clients' worker tests them.
struct CollapseBatch {
    CollapseItem items[COLLAPSE_CUBE_ITEMS_MAX];
    int count;
};

// The bottom layer is indestructible; removals never reach it.
void remove_block(VoxelMap* map, int x, int y, int z, CollapseBatch* batch) {
    if (!server_in_map(x, y, z) || z >= MAP_DEPTH - 1) return;
    voxelmap_remove(map, x, y, z);
    const CollapseMap view{server_is_solid, server_color, server_remove, map};
    batch->count += collapse_neighbours(view, x, MAP_DEPTH - 1 - z, y, batch->items + batch->count);
}

// Structures the edit left floating go, as on every client.
void apply_collapse(VoxelMap* map, const CollapseBatch& batch) {
    const CollapseMap view{server_is_solid, server_color, server_remove, map};
    for (int i = 0; i < batch.count; i++) {
        FallingStructure s;
        if (collapse_process(view, batch.items[i], 0, &s)) falling_free(&s);
    }
}

// Applies a block edit to the server's map; false when the edit is refused (nothing is echoed then).
bool apply_block_edit(TestServer* s, const TestServerPeer& p, const PacketBlockEdit& e) {
    if (!server_in_map(e.x, e.y, e.z)) return false;
    std::lock_guard<std::mutex> guard(s->lock);
    CollapseBatch batch;
    batch.count = 0;
    switch (e.action) {
    case 0:
        voxelmap_set(&s->map, e.x, e.y, e.z, store_color(p));
        return true;
    case 1:
        if (e.z >= MAP_DEPTH - 1) return false;
        remove_block(&s->map, e.x, e.y, e.z, &batch);
        break;
    case 2:
        // The clients never take the two lowest layers with the spade.
        for (int dz = -1; dz <= 1; dz++)
            if (e.z + dz < MAP_DEPTH - 2) remove_block(&s->map, e.x, e.y, e.z + dz, &batch);
        break;
    case 3: {
        // The cube by the clients' own rule, in the program frame: program (x, 63 - z, y).
        const CollapseMap view{server_is_solid, server_color, server_remove, &s->map};
        batch.count = collapse_cube(view, e.x, MAP_DEPTH - 1 - e.z, e.y, batch.items);
        break;
    }
    default:
        return false;
    }
    apply_collapse(&s->map, batch);
    return true;
}

// Fills the empty places of the line between the two ends as the clients walk it (block_line), at
// most 64 blocks.
bool apply_build_line(TestServer* s, const TestServerPeer& p, const PacketBuildLine& l) {
    if (!server_in_map(l.start_x, l.start_y, l.start_z) || !server_in_map(l.end_x, l.end_y, l.end_z))
        return false;
    int dx = l.end_x - l.start_x, dy = l.end_y - l.start_y, dz = l.end_z - l.start_z;
    int steps = std::max({std::abs(dx), std::abs(dy), std::abs(dz)});
    if (steps >= BUILD_LINE_MAX_BLOCKS) return false;
    MapBlock cells[BLOCK_LINE_MAX];
    const int n =
        block_line(MapBlock{l.start_x, l.start_y, l.start_z}, MapBlock{l.end_x, l.end_y, l.end_z}, cells);
    std::lock_guard<std::mutex> guard(s->lock);
    for (int i = 0; i < n; i++) {
        const int x = (int)cells[i].x, y = (int)cells[i].y, z = (int)cells[i].z;
        if (server_in_map(x, y, z) && !voxelmap_is_solid(&s->map, x, y, z))
            voxelmap_set(&s->map, x, y, z, store_color(p));
    }
    return true;
}

PacketPlayerSpawn spawn_record(int id, const TestServerPeer& p) {
    PacketPlayerSpawn spawn{};
    spawn.player_id = uint8_t(id);
    spawn.weapon = p.weapon;
    spawn.team = int8_t(p.team);
    spawn.x = p.x;
    spawn.y = p.y;
    spawn.z = p.z;
    snprintf(spawn.name, sizeof spawn.name, "%s", p.name);
    return spawn;
}

void spawn_player(TestServer* s, int slot) {
    TestServerPeer& p = s->peers[slot];
    {
        std::lock_guard<std::mutex> guard(s->lock);
        testserver_spawn_point(&s->map, p.team == SPECTATOR ? -1 : p.team, &p.x, &p.y, &p.z);
    }
    match_announce_spawn(s, slot, p);
}

// A team or weapon change kills the player (the client shows "changed teams"/"changed weapons") and
// respawns it at once.
void respawn_after_change(TestServer* s, int slot, uint8_t kill_type) {
    match_announce_kill(s, slot, slot, kill_type, 0);
    spawn_player(s, slot);
}

// A connection's player or a bot's; nullptr for any other id.
const TestServerPeer* player_record(const TestServer* s, int id) {
    if (id >= 0 && id < TESTSERVER_MAX_PEERS) return &s->peers[id];
    if (id >= TESTSERVER_FIRST_BOT_ID && id < TESTSERVER_FIRST_BOT_ID + TESTSERVER_MAX_BOTS)
        return &s->bot_players[id - TESTSERVER_FIRST_BOT_ID];
    return nullptr;
}

bool in_game(const TestServerPeer& p, int id) {
    return p.joined && (p.enet_peer || id >= TESTSERVER_FIRST_BOT_ID);
}

// The player record of an id, a connection's or a bot's; nullptr for an id nobody holds.
TestServerPeer* player_of(TestServer* s, int id) {
    if (id >= 0 && id < TESTSERVER_MAX_PEERS) return s->peers[id].enet_peer ? &s->peers[id] : nullptr;
    if (id >= TESTSERVER_FIRST_BOT_ID && id < TESTSERVER_FIRST_BOT_ID + TESTSERVER_MAX_BOTS) {
        const int k = id - TESTSERVER_FIRST_BOT_ID;
        return s->bots[k].joined ? &s->bot_players[k] : nullptr;
    }
    return nullptr;
}

void apply_hit(TestServer* s, int shooter, const PacketHitReport& m) {
    // A report about a player who left, one not in the game, or a dead one changes nothing.
    TestServerPeer* t = player_of(s, m.player_id);
    const TestServerPeer* from = player_of(s, shooter);
    if (!t || !from || !t->joined || !t->alive || m.player_id == shooter) return;
    const int damage = testserver_hit_damage(from->weapon, m.hit_type);
    int hp;
    {
        std::lock_guard<std::mutex> guard(s->lock);
        t->hp = std::max(0, t->hp - damage);
        hp = t->hp;
    }
    if (m.player_id < TESTSERVER_MAX_PEERS) {
        PacketHealth health{uint8_t(hp), 1, from->x, from->y};
        transport_send_record(transport_peer(s, m.player_id), PACKET_HEALTH, health, packet_encode_Health);
    }
    if (hp > 0) return;
    t->alive = false;
    t->keys = 0;
    const uint8_t kill_type = m.hit_type == 1 ? 1 : m.hit_type == 4 ? 2 : 0;
    match_announce_kill(s, m.player_id, shooter, kill_type, TESTSERVER_BOT_RESPAWN_SECONDS);
    if (m.player_id >= TESTSERVER_FIRST_BOT_ID) bots_killed_by_hit(s, m.player_id);
}

void throw_grenade(TestServer* s, const PacketGrenadeThrow& m) {
    const float v[7] = {m.fuse, m.x, m.y, m.z, m.vx, m.vy, m.vz};
    for (float c : v)
        if (!std::isfinite(c) || std::fabs(c) > 100000.0f) return;
    if (s->grenade_count >= TESTSERVER_MAX_GRENADES || m.fuse > 60.0f) return;
    s->grenades[s->grenade_count++] =
        TestServerGrenade{server_time(s) + std::max(0.0f, m.fuse), m.x, m.y, m.z, m.vx, m.vy, m.vz};
}

} // namespace

// ---- Players --------------------------------------------------------------------------------------

void match_hit(TestServer* s, int shooter, const PacketHitReport& m) {
    apply_hit(s, shooter, m);
}

void match_grenade_thrown(TestServer* s, const PacketGrenadeThrow& m) {
    transport_broadcast_record(s, -1, PACKET_GRENADE_THROW, m, packet_encode_GrenadeThrow);
    throw_grenade(s, m);
}

bool match_block_edit(TestServer* s, int id, const PacketBlockEdit& m) {
    const TestServerPeer* p = player_of(s, id);
    if (!p || !apply_block_edit(s, *p, m)) return false;
    transport_broadcast_record(s, -1, PACKET_BLOCK_EDIT, m, packet_encode_BlockEdit);
    return true;
}

TestServerPeer* match_player(TestServer* s, int id) {
    return player_of(s, id);
}

// Tells every client that the player (a connection's or a bot's) is in the game at its position.
// A spawn gives the player the gun and no keys on every client, so the record follows.
void match_announce_spawn(TestServer* s, int id, TestServerPeer& p) {
    p.ox = p.team == 0 ? 1.0f : -1.0f;
    p.oy = p.oz = 0;
    p.alive = true;
    p.joined = true;
    p.tool = 2;
    p.keys = 0;
    {
        std::lock_guard<std::mutex> guard(s->lock);
        p.hp = 100;
    }
    transport_broadcast_record(s, -1, PACKET_PLAYER_SPAWN, spawn_record(id, p), packet_encode_PlayerSpawn);
}

void match_announce_kill(TestServer* s, int victim, int killer, uint8_t kill_type, uint8_t respawn_seconds) {
    PacketPlayerKilled killed{uint8_t(victim), uint8_t(killer), kill_type, respawn_seconds};
    transport_broadcast_record(s, -1, PACKET_PLAYER_KILLED, killed, packet_encode_PlayerKilled);
}

// What a newcomer is told of a player already in the game: its spawn, then what differs from what
// a spawn implies.
void match_describe_player(ENetPeer* to, int id, const TestServerPeer& p) {
    transport_send_record(to, PACKET_PLAYER_SPAWN, spawn_record(id, p), packet_encode_PlayerSpawn);
    if (p.tool != 2)
        transport_send_record(to, PACKET_HELD_TOOL, PacketHeldTool{uint8_t(id), p.tool},
                              packet_encode_HeldTool);
    if (p.keys)
        transport_send_record(to, PACKET_KEY_STATE, PacketKeyState{uint8_t(id), p.keys},
                              packet_encode_KeyState);
}

// A chat line to everyone who has the game state, or only to the sender's team for team chat.
void match_relay_chat(TestServer* s, uint8_t sender_team, const PacketChat& m) {
    for (int i = 0; i < TESTSERVER_MAX_PEERS; i++) {
        const TestServerPeer& to = s->peers[i];
        if (!to.enet_peer || to.kicked || to.state_sent_time < 0) continue;
        if (m.chat_type == 1 && to.team != sender_team) continue;
        transport_send_record(transport_peer(s, i), PACKET_CHAT, m, packet_encode_Chat);
    }
}

void match_player_gone(TestServer* s, int slot) {
    PacketPlayerGone gone{uint8_t(slot)};
    transport_broadcast_record(s, slot, PACKET_PLAYER_GONE, gone, packet_encode_PlayerGone);
}

void match_send_state(TestServer* s, int slot) {
    ENetPeer* peer = transport_peer(s, slot);
    PacketStateData state{};
    state.player_id = uint8_t(slot);
    state.fog_color = {s->options.fog_blue, s->options.fog_green, s->options.fog_red};
    state.team_color[0] = {255, 64, 32}; // blue, green, red: a strong blue
    state.team_color[1] = {32, 200, 32}; // green
    snprintf(state.team_name[0], sizeof state.team_name[0], "Blue");
    snprintf(state.team_name[1], sizeof state.team_name[1], "Green");
    state.game_mode = s->options.game_mode == 1 ? 1 : 0;
    state.ctf.capture_limit = 10;
    {
        std::lock_guard<std::mutex> guard(s->lock);
        for (int team = 0; team < 2; team++) {
            float x, y, z;
            testserver_spawn_point(&s->map, team, &x, &y, &z);
            // Intel a few blocks further out than the spawn, the base at the spawn.
            packet_intel_set_position(state.ctf.intel[team], team == 0 ? x - 8 : x + 8, y, z + 2);
            state.ctf.base[team][0] = x;
            state.ctf.base[team][1] = y;
            state.ctf.base[team][2] = z + 2;
        }
    }
    transport_send_record(peer, PACKET_STATE_DATA, state, packet_encode_StateData);

    for (int i = 0; i < s->script.count; i++) {
        const TestServerRaw& raw = *list_get(s->script, i);
        transport_send_raw(peer, raw.data, raw.length);
    }

    // The players already in the game, so the newcomer can draw them.
    for (int i = 0; i < TESTSERVER_MAX_PEERS; i++) {
        const TestServerPeer& other = s->peers[i];
        if (i == slot || !other.enet_peer || !other.joined || !other.alive || other.kicked) continue;
        match_describe_player(peer, i, other);
    }
    bots_describe(s, peer);
    s->peers[slot].state_sent_time = server_time(s);
}

void match_receive(TestServer* s, int slot, const uint8_t* data, size_t length) {
    TestServerPeer& p = s->peers[slot];
    const uint8_t* payload = data + 1;
    size_t n = length - 1;
    uint8_t id8 = uint8_t(slot);

    switch (data[0]) {
    case PACKET_LOCAL_POSITION: {
        PacketLocalPosition m;
        if (!packet_decode_LocalPosition(payload, n, &m)) return;
        p.x = m.x, p.y = m.y, p.z = m.z;
        return;
    }
    case PACKET_LOCAL_ORIENTATION: {
        PacketLocalOrientation m;
        if (!packet_decode_LocalOrientation(payload, n, &m)) return;
        p.ox = m.ox, p.oy = m.oy, p.oz = m.oz;
        return;
    }
    case PACKET_KEY_STATE: {
        PacketKeyState m;
        if (!packet_decode_KeyState(payload, n, &m)) return;
        m.player_id = id8;
        p.keys = m.key_bits;
        transport_broadcast_record(s, slot, PACKET_KEY_STATE, m, packet_encode_KeyState);
        return;
    }
    case PACKET_FIRE_STATE: {
        PacketFireState m;
        if (!packet_decode_FireState(payload, n, &m)) return;
        m.player_id = id8;
        transport_broadcast_record(s, slot, PACKET_FIRE_STATE, m, packet_encode_FireState);
        return;
    }
    case PACKET_GRENADE_THROW: {
        PacketGrenadeThrow m;
        if (!packet_decode_GrenadeThrow(payload, n, &m)) return;
        m.player_id = id8;
        transport_broadcast_record(s, slot, PACKET_GRENADE_THROW, m, packet_encode_GrenadeThrow);
        if (p.joined && p.alive) throw_grenade(s, m);
        return;
    }
    case PACKET_HIT_REPORT: {
        PacketHitReport m;
        if (!p.joined || !p.alive || !packet_decode_HitReport(payload, n, &m)) return;
        apply_hit(s, slot, m);
        return;
    }
    case PACKET_HELD_TOOL: {
        PacketHeldTool m;
        if (!packet_decode_HeldTool(payload, n, &m) || m.tool > 3) return;
        m.player_id = id8;
        p.tool = m.tool;
        transport_broadcast_record(s, slot, PACKET_HELD_TOOL, m, packet_encode_HeldTool);
        return;
    }
    case PACKET_BLOCK_COLOR: {
        PacketBlockColor m;
        if (!packet_decode_BlockColor(payload, n, &m)) return;
        m.player_id = id8;
        p.color_blue = m.color.blue, p.color_green = m.color.green, p.color_red = m.color.red;
        transport_broadcast_record(s, slot, PACKET_BLOCK_COLOR, m, packet_encode_BlockColor);
        return;
    }
    case PACKET_PLAYER_INFO: {
        PacketPlayerInfo m;
        if (!packet_decode_PlayerInfo(payload, n, &m)) return;
        p.team = (m.team == 0 || m.team == 1) ? m.team : SPECTATOR;
        p.weapon = m.weapon <= 2 ? m.weapon : 0;
        p.tool = 2;
        p.color_blue = m.color.blue, p.color_green = m.color.green, p.color_red = m.color.red;
        snprintf(p.name, sizeof p.name, "%s", m.name[0] ? m.name : "Player");
        spawn_player(s, slot);
        return;
    }
    case PACKET_BLOCK_EDIT: {
        PacketBlockEdit m;
        if (!p.joined || !packet_decode_BlockEdit(payload, n, &m)) return;
        m.player_id = id8;
        if (apply_block_edit(s, p, m))
            transport_broadcast_record(s, -1, PACKET_BLOCK_EDIT, m, packet_encode_BlockEdit);
        return;
    }
    case PACKET_BUILD_LINE: {
        PacketBuildLine m;
        if (!p.joined || !packet_decode_BuildLine(payload, n, &m)) return;
        m.player_id = id8;
        if (apply_build_line(s, p, m))
            transport_broadcast_record(s, -1, PACKET_BUILD_LINE, m, packet_encode_BuildLine);
        return;
    }
    case PACKET_CHAT: {
        PacketChat m;
        if (!packet_decode_Chat(payload, n, &m) || m.chat_type > 1) return;
        m.player_id = id8;
        match_relay_chat(s, p.team, m);
        return;
    }
    case PACKET_AMMO_RELOAD: {
        PacketAmmoReload m;
        if (!packet_decode_AmmoReload(payload, n, &m)) return;
        m.player_id = id8;
        transport_broadcast_record(s, slot, PACKET_AMMO_RELOAD, m, packet_encode_AmmoReload);
        return;
    }
    case PACKET_TEAM_CHANGE: {
        PacketTeamChange m;
        if (!p.joined || !packet_decode_TeamChange(payload, n, &m)) return;
        p.team = (m.team == 0 || m.team == 1) ? m.team : SPECTATOR;
        respawn_after_change(s, slot, 5);
        return;
    }
    case PACKET_CHANGE_WEAPON: {
        PacketChangeWeapon m;
        if (!p.joined || !packet_decode_ChangeWeapon(payload, n, &m) || m.weapon > 2) return;
        p.weapon = m.weapon;
        respawn_after_change(s, slot, 6);
        return;
    }
    default:
        // Echo replies, client info, cache hits and extension lists are only logged.
        return;
    }
}

void match_send_snapshots(TestServer* s) {
    int count = 0;
    for (int i = 0; i < TESTSERVER_FIRST_BOT_ID + TESTSERVER_MAX_BOTS; i++)
        if (in_game(*player_record(s, i), i)) count = i + 1;
    if (count == 0) return;
    PacketPlayerSnapshot snapshot{};
    snapshot.entry_size = 24;
    snapshot.count = uint16_t(count);
    for (int i = 0; i < count; i++) {
        const TestServerPeer& p = *player_record(s, i);
        PacketSnapshotEntry& e = snapshot.entries[i];
        e.player_id = uint8_t(i);
        if (!in_game(p, i)) continue;
        e.x = p.x, e.y = p.y, e.z = p.z;
        e.ox = p.ox, e.oy = p.oy, e.oz = p.oz;
    }
    transport_broadcast_record(s, -1, PACKET_PLAYER_SNAPSHOT, snapshot, packet_encode_PlayerSnapshot);
}

// ---- Grenades -------------------------------------------------------------------------------------

// Grenades fly as on the clients, without their bounces (they stop where they strike), and blow up
// the 3 x 3 x 3 blocks around where they are when the fuse ends.
void match_grenades_service(TestServer* s) {
    const double now = server_time(s);
    const double dt = 1.0 / 60.0;
    const bool step = now - s->last_grenade_step >= dt;
    if (step) s->last_grenade_step = now;
    int k = 0;
    while (k < s->grenade_count) {
        TestServerGrenade& g = s->grenades[k];
        if (now >= g.explode_time) {
            PacketBlockEdit e{255, 3, int(std::floor(g.x)), int(std::floor(g.y)), int(std::floor(g.z))};
            if (apply_block_edit(s, TestServerPeer{}, e))
                transport_broadcast_record(s, -1, PACKET_BLOCK_EDIT, e, packet_encode_BlockEdit);
            s->grenades[k] = s->grenades[--s->grenade_count];
            continue;
        }
        if (step) {
            g.vz += float(dt);
            const float nx = g.x + g.vx * 32.0f * float(dt), ny = g.y + g.vy * 32.0f * float(dt),
                        nz = g.z + g.vz * 32.0f * float(dt);
            bool blocked;
            {
                std::lock_guard<std::mutex> guard(s->lock);
                blocked = nz >= MAP_DEPTH - 1 ||
                          (server_in_map(int(std::floor(nx)), int(std::floor(ny)), int(std::floor(nz))) &&
                           voxelmap_is_solid(&s->map, int(std::floor(nx)), int(std::floor(ny)),
                                             int(std::floor(nz))));
            }
            if (blocked)
                g.vx = g.vy = g.vz = 0.0f;
            else
                g.x = nx, g.y = ny, g.z = nz;
        }
        k++;
    }
}

// ---- Calls from any thread ---------------------------------------------------------------------

int testserver_hit_damage(int weapon, int part) {
    static constexpr int table[3][5] = {{49, 100, 33, 33, 80}, {29, 75, 18, 18, 80}, {27, 37, 16, 16, 80}};
    if (weapon < 0 || weapon > 2 || part < 0 || part > 4) return 0;
    return table[weapon][part];
}

int testserver_player_hp(TestServer* server, int id) {
    std::lock_guard<std::mutex> guard(server->lock);
    if (id >= 0 && id < TESTSERVER_MAX_PEERS) return server->peers[id].hp;
    if (id >= TESTSERVER_FIRST_BOT_ID && id < TESTSERVER_FIRST_BOT_ID + TESTSERVER_MAX_BOTS) {
        const int k = id - TESTSERVER_FIRST_BOT_ID;
        return server->bots[k].used ? server->bot_players[k].hp : -1;
    }
    return -1;
}

bool testserver_is_solid(TestServer* s, int x, int y, int z) {
    std::lock_guard<std::mutex> guard(s->lock);
    if (!s->running) return false;
    return voxelmap_is_solid(&s->map, x, y, z);
}

namespace {

int top_solid(const VoxelMap* map, int x, int y) {
    for (int depth = 0; depth < MAP_DEPTH; depth++)
        if (voxelmap_is_solid(map, x, y, depth)) return depth;
    return MAP_DEPTH - 1;
}

} // namespace

void testserver_spawn_point(const VoxelMap* map, int team, float* x, float* y, float* z) {
    // The teams a little apart on either side of the centre, spectators at the centre itself.
    const int cx = MAP_WIDTH / 2 + (team == 0 ? -8 : team == 1 ? 8 : 0);
    const int cy = MAP_HEIGHT / 2;
    // The nearest column with land on top, in rings around the centre; only the bottom layer (the
    // water) when there is none close by.
    int best_x = cx, best_y = cy;
    bool found = top_solid(map, cx, cy) < MAP_DEPTH - 1;
    for (int r = 1; r <= 64 && !found; r++) {
        for (int dy = -r; dy <= r && !found; dy++) {
            for (int dx = -r; dx <= r && !found; dx++) {
                if (std::abs(dx) != r && std::abs(dy) != r) continue;
                if (top_solid(map, cx + dx, cy + dy) < MAP_DEPTH - 1) {
                    best_x = cx + dx, best_y = cy + dy;
                    found = true;
                }
            }
        }
    }
    // The position is at eye level and a standing body reaches 2.25 below it: start a little higher
    // so the player drops onto the ground instead of starting inside it.
    *x = float(best_x) + 0.5f;
    *y = float(best_y) + 0.5f;
    *z = float(top_solid(map, best_x, best_y)) - 3.0f;
}
