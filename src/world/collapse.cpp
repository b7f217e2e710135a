/*
 * Finds blocks that removals leave unsupported and turns them into falling bodies. The main thread
 * queues the solid neighbours of removed cells; a worker thread flood-fills from each one, and a
 * fill that never reaches the ground is cut out of the map, meshed and passed back through a
 * second queue. The per-frame update moves those records into the pool and steps each one until a
 * weak enough rebound breaks it into fragments. Items and structures carry the map generation they
 * came from, which is compared again at each hand-over so that nothing crosses to a new map. The
 * worker must be started by the init call and joined before the queues are destroyed.
 */
#include "world/collapse.h"

#include "base/log.h"
#include "world/world.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <atomic>
#include <thread>

BlockingQueue<CollapseItem> collapse_queue;
BlockingQueue<FallingStructure> falling_ready_queue;

void (*falling_sound_hook)(int bounce, float x, float y, float z) = nullptr;
void (*falling_fragment_hook)(uint32_t color, float x, float y, float z, float vx, float vy, float vz,
                              float size) = nullptr;
float (*falling_random)() = [] { return (float)rand() / ((float)RAND_MAX + 1.0f); };

namespace {

constexpr int MAP_SIZE = 512;
constexpr int MAP_DEPTH = 64;
// Pushed by collapse_stop: no block lives this far down.
constexpr int32_t STOP_Y = -1000;

// Null whenever no worker runs; init and stop both decide from it whether they have anything to
// do.
std::thread* worker = nullptr;
std::atomic<bool> worker_stopping{false};

bool world_solid(void*, int x, int y, int z) { return world_is_solid(x, y, z); }
uint32_t world_color(void*, int x, int y, int z) { return world_get_color(x, y, z); }
void world_remove(void*, int x, int y, int z) { world_set_block(x, y, z, WORLD_REMOVE_BLOCK); }
// The worker's removal: only on the map its item was found on.
void world_remove_of(void* generation, int x, int y, int z) {
    world_remove_block_of(*static_cast<const uint32_t*>(generation), x, y, z);
}

// The open list: a binary min-heap of packed keys ordered by height, and among blocks of one
// height by the order they were found, so that a flat structure is searched outward from the
// start (its ground contact nearest the removal is met first) rather than wandering off.
// An entry is (height << 26 | sequence) << 32 | key; sequences stay below 2^26 because a fill
// holds at most COLLAPSE_MAX_BLOCKS + 6 blocks.
struct KeyHeap {
    // Allocated and freed by collapse_fill; heap_push may move it when it grows.
    uint64_t* entries;
    int count, capacity;
    uint32_t sequence;
};

void heap_push(KeyHeap& h, uint32_t key) {
    if (h.count == h.capacity) {
        void* p = realloc(h.entries, sizeof(uint64_t) * (size_t)h.capacity * 2);
        if (!p) CF_ALLOC_FAILED();
        h.entries = static_cast<uint64_t*>(p);
        h.capacity *= 2;
    }
    // The low byte of a packed key is its y. Heights stay below 64, so height and sequence
    // together just fit the upper 32 bits: y = 5 as the fourth push gives 5 << 26 | 3. Comparing
    // whole entries therefore orders by height first, then by age.
    const uint64_t entry = ((uint64_t)(key & 0xFF) << 26 | (h.sequence++ & 0x3FFFFFF)) << 32 | key;
    int i = h.count++;
    // Larger parents slide down into the hole and the new entry is written once, where the hole
    // stops.
    while (i > 0) {
        const int parent = (i - 1) / 2;
        if (h.entries[parent] <= entry) break;
        h.entries[i] = h.entries[parent];
        i = parent;
    }
    h.entries[i] = entry;
}

// The heap must not be empty. The last entry is taken out and sifted down from the root, the
// smaller child moving up each time, and the cast on return keeps just the key half of the entry.
uint32_t heap_pop(KeyHeap& h) {
    const uint64_t top = h.entries[0];
    const uint64_t last = h.entries[--h.count];
    int i = 0;
    for (;;) {
        int child = 2 * i + 1;
        if (child >= h.count) break;
        if (child + 1 < h.count && h.entries[child + 1] < h.entries[child]) child++;
        if (h.entries[child] >= last) break;
        h.entries[i] = h.entries[child];
        i = child;
    }
    if (h.count > 0) h.entries[i] = last;
    return (uint32_t)top;
}

constexpr int OFFSETS[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};

// Frees the table and sets up a new one, so the caller still holds an initialised, empty table
// that it has to free itself.
void clear_blocks(HashMap<uint32_t, uint32_t>* blocks) {
    hashmap_free(*blocks);
    if (!hashmap_init(*blocks, 256, hashmap_int_hash, hashmap_int_equal)) CF_ALLOC_FAILED();
}

// State for two passes over one block table: sum_block fills sum and count, from which the pivot
// is computed, and only then can add_faces run, because it subtracts the pivot from each corner.
struct MeshBuild {
    const HashMap<uint32_t, uint32_t>* blocks;
    const float* pivot;
    float* vertices;
    uint8_t* colours;
    uint32_t quads, capacity;
    double sum[3];
    int count;
};

bool in_structure(const HashMap<uint32_t, uint32_t>& blocks, int x, int y, int z) {
    // Tested before packing, since a coordinate such as -1 would spill into the other fields of
    // the key and could match an unrelated block.
    if (x < 0 || x >= MAP_SIZE || z < 0 || z >= MAP_SIZE || y < 0 || y >= MAP_DEPTH) return false;
    uint32_t k = blockkey_pack(x, y, z);
    return hashmap_get(blocks, k) != nullptr;
}

// The four corners of each face of the unit cube, counter-clockwise seen from outside, in the
// order of OFFSETS, with the shade of each face.
constexpr float FACE_CORNERS[6][4][3] = {
    {{1, 0, 0}, {1, 1, 0}, {1, 1, 1}, {1, 0, 1}}, // +x
    {{0, 0, 0}, {0, 0, 1}, {0, 1, 1}, {0, 1, 0}}, // -x
    {{0, 1, 0}, {0, 1, 1}, {1, 1, 1}, {1, 1, 0}}, // +y
    {{0, 0, 0}, {1, 0, 0}, {1, 0, 1}, {0, 0, 1}}, // -y
    {{0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}}, // +z
    {{0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0}}, // -z
};
constexpr float FACE_SHADE[6] = {0.8f, 0.9f, 1.0f, 0.5f, 0.6f, 0.7f};

// Emits one quad for each side that has no neighbour within the structure, so inner faces are left
// out: a lone block gives 6 quads, two touching blocks give 10.
void add_faces(const uint32_t* key, uint32_t* color, MeshBuild* m) {
    const int x = blockkey_x(*key), y = blockkey_y(*key), z = blockkey_z(*key);
    for (int f = 0; f < 6; f++) {
        if (in_structure(*m->blocks, x + OFFSETS[f][0], y + OFFSETS[f][1], z + OFFSETS[f][2])) continue;
        if (m->quads == m->capacity) {
            m->capacity *= 2;
            void* v = realloc(m->vertices, sizeof(float) * 12 * m->capacity);
            if (!v) CF_ALLOC_FAILED();
            m->vertices = static_cast<float*>(v);
            void* c = realloc(m->colours, 16 * (size_t)m->capacity);
            if (!c) CF_ALLOC_FAILED();
            m->colours = static_cast<uint8_t*>(c);
        }
        float* v = m->vertices + 12 * (size_t)m->quads;
        uint8_t* c = m->colours + 16 * (size_t)m->quads;
        for (int i = 0; i < 4; i++) {
            v[3 * i + 0] = (float)x + FACE_CORNERS[f][i][0] - m->pivot[0];
            v[3 * i + 1] = (float)y + FACE_CORNERS[f][i][1] - m->pivot[1];
            v[3 * i + 2] = (float)z + FACE_CORNERS[f][i][2] - m->pivot[2];
            // Channels are read from the low byte up, which stores red first. A channel of 200 on
            // the -y face becomes 200 * 0.5 = 100.
            for (int ch = 0; ch < 3; ch++) c[4 * i + ch] = (uint8_t)((float)(*color >> (8 * ch) & 0xFF) * FACE_SHADE[f]);
            c[4 * i + 3] = 0xCC;
        }
        m->quads++;
    }
}

void sum_block(const uint32_t* key, uint32_t*, MeshBuild* m) {
    m->sum[0] += blockkey_x(*key);
    m->sum[1] += blockkey_y(*key);
    m->sum[2] += blockkey_z(*key);
    m->count++;
}

struct RemoveArgs {
    const CollapseMap* map;
};
void remove_block(const uint32_t* key, uint32_t*, RemoveArgs* a) {
    a->map->remove(a->map->user, blockkey_x(*key), blockkey_y(*key), blockkey_z(*key));
}

void worker_main() {
    for (;;) {
        CollapseItem item;
        queue_pop_wait(collapse_queue, &item);
        // The flag is checked as well as the marker, so items queued ahead of the stop marker are
        // dropped instead of being filled first.
        if (worker_stopping.load() || item.y == STOP_Y) return;
        if (item.generation != world_map_generation()) continue; // found on a map since replaced
        // world_remove_of reads this copy through the map's user pointer, so it has to outlive the
        // collapse_process call.
        uint32_t generation = item.generation;
        const CollapseMap map{world_solid, world_color, world_remove_of, &generation};
        FallingStructure s;
        // Scales the fraction to two direction bits: 0.6 gives 2, which is bit 0 clear and bit 1
        // set.
        if (!collapse_process(map, item, (uint32_t)(falling_random() * 4.0f) & 3u, &s)) continue;
        // Has to follow collapse_process, which zeroes the whole record.
        s.generation = item.generation;
        // A map that arrived during the fill keeps its blocks; what was found belongs to the old one.
        if (s.generation != world_map_generation())
            falling_free(&s);
        else
            queue_push(falling_ready_queue, s);
    }
}

// The true result tells the sweep that this record is finished, as in falling_step.
bool discard_structure(FallingStructure* s, void*) {
    falling_free(s);
    return true;
}

} // namespace

CollapseMap collapse_world_map() { return CollapseMap{world_solid, world_color, world_remove, nullptr}; }

// A best-first search that expands the lowest known block next. A supported structure is thus
// usually settled by running straight down to the ground, while a floating one is walked
// completely.
CollapseResult collapse_fill(const CollapseMap& map, int x, int y, int z, HashMap<uint32_t, uint32_t>* blocks) {
    if (y < 2 || y >= MAP_DEPTH || x < 0 || x >= MAP_SIZE || z < 0 || z >= MAP_SIZE) return COLLAPSE_SKIPPED;
    if (!map.is_solid(map.user, x, y, z)) return COLLAPSE_SKIPPED;
    KeyHeap open{static_cast<uint64_t*>(malloc(sizeof(uint64_t) * 256)), 0, 256, 0};
    if (!open.entries) CF_ALLOC_FAILED();
    const uint32_t start = blockkey_pack(x, y, z);
    heap_push(open, start);
    // Blocks enter the table when they are found, not when they are popped, so no key is pushed
    // twice.
    hashmap_put(*blocks, start, map.color(map.user, x, y, z));
    CollapseResult result = COLLAPSE_FLOATING;
    while (open.count > 0) {
        const uint32_t k = heap_pop(open);
        const int bx = blockkey_x(k), by = blockkey_y(k), bz = blockkey_z(k);
        // Stopping here also means that expanded blocks have y of at least 2, which is why the
        // neighbour test below needs no lower bound on ny.
        if (by < 2) {
            result = COLLAPSE_GROUNDED;
            break;
        }
        for (const auto& o : OFFSETS) {
            const int nx = bx + o[0], ny = by + o[1], nz = bz + o[2];
            if (nx < 0 || nx >= MAP_SIZE || nz < 0 || nz >= MAP_SIZE || ny >= MAP_DEPTH) continue;
            const uint32_t nk = blockkey_pack(nx, ny, nz);
            if (hashmap_get(*blocks, nk)) continue;
            if (!map.is_solid(map.user, nx, ny, nz)) continue;
            hashmap_put(*blocks, nk, map.color(map.user, nx, ny, nz));
            heap_push(open, nk);
        }
        // Checked once per expanded block, so the table can pass the limit slightly: 131071 blocks
        // plus six new neighbours make 131077.
        if (blocks->count >= COLLAPSE_MAX_BLOCKS && open.count > 0) {
            result = COLLAPSE_TOO_LARGE;
            break;
        }
    }
    free(open.entries);
    if (result != COLLAPSE_FLOATING) clear_blocks(blocks);
    return result;
}

bool collapse_process(const CollapseMap& map, CollapseItem item, uint32_t spin, FallingStructure* out) {
    // Leaves the structure at rest and unrotated, with null mesh and gpu pointers.
    memset(static_cast<void*>(out), 0, sizeof *out);
    if (!hashmap_init(out->blocks, 256, hashmap_int_hash, hashmap_int_equal)) CF_ALLOC_FAILED();
    if (collapse_fill(map, item.x, item.y, item.z, &out->blocks) != COLLAPSE_FLOATING) {
        hashmap_free(out->blocks);
        return false;
    }
    RemoveArgs ra{&map};
    // The table already holds every position and colour, so the map can be cleared first and the
    // mesh built afterwards without reading it.
    hashmap_for_each(out->blocks, remove_block, &ra);

    MeshBuild m{};
    m.blocks = &out->blocks;
    hashmap_for_each(out->blocks, sum_block, &m);
    for (int a = 0; a < 3; a++) {
        // Block coordinates name the low corner, and the 0.5 shifts the mean to the block centres.
        // Blocks at y = 10 and 11 give 10.5 + 0.5 = 11, the middle of the span 10 to 12. The count
        // is at least 1, because a floating result includes the start block.
        out->pivot[a] = (float)(m.sum[a] / m.count + 0.5);
        out->position[a] = out->pivot[a];
    }
    out->block_count = (uint32_t)m.count;
    out->spin = spin & 3u;
    m.pivot = out->pivot;
    m.capacity = 128;
    m.vertices = static_cast<float*>(malloc(sizeof(float) * 12 * m.capacity));
    m.colours = static_cast<uint8_t*>(malloc(16 * (size_t)m.capacity));
    if (!m.vertices || !m.colours) CF_ALLOC_FAILED();
    hashmap_for_each(out->blocks, add_faces, &m);
    // Ownership of both arrays passes to the record here; falling_free releases them if nothing
    // else has.
    out->vertices = m.vertices;
    out->colours = m.colours;
    out->quad_count = m.quads;
    return true;
}

int collapse_neighbours(const CollapseMap& map, int x, int y, int z, CollapseItem out[6]) {
    int n = 0;
    // The bound is tested first, so is_solid is not asked about cells past the sides or the top.
    auto consider = [&](bool allowed, int i, int j, int k) {
        if (allowed && map.is_solid(map.user, i, j, k)) out[n++] = CollapseItem{i, j, k};
    };
    consider(x + 1 < MAP_SIZE, x + 1, y, z);
    consider(x > 0, x - 1, y, z);
    consider(z + 1 < MAP_SIZE, x, y, z + 1);
    consider(z > 0, x, y, z - 1);
    consider(y > 2, x, y - 1, z);
    consider(y + 1 < MAP_DEPTH, x, y + 1, z);
    return n;
}

void collapse_check_around(int x, int y, int z) {
    if (x < 0 || x >= MAP_SIZE || z < 0 || z >= MAP_SIZE || y < 0 || y >= MAP_DEPTH) return;
    // Before collapse_init there is no queue to push to, so the removal is simply not checked.
    if (!queue_has_storage(collapse_queue)) return;
    CollapseItem items[6];
    const int n = collapse_neighbours(collapse_world_map(), x, y, z, items);
    const uint32_t generation = world_map_generation();
    for (int i = 0; i < n; i++)
        items[i].generation = generation;
    queue_push_many(collapse_queue, items, n);
}

int collapse_cube(const CollapseMap& map, int x, int y, int z, CollapseItem out[COLLAPSE_CUBE_ITEMS_MAX]) {
    int n = 0;
    // Wide arithmetic: a centre at the ends of int must not wrap into the map.
    for (int64_t j = (int64_t)y - 1; j <= (int64_t)y + 1; j++) {
        // Layers 0 and 1 are what fills count as ground, so the cube leaves them in place.
        if (j <= 1 || j >= MAP_DEPTH) continue;
        for (int64_t i = (int64_t)x - 1; i <= (int64_t)x + 1; i++) {
            if (i < 0 || i >= MAP_SIZE) continue;
            for (int64_t k = (int64_t)z - 1; k <= (int64_t)z + 1; k++) {
                if (k < 0 || k >= MAP_SIZE) continue;
                map.remove(map.user, (int)i, (int)j, (int)k);
                // Each cell appends at most six items after those already written, which keeps 27
                // cells within the 162 entries of the array.
                n += collapse_neighbours(map, (int)i, (int)j, (int)k, out + n);
            }
        }
    }
    return n;
}

// Items are gathered locally and pushed in one batch after the last removal; pushing them cell by
// cell would let the worker fill a cube that is only partly cleared.
void collapse_check_cube(int x, int y, int z) {
    CollapseItem items[COLLAPSE_CUBE_ITEMS_MAX];
    const int n = collapse_cube(collapse_world_map(), x, y, z, items);
    const uint32_t generation = world_map_generation();
    for (int i = 0; i < n; i++)
        items[i].generation = generation;
    queue_push_many(collapse_queue, items, n);
}

// Can be called again after collapse_stop: queues that already have storage are kept and only a
// new thread is started.
void collapse_init() {
    if (worker) return;
    falling_init();
    if (!collapse_queue.data && !queue_init(collapse_queue, 16)) CF_ALLOC_FAILED();
    if (!falling_ready_queue.data && !queue_init(falling_ready_queue, 16)) CF_ALLOC_FAILED();
    // Must be cleared before the thread starts, or a worker restarted after a stop would quit at
    // its first item.
    worker_stopping = false;
    worker = new std::thread(worker_main);
    // The queue's condition variable must not be destroyed at exit while the worker waits on it.
    static bool registered = false;
    if (!registered) atexit(collapse_stop);
    registered = true;
}

void collapse_discard() {
    CollapseItem item;
    while (queue_try_pop(collapse_queue, &item)) {
    }
    FallingStructure s;
    // Unlike queued items, these records own their block table and face arrays, so each must be
    // freed as it is popped.
    while (queue_try_pop(falling_ready_queue, &s))
        falling_free(&s);
    if (falling_structures.data) pool_sweep(falling_structures, discard_structure, (void*)nullptr);
}

// The order matters: the flag is raised first, then the marker wakes a worker blocked on an empty
// queue, then the join waits out any fill in progress. Without the marker the join could wait
// forever.
void collapse_stop() {
    if (!worker) return;
    worker_stopping = true;
    queue_push(collapse_queue, CollapseItem{0, STOP_Y, 0});
    worker->join();
    delete worker;
    worker = nullptr;
}

namespace {

// M = translate(position) rotate_x(rx) rotate_y(ry), applied to a point.
struct Transform {
    float m[3][3];
    float t[3];
};

// A point is turned about y first, then about x, then moved. With rx = 0 and ry = 90, the point
// (1, 0, 0) goes to (0, 0, -1) before the translation.
Transform transform_of(const FallingStructure* s) {
    const float rx = s->rotation_x * (float)M_PI / 180.0f, ry = s->rotation_y * (float)M_PI / 180.0f;
    const float cx = cosf(rx), sx = sinf(rx), cy = cosf(ry), sy = sinf(ry);
    // Rx * Ry
    Transform t{{{cy, 0.0f, sy}, {sx * sy, cx, -sx * cy}, {-cx * sy, sx, cx * cy}},
                {s->position[0], s->position[1], s->position[2]}};
    return t;
}

// in and out must be different arrays, because each row reads all of in after earlier rows have
// been written.
void apply(const Transform& t, const float in[3], float out[3]) {
    for (int r = 0; r < 3; r++) out[r] = t.m[r][0] * in[0] + t.m[r][1] * in[1] + t.m[r][2] * in[2] + t.t[r];
}

// The voxel a point lies in is solid; points off the map's sides count as air, below it as ground.
bool point_solid(const float p[3]) {
    // Comes first because converting a NaN or infinity to int is undefined; such a point counts as
    // a hit.
    if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2])) return true;
    if (p[1] < 0.0f) return true;
    if (p[1] >= (float)MAP_DEPTH) return false;
    if (p[0] < 0.0f || p[0] >= (float)MAP_SIZE || p[2] < 0.0f || p[2] >= (float)MAP_SIZE) return false;
    // Negative values have been ruled out above, so truncation gives the voxel the point lies in.
    return world_is_solid((int)p[0], (int)p[1], (int)p[2]);
}

struct StrikeTest {
    const FallingStructure* s;
    Transform t;
    float step[3];
    bool struck;
};

// Tests a single point per block, its centre. The walk over the table cannot be cut short from
// here, so blocks after the first hit return at once.
void strike_block(const uint32_t* key, uint32_t*, StrikeTest* a) {
    if (a->struck) return;
    const float b[3] = {(float)blockkey_x(*key) + a->step[0] - a->s->pivot[0] + 0.5f,
                        (float)blockkey_y(*key) + a->step[1] - a->s->pivot[1] + 0.5f,
                        (float)blockkey_z(*key) + a->step[2] - a->s->pivot[2] + 0.5f};
    float p[3];
    apply(a->t, b, p);
    if (point_solid(p)) a->struck = true;
}

struct BreakArgs {
    const FallingStructure* s;
    Transform t;
};

// Throws two fragments from the block's centre in its current pose, each in a random direction at
// speed 2.5 and with a size from 0.25 up to about 0.4.
void break_block(const uint32_t* key, uint32_t* color, BreakArgs* a) {
    const float b[3] = {(float)blockkey_x(*key) - a->s->pivot[0] + 0.5f,
                        (float)blockkey_y(*key) - a->s->pivot[1] + 0.5f,
                        (float)blockkey_z(*key) - a->s->pivot[2] + 0.5f};
    float p[3];
    apply(a->t, b, p);
    for (int i = 0; i < 2; i++) {
        float d[3];
        for (float& c : d) c = falling_random() * 2.0f - 1.0f;
        float len = sqrtf(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        // Three draws of exactly 0.5 give a zero vector; pointing it straight up avoids dividing
        // by zero.
        if (!(len > 0.0f)) {
            d[0] = 0.0f, d[1] = 1.0f, d[2] = 0.0f;
            len = 1.0f;
        }
        const float k = 2.5f / len;
        if (falling_fragment_hook)
            falling_fragment_hook(*color, p[0], p[1], p[2], d[0] * k, d[1] * k, d[2] * k,
                                  0.25f + 0.15f * falling_random());
    }
}

bool falling_sweep(FallingStructure* s, float* dt) {
    // One that fell from a map since replaced is gone with it.
    if (s->generation != world_map_generation()) {
        falling_free(s);
        return true;
    }
    return falling_step(s, *dt);
}

} // namespace

// Applies gravity, probes the next position, then either moves there or bounces in place. After a
// true result the record's memory is gone and the caller must not use it again.
bool falling_step(FallingStructure* s, float dt) {
    s->velocity[1] -= dt;
    // Velocity is in blocks per 1/32 s, hence the factor 32: -0.5 over a dt of 0.0625 s is a step
    // of one block down.
    StrikeTest st{s, transform_of(s), {s->velocity[0] * dt * 32.0f, s->velocity[1] * dt * 32.0f,
                                       s->velocity[2] * dt * 32.0f},
                  false};
    hashmap_for_each(s->blocks, strike_block, &st);
    if (st.struck) {
        // Cycles through the four direction pairs, so the tumbling changes at each bounce: 0, 1,
        // 2, 3, then 0 again.
        s->spin = (s->spin + 1) & 3u;
        s->velocity[0] *= 0.85f;
        s->velocity[1] *= -0.85f;
        s->velocity[2] *= 0.85f;
        if (falling_sound_hook) falling_sound_hook(1, s->position[0], s->position[1], s->position[2]);
        // Judged on the speed after the bounce: hitting at -0.2 rebounds at 0.17 and carries on,
        // while hitting at -0.11 rebounds at about 0.094 and breaks.
        if (s->velocity[1] > -0.1f && s->velocity[1] < 0.1f) {
            // A struck structure has not moved in this step, so the transform used for the probe
            // is still its current pose.
            BreakArgs ba{s, st.t};
            hashmap_for_each(s->blocks, break_block, &ba);
            falling_free(s);
            return true;
        }
    } else {
        for (int a = 0; a < 3; a++) s->position[a] += st.step[a];
    }
    // Bit 0 of spin picks the direction about x and bit 1 the direction about y, at 75 degrees per
    // second: a spin of 2 turns x backwards and y forwards.
    s->rotation_x += (s->spin & 1u) ? 75.0f * dt : -75.0f * dt;
    s->rotation_y += (s->spin & 2u) ? 75.0f * dt : -75.0f * dt;
    return false;
}

void falling_structures_update(float dt) {
    if (!falling_structures.data) return;
    // A queue never set up holds nothing: the pop looks under the lock the worker pushes under.
    FallingStructure s;
    while (queue_try_pop(falling_ready_queue, &s)) {
        // The map may have been replaced between the worker's own check and this pop, so the
        // generation is compared once more before the structure reaches the pool.
        if (s.generation != world_map_generation()) {
            falling_free(&s);
            continue;
        }
        if (falling_sound_hook) falling_sound_hook(0, s.position[0], s.position[1], s.position[2]);
        pool_add(falling_structures, s);
    }
    // Runs after the queue is drained, so newly arrived structures take their first step in this
    // same call.
    pool_sweep(falling_structures, falling_sweep, &dt);
}
