// Chunk meshing: the world map drawn as 32 x 32 chunks of 16 x 16 columns, one GPU mesh each.
// Worker threads mesh chunks from private snapshots of the map and hand the results back through a
// queue; the main thread uploads them once per frame. Block changes mark chunks dirty, and the dirty
// set becomes work once per frame. Drawing culls by distance and frustum, sorts front to back and
// repeats the map across its edges. The workers also produce every chunk's 16 x 16 pixels of the
// map overview texture (texture_minimap).
//
// Main loop, per frame (main thread):
//   chunk_update_all()    before the world frame clears the screen: uploads finished meshes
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
#include "render/tesselator.h"

struct MesherInput;

constexpr int CHUNK_SIZE = 16;      // columns along each side of a chunk
constexpr int CHUNKS_PER_SIDE = 32; // chunks along each side of the map
constexpr int CHUNK_QUEUE_CAPACITY = 1024;
constexpr int CHUNK_DIRTY_BUCKETS = 64;

// A chunk's quads lie in seven runs, one after the other: those facing +x, -x, +y, -y, +z, -z, then
// any quad of no single axis-aligned facing (none come from the meshers). Within a run the quads
// keep the mesher's order. A run of faces that all turn away from the eye cannot show with back
// faces culled, so drawing skips it (chunk_faces_may_show).
constexpr int CHUNK_FACE_RUNS = 7;
constexpr int CHUNK_FACE_OTHER = 6;
struct ChunkFaces {
    uint32_t first[CHUNK_FACE_RUNS]; // first quad of each run
    uint32_t count[CHUNK_FACE_RUNS]; // quads of each run
    // The run's plane nearest to being seen: the lowest coordinate of a run facing a positive axis,
    // the highest of one facing a negative axis.
    int16_t plane[6];
};

struct Chunk {
    GpuMesh mesh;    // has_normal 0, has_color 1, short quads
    ChunkFaces faces; // the runs of the mesh last uploaded
    int max_height;  // the mesher's height for culling; 1 before the first mesh
    uint8_t updated; // set while a frame's uploads run, so older results of the chunk are dropped
    uint8_t created; // the mesh's GL name exists; only created chunks are drawn
    int x, z;        // the chunk's own coordinates cx, cz (0..31)
};

// Indexed [cz][cx]. Fields other than x and z belong to the main thread.
extern Chunk chunk_table[CHUNKS_PER_SIDE][CHUNKS_PER_SIDE];

// A job; a null chunk tells the worker that takes it to end.
struct ChunkWork {
    int cx, cz;
    Chunk* chunk;
};

// A finished job. The tesselator's arrays and the pixels (16 x 16 x RGBA) belong to whoever holds
// the result: the worker hands them to the main thread, which frees them.
struct ChunkResult {
    Chunk* chunk;
    int max_height;
    Tesselator tesselator; // VERTEX_SHORT, no normals; points into storage when that is set
    ChunkFaces faces;      // the tesselator's quads in runs by facing; all zero when not grouped
    uint8_t* pixels;
    // When set, the one allocation that holds the pixels and both quad arrays; otherwise each has
    // its own.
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
// Marks the chunk of world column (x, z) dirty, and its neighbours when the block lies on a chunk
// border (across the map's wrap too); with ambient occlusion, a block on a chunk corner also marks
// the diagonal chunk unless that lies across the map's edge. y plays no part. Main thread.
void chunk_block_update(int x, int y, int z);
// Moves every dirty chunk into the work queue and empties the set. Main thread, once per frame.
void chunk_queue_dirty();

// Uploads every finished result whose chunk has no newer result in the same batch (meshes through
// GpuMesh, overview pixels into texture_minimap) and frees all of them. Main thread, GL.
void chunk_update_all();
// The GL-free half of chunk_update_all: takes every result queued now, clears the updated flags,
// calls upload (may be null) for the newest result of each chunk, newest first, then frees every
// taken result. Returns how many were taken.
int chunk_take_results(void (*upload)(const ChunkResult* result, void* user), void* user);
// Draws the chunks within render_distance that pass the frustum test, nearest first, including the
// copies of the map beyond its edges. Main thread, GL.
void chunk_draw_visible();

// Jobs queued and not yet pushed as results (queued, being meshed).
int chunk_pending();
// Waits until every queued job has pushed its result; false when timeout_seconds passed first.
bool chunk_wait_idle(double timeout_seconds);

// One job as a worker runs it, on the calling thread: snapshot under the map's read lock (narrow or
// whole), mesh (greedy or per-block, with or without ambient occlusion), overview pixels.
void chunk_build(int cx, int cz, bool greedy, bool ambient_occlusion, bool narrow, ChunkResult* out);
void chunk_result_free(ChunkResult* result);
// chunk_build's per-block half: meshes `in` into a result allocated with room for quad_room quads
// (chunk_build gives six a listed block, the most the mesher emits). A mesh that needs more room still
// comes out whole and laid out the same, through a copy; false tells that the room fell short. The
// result's chunk is left null.
bool chunk_mesh_per_block(const MesherInput& in, bool ambient_occlusion, size_t quad_room, ChunkResult* out);

// The run (0..6) of one quad of 12 int16 coordinates: 2 * axis for a flat, convex quad whose
// counter-clockwise side faces the positive axis (x 0, y 1, z 2), 2 * axis + 1 for the negative one,
// CHUNK_FACE_OTHER for anything else.
int chunk_quad_facing(const int16_t coordinates[12]);
// Reorders a VERTEX_SHORT tesselator's quads (and colours and normals) into the runs, stable within each, and
// describes them in faces.
void chunk_group_faces(Tesselator* t, ChunkFaces* faces);
// Whether any quad of the run may face the eye (x, y, z in the mesh's own coordinates): false only
// when every face of the run lies at least CHUNK_FACE_MARGIN behind the eye's side of its plane, so
// that rounding in the rasterizer cannot turn one of them around.
constexpr float CHUNK_FACE_MARGIN = 2.0f;
bool chunk_faces_may_show(const ChunkFaces& faces, int run, float x, float y, float z);
// Drawing skips the runs that face away (true, the default) or draws every quad (false). Both draw
// the same pixels while back faces are culled; the switch exists to show that and to measure it.
extern bool chunk_skip_hidden_faces;
// Quads handed to GL by the last chunk_draw_visible.
extern uint32_t chunk_quads_drawn;
// Back faces are culled with counter-clockwise fronts, as the program sets GL up.
bool chunk_back_faces_culled();
// The eye in the coordinates of matrix_model, when the projection is a plain perspective and view
// times model only turns, moves and scales alike along every axis: then a face shows exactly when
// the eye lies on its front side. False otherwise (nothing may then be skipped).
bool chunk_eye_in_model(float eye[3]);
// Draws a short-quad mesh laid out in the runs `faces` describes, leaving out the runs that face
// away from eye (in the mesh's coordinates); a null eye, or runs that do not cover the mesh, draw
// all of it. Returns the quads drawn.
uint32_t chunk_draw_runs(const GpuMesh* mesh, const ChunkFaces& faces, const float* eye);

// Worker thread entry: meshes jobs from chunk_work_queue forever (until a null-chunk job).
void* chunk_worker(void* unused);
