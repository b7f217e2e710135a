// The screens' overlay drawn with GL and read back: the start screen in a window grown past the size
// it was made with, the icon path (textures, fitting, flags) and the blending of what follows an icon,
// and the style sizes and scales a screen's drawing is handed.
#include "gl_fixture.h"

#include "options/config.h"
#include "render/font.h"
#include "render/matrix.h"
#include "render/texture.h"
#include "ui/hud.h"
#include "ui/uikit.h"
#include "ui/hud_browser.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

using gl_fixture::kHeight;
using gl_fixture::kWidth;

namespace {

// A single opaque white texel, so an icon drawn with it shows as plain white wherever it covers
// the window. SetUpTestSuite uploads it and test_icon_texture hands out its address.
Texture white_icon;

// Allocates opaque RGBA pixels with malloc, tightly packed by rows, so pixel (x, y) starts at byte
// (y * w + x) * 4. flag_atlas relies on that layout when it repaints single channels.
uint8_t* solid(int w, int h, uint8_t r, uint8_t g, uint8_t b) {
    auto* p = static_cast<uint8_t*>(malloc((size_t)w * h * 4));
    for (int i = 0; i < w * h; i++) {
        p[i * 4 + 0] = r;
        p[i * 4 + 1] = g;
        p[i * 4 + 2] = b;
        p[i * 4 + 3] = 255;
    }
    return p;
}

// Flag atlas of 128 x 64 whose 9 x 3 cells (0.0703125 x 0.046875 of it) each have a colour of their
// own: red from the column, green from the row.
uint8_t* flag_atlas() {
    uint8_t* p = solid(128, 64, 0, 0, 200);
    for (int y = 0; y < 64; y++)
        for (int x = 0; x < 128; x++) {
            // Columns run from 0 to 14 across 128 pixels, so red peaks at 10 + 17 * 14 = 248 and
            // still fits a byte. Steps of 17 stay far outside the tolerance of near(), so a
            // neighbouring column cannot pass for the right one.
            p[(y * 128 + x) * 4 + 0] = (uint8_t)(10 + 17 * (x / 9));
            // Rows run from 0 to 21, which makes the largest green 10 + 11 * 21 = 241.
            p[(y * 128 + x) * 4 + 1] = (uint8_t)(10 + 11 * (y / 3));
        }
    return p;
}

// The bounds are inclusive, and a tolerance of 0 demands equality. Taking ints keeps the
// differences signed when byte channels are passed.
bool near(int a, int b, int tolerance = 2) {
    return a - b <= tolerance && b - a <= tolerance;
}

// A colour frame buffer of the window's new size, bound while it lives.
struct GrownTarget {
    GLuint fbo = 0, colour = 0;
    int w, h;
    GrownTarget(int width, int height) : w(width), h(height) {
        glGenFramebuffers(1, &fbo);
        glGenRenderbuffers(1, &colour);
        glBindRenderbuffer(GL_RENDERBUFFER, colour);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, w, h);
        glBindFramebuffer(GL_FRAMEBUFFER, fbo);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colour);
        // The viewport is not part of a framebuffer object, so binding the new target would leave
        // the old window's viewport in force.
        glViewport(0, 0, w, h);
        // Fresh renderbuffer storage has undefined contents; without the clear, leftover values
        // could be counted as widgets.
        glClear(GL_COLOR_BUFFER_BIT);
    }
    ~GrownTarget() {
        // The fixture's framebuffer is bound again before the deletion, because deleting the bound
        // one would make GL fall back to framebuffer 0 instead.
        glBindFramebuffer(GL_FRAMEBUFFER, gl_fixture::context().fbo);
        glDeleteFramebuffers(1, &fbo);
        glDeleteRenderbuffers(1, &colour);
    }
    // Asks about whatever framebuffer is bound at the moment, so it speaks for this target only
    // while the target is still bound.
    bool complete() const { return glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE; }
};

class HudGl : public GlTest {
  protected:
    static void SetUpTestSuite() {
        GlTest::SetUpTestSuite();
        // When the fixture reports an open error, the GL setup below is skipped.
        if (!open_error().empty()) return;
        font_init();
        matrix_init();
        hud_init();
        // count_start_screen looks for this background at 20, 20, 80, half of each channel given
        // here. Changing the colour means changing that check too.
        texture_create_buffer(&texture_ui_bg, 2, 2, solid(2, 2, 40, 40, 160));
        texture_create_buffer(&texture_ui_join, 1, 1, solid(1, 1, 255, 255, 255));
        texture_create_buffer(&texture_ui_wait, 1, 1, solid(1, 1, 255, 255, 255));
        texture_create_buffer(&texture_ui_flags, 128, 64, flag_atlas());
        texture_create_buffer(&white_icon, 1, 1, solid(1, 1, 255, 255, 255));
    }
    void SetUp() override {
        GlTest::SetUp();
        // The whole struct is kept because draw_overlay_frame overwrites the window size in the
        // global options.
        saved = options;
    }
    void TearDown() override {
        options = saved;
        // Tests make local Hud objects current; the pointer must not outlive them.
        hud_current = nullptr;
        glDisable(GL_SCISSOR_TEST);
        GlTest::TearDown();
    }
    // One frame of the active screen's overlay at the window size, as the main loop draws it.
    static void draw_overlay_frame(int w, int h) {
        // hud_render_overlay takes no size, so the options, the viewport and the 2D matrix must
        // all be set to the same window before it is called.
        options.xres = w;
        options.yres = h;
        glViewport(0, 0, w, h);
        matrix_setup_2d(w, h);
        hud_render_overlay();
    }
    Options saved;
};

// ---- the start screen after the window grew ----

struct Counts {
    long button = 0, yellow = 0, textbox = 0, background = 0;
};

// What the start screen shows in its first two rows (the tabs, the address row) and at its left side.
Counts count_start_screen(int w, int h) {
    std::vector<uint8_t> px = gl_fixture::read_pixels(0, 0, w, h);
    HudStyleSizes z = hud_style_sizes(h);
    // With padding 5 and spacing 4, for example, a row is 20 high, the tabs start at 5 and the
    // address row at 5 + 20 + 4 = 29.
    int row_h = 10 + 2 * z.padding;
    int tabs_top = z.padding, address_top = z.padding + row_h + z.spacing;
    Counts n;
    for (int sy = 0; sy < h; sy++) {
        for (int x = 0; x < w; x++) {
            // Rows are read back bottom first while sy counts from the top, hence the flip: in a
            // window 630 high, sy 0 is row 629.
            const uint8_t* p = &px[((size_t)(h - 1 - sy) * w + x) * 4];
            bool grey = near(p[0], p[1], 0) && near(p[1], p[2], 0);
            // Strict bounds leave out the first and last line of the row. A row of 20 starting at
            // 5 is counted from 6 to 23.
            if (sy > tabs_top && sy < tabs_top + row_h - 1) {
                if (grey && near(p[0], 75, 1)) n.button++;
                if (p[0] > 200 && p[1] > 200 && p[2] < 80) n.yellow++;
            }
            if (sy > address_top && sy < address_top + row_h - 1 && grey && near(p[0], 30, 1)) n.textbox++;
            // Only a strip at the left, just under an eighth of the width, is searched for
            // background.
            if (x < w / 8 - 2 && near(p[0], 20) && near(p[1], 20) && near(p[2], 80)) n.background++;
        }
    }
    return n;
}

TEST_F(HudGl, StartScreenWidgetsAreDrawnAfterTheWindowGrew) {
    struct {
        int w, h;
    } sizes[] = {{800, 630}, {1200, 900}, {1920, 1080}};
    for (const auto& s : sizes) {
        SCOPED_TRACE(std::to_string(s.w) + " x " + std::to_string(s.h));
        GrownTarget target(s.w, s.h);
        ASSERT_TRUE(target.complete());
        // The scissor box GL keeps from a window made at 800 x 600 until someone sets another.
        glScissor(0, 0, 800, 600);
        hud_switch(&hud_browser);
        // Both frames go to the same target without a clear between them, and the count is taken
        // after the second.
        for (int frame = 0; frame < 2; frame++)
            draw_overlay_frame(s.w, s.h);
        Counts n = count_start_screen(s.w, s.h);
        // At 800 x 630 the strip is 98 wide, so more than 98 * 630 / 2 = 30870 pixels must match.
        EXPECT_GT(n.background, (long)(s.w / 8 - 2) * s.h / 2) << "the tiled background";
        EXPECT_GT(n.button, 20L * s.w / 8) << "the tab buttons";
        EXPECT_GT(n.yellow, 20) << "the selected \"Servers\" tab";
        EXPECT_GT(n.textbox, 20L * s.w / 4) << "the address field";
    }
}

// ---- icons ----

int drawn_icon = 0;
// The overlay callback has no parameter for test data, so each case passes its icon and rectangle
// through these globals.
UiRect icon_rect{0, 0, 24, 12};
// Starts at x = 40, clear of the widest case rectangle, which ends at 30, so it blends over black
// and not over an icon.
const UiRect translucent_rect{40, 0, 16, 16};

Texture* test_icon_texture(int icon, bool* fit) {
    *fit = icon == 6;
    // Icon 5 fills its rectangle and icon 6 is fitted; other numbers, such as 7 in the cases, get
    // no texture.
    return icon == 5 || icon == 6 ? &white_icon : nullptr;
}

void icon_overlay(UiContext* ctx, float, float) {
    if (!ui_begin_window(ctx, "Icons", {0, 0, kWidth, kHeight},
                         UI_OPT_NO_TITLE | UI_OPT_NO_FRAME | UI_OPT_NO_RESIZE | UI_OPT_NO_CLOSE |
                             UI_OPT_NO_SCROLL))
        return;
    // The icon has to come first: the rectangle after it shows whether blending still works once a
    // texture has been drawn.
    ui_draw_icon(ctx, drawn_icon, icon_rect, UiColor{255, 255, 255, 255});
    ui_draw_rect(ctx, translucent_rect, UiColor{255, 0, 0, 128});
    ui_end_window(ctx);
}

// Pixel at window coordinates (y down), as the player sees it.
gl_fixture::Pixel screen_pixel(int x, int y) {
    // GL counts rows from the bottom, so window row 0 is row kHeight - 1.
    return gl_fixture::pixel_at(x, kHeight - 1 - y);
}

TEST_F(HudGl, IconsDrawTheirTextureAndWhatFollowsStillBlends) {
    std::unique_ptr<UiContext> ctx(new UiContext);
    Hud screen{};
    screen.draw_overlay = icon_overlay;
    screen.ui = ctx.get();
    struct Case {
        const char* name;
        bool has_callback;
        int icon;
        UiRect rect;
        std::vector<std::pair<int, int>> lit, dark; // window pixels inside and outside the drawing
        // Flag colours follow from flag_atlas: icon 77 is 13 cells after 64, giving red 10 + 17 *
        // 13 = 231, and icon 78 begins the next row with green 10 + 11 = 21. Blue is not compared,
        // since it differs between the atlas and the white icon.
        uint8_t r, g;                               // colour of the lit pixels
    } cases[] = {
        {"no icon_texture: nothing", false, 5, {0, 0, 24, 12}, {}, {{2, 2}, {12, 6}, {22, 10}}, 0, 0},
        {"no texture for the icon: nothing", true, 7, {0, 0, 24, 12}, {}, {{2, 2}, {12, 6}, {22, 10}}, 0, 0},
        {"over the whole rectangle",
         true,
         5,
         {0, 0, 24, 12},
         {{1, 1}, {12, 6}, {22, 10}},
         {{26, 6}, {12, 14}},
         255,
         255},
        {"fitted: a square of the smaller side",
         true,
         6,
         {0, 0, 24, 12},
         {{1, 1}, {10, 10}},
         {{14, 6}, {22, 10}},
         255,
         255},
        // Flags: side 30, 2/3 of it high and centred, so rows 5 to 24 of the box.
        {"flag 64", true, 64, {0, 0, 30, 30}, {{15, 6}, {15, 15}, {28, 23}}, {{15, 2}, {15, 27}}, 10, 10},
        {"flag 77",
         true,
         77,
         {0, 0, 30, 30},
         {{15, 6}, {15, 15}, {28, 23}},
         {{15, 2}, {15, 27}},
         10 + 17 * 13,
         10},
        {"flag 78", true, 78, {0, 0, 30, 30}, {{15, 6}, {15, 15}, {28, 23}}, {{15, 2}, {15, 27}}, 10, 21},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        screen.icon_texture = c.has_callback ? test_icon_texture : nullptr;
        drawn_icon = c.icon;
        icon_rect = c.rect;
        // draw_overlay_frame does not clear, so an earlier case's icon would otherwise remain and
        // spoil the dark pixels.
        glClear(GL_COLOR_BUFFER_BIT);
        hud_switch(&screen);
        draw_overlay_frame(kWidth, kHeight);
        for (auto [x, y] : c.lit) {
            gl_fixture::Pixel p = screen_pixel(x, y);
            EXPECT_TRUE(near(p.r, c.r) && near(p.g, c.g))
                << "(" << x << ", " << y << ") is " << (int)p.r << ", " << (int)p.g << ", " << (int)p.b;
        }
        for (auto [x, y] : c.dark) {
            gl_fixture::Pixel p = screen_pixel(x, y);
            // The channels are unsigned, so a sum of 0 means that all three are black.
            EXPECT_EQ(p.r + p.g + p.b, 0) << "(" << x << ", " << y << ") is drawn";
        }
        // Half of the red over black: drawn opaque it would be full red.
        gl_fixture::Pixel t = screen_pixel(translucent_rect.x + 8, translucent_rect.y + 8);
        EXPECT_TRUE(near(t.r, 128) && t.g == 0 && t.b == 0) << "the translucent rectangle is " << (int)t.r;
    }
}

// ---- what a screen's drawing is handed ----

struct Seen {
    // The tests reset the record before each frame, so this flag proves that the callback ran in
    // that very frame.
    bool called = false;
    UiContext* ui = nullptr;
    float sx = 0, sy = 0;
    int padding = 0, spacing = 0, title_height = 0, scrollbar_size = 0, thumb_size = 0, text_height = 0;
    int text_width = 0, font_width = 0;
};
Seen seen;

void record_overlay(UiContext* ctx, float sx, float sy) {
    seen.called = true;
    seen.ui = ctx;
    seen.sx = sx;
    seen.sy = sy;
    // A screen without a context is a valid case; the sizes then keep their zeros.
    if (!ctx) return;
    seen.padding = ctx->style->padding;
    seen.spacing = ctx->style->spacing;
    seen.title_height = ctx->style->title_height;
    seen.scrollbar_size = ctx->style->scrollbar_size;
    seen.thumb_size = ctx->style->thumb_size;
    seen.text_height = ctx->text_height(ctx->style->font);
    seen.text_width = ctx->text_width(ctx->style->font, "Servers", 7);
    // Measures the same seven characters directly with the font code, at the height the context
    // reported, for comparison with the context's own width.
    seen.font_width = font_text_width(0, (float)seen.text_height, "Servers", 7);
}

TEST_F(HudGl, ScreensAreHandedTheScalesAndStyleSizesOfTheWindow) {
    std::unique_ptr<UiContext> ctx(new UiContext);
    Hud menu{};
    menu.draw_overlay = record_overlay;
    menu.ui = ctx.get();
    Hud plain{};
    plain.draw_overlay = record_overlay;
    struct {
        int w, h;
        HudStyleSizes z;
    } cases[] = {
        {800, 600, {5, 4, 24, 12, 8, 16}},
        {1920, 1080, {13, 10, 62, 21, 14, 29}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + " x " + std::to_string(c.h));
        hud_switch(&menu);
        seen = Seen{};
        draw_overlay_frame(c.w, c.h);
        ASSERT_TRUE(seen.called);
        EXPECT_EQ(seen.ui, ctx.get());
        // The scales are relative to 800 x 600 and independent per axis: 1920 x 1080 gives 2.4 and
        // 1.8.
        EXPECT_FLOAT_EQ(seen.sx, c.w / 800.0f);
        EXPECT_FLOAT_EQ(seen.sy, c.h / 600.0f);
        EXPECT_EQ(seen.padding, c.z.padding);
        EXPECT_EQ(seen.spacing, c.z.spacing);
        EXPECT_EQ(seen.title_height, c.z.title_height);
        EXPECT_EQ(seen.scrollbar_size, c.z.scrollbar_size);
        EXPECT_EQ(seen.thumb_size, c.z.thumb_size);
        EXPECT_EQ(seen.text_height, c.z.text_height);
        // Without this check, the comparison below would also pass if both widths were 0.
        EXPECT_GT(seen.text_width, 0);
        EXPECT_EQ(seen.text_width, seen.font_width) << "text is measured at the frame's text height";

        // Switching to the screen without a context at the same size shows that the previous
        // screen's context is not passed on.
        hud_switch(&plain);
        seen = Seen{};
        draw_overlay_frame(c.w, c.h);
        ASSERT_TRUE(seen.called);
        EXPECT_EQ(seen.ui, nullptr) << "a screen without a context draws without one";
        EXPECT_FLOAT_EQ(seen.sx, c.w / 800.0f);
        EXPECT_FLOAT_EQ(seen.sy, c.h / 600.0f);
    }
}

} // namespace
