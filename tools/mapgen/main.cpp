// cobblefort-mapgen: writes a procedural 512 x 512 x 64 VXL map.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "voxelmap/voxelmap.h"
#include "world/mapgen.h"

static int usage() {
    fprintf(stderr, "usage: cobblefort-mapgen --seed N --out FILE\n");
    return 2;
}

static bool parse_seed(const char* text, uint32_t* seed) {
    // strtoull would take "-1" and wrap it to a huge value, and would read an empty text as 0, so
    // both are refused before it runs.
    if (!*text || *text == '-') return false;
    char* end = nullptr;
    // A successful strtoull leaves errno as it was, so an old error must be cleared first.
    errno = 0;
    unsigned long long v = strtoull(text, &end, 10);
    // The wide type lets a seed over 32 bits be refused instead of cut: 4294967295 passes,
    // 4294967296 does not. *end catches trailing text such as "12x".
    if (errno || *end || v > 0xFFFFFFFFull) return false;
    *seed = (uint32_t)v;
    return true;
}

int main(int argc, char** argv) {
    uint32_t seed = 0;
    const char* out = nullptr;
    bool have_seed = false;
    for (int i = 1; i < argc; i++) {
        // An option given last, without its value, falls through to the usage text.
        if (strcmp(argv[i], "--seed") == 0 && i + 1 < argc) {
            if (!parse_seed(argv[++i], &seed)) return usage();
            have_seed = true;
        } else if (strcmp(argv[i], "--out") == 0 && i + 1 < argc && argv[i + 1][0]) {
            out = argv[++i];
        } else {
            return usage();
        }
    }
    if (!have_seed || !out) return usage();

    VoxelMap map;
    voxelmap_create(&map, 512, 512, 64, nullptr, 0);
    mapgen_generate(&map, seed);
    size_t written = voxelmap_write_file(&map, out);
    voxelmap_free(&map);
    if (!written) {
        fprintf(stderr, "cobblefort-mapgen: cannot write '%s'\n", out);
        return 1;
    }
    printf("wrote %zu bytes to %s\n", written, out);
    return 0;
}
