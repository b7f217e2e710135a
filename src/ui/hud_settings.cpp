// The settings and controls screens.
#include "options/config.h"
#include "ui/hud.h"
#include "ui/menu.h"
#include "ui/uikit.h"

namespace {

void content_panel(UiContext* ctx) {
    int widths[1] = {-1};
    ui_layout_row(ctx, 1, widths, -1);
    ui_begin_panel(ctx, "Content");
    ui_end_panel(ctx);
}

void options_enter() { options_edit = options; }

void options_draw_overlay(UiContext* ctx, float, float) {
    if (!menu_begin(ctx)) return;
    menu_tabs(ctx, &hud_options, nullptr);
    content_panel(ctx);
    menu_end(ctx);
}

void keys_draw_overlay(UiContext* ctx, float, float) {
    if (!menu_begin(ctx)) return;
    menu_tabs(ctx, &hud_keys, nullptr);
    content_panel(ctx);
    menu_end(ctx);
}

} // namespace

Hud hud_options = {
    options_enter, nullptr, options_draw_overlay, nullptr, nullptr, nullptr, nullptr, nullptr,
    menu_icon_texture, false, false, nullptr,
};

Hud hud_keys = {
    nullptr, nullptr, keys_draw_overlay, nullptr, nullptr, nullptr, nullptr, nullptr,
    menu_icon_texture, false, false, nullptr,
};
