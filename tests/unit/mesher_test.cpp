// The two chunk meshers on small scenes built on a flat 512 x 512 x 64 map, and the narrow snapshot
// against the whole-bitmap one on generated maps.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "render/mesher.h"
#include "render/tesselator.h"
#include "voxelmap/voxelmap.h"
#include "world/mapgen.h"

namespace {

// ---- scenes ----

constexpr uint32_t kGround = VOXEL_DEFAULT_COLOR; // 0x674028: red 103, green 64, blue 40
constexpr uint32_t kBlock = 0xC86432;             // red 200, green 100, blue 50
constexpr uint32_t kOther = 0x3050A0;             // red 48, green 80, blue 160

// World frame, colours in the store's 0xRRGGBB.
struct Cell {
    int x, y, z;
    uint32_t colour;
};

// The flat map (bottom layer solid) plus extra solid cells, recoloured bottom cells (y = 0) and
// holes in the bottom layer, with every exposed cell coloured and nothing else.
struct Scene {
    std::vector<Cell> cells;
    std::vector<std::pair<int, int>> holes; // (x, z) of removed bottom cells
};

uint32_t scene_colour(void* user, uint32_t x, uint32_t y, uint32_t z) {
    const Scene* scene = static_cast<const Scene*>(user);
    for (const Cell& c : scene->cells)
        if ((uint32_t)c.x == x && (uint32_t)c.z == y && (uint32_t)(63 - c.y) == z) return c.colour;
    return kGround;
}

void build(VoxelMap* map, const Scene& scene) {
    ASSERT_EQ(voxelmap_create(map, 512, 512, 64, nullptr, 0), 1);
    for (const Cell& c : scene.cells)
        voxelmap_set_solid_raw(map, (uint32_t)c.x, (uint32_t)c.z, (uint32_t)(63 - c.y), true);
    for (auto [x, z] : scene.holes)
        voxelmap_set_solid_raw(map, (uint32_t)x, (uint32_t)z, 63, false);
    voxelmap_paint_exposed(map, scene_colour, const_cast<Scene*>(&scene));
}

// ---- meshes ----

enum Mesher { PER_BLOCK, PER_BLOCK_AO, GREEDY };

struct Rgb {
    int r, g, b;
    bool operator==(const Rgb&) const = default;
};

struct Quad {
    int16_t v[12];
    Rgb c[4];
    uint8_t alpha[4];
};

struct Mesh {
    int height = 0;
    std::vector<Quad> quads;
};

Mesh quads_of(const Tesselator& t) {
    Mesh m;
    const int16_t* v = static_cast<const int16_t*>(t.vertices);
    for (uint32_t q = 0; q < t.quad_count; q++) {
        Quad quad;
        memcpy(quad.v, v + 12 * q, sizeof quad.v);
        for (int k = 0; k < 4; k++) {
            const uint8_t* c = t.colours + 16 * q + 4 * k;
            quad.c[k] = Rgb{c[0], c[1], c[2]};
            quad.alpha[k] = c[3];
        }
        m.quads.push_back(quad);
    }
    return m;
}

int run(Mesher kind, const MesherInput& in, Tesselator* t) {
    return kind == GREEDY ? mesher_greedy(&in, t) : mesher_per_block(&in, kind == PER_BLOCK_AO, t);
}

Mesh mesh_chunk(const VoxelMap& map, int cx, int cz, Mesher kind) {
    VoxelSnapshot s;
    EXPECT_EQ(voxelmap_snapshot(&map, &s, 16 * cx, 16 * cz), 1);
    MesherInput in;
    EXPECT_TRUE(mesher_input_from_snapshot(&in, &s, cx, cz));
    Tesselator t;
    tesselator_create(&t, VERTEX_SHORT, 0);
    int height = run(kind, in, &t);
    Mesh m = quads_of(t);
    m.height = height;
    tesselator_free(&t);
    voxelmap_snapshot_free(&s);
    return m;
}

// An expected quad: a face of the box [lo, hi], corners in the tesselator's cube-face order.
struct Expect {
    int face; // tesselator cube face: 0 -X, 1 +X, 2 -Y, 3 +Y, 4 -Z, 5 +Z
    int lo[3], hi[3];
    Rgb c[4];
};

void corners_of(const Expect& e, int16_t out[12]) {
    float unit[12];
    tesselator_cube_face_corners(e.face, 0, 0, 0, 1, unit);
    for (int k = 0; k < 12; k++)
        out[k] = (int16_t)(unit[k] > 0.5f ? e.hi[k % 3] : e.lo[k % 3]);
}

int count_matches(const Mesh& m, const Expect& e) {
    int16_t v[12];
    corners_of(e, v);
    int n = 0;
    for (const Quad& q : m.quads)
        if (memcmp(q.v, v, sizeof v) == 0 && q.c[0] == e.c[0] && q.c[1] == e.c[1] && q.c[2] == e.c[2] &&
            q.c[3] == e.c[3])
            n++;
    return n;
}

// Quads lying entirely on the boundary of one unit cube.
int quads_within(const Mesh& m, int x, int y, int z) {
    int n = 0;
    for (const Quad& q : m.quads) {
        bool inside = true;
        for (int k = 0; k < 4; k++)
            inside = inside && q.v[3 * k] >= x && q.v[3 * k] <= x + 1 && q.v[3 * k + 1] >= y &&
                     q.v[3 * k + 1] <= y + 1 && q.v[3 * k + 2] >= z && q.v[3 * k + 2] <= z + 1;
        n += inside;
    }
    return n;
}

Expect unit_face(int face, int x, int y, int z, Rgb c) {
    return Expect{face, {x, y, z}, {x + 1, y + 1, z + 1}, {c, c, c, c}};
}

// ---- the table ----

// Chunk (2, 3): x 32..47, z 48..63. Local (8, 8) is world (40, 56).
constexpr int CX = 2, CZ = 3;

struct Case {
    const char* name;
    Scene scene;
    Mesher kind;
    int quads;  // total, -1: not checked
    int height; // reported height
    std::vector<Expect> expect;
    int own_quads = -1; // quads on the boundary of the cube at own_at
    int own_at[3] = {0, 0, 0};
};

const Rgb kGroundLit{103, 64, 40};
const Rgb kBlockLit{200, 100, 50};

Scene lone_block() {
    return Scene{{{40, 1, 56, kBlock}}, {}};
}
Scene overhang() {
    // A floating blocker one up and one towards -z of the block.
    return Scene{{{40, 1, 56, kBlock}, {40, 2, 55, kOther}}, {}};
}
Scene top_layer() {
    // A block in the top layer, and one below it and one towards +z, shaded by it.
    return Scene{{{40, 63, 56, kBlock}, {40, 62, 57, kBlock}}, {}};
}
Scene stripe() {
    Scene s;
    for (int z = 48; z < 64; z++)
        s.cells.push_back({37, 0, z, kOther});
    return s;
}
Scene floating_over_floor() {
    return Scene{{{40, 2, 55, kOther}}, {}};
}
Scene corner_edges(bool diagonal) {
    // Around ground cell (41, 0, 57): blocks towards +x and +z, and optionally the one diagonal to
    // them, none of them in its sunlight line.
    Scene s{{{42, 1, 57, kBlock}, {41, 1, 58, kBlock}}, {}};
    if (diagonal) s.cells.push_back({42, 1, 58, kBlock});
    return s;
}
Scene trench() {
    Scene s;
    for (int z = 48; z < 64; z++)
        s.holes.push_back({37, z});
    return s;
}
Scene empty_chunk() {
    Scene s;
    for (int z = 48; z < 64; z++)
        for (int x = 32; x < 48; x++)
            s.holes.push_back({x, z});
    return s;
}

std::vector<Case> cases() {
    // The block's faces at full light: -Z 0.875, +Z 0.625, -X and +X 0.75, top 1.
    const std::vector<Expect> block_faces = {
        unit_face(4, 40, 1, 56, {175, 87, 43}), unit_face(5, 40, 1, 56, {125, 62, 31}),
        unit_face(0, 40, 1, 56, {150, 75, 37}), unit_face(1, 40, 1, 56, {150, 75, 37}),
        unit_face(3, 40, 1, 56, kBlockLit)};
    std::vector<Case> c;
    {
        Case k{"LoneBlockPerBlock", lone_block(), PER_BLOCK, 255 + 5, 2, block_faces};
        k.own_quads = 5;
        k.own_at[0] = 40, k.own_at[1] = 1, k.own_at[2] = 56;
        c.push_back(k);
    }
    {
        // The ground around the block's footprint in four rectangles, plus the block.
        Case k{"LoneBlockGreedy", lone_block(), GREEDY, 4 + 5, 1, block_faces};
        k.expect.push_back(
            Expect{3, {32, 0, 48}, {48, 1, 56}, {kGroundLit, kGroundLit, kGroundLit, kGroundLit}});
        k.expect.push_back(
            Expect{3, {32, 0, 56}, {40, 1, 64}, {kGroundLit, kGroundLit, kGroundLit, kGroundLit}});
        k.expect.push_back(
            Expect{3, {41, 0, 56}, {48, 1, 64}, {kGroundLit, kGroundLit, kGroundLit, kGroundLit}});
        k.expect.push_back(
            Expect{3, {40, 0, 57}, {41, 1, 64}, {kGroundLit, kGroundLit, kGroundLit, kGroundLit}});
        k.own_quads = 5;
        k.own_at[0] = 40, k.own_at[1] = 1, k.own_at[2] = 56;
        c.push_back(k);
    }
    c.push_back(Case{"FlatFloorPerBlock", Scene{}, PER_BLOCK, 256, 1, {unit_face(3, 32, 0, 48, kGroundLit)}});
    c.push_back(
        Case{"FlatFloorGreedy",
             Scene{},
             GREEDY,
             1,
             0,
             {Expect{3, {32, 0, 48}, {48, 1, 64}, {kGroundLit, kGroundLit, kGroundLit, kGroundLit}}}});
    {
        const Rgb o{48, 80, 160};
        c.push_back(
            Case{"ColourChangeSplitsGreedyRectangles",
                 stripe(),
                 GREEDY,
                 3,
                 0,
                 {Expect{3, {32, 0, 48}, {37, 1, 64}, {kGroundLit, kGroundLit, kGroundLit, kGroundLit}},
                  Expect{3, {37, 0, 48}, {38, 1, 64}, {o, o, o, o}},
                  Expect{3, {38, 0, 48}, {48, 1, 64}, {kGroundLit, kGroundLit, kGroundLit, kGroundLit}}}});
    }
    // A floating block shades the floor behind it (111/127 two rows on) in the per-block mesher;
    // the greedy mesher still covers the whole floor with one rectangle.
    c.push_back(Case{"ShadedFloorPerBlock",
                     floating_over_floor(),
                     PER_BLOCK,
                     256 + 6,
                     3,
                     {unit_face(3, 40, 0, 57, {90, 55, 34}), unit_face(3, 40, 0, 56, kGroundLit)}});
    c.push_back(
        Case{"ShadedFloorGreedy",
             floating_over_floor(),
             GREEDY,
             1 + 6,
             2,
             {Expect{3, {32, 0, 48}, {48, 1, 64}, {kGroundLit, kGroundLit, kGroundLit, kGroundLit}}}});
    // One blocker at (x, y + 1, z - 1): s = 109/127, so 200, 100, 50 become 171, 85, 42.
    c.push_back(Case{"SunlightUnderOneOverhang",
                     overhang(),
                     PER_BLOCK,
                     -1,
                     3,
                     {unit_face(3, 40, 1, 56, {171, 85, 42}), unit_face(4, 40, 1, 56, {149, 74, 36}),
                      unit_face(5, 40, 1, 56, {106, 53, 26})}});
    {
        // The top-layer block keeps full light and its top face; the one below-and-behind it is
        // shaded by it.
        Case k{"TopLayerPerBlock",
               top_layer(),
               PER_BLOCK,
               -1,
               64,
               {unit_face(3, 40, 63, 56, kBlockLit), unit_face(2, 40, 63, 56, {100, 50, 25}),
                unit_face(3, 40, 62, 57, {171, 85, 42})}};
        k.own_quads = 6;
        k.own_at[0] = 40, k.own_at[1] = 63, k.own_at[2] = 56;
        c.push_back(k);
    }
    c.push_back(Case{"TopLayerGreedy", top_layer(), GREEDY, -1, 63, {unit_face(3, 40, 63, 56, kBlockLit)}});
    // Nothing above the map occludes a top-layer face's corners.
    c.push_back(Case{"TopLayerAmbientOcclusion",
                     top_layer(),
                     PER_BLOCK_AO,
                     -1,
                     64,
                     {unit_face(3, 40, 63, 56, kBlockLit)}});
    {
        // Ground (41, 0, 57), corners (41,57) (41,58) (42,58) (42,57): factors 1, 0.75, 0.25, 0.75.
        const Rgb full = kGroundLit, three{77, 48, 30}, quarter{25, 16, 10};
        for (bool diagonal : {false, true}) {
            c.push_back(Case{diagonal ? "AmbientOcclusionBothEdgesAndDiagonal" : "AmbientOcclusionBothEdges",
                             corner_edges(diagonal),
                             PER_BLOCK_AO,
                             -1,
                             2,
                             {Expect{3, {41, 0, 57}, {42, 1, 58}, {full, three, quarter, three}}}});
        }
        // Without ambient occlusion the same quad is flat.
        c.push_back(Case{"NoAmbientOcclusionIsFlat",
                         corner_edges(false),
                         PER_BLOCK,
                         -1,
                         2,
                         {unit_face(3, 41, 0, 57, full)}});
    }
    {
        // The +X side of ground (36, 0, 56) facing the trench: the bottom corners see the solid below
        // the map and the air of the trench (0.5), the top corners only air (1).
        const Rgb half{38, 24, 15}, full{77, 48, 30};
        c.push_back(Case{"AmbientOcclusionBelowTheMapIsSolid",
                         trench(),
                         PER_BLOCK_AO,
                         -1,
                         1,
                         {Expect{1, {36, 0, 56}, {37, 1, 57}, {half, full, full, half}}}});
    }
    c.push_back(Case{"EmptyChunkPerBlock", empty_chunk(), PER_BLOCK, 0, 1, {}});
    c.push_back(Case{"EmptyChunkGreedy", empty_chunk(), GREEDY, 0, 0, {}});
    return c;
}

class MesherCase : public ::testing::TestWithParam<Case> {};

TEST_P(MesherCase, ProducesTheExpectedQuads) {
    const Case& k = GetParam();
    VoxelMap map;
    build(&map, k.scene);
    Mesh m = mesh_chunk(map, CX, CZ, k.kind);
    if (k.quads >= 0) {
        EXPECT_EQ((int)m.quads.size(), k.quads);
    }
    EXPECT_EQ(m.height, k.height);
    for (size_t i = 0; i < k.expect.size(); i++)
        EXPECT_EQ(count_matches(m, k.expect[i]), 1) << "expected quad " << i;
    if (k.own_quads >= 0) {
        EXPECT_EQ(quads_within(m, k.own_at[0], k.own_at[1], k.own_at[2]), k.own_quads);
    }
    for (const Quad& q : m.quads)
        for (int c = 0; c < 4; c++)
            ASSERT_EQ(q.alpha[c], 255);
    voxelmap_free(&map);
}

INSTANTIATE_TEST_SUITE_P(Meshers, MesherCase, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             return std::string(info.param.name);
                         });

// Which cube face a quad is, from its winding: the face f whose corner pattern, laid over the quad's
// extent, gives exactly its corners. lo and hi receive the extent of the cells behind it.
int face_of(const Quad& q, int lo[3], int hi[3]) {
    for (int a = 0; a < 3; a++) {
        lo[a] = std::min({q.v[a], q.v[3 + a], q.v[6 + a], q.v[9 + a]});
        hi[a] = std::max({q.v[a], q.v[3 + a], q.v[6 + a], q.v[9 + a]});
    }
    int axis = -1;
    for (int a = 0; a < 3; a++)
        if (lo[a] == hi[a]) axis = a;
    if (axis < 0) return -1;
    const int plane = lo[axis];
    for (int f = 2 * axis; f <= 2 * axis + 1; f++) {
        // -side faces lie on the low plane of their cells, +side faces on the high one.
        Expect e{f, {lo[0], lo[1], lo[2]}, {hi[0], hi[1], hi[2]}, {}};
        e.lo[axis] = f % 2 ? plane - 1 : plane;
        e.hi[axis] = e.lo[axis] + 1;
        int16_t v[12];
        corners_of(e, v);
        if (memcmp(v, q.v, sizeof v) == 0) {
            memcpy(lo, e.lo, sizeof e.lo);
            memcpy(hi, e.hi, sizeof e.hi);
            return f;
        }
    }
    return -1;
}

// Every greedy quad covers cells of one colour only, and together the greedy quads cover exactly the
// faces the per-block mesher draws, each once.
TEST(Greedy, CoversExactlyThePerBlockFacesWithSingleColourRectangles) {
    VoxelMap map;
    ASSERT_EQ(voxelmap_create(&map, 512, 512, 64, nullptr, 0), 1);
    mapgen_generate(&map, 11);
    static constexpr float kShadeOfCube[6] = {0.75f, 0.75f, 0.5f, 1.0f, 0.875f, 0.625f};
    for (auto [cx, cz] : {std::pair{3, 4}, std::pair{16, 16}, std::pair{0, 31}, std::pair{25, 9}}) {
        Mesh per_block = mesh_chunk(map, cx, cz, PER_BLOCK);
        Mesh greedy = mesh_chunk(map, cx, cz, GREEDY);
        std::vector<std::array<int, 4>> expected, got; // (face, cell x, y, z)
        for (const Quad& q : per_block.quads) {
            int lo[3], hi[3];
            int f = face_of(q, lo, hi);
            ASSERT_GE(f, 0);
            expected.push_back({f, lo[0], lo[1], lo[2]});
        }
        for (const Quad& q : greedy.quads) {
            int lo[3], hi[3];
            int f = face_of(q, lo, hi);
            ASSERT_GE(f, 0);
            for (int x = lo[0]; x < hi[0]; x++)
                for (int y = lo[1]; y < hi[1]; y++)
                    for (int z = lo[2]; z < hi[2]; z++) {
                        uint32_t c = voxelmap_get_color(&map, x, z, 63 - y) & 0xFFFFFF;
                        const float s = kShadeOfCube[f];
                        const Rgb want{(int)((float)(c >> 16 & 255) * s), (int)((float)(c >> 8 & 255) * s),
                                       (int)((float)(c & 255) * s)};
                        for (int k = 0; k < 4; k++)
                            ASSERT_EQ(q.c[k], want) << "cell " << x << "," << y << "," << z;
                        got.push_back({f, x, y, z});
                    }
        }
        std::sort(expected.begin(), expected.end());
        std::sort(got.begin(), got.end());
        EXPECT_TRUE(got == expected) << "chunk " << cx << "," << cz;
    }
    voxelmap_free(&map);
}

TEST(Overview, TopmostBlockPerColumnAndTheGridInWhite) {
    Scene s{{{5, 1, 5, kOther}, {5, 3, 5, kBlock}, {9, 2, 7, kOther}}, {}};
    VoxelMap map;
    build(&map, s);
    VoxelSnapshot snap;
    ASSERT_EQ(voxelmap_snapshot(&map, &snap, 0, 0), 1);
    MesherInput in;
    ASSERT_TRUE(mesher_input_from_snapshot(&in, &snap, 0, 0));
    uint8_t pixels[16 * 16 * 4];
    mesher_overview(&in, pixels);
    auto at = [&](int x, int z) {
        const uint8_t* p = pixels + 4 * (x + 16 * z);
        return std::vector<int>{p[0], p[1], p[2], p[3]};
    };
    EXPECT_EQ(at(5, 5), (std::vector<int>{200, 100, 50, 255}));
    EXPECT_EQ(at(9, 7), (std::vector<int>{48, 80, 160, 255}));
    EXPECT_EQ(at(3, 9), (std::vector<int>{103, 64, 40, 255}));
    for (int i = 0; i < 16; i++) {
        EXPECT_EQ(at(0, i), (std::vector<int>{255, 255, 255, 255}));
        EXPECT_EQ(at(i, 0), (std::vector<int>{255, 255, 255, 255}));
    }
    voxelmap_snapshot_free(&snap);
    voxelmap_free(&map);
}

// ---- runs ----

// The run, in the mesher's face order (-Z, +Z, -X, +X, +Y, -Y), of a tesselator cube face (-X, +X, -Y, +Y,
// -Z, +Z).
constexpr int kRunOfCube[6] = {2, 3, 5, 4, 0, 1};

struct RunMesh {
    Mesh mesh;
    MesherRuns runs{};
};

RunMesh mesh_runs(const VoxelMap& map, int cx, int cz, Mesher kind) {
    VoxelSnapshot s;
    EXPECT_EQ(voxelmap_snapshot(&map, &s, 16 * cx, 16 * cz), 1);
    MesherInput in;
    EXPECT_TRUE(mesher_input_from_snapshot(&in, &s, cx, cz));
    Tesselator t;
    tesselator_create(&t, VERTEX_SHORT, 0);
    RunMesh r;
    // Garbage in the record must not survive: the meshers fill every field.
    memset(&r.runs, 0xA5, sizeof r.runs);
    r.mesh.height = kind == GREEDY ? mesher_greedy(&in, &t, &r.runs)
                                   : mesher_per_block(&in, kind == PER_BLOCK_AO, &t, nullptr, &r.runs);
    Mesh m = quads_of(t);
    r.mesh.quads = m.quads;
    tesselator_free(&t);
    voxelmap_snapshot_free(&s);
    return r;
}

// Every quad lies in the run of its facing, the runs hold every quad one after the other, each facing
// run's plane bounds its faces (the greedy mesher's is their extreme), and bottom and top bound every
// corner; the per-block
// meshes' strips hold each run's quads in z order, each strip's quads lie in its rows, and its plane
// and heights are its own quads' (the greedy mesher's are not striped).
void expect_runs_describe(const VoxelMap& map, int cx, int cz, Mesher kind) {
    SCOPED_TRACE(testing::Message() << "chunk " << cx << "," << cz << " mesher " << kind);
    const RunMesh r = mesh_runs(map, cx, cz, kind);
    uint32_t total = 0;
    for (uint32_t c : r.runs.count)
        total += c;
    ASSERT_EQ(total, r.mesh.quads.size());
    ASSERT_GT(total, 0u);
    int extreme[6];
    for (int k = 0; k < 6; k++)
        extreme[k] = (k == 1 || k == 3 || k == 4) ? INT_MAX : INT_MIN;
    int bottom = INT_MAX, top = INT_MIN;
    // The same per strip, and each quad's strip by where it lies in its run.
    int strip_extreme[6][MESHER_STRIPS];
    int strip_bottom[MESHER_STRIPS], strip_top[MESHER_STRIPS];
    for (int k = 0; k < 6; k++)
        for (int s = 0; s < MESHER_STRIPS; s++)
            strip_extreme[k][s] = extreme[k];
    for (int s = 0; s < MESHER_STRIPS; s++) {
        strip_bottom[s] = INT_MAX;
        strip_top[s] = INT_MIN;
    }
    EXPECT_EQ(r.runs.striped, kind == GREEDY ? 0 : 1);
    size_t q = 0;
    for (int run = 0; run < MESHER_RUNS; run++) {
        uint32_t strip_end[MESHER_STRIPS], n = 0;
        for (int s = 0; s < MESHER_STRIPS; s++)
            strip_end[s] = n += r.runs.strip_count[run][s];
        if (r.runs.striped) {
            ASSERT_EQ(n, r.runs.count[run]) << "the strips of run " << run << " hold its quads";
        }
        int strip = 0;
        for (uint32_t i = 0; i < r.runs.count[run]; i++, q++) {
            int lo[3], hi[3];
            const int cube = face_of(r.mesh.quads[q], lo, hi);
            ASSERT_GE(cube, 0);
            const int f = kRunOfCube[cube];
            ASSERT_EQ(run, f) << "quad " << q;
            const int axis = f < 2 ? 2 : f < 4 ? 0 : 1;
            const int plane = (f == 1 || f == 3 || f == 4) ? hi[axis] : lo[axis];
            extreme[f] = (f == 1 || f == 3 || f == 4) ? std::min(extreme[f], plane) : std::max(extreme[f], plane);
            for (int k = 0; k < 4; k++) {
                bottom = std::min(bottom, (int)r.mesh.quads[q].v[3 * k + 1]);
                top = std::max(top, (int)r.mesh.quads[q].v[3 * k + 1]);
            }
            if (!r.runs.striped) continue;
            while (i >= strip_end[strip])
                strip++;
            // A quad of strip s lies in the strip's rows of the chunk.
            const int row = lo[2] - 16 * cz;
            ASSERT_GE(row, MESHER_STRIP_ROWS * strip) << "quad " << q << " of strip " << strip;
            ASSERT_LE(hi[2] - 16 * cz, MESHER_STRIP_ROWS * (strip + 1)) << "quad " << q << " of strip " << strip;
            int& e = strip_extreme[f][strip];
            e = (f == 1 || f == 3 || f == 4) ? std::min(e, plane) : std::max(e, plane);
            for (int k = 0; k < 4; k++) {
                strip_bottom[strip] = std::min(strip_bottom[strip], (int)r.mesh.quads[q].v[3 * k + 1]);
                strip_top[strip] = std::max(strip_top[strip], (int)r.mesh.quads[q].v[3 * k + 1]);
            }
        }
    }
    // A run's plane is its faces' extreme (greedy) or a bound of it from the blocks' sides within the
    // chunk's box (per block): no face lies nearer to being seen than it.
    auto expect_plane = [&](int k, int plane, int faces_extreme, int lo, int hi, const char* what, int strip) {
        const bool positive = k == 1 || k == 3 || k == 4;
        if (kind == GREEDY) {
            EXPECT_EQ(plane, faces_extreme) << what << " run " << k << " strip " << strip;
            return;
        }
        if (positive)
            EXPECT_LE(plane, faces_extreme) << what << " run " << k << " strip " << strip;
        else
            EXPECT_GE(plane, faces_extreme) << what << " run " << k << " strip " << strip;
        EXPECT_GE(plane, lo) << what << " run " << k << " strip " << strip;
        EXPECT_LE(plane, hi) << what << " run " << k << " strip " << strip;
    };
    // The chunk's box along each run's axis.
    auto box = [&](int k, int* lo, int* hi) {
        if (k < 2) *lo = 16 * cz, *hi = 16 * cz + 16;
        else if (k < 4) *lo = 16 * cx, *hi = 16 * cx + 16;
        else *lo = r.runs.bottom, *hi = r.runs.top;
    };
    for (int k = 0; k < 6; k++)
        if (r.runs.count[k]) {
            int lo, hi;
            box(k, &lo, &hi);
            expect_plane(k, r.runs.plane[k], extreme[k], lo, hi, "mesh", -1);
        }
    if (r.runs.striped) {
        for (int k = 0; k < 6; k++)
            for (int s = 0; s < MESHER_STRIPS; s++)
                if (r.runs.strip_count[k][s]) {
                    int lo, hi;
                    box(k, &lo, &hi);
                    if (k < 2) lo = 16 * cz + MESHER_STRIP_ROWS * s, hi = lo + MESHER_STRIP_ROWS;
                    expect_plane(k, r.runs.strip_plane[k][s], strip_extreme[k][s], lo, hi, "strip", s);
                }
        for (int s = 0; s < MESHER_STRIPS; s++)
            if (strip_bottom[s] <= strip_top[s]) {
                EXPECT_LE(r.runs.strip_bottom[s], strip_bottom[s]) << "strip " << s;
                EXPECT_GE(r.runs.strip_bottom[s], strip_bottom[s] - 1) << "strip " << s;
                EXPECT_GE(r.runs.strip_top[s], strip_top[s]) << "strip " << s;
                EXPECT_LE(r.runs.strip_top[s], strip_top[s] + 1) << "strip " << s;
            }
    } else {
        for (int k = 0; k < 6; k++)
            for (int s = 0; s < MESHER_STRIPS; s++)
                EXPECT_EQ(r.runs.strip_count[k][s], 0u);
    }
    // The bounds of the faces' blocks: they hold every corner and reach at most a block beyond.
    EXPECT_LE(r.runs.bottom, bottom);
    EXPECT_GE(r.runs.bottom, bottom - 1);
    EXPECT_GE(r.runs.top, top);
    EXPECT_LE(r.runs.top, top + 1);
}

TEST(Runs, EveryQuadLiesInTheRunOfItsFacingOnGeneratedMaps) {
    VoxelMap map;
    ASSERT_EQ(voxelmap_create(&map, 512, 512, 64, nullptr, 0), 1);
    mapgen_generate(&map, 1);
    for (auto [cx, cz] : {std::pair{16, 16}, std::pair{0, 0}, std::pair{31, 7}, std::pair{9, 22}, std::pair{20, 3}})
        for (Mesher kind : {PER_BLOCK, PER_BLOCK_AO, GREEDY})
            expect_runs_describe(map, cx, cz, kind);
    voxelmap_free(&map);
}

// A facing run shows to an eye on its faces' front side, not to one more than the margin behind.
TEST(Runs, ARunMayShowOnlyToAnEyeInFrontOfItsPlane) {
    MesherRuns runs{};
    const int16_t planes[6] = {40, 60, 100, 120, 30, 10}; // -Z, +Z, -X, +X, +Y, -Y
    memcpy(runs.plane, planes, sizeof planes);
    struct Probe {
        int run;
        float x, y, z;
        bool shows;
    };
    const Probe probes[] = {
        {0, 0, 0, 39, true},   {0, 0, 0, 41.9f, true},  {0, 0, 0, 42.1f, false}, {1, 0, 0, 61, true},
        {1, 0, 0, 58.1f, true}, {1, 0, 0, 57.9f, false}, {2, 99, 0, 0, true},    {2, 102.5f, 0, 0, false},
        {3, 121, 0, 0, true},  {3, 117, 0, 0, false},   {4, 0, 31, 0, true},     {4, 0, 27, 0, false},
        {5, 0, 9, 0, true},    {5, 0, 13, 0, false},    {6, 0, 0, 0, true},
    };
    for (const Probe& p : probes)
        EXPECT_EQ(mesher_run_may_show(runs, p.run, p.x, p.y, p.z, 2.0f), p.shows)
            << "run " << p.run << " eye " << p.x << "," << p.y << "," << p.z;
    // A strip goes by its own plane, which lies behind the run's; a mesh that is not striped says
    // nothing of its strips.
    for (int s = 0; s < MESHER_STRIPS; s++)
        EXPECT_TRUE(mesher_strip_may_show(runs, 0, s, 0, 0, 100, 2.0f)) << "not striped, strip " << s;
    runs.striped = 1;
    runs.strip_plane[0][1] = 33; // -Z: the run's is 40
    runs.strip_plane[4][2] = 25; // +Y: the run's is 30
    EXPECT_TRUE(mesher_strip_may_show(runs, 0, 1, 0, 0, 34.9f, 2.0f));
    EXPECT_FALSE(mesher_strip_may_show(runs, 0, 1, 0, 0, 35.1f, 2.0f));
    EXPECT_TRUE(mesher_run_may_show(runs, 0, 0, 0, 35.1f, 2.0f));
    EXPECT_TRUE(mesher_strip_may_show(runs, 4, 2, 0, 23.1f, 0, 2.0f));
    EXPECT_FALSE(mesher_strip_may_show(runs, 4, 2, 0, 22.9f, 0, 2.0f));
    EXPECT_TRUE(mesher_strip_may_show(runs, 6, 0, 0, 0, 0, 2.0f));
    EXPECT_TRUE(mesher_strip_may_show(runs, 0, MESHER_STRIPS, 0, 0, 100, 2.0f));
}

// Every corner colour of the ambient-occlusion mesh of generated chunks, worked out from the map
// alone: the block's colour under its sunlight, the face shade, and the factor of the three cells of
// the front layer that share the corner (two along its edges, one diagonal), found from the corner's
// own position.
TEST(AmbientOcclusion, EveryCornerOfGeneratedChunksFollowsItsThreeFrontCells) {
    VoxelMap map;
    ASSERT_EQ(voxelmap_create(&map, 512, 512, 64, nullptr, 0), 1);
    mapgen_generate(&map, 1);
    auto solid = [&](int x, int y, int z) {
        if (y < 0) return true;
        if (y > 63) return false;
        return voxelmap_is_solid(&map, (uint32_t)(x & 511), (uint32_t)(z & 511), (uint32_t)(63 - y)) != 0;
    };
    static constexpr int kNormalOfCube[6][3] = {{-1, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, 1, 0}, {0, 0, -1}, {0, 0, 1}};
    static constexpr float kShadeOfCube[6] = {0.75f, 0.75f, 0.5f, 1.0f, 0.875f, 0.625f};
    static constexpr float kFactor[4] = {1.0f, 0.75f, 0.5f, 0.25f};
    int occluded = 0;
    for (auto [cx, cz] : {std::pair{16, 16}, std::pair{9, 22}, std::pair{0, 31}}) {
        SCOPED_TRACE(testing::Message() << "chunk " << cx << "," << cz);
        const Mesh m = mesh_chunk(map, cx, cz, PER_BLOCK_AO);
        ASSERT_FALSE(m.quads.empty());
        for (const Quad& q : m.quads) {
            int lo[3], hi[3];
            const int cube = face_of(q, lo, hi);
            ASSERT_GE(cube, 0);
            const int* n = kNormalOfCube[cube];
            const int front[3] = {lo[0] + n[0], lo[1] + n[1], lo[2] + n[2]};
            const uint32_t colour = voxelmap_get_color(&map, (uint32_t)lo[0], (uint32_t)lo[2], (uint32_t)(63 - lo[1])) & 0xFFFFFF;
            int v = 127;
            for (int k = 1; k <= 9 && lo[1] + k <= 63; k++)
                v -= solid(lo[0], lo[1] + k, lo[2] - k) ? 20 - 2 * k : 0;
            const float sun = (float)v / 127.0f;
            const int base[3] = {(int)((float)(colour >> 16 & 255) * sun), (int)((float)(colour >> 8 & 255) * sun),
                                 (int)((float)(colour & 255) * sun)};
            const int axis = n[0] ? 0 : n[1] ? 1 : 2;
            for (int k = 0; k < 4; k++) {
                int side[2][3] = {{front[0], front[1], front[2]}, {front[0], front[1], front[2]}};
                int diagonal[3] = {front[0], front[1], front[2]};
                int t = 0;
                for (int a = 0; a < 3; a++) {
                    if (a == axis) continue;
                    const int d = q.v[3 * k + a] == front[a] ? -1 : 1;
                    side[t][a] += d;
                    diagonal[a] += d;
                    t++;
                }
                const bool s1 = solid(side[0][0], side[0][1], side[0][2]);
                const bool s2 = solid(side[1][0], side[1][1], side[1][2]);
                const bool c = solid(diagonal[0], diagonal[1], diagonal[2]);
                const int index = s1 && s2 ? 3 : (int)s1 + (int)s2 + (int)c;
                occluded += index != 0;
                const Rgb want{(int)((float)base[0] * kShadeOfCube[cube] * kFactor[index]),
                               (int)((float)base[1] * kShadeOfCube[cube] * kFactor[index]),
                               (int)((float)base[2] * kShadeOfCube[cube] * kFactor[index])};
                ASSERT_EQ(q.c[k], want) << "block " << lo[0] << "," << lo[1] << "," << lo[2] << " face " << cube
                                        << " corner " << k;
            }
        }
    }
    EXPECT_GT(occluded, 0);
    voxelmap_free(&map);
}

// ---- narrow snapshot against the whole bitmap ----

struct Built {
    int height;
    std::vector<uint8_t> vertices, colours, pixels;
};

Built build_from(const MesherInput& in, Mesher kind) {
    Tesselator t;
    tesselator_create(&t, VERTEX_SHORT, 0);
    Built b;
    b.height = run(kind, in, &t);
    b.vertices.assign((const uint8_t*)t.vertices, (const uint8_t*)t.vertices + 24 * (size_t)t.quad_count);
    b.colours.assign(t.colours, t.colours + 16 * (size_t)t.quad_count);
    b.pixels.resize(16 * 16 * 4);
    mesher_overview(&in, b.pixels.data());
    tesselator_free(&t);
    return b;
}

// Meshes chunk (cx, cz) from both snapshot kinds with all three meshers; fails on any difference.
void expect_identical(const VoxelMap& map, int cx, int cz) {
    VoxelSnapshot whole;
    ASSERT_EQ(voxelmap_snapshot(&map, &whole, 16 * cx, 16 * cz), 1);
    VoxelSnapshotNarrow narrow;
    int x0, y0;
    uint32_t w, h;
    mesher_narrow_box(cx, cz, &x0, &y0, &w, &h);
    ASSERT_EQ(voxelmap_snapshot_narrow(&map, &narrow, 16 * cx, 16 * cz, x0, y0, w, h), 1);
    MesherInput a, b;
    ASSERT_TRUE(mesher_input_from_snapshot(&a, &whole, cx, cz));
    ASSERT_TRUE(mesher_input_from_narrow(&b, &narrow, cx, cz));
    for (Mesher kind : {PER_BLOCK, PER_BLOCK_AO, GREEDY}) {
        Built p = build_from(a, kind), q = build_from(b, kind);
        EXPECT_EQ(p.height, q.height) << "chunk " << cx << "," << cz << " mesher " << kind;
        EXPECT_TRUE(p.vertices == q.vertices) << "chunk " << cx << "," << cz << " mesher " << kind;
        EXPECT_TRUE(p.colours == q.colours) << "chunk " << cx << "," << cz << " mesher " << kind;
        EXPECT_TRUE(p.pixels == q.pixels) << "chunk " << cx << "," << cz << " mesher " << kind;
        EXPECT_FALSE(p.vertices.empty());
    }
    voxelmap_snapshot_narrow_free(&narrow);
    voxelmap_snapshot_free(&whole);
}

TEST(NarrowSnapshot, MeshesAreIdenticalToTheWholeBitmapsOnGeneratedMaps) {
    for (uint32_t seed : {1u, 4u}) {
        VoxelMap map;
        ASSERT_EQ(voxelmap_create(&map, 512, 512, 64, nullptr, 0), 1);
        mapgen_generate(&map, seed);
        // The four corners and every edge (whose reach wraps), the centre, and a spread of others.
        const std::pair<int, int> chunks[] = {{0, 0},   {31, 0},  {0, 31},  {31, 31}, {16, 16}, {0, 12},
                                              {31, 20}, {7, 0},   {22, 31}, {1, 1},   {30, 1},  {5, 17},
                                              {12, 3},  {27, 26}, {19, 8},  {9, 29}};
        for (auto [cx, cz] : chunks)
            expect_identical(map, cx, cz);
        voxelmap_free(&map);
    }
}

// The reach of the box at its limits: a sunlight blocker nine rows behind the chunk across the wrap
// seam, and an ambient-occlusion cell diagonal to the chunk's corner across both seams. Each must
// change the mesh (so the box has to hold it) and both snapshots must agree.
TEST(NarrowSnapshot, ReachesTheSunlightAndCornerCellsAcrossTheWrap) {
    // Chunk (0, 0). Block (3, 20, 0); its sunlight line ends at (3, 29, -9) = (3, 29, 503).
    // Ground (0, 0, 0) has its top corner (0, 1, 0) next to (511, 1, 511).
    Scene plain{{{3, 20, 0, kBlock}}, {}};
    Scene shaded = plain;
    shaded.cells.push_back({3, 29, 503, kOther});
    Scene corner = plain;
    corner.cells.push_back({511, 1, 511, kOther});
    for (const Scene* s : {&plain, &shaded, &corner}) {
        VoxelMap map;
        build(&map, *s);
        expect_identical(map, 0, 0);
        voxelmap_free(&map);
    }
    VoxelMap a, b, c;
    build(&a, plain);
    build(&b, shaded);
    build(&c, corner);
    Mesh pa = mesh_chunk(a, 0, 0, PER_BLOCK), pb = mesh_chunk(b, 0, 0, PER_BLOCK);
    // 200 * 125 / 127 = 196.85: the top face of the block loses one unit of red.
    EXPECT_EQ(count_matches(pa, unit_face(3, 3, 20, 0, kBlockLit)), 1);
    EXPECT_EQ(count_matches(pb, unit_face(3, 3, 20, 0, {196, 98, 49})), 1);
    Mesh oa = mesh_chunk(a, 0, 0, PER_BLOCK_AO), oc = mesh_chunk(c, 0, 0, PER_BLOCK_AO);
    const Rgb full = kGroundLit, three{77, 48, 30};
    EXPECT_EQ(count_matches(oa, Expect{3, {0, 0, 0}, {1, 1, 1}, {full, full, full, full}}), 1);
    EXPECT_EQ(count_matches(oc, Expect{3, {0, 0, 0}, {1, 1, 1}, {three, full, full, full}}), 1);
    voxelmap_free(&a);
    voxelmap_free(&b);
    voxelmap_free(&c);
}

TEST(NarrowSnapshot, InputsRefuseABoxThatMissesTheReach) {
    VoxelMap map;
    ASSERT_EQ(voxelmap_create(&map, 512, 512, 64, nullptr, 0), 1);
    VoxelSnapshotNarrow narrow;
    // One row short towards -z.
    ASSERT_EQ(voxelmap_snapshot_narrow(&map, &narrow, 32, 32, 31, 24, 18, 25), 1);
    MesherInput in;
    EXPECT_FALSE(mesher_input_from_narrow(&in, &narrow, 2, 2));
    Tesselator t;
    tesselator_create(&t, VERTEX_SHORT, 0);
    EXPECT_EQ(mesher_per_block(&in, false, &t), 1);
    EXPECT_EQ(t.quad_count, 0u);
    tesselator_free(&t);
    voxelmap_snapshot_narrow_free(&narrow);
    // A box taken at the same place but written with the origin across the seam is accepted.
    ASSERT_EQ(voxelmap_snapshot_narrow(&map, &narrow, 0, 0, 511, 503, 18, 26), 1);
    EXPECT_TRUE(mesher_input_from_narrow(&in, &narrow, 0, 0));
    voxelmap_snapshot_narrow_free(&narrow);
    voxelmap_free(&map);
}

} // namespace
