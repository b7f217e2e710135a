// The settings and controls screens.
#include "ui/hud_settings.h"

#include "options/config.h"
#include "options/window_handle.h"
#include "render/font.h"
#include "ui/hud.h"
#include "ui/menu.h"
#include "ui/uikit.h"

#include <GLFW/glfw3.h>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

// Read afresh at each write and named in the status message, so a redirected pointer takes effect
// with the next write.
const char* settings_config_path = "config.ini";

namespace {

// The style belongs to the context and outlives a widget, so code here that recolours text puts
// this colour back when it is done.
constexpr UiColor text_colour{230, 230, 230, 255};
constexpr UiColor red{255, 0, 0, 255};
constexpr UiColor yellow{255, 255, 0, 255};

KeyBinding* captured = nullptr;
KeyConflict conflict = {nullptr, nullptr, 0};
constexpr UiColor orange{255, 160, 0, 255};
char status_text[192] = "";
bool status_failed = false;
// The help text of the "?" last pressed; the popup shows it while it stays open. The button only
// asks: the popup is opened at the top of the id stack, where help_popup looks for it (opened
// inside the rows' ids it would be another container).
char help_text[64] = "";
bool help_asked = false;
// The sliders edit floats that must keep their address from frame to frame (the kit's ids).
float slider_values[64];

// Copies the text, so callers can pass a local buffer; beyond 191 characters it is cut.
void set_status(bool failed, const char* text) {
    status_failed = failed;
    snprintf(status_text, sizeof status_text, "%s", text);
}

// On failure the reason comes from errno, so nothing that may change errno belongs between the
// write and the snprintf that reports it. A null message skips the text but not the write.
bool write_config(char* message, int size, const char* what) {
    if (config_write_to(settings_config_path)) {
        if (message) snprintf(message, (size_t)size, "%s and saved to %s", what, settings_config_path);
        return true;
    }
    if (message) snprintf(message, (size_t)size, "%s but not saved: %s: %s", what, settings_config_path, strerror(errno));
    return false;
}

// Three columns: the label, the editor ending 5% of the body before the right edge, the "?" button.
void three_columns(UiContext* ctx) {
    // In a body 800 wide the widths come to 520, -40 and -1; negative ones are measured from the
    // right edge.
    int body = ui_get_current_container(ctx)->body.w;
    int widths[3] = {(int)(body * 0.65f), -(int)(body * 0.05f), -1};
    ui_layout_row(ctx, 3, widths, 0);
}

void help_button(UiContext* ctx, const char* text) {
    if (ui_button(ctx, "?", 0, UI_OPT_ALIGN_CENTER) & UI_RES_SUBMIT) {
        snprintf(help_text, sizeof help_text, "%s", text);
        help_asked = true;
    }
}

void help_popup(UiContext* ctx) {
    if (help_asked) {
        ui_open_popup(ctx, "Help");
        // Opened at the pointer, it is moved left as far as needed to be read whole.
        UiContainer* c = ui_get_container(ctx, "Help");
        const int w = menu_text_width(ctx, help_text) + 4 * ctx->style->padding;
        if (c && c->rect.x + w > options.xres) c->rect.x = options.xres - w > 0 ? options.xres - w : 0;
    }
    help_asked = false;
    if (!ui_begin_popup(ctx, "Help")) return;
    int width = menu_text_width(ctx, help_text) + 2 * ctx->style->padding;
    ui_layout_row(ctx, 1, &width, 0);
    ui_label(ctx, help_text);
    ui_end_popup(ctx);
}

// Always one row, empty or not, so that a message appearing does not move what is below it.
void status_row(UiContext* ctx) {
    int fill = -1;
    ui_layout_row(ctx, 1, &fill, 0);
    ctx->style->colors[UI_COLOR_TEXT] = status_failed ? red : text_colour;
    ui_label(ctx, status_text);
    ctx->style->colors[UI_COLOR_TEXT] = text_colour;
}

// The controls screen's message row: the open conflict with its two answers, else the status.
void keys_message_row(UiContext* ctx) {
    if (!conflict.bound) {
        status_row(ctx);
        return;
    }
    char key[32], line[160];
    keys_key_name(conflict.bound->key, key, sizeof key);
    snprintf(line, sizeof line, "%s is also \"%s\"", key, conflict.other->display);
    int widths[3] = {-(menu_text_width(ctx, "Keep both") * 3 + 4 * ctx->style->padding + 2 * ctx->style->spacing),
                     menu_text_width(ctx, "Keep both") * 3 / 2, -1};
    ui_layout_row(ctx, 3, widths, 0);
    ctx->style->colors[UI_COLOR_TEXT] = orange;
    ui_label(ctx, line);
    ctx->style->colors[UI_COLOR_TEXT] = text_colour;
    if (ui_button(ctx, "Keep both", 0, UI_OPT_ALIGN_CENTER) & UI_RES_SUBMIT) {
        keys_settle_conflict(false);
        return;
    }
    if (ui_button(ctx, "Swap", 0, UI_OPT_ALIGN_CENTER) & UI_RES_SUBMIT) keys_settle_conflict(true);
}

// The caller closes the panel with ui_end_panel, before menu_end.
void content_begin(UiContext* ctx) {
    int widths[1] = {-1};
    ui_layout_row(ctx, 1, widths, -1);
    ui_begin_panel(ctx, "Content");
}

// ---------------------------------------------------------------------------------------------
// Settings

// Letters the wire cannot carry (one byte per character: up to U+00FF) are taken out of a typed
// name, and the row below says so.
char name_refusal[96] = "";

void keep_wire_letters(char* text) {
    char* out = text;
    bool dropped = false;
    for (size_t i = 0, n = strlen(text); i < n;) {
        const size_t start = i;
        const int code = font_next_code(text, n, &i);
        if (code > 0xFF) {
            dropped = true;
            continue;
        }
        memmove(out, text + start, i - start);
        out += i - start;
    }
    *out = 0;
    if (dropped) snprintf(name_refusal, sizeof name_refusal, "Names carry Latin letters up to U+00FF only");
}

void option_editor(UiContext* ctx, const OptionSpec* row, int index) {
    if (row->type == OPTION_TEXT) {
        char* text = static_cast<char*>(row->value);
        const bool valid = config_value_survives(text);
        if (!valid) ctx->style->colors[UI_COLOR_TEXT] = red;
        if (ui_textbox(ctx, text, row->max + 1) & UI_RES_CHANGE) {
            name_refusal[0] = 0;
            keep_wire_letters(text);
        }
        ctx->style->colors[UI_COLOR_TEXT] = text_colour;
        return;
    }
    bool valid = settings_row_valid(row);
    // A value the file would not keep is drawn in red; "Apply changes" leaves it out.
    if (!valid) ctx->style->colors[UI_COLOR_TEXT] = red;
    float* slider = &slider_values[index];
    if (row->type == OPTION_FLOAT) {
        float* value = static_cast<float*>(row->value);
        if (row->max == INT_MAX) {
            if (ui_number(ctx, value, 0.1f, "%.2f") & UI_RES_CHANGE)
                if (*value < (float)row->min) *value = (float)row->min;
        } else {
            *slider = *value;
            if (ui_slider(ctx, slider, (float)row->min, (float)row->max, 0, "%.2f") & UI_RES_CHANGE) *value = *slider;
        }
    } else {
        int* value = static_cast<int*>(row->value);
        if (row->preset_count > 0) {
            *slider = (float)settings_preset_index(row, *value);
            // Dragged, the slider walks the presets; a typed number is the value itself (1280 is
            // 1280 pixels, not the preset of index 1280).
            const int res = ui_slider(ctx, slider, 0, (float)(row->preset_count - 1), 1, "",
                                      UI_OPT_ALIGN_CENTER | UI_OPT_TYPED_RAW);
            if (res & UI_RES_SUBMIT) {
                if (std::isfinite(*slider) && *slider >= (float)INT_MIN && *slider <= (float)INT_MAX)
                    *value = (int)lroundf(*slider);
                *slider = (float)settings_preset_index(row, *value);
            } else if (res & UI_RES_CHANGE) {
                int i = (int)lroundf(*slider);
                if (i >= 0 && i < row->preset_count) *value = row->presets[i];
            }
            int shown = (int)lroundf(*slider);
            if (shown < 0) shown = 0;
            if (shown >= row->preset_count) shown = row->preset_count - 1;
            char label[64] = "";
            // A value between the presets (typed, or from the file) is shown as it is.
            if (row->label) row->label(label, sizeof label, *value, shown);
            ui_draw_control_text(ctx, label, ctx->last_rect, UI_COLOR_TEXT, UI_OPT_ALIGN_CENTER);
        } else if (row->max == 1) {
            ui_checkbox(ctx, "", value);
        } else if (row->max == INT_MAX) {
            *slider = (float)*value;
            if (ui_number(ctx, slider, 1, "%.0f") & UI_RES_CHANGE) *value = *slider > 0 ? (int)lroundf(*slider) : 0;
        } else {
            *slider = (float)*value;
            if (ui_slider(ctx, slider, (float)row->min, (float)row->max, 0, "%.0f") & UI_RES_CHANGE)
                *value = (int)lroundf(*slider);
        }
    }
    ctx->style->colors[UI_COLOR_TEXT] = text_colour;
}

// Editing starts from the options in force, so edits left unapplied on an earlier visit are
// dropped.
void options_enter() {
    options_edit = options;
    status_text[0] = 0;
}

void options_draw_overlay(UiContext* ctx, float, float) {
    if (!menu_begin(ctx)) return;
    menu_tabs(ctx, &hud_options, nullptr);
    content_begin(ctx);
    if (ui_header(ctx, "All settings") & UI_RES_ACTIVE) {
        int n = list_count(option_specs);
        for (int i = 0; i < n && i < (int)(sizeof slider_values / sizeof slider_values[0]); i++) {
            const OptionSpec* row = list_get(option_specs, i);
            ui_push_id_ptr(ctx, row->value);
            three_columns(ctx);
            ui_label(ctx, row->name);
            option_editor(ctx, row, i);
            if (row->help[0]) help_button(ctx, row->help);
            if (row->type == OPTION_TEXT && (name_refusal[0] || !config_value_survives(options_edit.name))) {
                int fill = -1;
                ui_layout_row(ctx, 1, &fill, 0);
                ctx->style->colors[UI_COLOR_TEXT] = red;
                ui_label(ctx, name_refusal[0] ? name_refusal
                                              : "A \";\" after a blank would end the name in the settings file");
                ctx->style->colors[UI_COLOR_TEXT] = text_colour;
            }
            ui_pop_id(ctx);
        }
        three_columns(ctx);
        ui_layout_next(ctx); // the label column stays empty
        if (ui_button(ctx, "Apply changes", 0, UI_OPT_ALIGN_CENTER) & UI_RES_SUBMIT) {
            char message[192];
            bool ok = settings_apply(message, sizeof message);
            set_status(!ok, message);
        }
        status_row(ctx);
    }
    if (ui_header(ctx, "Help") & UI_RES_ACTIVE) {
        int fill = -1;
        ui_layout_row(ctx, 1, &fill, 0);
        ui_text(ctx, "To edit a value directly, [SHIFT]+LMB on its container to change it using the keyboard. "
                     "You can also drag on a container to modify its value relative to its current one.\n\n"
                     "When finished click [Apply changes] so that your settings are not lost.");
    }
    ui_end_panel(ctx);
    menu_end(ctx);
    help_popup(ctx);
}

// The window follows the applied size, mode and swap interval; without a window (tests) only the
// options change.
void apply_window() {
    glfwWindowHint(GLFW_SAMPLES, options.multisamples); // only a window made later has it
    GLFWwindow* window = main_window ? main_window->impl : nullptr;
    if (!window) return;
    glfwSetWindowSize(window, options.xres, options.yres);
    // Only values up to 1 reach the swap interval; a larger setting turns it off here.
    glfwSwapInterval(options.vsync <= 1 ? options.vsync : 0);
    GLFWmonitor* monitor = glfwGetPrimaryMonitor();
    const GLFWvidmode* mode = monitor ? glfwGetVideoMode(monitor) : nullptr;
    // Centring needs the monitor's size and fullscreen its refresh rate, so without a video mode
    // only the size and swap interval set above take effect.
    if (!mode) return;
    // The same GLFW call enters and leaves fullscreen; a null monitor means windowed. On a
    // 1920x1080 screen an 800x600 window is placed at 560, 240.
    if (options.fullscreen)
        glfwSetWindowMonitor(window, monitor, 0, 0, options.xres, options.yres, mode->refreshRate);
    else
        glfwSetWindowMonitor(window, nullptr, (mode->width - options.xres) / 2, (mode->height - options.yres) / 2,
                             options.xres, options.yres, 0);
}

// ---------------------------------------------------------------------------------------------
// Controls

void keys_enter() {
    captured = nullptr;
    conflict = {nullptr, nullptr, 0};
    status_text[0] = 0;
}

void binding_row(UiContext* ctx, KeyBinding* b) {
    int body = ui_get_current_container(ctx)->body.w;
    bool changed = b->key != b->default_key;
    if (changed) {
        int widths[4] = {(int)(body * 0.65f), (int)(menu_text_width(ctx, "Reset") * 1.5f), -(int)(body * 0.05f), -1};
        ui_layout_row(ctx, 4, widths, 0);
    } else {
        three_columns(ctx);
    }
    ui_label(ctx, b->display);
    if (changed && (ui_button(ctx, "Reset", 0, UI_OPT_ALIGN_CENTER) & UI_RES_SUBMIT)) {
        if (!keys_reset(b)) return; // the failure is in the status row; the row is redrawn next frame
    }
    char name[32];
    keys_key_name(b->key, name, sizeof name);
    // A key two shown actions share is marked on both rows.
    if (keys_conflict(b)) ctx->style->colors[UI_COLOR_TEXT] = orange;
    if (captured == b) ctx->style->colors[UI_COLOR_TEXT] = red;
    // The kit's button id is its label: the binding's own id scope keeps equal key names apart.
    if (ui_button(ctx, name, 0, UI_OPT_ALIGN_CENTER) & UI_RES_SUBMIT) keys_press_button(b);
    ctx->style->colors[UI_COLOR_TEXT] = text_colour;
    help_button(ctx, b->name);
}

void keys_draw_overlay(UiContext* ctx, float, float) {
    if (!menu_begin(ctx)) return;
    menu_tabs(ctx, &hud_keys, nullptr);
    // Above the scrolling list: seen wherever the list stands, and never moving it.
    keys_message_row(ctx);
    content_begin(ctx);
    const char* category = nullptr;
    bool expanded = false;
    for (int i = 0; i < list_count(key_bindings); i++) {
        KeyBinding* b = list_get(key_bindings, i);
        if (!b->display[0]) continue;
        if (!category || strcmp(category, b->category) != 0) {
            category = b->category;
            expanded = (ui_header(ctx, b->category) & UI_RES_ACTIVE) != 0;
        }
        if (!expanded) continue;
        ui_push_id(ctx, b->name, (int)strlen(b->name));
        binding_row(ctx, b);
        ui_pop_id(ctx);
    }
    ui_end_panel(ctx);
    menu_end(ctx);
    help_popup(ctx);
}

struct KeyName {
    int key;
    const char* name;
};

// Keys the window system gives no name (it names only the printable ones), and the keypad, whose
// keys it would name like the main block's.
constexpr KeyName own_names[] = {
    {GLFW_KEY_SPACE, "Space"},
    {GLFW_KEY_ESCAPE, "Escape"},
    {GLFW_KEY_ENTER, "Enter"},
    {GLFW_KEY_TAB, "Tab"},
    {GLFW_KEY_BACKSPACE, "Backspace"},
    {GLFW_KEY_INSERT, "Insert"},
    {GLFW_KEY_DELETE, "Delete"},
    {GLFW_KEY_RIGHT, "Right"},
    {GLFW_KEY_LEFT, "Left"},
    {GLFW_KEY_DOWN, "Down"},
    {GLFW_KEY_UP, "Up"},
    {GLFW_KEY_PAGE_UP, "Page Up"},
    {GLFW_KEY_PAGE_DOWN, "Page Down"},
    {GLFW_KEY_HOME, "Home"},
    {GLFW_KEY_END, "End"},
    {GLFW_KEY_CAPS_LOCK, "Caps Lock"},
    {GLFW_KEY_SCROLL_LOCK, "Scroll Lock"},
    {GLFW_KEY_NUM_LOCK, "Num Lock"},
    {GLFW_KEY_PRINT_SCREEN, "Print Screen"},
    {GLFW_KEY_PAUSE, "Pause"},
    {GLFW_KEY_KP_DECIMAL, "Keypad ."},
    {GLFW_KEY_KP_DIVIDE, "Keypad /"},
    {GLFW_KEY_KP_MULTIPLY, "Keypad *"},
    {GLFW_KEY_KP_SUBTRACT, "Keypad -"},
    {GLFW_KEY_KP_ADD, "Keypad +"},
    {GLFW_KEY_KP_ENTER, "Keypad Enter"},
    {GLFW_KEY_KP_EQUAL, "Keypad ="},
    {GLFW_KEY_LEFT_SHIFT, "Left Shift"},
    {GLFW_KEY_LEFT_CONTROL, "Left Control"},
    {GLFW_KEY_LEFT_ALT, "Left Alt"},
    {GLFW_KEY_LEFT_SUPER, "Left Super"},
    {GLFW_KEY_RIGHT_SHIFT, "Right Shift"},
    {GLFW_KEY_RIGHT_CONTROL, "Right Control"},
    {GLFW_KEY_RIGHT_ALT, "Right Alt"},
    {GLFW_KEY_RIGHT_SUPER, "Right Super"},
    {GLFW_KEY_MENU, "Menu"},
};

} // namespace

// The last preset that is not above the value wins, so the presets must be in ascending order. For
// 10, 20, 40 a value of 25 gives 1, 40 gives 2 and 5 gives 0.
int settings_preset_index(const OptionSpec* row, int value) {
    int index = 0;
    for (int i = 0; i < row->preset_count; i++)
        if (row->presets[i] <= value) index = i;
    return index;
}

// Rows are recognised by the address of the field they edit, so this works only for rows that
// point into options_edit. Both limits start from the row's own, and each exception replaces just
// the ones that differ.
void settings_row_range(const OptionSpec* row, double* low, double* high) {
    *low = row->min;
    *high = row->max;
    // The rows whose editor is open-ended are held to what config.ini keeps.
    if (row->value == &options_edit.mouse_sensitivity) {
        *low = CONFIG_SENSITIVITY_MIN;
        *high = CONFIG_SENSITIVITY_MAX;
    } else if (row->value == &options_edit.vsync) {
        *high = CONFIG_VSYNC_MAX;
    } else if (row->value == &options_edit.xres) {
        *low = CONFIG_WINDOW_MIN_WIDTH;
        *high = CONFIG_WINDOW_MAX_SIDE;
    } else if (row->value == &options_edit.yres) {
        *low = CONFIG_WINDOW_MIN_HEIGHT;
        *high = CONFIG_WINDOW_MAX_SIDE;
    }
}

// Comparing as double loses nothing, since a double holds each float and 32-bit int exactly.
bool settings_row_valid(const OptionSpec* row) {
    double low, high, v;
    settings_row_range(row, &low, &high);
    if (row->type == OPTION_FLOAT)
        v = *static_cast<const float*>(row->value);
    else if (row->type == OPTION_INT)
        v = *static_cast<const int*>(row->value);
    else
        return true;
    return v >= low && v <= high; // false for NaN too
}

bool settings_apply(char* message, int size) {
    Options applied = options;
    char refused[96] = "";
    for (int i = 0; i < list_count(option_specs); i++) {
        const OptionSpec* row = list_get(option_specs, i);
        if (settings_row_valid(row)) continue;
        // Put the applied value back into the edit copy for the copy below; the edit shows it again.
        size_t offset = (size_t)(static_cast<char*>(row->value) - reinterpret_cast<char*>(&options_edit));
        size_t bytes = row->type == OPTION_FLOAT ? sizeof(float) : sizeof(int);
        memcpy(static_cast<char*>(row->value), reinterpret_cast<char*>(&applied) + offset, bytes);
        if (!refused[0]) {
            double low, high;
            settings_row_range(row, &low, &high);
            snprintf(refused, sizeof refused, "%s must be %.10g to %.10g", row->name, low, high);
        }
    }
    // Blanks around the name would not survive the file; the name is held as it will read back.
    config_trim_text(options_edit.name);
    // Nor would " ;" and what follows it: such a name is refused, not cut at the next start.
    if (!config_value_survives(options_edit.name)) {
        snprintf(options_edit.name, sizeof options_edit.name, "%s", applied.name);
        if (!refused[0])
            snprintf(refused, sizeof refused, "Name cannot hold \";\" after a blank (the file would cut it there)");
    }
    options = options_edit;
    apply_window();
    if (config_set_listener_gain) config_set_listener_gain((float)options.volume / 10.0f);
    char written[192];
    bool saved = write_config(written, sizeof written, "Applied");
    if (message) {
        if (refused[0])
            snprintf(message, (size_t)size, "%s (not applied); %s", refused, written);
        else
            snprintf(message, (size_t)size, "%s", written);
    }
    return saved && !refused[0];
}

// The lookups go from special to general: the table, function keys, keypad digits, the layout's
// name, the character, the number. The keypad must come before the layout, which would name its
// digits like those of the main block.
void keys_key_name(int key, char* buffer, int size) {
    if (!buffer || size <= 0) return;
    for (const KeyName& k : own_names) {
        if (k.key == key) {
            snprintf(buffer, (size_t)size, "%s", k.name);
            return;
        }
    }
    // GLFW numbers F1 to F25 consecutively, so the distance from F1 gives the number: F5 is 4 away
    // and prints as "F5".
    if (key >= GLFW_KEY_F1 && key <= GLFW_KEY_F25) {
        snprintf(buffer, (size_t)size, "F%i", key - GLFW_KEY_F1 + 1);
        return;
    }
    if (key >= GLFW_KEY_KP_0 && key <= GLFW_KEY_KP_9) {
        snprintf(buffer, (size_t)size, "Keypad %i", key - GLFW_KEY_KP_0);
        return;
    }
    // The layout's name for a printable key ("z" on a keyboard that has Z where others have Y).
    const char* name = key >= GLFW_KEY_SPACE && key <= GLFW_KEY_LAST ? glfwGetKeyName(key, 0) : nullptr;
    if (name && name[0]) {
        snprintf(buffer, (size_t)size, "%s", name);
        // Only one-byte names are raised to upper case. A UTF-8 name of several bytes stays as it
        // is, since toupper sees single bytes; the cast keeps its argument from being negative.
        if (!buffer[1]) buffer[0] = (char)toupper((unsigned char)buffer[0]);
        return;
    }
    // Without a window system the code of a printable key is its character.
    if (key > GLFW_KEY_SPACE && key < 128)
        snprintf(buffer, (size_t)size, "%c", (char)key);
    else
        snprintf(buffer, (size_t)size, "Key %i", key);
}

KeyBinding* keys_captured() { return captured; }

// Pressing another binding's button moves the capture there without changing the first one's key.
void keys_press_button(KeyBinding* b) { captured = captured == b ? nullptr : b; }

KeyBinding* keys_conflict(const KeyBinding* b) {
    if (!b || !b->display[0]) return nullptr;
    for (int i = 0; i < list_count(key_bindings); i++) {
        KeyBinding* other = list_get(key_bindings, i);
        if (other != b && other->display[0] && other->key == b->key) return other;
    }
    return nullptr;
}

const KeyConflict* keys_open_conflict() { return conflict.bound ? &conflict : nullptr; }

bool keys_settle_conflict(bool swap) {
    if (!conflict.bound) return true;
    const KeyConflict c = conflict;
    conflict = {nullptr, nullptr, 0};
    char what[128], message[192], key[32];
    if (!swap) {
        keys_key_name(c.bound->key, key, sizeof key);
        snprintf(what, sizeof what, "%s kept for \"%s\" and \"%s\"", key, c.bound->display, c.other->display);
        set_status(false, what);
        return true;
    }
    c.other->key = c.previous_key;
    keys_key_name(c.previous_key, key, sizeof key);
    snprintf(what, sizeof what, "\"%s\" is now %s", c.other->display, key);
    const bool ok = write_config(message, sizeof message, what);
    set_status(!ok, message);
    return ok;
}

// The key changes before the write and stays changed if the write fails; false concerns the file
// alone.
bool keys_reset(KeyBinding* b) {
    b->key = b->default_key;
    char message[192];
    char what[64];
    snprintf(what, sizeof what, "\"%s\" reset", b->display);
    bool ok = write_config(message, sizeof message, what);
    set_status(!ok, message);
    return ok;
}

void keys_on_key(int, int glfw_action, int, int key) {
    // The press is what is captured; the release of the key that ended the capture changes nothing.
    if (!captured || glfw_action != GLFW_PRESS) return;
    if (key < GLFW_KEY_SPACE || key > GLFW_KEY_LAST) return; // a key the window system has no code for
    KeyBinding* b = captured;
    captured = nullptr;
    const int previous = b->key;
    b->key = key;
    KeyBinding* other = keys_conflict(b);
    conflict = other ? KeyConflict{b, other, previous} : KeyConflict{nullptr, nullptr, 0};
    char message[192];
    char name[32];
    char what[96];
    keys_key_name(key, name, sizeof name);
    snprintf(what, sizeof what, "\"%s\" is now %s", b->display, name);
    bool ok = write_config(message, sizeof message, what);
    if (!ok) conflict = {nullptr, nullptr, 0}; // the failure is what the row must say
    set_status(!ok, message);
}

// The returned text is the live buffer, which the next message overwrites.
const char* settings_status(bool* failed) {
    if (failed) *failed = status_failed;
    return status_text;
}

// The initialisers are positional and have to follow the field order of Hud. This screen leaves
// the slot that hud_keys fills with keys_on_key null.
Hud hud_options = {
    options_enter, nullptr, options_draw_overlay, nullptr, nullptr, nullptr, nullptr, nullptr,
    menu_icon_texture, false, false, nullptr,
};

Hud hud_keys = {
    keys_enter, nullptr, keys_draw_overlay, keys_on_key, nullptr, nullptr, nullptr, nullptr,
    menu_icon_texture, false, false, nullptr,
};
