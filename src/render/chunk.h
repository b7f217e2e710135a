// Chunk meshing: the world map drawn as 32 x 32 chunks of 16 x 16 columns, one GPU mesh each.
// Worker threads mesh chunks from private snapshots of the map and hand the results back through a
// queue; the main thread uploads them once per frame. Block changes mark chunks dirty, and the dirty
// set becomes work once per frame. Drawing culls by distance and frustum, sorts front to back and
// repeats the map across its edges. The workers also produce every chunk's 16 x 16 pixels of the
// map overview texture (texture_minimap).
//
// Main loop, per frame (main thread):
//   chunk_update_within() before the world frame clears the screen: uploads finished meshes for at
//                         most a small time budget; the rest wait for the next frames
//   chunk_draw_visible()  inside the world drawing, modelview = view, model identity uploaded
//   chunk_queue_dirty()   at the end of network_update: the frame's block changes become work
// Map replacement (world_load and friends): chunk_rebuild_all().
// Start-up: chunk_init() once, after the GL context and the map exist (world_init). Before it, the
// queueing, upload and drawing calls do nothing.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "base/hashmap.h"
#include "base/queue.h"
#include "render/mesher.h"
#include "render/tesselator.h"

constexpr int CHUNK_SIZE = 16;      // columns along each side of a chunk
constexpr int CHUNKS_PER_SIDE = 32; // chunks along each side of the map
constexpr int CHUNK_QUEUE_CAPACITY = 1024;
constexpr int CHUNK_DIRTY_BUCKETS = 64;

// The parts of a mesh a draw may leave out on their own: each run's strips (a mesh that is not
// striped has each run whole in its first strip's place), in the mesh's order.
constexpr int CHUNK_PARTS = MESHER_RUNS * MESHER_STRIPS;

struct Chunk {
    // has_normal 0, has_color 1, short quads. The buffer path draws parts of it as ranges of the
    // buffer; the display-list path compiles one list per part instead, at run_lists + part (run
    // times MESHER_STRIPS plus strip), and leaves the mesh's own list unmade.
    GpuMesh mesh;
    int max_height;  // the mesher's height for culling; 1 before the first mesh
    uint8_t updated; // set while a frame's uploads run, so older results of the chunk are dropped
    uint8_t created; // the mesh's GL names exist; only created chunks are drawn
    int x, z;        // the chunk's own coordinates cx, cz (0..31)
    MesherRuns runs; // how the last uploaded mesh lies in runs
    uint32_t run_lists; // first of CHUNK_PARTS display lists (display-list path), else 0
    uint8_t whole;      // the result's runs did not describe its quads: all sit in run 0, drawn always
    uint64_t shown_job; // the job whose mesh was uploaded last (0: none yet)
    int winner;         // while results are taken: the index of the one to upload, -1 none
};

// Indexed [cz][cx]. Fields other than x and z belong to the main thread.
extern Chunk chunk_table[CHUNKS_PER_SIDE][CHUNKS_PER_SIDE];

// A job; a null chunk tells the worker that takes it to end.
struct ChunkWork {
    int cx, cz;
    Chunk* chunk;
    // Numbered as queued, from 1: a job queued later reads a later map. Two workers may mesh one
    // chunk at once and finish in either order, so the number, not the arrival, tells which result
    // is the newer.
    uint64_t job;
};

// A finished job. The tesselator's arrays and the pixels (16 x 16 x RGBA) belong to whoever holds
// the result: the worker hands them to the main thread, which frees them.
struct ChunkResult {
    Chunk* chunk;
    uint64_t job; // the job's number (results made by hand: 0)
    int max_height;
    MesherRuns runs; // how the tesselator's quads lie in runs
    // mesher_columns of the snapshot meshed, 16 x 16, in the storage (null for a result of no chunk):
    // kept out of the record itself, which the queues copy.
    uint64_t* columns;
    Tesselator tesselator; // VERTEX_SHORT, no normals; points into storage when that is set
    uint8_t* pixels;
    // When set, the one allocation that holds the pixels, both quad arrays and the columns;
    // otherwise the pixels and the arrays have their own.
    void* storage;
};

// Both live until the process ends (the workers may still wait in them while it exits).
extern BlockingQueue<ChunkWork>& chunk_work_queue;
extern BlockingQueue<ChunkResult>& chunk_result_queue;
// Keyed by chunk, valued by its job; a chunk is in it at most once. Guarded by chunk_dirty_lock,
// which is taken before the work queue's lock when both are held.
extern HashMap<Chunk*, ChunkWork> chunk_dirty;
extern std::mutex chunk_dirty_lock;

// Workers copy only the columns the meshers read (true, the default) or the whole 2 MiB bitmap per
// job (false). Both give the same meshes; the switch exists to measure the difference.
extern std::atomic<bool> chunk_narrow_snapshot;

// Workers for a machine with this many processors: 16 above 31, half above 3, else 1.
int chunk_worker_count(int processors);

// Fills chunk_table, creates the queues and the dirty set, points world_block_changed_hook at
// chunk_block_update, starts chunk_worker_count(processor count) workers and logs
// "%i cores enabled for chunk generation". Only the first call does anything.
void chunk_init();
// The same with a given number of workers (0: nothing consumes the work queue; for tests), no log.
void chunk_init_with_workers(int workers);

// Empties the work queue and queues every chunk in rings around the map's centre chunk (16, 16);
// the corners of each ring are queued twice.
void chunk_rebuild_all();
// The same after the map was replaced (world_map_replaced_hook): until a chunk shows a mesh of the
// new map (or any mesh at all), its results are uploaded whatever the frame's budget, so that the
// new map appears as fast as it is meshed.
void chunk_map_replaced();
// Marks the chunk of world column (x, z) dirty, and its neighbours when the block lies on a chunk
// border (across the map's wrap too); with ambient occlusion, a block on a chunk corner also marks
// the diagonal chunk unless that lies across the map's edge. y plays no part. Main thread.
void chunk_block_update(int x, int y, int z);
// Moves every dirty chunk into the work queue and empties the set. Main thread, once per frame.
void chunk_queue_dirty();

// Uploads every finished result, the waiting ones and those queued now, that no newer result of
// its chunk supersedes (meshes through GpuMesh, overview pixels into texture_minimap), and frees
// all of them. Main thread, GL.
void chunk_update_all();
// The same within a time budget, as a game frame does it: uploads, oldest result first, until
// `seconds` have passed since the call began (taking and freeing results count too; at least one
// upload per call, so that the queue always drains); the rest wait for the next call. A chunk that shows no mesh, or one of the map before the last
// chunk_map_replaced, takes no part in the budget: its result is always uploaded. Superseded
// results are freed either way. Main thread, GL.
void chunk_update_within(double seconds);
// What a frame that draws the world may spend on uploads (0.5 ms; the loading screen takes
// everything). INFINITY uploads all in the frame they arrive; the benchmark measures both.
extern double chunk_upload_budget_seconds;
// The GL-free half of chunk_update_within: takes every result queued now behind those still
// waiting, clears their chunks' updated flags, picks each chunk's newest result (the highest job
// number; the later arrival among equal numbers) and frees the others and every result of an older
// job than the mesh shown. Then walks the picked ones oldest first, calling upload (may be null),
// setting updated and shown_job, and freeing them, until the budget is spent; the rest wait (but
// those of chunks without a mesh of the current map, as above).
// Returns how many results were taken from the queue.
int chunk_take_results_within(double seconds, void (*upload)(const ChunkResult* result, void* user), void* user);
// The same without a budget: nothing is left waiting.
int chunk_take_results(void (*upload)(const ChunkResult* result, void* user), void* user);
// Results taken and waiting for an upload in a later frame.
int chunk_waiting();
// What chunk_draw_visible leaves out and how it fogs the chunks. All on is the program's way;
// each switch exists to measure it and to show that it changes no pixel (the fog by a sliver).
struct ChunkDrawOptions {
    // Leave out chunks whose nearest column lies beyond the end of the fog texture's ramp, where every
    // pixel they could give is the fog colour, the clear colour. Only with the texture fog: the
    // smooth fog's light reaches a little further.
    bool cull_fogged;
    // Leave out the runs whose faces all turn away from the eye (back faces are culled anyway).
    bool skip_turned_away;
    // Leave out chunks that the ground in front of them hides from the eye (render/horizon), when the
    // eye is far enough from any solid cell that the near plane cannot cut into one; and of the
    // chunks drawn, the strips it hides. With skip_turned_away, strips of a run are also left out by
    // their own planes.
    bool skip_behind_ground;
    // Mix the texture fog into the vertex colours in a small GLSL program instead of sampling the
    // fog texture for every pixel; the fixed-function path stays where GLSL is missing, its program
    // would not build, or the smooth fog is on.
    bool fog_per_vertex;
    // Leave out the strips of a chunk whose own box lies wholly outside the view (the chunk's box is
    // always tested).
    bool skip_strips_outside_view;
};
extern ChunkDrawOptions chunk_draw_options;
// How far behind a run's plane the eye must lie for the run to be left out, so that rounding in the
// rasteriser cannot turn one of its faces towards the eye.
constexpr float CHUNK_TURNED_AWAY_MARGIN = 2.0f;
// Quads handed to GL by the last chunk_draw_visible.
extern uint32_t chunk_drawn_quads;
// Whether the last chunk_draw_visible fogged through the GLSL program.
extern bool chunk_fogged_per_vertex;

// Draws the chunks within render_distance that pass the frustum test, nearest first, including the
// copies of the map beyond its edges. Main thread, GL; inside the world frame's fog set-up and
// tear-down (world_fog_active tells) the chunks take the fog as chunk_draw_options say.
void chunk_draw_visible();

// Jobs queued and not yet pushed as results (queued, being meshed).
int chunk_pending();
// Waits until every queued job has pushed its result; false when timeout_seconds passed first.
bool chunk_wait_idle(double timeout_seconds);

// One job as a worker runs it, on the calling thread: snapshot under the map's read lock (narrow or
// whole), mesh (greedy or per-block, with or without ambient occlusion), overview pixels.
void chunk_build(int cx, int cz, bool greedy, bool ambient_occlusion, bool narrow, ChunkResult* out);
void chunk_result_free(ChunkResult* result);
// chunk_build's per-block half: meshes `in` into a result whose one block fits the mesh exactly;
// false tells that the mesh has more than quad_room quads (chunk_build expects six a listed block at
// most, the most the mesher emits), though it still comes out whole. The result's chunk is left null
// and its columns' room unwritten (chunk_build writes them).
bool chunk_mesh_per_block(const MesherInput& in, bool ambient_occlusion, size_t quad_room, ChunkResult* out);

// Worker thread entry: meshes jobs from chunk_work_queue forever (until a null-chunk job).
void* chunk_worker(void* unused);
