// What the fuzz targets share: a quiet logger and a way to stop on a broken invariant that both
// libFuzzer and the corpus replay report as a crash with its reason.
#pragma once

#include "base/log.h"

#include <cstdio>
#include <cstdlib>

// Only fatal lines are logged, to nowhere: a line costs more system calls than most inputs take
// to parse, and the targets check results, not log text.
// CF_FUZZ_LOG=1 in the environment logs everything to standard error instead (to look into a
// finding).
inline void fuzz_quiet_log() {
    if (getenv("CF_FUZZ_LOG")) {
        log_set_level(LOG_DEBUG);
        return;
    }
    static FILE* sink = fopen("/dev/null", "w");
    log_set_console(sink);
    log_set_level(LOG_FATAL);
}

// A property the target checks failed: print why and abort, so the input is kept as a finding.
[[noreturn]] inline void fuzz_fail(const char* what) {
    fprintf(stderr, "fuzz invariant broken: %s\n", what);
    abort();
}

#define FUZZ_CHECK(condition)                                                                        \
    do {                                                                                             \
        if (!(condition)) fuzz_fail(#condition);                                                     \
    } while (0)
