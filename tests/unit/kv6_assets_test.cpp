// The generator's KV6 writer against the program's loader, and the generated models against what
// the game expects of them: the model table's files and limits, body parts that fill the hit boxes
// of their part, and team-coloured parts where the team should show.
#include <gtest/gtest.h>

#include "render/kv6.h"
#include "rules/body.h"

// The generator is a program, not a library: its model sources are compiled into this test.
#include "../../tools/assetgen/kv6_writer.cpp"
#include "../../tools/assetgen/models.cpp"

#include <cmath>
#include <string>

namespace {

struct Loaded {
    Kv6Model m{};
    ~Loaded() { kv6_free(&m); }
};

bool load(const VoxelGrid& g, float scale, Loaded* out) {
    std::vector<uint8_t> bytes = kv6_writer_encode(g);
    return kv6_load_bytes(&out->m, bytes.data(), bytes.size(), scale);
}

TEST(Kv6Writer, LoaderReadsWhatTheWriterWrites) {
    // A 4 x 3 x 5 block with a notch, a buried centre and a team-coloured corner.
    VoxelGrid g = voxel_grid_make(4, 3, 5, 1.5f, 0.25f, 2.0f);
    for (int x = 0; x < 4; x++)
        for (int y = 0; y < 3; y++)
            for (int z = 0; z < 5; z++)
                voxel_grid_set(g, x, y, z, 0x102030 + (uint32_t)(x * 0x10000 + y * 0x100 + z));
    voxel_grid_clear(g, 3, 2, 4);
    voxel_grid_set(g, 0, 0, 0, 0x000000);
    Loaded l;
    ASSERT_TRUE(load(g, 0.1f, &l));
    const Kv6Model& m = l.m;
    EXPECT_EQ(m.xsiz, 4);
    EXPECT_EQ(m.ysiz, 3);
    EXPECT_EQ(m.zsiz, 5);
    EXPECT_FLOAT_EQ(m.xpiv, 1.5f);
    EXPECT_FLOAT_EQ(m.ypiv, 0.25f);
    EXPECT_FLOAT_EQ(m.zpiv, 2.0f);
    // Every solid cell with an open neighbour is a voxel with the right colour and faces; the
    // buried ones are left out.
    uint32_t surface = 0;
    for (int x = 0; x < 4; x++)
        for (int y = 0; y < 3; y++)
            for (int z = 0; z < 5; z++) {
                uint32_t cell = voxel_grid_get(g, x, y, z);
                auto open = [&](int dx, int dy, int dz) {
                    return voxel_grid_get(g, x + dx, y + dy, z + dz) == 0;
                };
                uint8_t faces = (open(-1, 0, 0) ? 1 : 0) | (open(1, 0, 0) ? 2 : 0) |
                                (open(0, -1, 0) ? 4 : 0) | (open(0, 1, 0) ? 8 : 0) |
                                (open(0, 0, 1) ? 16 : 0) | (open(0, 0, -1) ? 32 : 0);
                int i = kv6_find_voxel(&m, x, y, z);
                SCOPED_TRACE(testing::Message() << x << " " << y << " " << z);
                if (!cell || !faces) {
                    EXPECT_EQ(i, -1);
                    continue;
                }
                surface++;
                ASSERT_GE(i, 0);
                EXPECT_EQ(m.voxels[i].color & 0xFFFFFF, cell & 0xFFFFFF);
                EXPECT_EQ(m.voxels[i].visibility, faces);
            }
    EXPECT_EQ(m.voxel_count, surface);
    EXPECT_LT(surface, 4u * 3 * 5 - 1); // the centre stayed out
    // Normals point away from the model: the top corner's normal leans up, +x and +y.
    int corner = kv6_find_voxel(&m, 3, 2, 3);
    ASSERT_GE(corner, 0);
    int8_t n[3];
    kv6_gl_normal((int)(m.voxels[corner].color >> 24), n);
    EXPECT_GT(n[0], 0);
    EXPECT_GT(n[1], 0);
    EXPECT_GT(n[2], 0);
}

TEST(Kv6Assets, TheModelTableOfTheGame) {
    ASSERT_EQ(models_count(), kv6_model_file_count);
    for (int i = 0; i < models_count(); i++) {
        const ModelAsset& a = models_table()[i];
        const Kv6ModelFile& f = kv6_model_files[i];
        SCOPED_TRACE(a.file);
        EXPECT_STREQ(a.file, f.path);
        EXPECT_FLOAT_EQ(a.scale, f.scale);
        EXPECT_FLOAT_EQ(a.limit, f.limit);
        Loaded l;
        ASSERT_TRUE(load(a.build(), a.scale, &l));
        EXPECT_GT(l.m.voxel_count, 0u);
        if (f.limit > 0) {
            EXPECT_TRUE(kv6_check_dimensions(&l.m, f.limit));
        }
    }
}

const ModelAsset* asset(const char* file) {
    for (int i = 0; i < models_count(); i++)
        if (std::string(models_table()[i].file) == file) return &models_table()[i];
    return nullptr;
}

// Voxel bounds of a loaded model: min and max cell per axis.
struct Bounds {
    int lo[3] = {1 << 30, 1 << 30, 1 << 30}, hi[3] = {-1, -1, -1};
};

Bounds bounds_of(const Kv6Model& m) {
    Bounds b;
    for (uint32_t i = 0; i < m.voxel_count; i++) {
        const int p[3] = {m.voxels[i].x, m.voxels[i].y, m.voxels[i].z};
        for (int a = 0; a < 3; a++) {
            b.lo[a] = std::min(b.lo[a], p[a]);
            b.hi[a] = std::max(b.hi[a], p[a]);
        }
    }
    return b;
}

TEST(Kv6Assets, BodyPartsFillTheirHitBoxes) {
    // Each part's hit box as the shot test and the drawing read it (x, forwards, up).
    struct Box {
        const char* file;
        BodyBox box;
    };
    const Box boxes[] = {
        {"kv6/playerhead.kv6", BODY_HEAD_BOX},   {"kv6/playertorso.kv6", BODY_TORSO_BOX},
        {"kv6/playertorsoc.kv6", BODY_TORSO_CROUCH_BOX}, {"kv6/playerleg.kv6", BODY_LEG_BOX},
        {"kv6/playerlegc.kv6", BODY_LEG_CROUCH_BOX},
    };
    for (const Box& part : boxes) {
        SCOPED_TRACE(part.file);
        const BodyBox& box = part.box;
        const ModelAsset* a = asset(part.file);
        ASSERT_NE(a, nullptr);
        Loaded l;
        ASSERT_TRUE(load(a->build(), a->scale, &l));
        const Kv6Model& m = l.m;
        EXPECT_EQ(m.xsiz, (int)box.size[0]);
        EXPECT_EQ(m.ysiz, (int)box.size[1]);
        EXPECT_EQ(m.zsiz, (int)box.size[2]);
        EXPECT_FLOAT_EQ(m.xpiv, box.pivot[0]);
        EXPECT_FLOAT_EQ(m.ypiv, box.pivot[1]);
        EXPECT_FLOAT_EQ(m.zpiv, box.pivot[2]);
        // Drawn from one face of the box to the other on every axis.
        Bounds b = bounds_of(m);
        for (int axis = 0; axis < 3; axis++) {
            EXPECT_EQ(b.lo[axis], 0) << axis;
            EXPECT_EQ(b.hi[axis], (int)box.size[axis] - 1) << axis;
        }
    }
}

TEST(Kv6Assets, ArmsLieInTheirTwoHitBoxesAndReachTheirEnds) {
    const ModelAsset* a = asset("kv6/playerarms.kv6");
    ASSERT_NE(a, nullptr);
    Loaded l;
    ASSERT_TRUE(load(a->build(), a->scale, &l));
    const Kv6Model& m = l.m;
    // Model units of the arm frame: x, forwards, up; the second box is turned by -45 degrees about
    // the vertical, so a point p of the arm frame is (p.x cos 45 + p.f sin 45, -p.x sin 45 + p.f cos 45)
    // in the box's frame.
    const float c = std::cos((float)M_PI / 4), s = std::sin((float)M_PI / 4);
    const float half = 0.05f * 1.5f; // a voxel's centre may stand half a diagonal outside a turned box
    float first_lo[3] = {1e9f, 1e9f, 1e9f}, first_hi[3] = {-1e9f, -1e9f, -1e9f};
    float second_lo = 1e9f, second_hi = -1e9f;
    for (uint32_t i = 0; i < m.voxel_count; i++) {
        const Kv6Voxel& v = m.voxels[i];
        float p[3] = {((float)v.x + 0.5f - m.xpiv) * 0.1f, ((float)v.y + 0.5f - m.ypiv) * 0.1f,
                      ((float)v.z + 0.5f - m.zpiv) * 0.1f};
        bool first =
            p[0] > -0.55f && p[0] < -0.35f && p[1] > 0.05f && p[1] < 0.95f && p[2] > -0.55f && p[2] < 0.05f;
        float qx = p[0] * c + p[1] * s, qf = -p[0] * s + p[1] * c;
        bool second = qx > 0.35f - half && qx < 0.65f + half && qf > -0.425f - half && qf < 0.975f + half &&
                      p[2] > -0.15f && p[2] < 0.05f;
        EXPECT_TRUE(first || second) << v.x << " " << v.y << " " << v.z;
        if (first)
            for (int k = 0; k < 3; k++) {
                first_lo[k] = std::min(first_lo[k], p[k]);
                first_hi[k] = std::max(first_hi[k], p[k]);
            }
        if (second && !first) {
            second_lo = std::min(second_lo, qf);
            second_hi = std::max(second_hi, qf);
        }
    }
    const float box_lo[3] = {-0.55f, 0.05f, -0.55f}, box_hi[3] = {-0.35f, 0.95f, 0.05f};
    for (int k = 0; k < 3; k++) {
        EXPECT_NEAR(first_lo[k], box_lo[k] + 0.05f, 1e-4) << k;
        EXPECT_NEAR(first_hi[k], box_hi[k] - 0.05f, 1e-4) << k;
    }
    EXPECT_LT(second_lo, -0.425f + 0.1f);
    EXPECT_GT(second_hi, 0.975f - 0.1f);
}

TEST(Kv6Assets, TeamColouredPartsAreStoredBlack) {
    struct Case {
        const char* file;
        bool team;
    };
    const Case cases[] = {
        {"kv6/playerdead.kv6", true}, {"kv6/playertorso.kv6", true}, {"kv6/playertorsoc.kv6", true},
        {"kv6/playerarms.kv6", true}, {"kv6/intel.kv6", true},       {"kv6/cp.kv6", true},
        {"kv6/semi.kv6", true},       {"kv6/smg.kv6", true},         {"kv6/shotgun.kv6", true},
        {"kv6/spade.kv6", true},      {"kv6/grenade.kv6", true},     {"kv6/playerhead.kv6", false},
        {"kv6/block.kv6", false},     {"kv6/semitracer.kv6", false}, {"kv6/shotguncasing.kv6", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const ModelAsset* a = asset(c.file);
        ASSERT_NE(a, nullptr);
        Loaded l;
        ASSERT_TRUE(load(a->build(), a->scale, &l));
        uint32_t black = 0;
        for (uint32_t i = 0; i < l.m.voxel_count; i++)
            black += (l.m.voxels[i].color & 0xFFFFFF) == 0;
        EXPECT_EQ(black > 0, c.team) << black;
        EXPECT_LT(black, l.m.voxel_count); // never all of it: the part keeps its own details
    }
}

} // namespace
