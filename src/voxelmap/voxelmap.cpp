#include "voxelmap/voxelmap.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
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
    if (chunk_find(chunk, voxelmap_key((uint32_t)x, (uint32_t)y, (uint32_t)z), &i))
        return chunk->entries[i].color;
    return VOXEL_DEFAULT_COLOR;
}

// ---- edits ----

// A neighbour that an edit may have covered loses its entry once nothing of it touches air.
static void drop_if_hidden(VoxelMap* map, int x, int y, int z) {
    if (z < 0 || (uint32_t)z >= map->depth) return;
    uint32_t ux = wrap(x, map->width), uy = wrap(y, map->height);
    if (!bit_get(map->solid, bit_index(map, ux, uy, (uint32_t)z))) return;
    if (voxelmap_is_exposed(map, (int)ux, (int)uy, z)) return;
    chunk_erase(chunk_of(map, ux, uy), voxelmap_key(ux, uy, (uint32_t)z));
}

void voxelmap_set(VoxelMap* map, int x, int y, int z, uint32_t color) {
    if (!map || !map->solid || !in_map(map, x, y, z)) return;
    bit_set(map->solid, bit_index(map, (uint32_t)x, (uint32_t)y, (uint32_t)z));
    if (voxelmap_is_exposed(map, x, y, z))
        chunk_put(chunk_of(map, (uint32_t)x, (uint32_t)y),
                  voxelmap_key((uint32_t)x, (uint32_t)y, (uint32_t)z), color);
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
    chunk_erase(chunk_of(map, (uint32_t)x, (uint32_t)y), voxelmap_key((uint32_t)x, (uint32_t)y, (uint32_t)z));
    bit_clear(map->solid, bit_index(map, (uint32_t)x, (uint32_t)y, (uint32_t)z));
    for (int i = 0; i < n; i++) {
        const Neighbour& nb = around[i];
        // The solidity check only matters on maps one column wide, where a neighbour is the voxel itself.
        if (nb.hidden && voxelmap_is_solid(map, nb.x, nb.y, nb.z) &&
            voxelmap_is_exposed(map, nb.x, nb.y, nb.z))
            chunk_put(chunk_of(map, (uint32_t)nb.x, (uint32_t)nb.y),
                      voxelmap_key((uint32_t)nb.x, (uint32_t)nb.y, (uint32_t)nb.z), VOXEL_DEFAULT_COLOR);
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

// Reads the columns of rows [y_begin, y_end) in file order, starting at byte p_begin. Every read is
// checked against the length before it happens; the checks also cover spans whose header claims fewer
// words than their top colours need.
// With depth 64 (every map the program loads) a column is two whole bitmap words, built in a register
// and stored once, so the bitmap needs no filling beforehand and no read-modify-write; other depths
// clear their air runs in a bitmap that was filled with ones first. Rows of different chunk rows
// touch different chunk lists and, with depth 64, different bitmap words, so bands of whole chunk
// rows can be decoded at the same time.
template <bool kDepth64>
static int decode(VoxelMap* map, const uint8_t* data, size_t length, uint32_t y_begin, uint32_t y_end,
                  size_t p_begin) {
    const uint32_t width = map->width, height = map->height, depth = map->depth;
    const uint32_t across = chunks_across(map);
    uint32_t* const solid = map->solid;
    size_t p = p_begin;
    size_t base = (size_t)y_begin * width * depth; // bit of the current column's z = 0
    uint64_t column = ~0ull;
    ColumnAppender appender{};
    // What a truncated file leaves: the column being read keeps the air cleared so far, and every
    // column after it stays solid.
    auto truncated = [&]() {
        appender.end();
        if constexpr (kDepth64) {
            size_t w = base >> 5;
            solid[w] = (uint32_t)column;
            solid[w + 1] = (uint32_t)(column >> 32);
            size_t words = bitmap_words(width, height, depth);
            memset(solid + w + 2, 0xFF, (words - w - 2) * sizeof(uint32_t));
        }
        return 0;
    };
    for (uint32_t y = y_begin; y < y_end; y++) {
        VoxelMapChunk* row = map->chunks + (size_t)(y >> 4) * across;
        for (uint32_t x = 0; x < width; x++, base += depth) {
            column = ~0ull;
            appender.begin(row + (x >> 4), voxelmap_key(x, y, 0));
            if (length - p < 4) return truncated();
            for (;;) {
                const uint8_t* span = data + p;
                const uint32_t n = span[0], s = span[1], e = span[2], a = span[3];
                const uint32_t top = e >= s ? e - s + 1 : 0;
                const size_t top_bytes = 4 + 4 * (size_t)top;
                const size_t span_bytes = n ? std::max<size_t>(4 * (size_t)n, top_bytes) : top_bytes;
                if (length - p < span_bytes) return truncated();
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
                if (length - q < 4) return truncated();
                const uint32_t next_air = data[q + 3];
                const int bottom = (int)n - 1 - (int)top;
                if (bottom > 0 && next_air >= (uint32_t)bottom)
                    appender.run(next_air - (uint32_t)bottom, (uint32_t)bottom, span + top_bytes, depth);
                p = q;
            }
            appender.end();
            if constexpr (kDepth64) {
                solid[base >> 5] = (uint32_t)column;
                solid[(base >> 5) + 1] = (uint32_t)(column >> 32);
            }
        }
    }
    return 1;
}

static bool start_thread(std::thread* t, const std::function<void()>& work) {
    try {
        *t = std::thread(work);
        return true;
    } catch (...) {
        return false;
    }
}

// Steps over `columns` columns from *p with the same length checks as decode, reading only span
// headers. False when the data ends inside them. The walk is one loop over spans whose step is
// chosen without a branch: whether a span ends its column is as good as random.
static bool skip_columns(const uint8_t* data, size_t length, size_t columns, size_t* p) {
    size_t at = *p;
    while (columns) {
        if (length - at < 4) return false;
        const uint8_t* span = data + at;
        const size_t n = span[0], s = span[1], e = span[2];
        const size_t top_bytes = e >= s ? 4 * (e - s + 2) : 4;
        const size_t step = n ? 4 * n : top_bytes;
        if (length - at < std::max(step, top_bytes)) return false;
        at += step;
        columns -= n == 0;
    }
    *p = at;
    return true;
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

// Decodes a depth-64 map in bands of one chunk row on `threads` threads, the caller's among them,
// into lists that are empty. The caller walks the span headers to find where each band starts, which
// is far cheaper than decoding, and hands each start over as soon as it is known; the other threads
// take the bands in order, size their lists and decode them meanwhile. Returns false when the data
// ends early: then the lists are emptied again, so that the caller can decode in order and a short
// file ends exactly as it always does. A helper thread that cannot be started leaves its share to
// the others.
static bool decode_bands(VoxelMap* map, const uint8_t* data, size_t length, unsigned threads) {
    constexpr size_t PENDING = SIZE_MAX, FAILED = SIZE_MAX - 1;
    const uint32_t bands = chunks_down(map);
    auto* starts = (std::atomic<size_t>*)malloc(bands * sizeof(std::atomic<size_t>));
    VOXELMAP_CHECK_ALLOC(starts);
    for (uint32_t b = 0; b < bands; b++)
        new (&starts[b]) std::atomic<size_t>(PENDING);
    std::atomic<uint32_t> next{0};
    auto work = [&]() {
        for (uint32_t b; (b = next.fetch_add(1, std::memory_order_relaxed)) < bands;) {
            size_t p;
            while ((p = starts[b].load(std::memory_order_acquire)) == PENDING)
                std::this_thread::yield();
            if (p == FAILED) return;
            reserve_band(map, data, b, p);
            decode<true>(map, data, length, 16 * b, std::min(16 * b + 16, map->height), p);
        }
    };
    constexpr unsigned MAX_HELPERS = 31;
    std::thread helpers[MAX_HELPERS];
    unsigned started = 0;
    while (started < MAX_HELPERS && started + 1 < threads && started + 1 < bands &&
           start_thread(&helpers[started], work))
        started++;
    bool whole = true;
    size_t p = 0;
    for (uint32_t b = 0; b < bands; b++) {
        const size_t start = p;
        const uint32_t rows = std::min<uint32_t>(16, map->height - 16 * b);
        if (whole && !skip_columns(data, length, (size_t)rows * map->width, &p)) whole = false;
        starts[b].store(whole ? start : FAILED, std::memory_order_release);
    }
    work();
    for (unsigned i = 0; i < started; i++)
        helpers[i].join();
    free(starts);
    if (!whole) {
        const size_t chunk_count = (size_t)chunks_across(map) * bands;
        for (size_t i = 0; i < chunk_count; i++)
            map->chunks[i].count = 0;
    }
    return whole;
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
    for (uint32_t z = 0; z < depth; z++) {
        for (uint32_t x = 0; x < width; x++)
            consider(x, 0, x, height - 1, z);
        for (uint32_t y = 0; y < height; y++)
            consider(0, y, width - 1, y, z);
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
                    size_t length) {
    return voxelmap_create_threaded(map, width, height, depth, data, length, 1);
}

int voxelmap_create_threaded(VoxelMap* map, uint32_t width, uint32_t height, uint32_t depth,
                             const uint8_t* data, size_t length, unsigned threads) {
    *map = VoxelMap{};
    return voxelmap_replace(map, width, height, depth, data, length, threads);
}

int voxelmap_replace(VoxelMap* map, uint32_t width, uint32_t height, uint32_t depth, const uint8_t* data,
                     size_t length, unsigned threads) {
    const bool reuse = map->chunks && map->solid && map->width == width && map->height == height &&
                       map->depth == depth;
    if (!reuse) {
        voxelmap_free(map);
        *map = VoxelMap{};
    }
    if (width == 0 || height == 0 || depth == 0 || width > MAX_HORIZONTAL || height > MAX_HORIZONTAL ||
        depth > MAX_DEPTH)
        return 0;
    map->width = width;
    map->height = height;
    map->depth = depth;
    const size_t chunk_count = (size_t)chunks_across(map) * chunks_down(map);
    const size_t words = bitmap_words(width, height, depth);
    if (reuse) {
        for (size_t i = 0; i < chunk_count; i++)
            map->chunks[i].count = 0;
    } else {
        map->chunks = (VoxelMapChunk*)malloc(chunk_count * sizeof(VoxelMapChunk));
        VOXELMAP_CHECK_ALLOC(map->chunks);
        for (size_t i = 0; i < chunk_count; i++)
            chunk_init(&map->chunks[i]);
        map->solid = (uint32_t*)malloc(words * sizeof(uint32_t));
        VOXELMAP_CHECK_ALLOC(map->solid);
    }

    int complete = 1;
    if (!data) {
        memset(map->solid, 0, words * sizeof(uint32_t));
        for (uint32_t y = 0; y < height; y++)
            for (uint32_t x = 0; x < width; x++)
                voxelmap_set(map, (int)x, (int)y, (int)depth - 1, VOXEL_DEFAULT_COLOR);
    } else if (depth == 64) {
        if (!(threads > 1 && decode_bands(map, data, length, threads)))
            complete = decode<true>(map, data, length, 0, height, 0);
    } else {
        memset(map->solid, 0xFF, words * sizeof(uint32_t));
        complete = decode<false>(map, data, length, 0, height, 0);
    }
    if (complete && data) seam_pass(map);
    settle_capacities(map);
    return complete;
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
// found by comparing whole keys, which checks the column and the z in one go.
__attribute__((always_inline)) static inline size_t encode_column(const VoxelMap* map,
                                                                  const VoxelMapChunk* chunk, uint32_t x,
                                                                  uint32_t y, uint32_t* cursor,
                                                                  uint8_t* const out) {
    const uint32_t depth = map->depth;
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
    auto more = [&] { return p < last && p->key < column_end; };
    auto is_solid = [&](uint32_t z) { return bit_get(solid, base + z); };
    // Writes the colours of the entries at consecutive z from z on; returns one past the last z.
    auto put_run = [&](uint8_t*& o, uint32_t z) {
        while (p < last && p->key == column_key + z) {
            store_le32(o, (p->color & 0xFFFFFF) | 0x7F000000);
            o += 4;
            p++;
            z++;
        }
        return z;
    };

    uint8_t* o = out;
    uint32_t h = more() ? p->key & 0xFF : 0;
    uint32_t a = 0;
    for (;;) {
        uint32_t s;
        if (is_solid(h))
            s = h;
        else if (more())
            s = p->key & 0xFF;
        else {
            // Nothing coloured is left in the column: the next solid voxel, or air to the bottom.
            s = h;
            while (s < depth && !is_solid(s))
                s++;
        }
        uint8_t* header = o;
        o += 4;
        uint32_t e = put_run(o, s);
        if (e == 0) {
            // A solid top voxel without an entry: the format cannot say "no colours" there.
            store_le32(o, (VOXEL_DEFAULT_COLOR & 0xFFFFFF) | 0x7F000000);
            o += 4;
            e = 1;
        }
        uint32_t f;
        if (e == depth || !is_solid(e))
            f = e;
        else if (more())
            f = p->key & 0xFF;
        else
            f = depth;
        if (f == depth) {
            put_header(header, 0, s, e - 1, a);
            break;
        }
        if (more() && (p->key & 0xFF) == f) {
            uint32_t v = f;
            for (const VoxelEntry* q = p + 1; q < last && q->key == column_key + v + 1; q++)
                v++;
            if (v + 1 < depth) {
                put_run(o, f);
                put_header(header, (e - s) + (v - f + 1) + 1, s, e - 1, a);
                a = h = v + 1;
                continue;
            }
        }
        put_header(header, e - s + 1, s, e - 1, a);
        a = h = f;
    }
    *cursor = (uint32_t)(p - first);
    return (size_t)(o - out);
}

size_t voxelmap_encode_column(const VoxelMap* map, uint32_t x, uint32_t y, uint32_t* cursor, uint8_t* out) {
    if (!map || !map->solid || x >= map->width || y >= map->height) return 0;
    return encode_column(map, chunk_of(map, x, y), x, y, cursor, out);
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
            size += encode_column(map, row + (x >> 4), x, y, &cursors[x >> 4], out->data + size);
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
