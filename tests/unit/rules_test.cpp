// The shared rules read a map only through a MapView, so the test server, which keeps a voxel map
// of its own, moves bodies and marches rays exactly as the client does on the world's map. The same
// blocks go into both maps; every scenario must give identical results step by step.
#include "owned_map.h"

#include "game/building.h"
#include "game/player.h"
#include "rules/body.h"
#include "rules/frame.h"
#include "rules/movement.h"
#include "rules/raymarch.h"
#include "world/world.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

constexpr uint32_t STONE = 0x808080;

bool own_is_solid(void* user, int x, int y, int z) {
    return voxelmap_is_solid(static_cast<VoxelMap*>(user), x, z, frame_wire_z(y));
}

class SharedRules : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { world_init(); }

    void SetUp() override {
        world_load(nullptr, 0);
        ASSERT_EQ(voxelmap_create(&own, MAPVIEW_SIZE, MAPVIEW_SIZE, MAPVIEW_DEPTH, nullptr, 0), 1);
        // Ground, a one-block step, a wall two high, a ceiling and a pillar at the map's edge.
        fill(100, 140, 1, 1, 100, 140);
        fill(120, 140, 2, 2, 100, 140);
        fill(110, 110, 2, 3, 120, 140);
        fill(100, 108, 5, 5, 100, 108);
        fill(0, 1, 1, 6, 0, 1);
        view = MapView{own_is_solid, &own.map};
    }

    void fill(int x0, int x1, int y0, int y1, int z0, int z1) {
        for (int x = x0; x <= x1; x++)
            for (int y = y0; y <= y1; y++)
                for (int z = z0; z <= z1; z++) {
                    world_set_block(x, y, z, STONE);
                    voxelmap_set(&own, x, z, frame_wire_z(y), STONE);
                }
    }

    OwnedMap own;
    MapView view{};
};

struct Walk {
    const char* what;
    Vec3 start;
    Vec3 view;
    uint8_t keys;
    bool jump;
    bool alive;
};

TEST_F(SharedRules, MovementOnTheServersMapFollowsTheClientsStepByStep) {
    const Walk walks[] = {
        {"walk up the step", {115.5f, 3.4f, 110.5f}, {1, 0, 0}, PLAYER_KEY_FORWARD, false, true},
        {"sprint into the wall", {105.5f, 3.4f, 130.5f}, {1, 0, 0}, PLAYER_KEY_FORWARD | PLAYER_KEY_SPRINT, false, true},
        {"jump under the ceiling", {104.5f, 3.4f, 104.5f}, {0, 0, 1}, PLAYER_KEY_FORWARD, true, true},
        {"crouch off the ground into water", {102.5f, 3.4f, 101.0f}, {0, 0, -1},
         PLAYER_KEY_FORWARD | PLAYER_KEY_CROUCH, false, true},
        {"strafe against the map's edge", {2.5f, 8.0f, 3.5f}, {0, 0, -1}, PLAYER_KEY_LEFT, false, true},
        {"a body falls and tumbles", {125.5f, 9.0f, 125.5f}, {1, 0, 0}, 0, false, false},
    };
    for (const Walk& w : walks) {
        SCOPED_TRACE(w.what);
        Player p{};
        p.connected = 1;
        p.alive = w.alive;
        p.held_tool = TOOL_SPADE;
        p.position = p.eye = w.start;
        p.orientation = w.view;
        p.velocity = w.alive ? Vec3{0, 0, 0} : Vec3{0.2f, 0.1f, -0.1f};
        p.input_keys = w.keys;
        p.airborne = 1;
        p.climb_time = p.footstep_time = p.step_time = -100.0f;
        MovementBody b{};
        b.position = b.eye = p.position;
        b.orientation = p.orientation;
        b.velocity = p.velocity;
        b.keys = p.input_keys;
        b.airborne = 1;
        b.climb_time = b.footstep_time = b.step_time = -100.0f;
        float now = 5.0f;
        bool moved = false;
        for (int i = 0; i < 240; i++) {
            if (w.jump && i % 40 == 20 && !p.airborne) p.jump_requested = b.jump_requested = 1;
            const Vec3 before = p.position;
            const uint32_t client = player_step(&p, now);
            const uint32_t server = w.alive ? movement_step(&b, view, now) : 0;
            if (!w.alive) movement_corpse_step(&b, view);
            ASSERT_EQ(client, server) << "step " << i;
            ASSERT_EQ(memcmp(&p.position, &b.position, sizeof(Vec3)), 0) << "step " << i;
            ASSERT_EQ(memcmp(&p.velocity, &b.velocity, sizeof(Vec3)), 0) << "step " << i;
            ASSERT_EQ(memcmp(&p.eye, &b.eye, sizeof(Vec3)), 0) << "step " << i;
            ASSERT_EQ(p.airborne, b.airborne) << "step " << i;
            ASSERT_EQ(p.wading, b.wading) << "step " << i;
            moved |= memcmp(&before, &p.position, sizeof(Vec3)) != 0;
            now += 1.0f / 60.0f;
        }
        EXPECT_TRUE(moved) << "a scenario that never moves compares nothing";
    }
}

TEST_F(SharedRules, RaysOnTheServersMapFindTheClientsBlocks) {
    const struct {
        Vec3 o, d;
    } rays[] = {
        {{115.5f, 4.5f, 110.5f}, {1, 0, 0}},         // into the step's face
        {{115.5f, 9.5f, 115.5f}, {0.1f, -1, 0.05f}}, // down onto the ground
        {{104.5f, 3.5f, 104.5f}, {0, 1, 0}},         // up into the ceiling
        {{3.5f, 3.5f, 3.5f}, {-0.7f, 0, -0.7f}},     // at the edge pillar
        {{300.5f, 30.5f, 300.5f}, {0, 1, 0}},        // up into the open sky: nothing
        {{115.5f, 4.5f, 110.5f}, {-1, 0.02f, 0}},    // out across the water to the map's side
    };
    for (const auto& r : rays) {
        for (int mode = 0; mode < 2; mode++) {
            RayHit a{}, b{};
            const bool client = ray_march(mode, r.o, r.d, &a);
            const bool server = raymarch_walk(view, mode, r.o, r.d, &b);
            ASSERT_EQ(client, server) << r.o.x << " " << r.o.y << " mode " << mode;
            if (client) {
                EXPECT_EQ(memcmp(&a, &b, sizeof a), 0) << r.o.x << " " << r.o.y << " mode " << mode;
            }
        }
    }
}

TEST(BodyTable, ARayThroughEachPartsBoxCentreHitsThatPart) {
    // A body standing at the origin facing +x, shot from the side (from +z towards -z): the drawn
    // boxes lie along the model's axes, so a ray through a box's centre meets that part first
    // unless another part stands in front of it.
    for (bool crouching : {false, true}) {
        BodyPose pose{};
        pose.eye = Vec3{10.0f, 5.0f, 10.0f};
        pose.view = pose.facing = Vec3{1.0f, 0.0f, 0.0f};
        pose.crouching = crouching;
        const Vec3 a = body_anchor(pose);
        // The head's centre: up from the anchor by its size above the pivot, half way.
        const BodyBox& head = BODY_HEAD_BOX;
        const float head_mid = (head.size[2] * 0.5f - head.pivot[2]) * BODY_VOXEL;
        const BodyBox& torso = crouching ? BODY_TORSO_CROUCH_BOX : BODY_TORSO_BOX;
        const float torso_mid = (torso.size[2] * 0.5f - torso.pivot[2]) * BODY_VOXEL;
        // The legs hang from the hips; crouched, the hips sit behind and below the anchor and the
        // thighs reach forwards from them.
        const float H = body_torso_height();
        const float legs_mid = crouching ? -BODY_CROUCH_HIP_DOWN * H - 0.3f : -H - 0.6f;
        const float legs_forward = crouching ? -BODY_CROUCH_HIP_FORWARD * H + 0.2f : -0.05f;
        const struct {
            float height, forward;
            int part;
        } shots[] = {{head_mid, -0.05f, BODY_HEAD}, {torso_mid, -0.05f, BODY_TORSO}, {legs_mid, legs_forward, BODY_LEGS}};
        for (const auto& s : shots) {
            int part = -1;
            float distance = 0;
            const Vec3 o{a.x + s.forward, a.y + s.height, a.z + 5.0f};
            ASSERT_TRUE(body_trace(pose, o, Vec3{0, 0, -1}, &part, &distance))
                << (crouching ? "crouching" : "standing") << " at " << s.height;
            EXPECT_EQ(part, s.part) << (crouching ? "crouching" : "standing") << " at " << s.height;
            EXPECT_GT(distance, 4.0f);
            EXPECT_LT(distance, 5.0f);
        }
        int part = -1;
        float distance = 0;
        EXPECT_FALSE(body_trace(pose, Vec3{a.x, a.y + 1.0f, a.z + 5.0f}, Vec3{0, 0, -1}, &part, &distance))
            << "above the head";
    }
}

} // namespace
