/*
 * Draws the surroundings the menu screens have in common: a moving background, one window over the
 * middle three quarters of the width, and a row of tabs. A screen calls menu_begin first and, if
 * that returned true, menu_tabs and its own widgets, then menu_end. A click on another tab leaves
 * through hud_switch.
 */
#include "ui/menu.h"

#include "options/config.h"
#include "render/texture.h"
#include "ui/hud.h"
#include "ui/uikit.h"
#include "ui/hud_browser.h"
#include "ui/hud_practice.h"
#include "ui/hud_settings.h"

#include <GL/glew.h>
#include <GLFW/glfw3.h>
#include <cstring>

int menu_text_width(UiContext* ctx, const char* text) {
    return ctx->text_width(ctx->style->font, text, (int)strlen(text));
}

bool menu_begin(UiContext* ctx) {
    int w = options.xres, h = options.yres;
    // Repeats every 512 pixels and drifts diagonally by 1/32 of the texture per second.
    float t = (float)glfwGetTime() * 0.03125f;
    // Half grey darkens the tiles; white is set again afterwards so that later drawing is not
    // tinted.
    glColor3f(0.5f, 0.5f, 0.5f);
    texture_draw_sector(&texture_ui_bg, 0.0f, (float)h, (float)w, (float)h, t, t, w / 512.0f, h / 512.0f);
    glColor3f(1.0f, 1.0f, 1.0f);

    // An existing container gets its rectangle rewritten on every call, so the window follows a
    // changed resolution. At a width of 800 it starts at 100 and is 600 wide.
    if (UiContainer* main = ui_get_container(ctx, "Main"))
        main->rect = UiRect{(int)(w * 0.125f), 0, (int)(w * 0.75f), h};
    return ui_begin_window(ctx, "Main", UiRect{(int)(w * 0.125f), 0, (int)(w * 0.75f), h},
                           UI_OPT_NO_TITLE | UI_OPT_NO_FRAME | UI_OPT_NO_RESIZE | UI_OPT_NO_CLOSE) != 0;
}

void menu_end(UiContext* ctx) { ui_end_window(ctx); }

void menu_tabs(UiContext* ctx, Hud* current, const char* right_text) {
    static const struct {
        const char* label;
        Hud* screen;
    } tabs[] = {{"Servers", &hud_browser},
                {"Settings", &hud_options},
                {"Controls", &hud_keys},
                {"Practice", &hud_practice}};
    constexpr int n = sizeof tabs / sizeof tabs[0];
    int widths[n + 1];
    for (int i = 0; i < n; i++) widths[i] = (int)(menu_text_width(ctx, tabs[i].label) * 1.5f);
    // The extra last cell takes the width the tabs leave over.
    widths[n] = -1;
    ui_layout_row(ctx, n + 1, widths, 0);
    Hud* switch_to = nullptr;
    for (const auto& tab : tabs) {
        if (tab.screen == current) {
            // The style is shared by all widgets, so the yellow must be undone right after this
            // one button.
            ctx->style->colors[UI_COLOR_TEXT] = UiColor{255, 255, 0, 255};
            ui_button(ctx, tab.label, 0, UI_OPT_ALIGN_CENTER | UI_OPT_NO_INTERACT);
            ctx->style->colors[UI_COLOR_TEXT] = UiColor{230, 230, 230, 255};
        } else if (ui_button(ctx, tab.label, 0, UI_OPT_ALIGN_CENTER) & UI_RES_SUBMIT) {
            switch_to = tab.screen;
        }
    }
    // Drawn even without a text, so that the row's last cell is always used up.
    ui_button(ctx, right_text ? right_text : "", 0, UI_OPT_ALIGN_RIGHT | UI_OPT_NO_INTERACT);
    // Switching wipes this context, so it happens after the row is complete; the frame is still
    // closed normally by the caller.
    if (switch_to) hud_switch(switch_to);
}

Texture* menu_icon_texture(int icon, bool* fit) {
    *fit = false;
    switch (icon) {
    case 2:
        return &texture_ui_box_check;
    case 3:
        return &texture_ui_collapsed;
    case 4:
        return &texture_ui_expanded;
    default:
        return nullptr;
    }
}
