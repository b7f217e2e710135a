// Decoding on several threads and into a reused map must give exactly the map that decoding in order
// into fresh memory gives: the same return value, bitmap words, lists and list capacities for whole
// maps, and for truncated and hostile bytes the same refusal with the same reason, the previous map
// left as it was.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "generated_map.h"
#include "owned_map.h"
#include "voxelmap/voxelmap.h"

namespace {

using Bytes = std::vector<uint8_t>;

// An exactly sized heap copy, so that AddressSanitizer sees any read past the end.
struct HeapCopy {
    uint8_t* data;
    size_t length;
    HeapCopy(const Bytes& b, size_t n) : data((uint8_t*)malloc(n ? n : 1)), length(n) {
        if (n) memcpy(data, b.data(), n);
    }
    ~HeapCopy() { free(data); }
    HeapCopy(const HeapCopy&) = delete;
    HeapCopy& operator=(const HeapCopy&) = delete;
};

void expect_identical(const VoxelMap* a, const VoxelMap* b) {
    ASSERT_EQ(a->width, b->width);
    ASSERT_EQ(a->height, b->height);
    ASSERT_EQ(a->depth, b->depth);
    const size_t words = ((size_t)a->width * a->height * a->depth + 31) / 32;
    for (size_t w = 0; w < words; w++)
        ASSERT_EQ(a->solid[w], b->solid[w]) << "bitmap word " << w;
    const size_t chunks = (size_t)((a->width + 15) / 16) * ((a->height + 15) / 16);
    for (size_t c = 0; c < chunks; c++) {
        const VoxelMapChunk &ca = a->chunks[c], &cb = b->chunks[c];
        ASSERT_EQ(ca.count, cb.count) << "chunk " << c;
        ASSERT_EQ(ca.capacity, cb.capacity) << "chunk " << c;
        ASSERT_EQ(memcmp(ca.entries, cb.entries, ca.count * sizeof(VoxelEntry)), 0) << "chunk " << c;
    }
}

// The in-order decode into fresh memory against every other way of reaching the same map: threaded
// into fresh memory, and threaded or not into a map that held `previous` (or nothing) before. A
// refusal leaves the fresh map empty and the previous map as it was.
void expect_all_paths_agree(uint32_t w, uint32_t h, const Bytes& bytes, size_t length,
                            const Bytes& previous) {
    HeapCopy in(bytes, length);
    OwnedMap reference;
    VoxelMapDecodeReport want_report;
    const int want = voxelmap_create(&reference, w, h, 64, in.data, in.length, &want_report);
    EXPECT_EQ(want == 0, want_report.reason[0] != 0);
    auto create_previous = [&](VoxelMap* m) {
        return voxelmap_create(m, w, h, 64, previous.empty() ? nullptr : previous.data(), previous.size());
    };
    OwnedMap before;
    ASSERT_EQ(create_previous(&before), 1);
    const VoxelMap* reused_want = want ? &reference.map : &before.map;
    auto expect_report = [&](const VoxelMapDecodeReport& report) {
        EXPECT_EQ(std::string(report.reason), std::string(want_report.reason));
        EXPECT_EQ(report.trailing, want_report.trailing);
    };
    for (unsigned threads : {2u, 3u, 8u, 40u}) {
        SCOPED_TRACE(testing::Message() << threads << " threads");
        OwnedMap fresh;
        VoxelMapDecodeReport report;
        ASSERT_EQ(voxelmap_create_threaded(&fresh, w, h, 64, in.data, in.length, threads, &report), want);
        expect_report(report);
        expect_identical(&fresh.map, &reference.map);

        OwnedMap reused;
        ASSERT_EQ(create_previous(&reused), 1);
        ASSERT_EQ(voxelmap_replace(&reused, w, h, 64, in.data, in.length, threads, &report), want);
        expect_report(report);
        expect_identical(&reused.map, reused_want);
    }
    OwnedMap reused_in_order;
    ASSERT_EQ(create_previous(&reused_in_order), 1);
    VoxelMapDecodeReport report;
    ASSERT_EQ(voxelmap_replace(&reused_in_order, w, h, 64, in.data, in.length, 1, &report), want);
    expect_report(report);
    expect_identical(&reused_in_order.map, reused_want);
}

// Where column `column` starts, by a plain walk over the span headers of whole bytes.
size_t column_start(const Bytes& b, size_t column) {
    size_t p = 0;
    for (size_t c = 0; c < column; c++)
        for (;;) {
            const uint8_t n = b[p], s = b[p + 1], e = b[p + 2];
            if (n == 0) {
                p += 4 * (size_t)(e - s + 2);
                break;
            }
            p += 4 * (size_t)n;
        }
    return p;
}

TEST(VxlThreadedDecode, WholeMapsOfSeveralShapes) {
    struct Shape {
        uint32_t w, h, seed;
    };
    // One band, a last band of 5 rows, tall and narrow, and the real size.
    for (Shape s : {Shape{16, 16, 2}, Shape{40, 37, 3}, Shape{24, 300, 4}, Shape{512, 512, 1}}) {
        SCOPED_TRACE(testing::Message() << s.w << " x " << s.h);
        const Bytes bytes = generated_vxl(s.w, s.h, s.seed);
        // The previous map: another seed, so that every list held other entries and other counts.
        expect_all_paths_agree(s.w, s.h, bytes, bytes.size(), generated_vxl(s.w, s.h, s.seed + 100));
    }
}

// Every column is one span of 30 top colours (124 bytes), and every colour's first byte claims a
// span of 31 words: a header walk that starts inside the colours steps from colour to colour, a
// column at a time, and never meets the true one. The decode must still find every band.
TEST(VxlThreadedDecode, HeaderWalksThatNeverMeetTheTrueOne) {
    const uint32_t w = 64, h = 64;
    Bytes bytes;
    for (uint32_t c = 0; c < w * h; c++) {
        bytes.insert(bytes.end(), {0, 10, 39, 0});
        for (uint32_t k = 0; k < 30; k++)
            bytes.insert(bytes.end(), {31, (uint8_t)c, (uint8_t)k, 0x7F});
    }
    expect_all_paths_agree(w, h, bytes, bytes.size(), generated_vxl(w, h, 9));
    // Cut inside a band that only the walk from the start reaches.
    expect_all_paths_agree(w, h, bytes, bytes.size() - 1000, {});
}

TEST(VxlThreadedDecode, TruncatedBytesAreRefusedAsTheyAreInOrder) {
    const uint32_t w = 32, h = 70; // five bands
    const Bytes bytes = generated_vxl(w, h, 5);
    const Bytes previous = generated_vxl(w, h, 6);
    std::vector<size_t> cuts = {0, 1, 3, 4, bytes.size() - 1};
    for (size_t cut = 7; cut < bytes.size(); cut += 997)
        cuts.push_back(cut);
    for (size_t cut : cuts) {
        SCOPED_TRACE(testing::Message() << "cut at " << cut << " of " << bytes.size());
        expect_all_paths_agree(w, h, bytes, cut, previous);
    }
}

// On the real size the header walk is split: cuts inside a later stretch and in the last column,
// an impossible header late in the map, and bytes after the last column.
TEST(VxlThreadedDecode, FullSizeMapCutCorruptedAndFollowed) {
    const Bytes bytes = generated_vxl(512, 512, 1);
    const Bytes previous = generated_vxl(512, 512, 2);
    for (size_t cut : {bytes.size() * 5 / 8 + 1, bytes.size() - 3}) {
        SCOPED_TRACE(testing::Message() << "cut at " << cut << " of " << bytes.size());
        expect_all_paths_agree(512, 512, bytes, cut, previous);
    }
    for (size_t column : {(size_t)200000, (size_t)512 * 512 - 1}) {
        SCOPED_TRACE(testing::Message() << "corrupt column " << column);
        Bytes corrupt = bytes;
        corrupt[column_start(bytes, column) + 2] = 64; // top colours below the map
        HeapCopy in(corrupt, corrupt.size());
        OwnedMap m;
        VoxelMapDecodeReport report;
        ASSERT_EQ(voxelmap_create_threaded(&m, 512, 512, 64, in.data, in.length, 8, &report), 0);
        char want[96];
        snprintf(want, sizeof want, "impossible span header in column %zu, %zu", column % 512, column / 512);
        EXPECT_STREQ(report.reason, want);
        expect_all_paths_agree(512, 512, corrupt, corrupt.size(), previous);
    }
    Bytes followed = bytes;
    followed.insert(followed.end(), 5000, 0x7F);
    expect_all_paths_agree(512, 512, followed, followed.size(), previous);
}

TEST(VxlThreadedDecode, HostileBytesAreJudgedAsTheyAreInOrder) {
    uint64_t state = 0xD1B54A32D192ED03ull;
    auto next = [&]() {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return (uint32_t)state;
    };
    const uint32_t w = 16, h = 48; // three bands
    for (int round = 0; round < 60; round++) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        // Mostly short, valid-looking spans (with out-of-order, oversized and overlapping runs among
        // them) so that the bytes reach past the first band; a column ends at every n = 0.
        Bytes junk;
        const size_t spans = 500 + next() % 8000;
        for (size_t i = 0; i < spans; i++) {
            const uint8_t n = (uint8_t)(next() % 5), s = (uint8_t)(next() % 70);
            const uint8_t e = (uint8_t)(s + next() % 4 - 1), a = (uint8_t)(next() % 70);
            junk.insert(junk.end(), {n, s, e, a});
            const size_t words = n ? n - 1 : (e >= s ? e - s + 1 : 0);
            for (size_t k = 0; k < 4 * words; k++)
                junk.push_back((uint8_t)next());
        }
        expect_all_paths_agree(w, h, junk, junk.size(), {});
    }
    // A whole map with a few bytes changed: accepted where they were colours, refused where a
    // header became impossible, in whichever band that lies.
    const Bytes whole = generated_vxl(w, h, 12);
    const Bytes previous = generated_vxl(w, h, 13);
    for (int round = 0; round < 60; round++) {
        SCOPED_TRACE(testing::Message() << "changed round " << round);
        Bytes changed = whole;
        for (int k = 0; k < 1 + round % 3; k++)
            changed[next() % changed.size()] = (uint8_t)next();
        expect_all_paths_agree(w, h, changed, changed.size(), previous);
    }
}

TEST(VxlReplace, OtherSizesAndNoDataStartAfresh) {
    const Bytes big = generated_vxl(48, 48, 7);
    OwnedMap m;
    ASSERT_EQ(voxelmap_create(&m, 48, 48, 64, big.data(), big.size()), 1);
    // A flat map into the same allocations.
    ASSERT_EQ(voxelmap_replace(&m, 48, 48, 64, nullptr, 0, 4), 1);
    OwnedMap flat;
    ASSERT_EQ(voxelmap_create(&flat, 48, 48, 64, nullptr, 0), 1);
    expect_identical(&m.map, &flat.map);
    // Another size, then a size the key cannot hold, which leaves the empty map create leaves.
    const Bytes small = generated_vxl(16, 32, 8);
    ASSERT_EQ(voxelmap_replace(&m, 16, 32, 64, small.data(), small.size(), 4), 1);
    OwnedMap small_ref;
    ASSERT_EQ(voxelmap_create(&small_ref, 16, 32, 64, small.data(), small.size()), 1);
    expect_identical(&m.map, &small_ref.map);
    EXPECT_EQ(voxelmap_replace(&m, 5000, 32, 64, small.data(), small.size(), 4), 0);
    EXPECT_EQ(m.map.chunks, nullptr);
    EXPECT_EQ(m.map.solid, nullptr);
    // The empty map still takes queries and edits.
    (void)voxelmap_is_solid(&m, 0, 0, 0);
    voxelmap_set(&m, 0, 0, 0, 1);
    EXPECT_EQ(voxelmap_get_color(&m, 0, 0, 0), 0u);
}

} // namespace
