// Chunk meshes through the real worker pool, uploaded with chunk_update_all and drawn with
// chunk_draw_visible: what lies in front of the camera is drawn, what the frustum or the distance
// culls is not, the map repeats across its edges, the newest result of a chunk is the one shown, the
// overview texture gets every chunk's pixels, and a change of GPU path rebuilds the meshes.
#include "gl_fixture.h"

#include "options/config.h"
#include "game/camera.h"
#include "render/chunk.h"
#include "render/matrix.h"
#include "render/texture.h"
#include "world/world.h"

#include <vector>

using gl_fixture::kHeight;
using gl_fixture::kWidth;
using gl_fixture::Pixel;
using gl_fixture::pixel_at;
using gl_fixture::read_pixels;

namespace {

constexpr double kWaitSeconds = 120;

class ChunkGl : public GlTest {
  protected:
    static void SetUpTestSuite() {
        GlTest::SetUpTestSuite();
        if (!open_error().empty()) return;
        world_init();
        chunk_init();
        gpu_decide_buffers();
        if (!texture_minimap.texture_id) texture_create_buffer(&texture_minimap, 512, 512, nullptr);
    }
    void SetUp() override {
        GlTest::SetUp();
        options.render_distance = 128.0f;
        options.force_displaylist = 0;
        options.greedy_meshing = 0;
        options.ambient_occlusion = 0;
    }
    void TearDown() override {
        options.force_displaylist = 0;
        GlTest::TearDown();
    }

    // Meshes everything anew and uploads it.
    static void rebuild() {
        chunk_rebuild_all();
        ASSERT_TRUE(chunk_wait_idle(kWaitSeconds));
        chunk_update_all();
    }

    // One world frame from eye towards centre. The frustum used for culling is the one looking at
    // cull_centre (the real view when it is null); the far plane stays well beyond every distance here.
    static void draw(Vec3 eye, Vec3 centre, const Vec3* cull_centre = nullptr) {
        glEnable(GL_DEPTH_TEST);
        glDepthFunc(GL_LEQUAL);
        glEnable(GL_CULL_FACE);
        glCullFace(GL_BACK);
        glFrontFace(GL_CCW);
        glShadeModel(GL_FLAT);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        matrix_perspective(matrix_projection, glm_rad(70.0f), (float)kWidth / (float)kHeight, 0.1f, 400.0f);
        vec3 e = {eye.x, eye.y, eye.z}, up = {0, 1, 0};
        const Vec3& cc = cull_centre ? *cull_centre : centre;
        vec3 c1 = {cc.x, cc.y, cc.z}, c2 = {centre.x, centre.y, centre.z};
        matrix_identity(matrix_model);
        matrix_lookAt(matrix_view, e, c1, up);
        camera_frustum_extract();
        matrix_lookAt(matrix_view, e, c2, up);
        matrix_upload_p();
        matrix_upload();
        camera_position = eye;
        chunk_draw_visible();
        glDisable(GL_CULL_FACE);
        glDisable(GL_DEPTH_TEST);
    }

    static int lit_pixels() {
        std::vector<uint8_t> p = read_pixels();
        int n = 0;
        for (size_t i = 0; i < p.size(); i += 4)
            n += p[i] || p[i + 1] || p[i + 2];
        return n;
    }
};

bool same(Pixel p, int r, int g, int b) {
    return p.r == r && p.g == g && p.b == b;
}

// Chunk (16, 16) has its centre at (264, 264); looking along +x and slightly down from 8 blocks up,
// the bottom of the picture shows the floor about ten blocks ahead, in chunk (17, 16).
const Vec3 kEye{264, 8, 264};
const Vec3 kAhead{364, 4, 264};
const Vec3 kBehind{164, 4, 264};

TEST_F(ChunkGl, AFlatMapDrawsInFrontAndNothingBehindACulledFrustum) {
    ASSERT_EQ(world_load(nullptr, 0), 1);
    rebuild();
    draw(kEye, kAhead);
    // The floor's top faces in full light, the ground colour unchanged.
    Pixel floor = pixel_at(kWidth / 2, 2);
    EXPECT_TRUE(same(floor, 103, 64, 40)) << (int)floor.r << "," << (int)floor.g << "," << (int)floor.b;
    EXPECT_TRUE(same(pixel_at(kWidth / 2, kHeight - 2), 0, 0, 0));
    const int in_front = lit_pixels();
    EXPECT_GT(in_front, kWidth * kHeight / 4);

    // Culled by a frustum that looks the other way, none of the floor in view is drawn.
    draw(kEye, kAhead, &kBehind);
    EXPECT_EQ(lit_pixels(), 0);

    // A short draw distance leaves out the far floor.
    options.render_distance = 16.0f;
    draw(kEye, kAhead);
    const int near_only = lit_pixels();
    EXPECT_GT(near_only, 0);
    EXPECT_LT(near_only, in_front);
}

TEST_F(ChunkGl, NearTheEdgeTheMapIsDrawnAgainBeyondIt) {
    ASSERT_EQ(world_load(nullptr, 0), 1);
    // Chunk column 31 (x 496..511) gets a red floor around z = 264.
    for (int z = 240; z < 288; z++)
        for (int x = 496; x < 512; x++)
            world_set_block(x, 0, z, 0x000000C8);
    chunk_queue_dirty();
    rebuild();
    // Standing at x = 8 and looking towards -x, the floor ahead lies at x < 0: column 31 drawn
    // again 512 blocks to the west.
    draw(Vec3{8, 8, 264}, Vec3{-92, 4, 264});
    Pixel p = pixel_at(kWidth / 2, 2);
    EXPECT_TRUE(same(p, 200, 0, 0)) << (int)p.r << "," << (int)p.g << "," << (int)p.b;

    // The overview has every chunk's pixels: the red floor, the ground, and the white grid.
    std::vector<uint8_t> overview((size_t)512 * 512 * 4);
    glBindTexture(GL_TEXTURE_2D, texture_minimap.texture_id);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, overview.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    auto at = [&](int x, int z) {
        const uint8_t* q = overview.data() + 4 * ((size_t)z * 512 + (size_t)x);
        return std::vector<int>{q[0], q[1], q[2], q[3]};
    };
    EXPECT_EQ(at(500, 260), (std::vector<int>{200, 0, 0, 255}));
    EXPECT_EQ(at(100, 100), (std::vector<int>{103, 64, 40, 255}));
    EXPECT_EQ(at(511, 511), (std::vector<int>{103, 64, 40, 255}));
    for (int i = 1; i < 512; i += 37) {
        EXPECT_EQ(at(64 * (i % 8), i), (std::vector<int>{255, 255, 255, 255})) << i;
        EXPECT_EQ(at(i, 64 * (i % 8)), (std::vector<int>{255, 255, 255, 255})) << i;
    }
}

TEST_F(ChunkGl, TheNewerOfTwoResultsInOneFrameIsTheOneDrawn) {
    ASSERT_EQ(world_load(nullptr, 0), 1);
    rebuild();
    // Chunk (17, 16), under the bottom of the picture: green, then blue, both meshed before the
    // next frame uploads.
    for (uint32_t colour : {0x0000C800u, 0x00C80000u}) {
        for (int z = 256; z < 272; z++)
            for (int x = 272; x < 288; x++)
                world_set_block(x, 0, z, colour);
        chunk_queue_dirty();
        ASSERT_TRUE(chunk_wait_idle(kWaitSeconds));
    }
    chunk_update_all();
    EXPECT_EQ(queue_count(chunk_result_queue), 0);
    draw(kEye, kAhead);
    Pixel p = pixel_at(kWidth / 2, 2);
    EXPECT_TRUE(same(p, 0, 0, 200)) << (int)p.r << "," << (int)p.g << "," << (int)p.b;
}

TEST_F(ChunkGl, SwitchingTheGpuPathRebuildsTheMeshes) {
    if (!gpu_use_buffers) GTEST_SKIP() << "the driver has no buffer objects";
    ASSERT_EQ(world_load(nullptr, 0), 1);
    rebuild();
    for (int force : {1, 0}) {
        options.force_displaylist = force;
        // The first frame after the switch drops the meshes made for the other path.
        draw(kEye, kAhead);
        EXPECT_EQ(lit_pixels(), 0) << "force_displaylist " << force;
        ASSERT_TRUE(chunk_wait_idle(kWaitSeconds));
        chunk_update_all();
        draw(kEye, kAhead);
        EXPECT_TRUE(same(pixel_at(kWidth / 2, 2), 103, 64, 40)) << "force_displaylist " << force;
    }
}

} // namespace
