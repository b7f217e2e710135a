// The voxel store and its VXL codec. One bit of solidity per voxel, and for every 16 x 16 group of
// columns a sorted list of the coloured (exposed) voxels. Everything here works in the map frame:
// x and y horizontal, z the depth counted from the top layer (0) down to the bottom layer (depth - 1).
// The store has no locking of its own and depends on nothing else of the program.
#pragma once

#include <cstddef>
#include <cstdint>

// Colour of a solid voxel without an entry: hidden voxels of a decoded map uncovered by an edit,
// and voxels uncovered by the wrap seam.
constexpr uint32_t VOXEL_DEFAULT_COLOR = 0x674028;

// Chunk lists start with room for this many entries.
constexpr uint32_t VOXELMAP_CHUNK_START_CAPACITY = 512;

struct VoxelEntry {
    uint32_t key;   // y << 20 | x << 8 | z
    uint32_t color; // 0xAARRGGBB as read from the file
};

struct VoxelMapChunk {
    VoxelEntry* entries; // ascending by key, no duplicates
    uint32_t capacity;
    uint32_t count;
};

// Sizes are limited by the key layout: width and height at most 4096, depth at most 256.
struct VoxelMap {
    uint32_t width;
    uint32_t height;
    uint32_t depth;
    VoxelMapChunk* chunks; // ((width + 15) / 16) x ((height + 15) / 16), row by row in y
    uint32_t* solid;       // bit z + depth * (x + width * y); 1 = solid
    // Colours of voxels an edit covered, ascending by key: the chunk lists (and so the meshers and
    // the VXL writer) hold exposed voxels only, yet a voxel uncovered again gets its own colour
    // back, as servers keep it. Empty after a decode: a file's hidden voxels have no colour.
    // voxelmap_get_color reports VOXEL_DEFAULT_COLOR for a hidden voxel either way.
    VoxelEntry* covered;
    uint32_t covered_count;
    uint32_t covered_capacity;
};

// A private copy for one chunk-mesh worker: the whole bitmap and one chunk's entries.
struct VoxelSnapshot {
    uint32_t width;
    uint32_t height;
    uint32_t depth;
    uint32_t* solid;
    VoxelEntry* entries;
    uint32_t count;
};

// VXL bytes produced by the encoder; reused across calls so a caller can keep its buffer.
struct VoxelMapBytes {
    uint8_t* data;
    size_t size;
    size_t capacity;
};

// Called when an allocation fails, with the failing function's name and line; it is not expected to
// return (the store exits with status 1 if it does). The default prints
// "Critical error: memory allocation failed (%s:%d)" to standard error and exits with status 1.
extern void (*voxelmap_alloc_failed_hook)(const char* function, int line);

constexpr uint32_t voxelmap_key(uint32_t x, uint32_t y, uint32_t z) {
    return y << 20 | x << 8 | z;
}

// What a decode says about its data: why it was refused, or how many bytes followed the last
// column of data that was taken (the decoder ignores them; a caller may warn).
struct VoxelMapDecodeReport {
    char reason[96]; // a short text a player can read; empty when the data was taken
    size_t trailing;
};

// Allocates the chunk lists and the bitmap. With data: decodes VXL and returns 1 when the data is a
// whole map. Data that is not (empty, ending before the last column, or holding a span header no
// map can have) is refused: 0, the map is left empty (no lists, no bitmap; every call below accepts
// it) and report, when given, says why. Without data: a flat map whose only solid layer is the
// bottom one, coloured VOXEL_DEFAULT_COLOR; returns 1.
// Sizes outside the key layout (or zero) give 0 and the empty map.
int voxelmap_create(VoxelMap* map, uint32_t width, uint32_t height, uint32_t depth, const uint8_t* data,
                    size_t length, VoxelMapDecodeReport* report = nullptr);
// The same result, with a map of depth 64 decoded on up to `threads` threads, the caller's among
// them. The others are started when first needed and then kept asleep for the next decode; while
// one decode has them, another one decodes in order.
int voxelmap_create_threaded(VoxelMap* map, uint32_t width, uint32_t height, uint32_t depth,
                             const uint8_t* data, size_t length, unsigned threads,
                             VoxelMapDecodeReport* report = nullptr);
// voxelmap_free followed by voxelmap_create_threaded, with the same result (list capacities
// included), but a map of the same size keeps its allocations: loading a map after a similar one
// then hardly allocates or touches fresh memory. `map` is a created map or zero-filled.
// Refused data leaves `map` exactly as it was (only sizes outside the key layout empty it).
int voxelmap_replace(VoxelMap* map, uint32_t width, uint32_t height, uint32_t depth, const uint8_t* data,
                     size_t length, unsigned threads, VoxelMapDecodeReport* report = nullptr);
void voxelmap_free(VoxelMap* map);

// z < 0 is air, z >= depth solid; x and y wrap as unsigned numbers (-1 reads the last column).
bool voxelmap_is_solid(const VoxelMap* map, int x, int y, int z);
// Touches air on a face (wrapping like voxelmap_is_solid); the top of the map counts as air, the
// bottom as solid.
bool voxelmap_is_exposed(const VoxelMap* map, int x, int y, int z);
// 0 for air or out-of-range coordinates (no wrapping), the entry's colour, else VOXEL_DEFAULT_COLOR.
uint32_t voxelmap_get_color(const VoxelMap* map, int x, int y, int z);
void voxelmap_set(VoxelMap* map, int x, int y, int z, uint32_t color);
// The bottom layer (z = depth - 1) is never removed.
void voxelmap_remove(VoxelMap* map, int x, int y, int z);

// Longest encoding of one column, for sizing the buffer handed to voxelmap_encode_column.
size_t voxelmap_column_max_bytes(const VoxelMap* map);
// Encodes column (x, y) at out (room for voxelmap_column_max_bytes) and returns the bytes written.
// cursor is the index into the column's chunk list; it starts at 0 for the chunk's first column and
// the columns of a chunk must be encoded in file order, each call moving the cursor past its column.
size_t voxelmap_encode_column(const VoxelMap* map, uint32_t x, uint32_t y, uint32_t* cursor, uint8_t* out);
// The whole map as VXL, replacing out's contents (its storage is reused and grown as needed).
void voxelmap_encode(const VoxelMap* map, VoxelMapBytes* out);
void voxelmap_bytes_free(VoxelMapBytes* bytes);
// Writes the map as VXL in 1024-byte blocks; returns the bytes written, or 0 (writing nothing) when
// the map or path is missing or the file cannot be opened, and 0 when a write fails.
size_t voxelmap_write_file(const VoxelMap* map, const char* path);

// Copies the bitmap and the entry list of the chunk holding column (x, y); returns 1. Outside the map
// the snapshot is left empty and 0 is returned.
int voxelmap_snapshot(const VoxelMap* map, VoxelSnapshot* snapshot, int x, int y);
// Anything outside the snapshot's box (every negative coordinate too) is solid; no wrapping.
bool voxelmap_snapshot_is_solid(const VoxelSnapshot* snapshot, int x, int y, int z);
// The copied entry's colour (low 24 bits), or 0 when the voxel has none.
uint32_t voxelmap_snapshot_get_color(const VoxelSnapshot* snapshot, int x, int y, int z);
void voxelmap_snapshot_free(VoxelSnapshot* snapshot);

// A narrow copy for one chunk-mesh worker: a rectangle of whole columns around the chunk instead of
// the whole bitmap, plus the chunk's entries. The rectangle may reach past the map's edges; those
// columns are read across the wrap, as the map repeats.
struct VoxelSnapshotNarrow {
    uint32_t width; // of the map
    uint32_t height;
    uint32_t depth;
    int x0; // map column (x0, y0), unwrapped, is the box's column (0, 0)
    int y0;
    uint32_t box_width;
    uint32_t box_height;
    uint32_t* solid; // bit z + depth * (i + box_width * j) for column (x0 + i, y0 + j), wrapped
    VoxelEntry* entries;
    uint32_t count;
};

// Copies the columns [x0, x0 + box_width) x [y0, y0 + box_height) (wrapping) and the entry list of
// the chunk holding column (x, y); returns 1. Returns 0 and leaves the snapshot empty when (x, y) is
// outside the map or the box is empty or wider than the map.
int voxelmap_snapshot_narrow(const VoxelMap* map, VoxelSnapshotNarrow* snapshot, int x, int y, int x0, int y0,
                             uint32_t box_width, uint32_t box_height);
// x and y wrap like voxelmap_is_solid and are then looked up in the box; columns outside the box,
// and z outside 0..depth-1 (above the top too), are solid, as in voxelmap_snapshot_is_solid.
bool voxelmap_snapshot_narrow_is_solid(const VoxelSnapshotNarrow* snapshot, int x, int y, int z);
// The copied entry's colour (low 24 bits), or 0 when the voxel has none.
uint32_t voxelmap_snapshot_narrow_get_color(const VoxelSnapshotNarrow* snapshot, int x, int y, int z);
void voxelmap_snapshot_narrow_free(VoxelSnapshotNarrow* snapshot);

// Rebuilds every chunk list so that exactly the exposed solid voxels have entries, coloured by
// color(user, x, y, z). For generators that write the bitmap first and colour the surface after.
void voxelmap_paint_exposed(VoxelMap* map, uint32_t (*color)(void* user, uint32_t x, uint32_t y, uint32_t z),
                            void* user);
// Sets or clears one solidity bit and nothing else: the colour lists are not touched, so a caller
// that uses it restores the entries itself (voxelmap_paint_exposed).
void voxelmap_set_solid_raw(VoxelMap* map, uint32_t x, uint32_t y, uint32_t z, bool solid);
