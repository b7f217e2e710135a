// Parts of the in-game overlay drawn with GL and read back.
// The gun sight: a sight image whose outermost columns are red (left) and blue (right) and whose
// inside is green, held by a first-person player with the aim button down. At 64 x 48 the image is
// 48 px square from x = 8 to 56; the strips beside it show the stretched outer columns; right after
// a shot it grows to 60 px (x = 2 to 62); sprinting, a lowered aim button or another tool give the
// crosshair instead.
// Tracer marks: at 800 x 600 (u = 1) a streak at a tracer's place on the minimap and the full map,
// laid along its flight, and none for a tracer outside the minimap's window.
#include "gl_fixture.h"

#include "game/camera.h"
#include "game/effects.h"
#include "game/gamestate.h"
#include "game/player.h"
#include "game/weapons.h"
#include "options/config.h"
#include "options/input.h"
#include "render/font.h"
#include "render/matrix.h"
#include "render/texture.h"
#include "ui/hud.h"
#include "ui/hud_game.h"

#include <cstdlib>

using gl_fixture::kHeight;
using gl_fixture::kWidth;

namespace {

float fixed_now = 100.0f;
float clock_fixed() { return fixed_now; }

bool red(gl_fixture::Pixel p) { return p.r > 200 && p.g < 60 && p.b < 60; }
bool green(gl_fixture::Pixel p) { return p.g > 200 && p.r < 60 && p.b < 60; }
bool blue(gl_fixture::Pixel p) { return p.b > 200 && p.r < 60 && p.g < 60; }

// 64 x 64: column 0 red, column 63 blue, the rest green.
uint8_t* sight_pixels() {
    auto* p = static_cast<uint8_t*>(malloc(64 * 64 * 4));
    for (int y = 0; y < 64; y++)
        for (int x = 0; x < 64; x++) {
            uint8_t* q = p + (y * 64 + x) * 4;
            q[0] = x == 0 ? 255 : 0;
            q[1] = x > 0 && x < 63 ? 255 : 0;
            q[2] = x == 63 ? 255 : 0;
            q[3] = 255;
        }
    return p;
}

class HudSightGl : public GlTest {
  protected:
    static void SetUpTestSuite() {
        GlTest::SetUpTestSuite();
        if (!open_error().empty() || texture_semi.texture_id) return;
        texture_create_buffer(&texture_semi, 64, 64, sight_pixels());
    }
    void SetUp() override {
        GlTest::SetUp();
        if (HasFatalFailure()) return;
        options_set_defaults(&options);
        options.xres = kWidth;
        options.yres = kHeight;
        font_init();
        hud_current = &hud_game;
        saved_now = gamestate_now;
        gamestate_now = clock_fixed;
        local_player_id = 0;
        Player& p = players[0];
        p = Player{};
        p.connected = p.alive = 1;
        p.team = 0;
        p.weapon = 0;
        p.held_tool = TOOL_GUN;
        p.input_buttons = PLAYER_BUTTON_SECONDARY;
        camera_mode = CAMERA_FIRST_PERSON;
        weapons_last_shot_time = -3.4028235e38f;
    }
    void TearDown() override {
        gamestate_now = saved_now;
        players[0] = Player{};
        GlTest::TearDown();
    }
    void draw() {
        gl_fixture::reset_state();
        matrix_setup_2d(kWidth, kHeight);
        hud_render_overlay();
    }
    float (*saved_now)() = nullptr;
};

TEST_F(HudSightGl, SideStripsStretchTheOuterColumnsAndAShotGrowsTheImage) {
    draw();
    const int row = kHeight / 2;
    EXPECT_TRUE(red(gl_fixture::pixel_at(1, row))) << "left strip";
    EXPECT_TRUE(red(gl_fixture::pixel_at(5, row))) << "left strip by the image";
    EXPECT_TRUE(green(gl_fixture::pixel_at(12, row))) << "the image";
    EXPECT_TRUE(green(gl_fixture::pixel_at(32, row))) << "the image's middle";
    EXPECT_TRUE(blue(gl_fixture::pixel_at(58, row))) << "right strip by the image";
    EXPECT_TRUE(blue(gl_fixture::pixel_at(62, row))) << "right strip";

    // A rifle shot just now: 1.25 times the height, centred; the strips narrow to two pixels.
    weapons_last_shot_time = fixed_now;
    draw();
    EXPECT_TRUE(red(gl_fixture::pixel_at(0, row)));
    EXPECT_TRUE(green(gl_fixture::pixel_at(5, row))) << "the grown image covers the old strip";
    EXPECT_TRUE(green(gl_fixture::pixel_at(58, row)));
    EXPECT_TRUE(blue(gl_fixture::pixel_at(63, row)));

    // Half a second later the rifle's sight has settled back.
    fixed_now += 0.5f;
    draw();
    EXPECT_TRUE(red(gl_fixture::pixel_at(5, row)));
    EXPECT_TRUE(blue(gl_fixture::pixel_at(58, row)));
}

TEST_F(HudSightGl, CrosshairInsteadWhenNotLookingDownTheSights) {
    struct Case {
        const char* what;
        void (*change)(Player*);
    };
    const Case cases[] = {
        {"sprinting", [](Player* p) { p->input_keys |= PLAYER_KEY_SPRINT; }},
        {"aim button up", [](Player* p) { p->input_buttons = 0; }},
        {"spade held", [](Player* p) { p->held_tool = TOOL_SPADE; }},
        {"dead", [](Player* p) { p->alive = 0; }},
    };
    for (const Case& c : cases) {
        Player& p = players[0];
        p.input_keys = 0;
        p.input_buttons = PLAYER_BUTTON_SECONDARY;
        p.held_tool = TOOL_GUN;
        p.alive = 1;
        c.change(&p);
        draw();
        const int row = kHeight / 2;
        for (int x : {1, 5, 12, 32, 58, 62}) {
            const gl_fixture::Pixel px = gl_fixture::pixel_at(x, row);
            EXPECT_FALSE(red(px) || green(px) || blue(px)) << c.what << " at " << x;
        }
    }
}

// A colour frame buffer of 800 x 600, bound while it lives.
struct LargeTarget {
    GLuint fbo = 0, colour = 0;
    LargeTarget() {
        glGenFramebuffers(1, &fbo);
        glGenRenderbuffers(1, &colour);
        glBindRenderbuffer(GL_RENDERBUFFER, colour);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, 800, 600);
        glBindFramebuffer(GL_FRAMEBUFFER, fbo);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colour);
        glViewport(0, 0, 800, 600);
        glClear(GL_COLOR_BUFFER_BIT);
    }
    ~LargeTarget() {
        glBindFramebuffer(GL_FRAMEBUFFER, gl_fixture::context().fbo);
        glDeleteFramebuffers(1, &fbo);
        glDeleteRenderbuffers(1, &colour);
    }
};

// The marks are tinted a warm yellow over the streak image (white here).
bool tracer_colour(gl_fixture::Pixel p) { return p.r > 200 && p.g > 170 && p.b < 120; }

class HudTracerGl : public HudSightGl {
  protected:
    void SetUp() override {
        HudSightGl::SetUp();
        if (HasFatalFailure()) return;
        if (!texture_tracer.texture_id) {
            auto* white = static_cast<uint8_t*>(malloc(4 * 4 * 4));
            for (int i = 0; i < 64; i++)
                white[i] = 255;
            texture_create_buffer(&texture_tracer, 4, 4, white);
        }
        options.xres = 800;
        options.yres = 600;
        players[0].input_buttons = 0;
        camera_position = Vec3{200.0f, 40.0f, 300.0f};
        camera_rot_y = 0.0f;
        effects_init();
        pool_clear(tracers);
    }
    void TearDown() override {
        pool_clear(tracers);
        action_down[ACTION_VIEW_MAP] = 0;
        HudSightGl::TearDown();
    }
    void add(float x, float z, float vx, float vz) {
        Tracer t = {};
        t.start = t.current = Vec3{x, 40.0f, z};
        t.velocity = Vec3{vx, 0.0f, vz};
        t.created = fixed_now;
        pool_add(tracers, t);
    }
    void draw_large(const LargeTarget& target) {
        gl_fixture::reset_state(); // binds the small frame buffer
        glBindFramebuffer(GL_FRAMEBUFFER, target.fbo);
        glViewport(0, 0, 800, 600);
        glClear(GL_COLOR_BUFFER_BIT);
        matrix_setup_2d(800, 600);
        hud_render_overlay();
    }
};

TEST_F(HudTracerGl, MarksOnTheMinimapAlongTheFlightOnlyInsideItsWindow) {
    LargeTarget target;
    // The minimap's window starts 64 blocks before the camera; its top-left is at (657, 585).
    add(220.0f, 300.0f, 1.0f, 0.0f); // 20 blocks east of the camera, flying east
    add(200.0f, 330.0f, 0.0f, 1.0f); // 30 blocks south, flying south
    add(280.0f, 300.0f, 1.0f, 0.0f); // beyond the window's east edge
    draw_large(target);
    const int east_x = 657 + 84, east_y = 585 - 64;
    EXPECT_TRUE(tracer_colour(gl_fixture::pixel_at(east_x, east_y))) << "mark of the tracer east";
    EXPECT_TRUE(tracer_colour(gl_fixture::pixel_at(east_x + 4, east_y))) << "along its flight";
    EXPECT_FALSE(tracer_colour(gl_fixture::pixel_at(east_x, east_y + 5))) << "across its flight";
    const int south_x = 657 + 64, south_y = 585 - 94;
    EXPECT_TRUE(tracer_colour(gl_fixture::pixel_at(south_x, south_y + 4))) << "the southbound one, lengthwise";
    EXPECT_FALSE(tracer_colour(gl_fixture::pixel_at(south_x + 5, south_y)));
    // Not pinned to the border like an objective would be.
    for (int y = 585 - 128; y < 585; y += 2)
        EXPECT_FALSE(tracer_colour(gl_fixture::pixel_at(657 + 127, y))) << "east border row " << y;
}

TEST_F(HudTracerGl, MarksOnTheFullMapWhereverTheyAre) {
    LargeTarget target;
    add(300.0f, 200.0f, 1.0f, 0.0f);
    add(20.0f, 500.0f, 1.0f, 0.0f); // far from the camera: on the full map all the same
    action_down[ACTION_VIEW_MAP] = 1;
    draw_large(target);
    const float left = (800.0f - 513.0f) / 2.0f, top = 556.5f;
    EXPECT_TRUE(tracer_colour(gl_fixture::pixel_at((int)(left + 300.0f), (int)(top - 200.0f))));
    EXPECT_TRUE(tracer_colour(gl_fixture::pixel_at((int)(left + 20.0f), (int)(top - 500.0f))));
    action_down[ACTION_VIEW_MAP] = 0;
    draw_large(target);
    EXPECT_FALSE(tracer_colour(gl_fixture::pixel_at((int)(left + 300.0f), (int)(top - 200.0f))))
        << "no full map without its key";
}

} // namespace
