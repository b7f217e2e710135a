// The cube models drawn with their lit faces merged look as they do with one quad per voxel face:
// players of both teams holding every tool, crouching, dead, turned every way, from a few blocks to
// the fog's edge, drawn through the whole world frame (its light, fog texture and culling) from
// several views, on both GPU paths and with either fog.
//
// Merged faces keep their colour and normal exactly, and the light is directional without a
// specular part, so every corner of a merged rectangle is lit to the colour of each face it stands
// for. What may move is where the rasterizer puts an edge: a rectangle's long edge meets the corners
// of smaller faces beside it (a T-junction), rounded at another place. That moves single pixels along
// edges; the test holds the count of such pixels and the size of their clusters to a tight bound.
//
// Where two models of one player share a plane (the top of a leg inside the torso's bottom), the
// depth test picks either face by rounding, in the one-quad-per-face picture as well: those pixels
// change whenever a depth is rounded otherwise. The test finds them by drawing the one-quad-per-face
// frame into a depth buffer of other precision (the same coverage and colours, other depth
// rounding) and leaves them out of the tight bound. With the smooth fog nothing is merged, and the
// pictures are identical.
#include "gl_fixture.h"

#include "options/config.h"
#include "game/camera.h"
#include "game/gamestate.h"
#include "game/player.h"
#include "game/tools.h"
#include "render/chunk.h"
#include "render/kv6.h"
#include "render/matrix.h"
#include "render/scene.h"
#include "render/tesselator.h"
#include "render/texture.h"
#include "world/world.h"

#include <lodepng.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

constexpr int kW = 400, kH = 300;
constexpr int kPlayers = 16;

struct Difference {
    int pixels = 0;  // pixels with any channel off
    int largest = 0; // largest step of a channel
    int cluster = 0; // pixels of the largest 8-connected patch of differing pixels
};

// Differing pixels of a and b outside the mask (when given), and how they lie.
Difference compare(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b,
                   const std::vector<uint8_t>* mask = nullptr) {
    Difference d;
    std::vector<uint8_t> off((size_t)kW * kH, 0);
    for (size_t p = 0; p < off.size(); p++) {
        if (mask && (*mask)[p]) continue;
        for (int c = 0; c < 3; c++) {
            const int e = std::abs((int)a[p * 4 + c] - (int)b[p * 4 + c]);
            if (e) off[p] = 1;
            d.largest = e > d.largest ? e : d.largest;
        }
        d.pixels += off[p];
    }
    std::vector<int> stack;
    for (size_t start = 0; start < off.size(); start++) {
        if (off[start] != 1) continue;
        int size = 0;
        off[start] = 2;
        stack.push_back((int)start);
        while (!stack.empty()) {
            const int p = stack.back();
            stack.pop_back();
            size++;
            const int x = p % kW, y = p / kW;
            for (int dy = -1; dy <= 1; dy++)
                for (int dx = -1; dx <= 1; dx++) {
                    const int nx = x + dx, ny = y + dy;
                    if (nx < 0 || ny < 0 || nx >= kW || ny >= kH) continue;
                    const size_t q = (size_t)ny * kW + nx;
                    if (off[q] == 1) {
                        off[q] = 2;
                        stack.push_back((int)q);
                    }
                }
        }
        d.cluster = size > d.cluster ? size : d.cluster;
    }
    return d;
}

// One byte per pixel: 1 where a and b differ.
std::vector<uint8_t> differing(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    std::vector<uint8_t> out((size_t)kW * kH);
    for (size_t p = 0; p < out.size(); p++)
        out[p] = memcmp(&a[4 * p], &b[4 * p], 3) != 0;
    return out;
}

int count(const std::vector<uint8_t>& mask) {
    int n = 0;
    for (uint8_t m : mask)
        n += m;
    return n;
}

// With MODEL_MERGE_PICTURES naming a folder, the pictures compared are written there as PNG.
void keep_picture(const std::vector<uint8_t>& rgba, const char* what, int way, int view) {
    const char* folder = getenv("MODEL_MERGE_PICTURES");
    if (!folder) return;
    std::vector<uint8_t> rgb((size_t)kW * kH * 3);
    for (int y = 0; y < kH; y++)
        for (int x = 0; x < kW; x++)
            memcpy(&rgb[((size_t)(kH - 1 - y) * kW + x) * 3], &rgba[((size_t)y * kW + x) * 4], 3);
    char path[512];
    snprintf(path, sizeof path, "%s/way%d_view%d_%s.png", folder, way, view, what);
    EXPECT_EQ(lodepng_encode24_file(path, rgb.data(), kW, kH), 0u) << path;
}

class ModelMerge : public GlTest {
  protected:
    static void SetUpTestSuite() {
        GlTest::SetUpTestSuite();
        if (!open_error().empty()) return;
        open_error() = gl_fixture::copy_models(CF_GAME_TEMPLATE);
        if (!open_error().empty()) return;
        options_set_defaults(&options);
        gamestate_reset();
        teams[0].color[0] = 44, teams[0].color[1] = 117, teams[0].color[2] = 179;
        teams[1].color[0] = 137, teams[1].color[1] = 179, teams[1].color[2] = 44;
        world_init();
        world_load(nullptr, 0);
        chunk_init();
        gpu_decide_buffers();
        matrix_init();
        texture_create_buffer(&texture_fog, 512, 512, texture_fog_pixels());
        texture_filter_linear(texture_fog.texture_id);
        texture_create_buffer(&texture_zero, 1, 1, static_cast<uint8_t*>(calloc(1, 4)));
        kv6_init();
        scene_init();
        gl_fixture::target_create(&target(), kW, kH);
    }
    static void TearDownTestSuite() {
        gl_fixture::target_delete(&target());
        for (Player& p : players)
            p = Player{};
    }
    static gl_fixture::Target& target() {
        static gl_fixture::Target t;
        return t;
    }

    void SetUp() override {
        GlTest::SetUp();
        options.xres = kW;
        options.yres = kH;
        options.voxlap_models = 0;
        options.greedy_meshing = 0;
        scene_shows_world = [] { return true; };
        scene_map_loading = [] { return false; };
        scene_draws_first_person = false;
        camera_mode = CAMERA_FIRST_PERSON;
        local_player_id = 200;
        ASSERT_TRUE(gl_fixture::target_bind(target())) << "frame buffer incomplete";
    }
    void TearDown() override {
        options.force_displaylist = 0;
        options.smooth_fog = 0;
        kv6_merge_lit_faces = true;
        kv6_drop_all_gl();
        glDisable(GL_CULL_FACE);
        glBindFramebuffer(GL_FRAMEBUFFER, gl_fixture::context().fbo);
        GlTest::TearDown();
    }

    // Meshes the map for the GPU path the settings select.
    static void rebuild_map() {
        chunk_update_all();
        chunk_rebuild_all();
        ASSERT_TRUE(chunk_wait_idle(120));
        chunk_update_all();
    }

    // The frame as the game draws it; twice when the model meshes were dropped, since the draw
    // that builds them shows nothing of them.
    static std::vector<uint8_t> frame(uint64_t* model_quads = nullptr) {
        world_render_frame();
        const uint64_t before = kv6_cube_quads_drawn;
        world_render_frame();
        if (model_quads) *model_quads = kv6_cube_quads_drawn - before;
        return gl_fixture::target_pixels(target());
    }
};

// A point `ahead` blocks along the view, `across` to its right, `up` above the eye.
Vec3 in_view(float ahead, float across, float up) {
    const Vec3 d = camera_direction();
    const float side_x = cosf(camera_rot_y), side_z = -sinf(camera_rot_y);
    return Vec3{camera_position.x + d.x * ahead + side_x * across, camera_position.y + d.y * ahead + up,
                camera_position.z + d.z * ahead + side_z * across};
}

// Players of both teams from 2.5 blocks to near the fog's end, each holding another tool or
// weapon, turned their own way, some crouching, one dead.
void place_players(float nudge = 0.0f) {
    const float ahead[kPlayers] = {2.5f, 3.0f, 3.5f, 4.5f, 5.5f, 7.0f, 9.0f, 12.0f,
                                   16.0f, 22.0f, 30.0f, 40.0f, 55.0f, 70.0f, 90.0f, 110.0f};
    for (int k = 0; k < kPlayers; k++) {
        Player& p = players[k];
        p = Player{};
        p.connected = 1;
        p.alive = k != 5;
        p.team = (uint8_t)(k & 1);
        p.held_tool = (uint8_t)(k % 4);
        p.weapon = (uint8_t)((k / 4) % 3);
        p.block_color[0] = (uint8_t)(40 * k), p.block_color[1] = 180, p.block_color[2] = (uint8_t)(255 - 9 * k);
        const float across = ((float)(k % 5) - 2.0f) * (0.25f * ahead[k] + 0.6f);
        p.position = in_view(ahead[k], across, -1.2f - 0.02f * ahead[k]);
        p.position.x += nudge;
        p.position.z += nudge;
        p.eye = p.position;
        const float a = 0.9f * (float)k + 0.4f;
        p.orientation = p.orientation_smoothed = Vec3{cosf(a), 0.3f * sinf(2.0f * a), sinf(a)};
        if (k % 3 == 1) p.input_keys = PLAYER_KEY_CROUCH;
        p.tool_raise_time = p.spade_use_time = p.gun_shoot_time = -100.0f;
    }
}

// A T-junction can move an edge pixel of a merged rectangle, or let one pixel of a seam through:
// outside the shared planes, no more than this share of the models' pixels, each patch of at
// most this many pixels.
constexpr double kShareOfModelPixels = 0.001;
constexpr int kLargestCluster = 2;

TEST_F(ModelMerge, MergedLitFacesDrawThePictureOfOneQuadPerFace) {
    struct View {
        float x, y, z, rot_x, rot_y;
    } views[] = {{256.5f, 50.0f, 256.5f, 1.6f, 0.0f},
                 {256.5f, 52.0f, 256.5f, 1.9f, 2.3f},
                 {300.5f, 58.0f, 200.5f, 1.45f, 4.1f}};
    struct Way {
        int force_displaylist, smooth_fog;
    } ways[] = {{0, 0}, {1, 0}, {0, 1}};
    for (int way = 0; way < 3; way++) {
        const Way& w = ways[way];
        options.force_displaylist = w.force_displaylist;
        options.smooth_fog = w.smooth_fog;
        rebuild_map();
        for (int view = 0; view < 3; view++) {
            const View& v = views[view];
            SCOPED_TRACE("display lists " + std::to_string(w.force_displaylist) + ", smooth fog " +
                         std::to_string(w.smooth_fog) + ", view rot_y " + std::to_string(v.rot_y));
            camera_position = Vec3{v.x, v.y, v.z};
            camera_rot_x = v.rot_x;
            camera_rot_y = v.rot_y;
            for (Player& p : players)
                p = Player{};
            const std::vector<uint8_t> empty = frame();
            place_players();
            kv6_merge_lit_faces = false;
            uint64_t single_quads = 0, merged_quads = 0;
            const std::vector<uint8_t> single = frame(&single_quads);
            // Pixels that change when the players move by a ten-thousandth of a block, drawn either way:
            // the planes two models share, and an edge pixel here and there.
            std::vector<uint8_t> shared_planes((size_t)kW * kH, 0);
            for (bool merge : {false, true}) {
                kv6_merge_lit_faces = merge;
                const std::vector<uint8_t> still = frame();
                for (float nudge : {1e-4f, -1e-4f, 2e-4f}) {
                    place_players(nudge);
                    const std::vector<uint8_t> moved = differing(still, frame());
                    for (size_t i = 0; i < moved.size(); i++)
                        shared_planes[i] |= moved[i];
                }
                place_players();
            }
            kv6_merge_lit_faces = true;
            const std::vector<uint8_t> merged = frame(&merged_quads);
            keep_picture(single, "one_quad_per_face", way, view);
            keep_picture(merged, "merged", way, view);
            if (getenv("MODEL_MERGE_PICTURES")) {
                // Red: differing outside the shared planes; yellow: differing on them; blue: shared planes.
                std::vector<uint8_t> marks(single.size());
                for (size_t i = 0; i < shared_planes.size(); i++) {
                    const bool off = memcmp(&single[4 * i], &merged[4 * i], 3) != 0;
                    const uint8_t dim[3] = {(uint8_t)(single[4 * i] / 3), (uint8_t)(single[4 * i + 1] / 3),
                                            (uint8_t)(single[4 * i + 2] / 3)};
                    const uint8_t red[3] = {255, 0, 0}, yellow[3] = {255, 255, 0}, blue[3] = {0, 0, 160};
                    memcpy(&marks[4 * i], off ? (shared_planes[i] ? yellow : red) : shared_planes[i] ? blue : dim, 3);
                }
                keep_picture(marks, "differences", way, view);
            }
            const int model_pixels = count(differing(empty, single));
            ASSERT_GT(model_pixels, 5000) << "the players are in the picture";
            const Difference all = compare(single, merged);
            const Difference outside = compare(single, merged, &shared_planes);
            printf("[ models ] display lists %d, smooth fog %d, view %.1f: %d of %d model pixels differ, %d of them "
                   "outside the %d pixels of shared planes (largest step %d, largest patch %d); quads %llu merged, "
                   "%llu one per face\n",
                   w.force_displaylist, w.smooth_fog, v.rot_y, all.pixels, model_pixels, outside.pixels,
                   count(shared_planes), outside.largest, outside.cluster, (unsigned long long)merged_quads,
                   (unsigned long long)single_quads);
            if (w.smooth_fog) {
                EXPECT_EQ(merged_quads, single_quads) << "faces merged under the smooth fog's spot light";
                EXPECT_EQ(all.pixels, 0);
                continue;
            }
            EXPECT_LT(merged_quads * 10, single_quads * 7) << "merging saves fewer quads than it should";
            EXPECT_LE(outside.pixels, (int)(kShareOfModelPixels * model_pixels));
            EXPECT_LE(outside.cluster, kLargestCluster);
            // The shared planes are few and small: the test does not hide the models behind them.
            EXPECT_LT(count(shared_planes) * 50, model_pixels);
        }
    }
}

} // namespace
