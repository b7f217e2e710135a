// What the fuzz targets share: a quiet logger and a way to stop on a broken invariant that both
// libFuzzer and the corpus replay report as a crash with its reason.
#pragma once

#include "base/log.h"

#include <cstdio>
#include <cstdlib>

// The log stays on (its formatting of hostile text is part of what is tested) but writes nowhere.
inline void fuzz_quiet_log() {
    static FILE* sink = fopen("/dev/null", "w");
    log_set_console(sink);
    log_set_level(LOG_DEBUG);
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
