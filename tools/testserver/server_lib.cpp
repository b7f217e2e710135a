/*
 * Runs a voxel game server on the loopback address over ENet, for playing alone and for trying a
 * client. testserver_start copies its inputs, compresses the map and starts a service thread,
 * which alone works with the ENet host while it runs. Calls from other threads leave sends, kicks
 * and bot commands in lists that the next pass of service_loop takes up. A connection normally
 * gets the map start, the chunks and then the state data; broadcasts reach it from then on. The
 * mutex in TestServer guards what both sides touch, such as the map, the log and the hit points.
 */
#include "server_lib.h"

#include "base/log.h"
#include "game/blockline.h"
#include "net/maptransfer.h"
#include "net/packets.h"
#include "world/collapse.h"

#include <enet/enet.h>
#include <libdeflate.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int MAP_WIDTH = 512, MAP_HEIGHT = 512, MAP_DEPTH = 64;
// The longest a pass of the service loop sleeps when nothing arrives, and so about how long a
// queued send or bot command waits.
constexpr int SERVICE_WAIT_MS = 5;
constexpr double SHUTDOWN_WAIT_SECONDS = 1.0;
constexpr int LOG_LIMIT = 200000; // messages kept; counting goes on beyond it
// Compared with the steps of a line, which are one fewer than its blocks along the longest axis.
constexpr int BUILD_LINE_MAX_BLOCKS = 64;
constexpr uint8_t SERVER_PLAYER = 255; // sender id of server texts
// Stands for "neither team 0 nor 1". In a spawn record it is narrowed to a signed byte and goes
// out as -1.
constexpr uint8_t SPECTATOR = 255;

// Steady time, so a change of the system clock cannot stretch or skip pacing, respawns or fuses.
double clock_seconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// Seconds since testserver_start. Logged times and due times use this scale, which is why a
// negative state_sent_time can mean "not sent yet".
double server_time(const TestServer* s) {
    return clock_seconds() - s->start_clock;
}

// The caller owns the result and releases it with free. A length of 0 still allocates one byte, so
// an empty copy is not mistaken for a failed allocation.
uint8_t* copy_bytes(const uint8_t* data, size_t length) {
    uint8_t* out = static_cast<uint8_t*>(malloc(length ? length : 1));
    if (!out) CF_ALLOC_FAILED();
    if (length) memcpy(out, data, length);
    return out;
}

// The datagrams of the server browser arrive on the game socket outside ENet's protocol: "HELLO"
// is answered "HI" (the ping), "HELLOLAN" with the server's JSON (LAN discovery).
struct BrowserAnswer {
    ENetHost* host;
    const TestServer* server;
};
// Guards the table below, which servers in one process share. ENet hands the intercept function
// only the host, so the table is how that function finds the server behind it.
std::mutex browser_answers_lock;
BrowserAnswer browser_answers[16];

// ENet calls this for a received datagram before its own parsing. Returning 0 lets ENet go on with
// it; returning 1 marks it as dealt with. The exact length is compared as well, so "HELLO" with
// more bytes behind it is neither of the two requests, and "HELLOLAN" is not taken for a ping.
int ENET_CALLBACK answer_browser(ENetHost* host, ENetEvent*) {
    const size_t n = host->receivedDataLength;
    const bool ping = n == 5 && memcmp(host->receivedData, "HELLO", 5) == 0;
    const bool lan = n == 8 && memcmp(host->receivedData, "HELLOLAN", 8) == 0;
    if (!ping && !lan) return 0;
    char text[256] = "HI";
    if (lan) {
        // Stays empty when the host has no entry in the table.
        const char* map = "";
        {
            // Held only for the search. The name stays valid afterwards because it belongs to the
            // server whose own service thread is running this call.
            std::lock_guard<std::mutex> guard(browser_answers_lock);
            for (const BrowserAnswer& a : browser_answers)
                if (a.host == host && a.server) map = a.server->map_name;
        }
        snprintf(text, sizeof text,
                 "{\"name\":\"Cobblefort test server\",\"game_mode\":\"ctf\",\"map\":\"%s\","
                 "\"players_current\":0,\"players_max\":32}",
                 map);
    }
    ENetBuffer b;
    b.data = text;
    b.dataLength = strlen(text);
    // Sent straight through the socket to the sender's address, since a browser has no ENet
    // connection to answer on. The closing zero is not part of the datagram.
    enet_socket_send(host->socket, &host->receivedAddress, &b, 1);
    return 1;
}

// With a server, stores the pair in the first free place; with nullptr, clears the host's entry.
// When the 16 places are taken nothing is stored, and that server's LAN answer carries an empty
// map name. The entry must be cleared before the host is destroyed, as a later host could get the
// same address.
void browser_answers_set(ENetHost* host, const TestServer* server) {
    std::lock_guard<std::mutex> guard(browser_answers_lock);
    for (BrowserAnswer& a : browser_answers) {
        if (server && !a.host) {
            a = BrowserAnswer{host, server};
            return;
        }
        if (!server && a.host == host) a = BrowserAnswer{nullptr, nullptr};
    }
}

ENetHost* host_of(TestServer* s) {
    return static_cast<ENetHost*>(s->host);
}
// Null while nobody is connected in the slot, which is also how the loops over the peers recognise
// a free one.
ENetPeer* peer_of(TestServer* s, int slot) {
    return static_cast<ENetPeer*>(s->peers[slot].enet_peer);
}

// ---- Sending (service thread only) ---------------------------------------------------------------

void send_raw(ENetPeer* peer, const uint8_t* message, size_t length) {
    // Takes the complete message, id byte included. A missing peer or an empty message is passed
    // over, so callers need not test for them.
    if (!peer || length == 0) return;
    // ENet copies the bytes here, so callers can pass buffers on their stack. Reliable packets on
    // the one channel also arrive in the order sent, which the sequence of map start, chunks and
    // state data depends on.
    ENetPacket* packet = enet_packet_create(message, length, ENET_PACKET_FLAG_RELIABLE);
    if (!packet) return;
    // ENet takes over the packet only when the send succeeds; after a failure it is still ours to
    // destroy.
    if (enet_peer_send(peer, 0, packet) < 0) enet_packet_destroy(packet);
}

// Encodes a record with its catalogue encoder behind the id byte and sends it.
template <typename Record>
void send_record(ENetPeer* peer, uint8_t id, const Record& record,
                 int (*encode)(const Record&, uint8_t*, size_t)) {
    // Must hold the largest record sent this way. The static_assert beside the bot constants
    // checks the snapshot against this size.
    uint8_t buffer[2048];
    buffer[0] = id;
    int n = encode(record, buffer + 1, sizeof buffer - 1);
    // A record that does not fit or cannot be encoded is logged and dropped whole, so no half
    // message goes out.
    if (n < 0) {
        log_error("cannot encode %s", packet_name(id));
        return;
    }
    send_raw(peer, buffer, size_t(n) + 1);
}

// Every peer that has the game state (so it knows the player ids), except `except`.
template <typename Record>
void broadcast_record(TestServer* s, int except, uint8_t id, const Record& record,
                      int (*encode)(const Record&, uint8_t*, size_t)) {
    for (int i = 0; i < TESTSERVER_MAX_PEERS; i++) {
        // A negative state_sent_time means the peer is still loading the map. It misses this
        // message, but send_state later describes the players who are in the game by then. Pass -1
        // as except to leave nobody out.
        if (i == except || !s->peers[i].enet_peer || s->peers[i].kicked || s->peers[i].state_sent_time < 0)
            continue;
        send_record(peer_of(s, i), id, record, encode);
    }
}

void record_event(TestServer* s, TestServerEventKind kind, int slot, uint32_t data) {
    // The time is taken before waiting for the lock, so it tells when the event happened.
    TestServerEvent e{server_time(s), kind, slot, data};
    {
        std::lock_guard<std::mutex> guard(s->lock);
        list_add(s->events, e);
    }
    // Notified after the lock is released, so a thread in testserver_wait_event can take the lock
    // as soon as it wakes.
    s->changed.notify_all();
    if (s->options.echo) {
        const char* what = kind == TESTSERVER_EVENT_CONNECT      ? "connected, protocol"
                           : kind == TESTSERVER_EVENT_DISCONNECT ? "disconnected, data"
                                                                 : "kicked, code";
        fprintf(s->options.echo, "%9.3f player %d %s %u\n", e.time, slot, what, data);
        fflush(s->options.echo);
    }
}

void kick_now(TestServer* s, int slot, uint32_t code, const char* reason) {
    TestServerPeer& p = s->peers[slot];
    // Only the first kick of a connection counts; a second would record another event and replace
    // the code.
    if (!p.enet_peer || p.kicked) return;
    if (reason) {
        PacketChat chat{};
        chat.player_id = SERVER_PLAYER;
        chat.chat_type = 2;
        snprintf(chat.text, sizeof chat.text, "%s", reason);
        send_record(peer_of(s, slot), PACKET_CHAT, chat, packet_encode_Chat);
    }
    // "later" lets the queued messages (the reason, the map) reach the client before the disconnect.
    enet_peer_disconnect_later(peer_of(s, slot), code);
    // The peer stays connected in ENet until the disconnect is through. From here on this flag
    // keeps it out of broadcasts, and messages it still sends are ignored.
    p.kicked = true;
    record_event(s, TESTSERVER_EVENT_KICK, slot, code);
}

// ---- The map and the game ---------------------------------------------------------------------

uint32_t store_color(const TestServerPeer& p) {
    // Packs the player's colour as 0xRRGGBB; the default of 111 in each channel gives 0x6F6F6F.
    return uint32_t(p.color_red) << 16 | uint32_t(p.color_green) << 8 | p.color_blue;
}

// Map z grows downwards: 0 is the top layer and 63 the bottom one.
bool in_map(int x, int y, int z) {
    return x >= 0 && x < MAP_WIDTH && y >= 0 && y < MAP_HEIGHT && z >= 0 && z < MAP_DEPTH;
}

// The collapse rule reads and clears the server's map through the program frame, as the clients'
// worker does on theirs: program (x, y, z) is map (x, z, 63 - y).
bool server_is_solid(void* user, int x, int y, int z) {
    return voxelmap_is_solid(static_cast<VoxelMap*>(user), x, z, MAP_DEPTH - 1 - y);
}
// The structures that fall are freed unseen, so the server has no use for their colours.
uint32_t server_color(void*, int, int, int) { return 0; }
void server_remove(void* user, int x, int y, int z) {
    voxelmap_remove(static_cast<VoxelMap*>(user), x, z, MAP_DEPTH - 1 - y);
}

// The neighbours an edit leaves to test, gathered as the clients queue them (solid at the moment
// of each removal) and tested once the whole edit is applied, as the clients' worker tests them.
struct CollapseBatch {
    // Room for what a grenade's cube can leave; a dig with the spade adds the neighbours of up to
    // three blocks to the same array.
    CollapseItem items[COLLAPSE_CUBE_ITEMS_MAX];
    int count;
};

// The bottom layer is indestructible; removals never reach it.
void remove_block(VoxelMap* map, int x, int y, int z, CollapseBatch* batch) {
    // Positions outside the map are passed over here, so the spade can ask for the layer above z =
    // 0 without a check of its own.
    if (!in_map(x, y, z) || z >= MAP_DEPTH - 1) return;
    voxelmap_remove(map, x, y, z);
    const CollapseMap view{server_is_solid, server_color, server_remove, map};
    // Appends behind the items of earlier removals in the same edit, so count must start at 0
    // before the first one. Map depth z becomes program height 63 - z: a block at depth 40 is
    // asked about at height 23.
    batch->count += collapse_neighbours(view, x, MAP_DEPTH - 1 - z, y, batch->items + batch->count);
}

// Structures the edit left floating go, as on every client.
void apply_collapse(VoxelMap* map, const CollapseBatch& batch) {
    const CollapseMap view{server_is_solid, server_color, server_remove, map};
    for (int i = 0; i < batch.count; i++) {
        FallingStructure s;
        // The structure is already cleared from the map when the call returns true; s then owns
        // memory that must be released, although nothing is drawn here.
        if (collapse_process(view, batch.items[i], 0, &s)) falling_free(&s);
    }
}

// Applies a block edit to the server's map; false when the edit is refused (nothing is echoed then).
bool apply_block_edit(TestServer* s, const TestServerPeer& p, const PacketBlockEdit& e) {
    if (!in_map(e.x, e.y, e.z)) return false;
    // The lock covers both the removal and the collapse, so testserver_is_solid on another thread
    // cannot see a half-applied edit.
    std::lock_guard<std::mutex> guard(s->lock);
    CollapseBatch batch;
    batch.count = 0;
    switch (e.action) {
    case 0:
        // Placing needs no collapse test, as a new block takes support from nothing. It returns
        // before the shared tail below.
        voxelmap_set(&s->map, e.x, e.y, e.z, store_color(p));
        return true;
    case 1:
        // Refused rather than passed over, so the clients get no echo of digging the bottom layer.
        if (e.z >= MAP_DEPTH - 1) return false;
        remove_block(&s->map, e.x, e.y, e.z, &batch);
        break;
    // The spade takes the block and those above and below it. At z = 61 it removes 60 and 61 and
    // spares 62; at z = 62 only 61 goes. The edit is accepted and echoed even when no block was
    // removed.
    case 2:
        // The clients never take the two lowest layers with the spade.
        for (int dz = -1; dz <= 1; dz++)
            if (e.z + dz < MAP_DEPTH - 2) remove_block(&s->map, e.x, e.y, e.z + dz, &batch);
        break;
    case 3: {
        // The cube by the clients' own rule, in the program frame: program (x, 63 - z, y).
        const CollapseMap view{server_is_solid, server_color, server_remove, &s->map};
        // This one call removes the blocks and fills the items, returning how many there are.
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
    if (!in_map(l.start_x, l.start_y, l.start_z) || !in_map(l.end_x, l.end_y, l.end_z)) return false;
    int dx = l.end_x - l.start_x, dy = l.end_y - l.start_y, dz = l.end_z - l.start_z;
    // The longest distance along one axis. From x = 10 to x = 73 it is 63 and passes; to x = 74 it
    // is 64 and the whole line is refused, not shortened.
    int steps = std::max({std::abs(dx), std::abs(dy), std::abs(dz)});
    if (steps >= BUILD_LINE_MAX_BLOCKS) return false;
    MapBlock cells[BLOCK_LINE_MAX];
    const int n = block_line(MapBlock{l.start_x, l.start_y, l.start_z}, MapBlock{l.end_x, l.end_y, l.end_z}, cells);
    std::lock_guard<std::mutex> guard(s->lock);
    for (int i = 0; i < n; i++) {
        const int x = (int)cells[i].x, y = (int)cells[i].y, z = (int)cells[i].z;
        // Solid places keep their colour, so drawing a line through a wall changes only the gaps.
        // The line still counts as accepted when it filled nothing.
        if (in_map(x, y, z) && !voxelmap_is_solid(&s->map, x, y, z)) voxelmap_set(&s->map, x, y, z, store_color(p));
    }
    return true;
}

PacketPlayerSpawn spawn_record(int id, const TestServerPeer& p) {
    PacketPlayerSpawn spawn{};
    spawn.player_id = uint8_t(id);
    spawn.weapon = p.weapon;
    // Team 255, the spectators, turns into -1 in the signed field.
    spawn.team = int8_t(p.team);
    spawn.x = p.x;
    spawn.y = p.y;
    spawn.z = p.z;
    snprintf(spawn.name, sizeof spawn.name, "%s", p.name);
    return spawn;
}

// Tells every client that the player (a connection's or a bot's) is in the game at its position.
// A spawn gives the player the gun and no keys on every client, so the record follows.
void announce_spawn(TestServer* s, int id, TestServerPeer& p) {
    // Team 0 starts facing towards higher x and the others towards lower x, so the two teams,
    // which spawn on either side of the centre, look at each other.
    p.ox = p.team == 0 ? 1.0f : -1.0f;
    p.oy = p.oz = 0;
    p.alive = true;
    p.joined = true;
    p.tool = 2;
    p.keys = 0;
    {
        // Only hp needs the lock here, because testserver_player_hp reads it from other threads.
        std::lock_guard<std::mutex> guard(s->lock);
        p.hp = 100;
    }
    // Sent to the player as well. The position must be set before this call, since the record is
    // made from it.
    broadcast_record(s, -1, PACKET_PLAYER_SPAWN, spawn_record(id, p), packet_encode_PlayerSpawn);
}

void spawn_player(TestServer* s, int slot) {
    TestServerPeer& p = s->peers[slot];
    {
        std::lock_guard<std::mutex> guard(s->lock);
        // Spectators are passed as -1, for which the spawn point is the centre of the map.
        testserver_spawn_point(&s->map, p.team == SPECTATOR ? -1 : p.team, &p.x, &p.y, &p.z);
    }
    announce_spawn(s, slot, p);
}

void announce_kill(TestServer* s, int victim, int killer, uint8_t kill_type, uint8_t respawn_seconds) {
    PacketPlayerKilled killed{uint8_t(victim), uint8_t(killer), kill_type, respawn_seconds};
    broadcast_record(s, -1, PACKET_PLAYER_KILLED, killed, packet_encode_PlayerKilled);
}

// A team or weapon change kills the player (the client shows "changed teams"/"changed weapons") and
// respawns it at once.
void respawn_after_change(TestServer* s, int slot, uint8_t kill_type) {
    // Victim and killer are the same player, and the respawn time is 0 because the spawn follows
    // directly. The order matters: a kill sent after the spawn would leave the player dead on the
    // clients.
    announce_kill(s, slot, slot, kill_type, 0);
    spawn_player(s, slot);
}

// What a newcomer is told of a player already in the game: its spawn, then what differs from what
// a spawn implies.
void describe_player(ENetPeer* to, int id, const TestServerPeer& p) {
    send_record(to, PACKET_PLAYER_SPAWN, spawn_record(id, p), packet_encode_PlayerSpawn);
    // Tool 2, the gun, and no keys are what a spawn already implies, so those two cases need no
    // message.
    if (p.tool != 2)
        send_record(to, PACKET_HELD_TOOL, PacketHeldTool{uint8_t(id), p.tool}, packet_encode_HeldTool);
    if (p.keys)
        send_record(to, PACKET_KEY_STATE, PacketKeyState{uint8_t(id), p.keys}, packet_encode_KeyState);
}

// A chat line to everyone who has the game state, or only to the sender's team for team chat.
void relay_chat(TestServer* s, uint8_t sender_team, const PacketChat& m) {
    for (int i = 0; i < TESTSERVER_MAX_PEERS; i++) {
        const TestServerPeer& to = s->peers[i];
        if (!to.enet_peer || to.kicked || to.state_sent_time < 0) continue;
        // Type 1 is team chat. Spectators share team 255, so a team line from one reaches the
        // other spectators only. The sender gets its own line back in both cases.
        if (m.chat_type == 1 && to.team != sender_team) continue;
        send_record(peer_of(s, i), PACKET_CHAT, m, packet_encode_Chat);
    }
}

void describe_bots(TestServer* s, ENetPeer* to);
void bots_service(TestServer* s);

void send_state(TestServer* s, int slot);

void send_map_chunk(TestServer* s, ENetPeer* peer, size_t at) {
    // The chunk points into the stream without copying. The last one is shorter: with 100 bytes
    // left it carries 100. The offset must be below stream_sent, or the subtraction would wrap.
    PacketMapChunk chunk{s->stream + at, std::min(TESTSERVER_CHUNK_BYTES, s->stream_sent - at)};
    uint8_t buffer[TESTSERVER_CHUNK_BYTES + 1];
    buffer[0] = PACKET_MAP_CHUNK;
    int n = packet_encode_MapChunk(chunk, buffer + 1, sizeof buffer - 1);
    if (n >= 0) send_raw(peer, buffer, size_t(n) + 1);
}

void send_map_and_state(TestServer* s, int slot) {
    ENetPeer* peer = peer_of(s, slot);
    PacketMapStart start{};
    // The announced size is that of the whole stream, even when only part of it will be sent; the
    // truncated map stream relies on this difference.
    start.map_size = s->options.hostile == TESTSERVER_HOSTILE_HUGE_START ? 0xFFFFFFFFu : uint32_t(s->stream_length);
    start.has_crc = !s->options.short_map_start;
    start.crc = s->map_crc;
    snprintf(start.name, sizeof start.name, "%s", s->options.map_name ? s->options.map_name : "");
    send_record(peer, PACKET_MAP_START, start, packet_encode_MapStart);

    // A paced transfer sends no chunk here. slow_maps_service takes over on later passes and sends
    // the state data itself, so this path must not.
    if (s->options.map_send_seconds > 0) {
        TestServerPeer& p = s->peers[slot];
        p.map_pending = true;
        p.map_sent = 0;
        p.map_start_time = server_time(s);
        return;
    }
    // The whole map is queued at once and ENet delivers it in order, so the state data can be
    // queued right behind it.
    for (size_t at = 0; at < s->stream_sent; at += TESTSERVER_CHUNK_BYTES)
        send_map_chunk(s, peer, at);
    send_state(s, slot);
}

// The chunks of a slow map transfer as they fall due, and the state data after the last one.
void slow_maps_service(TestServer* s) {
    if (s->options.map_send_seconds <= 0) return;
    const double now = server_time(s);
    for (int i = 0; i < TESTSERVER_MAX_PEERS; i++) {
        TestServerPeer& p = s->peers[i];
        if (!p.enet_peer || p.kicked || !p.map_pending) continue;
        // The bytes due by now, at an even pace over the whole time.
        const double elapsed = now - p.map_start_time, whole = s->options.map_send_seconds;
        // With 100000 bytes over 10 seconds, 25000 are due after 2.5 seconds. From the full time
        // on everything is due, without relying on the division to come out even.
        const double due = elapsed < whole ? (double)s->stream_sent * elapsed / whole : (double)s->stream_sent;
        // A chunk goes out as soon as its first byte is due, so the transfer runs at most one
        // chunk ahead. After a stall the loop sends the chunks it has missed.
        while (p.map_sent < s->stream_sent && (double)p.map_sent < due) {
            send_map_chunk(s, peer_of(s, i), p.map_sent);
            p.map_sent = std::min(s->stream_sent, p.map_sent + TESTSERVER_CHUNK_BYTES);
        }
        // The flag is cleared first because the state data must follow exactly once; later passes
        // then skip this peer.
        if (p.map_sent >= s->stream_sent) {
            p.map_pending = false;
            send_state(s, i);
        }
    }
}

void send_state(TestServer* s, int slot) {
    ENetPeer* peer = peer_of(s, slot);
    PacketStateData state{};
    state.player_id = uint8_t(slot);
    // Colours are given in the order blue, green, red.
    state.fog_color = {s->options.fog_blue, s->options.fog_green, s->options.fog_red};
    state.team_color[0] = {255, 64, 32}; // blue, green, red: a strong blue
    state.team_color[1] = {32, 200, 32}; // green
    snprintf(state.team_name[0], sizeof state.team_name[0], "Blue");
    snprintf(state.team_name[1], sizeof state.team_name[1], "Green");
    state.game_mode = 0;
    state.ctf.capture_limit = 10;
    {
        // The spawn points are searched in the live map, so a base moves when the ground around it
        // has changed since an earlier player joined.
        std::lock_guard<std::mutex> guard(s->lock);
        for (int team = 0; team < 2; team++) {
            float x, y, z;
            testserver_spawn_point(&s->map, team, &x, &y, &z);
            // Intel a few blocks further out than the spawn, the base at the spawn.
            packet_intel_set_position(state.ctf.intel[team], team == 0 ? x - 8 : x + 8, y, z + 2);
            state.ctf.base[team][0] = x;
            state.ctf.base[team][1] = y;
            // The spawn position is three above the top block, so + 2 puts this one above it:
            // ground at 40 gives a spawn z of 37 and a base z of 39.
            state.ctf.base[team][2] = z + 2;
        }
    }
    send_record(peer, PACKET_STATE_DATA, state, packet_encode_StateData);

    // Messages given to testserver_start are replayed to each newcomer here, after the state data
    // and before the players, as raw bytes with their id in front.
    for (int i = 0; i < s->script.count; i++) {
        const TestServerRaw& raw = *list_get(s->script, i);
        send_raw(peer, raw.data, raw.length);
    }

    // The players already in the game, so the newcomer can draw them.
    for (int i = 0; i < TESTSERVER_MAX_PEERS; i++) {
        const TestServerPeer& other = s->peers[i];
        // Dead players are left out, since describing one starts with a spawn and would show it
        // alive. The others learn of this newcomer when its player info arrives and it spawns.
        if (i == slot || !other.enet_peer || !other.joined || !other.alive || other.kicked) continue;
        describe_player(peer, i, other);
    }
    describe_bots(s, peer);
    // Set last: from now on the peer gets broadcasts, and the flood and kick timers count from
    // this moment. Setting it earlier would not change the order of messages but would start those
    // timers sooner.
    s->peers[slot].state_sent_time = server_time(s);
}

// ---- Hostile kinds (service thread) ------------------------------------------------------------

// A small generator of our own, so that a seed gives the same messages on every machine.
uint32_t next_random(uint64_t* state) {
    // The state moves on by a fixed odd step and the result is a scrambled copy of it, so a value
    // depends only on the seed and the number of calls before it. Bits 16 to 47 of the scrambled
    // word are returned.
    uint64_t z = (*state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return uint32_t((z ^ (z >> 31)) >> 16);
}

void random_bytes(uint64_t* state, uint8_t* out, size_t length) {
    for (size_t i = 0; i < length; i++)
        out[i] = uint8_t(next_random(state));
}

constexpr size_t HOSTILE_LONGEST = 600; // longest random payload: past every fixed layout
constexpr int HOSTILE_BURST = 64;        // messages at most in one pass of the service loop

// A player id no connection and no bot holds.
uint8_t empty_slot(TestServer* s, uint64_t* rng) {
    for (;;) {
        // Draws until it hits a free id, so it needs at least one of the 256 to be free. A
        // connected slot counts as taken even before its player has joined, and a bot from the
        // moment it is added.
        const int id = int(next_random(rng) & 255);
        if (id < TESTSERVER_MAX_PEERS && s->peers[id].enet_peer) continue;
        const int bot = id - TESTSERVER_FIRST_BOT_ID;
        if (bot >= 0 && bot < TESTSERVER_MAX_BOTS && s->bots[bot].used) continue;
        return uint8_t(id);
    }
}

// The messages that carry a player id in their first byte (and are not the ones that fill a slot).
constexpr uint8_t PLAYER_MESSAGES[] = {
    PACKET_KEY_STATE,    PACKET_FIRE_STATE,    PACKET_GRENADE_THROW, PACKET_HELD_TOOL,
    PACKET_BLOCK_COLOR,  PACKET_BLOCK_EDIT,    PACKET_BUILD_LINE,    PACKET_PLAYER_KILLED,
    PACKET_CHAT,         PACKET_PLAYER_GONE,   PACKET_INTEL_SCORED,  PACKET_INTEL_TAKEN,
    PACKET_INTEL_DROPPED, PACKET_AMMO_RELOAD,  PACKET_CHANGE_WEAPON, PACKET_PLAYER_SNAPSHOT,
    PACKET_PLAYER_STATS,
};

// One message of the kind into out (id byte first); returns its length, 0 for none.
size_t hostile_message(TestServer* s, TestServerPeer& p, uint8_t* out) {
    // Each connection draws from its own generator, so what one client receives does not depend on
    // how many others are connected. The caller's buffer has 1100 bytes: enough for the id with
    // 600 random bytes, or with the 1024 given to the encoders.
    uint64_t* rng = &p.rng;
    switch (s->options.hostile) {
    case TESTSERVER_HOSTILE_RANDOM: {
        // Every id in turn, with a random length; the map start and the state data are kept for the end.
        uint8_t id;
        // The id wraps from 255 to 0, so a long enough run sends each of the others again with new
        // contents. Two ids are stepped over, and since at most two are, the loop ends quickly.
        do {
            id = uint8_t(p.round_id);
            p.round_id = (p.round_id + 1) & 255;
        } while (id == PACKET_MAP_START || id == PACKET_STATE_DATA);
        out[0] = id;
        // Mostly short, where the layouts are; now and then long.
        size_t length = next_random(rng) % 8 == 0 ? next_random(rng) % HOSTILE_LONGEST : next_random(rng) % 40;
        random_bytes(rng, out + 1, length);
        return length + 1;
    }
    case TESTSERVER_HOSTILE_TRUNCATED: {
        // Each id at every length below what it needs, judged from a full random payload.
        for (int guard = 0; guard < 512; guard++) {
            const uint8_t id = uint8_t(p.round_id);
            uint8_t full[HOSTILE_LONGEST];
            random_bytes(rng, full, sizeof full);
            size_t need = packet_required_length(id, full, sizeof full);
            if (need > HOSTILE_LONGEST) need = HOSTILE_LONGEST;
            // The state data is left out here because hostile_finish sends it, cut short, at the
            // very end.
            if (id == PACKET_STATE_DATA || p.round_cut >= int(need)) {
                p.round_id = (p.round_id + 1) & 255;
                p.round_cut = 0;
                continue;
            }
            const size_t length = size_t(p.round_cut++);
            // A prefix that is a whole message of its own (the short map start) is no cut.
            if (packet_required_length(id, full, length) <= length) continue;
            out[0] = id;
            memcpy(out + 1, full, length);
            return length + 1;
        }
        return 0;
    }
    case TESTSERVER_HOSTILE_EMPTY_SLOTS: {
        const uint8_t id = PLAYER_MESSAGES[next_random(rng) % sizeof PLAYER_MESSAGES];
        out[0] = id;
        uint8_t* payload = out + 1;
        size_t length = packet_min_length(id);
        // Two bytes in front of the text, then 1 to 200 characters.
        if (id == PACKET_CHAT) length = 2 + 1 + next_random(rng) % 200;
        // One to eight entries of 25 bytes, an id and 24 bytes of position and direction.
        if (id == PACKET_PLAYER_SNAPSHOT) length = 25 * (1 + next_random(rng) % 8);
        // Fills the payload first; the lines below then overwrite the bytes that have to be
        // meaningful, so this order must stay.
        random_bytes(rng, payload, length);
        if (id == PACKET_CHAT) {
            payload[1] = uint8_t(next_random(rng) % 2); // everyone or the team: a line said by the player
            for (size_t i = 2; i < length; i++)
                payload[i] = uint8_t(' ' + next_random(rng) % 95);
        }
        if (id == PACKET_PLAYER_SNAPSHOT) {
            for (size_t at = 0; at < length; at += 25)
                payload[at] = empty_slot(s, rng);
        } else if (id == PACKET_PLAYER_STATS) {
            // Here the player id is the second byte, behind a zero.
            payload[0] = 0;
            payload[1] = empty_slot(s, rng);
        } else {
            payload[0] = empty_slot(s, rng);
        }
        // The killer's id, in the second byte, is an empty slot as well.
        if (id == PACKET_PLAYER_KILLED) payload[1] = empty_slot(s, rng);
        return length + 1;
    }
    case TESTSERVER_HOSTILE_CHAT_FLOOD: {
        PacketChat chat{};
        chat.player_id = uint8_t(next_random(rng) & 255);
        chat.chat_type = uint8_t(next_random(rng) % 7);
        // A server's reason text would replace the disconnect's own reason, which the test reads.
        if (chat.chat_type == 2 && chat.player_id == SERVER_PLAYER) chat.chat_type = 0;
        // The characters run from 1 to 255, so no zero ends the text early and each line has the
        // full length.
        for (int i = 0; i < PACKET_CHAT_CHARS; i++)
            chat.text[i] = char(1 + next_random(rng) % 255);
        chat.text[PACKET_CHAT_CHARS] = 0;
        out[0] = PACKET_CHAT;
        const int n = packet_encode_Chat(chat, out + 1, 1024);
        return n > 0 ? size_t(n) + 1 : 0;
    }
    case TESTSERVER_HOSTILE_WORLD_FLOOD: {
        // Edits inside the map, by anyone; a tenth are build lines from one end of it to the other.
        uint8_t owner;
        // These edits go to the client alone and are not applied to the server's map, so the two
        // maps drift apart during this flood.
        random_bytes(rng, &owner, 1);
        if (next_random(rng) % 10 == 0) {
            PacketBuildLine line{};
            line.player_id = owner;
            line.start_x = int32_t(next_random(rng) % MAP_WIDTH);
            line.start_y = int32_t(next_random(rng) % MAP_HEIGHT);
            line.start_z = int32_t(next_random(rng) % MAP_DEPTH);
            line.end_x = int32_t(next_random(rng) % MAP_WIDTH);
            line.end_y = int32_t(next_random(rng) % MAP_HEIGHT);
            line.end_z = int32_t(next_random(rng) % MAP_DEPTH);
            out[0] = PACKET_BUILD_LINE;
            const int n = packet_encode_BuildLine(line, out + 1, 1024);
            return n > 0 ? size_t(n) + 1 : 0;
        }
        PacketBlockEdit edit{};
        edit.player_id = owner;
        edit.action = uint8_t(next_random(rng) % 4);
        edit.x = int32_t(next_random(rng) % MAP_WIDTH);
        edit.y = int32_t(next_random(rng) % MAP_HEIGHT);
        edit.z = int32_t(next_random(rng) % MAP_DEPTH);
        out[0] = PACKET_BLOCK_EDIT;
        const int n = packet_encode_BlockEdit(edit, out + 1, 1024);
        return n > 0 ? size_t(n) + 1 : 0;
    }
    default:
        return 0;
    }
}

// The last word of the random and truncated kinds: what a map transfer cannot be made of.
void hostile_finish(TestServer* s, int slot, TestServerPeer& p) {
    uint8_t buffer[HOSTILE_LONGEST + 1];
    ENetPeer* peer = peer_of(s, slot);
    if (s->options.hostile == TESTSERVER_HOSTILE_RANDOM) {
        // The map start has 4 to 67 random bytes and the state data 0 to 599. They come last
        // because a client may leave the game state on either of them, and the flood before it
        // should find the game running.
        buffer[0] = PACKET_MAP_START;
        const size_t start = 4 + next_random(&p.rng) % 64;
        random_bytes(&p.rng, buffer + 1, start);
        send_raw(peer, buffer, start + 1);
        buffer[0] = PACKET_STATE_DATA;
        const size_t state = next_random(&p.rng) % HOSTILE_LONGEST;
        random_bytes(&p.rng, buffer + 1, state);
        send_raw(peer, buffer, state + 1);
        s->hostile_messages += 2;
    } else if (s->options.hostile == TESTSERVER_HOSTILE_TRUNCATED) {
        // A whole map start, so that a transfer is under way, and then its state data cut short.
        PacketMapStart start{};
        start.map_size = uint32_t(s->stream_length);
        send_record(peer, PACKET_MAP_START, start, packet_encode_MapStart);
        buffer[0] = PACKET_STATE_DATA;
        // The header is complete and the block behind it is at least one byte short, whatever the
        // random number.
        const size_t state = PACKET_STATE_HEADER_LENGTH + next_random(&p.rng) % PACKET_CTF_BLOCK_LENGTH;
        random_bytes(&p.rng, buffer + 1, state);
        buffer[1 + PACKET_STATE_HEADER_LENGTH - 1] = 0; // capture the flag, whose block is cut short
        send_raw(peer, buffer, state + 1);
        s->hostile_messages += 2;
    }
    // Keeps hostile_service away from this connection for good; it stays open and is otherwise
    // served as usual.
    p.hostile_finished = true;
}

// The kinds that go on sending once the client has the game state. The others act through the map
// start, the stream or the connection itself and have no timed part here.
bool hostile_floods(TestServerHostile kind) {
    return kind == TESTSERVER_HOSTILE_RANDOM || kind == TESTSERVER_HOSTILE_TRUNCATED ||
           kind == TESTSERVER_HOSTILE_EMPTY_SLOTS || kind == TESTSERVER_HOSTILE_CHAT_FLOOD ||
           kind == TESTSERVER_HOSTILE_WORLD_FLOOD;
}

// Half the stream, at an even pace, then the disconnect before the rest and the state data.
void cut_transfer_service(TestServer* s, int slot, TestServerPeer& p, double now) {
    const double elapsed = now - p.connect_time;
    const size_t half = s->stream_length / 2;
    // The share grows from 0 to 1 over the cutting time and stays there. With a stream of 1000000
    // bytes, half is 500000, and 250000 are due at half the time.
    const double share = std::min(1.0, elapsed / TESTSERVER_CUT_SECONDS);
    const size_t due = size_t(double(half) * share);
    while (p.stream_at < due) {
        const size_t n = std::min({TESTSERVER_CHUNK_BYTES, due - p.stream_at, half - p.stream_at});
        if (n == 0) break;
        uint8_t buffer[TESTSERVER_CHUNK_BYTES + 1];
        buffer[0] = PACKET_MAP_CHUNK;
        memcpy(buffer + 1, s->stream + p.stream_at, n);
        send_raw(peer_of(s, slot), buffer, n + 1);
        p.stream_at += n;
        s->hostile_messages++;
    }
    if (elapsed >= TESTSERVER_CUT_SECONDS) {
        // "later": the chunks already queued go out first.
        enet_peer_disconnect_later(peer_of(s, slot), 5);
        // Marked by hand because kick_now is not used here; on_disconnect then records no second
        // event for the same end.
        p.kicked = true;
        p.hostile_finished = true;
        record_event(s, TESTSERVER_EVENT_KICK, slot, 5);
    }
}

void hostile_service(TestServer* s) {
    const TestServerHostile kind = s->options.hostile;
    if (kind == TESTSERVER_HOSTILE_NONE) return;
    const double now = server_time(s);
    for (int i = 0; i < TESTSERVER_MAX_PEERS; i++) {
        TestServerPeer& p = s->peers[i];
        if (!p.enet_peer || p.kicked || p.hostile_finished) continue;
        // Handled before the test for the state data, which a cut transfer never gets to send.
        if (kind == TESTSERVER_HOSTILE_CUT_TRANSFER) {
            cut_transfer_service(s, i, p, now);
            continue;
        }
        if (!hostile_floods(kind) || p.state_sent_time < 0) continue;
        const double elapsed = now - p.state_sent_time;
        if (elapsed >= s->options.hostile_seconds) {
            hostile_finish(s, i, p);
            continue;
        }
        // Messages are counted against elapsed time, not passes, so the rate holds whatever a pass
        // takes. After a stall the burst limit spreads the backlog over several passes, so
        // incoming messages still get their turn.
        const double due = elapsed * TESTSERVER_HOSTILE_RATE;
        for (int n = 0; n < HOSTILE_BURST && p.hostile_sent < due; n++, p.hostile_sent += 1) {
            uint8_t buffer[1100];
            const size_t length = hostile_message(s, p, buffer);
            // Nothing to send now. The count stays as it is, so the next pass tries again.
            if (length == 0) break;
            send_raw(peer_of(s, i), buffer, length);
            s->hostile_messages++;
        }
    }
}

// ---- Events (service thread) ------------------------------------------------------------------

void on_connect(TestServer* s, ENetPeer* peer, uint32_t version) {
    // The place of the peer in ENet's own array serves as slot and player id. It stays the same
    // while the connection lasts and is below TESTSERVER_MAX_PEERS, because the host was created
    // with that many.
    int slot = int(peer - host_of(s)->peers);
    TestServerPeer& p = s->peers[slot];
    p = TestServerPeer{};
    p.enet_peer = peer;
    p.version = version;
    p.team = SPECTATOR;
    p.tool = 2;
    p.color_blue = p.color_green = p.color_red = 111;
    // Must be negative until send_state has run; 0 would let broadcasts through while the map is
    // still loading.
    p.state_sent_time = -1;
    p.connect_time = server_time(s);
    // The slot goes into the upper half, so two connections with the same seed still draw
    // different messages.
    p.rng = s->options.hostile_seed ^ (uint64_t(slot) << 32);
    record_event(s, TESTSERVER_EVENT_CONNECT, slot, version);
    if (s->options.refuse_protocol_3 && version == 3) {
        kick_now(s, slot, 3, nullptr);
        return;
    }
    // The connection stays open in ENet but gets neither map nor state data, so broadcasts skip it
    // as well.
    if (s->options.hostile == TESTSERVER_HOSTILE_SILENT) return;
    // Only the map start, with a proper size and checksum; cut_transfer_service sends the first
    // half of the stream later.
    if (s->options.hostile == TESTSERVER_HOSTILE_CUT_TRANSFER) {
        PacketMapStart start{};
        start.map_size = uint32_t(s->stream_length);
        start.has_crc = true;
        start.crc = s->map_crc;
        snprintf(start.name, sizeof start.name, "%s", s->options.map_name ? s->options.map_name : "");
        send_record(peer, PACKET_MAP_START, start, packet_encode_MapStart);
        return;
    }
    send_map_and_state(s, slot);
}

void on_disconnect(TestServer* s, ENetPeer* peer, uint32_t data) {
    int slot = int(peer - host_of(s)->peers);
    TestServerPeer& p = s->peers[slot];
    // Read before the record is wiped, as it decides whether the others have to be told.
    bool was_joined = p.joined;
    // The end of a kick of ours was recorded when the kick was made.
    if (!p.kicked) record_event(s, TESTSERVER_EVENT_DISCONNECT, slot, data);
    p = TestServerPeer{};
    p.state_sent_time = -1;
    if (was_joined) {
        PacketPlayerGone gone{uint8_t(slot)};
        // Peers who are still loading miss this, but they are not told of the player later either,
        // since the slot is no longer joined.
        broadcast_record(s, slot, PACKET_PLAYER_GONE, gone, packet_encode_PlayerGone);
    }
}

void log_message_from(TestServer* s, int slot, const uint8_t* data, size_t length) {
    TestServerMessage m;
    m.time = server_time(s);
    m.peer = slot;
    m.id = data[0];
    // The full payload length is kept even when only the first TESTSERVER_LOG_PAYLOAD bytes are
    // stored. data must hold at least the id byte, which on_receive has checked.
    m.length = length - 1;
    m.stored = std::min(m.length, TESTSERVER_LOG_PAYLOAD);
    memset(m.payload, 0, sizeof m.payload);
    memcpy(m.payload, data + 1, m.stored);
    // Rendered from the complete payload and before the lock is taken, so waiting threads are not
    // held up by the formatting.
    testserver_render(m.id, data + 1, m.length, m.text, sizeof m.text);
    {
        std::lock_guard<std::mutex> guard(s->lock);
        // Counted beyond the log limit too, so testserver_wait_for_count keeps working when old
        // messages are all the log holds.
        s->id_counts[m.id]++;
        if (s->log.count < LOG_LIMIT) list_add(s->log, m);
    }
    s->changed.notify_all();
    if (s->options.echo) {
        fprintf(s->options.echo, "%9.3f player %d: %s\n", m.time, slot, m.text);
        fflush(s->options.echo);
    }
}

void apply_hit(TestServer* s, int shooter, const PacketHitReport& m);
void throw_grenade(TestServer* s, const PacketGrenadeThrow& m);
void grenades_service(TestServer* s);

void on_receive(TestServer* s, ENetPeer* peer, const uint8_t* data, size_t length) {
    int slot = int(peer - host_of(s)->peers);
    TestServerPeer& p = s->peers[slot];
    // A kicked peer can still have messages under way; they are neither logged nor applied.
    if (length == 0 || p.kicked) return;
    log_message_from(s, slot, data, length);
    const uint8_t* payload = data + 1;
    size_t n = length - 1;
    // Written over the player id in each relayed record, so the others see the real sender
    // whatever the client filled in.
    uint8_t id8 = uint8_t(slot);

    switch (data[0]) {
    case PACKET_LOCAL_POSITION: {
        PacketLocalPosition m;
        if (!packet_decode_LocalPosition(payload, n, &m)) return;
        // Not relayed on its own: the position reaches the other clients with the next snapshot.
        // The same goes for the direction below.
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
        // Remembered for describe_player, so a newcomer sees which keys are held.
        p.keys = m.key_bits;
        broadcast_record(s, slot, PACKET_KEY_STATE, m, packet_encode_KeyState);
        return;
    }
    case PACKET_FIRE_STATE: {
        PacketFireState m;
        if (!packet_decode_FireState(payload, n, &m)) return;
        m.player_id = id8;
        broadcast_record(s, slot, PACKET_FIRE_STATE, m, packet_encode_FireState);
        return;
    }
    case PACKET_GRENADE_THROW: {
        PacketGrenadeThrow m;
        if (!packet_decode_GrenadeThrow(payload, n, &m)) return;
        m.player_id = id8;
        // The throw is shown to the others in any case, but only a living player's grenade is
        // flown and exploded by the server.
        broadcast_record(s, slot, PACKET_GRENADE_THROW, m, packet_encode_GrenadeThrow);
        if (p.joined && p.alive) throw_grenade(s, m);
        return;
    }
    case PACKET_HIT_REPORT: {
        PacketHitReport m;
        // The client decides what it hit; the server turns the reported body part into damage and
        // keeps the hit points.
        if (!p.joined || !p.alive || !packet_decode_HitReport(payload, n, &m)) return;
        apply_hit(s, slot, m);
        return;
    }
    case PACKET_HELD_TOOL: {
        PacketHeldTool m;
        // The tools are 0 to 3; a higher number is dropped before it is stored or relayed.
        if (!packet_decode_HeldTool(payload, n, &m) || m.tool > 3) return;
        m.player_id = id8;
        p.tool = m.tool;
        broadcast_record(s, slot, PACKET_HELD_TOOL, m, packet_encode_HeldTool);
        return;
    }
    case PACKET_BLOCK_COLOR: {
        PacketBlockColor m;
        if (!packet_decode_BlockColor(payload, n, &m)) return;
        m.player_id = id8;
        p.color_blue = m.color.blue, p.color_green = m.color.green, p.color_red = m.color.red;
        broadcast_record(s, slot, PACKET_BLOCK_COLOR, m, packet_encode_BlockColor);
        return;
    }
    case PACKET_PLAYER_INFO: {
        PacketPlayerInfo m;
        if (!packet_decode_PlayerInfo(payload, n, &m)) return;
        // An unknown team becomes spectator and, below, an unknown weapon becomes 0. The join
        // still succeeds, so the client gets its spawn.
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
        // Sent with -1, so the sender gets it back as the sign that its edit was accepted. A
        // refused edit is answered with silence.
        if (apply_block_edit(s, p, m)) broadcast_record(s, -1, PACKET_BLOCK_EDIT, m, packet_encode_BlockEdit);
        return;
    }
    case PACKET_BUILD_LINE: {
        PacketBuildLine m;
        if (!p.joined || !packet_decode_BuildLine(payload, n, &m)) return;
        m.player_id = id8;
        if (apply_build_line(s, p, m)) broadcast_record(s, -1, PACKET_BUILD_LINE, m, packet_encode_BuildLine);
        return;
    }
    case PACKET_CHAT: {
        PacketChat m;
        // Clients may send types 0 and 1 only. The higher ones, such as type 2 for the server's
        // reason texts, are dropped.
        if (!packet_decode_Chat(payload, n, &m) || m.chat_type > 1) return;
        m.player_id = id8;
        relay_chat(s, p.team, m);
        return;
    }
    case PACKET_AMMO_RELOAD: {
        PacketAmmoReload m;
        if (!packet_decode_AmmoReload(payload, n, &m)) return;
        m.player_id = id8;
        broadcast_record(s, slot, PACKET_AMMO_RELOAD, m, packet_encode_AmmoReload);
        return;
    }
    case PACKET_TEAM_CHANGE: {
        PacketTeamChange m;
        if (!p.joined || !packet_decode_TeamChange(payload, n, &m)) return;
        p.team = (m.team == 0 || m.team == 1) ? m.team : SPECTATOR;
        // Kill type 5 is a team change and 6, used below, a weapon change. The new team must be
        // stored first, because the spawn point and the spawn record are taken from it.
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

// A connection's player or a bot's; nullptr for any other id.
const TestServerPeer* player_record(const TestServer* s, int id) {
    // Returns the record even when nobody holds the slot; in_game tells whether it counts.
    // player_of is the stricter form that gives nullptr for an empty one.
    if (id >= 0 && id < TESTSERVER_MAX_PEERS) return &s->peers[id];
    if (id >= TESTSERVER_FIRST_BOT_ID && id < TESTSERVER_FIRST_BOT_ID + TESTSERVER_MAX_BOTS)
        return &s->bot_players[id - TESTSERVER_FIRST_BOT_ID];
    return nullptr;
}

bool in_game(const TestServerPeer& p, int id) {
    // A bot has no ENet peer, so for ids from the first bot's on joined alone decides.
    return p.joined && (p.enet_peer || id >= TESTSERVER_FIRST_BOT_ID);
}

void send_snapshots(TestServer* s) {
    int count = 0;
    // Finds the highest id in the game, plus one. The records are used without a null test, so
    // slots and bot ids together must cover the whole range without a gap.
    for (int i = 0; i < TESTSERVER_FIRST_BOT_ID + TESTSERVER_MAX_BOTS; i++)
        if (in_game(*player_record(s, i), i)) count = i + 1;
    if (count == 0) return;
    PacketPlayerSnapshot snapshot{};
    snapshot.entry_size = 24;
    snapshot.count = uint16_t(count);
    for (int i = 0; i < count; i++) {
        // An entry's place is its player id. With player 0 and bot 32 in the game there are 33
        // entries, and those from 1 to 31 carry their id and zeros.
        const TestServerPeer& p = *player_record(s, i);
        PacketSnapshotEntry& e = snapshot.entries[i];
        e.player_id = uint8_t(i);
        if (!in_game(p, i)) continue;
        e.x = p.x, e.y = p.y, e.z = p.z;
        e.ox = p.ox, e.oy = p.oy, e.oz = p.oz;
    }
    broadcast_record(s, -1, PACKET_PLAYER_SNAPSHOT, snapshot, packet_encode_PlayerSnapshot);
}

void handle_outgoing(TestServer* s) {
    List<TestServerOutgoing> work;
    list_init(work);
    {
        std::lock_guard<std::mutex> guard(s->lock);
        // Taking the whole list at once keeps the lock short: other threads can queue more while
        // these are being sent, and the next pass takes those.
        std::swap(work, s->outgoing);
    }
    for (int k = 0; k < work.count; k++) {
        TestServerOutgoing& o = *list_get(work, k);
        for (int i = 0; i < TESTSERVER_MAX_PEERS; i++) {
            // A negative peer means everyone. Clients still loading the map are included, unlike
            // in broadcast_record, so a test can send something in the middle of a transfer.
            if ((o.peer >= 0 && o.peer != i) || !s->peers[i].enet_peer || s->peers[i].kicked) continue;
            if (o.kick)
                kick_now(s, i, o.kick_code, o.reason[0] ? o.reason : nullptr);
            else
                send_raw(peer_of(s, i), o.data, o.length);
        }
        // The list entry owned these bytes. For a kick the pointer is null and free does nothing.
        free(o.data);
    }
    list_free(work);
}

void service_loop(TestServer* s) {
    ENetHost* host = host_of(s);
    for (;;) {
        {
            std::lock_guard<std::mutex> guard(s->lock);
            // Looked at once a pass and under the lock, since testserver_stop sets it from another
            // thread.
            if (s->stop_requested) break;
        }
        handle_outgoing(s);
        hostile_service(s);
        bots_service(s);
        grenades_service(s);
        slow_maps_service(s);
        ENetEvent event;
        int wait = SERVICE_WAIT_MS;
        // Waits only for the first event. Once one has come, the wait drops to 0 and the loop
        // empties what has arrived before going on.
        while (enet_host_service(host, &event, wait) > 0) {
            wait = 0;
            switch (event.type) {
            case ENET_EVENT_TYPE_CONNECT:
                on_connect(s, event.peer, event.data);
                break;
            case ENET_EVENT_TYPE_DISCONNECT:
                on_disconnect(s, event.peer, event.data);
                break;
            case ENET_EVENT_TYPE_RECEIVE:
                on_receive(s, event.peer, event.packet->data, event.packet->dataLength);
                // ENet leaves a received packet to the caller, so it must be destroyed after use.
                // on_receive copies what it keeps.
                enet_packet_destroy(event.packet);
                break;
            default:
                break;
            }
        }
        double now = server_time(s);
        // After the events, so the snapshot holds the positions that have just come in.
        if (now - s->last_snapshot >= 1.0 / TESTSERVER_SNAPSHOT_HZ) {
            s->last_snapshot = now;
            send_snapshots(s);
        }
        // A negative value turns this off; 0 kicks on the first pass after the state data went
        // out. kick_now marks the peer, so it happens once for a connection.
        if (s->options.kick_after_map_seconds >= 0) {
            for (int i = 0; i < TESTSERVER_MAX_PEERS; i++) {
                const TestServerPeer& p = s->peers[i];
                if (p.enet_peer && !p.kicked && p.state_sent_time >= 0 &&
                    now - p.state_sent_time >= s->options.kick_after_map_seconds)
                    kick_now(s, i, s->options.kick_code, s->options.kick_reason);
            }
        }
        // Sends what this pass has queued now, instead of at the next call of enet_host_service.
        enet_host_flush(host);
    }

    // Shutdown: tell every client, then give the disconnects a moment to be acknowledged.
    bool any = false;
    for (int i = 0; i < TESTSERVER_MAX_PEERS; i++) {
        if (!s->peers[i].enet_peer) continue;
        // Peers kicked earlier already have their event, so only the others get one here.
        if (!s->peers[i].kicked) record_event(s, TESTSERVER_EVENT_KICK, i, 5);
        enet_peer_disconnect(peer_of(s, i), 5);
        s->peers[i].kicked = true;
        any = true;
    }
    double end = clock_seconds() + SHUTDOWN_WAIT_SECONDS;
    while (any && clock_seconds() < end) {
        ENetEvent event;
        if (enet_host_service(host, &event, SERVICE_WAIT_MS) <= 0) continue;
        if (event.type == ENET_EVENT_TYPE_RECEIVE) enet_packet_destroy(event.packet);
        if (event.type == ENET_EVENT_TYPE_DISCONNECT) on_disconnect(s, event.peer, event.data);
        // Looks again whether a peer is left after each event, so the wait ends early when the
        // last one has answered. A client that does not answer costs at most
        // SHUTDOWN_WAIT_SECONDS.
        any = false;
        for (const TestServerPeer& p : s->peers)
            any = any || p.enet_peer;
    }
}

// Zero bytes past the largest map the client takes: deflate packs them some thousand to one, so the
// stream stays small while its inflated size passes the client's cap.
bool build_inflate_bomb(TestServer* s) {
    const size_t length = map_transfer_max_map_bytes() + 8 * 1024 * 1024;
    // calloc'd pages that are only read stay unbacked: the server itself does not pay for the size.
    auto* zeros = static_cast<uint8_t*>(calloc(length, 1));
    libdeflate_compressor* c = libdeflate_alloc_compressor(1);
    if (!zeros || !c) CF_ALLOC_FAILED();
    const size_t bound = libdeflate_zlib_compress_bound(c, length);
    free(s->stream);
    s->stream = static_cast<uint8_t*>(malloc(bound));
    if (!s->stream) CF_ALLOC_FAILED();
    s->stream_length = libdeflate_zlib_compress(c, zeros, length, s->stream, bound);
    s->stream_sent = s->stream_length;
    // The checksum belongs to the zeros, replacing that of the real map, so the announced value
    // agrees with what is sent.
    s->map_crc = uint32_t(libdeflate_crc32(0, zeros, length));
    libdeflate_free_compressor(c);
    free(zeros);
    return s->stream_length > 0;
}

bool build_stream(TestServer* s) {
    if (s->options.hostile == TESTSERVER_HOSTILE_INFLATE_BOMB) return build_inflate_bomb(s);
    libdeflate_compressor* c = libdeflate_alloc_compressor(6);
    if (!c) CF_ALLOC_FAILED();
    size_t bound = libdeflate_zlib_compress_bound(c, s->map_length);
    s->stream = static_cast<uint8_t*>(malloc(bound));
    if (!s->stream) CF_ALLOC_FAILED();
    s->stream_length = libdeflate_zlib_compress(c, s->map_bytes, s->map_length, s->stream, bound);
    libdeflate_free_compressor(c);
    // libdeflate returns 0 when the output does not fit.
    if (s->stream_length == 0) return false;
    if (s->options.map_stream == TESTSERVER_MAP_CORRUPT) {
        // Spoiling the middle breaks the deflate data or, at the latest, the Adler-32 at the end.
        size_t from = s->stream_length / 2;
        for (size_t i = from; i < std::min(from + 256, s->stream_length); i++)
            s->stream[i] ^= 0xA5;
    }
    // Half of the stream is sent while the map start still announces all of it, so the client is
    // left waiting for bytes when the state data comes.
    s->stream_sent =
        s->options.map_stream == TESTSERVER_MAP_TRUNCATED ? s->stream_length / 2 : s->stream_length;
    return true;
}

void free_all(TestServer* s) {
    // Also used when the start breaks off halfway, so the pointers must be null and the lists
    // initialised before the first failure can happen.
    voxelmap_free(&s->map);
    free(s->map_bytes);
    free(s->stream);
    s->map_bytes = s->stream = nullptr;
    // The script and the outgoing list own the bytes of their entries, which must go before the
    // lists themselves.
    for (int i = 0; i < s->script.count; i++)
        free(const_cast<uint8_t*>(list_get(s->script, i)->data));
    list_free(s->script);
    for (int i = 0; i < s->outgoing.count; i++)
        free(list_get(s->outgoing, i)->data);
    list_free(s->outgoing);
    list_free(s->log);
    list_free(s->events);
    list_free(s->bot_commands);
}

// Takes over o.data: the service thread frees it after sending, or it is freed here when no server
// is running to do that.
void queue_outgoing(TestServer* s, const TestServerOutgoing& o) {
    std::lock_guard<std::mutex> guard(s->lock);
    if (!s->running) {
        free(o.data);
        return;
    }
    list_add(s->outgoing, o);
}

// The caller must hold the lock. The wait in testserver_wait_event does, as a condition variable
// tests its predicate with the mutex locked.
int count_events(TestServer* s, TestServerEventKind kind) {
    int n = 0;
    for (int i = 0; i < s->events.count; i++)
        n += list_get(s->events, i)->kind == kind;
    return n;
}

const char* client_name(uint8_t id) {
    // Some ids mean one thing from a client and another from the server; the log shows incoming
    // messages, so the client's name for the id comes first.
    const PacketIdInfo& info = packet_info(id);
    return info.sent_name ? info.sent_name : info.name;
}

// ---- Bots (service thread, apart from bots_reset before the thread starts) ----------------------

constexpr float BOT_EYE_STANDING = 2.25f;  // a standing body's feet lie this far below the eye
constexpr float BOT_EYE_CROUCHING = 1.35f; // a crouching one's
constexpr double BOT_LONGEST_STEP = 0.25;  // seconds walked at most in one step, after a stall
constexpr uint8_t KEY_FORWARD = 0x01, KEY_CROUCH = 0x20;
// A snapshot names every id up to the last bot's, in the 24-byte form, within send_record's buffer.
static_assert(TESTSERVER_FIRST_BOT_ID + TESTSERVER_MAX_BOTS <= PACKET_MAX_SNAPSHOT_ENTRIES &&
                  1 + 24 * (TESTSERVER_FIRST_BOT_ID + TESTSERVER_MAX_BOTS) <= 2048,
              "the bots' ids fit one snapshot");

// Runs before the service thread exists and therefore without the lock. It frees the bot slots
// again; while a server runs, a slot once used stays taken.
void bots_reset(TestServer* s) {
    for (int k = 0; k < TESTSERVER_MAX_BOTS; k++) {
        s->bots[k] = TestServerBot{};
        s->bot_players[k] = TestServerPeer{};
        s->bot_players[k].state_sent_time = -1;
    }
    list_init(s->bot_commands);
    s->last_bot_step = 0;
}

TestServerPeer& bot_player(TestServer* s, int id) {
    return s->bot_players[id - TESTSERVER_FIRST_BOT_ID];
}
TestServerBot& bot_of(TestServer* s, int id) {
    return s->bots[id - TESTSERVER_FIRST_BOT_ID];
}

// The top solid voxel of a column (the water layer at the latest).
int bot_ground_depth(TestServer* s, TestServerBot& b, float x, float y) {
    // Clamped first, so a path point on the very edge still gives a column of the map.
    const int cx = std::clamp(int(x), 0, MAP_WIDTH - 1), cy = std::clamp(int(y), 0, MAP_HEIGHT - 1);
    // The last column is remembered, since a bot stays in one for several steps and the search
    // takes the lock. The depth is looked up again when the bot enters another column.
    if (cx == b.ground_x && cy == b.ground_y) return b.ground_depth;
    int depth = MAP_DEPTH - 1;
    {
        std::lock_guard<std::mutex> guard(s->lock);
        // Searches from the top down and stops at the first solid voxel, so under a roof the bot
        // walks on the roof.
        for (int z = 0; z < MAP_DEPTH; z++)
            if (voxelmap_is_solid(&s->map, cx, cy, z)) {
                depth = z;
                break;
            }
    }
    b.ground_x = cx, b.ground_y = cy, b.ground_depth = depth;
    return depth;
}

// Puts the bot where its walk has brought it, standing on the ground and facing along the leg.
void bot_place(TestServer* s, TestServerBot& b, TestServerPeer& p) {
    const int n = b.plan.path_count;
    const float* from = b.plan.path[b.leg];
    // The path is a ring: after the last point the walk leads back to the first. The modulo needs
    // at least one point, and bot_join sees to two or more.
    const float* to = b.plan.path[(b.leg + 1) % n];
    const float dx = to[0] - from[0], dy = to[1] - from[1];
    const float length = std::sqrt(dx * dx + dy * dy);
    // A leg of no length would divide by zero; the bot then stands at its start and keeps the
    // direction it had.
    const float t = length > 0 ? std::min(1.0f, b.along / length) : 0.0f;
    p.x = from[0] + dx * t;
    p.y = from[1] + dy * t;
    // z is the eye and grows downwards, so the body height is subtracted: on ground at 40 the eye
    // is at 37.75 standing and 38.65 crouched.
    p.z = float(bot_ground_depth(s, b, p.x, p.y)) - (b.crouched ? BOT_EYE_CROUCHING : BOT_EYE_STANDING);
    if (length > 0) {
        p.ox = dx / length;
        p.oy = dy / length;
        p.oz = 0;
    }
}

// Tells the clients the bot's keys when they changed: walking forward while alive, and the crouch.
void bot_send_keys(TestServer* s, int id, TestServerBot& b, TestServerPeer& p) {
    // A bot whose path has no length stands: clients would otherwise walk it forward between
    // snapshots.
    bool walks = false;
    for (int i = 0; i < b.plan.path_count && !walks; i++) {
        const float* a = b.plan.path[i];
        const float* c = b.plan.path[(i + 1) % b.plan.path_count];
        walks = a[0] != c[0] || a[1] != c[1];
    }
    const uint8_t move = walks ? KEY_FORWARD : 0;
    // Walking gives 0x01 and walking crouched 0x21; a dead bot holds no keys.
    const uint8_t keys = p.alive ? uint8_t(move | (b.crouched ? KEY_CROUCH : 0)) : 0;
    p.keys = keys;
    // Without this the same state would be sent again on each call. keys_sent must follow what the
    // clients believe, so a spawn or a death sets it to 0 along with their copy.
    if (keys == b.keys_sent) return;
    b.keys_sent = keys;
    broadcast_record(s, -1, PACKET_KEY_STATE, PacketKeyState{uint8_t(id), keys}, packet_encode_KeyState);
}

// A square around the team's spawn, a different size for each bot so that they do not walk in step.
void bot_default_path(TestServer* s, int id, TestServerBot& b) {
    float x, y, z;
    {
        std::lock_guard<std::mutex> guard(s->lock);
        testserver_spawn_point(&s->map, b.plan.team == SPECTATOR ? -1 : b.plan.team, &x, &y, &z);
    }
    // The first four bots get 4, 6, 8 and 10 blocks from the spawn to each side, then the sizes
    // repeat. A value of 4 makes a square with sides of 8.
    const float r = 4.0f + 2.0f * float((id - TESTSERVER_FIRST_BOT_ID) % 4);
    const float corners[4][2] = {{x - r, y - r}, {x + r, y - r}, {x + r, y + r}, {x - r, y + r}};
    b.plan.path_count = 4;
    for (int i = 0; i < 4; i++) {
        // Near the edge of the map the square is squeezed instead of leaving it.
        b.plan.path[i][0] = std::clamp(corners[i][0], 1.0f, float(MAP_WIDTH - 1));
        b.plan.path[i][1] = std::clamp(corners[i][1], 1.0f, float(MAP_HEIGHT - 1));
    }
}

// The bot appears at the start of its path, as any player appears: by a spawn to everyone.
void bot_spawn(TestServer* s, int id) {
    TestServerBot& b = bot_of(s, id);
    TestServerPeer& p = bot_player(s, id);
    b.leg = 0;
    b.along = 0;
    b.crouched = false;
    b.keys_sent = 0;
    // Needed before the announcement, which sends the position. announce_spawn then turns the bot
    // to its team's direction, so it has to be placed again afterwards.
    bot_place(s, b, p);
    announce_spawn(s, id, p);
    bot_place(s, b, p); // faces along the path again; the clients learn it from the next snapshot
    bot_send_keys(s, id, b, p);
}

void bot_join(TestServer* s, int id) {
    TestServerBot& b = bot_of(s, id);
    TestServerPeer& p = bot_player(s, id);
    // A second join would throw away the running walk.
    if (b.joined) return;
    // A single point, or none, is no path to walk, so the default square takes its place.
    if (b.plan.path_count < 2) bot_default_path(s, id, b);
    // No column has these numbers, so the first lookup goes to the map.
    b.ground_x = b.ground_y = -1;
    p = TestServerPeer{};
    p.state_sent_time = -1;
    p.team = b.plan.team;
    p.weapon = b.plan.weapon;
    p.color_blue = p.color_green = p.color_red = 111;
    static_assert(sizeof p.name == sizeof b.name, "both hold a name of 16 characters");
    memcpy(p.name, b.name, sizeof p.name);
    // Set before the spawn; from here on the walk, the commands and describe_bots include this
    // bot.
    b.joined = true;
    bot_spawn(s, id);
}

void bot_walk(TestServer* s, int id, double seconds) {
    TestServerBot& b = bot_of(s, id);
    TestServerPeer& p = bot_player(s, id);
    if (!b.joined || !p.alive) return;
    // Crouching changes the speed only; the path and the place on it stay.
    float distance = float(seconds) * (b.crouched ? TESTSERVER_BOT_CROUCH_SPEED : TESTSERVER_BOT_WALK_SPEED);
    const int n = b.plan.path_count;
    // Each pass ends a leg or the walk; a step is far shorter than a round of the path.
    for (int pass = 0; pass <= n && distance > 0; pass++) {
        const float* from = b.plan.path[b.leg];
        const float* to = b.plan.path[(b.leg + 1) % n];
        const float length = std::hypot(to[0] - from[0], to[1] - from[1]);
        if (b.along + distance < length) {
            b.along += distance;
            break;
        }
        distance -= std::max(0.0f, length - b.along);
        b.leg = (b.leg + 1) % n;
        b.along = 0;
    }
    bot_place(s, b, p);
}

void bot_run(TestServer* s, const TestServerBotCommand& c) {
    TestServerBot& b = bot_of(s, c.id);
    TestServerPeer& p = bot_player(s, c.id);
    // Handled before the test below, since joining is the one command for a bot that is not in the
    // game yet.
    if (c.action == TESTSERVER_BOT_JOIN) {
        bot_join(s, c.id);
        return;
    }
    if (!b.joined) return;
    const uint8_t id8 = uint8_t(c.id);
    switch (c.action) {
    case TESTSERVER_BOT_CROUCH:
    case TESTSERVER_BOT_STAND:
        b.crouched = c.action == TESTSERVER_BOT_CROUCH;
        // The eye height changes with the posture, so the bot is placed anew at once instead of at
        // its next step. A dead one is left where it fell.
        if (p.alive) bot_place(s, b, p);
        bot_send_keys(s, c.id, b, p);
        break;
    case TESTSERVER_BOT_TOOL:
        p.tool = uint8_t(c.value);
        broadcast_record(s, -1, PACKET_HELD_TOOL, PacketHeldTool{id8, p.tool}, packet_encode_HeldTool);
        break;
    case TESTSERVER_BOT_WEAPON:
        p.weapon = uint8_t(c.value);
        // Like respawn_after_change for a player: a kill of type 6 by its own hand, then a spawn
        // that carries the new weapon.
        announce_kill(s, c.id, c.id, 6, 0);
        bot_spawn(s, c.id);
        break;
    case TESTSERVER_BOT_CHAT: {
        PacketChat m{};
        m.player_id = id8;
        m.chat_type = uint8_t(c.value);
        snprintf(m.text, sizeof m.text, "%s", c.text);
        relay_chat(s, p.team, m);
        break;
    }
    case TESTSERVER_BOT_KILL:
        // A bot already dead cannot die again, so no second kill is announced.
        if (!p.alive) break;
        p.alive = false;
        // A negative killer means the bot itself.
        announce_kill(s, c.id, c.value < 0 ? c.id : c.value, uint8_t(c.value2),
                      TESTSERVER_BOT_RESPAWN_SECONDS);
        // The clients drop a dead player's keys themselves.
        p.keys = 0;
        b.keys_sent = 0;
        break;
    case TESTSERVER_BOT_RESPAWN:
        bot_spawn(s, c.id);
        break;
    default:
        break;
    }
}

// Carries out the commands given since the last call, then walks the bots on at their own rate.
void bots_service(TestServer* s) {
    List<TestServerBotCommand> work;
    list_init(work);
    {
        std::lock_guard<std::mutex> guard(s->lock);
        // Swapped out under the lock and carried out without it. bot_run takes the same lock for
        // the map and the hit points, and would wait for itself if it were still held.
        std::swap(work, s->bot_commands);
    }
    for (int k = 0; k < work.count; k++)
        bot_run(s, *list_get(work, k));
    list_free(work);

    const double now = server_time(s);
    for (int k = 0; k < TESTSERVER_MAX_BOTS; k++) {
        TestServerBot& b = s->bots[k];
        // respawn_at is set when a hit kills the bot; 0 means that no respawn is due. It is
        // cleared before the spawn so that it acts once.
        if (b.joined && b.respawn_at > 0 && now >= b.respawn_at && !s->bot_players[k].alive) {
            b.respawn_at = 0;
            bot_spawn(s, TESTSERVER_FIRST_BOT_ID + k);
        }
    }
    const double seconds = now - s->last_bot_step;
    // The loop passes more often than the bots step. The time left over is not lost, because the
    // next step measures from the last one taken.
    if (seconds < 1.0 / TESTSERVER_BOT_HZ) return;
    s->last_bot_step = now;
    for (int k = 0; k < TESTSERVER_MAX_BOTS; k++)
        bot_walk(s, TESTSERVER_FIRST_BOT_ID + k, std::min(seconds, BOT_LONGEST_STEP));
}

void describe_bots(TestServer* s, ENetPeer* to) {
    for (int k = 0; k < TESTSERVER_MAX_BOTS; k++)
        if (s->bots[k].joined && s->bot_players[k].alive)
            describe_player(to, TESTSERVER_FIRST_BOT_ID + k, s->bot_players[k]);
}

// Hands a command to the service thread; false for an id that is no bot of a running server.
bool bot_queue(TestServer* s, int id, TestServerBotAction action, int value = 0, int value2 = 0,
               const char* text = nullptr) {
    // Tested first because the id is turned into an array index below.
    if (id < TESTSERVER_FIRST_BOT_ID || id >= TESTSERVER_FIRST_BOT_ID + TESTSERVER_MAX_BOTS) return false;
    TestServerBotCommand c{};
    c.id = id;
    c.action = action;
    c.value = value;
    c.value2 = value2;
    // Copied into the command, so the caller's text may go as soon as the call returns.
    if (text) snprintf(c.text, sizeof c.text, "%s", text);
    std::lock_guard<std::mutex> guard(s->lock);
    // True means the command was queued, not that it has been carried out. A bot still on its way
    // into the game counts, and as the join was queued first, the commands behind it find it
    // joined.
    if (!s->running || !s->bots[id - TESTSERVER_FIRST_BOT_ID].used) return false;
    list_add(s->bot_commands, c);
    return true;
}

// ---- Score and grenades (service thread) ---------------------------------------------------------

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
    // Hits on oneself are ignored too. The dead test keeps a late second report from killing the
    // same player twice.
    if (!t || !t->joined || !t->alive || m.player_id == shooter) return;
    const int damage = testserver_hit_damage(s->peers[shooter].weapon, m.hit_type);
    int hp;
    {
        std::lock_guard<std::mutex> guard(s->lock);
        // Held at 0 because the value is sent as an unsigned byte: with 2 points left, a hit of 49
        // gives 0 and not a wrapped number.
        t->hp = std::max(0, t->hp - damage);
        hp = t->hp;
    }
    if (m.player_id < TESTSERVER_MAX_PEERS) {
        // The shooter's position goes along as the source of the damage. Bots have no connection,
        // so only a real player is sent this.
        PacketHealth health{uint8_t(hp), 1, s->peers[shooter].x, s->peers[shooter].y};
        send_record(peer_of(s, m.player_id), PACKET_HEALTH, health, packet_encode_Health);
    }
    if (hp > 0) return;
    t->alive = false;
    t->keys = 0;
    // Turns the body part into the kind of kill: part 1 is a headshot, part 4 the spade, and the
    // rest count as a weapon kill.
    const uint8_t kill_type = m.hit_type == 1 ? 1 : m.hit_type == 4 ? 2 : 0;
    announce_kill(s, m.player_id, shooter, kill_type, TESTSERVER_BOT_RESPAWN_SECONDS);
    if (m.player_id >= TESTSERVER_FIRST_BOT_ID) {
        TestServerBot& b = s->bots[m.player_id - TESTSERVER_FIRST_BOT_ID];
        // The clients let go of a dead player's keys, so the next state must be sent even if it
        // equals the last one.
        b.keys_sent = 0;
        b.respawn_at = server_time(s) + TESTSERVER_BOT_RESPAWN_SECONDS;
    }
}

void throw_grenade(TestServer* s, const PacketGrenadeThrow& m) {
    // Checks the numbers before they are used. A value that is not finite, or a huge one, would
    // later go through floor into an int that cannot hold it.
    const float v[7] = {m.fuse, m.x, m.y, m.z, m.vx, m.vy, m.vz};
    for (float c : v)
        if (!std::isfinite(c) || std::fabs(c) > 100000.0f) return;
    if (s->grenade_count >= TESTSERVER_MAX_GRENADES || m.fuse > 60.0f) return;
    // Stores the moment of the explosion, not the fuse. A negative fuse counts as 0 and goes off
    // when the grenades are next served.
    s->grenades[s->grenade_count++] =
        TestServerGrenade{server_time(s) + std::max(0.0f, m.fuse), m.x, m.y, m.z, m.vx, m.vy, m.vz};
}

// Grenades fly as on the clients, without their bounces (they stop where they strike), and blow up
// the 3 x 3 x 3 blocks around where they are when the fuse ends.
void grenades_service(TestServer* s) {
    const double now = server_time(s);
    const double dt = 1.0 / 60.0;
    // At most one step in a pass, however long the last one took; after a stall the flight resumes
    // where it was, while the fuse goes by the clock.
    const bool step = now - s->last_grenade_step >= dt;
    if (step) s->last_grenade_step = now;
    int k = 0;
    while (k < s->grenade_count) {
        TestServerGrenade& g = s->grenades[k];
        if (now >= g.explode_time) {
            // Sent as action 3 by player 255, which is nobody's slot. floor rather than a plain
            // cast keeps -0.5 at block -1, outside the map, instead of rounding it to block 0.
            PacketBlockEdit e{255, 3, int(std::floor(g.x)), int(std::floor(g.y)), int(std::floor(g.z))};
            // A blast outside the map is refused and not announced, but the grenade is removed all
            // the same.
            if (apply_block_edit(s, TestServerPeer{}, e))
                broadcast_record(s, -1, PACKET_BLOCK_EDIT, e, packet_encode_BlockEdit);
            // The last grenade moves into the gap, so k stays and that one is looked at next.
            s->grenades[k] = s->grenades[--s->grenade_count];
            continue;
        }
        if (step) {
            // Gravity adds 1/60 to the downward speed at each step, also for a grenade that has
            // stopped. If the block under it goes, it falls on.
            g.vz += float(dt);
            // A speed of 1 is 32 blocks a second, or about 0.53 blocks in one step.
            const float nx = g.x + g.vx * 32.0f * float(dt), ny = g.y + g.vy * 32.0f * float(dt),
                        nz = g.z + g.vz * 32.0f * float(dt);
            bool blocked;
            {
                std::lock_guard<std::mutex> guard(s->lock);
                // The bottom layer stops a grenade everywhere. Above the map or beside it nothing
                // does, since only places in the map are looked up.
                blocked = nz >= MAP_DEPTH - 1 ||
                          (in_map(int(std::floor(nx)), int(std::floor(ny)), int(std::floor(nz))) &&
                           voxelmap_is_solid(&s->map, int(std::floor(nx)), int(std::floor(ny)), int(std::floor(nz))));
            }
            if (blocked)
                g.vx = g.vy = g.vz = 0.0f;
            else
                g.x = nx, g.y = ny, g.z = nz;
        }
        k++;
    }
}

} // namespace

int testserver_hit_damage(int weapon, int part) {
    // Rows are the weapons rifle, SMG and shotgun, columns the reported body part. Part 1 is the
    // head and part 4 the spade, which does 80 with each weapon. A rifle hit to part 0 leaves 51
    // of 100 points, a second leaves 2, and a headshot kills at once.
    static constexpr int table[3][5] = {{49, 100, 33, 33, 80}, {29, 75, 18, 18, 80}, {27, 37, 16, 16, 80}};
    // Both numbers come from messages; outside the table the hit does no damage.
    if (weapon < 0 || weapon > 2 || part < 0 || part > 4) return 0;
    return table[weapon][part];
}

int testserver_player_hp(TestServer* server, int id) {
    std::lock_guard<std::mutex> guard(server->lock);
    // For a slot with no player this is whatever its empty record holds, while a bot id not in use
    // gives -1.
    if (id >= 0 && id < TESTSERVER_MAX_PEERS) return server->peers[id].hp;
    if (id >= TESTSERVER_FIRST_BOT_ID && id < TESTSERVER_FIRST_BOT_ID + TESTSERVER_MAX_BOTS) {
        const int k = id - TESTSERVER_FIRST_BOT_ID;
        return server->bots[k].used ? server->bot_players[k].hp : -1;
    }
    return -1;
}

bool testserver_start(TestServer* s, const TestServerOptions& options) {
    // This copies the pointers, not what they point to. Those that are needed later are replaced
    // by copies of our own further down, so the caller may release its data once the start
    // returns.
    s->options = options;
    s->running = false;
    s->stop_requested = false;
    s->host = nullptr;
    s->port = 0;
    s->start_clock = clock_seconds();
    s->last_snapshot = 0;
    // The fields and lists are put in order before anything can fail, as each failure below calls
    // free_all.
    s->map = VoxelMap{};
    s->map_bytes = s->stream = nullptr;
    s->map_length = s->stream_length = s->stream_sent = 0;
    memset(s->id_counts, 0, sizeof s->id_counts);
    s->hostile_messages = 0;
    list_init(s->script);
    list_init(s->log);
    list_init(s->events);
    list_init(s->outgoing);
    for (TestServerPeer& p : s->peers) {
        p = TestServerPeer{};
        p.state_sent_time = -1;
    }
    bots_reset(s);
    s->grenade_count = 0;
    s->last_grenade_step = 0;

    if (options.map_data) {
        if (voxelmap_create(&s->map, MAP_WIDTH, MAP_HEIGHT, MAP_DEPTH, options.map_data,
                            options.map_length) != 1) {
            log_error("testserver: the map is not a 512 x 512 x 64 VXL map");
            free_all(s);
            return false;
        }
        s->map_bytes = copy_bytes(options.map_data, options.map_length);
        s->map_length = options.map_length;
    } else {
        voxelmap_create(&s->map, MAP_WIDTH, MAP_HEIGHT, MAP_DEPTH, nullptr, 0);
        // Without a map file the server's own map is encoded, so the clients get the same VXL
        // bytes a file would have held.
        VoxelMapBytes bytes{};
        voxelmap_encode(&s->map, &bytes);
        s->map_bytes = copy_bytes(bytes.data, bytes.size);
        s->map_length = bytes.size;
        voxelmap_bytes_free(&bytes);
    }
    // Taken from the uncompressed bytes. It must come before build_stream, which sets another
    // checksum for one of the hostile kinds.
    s->map_crc = uint32_t(libdeflate_crc32(0, s->map_bytes, s->map_length));
    if (!build_stream(s)) {
        log_error("testserver: cannot compress the map");
        free_all(s);
        return false;
    }
    for (int i = 0; i < options.script_count; i++) {
        const TestServerRaw& raw = options.script[i];
        // Empty entries are left out, since the first byte is the message id.
        if (!raw.data || raw.length == 0) continue;
        list_add(s->script, TestServerRaw{copy_bytes(raw.data, raw.length), raw.length});
    }
    s->options.script = nullptr;
    s->options.script_count = 0;
    s->options.map_data = nullptr;
    snprintf(s->map_name, sizeof s->map_name, "%s", options.map_name ? options.map_name : "");
    s->options.map_name = s->map_name;
    if (options.kick_reason) snprintf(s->kick_reason, sizeof s->kick_reason, "%s", options.kick_reason);
    // Points into the server record, or is null when there is no text; kick_now then sends no chat
    // line.
    s->options.kick_reason = options.kick_reason ? s->kick_reason : nullptr;

    static std::once_flag enet_once;
    static int enet_status = 0;
    // ENet is set up once for the process, and the result is kept so that a second server sees an
    // earlier failure too.
    std::call_once(enet_once, [] { enet_status = enet_initialize(); });
    if (enet_status != 0) {
        log_error("testserver: ENet could not be initialised");
        free_all(s);
        return false;
    }
    ENetAddress address{};
    enet_address_set_host_ip(&address, "127.0.0.1");
    address.port = options.port;
    // One peer for each slot, one channel and no bandwidth limits. A port already in use makes
    // this fail.
    ENetHost* host = enet_host_create(&address, TESTSERVER_MAX_PEERS, 1, 0, 0);
    if (!host) {
        log_error("testserver: cannot listen on 127.0.0.1 port %u", unsigned(options.port));
        free_all(s);
        return false;
    }
    // The client compresses with the range coder; both ends must agree.
    enet_host_compress_with_range_coder(host);
    // The table entry and the intercept function are in place before the thread starts, because
    // the first call of enet_host_service may already deliver a browser's request.
    browser_answers_set(host, s);
    host->intercept = answer_browser;
    s->host = host;
    // Read back from the host, as a requested port of 0 lets the system choose one.
    s->port = host->address.port;
    // Must be true before the bots are added, since testserver_add_bots refuses a server that is
    // not running.
    s->running = true;
    s->thread = std::thread(service_loop, s);
    if (options.bots > 0) testserver_add_bots(s, options.bots);
    return true;
}

void testserver_stop(TestServer* s) {
    {
        std::lock_guard<std::mutex> guard(s->lock);
        // Makes a second stop, or one after a failed start, do nothing.
        if (!s->running) return;
        s->stop_requested = true;
    }
    // The lock is released before this. The service thread takes it on each pass, and joining
    // while holding it would block both.
    if (s->thread.joinable()) s->thread.join();
    // The order matters: the thread has ended, so no answer can be under way; then the entry goes,
    // and only then the host it names.
    browser_answers_set(host_of(s), nullptr);
    enet_host_destroy(host_of(s));
    std::lock_guard<std::mutex> guard(s->lock);
    s->host = nullptr;
    // From here on queue_outgoing and bot_queue refuse new work, so nothing is added to the lists
    // being freed.
    s->running = false;
    free_all(s);
}

const char* const TESTSERVER_HOSTILE_KINDS =
    "random|truncated|empty-slots|chat-flood|world-flood|inflate-bomb|huge-start|cut-transfer|silent";

const char* testserver_hostile_name(TestServerHostile kind) {
    static const char* const names[TESTSERVER_HOSTILE_KIND_COUNT] = {
        "",           "random",       "truncated",  "empty-slots",  "chat-flood",
        "world-flood", "inflate-bomb", "huge-start", "cut-transfer", "silent",
    };
    return kind >= 0 && kind < TESTSERVER_HOSTILE_KIND_COUNT ? names[kind] : "";
}

bool testserver_hostile_parse(const char* text, TestServerHostile* out) {
    if (!text || !*text) return false;
    // Starts behind the entry for no hostile kind, whose name is empty. *out keeps its value when
    // no name fits.
    for (int k = TESTSERVER_HOSTILE_RANDOM; k < TESTSERVER_HOSTILE_KIND_COUNT; k++)
        if (strcmp(text, testserver_hostile_name(TestServerHostile(k))) == 0) {
            *out = TestServerHostile(k);
            return true;
        }
    return false;
}

size_t testserver_hostile_messages(TestServer* s) {
    // Read without the lock; the counter is loaded atomically while the service thread goes on
    // counting.
    return s->hostile_messages.load();
}

uint16_t testserver_port(const TestServer* s) {
    return s->port;
}

uint32_t testserver_map_crc(const TestServer* s) {
    return s->map_crc;
}

size_t testserver_map_stream_bytes(const TestServer* s) {
    // The bytes really sent. For a truncated map stream that is half of what the map start
    // announces.
    return s->stream_sent;
}

void testserver_send(TestServer* s, int peer, const uint8_t* message, size_t length) {
    if (!message || length == 0) return;
    TestServerOutgoing o{};
    o.peer = peer;
    // Copied, so the caller can reuse its buffer at once although the send happens later on the
    // service thread. A negative peer sends to everyone connected.
    o.data = copy_bytes(message, length);
    o.length = length;
    queue_outgoing(s, o);
}

void testserver_kick(TestServer* s, int peer, uint32_t code, const char* reason) {
    TestServerOutgoing o{};
    o.peer = peer;
    o.kick = true;
    o.kick_code = code;
    if (reason) snprintf(o.reason, sizeof o.reason, "%s", reason);
    // Goes through the same list as the messages, so one queued before the kick is also sent
    // before it.
    queue_outgoing(s, o);
}

bool testserver_wait_for(TestServer* s, uint8_t packet_id, double timeout_seconds) {
    return testserver_wait_for_count(s, packet_id, 1, timeout_seconds);
}

bool testserver_wait_for_count(TestServer* s, uint8_t packet_id, int count, double timeout_seconds) {
    std::unique_lock<std::mutex> guard(s->lock);
    auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_seconds);
    // Counts from the start of the server, not from this call: with two such messages already in,
    // waiting for 2 returns at once and waiting for 3 needs one more. The result is false when the
    // time runs out first.
    return s->changed.wait_until(guard, until, [&] { return s->id_counts[packet_id] >= count; });
}

int testserver_count(TestServer* s, uint8_t packet_id) {
    std::lock_guard<std::mutex> guard(s->lock);
    return s->id_counts[packet_id];
}

bool testserver_wait_event(TestServer* s, TestServerEventKind kind, int count, double timeout_seconds) {
    std::unique_lock<std::mutex> guard(s->lock);
    auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_seconds);
    return s->changed.wait_until(guard, until, [&] { return count_events(s, kind) >= count; });
}

int testserver_log_count(TestServer* s) {
    std::lock_guard<std::mutex> guard(s->lock);
    return s->log.count;
}

bool testserver_log_get(TestServer* s, int index, TestServerMessage* out) {
    std::lock_guard<std::mutex> guard(s->lock);
    // Copied out under the lock, so the caller's record stays as it is while the log grows.
    if (index < 0 || index >= s->log.count) return false;
    *out = *list_get(s->log, index);
    return true;
}

bool testserver_log_last(TestServer* s, uint8_t packet_id, TestServerMessage* out) {
    std::lock_guard<std::mutex> guard(s->lock);
    // Searches backwards to find the newest one. Messages beyond the log limit are counted but not
    // stored, so they cannot be found here.
    for (int i = s->log.count - 1; i >= 0; i--) {
        if (list_get(s->log, i)->id != packet_id) continue;
        *out = *list_get(s->log, i);
        return true;
    }
    return false;
}

int testserver_event_count(TestServer* s) {
    std::lock_guard<std::mutex> guard(s->lock);
    return s->events.count;
}

bool testserver_event_get(TestServer* s, int index, TestServerEvent* out) {
    std::lock_guard<std::mutex> guard(s->lock);
    if (index < 0 || index >= s->events.count) return false;
    *out = *list_get(s->events, index);
    return true;
}

void testserver_log_dump(TestServer* s, FILE* out) {
    // Held for the whole dump, so the service thread waits at its next log entry until the writing
    // is done. Events come first, then messages, each in order of time.
    std::lock_guard<std::mutex> guard(s->lock);
    for (int i = 0; i < s->events.count; i++) {
        const TestServerEvent& e = *list_get(s->events, i);
        fprintf(out, "%9.3f player %d event %d data %u\n", e.time, e.peer, int(e.kind), e.data);
    }
    for (int i = 0; i < s->log.count; i++) {
        const TestServerMessage& m = *list_get(s->log, i);
        fprintf(out, "%9.3f player %d: %s\n", m.time, m.peer, m.text);
    }
}

bool testserver_is_solid(TestServer* s, int x, int y, int z) {
    std::lock_guard<std::mutex> guard(s->lock);
    // After a stop the map has been freed and must not be read.
    if (!s->running) return false;
    return voxelmap_is_solid(&s->map, x, y, z);
}

namespace {

int top_solid(const VoxelMap* map, int x, int y) {
    for (int depth = 0; depth < MAP_DEPTH; depth++)
        if (voxelmap_is_solid(map, x, y, depth)) return depth;
    // An empty column gives the bottom layer, the same answer as a column with only water, so
    // callers need not tell them apart.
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
    // The widest ring reaches 64 columns from there, from 184 to 328 at most, so the search cannot
    // leave the map and needs no test for it.
    for (int r = 1; r <= 64 && !found; r++) {
        for (int dy = -r; dy <= r && !found; dy++) {
            for (int dx = -r; dx <= r && !found; dx++) {
                // Skips the inside of the square, which the smaller rings have already covered.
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

void testserver_render(uint8_t id, const uint8_t* payload, size_t length, char* out, size_t capacity) {
    // Writes the common beginning; each case then adds its fields at rest. When the beginning
    // already fills the buffer, nothing more can be added.
    int used = snprintf(out, capacity, "[%u] %s (%zu bytes)", unsigned(id), client_name(id), length);
    if (used < 0 || size_t(used) >= capacity) return;
    char* rest = out + used;
    size_t room = capacity - size_t(used);
    bool ok = true;
    switch (id) {
    case PACKET_LOCAL_POSITION: {
        PacketLocalPosition m;
        if ((ok = packet_decode_LocalPosition(payload, length, &m)))
            snprintf(rest, room, " x %.3f y %.3f z %.3f", m.x, m.y, m.z);
        break;
    }
    case PACKET_LOCAL_ORIENTATION: {
        PacketLocalOrientation m;
        if ((ok = packet_decode_LocalOrientation(payload, length, &m)))
            snprintf(rest, room, " ox %.3f oy %.3f oz %.3f", m.ox, m.oy, m.oz);
        break;
    }
    case PACKET_KEY_STATE: {
        PacketKeyState m;
        if ((ok = packet_decode_KeyState(payload, length, &m)))
            snprintf(rest, room, " player %u keys 0x%02X", m.player_id, m.key_bits);
        break;
    }
    case PACKET_FIRE_STATE: {
        PacketFireState m;
        if ((ok = packet_decode_FireState(payload, length, &m)))
            snprintf(rest, room, " player %u fire 0x%02X", m.player_id, m.fire_bits);
        break;
    }
    case PACKET_HIT_REPORT: {
        PacketHitReport m;
        if ((ok = packet_decode_HitReport(payload, length, &m)))
            snprintf(rest, room, " hit player %u type %u", m.player_id, m.hit_type);
        break;
    }
    case PACKET_GRENADE_THROW: {
        PacketGrenadeThrow m;
        if ((ok = packet_decode_GrenadeThrow(payload, length, &m)))
            snprintf(rest, room, " player %u fuse %.2f at %.2f %.2f %.2f velocity %.2f %.2f %.2f",
                     m.player_id, m.fuse, m.x, m.y, m.z, m.vx, m.vy, m.vz);
        break;
    }
    case PACKET_HELD_TOOL: {
        PacketHeldTool m;
        if ((ok = packet_decode_HeldTool(payload, length, &m)))
            snprintf(rest, room, " player %u tool %u", m.player_id, m.tool);
        break;
    }
    case PACKET_BLOCK_COLOR: {
        PacketBlockColor m;
        if ((ok = packet_decode_BlockColor(payload, length, &m)))
            snprintf(rest, room, " player %u red %u green %u blue %u", m.player_id, m.color.red,
                     m.color.green, m.color.blue);
        break;
    }
    case PACKET_PLAYER_INFO: {
        PacketPlayerInfo m;
        if ((ok = packet_decode_PlayerInfo(payload, length, &m)))
            snprintf(rest, room,
                     " player %u team %u weapon %u tool %u score %d red %u green %u blue %u name \"%s\"",
                     m.player_id, m.team, m.weapon, m.held_tool, int(m.score), m.color.red, m.color.green,
                     m.color.blue, m.name);
        break;
    }
    case PACKET_BLOCK_EDIT: {
        PacketBlockEdit m;
        if ((ok = packet_decode_BlockEdit(payload, length, &m)))
            snprintf(rest, room, " player %u action %u at %d %d %d", m.player_id, m.action, int(m.x),
                     int(m.y), int(m.z));
        break;
    }
    case PACKET_BUILD_LINE: {
        PacketBuildLine m;
        if ((ok = packet_decode_BuildLine(payload, length, &m)))
            snprintf(rest, room, " player %u from %d %d %d to %d %d %d", m.player_id, int(m.start_x),
                     int(m.start_y), int(m.start_z), int(m.end_x), int(m.end_y), int(m.end_z));
        break;
    }
    case PACKET_CHAT: {
        PacketChat m;
        if ((ok = packet_decode_Chat(payload, length, &m)))
            snprintf(rest, room, " player %u type %u \"%s\"", m.player_id, m.chat_type, m.text);
        break;
    }
    case PACKET_AMMO_RELOAD: {
        PacketAmmoReload m;
        if ((ok = packet_decode_AmmoReload(payload, length, &m)))
            snprintf(rest, room, " player %u magazine %u reserve %u", m.player_id, m.magazine, m.reserve);
        break;
    }
    case PACKET_TEAM_CHANGE: {
        PacketTeamChange m;
        if ((ok = packet_decode_TeamChange(payload, length, &m)))
            snprintf(rest, room, " player %u team %u", m.player_id, m.team);
        break;
    }
    case PACKET_CHANGE_WEAPON: {
        PacketChangeWeapon m;
        if ((ok = packet_decode_ChangeWeapon(payload, length, &m)))
            snprintf(rest, room, " player %u weapon %u", m.player_id, m.weapon);
        break;
    }
    case PACKET_MAP_CACHE_HIT: {
        PacketMapCacheHit m;
        if ((ok = packet_decode_MapCacheHit(payload, length, &m)))
            snprintf(rest, room, " cached %u", m.cached);
        break;
    }
    case PACKET_CLIENT_INFO: {
        PacketClientInfo m;
        if ((ok = packet_decode_ClientInfo(payload, length, &m)))
            snprintf(rest, room, " identifier 0x%02X version %u.%u.%u system \"%s\"", m.identifier,
                     m.version_major, m.version_minor, m.version_revision, m.system);
        break;
    }
    case PACKET_EXTENSION_LIST: {
        PacketExtensionList m;
        if ((ok = packet_decode_ExtensionList(payload, length, &m))) {
            // n is the length the text would need, so it can pass the room left. The loop tests
            // for that before it forms the next address.
            int n = snprintf(rest, room, " %u extensions:", m.count);
            for (int i = 0; i < m.count && n >= 0 && size_t(n) < room; i++)
                n += snprintf(rest + n, room - size_t(n), " 0x%02X v%u", m.extensions[i].id,
                              m.extensions[i].version);
        }
        break;
    }
    default: {
        // Echo replies and anything unexpected: the first bytes in hex.
        int n = 0;
        // Each byte takes three characters, and one more is needed for the closing zero.
        for (size_t i = 0; i < length && i < 16 && size_t(n) + 4 < room; i++)
            n += snprintf(rest + n, room - size_t(n), " %02X", payload[i]);
        break;
    }
    }
    // Takes the place of the fields, as a failed decode has written nothing at rest.
    if (!ok) snprintf(rest, room, " too short");
}

// ---- Bots ---------------------------------------------------------------------------------------

int testserver_add_bot(TestServer* s, const TestServerBotOptions& options) {
    int id = -1;
    {
        std::lock_guard<std::mutex> guard(s->lock);
        // A stopped server would not carry out the join, so no slot is used up.
        if (!s->running) return -1;
        for (int k = 0; k < TESTSERVER_MAX_BOTS && id < 0; k++) {
            TestServerBot& b = s->bots[k];
            if (b.used) continue;
            // Only what the join reads: the rest of the record is the service thread's.
            b.used = true;
            b.plan = options;
            b.plan.team = (options.team == 0 || options.team == 1) ? options.team : SPECTATOR;
            b.plan.weapon = options.weapon <= 2 ? options.weapon : 0;
            // Brought into the array's range here; a count below 2 later makes bot_join choose the
            // default square.
            b.plan.path_count = std::clamp(options.path_count, 0, TESTSERVER_BOT_PATH_POINTS);
            for (int i = 0; i < b.plan.path_count; i++)
                for (int a = 0; a < 2; a++)
                    b.plan.path[i][a] = std::clamp(options.path[i][a], 0.0f, float(MAP_WIDTH - 1));
            if (options.name && options.name[0])
                snprintf(b.name, sizeof b.name, "%s", options.name);
            else
                snprintf(b.name, sizeof b.name, "Bot%d", k + 1);
            // The options point at the caller's text, which may be gone by the time the bot joins,
            // so the plan is pointed at the copy.
            b.plan.name = b.name;
            id = TESTSERVER_FIRST_BOT_ID + k;
        }
    }
    // Outside the block above because bot_queue takes the same lock, which cannot be taken twice
    // by one thread.
    if (id >= 0) bot_queue(s, id, TESTSERVER_BOT_JOIN);
    return id;
}

int testserver_add_bots(TestServer* s, int count) {
    int added = 0;
    for (int i = 0; i < count && i < TESTSERVER_MAX_BOTS; i++) {
        TestServerBotOptions options;
        // Teams alternate, so an odd count gives team 0 one more bot.
        options.team = uint8_t(i % 2);
        if (testserver_add_bot(s, options) < 0) break;
        added++;
    }
    return added;
}

bool testserver_bot_crouch(TestServer* s, int id, bool crouched) {
    return bot_queue(s, id, crouched ? TESTSERVER_BOT_CROUCH : TESTSERVER_BOT_STAND);
}

bool testserver_bot_tool(TestServer* s, int id, uint8_t tool) {
    // The range is tested here because bot_run stores the value as it comes. A bad number and an
    // unknown bot both give false.
    return tool <= 3 && bot_queue(s, id, TESTSERVER_BOT_TOOL, tool);
}

bool testserver_bot_weapon(TestServer* s, int id, uint8_t weapon) {
    return weapon <= 2 && bot_queue(s, id, TESTSERVER_BOT_WEAPON, weapon);
}

bool testserver_bot_chat(TestServer* s, int id, const char* text, uint8_t chat_type) {
    return text && chat_type <= 1 && bot_queue(s, id, TESTSERVER_BOT_CHAT, chat_type, 0, text);
}

bool testserver_bot_kill(TestServer* s, int id, int killer_id, uint8_t kill_type) {
    // -1 stands for the bot's own hand. A killer from 0 to 255 is passed on as given, whether or
    // not a player holds that id.
    return killer_id >= -1 && killer_id <= 255 && kill_type <= 6 &&
           bot_queue(s, id, TESTSERVER_BOT_KILL, killer_id, kill_type);
}

bool testserver_bot_respawn(TestServer* s, int id) {
    return bot_queue(s, id, TESTSERVER_BOT_RESPAWN);
}

const char* const TESTSERVER_BOT_COMMAND_HELP =
    "Bot commands, one a line on standard input (ID is a bot's player id, 32 and up):\n"
    "  add [TEAM [NAME]]        a bot joins team 0, 1 or 255 (spectators) and walks around its spawn\n"
    "  crouch ID, stand ID      crouching slows the walk\n"
    "  tool ID TOOL             0 spade, 1 block, 2 gun, 3 grenade\n"
    "  weapon ID WEAPON         0 rifle, 1 SMG, 2 shotgun; the bot dies and respawns, as players do\n"
    "  chat ID TEXT             a line to everyone; teamchat ID TEXT to the bot's team\n"
    "  kill ID [KILLER [TYPE]]  the bot dies (by its own hand unless KILLER is given; TYPE 0 weapon,\n"
    "                           1 headshot, 2 spade, 3 grenade, 4 fall (the default), 5 team, 6 weapon)\n"
    "  respawn ID               the bot spawns again at the start of its path\n";

namespace {

// The next blank-separated word of a command line; false at the end of the line.
bool next_word(const char** at, char* out, size_t capacity) {
    const char* p = *at;
    while (*p == ' ' || *p == '\t')
        p++;
    size_t n = 0;
    while (*p && *p != ' ' && *p != '\t' && *p != '\r' && *p != '\n') {
        // A word too long for the buffer is cut, but read to its end, so its tail is not taken for
        // the next word.
        if (n + 1 < capacity) out[n++] = *p;
        p++;
    }
    out[n] = 0;
    *at = p;
    return n > 0;
}

// A whole decimal number within [low, high].
bool word_number(const char* word, long low, long high, long* out) {
    if (!word[0]) return false;
    char* end = nullptr;
    errno = 0;
    const long v = strtol(word, &end, 10);
    // errno catches numbers too large for a long, which strtol would return as the limit value.
    // *out is left alone on failure.
    if (errno || *end || v < low || v > high) return false;
    *out = v;
    return true;
}

} // namespace

bool testserver_bot_command(TestServer* s, const char* line, char* reply, size_t capacity) {
    const char* at = line ? line : "";
    char command[16], word[64];
    if (!next_word(&at, command, sizeof command)) {
        snprintf(reply, capacity, "empty command; type help for the list");
        return false;
    }
    if (strcmp(command, "help") == 0) {
        snprintf(reply, capacity, "%s", TESTSERVER_BOT_COMMAND_HELP);
        return true;
    }
    if (strcmp(command, "add") == 0) {
        TestServerBotOptions options;
        long team = 0;
        // A line with only "add" skips the checks and keeps team 0.
        if (next_word(&at, word, sizeof word) &&
            (!word_number(word, 0, 255, &team) || (team != 0 && team != 1 && team != SPECTATOR))) {
            snprintf(reply, capacity, "add: the team is 0, 1 or 255, not '%s'", word);
            return false;
        }
        char name[17] = "";
        // May find no word; the empty name then makes testserver_add_bot choose one.
        next_word(&at, name, sizeof name);
        options.team = uint8_t(team);
        options.name = name;
        const int id = testserver_add_bot(s, options);
        if (id < 0) {
            snprintf(reply, capacity, "add: no bot slot is free");
            return false;
        }
        snprintf(reply, capacity, "bot %d is joining team %ld", id, team);
        return true;
    }

    struct Known {
        const char* name;
        int arguments; // numbers after the id; -1: a text follows
    };
    static const Known known[] = {{"crouch", 0}, {"stand", 0},     {"tool", 1}, {"weapon", 1},
                                  {"chat", -1},  {"teamchat", -1}, {"kill", 2}, {"respawn", 0}};
    // Stays null for an unknown word, so the command is rejected before its id is read.
    const Known* k = nullptr;
    for (const Known& candidate : known)
        if (strcmp(command, candidate.name) == 0) k = &candidate;
    if (!k) {
        snprintf(reply, capacity, "unknown command '%s'; type help for the list", command);
        return false;
    }
    long id = 0;
    if (!next_word(&at, word, sizeof word) ||
        !word_number(word, TESTSERVER_FIRST_BOT_ID, TESTSERVER_FIRST_BOT_ID + TESTSERVER_MAX_BOTS - 1, &id)) {
        snprintf(reply, capacity, "%s: give a bot's id (%d to %d)", command, TESTSERVER_FIRST_BOT_ID,
                 TESTSERVER_FIRST_BOT_ID + TESTSERVER_MAX_BOTS - 1);
        return false;
    }
    // Used when the words are left out: "kill 33" keeps -1 and 4, while "kill 33 32 1" lets player
    // 32 kill bot 33 with a headshot.
    long numbers[2] = {-1, 4}; // kill: by its own hand, a fall
    const long lows[2] = {k->arguments == 2 ? -1 : 0, 0};
    // The first number goes up to 3 for a tool, 255 for a killer and 2 for a weapon; the second is
    // the kill type.
    const long highs[2] = {strcmp(command, "tool") == 0 ? 3 : k->arguments == 2 ? 255 : 2, 6};
    for (int i = 0; i < k->arguments; i++) {
        if (!next_word(&at, word, sizeof word)) {
            if (k->arguments == 2) break; // the killer and the type may be left out
            snprintf(reply, capacity, "%s: a number is missing", command);
            return false;
        }
        if (!word_number(word, lows[i], highs[i], &numbers[i])) {
            snprintf(reply, capacity, "%s: '%s' is not a number from %ld to %ld", command, word, lows[i],
                     highs[i]);
            return false;
        }
    }
    // What is left of the line is the chat text, with its inner blanks kept and only the leading
    // ones and the line end removed.
    while (*at == ' ' || *at == '\t')
        at++;
    char text[256];
    snprintf(text, sizeof text, "%s", at);
    text[strcspn(text, "\r\n")] = 0;
    if (k->arguments < 0 && !text[0]) {
        snprintf(reply, capacity, "%s: the text is missing", command);
        return false;
    }

    const int bot = int(id);
    bool done = false;
    if (strcmp(command, "crouch") == 0 || strcmp(command, "stand") == 0)
        done = testserver_bot_crouch(s, bot, command[0] == 'c');
    else if (strcmp(command, "tool") == 0)
        done = testserver_bot_tool(s, bot, uint8_t(numbers[0]));
    else if (strcmp(command, "weapon") == 0)
        done = testserver_bot_weapon(s, bot, uint8_t(numbers[0]));
    else if (k->arguments < 0)
        done = testserver_bot_chat(s, bot, text, command[0] == 't' ? 1 : 0);
    else if (strcmp(command, "kill") == 0)
        done = testserver_bot_kill(s, bot, int(numbers[0]), uint8_t(numbers[1]));
    else
        done = testserver_bot_respawn(s, bot);
    // The numbers have been checked above, so what remains is an id in range that no bot has
    // taken, or a server no longer running.
    if (!done) {
        snprintf(reply, capacity, "%s: there is no bot %d", command, bot);
        return false;
    }
    snprintf(reply, capacity, "%s %d: queued", command, bot);
    return true;
}
