// cobblefort-assetgen: builds, draws and synthesizes every model, image and sound the game loads, so
// the game folder can be assembled from our own sources alone. Same input, same bytes: the build may run it
// as often as it likes.

#include "base/log.h"
#include "images.h"
#include "models.h"
#include "sounds.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

namespace {

void print_usage(FILE* to) {
    fprintf(to, "usage: cobblefort-assetgen --out DIR [--sheet FILE.png]\n"
                "  --out DIR     write kv6/, png/, png/ui/ and wav/ with every game asset into DIR\n"
                "  --sheet FILE  also write one PNG showing all images enlarged, for review\n");
}

bool make_dirs(const std::string& dir) {
    for (const char* sub : {"kv6", "png/ui", "wav"}) {
        std::error_code ec;
        std::filesystem::create_directories(dir + "/" + sub, ec);
        if (ec) {
            log_error("could not create %s/%s: %s", dir.c_str(), sub, ec.message().c_str());
            return false;
        }
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    const char* out = nullptr;
    const char* sheet = nullptr;
    for (int i = 1; i < argc; i++) {
        if (!strcmp(argv[i], "--help") || !strcmp(argv[i], "-h")) {
            print_usage(stdout);
            return 0;
        }
        if (!strcmp(argv[i], "--out") && i + 1 < argc) {
            out = argv[++i];
        } else if (!strcmp(argv[i], "--sheet") && i + 1 < argc) {
            sheet = argv[++i];
        } else {
            print_usage(stderr);
            return 2;
        }
    }
    if (!out) {
        print_usage(stderr);
        return 2;
    }
    if (!make_dirs(out)) return 1;
    if (!models_write_all(out) || !images_write_all(out) || !sounds_write_all(out)) return 1;
    if (sheet && !images_write_contact_sheet(sheet)) return 1;
    log_info("wrote %d models, %d images and %d sounds to %s", models_count(), images_count(), sounds_count(), out);
    return 0;
}
