// A player model drawn in front of the camera with the game's own models (the assembled game
// folder's kv6/): its body covers the middle of the picture in its team's colour, in both model
// paths, and nothing is drawn where no player stands.
#include "options/config.h"
#include "game/camera.h"
#include "game/gamestate.h"
#include "game/player.h"
#include "gl/gl_fixture.h"
#include "render/faceruns.h"
#include "render/kv6.h"
#include "render/font.h"
#include "render/matrix.h"
#include "render/playerdraw.h"
#include "render/tesselator.h"
#include "render/texture.h"
#include "world/world.h"

#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// The camera stands 4 blocks before the player's anchor, at its height, looking along +x.
constexpr float kX = 256.0f, kY = 50.0f, kZ = 256.5f;

void look_at_player(mat4 view) {
    vec3 eye = {kX - 4.0f, kY + 0.4f, kZ}, centre = {kX, kY + 0.4f, kZ}, up = {0.0f, 1.0f, 0.0f};
    glm_lookat(eye, centre, up, view);
}

Player standing_player(int team) {
    Player p = {};
    p.connected = 1;
    p.alive = 1;
    p.team = (uint8_t)team;
    p.held_tool = TOOL_SPADE;
    p.eye = p.position = Vec3{kX, kY, kZ};
    p.orientation = p.orientation_smoothed = Vec3{-1.0f, 0.0f, 0.0f}; // facing the camera
    p.tool_raise_time = p.spade_use_time = p.gun_shoot_time = -100.0f;
    return p;
}

// Pixels of rows [y0, y1) (from the bottom) whose strongest channel is `channel` by a wide margin.
int dominant_in_rows(int channel, int y0, int y1) {
    std::vector<uint8_t> px = gl_fixture::read_pixels();
    int n = 0;
    for (int y = y0; y < y1; y++)
        for (int x = 0; x < gl_fixture::kWidth; x++) {
            const uint8_t* p = &px[((size_t)y * gl_fixture::kWidth + x) * 4];
            const int c = p[channel], a = p[(channel + 1) % 3], b = p[(channel + 2) % 3];
            n += c > a + 40 && c > b + 40;
        }
    return n;
}

// Pixels of the middle column band whose strongest channel is `channel` by a wide margin.
int dominant_pixels(int channel) {
    std::vector<uint8_t> px = gl_fixture::read_pixels();
    int n = 0;
    for (int y = 0; y < gl_fixture::kHeight; y++)
        for (int x = gl_fixture::kWidth / 2 - 8; x < gl_fixture::kWidth / 2 + 8; x++) {
            const uint8_t* p = &px[((size_t)y * gl_fixture::kWidth + x) * 4];
            const int c = p[channel], a = p[(channel + 1) % 3], b = p[(channel + 2) % 3];
            n += c > a + 40 && c > b + 40;
        }
    return n;
}

class PlayerRenderGl : public GlTest {
  protected:
    static void SetUpTestSuite() {
        GlTest::SetUpTestSuite();
        if (!open_error().empty()) return;
        open_error() = gl_fixture::copy_models(CF_GAME_TEMPLATE);
        if (!open_error().empty()) return;
        options_set_defaults(&options);
        options.xres = gl_fixture::kWidth;
        options.yres = gl_fixture::kHeight;
        gamestate_reset();
        teams[0].color[0] = 32, teams[0].color[1] = 64, teams[0].color[2] = 255;
        teams[1].color[0] = 32, teams[1].color[1] = 200, teams[1].color[2] = 32;
        world_init();
        gpu_decide_buffers();
        matrix_init();
        // The cube path binds the empty texture while it colours through the texture unit.
        uint8_t* zero = static_cast<uint8_t*>(calloc(1, 4));
        texture_create_buffer(&texture_zero, 1, 1, zero);
        kv6_init();
        font_init();
        local_player_id = 0;
        camera_mode = CAMERA_FIRST_PERSON;
    }

    // One frame: the world projection from the fixed camera, then the player (twice for the cube
    // path, whose first draw only builds the meshes).
    void draw(Player* p, bool with_player) {
        gl_fixture::reset_state();
        glEnable(GL_DEPTH_TEST);
        glEnable(GL_CULL_FACE);
        glDepthFunc(GL_LEQUAL);
        for (int pass = 0; pass < 2; pass++) {
            glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
            matrix_setup_world(1.2217305f, gl_fixture::kWidth, gl_fixture::kHeight, 128.0f, look_at_player);
            const float light[4] = {0.0f, -1.0f, 1.0f, 0.0f};
            glLightfv(GL_LIGHT0, GL_POSITION, light);
            if (with_player) player_render(p, 3);
        }
        EXPECT_EQ(matrix_stack_depth(), 0);
    }
};

TEST_F(PlayerRenderGl, BodyInTheMiddleInItsTeamColourInBothModelPaths) {
    struct Case {
        int voxlap_models;
        int team;
        int own_channel, other_channel; // green and blue by team
    } cases[] = {{0, 1, 1, 2}, {0, 0, 2, 1}, {1, 1, 1, 2}, {1, 0, 2, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE("voxlap_models " + std::to_string(c.voxlap_models) + ", team " + std::to_string(c.team));
        options.voxlap_models = c.voxlap_models;
        kv6_drop_all_gl();
        Player p = standing_player(c.team);
        draw(&p, true);
        EXPECT_GT(dominant_pixels(c.own_channel), 40) << "no body in the team's colour in the middle";
        EXPECT_LT(dominant_pixels(c.other_channel), 5) << "the other team's colour shows";
    }
}

TEST_F(PlayerRenderGl, NothingWhereNoPlayerIsDrawnAndDeadBodiesLieLow) {
    options.voxlap_models = 0;
    kv6_drop_all_gl();
    Player p = standing_player(1);
    draw(&p, false);
    EXPECT_EQ(dominant_pixels(1), 0);

    // A corpse lies at its position (0.25 up), below the line of sight: the upper half stays clear.
    p.alive = 0;
    p.position.y = kY - 1.0f;
    draw(&p, true);
    std::vector<uint8_t> px =
        gl_fixture::read_pixels(0, gl_fixture::kHeight * 3 / 4, gl_fixture::kWidth, gl_fixture::kHeight / 4);
    int lit = 0;
    for (size_t i = 0; i < px.size(); i += 4)
        lit += px[i] + px[i + 1] + px[i + 2] > 0;
    EXPECT_EQ(lit, 0) << "a dead body drawn standing";
    EXPECT_GT(dominant_pixels(1) + dominant_pixels(0) + dominant_pixels(2), 0) << "no dead body drawn";
}

TEST_F(PlayerRenderGl, NameTagOnlyInTheFreeSpectatorViewAboveTheHeadInTheTeamColour) {
    options.voxlap_models = 0;
    kv6_drop_all_gl();
    Player p = standing_player(1);
    snprintf(p.name, sizeof p.name, "%s", "Bob");
    // The camera looks along +x, level, as the fixed view does.
    camera_rot_x = 1.5707964f;
    camera_rot_y = 1.5707964f;
    // Rows above the head (its top is near kY + 1.45): the tag spans kY + 1.65 .. kY + 2.35.
    const int y0 = 35, y1 = gl_fixture::kHeight;
    struct Case {
        int mode;
        bool follow;
        bool tag;
    } cases[] = {{CAMERA_SPECTATOR, false, true},
                 {CAMERA_SPECTATOR, true, false},
                 {CAMERA_FIRST_PERSON, false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE("camera mode " + std::to_string(c.mode) + (c.follow ? " following" : ""));
        camera_mode = c.mode;
        camera_follow = c.follow;
        draw(&p, true);
        if (c.tag)
            EXPECT_GT(dominant_in_rows(1, y0, y1), 10) << "no name above the player";
        else
            EXPECT_EQ(dominant_in_rows(1, y0, y1), 0) << "a name tag outside the free spectator view";
    }
    camera_mode = CAMERA_FIRST_PERSON;
    camera_follow = false;
}

} // namespace

// The cube models leave out the faces turned away from the eye: players turned every way, holding
// every tool, crouching or not, with merged faces or one face a voxel, look exactly the same as with
// every face drawn.
TEST_F(PlayerRenderGl, SkippingTheFacesTurnedAwayChangesNoPixelOfAModel) {
    options.voxlap_models = 0;
    for (int greedy : {0, 1}) {
        options.greedy_meshing = greedy;
        kv6_drop_all_gl();
        for (int turn = 0; turn < 8; turn++) {
            const float a = 0.785398f * (float)turn + 0.3f;
            Player p = standing_player(turn & 1);
            p.held_tool = (uint8_t)(turn % 4);
            p.weapon = (uint8_t)(turn % 3);
            p.orientation = p.orientation_smoothed = Vec3{cosf(a), 0.35f * sinf(3.0f * a), sinf(a)};
            if (turn % 3 == 2) p.input_keys = PLAYER_KEY_CROUCH;
            SCOPED_TRACE("greedy " + std::to_string(greedy) + ", turn " + std::to_string(turn));
            face_runs_skip_hidden = false;
            draw(&p, true);
            const std::vector<uint8_t> every = gl_fixture::read_pixels();
            face_runs_skip_hidden = true;
            draw(&p, true);
            const std::vector<uint8_t> skipped = gl_fixture::read_pixels();
            size_t differ = 0, drawn = 0;
            for (size_t i = 0; i < every.size(); i += 4) {
                differ += memcmp(&every[i], &skipped[i], 4) != 0;
                drawn += every[i] || every[i + 1] || every[i + 2];
            }
            EXPECT_GT(drawn, 100u) << "the player is in the picture";
            EXPECT_EQ(differ, 0u);
        }
    }
    options.greedy_meshing = 0;
    kv6_drop_all_gl();
}
