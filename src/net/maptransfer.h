// The map transfer: PacketMapStart announces a map (and lets the client answer from its cache),
// PacketMapChunk messages carry the zlib-compressed VXL, and PacketStateData ends the transfer; the
// stream is then inflated and replaces the map. Received maps are kept in "cache/" under their CRC.
// Main thread only.
#pragma once

#include "net/packets.h"

#include <cstddef>
#include <cstdint>

// What a transfer does to the rest of the client. This module only gathers, inflates and caches
// the stream; the client layer fills these (client_init). A null slot is skipped.
struct MapTransferHooks {
    // A map start arrived (after the cache was tried): the players and the camera start over.
    void (*started)();
    // A finished or cached map replaces the current one: 1, or 0 when the bytes are not a whole
    // map, which is then refused (the current map stays) with a reason a player can read.
    int (*replace_map)(const uint8_t* data, size_t length, char* reason, size_t reason_size);
    // The game part of the state message, applied before the map part runs.
    void (*apply_state)(const PacketStateData& state);
};
extern MapTransferHooks map_transfer_hooks;

// The receive handlers of ids 18, 19 and 15.
void read_PacketMapStart(const uint8_t* payload, size_t length);
void read_PacketMapChunk(const uint8_t* payload, size_t length);
void read_PacketStateData(const uint8_t* payload, size_t length);

// From a map start until the state message: the scene clears to black and the HUD shows loading.
bool map_transfer_active();
// Connected, and the server has sent neither a map start nor the state data yet: the game has
// nothing to show but that it waits.
bool map_transfer_waiting();
// The map announced last came from the cache; its stream is then not inflated.
bool map_transfer_from_cache();
// Bytes of map stream received since the last map start (dropped bytes of an overlong stream too).
size_t map_transfer_bytes_received();
// The size the map start announced: the server's estimate, which the stream may fall short of or pass.
size_t map_transfer_bytes_total();

// The longest VXL a 512 x 512 x 64 map can have: every column at its longest encoding. The
// inflated map may not exceed it, and the compressed stream may not exceed what deflate needs to
// carry that much in stored blocks.
size_t map_transfer_max_map_bytes();
size_t map_transfer_max_stream_bytes();

// "cache/%02X%02X%02X%02X.vxl" from the CRC's bytes, lowest first; out has room for 32 bytes.
void map_cache_path(uint32_t crc, char out[32]);

enum MapInflateResult {
    MAP_INFLATE_OK,
    MAP_INFLATE_BAD_DATA,  // corrupt or truncated stream
    MAP_INFLATE_TOO_LARGE, // inflates to more than `limit` bytes
};
// Inflates a zlib stream into a malloc'd buffer (*out, freed by the caller when OK) that starts at
// 8 MiB (or what the stream's length can inflate to, if less) and doubles up to limit. *peak
// receives the largest buffer size requested.
MapInflateResult map_inflate(const uint8_t* stream, size_t length, size_t limit, uint8_t** out,
                             size_t* out_length, size_t* peak);

// What the current or last transfer asked of memory, for tests and diagnostics.
struct MapTransferStats {
    size_t stream_peak; // largest stream buffer requested
    size_t output_peak; // largest inflate buffer requested
    int inflate_tries;  // decompression runs of the last state message
};
extern MapTransferStats map_transfer_stats;

// Replaces the map with VXL bytes of a 512 x 512 x 64 map through replace_map. False when the bytes
// are not such a map: the previous map stays and reason (capacity bytes) says why.
bool map_replace(const uint8_t* data, size_t length, char* reason, size_t capacity);

// How long the client waits for the map: from the connection to the first map message, and from
// each map message to the next until the state data ends the transfer. A server sends the map at
// once and in a steady stream; one that goes quiet before the map is complete never lets the player
// into the game, so the client leaves it, saying why.
constexpr double MAP_TRANSFER_WAIT_SECONDS = 10.0;
// The wait in force: MAP_TRANSFER_WAIT_SECONDS, shortened by tests.
extern double map_transfer_wait_seconds;
// A connection was made: its map is awaited from now on.
void map_transfer_expect();
// Once a frame while connected: leaves the server (through network_abort) when the map is awaited
// and nothing of it came for map_transfer_wait_seconds.
void map_transfer_watch();

// Why the last transfer gave no map ("Map download failed: ..."), once: the call that returns it
// forgets it; nullptr when no transfer failed since. A replay ends on it, as a connection does.
const char* map_transfer_take_failure();

// Drops the stream and every flag, as at program start (also when the connection ends).
void map_transfer_reset();
