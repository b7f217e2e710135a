// Input dispatch driven through the window's GLFW callbacks: key bindings to actions, the UI key
// bits, paste, the chat line's characters, a joystick's hold on the cursor, F11, and the screenshot
// and map keys in a folder where nothing can be written.
#include "options/config.h"
#include "options/input.h"
#include "app/window.h"
#include "game/camera.h"
#include "game/player.h"
#include "options/window_handle.h"
#include "game/gamestate.h"
#include "gl_fixture.h"
#include "ui/chat.h"
#include "ui/hud.h"
#include "ui/hud_game.h"
#include "ui/uikit.h"
#include "world/world.h"

#include <array>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// Holds the arguments of one on_key call. The defaulted comparison lets whole vectors be compared,
// so a single EXPECT_EQ on key_calls checks the number of calls, their order and each argument.
struct KeyCall {
    int action, glfw_action, ctrl, key;
    bool operator==(const KeyCall&) const = default;
};

// The recording hooks get no pointer to the fixture, so their results sit in globals that outlive
// a test; SetUp has to empty them.
std::vector<KeyCall> key_calls;
int cursor_calls = 0;

void record_key(int action, int glfw_action, int ctrl, int key) {
    key_calls.push_back({action, glfw_action, ctrl, key});
}
void record_cursor(double, double) {
    cursor_calls++;
}

UiContext menu_ui;
Hud game_screen{};
Hud menu_screen{};

class WindowInput : public GlTest {
  protected:
    GLFWwindow* window = nullptr;

    void SetUp() override {
        GlTest::SetUp();
        window = gl_fixture::context().window;
        // A small binding list in a known order: key 1 carries two actions, V carries sneak and
        // paste, left shift carries sprint and the UI's shift bit.
        list_clear(key_bindings);
        config_bind_key(ACTION_TOOL_SPADE, GLFW_KEY_1, "tool_spade", 0, "Select spade", "Tools");
        config_bind_key(ACTION_MENU_1, GLFW_KEY_1, nullptr, 0, nullptr, nullptr);
        // The fourth argument is 1 for this binding alone. The tests below expect its action to
        // flip on a press and keep its value on release, where the tool and menu actions follow
        // the key.
        config_bind_key(ACTION_VIEW_MAP, GLFW_KEY_M, "view_map", 1, "Map", "Information");
        config_bind_key(ACTION_SNEAK, GLFW_KEY_V, "sneak", 0, "Sneak", "Movement");
        config_bind_key(ACTION_PASTE, GLFW_KEY_V, nullptr, 0, nullptr, nullptr);
        config_bind_key(ACTION_ENTER, GLFW_KEY_ENTER, nullptr, 0, nullptr, nullptr);
        config_bind_key(ACTION_ERASE, GLFW_KEY_BACKSPACE, nullptr, 0, nullptr, nullptr);
        config_bind_key(ACTION_SPRINT, GLFW_KEY_LEFT_SHIFT, "sprint", 0, "Sprint", "Movement");
        config_bind_key(ACTION_UI_SHIFT, GLFW_KEY_LEFT_SHIFT, nullptr, 0, nullptr, nullptr);
        config_bind_key(ACTION_FULLSCREEN, GLFW_KEY_F11, "fullscreen", 0, "Fullscreen", "Game");
        config_bind_key(ACTION_SCREENSHOT, GLFW_KEY_F5, "screenshot", 0, "Screenshot", "Game");
        config_bind_key(ACTION_SAVE_MAP, GLFW_KEY_F9, "save_map", 0, "Save map", "Game");

        // Both screens record through the same hooks and differ in what input can reach: this one
        // shows the world and is given no ui, while menu_screen has menu_ui for key bits, text and
        // the pointer. Assigning a fresh Hud drops whatever an earlier test set.
        game_screen = Hud{};
        game_screen.on_key = record_key;
        game_screen.on_cursor = record_cursor;
        game_screen.shows_world = true;
        menu_screen = Hud{};
        menu_screen.on_key = record_key;
        menu_screen.on_cursor = record_cursor;
        menu_screen.ui = &menu_ui;

        // sizeof covers the whole table only as long as action_down is declared as an array; with
        // a pointer it would clear just the first few bytes.
        memset(action_down, 0, sizeof action_down);
        gamestate_reset();
        chat_mode = 0;
        key_calls.clear();
        cursor_calls = 0;
        hud_switch(&game_screen);
    }

    void TearDown() override {
        chat_mode = 0;
        // Without this, hud_current would go on pointing at one of this file's screens after the
        // test, and later input would run the recording hooks.
        hud_current = nullptr;
        GlTest::TearDown();
    }

    // Calls the window's key callback directly with scancode 0, so no real key event or window
    // focus is needed. The parameter hides the method's own name inside the body.
    void key(int key, int glfw_action, int mods = 0) { window_on_key(window, key, 0, glfw_action, mods); }
};

// The steps build on each other, since action_down is not reset between them: the four M steps,
// for example, expect 1, 1, 1 and then 0. Moving or removing a step changes what the later ones
// start from.
TEST_F(WindowInput, KeysRaiseTheirActionsInBindingOrderAndRepeatsChangeNothing) {
    struct Step {
        const char* what;
        int key, glfw_action, mods;
        std::vector<KeyCall> calls;                   // what the screen receives, in order
        std::vector<std::array<int, 2>> action_state; // action_down afterwards
    } steps[] = {
        {"key 1 pressed raises both of its actions in list order",
         GLFW_KEY_1,
         GLFW_PRESS,
         0,
         {{ACTION_TOOL_SPADE, GLFW_PRESS, 0, GLFW_KEY_1}, {ACTION_MENU_1, GLFW_PRESS, 0, GLFW_KEY_1}},
         {{ACTION_TOOL_SPADE, 1}, {ACTION_MENU_1, 1}}},
        {"a repeat reaches the screen as action 2 and leaves the actions alone",
         GLFW_KEY_1,
         GLFW_REPEAT,
         0,
         {{ACTION_TOOL_SPADE, GLFW_REPEAT, 0, GLFW_KEY_1}, {ACTION_MENU_1, GLFW_REPEAT, 0, GLFW_KEY_1}},
         {{ACTION_TOOL_SPADE, 1}, {ACTION_MENU_1, 1}}},
        {"key 1 released clears both",
         GLFW_KEY_1,
         GLFW_RELEASE,
         0,
         {{ACTION_TOOL_SPADE, GLFW_RELEASE, 0, GLFW_KEY_1}, {ACTION_MENU_1, GLFW_RELEASE, 0, GLFW_KEY_1}},
         {{ACTION_TOOL_SPADE, 0}, {ACTION_MENU_1, 0}}},
        {"an unbound key reaches the screen as action 0",
         GLFW_KEY_K,
         GLFW_PRESS,
         GLFW_MOD_CONTROL,
         {{0, GLFW_PRESS, GLFW_MOD_CONTROL, GLFW_KEY_K}},
         {{0, 0}}},
        {"ctrl is passed as the control bit alone",
         GLFW_KEY_1,
         GLFW_PRESS,
         GLFW_MOD_CONTROL | GLFW_MOD_ALT,
         {{ACTION_TOOL_SPADE, GLFW_PRESS, GLFW_MOD_CONTROL, GLFW_KEY_1},
          {ACTION_MENU_1, GLFW_PRESS, GLFW_MOD_CONTROL, GLFW_KEY_1}},
         {{ACTION_TOOL_SPADE, 1}}},
        {"M turns the map on",
         GLFW_KEY_M,
         GLFW_PRESS,
         0,
         {{ACTION_VIEW_MAP, GLFW_PRESS, 0, GLFW_KEY_M}},
         {{ACTION_VIEW_MAP, 1}}},
        {"releasing M leaves it on",
         GLFW_KEY_M,
         GLFW_RELEASE,
         0,
         {{ACTION_VIEW_MAP, GLFW_RELEASE, 0, GLFW_KEY_M}},
         {{ACTION_VIEW_MAP, 1}}},
        {"a repeat of M leaves it on",
         GLFW_KEY_M,
         GLFW_REPEAT,
         0,
         {{ACTION_VIEW_MAP, GLFW_REPEAT, 0, GLFW_KEY_M}},
         {{ACTION_VIEW_MAP, 1}}},
        {"the next press of M turns it off",
         GLFW_KEY_M,
         GLFW_PRESS,
         0,
         {{ACTION_VIEW_MAP, GLFW_PRESS, 0, GLFW_KEY_M}},
         {{ACTION_VIEW_MAP, 0}}},
    };
    for (const Step& s : steps) {
        // Cleared for each step, so the comparison sees the calls of this one key event and not
        // those of the steps before.
        key_calls.clear();
        key(s.key, s.glfw_action, s.mods);
        EXPECT_EQ(key_calls, s.calls) << s.what;
        // Only the listed actions are checked. The ctrl step, for instance, looks at the spade
        // action and says nothing of the menu action's state.
        for (const auto& [action, value] : s.action_state)
            EXPECT_EQ(action_down[action], value) << s.what << ": action " << action;
    }
}

// SetUp binds the spade action first and the table test expects that order; here the list is
// reversed. A dispatch sorted by action id would have one fixed order and fail one of the two
// tests, whichever id is the lower.
TEST_F(WindowInput, ActionsOfOneKeyFollowTheListNotTheirIds) {
    list_clear(key_bindings);
    config_bind_key(ACTION_MENU_1, GLFW_KEY_1, nullptr, 0, nullptr, nullptr);
    config_bind_key(ACTION_TOOL_SPADE, GLFW_KEY_1, "tool_spade", 0, "Select spade", "Tools");
    key(GLFW_KEY_1, GLFW_PRESS);
    std::vector<KeyCall> expected = {{ACTION_MENU_1, GLFW_PRESS, 0, GLFW_KEY_1},
                                     {ACTION_TOOL_SPADE, GLFW_PRESS, 0, GLFW_KEY_1}};
    EXPECT_EQ(key_calls, expected);
}

// Checks both directions: with the chat open, M must neither open a closed map nor close an open
// one, though the screen is still called for both the press and the release.
TEST_F(WindowInput, MapToggleIsLeftAloneWhileTheChatLineIsOpen) {
    chat_open(1, "");
    key(GLFW_KEY_M, GLFW_PRESS);
    key(GLFW_KEY_M, GLFW_RELEASE);
    EXPECT_EQ(action_down[ACTION_VIEW_MAP], 0) << "typing an m into the chat opened the map";
    ASSERT_EQ(key_calls.size(), 2u) << "the screen still hears the key, for the chat line";

    // With chat_mode at 0 the same press toggles again, which also leaves the map on for the
    // second half of the test.
    chat_mode = 0;
    key(GLFW_KEY_M, GLFW_PRESS);
    EXPECT_EQ(action_down[ACTION_VIEW_MAP], 1);
    chat_open(1, "");
    key(GLFW_KEY_M, GLFW_PRESS);
    EXPECT_EQ(action_down[ACTION_VIEW_MAP], 1) << "nor does it close it";
}

TEST_F(WindowInput, UiKeyBitsFollowPressRepeatAndRelease) {
    hud_switch(&menu_screen);
    struct Case {
        int key, bit, action;
    } cases[] = {
        {GLFW_KEY_ENTER, 16, ACTION_ENTER},
        {GLFW_KEY_BACKSPACE, 8, ACTION_ERASE},
        {GLFW_KEY_LEFT_SHIFT, 1, ACTION_UI_SHIFT},
    };
    for (const Case& c : cases) {
        // Both masks start from zero because the checks below compare the whole value: any other
        // bit set beside the expected one fails the case.
        menu_ui.key_down = menu_ui.key_pressed = 0;
        key(c.key, GLFW_PRESS);
        EXPECT_EQ(menu_ui.key_down, c.bit) << "key " << c.key;
        EXPECT_EQ(menu_ui.key_pressed, c.bit) << "key " << c.key;
        EXPECT_EQ(action_down[c.action], 1) << "a press goes on to the action, key " << c.key;

        menu_ui.key_pressed = 0; // what the end of a UI frame does
        // key_down tells what is held and key_pressed what was pressed since it was last cleared.
        // A repeat therefore sets key_pressed again while key_down keeps its value, which is how a
        // held backspace can go on erasing.
        key(c.key, GLFW_REPEAT);
        EXPECT_EQ(menu_ui.key_pressed, c.bit) << "a repeat presses again, key " << c.key;
        EXPECT_EQ(menu_ui.key_down, c.bit);

        menu_ui.key_pressed = 0;
        key(c.key, GLFW_RELEASE);
        EXPECT_EQ(menu_ui.key_down, 0) << "key " << c.key;
        EXPECT_EQ(menu_ui.key_pressed, 0) << "a release presses nothing, key " << c.key;
        EXPECT_EQ(action_down[c.action], 0) << "key " << c.key;
    }
    // Sprint shares left shift and only its action follows; the UI has no bit for it.
    key(GLFW_KEY_LEFT_SHIFT, GLFW_PRESS);
    EXPECT_EQ(action_down[ACTION_SPRINT], 1);
    EXPECT_EQ(menu_ui.key_down, 1);
}

TEST_F(WindowInput, CtrlVPastesTheClipboardIntoTheUiText) {
    hud_switch(&menu_screen);
    glfwSetClipboardString(window, "gsp://127.0.0.1:32887");
    key(GLFW_KEY_V, GLFW_PRESS);
    EXPECT_STREQ(menu_ui.input_text, "") << "V without ctrl pastes nothing";
    key(GLFW_KEY_V, GLFW_RELEASE);
    key(GLFW_KEY_V, GLFW_PRESS, GLFW_MOD_CONTROL);
    EXPECT_STREQ(menu_ui.input_text, "gsp://127.0.0.1:32887");
    // A second paste would show as the address standing twice in input_text, so the unchanged text
    // proves that the repeat added nothing.
    key(GLFW_KEY_V, GLFW_REPEAT, GLFW_MOD_CONTROL);
    EXPECT_STREQ(menu_ui.input_text, "gsp://127.0.0.1:32887") << "a held ctrl+V pastes once";

    // This screen has no text field for the paste to go to, and the press must get past that
    // without a UiContext.
    hud_switch(&game_screen);
    key(GLFW_KEY_V, GLFW_PRESS, GLFW_MOD_CONTROL);
    EXPECT_EQ(action_down[ACTION_SNEAK], 1) << "without a UI the key is only an action";
}

// The chat line holds one byte per character, the character's own code (U+0000..U+00FF); the
// menus' text fields take UTF-8.
TEST_F(WindowInput, TypedCharactersReachTheChatLineOnlyWhenItsBytesCanCarryThem) {
    struct Case {
        unsigned codepoint;
        const char* chat; // what the chat line holds after it was typed into an empty line
        const char* ui;   // UTF-8 handed to a menu's text field
    } cases[] = {
        {'a', "a", "a"},
        {0xE9, "\xE9", "\xC3\xA9"},        // e acute: its code is its byte
        {0x161, "", "\xC5\xA1"},           // s caron: its low byte would be 'a'
        {0x20AC, "", "\xE2\x82\xAC"},      // euro sign: low byte 0xAC, the not sign
        {0x1F600, "", "\xF0\x9F\x98\x80"}, // beyond the basic plane: low byte 0x00
        {0x141, "", "\xC5\x81"},           // L stroke: low byte 'A'
    };
    // Each character is typed twice, first with the chat line open on the game screen and then
    // into the menu's text field. The test never empties input_text itself, so the exact
    // comparison also requires the text of one case to be gone before the next is typed.
    for (const Case& c : cases) {
        hud_switch(&game_screen);
        chat_open(1, "");
        window_on_char(window, c.codepoint);
        EXPECT_STREQ(chat_input(), c.chat) << "U+" << std::hex << c.codepoint;

        hud_switch(&menu_screen);
        // The chat line is closed before the second typing, so that the character has only the
        // menu's field to go to.
        chat_mode = 0;
        window_on_char(window, c.codepoint);
        // For U+00E9 the two bytes are 0xC0 | (0xE9 >> 6) = 0xC3 and 0x80 | (0xE9 & 0x3F) = 0xA9,
        // where the chat line above holds the single byte 0xE9.
        EXPECT_STREQ(menu_ui.input_text, c.ui) << "U+" << std::hex << c.codepoint;
    }
}

TEST_F(WindowInput, AConnectedJoystickTakesTheCursorFromTheMouse) {
    hud_switch(&menu_screen);
    window_on_cursor(window, 100, 50);
    EXPECT_EQ(cursor_calls, 1);
    EXPECT_EQ(menu_ui.mouse.x, 100);

    // The callback is called by hand with the last joystick id GLFW has, the one least likely to
    // belong to a device plugged into the machine.
    window_on_joystick(GLFW_JOYSTICK_16, GLFW_CONNECTED);
    window_on_cursor(window, 300, 200);
    EXPECT_EQ(cursor_calls, 1) << "the mouse still turned the camera";
    EXPECT_EQ(menu_ui.mouse.x, 100) << "the mouse still moved the UI pointer";
    // No joystick with that id is really attached, so it has no gamepad mapping: nothing moves.
    window_poll_gamepad();
    EXPECT_EQ(cursor_calls, 1);
    EXPECT_EQ(menu_ui.mouse.x, 100);

    // Besides giving the cursor back to the mouse, this undoes the connect above; SetUp and
    // TearDown send no disconnect of their own. The position is the one ignored before, so x going
    // from 100 to 300 shows that the event now counts.
    window_on_joystick(GLFW_JOYSTICK_16, GLFW_DISCONNECTED);
    window_on_cursor(window, 300, 200);
    EXPECT_EQ(cursor_calls, 2);
    EXPECT_EQ(menu_ui.mouse.x, 300);
}

TEST_F(WindowInput, F11InFullscreenGoesBackToACentredWindowOf800By600) {
    GLFWmonitor* monitor = glfwGetPrimaryMonitor();
    ASSERT_NE(monitor, nullptr);
    const GLFWvidmode* mode = glfwGetVideoMode(monitor);
    ASSERT_NE(mode, nullptr);
    // Saved only after the two assertions, which return from the test when they fail, so an early
    // exit cannot leave the options changed. The 1000 by 700 set below differs from 800 by 600 on
    // purpose: a window restored from the options would fail the size check.
    Options saved = options;
    options.fullscreen = 0;
    options.xres = 1000;
    options.yres = 700;

    key(GLFW_KEY_F11, GLFW_PRESS);
    key(GLFW_KEY_F11, GLFW_RELEASE);
    EXPECT_EQ(options.fullscreen, 1);
    // GLFW returns the monitor of a fullscreen window and null for a windowed one, so this checks
    // the real window and not just the option.
    EXPECT_EQ(glfwGetWindowMonitor(window), monitor);

    key(GLFW_KEY_F11, GLFW_PRESS);
    EXPECT_EQ(options.fullscreen, 0);
    EXPECT_EQ(glfwGetWindowMonitor(window), nullptr);
    int w = 0, h = 0, x = 0, y = 0;
    glfwGetWindowSize(window, &w, &h);
    glfwGetWindowPos(window, &x, &y);
    EXPECT_EQ(w, 800);
    EXPECT_EQ(h, 600);
    // On a 1920 by 1080 monitor the expected corner is (1920 - 800) / 2 = 560 and (1080 - 600) / 2
    // = 240.
    EXPECT_EQ(x, (mode->width - 800) / 2);
    EXPECT_EQ(y, (mode->height - 600) / 2);
    options = saved;
    // The window comes from gl_fixture and is not this test's own, so it is handed back hidden and
    // with its context current.
    glfwHideWindow(window);
    glfwMakeContextCurrent(window);
}

// The folder's screenshots/ and vxl/ are plain files here, so every write fails whoever runs the
// test (a read-only folder stops no one running as root).
TEST_F(WindowInput, ScreenshotAndMapKeysReportAFailedWriteAsAnError) {
    world_init();
    Options saved = options;
    options.xres = gl_fixture::kWidth;
    options.yres = gl_fixture::kHeight;
    namespace fs = std::filesystem;
    // Whatever an earlier run left has to go first: fopen cannot open an existing directory for
    // writing, and the blockers below could not be made.
    fs::remove_all("screenshots");
    fs::remove_all("vxl");
    for (const char* blocker : {"screenshots", "vxl"}) {
        FILE* f = fopen(blocker, "w");
        ASSERT_NE(f, nullptr);
        fclose(f);
    }
    struct Case {
        int key;
        const char *failed, *saved;
    } cases[] = {
        {GLFW_KEY_F5, "Could not save screenshot as screenshots/", "Saved screenshot as screenshots/"},
        {GLFW_KEY_F9, "Could not save map as vxl/", "Saved map as vxl/"},
    };
    for (const Case& c : cases) {
        // A new capture for each key keeps one key's messages out of the other's checks.
        LogCapture log;
        key(c.key, GLFW_PRESS);
        key(c.key, GLFW_RELEASE);
        std::string text = log.text();
        EXPECT_EQ(text.find(c.saved), std::string::npos) << "a failed write reported as saved:\n" << text;
        EXPECT_NE(text.find("ERROR"), std::string::npos) << text;
        EXPECT_NE(text.find(c.failed), std::string::npos) << text;
        // Opening a path below a plain file fails with ENOTDIR, and this is that error's text; the
        // log must carry the system's reason and not only the failure.
        EXPECT_NE(text.find("Not a directory"), std::string::npos) << "the reason is missing:\n" << text;
        // Only the beginning is compared, because the file's name follows the folder in the
        // message.
        EXPECT_EQ(strncmp(chat_lines[0][1], c.failed, strlen(c.failed)), 0)
            << "the player is not told: " << chat_lines[0][1];
    }

    // With the folders in place the same keys write files that are really there.
    fs::remove("screenshots");
    // The plain files must be gone before the folders are made, since create_directory cannot
    // replace a file of the same name.
    fs::remove("vxl");
    fs::create_directory("screenshots");
    fs::create_directory("vxl");
    for (const Case& c : cases) {
        LogCapture log;
        key(c.key, GLFW_PRESS);
        key(c.key, GLFW_RELEASE);
        EXPECT_EQ(strncmp(chat_lines[0][1], c.saved, strlen(c.saved)), 0) << chat_lines[0][1];
        // Cuts the path out of the chat message by stepping past the prefix and back over the
        // folder. "Saved map as vxl/" has 17 characters and "vxl/" 4, so the path starts at offset
        // 13 and reads "vxl/" plus the file's name.
        std::string path =
            chat_lines[0][1] + strlen(c.saved) - strlen(c.key == GLFW_KEY_F5 ? "screenshots/" : "vxl/");
        std::error_code ec;
        EXPECT_GT(fs::file_size(path, ec), 0u) << path;
        EXPECT_EQ(log.text().find("ERROR"), std::string::npos) << log.text();
    }
    fs::remove_all("screenshots");
    fs::remove_all("vxl");
    options = saved;
}

} // namespace

namespace {

// The leave-game question frees the cursor and N captures it again. A captured cursor reports
// positions of its own, far from where the free one last was: the first of them must not turn the
// view, and every later motion turns it by exactly its own size.
TEST_F(WindowInput, MouseLookAfterTheQuitQuestionTurnsByTheMotionOnly) {
    config_bind_key(ACTION_QUIT_GAME, GLFW_KEY_ESCAPE, "quit_game", 0, "Quit", "Game");
    config_bind_key(ACTION_NO, GLFW_KEY_N, "no", 0, "No", "Game");
    Window handle{window};
    Window* saved = main_window;
    main_window = &handle;
    memset(players, 0, sizeof players);
    local_player_id = 0;
    players[0].connected = players[0].alive = 1;
    camera_mode = CAMERA_FIRST_PERSON;
    options.mouse_sensitivity = 5.0f; // 0.002 radians per pixel
    options.inverty = 0;
    hud_switch(&hud_game);
    const float per_pixel = 0.002f;

    struct Step {
        const char* what;
        int key;               // pressed and released first, 0 for none
        double x, y;           // the cursor event
        float turn_x, turn_y;  // pitch and yaw change it must cause, in pixels
    } steps[] = {
        {"the first event after entering only sets the position", 0, 400, 300, 0, 0},
        {"a motion turns by itself", 0, 420, 310, 10, -20},
        {"Escape opens the question; the free cursor moves without look", GLFW_KEY_ESCAPE, 30, 40, 0, 0},
        {"more free motion", 0, 700, 500, 0, 0},
        {"N captures again: the first captured position is no motion", GLFW_KEY_N, 5000, -3000, 0, 0},
        {"the next motion turns by itself", 0, 5010, -3005, -5, -10},
    };
    camera_rot_x = 1.5708f;
    camera_rot_y = 3.0f;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        if (s.key) {
            key(s.key, GLFW_PRESS);
            key(s.key, GLFW_RELEASE);
        }
        const float x0 = camera_rot_x, y0 = camera_rot_y;
        window_on_cursor(window, s.x, s.y);
        EXPECT_NEAR(camera_rot_x - x0, s.turn_x * per_pixel, 1e-4f);
        EXPECT_NEAR(camera_rot_y - y0, s.turn_y * per_pixel, 1e-4f);
    }
    EXPECT_FALSE(quit_question);
    main_window = saved;
    camera_mode = CAMERA_SPECTATOR;
}

} // namespace
