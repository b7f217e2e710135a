#include "world/world.h"

#include <atomic>
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sys/stat.h>

#include "base/cpu.h"
#include "base/log.h"

VoxelMap world_map{};
std::shared_mutex world_map_lock;
void (*world_block_changed_hook)(int x, int y, int z) = nullptr;
void (*world_map_replaced_hook)() = nullptr;

static bool world_created = false;
// Changed only under the exclusive map lock, read by the collapse worker without it.
static std::atomic<uint32_t> map_generation{0};

static constexpr int WORLD_SIZE = 512;
static constexpr int WORLD_DEPTH = 64;

static void world_alloc_failed(const char* function, int line) {
    log_fatal_alloc(function, line, "voxelmap.cpp");
}

// Store colours are 0x00RRGGBB (plus the file's fourth byte), program colours 0x00BBGGRR.
static inline uint32_t color_from_store(uint32_t c) {
    return (c & 0xFF) << 16 | (c & 0xFF00) | (c >> 16 & 0xFF);
}
static inline uint32_t color_to_store(uint32_t c) {
    return (c & 0xFF00FF00) | (c & 0xFF) << 16 | (c >> 16 & 0xFF);
}

void world_init() {
    std::unique_lock lock(world_map_lock);
    if (world_created) return;
    voxelmap_alloc_failed_hook = world_alloc_failed;
    voxelmap_create(&world_map, WORLD_SIZE, WORLD_SIZE, WORLD_DEPTH, nullptr, 0);
    world_created = true;
}

// The store's depth of a program height. Heights from anywhere (a position far outside the map)
// may be any int; computed wide and kept just outside the map's depth, they stay outside it
// without overflowing.
static int store_depth(int y) {
    const int64_t depth = int64_t(WORLD_DEPTH) - 1 - y;
    return depth < -1 ? -1 : depth > WORLD_DEPTH ? WORLD_DEPTH : int(depth);
}

bool world_is_solid(int x, int y, int z) {
    std::shared_lock lock(world_map_lock);
    return voxelmap_is_solid(&world_map, x, z, store_depth(y));
}

uint32_t world_get_color(int x, int y, int z) {
    std::shared_lock lock(world_map_lock);
    return color_from_store(voxelmap_get_color(&world_map, x, z, store_depth(y)));
}

void world_set_block(int x, int y, int z, uint32_t color) {
    {
        std::unique_lock lock(world_map_lock);
        if (color == WORLD_REMOVE_BLOCK)
            voxelmap_remove(&world_map, x, z, store_depth(y));
        else
            voxelmap_set(&world_map, x, z, store_depth(y), color_to_store(color));
    }
    // Outside the map nothing changed, and the listeners index tables by these coordinates.
    bool inside = x >= 0 && x < WORLD_SIZE && z >= 0 && z < WORLD_SIZE && y >= 0 && y < WORLD_DEPTH;
    if (inside && world_block_changed_hook) world_block_changed_hook(x, y, z);
}

int world_load(const uint8_t* data, size_t length, char* reason, size_t reason_size) {
    VoxelMapDecodeReport report;
    int loaded;
    {
        std::unique_lock lock(world_map_lock);
        // The chunk workers wait for this lock anyway, so the decode may use every processor (the
        // decoder caps the count itself); from two on, each one shortens it.
        const unsigned threads = (unsigned)cpu_count();
        loaded =
            voxelmap_replace(&world_map, WORLD_SIZE, WORLD_SIZE, WORLD_DEPTH, data, length, threads, &report);
        if (loaded) {
            world_created = true;
            map_generation.fetch_add(1);
        }
    }
    if (!loaded) {
        if (reason && reason_size) snprintf(reason, reason_size, "%s", report.reason);
        return 0;
    }
    if (world_map_replaced_hook) world_map_replaced_hook();
    if (report.trailing)
        log_warn("The map is followed by %zu bytes that are not part of it; they are ignored",
                 report.trailing);
    if (reason && reason_size) reason[0] = 0;
    return 1;
}

// The reason an open or read failed with errno `error`, in the player's words.
static const char* file_failure(int error) {
    switch (error) {
    case ENOENT:
    case ENOTDIR:
        return "the file does not exist";
    case EACCES:
    case EPERM:
        return "the file cannot be read (no permission)";
    default:
        return strerror(error);
    }
}

int world_load_file(const char* path, char* reason, size_t reason_size) {
    auto refuse = [&](const char* text) {
        if (reason && reason_size) snprintf(reason, reason_size, "%s", text);
        return 0;
    };
    if (!path || !path[0]) return refuse("no file name given");
    FILE* file = fopen(path, "rb");
    if (!file) return refuse(file_failure(errno));
    struct stat st;
    if (fstat(fileno(file), &st) != 0) {
        const int error = errno;
        fclose(file);
        return refuse(file_failure(error));
    }
    if (S_ISDIR(st.st_mode)) {
        fclose(file);
        return refuse("it is a folder, not a map file");
    }
    if (!S_ISREG(st.st_mode)) {
        fclose(file);
        return refuse("it is not a map file");
    }
    // Longer than the longest encoding of a map: not a map, and too much to read into memory.
    VoxelMap shape{};
    shape.width = WORLD_SIZE;
    shape.height = WORLD_SIZE;
    shape.depth = WORLD_DEPTH;
    const size_t most = (size_t)WORLD_SIZE * WORLD_SIZE * voxelmap_column_max_bytes(&shape);
    if (st.st_size == 0) {
        fclose(file);
        return refuse("the file is empty");
    }
    if ((uintmax_t)st.st_size > most) {
        fclose(file);
        return refuse("the file is larger than any map");
    }
    const size_t size = (size_t)st.st_size;
    auto* data = (uint8_t*)malloc(size);
    if (!data) {
        fclose(file);
        log_fatal_alloc("world_load_file", __LINE__, "world.cpp");
    }
    const size_t got = fread(data, 1, size, file);
    const int error = ferror(file) ? errno : 0;
    fclose(file);
    if (error || got == 0) {
        free(data);
        return refuse(error ? file_failure(error) : "the file is empty");
    }
    // A file that shrank while it was read is judged by what was there.
    const int loaded = world_load(data, got, reason, reason_size);
    free(data);
    return loaded;
}

size_t world_save(const char* path) {
    std::shared_lock lock(world_map_lock);
    return voxelmap_write_file(&world_map, path);
}

uint32_t world_map_generation() { return map_generation.load(); }

bool world_remove_block_of(uint32_t generation, int x, int y, int z) {
    {
        std::unique_lock lock(world_map_lock);
        if (map_generation.load() != generation) return false;
        voxelmap_remove(&world_map, x, z, store_depth(y));
    }
    const bool inside = x >= 0 && x < WORLD_SIZE && z >= 0 && z < WORLD_SIZE && y >= 0 && y < WORLD_DEPTH;
    if (inside && world_block_changed_hook) world_block_changed_hook(x, y, z);
    return true;
}

static bool world_view_is_solid(void*, int x, int y, int z) { return world_is_solid(x, y, z); }

MapView world_map_view() { return MapView{world_view_is_solid, nullptr}; }

bool world_is_blocked(float px, float py, float pz) { return mapview_blocked(world_map_view(), px, py, pz); }

bool world_is_blocked_int(int x, int y, int z) {
    if (x < 0)
        x += WORLD_SIZE;
    else if (x >= WORLD_SIZE)
        x -= WORLD_SIZE;
    if (y < 0)
        y += WORLD_SIZE;
    else if (y >= WORLD_SIZE)
        y -= WORLD_SIZE;
    if (z < 0) return false;
    if (z == WORLD_DEPTH - 1) z = WORLD_DEPTH - 2;
    if (z > WORLD_DEPTH - 1) return true;
    std::shared_lock lock(world_map_lock);
    return voxelmap_is_solid(&world_map, x, y, z);
}

bool world_box_collides(const WorldBox& box) { return mapview_box_collides(world_map_view(), box); }

bool world_box_rests(const WorldBox& box) { return mapview_box_rests(world_map_view(), box); }
