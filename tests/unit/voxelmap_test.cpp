// The voxel store and its VXL codec: decoding against an independent reading of the format, round
// trips (of hostile columns too), the refusal of bytes that are not a whole map, the wrap seam, and
// the edit rules for colours and capacity.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "owned_map.h"
#include "voxelmap/voxelmap.h"
#include "world/mapgen.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes encode(const VoxelMap* map) {
    VoxelMapBytes bytes{};
    voxelmap_encode(map, &bytes);
    Bytes out(bytes.data, bytes.data + bytes.size);
    voxelmap_bytes_free(&bytes);
    return out;
}

// Decodes from an exactly sized heap copy, so that AddressSanitizer sees any read past the end.
int create_from(VoxelMap* map, uint32_t w, uint32_t h, uint32_t d, const uint8_t* data, size_t length) {
    auto* copy = (uint8_t*)malloc(length ? length : 1);
    if (length) memcpy(copy, data, length);
    int r = voxelmap_create(map, w, h, d, copy, length);
    free(copy);
    return r;
}

void put32(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; i++)
        b.push_back((uint8_t)(v >> (8 * i)));
}

void header(Bytes& b, int n, int s, int e, int a) {
    b.push_back((uint8_t)n);
    b.push_back((uint8_t)s);
    b.push_back((uint8_t)e);
    b.push_back((uint8_t)a);
}

const VoxelMapChunk& chunk_at(const VoxelMap* map, uint32_t x, uint32_t y) {
    return map->chunks[(y / 16) * ((map->width + 15) / 16) + x / 16];
}

bool has_entry(const VoxelMap* map, uint32_t x, uint32_t y, uint32_t z, uint32_t* color = nullptr) {
    const VoxelMapChunk& c = chunk_at(map, x, y);
    for (uint32_t i = 0; i < c.count; i++)
        if (c.entries[i].key == voxelmap_key(x, y, z)) {
            if (color) *color = c.entries[i].color;
            return true;
        }
    return false;
}

uint32_t column_entries(const VoxelMap* map, uint32_t x, uint32_t y) {
    const VoxelMapChunk& c = chunk_at(map, x, y);
    uint32_t n = 0;
    for (uint32_t i = 0; i < c.count; i++)
        n += (c.entries[i].key >> 8) == (voxelmap_key(x, y, 0) >> 8);
    return n;
}

size_t chunk_count(const VoxelMap* map) {
    return (size_t)((map->width + 15) / 16) * ((map->height + 15) / 16);
}

void expect_sorted_lists(const VoxelMap* map) {
    for (size_t c = 0; c < chunk_count(map); c++) {
        const VoxelMapChunk& ch = map->chunks[c];
        ASSERT_LE(ch.count, ch.capacity);
        for (uint32_t i = 1; i < ch.count; i++)
            ASSERT_LT(ch.entries[i - 1].key, ch.entries[i].key) << "chunk " << c;
    }
}

// Same size, same solidity, same entries with the same colours (low 24 bits: the file's fourth byte
// is not part of a colour).
void expect_same_map(const VoxelMap* a, const VoxelMap* b) {
    ASSERT_EQ(a->width, b->width);
    ASSERT_EQ(a->height, b->height);
    ASSERT_EQ(a->depth, b->depth);
    for (uint32_t y = 0; y < a->height; y++)
        for (uint32_t x = 0; x < a->width; x++)
            for (uint32_t z = 0; z < a->depth; z++)
                ASSERT_EQ(voxelmap_is_solid(a, (int)x, (int)y, (int)z),
                          voxelmap_is_solid(b, (int)x, (int)y, (int)z))
                    << x << "," << y << "," << z;
    for (size_t c = 0; c < chunk_count(a); c++) {
        const VoxelMapChunk &ca = a->chunks[c], &cb = b->chunks[c];
        ASSERT_EQ(ca.count, cb.count) << "chunk " << c;
        for (uint32_t i = 0; i < ca.count; i++) {
            ASSERT_EQ(ca.entries[i].key, cb.entries[i].key) << "chunk " << c << " entry " << i;
            ASSERT_EQ(ca.entries[i].color & 0xFFFFFF, cb.entries[i].color & 0xFFFFFF)
                << "chunk " << c << " entry " << i;
        }
    }
}

// A second, deliberately plain reading of the format: one byte of solidity and one optional colour
// per voxel, for valid files only.
struct Dense {
    uint32_t w, h, d;
    std::vector<uint8_t> solid;
    std::vector<uint8_t> colored;
    std::vector<uint32_t> color;
    std::vector<size_t> column_start; // byte offset of every column, plus the end
    size_t at(uint32_t x, uint32_t y, uint32_t z) const { return ((size_t)y * w + x) * d + z; }
};

Dense reference_decode(const Bytes& b, uint32_t w, uint32_t h, uint32_t d) {
    Dense r{w,
            h,
            d,
            std::vector<uint8_t>((size_t)w * h * d, 1),
            std::vector<uint8_t>((size_t)w * h * d, 0),
            std::vector<uint32_t>((size_t)w * h * d, 0),
            {}};
    auto word = [&](size_t p) {
        return (uint32_t)b[p] | b[p + 1] << 8 | b[p + 2] << 16 | (uint32_t)b[p + 3] << 24;
    };
    size_t p = 0;
    for (uint32_t y = 0; y < h; y++)
        for (uint32_t x = 0; x < w; x++) {
            r.column_start.push_back(p);
            for (;;) {
                int n = b[p], s = b[p + 1], e = b[p + 2], a = b[p + 3];
                for (int z = a; z < s; z++)
                    r.solid[r.at(x, y, (uint32_t)z)] = 0;
                for (int z = s; z <= e; z++) {
                    r.colored[r.at(x, y, (uint32_t)z)] = 1;
                    r.color[r.at(x, y, (uint32_t)z)] = word(p + 4 + 4 * (size_t)(z - s));
                }
                if (n == 0) {
                    p += 4 * (size_t)(e - s + 2);
                    break;
                }
                int k = n - 1 - (e - s + 1);
                int next_a = b[p + 4 * (size_t)n + 3];
                for (int i = 0; i < k; i++) {
                    uint32_t z = (uint32_t)(next_a - k + i);
                    r.colored[r.at(x, y, z)] = 1;
                    r.color[r.at(x, y, z)] = word(p + 4 + 4 * (size_t)(e - s + 1 + i));
                }
                p += 4 * (size_t)n;
            }
        }
    r.column_start.push_back(p);
    EXPECT_EQ(p, b.size());
    return r;
}

void expect_column_matches(const VoxelMap* map, const Dense& ref, uint32_t x, uint32_t y) {
    uint32_t colors = 0;
    for (uint32_t z = 0; z < ref.d; z++) {
        size_t i = ref.at(x, y, z);
        ASSERT_EQ(voxelmap_is_solid(map, (int)x, (int)y, (int)z), ref.solid[i] != 0)
            << x << "," << y << "," << z;
        uint32_t c = 0;
        bool entry = has_entry(map, x, y, z, &c);
        ASSERT_EQ(entry, ref.colored[i] != 0) << x << "," << y << "," << z;
        if (entry) {
            ASSERT_EQ(c, ref.color[i]);
        }
        colors += ref.colored[i];
    }
    ASSERT_EQ(column_entries(map, x, y), colors);
}

void generate(VoxelMap* map, uint32_t w, uint32_t h, uint32_t d, uint32_t seed) {
    ASSERT_EQ(voxelmap_create(map, w, h, d, nullptr, 0), 1);
    mapgen_generate(map, seed);
}

// ---- one column, byte for byte ----

// A column drawn as text, top (z = 0) first: '.' air, '#' solid without colour, a letter a solid voxel
// with that colour; and the bytes the encoder writes for it.
struct ColumnCase {
    const char* name;
    const char* column;
    std::vector<int> bytes; // header bytes as numbers, colours as -letter
};

uint32_t letter_color(char c) {
    return 0x7F000000u | (uint32_t)(c - 'A' + 1) * 0x0A0B0Cu;
}

Bytes case_bytes(const ColumnCase& c) {
    Bytes b;
    for (int v : c.bytes) {
        if (v < 0)
            put32(b, letter_color((char)-v));
        else
            b.push_back((uint8_t)v);
    }
    return b;
}

constexpr int C(char c) {
    return -(int)c;
}

const ColumnCase kColumns[] = {
    {"ground only", ".......A", {0, 7, 7, 0, C('A')}},
    {"hill top at the first layer", "AB##", {0, 0, 1, 0, C('A'), C('B')}},
    {"surface with interior", "..AB####", {0, 2, 3, 0, C('A'), C('B')}},
    {"overhang with top and bottom colours",
     "..AB#C..D###",
     {4, 2, 3, 0, C('A'), C('B'), C('C'), 0, 8, 8, 6, C('D')}},
    {"overhang whose underside is the only bottom run",
     ".A##BC...D##",
     {4, 1, 1, 0, C('A'), C('B'), C('C'), 0, 9, 9, 6, C('D')}},
    {"lone voxel above the ground", ".A..B###", {2, 1, 1, 0, C('A'), 0, 4, 4, 2, C('B')}},
    {"stacked lone voxels", "A.B.C.D#", {2, 0, 0, 0, C('A'), 2, 2, 2, 1, C('B'),
                                         2, 4, 4, 3, C('C'), 0, 6, 6, 5, C('D')}},
    {"coloured voxel hidden inside solid", "..A##B####", {3, 2, 2, 0, C('A'), C('B'), 0, 6, 5, 6}},
    {"coloured voxels down to the bottom", "..A#BC", {2, 2, 2, 0, C('A'), 0, 4, 5, 4, C('B'), C('C')}},
    {"cave with coloured ceiling and floor",
     "AB#C..DE##",
     {4, 0, 1, 0, C('A'), C('B'), C('C'), 0, 6, 7, 4, C('D'), C('E')}},
};

class ColumnTest : public ::testing::TestWithParam<ColumnCase> {};

TEST_P(ColumnTest, DecodesAsDrawnAndEncodesToTheSameBytes) {
    const ColumnCase& c = GetParam();
    const uint32_t depth = (uint32_t)strlen(c.column);
    Bytes bytes = case_bytes(c);
    OwnedMap m;
    ASSERT_EQ(create_from(&m, 1, 1, depth, bytes.data(), bytes.size()), 1);
    for (uint32_t z = 0; z < depth; z++) {
        char want = c.column[z];
        SCOPED_TRACE(testing::Message() << "z = " << z);
        EXPECT_EQ(voxelmap_is_solid(&m, 0, 0, (int)z), want != '.');
        uint32_t color = 0;
        EXPECT_EQ(has_entry(&m, 0, 0, z, &color), want >= 'A' && want <= 'Z');
        if (want >= 'A' && want <= 'Z') {
            EXPECT_EQ(color, letter_color(want));
        }
        EXPECT_EQ(voxelmap_get_color(&m, 0, 0, (int)z), want == '.'   ? 0u
                                                        : want == '#' ? VOXEL_DEFAULT_COLOR
                                                                      : letter_color(want));
    }
    EXPECT_EQ(encode(&m), bytes);
}

INSTANTIATE_TEST_SUITE_P(Vxl, ColumnTest, ::testing::ValuesIn(kColumns),
                         [](const testing::TestParamInfo<ColumnCase>& info) {
                             std::string n = info.param.name;
                             for (char& ch : n)
                                 if (!isalnum((unsigned char)ch)) ch = '_';
                             return n;
                         });

TEST(VxlDecode, KeepsTheFourthColourByteAndTheEncoderWrites7F) {
    Bytes b;
    header(b, 0, 3, 3, 0);
    put32(b, 0x12ABCDEF);
    OwnedMap m;
    ASSERT_EQ(create_from(&m, 1, 1, 8, b.data(), b.size()), 1);
    EXPECT_EQ(voxelmap_get_color(&m, 0, 0, 3), 0x12ABCDEFu);
    Bytes out = encode(&m);
    ASSERT_EQ(out.size(), 8u);
    EXPECT_EQ(out[4], 0xEF); // blue, green, red, then 0x7F
    EXPECT_EQ(out[5], 0xCD);
    EXPECT_EQ(out[6], 0xAB);
    EXPECT_EQ(out[7], 0x7F);
}

TEST(VxlEncode, ColumnByColumnMatchesTheWholeMap) {
    OwnedMap m;
    generate(&m, 32, 32, 64, 5);
    Bytes whole = encode(&m);
    Bytes joined;
    std::vector<uint8_t> column(voxelmap_column_max_bytes(&m));
    uint32_t cursors[2] = {0, 0};
    for (uint32_t y = 0; y < 32; y++) {
        if (y % 16 == 0) cursors[0] = cursors[1] = 0;
        for (uint32_t x = 0; x < 32; x++) {
            size_t n = voxelmap_encode_column(&m, x, y, &cursors[x / 16], column.data());
            ASSERT_LE(n, column.size());
            joined.insert(joined.end(), column.begin(), column.begin() + (long)n);
        }
    }
    EXPECT_EQ(joined, whole);
}

// ---- generated maps ----

TEST(VxlRoundTrip, GeneratedMapsAtSeveralSizes) {
    struct Size {
        uint32_t w, h, d, seed;
    } sizes[] = {{64, 64, 64, 1}, {48, 80, 64, 2}, {40, 24, 32, 3}, {33, 17, 13, 4}};
    for (const Size& s : sizes) {
        SCOPED_TRACE(testing::Message() << s.w << "x" << s.h << "x" << s.d);
        OwnedMap original;
        generate(&original, s.w, s.h, s.d, s.seed);
        expect_sorted_lists(&original);
        Bytes first = encode(&original);
        Dense ref = reference_decode(first, s.w, s.h, s.d);
        OwnedMap decoded;
        ASSERT_EQ(create_from(&decoded, s.w, s.h, s.d, first.data(), first.size()), 1);
        expect_same_map(&original, &decoded);
        for (uint32_t y = 0; y < s.h; y++)
            for (uint32_t x = 0; x < s.w; x++)
                expect_column_matches(&decoded, ref, x, y);
        EXPECT_EQ(encode(&decoded), first); // the encoder's fixed point
    }
}

TEST(VxlRoundTrip, FullSizeDemoMap) {
    OwnedMap original;
    generate(&original, 512, 512, 64, 1);
    Bytes first = encode(&original);
    OwnedMap decoded;
    ASSERT_EQ(create_from(&decoded, 512, 512, 64, first.data(), first.size()), 1);
    expect_same_map(&original, &decoded);
    EXPECT_EQ(encode(&decoded), first);

    // What the generator promises: several spans per column somewhere, water at the bottom, heights
    // between about 20 and 62.
    Dense ref = reference_decode(first, 512, 512, 64);
    size_t multi_span = 0, water = 0, high = 0;
    for (uint32_t y = 0; y < 512; y++)
        for (uint32_t x = 0; x < 512; x++) {
            int runs = 0;
            for (uint32_t z = 1; z < 64; z++)
                runs += ref.solid[ref.at(x, y, z)] && !ref.solid[ref.at(x, y, z - 1)];
            multi_span += runs > 1;
            water += !ref.solid[ref.at(x, y, 62)];
            high += ref.solid[ref.at(x, y, 24)];
        }
    EXPECT_GT(multi_span, 1000u);
    EXPECT_GT(water, 5000u);
    EXPECT_GT(high, 1000u);
    EXPECT_GT(first.size(), 2000000u);
}

TEST(Mapgen, SameSeedSameMapOtherSeedOtherMap) {
    OwnedMap a, b, c;
    generate(&a, 64, 64, 64, 9);
    generate(&b, 64, 64, 64, 9);
    generate(&c, 64, 64, 64, 10);
    EXPECT_EQ(encode(&a), encode(&b));
    EXPECT_NE(encode(&a), encode(&c));
}

// ---- bytes that are not a whole map ----

// A map that a refused decode must leave exactly as it was.
Bytes previous_map_bytes(uint32_t w, uint32_t h, uint32_t d) {
    OwnedMap m;
    generate(&m, w, h, d, 11);
    return encode(&m);
}

// Decodes `data` fresh (in order and on threads) and into a map that held another one; every way
// must give `want` and the same reason, and a refusal must leave the previous map as it was.
void expect_refusal(uint32_t w, uint32_t h, uint32_t d, const Bytes& data, const std::string& want) {
    const Bytes before = previous_map_bytes(w, h, d);
    for (unsigned threads : {1u, 4u}) {
        SCOPED_TRACE(testing::Message() << threads << " threads");
        auto* copy = (uint8_t*)malloc(data.empty() ? 1 : data.size());
        if (!data.empty()) memcpy(copy, data.data(), data.size());
        OwnedMap fresh;
        VoxelMapDecodeReport report;
        EXPECT_EQ(voxelmap_create_threaded(&fresh, w, h, d, copy, data.size(), threads, &report), 0);
        EXPECT_EQ(std::string(report.reason), want);
        EXPECT_EQ(fresh.map.solid, nullptr);
        EXPECT_EQ(fresh.map.chunks, nullptr);

        OwnedMap previous;
        ASSERT_EQ(create_from(&previous, w, h, d, before.data(), before.size()), 1);
        report = VoxelMapDecodeReport{};
        EXPECT_EQ(voxelmap_replace(&previous, w, h, d, copy, data.size(), threads, &report), 0);
        EXPECT_EQ(std::string(report.reason), want);
        EXPECT_EQ(encode(&previous), before);
        // A previous map of another size stays too.
        OwnedMap other;
        ASSERT_EQ(voxelmap_create(&other, 16, 16, 64, nullptr, 0), 1);
        const Bytes other_before = encode(&other);
        EXPECT_EQ(voxelmap_replace(&other, w, h, d, copy, data.size(), threads, nullptr), 0);
        EXPECT_EQ(other.map.width, 16u);
        EXPECT_EQ(encode(&other), other_before);
        free(copy);
    }
}

Bytes text_bytes(const char* text) {
    return Bytes(text, text + strlen(text));
}

TEST(VxlRefusal, HostileInputsAreRefusedWithTheirReason) {
    // One whole column of a 2 x 1 map: air down to z 5, then a coloured voxel and solid ground.
    Bytes good;
    header(good, 0, 5, 5, 0);
    put32(good, 0x7F102030);
    struct Case {
        const char* name;
        Bytes bytes;
        const char* reason;
    };
    auto spans = [](std::initializer_list<std::array<int, 4>> headers, int colours_after_each = 0) {
        Bytes b;
        for (const auto& h : headers) {
            header(b, h[0], h[1], h[2], h[3]);
            for (int i = 0; i < colours_after_each; i++)
                put32(b, 0x7F000000u + (uint32_t)i);
        }
        return b;
    };
    auto then = [](Bytes a, const Bytes& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const Bytes png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 0x0D, 'I', 'H',  'D',  'R',
                       0,    0,   1,   0,   0,    0,    1,    0,    8, 6, 0, 0,    0,   0x1F, 0x15, 0xC4};
    Bytes two_colours_two_words; // N = 2 while the header asks for two top colours
    header(two_colours_two_words, 2, 3, 4, 0);
    put32(two_colours_two_words, 1);
    put32(two_colours_two_words, 2);
    header(two_colours_two_words, 0, 6, 6, 6);
    put32(two_colours_two_words, 3);
    Bytes bottom_over_top; // bottom colours that would lie on the span's own top colours
    header(bottom_over_top, 4, 2, 3, 0);
    for (uint32_t i = 0; i < 3; i++)
        put32(bottom_over_top, 0x7F0000A0u + i);
    header(bottom_over_top, 0, 7, 7, 4);
    put32(bottom_over_top, 0x7F0000C0);
    const Case cases[] = {
        {"empty", {}, "the map is empty"},
        {"png file", png, "impossible span header in column 0, 0"},
        {"text file", text_bytes("; Cobblefort settings\nname = Deuce\n"),
         "impossible span header in column 0, 0"},
        {"three bytes", {0, 5, 5}, "the map ends in column 0, 0, before its last column"},
        {"header without its colour", spans({{0, 5, 5, 0}}),
         "the map ends in column 0, 0, before its last column"},
        {"first column only", good, "the map ends in column 1, 0, before its last column"},
        {"inside the last column", then(good, Bytes(good.begin(), good.end() - 1)),
         "the map ends in column 1, 0, before its last column"},
        {"next span header missing", then(good, spans({{2, 3, 3, 0}}, 1)),
         "the map ends in column 1, 0, before its last column"},
        {"top colours backwards", then(good, spans({{0, 5, 2, 1}})), "impossible span header in column 1, 0"},
        {"no colours at the top layer", then(good, spans({{0, 0, 255, 0}})),
         "impossible span header in column 1, 0"},
        {"top colours below the map", then(good, spans({{0, 14, 16, 0}}, 3)),
         "impossible span header in column 1, 0"},
        {"air run below its end", then(good, spans({{0, 3, 3, 4}}, 1)),
         "impossible span header in column 1, 0"},
        {"air start below the map", then(good, spans({{0, 16, 15, 17}})),
         "impossible span header in column 1, 0"},
        {"span shorter than its top colours", then(good, two_colours_two_words),
         "impossible span header in column 1, 0"},
        {"bottom colours over the top colours", then(good, bottom_over_top),
         "impossible span header in column 1, 0"},
        {"next air run above this span", then(good, spans({{1, 6, 5, 0}, {0, 6, 6, 3}}, 0)),
         "impossible span header in column 1, 0"},
        {"spans of no voxels", then(good, spans({{1, 4, 3, 0}, {1, 4, 3, 4}, {1, 4, 3, 4}, {0, 9, 8, 4}})),
         "impossible span header in column 1, 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expect_refusal(2, 1, 16, c.bytes, c.reason);
    }
}

TEST(VxlRefusal, TrailingBytesAreTakenAndCounted) {
    Bytes map = previous_map_bytes(20, 18, 64);
    Bytes longer = map;
    for (uint8_t v : text_bytes("and then some words"))
        longer.push_back(v);
    for (unsigned threads : {1u, 4u}) {
        OwnedMap m;
        VoxelMapDecodeReport report;
        ASSERT_EQ(voxelmap_create_threaded(&m, 20, 18, 64, longer.data(), longer.size(), threads, &report),
                  1);
        EXPECT_STREQ(report.reason, "");
        EXPECT_EQ(report.trailing, longer.size() - map.size());
        EXPECT_EQ(encode(&m), map);
        ASSERT_EQ(voxelmap_replace(&m, 20, 18, 64, map.data(), map.size(), threads, &report), 1);
        EXPECT_EQ(report.trailing, 0u);
    }
}

TEST(VxlRefusal, TruncationAnywhereIsRefusedAndNamesTheBrokenColumn) {
    const uint32_t w = 24, h = 20;
    for (uint32_t d : {64u, 24u}) {
        SCOPED_TRACE(testing::Message() << "depth " << d);
        OwnedMap generated;
        generate(&generated, w, h, d, 7);
        const Bytes bytes = encode(&generated);
        const Dense ref = reference_decode(bytes, w, h, d);
        OwnedMap previous;
        generate(&previous, w, h, d, 8);
        const Bytes before = encode(&previous);
        for (size_t cut = 0; cut < bytes.size(); cut += cut < 700 || cut + 200 > bytes.size() ? 1 : 7) {
            SCOPED_TRACE(testing::Message() << "cut at " << cut << " of " << bytes.size());
            size_t broken = 0; // the first column not wholly inside the prefix
            while (ref.column_start[broken + 1] <= cut)
                broken++;
            char want[96];
            if (cut == 0)
                snprintf(want, sizeof want, "the map is empty");
            else
                snprintf(want, sizeof want, "the map ends in column %zu, %zu, before its last column",
                         broken % w, broken / w);
            OwnedMap m;
            VoxelMapDecodeReport report;
            ASSERT_EQ(create_from(&m, w, h, d, bytes.data(), cut), 0);
            auto* copy = (uint8_t*)malloc(cut ? cut : 1);
            memcpy(copy, bytes.data(), cut);
            ASSERT_EQ(voxelmap_replace(&previous, w, h, d, copy, cut, 1, &report), 0);
            free(copy);
            ASSERT_STREQ(report.reason, want);
            if (cut % 61 == 0) {
                ASSERT_EQ(encode(&previous), before);
            }
        }
        ASSERT_EQ(encode(&previous), before);
    }
}

// Noise, and noise shaped like span headers, is never a map of 256 columns; reading it stays inside
// the bytes and leaves the previous map alone.
TEST(VxlRefusal, GarbageNeverReadsOutOfBoundsAndLeavesThePreviousMap) {
    uint64_t state = 0x9E3779B97F4A7C15ull;
    auto next = [&]() {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return (uint32_t)state;
    };
    const uint32_t depths[] = {64, 13};
    for (int round = 0; round < 400; round++) {
        uint32_t depth = depths[round % 2];
        Bytes junk(next() % 3000);
        for (uint8_t& v : junk)
            v = (uint8_t)next();
        // Half the rounds use small span headers, which walk further than uniform noise does.
        if (round % 4 < 2)
            for (size_t i = 0; i + 3 < junk.size(); i += 4 * (1 + next() % 3)) {
                junk[i] = (uint8_t)(next() % 4);
                junk[i + 1] = (uint8_t)(next() % (depth + 4));
                junk[i + 2] = (uint8_t)(junk[i + 1] + next() % 3 - 1);
                junk[i + 3] = (uint8_t)(junk[i + 1] - next() % 3);
            }
        OwnedMap m;
        generate(&m, 16, 16, depth, 3);
        const Bytes before = encode(&m);
        auto* copy = (uint8_t*)malloc(junk.empty() ? 1 : junk.size());
        if (!junk.empty()) memcpy(copy, junk.data(), junk.size());
        VoxelMapDecodeReport report;
        const int r = voxelmap_replace(&m, 16, 16, depth, copy, junk.size(), 1, &report);
        free(copy);
        ASSERT_EQ(r, 0) << "round " << round;
        ASSERT_NE(report.reason[0], 0) << "round " << round;
        ASSERT_EQ(encode(&m), before) << "round " << round;
    }
}

// ---- saving what a hostile file left ----

// Every voxel's solidity and the colour the store reports for it.
void expect_same_voxels(const VoxelMap* a, const VoxelMap* b) {
    for (uint32_t y = 0; y < a->height; y++)
        for (uint32_t x = 0; x < a->width; x++)
            for (uint32_t z = 0; z < a->depth; z++) {
                ASSERT_EQ(voxelmap_is_solid(a, (int)x, (int)y, (int)z),
                          voxelmap_is_solid(b, (int)x, (int)y, (int)z))
                    << x << "," << y << "," << z;
                ASSERT_EQ(voxelmap_get_color(a, (int)x, (int)y, (int)z) & 0xFFFFFF,
                          voxelmap_get_color(b, (int)x, (int)y, (int)z) & 0xFFFFFF)
                    << x << "," << y << "," << z;
            }
}

// Saves the map and loads the file again: the same voxels. From the second save on the bytes stay
// the same (the first load may add the wrap seam's colours).
void expect_round_trip(const VoxelMap* map) {
    const Bytes saved = encode(map);
    OwnedMap reread;
    ASSERT_EQ(create_from(&reread, map->width, map->height, map->depth, saved.data(), saved.size()), 1);
    expect_same_voxels(map, &reread.map);
    const Bytes again = encode(&reread);
    OwnedMap third;
    ASSERT_EQ(create_from(&third, map->width, map->height, map->depth, again.data(), again.size()), 1);
    EXPECT_EQ(encode(&third), again);
}

TEST(VxlRoundTrip, ColumnsWithUncolouredVoxelsNextToAir) {
    struct Case {
        const char* name;
        std::vector<int> bytes; // header bytes as numbers, colours as -letter
        const char* column;     // as it decodes, top first: '.' air, '#' solid without colour
    } cases[] = {
        // Air at 41, z 42 solid without colour under it, z 43 coloured.
        {"uncoloured voxel under an air gap",
         {2, 40, 40, 0, C('A'), 1, 42, 41, 41, 0, 43, 43, 43, C('B')},
         "........................................A.#B####################"},
        {"uncoloured voxel over an air gap", {2, 2, 2, 0, C('A'), 0, 6, 6, 4, C('B')}, "..A#..B#"},
        {"uncoloured voxels at the top layer", {0, 3, 3, 2, C('A')}, "##.A####"},
        {"uncoloured floating voxel", {1, 2, 1, 0, 0, 5, 5, 3, C('A')}, "..#..A##"},
        {"air down to the bottom", {0, 8, 7, 0}, "........"},
        {"air under a coloured roof", {0, 0, 0, 0, C('A')}, "A#######"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const uint32_t depth = (uint32_t)strlen(c.column);
        Bytes bytes = case_bytes(ColumnCase{c.name, "", c.bytes});
        OwnedMap m;
        VoxelMapDecodeReport report;
        ASSERT_EQ(voxelmap_create(&m, 1, 1, depth, bytes.data(), bytes.size(), &report), 1) << report.reason;
        for (uint32_t z = 0; z < depth; z++)
            ASSERT_EQ(voxelmap_is_solid(&m, 0, 0, (int)z), c.column[z] != '.') << z;
        expect_round_trip(&m.map);
    }
}

TEST(VxlRoundTrip, BitmapsWrittenWithoutColours) {
    // Random solidity set behind the lists' back (the bottom layer too), a few coloured voxels set
    // the ordinary way: every exposed voxel that has no entry must still come back solid.
    uint64_t state = 0x2545F4914F6CDD1Dull;
    auto next = [&]() {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return (uint32_t)state;
    };
    for (uint32_t depth : {64u, 20u}) {
        SCOPED_TRACE(testing::Message() << "depth " << depth);
        for (int round = 0; round < 6; round++) {
            OwnedMap m;
            ASSERT_EQ(voxelmap_create(&m, 16, 16, depth, nullptr, 0), 1);
            const uint32_t air_in = 2 + next() % 6; // one voxel in air_in is air
            for (uint32_t y = 0; y < 16; y++)
                for (uint32_t x = 0; x < 16; x++)
                    for (uint32_t z = 0; z < depth; z++)
                        voxelmap_set_solid_raw(&m, x, y, z, next() % air_in != 0);
            for (int i = 0; i < 100; i++)
                voxelmap_set(&m, (int)(next() % 16), (int)(next() % 16), (int)(next() % depth),
                             next() & 0xFFFFFF);
            expect_round_trip(&m.map);
        }
    }
}

// ---- the wrap seam ----

// Columns that are solid from height[x][y] down, with one top colour each and nothing else.
Bytes terrain_file(uint32_t w, uint32_t h, const std::vector<int>& height) {
    Bytes b;
    for (uint32_t y = 0; y < h; y++)
        for (uint32_t x = 0; x < w; x++) {
            int t = height[y * w + x];
            header(b, 0, t, t, 0);
            put32(b, 0x7F000000u | (x << 8) | y);
        }
    return b;
}

// Depth 64 compares whole columns, other depths voxel by voxel; both must find the same voxels.
TEST(VxlDecode, SeamVoxelsGetTheDefaultColourAndNothingElseDoes) {
    for (const uint32_t d : {16u, 64u}) {
        SCOPED_TRACE(d);
        const uint32_t w = 32, h = 32;
        std::vector<int> height(w * h, 8);
        for (uint32_t y = 0; y < h; y++)
            height[y * w + 0] = 3; // x = 0 stands above x = 31
        for (uint32_t x = 1; x < w; x++)
            height[(h - 1) * w + x] = 5; // y = 31 stands above y = 0
        height[(h - 1) * w + 0] = 6;     // the corner (0, 0) now stands above both of its seam partners
        height[5 * w + 10] = 2;          // an inner column, not on a seam
        Bytes b = terrain_file(w, h, height);
        OwnedMap m;
        ASSERT_EQ(create_from(&m, w, h, d, b.data(), b.size()), 1);
        expect_sorted_lists(&m);

        for (uint32_t y = 1; y < h - 1; y++)
            for (uint32_t z = 0; z < d; z++) {
                uint32_t color = 0;
                bool entry = has_entry(&m, 0, y, z, &color);
                EXPECT_EQ(entry, z >= 3 && z < 8) << y << "," << z;
                if (entry) {
                    // The file's colour stays on the top voxel; the rest get the default.
                    EXPECT_EQ(color, z == 3 ? 0x7F000000u | y : VOXEL_DEFAULT_COLOR) << y << "," << z;
                }
            }
        for (uint32_t x = 1; x < w; x++)
            for (uint32_t z = 0; z < d; z++) {
                bool entry = has_entry(&m, x, h - 1, z);
                EXPECT_EQ(entry, z >= 5 && z < 8) << x << "," << z;
                EXPECT_EQ(has_entry(&m, x, 0, z), z == 8) << x << "," << z;
            }
        // The exposed sides of the inner column carry no entry; they read the default colour anyway.
        EXPECT_EQ(column_entries(&m, 10, 5), 1u);
        EXPECT_EQ(voxelmap_get_color(&m, 10, 5, 4), VOXEL_DEFAULT_COLOR);
        // The corner (0, 0) is found by both seams and still gets one entry per voxel.
        EXPECT_EQ(column_entries(&m, 0, 0), 5u);

        // Total: the file's one colour per column plus the seam voxels, nothing more.
        size_t total = 0;
        for (size_t c = 0; c < chunk_count(&m); c++)
            total += m.map.chunks[c].count;
        EXPECT_EQ(total, (size_t)w * h + (h - 2) * 4 + (w - 1) * 2 + 4);
    }
}

TEST(VxlDecode, EdgeFacingAirAcrossTheSeamOnTheFullSizeMap) {
    std::vector<int> height(512 * 512, 40);
    for (uint32_t y = 0; y < 512; y++)
        height[y * 512 + 511] = 63;
    Bytes b = terrain_file(512, 512, height);
    OwnedMap m;
    ASSERT_EQ(create_from(&m, 512, 512, 64, b.data(), b.size()), 1);
    uint32_t color = 0;
    ASSERT_TRUE(has_entry(&m, 0, 100, 50, &color));
    EXPECT_EQ(color, VOXEL_DEFAULT_COLOR);
    EXPECT_FALSE(has_entry(&m, 1, 100, 50));
    EXPECT_EQ(column_entries(&m, 0, 100), 23u);
}

// ---- store operations ----

TEST(VoxelMap, FlatMapHasOneColouredBottomVoxelPerColumnAndSurvivesSaving) {
    OwnedMap m;
    ASSERT_EQ(voxelmap_create(&m, 40, 24, 64, nullptr, 0), 1);
    for (uint32_t y = 0; y < 24; y++)
        for (uint32_t x = 0; x < 40; x++) {
            for (int z = 0; z < 63; z++)
                ASSERT_FALSE(voxelmap_is_solid(&m, (int)x, (int)y, z));
            ASSERT_TRUE(voxelmap_is_solid(&m, (int)x, (int)y, 63));
            uint32_t color = 0;
            ASSERT_TRUE(has_entry(&m, x, y, 63, &color));
            ASSERT_EQ(color, VOXEL_DEFAULT_COLOR);
            ASSERT_EQ(column_entries(&m, x, y), 1u);
        }
    char path[] = "/tmp/voxelmap_test_XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    size_t written = voxelmap_write_file(&m, path);
    EXPECT_EQ(written, (size_t)40 * 24 * 8);
    Bytes file(written + 16);
    FILE* f = fopen(path, "rb");
    ASSERT_NE(f, nullptr);
    file.resize(fread(file.data(), 1, file.size(), f));
    fclose(f);
    unlink(path);
    EXPECT_EQ(file, encode(&m));
    OwnedMap reread;
    ASSERT_EQ(create_from(&reread, 40, 24, 64, file.data(), file.size()), 1);
    expect_same_map(&m, &reread);
}

TEST(VoxelMap, WriteFileFailuresReturnZero) {
    OwnedMap m;
    voxelmap_create(&m, 16, 16, 64, nullptr, 0);
    EXPECT_EQ(voxelmap_write_file(&m, nullptr), 0u);
    EXPECT_EQ(voxelmap_write_file(nullptr, "/tmp/voxelmap_never_written.vxl"), 0u);
    EXPECT_EQ(voxelmap_write_file(&m, "/nonexistent-dir/x.vxl"), 0u);
    EXPECT_EQ(voxelmap_write_file(&m, "/dev/full"), 0u); // the writes fail, not the open
}

TEST(VoxelMap, SolidityOutsideTheMap) {
    OwnedMap m;
    voxelmap_create(&m, 32, 16, 64, nullptr, 0);
    voxelmap_set(&m, 31, 15, 10, 1);
    EXPECT_FALSE(voxelmap_is_solid(&m, 5, 5, -1));   // above the map is air
    EXPECT_TRUE(voxelmap_is_solid(&m, 5, 5, 64));    // below it solid
    EXPECT_TRUE(voxelmap_is_solid(&m, -1, 15, 10));  // x = -1 reads x = 31
    EXPECT_TRUE(voxelmap_is_solid(&m, 31, -1, 10));  // y = -1 reads y = 15
    EXPECT_TRUE(voxelmap_is_solid(&m, -33, 31, 10)); // further out it keeps wrapping
    EXPECT_FALSE(voxelmap_is_solid(&m, 0, 15, 10));
    EXPECT_TRUE(voxelmap_is_solid(nullptr, 1, 1, 1));
    EXPECT_FALSE(voxelmap_is_solid(nullptr, 1, 1, -1));
    // Colours do not wrap.
    EXPECT_EQ(voxelmap_get_color(&m, 31, 15, 10), 1u);
    EXPECT_EQ(voxelmap_get_color(&m, -1, 15, 10), 0u);
    EXPECT_EQ(voxelmap_get_color(&m, 32, 15, 10), 0u);
    EXPECT_EQ(voxelmap_get_color(&m, 31, 15, 64), 0u);
    EXPECT_EQ(voxelmap_get_color(&m, 31, 15, 9), 0u); // air
}

TEST(VoxelMap, EditsOutsideTheMapAndOfTheBottomLayerAreIgnored) {
    OwnedMap m;
    voxelmap_create(&m, 16, 16, 64, nullptr, 0);
    Bytes before = encode(&m);
    voxelmap_set(&m, 16, 0, 10, 5);
    voxelmap_set(&m, -1, 0, 10, 5);
    voxelmap_set(&m, 0, 16, 10, 5);
    voxelmap_set(&m, 0, 0, 64, 5);
    voxelmap_set(&m, 0, 0, -1, 5);
    voxelmap_remove(&m, 3, 3, 63); // the bottom layer stays
    voxelmap_remove(&m, 3, 3, 64);
    voxelmap_remove(&m, -1, 3, 63);
    EXPECT_EQ(encode(&m), before);
    voxelmap_set(&m, 3, 3, 63, 0x00ABCDEF); // setting it works
    EXPECT_EQ(voxelmap_get_color(&m, 3, 3, 63), 0x00ABCDEFu);
}

TEST(VoxelMap, EntriesFollowExposure) {
    OwnedMap m;
    voxelmap_create(&m, 16, 16, 64, nullptr, 0);
    // A 3 x 3 x 3 cube resting on the ground: its centre is hidden and gets no entry.
    for (int x = 4; x < 7; x++)
        for (int y = 4; y < 7; y++)
            for (int z = 60; z < 63; z++)
                voxelmap_set(&m, x, y, z, 0x00112233);
    EXPECT_FALSE(has_entry(&m, 5, 5, 61));
    EXPECT_EQ(voxelmap_get_color(&m, 5, 5, 61), VOXEL_DEFAULT_COLOR) << "a hidden voxel shows no colour";
    EXPECT_FALSE(has_entry(&m, 5, 5, 63)); // covered ground leaves the list
    EXPECT_TRUE(has_entry(&m, 4, 5, 61));

    // Removing a face voxel uncovers the centre, which gets its own colour back.
    voxelmap_remove(&m, 4, 5, 61);
    uint32_t color = 0;
    ASSERT_TRUE(has_entry(&m, 5, 5, 61, &color));
    EXPECT_EQ(color, 0x00112233u);
    EXPECT_FALSE(has_entry(&m, 4, 5, 61));
    EXPECT_FALSE(voxelmap_is_solid(&m, 4, 5, 61));
    // Exposed neighbours keep their own colour.
    EXPECT_EQ(voxelmap_get_color(&m, 4, 4, 61), 0x00112233u);

    // Filling the hole again hides the centre and drops its entry.
    voxelmap_set(&m, 4, 5, 61, 0x00445566);
    EXPECT_FALSE(has_entry(&m, 5, 5, 61));
    EXPECT_EQ(voxelmap_get_color(&m, 4, 5, 61), 0x00445566u);

    // Setting a hidden voxel writes no entry; the colour is kept for its uncovering.
    voxelmap_set(&m, 5, 5, 61, 0x00778899);
    EXPECT_FALSE(has_entry(&m, 5, 5, 61));
    voxelmap_remove(&m, 4, 5, 61);
    ASSERT_TRUE(has_entry(&m, 5, 5, 61, &color));
    EXPECT_EQ(color, 0x00778899u);
    expect_sorted_lists(&m);
}

// Building over a coloured surface voxel and taking the cover away again gives the voxel its
// colour back, as servers keep it, while the VXL written meanwhile is exactly what the format
// stores (surface colours only). A hidden voxel of a decoded map has no colour of its own and is
// uncovered in the default colour.
TEST(VoxelMap, ACoveredVoxelKeepsItsColourAndTheFileStaysTheFormats) {
    constexpr uint32_t RED = 0x00FF0000, BLUE = 0x000000FF;
    const int cover[5][3] = {{4, 5, 62}, {6, 5, 62}, {5, 4, 62}, {5, 6, 62}, {5, 5, 61}};
    OwnedMap built, shaped;
    voxelmap_create(&built, 16, 16, 64, nullptr, 0);
    voxelmap_create(&shaped, 16, 16, 64, nullptr, 0);
    // The same shape, the covered voxel of another colour.
    voxelmap_set(&built, 5, 5, 62, RED);
    voxelmap_set(&shaped, 5, 5, 62, BLUE);
    for (const auto& c : cover) {
        voxelmap_set(&built, c[0], c[1], c[2], BLUE);
        voxelmap_set(&shaped, c[0], c[1], c[2], BLUE);
    }
    VoxelMapBytes a{}, b{};
    voxelmap_encode(&built, &a);
    voxelmap_encode(&shaped, &b);
    ASSERT_EQ(a.size, b.size);
    EXPECT_EQ(memcmp(a.data, b.data, a.size), 0) << "the covered colour reached the file";

    voxelmap_remove(&built, 5, 5, 61);
    EXPECT_EQ(voxelmap_get_color(&built, 5, 5, 62), RED);
    voxelmap_remove(&built, 5, 5, 62);
    voxelmap_set(&built, 5, 5, 62, BLUE);
    voxelmap_set(&built, 5, 5, 61, BLUE);
    voxelmap_remove(&built, 5, 5, 61);
    EXPECT_EQ(voxelmap_get_color(&built, 5, 5, 62), BLUE) << "a removed voxel's old colour came back";

    OwnedMap loaded;
    ASSERT_EQ(voxelmap_create(&loaded, 16, 16, 64, a.data, a.size), 1);
    voxelmap_remove(&loaded, 5, 5, 61);
    EXPECT_EQ(voxelmap_get_color(&loaded, 5, 5, 62), VOXEL_DEFAULT_COLOR);
    // Decoding into the same map forgets what its last map kept.
    voxelmap_set(&loaded, 5, 5, 61, BLUE); // covers (5, 5, 62) again, in the default colour
    voxelmap_set(&loaded, 5, 5, 62, RED);  // hidden: kept aside
    ASSERT_EQ(voxelmap_replace(&loaded, 16, 16, 64, a.data, a.size, 1, nullptr), 1);
    voxelmap_remove(&loaded, 5, 5, 61);
    EXPECT_EQ(voxelmap_get_color(&loaded, 5, 5, 62), VOXEL_DEFAULT_COLOR);
    voxelmap_bytes_free(&a);
    voxelmap_bytes_free(&b);
}

TEST(VoxelMap, RemovalUncoversAcrossTheWrapSeam) {
    OwnedMap m;
    voxelmap_create(&m, 32, 32, 64, nullptr, 0);
    for (int x : {31, 0, 1})
        for (int z = 60; z < 63; z++)
            voxelmap_set(&m, x, 0, z, 0x00010203);
    for (int y : {31, 1})
        for (int z = 60; z < 63; z++)
            voxelmap_set(&m, 0, y, z, 0x00010203);
    voxelmap_set(&m, 0, 0, 59, 0x00010203);
    ASSERT_FALSE(has_entry(&m, 0, 0, 61));
    voxelmap_remove(&m, 31, 0, 61); // x - 1 of the hidden voxel, across the seam
    uint32_t color = 0;
    ASSERT_TRUE(has_entry(&m, 0, 0, 61, &color));
    EXPECT_EQ(color, 0x00010203u) << "the uncovered voxel has its own colour";
}

TEST(VoxelMap, OverhangSurvivesWriteAndReload) {
    OwnedMap m;
    voxelmap_create(&m, 16, 16, 64, nullptr, 0);
    // A pillar with a slab reaching out over empty ground, a lone floating voxel, and a column whose
    // only coloured voxels are the slab's underside and the ground.
    for (int z = 50; z < 63; z++)
        voxelmap_set(&m, 2, 2, z, 0x00A0A0A0 + (uint32_t)z);
    for (int x = 3; x < 8; x++)
        for (int z = 50; z < 52; z++)
            voxelmap_set(&m, x, 2, z, 0x00100000u * (uint32_t)x + (uint32_t)z);
    voxelmap_set(&m, 10, 10, 20, 0x00FF0000);
    Bytes first = encode(&m);
    OwnedMap reread;
    ASSERT_EQ(create_from(&reread, 16, 16, 64, first.data(), first.size()), 1);
    expect_same_map(&m, &reread);
    EXPECT_EQ(voxelmap_get_color(&reread, 5, 2, 51) & 0xFFFFFF, 0x00100000u * 5 + 51);
    EXPECT_FALSE(voxelmap_is_solid(&reread, 5, 2, 52));
    EXPECT_EQ(voxelmap_get_color(&reread, 10, 10, 20) & 0xFFFFFF, 0xFF0000u);
    EXPECT_FALSE(voxelmap_is_solid(&reread, 10, 10, 19));
    EXPECT_FALSE(voxelmap_is_solid(&reread, 10, 10, 21));
    EXPECT_EQ(encode(&reread), first);
}

TEST(VoxelMap, CapacityDoublesWhenFullAndHalvesWhenQuarterUsed) {
    OwnedMap m;
    voxelmap_create(&m, 16, 16, 64, nullptr, 0);
    const VoxelMapChunk& c = m.map.chunks[0];
    ASSERT_EQ(c.count, 256u);
    ASSERT_EQ(c.capacity, 512u);
    // Checkerboard pillars hanging from the top: every voxel keeps air at its sides, so each set adds
    // exactly one entry and each removal takes exactly one away.
    auto each = [](auto&& f) {
        for (int z = 0; z < 15; z++)
            for (int i = 0; i < 256; i++)
                if ((i % 16 + i / 16) % 2 == 0) f(i % 16, i / 16, z);
    };
    uint32_t model = 512;
    each([&](int x, int y, int z) {
        uint32_t before = c.count;
        voxelmap_set(&m, x, y, z, 7);
        ASSERT_EQ(c.count, before + 1);
        if (before == model) model *= 2;
        ASSERT_EQ(c.capacity, model) << "after " << c.count;
    });
    EXPECT_EQ(c.count, 256u + 15 * 128);
    EXPECT_EQ(c.capacity, 4096u);
    each([&](int x, int y, int z) {
        uint32_t before = c.count;
        voxelmap_remove(&m, x, y, z);
        ASSERT_EQ(c.count, before - 1);
        if (model >= 4 * c.count) model = model / 2 ? model / 2 : 1;
        ASSERT_EQ(c.capacity, model) << "after " << c.count;
    });
    EXPECT_EQ(c.count, 256u);
    EXPECT_EQ(c.capacity, 512u);
}

TEST(VoxelMap, RejectsSizesTheKeyCannotHold) {
    OwnedMap m;
    EXPECT_EQ(voxelmap_create(&m, 0, 16, 64, nullptr, 0), 0);
    EXPECT_EQ(voxelmap_create(&m, 4097, 16, 64, nullptr, 0), 0);
    EXPECT_EQ(voxelmap_create(&m, 16, 16, 256, nullptr, 0), 0);
    // The empty map answers every call.
    EXPECT_TRUE(voxelmap_is_solid(&m, 0, 0, 0));
    EXPECT_EQ(voxelmap_get_color(&m, 0, 0, 0), 0u);
    voxelmap_set(&m, 0, 0, 0, 1);
    voxelmap_remove(&m, 0, 0, 0);
    EXPECT_TRUE(encode(&m).empty());
    VoxelSnapshot s;
    EXPECT_EQ(voxelmap_snapshot(&m, &s, 0, 0), 0);
    voxelmap_snapshot_free(&s);
}

// ---- snapshots ----

TEST(VoxelSnapshot, IsAPrivateCopyOfTheBitmapAndOneChunk) {
    OwnedMap m;
    voxelmap_create(&m, 32, 32, 64, nullptr, 0);
    voxelmap_set(&m, 20, 3, 40, 0x55ABCDEF);
    voxelmap_set(&m, 2, 2, 40, 0x00010101);
    VoxelSnapshot s;
    ASSERT_EQ(voxelmap_snapshot(&m, &s, 16, 0), 1); // the chunk of columns 16..31 x 0..15
    EXPECT_EQ(s.count, chunk_at(&m, 16, 0).count);
    voxelmap_remove(&m, 20, 3, 40);
    voxelmap_set(&m, 21, 3, 40, 0x00FFFFFF);

    EXPECT_TRUE(voxelmap_snapshot_is_solid(&s, 20, 3, 40));
    EXPECT_FALSE(voxelmap_snapshot_is_solid(&s, 21, 3, 40));
    EXPECT_EQ(voxelmap_snapshot_get_color(&s, 20, 3, 40), 0xABCDEFu); // low 24 bits
    EXPECT_EQ(voxelmap_snapshot_get_color(&s, 21, 3, 40), 0u);
    EXPECT_EQ(voxelmap_snapshot_get_color(&s, 2, 2, 40), 0u); // another chunk's entry
    EXPECT_TRUE(voxelmap_snapshot_is_solid(&s, 2, 2, 40));    // but the whole bitmap
    EXPECT_EQ(voxelmap_snapshot_get_color(&s, 20, 3, 63), VOXEL_DEFAULT_COLOR);
    // Outside the box is solid, above the top too, with no wrapping.
    EXPECT_TRUE(voxelmap_snapshot_is_solid(&s, -1, 3, 10));
    EXPECT_TRUE(voxelmap_snapshot_is_solid(&s, 32, 3, 10));
    EXPECT_TRUE(voxelmap_snapshot_is_solid(&s, 3, 3, -1));
    EXPECT_TRUE(voxelmap_snapshot_is_solid(&s, 3, 3, 64));
    EXPECT_FALSE(voxelmap_snapshot_is_solid(&s, 3, 3, 0));
    voxelmap_snapshot_free(&s);

    EXPECT_EQ(voxelmap_snapshot(&m, &s, 32, 0), 0);
    EXPECT_EQ(voxelmap_snapshot(&m, &s, 0, -1), 0);
    voxelmap_snapshot_free(&s);
}

} // namespace
