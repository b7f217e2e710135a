/*
 * Runs a game server with bots inside the client's own process. practice_start turns the chosen
 * map into VXL bytes, starts the server on them and hands back the address for the caller to
 * connect to. From then on practice_poll, called once a frame by the main loop, stops the server
 * when the client has neither a connection nor an attempt at one. The single server object and the
 * running flag are shared by all of these functions.
 */
#include "app/practice.h"

#include "base/file.h"
#include "base/log.h"
#include "net/network.h"
#include "voxelmap/voxelmap.h"
#include "world/mapgen.h"

#include "server_lib.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

TestServer server;
// True from a successful testserver_start until practice_stop, which relies on it to stop only a
// started server.
bool running;

// The VXL bytes of the chosen map (malloc'd), or nullptr with the reason.
uint8_t* load_map(const PracticeSetup& setup, size_t* length, char* name, size_t name_size, char* reason,
                  size_t reason_size) {
    if (setup.map == PRACTICE_MAP_GENERATED) {
        VoxelMap map{};
        voxelmap_create(&map, 512, 512, 64, nullptr, 0);
        mapgen_generate(&map, setup.seed);
        VoxelMapBytes bytes{};
        voxelmap_encode(&map, &bytes);
        voxelmap_free(&map);
        // Copied into a malloc'd block so that the caller can release either kind of map with
        // free().
        auto* out = static_cast<uint8_t*>(malloc(bytes.size));
        if (!out) CF_ALLOC_FAILED();
        memcpy(out, bytes.data, bytes.size);
        *length = bytes.size;
        voxelmap_bytes_free(&bytes);
        snprintf(name, name_size, "generated-%u", setup.seed);
        return out;
    }
    const char* path = setup.map == PRACTICE_MAP_DEMO ? "maps/demo.vxl" : setup.path;
    if (setup.map == PRACTICE_MAP_FILE) {
        const char* slash = strrchr(path, '/');
        // Only the file name is judged, without its folders: "maps/a.vxl" is checked as "a.vxl".
        const char* refusal = practice_file_refusal(slash ? slash + 1 : path);
        if (refusal[0]) {
            snprintf(reason, reason_size, "%s: %s", path, refusal);
            return nullptr;
        }
    }
    char* data = file_try_load(path, length);
    if (!data) {
        snprintf(reason, reason_size, "%s: %s", path, errno == ENOENT ? "no such file" : strerror(errno));
        return nullptr;
    }
    // The server takes only a whole 512 x 512 x 64 map; say why before it is asked.
    VoxelMap check{};
    VoxelMapDecodeReport report{};
    const int ok = voxelmap_create(&check, 512, 512, 64, reinterpret_cast<const uint8_t*>(data), *length, &report);
    // Only the verdict and the report are needed, so the decoded map is released on both paths.
    voxelmap_free(&check);
    if (ok != 1) {
        snprintf(reason, reason_size, "%s is no 512 x 512 x 64 map (%s)", path,
                 report.reason[0] ? report.reason : "it cannot be decoded");
        free(data);
        return nullptr;
    }
    const char* base = strrchr(path, '/');
    snprintf(name, name_size, "%s", base ? base + 1 : path);
    // Cuts at the last dot only: "maps/demo.vxl" gives "demo", and "a.b.vxl" gives "a.b".
    if (char* dot = strrchr(name, '.')) *dot = 0;
    return reinterpret_cast<uint8_t*>(data);
}

} // namespace

// On success address is filled in, on failure reason is, and the other buffer is left alone.
bool practice_start(const PracticeSetup& setup, char* address, size_t address_size, char* reason,
                    size_t reason_size) {
    // There is one server object, so an earlier game ends first, even if the new map is then
    // refused.
    practice_stop();
    size_t length = 0;
    char name[PRACTICE_PATH_CHARS];
    uint8_t* map = load_map(setup, &length, name, sizeof name, reason, reason_size);
    if (!map) return false;
    TestServerOptions options;
    options.map_data = map;
    options.map_length = length;
    options.map_name = name;
    options.port = 0; // a free one
    options.bots_play = true;
    options.team_offset = TESTSERVER_TEAM_OFFSET_MATCH;
    // Skill 0 is easy and 2 is hard; any other value plays as normal.
    options.bot_skill = setup.skill == 0 ? BOT_SKILL_EASY : setup.skill == 2 ? BOT_SKILL_HARD : BOT_SKILL_NORMAL;
    options.bot_seed = setup.seed;
    options.mode = setup.game_mode == 1 ? TESTSERVER_MODE_TC : TESTSERVER_MODE_CTF;
    const bool started = testserver_start(&server, options);
    // Released whether or not the server started, which covers the early return below.
    free(map);
    if (!started) {
        snprintf(reason, reason_size, "the server could not listen on 127.0.0.1 (see the log)");
        return false;
    }
    const int per_team = setup.bots_per_team < 0                            ? 0
                         : setup.bots_per_team > PRACTICE_MAX_BOTS_PER_TEAM ? PRACTICE_MAX_BOTS_PER_TEAM
                                                                            : setup.bots_per_team;
    // The count is for both teams together, so 1 a team asks for 2 bots.
    testserver_add_bots(&server, 2 * per_team);
    running = true;
    // The port is read back from the server, as the 0 in the options left the choice open.
    snprintf(address, address_size, "gsp://127.0.0.1:%u", unsigned(testserver_port(&server)));
    log_info("Practice server: map %s, %d bots a team, %s, port %u", name, per_team,
             bot_skill_name(options.bot_skill), unsigned(testserver_port(&server)));
    return true;
}

// Does nothing when no server runs, so practice_start and the program's shutdown can call it
// without asking first.
void practice_stop() {
    if (!running) return;
    testserver_stop(&server);
    running = false;
    log_info("Practice server stopped");
}

bool practice_running() {
    return running;
}

void practice_poll() {
    if (!running) return;
    // The practice screen begins connecting in the frame the server starts, so a frame without a
    // connection or an attempt means the game is over (or never began).
    if (network_connected || network_connecting()) return;
    practice_stop();
}
