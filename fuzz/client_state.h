// The client's state for the packet targets, made the way the program makes it but without a
// socket: the receive handlers registered as the app registers them, the transfer and connection
// hooks of the client layer, the flat start map, and a working folder with its own "cache/".
// The working folder is entered on the first input, not before: libFuzzer and the corpus replay
// open their own files relative to where they were started.
// Each input starts from the same state (blocks an input changed are put back, a replaced map is
// made flat again, cached maps are removed), so a finding replays alone.
#pragma once

#include "client/client.h"
#include "client/handler_seams.h"
#include "client/handlers.h"
#include "fuzz_util.h"
#include "game/camera.h"
#include "game/gamestate.h"
#include "game/player.h"
#include "net/maptransfer.h"
#include "net/network.h"
#include "net/packets.h"
#include "world/world.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <libdeflate.h>

namespace fuzz_client {

inline float fixed_now() {
    return 1000.0f;
}
inline bool no_sound(int, int, int, float, float, float) {
    return true;
}

struct Cell {
    int x, y, z;
};
inline std::vector<Cell> changed_cells;
inline bool map_replaced = false;
inline bool recording = true;
inline std::string folder;

inline void block_changed(int x, int y, int z) {
    if (recording) changed_cells.push_back({x, y, z});
}
inline void replaced() {
    map_replaced = true;
}

// What the program's connection does when the server goes (network_disconnect): without a peer
// here the flags are cleared by hand.
inline void disconnected() {
    network_connected = false;
    network_joined = false;
    map_transfer_reset();
}

inline void remove_cached_maps() {
    const std::string cache = folder + "/cache";
    DIR* d = opendir(cache.c_str());
    if (!d) return;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        unlink((cache + "/" + e->d_name).c_str());
    }
    closedir(d);
}

inline void init() {
    if (!folder.empty()) return;
    fuzz_quiet_log();
    char pattern_shm[] = "/dev/shm/cf_fuzz_client_XXXXXX";
    char pattern_tmp[] = "/tmp/cf_fuzz_client_XXXXXX";
    const char* made = mkdtemp(pattern_shm);
    if (!made) made = mkdtemp(pattern_tmp);
    if (!made) fuzz_fail("no temporary folder");
    folder = made;
    if (mkdir((folder + "/cache").c_str(), 0700) != 0 || chdir(folder.c_str()) != 0)
        fuzz_fail("no cache folder");
    atexit([] {
        remove_cached_maps();
        rmdir((folder + "/cache").c_str());
        rmdir(folder.c_str());
    });
    world_init();
    client_init();
    network_set_handlers(handlers_register);
    network_hooks.disconnected = disconnected;
    gamestate_now = fixed_now;
    handlers_play_sound = no_sound;
    world_block_changed_hook = block_changed;
    world_map_replaced_hook = replaced;
}

inline void dispatch(const std::vector<uint8_t>& message) {
    // An exactly sized copy: a read past the message is a heap overflow under ASan.
    std::vector<uint8_t> exact(message);
    exact.shrink_to_fit();
    network_dispatch(exact.data(), exact.size());
}

template <typename Packet>
void dispatch(int id, const Packet& p, int (*encode)(const Packet&, uint8_t*, size_t)) {
    uint8_t out[512];
    const int n = encode(p, out, sizeof out);
    if (n < 0) fuzz_fail("a set-up packet does not encode");
    std::vector<uint8_t> message(1 + (size_t)n);
    message[0] = (uint8_t)id;
    memcpy(message.data() + 1, out, (size_t)n);
    dispatch(message);
}

// The state every input starts from: no server, the flat map, no players.
inline void reset() {
    recording = false;
    if (map_replaced) {
        world_load(nullptr, 0);
    } else {
        // The flat map: only the bottom layer is solid, in the default colour.
        const uint32_t grey = (VOXEL_DEFAULT_COLOR & 0xFF) << 16 | (VOXEL_DEFAULT_COLOR & 0xFF00) |
                              (VOXEL_DEFAULT_COLOR >> 16 & 0xFF);
        for (const Cell& c : changed_cells)
            world_set_block(c.x, c.y, c.z, c.y == 0 ? grey : WORLD_REMOVE_BLOCK);
    }
    changed_cells.clear();
    map_replaced = false;
    recording = true;
    remove_cached_maps();
    map_transfer_reset();
    network_connected = false;
    network_joined = false;
    gamestate_connection_reset();
    gamestate_reset();
    memset(players, 0, sizeof players);
    local_player_id = 0;
    camera_mode = CAMERA_SPECTATOR;
    camera_position = Vec3{256.0f, 60.0f, 256.0f};
    camera_follow_id = 0;
    network_take_outcome();
}

// Stream bytes the transfer scene has received before the input's messages.
constexpr size_t SETUP_STREAM_BYTES = 8;

enum Scene { SCENE_IDLE, SCENE_TRANSFER, SCENE_JOINED_CTF, SCENE_JOINED_TC, SCENE_COUNT };

// Brings the client into the scene through the real handlers: a map start and a first chunk for
// a transfer under way; the state of a finished transfer, then players announced and spawned
// (the local one among them) for a game joined.
inline void enter(Scene scene) {
    if (scene == SCENE_IDLE) return;
    network_connected = true;
    if (scene == SCENE_TRANSFER) {
        PacketMapStart start{};
        start.map_size = 40000;
        start.has_crc = false;
        dispatch(PACKET_MAP_START, start, packet_encode_MapStart);
        static const uint8_t head[SETUP_STREAM_BYTES] = {0x78, 0x9C, 0xED, 0xC1, 0x01, 0x0D, 0x00, 0x00};
        PacketMapChunk chunk{head, sizeof head};
        dispatch(PACKET_MAP_CHUNK, chunk, packet_encode_MapChunk);
        return;
    }
    PacketStateData state{};
    state.player_id = 3;
    state.fog_color = PacketColor{200, 150, 100};
    state.team_color[0] = PacketColor{0, 0, 255};
    state.team_color[1] = PacketColor{0, 255, 0};
    snprintf(state.team_name[0], sizeof state.team_name[0], "Blue");
    snprintf(state.team_name[1], sizeof state.team_name[1], "Green");
    state.game_mode = scene == SCENE_JOINED_TC ? 1 : 0;
    state.ctf.capture_limit = 10;
    packet_intel_set_position(state.ctf.intel[0], 100, 200, 30);
    packet_intel_set_carrier(state.ctf.intel[1], 5);
    state.ctf.intel_flags = 2;
    state.ctf.base[0][0] = 64;
    state.ctf.base[1][0] = 448;
    state.tc.count = 4;
    for (int k = 0; k < 4; k++)
        state.tc.territory[k] = PacketTcTerritory{64.0f + 100 * k, 256.0f, 40.0f, (uint8_t)(k % 3)};
    handlers_apply_state(state);
    for (int id : {0, 1, 3, 5, 7, 31, 255}) {
        PacketPlayerInfo info{};
        info.player_id = (uint8_t)id;
        info.team = id == 7 ? 255 : (uint8_t)(id % 2);
        info.weapon = (uint8_t)(id % 3);
        info.held_tool = (uint8_t)(id % 4);
        info.score = id * 3;
        info.color = PacketColor{(uint8_t)id, 10, 20};
        snprintf(info.name, sizeof info.name, "Player%d", id);
        dispatch(PACKET_PLAYER_INFO, info, packet_encode_PlayerInfo);
        if (id == 7) continue;
        PacketPlayerSpawn spawn{};
        spawn.player_id = (uint8_t)id;
        spawn.weapon = info.weapon;
        spawn.team = (int8_t)info.team;
        spawn.x = 100.0f + id;
        spawn.y = 200.0f;
        spawn.z = 40.0f;
        snprintf(spawn.name, sizeof spawn.name, "Player%d", id);
        dispatch(PACKET_PLAYER_SPAWN, spawn, packet_encode_PlayerSpawn);
    }
    if (!network_joined) fuzz_fail("the local player's spawn did not join the game");
}

// A map hook for targets that meet the same map bytes input after input: it keeps every verdict of
// the real decoder by the bytes' content. Refused bytes leave the world as it was, so the verdict and
// reason are all the real call gives; taken bytes were decoded for real once, and later leave the
// world as it is. The transfer sees exactly what the real hook would tell it.
struct Verdict {
    size_t length;
    uint32_t crc;
    int taken;
    std::string reason;
};
inline std::unordered_map<size_t, Verdict> verdicts;

inline int remembered_world_load(const uint8_t* data, size_t length, char* reason, size_t reason_size) {
    const size_t key = std::hash<std::string_view>{}(std::string_view((const char*)data, length));
    const uint32_t crc = (uint32_t)libdeflate_crc32(0, data, length);
    auto found = verdicts.find(key);
    if (found != verdicts.end() && found->second.length == length && found->second.crc == crc) {
        if (reason && reason_size) snprintf(reason, reason_size, "%s", found->second.reason.c_str());
        return found->second.taken;
    }
    char why[256] = "";
    const int taken = world_load(data, length, why, sizeof why);
    if (verdicts.size() >= 4096) verdicts.clear();
    verdicts[key] = Verdict{length, crc, taken, why};
    if (reason && reason_size) snprintf(reason, reason_size, "%s", why);
    return taken;
}

// What no message may leave behind: texts that run past their fields, ids outside the tables.
inline void check_state() {
    for (const Player& p : players)
        FUZZ_CHECK(memchr(p.name, 0, sizeof p.name) != nullptr);
    for (const TeamInfo& t : teams)
        FUZZ_CHECK(memchr(t.name, 0, sizeof t.name) != nullptr);
    FUZZ_CHECK(local_player_id >= 0 && local_player_id < PLAYERS_MAX);
    FUZZ_CHECK(tc.count <= PACKET_TC_TERRITORIES);
    FUZZ_CHECK(memchr(disconnect_reason, 0, sizeof disconnect_reason) != nullptr);
    FUZZ_CHECK(memchr(notice.text, 0, sizeof notice.text) != nullptr);
    FUZZ_CHECK(map_transfer_stats.stream_peak <= map_transfer_max_stream_bytes());
    FUZZ_CHECK(map_transfer_stats.output_peak <= map_transfer_max_map_bytes());
}

} // namespace fuzz_client
