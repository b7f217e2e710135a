// VXL maps as they come from map files and from servers. Input: two bytes giving the map's width
// and height (1..32 columns, depth 64), one byte with the number of edits, eight bytes per edit,
// then the VXL bytes. The map is decoded in order, on three threads and into a previous map of
// another size and into one of the same size; all must give the same map, and refused data must
// leave a previous map as it was. A taken map is then edited, encoded and decoded again, which
// must give the same map back; the bytes of the map read back must then encode to themselves.
#include "fuzz_util.h"
#include "voxelmap/voxelmap.h"

#include <cstdint>
#include <cstring>
#include <initializer_list>

namespace {

constexpr uint32_t DEPTH = 64;

size_t chunk_count(const VoxelMap& m) {
    return (size_t)((m.width + 15) / 16) * ((m.height + 15) / 16);
}

size_t bitmap_bytes(const VoxelMap& m) {
    return ((size_t)m.width * m.height * m.depth + 31) / 32 * sizeof(uint32_t);
}

bool empty(const VoxelMap& m) {
    return !m.solid && !m.chunks;
}

// Same sizes, same solidity and the same colour entries (capacities too when asked; without
// `alpha`, the file's unused top byte of a colour is not compared: the store keeps it as read, and
// a colour the store gives a voxel by itself, VOXEL_DEFAULT_COLOR, has none).
bool same_map(const VoxelMap& a, const VoxelMap& b, bool capacities, bool alpha = true) {
    if (a.width != b.width || a.height != b.height || a.depth != b.depth) return false;
    if (empty(a) || empty(b)) return empty(a) && empty(b);
    if (memcmp(a.solid, b.solid, bitmap_bytes(a)) != 0) return false;
    for (size_t c = 0; c < chunk_count(a); c++) {
        const VoxelMapChunk& x = a.chunks[c];
        const VoxelMapChunk& y = b.chunks[c];
        if (x.count != y.count || (capacities && x.capacity != y.capacity)) return false;
        for (uint32_t i = 0; i < x.count; i++) {
            const uint32_t mask = alpha ? 0xFFFFFFFF : 0xFFFFFF;
            if (x.entries[i].key != y.entries[i].key) return false;
            if ((x.entries[i].color & mask) != (y.entries[i].color & mask)) return false;
        }
    }
    return true;
}

void check_entries(const VoxelMap& m) {
    if (empty(m)) return;
    for (size_t c = 0; c < chunk_count(m); c++) {
        const VoxelMapChunk& k = m.chunks[c];
        FUZZ_CHECK(k.count <= k.capacity);
        for (uint32_t i = 0; i < k.count; i++) {
            if (i > 0) FUZZ_CHECK(k.entries[i - 1].key < k.entries[i].key);
            const uint32_t key = k.entries[i].key;
            const uint32_t x = key >> 8 & 0xFFF, y = key >> 20, z = key & 0xFF;
            FUZZ_CHECK(x < m.width && y < m.height && z < m.depth);
            FUZZ_CHECK((size_t)(y / 16) * ((m.width + 15) / 16) + x / 16 == c);
        }
    }
}

// The round trip keeps what the file can hold: solidity, and the colour of every voxel that
// touches air (buried voxels have no colour in a file).
void check_round_trip(const VoxelMap& edited) {
    VoxelMapBytes first{};
    voxelmap_encode(&edited, &first);
    VoxelMap back{};
    VoxelMapDecodeReport report;
    const int taken = voxelmap_create(&back, edited.width, edited.height, DEPTH, first.data, first.size, &report);
    if (!taken) fprintf(stderr, "encoded map refused: %s\n", report.reason);
    FUZZ_CHECK(taken == 1);
    FUZZ_CHECK(report.trailing == 0);
    FUZZ_CHECK(memcmp(back.solid, edited.solid, bitmap_bytes(edited)) == 0);
    for (uint32_t y = 0; y < edited.height; y++)
        for (uint32_t x = 0; x < edited.width; x++)
            for (uint32_t z = 0; z < DEPTH; z++)
                if (voxelmap_is_solid(&edited, (int)x, (int)y, (int)z) &&
                    voxelmap_is_exposed(&edited, (int)x, (int)y, (int)z) &&
                    (voxelmap_get_color(&back, (int)x, (int)y, (int)z) & 0xFFFFFF) !=
                        (voxelmap_get_color(&edited, (int)x, (int)y, (int)z) & 0xFFFFFF))
                    fuzz_fail("a surface colour changed in the round trip");
    // The same map may be written in more than one way (a voxel coloured by default has no entry
    // before the first decode and one after), but once read back the bytes are settled: encoding the
    // map read from them gives them again, and reading those gives the same map.
    VoxelMapBytes second{};
    voxelmap_encode(&back, &second);
    VoxelMap again{};
    FUZZ_CHECK(voxelmap_create(&again, edited.width, edited.height, DEPTH, second.data, second.size) == 1);
    FUZZ_CHECK(same_map(again, back, false, false));
    VoxelMapBytes third{};
    voxelmap_encode(&again, &third);
    if (third.size != second.size || memcmp(third.data, second.data, second.size) != 0) {
        size_t at = 0;
        while (at < second.size && at < third.size && second.data[at] == third.data[at])
            at++;
        fprintf(stderr, "encodings of %zu and %zu bytes differ from byte %zu:\n", second.size, third.size, at);
        for (const VoxelMapBytes* b : {&second, &third}) {
            for (size_t i = at > 16 ? at - 16 : 0; i < b->size && i < at + 32; i++)
                fprintf(stderr, "%02x ", b->data[i]);
            fprintf(stderr, "\n");
        }
        fuzz_fail("the map read back encodes to other bytes");
    }
    voxelmap_bytes_free(&third);
    voxelmap_free(&again);
    voxelmap_bytes_free(&first);
    voxelmap_bytes_free(&second);
    voxelmap_free(&back);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_quiet_log();
    if (size < 3) return 0;
    const uint32_t width = 1 + data[0] % 32, height = 1 + data[1] % 32;
    const size_t edits = data[2] % 32;
    size_t at = 3;
    const uint8_t* edit_bytes = data + at;
    const size_t edit_count = size - at >= edits * 8 ? edits : (size - at) / 8;
    at += edit_count * 8;
    const uint8_t* vxl = data + at;
    const size_t vxl_size = size - at;

    VoxelMap ordered{};
    VoxelMapDecodeReport report;
    const int taken = voxelmap_create(&ordered, width, height, DEPTH, vxl, vxl_size, &report);
    FUZZ_CHECK(memchr(report.reason, 0, sizeof report.reason) != nullptr);
    FUZZ_CHECK(taken == 0 || taken == 1);
    FUZZ_CHECK(taken ? report.reason[0] == 0 : report.reason[0] != 0);
    FUZZ_CHECK(taken ? !empty(ordered) : empty(ordered));
    check_entries(ordered);

    VoxelMap threaded{};
    FUZZ_CHECK(voxelmap_create_threaded(&threaded, width, height, DEPTH, vxl, vxl_size, 3) == taken);
    FUZZ_CHECK(same_map(ordered, threaded, false));

    // Into a map of another size (its allocations cannot be kept) and into one of the same size.
    for (uint32_t previous_width : {width % 32 + 1, width}) {
        VoxelMap previous{};
        FUZZ_CHECK(voxelmap_create(&previous, previous_width, height, DEPTH, nullptr, 0) == 1);
        voxelmap_set(&previous, 0, 0, 10, 0x123456);
        VoxelMap before{};
        FUZZ_CHECK(voxelmap_create(&before, previous_width, height, DEPTH, nullptr, 0) == 1);
        voxelmap_set(&before, 0, 0, 10, 0x123456);
        FUZZ_CHECK(voxelmap_replace(&previous, width, height, DEPTH, vxl, vxl_size, 3) == taken);
        if (taken)
            FUZZ_CHECK(same_map(previous, threaded, true));
        else
            FUZZ_CHECK(same_map(previous, before, true));
        voxelmap_free(&previous);
        voxelmap_free(&before);
    }
    voxelmap_free(&threaded);

    if (taken) {
        for (size_t i = 0; i < edit_count; i++) {
            const uint8_t* e = edit_bytes + i * 8;
            // Coordinates a little past every edge, to reach the wrap and the refusals.
            const int x = (int)(e[1] % (width + 4)) - 2, y = (int)(e[2] % (height + 4)) - 2;
            const int z = (int)(e[3] % (DEPTH + 4)) - 2;
            const uint32_t color = (uint32_t)e[4] << 16 | (uint32_t)e[5] << 8 | e[6];
            if (e[0] & 1)
                voxelmap_remove(&ordered, x, y, z);
            else
                voxelmap_set(&ordered, x, y, z, color);
        }
        check_entries(ordered);
        check_round_trip(ordered);
    }
    voxelmap_free(&ordered);
    return 0;
}
