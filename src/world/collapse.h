// Structural collapse: after a removal the solid neighbours are queued, one worker thread flood-fills
// from each (lowest blocks first) and a structure that never reaches y < 2 is removed from the map
// and handed back as a FallingStructure, which the main thread lets fall, tumble, bounce and break
// into fragments. The same fill runs on the test server over its own map so both sides agree.
// Program frame throughout.
#pragma once

#include "base/hashmap.h"
#include "base/queue.h"
#include "rules/blockkey.h"
#include "world/falling.h"

#include <cstdint>

struct CollapseItem {
    int32_t x, y, z;
    // The world_map_generation the item was found on; the worker drops an item, and the structure
    // it found, once the map has been replaced since.
    uint32_t generation = 0;
};

extern BlockingQueue<CollapseItem> collapse_queue;
extern BlockingQueue<FallingStructure> falling_ready_queue;

// A fill that reaches this many blocks stops and counts the structure as held up: it keeps the
// worker's time and memory bounded whatever the map holds (a fill costs about 80 bytes per block).
constexpr int COLLAPSE_MAX_BLOCKS = 1 << 17;

// A structure's blocks are keyed by blockkey_pack (rules/blockkey.h).

// The map a fill reads and clears: the world's (collapse_world_map) or the test server's.
struct CollapseMap {
    bool (*is_solid)(void* user, int x, int y, int z);
    uint32_t (*color)(void* user, int x, int y, int z); // 0x00BBGGRR
    void (*remove)(void* user, int x, int y, int z);
    void* user;
};
CollapseMap collapse_world_map();

enum CollapseResult {
    COLLAPSE_SKIPPED,   // air, or below y = 2
    COLLAPSE_GROUNDED,  // reaches y < 2
    COLLAPSE_TOO_LARGE, // COLLAPSE_MAX_BLOCKS reached first: held up
    COLLAPSE_FLOATING,  // *blocks holds the structure (key to colour)
};

// The fill from one block. `blocks` must be empty and initialised; on COLLAPSE_FLOATING it holds
// the structure, otherwise it is left empty.
CollapseResult collapse_fill(const CollapseMap& map, int x, int y, int z, HashMap<uint32_t, uint32_t>* blocks);

// One queued item as the worker handles it: fill, and for a floating structure remove its blocks
// through map.remove and build its record (pivot, mesh, spin). True when *out was filled; the
// caller then owns it (falling_free).
bool collapse_process(const CollapseMap& map, CollapseItem item, uint32_t spin, FallingStructure* out);

// The solid face neighbours of a block just removed that the worker must test (y - 1 only above
// y = 2, nothing past the map's sides or top). Writes at most 6 items; returns how many.
int collapse_neighbours(const CollapseMap& map, int x, int y, int z, CollapseItem out[6]);

// Queues collapse_neighbours on the world's map. Main thread.
void collapse_check_around(int x, int y, int z);

// The most items one cube removal yields: six for each of its 27 cells.
constexpr int COLLAPSE_CUBE_ITEMS_MAX = 27 * 6;

// A grenade's 3 x 3 x 3 removal centred on (x, y, z): layer by layer from y - 1 up, and in each
// layer x - 1..x + 1, then z - 1..z + 1, every cell with 1 < y < 64 and x, z inside 0..511 is
// cleared through map.remove, and right after it come its face neighbours solid at that moment
// (collapse_neighbours). Cells the cube clears later may appear among them; the worker finds them
// air. Writes the items in that order and returns how many. Any int centre is safe.
int collapse_cube(const CollapseMap& map, int x, int y, int z, CollapseItem out[COLLAPSE_CUBE_ITEMS_MAX]);

// collapse_cube on the world's map; the items go to the worker in their order once the whole cube
// is cleared, so no fill ever sees half of it. Main thread.
void collapse_check_cube(int x, int y, int z);

// Creates the queues and the falling pool and starts the worker (once; later calls do nothing).
void collapse_init();
// Stops and joins the worker (at exit, and in tests); items still queued are dropped.
void collapse_stop();
// Per map: the queued items, the finished structures not yet taken and every falling one are
// dropped (their memory freed). A fill the worker is running on the old map is dropped when it ends:
// its blocks stay on that map only, and its structure never reaches the pool of the next.
void collapse_discard();

// What the falling structures ask of the layers above; unset ones do nothing.
extern void (*falling_sound_hook)(int bounce, float x, float y, float z); // 0 debris, 1 bounce
extern void (*falling_fragment_hook)(uint32_t color, float x, float y, float z, float vx, float vy, float vz,
                                     float size);
// A random fraction in [0, 1) for spin bits and fragment directions; rand() by default.
extern float (*falling_random)();

// Takes the structures the worker finished and moves, rotates, bounces and breaks every falling
// one by dt seconds. Main thread, every variable step.
void falling_structures_update(float dt);
// One structure's step; true when it broke apart (its fragments spawned, its memory freed).
bool falling_step(FallingStructure* s, float dt);
