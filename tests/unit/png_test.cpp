/*
 * Runs the PNG decoder over a table of byte buffers and checks both outcomes of its contract.
 * Inputs are built in memory with lodepng: a patterned 5 x 3 image, a shortened copy, headers with
 * forged dimensions, and bytes that are no PNG. A success must return the right size and pixels; a
 * failure must reset the outputs and say why.
 */
#include "format/png.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <lodepng.h>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

Bytes encode(int w, int h) {
    Bytes rgba((size_t)w * h * 4);
    // The pattern makes bytes predictable by index: byte 0 is 3, and byte 59, the last of a 5 x 3
    // image, is 416 mod 256 = 160.
    for (size_t i = 0; i < rgba.size(); i++)
        rgba[i] = (uint8_t)(i * 7 + 3);
    unsigned char* png = nullptr;
    size_t size = 0;
    EXPECT_EQ(lodepng_encode32(&png, &size, rgba.data(), (unsigned)w, (unsigned)h), 0u);
    Bytes out(png, png + size);
    free(png);
    return out;
}

void put32(Bytes& b, size_t at, uint32_t v) {
    b[at] = (uint8_t)(v >> 24);
    b[at + 1] = (uint8_t)(v >> 16);
    b[at + 2] = (uint8_t)(v >> 8);
    b[at + 3] = (uint8_t)v;
}

// A real PNG whose header is rewritten to claim other dimensions, with the header's CRC made right
// again so that only the size is wrong; padded to `length` bytes.
Bytes claiming(uint32_t w, uint32_t h, size_t length) {
    Bytes b = encode(2, 2);
    put32(b, 16, w);
    put32(b, 20, h);
    // The CRC covers the chunk type and its 13 data bytes, 17 from offset 12, so it must be
    // computed after both sizes are written.
    unsigned crc = lodepng_crc32(b.data() + 12, 17);
    put32(b, 29, crc);
    b.resize(length, 0);
    return b;
}

} // namespace

TEST(Png, DecodesWithinTheLimitAndRefusesWhatIsOutside) {
    struct Case {
        const char* what;
        Bytes bytes;
        int max_side;
        bool decodes;
        unsigned decoder_error; // 0: refused for its size (or decoded)
    };
    const Bytes small = encode(5, 3);
    ASSERT_GT(small.size(), 20u);
    Bytes cut = small;
    // Drops the 12-byte end chunk and the last 8 bytes of the chunk before it.
    cut.resize(small.size() - 20);
    // The forged dimensions need 502,511,177,728 bytes as RGBA, which wraps to just 4,096 in
    // 32-bit arithmetic.
    const Case cases[] = {
        {"a small image", small, 16, true, 0},
        {"exactly the limit", small, 5, true, 0},
        {"one pixel wider than the limit", small, 4, false, 0},
        {"a 233-byte file claiming 3,925,868,576 x 32 pixels", claiming(3925868576u, 32, 233), 16384, false, 0},
        {"a header claiming 32 x 3,925,868,576 pixels", claiming(32, 3925868576u, 233), 16384, false, 0},
        {"cut short", cut, 16, false, 1},
        {"not a PNG", Bytes(40, 'x'), 16, false, 1},
        {"no bytes", Bytes{}, 16, false, 1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // Non-null on purpose, like the -1 sizes below: the failure checks pass only if the
        // decoder overwrites them.
        uint8_t* pixels = reinterpret_cast<uint8_t*>(1);
        int w = -1, h = -1;
        PngFailure failure{};
        const bool ok = png_decode_rgba(k.bytes.data(), k.bytes.size(), k.max_side, &pixels, &w, &h, &failure);
        EXPECT_EQ(ok, k.decodes);
        if (ok) {
            ASSERT_NE(pixels, nullptr);
            EXPECT_EQ(w, 5);
            EXPECT_EQ(h, 3);
            EXPECT_EQ(pixels[0], 3);
            EXPECT_EQ(pixels[5 * 3 * 4 - 1], (uint8_t)(59 * 7 + 3));
            free(pixels);
            continue;
        }
        EXPECT_EQ(pixels, nullptr);
        EXPECT_EQ(w, 0);
        EXPECT_EQ(h, 0);
        EXPECT_STRNE(failure.text, "");
        // Used only as a flag; the exact lodepng code is not compared.
        if (k.decoder_error) {
            EXPECT_NE(failure.decoder_error, 0u) << failure.text;
        } else {
            EXPECT_EQ(failure.decoder_error, 0u) << failure.text;
            EXPECT_NE(std::string(failure.text).find("texture limit"), std::string::npos) << failure.text;
        }
    }
}
