// Structures that lost their support: removed from the map in one piece by the collapse worker and
// handed to the main thread, where they fall, tumble and bounce as one rigid body until they break
// into fragments. The record and its pool live here; the renderer draws from the pool.
#pragma once

#include "base/hashmap.h"
#include "base/pool.h"

#include <cstdint>

struct FallingStructure {
    HashMap<uint32_t, uint32_t> blocks; // z << 20 | x << 8 | y to colour (0x00BBGGRR)
    float velocity[3];                  // blocks per 1/32 s
    float position[3];                  // world position of the pivot
    float pivot[3];                     // centroid of the blocks + 0.5 at the moment of collapse
    float rotation_x, rotation_y;       // degrees about x, then y
    uint32_t block_count;
    uint32_t spin; // two direction bits
    // The faces around the pivot as the worker built them: per quad four (x, y, z) float corners
    // and four RGBA colours, malloc'd. The renderer uploads them on first draw and frees them.
    float* vertices;
    uint8_t* colours;
    uint32_t quad_count;
    // The renderer's GPU copy, made on first draw; opaque here.
    void* gpu;
    // The world_map_generation of the map it fell from; on another map it is dropped.
    uint32_t generation;
};

extern EntityPool<FallingStructure> falling_structures;
// Set by the renderer: frees what `gpu` points at (GL names included). Main thread.
extern void (*falling_gpu_release)(void* gpu);

// Creates the pool (once, at start-up; later calls do nothing).
void falling_init();
// Frees a structure's block table, its face arrays and, through falling_gpu_release, its GPU copy.
void falling_free(FallingStructure* s);
