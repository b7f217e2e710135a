#include "match.h"

#include "bots.h"
#include "transport.h"

#include "rules/blockline.h"
#include "rules/frame.h"
#include "rules/raymarch.h"
#include "world/collapse.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <mutex>

namespace {

constexpr int BUILD_LINE_MAX_BLOCKS = 64;
constexpr int SPAWN_BLOCKS = 50, SPAWN_GRENADES = 3;

// What a player can reach, from where the server last heard it was (wire axes, from the eye). A
// client reports its position at most once a second, so the server's idea of it may be up to a
// second's sprint behind: every reach gets that much room on top.
constexpr float POSITION_SLACK = 12.0f;
constexpr float BUILD_REACH = 5.0f; // the clients place closer than 5 blocks from the camera
constexpr float SPADE_REACH = 4.0f; // the spade's aim trace
constexpr float SHOT_RANGE = 128.0f;
// A thrown grenade starts at the thrower.
constexpr float THROW_REACH = 3.0f;
constexpr float GRENADE_LONGEST_FUSE = 3.0f;
// The view origin lies this far above the eye (wire z counts down).
constexpr float VIEW_ABOVE_EYE = 1.1f;

// Touching the intel or a base: this close horizontally, and this close in height.
constexpr float TOUCH_REACH = 3.0f, TOUCH_HEIGHT = 4.0f;
// A territory counts the players of each team this close to it.
constexpr float TERRITORY_REACH = 8.0f, TERRITORY_HEIGHT = 6.0f;
constexpr uint8_t NO_TEAM = 2;
constexpr double TOUCH_INTERVAL = 0.1;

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

// One line of the match log, kept for the tests and printed to the echo stream.
__attribute__((format(printf, 2, 3))) void match_log(TestServer* s, const char* format, ...) {
    TestServerMatchLine line;
    line.time = server_time(s);
    va_list args;
    va_start(args, format);
    vsnprintf(line.text, sizeof line.text, format, args);
    va_end(args);
    {
        std::lock_guard<std::mutex> guard(s->lock);
        list_add(s->match.lines, line);
    }
    s->changed.notify_all();
    if (s->options.echo) {
        fprintf(s->options.echo, "%s\n", line.text);
        fflush(s->options.echo);
    }
}

const char* kill_cause(uint8_t kill_type) {
    static const char* const causes[] = {"weapon", "headshot",    "spade",        "grenade",
                                         "fall",   "team_change", "weapon_change"};
    return kill_type < 7 ? causes[kill_type] : "unknown";
}

// The first solid voxel of the column at or below a depth (the bottom layer at the latest).
int solid_below(const VoxelMap* map, int x, int y, int depth) {
    x = std::clamp(x, 0, MAP_WIDTH - 1), y = std::clamp(y, 0, MAP_HEIGHT - 1);
    for (int z = std::clamp(depth, 0, MAP_DEPTH - 1); z < MAP_DEPTH; z++)
        if (voxelmap_is_solid(map, x, y, z)) return z;
    return MAP_DEPTH - 1;
}

// The server's map as the shared rules read it, in the program frame: (x, y, z) is map (x, z, 63 - y).
bool view_is_solid(void* user, int x, int y, int z) {
    if (y < 0) return false;
    if (y > MAP_DEPTH - 1) return true;
    return voxelmap_is_solid(static_cast<const VoxelMap*>(user), x & (MAP_WIDTH - 1), z & (MAP_HEIGHT - 1),
                             MAP_DEPTH - 1 - y);
}

// True when a shot from a toward b (wire axes) would reach b: the ray march of the clients' shots,
// along the unit direction as they walk it, meets no block before b.
bool line_clear(const VoxelMap* map, const float a[3], const float b[3]) {
    const Vec3 o = frame_program_position(a[0], a[1], a[2]);
    const Vec3 to = frame_program_position(b[0], b[1], b[2]);
    const float d[3] = {to.x - o.x, to.y - o.y, to.z - o.z};
    const float length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    if (!(length > 0)) return true;
    const Vec3 unit{d[0] / length, d[1] / length, d[2] / length};
    RayHit hit;
    if (!raymarch_walk(MapView{view_is_solid, const_cast<VoxelMap*>(map)}, 1, o, unit, &hit)) return true;
    // Where the ray enters the block it met (the slab test), against how far b lies.
    const float origin[3] = {o.x, o.y, o.z}, direction[3] = {unit.x, unit.y, unit.z};
    const int cell[3] = {hit.x, hit.y, hit.z};
    float entry = 0, exit = INFINITY;
    for (int k = 0; k < 3; k++) {
        if (direction[k] == 0) {
            if (origin[k] < float(cell[k]) || origin[k] > float(cell[k] + 1)) return true;
            continue;
        }
        float t0 = (float(cell[k]) - origin[k]) / direction[k],
              t1 = (float(cell[k] + 1) - origin[k]) / direction[k];
        if (t0 > t1) std::swap(t0, t1);
        entry = std::max(entry, t0);
        exit = std::min(exit, t1);
    }
    return entry >= exit || entry >= length;
}

float distance3(const float a[3], const float b[3]) {
    return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) +
                     (a[2] - b[2]) * (a[2] - b[2]));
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
        testserver_spawn_point(&s->map, p.team == SPECTATOR ? -1 : p.team, &p.x, &p.y, &p.z, s->options.team_offset);
    }
    match_announce_spawn(s, slot, p);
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

constexpr int PLAYER_IDS = TESTSERVER_FIRST_BOT_ID + TESTSERVER_MAX_BOTS;

// A living player of a team, in the game: the ones who touch intel, bases and territories.
TestServerPeer* fighter(TestServer* s, int id) {
    TestServerPeer* p = player_of(s, id);
    return p && p->joined && p->alive && p->team <= 1 ? p : nullptr;
}

uint8_t respawn_byte(const TestServer* s) {
    return uint8_t(std::clamp(s->options.respawn_seconds, 0.0, 255.0));
}

// ---- Capture the flag -----------------------------------------------------------------------------

void send_object(TestServer* s, uint8_t object, uint8_t team, const float at[3]) {
    transport_broadcast_record(s, -1, PACKET_OBJECT_POSITION,
                               PacketObjectPosition{object, team, at[0], at[1], at[2]},
                               packet_encode_ObjectPosition);
}

// The intel goes back to its place; the clients learn it from its position.
void intel_home(TestServer* s, int team) {
    TestServerIntel& intel = s->match.intel[team];
    intel.carrier = -1;
    std::copy(intel.home, intel.home + 3, intel.at);
    send_object(s, uint8_t(team), 0, intel.at);
}

// A carrier who died or left drops the intel where it stands, on the ground below it.
void intel_drop(TestServer* s, int id, const TestServerPeer& p) {
    for (int team = 0; team < 2; team++) {
        TestServerIntel& intel = s->match.intel[team];
        if (intel.carrier != id) continue;
        intel.carrier = -1;
        {
            std::lock_guard<std::mutex> guard(s->lock);
            const int ground =
                solid_below(&s->map, int(std::floor(p.x)), int(std::floor(p.y)), int(std::floor(p.z)));
            intel.at[0] = std::clamp(p.x, 0.0f, float(MAP_WIDTH) - 0.5f);
            intel.at[1] = std::clamp(p.y, 0.0f, float(MAP_HEIGHT) - 0.5f);
            intel.at[2] = float(ground - 1);
        }
        transport_broadcast_record(s, -1, PACKET_INTEL_DROPPED,
                                   PacketIntelDropped{uint8_t(id), intel.at[0], intel.at[1], intel.at[2]},
                                   packet_encode_IntelDropped);
        match_log(s, "intel dropped %d %d %.1f %.1f %.1f", id, team, intel.at[0], intel.at[1], intel.at[2]);
    }
}

bool touches(const TestServerPeer& p, const float at[3], float reach, float height) {
    return std::hypot(p.x - at[0], p.y - at[1]) <= reach && std::fabs(p.z - at[2]) <= height;
}

// Health, blocks, grenades and the reserve back to what a spawn gives; the client refills its own
// counters on PacketRefill.
void refill(TestServer* s, int id, TestServerPeer& p) {
    {
        std::lock_guard<std::mutex> guard(s->lock);
        p.hp = 100;
    }
    p.blocks = SPAWN_BLOCKS;
    p.grenades = SPAWN_GRENADES;
    if (id < TESTSERVER_MAX_PEERS)
        transport_send_record(transport_peer(s, id), PACKET_REFILL, PacketRefill{}, packet_encode_Refill);
}

// Everyone in the game starts the new round at the team's spawn.
void round_start(TestServer* s) {
    for (int i = 0; i < TESTSERVER_MAX_PEERS; i++) {
        TestServerPeer& p = s->peers[i];
        if (p.enet_peer && p.joined && !p.kicked) spawn_player(s, i);
    }
    bots_round_start(s);
}

void round_won(TestServer* s, int team) {
    match_log(s, "round %d %d %d", team, s->match.score[0], s->match.score[1]);
    {
        std::lock_guard<std::mutex> guard(s->lock);
        s->match.score[0] = s->match.score[1] = 0;
        s->match.round++;
    }
    if (s->options.mode == TESTSERVER_MODE_CTF) {
        intel_home(s, 0);
        intel_home(s, 1);
    } else {
        for (int k = 0; k < s->match.territory_count; k++) {
            TestServerTerritory& t = s->match.territories[k];
            t.team = t.first_team;
            t.capturing = -1;
            t.progress = 0;
            t.rate_sent = 0;
            const float at[3] = {t.x, t.y, t.z};
            send_object(s, uint8_t(k), t.team, at);
        }
    }
    round_start(s);
}

void ctf_touch(TestServer* s, int id, TestServerPeer& p) {
    const int own = p.team, enemy = 1 - own;
    TestServerIntel& theirs = s->match.intel[enemy];
    TestServerIntel& ours = s->match.intel[own];
    if (theirs.carrier < 0 && touches(p, theirs.at, TOUCH_REACH, TOUCH_HEIGHT)) {
        theirs.carrier = id;
        transport_broadcast_record(s, -1, PACKET_INTEL_TAKEN, PacketIntelTaken{uint8_t(id)},
                                   packet_encode_IntelTaken);
        match_log(s, "intel taken %d %d", id, enemy);
    }
    if (ours.carrier < 0 && !std::equal(ours.at, ours.at + 3, ours.home) &&
        touches(p, ours.at, TOUCH_REACH, TOUCH_HEIGHT)) {
        intel_home(s, own);
        match_log(s, "intel returned %d %d", id, own);
    }
    if (theirs.carrier == id && touches(p, s->match.base[own], TOUCH_REACH, TOUCH_HEIGHT)) {
        int score;
        {
            std::lock_guard<std::mutex> guard(s->lock);
            score = ++s->match.score[own];
        }
        const bool won = score >= s->options.capture_limit;
        transport_broadcast_record(s, -1, PACKET_INTEL_SCORED, PacketIntelScored{uint8_t(id), uint8_t(won)},
                                   packet_encode_IntelScored);
        match_log(s, "capture %d %d %d %d", id, own, s->match.score[0], s->match.score[1]);
        intel_home(s, enemy);
        refill(s, id, p);
        if (won) round_won(s, own);
    }
}

// ---- Territory control ----------------------------------------------------------------------------

void territories_step(TestServer* s, double seconds) {
    for (int k = 0; k < s->match.territory_count; k++) {
        TestServerTerritory& t = s->match.territories[k];
        const float at[3] = {t.x, t.y, t.z};
        int present[2] = {0, 0};
        for (int id = 0; id < PLAYER_IDS; id++) {
            const TestServerPeer* p = fighter(s, id);
            if (p && touches(*p, at, TERRITORY_REACH, TERRITORY_HEIGHT)) present[p->team]++;
        }
        // One team alone takes it, the faster the more of them stand there; both teams or nobody
        // stop the taking, and it starts again from nothing.
        int team = -1;
        if (present[0] > 0 && present[1] == 0) team = 0;
        if (present[1] > 0 && present[0] == 0) team = 1;
        if (team == t.team) team = -1;
        // The clients draw the bar as progress + seconds x rate x 0.05: a rate of 1 takes 20 s.
        int rate = 0;
        if (team >= 0) {
            const double per_second = present[team] / std::max(0.05, s->options.territory_seconds);
            rate = int(std::clamp(std::lround(per_second / 0.05), 1L, 127L));
        }
        if (team != t.capturing) {
            t.capturing = team;
            t.progress = 0;
        }
        if (team >= 0) t.progress = std::min(1.0f, t.progress + float(seconds * rate * 0.05));
        if (int8_t(rate) != t.rate_sent || (team >= 0 && t.progress >= 1.0f)) {
            t.rate_sent = int8_t(rate);
            transport_broadcast_record(s, -1, PACKET_CAPTURE_PROGRESS,
                                       PacketCaptureProgress{uint8_t(k), uint8_t(team < 0 ? NO_TEAM : team),
                                                             int8_t(rate), t.progress},
                                       packet_encode_CaptureProgress);
        }
        if (team < 0 || t.progress < 1.0f) continue;
        t.team = uint8_t(team);
        t.capturing = -1;
        t.progress = 0;
        t.rate_sent = 0;
        int held = 0;
        for (int j = 0; j < s->match.territory_count; j++)
            held += s->match.territories[j].team == team;
        {
            std::lock_guard<std::mutex> guard(s->lock);
            s->match.score[0] = s->match.score[1] = 0;
            for (int j = 0; j < s->match.territory_count; j++)
                if (s->match.territories[j].team <= 1) s->match.score[s->match.territories[j].team]++;
        }
        const bool won = held == s->match.territory_count;
        transport_broadcast_record(s, -1, PACKET_TERRITORY_TAKEN,
                                   PacketTerritoryTaken{uint8_t(k), uint8_t(won), uint8_t(team)},
                                   packet_encode_TerritoryTaken);
        match_log(s, "territory %d %d", k, team);
        if (won) {
            round_won(s, team);
            return;
        }
    }
}

// ---- Checks of what clients send ------------------------------------------------------------------

// Why a block edit of a player is refused; nullptr when it may be applied.
const char* edit_refusal(TestServer* s, int slot, const TestServerPeer& p, const PacketBlockEdit& e,
                         char* why, size_t capacity) {
    if (!server_in_map(e.x, e.y, e.z)) return "outside the map";
    if (!p.alive) return "dead";
    if ((e.action == 1 || e.action == 2) && e.z >= MAP_DEPTH - 1) return "the bottom layer stays";
    const float eye[3] = {p.x, p.y, p.z};
    const float centre[3] = {e.x + 0.5f, e.y + 0.5f, e.z + 0.5f};
    const float distance = distance3(eye, centre);
    float reach = 0;
    switch (e.action) {
    case 0:
        if (p.tool != 1) return "no block in hand";
        if (p.blocks <= 0) return "no blocks left";
        reach = BUILD_REACH;
        break;
    case 1:
        // The gun shoots blocks away from afar; the spade digs at arm's length.
        if (p.tool == 2)
            reach = SHOT_RANGE;
        else if (p.tool == 0)
            reach = SPADE_REACH;
        else
            return "neither spade nor gun in hand";
        break;
    case 2:
        if (p.tool != 0) return "no spade in hand";
        reach = SPADE_REACH;
        break;
    case 3: {
        // Only the player's own grenade, where it went off: the server has applied that blast already.
        for (int i = 0; i < s->match.blast_count; i++) {
            const TestServerBlast& b = s->match.blasts[i];
            if (b.thrower == slot && std::abs(b.x - e.x) <= 1 && std::abs(b.y - e.y) <= 1 &&
                std::abs(b.z - e.z) <= 1) {
                s->match.blasts[i] = s->match.blasts[--s->match.blast_count];
                return nullptr;
            }
        }
        return "no grenade of the player went off there";
    }
    default:
        return "unknown action";
    }
    if (distance > reach + POSITION_SLACK) {
        snprintf(why, capacity, "out of reach (%.1f blocks away)", distance);
        return why;
    }
    return nullptr;
}

void refuse(TestServer* s, int slot, const char* what, const char* reason) {
    match_log(s, "refused %d %s %s", slot, what, reason);
}

// Whether a shot or a swing from one body could have reached the other: within the weapon's range,
// and along a line that no block stops from the shooter's eye or view to some part of the target.
const char* hit_refusal(TestServer* s, const TestServerPeer& shooter, const TestServerPeer& target,
                        uint8_t part, char* why, size_t capacity) {
    const bool spade = part == 4;
    if (spade ? shooter.tool != 0 : shooter.tool != 2) return spade ? "no spade in hand" : "no gun in hand";
    const float from[3] = {shooter.x, shooter.y, shooter.z};
    const float to[3] = {target.x, target.y, target.z};
    const float distance = spade ? distance3(from, to) : std::hypot(from[0] - to[0], from[1] - to[1]);
    if (distance > (spade ? SPADE_REACH : SHOT_RANGE) + POSITION_SLACK) {
        snprintf(why, capacity, "too far (%.1f blocks)", distance);
        return why;
    }
    // The view origin and the eye, to the head, the chest and the legs.
    static constexpr float origins[] = {-VIEW_ABOVE_EYE, 0.0f};
    static constexpr float parts[] = {-1.2f, -0.4f, 0.5f, 1.6f};
    std::lock_guard<std::mutex> guard(s->lock);
    for (float o : origins)
        for (float t : parts) {
            const float a[3] = {from[0], from[1], from[2] + o};
            const float b[3] = {to[0], to[1], to[2] + t};
            if (line_clear(&s->map, a, b)) return nullptr;
        }
    return "no clear line";
}

void throw_grenade(TestServer* s, int thrower, const PacketGrenadeThrow& m) {
    s->grenades[s->grenade_count++] =
        TestServerGrenade{thrower, server_time(s) + std::max(0.0f, m.fuse), m.x, m.y, m.z, m.vx, m.vy, m.vz};
}

// Why a throw is refused; nullptr when the grenade may fly.
const char* throw_refusal(TestServer* s, TestServerPeer& p, const PacketGrenadeThrow& m) {
    const float v[7] = {m.fuse, m.x, m.y, m.z, m.vx, m.vy, m.vz};
    for (float c : v)
        if (!std::isfinite(c) || std::fabs(c) > 100000.0f) return "not a number";
    if (!p.joined || !p.alive) return "dead";
    if (p.grenades <= 0) return "no grenades left";
    if (m.fuse > GRENADE_LONGEST_FUSE) return "fuse too long";
    const float at[3] = {m.x, m.y, m.z}, eye[3] = {p.x, p.y, p.z};
    if (distance3(at, eye) > THROW_REACH + POSITION_SLACK) return "thrown from afar";
    if (s->grenade_count >= TESTSERVER_MAX_GRENADES) return "too many grenades in flight";
    return nullptr;
}

// A grenade went off: the players around it take damage by their distance, unless a block shields
// them.
void grenade_blast(TestServer* s, const TestServerGrenade& g) {
    const float at[3] = {g.x, g.y, g.z};
    for (int id = 0; id < PLAYER_IDS; id++) {
        TestServerPeer* p = player_of(s, id);
        if (!p || !p->joined || !p->alive || p->team > 1) continue;
        // The body's centre lies about a block below the eye.
        const float centre[3] = {p->x, p->y, p->z + 1.0f};
        const float distance = distance3(at, centre);
        int damage = testserver_grenade_damage(distance);
        if (damage <= 0) continue;
        {
            std::lock_guard<std::mutex> guard(s->lock);
            if (!line_clear(&s->map, at, centre)) continue;
        }
        match_damage(s, id, g.thrower, damage, 3, at[0], at[1]);
    }
}

// Blocks a build line takes from the hand: every place of the line, as the client counts them.
int line_blocks(const PacketBuildLine& l) {
    MapBlock cells[BLOCK_LINE_MAX];
    return block_line(MapBlock{l.start_x, l.start_y, l.start_z}, MapBlock{l.end_x, l.end_y, l.end_z}, cells);
}

const char* line_refusal(const TestServerPeer& p, const PacketBuildLine& l) {
    if (!server_in_map(l.start_x, l.start_y, l.start_z) || !server_in_map(l.end_x, l.end_y, l.end_z))
        return "outside the map";
    const int steps = std::max(
        {std::abs(l.end_x - l.start_x), std::abs(l.end_y - l.start_y), std::abs(l.end_z - l.start_z)});
    if (steps >= BUILD_LINE_MAX_BLOCKS) return "longer than a line can be";
    if (!p.alive) return "dead";
    if (p.tool != 1) return "no block in hand";
    if (line_blocks(l) > p.blocks) return "not enough blocks in hand";
    const float eye[3] = {p.x, p.y, p.z};
    const float ends[2][3] = {{l.start_x + 0.5f, l.start_y + 0.5f, l.start_z + 0.5f},
                              {l.end_x + 0.5f, l.end_y + 0.5f, l.end_z + 0.5f}};
    for (const float* end : ends)
        if (distance3(eye, end) > BUILD_REACH + POSITION_SLACK) return "out of reach";
    return nullptr;
}

void remember_blast(TestServer* s, int thrower, const PacketBlockEdit& e, double now) {
    TestServerMatch& m = s->match;
    // Reports come soon after the blast or never: old ones make room.
    int k = 0;
    while (k < m.blast_count) {
        if (now - m.blasts[k].time > TESTSERVER_BLAST_REPORT_SECONDS)
            m.blasts[k] = m.blasts[--m.blast_count];
        else
            k++;
    }
    if (m.blast_count == TESTSERVER_MAX_BLASTS) m.blasts[0] = m.blasts[--m.blast_count];
    m.blasts[m.blast_count++] = TestServerBlast{thrower, e.x, e.y, e.z, now};
}

} // namespace

// ---- Kills and damage -----------------------------------------------------------------------------

void match_kill(TestServer* s, int victim, int killer, uint8_t kill_type, bool respawn) {
    TestServerPeer* p = player_of(s, victim);
    if (!p || !p->alive) return;
    p->alive = false;
    p->keys = 0;
    {
        std::lock_guard<std::mutex> guard(s->lock);
        p->hp = 0;
    }
    intel_drop(s, victim, *p);
    match_announce_kill(s, victim, killer, kill_type, respawn_byte(s));
    match_log(s, "kill %d %d %s", victim, killer, kill_cause(kill_type));
    if (!respawn) return;
    if (victim < TESTSERVER_MAX_PEERS)
        p->respawn_at = server_time(s) + std::max(0.0, s->options.respawn_seconds);
    else
        bots_killed(s, victim);
}

void match_damage(TestServer* s, int victim, int attacker, int damage, uint8_t kill_type, float from_x,
                  float from_y) {
    TestServerPeer* t = player_of(s, victim);
    if (!t || !t->joined || !t->alive || damage <= 0) return;
    int hp;
    {
        std::lock_guard<std::mutex> guard(s->lock);
        t->hp = std::max(0, t->hp - damage);
        hp = t->hp;
    }
    if (victim < TESTSERVER_MAX_PEERS) {
        PacketHealth health{uint8_t(hp), 1, from_x, from_y};
        transport_send_record(transport_peer(s, victim), PACKET_HEALTH, health, packet_encode_Health);
    }
    if (hp == 0) match_kill(s, victim, attacker, kill_type, true);
}

bool match_throw_grenade(TestServer* s, int thrower, const PacketGrenadeThrow& throw_) {
    TestServerPeer* p = player_of(s, thrower);
    if (!p) return false;
    PacketGrenadeThrow m = throw_;
    m.player_id = uint8_t(thrower);
    if (const char* refusal = throw_refusal(s, *p, m)) {
        refuse(s, thrower, "grenade", refusal);
        return false;
    }
    p->grenades--;
    // A client has its own grenade already; everyone else learns of it.
    transport_broadcast_record(s, thrower < TESTSERVER_MAX_PEERS ? thrower : -1, PACKET_GRENADE_THROW, m,
                               packet_encode_GrenadeThrow);
    throw_grenade(s, thrower, m);
    return true;
}

bool match_hit(TestServer* s, int shooter, int target, uint8_t part) {
    TestServerPeer* from = player_of(s, shooter);
    TestServerPeer* t = player_of(s, target);
    // A report about a player who left, one not in the game, or a dead one changes nothing.
    if (!from || !from->joined || !from->alive || !t || !t->joined || !t->alive || target == shooter ||
        part > 4)
        return false;
    char why[64];
    if (const char* refusal = hit_refusal(s, *from, *t, part, why, sizeof why)) {
        char what[32];
        snprintf(what, sizeof what, "hit %d", target);
        refuse(s, shooter, what, refusal);
        return false;
    }
    const uint8_t kill_type = part == 1 ? 1 : part == 4 ? 2 : 0;
    match_damage(s, target, shooter, testserver_hit_damage(from->weapon, part), kill_type, from->x, from->y);
    return true;
}

// A team or weapon change kills the player (the client shows "changed teams"/"changed weapons") and
// respawns it at once.
static void respawn_after_change(TestServer* s, int slot, uint8_t kill_type) {
    TestServerPeer& p = s->peers[slot];
    if (p.alive) {
        p.alive = false;
        p.keys = 0;
        intel_drop(s, slot, p);
    }
    match_announce_kill(s, slot, slot, kill_type, 0);
    match_log(s, "kill %d %d %s", slot, slot, kill_cause(kill_type));
    spawn_player(s, slot);
}

// ---- Players --------------------------------------------------------------------------------------

bool match_grenade_thrown(TestServer* s, int id, const PacketGrenadeThrow& m) {
    TestServerPeer* p = player_of(s, id);
    if (!p) return false;
    if (const char* refusal = throw_refusal(s, *p, m)) {
        refuse(s, id, "grenade", refusal);
        return false;
    }
    p->grenades--;
    transport_broadcast_record(s, -1, PACKET_GRENADE_THROW, m, packet_encode_GrenadeThrow);
    throw_grenade(s, id, m);
    return true;
}

bool match_block_edit(TestServer* s, int id, const PacketBlockEdit& m) {
    TestServerPeer* p = player_of(s, id);
    if (!p || !p->joined) return false;
    char why[64];
    if (const char* refusal = edit_refusal(s, id, *p, m, why, sizeof why)) {
        char what[64];
        snprintf(what, sizeof what, "block_edit %d %d %d %d", m.action, m.x, m.y, m.z);
        refuse(s, id, what, refusal);
        return false;
    }
    if (!apply_block_edit(s, *p, m)) return false;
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
    p.respawn_at = 0;
    p.blocks = SPAWN_BLOCKS;
    p.grenades = SPAWN_GRENADES;
    {
        std::lock_guard<std::mutex> guard(s->lock);
        p.hp = 100;
    }
    transport_broadcast_record(s, -1, PACKET_PLAYER_SPAWN, spawn_record(id, p), packet_encode_PlayerSpawn);
    match_log(s, "spawn %d %.1f %.1f %.1f", id, p.x, p.y, p.z);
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
    intel_drop(s, slot, s->peers[slot]);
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
    const TestServerMatch& match = s->match;
    state.game_mode = uint8_t(s->options.mode);
    if (s->options.mode == TESTSERVER_MODE_CTF) {
        state.ctf.capture_limit = uint8_t(std::clamp(s->options.capture_limit, 1, 255));
        for (int team = 0; team < 2; team++) {
            state.ctf.score[team] = uint8_t(std::min(match.score[team], 255));
            const TestServerIntel& intel = match.intel[team];
            if (intel.carrier >= 0) {
                state.ctf.intel_flags |= uint8_t(1 << team);
                packet_intel_set_carrier(state.ctf.intel[team], uint8_t(intel.carrier));
            } else {
                packet_intel_set_position(state.ctf.intel[team], intel.at[0], intel.at[1], intel.at[2]);
            }
            std::copy(match.base[team], match.base[team] + 3, state.ctf.base[team]);
        }
    } else {
        state.tc.count = uint8_t(match.territory_count);
        for (int k = 0; k < match.territory_count; k++) {
            const TestServerTerritory& t = match.territories[k];
            state.tc.territory[k] = PacketTcTerritory{t.x, t.y, t.z, t.team};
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
        // Somewhere on or around the map; anything else would poison every reach the match measures.
        const bool near_map = std::isfinite(m.x) && std::isfinite(m.y) && std::isfinite(m.z) && m.x >= -64 &&
                              m.x <= MAP_WIDTH + 64 && m.y >= -64 && m.y <= MAP_HEIGHT + 64 && m.z >= -64 &&
                              m.z <= MAP_DEPTH + 64;
        if (!near_map) {
            refuse(s, slot, "position", "off the map");
            return;
        }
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
        p.fire = m.fire_bits;
        transport_broadcast_record(s, slot, PACKET_FIRE_STATE, m, packet_encode_FireState);
        return;
    }
    case PACKET_GRENADE_THROW: {
        PacketGrenadeThrow m;
        if (!packet_decode_GrenadeThrow(payload, n, &m)) return;
        match_throw_grenade(s, slot, m);
        return;
    }
    case PACKET_HIT_REPORT: {
        PacketHitReport m;
        if (!p.joined || !p.alive || !packet_decode_HitReport(payload, n, &m)) return;
        // As independent servers do: a hit counts only while the shooter says it is firing.
        if (!(p.fire & 0x01)) {
            log_warn("hit report of player %d on %u refused: its fire state is off", slot, m.player_id);
            {
                std::lock_guard<std::mutex> guard(s->lock);
                s->refused_hits++;
            }
            char what[32];
            snprintf(what, sizeof what, "hit %u", m.player_id);
            refuse(s, slot, what, "fire state off");
            return;
        }
        match_hit(s, slot, m.player_id, m.hit_type);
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
        // Independent servers start every block colour at black and take the colour only from a
        // block-colour message, never from the join.
        p.color_blue = p.color_green = p.color_red = 0;
        snprintf(p.name, sizeof p.name, "%s", m.name[0] ? m.name : "Player");
        spawn_player(s, slot);
        return;
    }
    case PACKET_BLOCK_EDIT: {
        PacketBlockEdit m;
        if (!p.joined || !packet_decode_BlockEdit(payload, n, &m)) return;
        m.player_id = id8;
        char why[64];
        if (const char* refusal = edit_refusal(s, slot, p, m, why, sizeof why)) {
            char what[64];
            snprintf(what, sizeof what, "block_edit %d %d %d %d", m.action, m.x, m.y, m.z);
            refuse(s, slot, what, refusal);
            return;
        }
        const bool solid_before = m.action == 1 && testserver_is_solid(s, m.x, m.y, m.z);
        if (!apply_block_edit(s, p, m)) return;
        if (m.action == 0) p.blocks--;
        // Digging with the spade puts the block in hand, as on the client.
        if (m.action == 1 && p.tool == 0 && solid_before) p.blocks = std::min(SPAWN_BLOCKS, p.blocks + 1);
        transport_broadcast_record(s, -1, PACKET_BLOCK_EDIT, m, packet_encode_BlockEdit);
        return;
    }
    case PACKET_BUILD_LINE: {
        PacketBuildLine m;
        if (!p.joined || !packet_decode_BuildLine(payload, n, &m)) return;
        m.player_id = id8;
        if (const char* refusal = line_refusal(p, m)) {
            char what[96];
            snprintf(what, sizeof what, "build_line %d %d %d %d %d %d", m.start_x, m.start_y, m.start_z,
                     m.end_x, m.end_y, m.end_z);
            refuse(s, slot, what, refusal);
            return;
        }
        if (!apply_build_line(s, p, m)) return;
        p.blocks -= line_blocks(m);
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
            const TestServerGrenade gone = g;
            s->grenades[k] = s->grenades[--s->grenade_count];
            PacketBlockEdit e{255, 3, int(std::floor(gone.x)), int(std::floor(gone.y)),
                              int(std::floor(gone.z))};
            if (apply_block_edit(s, TestServerPeer{}, e)) {
                transport_broadcast_record(s, -1, PACKET_BLOCK_EDIT, e, packet_encode_BlockEdit);
                remember_blast(s, gone.thrower, e, now);
            }
            grenade_blast(s, gone);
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

int testserver_grenade_damage(float distance) {
    if (!(distance < TESTSERVER_GRENADE_RADIUS)) return 0;
    if (distance <= 1.0f) return 100;
    return int(
        std::ceil(100.0f * (TESTSERVER_GRENADE_RADIUS - distance) / (TESTSERVER_GRENADE_RADIUS - 1.0f)));
}

int testserver_hit_damage(int weapon, int part) {
    static constexpr int table[3][5] = {{49, 100, 33, 33, 80}, {29, 75, 18, 18, 80}, {27, 37, 16, 16, 80}};
    if (weapon < 0 || weapon > 2 || part < 0 || part > 4) return 0;
    return table[weapon][part];
}

int testserver_refused_hits(TestServer* server) {
    std::lock_guard<std::mutex> guard(server->lock);
    return server->refused_hits;
}

int testserver_player_hp(TestServer* server, int id) {
    std::lock_guard<std::mutex> guard(server->lock);
    if (id >= 0 && id < TESTSERVER_MAX_PEERS) return server->peers[id].enet_peer ? server->peers[id].hp : -1;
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

void testserver_spawn_point(const VoxelMap* map, int team, float* x, float* y, float* z, int offset) {
    // The teams apart on either side of the centre, spectators at the centre itself.
    offset = std::clamp(offset, 0, MAP_WIDTH / 2 - 16);
    const int cx = MAP_WIDTH / 2 + (team == 0 ? -offset : team == 1 ? offset : 0);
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

// ---- The match's own pace -------------------------------------------------------------------------

void match_reset(TestServer* s) {
    TestServerMatch& m = s->match;
    m.score[0] = m.score[1] = 0;
    m.round = 0;
    m.blast_count = 0;
    m.last_touch = 0;
    list_init(m.lines);
    for (int team = 0; team < 2; team++) {
        float x, y, z;
        testserver_spawn_point(&s->map, team, &x, &y, &z, s->options.team_offset);
        // The base at the spawn, the intel a few blocks further out, each on its own ground.
        const float intel_x = team == 0 ? x - 8 : x + 8;
        const int ground = solid_below(&s->map, int(intel_x), int(y), 0);
        m.intel[team] = TestServerIntel{{intel_x, y, float(ground - 1)}, {intel_x, y, float(ground - 1)}, -1};
        m.base[team][0] = x;
        m.base[team][1] = y;
        m.base[team][2] = z + 2;
    }
    // Territories across the map's middle: the outer ones the teams', the middle one nobody's.
    m.territory_count = s->options.mode == TESTSERVER_MODE_TC ? TESTSERVER_TERRITORIES : 0;
    for (int k = 0; k < m.territory_count; k++) {
        const float x = float(MAP_WIDTH / 2 + (k - TESTSERVER_TERRITORIES / 2) * 64) + 0.5f;
        const float y = float(MAP_HEIGHT / 2) + 0.5f;
        const int ground = solid_below(&s->map, int(x), int(y), 0);
        const uint8_t team = k < TESTSERVER_TERRITORIES / 2   ? 0
                             : k > TESTSERVER_TERRITORIES / 2 ? 1
                                                              : NO_TEAM;
        m.territories[k] = TestServerTerritory{x, y, float(ground - 1), team, team, -1, 0, 0};
    }
}

void match_free(TestServer* s) {
    list_free(s->match.lines);
    list_free(s->kill_commands);
}

void match_service(TestServer* s) {
    List<TestServerKillCommand> kills;
    list_init(kills);
    {
        std::lock_guard<std::mutex> guard(s->lock);
        std::swap(kills, s->kill_commands);
    }
    for (int i = 0; i < kills.count; i++) {
        const TestServerKillCommand& k = *list_get(kills, i);
        match_kill(s, k.victim, k.killer, k.kill_type, true);
    }
    list_free(kills);

    const double now = server_time(s);
    for (int i = 0; i < TESTSERVER_MAX_PEERS; i++) {
        TestServerPeer& p = s->peers[i];
        if (p.enet_peer && !p.kicked && p.joined && !p.alive && p.respawn_at > 0 && now >= p.respawn_at)
            spawn_player(s, i);
    }
    const double seconds = now - s->match.last_touch;
    if (seconds < TOUCH_INTERVAL) return;
    s->match.last_touch = now;
    if (s->options.mode == TESTSERVER_MODE_CTF) {
        for (int id = 0; id < PLAYER_IDS; id++)
            if (TestServerPeer* p = fighter(s, id)) ctf_touch(s, id, *p);
    } else {
        territories_step(s, std::min(seconds, 1.0));
    }
}

namespace {

bool starts_with(const char* text, const char* prefix) {
    return strncmp(text, prefix, strlen(prefix)) == 0;
}

int count_lines(TestServer* s, const char* prefix) {
    int n = 0;
    for (int i = 0; i < s->match.lines.count; i++)
        n += starts_with(list_get(s->match.lines, i)->text, prefix);
    return n;
}

} // namespace

bool testserver_wait_match_line(TestServer* s, const char* prefix, int count, double timeout_seconds) {
    std::unique_lock<std::mutex> guard(s->lock);
    auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_seconds);
    return s->changed.wait_until(guard, until, [&] { return count_lines(s, prefix) >= count; });
}

int testserver_match_line_count(TestServer* s, const char* prefix) {
    std::lock_guard<std::mutex> guard(s->lock);
    return count_lines(s, prefix);
}

bool testserver_match_line(TestServer* s, const char* prefix, int index, char* out, size_t capacity,
                           double* time) {
    std::lock_guard<std::mutex> guard(s->lock);
    for (int i = 0; i < s->match.lines.count; i++) {
        const TestServerMatchLine& line = *list_get(s->match.lines, i);
        if (!starts_with(line.text, prefix) || index-- > 0) continue;
        snprintf(out, capacity, "%s", line.text);
        if (time) *time = line.time;
        return true;
    }
    return false;
}

void testserver_match_log_dump(TestServer* s, FILE* out) {
    std::lock_guard<std::mutex> guard(s->lock);
    for (int i = 0; i < s->match.lines.count; i++) {
        const TestServerMatchLine& line = *list_get(s->match.lines, i);
        fprintf(out, "%9.3f %s\n", line.time, line.text);
    }
}

bool testserver_kill(TestServer* s, int victim, int killer, uint8_t kill_type) {
    if (victim < 0 || victim >= PLAYER_IDS || killer < 0 || killer > 255 || kill_type > 6) return false;
    std::lock_guard<std::mutex> guard(s->lock);
    if (!s->running) return false;
    list_add(s->kill_commands, TestServerKillCommand{victim, killer, kill_type});
    return true;
}

// The homes and bases are set at start, before the service thread runs, and never move.
bool testserver_intel_home(TestServer* s, int team, float out[3]) {
    if (team < 0 || team > 1) return false;
    std::copy(s->match.intel[team].home, s->match.intel[team].home + 3, out);
    return true;
}

bool testserver_base(TestServer* s, int team, float out[3]) {
    if (team < 0 || team > 1) return false;
    std::copy(s->match.base[team], s->match.base[team] + 3, out);
    return true;
}

int testserver_score(TestServer* s, int team) {
    if (team < 0 || team > 1) return 0;
    std::lock_guard<std::mutex> guard(s->lock);
    return s->match.score[team];
}
