// The effects' cubes (debris, smoke, flashes, dust and the darkening of damaged blocks) leave out
// the faces turned away from the eye, which GL culls anyway: the whole world frame over the demo map
// with a fire fight's cubes in front of the camera, turned through eight directions, draws the same
// pixels as with every face, with fewer quads.
#include "gl_world.h"

#include "options/config.h"
#include "game/camera.h"
#include "game/effects.h"
#include "game/gamestate.h"
#include "render/chunk.h"
#include "render/faceruns.h"
#include "render/matrix.h"
#include "render/scene.h"
#include "render/tesselator.h"
#include "render/texture.h"
#include "rules/blockkey.h"
#include "world/world.h"
#include "../unit/generated_map.h"

#include <cmath>
#include <cstdlib>
#include <vector>

namespace {

constexpr int kW = 320, kH = 240;
constexpr double kWaitSeconds = 120;
constexpr float kNow = 500.0f;

float fixed_clock() {
    return kNow;
}

bool remove_every(const uint32_t*, BlockDamage*, void*) {
    return true;
}

class EffectCubes : public GlTest {
  protected:
    static void SetUpTestSuite() {
        GlTest::SetUpTestSuite();
        if (!open_error().empty()) return;
        loaded() = gl_fixture::world_open_generated_map();
        tesselator_init_shared();
        scene_init();
        chunk_rebuild_all();
        loaded() = loaded() && chunk_wait_idle(kWaitSeconds);
        gl_fixture::target_create(&target(), kW, kH);
    }
    static void TearDownTestSuite() {
        gl_fixture::target_delete(&target());
    }
    static bool& loaded() {
        static bool b = false;
        return b;
    }
    static gl_fixture::Target& target() {
        static gl_fixture::Target t;
        return t;
    }
    static float (*&saved_clock())() {
        static float (*clock)() = nullptr;
        return clock;
    }

    void SetUp() override {
        GlTest::SetUp();
        ASSERT_TRUE(loaded()) << "the generated map did not load or mesh";
        options.render_distance = 128.0f;
        options.xres = kW;
        options.yres = kH;
        saved_clock() = gamestate_now;
        gamestate_now = fixed_clock;
        scene_shows_world = [] { return true; };
        scene_map_loading = [] { return false; };
        camera_mode = CAMERA_SPECTATOR;
        local_player_id = 200;
        ASSERT_TRUE(gl_fixture::target_bind(target())) << "frame buffer incomplete";
        chunk_update_all();
    }
    void TearDown() override {
        clear_effects();
        face_runs_skip_hidden = true;
        gamestate_now = saved_clock();
        glDisable(GL_CULL_FACE);
        glBindFramebuffer(GL_FRAMEBUFFER, gl_fixture::context().fbo);
        GlTest::TearDown();
    }

    static void clear_effects() {
        pool_clear(particles);
        hashmap_remove_if(block_damage, remove_every, (void*)nullptr);
    }

    // Cubes of every kind and size around the view's centre, some close enough that the eye sees
    // them from the side, and a 6 x 4 patch of damaged ground blocks ahead.
    static void place_effects() {
        clear_effects();
        const Vec3 d = camera_direction();
        auto ahead = [&](float along, float across, float up) {
            const float sx = cosf(camera_rot_y), sz = -sinf(camera_rot_y);
            return Vec3{camera_position.x + d.x * along + sx * across, camera_position.y + d.y * along + up,
                        camera_position.z + d.z * along + sz * across};
        };
        const uint8_t kinds[] = {PARTICLE_DEBRIS, PARTICLE_SMOKE, PARTICLE_FLASH, PARTICLE_DUST};
        for (int i = 0; i < 48; i++) {
            Particle p{};
            p.position = ahead(1.5f + 0.5f * (float)(i % 12), ((float)(i % 7) - 3.0f) * 0.6f, ((float)(i % 5) - 2.0f) * 0.5f);
            p.kind = kinds[i % 4];
            p.size = p.kind == PARTICLE_SMOKE ? 0.8f : 0.1f + 0.05f * (float)(i % 5);
            p.created = kNow - 0.01f * (float)(i % 9);
            p.color = 0x00305070u + (uint32_t)i * 0x00030507u;
            pool_add(particles, p);
        }
        const Vec3 centre = ahead(8.0f, 0.0f, 0.0f);
        for (int i = 0; i < 24; i++) {
            const int x = (int)centre.x + (i % 6) - 3, z = (int)centre.z + (i / 6) - 2;
            int y = 63;
            while (y > 0 && !world_is_solid(x, y, z))
                y--;
            BlockDamage entry{};
            entry.damage = 20 + 3 * i;
            entry.time = kNow - 1.0f;
            entry.report_time = -3.4028235e38f;
            hashmap_put(block_damage, blockkey_pack(x, y, z), entry);
        }
    }

    // The frame and the cube quads it handed to GL.
    static std::vector<uint8_t> frame(uint32_t* quads) {
        world_render_frame();
        *quads = particle_tesselator.quad_count + damage_tesselator.quad_count;
        return gl_fixture::target_pixels(target());
    }
};

TEST_F(EffectCubes, TurnedAwayFacesLeftOutDrawTheSamePixelsInEightDirections) {
    // A low eye looking a little down, so that the cubes are seen from above and from the sides.
    camera_position = Vec3{300.5f, 0.0f, 200.5f};
    int top = 63;
    while (top > 0 && !world_is_solid(300, top, 200))
        top--;
    camera_position.y = (float)top + 3.0f;
    camera_rot_x = 1.75f;
    for (int direction = 0; direction < 8; direction++) {
        SCOPED_TRACE(testing::Message() << "direction " << direction);
        camera_rot_y = (float)direction * 0.7853982f;
        clear_effects();
        uint32_t none = 0;
        const std::vector<uint8_t> world = frame(&none);
        place_effects();
        face_runs_skip_hidden = false;
        uint32_t every = 0;
        const std::vector<uint8_t> reference = frame(&every);
        face_runs_skip_hidden = true;
        uint32_t shown = 0;
        const std::vector<uint8_t> cut = frame(&shown);
        EXPECT_TRUE(reference != world) << "the effects put no pixel on screen";
        EXPECT_TRUE(cut == reference);
        // A cube shows at most three of its faces to any eye.
        EXPECT_EQ(every, 6u * (48u + 24u));
        EXPECT_LE(shown, 3u * (48u + 24u));
        EXPECT_GT(shown, 0u);
    }
}

} // namespace
