#include "net/maptransfer.h"

#include "base/file.h"
#include "base/log.h"
#include "net/network.h"
#include "net/packets.h"
#include "voxelmap/voxelmap.h"

#include <libdeflate.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

MapTransferStats map_transfer_stats;
MapTransferHooks map_transfer_hooks;
double map_transfer_wait_seconds = MAP_TRANSFER_WAIT_SECONDS;

namespace {

constexpr size_t MIB = 1024 * 1024;
constexpr size_t STREAM_START_CAPACITY = MIB;
// Real maps inflate to a few MiB, so most transfers decompress in one run.
constexpr size_t OUTPUT_START_CAPACITY = 8 * MIB;
constexpr uint32_t MAP_SIDE = 512;
constexpr uint32_t MAP_DEPTH = 64;

struct Transfer {
    uint8_t* stream;
    size_t capacity;
    size_t received;
    bool overflowed; // the stream outgrew the cap: it was dropped and the previous map stays
    bool loading;
    bool from_cache;
    bool has_crc;
    uint32_t crc;
    uint32_t announced; // compressed size announced by the map start; only shown
    bool awaited;       // a map is due from the server: since the connection or within a transfer
    std::chrono::steady_clock::time_point last_word; // the connection or the last map message
};
Transfer transfer;
char failure_reason[192];
bool failure_pending;
char failure_taken[192];

void stream_release() {
    free(transfer.stream);
    transfer.stream = nullptr;
    transfer.capacity = 0;
}

bool is_regular_file(const char* path, size_t* size) {
    struct stat st;
    if (stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    *size = (size_t)st.st_size;
    return true;
}

// The cached copy of the announced map, when there is a usable one: it replaces the map at once.
bool load_from_cache(const char* path) {
    size_t size = 0;
    if (!is_regular_file(path, &size)) return false;
    if (size > map_transfer_max_map_bytes()) {
        log_warn("Cache file %s is larger than any map (%zu bytes), ignoring it", path, size);
        return false;
    }
    size_t length = 0;
    char* data = file_try_load(path, &length);
    if (!data) {
        log_warn("Cache file %s cannot be read, ignoring it", path);
        return false;
    }
    char reason[128];
    const bool loaded = map_replace((const uint8_t*)data, length, reason, sizeof reason);
    free(data);
    // A spoilt copy is no copy: the server then sends the map.
    if (!loaded) log_warn("Cache file %s is not a usable map (%s), ignoring it", path, reason);
    return loaded;
}

// The transfer did not give a map the client can play on: the client leaves, saying why.
void transfer_failed(const char* why) {
    char reason[160];
    snprintf(reason, sizeof reason, "Map download failed: %s", why);
    snprintf(failure_reason, sizeof failure_reason, "%s", reason);
    failure_pending = true;
    if (network_connected || network_connecting())
        network_abort(reason);
    else
        log_warn("%s", reason);
}

// Keeps a received map under its CRC so the next visit needs no download. Only a map whose bytes
// match the announced CRC is kept, so a cache file always holds what its name says.
void write_to_cache(const uint8_t* data, size_t length) {
    if (!transfer.has_crc) return;
    if ((uint32_t)libdeflate_crc32(0, data, length) != transfer.crc) {
        log_info("Map does not match its crc32 0x%08X, not caching it", transfer.crc);
        return;
    }
    char path[32];
    map_cache_path(transfer.crc, path);
    char temporary[40];
    snprintf(temporary, sizeof temporary, "%s.tmp", path);
    FILE* f = fopen(temporary, "wb");
    if (!f) {
        log_warn("Cannot write %s", temporary);
        return;
    }
    bool ok = fwrite(data, 1, length, f) == length;
    ok = fclose(f) == 0 && ok;
    // Written aside and renamed, so a crash never leaves half a map under the real name.
    if (!ok || rename(temporary, path) != 0) {
        log_warn("Cannot write %s", path);
        remove(temporary);
    }
}

// Any map message shows the server is still sending its map.
void heard_from_server() {
    transfer.last_word = std::chrono::steady_clock::now();
}

} // namespace

void map_transfer_expect() {
    transfer.awaited = true;
    heard_from_server();
}

void map_transfer_watch() {
    if (!transfer.awaited) return;
    const std::chrono::duration<double> quiet = std::chrono::steady_clock::now() - transfer.last_word;
    if (quiet.count() < map_transfer_wait_seconds) return;
    transfer.awaited = false;
    char why[96];
    snprintf(why, sizeof why, "nothing of the map arrived for %g seconds", map_transfer_wait_seconds);
    transfer_failed(why);
}

size_t map_transfer_max_map_bytes() {
    VoxelMap shape{};
    shape.width = MAP_SIDE;
    shape.height = MAP_SIDE;
    shape.depth = MAP_DEPTH;
    return (size_t)MAP_SIDE * MAP_SIDE * voxelmap_column_max_bytes(&shape);
}

size_t map_transfer_max_stream_bytes() {
    // zlib's own worst case for its output, plus the stream's header and checksum.
    const size_t n = map_transfer_max_map_bytes();
    return n + n / 4096 + n / 16384 + n / (1u << 25) + 13 + 6;
}

void map_cache_path(uint32_t crc, char out[32]) {
    snprintf(out, 32, "cache/%02X%02X%02X%02X.vxl", (unsigned)(crc & 255), (unsigned)(crc >> 8 & 255),
             (unsigned)(crc >> 16 & 255), (unsigned)(crc >> 24));
}

bool map_transfer_active() {
    return transfer.loading;
}

bool map_transfer_waiting() {
    return transfer.awaited && !transfer.loading;
}

bool map_transfer_from_cache() {
    return transfer.from_cache;
}

size_t map_transfer_bytes_received() {
    return transfer.received;
}

size_t map_transfer_bytes_total() { return transfer.announced; }

bool map_replace(const uint8_t* data, size_t length, char* reason, size_t capacity) {
    if (length == 0 || !data) {
        snprintf(reason, capacity, "the map is empty");
        return false;
    }
    // Nothing takes the map without the hook, so nothing may tell the server it is cached.
    if (!map_transfer_hooks.replace_map) {
        snprintf(reason, capacity, "no map can be taken here");
        return false;
    }
    return map_transfer_hooks.replace_map(data, length, reason, capacity) != 0;
}

const char* map_transfer_take_failure() {
    if (!failure_pending) return nullptr;
    failure_pending = false;
    memcpy(failure_taken, failure_reason, sizeof failure_taken);
    return failure_taken;
}

void map_transfer_reset() {
    failure_pending = false;
    stream_release();
    transfer = Transfer{};
    map_transfer_stats = MapTransferStats{};
}

MapInflateResult map_inflate(const uint8_t* stream, size_t length, size_t limit, uint8_t** out,
                             size_t* out_length, size_t* peak) {
    *out = nullptr;
    *out_length = 0;
    map_transfer_stats.inflate_tries = 0;
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    if (!d) log_fatal_alloc("read_PacketStateData", __LINE__, __FILE_NAME__);
    // Deflate carries at most 258 bytes in 2 bits, so no stream inflates to more than 1032 times
    // its length: a short stream never needs the whole first buffer.
    const size_t most = length < SIZE_MAX / 1032 - 1 ? 1032 * (length + 1) : SIZE_MAX;
    size_t capacity = std::min({limit, OUTPUT_START_CAPACITY, most});
    uint8_t* buffer = nullptr;
    MapInflateResult result = MAP_INFLATE_BAD_DATA;
    for (;;) {
        auto* grown = (uint8_t*)realloc(buffer, capacity ? capacity : 1);
        if (!grown) log_fatal_alloc("read_PacketStateData", __LINE__, __FILE_NAME__);
        buffer = grown;
        if (peak && capacity > *peak) *peak = capacity;
        size_t actual = 0;
        map_transfer_stats.inflate_tries++;
        libdeflate_result r = libdeflate_zlib_decompress(d, stream, length, buffer, capacity, &actual);
        if (r == LIBDEFLATE_SUCCESS) {
            *out = buffer;
            *out_length = actual;
            buffer = nullptr;
            result = MAP_INFLATE_OK;
            break;
        }
        if (r != LIBDEFLATE_INSUFFICIENT_SPACE) break;
        if (capacity >= limit) {
            result = MAP_INFLATE_TOO_LARGE;
            break;
        }
        // libdeflate cannot resume, so every run starts over: doubling keeps the runs few.
        capacity = capacity > limit / 2 ? limit : capacity * 2;
    }
    free(buffer);
    libdeflate_free_decompressor(d);
    return result;
}

void read_PacketMapStart(const uint8_t* payload, size_t length) {
    PacketMapStart start;
    if (!packet_decode_MapStart(payload, length, &start)) {
        packet_warn_short(PACKET_MAP_START, length);
        return;
    }
    // A new transfer replaces whatever an unfinished one had received.
    stream_release();
    transfer.stream = (uint8_t*)malloc(STREAM_START_CAPACITY);
    if (!transfer.stream) log_fatal_alloc("read_PacketMapStart", __LINE__, __FILE_NAME__);
    transfer.capacity = STREAM_START_CAPACITY;
    transfer.received = 0;
    transfer.overflowed = false;
    transfer.loading = true;
    transfer.from_cache = false;
    transfer.has_crc = start.has_crc;
    transfer.crc = start.crc;
    transfer.announced = start.map_size;
    transfer.awaited = true;
    heard_from_server();
    map_transfer_stats = MapTransferStats{};
    map_transfer_stats.stream_peak = STREAM_START_CAPACITY;
    network_joined = false;

    if (start.has_crc) {
        log_info("map name: %s", start.name);
        log_info("map crc32: 0x%08X", start.crc);
        char path[32];
        map_cache_path(start.crc, path);
        log_info("%s", path);
        transfer.from_cache = load_from_cache(path);
        const PacketMapCacheHit hit{(uint8_t)(transfer.from_cache ? 1 : 0)};
        uint8_t out[1];
        if (network_connected && packet_encode_MapCacheHit(hit, out, sizeof out) == 1)
            network_send(PACKET_MAP_CACHE_HIT, out, 1);
    }

    if (map_transfer_hooks.started) map_transfer_hooks.started();
}

void read_PacketMapChunk(const uint8_t* payload, size_t length) {
    PacketMapChunk chunk;
    if (!packet_decode_MapChunk(payload, length, &chunk) || chunk.length == 0) return;
    heard_from_server();
    const size_t limit = map_transfer_max_stream_bytes();
    const size_t before = transfer.received;
    transfer.received += chunk.length;
    if (transfer.overflowed) return;
    if (chunk.length > limit - before) {
        log_warn("Map stream longer than %zu bytes: dropped, the previous map stays", limit);
        transfer.overflowed = true;
        stream_release();
        return;
    }
    const size_t needed = before + chunk.length;
    if (needed > transfer.capacity) {
        size_t capacity = transfer.capacity ? transfer.capacity : STREAM_START_CAPACITY;
        while (capacity < needed)
            capacity = capacity > limit / 2 ? limit : capacity * 2;
        auto* grown = (uint8_t*)realloc(transfer.stream, capacity);
        if (!grown) log_fatal_alloc("read_PacketMapChunk", __LINE__, __FILE_NAME__);
        transfer.stream = grown;
        transfer.capacity = capacity;
        if (capacity > map_transfer_stats.stream_peak) map_transfer_stats.stream_peak = capacity;
    }
    memcpy(transfer.stream + before, chunk.data, chunk.length);
}

void read_PacketStateData(const uint8_t* payload, size_t length) {
    // Whole or not, the state data ends the wait: the transfer is over either way.
    transfer.awaited = false;
    PacketStateData state;
    if (!packet_decode_StateData(payload, length, &state)) {
        if (length < packet_required_length(PACKET_STATE_DATA, payload, length))
            packet_warn_short(PACKET_STATE_DATA, length);
        // The state data ends the transfer: without it there is no team menu and no map to play.
        stream_release();
        transfer.loading = false;
        transfer.received = 0;
        transfer.overflowed = false;
        transfer_failed("the game state is cut short");
        return;
    }
    if (map_transfer_hooks.apply_state) map_transfer_hooks.apply_state(state);
    transfer.loading = false;

    log_info("map data was %zu bytes", transfer.received);
    const char* failure = nullptr;
    char refusal[128];
    if (transfer.from_cache) {
        // The cached copy is on screen already; whatever was streamed anyway is dropped.
    } else if (transfer.overflowed) {
        failure = "the map is larger than any map";
    } else if (transfer.received == 0) {
        failure = "no map data arrived";
    } else {
        uint8_t* map = nullptr;
        size_t map_length = 0;
        const size_t limit = map_transfer_max_map_bytes();
        switch (map_inflate(transfer.stream, transfer.received, limit, &map, &map_length,
                            &map_transfer_stats.output_peak)) {
        case MAP_INFLATE_OK:
            if (map_replace(map, map_length, refusal, sizeof refusal))
                write_to_cache(map, map_length);
            else
                failure = refusal;
            free(map);
            break;
        case MAP_INFLATE_TOO_LARGE:
            log_warn("Map inflates to more than %zu bytes: the previous map stays", limit);
            failure = "the map is larger than any map";
            break;
        case MAP_INFLATE_BAD_DATA:
            failure = "the data is corrupt or cut short";
            break;
        }
    }
    // Chunks that arrive before the next map start begin a new stream.
    stream_release();
    transfer.received = 0;
    transfer.overflowed = false;
    if (failure) transfer_failed(failure);
}
