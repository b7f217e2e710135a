// KV6 models without GL: reading files (fields, the flipped z, column walk, refusal of damaged files),
// the size check, the normal table, the cube geometry with and without face merging, the model light
// and the point size.
#include <gtest/gtest.h>

#include "render/kv6.h"
#include "test_util.h"
#include "world/world.h"

#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <tuple>
#include <vector>

namespace {

// A KV6 file written field by field, independent of the program's loader and the asset writer.
struct FileVoxel {
    uint8_t b, g, r;
    uint16_t z; // file z, downwards
    uint8_t visibility, normal;
};

struct Kv6Bytes {
    std::vector<uint8_t> bytes;
    void u8(uint8_t v) { bytes.push_back(v); }
    void u16(uint16_t v) {
        u8((uint8_t)v);
        u8((uint8_t)(v >> 8));
    }
    void u32(uint32_t v) {
        for (int k = 0; k < 4; k++)
            u8((uint8_t)(v >> (8 * k)));
    }
    void f32(float f) {
        uint32_t bits;
        memcpy(&bits, &f, 4);
        u32(bits);
    }
};

// Columns in x-major order, each a list of voxels.
std::vector<uint8_t> kv6_file(uint32_t xsiz, uint32_t ysiz, uint32_t zsiz, float xp, float yp, float zp,
                              const std::vector<std::vector<FileVoxel>>& columns) {
    Kv6Bytes f;
    f.bytes = {'K', 'v', 'x', 'l'};
    f.u32(xsiz);
    f.u32(ysiz);
    f.u32(zsiz);
    f.f32(xp);
    f.f32(yp);
    f.f32(zp);
    uint32_t n = 0;
    for (const auto& c : columns)
        n += (uint32_t)c.size();
    f.u32(n);
    for (const auto& c : columns)
        for (const FileVoxel& v : c) {
            f.u8(v.b);
            f.u8(v.g);
            f.u8(v.r);
            f.u8(0);
            f.u16(v.z);
            f.u8(v.visibility);
            f.u8(v.normal);
        }
    for (uint32_t x = 0; x < xsiz; x++) {
        uint32_t sum = 0;
        for (uint32_t y = 0; y < ysiz; y++)
            sum += (uint32_t)columns[x * ysiz + y].size();
        f.u32(sum);
    }
    for (const auto& c : columns)
        f.u16((uint16_t)c.size());
    return f.bytes;
}

// 2 x 2 columns, z size 5: column (0,0) holds two voxels, (0,1) none, (1,0) one, (1,1) one.
std::vector<uint8_t> sample_file() {
    return kv6_file(
        2, 2, 5, 1.0f, 1.5f, 4.0f,
        {{{1, 2, 3, 0, 16, 7}, {4, 5, 6, 3, 32, 255}}, {}, {{7, 8, 9, 4, 1, 0}}, {{10, 11, 12, 2, 63, 9}}});
}

void put_u32_at(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int k = 0; k < 4; k++)
        b[at + k] = (uint8_t)(v >> (8 * k));
}

struct Model {
    Kv6Model m{};
    ~Model() { kv6_free(&m); }
};

TEST(Kv6Load, HeaderFieldsFlippedZAndColumns) {
    std::vector<uint8_t> file = sample_file();
    Model model;
    ASSERT_TRUE(kv6_load_bytes(&model.m, file.data(), file.size(), 0.1f));
    const Kv6Model& m = model.m;
    EXPECT_EQ(m.xsiz, 2);
    EXPECT_EQ(m.ysiz, 2);
    EXPECT_EQ(m.zsiz, 5);
    EXPECT_FLOAT_EQ(m.xpiv, 1.0f);
    EXPECT_FLOAT_EQ(m.ypiv, 1.5f);
    EXPECT_FLOAT_EQ(m.zpiv, 1.0f); // zsiz - file zpivot
    EXPECT_FLOAT_EQ(m.scale, 0.1f);
    EXPECT_EQ(m.has_gl, 0);
    EXPECT_EQ(m.colorize, 0);
    ASSERT_EQ(m.voxel_count, 4u);
    struct Expect {
        int x, y, z, visibility;
        uint32_t color;
    };
    const Expect expect[4] = {
        {0, 0, 4, 16, 0x07030201u}, // file z 0 is the top: 5 - 1 - 0
        {0, 0, 1, 32, 0xFF060504u},
        {1, 0, 0, 1, 0x00090807u}, // the empty column (0, 1) gave none
        {1, 1, 2, 63, 0x090C0B0Au},
    };
    for (int i = 0; i < 4; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(m.voxels[i].x, expect[i].x);
        EXPECT_EQ(m.voxels[i].y, expect[i].y);
        EXPECT_EQ(m.voxels[i].z, expect[i].z);
        EXPECT_EQ(m.voxels[i].visibility, expect[i].visibility);
        EXPECT_EQ(m.voxels[i].color, expect[i].color);
        EXPECT_EQ(kv6_find_voxel(&m, expect[i].x, expect[i].y, expect[i].z), i);
    }
    EXPECT_EQ(kv6_find_voxel(&m, 0, 1, 2), -1);
    EXPECT_EQ(kv6_find_voxel(&m, 0, 0, 0), -1);
}

TEST(Kv6Load, TrailingBytesAreIgnoredAndAReloadReplacesTheModel) {
    std::vector<uint8_t> file = sample_file();
    file.insert(file.end(), {1, 2, 3, 4, 5});
    Model model;
    ASSERT_TRUE(kv6_load_bytes(&model.m, file.data(), file.size(), 0.05f));
    std::vector<uint8_t> one = kv6_file(1, 1, 1, 0, 0, 0, {{{9, 9, 9, 0, 63, 0}}});
    ASSERT_TRUE(kv6_load_bytes(&model.m, one.data(), one.size(), 0.05f));
    EXPECT_EQ(model.m.voxel_count, 1u);
    EXPECT_EQ(model.m.voxels[0].z, 0);
}

// Every refusal leaves the model empty (it draws nothing) and logs the format error once.
void expect_refused(const std::vector<uint8_t>& file, const char* what) {
    SCOPED_TRACE(what);
    Model model;
    // A model that held voxels before is emptied as well.
    std::vector<uint8_t> good = sample_file();
    ASSERT_TRUE(kv6_load_bytes(&model.m, good.data(), good.size(), 0.1f));
    LogCapture log;
    EXPECT_FALSE(kv6_load_bytes(&model.m, file.data(), file.size(), 0.1f));
    EXPECT_EQ(log.count("Data not in kv6 format"), 1) << log.text();
    EXPECT_EQ(model.m.voxel_count, 0u);
    EXPECT_EQ(model.m.voxels, nullptr);
    EXPECT_EQ(model.m.xsiz + model.m.ysiz + model.m.zsiz, 0);
}

TEST(Kv6Load, WrongMagicIsRefused) {
    std::vector<uint8_t> file = sample_file();
    file[3] = 'L';
    expect_refused(file, "Kvxl with a capital L");
    std::vector<uint8_t> image = {0x89, 'P', 'N', 'G'};
    image.resize(64, 0);
    expect_refused(image, "another format");
}

TEST(Kv6Load, EveryTruncationIsRefused) {
    const std::vector<uint8_t> file = sample_file();
    for (size_t n = 0; n < file.size(); n++) {
        std::vector<uint8_t> cut(file.begin(), file.begin() + (long)n);
        expect_refused(cut, ("cut to " + std::to_string(n) + " bytes").c_str());
    }
}

TEST(Kv6Load, LengthsAndPositionsThatDoNotFitTheFileAreRefused) {
    const std::vector<uint8_t> file = sample_file();
    const size_t columns_at = file.size() - 8; // four 16-bit column counts at the end
    struct Case {
        const char* what;
        size_t at;
        uint32_t value;
        int width; // bytes written
    };
    const Case cases[] = {
        {"voxel count past the end", 28, 0xFFFFFFFFu, 4},
        {"voxel count one more than there is", 28, 5, 4},
        {"x size past the end", 4, 0x40000000u, 4},
        {"y size past the end", 8, 1000, 4},
        {"x size beyond 16 bits", 4, 0x10002u, 4},
        {"z size beyond 16 bits", 12, 0x10005u, 4},
        {"column count beyond the voxels", columns_at, 9, 2},
        {"columns holding fewer voxels than declared", columns_at + 6, 0, 2},
        {"voxel below the model", 32 + 4, 5, 2}, // file z must be under zsiz
        {"column not in depth order", 32 + 8 + 4, 0, 2},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bad = file;
        if (c.width == 4)
            put_u32_at(bad, c.at, c.value);
        else {
            bad[c.at] = (uint8_t)c.value;
            bad[c.at + 1] = (uint8_t)(c.value >> 8);
        }
        expect_refused(bad, c.what);
    }
}

TEST(Kv6Load, EmptyModelLoads) {
    std::vector<uint8_t> file = kv6_file(0, 0, 0, 0, 0, 0, {});
    Model model;
    EXPECT_TRUE(kv6_load_bytes(&model.m, file.data(), file.size(), 1.0f));
    EXPECT_EQ(model.m.voxel_count, 0u);
}

TEST(Kv6CheckDimensions, LargestSideTimesScaleAgainstTheLimit) {
    struct Case {
        uint32_t x, y, z;
        float scale, limit;
        bool fits;
    };
    const Case cases[] = {
        {13, 5, 30, 0.1f, 1.8f, false}, // 30 * 0.1 = 3.0
        {8, 4, 9, 0.1f, 1.8f, true},
        {45, 3, 10, 0.05f, 2.25f, true}, // exactly at the limit
        {3, 46, 10, 0.05f, 2.25f, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "x" << c.y << "x" << c.z);
        std::vector<std::vector<FileVoxel>> columns(c.x * c.y);
        columns[0].push_back({1, 1, 1, 0, 63, 0});
        std::vector<uint8_t> file = kv6_file(c.x, c.y, c.z, 0, 0, 0, columns);
        Model model;
        ASSERT_TRUE(kv6_load_bytes(&model.m, file.data(), file.size(), c.scale));
        LogCapture log;
        EXPECT_EQ(kv6_check_dimensions(&model.m, c.limit), c.fits);
        EXPECT_EQ(log.count("Model dimensions too large"), c.fits ? 0 : 1);
        EXPECT_EQ(model.m.voxel_count, c.fits ? 1u : 0u);
    }
}

TEST(Kv6Normals, SpiralTableAndGlConversion) {
    const double golden = M_PI * (3.0 - std::sqrt(5.0));
    for (int i = 0; i < 255; i++) {
        double z = (2.0 * i - 254.0) / 255.0, r = std::sqrt(1 - z * z), a = i * golden;
        EXPECT_NEAR(kv6_normals[i][0], r * std::cos(a), 6e-6) << i;
        EXPECT_NEAR(kv6_normals[i][1], r * std::sin(a), 6e-6) << i;
        EXPECT_NEAR(kv6_normals[i][2], z, 6e-6) << i;
        // Rounded to five decimals.
        EXPECT_NEAR(kv6_normals[i][0] * 1e5, std::round(kv6_normals[i][0] * 1e5), 1e-2) << i;
    }
    EXPECT_EQ(kv6_normals[255][2], 1.0f);
    int8_t n[3];
    kv6_gl_normal(255, n); // (0, 0, 1) in the file is straight down in GL
    EXPECT_EQ(n[0], 0);
    EXPECT_EQ(n[1], -128);
    EXPECT_EQ(n[2], 0);
    kv6_gl_normal(100, n); // (x, -z, y), truncated
    EXPECT_EQ(n[0], (int8_t)std::trunc(128 * kv6_normals[100][0]));
    EXPECT_EQ(n[1], (int8_t)std::trunc(-128 * kv6_normals[100][2]));
    EXPECT_EQ(n[2], (int8_t)std::trunc(128 * kv6_normals[100][1]));
    // Lit faces merge by normal index: that is by GL normal only while no two entries share one.
    std::map<std::tuple<int, int, int>, int> seen;
    for (int i = 0; i < 256; i++) {
        kv6_gl_normal(i, n);
        const auto [at, fresh] = seen.emplace(std::make_tuple(n[0], n[1], n[2]), i);
        EXPECT_TRUE(fresh) << "entries " << at->second << " and " << i << " give one GL normal";
    }
}

// The axis all four corners of a quad (12 int16 coordinates) share, or -1 when there is none.
int flat_axis(const int16_t* c) {
    int axis = -1;
    for (int a = 0; a < 3; a++)
        if (c[a] == c[3 + a] && c[a] == c[6 + a] && c[a] == c[9 + a]) axis = a;
    return axis;
}

// Quads of a built tesselator: per GL face direction, the summed area, and the count.
struct Faces {
    std::map<std::tuple<int, int>, int> area; // (axis, sign) -> summed area
    int quads = 0;
};

// The face of a quad: the axis its four corners share, and which side it looks to (from the
// winding, counter-clockwise seen from outside).
Faces faces_of(const Tesselator& t) {
    Faces f;
    const int16_t* v = static_cast<const int16_t*>(t.vertices);
    for (uint32_t q = 0; q < t.quad_count; q++) {
        const int16_t* c = v + q * 12;
        const int axis = flat_axis(c);
        EXPECT_GE(axis, 0);
        if (axis < 0) continue;
        int e1[3], e2[3];
        for (int a = 0; a < 3; a++) {
            e1[a] = c[3 + a] - c[a];
            e2[a] = c[6 + a] - c[a];
        }
        int cross[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                        e1[0] * e2[1] - e1[1] * e2[0]};
        int sign = cross[axis] > 0 ? 1 : -1;
        int a1 = (axis + 1) % 3, a2 = (axis + 2) % 3;
        int lo1 = c[a1], hi1 = c[a1], lo2 = c[a2], hi2 = c[a2];
        for (int k = 1; k < 4; k++) {
            lo1 = std::min<int>(lo1, c[k * 3 + a1]);
            hi1 = std::max<int>(hi1, c[k * 3 + a1]);
            lo2 = std::min<int>(lo2, c[k * 3 + a2]);
            hi2 = std::max<int>(hi2, c[k * 3 + a2]);
        }
        f.area[{axis, sign}] += (hi1 - lo1) * (hi2 - lo2);
        f.quads++;
    }
    return f;
}

// A slab model: every column of an xs x ys grid holds `height` voxels, colour (and normal index,
// 255 without a rule) chosen per column.
std::vector<uint8_t> slab(int xs, int ys, int height, uint32_t (*colour)(int x, int y),
                          uint8_t (*normal)(int x, int y) = nullptr) {
    std::vector<std::vector<FileVoxel>> columns((size_t)xs * ys);
    for (int x = 0; x < xs; x++)
        for (int y = 0; y < ys; y++)
            for (int z = 0; z < height; z++) {
                uint8_t vis = 0;
                if (x == 0) vis |= 1;
                if (x == xs - 1) vis |= 2;
                if (y == 0) vis |= 4;
                if (y == ys - 1) vis |= 8;
                if (z == 0) vis |= 16;
                if (z == height - 1) vis |= 32;
                uint32_t c = colour(x, y);
                columns[(size_t)x * ys + y].push_back({(uint8_t)c, (uint8_t)(c >> 8), (uint8_t)(c >> 16), (uint16_t)z,
                                                       vis, normal ? normal(x, y) : (uint8_t)255});
            }
    return kv6_file(xs, ys, height, 0, 0, 0, columns);
}

struct Built {
    Model model;
    Tesselator t[2];
    Built(const std::vector<uint8_t>& file, Kv6Merge merge, bool colorize = false) {
        EXPECT_TRUE(kv6_load_bytes(&model.m, file.data(), file.size(), 0.1f));
        model.m.colorize = colorize;
        kv6_build_cubes(&model.m, merge, t);
    }
    ~Built() {
        tesselator_free(&t[0]);
        tesselator_free(&t[1]);
    }
};

constexpr std::tuple<int, int> GL_TOP{1, 1}, GL_BOTTOM{1, -1};

int top_quads(const Tesselator& t) {
    int n = 0;
    const int16_t* v = static_cast<const int16_t*>(t.vertices);
    for (uint32_t q = 0; q < t.quad_count; q++)
        if (v[q * 12 + 1] == 1 && v[q * 12 + 4] == 1 && v[q * 12 + 7] == 1 && v[q * 12 + 10] == 1) n++;
    return n;
}

TEST(Kv6Cubes, MergedTopsByColourAndByLightAlike) {
    auto one = [](int, int) -> uint32_t { return 0x336699; };
    auto two = [](int x, int) -> uint32_t { return x < 2 ? 0x336699 : 0x996633; };
    // Normal indices 0 and 128 point far apart, so their GL normals differ.
    auto two_normals = [](int x, int) -> uint8_t { return x < 2 ? 0 : 128; };
    struct Case {
        const char* what;
        uint32_t (*colour)(int, int);
        uint8_t (*normal)(int, int);
        Kv6Merge merge;
        bool colorize;
        int top_quads, quads;
    };
    const Case cases[] = {
        {"one colour, merged by colour", one, nullptr, KV6_MERGE_COLOUR, false, 1, 6}, // each side one 4 x 1 strip
        {"two colours, merged by colour", two, nullptr, KV6_MERGE_COLOUR, false, 2, 10}, // split at the seam
        {"one colour, unmerged", one, nullptr, KV6_MERGE_NONE, false, 16, 16 * 2 + 4 * 4},
        {"one colour and normal, merged lit", one, nullptr, KV6_MERGE_LIT, false, 1, 6},
        {"two colours, merged lit", two, nullptr, KV6_MERGE_LIT, false, 2, 10},
        {"two normals, merged lit", one, +two_normals, KV6_MERGE_LIT, false, 2, 10},
        {"two normals, merged by colour", one, +two_normals, KV6_MERGE_COLOUR, false, 1, 6},
        // A colorized model draws every own colour white: lit alike, whatever the file says.
        {"two colours colorized, merged lit", two, nullptr, KV6_MERGE_LIT, true, 1, 6},
        {"two colours colorized, merged by colour", two, nullptr, KV6_MERGE_COLOUR, true, 2, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Built b(slab(4, 4, 1, c.colour, c.normal), c.merge, c.colorize);
        Faces f = faces_of(b.t[0]);
        EXPECT_EQ(b.t[1].quad_count, 0u);
        EXPECT_EQ(f.quads, c.quads);
        EXPECT_EQ(f.area[GL_TOP], 16);
        EXPECT_EQ(f.area[GL_BOTTOM], 16);
        EXPECT_EQ(top_quads(b.t[0]), c.top_quads);
    }
}

// Every unit voxel face a mesh covers, keyed by (axis, side, its lowest corner), with the colour and
// normal of the quad covering it; a face covered twice is counted in `doubled`.
struct UnitFaces {
    std::map<std::tuple<int, int, int, int, int>, std::tuple<uint32_t, uint32_t>> face;
    int doubled = 0;
};

UnitFaces unit_faces(const Tesselator& t) {
    UnitFaces u;
    const int16_t* v = static_cast<const int16_t*>(t.vertices);
    for (uint32_t q = 0; q < t.quad_count; q++) {
        const int16_t* c = v + q * 12;
        const int axis = flat_axis(c);
        if (axis < 0) {
            ADD_FAILURE() << "quad " << q << " is not axis-aligned";
            continue;
        }
        int e1[3], e2[3];
        for (int a = 0; a < 3; a++) {
            e1[a] = c[3 + a] - c[a];
            e2[a] = c[6 + a] - c[a];
        }
        const int cross[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                              e1[0] * e2[1] - e1[1] * e2[0]};
        const int sign = cross[axis] > 0 ? 1 : -1;
        int lo[3], hi[3];
        for (int a = 0; a < 3; a++) {
            lo[a] = hi[a] = c[a];
            for (int k = 1; k < 4; k++) {
                lo[a] = std::min<int>(lo[a], c[k * 3 + a]);
                hi[a] = std::max<int>(hi[a], c[k * 3 + a]);
            }
        }
        uint32_t colour, normal = 0;
        memcpy(&colour, t.colours + q * TESSELATOR_COLOUR_BYTES, 4);
        memcpy(&normal, t.normals + q * TESSELATOR_NORMAL_BYTES, 3);
        // Flat shading takes one vertex's colour: the four must agree for the quad to be one colour.
        for (int k = 1; k < 4; k++) {
            EXPECT_EQ(memcmp(t.colours + q * TESSELATOR_COLOUR_BYTES, t.colours + q * TESSELATOR_COLOUR_BYTES + 4 * k, 4), 0);
            EXPECT_EQ(memcmp(t.normals + q * TESSELATOR_NORMAL_BYTES, t.normals + q * TESSELATOR_NORMAL_BYTES + 3 * k, 3), 0);
        }
        const int a1 = (axis + 1) % 3, a2 = (axis + 2) % 3;
        for (int i = lo[a1]; i < hi[a1]; i++)
            for (int j = lo[a2]; j < hi[a2]; j++) {
                int at[3];
                at[axis] = lo[axis];
                at[a1] = i;
                at[a2] = j;
                auto key = std::make_tuple(axis, sign, at[0], at[1], at[2]);
                u.doubled += u.face.count(key) != 0;
                u.face[key] = {colour, normal};
            }
    }
    return u;
}

TEST(Kv6Cubes, MergedFacesCoverExactlyTheExposedFaces) {
    // A shorter later row must end a rectangle without losing or doubling its faces: an L-shaped
    // top, a step, colours in a checkerboard and black cells among them, normals changing in
    // patches and a colorized model. Merging lit faces must moreover give every face the colour
    // and normal it has on its own; merging by colour keeps the faces only.
    auto step = [](int x, int y) -> uint32_t { return x == 1 && y > 1 ? 0x222222 : 0x808080; };
    auto checker = [](int x, int y) -> uint32_t { return (x + y) % 2 ? 0x808080 : 0x000000; };
    auto patches = [](int x, int y) -> uint8_t { return (uint8_t)(x < 2 && y != 2 ? 40 : 200); };
    auto stripes = [](int, int y) -> uint8_t { return (uint8_t)(y % 3 == 0 ? 7 : 255); };
    for (auto colour : {+step, +checker})
        for (auto normal : {+patches, +stripes})
            for (int height : {1, 3})
                for (bool colorize : {false, true}) {
                    SCOPED_TRACE("height " + std::to_string(height) + (colorize ? ", colorized" : ""));
                    std::vector<uint8_t> file = slab(3, 4, height, colour, normal);
                    Built plain(file, KV6_MERGE_NONE, colorize);
                    Built lit(file, KV6_MERGE_LIT, colorize), greedy(file, KV6_MERGE_COLOUR, colorize);
                    for (int k = 0; k < 2; k++) {
                        SCOPED_TRACE("mesh " + std::to_string(k));
                        const UnitFaces single = unit_faces(plain.t[k]);
                        const UnitFaces by_light = unit_faces(lit.t[k]), by_colour = unit_faces(greedy.t[k]);
                        EXPECT_EQ(single.doubled + by_light.doubled + by_colour.doubled, 0);
                        EXPECT_EQ(by_light.face, single.face);
                        EXPECT_EQ(faces_of(greedy.t[k]).area, faces_of(plain.t[k]).area);
                        EXPECT_EQ(by_colour.face.size(), single.face.size());
                        EXPECT_LE(lit.t[k].quad_count, plain.t[k].quad_count);
                    }
                    // Columns of three, or the grey patches of the step, leave lit faces to merge.
                    if (height > 1 || colour == +step) {
                        EXPECT_LT(lit.t[0].quad_count + lit.t[1].quad_count, plain.t[0].quad_count + plain.t[1].quad_count);
                    }
                }
}

TEST(Kv6Cubes, ColoursShadesAndTheBlackMesh) {
    auto colour = [](int x, int) -> uint32_t { return x == 0 ? 0x000000 : 0x6496C8; };
    std::vector<uint8_t> file = slab(2, 1, 1, colour);
    Built b(file, KV6_MERGE_NONE);
    ASSERT_EQ(b.t[1].quad_count, 5u); // the black voxel: every face but the shared one
    ASSERT_EQ(b.t[0].quad_count, 5u);
    // Face order top, bottom, -y, +y, +x with shades 1.0, 0.6, 0.95, 0.9, 0.8; file bytes are b, g, r.
    const float shades[5] = {1.0f, 0.6f, 0.95f, 0.9f, 0.8f};
    for (int q = 0; q < 5; q++) {
        const uint8_t* c = b.t[0].colours + q * 16;
        EXPECT_EQ(c[0], (uint8_t)(0x64 * shades[q])) << q; // red
        EXPECT_EQ(c[1], (uint8_t)(0x96 * shades[q])) << q;
        EXPECT_EQ(c[2], (uint8_t)(0xC8 * shades[q])) << q;
        EXPECT_EQ(c[3], 0);
        const uint8_t* w = b.t[1].colours + q * 16;
        EXPECT_EQ(w[0], (uint8_t)(255 * (q < 4 ? shades[q] : 0.85f))) << q; // black is drawn white
    }
    EXPECT_EQ(b.t[0].normals[1], -128); // normal 255 is straight down in GL
    // With colorize the own colours turn white, to be tinted when drawn.
    b.model.m.colorize = 1;
    Tesselator t[2];
    kv6_build_cubes(&b.model.m, KV6_MERGE_NONE, t);
    EXPECT_EQ(t[0].colours[0], 255);
    EXPECT_EQ(t[0].colours[1], 255);
    tesselator_free(&t[0]);
    tesselator_free(&t[1]);
}

class Kv6Light : public ::testing::Test {
  protected:
    void SetUp() override {
        world_init();
        world_load(nullptr, 0);
    }
};

TEST_F(Kv6Light, SunlightUnderOverhangs) {
    EXPECT_FLOAT_EQ(kv6_light_level(100, 63, 100), 0.5f); // nothing above
    EXPECT_FLOAT_EQ(kv6_light_level(100, 30, 100), 0.5f); // open sky over the flat map
    world_set_block(100, 31, 99, 0x00808080);             // one block at (x, y + 1, z - 1)
    EXPECT_FLOAT_EQ(kv6_light_level(100, 30, 100), 0.5f * 109.0f / 127.0f);
    world_set_block(100, 31, 100, 0x00808080); // straight above is not on the sun's line
    EXPECT_FLOAT_EQ(kv6_light_level(100, 30, 100), 0.5f * 109.0f / 127.0f);
    for (int k = 1; k <= 9; k++)
        world_set_block(200, 20 + k, 200 - k, 0x00808080);
    EXPECT_FLOAT_EQ(kv6_light_level(200, 20, 200), 0.5f * 37.0f / 127.0f); // 127 - (18 + 16 + ... + 2)
    // Cells above the top layer are not looked at: from y = 60 only k = 1..3 count.
    for (int k = 1; k <= 3; k++)
        world_set_block(300, 60 + k, 300 - k, 0x00808080);
    EXPECT_FLOAT_EQ(kv6_light_level(300, 60, 300), 0.5f * 79.0f / 127.0f);
    EXPECT_FLOAT_EQ(kv6_light_level(-1, 20, 200), 0.5f);
    EXPECT_FLOAT_EQ(kv6_light_level(200, 20, -5), 0.5f);
    EXPECT_FLOAT_EQ(kv6_light_level(200, 64, 200), 0.5f);
}

TEST(Kv6PointSize, PerspectiveScaleAndTheModelMatrix) {
    Kv6Model m{};
    m.scale = 0.1f;
    mat4 projection, model;
    glm_perspective(glm_rad(90.0f), 4.0f / 3.0f, 0.1f, 100.0f, projection); // tan(45) = 1
    glm_mat4_identity(model);
    float base = kv6_point_size(&m, model, projection, 600);
    EXPECT_NEAR(base, 300.0f * 1.414f * 0.1f, 1e-3);
    vec3 move = {5, 6, 7}, up = {0, 1, 0};
    glm_translate(model, move); // moving does not change the size
    EXPECT_NEAR(kv6_point_size(&m, model, projection, 600), base, 1e-3);
    glm_scale_uni(model, 2.0f);
    EXPECT_NEAR(kv6_point_size(&m, model, projection, 600), 2 * base, 1e-3);
    glm_rotate(model, 0.7f, up); // turning does not either
    EXPECT_NEAR(kv6_point_size(&m, model, projection, 600), 2 * base, 1e-3);
    EXPECT_NEAR(kv6_point_size(&m, model, projection, 300), base, 1e-3);
}

} // namespace
