// The number of processors this process may run on.
#pragma once

// The processors in the process's affinity set (what a container or taskset leaves it), else the
// number the system has online; at least 1.
int cpu_count();
