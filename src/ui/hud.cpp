/*
 * Switches between screens and connects the active one to the UI kit. hud_switch resets the new
 * screen's context and then calls its enter callback; each frame hud_render_overlay sets sizes
 * from the window height, lets the screen build its commands and draws them with OpenGL. The input
 * functions pass events to the same context and do nothing when the screen has none. hud_init has
 * to run before the first switch to a menu screen, because hud_switch prepares only a context that
 * already exists.
 */
#include "ui/hud.h"

#include "ui/hud_browser.h"
#include "ui/hud_practice.h"
#include "ui/hud_settings.h"

#include "options/config.h"
#include "options/input.h"
#include "base/log.h"
#include "render/font.h"
#include "render/texture.h"
#include "ui/uikit.h"

#include <GL/glew.h>
#include <GLFW/glfw3.h>
#include <cmath>
#include <cstdlib>
#include <cstring>

Hud* hud_current = nullptr;

namespace {

// The UI text height of the current frame; the kit's callbacks have no window size of their own.
int ui_text_px = 16;

int ui_text_width(void*, const char* str, int len) { return font_text_width(0, (float)ui_text_px, str, len); }
int ui_text_height(void*) { return ui_text_px; }

// The memory starts zeroed and has no style of its own; ui_init in hud_switch supplies that before
// hud_render_overlay writes sizes into it.
UiContext* new_context() {
    auto* ctx = static_cast<UiContext*>(calloc(1, sizeof(UiContext)));
    if (!ctx) log_fatal_alloc("hud_init", __LINE__, "hud.cpp");
    return ctx;
}

void draw_icon(const UiCommand& c) {
    int side = c.rect.w < c.rect.h ? c.rect.w : c.rect.h;
    int yres = options.yres;
    if (c.icon >= 63) {
        float u, v, w, h;
        hud_flag_cell(c.icon, &u, &v, &w, &h);
        // A flag is two thirds as high as it is wide, and a sixth of the side above it centres it:
        // with side 24 it starts 4 pixels down and is 16 high, leaving 4 below.
        float top = (float)c.rect.y + side / 6.0f;
        texture_draw_sector(&texture_ui_flags, (float)c.rect.x, (float)yres - top, (float)side, side * 2.0f / 3.0f,
                            u, v, w, h);
        glEnable(GL_BLEND);
        return;
    }
    // Reached only through hud_render_overlay, which has already returned if there is no current
    // screen.
    if (!hud_current->icon_texture) return;
    bool fit = false;
    Texture* t = hud_current->icon_texture(c.icon, &fit);
    if (!t) return;
    if (fit) {
        // A fitted icon is a square of the smaller side at the rectangle's left edge, beside the label.
        texture_draw(t, (float)c.rect.x, (float)(yres - c.rect.y), (float)side, (float)side);
    } else {
        texture_draw(t, (float)c.rect.x, (float)(yres - c.rect.y), (float)c.rect.w, (float)c.rect.h);
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    // texture_draw leaves blending off; every command after the icon still needs it.
    glEnable(GL_BLEND);
}

void draw_commands(UiContext* ctx) {
    int yres = options.yres;
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    // Commands before the first clip are unclipped. GL's own box is the window's size when the
    // context was made, which after a resize or a fullscreen switch would cut off what lies beyond.
    glScissor(0, 0, options.xres, yres);
    glEnable(GL_SCISSOR_TEST);
    UiCommand* cmd = nullptr;
    while (ui_next_command(ctx, &cmd)) {
        const UiCommand& c = *cmd;
        switch (c.type) {
        case UI_COMMAND_CLIP:
            // The kit counts y downwards from the top, OpenGL upwards from the bottom, and
            // glScissor wants the lower edge: in a window 600 high, y 100 with height 50 gives
            // 450. The drawing calls below take the upper edge instead, here 500.
            glScissor(c.rect.x, yres - c.rect.y - c.rect.h, c.rect.w, c.rect.h);
            break;
        case UI_COMMAND_RECT:
            glColor4ub(c.color.r, c.color.g, c.color.b, c.color.a);
            glDisable(GL_TEXTURE_2D);
            texture_draw_empty((float)c.rect.x, (float)(yres - c.rect.y), (float)c.rect.w, (float)c.rect.h);
            break;
        case UI_COMMAND_TEXT:
            glColor4ub(c.color.r, c.color.g, c.color.b, c.color.a);
            font_type = 0;
            font_render_n((float)c.pos.x, (float)(yres - c.pos.y), (float)ui_text_px, c.str, c.len);
            glEnable(GL_BLEND);
            break;
        case UI_COMMAND_ICON:
            glColor4ub(c.color.r, c.color.g, c.color.b, c.color.a);
            draw_icon(c);
            break;
        default:
            break;
        }
    }
    // Puts back the state that was changed here, with white as the colour so that later textures
    // are not tinted.
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_BLEND);
    glColor4ub(255, 255, 255, 255);
}

} // namespace

// The sizes grow linearly with the height, and the subtracted parts make the gaps shrink faster
// than the text. At 600 padding is 5, spacing 4 and text 16; at 1200 they are 15, 12 and 32; at
// 300 padding and spacing reach 0 while text is still 8.
HudStyleSizes hud_style_sizes(int window_height) {
    float s = (float)window_height / 600.0f;
    HudStyleSizes z;
    z.padding = (int)(s * 10 - 5);
    z.spacing = (int)(s * 8 - 4);
    z.title_height = (int)(s * 48 - 24);
    z.scrollbar_size = (int)(s * 12);
    z.thumb_size = (int)(s * 8);
    z.text_height = (int)lroundf(s * 16);
    return z;
}

void hud_flag_cell(int icon, float* u, float* v, float* w, float* h) {
    *w = 0.0703125f;
    *h = 0.046875f;
    if (icon <= 63) {
        *u = 0.0f;
        *v = 0.9375f;
        return;
    }
    // The atlas has 14 flags to a row, counted from icon 64. Icon 80 gives n = 16, so column 2 of
    // row 1: u 0.140625, v 0.046875.
    int n = icon - 64;
    *u = (float)(n % 14) * 0.0703125f;
    *v = (float)(n / 14) * 0.046875f;
}

void hud_init() {
    hud_browser.ui = new_context();
    hud_options.ui = new_context();
    hud_keys.ui = new_context();
    hud_practice.ui = new_context();
}

void hud_switch(Hud* hud) {
    for (int i = 0; i < list_count(key_bindings); i++) {
        const KeyBinding* b = list_get(key_bindings, i);
        // Toggle keys keep their state after release, so it is cleared here and does not carry
        // over into the next screen.
        if (b->toggle && b->action >= 0 && b->action < ACTION_COUNT) action_down[b->action] = 0;
    }
    hud_current = hud;
    if (hud->ui) {
        // ui_init clears the context and installs the default style; the screens' colours are the
        // kit's defaults, so nothing else changes here.
        ui_init(hud->ui);
        hud->ui->text_width = ui_text_width;
        hud->ui->text_height = ui_text_height;
        hud->ui->style->colors[UI_COLOR_PANEL_BG] = UiColor{10, 10, 10, 192};
        hud->ui->style->colors[UI_COLOR_BUTTON_HOVER] = UiColor{95, 95, 70, 255};
        hud->ui->style->colors[UI_COLOR_SCROLL_THUMB] = UiColor{128, 128, 128, 255};
    }
    // Called last, so that enter finds hud_current and the context already set up.
    if (hud->enter) hud->enter();
}

void hud_render_overlay() {
    Hud* hud = hud_current;
    if (!hud || !hud->draw_overlay) return;
    // Scales are relative to an 800 by 600 layout: a 1600 by 900 window gives 2 and 1.5.
    float sx = (float)options.xres / 800.0f, sy = (float)options.yres / 600.0f;
    UiContext* ctx = hud->ui;
    if (!ctx) {
        hud->draw_overlay(nullptr, sx, sy);
        return;
    }
    HudStyleSizes z = hud_style_sizes(options.yres);
    ctx->style->padding = z.padding;
    ctx->style->spacing = z.spacing;
    ctx->style->title_height = z.title_height;
    ctx->style->scrollbar_size = z.scrollbar_size;
    ctx->style->thumb_size = z.thumb_size;
    // Set before the frame begins, because the text callbacks measure with it while the screen
    // builds its layout.
    ui_text_px = z.text_height;
    ui_begin(ctx);
    hud->draw_overlay(ctx, sx, sy);
    ui_end(ctx);
    // The overlay may have switched screens; draw what this context built.
    draw_commands(ctx);
}

int hud_ui_edit_key(int glfw_key) {
    switch (glfw_key) {
    case GLFW_KEY_LEFT:
        return UI_KEY_LEFT;
    case GLFW_KEY_RIGHT:
        return UI_KEY_RIGHT;
    case GLFW_KEY_HOME:
        return UI_KEY_HOME;
    case GLFW_KEY_END:
        return UI_KEY_END;
    case GLFW_KEY_DELETE:
        return UI_KEY_DELETE;
    default:
        return 0;
    }
}

// Null before the first switch and on a screen without a context; the input functions below rely
// on this one test.
static UiContext* active_ui() { return hud_current ? hud_current->ui : nullptr; }

void hud_ui_mouse_move(int x, int y) {
    if (UiContext* ui = active_ui()) ui_input_mousemove(ui, x, y);
}

void hud_ui_mouse_button(int bit, bool press) {
    UiContext* ui = active_ui();
    if (!ui) return;
    // The event brings no position, so the click lands where the last hud_ui_mouse_move left the
    // pointer.
    if (press)
        ui_input_mousedown(ui, ui->mouse.x, ui->mouse.y, bit);
    else
        ui_input_mouseup(ui, ui->mouse.x, ui->mouse.y, bit);
}

void hud_ui_key(int bit, bool press) {
    UiContext* ui = active_ui();
    if (!ui) return;
    if (press)
        ui_input_keydown(ui, bit);
    else
        ui_input_keyup(ui, bit);
}

void hud_ui_scroll(int dx, int dy) {
    if (UiContext* ui = active_ui()) ui_input_scroll(ui, dx, dy);
}

void hud_ui_text(const char* text) {
    if (UiContext* ui = active_ui()) ui_input_text(ui, text);
}
