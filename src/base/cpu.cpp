/*
 * Sizes a software GL driver's thread pool from the processors this process may use, passing it
 * through the environment.
 */
#include "base/cpu.h"

#include <sched.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

int cpu_count() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0) return n;
    }
    const unsigned n = std::thread::hardware_concurrency();
    return n > 0 ? (int)n : 1;
}

int cpu_raster_threads(int processors) {
    if (processors < 1) processors = 1;
    // Compared with half the maximum before doubling, so a huge count cannot overflow: 8 and 9
    // both give 16.
    if (processors > CPU_RASTER_THREADS_MAX / 2) return CPU_RASTER_THREADS_MAX;
    return 2 * processors;
}

bool cpu_suggest_raster_threads() {
    if (getenv("LP_NUM_THREADS")) return false;
    char count[16];
    snprintf(count, sizeof count, "%d", cpu_raster_threads(cpu_count()));
    return setenv("LP_NUM_THREADS", count, 0) == 0;
}
