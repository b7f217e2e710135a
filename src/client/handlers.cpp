#include "client/handlers.h"

#include "base/log.h"
#include "rules/blockline.h"
#include "game/camera.h"
#include "game/gamestate.h"
#include "game/player.h"
#include "game/weapons.h"
#include "game/tools.h"
#include "client/handler_seams.h"
#include "rules/frame.h"
#include "sound/sound.h"
#include "world/collapse.h"
#include "world/world.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

void (*handlers_grenade_add)(int team, float fuse, Vec3 position, Vec3 velocity) = nullptr;
void (*handlers_particle_burst)(uint32_t color, float x, float y, float z, float speed,
                                float max_size) = nullptr;
void (*handlers_collapse_check_around)(int x, int y, int z) = nullptr;

// Unlike the three pointers above, this one starts with a real function. play_local and play_at
// test it before each call, so setting it to nullptr silences the handlers and swapping it lets a
// caller record the sounds.
bool (*handlers_play_sound)(int local, int sample, int player, float x, float y, float z) = sound_play;

namespace {

// Points earned: a score the server announced near the top of the range stays there instead of
// overflowing into a negative one.
void add_score(Player& p, int32_t points) {
    // The comparison is done by subtraction because p.score + points could itself overflow. With
    // points = 10, a score of INT32_MAX - 10 still adds up exactly and one more is capped. This
    // holds for points of zero or more; the callers here pass 1 and 10.
    p.score = p.score > INT32_MAX - points ? INT32_MAX : p.score + points;
}

constexpr uint32_t COLOR_RED = 0x0000FF; // 0x00BBGGRR
constexpr uint32_t COLOR_WHITE = 0xFFFFFF;
constexpr uint32_t COLOR_YELLOW = 0x00FFFF;
constexpr uint8_t SPAWN_BLOCK_GREY = PLAYER_START_BLOCK_GREY;
// Both horizontal axes run from 0 to 511. MAP_DEPTH is the vertical extent, so wire depth and
// program height both run from 0 to 63.
constexpr int MAP_SIZE = 512;
constexpr int MAP_DEPTH = 64;

// Indexed by a player's weapon number, in the same order as weapon_reload_samples. The number is
// stored as the server sent it, so each lookup must first compare it with WEAPON_COUNT; a new
// weapon needs an entry in both tables and a higher count.
constexpr const char* weapon_names[] = {"Rifle", "SMG", "Shotgun"};
constexpr int weapon_reload_samples[] = {SOUND_SEMIRELOAD, SOUND_SMGRELOAD, SOUND_SHOTGUNRELOAD};
constexpr int WEAPON_COUNT = 3;

// ---- Small pieces shared by several handlers ------------------------------------------------------

// Decodes a payload; one shorter than its layout is reported, any other misfit is dropped quietly.
template <typename Record>
bool decode(uint8_t id, bool (*decoder)(const uint8_t*, size_t, Record*), const uint8_t* data, size_t length,
            Record* out) {
    // The decoder gives the same false for every misfit, so the length is compared afterwards to
    // tell a truncated message from a malformed one. The record may be read only after a true
    // result, which is why the callers return at once on false.
    if (decoder(data, length, out)) return true;
    if (length < packet_required_length(id, data, length)) packet_warn_short(id, length);
    return false;
}

// Sounds heard without a place in the world: the first argument is 1, and the zero position only
// fills the parameters.
void play_local(int sample) {
    if (handlers_play_sound) handlers_play_sound(1, sample, -1, 0.0f, 0.0f, 0.0f);
}

// Takes a point of the program frame, so y is the height. Callers that name a block add 0.5 to
// each coordinate to sound from its middle.
void play_at(int sample, float x, float y, float z) {
    if (handlers_play_sound) handlers_play_sound(0, sample, -1, x, y, z);
}

// The chat and system channel is also the record of the game in the log file.
void chat_line(uint32_t color, const char* text) {
    // Channel 0 is the chat and system channel, while the kill feed uses channel 1. The text goes
    // to the log through "%s", so a percent sign in a player name or chat message is not taken as
    // a format.
    chat_add(0, color, text);
    log_message(LOG_INFO, "main.cpp", __LINE__, "%s", text);
}

// Gives nullptr while no valid id is assigned, so callers must test the result.
// handlers_apply_state is what assigns the id here.
Player* local_player() {
    if (local_player_id < 0 || local_player_id >= PLAYERS_MAX) return nullptr;
    return &players[local_player_id];
}

// While local_player_id is negative no wire id can equal it, so every player then counts as
// remote.
bool is_local(uint8_t id) {
    return id == local_player_id;
}

// A team's name as the messages show it: the two teams by name, anyone else as a spectator.
const char* team_name(uint8_t team) {
    return team < 2 ? teams[team].name : "Spectator";
}

// Anything but the two teams gets 0, which is black. The kill feed leaves such lines out before it
// asks, but on_chat can pass a spectator's team.
uint32_t team_color(uint8_t team) {
    if (team >= 2) return 0;
    const uint8_t* c = teams[team].color;
    return uint32_t(c[0]) | uint32_t(c[1]) << 8 | uint32_t(c[2]) << 16;
}

// The colour layout that world_set_block is given: {255, 128, 0} becomes 0x0080FF. Each byte is
// widened to 32 bits before its shift.
uint32_t pack_rgb(const uint8_t rgb[3]) {
    return uint32_t(rgb[0]) | uint32_t(rgb[1]) << 8 | uint32_t(rgb[2]) << 16;
}

void set_rgb(uint8_t rgb[3], uint8_t r, uint8_t g, uint8_t b) {
    rgb[0] = r;
    rgb[1] = g;
    rgb[2] = b;
}

// Positions from the server end up as block coordinates (converted to int) all over the program;
// a coordinate that is not a number, infinite or far beyond the map would make those conversions
// undefined. Such a value becomes the nearest one within a wide margin around the map (0 for NaN),
// which keeps everything that is outside the map outside it.
constexpr float WIRE_COORDINATE_LIMIT = 65536.0f;
// NaN needs its own test because it compares false with both limits and std::clamp would hand it
// back unchanged. A value of 1e9 becomes 65536, still far outside the 512-wide map, so later range
// checks reject it as they should.
float bounded_coordinate(float v) {
    if (std::isnan(v)) return 0.0f;
    return std::clamp(v, -WIRE_COORDINATE_LIMIT, WIRE_COORDINATE_LIMIT);
}
// A direction component beyond [-1, 1] or not a number has no meaning; it is taken into that range
// (0 for NaN) so that nothing derived from it leaves the finite numbers.
float bounded_component(float v) {
    if (std::isnan(v)) return 0.0f;
    return std::clamp(v, -1.0f, 1.0f);
}

Vec3 wire_point(float x, float y, float z) {
    return Vec3{bounded_coordinate(x), frame_program_y(bounded_coordinate(z)), bounded_coordinate(y)};
}
Vec3 wire_direction(float ox, float oy, float oz) {
    return Vec3{bounded_component(ox), -bounded_component(oz), bounded_component(oy)};
}

float squared_distance(Vec3 a, Vec3 b) {
    float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
    return dx * dx + dy * dy + dz * dz;
}

// The vector at length 3; a zero (or non-finite) vector has no direction and gives zero.
Vec3 scaled_to_three(Vec3 v) {
    // The negated test also catches a NaN length, which a plain comparison with zero would let
    // through. An infinite length has to go as well: the factor would be 0, and infinity times 0
    // is NaN.
    float length = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    if (!(length > 0.0f) || !std::isfinite(length)) return Vec3{0.0f, 0.0f, 0.0f};
    float k = 3.0f / length;
    return Vec3{v.x * k, v.y * k, v.z * k};
}

// The counters that do not depend on the weapon. The callers set the ammunition themselves, as its
// amount comes from the weapon tables.
void local_counters_full() {
    local_hp = 100;
    local_blocks = 50;
    local_grenades = 3;
}

// A sector of the 8 x 8 grid the map is named by. Points off the map name the border sector rather
// than a character past the grid's letters or digits.
int grid_cell(float v) {
    // Written as a negated comparison so that NaN lands in sector 0 instead of reaching the
    // conversion to int. The highest sector is 512 / 64 - 1 = 7; a coordinate of 130 gives
    // int(2.03) = 2.
    if (!(v >= 0.0f)) return 0;
    if (!(v < float(MAP_SIZE))) return MAP_SIZE / 64 - 1;
    return int(v / 64.0f);
}

// Takes server axes in 64 bits, so it can run before anything is narrowed to int. After a true
// result 63 - z lies between 0 and 63.
bool wire_block_in_map(int64_t x, int64_t y, int64_t z) {
    return x >= 0 && x < MAP_SIZE && y >= 0 && y < MAP_SIZE && z >= 0 && z < MAP_DEPTH;
}

// Removes the block at (x, height, z) of the program frame and queues its neighbours for the
// floating-structure test.
void remove_block(int x, int height, int z) {
    // The block goes first because the check works on the neighbours of a block already removed.
    // Its colour is gone afterwards, so a caller that wants debris must read the colour before
    // calling this.
    world_set_block(x, height, z, WORLD_REMOVE_BLOCK);
    if (handlers_collapse_check_around) handlers_collapse_check_around(x, height, z);
}

void block_debris(int x, int height, int z, uint32_t color) {
    if (handlers_particle_burst)
        handlers_particle_burst(color, float(x) + 0.5f, float(height) + 0.5f, float(z) + 0.5f, 2.5f, 0.25f);
}

void win_notice(uint8_t team) {
    char text[CHAT_LINE_LENGTH];
    snprintf(text, sizeof text, "%s Team Wins!", team_name(team));
    notice_show(text, COLOR_RED, 5.0f);
}

// ---- The handlers, by id --------------------------------------------------------------------------

void on_local_position(const uint8_t* data, size_t length) {
    PacketLocalPosition m;
    if (!decode(PACKET_LOCAL_POSITION, packet_decode_LocalPosition, data, length, &m)) return;
    // Moves the local player on the server's word. The record of what was last sent in client.cpp
    // is not touched, so the new place may be reported back by the next periodic send.
    if (Player* p = local_player()) p->position = wire_point(m.x, m.y, m.z);
}

void on_local_orientation(const uint8_t* data, size_t length) {
    PacketLocalOrientation m;
    if (!decode(PACKET_LOCAL_ORIENTATION, packet_decode_LocalOrientation, data, length, &m)) return;
    if (Player* p = local_player()) p->orientation = wire_direction(m.ox, m.oy, m.oz);
}

void on_player_snapshot(const uint8_t* data, size_t length) {
    // Being static, the record keeps older entries between calls; only those below m.count belong
    // to the current message.
    static PacketPlayerSnapshot m; // 7 KiB: kept off the stack
    if (!decode(PACKET_PLAYER_SNAPSHOT, packet_decode_PlayerSnapshot, data, length, &m)) return;
    for (int i = 0; i < m.count; i++) {
        const PacketSnapshotEntry& e = m.entries[i];
        // The local player moves by local input, so the server's copy is left out here;
        // on_local_position is the message that overrides it.
        if (is_local(e.player_id)) continue;
        Player& p = players[e.player_id];
        // A slot takes snapshots only between a spawn or player info and the death or departure
        // that follows. Otherwise a late snapshot would move a player who is already dead or gone.
        if (!p.connected || !p.alive) continue;
        // The limit below is 0.1 blocks, squared. An offset of (0.06, 0.06, 0) gives 0.0072 and is
        // ignored, while (0.1, 0.05, 0) gives 0.0125 and moves the player. The orientation is
        // taken in either case.
        Vec3 position = wire_point(e.x, e.y, e.z);
        // Small corrections would only fight the local movement step between snapshots.
        if (squared_distance(position, p.position) > 0.01f) p.position = position;
        p.orientation = wire_direction(e.ox, e.oy, e.oz);
    }
}

void on_key_state(const uint8_t* data, size_t length) {
    PacketKeyState m;
    if (!decode(PACKET_KEY_STATE, packet_decode_KeyState, data, length, &m)) return;
    Player& p = players[m.player_id];
    // The local keys are sampled here; only the server's jump reaches the local player.
    if (!is_local(m.player_id)) p.input_keys = m.key_bits;
    // Set for the local player too. A message without the jump bit clears a request that is still
    // pending, so the latest message decides.
    p.jump_requested = (m.key_bits & PLAYER_KEY_JUMP) ? 1 : 0;
}

void on_fire_state(const uint8_t* data, size_t length) {
    PacketFireState m;
    if (!decode(PACKET_FIRE_STATE, packet_decode_FireState, data, length, &m)) return;
    // The local buttons are the source of the fire states this client sends, so an echo from the
    // server must not overwrite them.
    if (is_local(m.player_id)) return;
    Player& p = players[m.player_id];
    constexpr uint8_t fire_bits = PLAYER_BUTTON_PRIMARY | PLAYER_BUTTON_SECONDARY;
    // Replaces just the two fire bits: the first half keeps the other bits of input_buttons, and
    // the second masks the message so that it cannot set those.
    p.input_buttons = uint8_t((p.input_buttons & ~fire_bits) | (m.fire_bits & fire_bits));
    float now = gamestate_now();
    // A release leaves the time as it was; the stamp is taken when the message shows the button
    // held.
    if (m.fire_bits & PLAYER_BUTTON_PRIMARY) p.primary_time = now;
    if (m.fire_bits & PLAYER_BUTTON_SECONDARY) p.secondary_time = now;
}

void on_health(const uint8_t* data, size_t length) {
    PacketHealth m;
    if (!decode(PACKET_HEALTH, packet_decode_Health, data, length, &m)) return;
    local_hp = m.health;
    // Only damage type 1 starts the indicator and plays the hit sound. Any other type changes the
    // health silently, though the source below is stored in each case.
    if (m.damage_type == 1) {
        damage_indicator.time = gamestate_now();
        play_local(SOUND_HITPLAYER);
    }
    // The indicator needs just the horizontal place, in the program frame, so the server's y
    // becomes source_z and its z is not used.
    damage_indicator.source_x = bounded_coordinate(m.source_x);
    damage_indicator.source_z = bounded_coordinate(m.source_y);
}

void on_grenade_throw(const uint8_t* data, size_t length) {
    PacketGrenadeThrow m;
    if (!decode(PACKET_GRENADE_THROW, packet_decode_GrenadeThrow, data, length, &m)) return;
    if (!handlers_grenade_add) return;
    // The velocity in the axes of a direction, bounded like a position (it may exceed a block a step).
    const Vec3 velocity{bounded_coordinate(m.vx), -bounded_coordinate(m.vz), bounded_coordinate(m.vy)};
    handlers_grenade_add(players[m.player_id].team, m.fuse, wire_point(m.x, m.y, m.z), velocity);
}

void on_held_tool(const uint8_t* data, size_t length) {
    PacketHeldTool m;
    if (!decode(PACKET_HELD_TOOL, packet_decode_HeldTool, data, length, &m)) return;
    // An unknown tool number leaves the previous tool in the player's hand.
    if (m.tool <= TOOL_GRENADE) players[m.player_id].held_tool = m.tool;
}

void on_block_color(const uint8_t* data, size_t length) {
    PacketBlockColor m;
    if (!decode(PACKET_BLOCK_COLOR, packet_decode_BlockColor, data, length, &m)) return;
    // on_block_edit and on_build_line paint with this stored colour, so a colour message must be
    // handled before the building it applies to.
    set_rgb(players[m.player_id].block_color, m.color.red, m.color.green, m.color.blue);
}

void on_player_info(const uint8_t* data, size_t length) {
    PacketPlayerInfo m;
    if (!decode(PACKET_PLAYER_INFO, packet_decode_PlayerInfo, data, length, &m)) return;
    Player& p = players[m.player_id];
    if (!p.connected) gamestate_join_line(m.name, m.team);
    player_reset(&p);
    p.alive = 1;
    p.connected = 1;
    p.team = m.team;
    p.weapon = m.weapon;
    // The tool numbers beyond the grenade name nothing the model or the HUD can show.
    if (m.held_tool <= TOOL_GRENADE) p.held_tool = m.held_tool;
    p.score = m.score;
    set_rgb(p.block_color, m.color.red, m.color.green, m.color.blue);
    p.ammo = weapon_magazine_size(m.weapon);
    p.ammo_reserve = weapon_reserve_size(m.weapon);
    snprintf(p.name, sizeof p.name, "%s", m.name);
}

void on_short_player_data(const uint8_t*, size_t) {
    log_warn("Unexpected ShortPlayerDataPacket");
}

void on_object_position(const uint8_t* data, size_t length) {
    PacketObjectPosition m;
    if (!decode(PACKET_OBJECT_POSITION, packet_decode_ObjectPosition, data, length, &m)) return;
    // The meaning of an object id depends on the mode. In mode 0, ids 0 and 1 are the intels and 2
    // and 3 the bases; in mode 1 the id is a territory index. Any other mode ignores the message.
    if (game_mode == 0) {
        switch (m.object_id) {
        case 0:
        case 1:
            // An intel slot holds either a carrier or a position, and its flag bit tells which, so
            // the two change together. For id 1 and flags 3 the mask leaves 1: the second intel is
            // on the ground and the first is still carried.
            ctf.intel_flags = uint8_t(ctf.intel_flags & ~(1u << m.object_id));
            packet_intel_set_position(ctf.intel[m.object_id], bounded_coordinate(m.x), bounded_coordinate(m.y),
                                      bounded_coordinate(m.z));
            break;
        case 2:
        case 3:
            // Id 3 is base 1. The coordinates are only bounded, not turned into the program frame,
            // so index 2 is still the server's downward axis.
            ctf.base[m.object_id - 2][0] = bounded_coordinate(m.x);
            ctf.base[m.object_id - 2][1] = bounded_coordinate(m.y);
            ctf.base[m.object_id - 2][2] = bounded_coordinate(m.z);
            break;
        default:
            break;
        }
    } else if (game_mode == 1) {
        // Checks both the number of territories in play and the size of the array before the id is
        // used as an index.
        if (m.object_id >= tc.count || m.object_id >= PACKET_TC_TERRITORIES) return;
        TcTerritory& t = tc.territory[m.object_id];
        t.x = bounded_coordinate(m.x);
        t.y = bounded_coordinate(m.y);
        t.z = bounded_coordinate(m.z);
        t.team = m.team;
    }
}

void on_player_spawn(const uint8_t* data, size_t length) {
    PacketPlayerSpawn m;
    if (!decode(PACKET_PLAYER_SPAWN, packet_decode_PlayerSpawn, data, length, &m)) return;
    uint8_t team = uint8_t(m.team);
    Player& p = players[m.player_id];
    if (!p.connected) gamestate_join_line(m.name, team);
    player_reset(&p);
    p.connected = 1;
    p.held_tool = TOOL_GUN;
    p.alive = 1;
    set_rgb(p.block_color, SPAWN_BLOCK_GREY, SPAWN_BLOCK_GREY, SPAWN_BLOCK_GREY);
    p.team = team;
    p.weapon = m.weapon;
    p.position = wire_point(m.x, m.y, m.z);
    snprintf(p.name, sizeof p.name, "%s", m.name);
    p.orientation = Vec3{team == 0 ? 1.0f : -1.0f, 0.0f, 0.0f};
    p.orientation_smoothed = p.orientation;
    p.ammo = weapon_magazine_size(m.weapon);
    p.ammo_reserve = weapon_reserve_size(m.weapon);

    if (!is_local(m.player_id)) return;
    // Spawned players face the enemy side; a spectator starts flying where the server put it.
    if (team == TEAM_SPECTATOR) {
        camera_mode = CAMERA_SPECTATOR;
        camera_position = p.position;
        camera_rot_y = 4.71225f;
    } else {
        camera_mode = CAMERA_FIRST_PERSON;
        camera_rot_y = team == 0 ? 1.57075f : 4.71225f;
    }
    camera_rot_x = 1.57075f;
    network_joined = true;
    local_counters_full();
    local_previous_tool = TOOL_GUN;
    local_ammo = uint8_t(weapon_magazine_size(m.weapon));
    local_ammo_reserve = uint8_t(weapon_reserve_size(m.weapon));
    local_reloading = false;
    // Servers keep a player's block colour from its last block-colour message (black before any)
    // and never reset it on a spawn: the colour set here must be told, or blocks the builder sees
    // grey are black for everyone else.
    network_send_block_color(m.player_id, p.block_color);
}

void on_block_edit(const uint8_t* data, size_t length) {
    PacketBlockEdit m;
    if (!decode(PACKET_BLOCK_EDIT, packet_decode_BlockEdit, data, length, &m)) return;
    // Wire heights count down from the top layer; the program's count up.
    const int64_t x = m.x, y = m.y, z = m.z;
    switch (m.action) {
    case 0: { // build
        if (!wire_block_in_map(x, y, z)) return;
        int h = int(frame_program_y(z));
        bool was_solid = world_is_solid(int(x), h, int(y));
        world_set_block(int(x), h, int(y), pack_rgb(players[m.player_id].block_color));
        if (!was_solid) play_at(SOUND_BUILD, float(x) + 0.5f, float(h) + 0.5f, float(y) + 0.5f);
        break;
    }
    case 1: { // destroy one; the bottom layer cannot be destroyed
        if (z > 62 || !wire_block_in_map(x, y, z)) return;
        int h = int(frame_program_y(z));
        uint32_t color = world_get_color(int(x), h, int(y));
        remove_block(int(x), h, int(y));
        block_debris(int(x), h, int(y), color);
        break;
    }
    case 2: { // spade: the block and the ones above and below it
        if (x < 0 || x >= MAP_SIZE || y < 0 || y >= MAP_SIZE) return;
        for (int64_t dz = 1; dz >= -1; dz--) {
            int64_t h = frame_program_y(z + dz);
            if (h <= 1 || h >= MAP_DEPTH) continue;
            uint32_t color = dz == 0 ? world_get_color(int(x), int(h), int(y)) : 0;
            remove_block(int(x), int(h), int(y));
            if (dz == 0) block_debris(int(x), int(h), int(y), color);
        }
        break;
    }
    case 3: { // grenade: the 3 x 3 x 3 cube by the collapse rule the server keeps too; the
              // explosion itself is the effects'. A centre farther than one cell off the map
              // touches nothing (and would not fit an int).
        const int64_t h = frame_program_y(z);
        if (x < -1 || x > MAP_SIZE || y < -1 || y > MAP_SIZE || h < 0 || h > MAP_DEPTH) return;
        collapse_check_cube(int(x), int(h), int(y));
        break;
    }
    default:
        break;
    }
}

void on_build_line(const uint8_t* data, size_t length) {
    PacketBuildLine m;
    if (!decode(PACKET_BUILD_LINE, packet_decode_BuildLine, data, length, &m)) return;
    uint32_t color = pack_rgb(players[m.player_id].block_color);
    MapBlock start{m.start_x, m.start_y, m.start_z};
    MapBlock end{m.end_x, m.end_y, m.end_z};
    if (start.x == end.x && start.y == end.y && start.z == end.z) {
        if (wire_block_in_map(start.x, start.y, start.z))
            world_set_block(int(start.x), int(frame_program_y(start.z)), int(start.y), color);
    } else {
        MapBlock line[BLOCK_LINE_MAX];
        int n = block_line(start, end, line);
        for (int i = n - 1; i >= 0; i--) {
            const MapBlock& b = line[i];
            if (!wire_block_in_map(b.x, b.y, b.z)) continue;
            int h = int(frame_program_y(b.z));
            if (!world_is_solid(int(b.x), h, int(b.y))) world_set_block(int(b.x), h, int(b.y), color);
        }
    }
    // Halves in floating point: the middle of the line, not of its integer cells.
    play_at(SOUND_BUILD, float((double(m.start_x) + m.end_x) / 2.0 + 0.5),
            float((126.0 - m.start_z - m.end_z) / 2.0 + 0.5),
            float((double(m.start_y) + m.end_y) / 2.0 + 0.5));
}

void on_player_killed(const uint8_t* data, size_t length) {
    PacketPlayerKilled m;
    if (!decode(PACKET_PLAYER_KILLED, packet_decode_PlayerKilled, data, length, &m)) return;
    if (m.kill_type > 6) return;
    Player& victim = players[m.victim_id];
    Player& killer = players[m.killer_id];
    bool suicide = m.victim_id == m.killer_id;

    if (is_local(m.victim_id)) {
        float now = gamestate_now();
        death_record.time = now;
        death_record.respawn_seconds = m.respawn_seconds;
        death_record.last_countdown = 255;
        play_local(SOUND_DEATH);
        camera_mode = CAMERA_DEATH;
        camera_follow_id = local_player_id;
        camera_follow_distance = 0.0f;
        // The death view flies away from the killer.
        Vec3 away = camera_position;
        if (!suicide) {
            away.x -= killer.position.x;
            away.y -= killer.position.y;
            away.z -= killer.position.z;
        }
        camera_death_velocity = scaled_to_three(away);
        if (!suicide) {
            damage_indicator.time = now;
            damage_indicator.source_x = killer.position.x;
            damage_indicator.source_z = killer.position.z;
        }
    }

    // Weapon, headshot and spade kills follow a hit this client reported.
    if (is_local(m.killer_id) && !suicide && m.kill_type <= 2) weapons_hit_marker_kill();
    victim.alive = 0;
    victim.input_keys = 0;
    victim.input_buttons = 0;
    if (!suicide) add_score(killer, 1);

    char text[CHAT_LINE_LENGTH];
    switch (m.kill_type) {
    case 0:
        snprintf(text, sizeof text, "%s killed %s (%s)", killer.name, victim.name,
                 killer.weapon < WEAPON_COUNT ? weapon_names[killer.weapon] : "");
        break;
    case 1:
        snprintf(text, sizeof text, "%s killed %s (Headshot)", killer.name, victim.name);
        break;
    case 2:
        snprintf(text, sizeof text, "%s killed %s (Spade)", killer.name, victim.name);
        break;
    case 3:
        snprintf(text, sizeof text, "%s killed %s (Grenade)", killer.name, victim.name);
        break;
    case 4:
        snprintf(text, sizeof text, "%s fell too far", victim.name);
        break;
    case 5:
        snprintf(text, sizeof text, "%s changed teams", victim.name);
        break;
    default:
        snprintf(text, sizeof text, "%s changed weapons", victim.name);
        break;
    }

    uint32_t color;
    if (is_local(m.killer_id) || is_local(m.victim_id))
        color = COLOR_RED;
    else if (killer.team < 2)
        color = team_color(killer.team);
    else
        return;
    chat_add(1, color, text); // the kill feed is not part of the log
}

void on_chat(const uint8_t* data, size_t length) {
    PacketChat m;
    if (!decode(PACKET_CHAT, packet_decode_Chat, data, length, &m)) return;
    const Player& sender = players[m.player_id];
    char prefix[64] = "";
    switch (m.chat_type) {
    case 0:
    case 1:
        if (!sender.connected) {
            snprintf(prefix, sizeof prefix, ": ");
        } else if (sender.team < 2) {
            snprintf(prefix, sizeof prefix, "%s (%s): ", sender.name, teams[sender.team].name);
        } else if (sender.team == TEAM_SPECTATOR) {
            snprintf(prefix, sizeof prefix, "%s (Spectator): ", sender.name);
        } else {
            snprintf(prefix, sizeof prefix, ": ");
        }
        break;
    case 2:
        if (m.player_id == 255) {
            // The server's word on why it is about to drop us, shown by the disconnect.
            snprintf(disconnect_reason, sizeof disconnect_reason, "%.16s", m.text);
            return;
        }
        break;
    case 3:
        notice_show(m.text, COLOR_RED, 5.0f);
        return;
    case 4:
        notice_show(m.text, COLOR_WHITE, 5.0f);
        return;
    case 5:
        play_local(SOUND_BEEP1);
        notice_show(m.text, COLOR_YELLOW, 5.0f);
        return;
    case 6:
        play_local(SOUND_BEEP2);
        notice_show(m.text, COLOR_RED, 5.0f);
        return;
    default:
        break;
    }

    // The decoder kept the text to the end of the message; the line takes what fits after the prefix.
    char line[CHAT_LINE_LENGTH];
    // A longer line is cut at the line's length on purpose.
    if (snprintf(line, sizeof line, "%s%s", prefix, m.text) < 0) line[0] = '\0';

    uint32_t color = COLOR_WHITE;
    if (m.chat_type == 1) {
        const Player* self = local_player();
        color = team_color(sender.connected ? sender.team : (self ? self->team : TEAM_SPECTATOR));
    } else if (m.chat_type == 2) {
        color = COLOR_RED;
    }
    chat_line(color, line);
}

void on_player_gone(const uint8_t* data, size_t length) {
    PacketPlayerGone m;
    if (!decode(PACKET_PLAYER_GONE, packet_decode_PlayerGone, data, length, &m)) return;
    Player& p = players[m.player_id];
    p.alive = 0;
    // The name stays in the slot, which lets the line below use it. With connected cleared, the
    // next info or spawn for this id announces a join again.
    p.connected = 0;
    p.score = 0;
    char text[CHAT_LINE_LENGTH];
    snprintf(text, sizeof text, "%s disconnected", p.name);
    chat_line(COLOR_RED, text);
}

void on_territory_taken(const uint8_t* data, size_t length) {
    PacketTerritoryTaken m;
    if (!decode(PACKET_TERRITORY_TAKEN, packet_decode_TerritoryTaken, data, length, &m)) return;
    // The territory table is filled only in mode 1, so in other modes an index into it would mean
    // nothing.
    if (game_mode != 1 || m.territory >= tc.count || m.territory >= PACKET_TC_TERRITORIES) return;
    TcTerritory& t = tc.territory[m.territory];
    t.team = m.team;
    play_local(m.game_won ? SOUND_HORN : SOUND_PICKUP);
    // A territory can go to neither team. The new owner and the sound still apply then, but there
    // is no team name to announce.
    if (m.team >= 2) return;
    char text[CHAT_LINE_LENGTH];
    // Letters follow x and digits follow the server's y, both horizontal: a territory at (130, 70)
    // gives sectors 2 and 1 and is called C2.
    snprintf(text, sizeof text, "%s have captured %c%c", teams[m.team].name, char('A' + grid_cell(t.x)),
             char('1' + grid_cell(t.y)));
    chat_line(COLOR_RED, text);
    if (m.game_won) win_notice(m.team);
}

void on_capture_progress(const uint8_t* data, size_t length) {
    PacketCaptureProgress m;
    if (!decode(PACKET_CAPTURE_PROGRESS, packet_decode_CaptureProgress, data, length, &m)) return;
    if (game_mode != 1 || m.territory >= tc.count || m.territory >= PACKET_TC_TERRITORIES) return;
    float progress = m.progress;
    // The negated test turns NaN into 0 along with negative values, so the stored progress lies
    // between 0 and 1.
    if (!(progress > 0.0f)) progress = 0.0f; // NaN included
    if (progress > 1.0f) progress = 1.0f;
    capture_progress = CaptureProgress{m.team, m.territory, progress, float(m.rate), gamestate_now()};
}

void on_intel_scored(const uint8_t* data, size_t length) {
    PacketIntelScored m;
    if (!decode(PACKET_INTEL_SCORED, packet_decode_IntelScored, data, length, &m)) return;
    if (game_mode != 0) return;
    Player& p = players[m.player_id];
    char text[CHAT_LINE_LENGTH] = "";
    if (p.team < 2) {
        // Counts the point for the scorer's team. The intel's flag and slot are not changed here;
        // a later object position or drop message puts it back on the ground.
        ctf.score[p.team]++;
        snprintf(text, sizeof text, "%s has captured the %s Intel", p.name, teams[1 - p.team].name);
    }
    play_local(m.game_won ? SOUND_HORN : SOUND_PICKUP);
    add_score(p, 10);
    chat_line(COLOR_RED, text);
    if (m.game_won) {
        win_notice(p.team);
        // The winning point was counted above, and the next round starts from 0 to 0.
        ctf.score[0] = 0;
        ctf.score[1] = 0;
    }
}

void on_intel_taken(const uint8_t* data, size_t length) {
    PacketIntelTaken m;
    if (!decode(PACKET_INTEL_TAKEN, packet_decode_IntelTaken, data, length, &m)) return;
    if (game_mode != 0) return;
    const Player& p = players[m.player_id];
    char text[CHAT_LINE_LENGTH] = "";
    if (p.team < 2) {
        // A player carries the other team's intel.
        int intel = 1 - p.team;
        // The flag and the slot are written as a pair, because the flag says how the slot is to be
        // read. A player of team 0 takes intel 1, so flags 0 become 2.
        ctf.intel_flags = uint8_t(ctf.intel_flags | 1u << intel);
        packet_intel_set_carrier(ctf.intel[intel], m.player_id);
        snprintf(text, sizeof text, "%s has the %s Intel", p.name, teams[intel].name);
    }
    chat_line(COLOR_RED, text);
    play_local(SOUND_PICKUP);
}

void on_intel_dropped(const uint8_t* data, size_t length) {
    PacketIntelDropped m;
    if (!decode(PACKET_INTEL_DROPPED, packet_decode_IntelDropped, data, length, &m)) return;
    if (game_mode != 0) return;
    const Player& p = players[m.player_id];
    char text[CHAT_LINE_LENGTH] = "";
    if (p.team < 2) {
        int intel = 1 - p.team;
        // The reverse of on_intel_taken: the bit is cleared and the slot turns from a carrier back
        // into a position, which stays on the server's axes.
        ctf.intel_flags = uint8_t(ctf.intel_flags & ~(1u << intel));
        packet_intel_set_position(ctf.intel[intel], bounded_coordinate(m.x), bounded_coordinate(m.y),
                                  bounded_coordinate(m.z));
        snprintf(text, sizeof text, "%s has dropped the %s Intel", p.name, teams[intel].name);
    }
    chat_line(COLOR_RED, text);
}

void on_refill(const uint8_t*, size_t) {
    local_counters_full();
    const Player* self = local_player();
    // Only the reserve is refilled; the rounds in the magazine stay as they are.
    local_ammo_reserve = uint8_t(weapon_reserve_size(self ? self->weapon : 255));
    local_reloading = false;
    play_local(SOUND_SWITCH);
}

void on_fog_tint(const uint8_t* data, size_t length) {
    PacketFogTint m;
    if (!decode(PACKET_FOG_TINT, packet_decode_FogTint, data, length, &m)) return;
    // Bytes become fractions from 0 to 1, so 51 gives 0.2.
    fog_color[0] = m.color.red / 255.0f;
    fog_color[1] = m.color.green / 255.0f;
    fog_color[2] = m.color.blue / 255.0f;
}

void on_ammo_reload(const uint8_t* data, size_t length) {
    PacketAmmoReload m;
    if (!decode(PACKET_AMMO_RELOAD, packet_decode_AmmoReload, data, length, &m)) return;
    // For the local player the server's counts are final. For others the counts in the message are
    // not used: they get a full magazine and reserve from the weapon tables, and the reload is
    // heard where they stand.
    if (is_local(m.player_id)) {
        local_ammo = m.magazine;
        local_ammo_reserve = m.reserve;
        return;
    }
    Player& p = players[m.player_id];
    if (p.weapon < WEAPON_COUNT)
        play_at(weapon_reload_samples[p.weapon], p.position.x, p.position.y, p.position.z);
    p.ammo = weapon_magazine_size(p.weapon);
    p.ammo_reserve = weapon_reserve_size(p.weapon);
}

void on_change_weapon(const uint8_t* data, size_t length) {
    PacketChangeWeapon m;
    if (!decode(PACKET_CHANGE_WEAPON, packet_decode_ChangeWeapon, data, length, &m)) return;
    // The local weapon comes with a spawn or player info instead, where the matching ammunition is
    // set in the same step.
    if (is_local(m.player_id)) {
        log_warn("Unexpected ChangeWeaponPacket");
        return;
    }
    players[m.player_id].weapon = m.weapon;
}

void on_player_stats(const uint8_t* data, size_t length) {
    PacketPlayerStats m;
    if (!decode(PACKET_PLAYER_STATS, packet_decode_PlayerStats, data, length, &m)) return;
    if (m.sub_type != 0) return;
    Player& p = players[m.player_id];
    // These three go into the slot of any player. Health, blocks and grenades exist only as local
    // counters, so they are taken just for the local player.
    p.ammo = m.magazine;
    p.ammo_reserve = m.reserve;
    p.score = m.score;
    if (!is_local(m.player_id)) return;
    local_hp = m.health;
    local_blocks = m.blocks;
    local_grenades = m.grenades;
    local_ammo = m.magazine;
    local_ammo_reserve = m.reserve;
}

} // namespace

// The table must have room for the highest id named here. Entries for other ids are left as the
// caller prepared them.
void handlers_register(PacketHandler* table) {
    table[PACKET_LOCAL_POSITION] = on_local_position;
    table[PACKET_LOCAL_ORIENTATION] = on_local_orientation;
    table[PACKET_PLAYER_SNAPSHOT] = on_player_snapshot;
    table[PACKET_KEY_STATE] = on_key_state;
    table[PACKET_FIRE_STATE] = on_fire_state;
    table[PACKET_HEALTH] = on_health;
    table[PACKET_GRENADE_THROW] = on_grenade_throw;
    table[PACKET_HELD_TOOL] = on_held_tool;
    table[PACKET_BLOCK_COLOR] = on_block_color;
    table[PACKET_PLAYER_INFO] = on_player_info;
    table[PACKET_SHORT_PLAYER_DATA] = on_short_player_data;
    table[PACKET_OBJECT_POSITION] = on_object_position;
    table[PACKET_PLAYER_SPAWN] = on_player_spawn;
    table[PACKET_BLOCK_EDIT] = on_block_edit;
    table[PACKET_BUILD_LINE] = on_build_line;
    table[PACKET_PLAYER_KILLED] = on_player_killed;
    table[PACKET_CHAT] = on_chat;
    table[PACKET_PLAYER_GONE] = on_player_gone;
    table[PACKET_TERRITORY_TAKEN] = on_territory_taken;
    table[PACKET_CAPTURE_PROGRESS] = on_capture_progress;
    table[PACKET_INTEL_SCORED] = on_intel_scored;
    table[PACKET_INTEL_TAKEN] = on_intel_taken;
    table[PACKET_INTEL_DROPPED] = on_intel_dropped;
    table[PACKET_REFILL] = on_refill;
    table[PACKET_FOG_TINT] = on_fog_tint;
    table[PACKET_AMMO_RELOAD] = on_ammo_reload;
    table[PACKET_CHANGE_WEAPON] = on_change_weapon;
    table[PACKET_PLAYER_STATS] = on_player_stats;
}

// Called through map_transfer_hooks.apply_state. The team names are written first and
// gamestate_teams_named comes last, because it releases the player announcements held back since
// map_started and these need the names. The local player is known from here on, but network_joined
// waits for the spawn.
void handlers_apply_state(const PacketStateData& s) {
    for (int k = 0; k < 2; k++) {
        snprintf(teams[k].name, sizeof teams[k].name, "%.10s", s.team_name[k]);
        set_rgb(teams[k].color, s.team_color[k].red, s.team_color[k].green, s.team_color[k].blue);
    }
    // Stored even when the mode is unknown. The objective handlers test for 0 or 1, so they then
    // ignore their messages.
    game_mode = s.game_mode;
    if (s.game_mode == 0) {
        ctf.score[0] = s.ctf.score[0];
        ctf.score[1] = s.ctf.score[1];
        ctf.capture_limit = s.ctf.capture_limit;
        ctf.intel_flags = s.ctf.intel_flags;
        memcpy(ctf.intel, s.ctf.intel, sizeof ctf.intel);
        // An intel on the ground is drawn where its slot says, like one dropped or moved later.
        for (int k = 0; k < 2; k++) {
            // A carried intel's slot holds a carrier, so rewriting it as coordinates would destroy
            // that. With flags 2, intel 0 is bounded and intel 1 is left alone.
            if (ctf.intel_flags >> k & 1) continue;
            float x, y, z;
            packet_intel_position(ctf.intel[k], &x, &y, &z);
            packet_intel_set_position(ctf.intel[k], bounded_coordinate(x), bounded_coordinate(y),
                                      bounded_coordinate(z));
        }
        for (int k = 0; k < 2; k++)
            for (int i = 0; i < 3; i++)
                ctf.base[k][i] = bounded_coordinate(s.ctf.base[k][i]);
    } else if (s.game_mode == 1) {
        // The handlers index territories below the count, so it never exceeds the entries there are.
        tc.count = s.tc.count < PACKET_TC_TERRITORIES ? s.tc.count : uint8_t(PACKET_TC_TERRITORIES);
        // Copies every entry, also those past the count; the handlers reject an index at or above
        // it.
        for (int k = 0; k < PACKET_TC_TERRITORIES; k++) {
            tc.territory[k].x = bounded_coordinate(s.tc.territory[k].x);
            tc.territory[k].y = bounded_coordinate(s.tc.territory[k].y);
            tc.territory[k].z = bounded_coordinate(s.tc.territory[k].z);
            tc.territory[k].team = s.tc.territory[k].team;
        }
    } else {
        log_error("Unknown gamemode!");
    }
    play_local(SOUND_INTRO);
    fog_color[0] = s.fog_color.red / 255.0f;
    fog_color[1] = s.fog_color.green / 255.0f;
    fog_color[2] = s.fog_color.blue / 255.0f;

    // From this point is_local and local_player recognise this client's own slot.
    local_player_id = s.player_id;
    Player& self = players[s.player_id];
    local_counters_full();
    // Based on whatever weapon the slot holds now; the spawn sets these again for the weapon it
    // brings.
    local_ammo = uint8_t(weapon_magazine_size(self.weapon));
    local_ammo_reserve = uint8_t(weapon_reserve_size(self.weapon));
    set_rgb(self.block_color, SPAWN_BLOCK_GREY, SPAWN_BLOCK_GREY, SPAWN_BLOCK_GREY);

    local_reloading = false;
    camera_mode = CAMERA_OVERVIEW;
    select_menu = 1; // the team menu: joining starts here
    // Ends a notice still showing from before this map.
    notice.duration = 0.0f;
    // The players announced before this message can now be named with their team.
    gamestate_teams_named();
}
