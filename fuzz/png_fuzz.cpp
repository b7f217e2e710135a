// PNG images as they arrive from the game folder and over HTTP (news images): the header is read
// before anything is decoded, so a small file claiming a huge image must be refused without the
// allocation, and whatever decodes must be exactly width x height RGBA pixels within the limit.
#include "format/png.h"
#include "fuzz_util.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_quiet_log();
    // The first byte picks the texture limit, so small limits (and their edges) are reached too.
    const int limits[] = {4096, 1, 2, 16, 64, 256, 1024, 16384};
    int max_side = 4096;
    if (size > 0 && data[0] < 8 * 4) max_side = limits[data[0] % 8];

    uint8_t* pixels = nullptr;
    int width = -1, height = -1;
    PngFailure failure;
    memset(&failure, 0x55, sizeof failure);
    const bool ok = png_decode_rgba(data, size, max_side, &pixels, &width, &height, &failure);
    if (ok) {
        FUZZ_CHECK(pixels != nullptr);
        FUZZ_CHECK(width > 0 && height > 0 && width <= max_side && height <= max_side);
        // Every byte is touched: a buffer shorter than its size is an overflow under ASan.
        unsigned sum = 0;
        const size_t bytes = (size_t)width * (size_t)height * 4;
        for (size_t i = 0; i < bytes; i++)
            sum += pixels[i];
        (void)sum;
        free(pixels);
    } else {
        FUZZ_CHECK(pixels == nullptr && width == 0 && height == 0);
        FUZZ_CHECK(memchr(failure.text, 0, sizeof failure.text) != nullptr);
    }
    return 0;
}
