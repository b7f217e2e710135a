#include "voxelmap/voxelmap.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>

static void voxelmap_default_alloc_failed(const char* function, int line) {
    fprintf(stderr, "Critical error: memory allocation failed (%s:%d)\n", function, line);
    exit(1);
}

void (*voxelmap_alloc_failed_hook)(const char* function, int line) = voxelmap_default_alloc_failed;

[[noreturn]] static void alloc_failed(const char* function, int line) {
    if (voxelmap_alloc_failed_hook) voxelmap_alloc_failed_hook(function, line);
    exit(1);
}

#define VOXELMAP_CHECK_ALLOC(p)                                                                              \
    do {                                                                                                     \
        if (!(p)) alloc_failed(__func__, __LINE__);                                                          \
    } while (0)

// The key has 12 bits for x and y and 8 for z, and span lengths and z values are single bytes.
static constexpr uint32_t MAX_HORIZONTAL = 4096;
static constexpr uint32_t MAX_DEPTH = 255;

static inline uint32_t chunks_across(const VoxelMap* map) {
    return (map->width + 15) / 16;
}
static inline uint32_t chunks_down(const VoxelMap* map) {
    return (map->height + 15) / 16;
}

static inline size_t bitmap_words(uint32_t width, uint32_t height, uint32_t depth) {
    return ((size_t)width * height * depth + 31) / 32;
}

static inline size_t bit_index(const VoxelMap* map, uint32_t x, uint32_t y, uint32_t z) {
    return z + (size_t)map->depth * (x + (size_t)map->width * y);
}

static inline bool bit_get(const uint32_t* words, size_t b) {
    return words[b >> 5] >> (b & 31) & 1u;
}
static inline void bit_set(uint32_t* words, size_t b) {
    words[b >> 5] |= 1u << (b & 31);
}
static inline void bit_clear(uint32_t* words, size_t b) {
    words[b >> 5] &= ~(1u << (b & 31));
}

// Clears bits [b0, b1) a word at a time; air runs are usually a few dozen bits inside one column.
static inline void bits_clear_range(uint32_t* words, size_t b0, size_t b1) {
    size_t w0 = b0 >> 5;
    size_t w1 = (b1 - 1) >> 5;
    uint32_t first = ~0u << (b0 & 31);
    uint32_t last = ~0u >> (31 - ((b1 - 1) & 31));
    if (w0 == w1) {
        words[w0] &= ~(first & last);
        return;
    }
    words[w0] &= ~first;
    for (size_t w = w0 + 1; w < w1; w++)
        words[w] = 0;
    words[w1] &= ~last;
}

// Wraps a horizontal coordinate into 0..n-1; the common in-range case costs one comparison.
static inline uint32_t wrap(int v, uint32_t n) {
    if ((uint32_t)v < n) return (uint32_t)v;
    int r = v % (int)n;
    return (uint32_t)(r < 0 ? r + (int)n : r);
}

static inline VoxelMapChunk* chunk_of(const VoxelMap* map, uint32_t x, uint32_t y) {
    return &map->chunks[(size_t)(y >> 4) * chunks_across(map) + (x >> 4)];
}

// ---- chunk lists ----

static void chunk_resize(VoxelMapChunk* chunk, uint32_t capacity) {
    auto* entries = (VoxelEntry*)realloc(chunk->entries, (size_t)capacity * sizeof(VoxelEntry));
    VOXELMAP_CHECK_ALLOC(entries);
    chunk->entries = entries;
    chunk->capacity = capacity;
}

// Makes room for `needed` entries by doubling, which gives the capacity that one-at-a-time insertion
// would have reached.
static inline void chunk_reserve(VoxelMapChunk* chunk, uint32_t needed) {
    if (needed <= chunk->capacity) return;
    uint32_t capacity = chunk->capacity ? chunk->capacity : 1;
    while (capacity < needed)
        capacity *= 2;
    chunk_resize(chunk, capacity);
}

// Index of the first entry whose key is not below `key`.
static inline uint32_t chunk_lower_bound(const VoxelEntry* entries, uint32_t count, uint32_t key) {
    uint32_t lo = 0, hi = count;
    while (lo < hi) {
        uint32_t mid = lo + (hi - lo) / 2;
        if (entries[mid].key < key)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

static inline bool chunk_find(const VoxelMapChunk* chunk, uint32_t key, uint32_t* index) {
    uint32_t i = chunk_lower_bound(chunk->entries, chunk->count, key);
    *index = i;
    return i < chunk->count && chunk->entries[i].key == key;
}

static void chunk_put(VoxelMapChunk* chunk, uint32_t key, uint32_t color) {
    uint32_t i;
    if (chunk_find(chunk, key, &i)) {
        chunk->entries[i].color = color;
        return;
    }
    if (chunk->count == chunk->capacity) chunk_resize(chunk, chunk->capacity ? chunk->capacity * 2 : 1);
    memmove(chunk->entries + i + 1, chunk->entries + i, (size_t)(chunk->count - i) * sizeof(VoxelEntry));
    chunk->entries[i] = VoxelEntry{key, color};
    chunk->count++;
}

static void chunk_erase(VoxelMapChunk* chunk, uint32_t key) {
    uint32_t i;
    if (!chunk_find(chunk, key, &i)) return;
    memmove(chunk->entries + i, chunk->entries + i + 1, (size_t)(chunk->count - i - 1) * sizeof(VoxelEntry));
    chunk->count--;
    if (chunk->capacity >= 4 * chunk->count) {
        uint32_t capacity = chunk->capacity / 2;
        chunk_resize(chunk, capacity ? capacity : 1);
    }
}

static void chunk_init(VoxelMapChunk* chunk) {
    chunk->entries = (VoxelEntry*)malloc(VOXELMAP_CHUNK_START_CAPACITY * sizeof(VoxelEntry));
    VOXELMAP_CHECK_ALLOC(chunk->entries);
    chunk->capacity = VOXELMAP_CHUNK_START_CAPACITY;
    chunk->count = 0;
}

// ---- covered colours ----

static bool covered_find(const VoxelMap* map, uint32_t key, uint32_t* index) {
    const uint32_t i = chunk_lower_bound(map->covered, map->covered_count, key);
    *index = i;
    return i < map->covered_count && map->covered[i].key == key;
}

static void covered_put(VoxelMap* map, uint32_t key, uint32_t color) {
    uint32_t i;
    if (covered_find(map, key, &i)) {
        map->covered[i].color = color;
        return;
    }
    if (map->covered_count == map->covered_capacity) {
        const uint32_t capacity = map->covered_capacity ? map->covered_capacity * 2 : 64;
        auto* grown = (VoxelEntry*)realloc(map->covered, (size_t)capacity * sizeof(VoxelEntry));
        VOXELMAP_CHECK_ALLOC(grown);
        map->covered = grown;
        map->covered_capacity = capacity;
    }
    memmove(map->covered + i + 1, map->covered + i, (size_t)(map->covered_count - i) * sizeof(VoxelEntry));
    map->covered[i] = VoxelEntry{key, color};
    map->covered_count++;
}

// Takes a covered voxel's colour out of the store; false when it has none there.
static bool covered_take(VoxelMap* map, uint32_t key, uint32_t* color) {
    uint32_t i;
    if (!map->covered_count || !covered_find(map, key, &i)) return false;
    if (color) *color = map->covered[i].color;
    memmove(map->covered + i, map->covered + i + 1, (size_t)(map->covered_count - i - 1) * sizeof(VoxelEntry));
    map->covered_count--;
    return true;
}

// ---- queries ----

static inline bool in_map(const VoxelMap* map, int x, int y, int z) {
    return x >= 0 && y >= 0 && z >= 0 && (uint32_t)x < map->width && (uint32_t)y < map->height &&
           (uint32_t)z < map->depth;
}

bool voxelmap_is_solid(const VoxelMap* map, int x, int y, int z) {
    if (z < 0) return false;
    if (!map || !map->solid) return true;
    if ((uint32_t)z >= map->depth) return true;
    return bit_get(map->solid, bit_index(map, wrap(x, map->width), wrap(y, map->height), (uint32_t)z));
}

bool voxelmap_is_exposed(const VoxelMap* map, int x, int y, int z) {
    if (z < 0 || z == 0) return true;
    if (!voxelmap_is_solid(map, x, y + 1, z) || !voxelmap_is_solid(map, x, y - 1, z) ||
        !voxelmap_is_solid(map, x + 1, y, z) || !voxelmap_is_solid(map, x - 1, y, z))
        return true;
    if (map && (uint32_t)z + 1 < map->depth && !voxelmap_is_solid(map, x, y, z + 1)) return true;
    return !voxelmap_is_solid(map, x, y, z - 1);
}

uint32_t voxelmap_get_color(const VoxelMap* map, int x, int y, int z) {
    if (!map || !map->solid || !in_map(map, x, y, z)) return 0;
    if (!bit_get(map->solid, bit_index(map, (uint32_t)x, (uint32_t)y, (uint32_t)z))) return 0;
    const VoxelMapChunk* chunk = chunk_of(map, (uint32_t)x, (uint32_t)y);
    uint32_t i;
    const uint32_t key = voxelmap_key((uint32_t)x, (uint32_t)y, (uint32_t)z);
    if (chunk_find(chunk, key, &i)) return chunk->entries[i].color;
    // A hidden voxel shows no colour, whatever the covered store keeps for its uncovering.
    return VOXEL_DEFAULT_COLOR;
}

// ---- edits ----

// A neighbour that an edit may have covered leaves the chunk list once nothing of it touches air;
// its colour moves to the covered store.
static void drop_if_hidden(VoxelMap* map, int x, int y, int z) {
    if (z < 0 || (uint32_t)z >= map->depth) return;
    uint32_t ux = wrap(x, map->width), uy = wrap(y, map->height);
    if (!bit_get(map->solid, bit_index(map, ux, uy, (uint32_t)z))) return;
    if (voxelmap_is_exposed(map, (int)ux, (int)uy, z)) return;
    VoxelMapChunk* chunk = chunk_of(map, ux, uy);
    const uint32_t key = voxelmap_key(ux, uy, (uint32_t)z);
    uint32_t i;
    if (!chunk_find(chunk, key, &i)) return;
    covered_put(map, key, chunk->entries[i].color);
    chunk_erase(chunk, key);
}

void voxelmap_set(VoxelMap* map, int x, int y, int z, uint32_t color) {
    if (!map || !map->solid || !in_map(map, x, y, z)) return;
    bit_set(map->solid, bit_index(map, (uint32_t)x, (uint32_t)y, (uint32_t)z));
    const uint32_t key = voxelmap_key((uint32_t)x, (uint32_t)y, (uint32_t)z);
    if (voxelmap_is_exposed(map, x, y, z)) {
        covered_take(map, key, nullptr);
        chunk_put(chunk_of(map, (uint32_t)x, (uint32_t)y), key, color);
    } else {
        // Set inside solid ground: kept for the day it is uncovered.
        covered_put(map, key, color);
    }
    drop_if_hidden(map, x, y + 1, z);
    drop_if_hidden(map, x, y - 1, z);
    drop_if_hidden(map, x + 1, y, z);
    drop_if_hidden(map, x - 1, y, z);
    drop_if_hidden(map, x, y, z + 1);
    drop_if_hidden(map, x, y, z - 1);
}

void voxelmap_remove(VoxelMap* map, int x, int y, int z) {
    if (!map || !map->solid || !in_map(map, x, y, z) || (uint32_t)z >= map->depth - 1) return;
    struct Neighbour {
        int x, y, z;
        bool hidden;
    };
    Neighbour around[6] = {{x, y + 1, z, false}, {x, y - 1, z, false}, {x + 1, y, z, false},
                           {x - 1, y, z, false}, {x, y, z + 1, false}, {x, y, z - 1, false}};
    int n = z > 0 ? 6 : 5;
    for (int i = 0; i < n; i++) {
        Neighbour& nb = around[i];
        nb.x = (int)wrap(nb.x, map->width);
        nb.y = (int)wrap(nb.y, map->height);
        nb.hidden = voxelmap_is_solid(map, nb.x, nb.y, nb.z) && !voxelmap_is_exposed(map, nb.x, nb.y, nb.z);
    }
    const uint32_t key = voxelmap_key((uint32_t)x, (uint32_t)y, (uint32_t)z);
    chunk_erase(chunk_of(map, (uint32_t)x, (uint32_t)y), key);
    covered_take(map, key, nullptr);
    bit_clear(map->solid, bit_index(map, (uint32_t)x, (uint32_t)y, (uint32_t)z));
    for (int i = 0; i < n; i++) {
        const Neighbour& nb = around[i];
        // The solidity check only matters on maps one column wide, where a neighbour is the voxel itself.
        if (nb.hidden && voxelmap_is_solid(map, nb.x, nb.y, nb.z) &&
            voxelmap_is_exposed(map, nb.x, nb.y, nb.z)) {
            const uint32_t nk = voxelmap_key((uint32_t)nb.x, (uint32_t)nb.y, (uint32_t)nb.z);
            uint32_t color = VOXEL_DEFAULT_COLOR;
            covered_take(map, nk, &color);
            chunk_put(chunk_of(map, (uint32_t)nb.x, (uint32_t)nb.y), nk, color);
        }
    }
}

void voxelmap_set_solid_raw(VoxelMap* map, uint32_t x, uint32_t y, uint32_t z, bool solid) {
    if (!map || !map->solid || x >= map->width || y >= map->height || z >= map->depth) return;
    size_t b = bit_index(map, x, y, z);
    if (solid)
        bit_set(map->solid, b);
    else
        bit_clear(map->solid, b);
}

// ---- creation and decoding ----

static inline uint32_t load_le32(const uint8_t* p) {
    uint32_t v;
    memcpy(&v, p, 4);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    v = __builtin_bswap32(v);
#endif
    return v;
}

static inline void store_le32(uint8_t* p, uint32_t v) {
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    v = __builtin_bswap32(v);
#endif
    memcpy(p, &v, 4);
}

// Appends a column's colour runs to its chunk list, with the list's fields held in locals while the
// column is read. Entries that would not lie above every entry the column already took (possible only
// in malformed files) and voxels below the map are skipped, so every list stays sorted without
// searching.
struct ColumnAppender {
    VoxelMapChunk* chunk;
    VoxelEntry* entries;
    uint32_t count, capacity;
    uint32_t column_key;
    uint32_t next_z;

    inline void begin(VoxelMapChunk* c, uint32_t key) {
        chunk = c;
        entries = c->entries;
        count = c->count;
        capacity = c->capacity;
        column_key = key;
        next_z = 0;
    }
    inline void end() { chunk->count = count; }
    // The colour words of voxels z0 .. z0 + n - 1.
    inline void run(uint32_t z0, uint32_t n, const uint8_t* colors, uint32_t depth) {
        uint32_t lo = std::max(z0, next_z);
        uint32_t hi = std::min(z0 + n, depth);
        if (lo >= hi) return;
        colors += 4 * (size_t)(lo - z0);
        uint32_t added = hi - lo;
        if (count + added > capacity) {
            chunk->count = count;
            chunk_reserve(chunk, count + added);
            entries = chunk->entries;
            capacity = chunk->capacity;
        }
        VoxelEntry* out = entries + count;
        uint32_t key = column_key | lo;
        for (uint32_t i = 0; i < added; i++)
            out[i] = VoxelEntry{key + i, load_le32(colors + 4 * (size_t)i)};
        count += added;
        next_z = hi;
    }
};

// Bits [a, b) of a 64-bit column, 0 <= a < b <= 64.
static inline uint64_t column_bits(uint32_t a, uint32_t b) {
    uint64_t below_b = b >= 64 ? ~0ull : (1ull << b) - 1;
    return below_b & ~((1ull << a) - 1);
}

// Why bytes are not a whole map.
enum VxlFault { VXL_WHOLE, VXL_ENDS, VXL_IMPOSSIBLE };

// A span header no map can have: top colours running backwards or below the map, an air run that
// starts below its own end, a span shorter than its top colours, or an air run that starts above
// `floor`, the end of the previous span's first voxel and colours (0 for a column's first span).
// Every span then lies below the one before it, its colours below the previous one's, so a column
// has at most depth + 1 spans and its colours come in ascending z.
static inline bool span_impossible(uint32_t n, uint32_t s, uint32_t e, uint32_t a, uint32_t depth,
                                   uint32_t floor) {
    // One branch for the whole test: headers are read in a tight loop and all of them pass.
    return (e + 1 < s) | (e >= depth) | (a > s) | (a < floor) | ((n != 0) & (n < e + 2 - s));
}

// The floor for the span after a span with n != 0: below its first voxel and all of its colours.
static inline uint32_t span_floor(uint32_t n, uint32_t s) {
    return s + std::max<uint32_t>(1, n - 1);
}

// Reads the columns of rows [y_begin, y_end) in file order, starting at byte p_begin; on success
// *p_end is the byte after the last of them. Every read is checked against the length before it
// happens, and every header against span_impossible; a fault gives the column it was found in.
// With depth 64 (every map the program loads) a column is two whole bitmap words, built in a register
// and stored once, so the bitmap needs no filling beforehand and no read-modify-write; other depths
// clear their air runs in a bitmap that was filled with ones first. Rows of different chunk rows
// touch different chunk lists and, with depth 64, different bitmap words, so bands of whole chunk
// rows can be decoded at the same time. A fault leaves the rows half decoded: callers decode into
// a map they throw away then, or check the bytes first, and then pass kHeadersChecked to spare the
// second look at every header (the reads stay bounded by the length either way).
template <bool kDepth64, bool kHeadersChecked = false>
static VxlFault decode(VoxelMap* map, const uint8_t* data, size_t length, uint32_t y_begin, uint32_t y_end,
                       size_t p_begin, size_t* p_end, size_t* fault_column) {
    const uint32_t width = map->width, depth = map->depth;
    const uint32_t across = chunks_across(map);
    uint32_t* const solid = map->solid;
    size_t p = p_begin;
    size_t base = (size_t)y_begin * width * depth; // bit of the current column's z = 0
    uint64_t column = ~0ull;
    ColumnAppender appender{};
    for (uint32_t y = y_begin; y < y_end; y++) {
        VoxelMapChunk* row = map->chunks + (size_t)(y >> 4) * across;
        for (uint32_t x = 0; x < width; x++, base += depth) {
            auto fail = [&](VxlFault fault) {
                appender.end();
                *fault_column = (size_t)y * width + x;
                return fault;
            };
            column = ~0ull;
            appender.begin(row + (x >> 4), voxelmap_key(x, y, 0));
            uint32_t floor = 0;
            if (length - p < 4) return fail(VXL_ENDS);
            for (;;) {
                const uint8_t* span = data + p;
                const uint32_t n = span[0], s = span[1], e = span[2], a = span[3];
                if (!kHeadersChecked && span_impossible(n, s, e, a, depth, floor))
                    return fail(VXL_IMPOSSIBLE);
                const uint32_t top = e >= s ? e + 1 - s : 0;
                const size_t top_bytes = 4 + 4 * (size_t)top;
                // The bounds hold for any header, checked or not, so that no read leaves the data and no
                // air run leaves its column.
                const size_t span_bytes = n ? std::max<size_t>(4 * (size_t)n, top_bytes) : top_bytes;
                if (length - p < span_bytes) return fail(VXL_ENDS);
                const uint32_t air_end = std::min(s, depth);
                if (a < air_end) {
                    if constexpr (kDepth64)
                        column &= ~column_bits(a, air_end);
                    else
                        bits_clear_range(solid, base + a, base + air_end);
                }
                appender.run(s, top, span + 4, depth);
                if (n == 0) {
                    p += top_bytes;
                    break;
                }
                const size_t q = p + 4 * (size_t)n;
                if (length - q < 4) return fail(VXL_ENDS);
                const uint32_t next_air = data[q + 3];
                const uint32_t bottom = n > top + 1 ? n - 1 - top : 0;
                floor = span_floor(n, s);
                // A next air start above the floor is the next span's fault; its colours are not kept.
                if (bottom > 0 && next_air >= floor)
                    appender.run(next_air - bottom, bottom, span + top_bytes, depth);
                p = q;
            }
            appender.end();
            if constexpr (kDepth64) {
                solid[base >> 5] = (uint32_t)column;
                solid[(base >> 5) + 1] = (uint32_t)(column >> 32);
            }
        }
    }
    *p_end = p;
    return VXL_WHOLE;
}

// The span at `at`, checked as decode checks it: its length in bytes (step), whether it ends its
// column, and the floor for the span after it (*floor holds this span's on entry).
static inline VxlFault span_step(const uint8_t* data, size_t length, uint32_t depth, size_t at,
                                 uint32_t* floor, size_t* step, bool* last) {
    if (length - at < 4) return VXL_ENDS;
    const uint8_t* span = data + at;
    const uint32_t n = span[0], s = span[1], e = span[2], a = span[3];
    if (span_impossible(n, s, e, a, depth, *floor)) return VXL_IMPOSSIBLE;
    const size_t top_bytes = 4 * (size_t)(e + 2 - s);
    *step = n ? 4 * (size_t)n : top_bytes;
    *last = n == 0;
    *floor = n ? span_floor(n, s) : 0;
    return length - at >= *step ? VXL_WHOLE : VXL_ENDS;
}

// Steps over `columns` columns from *p with decode's checks, reading only span headers. On a fault
// *done is the number of whole columns stepped over before it; *p moves only on success. The walk
// is one loop over spans: whether a span ends its column is as good as random.
static VxlFault skip_columns(const uint8_t* data, size_t length, uint32_t depth, size_t columns, size_t* p,
                             size_t* done) {
    size_t at = *p, left = columns;
    uint32_t floor = 0;
    while (left) {
        size_t step;
        bool last;
        const VxlFault fault = span_step(data, length, depth, at, &floor, &step, &last);
        if (fault != VXL_WHOLE) {
            *done = columns - left;
            return fault;
        }
        at += step;
        left -= last;
    }
    *p = at;
    *done = columns;
    return VXL_WHOLE;
}

// The capacity a list of `count` entries has when it was filled from empty by doubling from the
// start capacity (entries are never removed while a map is decoded).
static inline uint32_t filled_capacity(uint32_t count) {
    uint32_t capacity = VOXELMAP_CHUNK_START_CAPACITY;
    while (capacity < count)
        capacity *= 2;
    return capacity;
}

// Makes every list's capacity the one that decoding into fresh lists gives, whatever room the lists
// had before (reused lists, or room reserved from an upper bound).
static void settle_capacities(VoxelMap* map) {
    const size_t chunk_count = (size_t)chunks_across(map) * chunks_down(map);
    for (size_t i = 0; i < chunk_count; i++) {
        VoxelMapChunk* chunk = &map->chunks[i];
        const uint32_t capacity = filled_capacity(chunk->count);
        if (chunk->capacity != capacity) chunk_resize(chunk, capacity);
    }
}

// Gives every list of one chunk row room for what its columns (whose data is known to be whole)
// can add, so that decoding them never reallocates: at most the colours a column's spans carry, and
// never more than the depth.
static void reserve_band(VoxelMap* map, const uint8_t* data, uint32_t band, size_t p) {
    const uint32_t across = chunks_across(map);
    const uint32_t rows = std::min<uint32_t>(16, map->height - 16 * band);
    uint32_t needed[256] = {}; // across <= 256
    for (uint32_t r = 0; r < rows; r++)
        for (uint32_t x = 0; x < map->width; x++) {
            uint32_t column = 0;
            for (;;) {
                const uint8_t* span = data + p;
                const uint32_t n = span[0], s = span[1], e = span[2];
                const uint32_t top = e >= s ? e - s + 1 : 0;
                column += top;
                if (n == 0) {
                    p += 4 + 4 * (size_t)top;
                    break;
                }
                if (n > top + 1) column += n - 1 - top;
                p += 4 * (size_t)n;
            }
            needed[x >> 4] += std::min(column, map->depth);
        }
    VoxelMapChunk* row = map->chunks + (size_t)band * across;
    for (uint32_t i = 0; i < across; i++) {
        const uint32_t capacity = filled_capacity(needed[i]);
        if (row[i].capacity >= capacity) continue;
        // The list is empty: a new array spares the copy that growing would make.
        free(row[i].entries);
        row[i].entries = (VoxelEntry*)malloc((size_t)capacity * sizeof(VoxelEntry));
        VOXELMAP_CHECK_ALLOC(row[i].entries);
        row[i].capacity = capacity;
    }
}

// Threads that help decode, started when a load first asks for them and kept: starting and ending
// them for every load would cost about as much as the work they take over. Between loads they sleep.
// They are never ended and this object is never destroyed, because at exit they still wait on it.
namespace {
struct Helpers {
    std::mutex use; // held by the one decode that has the helpers
    std::mutex lock;
    std::condition_variable wake, done;
    unsigned threads = 0;
    void (*task)(void*) = nullptr; // what they run now, nullptr between decodes
    void* argument = nullptr;
    unsigned wanted = 0, taken = 0, running = 0;
    // The records of the speculative header walks (see decode_bands), kept between loads.
    uint32_t* records[32] = {};
    size_t record_capacity[32] = {};
};

Helpers& helpers() {
    alignas(Helpers) static unsigned char storage[sizeof(Helpers)];
    static Helpers* h = new (storage) Helpers();
    return *h;
}

void helper_main(Helpers* h) {
    std::unique_lock<std::mutex> guard(h->lock);
    for (;;) {
        h->wake.wait(guard, [h] { return h->task && h->taken < h->wanted; });
        h->taken++;
        h->running++;
        void (*task)(void*) = h->task;
        void* argument = h->argument;
        guard.unlock();
        task(argument);
        guard.lock();
        if (--h->running == 0) h->done.notify_all();
    }
}

// Lets up to `count` helpers run task(argument) (a helper may run it more than once, so it must
// claim its work); the caller holds h->use.
void helpers_begin(Helpers* h, unsigned count, void (*task)(void*), void* argument) {
    std::unique_lock<std::mutex> guard(h->lock);
    while (h->threads < count) {
        try {
            std::thread(helper_main, h).detach();
        } catch (...) {
            break; // a helper that cannot be started leaves its share to the others
        }
        h->threads++;
    }
    h->task = task;
    h->argument = argument;
    h->wanted = std::min(count, h->threads);
    h->taken = h->running = 0;
    // Woken after the lock is free: a helper woken while it is held would only wait again for it.
    guard.unlock();
    h->wake.notify_all();
}

// No further helper starts the task; returns once those running it are out.
void helpers_end(Helpers* h) {
    std::unique_lock<std::mutex> guard(h->lock);
    h->wanted = h->taken;
    h->done.wait(guard, [h] { return h->running == 0; });
    h->task = nullptr;
    h->argument = nullptr;
}

// One decode on the helpers. The header walk that finds where each band of chunk rows starts is
// split into `walks` stretches of the bytes walked at once. Only the first starts at a known column;
// the others start at an arbitrary word and record every position their walk takes for a column
// start. A walk is a function of its position alone, so once a walk lands on a position that the
// true walk also takes, the two agree from there on: each walk goes a little past the next one's
// start, and where its records first meet the next one's, the next one's records are proven and
// numbered. Walks starting inside colour data meet the true one within a few steps on any map
// seen in practice; where they do not, the caller walks the unproven part itself.
struct BandDecode {
    VoxelMap* map;
    const uint8_t* data;
    size_t length;
    uint32_t bands;
    unsigned walks;
    size_t walk_start[33]; // walk i covers bytes [walk_start[i], walk_start[i + 1]) and a little more
    uint32_t* records[32];
    size_t record_capacity[32];
    size_t record_count[32];
    size_t overshoot;
    std::atomic<unsigned> next_walk{0};
    std::atomic<unsigned> walks_done{0};
    std::atomic<size_t>* starts; // band start positions as they become known
    size_t* ends;                // and where each band ends, written before its start is
    std::atomic<uint32_t> next_band{0};
};
constexpr size_t BAND_PENDING = SIZE_MAX, BAND_FAILED = SIZE_MAX - 1;

// Records the positions of the column starts from walk_start[i] on (the first one included); the
// walk stops where the data would end inside a span. A whole map never has an impossible span
// header on the true walk: the first walk, which is the true one, stops at one. A later walk that
// meets one has either not found the true walk yet (it started inside colours, whose fourth byte
// reads as an air start below the map) or met a fault that the true walk meets too; either way it
// forgets what it recorded and starts again at the next word, so that its records never prove
// columns across that header.
void record_walk(BandDecode* d, unsigned i) {
    const uint8_t* data = d->data;
    const size_t length = d->length;
    const size_t stop = i + 1 < d->walks ? std::min(length, d->walk_start[i + 1] + d->overshoot) : length;
    uint32_t* out = d->records[i];
    const size_t capacity = d->record_capacity[i];
    size_t at = d->walk_start[i], count = 0;
    uint32_t floor = 0;
    out[count++] = (uint32_t)at;
    while (at < stop && count < capacity) {
        size_t step;
        bool last;
        const VxlFault fault = span_step(data, length, 64, at, &floor, &step, &last);
        if (fault == VXL_ENDS) break;
        if (fault == VXL_IMPOSSIBLE) {
            if (i == 0) break;
            at += 4;
            floor = 0;
            count = 0;
            out[count++] = (uint32_t)at;
            continue;
        }
        at += step;
        out[count] = (uint32_t)at; // written every step, kept only when the span ends a column
        count += last;
    }
    d->record_count[i] = count;
}

// Whether the lists of a band may be too small for its `bytes` of data: every column takes a header
// word, every voxel entry a colour word. Sizing them takes a second walk over the band's headers,
// which lists that held a similar map before do not need; growing now and then is cheaper.
bool band_needs_room(const VoxelMap* map, uint32_t band, size_t bytes) {
    const uint32_t across = chunks_across(map);
    const size_t columns = (size_t)std::min<uint32_t>(16, map->height - 16 * band) * map->width;
    const size_t most = bytes / 4 > columns ? bytes / 4 - columns : 0;
    size_t room = 0;
    for (uint32_t i = 0; i < across; i++)
        room += map->chunks[(size_t)band * across + i].capacity;
    return room < most;
}

void band_work(void* argument) {
    auto* d = static_cast<BandDecode*>(argument);
    for (unsigned i; (i = d->next_walk.fetch_add(1, std::memory_order_relaxed)) < d->walks;) {
        record_walk(d, i);
        d->walks_done.fetch_add(1, std::memory_order_release);
    }
    for (uint32_t b; (b = d->next_band.fetch_add(1, std::memory_order_relaxed)) < d->bands;) {
        size_t p;
        while ((p = d->starts[b].load(std::memory_order_acquire)) == BAND_PENDING)
            std::this_thread::yield();
        if (p == BAND_FAILED) return;
        if (band_needs_room(d->map, b, d->ends[b] - p)) reserve_band(d->map, d->data, b, p);
        size_t end, column; // the bytes were checked whole before the band was handed out
        decode<true, true>(d->map, d->data, d->length, 16 * b, std::min(16 * b + 16, d->map->height), p, &end,
                           &column);
    }
}

// The proven part of the walks as pieces: piece j gives the positions of columns [first[j],
// first[j + 1]) as records[walk[j]][at[j] + column - first[j]].
struct Pieces {
    unsigned count = 0;
    unsigned walk[32];
    size_t at[32];
    size_t first[33];
};

// Chains the walks' records from the true one on. Returns the number of columns whose starts are
// proven, with the pieces that give them.
size_t prove_walks(const BandDecode* d, Pieces* pieces) {
    size_t column = 0; // global column of records[w][a]
    unsigned w = 0;
    size_t a = 0;
    pieces->count = 0;
    for (;;) {
        const uint32_t* r = d->records[w];
        const size_t n = d->record_count[w];
        pieces->walk[pieces->count] = w;
        pieces->at[pieces->count] = a;
        pieces->first[pieces->count] = column;
        pieces->count++;
        if (w + 1 == d->walks) return column + (n - a);
        // Find the first position both this walk and the next one recorded.
        const uint32_t* q = d->records[w + 1];
        const size_t m = d->record_count[w + 1];
        size_t u = (size_t)(std::lower_bound(r + a, r + n, q[0]) - r), v = 0;
        while (u < n && v < m && r[u] != q[v]) {
            if (r[u] < q[v])
                u++;
            else
                v++;
        }
        if (u == n || v == m) return column + (n - a); // not met: proven up to the end of this walk
        column += u - a;
        w++;
        a = v;
    }
}

size_t piece_position(const BandDecode* d, const Pieces& pieces, size_t column) {
    unsigned j = pieces.count - 1;
    while (pieces.first[j] > column)
        j--;
    return d->records[pieces.walk[j]][pieces.at[j] + (column - pieces.first[j])];
}

} // namespace

// What decode_bands did.
enum BandsResult { BANDS_DONE, BANDS_REFUSED, BANDS_NOT_RUN };

// Decodes a depth-64 map in bands of one chunk row on `threads` threads, the caller's among them.
// First the threads walk the span headers together (see BandDecode) to find where each band starts,
// which is far cheaper than decoding and checks every header as decode does; only when the whole
// data is a map are the lists emptied and the bands handed out: the threads take them in order,
// size their lists where they may be too small, and decode them. On BANDS_DONE *end is the byte
// after the last column. BANDS_REFUSED gives the fault and its column and leaves the map untouched.
// BANDS_NOT_RUN, with nothing done, when another decode has the helpers or the data is too long for
// the records.
static BandsResult decode_bands(VoxelMap* map, const uint8_t* data, size_t length, unsigned threads,
                                VxlFault* fault, size_t* fault_column, size_t* end) {
    Helpers* h = &helpers();
    std::unique_lock<std::mutex> use(h->use, std::try_to_lock);
    if (!use.owns_lock() || length > UINT32_MAX) return BANDS_NOT_RUN;
    threads = std::min(threads, 32u);
    const uint32_t bands = chunks_down(map);
    const size_t columns = (size_t)map->width * map->height;

    BandDecode d;
    d.map = map;
    d.data = data;
    d.length = length;
    d.bands = bands;
    // Stretches of at least 128 KiB, which walk in a few dozen microseconds: splitting finer gains
    // little, and the walks need room past their stretch to meet (64 KiB is a few hundred steps
    // even through colour data, each with a fair chance of landing on a header).
    d.walks = std::max(1u, std::min<unsigned>(threads, (unsigned)(length / 131072)));
    const size_t stretch = length / d.walks;
    d.overshoot = std::min<size_t>(65536, stretch / 2);
    for (unsigned i = 0; i <= d.walks; i++)
        d.walk_start[i] = i == d.walks ? length : (stretch * i) & ~(size_t)3;
    for (unsigned i = 0; i < d.walks; i++) {
        // A column takes at least four bytes, and no walk needs more than the map's columns and the
        // end: a walk that runs out of room only proves less.
        const size_t span = (i + 1 < d.walks ? d.walk_start[i + 1] + d.overshoot : length) - d.walk_start[i];
        const size_t need = std::min(span / 4 + 2, columns + 2);
        if (h->record_capacity[i] < need) {
            free(h->records[i]);
            h->records[i] = (uint32_t*)malloc(need * sizeof(uint32_t));
            VOXELMAP_CHECK_ALLOC(h->records[i]);
            h->record_capacity[i] = need;
        }
        d.records[i] = h->records[i];
        d.record_capacity[i] = need;
    }
    d.starts = (std::atomic<size_t>*)malloc(bands * sizeof(std::atomic<size_t>));
    d.ends = (size_t*)malloc(bands * sizeof(size_t));
    VOXELMAP_CHECK_ALLOC(d.starts);
    VOXELMAP_CHECK_ALLOC(d.ends);
    for (uint32_t b = 0; b < bands; b++)
        new (&d.starts[b]) std::atomic<size_t>(BAND_PENDING);

    helpers_begin(h, threads - 1, band_work, &d);
    // The caller's share of the walks, then the others' end.
    for (unsigned i; (i = d.next_walk.fetch_add(1, std::memory_order_relaxed)) < d.walks;) {
        record_walk(&d, i);
        d.walks_done.fetch_add(1, std::memory_order_release);
    }
    while (d.walks_done.load(std::memory_order_acquire) < d.walks)
        std::this_thread::yield();

    // The start of every band whose columns the walks prove to be whole; a walk on from the last
    // proven column for the rest, which finds the fault of bytes that are not a map.
    Pieces pieces;
    const size_t proven = prove_walks(&d, &pieces); // starts of columns [0, proven) are known
    *fault = VXL_WHOLE;
    size_t column = proven - 1, p = piece_position(&d, pieces, column);
    for (uint32_t b = 1; b <= bands; b++) {
        const size_t target = b < bands ? (size_t)16 * b * map->width : columns; // the band's end
        if (target < proven) {
            d.ends[b - 1] = piece_position(&d, pieces, target);
            continue;
        }
        size_t done = 0;
        *fault = skip_columns(data, length, 64, target - column, &p, &done);
        if (*fault != VXL_WHOLE) {
            *fault_column = column + done;
            break;
        }
        column = target;
        d.ends[b - 1] = p;
    }
    if (*fault == VXL_WHOLE) {
        const size_t chunk_count = (size_t)chunks_across(map) * bands;
        for (size_t i = 0; i < chunk_count; i++)
            map->chunks[i].count = 0;
        *end = d.ends[bands - 1];
    }
    for (uint32_t b = 0; b < bands; b++)
        d.starts[b].store(*fault != VXL_WHOLE ? BAND_FAILED
                          : b == 0            ? 0
                                              : d.ends[b - 1],
                          std::memory_order_release);
    band_work(&d);
    helpers_end(h);
    free(d.starts);
    free(d.ends);
    return *fault == VXL_WHOLE ? BANDS_DONE : BANDS_REFUSED;
}

// Voxels that touch air only across the map's wrap seam get a colour the file does not carry. The
// insertions are gathered first and merged into each chunk list in one backward pass, so a chunk
// pays one move of its entries however many seam voxels it gains.
static void seam_pass(VoxelMap* map) {
    const uint32_t width = map->width, height = map->height, depth = map->depth;
    struct Insertion {
        uint32_t chunk;
        uint32_t key;
    };
    size_t capacity = ((size_t)width + height) * depth;
    auto* pending = (Insertion*)malloc(capacity * sizeof(Insertion));
    VOXELMAP_CHECK_ALLOC(pending);
    size_t count = 0;
    const uint32_t across = chunks_across(map);
    auto consider = [&](uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1, uint32_t z) {
        bool first = bit_get(map->solid, bit_index(map, x0, y0, z));
        bool second = bit_get(map->solid, bit_index(map, x1, y1, z));
        if (first == second) return;
        uint32_t x = first ? x0 : x1, y = first ? y0 : y1;
        uint32_t key = voxelmap_key(x, y, z), index;
        if (chunk_find(chunk_of(map, x, y), key, &index)) return;
        pending[count++] = Insertion{(y >> 4) * across + (x >> 4), key};
    };
    if (depth == 64) {
        // A column is two whole words: only the depths where the two columns differ need a look.
        auto column = [&](uint32_t x, uint32_t y) {
            const size_t w = bit_index(map, x, y, 0) >> 5;
            return (uint64_t)map->solid[w] | (uint64_t)map->solid[w + 1] << 32;
        };
        auto consider_pair = [&](uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1) {
            for (uint64_t differ = column(x0, y0) ^ column(x1, y1); differ; differ &= differ - 1)
                consider(x0, y0, x1, y1, (uint32_t)__builtin_ctzll(differ));
        };
        for (uint32_t x = 0; x < width; x++)
            consider_pair(x, 0, x, height - 1);
        for (uint32_t y = 0; y < height; y++)
            consider_pair(0, y, width - 1, y);
    } else {
        for (uint32_t z = 0; z < depth; z++) {
            for (uint32_t x = 0; x < width; x++)
                consider(x, 0, x, height - 1, z);
            for (uint32_t y = 0; y < height; y++)
                consider(0, y, width - 1, y, z);
        }
    }
    std::sort(pending, pending + count, [](const Insertion& l, const Insertion& r) {
        return l.chunk != r.chunk ? l.chunk < r.chunk : l.key < r.key;
    });
    // A corner voxel can be found by both seams.
    count = (size_t)(std::unique(pending, pending + count,
                                 [](const Insertion& l, const Insertion& r) {
                                     return l.chunk == r.chunk && l.key == r.key;
                                 }) -
                     pending);
    for (size_t first = 0; first < count;) {
        size_t last = first;
        while (last < count && pending[last].chunk == pending[first].chunk)
            last++;
        VoxelMapChunk* chunk = &map->chunks[pending[first].chunk];
        uint32_t added = (uint32_t)(last - first);
        chunk_reserve(chunk, chunk->count + added);
        int64_t old_i = (int64_t)chunk->count - 1, new_i = (int64_t)last - 1, out = old_i + added;
        while (new_i >= (int64_t)first) {
            if (old_i >= 0 && chunk->entries[old_i].key > pending[new_i].key)
                chunk->entries[out--] = chunk->entries[old_i--];
            else
                chunk->entries[out--] = VoxelEntry{pending[new_i--].key, VOXEL_DEFAULT_COLOR};
        }
        chunk->count += added;
        first = last;
    }
    free(pending);
}

int voxelmap_create(VoxelMap* map, uint32_t width, uint32_t height, uint32_t depth, const uint8_t* data,
                    size_t length, VoxelMapDecodeReport* report) {
    return voxelmap_create_threaded(map, width, height, depth, data, length, 1, report);
}

int voxelmap_create_threaded(VoxelMap* map, uint32_t width, uint32_t height, uint32_t depth,
                             const uint8_t* data, size_t length, unsigned threads,
                             VoxelMapDecodeReport* report) {
    *map = VoxelMap{};
    return voxelmap_replace(map, width, height, depth, data, length, threads, report);
}

static void report_fault(VoxelMapDecodeReport* report, VxlFault fault, size_t column, uint32_t width) {
    if (!report) return;
    const unsigned x = (unsigned)(column % width), y = (unsigned)(column / width);
    if (fault == VXL_ENDS)
        snprintf(report->reason, sizeof report->reason,
                 "the map ends in column %u, %u, before its last column", x, y);
    else
        snprintf(report->reason, sizeof report->reason, "impossible span header in column %u, %u", x, y);
}

int voxelmap_replace(VoxelMap* map, uint32_t width, uint32_t height, uint32_t depth, const uint8_t* data,
                     size_t length, unsigned threads, VoxelMapDecodeReport* report) {
    if (report) *report = VoxelMapDecodeReport{};
    if (width == 0 || height == 0 || depth == 0 || width > MAX_HORIZONTAL || height > MAX_HORIZONTAL ||
        depth > MAX_DEPTH) {
        voxelmap_free(map);
        if (report)
            snprintf(report->reason, sizeof report->reason, "a map of %u x %u x %u cannot be held", width,
                     height, depth);
        return 0;
    }
    if (data && length == 0) {
        if (report) snprintf(report->reason, sizeof report->reason, "the map is empty");
        return 0;
    }
    const bool reuse =
        map->chunks && map->solid && map->width == width && map->height == height && map->depth == depth;
    const size_t words = bitmap_words(width, height, depth);
    // A map of another size is built aside and takes the old one's place only once it is whole.
    VoxelMap fresh{};
    VoxelMap* target = reuse ? map : &fresh;
    if (!reuse) {
        fresh.width = width;
        fresh.height = height;
        fresh.depth = depth;
        const size_t chunk_count = (size_t)chunks_across(&fresh) * chunks_down(&fresh);
        fresh.chunks = (VoxelMapChunk*)malloc(chunk_count * sizeof(VoxelMapChunk));
        VOXELMAP_CHECK_ALLOC(fresh.chunks);
        for (size_t i = 0; i < chunk_count; i++)
            chunk_init(&fresh.chunks[i]);
        fresh.solid = (uint32_t*)malloc(words * sizeof(uint32_t));
        VOXELMAP_CHECK_ALLOC(fresh.solid);
    }
    auto empty_lists = [target] {
        const size_t chunk_count = (size_t)chunks_across(target) * chunks_down(target);
        for (size_t i = 0; i < chunk_count; i++)
            target->chunks[i].count = 0;
    };

    VxlFault fault = VXL_WHOLE;
    size_t fault_column = 0, end = 0;
    if (!data) {
        empty_lists();
        memset(target->solid, 0, words * sizeof(uint32_t));
        for (uint32_t y = 0; y < height; y++)
            for (uint32_t x = 0; x < width; x++)
                voxelmap_set(target, (int)x, (int)y, (int)depth - 1, VOXEL_DEFAULT_COLOR);
    } else {
        BandsResult bands = BANDS_NOT_RUN;
        if (depth == 64 && threads > 1)
            bands = decode_bands(target, data, length, threads, &fault, &fault_column, &end);
        if (bands == BANDS_NOT_RUN) {
            // Decoding writes as it reads: the previous map is only written once the bytes are known
            // to be a whole map. Fresh lists are thrown away instead.
            if (reuse) {
                size_t p = 0;
                fault = skip_columns(data, length, depth, (size_t)width * height, &p, &fault_column);
                if (fault == VXL_WHOLE) empty_lists();
            }
            if (fault == VXL_WHOLE) {
                if (depth == 64) {
                    fault = reuse
                                ? decode<true, true>(target, data, length, 0, height, 0, &end, &fault_column)
                                : decode<true>(target, data, length, 0, height, 0, &end, &fault_column);
                } else {
                    memset(target->solid, 0xFF, words * sizeof(uint32_t));
                    fault = reuse
                                ? decode<false, true>(target, data, length, 0, height, 0, &end, &fault_column)
                                : decode<false>(target, data, length, 0, height, 0, &end, &fault_column);
                }
            }
        }
    }
    if (fault != VXL_WHOLE) {
        voxelmap_free(&fresh);
        report_fault(report, fault, fault_column, width);
        return 0;
    }
    if (!reuse) {
        voxelmap_free(map);
        *map = fresh;
    }
    // The new map's hidden voxels have no colours of their own.
    map->covered_count = 0;
    if (data) {
        seam_pass(map);
        if (report) report->trailing = length - end;
    }
    settle_capacities(map);
    return 1;
}

void voxelmap_free(VoxelMap* map) {
    if (!map) return;
    if (map->chunks) {
        size_t chunk_count = (size_t)chunks_across(map) * chunks_down(map);
        for (size_t i = 0; i < chunk_count; i++)
            free(map->chunks[i].entries);
        free(map->chunks);
    }
    free(map->solid);
    free(map->covered);
    *map = VoxelMap{};
}

// ---- encoding ----

size_t voxelmap_column_max_bytes(const VoxelMap* map) {
    // Every span starts its air run below the previous one's, so a column has at most depth spans,
    // and it carries at most depth colours.
    return 8 * ((size_t)map->depth + 1);
}

static inline void put_header(uint8_t* out, uint32_t n, uint32_t s, uint32_t e, uint32_t a) {
    store_le32(out, (n & 0xFF) | (s & 0xFF) << 8 | (e & 0xFF) << 16 | (a & 0xFF) << 24);
}

// One column in the encoder's span rules. `cursor` indexes the chunk list; entries of the column are
// found by comparing whole keys, which checks the column and the z in one go. Spans follow the
// bitmap: every air run of the column is one span's, so that what is solid stays solid and what is
// air stays air whatever the entries hold. A solid voxel under air (or at the top of the map) and
// one over air always get a colour, the one the store reports for them: the entry's, or
// VOXEL_DEFAULT_COLOR when they have none. Entries of air voxels are not written.
template <bool kDepth64>
__attribute__((always_inline)) static inline size_t
encode_column(const VoxelMap* map, const VoxelMapChunk* chunk, uint32_t x, uint32_t y, uint32_t* cursor,
              uint8_t* const out) {
    const uint32_t depth = kDepth64 ? 64 : map->depth;
    const uint32_t* solid = map->solid;
    const size_t base = bit_index(map, x, y, 0);
    const VoxelEntry* const first = chunk->entries;
    const VoxelEntry* const last = first + chunk->count;
    const uint32_t column_key = voxelmap_key(x, y, 0);
    const uint32_t column_end = column_key + 256;
    const VoxelEntry* p = first + std::min(*cursor, chunk->count);
    // Entries of earlier columns cannot be there in a sorted list; skipping them keeps the walk moving.
    while (p < last && p->key < column_key)
        p++;
    // With depth 64 the column is two whole bitmap words.
    const uint64_t bits = kDepth64 ? (uint64_t)solid[base >> 5] | (uint64_t)solid[(base >> 5) + 1] << 32 : 0;
    // The first z from z on (z < depth) whose solidity is `want`, or depth.
    auto next = [&](uint32_t z, bool want) {
        if constexpr (kDepth64) {
            const uint64_t rest = (want ? bits : ~bits) >> z;
            return rest ? z + (uint32_t)__builtin_ctzll(rest) : 64u;
        } else {
            while (z < depth && bit_get(solid, base + z) != want)
                z++;
            return z;
        }
    };
    auto more = [&] { return p < last && p->key < column_end; };
    auto put = [&](uint8_t*& o, uint32_t color) {
        store_le32(o, (color & 0xFFFFFF) | 0x7F000000);
        o += 4;
    };
    // Writes the colours of the entries at consecutive z from z on, below `end`; returns one past
    // the last z written.
    auto put_run = [&](uint8_t*& o, uint32_t z, uint32_t end) {
        while (z < end && p < last && p->key == column_key + z) {
            put(o, p->color);
            p++;
            z++;
        }
        return z;
    };

    uint8_t* o = out;
    uint32_t a = 0; // where this span's air run begins
    for (;;) {
        const uint32_t s = a < depth ? next(a, true) : depth;
        while (more() && (p->key & 0xFF) < s) // entries of air voxels
            p++;
        // The solid run [s, g) belongs to this span, unless interior colours split it.
        const uint32_t g = s < depth ? next(s, false) : depth;
        uint8_t* header = o;
        o += 4;
        uint32_t e = s;
        if (s < depth && (s == 0 || s > a) && !(more() && (p->key & 0xFF) == s)) {
            // Under air without an entry; at z = 0 the format cannot even say "no colours".
            put(o, VOXEL_DEFAULT_COLOR);
            e = s + 1;
        }
        e = put_run(o, e, g);
        if (more() && (p->key & 0xFF) < g) {
            // Colours further down the run: they end it as bottom colours, and the next span, with
            // an empty air run, carries on below them.
            const uint32_t f = p->key & 0xFF;
            uint32_t v = f;
            for (const VoxelEntry* q = p; v < g && q < last && q->key == column_key + v; q++)
                v++;
            if (v == depth) {
                // Down to the bottom: they become the top colours of the column's last span.
                put_header(header, e - s + 1, s, e - 1, a);
                a = f;
                continue;
            }
            put_run(o, f, v);
            put_header(header, (e - s) + (v - f) + 1, s, e - 1, a);
            a = v;
            continue;
        }
        if (g == depth) {
            put_header(header, 0, s, e - 1, a);
            break;
        }
        // Over air: the run's lowest voxel takes a colour unless the top run reached it.
        uint32_t n = e - s + 1;
        if (g > e) {
            put(o, VOXEL_DEFAULT_COLOR);
            n++;
        }
        put_header(header, n, s, e - 1, a);
        a = g;
    }
    *cursor = (uint32_t)(p - first);
    return (size_t)(o - out);
}

size_t voxelmap_encode_column(const VoxelMap* map, uint32_t x, uint32_t y, uint32_t* cursor, uint8_t* out) {
    if (!map || !map->solid || x >= map->width || y >= map->height) return 0;
    return map->depth == 64 ? encode_column<true>(map, chunk_of(map, x, y), x, y, cursor, out)
                            : encode_column<false>(map, chunk_of(map, x, y), x, y, cursor, out);
}

static void bytes_reserve(VoxelMapBytes* bytes, size_t needed) {
    if (needed <= bytes->capacity) return;
    size_t capacity = bytes->capacity ? bytes->capacity : 4096;
    while (capacity < needed)
        capacity *= 2;
    auto* data = (uint8_t*)realloc(bytes->data, capacity);
    VOXELMAP_CHECK_ALLOC(data);
    bytes->data = data;
    bytes->capacity = capacity;
}

void voxelmap_encode(const VoxelMap* map, VoxelMapBytes* out) {
    out->size = 0;
    if (!map || !map->solid) return;
    const uint32_t across = chunks_across(map);
    size_t entries = 0;
    for (size_t c = 0; c < (size_t)across * chunks_down(map); c++)
        entries += map->chunks[c].count;
    const size_t column_max = voxelmap_column_max_bytes(map);
    // Room for every colour and a header per column up front, so the common case never grows.
    bytes_reserve(out, 4 * entries + 8 * (size_t)map->width * map->height + column_max);
    auto* cursors = (uint32_t*)malloc(across * sizeof(uint32_t));
    VOXELMAP_CHECK_ALLOC(cursors);
    size_t size = 0;
    for (uint32_t y = 0; y < map->height; y++) {
        if ((y & 15) == 0) memset(cursors, 0, across * sizeof(uint32_t));
        const VoxelMapChunk* row = map->chunks + (size_t)(y >> 4) * across;
        for (uint32_t x = 0; x < map->width; x++) {
            if (out->capacity - size < column_max) bytes_reserve(out, size + column_max);
            size += map->depth == 64
                        ? encode_column<true>(map, row + (x >> 4), x, y, &cursors[x >> 4], out->data + size)
                        : encode_column<false>(map, row + (x >> 4), x, y, &cursors[x >> 4], out->data + size);
        }
    }
    free(cursors);
    out->size = size;
}

void voxelmap_bytes_free(VoxelMapBytes* bytes) {
    if (!bytes) return;
    free(bytes->data);
    *bytes = VoxelMapBytes{};
}

size_t voxelmap_write_file(const VoxelMap* map, const char* path) {
    if (!map || !path) return 0;
    VoxelMapBytes bytes{};
    voxelmap_encode(map, &bytes);
    FILE* file = fopen(path, "wb");
    if (!file) {
        voxelmap_bytes_free(&bytes);
        return 0;
    }
    size_t written = 0;
    bool ok = true;
    while (ok && written < bytes.size) {
        size_t block = std::min<size_t>(1024, bytes.size - written);
        if (fwrite(bytes.data + written, 1, block, file) != block)
            ok = false;
        else
            written += block;
    }
    if (fclose(file) != 0) ok = false;
    voxelmap_bytes_free(&bytes);
    return ok ? written : 0;
}

// ---- snapshots ----

int voxelmap_snapshot(const VoxelMap* map, VoxelSnapshot* snapshot, int x, int y) {
    *snapshot = VoxelSnapshot{};
    if (!map || !map->solid || x < 0 || y < 0 || (uint32_t)x >= map->width || (uint32_t)y >= map->height)
        return 0;
    size_t words = bitmap_words(map->width, map->height, map->depth);
    snapshot->solid = (uint32_t*)malloc(words * sizeof(uint32_t));
    VOXELMAP_CHECK_ALLOC(snapshot->solid);
    memcpy(snapshot->solid, map->solid, words * sizeof(uint32_t));
    const VoxelMapChunk* chunk = chunk_of(map, (uint32_t)x, (uint32_t)y);
    snapshot->entries = (VoxelEntry*)malloc(std::max<size_t>(chunk->count, 1) * sizeof(VoxelEntry));
    VOXELMAP_CHECK_ALLOC(snapshot->entries);
    if (chunk->count) memcpy(snapshot->entries, chunk->entries, (size_t)chunk->count * sizeof(VoxelEntry));
    snapshot->count = chunk->count;
    snapshot->width = map->width;
    snapshot->height = map->height;
    snapshot->depth = map->depth;
    return 1;
}

bool voxelmap_snapshot_is_solid(const VoxelSnapshot* snapshot, int x, int y, int z) {
    if (!snapshot->solid || (uint32_t)x >= snapshot->width || (uint32_t)y >= snapshot->height ||
        (uint32_t)z >= snapshot->depth)
        return true;
    size_t b = (uint32_t)z + (size_t)snapshot->depth * ((uint32_t)x + (size_t)snapshot->width * (uint32_t)y);
    return bit_get(snapshot->solid, b);
}

// The low 24 bits of the copied entry for (x, y, z), 0 when there is none.
static uint32_t snapshot_entry_color(const VoxelEntry* entries, uint32_t count, int x, int y, int z) {
    if (!entries) return 0;
    uint32_t key = (uint32_t)y << 20 | (uint32_t)x << 8 | (uint32_t)z;
    uint32_t i = chunk_lower_bound(entries, count, key);
    if (i < count && entries[i].key == key) return entries[i].color & 0xFFFFFF;
    return 0;
}

uint32_t voxelmap_snapshot_get_color(const VoxelSnapshot* snapshot, int x, int y, int z) {
    return snapshot_entry_color(snapshot->entries, snapshot->count, x, y, z);
}

void voxelmap_snapshot_free(VoxelSnapshot* snapshot) {
    if (!snapshot) return;
    free(snapshot->solid);
    free(snapshot->entries);
    *snapshot = VoxelSnapshot{};
}

// Copies n bits from src (starting at bit sb) to dst (starting at bit db). Columns of a depth that is a
// multiple of 32 start on word boundaries and go as whole words.
static void bits_copy(uint32_t* dst, size_t db, const uint32_t* src, size_t sb, size_t n) {
    if ((db & 31) == 0 && (sb & 31) == 0 && (n & 31) == 0) {
        memcpy(dst + (db >> 5), src + (sb >> 5), (n >> 5) * sizeof(uint32_t));
        return;
    }
    for (size_t i = 0; i < n; i++) {
        if (bit_get(src, sb + i))
            bit_set(dst, db + i);
        else
            bit_clear(dst, db + i);
    }
}

int voxelmap_snapshot_narrow(const VoxelMap* map, VoxelSnapshotNarrow* snapshot, int x, int y, int x0, int y0,
                             uint32_t box_width, uint32_t box_height) {
    *snapshot = VoxelSnapshotNarrow{};
    if (!map || !map->solid || x < 0 || y < 0 || (uint32_t)x >= map->width || (uint32_t)y >= map->height)
        return 0;
    if (box_width == 0 || box_height == 0 || box_width > map->width || box_height > map->height) return 0;
    const uint32_t depth = map->depth;
    snapshot->solid = (uint32_t*)calloc(bitmap_words(box_width, box_height, depth), sizeof(uint32_t));
    VOXELMAP_CHECK_ALLOC(snapshot->solid);
    // Each box row is at most two runs of consecutive columns, split where it crosses the map's edge;
    // consecutive columns are consecutive bits of the bitmap.
    for (uint32_t j = 0; j < box_height; j++) {
        const uint32_t my = wrap(y0 + (int)j, map->height);
        uint32_t i = 0;
        while (i < box_width) {
            const uint32_t mx = wrap(x0 + (int)i, map->width);
            const uint32_t run = std::min(box_width - i, map->width - mx);
            bits_copy(snapshot->solid, (size_t)depth * (i + (size_t)box_width * j), map->solid,
                      bit_index(map, mx, my, 0), (size_t)depth * run);
            i += run;
        }
    }
    const VoxelMapChunk* chunk = chunk_of(map, (uint32_t)x, (uint32_t)y);
    snapshot->entries = (VoxelEntry*)malloc(std::max<size_t>(chunk->count, 1) * sizeof(VoxelEntry));
    VOXELMAP_CHECK_ALLOC(snapshot->entries);
    if (chunk->count) memcpy(snapshot->entries, chunk->entries, (size_t)chunk->count * sizeof(VoxelEntry));
    snapshot->count = chunk->count;
    snapshot->width = map->width;
    snapshot->height = map->height;
    snapshot->depth = depth;
    snapshot->x0 = x0;
    snapshot->y0 = y0;
    snapshot->box_width = box_width;
    snapshot->box_height = box_height;
    return 1;
}

bool voxelmap_snapshot_narrow_is_solid(const VoxelSnapshotNarrow* snapshot, int x, int y, int z) {
    if (!snapshot->solid || (uint32_t)z >= snapshot->depth) return true;
    // Offsets into the box, taken modulo the map size so that a coordinate on either side of the
    // seam finds its column.
    const uint32_t i =
        wrap((int)(wrap(x, snapshot->width) - wrap(snapshot->x0, snapshot->width)), snapshot->width);
    const uint32_t j =
        wrap((int)(wrap(y, snapshot->height) - wrap(snapshot->y0, snapshot->height)), snapshot->height);
    if (i >= snapshot->box_width || j >= snapshot->box_height) return true;
    return bit_get(snapshot->solid,
                   (uint32_t)z + (size_t)snapshot->depth * (i + (size_t)snapshot->box_width * j));
}

uint32_t voxelmap_snapshot_narrow_get_color(const VoxelSnapshotNarrow* snapshot, int x, int y, int z) {
    return snapshot_entry_color(snapshot->entries, snapshot->count, x, y, z);
}

void voxelmap_snapshot_narrow_free(VoxelSnapshotNarrow* snapshot) {
    if (!snapshot) return;
    free(snapshot->solid);
    free(snapshot->entries);
    *snapshot = VoxelSnapshotNarrow{};
}

// ---- generators ----

void voxelmap_paint_exposed(VoxelMap* map, uint32_t (*color)(void* user, uint32_t x, uint32_t y, uint32_t z),
                            void* user) {
    if (!map || !map->solid) return;
    const uint32_t across = chunks_across(map), down = chunks_down(map);
    for (uint32_t cy = 0; cy < down; cy++) {
        for (uint32_t cx = 0; cx < across; cx++) {
            VoxelMapChunk* chunk = &map->chunks[(size_t)cy * across + cx];
            chunk_resize(chunk, VOXELMAP_CHUNK_START_CAPACITY);
            chunk->count = 0;
            uint32_t y_end = std::min(map->height, cy * 16 + 16), x_end = std::min(map->width, cx * 16 + 16);
            for (uint32_t y = cy * 16; y < y_end; y++) {
                for (uint32_t x = cx * 16; x < x_end; x++) {
                    size_t base = bit_index(map, x, y, 0);
                    for (uint32_t z = 0; z < map->depth; z++) {
                        if (!bit_get(map->solid, base + z) ||
                            !voxelmap_is_exposed(map, (int)x, (int)y, (int)z))
                            continue;
                        chunk_reserve(chunk, chunk->count + 1);
                        chunk->entries[chunk->count++] =
                            VoxelEntry{voxelmap_key(x, y, z), color(user, x, y, z)};
                    }
                }
            }
        }
    }
}
