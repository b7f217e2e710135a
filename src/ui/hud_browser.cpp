#include "ui/hud_browser.h"

#include "options/config.h"
#include "options/input.h"
#include "options/window_handle.h"
#include "base/file.h"
#include "base/log.h"
#include "game/camera.h"
#include "game/player.h"
#include "net/maptransfer.h"
#include "net/network.h"
#include "render/texture.h"
#include "ui/hud.h"
#include "ui/menu.h"
#include "ui/uikit.h"
#include "world/world.h"

#include <GLFW/glfw3.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

char address_box[ADDRESS_BOX_SIZE];

BrowserDialog browser_dialog;

namespace {

// The address of the attempt under way, as the user gave it.
char connecting_address[ADDRESS_BOX_SIZE];

void browser_enter() {
    // An attempt under way is already connected in its last second; it carries on.
    if (network_connected && !network_connecting()) network_disconnect();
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
    if (join && !network_connecting()) browser_join(address_box, nullptr);
}

// What the network made of the attempt or the connection since the last frame.
void take_network_outcome() {
    switch (network_take_outcome()) {
    case NETWORK_OUTCOME_CONNECTED:
        // Made while another menu screen was up, and dropped by coming back here: nothing to join.
        if (!network_connected) break;
        log_info("Connection to %s successful", connecting_address);
        hud_switch(&hud_game);
        break;
    case NETWORK_OUTCOME_CONNECT_FAILED:
        log_error("Could not connect to %s: %s", connecting_address, network_outcome_reason());
        browser_show_dialog("Connection failed", network_outcome_reason());
        break;
    case NETWORK_OUTCOME_DISCONNECTED:
        browser_show_dialog("Disconnected from server", network_outcome_reason());
        break;
    case NETWORK_OUTCOME_NONE:
        break;
    }
}

// A window held above the screen, centred horizontally with its top at 250 (both scaled), wide
// enough for its widest line.
bool begin_dialog(UiContext* ctx, const char* title, int content_w, float scale) {
    const int w_min = (int)(300 * scale);
    int w = content_w + 2 * ctx->style->padding + 2 * ctx->style->spacing;
    if (w < w_min) w = w_min;
    if (w > options.xres * 9 / 10) w = options.xres * 9 / 10;
    const UiRect rect{(options.xres - w) / 2, (int)(250 * scale), w, (int)(100 * scale)};
    // Placed every frame: the window keeps no size of its own between different texts.
    if (UiContainer* c = ui_get_container(ctx, title)) c->rect = rect;
    return ui_begin_window(ctx, title, rect,
                           UI_OPT_NO_CLOSE | UI_OPT_NO_RESIZE | UI_OPT_ON_TOP | UI_OPT_NO_SCROLL) != 0;
}

void connecting_dialog(UiContext* ctx, float scale) {
    char text[ADDRESS_BOX_SIZE + 32];
    snprintf(text, sizeof text, "Connecting to %s...", connecting_address);
    if (!begin_dialog(ctx, "Connecting", menu_text_width(ctx, text), scale)) return;
    int one[1] = {-1};
    ui_layout_row(ctx, 1, one, 0);
    ui_label(ctx, text);
    const int cancel_w = (int)(menu_text_width(ctx, "Cancel") * 2.0f);
    int row[2] = {-cancel_w - ctx->style->spacing, -1};
    ui_layout_row(ctx, 2, row, 0);
    ui_label(ctx, "");
    if (ui_button(ctx, "Cancel") & UI_RES_SUBMIT) network_connect_cancel();
    ui_end_window(ctx);
}

void failure_dialog(UiContext* ctx, float scale) {
    const int label_w = (int)(menu_text_width(ctx, "Reason:") * 1.5f);
    if (!begin_dialog(ctx, browser_dialog.title, label_w + menu_text_width(ctx, browser_dialog.reason),
                      scale))
        return;
    int row[2] = {label_w, -1};
    ui_layout_row(ctx, 2, row, 0);
    ui_label(ctx, "Reason:");
    ui_label(ctx, browser_dialog.reason);
    const int close_w = (int)(menu_text_width(ctx, "Close") * 2.0f);
    int buttons[2] = {-close_w - ctx->style->spacing, -1};
    ui_layout_row(ctx, 2, buttons, 0);
    ui_label(ctx, "");
    if (ui_button(ctx, "Close") & UI_RES_SUBMIT) browser_dialog.open = false;
    ui_end_window(ctx);
}

void browser_draw_overlay(UiContext* ctx, float, float scale_y) {
    take_network_outcome();
    if (hud_current != &hud_browser) return;
    if (!menu_begin(ctx)) return;
    menu_tabs(ctx, &hud_browser, "No servers");
    if (hud_current == &hud_browser) address_row(ctx);
    menu_end(ctx);
    if (hud_current != &hud_browser) return;
    if (network_connecting())
        connecting_dialog(ctx, scale_y);
    else if (browser_dialog.open)
        failure_dialog(ctx, scale_y);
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

// Escape gives up the attempt under way, or closes the dialog.
void browser_on_key(int action, int glfw_action, int, int key) {
    if (glfw_action != GLFW_PRESS || (action != ACTION_QUIT_GAME && key != GLFW_KEY_ESCAPE)) return;
    if (network_connecting())
        network_connect_cancel();
    else
        browser_dialog.open = false;
}

} // namespace

Hud hud_browser = {
    browser_enter, nullptr, browser_draw_overlay, browser_on_key, nullptr, nullptr, nullptr, nullptr,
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

void browser_show_dialog(const char* title, const char* reason) {
    snprintf(browser_dialog.title, sizeof browser_dialog.title, "%s", title);
    snprintf(browser_dialog.reason, sizeof browser_dialog.reason, "%s",
             reason && reason[0] ? reason : "Unknown");
    browser_dialog.open = true;
    log_info("%s - Reason: %s", browser_dialog.title, browser_dialog.reason);
}

// Opens a map file in place of the current map; false with the reason when it cannot.
static bool open_map_file(const char* path, char* reason, size_t capacity) {
    char why[WORLD_LOAD_REASON_SIZE];
    if (world_load_file(path, why, sizeof why)) return true;
    snprintf(reason, capacity, "%s: %s", path, why);
    return false;
}

bool browser_connect(const char* address) {
    if (!network_connect_start(address)) return false;
    snprintf(connecting_address, sizeof connecting_address, "%s", address);
    browser_dialog.open = false;
    return true;
}

void browser_join(const char* address, const char* name) {
    if (!address) return;
    if (!address[0]) {
        browser_show_dialog("Cannot join",
                            "Type a server address (gsp://HOST:PORT) or the path of a map file");
        return;
    }
    // Anything that is no server address is taken as the path of a map file.
    if (!strstr(address, "gsp://")) {
        char reason[sizeof browser_dialog.reason];
        if (!open_map_file(address, reason, sizeof reason)) {
            log_error("Map not opened: %s", reason);
            browser_show_dialog("Cannot open the map", reason);
            return;
        }
        browser_dialog.open = false;
        Player* local = &players[local_player_id];
        local->position = Vec3{256.0f, 63.0f, 256.0f};
        camera_mode = 1;
        browser_set_title(address);
        hud_switch(&hud_game);
        return;
    }
    browser_set_title(name);
    browser_connect(address);
}
