// The number of processors this process may run on.
#pragma once

// The processors in the process's affinity set (what a container or taskset leaves it), else the
// number the system has online; at least 1.
int cpu_count();

// A software GL driver starts one raster thread per processor it may use; twice as many keep the
// processors busy while some of its threads wait on memory or on each other (measured 12-15% faster
// with 4 processors). Twice `processors`, at least 1, at most CPU_RASTER_THREADS_MAX (the driver
// takes no more, and a large machine gains nothing from more).
constexpr int CPU_RASTER_THREADS_MAX = 16;
int cpu_raster_threads(int processors);
// Before the first GL context is made: sets LP_NUM_THREADS to cpu_raster_threads(cpu_count())
// unless the environment already names a count (the user's own setting wins). True when it set it.
bool cpu_suggest_raster_threads();
