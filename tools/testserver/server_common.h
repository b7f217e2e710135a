// What every module of the test server shares: the map's size, the two special player ids, the
// server's clock and an owned copy of bytes. The modules themselves:
//   transport    the ENet host, the connection slots, sending, kicks, the map stream, the browser's
//                datagrams
//   match        the game: map edits, spawns, kills, hits, chat, grenades, snapshots, the state data
//   bots         scripted players: their roster, commands, walk and life
//   hostile      the kinds of misbehaving server
//   demo_serve   a recording played to every client instead of the server's own game
//   message_log  what the clients sent and what happened to the connections, kept, counted and
//                rendered as text
// server_lib.cpp starts and stops the server and runs the service thread that drives them all.
#pragma once

#include "server_lib.h"

#include "base/log.h"

#include <chrono>
#include <cstdlib>
#include <cstring>

constexpr int MAP_WIDTH = 512, MAP_HEIGHT = 512, MAP_DEPTH = 64;
constexpr uint8_t SERVER_PLAYER = 255; // sender id of server texts
constexpr uint8_t SPECTATOR = 255;

inline double server_clock() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// Seconds since testserver_start.
inline double server_time(const TestServer* s) {
    return server_clock() - s->start_clock;
}

inline bool server_in_map(int x, int y, int z) {
    return x >= 0 && x < MAP_WIDTH && y >= 0 && y < MAP_HEIGHT && z >= 0 && z < MAP_DEPTH;
}

inline uint8_t* server_copy_bytes(const uint8_t* data, size_t length) {
    uint8_t* out = static_cast<uint8_t*>(malloc(length ? length : 1));
    if (!out) CF_ALLOC_FAILED();
    if (length) memcpy(out, data, length);
    return out;
}
