/*
 * Turns GLFW's window, keyboard, mouse, text and gamepad events into the program's own actions and
 * codes, then passes them to the screen in hud_current and to the UI. A key goes through
 * window_on_key, which finds the bound actions, runs keys() on them and then tells the screen. The
 * gamepad is polled instead: window_poll_gamepad compares button states and feeds the same keys()
 * and window_mouse_button. Both paths write action_down. Screenshots and map saves start in keys()
 * and report through global_message.
 */
#include "app/window.h"

#include "options/config.h"
#include "options/input.h"
#include "base/file.h"
#include "base/log.h"
#include "game/gamestate.h"
#include "net/recorder.h"
#include "render/font.h"
#include "ui/chat.h"
#include "ui/hud.h"
#include "ui/hud_browser.h"
#include "ui/hud_settings.h"
#include "world/world.h"

#include <GL/glew.h>
#include <GLFW/glfw3.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <lodepng.h>

namespace {
bool joystick_present = false;
int joystick_id = 0;
// Button state at the last poll; a difference from it is a press or release. Zeroed at start, so a
// button already held at the first poll counts as pressed.
GLFWgamepadstate previous_gamepad;
float stick_cursor[2];

// Several keys may be bound to one action; the first in the list supplies the toggle flag for
// keys(). The pointer goes into the list's storage, so adding a binding may invalidate it.
const KeyBinding* first_binding(int action) {
    for (int i = 0; i < list_count(key_bindings); i++) {
        const KeyBinding* b = list_get(key_bindings, i);
        if (b->action == action) return b;
    }
    return nullptr;
}

// What a global key did goes to the message log and the log file; a failure is logged as an
// error, so that a full disk or a read-only folder is not mistaken for a saved file.
void global_message(const char* text, bool ok) {
    if (ok) {
        chat_add_system(text);
        return;
    }
    chat_add(0, CHAT_SYSTEM_COLOR, text);
    log_message(LOG_ERROR, "main.cpp", __LINE__, "%s", text);
    // The message log is drawn only in a game; the start screen says it in its dialog.
    if (hud_current == &hud_browser)
        browser_show_dialog("Saving failed", text);
    else
        notice_show(text, 0x0000FF, 5.0f); // red, 0x00BBGGRR
}

// Writes size bytes to path; on failure the reason is left in *error, and a partly written file
// is removed so that nothing truncated is left looking like a saved one.
bool write_file(const char* path, const unsigned char* data, size_t size, int* error) {
    FILE* f = fopen(path, "wb");
    if (!f) {
        *error = errno;
        return false;
    }
    bool ok = fwrite(data, 1, size, f) == size;
    if (!ok) *error = errno;
    // Buffered bytes may reach the disk only on closing, so a full disk can first show here. An
    // earlier write error keeps its own errno.
    if (fclose(f) != 0 && ok) {
        ok = false;
        *error = errno;
    }
    if (!ok) remove(path);
    return ok;
}
} // namespace

int window_translate_action(int glfw_action) {
    static constexpr int table[] = {1, 0, 2};
    return glfw_action >= 0 && glfw_action <= 2 ? table[glfw_action] : -1;
}

int window_translate_button(int glfw_button) {
    if (glfw_button == GLFW_MOUSE_BUTTON_RIGHT) return 2;
    if (glfw_button == GLFW_MOUSE_BUTTON_MIDDLE) return 1;
    return 0;
}

// A vsync of 60 gives 0, so the swap does not wait for the display; negative values pass through
// unchanged.
int window_swap_interval(int vsync) { return vsync <= 1 ? vsync : 0; }

void window_on_error(int code, const char* text) {
    log_message(LOG_FATAL, "main.cpp", __LINE__, "Major error occured: [%i] %s", code, text ? text : "");
}

void window_on_joystick(int jid, int event) {
    if (event == GLFW_CONNECTED) {
        joystick_present = true;
        joystick_id = jid;
        const char* name = glfwGetJoystickName(jid);
        log_info("Joystick detected: %s", name ? name : "");
    } else if (event == GLFW_DISCONNECTED) {
        joystick_present = false;
        const char* name = glfwGetJoystickName(joystick_id);
        log_info("Joystick removed: %s", name ? name : "");
    }
}

void window_on_resize(GLFWwindow*, int width, int height) {
    font_reset();
    glViewport(0, 0, width, height);
    // window_screenshot takes its capture size from these two, so they must follow the viewport.
    options.xres = width;
    options.yres = height;
    glfwSwapInterval(window_swap_interval(options.vsync));
}

void window_on_cursor(GLFWwindow*, double x, double y) {
    // With a joystick connected the mouse no longer moves the cursor, which would otherwise jump
    // between the mouse and stick_cursor.
    if (joystick_present) return;
    if (hud_current && hud_current->on_cursor) hud_current->on_cursor(x, y);
    hud_ui_mouse_move((int)x, (int)y);
}

void window_on_scroll(GLFWwindow*, double dx, double dy) {
    if (hud_current && hud_current->on_scroll) hud_current->on_scroll(dy);
    // One wheel step up (dy 1) becomes -50 for the UI; the screen's handler above gets the raw dy.
    hud_ui_scroll((int)(dx * -50), (int)(dy * -50));
}

// One key may be bound to several actions: they are collected first, in binding order, then run
// one after another.
void window_on_key(GLFWwindow* window, int key, int, int action, int mods) {
    int ctrl = mods & GLFW_MOD_CONTROL;
    // Edit keys reach the UI whatever they are bound to, even during a capture; a repeat counts as
    // down.
    if (int bit = hud_ui_edit_key(key)) hud_ui_key(bit, action != GLFW_RELEASE);
    int ids[ACTION_COUNT];
    int n = 0;
    for (int i = 0; i < list_count(key_bindings) && n < ACTION_COUNT; i++) {
        const KeyBinding* b = list_get(key_bindings, i);
        if (b->key == key) ids[n++] = b->action;
    }
    int code = window_translate_action(action);
    // A key being captured on the controls screen is only captured: F5 then binds F5 and takes
    // no screenshot.
    if (hud_current == &hud_keys && keys_captured()) {
        if (hud_current->on_key) hud_current->on_key(n > 0 ? ids[0] : 0, action, ctrl, key);
        return;
    }
    // While the leave-game question waits, a key that answers it only answers it (with the map
    // on N, "no" does not also open the map).
    if (quit_question && hud_current && hud_current->shows_world) {
        // The answers are packed to the front of ids, in place because the write index never
        // passes i. A key bound to the map and ACTION_NO leaves just ACTION_NO and n = 1.
        int answers = 0;
        for (int i = 0; i < n; i++)
            if (ids[i] == ACTION_YES || ids[i] == ACTION_NO) ids[answers++] = ids[i];
        if (answers > 0) n = answers;
    }
    if (n == 0) {
        if (hud_current && hud_current->on_key) hud_current->on_key(0, action, ctrl, key);
        return;
    }
    for (int i = 0; i < n; i++) {
        keys(window, ids[i], code, ctrl);
        // The key handler may have switched screens; the event goes to the screen active now.
        if (hud_current && hud_current->on_key) hud_current->on_key(ids[i], action, ctrl, key);
    }
}

// Works in stages: the UI's keys and paste, then the held state in action_down, then the actions
// that work on any screen. id indexes action_down, so one out of range is dropped, as is code -1.
void keys(GLFWwindow* window, int id, int code, int ctrl) {
    if (code < 0 || id < 0 || id >= ACTION_COUNT) return;
    bool press = code == 0, release = code == 1, repeat = code == 2;
    if (hud_current && hud_current->ui) {
        int bit = id == ACTION_ENTER ? 16 : id == ACTION_ERASE ? 8 : id == ACTION_UI_SHIFT ? 1 : 0;
        if (bit) {
            if (!release) hud_ui_key(bit, true);
            if (repeat) return;
        } else if (id == ACTION_PASTE && press && ctrl) {
            const char* clip = window ? glfwGetClipboardString(window) : nullptr;
            if (clip) hud_ui_text(clip);
        }
        if (bit && release) hud_ui_key(bit, false);
    }
    // Past this point a repeat would flip a toggle again or take another screenshot while the key
    // is held.
    if (repeat) return;
    const KeyBinding* b = first_binding(id);
    if (release) {
        // A toggled action ignores the release: the first press sets it to 1, letting go leaves
        // it, the next press sets it back to 0.
        if (b && b->toggle) return;
        action_down[id] = 0;
        return;
    }
    if (!press) return;
    if (b && b->toggle) {
        if (chat_mode == 0) action_down[id] = !action_down[id];
    } else {
        action_down[id] = 1;
    }

    char message[192];
    switch (id) {
    case ACTION_FULLSCREEN: {
        GLFWmonitor* monitor = glfwGetPrimaryMonitor();
        const GLFWvidmode* mode = monitor ? glfwGetVideoMode(monitor) : nullptr;
        if (!window || !mode) break;
        if (options.fullscreen) {
            glfwSetWindowMonitor(window, nullptr, (mode->width - 800) / 2, (mode->height - 600) / 2, 800, 600, 0);
            options.fullscreen = 0;
        } else {
            glfwSetWindowMonitor(window, monitor, 0, 0, mode->width, mode->height, mode->refreshRate);
            options.fullscreen = 1;
        }
        break;
    }
    case ACTION_SCREENSHOT: {
        bool ok = window_screenshot(message, sizeof message);
        global_message(message, ok);
        break;
    }
    case ACTION_SAVE_MAP: {
        bool ok = window_save_map(message, sizeof message);
        global_message(message, ok);
        break;
    }
    case ACTION_RECORD:
        recorder_toggle();
        break;
    default:
        break;
    }
}

bool window_screenshot(char* message, int size) {
    char name[128];
    time_t t = time(nullptr);
    struct tm local;
    localtime_r(&t, &local);
    char stem[96];
    strftime(stem, sizeof stem, "screenshots/%Y-%m-%d_%H-%M-%S", &local);
    // A second shot within the same second gets "-2" and so on, instead of replacing the first.
    if (!file_unused_name(name, sizeof name, stem, ".png")) snprintf(name, sizeof name, "%s.png", stem);
    const char* shown = name + strlen("screenshots/");

    int w = options.xres, h = options.yres;
    if (w <= 0 || h <= 0) {
        snprintf(message, (size_t)size,
                 "Could not save screenshot as screenshots/%s: the window has no pixels", shown);
        return false;
    }
    size_t row = (size_t)w * 4;
    // One block holds two images: the first half as read, the second half flipped. At 800x600 a
    // row is 3200 bytes and the block 3,840,000.
    unsigned char* pixels = static_cast<unsigned char*>(malloc(2 * row * (size_t)h));
    if (!pixels) log_fatal_alloc("keys", __LINE__, "main.cpp");
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    unsigned char* image = pixels + row * (size_t)h;
    for (int y = 0; y < h; y++) {
        unsigned char* dst = image + row * (size_t)y;
        // GL's first row is the bottom one and PNG's is the top, so output row 0 comes from row h
        // - 1.
        memcpy(dst, pixels + row * (size_t)(h - 1 - y), row);
        // Alpha in the frame buffer is whatever drawing left there; without this the picture could
        // be partly transparent.
        for (int x = 0; x < w; x++) dst[x * 4 + 3] = 255;
    }
    unsigned char* png = nullptr;
    size_t png_size = 0;
    unsigned encode_error = lodepng_encode32(&png, &png_size, image, (unsigned)w, (unsigned)h);
    // image points into this block, so it is released only once the encoder is done.
    free(pixels);
    if (encode_error) {
        free(png);
        snprintf(message, (size_t)size, "Could not save screenshot as screenshots/%s: %s", shown,
                 lodepng_error_text(encode_error));
        return false;
    }
    int error = 0;
    bool ok = write_file(name, png, png_size, &error);
    free(png);
    if (!ok) {
        snprintf(message, (size_t)size, "Could not save screenshot as screenshots/%s: %s", shown,
                 strerror(error));
        return false;
    }
    snprintf(message, (size_t)size, "Saved screenshot as screenshots/%s", shown);
    return true;
}

bool window_save_map(char* message, int size) {
    long t = (long)time(nullptr);
    char stem[32], path[64];
    snprintf(stem, sizeof stem, "vxl/%ld", t);
    // A second save within the same second gets "-2" and so on, instead of replacing the first.
    if (!file_unused_name(path, sizeof path, stem, ".vxl")) snprintf(path, sizeof path, "%s.vxl", stem);
    // Finding an unused name ends with a stat that sets ENOENT; left in place, it could be
    // reported as the reason for a failed save.
    errno = 0;
    if (world_save(path) == 0) {
        // The writer leaves errno from the call that failed; a map it could not encode sets none.
        int error = errno;
        // remove may change errno, so the value was copied first. It also clears away a partly
        // written map.
        remove(path);
        snprintf(message, (size_t)size, "Could not save map as %s: %s", path,
                 error ? strerror(error) : "the map could not be written");
        return false;
    }
    snprintf(message, (size_t)size, "Saved map as %s", path);
    return true;
}

// Used by the mouse callback and by the gamepad's A and B. The screen's handler runs first;
// hud_current is then read again because the handler may have switched screens.
void window_mouse_button(int button, int code, int mods) {
    GLFWwindow* w = main_window ? main_window->impl : nullptr;
    double x = 0, y = 0;
    if (hud_current && hud_current->on_button) {
        if (w) glfwGetCursorPos(w, &x, &y);
        hud_current->on_button(x, y, button, code, mods & GLFW_MOD_CONTROL);
    }
    if (hud_current && hud_current->ui) {
        if (w) glfwGetCursorPos(w, &x, &y);
        hud_ui_mouse_move((int)x, (int)y);
        // The UI takes bits: left 1, right 2, middle 4.
        int bit = button == 0 ? 1 : button == 1 ? 4 : 2;
        hud_ui_mouse_button(bit, code == 0);
    }
}

void window_on_mouse_button(GLFWwindow*, int button, int action, int mods) {
    int code = action == GLFW_RELEASE ? 1 : action == GLFW_PRESS ? 0 : -1;
    if (code < 0) return;
    window_mouse_button(window_translate_button(button), code, mods);
}

void window_on_char(GLFWwindow*, unsigned int codepoint) {
    // The menus' text fields take the character as UTF-8. The chat line and the game's messages
    // carry one byte per character, the character's own code; one above U+00FF has no such byte
    // and is dropped rather than sent as its low byte, which is some unrelated character.
    if (hud_current && hud_current->ui) {
        char utf8[5] = {0};
        if (codepoint < 0x80) {
            utf8[0] = (char)codepoint;
        } else if (codepoint < 0x800) {
            // For U+00E9, 0xE9 >> 6 is 3, giving C3, and the low six bits, 0x29, give A9.
            utf8[0] = (char)(0xC0 | (codepoint >> 6));
            utf8[1] = (char)(0x80 | (codepoint & 0x3F));
        } else if (codepoint < 0x10000) {
            utf8[0] = (char)(0xE0 | (codepoint >> 12));
            utf8[1] = (char)(0x80 | ((codepoint >> 6) & 0x3F));
            utf8[2] = (char)(0x80 | (codepoint & 0x3F));
        } else if (codepoint < 0x110000) {
            utf8[0] = (char)(0xF0 | (codepoint >> 18));
            utf8[1] = (char)(0x80 | ((codepoint >> 12) & 0x3F));
            utf8[2] = (char)(0x80 | ((codepoint >> 6) & 0x3F));
            utf8[3] = (char)(0x80 | (codepoint & 0x3F));
        }
        hud_ui_text(utf8);
    }
    // Code 0 would only make an empty string.
    if (codepoint == 0 || codepoint > 0xFF) return;
    char byte[2] = {(char)codepoint, 0};
    chat_input_append(byte);
}

// Buttons act on change, sticks on their position at the poll, so a press and release between two
// polls goes unseen.
void window_poll_gamepad() {
    if (!joystick_present || !glfwJoystickIsGamepad(joystick_id)) return;
    GLFWgamepadstate state;
    // A failed read counts as nothing pressed, so buttons held until now get their release.
    if (!glfwGetGamepadState(joystick_id, &state)) memset(&state, 0, sizeof state);

    static constexpr struct {
        int button, action;
    } mapping[] = {
        {GLFW_GAMEPAD_BUTTON_DPAD_UP, ACTION_TOOL_SPADE},   {GLFW_GAMEPAD_BUTTON_DPAD_DOWN, ACTION_TOOL_GUN},
        {GLFW_GAMEPAD_BUTTON_DPAD_LEFT, ACTION_TOOL_GRENADE}, {GLFW_GAMEPAD_BUTTON_DPAD_RIGHT, ACTION_TOOL_BLOCK},
        {GLFW_GAMEPAD_BUTTON_START, ACTION_QUIT_GAME},      {GLFW_GAMEPAD_BUTTON_RIGHT_BUMPER, ACTION_JUMP},
        {GLFW_GAMEPAD_BUTTON_LEFT_THUMB, ACTION_CROUCH},    {GLFW_GAMEPAD_BUTTON_LEFT_BUMPER, ACTION_SPRINT},
        {GLFW_GAMEPAD_BUTTON_X, ACTION_RELOAD},
    };
    GLFWwindow* w = main_window ? main_window->impl : nullptr;
    for (const auto& m : mapping) {
        bool now = state.buttons[m.button], before = previous_gamepad.buttons[m.button];
        if (now == before) continue;
        int code = now ? 0 : 1;
        keys(w, m.action, code, 0);
        if (hud_current && hud_current->on_key) hud_current->on_key(m.action, code, 0, 0);
    }

    float lx = state.axes[GLFW_GAMEPAD_AXIS_LEFT_X], ly = state.axes[GLFW_GAMEPAD_AXIS_LEFT_Y];
    // GLFW's Y axis is negative upwards. Tilts up to 0.25 are ignored as drift around the centre.
    // The four states are overwritten at each poll, including what keys() stored for a held
    // movement key.
    action_down[ACTION_MOVE_FORWARD] = ly < -0.25f;
    action_down[ACTION_MOVE_BACKWARD] = ly > 0.25f;
    action_down[ACTION_MOVE_LEFT] = lx < -0.25f;
    action_down[ACTION_MOVE_RIGHT] = lx > 0.25f;

    // Full tilt moves the cursor 15 units per poll, half tilt 7.5, so its speed follows the
    // polling rate.
    stick_cursor[0] += state.axes[GLFW_GAMEPAD_AXIS_RIGHT_X] * 15;
    stick_cursor[1] += state.axes[GLFW_GAMEPAD_AXIS_RIGHT_Y] * 15;
    if (hud_current && hud_current->on_cursor) hud_current->on_cursor(stick_cursor[0], stick_cursor[1]);
    hud_ui_mouse_move((int)stick_cursor[0], (int)stick_cursor[1]);

    static constexpr int mouse_buttons[][2] = {{GLFW_GAMEPAD_BUTTON_A, 0}, {GLFW_GAMEPAD_BUTTON_B, 2}};
    for (const auto& mb : mouse_buttons) {
        bool now = state.buttons[mb[0]], before = previous_gamepad.buttons[mb[0]];
        if (now != before) window_mouse_button(mb[1], now ? 0 : 1, 0);
    }
    // Comes last: both button loops compare against the old state.
    previous_gamepad = state;
}
