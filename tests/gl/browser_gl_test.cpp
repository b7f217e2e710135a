// The start screen built frame by frame as the main loop builds it, against an HTTP server on
// 127.0.0.1: news pictures fetched and decoded into the tiles' icons (and refused when broken or
// too large), the version dialog, and a news tile that names a server joining it.
#include "gl_fixture.h"
#include "loopback_http.h"

#include "net/network.h"
#include "options/config.h"
#include "render/font.h"
#include "render/matrix.h"
#include "render/texture.h"
#include "ui/hud.h"
#include "ui/serverlist.h"
#include "ui/uikit.h"
#include "ui/hud_browser.h"
#include "ui/hud_settings.h"

#include <lodepng.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int W = 800, H = 600;

uint8_t* grey_pixels(int w, int h) {
    auto* p = static_cast<uint8_t*>(malloc((size_t)w * h * 4));
    memset(p, 90, (size_t)w * h * 4);
    return p;
}

// A w x h PNG whose pixel i has the bytes i*7+3, i*7+4, ... (so that rows and channels differ).
std::string png_file(int w, int h) {
    std::vector<uint8_t> rgba((size_t)w * h * 4);
    for (size_t i = 0; i < rgba.size(); i++)
        rgba[i] = (uint8_t)(i * 7 + 3);
    unsigned char* png = nullptr;
    size_t size = 0;
    EXPECT_EQ(lodepng_encode32(&png, &size, rgba.data(), (unsigned)w, (unsigned)h), 0u);
    std::string out(reinterpret_cast<char*>(png), size);
    free(png);
    return out;
}

void put32(std::string& b, size_t at, uint32_t v) {
    b[at] = (char)(v >> 24);
    b[at + 1] = (char)(v >> 16);
    b[at + 2] = (char)(v >> 8);
    b[at + 3] = (char)v;
}

// A real PNG whose header claims w x h pixels, with the header's CRC made right again.
std::string claiming(uint32_t w, uint32_t h) {
    std::string b = png_file(2, 2);
    put32(b, 16, w);
    put32(b, 20, h);
    put32(b, 29, (uint32_t)lodepng_crc32(reinterpret_cast<const unsigned char*>(b.data()) + 12, 17));
    return b;
}

std::string base64(const std::string& in) {
    static const char* abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < in.size(); i += 3) {
        uint32_t v = (uint8_t)in[i] << 16;
        if (i + 1 < in.size()) v |= (uint8_t)in[i + 1] << 8;
        if (i + 2 < in.size()) v |= (uint8_t)in[i + 2];
        out += abc[(v >> 18) & 63];
        out += abc[(v >> 12) & 63];
        out += i + 1 < in.size() ? abc[(v >> 6) & 63] : '=';
        out += i + 2 < in.size() ? abc[v & 63] : '=';
    }
    return out;
}

struct Found {
    bool ok = false;
    UiRect rect{};
    UiColor color{};
};

class BrowserGl : public GlTest {
  protected:
    static void SetUpTestSuite() {
        GlTest::SetUpTestSuite();
        if (!open_error().empty()) return;
        font_init();
        matrix_init();
        hud_init();
        network_init();
        texture_create_buffer(&texture_ui_bg, 2, 2, grey_pixels(2, 2));
    }
    void SetUp() override {
        GlTest::SetUp();
        ASSERT_TRUE(http.ok());
        options.xres = W;
        options.yres = H;
        options.show_news = 1;
        snprintf(options.serverlist_url, sizeof options.serverlist_url, "%s", "");
        snprintf(options.version_url, sizeof options.version_url, "%s", "");
        snprintf(options.news_url, sizeof options.news_url, "%s", "");
        snprintf(options.website_url, sizeof options.website_url, "%s", "http://127.0.0.1/qx");
    }
    void TearDown() override {
        if (network_connecting()) network_connect_cancel();
        hud_current = nullptr;
        glDisable(GL_SCISSOR_TEST);
        GlTest::TearDown();
    }

    UiContext* ui() { return hud_current->ui; }

    void frame() {
        options.xres = W;
        options.yres = H;
        glViewport(0, 0, gl_fixture::kWidth, gl_fixture::kHeight);
        matrix_setup_2d(W, H);
        hud_render_overlay();
    }

    // Frames until the log holds text (bounded); false when it did not in time.
    bool frames_until_logged(LogCapture& log, const std::string& text, double seconds = 10) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < end) {
            frame();
            if (log.has(text)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    Found text(const char* str) {
        UiCommand* cmd = nullptr;
        while (ui_next_command(ui(), &cmd)) {
            if (cmd->type != UI_COMMAND_TEXT || strcmp(cmd->str, str) != 0) continue;
            Found f;
            f.ok = true;
            f.rect = {cmd->pos.x, cmd->pos.y, ui()->text_width(nullptr, cmd->str, cmd->len),
                      ui()->text_height(nullptr)};
            f.color = cmd->color;
            return f;
        }
        return {};
    }
    Found icon(int number) {
        UiCommand* cmd = nullptr;
        while (ui_next_command(ui(), &cmd)) {
            if (cmd->type != UI_COMMAND_ICON || cmd->icon != number) continue;
            Found f;
            f.ok = true;
            f.rect = cmd->rect;
            return f;
        }
        return {};
    }

    void click(int x, int y) {
        ui_input_mousemove(ui(), x, y);
        ui_input_mousedown(ui(), x, y, UI_MOUSE_LEFT);
        frame();
        ui_input_mouseup(ui(), x, y, UI_MOUSE_LEFT);
        frame();
    }
    void click(const Found& f) { click(f.rect.x + f.rect.w / 2, f.rect.y + f.rect.h / 2); }

    Texture* icon_texture(int number, bool* fit) {
        *fit = true;
        return hud_browser.icon_texture(number, fit);
    }

    LoopbackHttp http;
};

TEST_F(BrowserGl, NewsPicturesBecomeTileIconsAndBrokenOnesLeaveTheTileWithout) {
    const std::string small = png_file(4, 3);
    http.set("/img/small.png", small);
    // 233 bytes that claim more pixels than any GL takes: refused from the header alone.
    std::string hostile = claiming(3925868576u, 32);
    hostile.resize(233, 0);
    http.set("/img/hostile.png", hostile);
    http.set("/img/text.png", "this is no picture");
    const std::string news =
        "[{\"caption\":\"Fetched\",\"url\":\"http://127.0.0.1/a\",\"tilesize\":2.0,\"color\":255,"
        "\"image\":\"" +
        http.url("/img/small.png") +
        "\"},"
        "{\"caption\":\"Hostile\",\"url\":\"http://127.0.0.1/b\",\"tilesize\":0.5,\"color\":65280,"
        "\"image\":\"" +
        http.url("/img/hostile.png") +
        "\"},"
        "{\"caption\":\"Missing\",\"url\":\"http://127.0.0.1/c\",\"tilesize\":0.5,\"color\":0,"
        "\"image\":\"" +
        http.url("/img/none.png") +
        "\"},"
        "{\"caption\":\"Broken\",\"url\":\"http://127.0.0.1/d\",\"tilesize\":0.5,\"color\":0,"
        "\"image\":\"" +
        http.url("/img/text.png") +
        "\"},"
        "{\"caption\":\"Inline\",\"url\":\"http://127.0.0.1/e\",\"tilesize\":0.5,\"color\":16711680,"
        "\"image\":\"" +
        base64(png_file(2, 5)) + "\"}]";
    http.set("/qx/news/", news);
    snprintf(options.news_url, sizeof options.news_url, "%s", http.url("/qx/news/").c_str());

    LogCapture log;
    hud_switch(&hud_browser);
    // Every picture request has been answered once all three refusals are logged.
    ASSERT_TRUE(frames_until_logged(log, "News image 1 (Hostile) not shown")) << log.text();
    ASSERT_TRUE(frames_until_logged(log, "News image 2 (Missing) not fetched")) << log.text();
    ASSERT_TRUE(frames_until_logged(log, "News image 3 (Broken) not shown")) << log.text();
    for (int i = 0; i < 3; i++)
        frame();
    EXPECT_TRUE(log.has("outside the texture limit")) << log.text();

    bool fit = true;
    Texture* t = icon_texture(32, &fit);
    ASSERT_NE(t, nullptr) << "the fetched picture is the first tile's icon";
    EXPECT_FALSE(fit) << "a news picture fills its tile";
    EXPECT_NE(t->texture_id, 0u);
    ASSERT_EQ(t->width, 4);
    ASSERT_EQ(t->height, 3);
    ASSERT_NE(t->pixels, nullptr);
    // The decoded picture itself, rows top first: pixel (1, 2) is pixel 9 of the file.
    EXPECT_EQ(t->pixels[9 * 4], (uint8_t)(9 * 4 * 7 + 3));
    EXPECT_EQ(t->pixels[9 * 4 + 2], (uint8_t)((9 * 4 + 2) * 7 + 3));
    for (int n : {33, 34, 35})
        EXPECT_EQ(icon_texture(n, &fit), nullptr) << "tile " << n - 32 << " has no picture";
    Texture* inline_picture = icon_texture(36, &fit);
    ASSERT_NE(inline_picture, nullptr) << "a Base64 picture in the news is decoded too";
    EXPECT_EQ(inline_picture->width, 2);
    EXPECT_EQ(inline_picture->height, 5);
    EXPECT_EQ(icon_texture(37, &fit), nullptr) << "no sixth tile";

    // The tiles are drawn with their icons, their widths in the ratio of their tilesizes (2 and 0.5), and the
    // captions below them in each item's colour (red in the low byte).
    Found first = icon(32), second = icon(33);
    ASSERT_TRUE(first.ok);
    ASSERT_TRUE(second.ok);
    EXPECT_NEAR(first.rect.w, 4 * second.rect.w, 4);
    EXPECT_EQ(first.rect.h, second.rect.h);
    Found caption = text("Fetched");
    ASSERT_TRUE(caption.ok);
    EXPECT_GE(caption.rect.y, first.rect.y + first.rect.h) << "the caption is under the picture";
    EXPECT_EQ(caption.color.r, 255);
    EXPECT_EQ(caption.color.g, 0);
    Found green = text("Hostile"), blue = text("Inline");
    ASSERT_TRUE(green.ok);
    ASSERT_TRUE(blue.ok);
    EXPECT_EQ(green.color.g, 255);
    EXPECT_EQ(green.color.r, 0);
    EXPECT_EQ(blue.color.b, 255);
    EXPECT_EQ(blue.color.g, 0);
}

TEST_F(BrowserGl, VersionDialogShowsOnlyWhenTheAnnouncedVersionDiffers) {
    struct Case {
        const char* body;
        bool dialog;
    } cases[] = {
        {"v" CF_VERSION, false},
        {"v" CF_VERSION "\n", true}, // the whole body is compared
        {"v0.2.0", true},
    };
    http.set("/qx/version/", "");
    snprintf(options.version_url, sizeof options.version_url, "%s", http.url("/qx/version/").c_str());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        http.set("/qx/version/", c.body);
        LogCapture log;
        hud_switch(&hud_browser);
        ASSERT_TRUE(frames_until_logged(log, "current game version: v" CF_VERSION)) << log.text();
        EXPECT_TRUE(log.has(std::string("newest game version: ") + c.body));
        frame();
        frame();
        EXPECT_EQ(text("NEW CLIENT VERSION AVAILABLE!").ok, c.dialog);
        EXPECT_EQ(text("Go to website").ok, c.dialog);
        if (!c.dialog) continue;
        // Close hides it for the rest of this visit.
        Found close = text("Close");
        ASSERT_TRUE(close.ok);
        click(close);
        frame();
        EXPECT_FALSE(text("NEW CLIENT VERSION AVAILABLE!").ok);
        hud_switch(&hud_options);
    }
}

// Without a download page there is nowhere to go: no button for it and no "Head over to ." line.
TEST_F(BrowserGl, VersionDialogOffersTheWebsiteOnlyWhenOneIsConfigured) {
    http.set("/qx/version/", "v0.2.0");
    snprintf(options.version_url, sizeof options.version_url, "%s", http.url("/qx/version/").c_str());
    for (const char* site : {"http://127.0.0.1/qx", ""}) {
        SCOPED_TRACE(site);
        snprintf(options.website_url, sizeof options.website_url, "%s", site);
        LogCapture log;
        hud_switch(&hud_browser);
        ASSERT_TRUE(frames_until_logged(log, "newest game version: v0.2.0")) << log.text();
        frame();
        frame();
        ASSERT_TRUE(text("NEW CLIENT VERSION AVAILABLE!").ok);
        bool head_over = false;
        UiCommand* cmd = nullptr;
        while (ui_next_command(ui(), &cmd))
            if (cmd->type == UI_COMMAND_TEXT && strstr(cmd->str, "Head")) head_over = true;
        EXPECT_EQ(text("Go to website").ok, site[0] != 0);
        EXPECT_EQ(head_over, site[0] != 0);
        EXPECT_TRUE(text("Close").ok);
        hud_switch(&hud_options);
    }
}

TEST_F(BrowserGl, NewsTileWithAServerAddressJoinsThatServer) {
    // Nothing listens for the game on this port: the attempt is only started, then given up.
    const std::string server = "gsp://127.0.0.1:" + std::to_string(http.port());
    http.set("/img/small.png", png_file(4, 4));
    http.set("/qx/news/", "[{\"caption\":\"Other\",\"url\":\"gsp://127.0.0.1:1\",\"tilesize\":1,\"color\":0},"
                          "{\"caption\":\"Play here\",\"url\":\"" +
                              server +
                              "\",\"tilesize\":1.5,\"color\":16777215,"
                              "\"image\":\"" +
                              http.url("/img/small.png") + "\"}]");
    snprintf(options.news_url, sizeof options.news_url, "%s", http.url("/qx/news/").c_str());
    LogCapture log;
    hud_switch(&hud_browser);
    Found tile;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!tile.ok && std::chrono::steady_clock::now() < end) {
        frame();
        tile = icon(33);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(tile.ok) << log.text();
    // These news and no others (they are fetched once per run).
    ASSERT_TRUE(text("Play here").ok);
    ASSERT_FALSE(network_connecting());
    click(tile);
    EXPECT_TRUE(network_connecting()) << "the click started joining";
    frame();
    EXPECT_TRUE(text(("Connecting to " + server + "...").c_str()).ok) << "to the tile's server";
}

TEST_F(BrowserGl, RowsBelowThePanelAppearWhenScrolledAndJoinTheirServer) {
    options.show_news = 0; // the table alone, whatever news an earlier test of this run loaded
    hud_switch(&hud_browser);
    {
        std::lock_guard<std::mutex> guard(server_list_lock);
        for (int i = 0; i < 300; i++) {
            ServerEntry e{};
            snprintf(e.name, sizeof e.name, "Server %03d", i);
            snprintf(e.identifier, sizeof e.identifier, "gsp://127.0.0.1:%d", 20000 + i);
            snprintf(e.country, sizeof e.country, "DE");
            e.players_current = 300 - i; // the default order keeps them in this order
            e.players_max = 400;
            e.ping = -1;
            server_list.push_back(e);
        }
        serverlist_sort_default(server_list);
    }
    frame();
    frame();
    const Found first = text("Server 000"), name_header = text("Name");
    ASSERT_TRUE(first.ok);
    ASSERT_TRUE(name_header.ok);
    // Under its header, whose text is centred in the column: the name starts left of it.
    EXPECT_LT(first.rect.x, name_header.rect.x) << "the name in its own column";
    EXPECT_FALSE(text("Server 299").ok) << "far below the panel";
    Found last;
    for (int i = 0; i < 400 && !last.ok; i++) {
        ui_input_mousemove(ui(), W / 2, H / 2);
        ui_input_scroll(ui(), 0, 60);
        frame();
        frame();
        last = text("Server 299");
    }
    ASSERT_TRUE(last.ok) << "the last row is reached by scrolling";
    EXPECT_FALSE(text("Server 000").ok) << "scrolled out at the top";
    EXPECT_TRUE(text("Server 298").ok);
    EXPECT_EQ(last.rect.x, first.rect.x) << "a row reached by scrolling has the same columns";
    // The flag, the count and the ping of the row are drawn beside its name.
    EXPECT_TRUE(text("1/400").ok);
    click(last);
    EXPECT_TRUE(network_connecting());
    frame();
    EXPECT_TRUE(text("Connecting to gsp://127.0.0.1:20299...").ok) << "the clicked row's server";
}

} // namespace
