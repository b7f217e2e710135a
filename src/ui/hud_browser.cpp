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
#include "net/ping.h"
#include "net/replay.h"
#include "format/base64.h"
#include "format/http.h"
#include "format/png.h"
#include "render/texture.h"
#include "ui/demolist.h"
#include "ui/hud.h"
#include "ui/menu.h"
#include "ui/serverlist.h"
#include "ui/uikit.h"
#include "world/world.h"
#include "ui/hud_game.h"

#include <GLFW/glfw3.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

// Serves two purposes: the address to join, and the filter that server_table applies to its rows.
char address_box[ADDRESS_BOX_SIZE];

BrowserDialog browser_dialog;
void (*browser_map_opened_hook)() = nullptr;

namespace {

// The address of the attempt under way, as the user gave it.
char connecting_address[ADDRESS_BOX_SIZE];

HttpRequest* list_request;
HttpRequest* version_request;
HttpRequest* news_request;
bool version_outdated;
bool quit_asked; // Escape on the start screen: "Quit Cobblefort?" waits for an answer
// Stays set when the screen is left, so news that arrived once is not fetched again.
bool news_loaded;
// A list fetch that failed is tried again after a pause that doubles up to a minute, so a broken
// endpoint is not asked sixty times a second.
double list_retry_at = -1;
// The last pause in seconds; 0 makes the next failure wait 2 seconds. A negative list_retry_at
// means that no retry is planned.
double list_backoff = 0;
// Why the table is empty, when it is not simply waiting.
char list_message[160];

// A news item with its picture, once it is decoded.
struct NewsTile : NewsItem {
    Texture image{};                      // no texture name until a picture was decoded
    HttpRequest* image_request = nullptr; // the picture's fetch while it is under way
};
// Held for the whole run, like every other texture: never destroyed at exit.
std::vector<NewsTile>& news_items = *new std::vector<NewsTile>();

double clock_now() {
    return glfwGetTime();
}

void release(HttpRequest*& r) {
    // Clearing the caller's pointer is what stops the polling; a freed request must not be polled
    // again.
    http_free(r);
    r = nullptr;
}

void start_list_request() {
    // An old reason must go first, since the empty table shows this text in place of "Fetching
    // servers...".
    list_message[0] = 0;
    if (!options.serverlist_url[0]) {
        snprintf(list_message, sizeof list_message, "No server list configured (serverlist_url in config.ini)");
        return;
    }
    list_request = http_get(options.serverlist_url);
    if (!list_request)
        snprintf(list_message, sizeof list_message, "serverlist_url in config.ini is not an http:// URL");
}

void start_requests() {
    // A list or version fetch still under way is dropped and begun anew. The news fetch is left
    // running, because its result does not depend on the visit.
    release(list_request);
    release(version_request);
    start_list_request();
    if (options.version_url[0]) version_request = http_get(options.version_url);
    if (!news_loaded && !news_request && options.news_url[0]) news_request = http_get(options.news_url);
}

void browser_enter() {
    // An attempt under way is already connected in its last second; it carries on.
    if (network_connected && !network_connecting()) network_disconnect();
    // Leaving a replay (the leave-game question) ends it.
    replay_stop();
    demo_list_refresh();
    browser_set_title(nullptr);
    if (main_window && main_window->impl && glfwGetInputMode(main_window->impl, GLFW_CURSOR) == GLFW_CURSOR_DISABLED)
        glfwSetInputMode(main_window->impl, GLFW_CURSOR, GLFW_CURSOR_NORMAL);
    ping_drop_pending();
    {
        std::lock_guard<std::mutex> guard(server_list_lock);
        server_list.clear();
        server_players_total = 0;
    }
    version_outdated = false;
    list_backoff = 0;
    list_retry_at = -1;
    start_requests();
    // LAN servers are found whether or not a list is configured.
    if (!options.serverlist_url[0]) lan_request(options.lan_address, server_list_update);
    address_box[0] = 0;
    quit_asked = false;
}

// Leaves the program the way closing the window does (the main loop ends, main returns 0).
void quit_program() {
    if (main_window && main_window->impl) glfwSetWindowShouldClose(main_window->impl, GLFW_TRUE);
}

void address_row(UiContext* ctx) {
    int join_w = (int)(menu_text_width(ctx, "Join") * 2.0f);
    int refresh_w = (int)(menu_text_width(ctx, "Refresh") * 1.6f);
    const int quit_w = (int)(menu_text_width(ctx, "Quit") * 1.5f);
    UiContainer* c = ui_get_current_container(ctx);
    int body_w = c ? c->body.w : options.xres;
    int spacing = ctx->style->spacing;
    const int room = body_w - 5 * spacing - 2 * ctx->style->padding - quit_w;
    // The field keeps room for its whole hint; Join and Refresh give up some of theirs for it.
    const int field_min = menu_text_width(ctx, BROWSER_ADDRESS_HINT) + 2 * ctx->style->padding + 2;
    bool icons = true;
    if (room - join_w - refresh_w < field_min) {
        icons = false; // narrowed buttons have no room for an icon beside their text
        float f = (float)(room - field_min) / (float)(join_w + refresh_w);
        if (f < 0.75f) f = 0.75f;
        join_w = (int)((float)join_w * f);
        refresh_w = (int)((float)refresh_w * f);
    }
    int widths[4] = {room - join_w - refresh_w, join_w, refresh_w, -1};
    ui_layout_row(ctx, 4, widths, 0);
    bool join = (ui_textbox(ctx, address_box, ADDRESS_BOX_SIZE) & UI_RES_SUBMIT) != 0;
    // An empty field that is not being typed into says what it takes.
    if (!address_box[0] && ctx->focus != ui_get_id_ptr(ctx, address_box)) {
        const UiColor saved = ctx->style->colors[UI_COLOR_TEXT];
        ctx->style->colors[UI_COLOR_TEXT] = UiColor{150, 150, 150, 255};
        ui_draw_control_text(ctx, BROWSER_ADDRESS_HINT, ctx->last_rect, UI_COLOR_TEXT, 0);
        ctx->style->colors[UI_COLOR_TEXT] = saved;
    }
    join |= (ui_button(ctx, "Join", icons ? 16 : 0) & UI_RES_SUBMIT) != 0;
    if ((ui_button(ctx, "Refresh", icons ? 17 : 0) & UI_RES_SUBMIT) && !list_request) browser_enter();
    if (ui_button(ctx, "Quit") & UI_RES_SUBMIT) quit_program();
    if (join && !network_connecting()) browser_join(address_box, nullptr);
}

// What the network made of the attempt or the connection since the last frame.
void take_network_outcome() {
    // Called before anything is drawn, because a successful connection switches to the game screen
    // and the browser must then stop drawing.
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
    // The cap comes after the minimum and wins over it in a narrow window. At 800 wide and scale
    // 1, content of 250 with padding 5 and spacing 4 needs 268, is raised to 300 and starts at x =
    // 250.
    if (w > options.xres * 9 / 10) w = options.xres * 9 / 10;
    const UiRect rect{(options.xres - w) / 2, (int)(250 * scale), w, (int)(100 * scale)};
    // Placed every frame: the window keeps no size of its own between different texts.
    if (UiContainer* c = ui_get_container(ctx, title)) c->rect = rect;
    // True obliges the caller to call ui_end_window; on false the callers return without it.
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
    // The empty label takes the row up to the button's room, which puts Cancel at the right edge.
    int row[2] = {-cancel_w - ctx->style->spacing, -1};
    ui_layout_row(ctx, 2, row, 0);
    ui_label(ctx, "");
    // Nothing is closed here: the dialog is drawn for as long as network_connecting reports an
    // attempt.
    if (ui_button(ctx, "Cancel") & UI_RES_SUBMIT) network_connect_cancel();
    ui_end_window(ctx);
}

void failure_dialog(UiContext* ctx, float scale) {
    const int label_w = (int)(menu_text_width(ctx, "Reason:") * 1.5f);
    // The title is also the key under which the kit finds the window, so begin_dialog can place it
    // by that name.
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

// Opens a web address with the desktop's handler, as one argument and without a shell.
void open_web_address(const char* url) {
    // The desktop handler would open file paths and other schemes just as readily, so the scheme
    // is checked before it is started.
    if (strncmp(url, "http://", 7) != 0 && strncmp(url, "https://", 8) != 0) {
        browser_show_dialog("Cannot open the link", "Only http:// and https:// addresses are opened");
        return;
    }
    char program[] = "xdg-open";
    // argv takes writable strings, hence the copy of the address.
    std::string arg = url;
    char* argv[] = {program, arg.data(), nullptr};
    pid_t pid;
    // Failure here means the program could not be started; an error inside xdg-open itself is not
    // noticed.
    if (posix_spawnp(&pid, program, nullptr, nullptr, argv, environ) != 0) {
        browser_show_dialog("Cannot open the link", "xdg-open could not be started");
        return;
    }
    log_info("Opening %s", url);
    // xdg-open hands the address over and ends; reaping it here keeps no zombie behind.
    waitpid(pid, nullptr, WNOHANG);
}

void news_clear() {
    for (NewsTile& n : news_items) {
        // Destroying a tile frees neither its request nor its texture, so both are released before
        // the vector is cleared.
        release(n.image_request);
        texture_release(&n.image);
    }
    news_items.clear();
}

// Turns a news picture's PNG bytes into the tile's texture; a picture that is refused or broken
// leaves the tile without one.
void news_take_image(NewsTile& n, size_t index, const std::string& png) {
    uint8_t* pixels = nullptr;
    int w = 0, h = 0;
    PngFailure failure;
    // The largest texture side is passed along, so a picture the GL cannot hold is refused before
    // an upload is tried.
    if (!png_decode_rgba(png.data(), png.size(), texture_max_side(), &pixels, &w, &h, &failure)) {
        log_warn("News image %i (%s) not shown: %s", (int)index, n.caption, failure.text);
        return;
    }
    // A picture the tile already has is released first, or its texture name would be lost.
    texture_release(&n.image);
    texture_create_buffer(&n.image, w, h, pixels);
    texture_filter_linear(n.image.texture_id);
}

// The picture of a news item: an "http://" address is fetched over the next frames, anything
// else is the PNG file itself in Base64.
void news_start_image(NewsTile& n, size_t index) {
    const std::string& image = n.image_source;
    if (image.empty()) return;
    if (image.compare(0, 7, "http://") == 0) {
        n.image_request = http_get(image.c_str());
        if (!n.image_request)
            log_warn("News image %i (%s) not fetched: no usable http:// address", (int)index, n.caption);
        return;
    }
    std::string png;
    if (!base64_decode(image.data(), image.size(), HTTP_BODY_LIMIT, &png)) {
        log_warn("News image %i (%s) not shown: neither an http:// address nor Base64 of a picture",
                 (int)index, n.caption);
        return;
    }
    news_take_image(n, index, png);
}

void take_news(const std::string& body) {
    // Parsed into a separate vector first, so a broken body leaves the news on display untouched
    // and news_loaded as it was.
    std::vector<NewsItem> items;
    if (!news_parse(body, &items)) {
        log_warn("News are not a JSON array");
        return;
    }
    news_clear();
    for (NewsItem& item : items) {
        NewsTile tile;
        // Moves only the parsed part; the picture and its request keep their empty defaults.
        static_cast<NewsItem&>(tile) = std::move(item);
        news_items.push_back(std::move(tile));
        // Started after the push, so that the request or texture lands in the stored tile. The
        // reference is not kept, since the next push may move the tiles.
        news_start_image(news_items.back(), news_items.size() - 1);
    }
    // An empty array counts as loaded too, and is not asked for again.
    news_loaded = true;
}

void poll_news_images() {
    std::string body;
    for (size_t i = 0; i < news_items.size(); i++) {
        NewsTile& n = news_items[i];
        if (!n.image_request) continue;
        const HttpStatus s = http_poll(n.image_request, &body);
        if (s == HTTP_PENDING) continue;
        if (s == HTTP_DONE)
            news_take_image(n, i, body);
        else
            log_warn("News image %i (%s) not fetched: %s", (int)i, n.caption, http_error(n.image_request));
        // Comes last because http_error still reads the reason from the request. Done and failed
        // fetches both end here.
        release(n.image_request);
    }
}

void take_list(const std::string& body) {
    std::vector<ServerEntry> list;
    int total = 0;
    char reason[128] = "";
    if (!serverlist_parse(body, &list, &total, reason, sizeof reason)) {
        log_warn("%s (%s)", reason, options.serverlist_url);
        snprintf(list_message, sizeof list_message, "%s", reason);
    } else if (list.empty()) {
        snprintf(list_message, sizeof list_message, "The server list is empty");
    }
    PingTargets* targets = ping_targets_create();
    for (const ServerEntry& e : list) {
        NetAddress a;
        if (strstr(e.identifier, "gsp://") && network_parse_address(e.identifier, &a))
            ping_targets_add(targets, a.host, a.port, e.identifier);
    }
    {
        std::lock_guard<std::mutex> guard(server_list_lock);
        // LAN entries that arrived meanwhile stay.
        for (const ServerEntry& e : server_list)
            if (strcmp(e.country, "LAN") == 0) list.push_back(e);
        server_list.swap(list);
        server_players_total = total;
        serverlist_sort_chosen(server_list);
    }
    ping_drop_pending();
    ping_request(targets, server_list_update);
    lan_request(options.lan_address, server_list_update);
}

void poll_requests() {
    std::string body;
    if (news_request) {
        HttpStatus s = http_poll(news_request, &body);
        if (s == HTTP_DONE) take_news(body);
        if (s != HTTP_PENDING) release(news_request);
    }
    poll_news_images();
    if (version_request) {
        HttpStatus s = http_poll(version_request, &body);
        if (s == HTTP_DONE) {
            log_info("newest game version: %s", body.c_str());
            log_info("current game version: %s", "v0.1.5");
            // A plain text comparison: whatever differs from the current version counts, with no
            // notion of newer or older.
            version_outdated = body != "v0.1.5";
        }
        if (s != HTTP_PENDING) release(version_request);
    }
    if (list_request) {
        HttpStatus s = http_poll(list_request, &body);
        if (s == HTTP_DONE) {
            // A finished fetch ends the backoff even if take_list rejects the body. Such a list is
            // asked for again only by Refresh or by entering the screen anew.
            list_backoff = 0;
            take_list(body);
            release(list_request);
        } else if (s == HTTP_FAILED) {
            // Failures in a row wait 2, 4, 8, 16, 32 and then 60 seconds each.
            list_backoff = list_backoff <= 0 ? 2.0 : std::min(list_backoff * 2.0, 60.0);
            list_retry_at = clock_now() + list_backoff;
            log_warn("Server list not fetched: %s; trying again in %.0f s", http_error(list_request), list_backoff);
            release(list_request);
        }
    } else if (list_retry_at >= 0 && clock_now() >= list_retry_at) {
        // Cleared first, so one due time starts one attempt. list_backoff stays as it is, so that
        // another failure waits longer.
        list_retry_at = -1;
        start_requests();
    }
}

void news_panel(UiContext* ctx) {
    const int h = options.yres * 3 / 10;
    int one[1] = {-1};
    ui_layout_row(ctx, 1, one, h);
    ui_begin_panel(ctx, "News");
    // The 4.125 text heights are kept free for the title and the captions. In a window 600 high
    // with text of 16, h is 180 and the tiles are 180 - 66 = 114 high.
    const int tile_h = h - (int)(4.125f * ctx->text_height(ctx->style->font));
    std::vector<int> widths;
    // tilesize is the width relative to the height: 1.5 makes a tile of height 114 171 wide.
    for (const NewsItem& n : news_items) widths.push_back((int)(tile_h * n.tilesize));
    const char* join_url = nullptr;
    const char* join_caption = nullptr;
    if (!widths.empty()) {
        ui_layout_row(ctx, (int)widths.size(), widths.data(), tile_h);
        for (size_t i = 0; i < news_items.size(); i++) {
            // The picture buttons have no label to tell them apart, so the index gives each its
            // own id.
            ui_push_id(ctx, &i, sizeof i);
            NewsTile& n = news_items[i];
            // Icon 32 + i is how browser_icon_texture finds the picture of item i; the two must
            // use the same base.
            if (ui_button(ctx, nullptr, 32 + (int)i) & UI_RES_SUBMIT) {
                if (strncmp(n.url, "gsp://", 6) == 0) {
                    join_url = n.url;
                    join_caption = n.caption;
                } else {
                    open_web_address(n.url);
                }
            }
            ui_pop_id(ctx);
        }
        // The captions under the pictures, each in its item's colour.
        ui_layout_row(ctx, (int)widths.size(), widths.data(), 0);
        // The style is shared by later widgets, so the text colour is saved here and put back
        // after the captions.
        const UiColor text = ctx->style->colors[UI_COLOR_TEXT];
        for (const NewsItem& n : news_items) {
            // Red sits in the lowest byte: 0xFF8040 gives red 0x40, green 0x80 and blue 0xFF.
            ctx->style->colors[UI_COLOR_TEXT] =
                UiColor{(uint8_t)(n.color & 0xFF), (uint8_t)((n.color >> 8) & 0xFF),
                        (uint8_t)((n.color >> 16) & 0xFF), 255};
            ui_label(ctx, n.caption);
        }
        ctx->style->colors[UI_COLOR_TEXT] = text;
    }
    ui_end_panel(ctx);
    // Joined after the panel is closed: joining may switch screens.
    if (join_url && !network_connecting()) {
        // Copied out of the news item, so that the join does not depend on the vector staying
        // unchanged.
        char url[sizeof news_items[0].url], caption[sizeof news_items[0].caption];
        snprintf(url, sizeof url, "%s", join_url);
        snprintf(caption, sizeof caption, "%s", join_caption);
        browser_join(url, caption);
    }
}

// The column widths of the header and the rows, from the panel's width.
void column_widths(int w, int* out) {
    // The four fixed columns take 87.5 percent of the width; the -1 leaves the remaining eighth,
    // less the gaps, to the ping.
    out[0] = (int)(w * 0.12f);
    out[1] = (int)(w * 0.418f);
    out[2] = (int)(w * 0.22f);
    out[3] = (int)(w * 0.117f);
    out[4] = -1;
}

void server_table(UiContext* ctx) {
    int one[1] = {-1};
    ui_layout_row(ctx, 1, one, -1);
    ui_begin_panel(ctx, "Servers");
    UiContainer* c = ui_get_current_container(ctx);
    int w = c ? c->body.w - 2 * ctx->style->padding : options.xres / 2;
    int cols[5];
    column_widths(w, cols);
    ui_layout_row(ctx, 5, cols, 0);
    static const char* headers[5] = {"Players", "Name", "Map", "Mode", "Ping"};
    for (int i = 0; i < 5; i++) {
        if (ui_button(ctx, headers[i]) & UI_RES_SUBMIT) {
            std::lock_guard<std::mutex> guard(server_list_lock);
            serverlist_sort_choice = i;
            serverlist_sort_chosen(server_list);
        }
    }
    const char* join_address = nullptr;
    char join_id[32], join_name[32];
    {
        std::lock_guard<std::mutex> guard(server_list_lock);
        if (server_list.empty()) {
            ui_layout_row(ctx, 1, one, 0);
            ui_button(ctx, list_message[0] ? list_message : "Fetching servers...", 0,
                      UI_OPT_ALIGN_CENTER | UI_OPT_NO_INTERACT | UI_OPT_NO_FRAME);
        }
        const int flag_w = ctx->text_height(ctx->style->font) + 4;
        int row[6] = {cols[0], flag_w, cols[1] - flag_w - ctx->style->spacing, cols[2], cols[3], -1};
        for (size_t i = 0; i < server_list.size() && !join_address; i++) {
            const ServerEntry& e = server_list[i];
            if (!serverlist_matches(e, address_box)) continue;
            ui_layout_row(ctx, 6, row, 0);
            // A row scrolled out of the panel only takes its place, so that a list of thousands
            // costs its visible rows: its first cell's rect is handed back for the drawn ones.
            const UiRect first = ui_layout_next(ctx);
            if (ui_check_clip(ctx, UiRect{first.x, first.y, w, first.h}) == UI_CLIP_ALL) continue;
            ui_layout_set_next(ctx, first, false);
            ui_push_id(ctx, &i, sizeof i);
            char players[32], ping[24];
            if (e.players_current < 0)
                snprintf(players, sizeof players, "-");
            else
                snprintf(players, sizeof players, "%i/%i", e.players_current, e.players_max);
            if (e.ping < 0)
                snprintf(ping, sizeof ping, "-"); // not measured (yet)
            else
                snprintf(ping, sizeof ping, "%ims", e.ping);
            const int opt = UI_OPT_NO_FRAME | UI_OPT_ALIGN_LEFT;
            ctx->style->colors[UI_COLOR_TEXT] = serverlist_row_color(e);
            bool click = (ui_button(ctx, players, 0, opt) & UI_RES_SUBMIT) != 0;
            click |= (ui_button(ctx, nullptr, serverlist_flag_icon(e.country), opt) & UI_RES_SUBMIT) != 0;
            click |= (ui_button(ctx, e.name, 0, opt) & UI_RES_SUBMIT) != 0;
            click |= (ui_button(ctx, e.map, 0, opt) & UI_RES_SUBMIT) != 0;
            click |= (ui_button(ctx, e.game_mode, 0, opt) & UI_RES_SUBMIT) != 0;
            ctx->style->colors[UI_COLOR_TEXT] = serverlist_ping_color(e);
            click |= (ui_button(ctx, ping, 0, opt) & UI_RES_SUBMIT) != 0;
            ctx->style->colors[UI_COLOR_TEXT] = UiColor{230, 230, 230, 255};
            ui_pop_id(ctx);
            if (click) {
                snprintf(join_id, sizeof join_id, "%s", e.identifier);
                snprintf(join_name, sizeof join_name, "%s", e.name);
                join_address = join_id;
            }
        }
    }
    ui_end_panel(ctx);
    // Joined outside the lock: joining may switch screens.
    if (join_address && !network_connecting()) browser_join(join_address, join_name);
}

void version_dialog(UiContext* ctx, float scale) {
    const UiRect rect{(options.xres - (int)(350 * scale)) / 2, (int)(200 * scale), (int)(350 * scale),
                      (int)(200 * scale)};
    const char* title = "NEW CLIENT VERSION AVAILABLE!";
    if (UiContainer* c = ui_get_container(ctx, title)) c->rect = rect;
    if (!ui_begin_window(ctx, title, rect, UI_OPT_NO_CLOSE | UI_OPT_NO_RESIZE | UI_OPT_ON_TOP)) return;
    int one[1] = {-1};
    ui_layout_row(ctx, 1, one, (int)(110 * scale));
    char text[300];
    // Without a download page there is nowhere to send the player: no link, no button.
    const bool site = options.website_url[0] != 0;
    if (site)
        snprintf(text, sizeof text, "Your game is outdated and should be updated immediately.\n\nHead over to %s.",
                 options.website_url);
    else
        snprintf(text, sizeof text, "Your game is outdated and should be updated immediately.");
    ui_text(ctx, text);
    if (site) {
        int two[2] = {(int)(170 * scale), -1};
        ui_layout_row(ctx, 2, two, 0);
        if (ui_button(ctx, "Go to website") & UI_RES_SUBMIT) open_web_address(options.website_url);
    } else {
        int one_button[1] = {-1};
        ui_layout_row(ctx, 1, one_button, 0);
    }
    if (ui_button(ctx, "Close") & UI_RES_SUBMIT) version_outdated = false;
    ui_end_window(ctx);
}

void quit_dialog(UiContext* ctx, float scale) {
    const char* text = "Leave Cobblefort?";
    if (!begin_dialog(ctx, "Quit", menu_text_width(ctx, text), scale)) return;
    int one[1] = {-1};
    ui_layout_row(ctx, 1, one, 0);
    ui_label(ctx, text);
    const int button_w = (int)(menu_text_width(ctx, "Stay") * 2.5f);
    int row[3] = {-2 * button_w - 2 * ctx->style->spacing, button_w, -1};
    ui_layout_row(ctx, 3, row, 0);
    ui_label(ctx, "");
    if (ui_button(ctx, "Quit") & UI_RES_SUBMIT) quit_program();
    if (ui_button(ctx, "Stay") & UI_RES_SUBMIT) quit_asked = false;
    ui_end_window(ctx);
}

void browser_draw_overlay(UiContext* ctx, float, float scale_y) {
    take_network_outcome();
    if (hud_current != &hud_browser) return;
    poll_requests();
    if (!menu_begin(ctx)) return;
    char count[64];
    int n;
    {
        std::lock_guard<std::mutex> guard(server_list_lock);
        n = (int)server_list.size();
    }
    if (n < 1)
        snprintf(count, sizeof count, "No servers");
    else
        snprintf(count, sizeof count, "%i players on %i servers", server_players_total, n);
    menu_tabs(ctx, &hud_browser, count);
    if (hud_current == &hud_browser && news_loaded && options.show_news) news_panel(ctx);
    if (hud_current == &hud_browser) address_row(ctx);
    if (hud_current == &hud_browser) demo_list_panel(ctx);
    if (hud_current == &hud_browser) server_table(ctx);
    menu_end(ctx);
    if (hud_current != &hud_browser) return;
    if (network_connecting())
        connecting_dialog(ctx, scale_y);
    else if (browser_dialog.open)
        failure_dialog(ctx, scale_y);
    else if (quit_asked)
        quit_dialog(ctx, scale_y);
    else if (version_outdated)
        version_dialog(ctx, scale_y);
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
        if (icon >= 32 && icon < 32 + (int)news_items.size()) {
            // A news picture fills its whole tile.
            *fit = false;
            Texture* t = &news_items[(size_t)(icon - 32)].image;
            // A tile whose picture has not arrived or was refused gives null, and draw_icon then
            // draws nothing over the button.
            return t->texture_id ? t : nullptr;
        }
        return menu_icon_texture(icon, fit);
    }
}

// Escape gives up the attempt under way, or closes the dialog; with nothing open it asks whether
// to quit (in fullscreen there is no other way out), and again closes the question.
void browser_on_key(int action, int glfw_action, int, int key) {
    if (glfw_action != GLFW_PRESS || (action != ACTION_QUIT_GAME && key != GLFW_KEY_ESCAPE)) return;
    if (network_connecting())
        network_connect_cancel();
    else if (browser_dialog.open)
        browser_dialog.open = false;
    else
        quit_asked = !quit_asked;
}

} // namespace

// The initialisers follow the order of Hud's members. The final null is the UI context, which
// hud_init fills in.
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
    // Both texts are copied, so callers may pass local buffers, as browser_join does. A second
    // call replaces the text of a dialog still open.
    snprintf(browser_dialog.title, sizeof browser_dialog.title, "%s", title);
    snprintf(browser_dialog.reason, sizeof browser_dialog.reason, "%s",
             reason && reason[0] ? reason : "Unknown");
    browser_dialog.open = true;
    log_info("%s - Reason: %s", browser_dialog.title, browser_dialog.reason);
}

// Opens a map file in place of the current map; false with the reason when it cannot.
static bool open_map_file(const char* path, char* reason, size_t capacity) {
    char why[WORLD_LOAD_REASON_SIZE];
    // On success the caller's reason buffer is left unwritten.
    if (world_load_file(path, why, sizeof why)) return true;
    snprintf(reason, capacity, "%s: %s", path, why);
    return false;
}

bool browser_connect(const char* address) {
    // When no attempt starts, the remembered address and an open dialog stay as they were.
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
    // A recording is watched; anything else that is no server address is the path of a map file.
    const size_t n = strlen(address);
    if (!strstr(address, "gsp://") && n >= 5 && strcmp(address + n - 5, ".demo") == 0) {
        char reason[sizeof browser_dialog.reason];
        if (!replay_open(address, reason, sizeof reason)) {
            log_error("Recording not opened: %s", reason);
            browser_show_dialog("Cannot open the recording", reason);
            return;
        }
        // Its first moment may already have ended it; the reason is in the dialog then.
        if (!replay_active()) return;
        browser_dialog.open = false;
        browser_set_title(address);
        hud_switch(&hud_game);
        return;
    }
    if (!strstr(address, "gsp://")) {
        char reason[sizeof browser_dialog.reason];
        if (!open_map_file(address, reason, sizeof reason)) {
            log_error("Map not opened: %s", reason);
            browser_show_dialog("Cannot open the map", reason);
            return;
        }
        browser_dialog.open = false;
        if (browser_map_opened_hook) browser_map_opened_hook();
        Player* local = &players[local_player_id];
        local->position = Vec3{256.0f, 63.0f, 256.0f};
        // As a spawn online gives it; a never-set colour is black.
        local->block_color[0] = local->block_color[1] = local->block_color[2] = PLAYER_START_BLOCK_GREY;
        camera_mode = 1;
        browser_set_title(address);
        hud_switch(&hud_game);
        return;
    }
    browser_set_title(name);
    browser_connect(address);
}
