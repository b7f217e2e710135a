/*
 * Holds the pool of falling structures and frees what each record owns, reaching GPU memory only
 * through a hook.
 */
#include "world/falling.h"

#include <cstdlib>

EntityPool<FallingStructure> falling_structures;
void (*falling_gpu_release)(void* gpu) = nullptr;

void falling_init() {
    if (falling_structures.data) return;
    pool_init(falling_structures, 8);
}

void falling_free(FallingStructure* s) {
    hashmap_free(s->blocks);
    // If the renderer has already freed these arrays, both pointers must be null, or this frees
    // them twice.
    free(s->vertices);
    free(s->colours);
    s->vertices = nullptr;
    s->colours = nullptr;
    s->quad_count = 0;
    // A structure never drawn has a null gpu and skips the hook.
    if (s->gpu && falling_gpu_release) falling_gpu_release(s->gpu);
    s->gpu = nullptr;
}
