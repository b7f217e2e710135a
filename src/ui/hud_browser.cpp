#include "ui/hud_browser.h"

#include "app/config.h"
#include "app/window.h"
#include "base/file.h"
#include "base/log.h"
#include "game/camera.h"
#include "game/player.h"
#include "net/network.h"
#include "render/chunk.h"
#include "render/texture.h"
#include "ui/hud.h"
#include "ui/menu.h"
#include "ui/uikit.h"
#include "world/world.h"

#include <GLFW/glfw3.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

char address_box[ADDRESS_BOX_SIZE];

namespace {

void browser_enter() {
    if (network_connected) network_disconnect();
    browser_set_title(nullptr);
    if (main_window && main_window->impl && glfwGetInputMode(main_window->impl, GLFW_CURSOR) == GLFW_CURSOR_DISABLED)
        glfwSetInputMode(main_window->impl, GLFW_CURSOR, GLFW_CURSOR_NORMAL);
    address_box[0] = 0;
}

void address_row(UiContext* ctx) {
    int join_w = (int)(menu_text_width(ctx, "Join") * 2.0f);
    int refresh_w = (int)(menu_text_width(ctx, "Refresh") * 1.6f);
    UiContainer* c = ui_get_current_container(ctx);
    int body_w = c ? c->body.w : options.xres;
    int spacing = ctx->style->spacing;
    int widths[3] = {body_w - join_w - refresh_w - 4 * spacing - 2 * ctx->style->padding, join_w, -1};
    ui_layout_row(ctx, 3, widths, 0);
    bool join = (ui_textbox(ctx, address_box, ADDRESS_BOX_SIZE) & UI_RES_SUBMIT) != 0;
    join |= (ui_button(ctx, "Join", 16) & UI_RES_SUBMIT) != 0;
    if (ui_button(ctx, "Refresh", 17) & UI_RES_SUBMIT) browser_enter();
    if (join) browser_join(address_box, nullptr);
}

void browser_draw_overlay(UiContext* ctx, float, float) {
    if (!menu_begin(ctx)) return;
    menu_tabs(ctx, &hud_browser, "No servers");
    if (hud_current == &hud_browser) address_row(ctx);
    menu_end(ctx);
}

Texture* browser_icon_texture(int icon, bool* fit) {
    switch (icon) {
    case 16:
        *fit = true;
        return &texture_ui_join;
    case 17:
        *fit = true;
        return &texture_ui_wait;
    default:
        return menu_icon_texture(icon, fit);
    }
}

} // namespace

Hud hud_browser = {
    browser_enter, nullptr, browser_draw_overlay, nullptr, nullptr, nullptr, nullptr, nullptr,
    browser_icon_texture, false, false, nullptr,
};

void browser_set_title(const char* detail) {
    if (!main_window || !main_window->impl) return;
    char title[300];
    if (detail)
        snprintf(title, sizeof title, "Cobblefort %s - %s", "v0.1.5", detail);
    else
        snprintf(title, sizeof title, "Cobblefort v0.1.5");
    glfwSetWindowTitle(main_window->impl, title);
}

void browser_join(const char* address, const char* name) {
    // Whatever is not a server address names a map file: a path that does not lead to a whole map
    // is refused with its reason instead of doing nothing, and the map in memory stays.
    if (address && address[0] && !strstr(address, "gsp://")) {
        char reason[WORLD_LOAD_REASON_SIZE];
        if (!world_load_file(address, reason, sizeof reason)) {
            log_error("Cannot open the map %s: %s", address, reason);
            return;
        }
        chunk_rebuild_all();
        Player* local = &players[local_player_id];
        local->position = Vec3{256.0f, 63.0f, 256.0f};
        camera_mode = 1;
        browser_set_title(address);
        hud_switch(&hud_game);
        return;
    }
    browser_set_title(name);
    if (network_connect(address)) hud_switch(&hud_game);
}
