#include "render/chunk.h"

#include "options/config.h"
#include "base/cpu.h"
#include "base/log.h"
#include "game/camera.h"
#include "game/gamestate.h"
#include "render/faceruns.h"
#include "render/horizon.h"
#include "render/kv6.h"
#include "render/matrix.h"
#include "render/mesher.h"
#include "render/scene.h"
#include "render/texture.h"
#include "world/world.h"

#include <GL/glew.h>
#include <pthread.h>

#include <cassert>
#include <chrono>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <new>
#include <shared_mutex>

namespace {
// The workers are never joined, so at exit they may still wait in a queue or be about to report a
// finished job. Objects they touch are never destroyed: destroying a condition variable that has
// waiters blocks the exiting process forever.
template <typename T> T& never_destroyed() {
    alignas(T) static unsigned char storage[sizeof(T)];
    return *new (storage) T();
}

struct IdleState {
    // Jobs queued and not yet answered. A transition to zero is signalled under the lock so that a
    // waiter cannot miss it.
    std::atomic<int> pending{0};
    std::mutex lock;
    std::condition_variable signal;
};
IdleState& idle = never_destroyed<IdleState>();
} // namespace

Chunk chunk_table[CHUNKS_PER_SIDE][CHUNKS_PER_SIDE];
BlockingQueue<ChunkWork>& chunk_work_queue = never_destroyed<BlockingQueue<ChunkWork>>();
BlockingQueue<ChunkResult>& chunk_result_queue = never_destroyed<BlockingQueue<ChunkResult>>();
HashMap<Chunk*, ChunkWork> chunk_dirty;
std::mutex chunk_dirty_lock;
std::atomic<bool> chunk_narrow_snapshot{true};
ChunkDrawOptions chunk_draw_options{true, true, true, true, true};
uint32_t chunk_drawn_quads = 0;
double chunk_upload_budget_seconds = 0.0005;
bool chunk_fogged_per_vertex = false;

namespace {

constexpr int MAP_CHUNKS = CHUNKS_PER_SIDE;
constexpr int PIXEL_BYTES = CHUNK_SIZE * CHUNK_SIZE * 4;

bool initialised = false;

// The mesher settings as the workers see them. Options belong to the main thread, which copies
// these two over whenever it queues work; a worker reads them at the start of each job.
std::atomic<int> job_greedy{0};
std::atomic<int> job_ambient_occlusion{0};

void publish_settings() {
    job_greedy.store(options.greedy_meshing, std::memory_order_relaxed);
    job_ambient_occlusion.store(options.ambient_occlusion, std::memory_order_relaxed);
}

// Only the transition to zero needs the lock: a waiter tests the count under it, so taking it before
// notifying means the waiter is either still before its test or already waiting.
void jobs_finished(int n) {
    if (idle.pending.fetch_sub(n) - n > 0) return;
    std::lock_guard<std::mutex> guard(idle.lock);
    idle.signal.notify_all();
}

void mark_dirty(int cx, int cz) {
    Chunk* chunk = &chunk_table[cz][cx];
    if (!hashmap_put(chunk_dirty, chunk, ChunkWork{cx, cz, chunk, 0})) CF_ALLOC_FAILED();
}

// The floors of the uploaded meshes, the ground the horizon test sees through, and the test's own
// record. Main thread.
HorizonGround ground;
Horizon horizon;

// Every mesh was made for one GPU path (display lists or buffer objects) and can only be drawn and
// updated through it. -1 while no mesh exists.
int meshes_path = -1;

void drop_meshes_if_path_changed() {
    const int now = gpu_buffer_path() ? 1 : 0;
    if (meshes_path == -1 || meshes_path == now) return;
    for (auto& row : chunk_table)
        for (Chunk& c : row) {
            if (!c.created) continue;
            gpu_mesh_destroy(&c.mesh);
            c.mesh = GpuMesh{};
            if (c.run_lists) glDeleteLists(c.run_lists, CHUNK_PARTS);
            c.run_lists = 0;
            c.created = 0;
        }
    meshes_path = -1;
    chunk_rebuild_all();
}

// Whether the runs describe every quad of the mesh, and the strips each run; a result whose runs do
// not (none made by the meshers) is kept whole in run 0's place and always drawn whole; one whose
// strips do not is drawn by runs.
bool runs_cover(const MesherRuns& runs, uint32_t quads) {
    uint64_t n = 0;
    for (uint32_t c : runs.count)
        n += c;
    return n == quads;
}
bool strips_cover(const MesherRuns& runs) {
    for (int k = 0; k < MESHER_RUNS; k++) {
        uint64_t n = 0;
        for (uint32_t c : runs.strip_count[k])
            n += c;
        if (n != runs.count[k]) return false;
    }
    return true;
}

// Quads of a run's strip: a run that is not striped lies whole in its first strip's place.
inline uint32_t part_count(const MesherRuns& runs, int run, int strip) {
    return runs.striped ? runs.strip_count[run][strip] : strip == 0 ? runs.count[run] : 0;
}

// The display-list path: one list per part, each drawing its stretch of the arrays. Client-state
// switches and pointers are not compiled into a list; glDrawArrays reads the arrays while compiling.
void compile_run_lists(const Chunk* c, const Tesselator& t) {
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_COLOR_ARRAY);
    uint32_t first = 0;
    for (int part = 0; part < CHUNK_PARTS; part++) {
        const uint32_t count = part_count(c->runs, part / MESHER_STRIPS, part % MESHER_STRIPS);
        glNewList(c->run_lists + (uint32_t)part, GL_COMPILE);
        if (count) {
            glColorPointer(4, GL_UNSIGNED_BYTE, 0, t.colours);
            glVertexPointer(3, GL_SHORT, 0, t.vertices);
            glDrawArrays(GL_QUADS, (GLint)(4 * first), (GLsizei)(4 * count));
        }
        glEndList();
        first += count;
    }
    glDisableClientState(GL_COLOR_ARRAY);
    glDisableClientState(GL_VERTEX_ARRAY);
}

void upload_result(const ChunkResult* r, void*) {
    Chunk* c = r->chunk;
    const bool buffers = gpu_buffer_path();
    if (!c->created) {
        c->mesh = GpuMesh{};
        c->mesh.has_normal = 0;
        c->mesh.has_color = 1;
        if (buffers)
            gpu_mesh_create(&c->mesh);
        else
            c->run_lists = glGenLists(CHUNK_PARTS);
        c->created = 1;
        meshes_path = buffers ? 1 : 0;
    }
    c->max_height = r->max_height;
    if (r->columns) horizon_ground_set(&ground, CHUNK_SIZE * c->x, CHUNK_SIZE * c->z, r->columns);
    const Tesselator& t = r->tesselator;
    c->runs = r->runs;
    c->whole = !runs_cover(c->runs, t.quad_count);
    if (c->whole) {
        c->runs = MesherRuns{};
        c->runs.count[0] = t.quad_count;
    } else if (c->runs.striped && !strips_cover(c->runs)) {
        c->runs.striped = 0;
    }
    if (buffers) {
        gpu_mesh_update(&c->mesh, t.quad_count * 4, t.vertex_type, t.colours, t.vertices, nullptr);
    } else {
        compile_run_lists(c, t);
        c->mesh.size = t.quad_count * 4;
    }
    // Without the overview texture (GL tests, or before texture_init) there is nothing to write.
    if (r->pixels && texture_minimap.texture_id && texture_minimap.width >= CHUNK_SIZE * MAP_CHUNKS &&
        texture_minimap.height >= CHUNK_SIZE * MAP_CHUNKS) {
        glBindTexture(GL_TEXTURE_2D, texture_minimap.texture_id);
        glTexSubImage2D(GL_TEXTURE_2D, 0, CHUNK_SIZE * c->x, CHUNK_SIZE * c->z, CHUNK_SIZE, CHUNK_SIZE,
                        GL_RGBA, GL_UNSIGNED_BYTE, r->pixels);
        glBindTexture(GL_TEXTURE_2D, 0);
    }
}

// Main-thread scratch arrays, grown by doubling and kept between frames.
template <typename T> struct Scratch {
    T* items = nullptr;
    int capacity = 0;
    void reserve(int n) {
        if (n <= capacity) return;
        int grown = capacity ? capacity : 64;
        while (grown < n)
            grown *= 2;
        void* p = realloc(items, sizeof(T) * (size_t)grown);
        if (!p) CF_ALLOC_FAILED();
        items = static_cast<T*>(p);
        capacity = grown;
    }
};

// Results taken from the queue and not yet uploaded or freed. They stay in their slot (a result is
// over 2 KiB); `order` lists the slots oldest first, [0, waiting) those left by earlier calls, and
// `unused` the free slots.
Scratch<ChunkResult> taken;
Scratch<int> order, unused;
int slots = 0, unused_count = 0, waiting = 0;

// A slot for one more result (the slot array may move).
int take_slot() {
    if (unused_count > 0) return unused.items[--unused_count];
    taken.reserve(slots + 1);
    unused.reserve(slots + 1);
    return slots++;
}
Scratch<ChunkWork> batch; // jobs gathered to be queued under one hold of the queue's lock

void gather_dirty(Chunk* const*, ChunkWork* work, void* count) {
    int& n = *static_cast<int*>(count);
    batch.items[n++] = *work;
}

std::atomic<uint64_t> last_job{0};
// The first job of the rebuild after the latest map replacement: a chunk whose mesh comes from an
// older job shows the map before. Main thread.
uint64_t map_first_job = 0;

// Numbers and queues batch.items[0..n) in order. The count goes up first, so that it cannot reach
// zero while these jobs are queued.
void queue_batch(int n) {
    const uint64_t first = last_job.fetch_add((uint64_t)n) + 1;
    for (int i = 0; i < n; i++)
        batch.items[i].job = first + (uint64_t)i;
    idle.pending.fetch_add(n);
    queue_push_many(chunk_work_queue, batch.items, n);
}

struct VisibleChunk {
    Chunk* chunk;
    int wrap_x, wrap_z;
    float distance; // squared, from the camera to the chunk's own (unwrapped) centre
};
Scratch<VisibleChunk> visible;

// The distances are computed once per entry, so this is a consistent total order (qsort needs one).
int compare_visible(const void* a, const void* b) {
    const float da = static_cast<const VisibleChunk*>(a)->distance;
    const float db = static_cast<const VisibleChunk*>(b)->distance;
    return (da > db) - (da < db);
}

// The greedy mesher has no cheap bound on its quads: each thread runs it into a tesselator of its own
// that only ever grows and stays warm in its caches, and hands over a copy of the quads
// (pack_result). This spares every job the chain of reallocations from 128 quads up.
struct ThreadTesselator {
    Tesselator t{};
    bool made = false;
    ~ThreadTesselator() {
        if (made) tesselator_free(&t);
    }
};
thread_local ThreadTesselator thread_tesselator;

// A result leaves the worker as one allocation: the overview pixels, then the vertices, then the
// colours, each fitting exactly, then the chunk's columns. The main thread frees results that workers allocated, and each free
// and each allocation of a worker's memory takes that worker's allocator lock, so one of each per job
// instead of three keeps the two from meeting.

// Where the colours of `quads` quads start in such a block: after the pixels and the vertices, on a
// 16-byte boundary.
size_t result_colour_at(size_t quads) {
    return PIXEL_BYTES + ((quads * tesselator_vertex_bytes(VERTEX_SHORT) + 15) & ~(size_t)15);
}

constexpr size_t COLUMN_BYTES = CHUNK_SIZE * CHUNK_SIZE * sizeof(uint64_t);
// Where the columns start, after the colours (on a 16-byte boundary already), and the block's size.
size_t result_columns_at(size_t quads) {
    return result_colour_at(quads) + quads * TESSELATOR_COLOUR_BYTES;
}
size_t result_bytes(size_t quads) {
    return result_columns_at(quads) + COLUMN_BYTES;
}

// Points the result at a block laid out as above that holds `quads` quads.
void adopt_block(uint8_t* block, uint32_t quads, ChunkResult* out) {
    out->storage = block;
    out->columns = reinterpret_cast<uint64_t*>(block + result_columns_at(quads));
    out->pixels = block;
    out->tesselator = Tesselator{};
    out->tesselator.vertex_type = VERTEX_SHORT;
    out->tesselator.vertices = block + PIXEL_BYTES;
    out->tesselator.colours = block + result_colour_at(quads);
    out->tesselator.quad_count = out->tesselator.quad_space = quads;
}

void pack_result(const Tesselator& quads, const uint8_t pixels[PIXEL_BYTES], ChunkResult* out) {
    const size_t vertex_bytes = (size_t)quads.quad_count * tesselator_vertex_bytes(VERTEX_SHORT);
    const size_t colour_bytes = (size_t)quads.quad_count * TESSELATOR_COLOUR_BYTES;
    const size_t colour_at = result_colour_at(quads.quad_count);
    auto* block = static_cast<uint8_t*>(malloc(result_bytes(quads.quad_count)));
    if (!block) CF_ALLOC_FAILED();
    memcpy(block, pixels, PIXEL_BYTES);
    memcpy(block + PIXEL_BYTES, quads.vertices, vertex_bytes);
    memcpy(block + colour_at, quads.colours, colour_bytes);
    adopt_block(block, quads.quad_count, out);
}

int wrap_chunk(int i) {
    return ((i % MAP_CHUNKS) + MAP_CHUNKS) % MAP_CHUNKS;
}

} // namespace

// The per-block mesher lays its runs out straight into the result once it knows how many quads
// there are: a block allocated to fit, laid out as pack_result lays it out, with the overview pixels
// the mesher found in the same pass. No room is allocated beyond the mesh and nothing is moved after.
namespace {
// The mesher's place for a job's quads: the result's one block, allocated to fit them exactly.
struct ResultPlace {
    uint8_t* block;
    uint32_t quads;
};
MesherPlace place_in_result(uint32_t quads, void* user) {
    auto* p = static_cast<ResultPlace*>(user);
    const size_t colour_at = result_colour_at(quads);
    p->block = static_cast<uint8_t*>(malloc(result_bytes(quads)));
    if (!p->block) CF_ALLOC_FAILED();
    p->quads = quads;
    return MesherPlace{reinterpret_cast<int16_t*>(p->block + PIXEL_BYTES), p->block + colour_at, p->block};
}
} // namespace

bool chunk_mesh_per_block(const MesherInput& in, bool ambient_occlusion, size_t quad_room, ChunkResult* out) {
    *out = ChunkResult{};
    ResultPlace place{nullptr, 0};
    out->max_height = mesher_per_block_placed(&in, ambient_occlusion, place_in_result, &place, true, &out->runs);
    adopt_block(place.block, place.quads, out);
    return place.quads <= quad_room;
}

int chunk_worker_count(int processors) {
    if (processors > 31) return 16;
    if (processors > 3) return processors / 2;
    return 1;
}

void chunk_init_with_workers(int workers) {
    if (initialised) return;
    initialised = true;
    for (int cz = 0; cz < MAP_CHUNKS; cz++)
        for (int cx = 0; cx < MAP_CHUNKS; cx++) {
            Chunk& c = chunk_table[cz][cx];
            c = Chunk{};
            c.max_height = 1;
            c.x = cx;
            c.z = cz;
        }
    if (!queue_init(chunk_work_queue, CHUNK_QUEUE_CAPACITY)) CF_ALLOC_FAILED();
    if (!queue_init(chunk_result_queue, CHUNK_QUEUE_CAPACITY)) CF_ALLOC_FAILED();
    if (!hashmap_init(chunk_dirty, CHUNK_DIRTY_BUCKETS)) CF_ALLOC_FAILED();
    publish_settings();
    world_block_changed_hook = chunk_block_update;
    // The workers block in the work queue and end with the process; one that cannot be started is
    // simply missing.
    for (int i = 0; i < workers; i++) {
        pthread_t thread;
        if (pthread_create(&thread, nullptr, chunk_worker, nullptr) == 0) pthread_detach(thread);
    }
}

void chunk_init() {
    if (initialised) return;
    int workers = chunk_worker_count(cpu_count());
    log_info("%i cores enabled for chunk generation", workers);
    chunk_init_with_workers(workers);
}

void chunk_rebuild_all() {
    if (!initialised) return; // nothing to queue into before chunk_init
    publish_settings();
    int dropped;
    {
        std::lock_guard<std::mutex> guard(chunk_work_queue.lock);
        dropped = chunk_work_queue.count;
        chunk_work_queue.count = 0;
        chunk_work_queue.read_index = 0;
        chunk_work_queue.write_index = 0;
        chunk_work_queue.ready.notify_all();
    }
    if (dropped) jobs_finished(dropped);
    constexpr int C = MAP_CHUNKS / 2;
    batch.reserve(8 * C * C); // 8 k jobs for ring k: the whole table once
    int n = 0;
    auto add = [&n](int cx, int cz) { batch.items[n++] = ChunkWork{cx, cz, &chunk_table[cz][cx], 0}; };
    for (int k = 1; k <= C; k++) {
        for (int s = 0; s < 2 * k; s++) {
            add(C - k + s, C - k);
            add(C - k + s, C + k - 1);
            add(C - k, C - k + s);
            add(C + k - 1, C - k + s);
        }
    }
    queue_batch(n);
}

void chunk_map_replaced() {
    if (!initialised) return;
    map_first_job = last_job.load() + 1;
    chunk_rebuild_all();
}

void chunk_block_update(int x, int y, int z) {
    (void)y;
    constexpr int WORLD = CHUNK_SIZE * MAP_CHUNKS;
    if (!initialised || x < 0 || z < 0 || x >= WORLD || z >= WORLD) return;
    const int cx = x / CHUNK_SIZE, cz = z / CHUNK_SIZE;
    int step_x = 0, step_z = 0;
    if (x % CHUNK_SIZE == 0)
        step_x = -1;
    else if (x % CHUNK_SIZE == CHUNK_SIZE - 1)
        step_x = 1;
    if (z % CHUNK_SIZE == 0)
        step_z = -1;
    else if (z % CHUNK_SIZE == CHUNK_SIZE - 1)
        step_z = 1;
    std::lock_guard<std::mutex> guard(chunk_dirty_lock);
    mark_dirty(cx, cz);
    if (step_x) mark_dirty(wrap_chunk(cx + step_x), cz);
    if (step_z) mark_dirty(cx, wrap_chunk(cz + step_z));
    // Ambient occlusion reads the diagonal neighbour column of a corner block. The published
    // setting, not the options: the collapse worker edits blocks too, and it is what the meshes
    // are built with.
    if (job_ambient_occlusion.load(std::memory_order_relaxed) && step_x && step_z) {
        const int dx = cx + step_x, dz = cz + step_z;
        if (dx >= 0 && dz >= 0 && dx < MAP_CHUNKS && dz < MAP_CHUNKS) mark_dirty(dx, dz);
    }
}

void chunk_queue_dirty() {
    if (!initialised) return;
    publish_settings();
    std::lock_guard<std::mutex> guard(chunk_dirty_lock);
    if (chunk_dirty.count == 0) return;
    batch.reserve(chunk_dirty.count);
    int n = 0;
    hashmap_for_each(chunk_dirty, gather_dirty, static_cast<void*>(&n));
    queue_batch(n);
    hashmap_free(chunk_dirty);
    if (!hashmap_init(chunk_dirty, CHUNK_DIRTY_BUCKETS)) CF_ALLOC_FAILED();
}

int chunk_take_results_within(double seconds, void (*upload)(const ChunkResult* result, void* user), void* user) {
    if (!initialised) return 0;
    // The budget counts from here: taking the results and freeing the superseded ones are part of
    // the frame's work as much as the uploads.
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    const int n = queue_count(chunk_result_queue);
    int got = 0;
    if (n > 0) {
        order.reserve(waiting + n);
        while (got < n) {
            const int slot = take_slot();
            if (!queue_try_pop(chunk_result_queue, &taken.items[slot])) {
                unused.items[unused_count++] = slot;
                break;
            }
            order.items[waiting + got++] = slot;
        }
    }
    const int count = waiting + got;
    if (count == 0) return 0;
    for (int i = 0; i < count; i++)
        if (Chunk* c = taken.items[order.items[i]].chunk) {
            c->updated = 0;
            c->winner = -1;
        }
    // The winner of each chunk is the newest job; among equal numbers the later arrival.
    for (int i = 0; i < count; i++) {
        const ChunkResult& r = taken.items[order.items[i]];
        Chunk* c = r.chunk;
        if (c && (c->winner < 0 || r.job >= taken.items[c->winner].job)) c->winner = order.items[i];
    }
    bool spent = false;
    int kept = 0;
    for (int i = 0; i < count; i++) {
        const int slot = order.items[i];
        ChunkResult& r = taken.items[slot];
        Chunk* c = r.chunk;
        const bool wanted = c && c->winner == slot && r.job >= c->shown_job;
        // A chunk without a mesh, or with one of the map before, is a hole or a wrong picture.
        const bool urgent = c && (!c->created || c->shown_job < map_first_job);
        if (wanted && spent && !urgent) {
            order.items[kept++] = slot;
            continue;
        }
        if (wanted) {
            c->updated = 1;
            c->shown_job = r.job;
            if (upload) upload(&r, user);
            spent = std::chrono::duration<double>(Clock::now() - start).count() >= seconds;
        }
        chunk_result_free(&r);
        unused.items[unused_count++] = slot;
    }
    waiting = kept;
    return got;
}

int chunk_take_results(void (*upload)(const ChunkResult* result, void* user), void* user) {
    return chunk_take_results_within(INFINITY, upload, user);
}

int chunk_waiting() {
    return waiting;
}

void chunk_update_all() {
    drop_meshes_if_path_changed();
    chunk_take_results(upload_result, nullptr);
}

void chunk_update_within(double seconds) {
    drop_meshes_if_path_changed();
    chunk_take_results_within(seconds, upload_result, nullptr);
}

namespace {

// The texture fog as the chunks' own vertex stage: the fog texture's grey level is the horizontal
// distance from the camera over the render distance, clamped at 1, and GL_BLEND mixes the colour
// towards the fog colour by it. Here the same mix is made per vertex and interpolated. ftransform
// keeps the positions, and so the depths, exactly those of the fixed-function path (block damage
// marks are drawn over the chunks with an equal depth test).
const char* const fog_vertex_source = R"(#version 110
uniform vec2 camera;
uniform float inverse_distance;
uniform vec3 fog;
void main() {
    gl_Position = ftransform();
    float f = min(length(gl_Vertex.xz - camera) * inverse_distance, 1.0);
    gl_FrontColor = vec4(mix(gl_Color.rgb, fog, f), gl_Color.a);
}
)";
const char* const fog_fragment_source = R"(#version 110
void main() {
    gl_FragColor = gl_Color;
}
)";

// 0 before the first try, -1 when the program cannot be had (no GLSL, or it failed to build).
int fog_program = 0;
int fog_camera_at = -1;

bool fog_program_ready() {
    if (fog_program == 0) {
        fog_program = -1;
        if (gpu_use_buffers && glCreateShader && glCreateProgram) {
            const uint32_t p = kv6_build_program(fog_vertex_source, fog_fragment_source);
            if (p) {
                fog_program = (int)p;
                fog_camera_at = glGetUniformLocation(p, "camera");
            }
        }
        if (fog_program < 0) log_info("Chunks are fogged by the fog texture: no GLSL program for the fog");
    }
    return fog_program > 0;
}

// The distance within which the near plane's corners lie from the eye: a solid cell that close may
// be cut open by the near plane. Infinite when the projection is not a plain perspective.
float near_plane_reach() {
    const mat4& p = matrix_projection;
    if (p[2][3] != -1.0f || p[3][3] != 0.0f || !(p[0][0] > 0.0f) || !(p[1][1] > 0.0f) || p[2][2] == 1.0f)
        return INFINITY;
    const float near = p[3][2] / (p[2][2] - 1.0f);
    if (!(near > 0.0f)) return INFINITY;
    return near * sqrtf(1.0f + 1.0f / (p[0][0] * p[0][0]) + 1.0f / (p[1][1] * p[1][1]));
}

// Whether any solid cell lies within `reach` of the eye along every axis (a box around the eye).
bool solid_near(Vec3 eye, float reach) {
    if (!(reach < 1.0f)) return true;
    const int x0 = (int)floorf(eye.x - reach), x1 = (int)floorf(eye.x + reach);
    const int y0 = (int)floorf(eye.y - reach), y1 = (int)floorf(eye.y + reach);
    const int z0 = (int)floorf(eye.z - reach), z1 = (int)floorf(eye.z + reach);
    for (int x = x0; x <= x1; x++)
        for (int y = y0; y <= y1; y++)
            for (int z = z0; z <= z1; z++) {
                if (y < 0) return true; // below the map is solid
                if (y < 64 && world_is_solid(x & 511, y, z & 511)) return true;
            }
    return false;
}

// Whether any part of the box [x0, x1] x [y0, y1] x [z0, z1] may lie inside the view: false only
// when all its corners lie outside one plane of the view.
bool box_in_view(float x0, float y0, float z0, float x1, float y1, float z1) {
    for (const float* p : camera_frustum) {
        // The corner farthest along the plane's normal.
        const float x = p[0] > 0.0f ? x1 : x0, y = p[1] > 0.0f ? y1 : y0, z = p[2] > 0.0f ? z1 : z0;
        if (!(p[0] * x + p[1] * y + p[2] * z + p[3] > 0.0f)) return false;
    }
    return true;
}

} // namespace

void chunk_draw_visible() {
    chunk_drawn_quads = 0;
    chunk_fogged_per_vertex = false;
    if (!initialised) return;
    drop_meshes_if_path_changed();
    const ChunkDrawOptions& how = chunk_draw_options;
    const float r = options.render_distance;
    const int c = (int)((r + CHUNK_SIZE - 1) * 0.0625f + 1);
    const float limit = (r + 22.624f) * (r + 22.624f);
    const float cam_x = camera_position.x, cam_z = camera_position.z;
    // The fog texture's ramp reaches full fog at the render distance; bilinear filtering over its
    // 512 texels (2r / 512 blocks each) blends in texels up to 1.5 texels nearer along each axis, so
    // three texels of margin leave only pixels of the pure fog colour beyond.
    const bool texture_fog = world_fog_active && !options.smooth_fog;
    const bool cull_fogged = how.cull_fogged && texture_fog && r > 0.0f;
    const float fog_end = r + 3.0f * (2.0f * r / 512.0f);
    const float fog_end_sq = fog_end * fog_end;
    const int span = MAP_CHUNKS + 2 * (c > 0 ? c : 0);
    visible.reserve(span * span);
    int count = 0;
    for (int j = -c; j < MAP_CHUNKS + c; j++) {
        const float centre_z = ((float)j + 0.5f) * CHUNK_SIZE;
        const float z0 = (float)(j * CHUNK_SIZE), z1 = z0 + CHUNK_SIZE;
        const float near_z = cam_z < z0 ? z0 - cam_z : cam_z > z1 ? cam_z - z1 : 0.0f;
        for (int i = -c; i < MAP_CHUNKS + c; i++) {
            const float centre_x = ((float)i + 0.5f) * CHUNK_SIZE;
            const float dx = cam_x - centre_x, dz = cam_z - centre_z;
            if (dx * dx + dz * dz > limit) continue;
            if (cull_fogged) {
                const float x0 = (float)(i * CHUNK_SIZE), x1 = x0 + CHUNK_SIZE;
                const float near_x = cam_x < x0 ? x0 - cam_x : cam_x > x1 ? cam_x - x1 : 0.0f;
                if (near_x * near_x + near_z * near_z >= fog_end_sq) continue;
            }
            Chunk* chunk = &chunk_table[wrap_chunk(j)][wrap_chunk(i)];
            if (!camera_box_in_frustum(centre_x, 0.0f, centre_z, CHUNK_SIZE / 2, (float)chunk->max_height))
                continue;
            const float ox = cam_x - (float)(CHUNK_SIZE * chunk->x + CHUNK_SIZE / 2);
            const float oz = cam_z - (float)(CHUNK_SIZE * chunk->z + CHUNK_SIZE / 2);
            visible.items[count++] = VisibleChunk{chunk,
                                                  i < 0             ? -1
                                                  : i >= MAP_CHUNKS ? 1
                                                                    : 0,
                                                  j < 0             ? -1
                                                  : j >= MAP_CHUNKS ? 1
                                                                    : 0,
                                                  ox * ox + oz * oz};
        }
    }
    qsort(visible.items, (size_t)count, sizeof(VisibleChunk), compare_visible);

    // The eye as the view matrix places it (a following camera stands back from camera_position,
    // which the fog and the distance test are centred on). The model matrix is the identity here.
    float eye[3];
    const bool eye_known = eye_in_model(eye);
    const Vec3 eye_at{eye[0], eye[1], eye[2]};
    // Turned-away runs may be left out only while GL culls back faces as the meshes are wound.
    const bool skip_turned_away = how.skip_turned_away && eye_known && back_faces_culled();
    // The near plane's reach decides whether the eye may see into ground it stands against.
    const float reach = near_plane_reach();
    const bool ground_hides = how.skip_behind_ground && eye_known && !solid_near(eye_at, reach);
    // Out to the farthest corner of any chunk the distance test lets through, from either centre.
    if (ground_hides) {
        const float apart = sqrtf((eye_at.x - cam_x) * (eye_at.x - cam_x) + (eye_at.z - cam_z) * (eye_at.z - cam_z));
        horizon_begin(&horizon, &ground, eye_at.x, eye_at.y, eye_at.z, sqrtf(limit) + CHUNK_SIZE + apart);
    }
    const bool per_vertex = how.fog_per_vertex && texture_fog && r > 0.0f && fog_program_ready();
    GLint shade_model = GL_FLAT;
    if (per_vertex) {
        glGetIntegerv(GL_SHADE_MODEL, &shade_model);
        // The fog varies over a face: interpolated, it follows the fog texture's per-pixel ramp.
        glShadeModel(GL_SMOOTH);
        const GLuint p = (GLuint)fog_program;
        glUseProgram(p);
        glUniform1f(glGetUniformLocation(p, "inverse_distance"), 1.0f / r);
        glUniform3f(glGetUniformLocation(p, "fog"), fog_color[0], fog_color[1], fog_color[2]);
        chunk_fogged_per_vertex = true;
    }

    constexpr float WORLD = (float)(CHUNK_SIZE * MAP_CHUNKS);
    // The model matrix as it came (the identity, uploaded), and the copy of the map it places now;
    // the fog's centre is not yet set for this frame.
    mat4 model;
    glm_mat4_copy(matrix_model, model);
    int placed_x = INT_MIN, placed_z = INT_MIN;
    for (int n = 0; n < count; n++) {
        const VisibleChunk& v = visible.items[n];
        const Chunk* chunk = v.chunk;
        if (!chunk->created) continue;
        if (ground_hides && !chunk->whole) {
            // The footprint where this copy is drawn, and the heights its faces span.
            const float x0 = (float)(CHUNK_SIZE * chunk->x) + WORLD * (float)v.wrap_x;
            const float z0 = (float)(CHUNK_SIZE * chunk->z) + WORLD * (float)v.wrap_z;
            if (horizon_hides(&horizon, x0, z0, x0 + CHUNK_SIZE, z0 + CHUNK_SIZE, chunk->runs.bottom,
                              chunk->runs.top))
                continue;
        }
        // The eye in the mesh's own coordinates (the copy is moved by whole maps).
        const float ex = eye_at.x - WORLD * (float)v.wrap_x, ez = eye_at.z - WORLD * (float)v.wrap_z;
        const MesherRuns& runs = chunk->runs;
        // The strips whose own box may show: inside the view, not behind the ground.
        bool strip_shows[MESHER_STRIPS] = {true, true, true, true};
        if (runs.striped && (how.skip_strips_outside_view || ground_hides)) {
            const float x0 = (float)(CHUNK_SIZE * chunk->x) + WORLD * (float)v.wrap_x;
            const float z0 = (float)(CHUNK_SIZE * chunk->z) + WORLD * (float)v.wrap_z;
            for (int s = 0; s < MESHER_STRIPS; s++) {
                const float zs = z0 + (float)(MESHER_STRIP_ROWS * s), ze = zs + (float)MESHER_STRIP_ROWS;
                const float bottom = (float)runs.strip_bottom[s], top = (float)runs.strip_top[s];
                if (!(bottom <= top)) continue; // an empty strip
                if (how.skip_strips_outside_view && !box_in_view(x0, bottom, zs, x0 + CHUNK_SIZE, top, ze))
                    strip_shows[s] = false;
                else if (ground_hides && horizon_hides(&horizon, x0, zs, x0 + CHUNK_SIZE, ze, bottom, top))
                    strip_shows[s] = false;
            }
        }
        bool show[CHUNK_PARTS];
        for (int k = 0; k < MESHER_RUNS; k++) {
            bool run_shows = runs.count[k] != 0;
            if (run_shows && !chunk->whole && skip_turned_away)
                run_shows = mesher_run_may_show(runs, k, ex, eye_at.y, ez, CHUNK_TURNED_AWAY_MARGIN);
            for (int s = 0; s < MESHER_STRIPS; s++) {
                bool shows = run_shows && strip_shows[s] && part_count(runs, k, s) != 0;
                if (shows && skip_turned_away && runs.striped)
                    shows = mesher_strip_may_show(runs, k, s, ex, eye_at.y, ez, CHUNK_TURNED_AWAY_MARGIN);
                show[k * MESHER_STRIPS + s] = shows;
            }
        }
        bool any = false;
        for (bool b : show)
            any = any || b;
        if (!any) continue;
        // The copy's place, and the fog's centre in the copy's coordinates, go to GL only when they
        // change: each change of either costs the driver a new set-up of its vertex stage.
        if (v.wrap_x != placed_x || v.wrap_z != placed_z) {
            placed_x = v.wrap_x;
            placed_z = v.wrap_z;
            glm_mat4_copy(model, matrix_model);
            matrix_translate(matrix_model, WORLD * (float)v.wrap_x, 0.0f, WORLD * (float)v.wrap_z);
            matrix_upload();
            // The fog is centred on camera_position, as the fog texture is.
            if (per_vertex)
                glUniform2f(fog_camera_at, cam_x - WORLD * (float)v.wrap_x, cam_z - WORLD * (float)v.wrap_z);
        }
        if (chunk->run_lists) {
            for (int part = 0; part < CHUNK_PARTS; part++)
                if (show[part]) {
                    glCallList(chunk->run_lists + (uint32_t)part);
                    chunk_drawn_quads += part_count(runs, part / MESHER_STRIPS, part % MESHER_STRIPS);
                }
        } else {
            // Neighbouring parts that show go out as one draw.
            uint32_t ranges[CHUNK_PARTS][2];
            int n_ranges = 0;
            uint32_t first = 0;
            for (int part = 0; part < CHUNK_PARTS; part++) {
                const uint32_t quads = part_count(runs, part / MESHER_STRIPS, part % MESHER_STRIPS);
                if (show[part] && quads) {
                    chunk_drawn_quads += quads;
                    if (n_ranges && ranges[n_ranges - 1][0] + ranges[n_ranges - 1][1] == 4 * first)
                        ranges[n_ranges - 1][1] += 4 * quads;
                    else {
                        ranges[n_ranges][0] = 4 * first;
                        ranges[n_ranges][1] = 4 * quads;
                        n_ranges++;
                    }
                }
                first += quads;
            }
            if (n_ranges) gpu_mesh_draw_ranges(&chunk->mesh, GPU_MESH_SHORT_QUADS, ranges, n_ranges);
        }
    }
    // The model matrix back as it came.
    if (placed_x != 0 || placed_z != 0) {
        glm_mat4_copy(model, matrix_model);
        matrix_upload();
    }
    if (per_vertex) {
        glUseProgram(0);
        glShadeModel((GLenum)shade_model);
    }
}

int chunk_pending() {
    return idle.pending.load();
}

bool chunk_wait_idle(double timeout_seconds) {
    std::unique_lock<std::mutex> guard(idle.lock);
    return idle.signal.wait_for(guard, std::chrono::duration<double>(timeout_seconds),
                                [] { return idle.pending.load() <= 0; });
}

void chunk_build(int cx, int cz, bool greedy, bool ambient_occlusion, bool narrow, ChunkResult* out) {
    *out = ChunkResult{};
    if (cx < 0 || cz < 0 || cx >= MAP_CHUNKS || cz >= MAP_CHUNKS) {
        tesselator_create(&out->tesselator, VERTEX_SHORT, 0);
        out->pixels = static_cast<uint8_t*>(calloc(PIXEL_BYTES, 1));
        if (!out->pixels) CF_ALLOC_FAILED();
        out->max_height = 1;
        return;
    }
    out->chunk = &chunk_table[cz][cx];
    MesherInput in;
    VoxelSnapshot whole{};
    VoxelSnapshotNarrow box{};
    if (narrow) {
        int x0, y0;
        uint32_t width, height;
        mesher_narrow_box(cx, cz, &x0, &y0, &width, &height);
        {
            std::shared_lock<std::shared_mutex> lock(world_map_lock);
            voxelmap_snapshot_narrow(&world_map, &box, CHUNK_SIZE * cx, CHUNK_SIZE * cz, x0, y0, width,
                                     height);
        }
        mesher_input_from_narrow(&in, &box, cx, cz);
    } else {
        {
            std::shared_lock<std::shared_mutex> lock(world_map_lock);
            voxelmap_snapshot(&world_map, &whole, CHUNK_SIZE * cx, CHUNK_SIZE * cz);
        }
        mesher_input_from_snapshot(&in, &whole, cx, cz);
    }
    if (greedy) {
        ThreadTesselator& scratch = thread_tesselator;
        if (!scratch.made) {
            tesselator_create(&scratch.t, VERTEX_SHORT, 0);
            scratch.made = true;
        }
        tesselator_clear(&scratch.t);
        out->max_height = mesher_greedy(&in, &scratch.t, &out->runs);
        uint8_t pixels[PIXEL_BYTES];
        mesher_overview(&in, pixels);
        pack_result(scratch.t, pixels, out);
    } else {
        Chunk* chunk = out->chunk;
        // Every listed block has six faces at most.
        const bool fitted = chunk_mesh_per_block(in, ambient_occlusion, 6 * (size_t)in.count, out);
        assert(fitted && "the per-block mesher gave more than six quads a block");
        (void)fitted;
        out->chunk = chunk;
    }
    mesher_columns(&in, out->columns);
    voxelmap_snapshot_narrow_free(&box);
    voxelmap_snapshot_free(&whole);
}

void chunk_result_free(ChunkResult* result) {
    if (result->storage) {
        free(result->storage);
        result->storage = nullptr;
        result->tesselator = Tesselator{};
    } else {
        tesselator_free(&result->tesselator);
        free(result->pixels);
    }
    result->pixels = nullptr;
    result->columns = nullptr;
}

void* chunk_worker(void*) {
    for (;;) {
        ChunkWork work;
        queue_pop_wait(chunk_work_queue, &work);
        if (!work.chunk) return nullptr;
        const bool greedy = job_greedy.load(std::memory_order_relaxed) != 0;
        const bool ambient_occlusion = job_ambient_occlusion.load(std::memory_order_relaxed) != 0;
        ChunkResult result;
        chunk_build(work.cx, work.cz, greedy, ambient_occlusion, chunk_narrow_snapshot.load(), &result);
        result.chunk = work.chunk;
        result.job = work.job;
        queue_push(chunk_result_queue, result);
        jobs_finished(1);
    }
}
