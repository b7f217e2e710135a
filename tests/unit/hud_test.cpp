// The screen framework's glue without GL: what a screen change resets and installs, the style sizes
// for a window height, the flag atlas cells, and the keys the window hands to a screen's UI context.
#include "options/config.h"
#include "options/input.h"
#include "app/window.h"
#include "game/gamestate.h"
#include "ui/hud.h"
#include "ui/hud_settings.h"
#include "ui/uikit.h"
#include "ui/hud_browser.h"
#include "ui/hud_game.h"

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>
#include <memory>

namespace {

int enters = 0;
bool styled_at_enter = false;
// The callback takes no argument, so it reports through the two globals above. The && chain stops
// at the first missing pointer, and the panel alpha of 192 is read because non-null pointers alone
// would not prove that the colours were in place before enter ran.
void count_enter() {
    enters++;
    styled_at_enter = hud_current && hud_current->ui && hud_current->ui->text_width &&
                      hud_current->ui->text_height &&
                      hud_current->ui->style->colors[UI_COLOR_PANEL_BG].a == 192;
}

struct HudGlue : ::testing::Test {
    std::unique_ptr<UiContext> owner{new UiContext};
    Hud menu{};

    void SetUp() override {
        // The bindings as shipped: the map, the hidden HUD and the network statistics are toggles.
        config_load_from(CF_SOURCE_DIR "/config.ini");
        memset(action_down, 0, sizeof action_down);
        menu = Hud{};
        menu.enter = count_enter;
        menu.ui = owner.get();
        enters = 0;
        styled_at_enter = false;
    }
    void TearDown() override {
        // The current screen may be the fixture's menu or a Hud local to the test. Both are gone
        // once the test is over, so the global must not keep pointing at them.
        hud_current = nullptr;
        memset(action_down, 0, sizeof action_down);
    }
};

// True when at least one binding of the action is a toggle; the scan goes on past other bindings
// of the same action that are not.
bool bound_as_toggle(int action) {
    for (int i = 0; i < list_count(key_bindings); i++)
        if (list_get(key_bindings, i)->action == action && list_get(key_bindings, i)->toggle) return true;
    return false;
}

TEST_F(HudGlue, SwitchingScreensTurnsToggledDisplaysOffAndLeavesHeldKeys) {
    for (int a : {ACTION_VIEW_MAP, ACTION_HIDE_HUD, ACTION_NETWORK_STATS})
        ASSERT_TRUE(bound_as_toggle(a)) << a;
    hud_current = &hud_game;
    action_down[ACTION_VIEW_MAP] = 1;
    action_down[ACTION_HIDE_HUD] = 1;
    action_down[ACTION_NETWORK_STATS] = 1;
    action_down[ACTION_MOVE_FORWARD] = 1;

    hud_switch(&hud_browser);
    EXPECT_EQ(hud_current, &hud_browser);
    EXPECT_EQ(action_down[ACTION_VIEW_MAP], 0);
    EXPECT_EQ(action_down[ACTION_HIDE_HUD], 0);
    EXPECT_EQ(action_down[ACTION_NETWORK_STATS], 0);
    EXPECT_EQ(action_down[ACTION_MOVE_FORWARD], 1) << "only toggled actions are reset";

    hud_switch(&hud_game);
    EXPECT_EQ(action_down[ACTION_VIEW_MAP], 0) << "the map stays off after rejoining";
}

TEST_F(HudGlue, SwitchingToAMenuWipesItsContextAndInstallsTheStyleBeforeEnter) {
    UiContext* ctx = owner.get();
    // The non-zero fill exposes a field that the wipe misses, where fresh memory might happen to
    // be zero and pass.
    memset(static_cast<void*>(ctx), 0x5a, sizeof *ctx);
    hud_switch(&menu);
    EXPECT_EQ(enters, 1);
    EXPECT_TRUE(styled_at_enter);
    EXPECT_EQ(hud_current, &menu);
    EXPECT_EQ(ctx->focus, 0u);
    EXPECT_EQ(ctx->container_pool[0].id, 0u) << "retained widget state is gone";
    // The style sits inside the context, so it has to be filled in after the wipe. This is an
    // ASSERT because the checks below read through the pointer, which would be garbage if it still
    // held the fill pattern.
    ASSERT_EQ(ctx->style, &ctx->style_storage);
    ASSERT_NE(ctx->text_width, nullptr);
    ASSERT_NE(ctx->text_height, nullptr);
    EXPECT_EQ(ctx->draw_frame, ui_draw_frame_default);
    EXPECT_EQ(ctx->style->size.x, 68);
    EXPECT_EQ(ctx->style->size.y, 10);
    EXPECT_EQ(ctx->style->indent, 24);
    struct {
        int id;
        UiColor c;
    } colours[] = {
        {UI_COLOR_TEXT, {230, 230, 230, 255}},         {UI_COLOR_BORDER, {25, 25, 25, 255}},
        {UI_COLOR_WINDOW_BG, {50, 50, 50, 255}},       {UI_COLOR_TITLE_BG, {25, 25, 25, 255}},
        {UI_COLOR_TITLE_TEXT, {240, 240, 240, 255}},   {UI_COLOR_PANEL_BG, {10, 10, 10, 192}},
        {UI_COLOR_BUTTON, {75, 75, 75, 255}},          {UI_COLOR_BUTTON_HOVER, {95, 95, 70, 255}},
        {UI_COLOR_BUTTON_FOCUS, {115, 115, 115, 255}}, {UI_COLOR_BASE, {30, 30, 30, 255}},
        {UI_COLOR_BASE_HOVER, {35, 35, 35, 255}},      {UI_COLOR_BASE_FOCUS, {40, 40, 40, 255}},
        {UI_COLOR_SCROLL_BASE, {43, 43, 43, 255}},     {UI_COLOR_SCROLL_THUMB, {128, 128, 128, 255}},
    };
    for (const auto& k : colours) {
        const UiColor& got = ctx->style->colors[k.id];
        EXPECT_TRUE(got.r == k.c.r && got.g == k.c.g && got.b == k.c.b && got.a == k.c.a)
            << "colour " << k.id;
    }
}

// With s = height / 600, the expected padding, spacing and title height fit a factor of 2s - 1,
// and the other sizes fit s itself. At 1080, s is 1.8 and the first factor 2.6: 5, 4 and 24 become
// 13, 10.4 and 62.4, cut to 13, 10 and 62. The scrollbar and thumb go from 12 and 8 to 21.6 and
// 14.4, also cut, while the text height is not cut: 16 * 1.8 = 28.8 gives 29.
TEST(HudStyle, SizesFollowTheWindowHeight) {
    struct {
        int height;
        HudStyleSizes want;
    } cases[] = {
        {600, {5, 4, 24, 12, 8, 16}},
        {1080, {13, 10, 62, 21, 14, 29}},
        {630, {5, 4, 26, 12, 8, 17}}, // s = 1.05: 5.5, 4.4, 26.4, 12.6, 8.4, 16.8
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.height);
        HudStyleSizes z = hud_style_sizes(c.height);
        EXPECT_EQ(z.padding, c.want.padding);
        EXPECT_EQ(z.spacing, c.want.spacing);
        EXPECT_EQ(z.title_height, c.want.title_height);
        EXPECT_EQ(z.scrollbar_size, c.want.scrollbar_size);
        EXPECT_EQ(z.thumb_size, c.want.thumb_size);
        EXPECT_EQ(z.text_height, c.want.text_height);
    }
}

TEST(HudFlags, IconsPickTheirCellOfTheFlagAtlas) {
    struct {
        int icon;
        float u, v;
    } cases[] = {
        {63, 0.0f, 0.9375f},             // the unknown flag
        {64, 0.0f, 0.0f},                // the first code of the table
        {77, 0.9140625f, 0.0f},          // the last column of the first row
        {78, 0.0f, 0.046875f},           // the first column of the second row
        {64 + 250, 0.84375f, 0.796875f}, // the last code: column 12 of row 17
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.icon);
        // Start values outside the atlas, since 0 is a correct answer for some cells and would
        // hide an output that was not written.
        float u = -1, v = -1, w = -1, h = -1;
        hud_flag_cell(c.icon, &u, &v, &w, &h);
        EXPECT_FLOAT_EQ(u, c.u);
        EXPECT_FLOAT_EQ(v, c.v);
        EXPECT_FLOAT_EQ(w, 0.0703125f);
        EXPECT_FLOAT_EQ(h, 0.046875f);
    }
}

TEST_F(HudGlue, TextEditingKeysReachTheMenuWhateverTheirBindings) {
    hud_switch(&menu);
    UiContext* ctx = owner.get();
    struct {
        int glfw_key, bit;
    } cases[] = {
        {GLFW_KEY_LEFT, UI_KEY_LEFT},     {GLFW_KEY_RIGHT, UI_KEY_RIGHT},
        {GLFW_KEY_HOME, UI_KEY_HOME},     {GLFW_KEY_END, UI_KEY_END},
        {GLFW_KEY_DELETE, UI_KEY_DELETE}, {GLFW_KEY_BACKSPACE, UI_KEY_BACKSPACE},
        {GLFW_KEY_ENTER, UI_KEY_RETURN},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.glfw_key);
        ctx->key_pressed = ctx->key_down = 0;
        window_on_key(nullptr, c.glfw_key, 0, GLFW_PRESS, 0);
        EXPECT_EQ(ctx->key_pressed, c.bit);
        EXPECT_EQ(ctx->key_down, c.bit);
        // Cleared by hand so that the bit checked next can only come from the repeat event.
        // key_down is left alone, as it has to last until the release.
        ctx->key_pressed = 0;
        window_on_key(nullptr, c.glfw_key, 0, GLFW_REPEAT, 0);
        EXPECT_EQ(ctx->key_pressed, c.bit) << "a held key repeats in a text field";
        window_on_key(nullptr, c.glfw_key, 0, GLFW_RELEASE, 0);
        EXPECT_EQ(ctx->key_down, 0);
    }
    // A letter is text, not a key bit; and the in-game screen has no context to reach.
    ctx->key_pressed = 0;
    window_on_key(nullptr, GLFW_KEY_A, 0, GLFW_PRESS, 0);
    EXPECT_EQ(ctx->key_pressed, 0);
    Hud game{};
    // ctx still belongs to the menu, which is no longer current, so a Delete that wrongly reached
    // it would show in key_pressed.
    hud_current = &game;
    window_on_key(nullptr, GLFW_KEY_DELETE, 0, GLFW_PRESS, 0);
    EXPECT_EQ(ctx->key_pressed, 0);
}


std::vector<int> keys_seen;
// Presses and releases are both noted and repeats are not, so one tap of a key adds its action
// twice.
void record_key(int action, int glfw_action, int, int) {
    if (glfw_action != GLFW_REPEAT) keys_seen.push_back(action);
}

// Returns the first binding with this name, or nullptr. The pointer leads into the live list, so a
// key changed through it changes what window_on_key and keys_conflict see.
KeyBinding* binding_named(const char* name) {
    for (int i = 0; i < list_count(key_bindings); i++)
        if (strcmp(list_get(key_bindings, i)->name, name) == 0) return list_get(key_bindings, i);
    return nullptr;
}

TEST_F(HudGlue, AKeyBeingCapturedFiresNoAction) {
    // Anything saved through this path during the test goes to a scratch file and stays out of
    // config.ini.
    settings_config_path = "hud_test_capture.ini";
    hud_switch(&hud_keys);
    KeyBinding* jump = binding_named("jump");
    ASSERT_NE(jump, nullptr);
    keys_press_button(jump);
    ASSERT_EQ(keys_captured(), jump);
    window_on_key(nullptr, GLFW_KEY_F5, 0, GLFW_PRESS, 0);
    EXPECT_EQ(action_down[ACTION_SCREENSHOT], 0) << "the screenshot key was only captured";
    EXPECT_EQ(jump->key, GLFW_KEY_F5);
    EXPECT_EQ(keys_captured(), nullptr);
    window_on_key(nullptr, GLFW_KEY_F5, 0, GLFW_RELEASE, 0);
    // Once bound, the key does what it is bound to.
    window_on_key(nullptr, GLFW_KEY_F5, 0, GLFW_PRESS, 0);
    EXPECT_EQ(action_down[ACTION_JUMP], 1);
    window_on_key(nullptr, GLFW_KEY_F5, 0, GLFW_RELEASE, 0);
    // The scratch file is removed through the same variable, so this must come before the path is
    // put back.
    remove(settings_config_path);
    settings_config_path = "config.ini";
}

TEST_F(HudGlue, TheLeaveGameAnswerKeysOnlyAnswer) {
    Hud game{};
    game.on_key = record_key;
    game.shows_world = true;
    hud_current = &game;
    KeyBinding* map = binding_named("view_map");
    ASSERT_NE(map, nullptr);
    map->key = GLFW_KEY_N; // shares N with "no"
    struct Case {
        bool question;
        std::vector<int> actions;
        int map_down;
    } cases[] = {
        {true, {ACTION_NO, ACTION_NO}, 0},                        // press and release answer only
        {false, {ACTION_VIEW_MAP, ACTION_NO, ACTION_VIEW_MAP, ACTION_NO}, 1}, // no question: both
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.question);
        memset(action_down, 0, sizeof action_down);
        keys_seen.clear();
        quit_question = c.question;
        window_on_key(nullptr, GLFW_KEY_N, 0, GLFW_PRESS, 0);
        window_on_key(nullptr, GLFW_KEY_N, 0, GLFW_RELEASE, 0);
        // Sorted copies are compared because the order in which two actions on one key are
        // reported does not matter here. The number of reports still does.
        std::vector<int> sorted = keys_seen, expected = c.actions;
        std::sort(sorted.begin(), sorted.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(sorted, expected);
        // A toggle flips on the press and keeps its state on the release, so a full tap leaves the
        // map at 1 unless the question held the key back.
        EXPECT_EQ(action_down[ACTION_VIEW_MAP], c.map_down) << "the map toggle";
    }
    // TearDown does not reset this global, so an open question would carry over into later tests.
    quit_question = false;
}

TEST_F(HudGlue, KeysSharedByTwoShownActionsConflict) {
    KeyBinding* jump = binding_named("jump");
    KeyBinding* forward = binding_named("move_forward");
    KeyBinding* sprint = binding_named("sprint");
    KeyBinding* sneak = binding_named("sneak");
    ASSERT_TRUE(jump && forward && sprint && sneak);
    struct Case {
        KeyBinding* b;
        int key;
        KeyBinding* other;
    } cases[] = {
        {jump, GLFW_KEY_W, forward}, // Forward is on W
        {jump, GLFW_KEY_SPACE, nullptr},
        {forward, GLFW_KEY_W, nullptr},
        {sprint, GLFW_KEY_LEFT_SHIFT, nullptr}, // shared only with the menus' shift, not shown
        {sneak, GLFW_KEY_V, nullptr},           // shared only with paste, not shown
        {jump, GLFW_KEY_1, binding_named("tool_spade")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.b->name << " on " << c.key);
        const int saved = c.b->key;
        c.b->key = c.key;
        EXPECT_EQ(keys_conflict(c.b), c.other);
        if (c.other) {
            EXPECT_EQ(keys_conflict(c.other), c.b) << "both rows";
        }
        // Without this, a row would change the outcome of later ones: jump left on W would make
        // the third row, forward on W, report a conflict where none is expected.
        c.b->key = saved;
    }
}

} // namespace

