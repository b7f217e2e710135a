// The program's one map and its lock, and the accessors every other module uses. They speak the
// program frame (x and z horizontal 0..511, y up 0..63, colours 0x00BBGGRR) and translate to the
// store's map frame (voxel (x, z, 63 - y), colours 0x00RRGGBB). Each accessor takes the lock itself.
#pragma once

#include "rules/mapview.h"

#include <cstddef>
#include <cstdint>
#include <shared_mutex>

#include "voxelmap/voxelmap.h"

extern VoxelMap world_map;
// Shared for each single query, exclusive for block writes and map replacement.
extern std::shared_mutex world_map_lock;

// Told about every block written through world_set_block (program frame), after the write lock is
// released; the chunk mesher hooks in here. nullptr by default. Called only for blocks inside the map.
extern void (*world_block_changed_hook)(int x, int y, int z);
// Told after world_load has replaced the map, whatever its result (a damaged map is loaded as far
// as it goes), once the write lock is released; the app points it at the chunk rebuild. nullptr by
// default, so tests and benchmarks that load maps rebuild chunks only when they ask to.
extern void (*world_map_replaced_hook)();

// The colour world_set_block takes to mean "remove the block".
constexpr uint32_t WORLD_REMOVE_BLOCK = 0xFFFFFFFF;

// An axis-aligned box in the program frame.
using WorldBox = MapBox;

// Creates the flat start-up map (once; later calls do nothing) and routes the store's allocation
// failures to the fatal log.
void world_init();

// y > 63 is air, y < 0 solid; x and z wrap.
bool world_is_solid(int x, int y, int z);
// 0x00BBGGRR, or 0 for air and outside the map.
uint32_t world_get_color(int x, int y, int z);
// WORLD_REMOVE_BLOCK removes the block, any other colour (0x00BBGGRR) sets it.
void world_set_block(int x, int y, int z, uint32_t color);
// Room for the reason world_load and world_load_file give.
constexpr size_t WORLD_LOAD_REASON_SIZE = 160;

// Replaces the map by VXL bytes of a whole 512 x 512 x 64 map and returns 1 (no data: the flat
// start-up map). Bytes that are not one (empty, ending before the last column, holding an impossible
// span header) are refused: 0, the map stays as it was, and when reason is given it receives a short
// text a player can read ("the map ends in column 3, 7, before its last column"); logging it is the
// caller's, who knows where the bytes came from. Bytes after the last column are taken and a WARN
// names how many. After a map is replaced, world_map_replaced_hook is called (outside the lock).
int world_load(const uint8_t* data, size_t length, char* reason = nullptr, size_t reason_size = 0);
// world_load of a local map file. Refused, with the reason, are also a path that does not exist or
// cannot be read, a folder, a file that is empty or larger than any map.
int world_load_file(const char* path, char* reason, size_t reason_size);
// Writes the map as VXL; returns the bytes written, 0 on failure.
size_t world_save(const char* path);

// Movement clip test in the physics frame (px = x, py = z, pz = 63 - y). The bottom layer counts as
// solid exactly when the layer above it is.
bool world_is_blocked(float px, float py, float pz);
// The same rule on integer map-frame coordinates (grenades).
bool world_is_blocked_int(int x, int y, int z);
// True when a solid block's unit cube touches or overlaps the box.
bool world_box_collides(const WorldBox& box);
// world_box_collides, or below the map's bottom: mapview_box_rests on the world's map.
bool world_box_rests(const WorldBox& box);
// Counts the maps world_load has put in place (0 for the start-up map); read by the collapse
// worker, so that what it found on one map is never applied to the next.
uint32_t world_map_generation();
// Removes a block like world_set_block, but only while the map is still the one of `generation`
// (checked under the write lock that a map replacement also takes). False when it was not.
bool world_remove_block_of(uint32_t generation, int x, int y, int z);

// The world's map for the shared rules (rules/): world_is_solid behind a MapView.
MapView world_map_view();
