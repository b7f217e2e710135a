// What the chunk drawing leaves out changes no pixel: the demo map drawn through the whole world
// frame, turned through eight directions from high above it, from the ground and by the map's
// corner, each way of chunk_draw_options against the frame that leaves nothing out, on both GPU
// paths. The cuts promise
// identical pixels; the fog made per vertex stays within a stated tolerance of the fog texture.
#include "gl_world.h"

#include "options/config.h"
#include "game/camera.h"
#include "game/gamestate.h"
#include "render/chunk.h"
#include "render/matrix.h"
#include "render/scene.h"
#include "render/tesselator.h"
#include "render/texture.h"
#include "world/world.h"
#include "../unit/generated_map.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int kW = 320, kH = 240;
constexpr double kWaitSeconds = 120;

// The fog per vertex against the fog texture: no channel more than this many steps off, and this mean.
constexpr int kFogLargest = 4;
constexpr double kFogMean = 1.0;

struct Difference {
    int largest = 0;
    double mean = 0.0;
};

Difference compare(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    Difference d;
    uint64_t sum = 0;
    size_t channels = 0;
    for (size_t i = 0; i < a.size(); i++) {
        if (i % 4 == 3) continue; // alpha
        const int e = std::abs((int)a[i] - (int)b[i]);
        d.largest = e > d.largest ? e : d.largest;
        sum += (uint64_t)e;
        channels++;
    }
    d.mean = channels ? (double)sum / (double)channels : 0.0;
    return d;
}

class ChunkCulling : public GlTest {
  protected:
    static void SetUpTestSuite() {
        GlTest::SetUpTestSuite();
        if (!open_error().empty()) return;
        loaded() = gl_fixture::world_open_generated_map();
        gl_fixture::target_create(&target(), kW, kH);
    }
    static void TearDownTestSuite() {
        gl_fixture::target_delete(&target());
        chunk_draw_options = ChunkDrawOptions{true, true, true, true, true};
    }
    static bool& loaded() {
        static bool b = false;
        return b;
    }
    static gl_fixture::Target& target() {
        static gl_fixture::Target t;
        return t;
    }

    void SetUp() override {
        GlTest::SetUp();
        ASSERT_TRUE(loaded()) << "the generated map did not load";
        options.render_distance = 128.0f;
        options.smooth_fog = 0;
        options.ambient_occlusion = 0;
        options.greedy_meshing = 0;
        options.xres = kW;
        options.yres = kH;
        scene_shows_world = [] { return true; };
        scene_map_loading = [] { return false; };
        camera_mode = CAMERA_SPECTATOR;
        ASSERT_TRUE(gl_fixture::target_bind(target())) << "frame buffer incomplete";
    }
    void TearDown() override {
        options.force_displaylist = 0;
        options.smooth_fog = 0;
        fog_color[0] = 0.5f, fog_color[1] = 0.9098f, fog_color[2] = 1.0f;
        chunk_draw_options = ChunkDrawOptions{true, true, true, true, true};
        glDisable(GL_CULL_FACE);
        glBindFramebuffer(GL_FRAMEBUFFER, gl_fixture::context().fbo);
        GlTest::TearDown();
    }

    // Meshes the map anew for the GPU path the settings select.
    static void rebuild() {
        chunk_update_all(); // drops meshes made for the other path
        chunk_rebuild_all();
        ASSERT_TRUE(chunk_wait_idle(kWaitSeconds));
        chunk_update_all();
    }

    static std::vector<uint8_t> frame(const ChunkDrawOptions& how, uint32_t* quads) {
        chunk_draw_options = how;
        world_render_frame();
        *quads = chunk_drawn_quads;
        return gl_fixture::target_pixels(target());
    }
};

struct Eye {
    const char* name;
    float x, z, above_ground; // above_ground < 0: at y = 40
    float pitch;
};
// The third stands by the map's corner, where copies of the map beyond both edges are drawn.
const Eye kEyes[] = {{"high", 256.5f, 256.5f, -1.0f, 1.75f},
                     {"ground", 300.5f, 200.5f, 2.5f, 1.6f},
                     {"corner", 6.5f, 505.5f, -1.0f, 1.7f}};

void place(const Eye& e, int direction) {
    float y = 40.0f;
    if (e.above_ground >= 0.0f) {
        int top = 63;
        while (top > 0 && !world_is_solid((int)e.x, top, (int)e.z))
            top--;
        y = (float)top + e.above_ground;
    }
    camera_position = Vec3{e.x, y, e.z};
    camera_rot_x = e.pitch;
    camera_rot_y = (float)direction * 0.7853982f;
}

struct Way {
    const char* name;
    ChunkDrawOptions how;
    bool identical;
};
const ChunkDrawOptions kNothing{false, false, false, false, false};
const Way kCuts[] = {
    {"turned-away runs", {false, true, false, false, false}, true},
    {"behind the ground", {false, false, true, false, false}, true},
    {"strips outside the view", {false, false, false, false, true}, true},
};
constexpr int kCutCount = (int)(sizeof kCuts / sizeof kCuts[0]);

TEST_F(ChunkCulling, EveryCutDrawsTheSamePixelsInEightDirectionsOnBothPaths) {
    for (int force : {0, 1}) {
        if (force == 0 && !gpu_use_buffers) continue;
        options.force_displaylist = force;
        rebuild();
        uint32_t removed[kCutCount] = {};
        for (const Eye& eye : kEyes)
            for (int d = 0; d < 8; d++) {
                SCOPED_TRACE(testing::Message() << (force ? "display lists" : "buffers") << ", " << eye.name
                                                << " eye, direction " << d);
                place(eye, d);
                uint32_t all = 0;
                const std::vector<uint8_t> reference = frame(kNothing, &all);
                for (int k = 0; k < kCutCount; k++) {
                    uint32_t quads = 0;
                    const std::vector<uint8_t> cut = frame(kCuts[k].how, &quads);
                    EXPECT_TRUE(cut == reference) << kCuts[k].name << ": largest difference "
                                                  << compare(cut, reference).largest;
                    EXPECT_LE(quads, all);
                    removed[k] += all - quads;
                }
            }
        // Each cut left something out somewhere, so the comparisons above saw it at work.
        for (int k = 0; k < kCutCount; k++)
            EXPECT_GT(removed[k], 0u) << kCuts[k].name;
    }
}

// Chunks beyond the fog's end give only pixels of the full fog, which the texture environment's
// blend leaves within a step of the fog colour (its 8-bit mix does not reach the end of its range
// exactly). Left out, they show the clear colour, the same fog colour, instead: every pixel that
// changes becomes exactly the clear colour and moves by at most that step.
TEST_F(ChunkCulling, FoggedChunksLeftOutOnlyTurnFullyFoggedPixelsIntoTheClearColour) {
    rebuild();
    const ChunkDrawOptions fogged{true, false, false, false, false};
    // The clear colour as the frame buffer holds it.
    glClearColor(fog_color[0], fog_color[1], fog_color[2], 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    uint8_t clear[4];
    glReadPixels(0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, clear);
    uint32_t quads = 0;
    uint32_t removed = 0;
    size_t changed = 0;
    for (const Eye& eye : kEyes)
        for (int d = 0; d < 8; d++) {
            SCOPED_TRACE(testing::Message() << eye.name << " eye, direction " << d);
            place(eye, d);
            uint32_t all = 0;
            const std::vector<uint8_t> reference = frame(kNothing, &all);
            const std::vector<uint8_t> cut = frame(fogged, &quads);
            removed += all - quads;
            for (size_t i = 0; i < cut.size(); i += 4) {
                if (memcmp(&cut[i], &reference[i], 3) == 0) continue;
                changed++;
                ASSERT_EQ(memcmp(&cut[i], clear, 3), 0) << "pixel " << i / 4 << " is not the clear colour";
                for (int c = 0; c < 3; c++)
                    ASSERT_LE(std::abs((int)cut[i + c] - (int)reference[i + c]), 1) << "pixel " << i / 4;
            }
        }
    EXPECT_GT(removed, 0u);
    RecordProperty("changed_pixels", (int)changed);
}

// The fog per vertex follows the fog texture closely in every direction; it is used only with the
// texture fog, and every way at once stays within the same tolerance.
TEST_F(ChunkCulling, FogPerVertexStaysWithinTheToleranceOfTheFogTexture) {
    rebuild();
    const ChunkDrawOptions per_vertex{false, false, false, true, false};
    const ChunkDrawOptions every{true, true, true, true, true};
    bool used = false;
    for (const Eye& eye : kEyes)
        for (int d = 0; d < 8; d++) {
            SCOPED_TRACE(testing::Message() << eye.name << " eye, direction " << d);
            place(eye, d);
            uint32_t quads = 0;
            const std::vector<uint8_t> reference = frame(kNothing, &quads);
            EXPECT_FALSE(chunk_fogged_per_vertex);
            for (const ChunkDrawOptions& how : {per_vertex, every}) {
                const Difference diff = compare(frame(how, &quads), reference);
                used = used || chunk_fogged_per_vertex;
                EXPECT_LE(diff.largest, kFogLargest);
                EXPECT_LE(diff.mean, kFogMean);
            }
        }
    // Without GLSL the fixed-function fog stays: then there is nothing to compare.
    if (!gpu_use_buffers) GTEST_SKIP() << "no GLSL";
    EXPECT_TRUE(used);
    // The smooth fog is the light's, not the texture's: the program is not used for it.
    options.smooth_fog = 1;
    place(kEyes[0], 0);
    uint32_t quads = 0;
    frame(per_vertex, &quads);
    EXPECT_FALSE(chunk_fogged_per_vertex);
}

} // namespace
