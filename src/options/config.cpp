#include "options/config.h"

#include "options/input.h"
#include "base/file.h"
#include "base/log.h"

#include <GLFW/glfw3.h>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <initializer_list>
#include <string>
#include <unistd.h>
#include <unordered_map>
#include <vector>

Options options;
Options options_edit;
List<KeyBinding> key_bindings;
List<IniEntry> ini_entries;
List<OptionSpec> option_specs;

void (*config_set_listener_gain)(float gain) = nullptr;
void (*config_drop_model_meshes)() = nullptr;

namespace {

constexpr const char* config_path = "config.ini";

// Copies at most size - 1 characters and always terminates.
void copy_cut(char* dst, size_t size, const char* src) {
    size_t n = src ? strnlen(src, size - 1) : 0;
    if (n) memcpy(dst, src, n);
    dst[n] = 0;
}

// ---------------------------------------------------------------------------------------------
// INI text

constexpr size_t ini_line_size = 200;   // 199 characters and the terminator
constexpr size_t ini_section_size = 50; // 49 characters
constexpr size_t ini_name_size = 50;    // 49 characters

// The C locale's white space, independent of whatever locale a library may have set.
bool ini_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

char* rstrip(char* s) {
    size_t n = strlen(s);
    while (n > 0 && ini_space(s[n - 1]))
        s[--n] = 0;
    return s;
}

// Trailing white space off a text held in a fixed field: the file cannot give it back, because
// every value read from it is stripped at its end.
void rstrip_field(char* s) {
    rstrip(s);
}

char* lskip(char* s) {
    while (*s && ini_space(*s))
        s++;
    return s;
}

// The first of chars (when given), or a ';' that follows white space (an inline comment), or the end.
// A ';' glued to a value ("1024;word") belongs to the value.
char* find_chars_or_comment(char* s, const char* chars) {
    bool was_space = false;
    while (*s && !(chars && strchr(chars, *s)) && !(was_space && *s == ';')) {
        was_space = ini_space(*s);
        s++;
    }
    return s;
}

// ---------------------------------------------------------------------------------------------
// Options in section "client", in the order config_write stores them

enum ClientKind { CLIENT_TEXT, CLIENT_URL, CLIENT_INT, CLIENT_SIZE, CLIENT_REAL, CLIENT_WINDOWED, CLIENT_VOLUME };

// Each number is held to [low, high] when it is read; the window size is held to the monitor later
// (config_clamp_window), because the monitor is known only once the window system runs.
struct ClientKey {
    const char* key;
    ClientKind kind;
    int Options::*integer;
    float Options::*real;
    double low;
    double high;
    char (Options::*text)[CONFIG_URL_SIZE] = nullptr;
};

constexpr ClientKey client_keys[] = {
    {"name", CLIENT_TEXT, nullptr, nullptr, 0, 0},
    {"xres", CLIENT_SIZE, &Options::xres, nullptr, 0, 0},
    {"yres", CLIENT_SIZE, &Options::yres, nullptr, 0, 0},
    {"windowed", CLIENT_WINDOWED, &Options::fullscreen, nullptr, 0, 0},
    {"multisamples", CLIENT_INT, &Options::multisamples, nullptr, 0, CONFIG_MULTISAMPLES_MAX},
    {"greedy_meshing", CLIENT_INT, &Options::greedy_meshing, nullptr, 0, 1},
    {"vsync", CLIENT_INT, &Options::vsync, nullptr, 0, CONFIG_VSYNC_MAX},
    {"mouse_sensitivity", CLIENT_REAL, nullptr, &Options::mouse_sensitivity, CONFIG_SENSITIVITY_MIN,
     CONFIG_SENSITIVITY_MAX},
    {"show_news", CLIENT_INT, &Options::show_news, nullptr, 0, 1},
    {"vol", CLIENT_VOLUME, &Options::volume, nullptr, 0, 10},
    {"show_fps", CLIENT_INT, &Options::show_fps, nullptr, 0, 1},
    {"voxlap_models", CLIENT_INT, &Options::voxlap_models, nullptr, 0, 1},
    {"force_displaylist", CLIENT_INT, &Options::force_displaylist, nullptr, 0, 1},
    {"inverty", CLIENT_INT, &Options::inverty, nullptr, 0, 1},
    {"smooth_fog", CLIENT_INT, &Options::smooth_fog, nullptr, 0, 1},
    {"ambient_occlusion", CLIENT_INT, &Options::ambient_occlusion, nullptr, 0, 1},
    {"camera_fov", CLIENT_REAL, nullptr, &Options::camera_fov, CONFIG_FOV_MIN, CONFIG_FOV_MAX},
    {"hold_down_sights", CLIENT_INT, &Options::hold_down_sights, nullptr, 0, 1},
    {"chat_shadow", CLIENT_INT, &Options::chat_shadow, nullptr, 0, 1},
    {"show_player_arms", CLIENT_INT, &Options::show_player_arms, nullptr, 0, 1},
    {"record_games", CLIENT_INT, &Options::record_games, nullptr, 0, 1},
    {"serverlist_url", CLIENT_URL, nullptr, nullptr, 0, 0, &Options::serverlist_url},
    {"version_url", CLIENT_URL, nullptr, nullptr, 0, 0, &Options::version_url},
    {"news_url", CLIENT_URL, nullptr, nullptr, 0, 0, &Options::news_url},
    {"website_url", CLIENT_URL, nullptr, nullptr, 0, 0, &Options::website_url},
    {"lan_address", CLIENT_URL, nullptr, nullptr, 0, 0, &Options::lan_address},
};

// One line per value that is not used as written.
void warn_out_of_range(const char* key, const char* written, double low, double high, double used) {
    log_warn("config.ini: %s = %s is outside %.10g..%.10g, using %.10g", key, written, low, high, used);
}

// atoi's reading (leading white space, a sign, decimal digits; 0 when there are none) without its
// undefined result for numbers beyond int: those saturate.
int read_integer(const char* value) {
    return (int)std::clamp(strtoll(value, nullptr, 10), (long long)INT_MIN, (long long)INT_MAX);
}

int clamp_integer(const char* key, const char* value, int low, int high) {
    int v = read_integer(value);
    int used = std::clamp(v, low, high);
    if (used != v) warn_out_of_range(key, value, low, high, used);
    return used;
}

// atof's reading, clamped before it is narrowed to float (a double beyond float has no float value).
// Infinities clamp to the nearer end; "nan" has no place in the range and takes the built-in default.
float clamp_real(const char* key, const char* value, double low, double high, float fallback) {
    double v = atof(value);
    double used = std::isnan(v) ? (double)fallback : std::clamp(v, low, high);
    if (!(used == v)) warn_out_of_range(key, value, low, high, used);
    return (float)used;
}

void apply_client(const ClientKey& k, const char* value) {
    switch (k.kind) {
    case CLIENT_TEXT:
        // A name cut in the middle may end in blanks, which a rewritten file would not keep.
        copy_cut(options.name, sizeof options.name, value);
        rstrip_field(options.name);
        break;
    case CLIENT_URL:
        copy_cut(options.*k.text, CONFIG_URL_SIZE, value);
        rstrip_field(options.*k.text);
        break;
    case CLIENT_INT:
        options.*k.integer = clamp_integer(k.key, value, (int)k.low, (int)k.high);
        break;
    case CLIENT_SIZE:
        options.*k.integer = read_integer(value);
        break;
    case CLIENT_REAL: {
        Options defaults;
        options_set_defaults(&defaults);
        options.*k.real = clamp_real(k.key, value, k.low, k.high, defaults.*k.real);
        break;
    }
    case CLIENT_WINDOWED:
        options.fullscreen = read_integer(value) == 0;
        break;
    case CLIENT_VOLUME: {
        int v = clamp_integer(k.key, value, 0, 10);
        options.volume = v;
        if (config_set_listener_gain) config_set_listener_gain((float)v / 10.0f);
        break;
    }
    }
}

void format_client(const ClientKey& k, char* buffer, size_t size) {
    switch (k.kind) {
    case CLIENT_TEXT:
        snprintf(buffer, size, "%s", options.name);
        break;
    case CLIENT_URL:
        snprintf(buffer, size, "%s", options.*k.text);
        break;
    case CLIENT_INT:
    case CLIENT_SIZE:
    case CLIENT_VOLUME:
        snprintf(buffer, size, "%i", options.*k.integer);
        break;
    case CLIENT_WINDOWED:
        snprintf(buffer, size, "%i", 1 - options.fullscreen);
        break;
    case CLIENT_REAL: {
        // Six decimals, as the file has always held them, unless they would read back as another
        // number (a sensitivity of 1e-7 is not 0): then as many digits as a float needs.
        const float v = options.*k.real;
        snprintf(buffer, size, "%0.6f", (double)v);
        if ((float)atof(buffer) != v) snprintf(buffer, size, "%.9g", (double)v);
        break;
    }
    }
}

void entry_handler(const char* section, const char* key, const char* value, void*) {
    config_apply_entry(section, key, value);
}

// ---------------------------------------------------------------------------------------------
// Key bindings, in registration order

struct BindingRow {
    int action;
    int key;
    const char* name;
    int toggle;
    const char* display;
    const char* category;
};

constexpr BindingRow binding_rows[] = {
    {ACTION_MOVE_FORWARD, GLFW_KEY_W, "move_forward", 0, "Forward", "Movement"},
    {ACTION_MOVE_BACKWARD, GLFW_KEY_S, "move_backward", 0, "Backward", "Movement"},
    {ACTION_MOVE_LEFT, GLFW_KEY_A, "move_left", 0, "Left", "Movement"},
    {ACTION_MOVE_RIGHT, GLFW_KEY_D, "move_right", 0, "Right", "Movement"},
    {ACTION_JUMP, GLFW_KEY_SPACE, "jump", 0, "Jump", "Movement"},
    {ACTION_SPRINT, GLFW_KEY_LEFT_SHIFT, "sprint", 0, "Sprint", "Movement"},
    {ACTION_UI_SHIFT, GLFW_KEY_LEFT_SHIFT, nullptr, 0, nullptr, nullptr},
    {ACTION_COLOR_UP, GLFW_KEY_UP, "cube_color_up", 0, "Color up", "Block"},
    {ACTION_COLOR_DOWN, GLFW_KEY_DOWN, "cube_color_down", 0, "Color down", "Block"},
    {ACTION_COLOR_LEFT, GLFW_KEY_LEFT, "cube_color_left", 0, "Color left", "Block"},
    {ACTION_COLOR_RIGHT, GLFW_KEY_RIGHT, "cube_color_right", 0, "Color right", "Block"},
    {ACTION_ERASE, GLFW_KEY_BACKSPACE, nullptr, 0, nullptr, nullptr},
    {ACTION_TOOL_SPADE, GLFW_KEY_1, "tool_spade", 0, "Select spade", "Tools & Weapons"},
    {ACTION_TOOL_BLOCK, GLFW_KEY_2, "tool_block", 0, "Select block", "Tools & Weapons"},
    {ACTION_TOOL_GUN, GLFW_KEY_3, "tool_gun", 0, "Select gun", "Tools & Weapons"},
    {ACTION_TOOL_GRENADE, GLFW_KEY_4, "tool_grenade", 0, "Select grenade", "Tools & Weapons"},
    {ACTION_VIEW_SCORE, GLFW_KEY_TAB, "view_score", 0, "Score", "Information"},
    {ACTION_QUIT_GAME, GLFW_KEY_ESCAPE, "quit_game", 0, "Quit", "Game"},
    {ACTION_VIEW_MAP, GLFW_KEY_M, "view_map", 1, "Map", "Information"},
    {ACTION_CROUCH, GLFW_KEY_LEFT_CONTROL, "crouch", 0, "Crouch", "Movement"},
    {ACTION_SNEAK, GLFW_KEY_V, "sneak", 0, "Sneak", "Movement"},
    {ACTION_ENTER, GLFW_KEY_ENTER, nullptr, 0, nullptr, nullptr},
    {ACTION_CAMERA_0, GLFW_KEY_F1, nullptr, 0, nullptr, nullptr},
    {ACTION_CAMERA_1, GLFW_KEY_F2, nullptr, 0, nullptr, nullptr},
    {ACTION_CAMERA_2, GLFW_KEY_F3, nullptr, 0, nullptr, nullptr},
    {ACTION_CAMERA_3, GLFW_KEY_F4, nullptr, 0, nullptr, nullptr},
    {ACTION_YES, GLFW_KEY_Y, nullptr, 0, nullptr, nullptr},
    {ACTION_YES, GLFW_KEY_Z, nullptr, 0, nullptr, nullptr}, // keyboards that swap Y and Z
    {ACTION_NO, GLFW_KEY_N, nullptr, 0, nullptr, nullptr},
    {ACTION_VOLUME_UP, GLFW_KEY_KP_ADD, "volume_up", 0, "Volume up", "Game"},
    {ACTION_VOLUME_DOWN, GLFW_KEY_KP_SUBTRACT, "volume_down", 0, "Volume down", "Game"},
    {ACTION_PASTE, GLFW_KEY_V, nullptr, 0, nullptr, nullptr},
    {ACTION_RELOAD, GLFW_KEY_R, "reload", 0, "Reload", "Tools & Weapons"},
    {ACTION_CHAT_GLOBAL, GLFW_KEY_T, "chat_global", 0, "Chat", "Game"},
    {ACTION_FULLSCREEN, GLFW_KEY_F11, "fullscreen", 0, "Fullscreen", "Game"},
    {ACTION_SCREENSHOT, GLFW_KEY_F5, "screenshot", 0, "Screenshot", "Game"},
    {ACTION_CHANGE_TEAM, GLFW_KEY_COMMA, "change_team", 0, "Team select", "Game"},
    {ACTION_CHANGE_WEAPON, GLFW_KEY_PERIOD, "change_weapon", 0, "Gun select", "Tools & Weapons"},
    {ACTION_COLOR_SAMPLE, GLFW_KEY_E, "cube_color_sample", 0, "Pick color", "Block"},
    {ACTION_CHAT_COMMAND, GLFW_KEY_SLASH, "chat_command", 0, "Command", "Game"},
    {ACTION_HIDE_HUD, GLFW_KEY_F6, "hide_hud", 1, "Hide HUD", "Game"},
    {ACTION_LAST_TOOL, GLFW_KEY_Q, "last_tool", 0, "Last tool", "Tools & Weapons"},
    {ACTION_NETWORK_STATS, GLFW_KEY_F12, "network_stats", 1, "Network stats", "Information"},
    {ACTION_SAVE_MAP, GLFW_KEY_F9, "save_map", 0, "Save map", "Game"},
    {ACTION_RECORD, GLFW_KEY_F8, "record", 0, "Record", "Game"},
    {ACTION_MENU_1, GLFW_KEY_1, nullptr, 0, nullptr, nullptr},
    {ACTION_MENU_2, GLFW_KEY_2, nullptr, 0, nullptr, nullptr},
    {ACTION_MENU_3, GLFW_KEY_3, nullptr, 0, nullptr, nullptr},
};

// A stable sort: rows with equal category and display (the unnamed ones) keep their registration
// order, so the first binding found for a key or an action is always the same one.
void sort_key_bindings() {
    std::stable_sort(key_bindings.elements, key_bindings.elements + key_bindings.count,
                     [](const KeyBinding& a, const KeyBinding& b) {
                         int c = strcmp(a.category, b.category);
                         if (c != 0) return c < 0;
                         return strcmp(a.display, b.display) < 0;
                     });
}

// ---------------------------------------------------------------------------------------------
// The settings screen's option table

void add_spec(void* value, int type, int min, int max, const char* name, const char* help,
              std::initializer_list<int> presets = {}, void (*label)(char*, int, int, int) = nullptr) {
    OptionSpec row;
    memset(&row, 0, sizeof row);
    row.value = value;
    row.type = type;
    row.min = min;
    row.max = max;
    copy_cut(row.name, sizeof row.name, name);
    copy_cut(row.help, sizeof row.help, help);
    for (int p : presets)
        if (row.preset_count < 8) row.presets[row.preset_count++] = p;
    row.label = label;
    list_add(option_specs, row);
}

void setup_option_specs() {
    list_clear(option_specs);
    Options& e = options_edit;
    add_spec(e.name, OPTION_TEXT, 0, 15, "Name", "Ingame player name");
    add_spec(&e.mouse_sensitivity, OPTION_FLOAT, 0, INT_MAX, "Mouse sensitivity", "");
    add_spec(&e.camera_fov, OPTION_FLOAT, 70, 100, "Camera FOV", "Field of View in degrees");
    add_spec(&e.volume, OPTION_INT, 0, 10, "Volume", "");
    add_spec(&e.xres, OPTION_INT, 0, INT_MAX, "Game width", "Default: 800",
             {640, 800, 854, 1024, 1280, 1920, 3840}, config_label_pixels);
    add_spec(&e.yres, OPTION_INT, 0, INT_MAX, "Game height", "Default: 600",
             {480, 600, 720, 768, 1024, 1080, 2160}, config_label_pixels);
    add_spec(&e.vsync, OPTION_INT, 0, INT_MAX, "V-Sync", "Limits your game's fps", {0, 1, 60, 120, 144, 240},
             config_label_frame_cap);
    add_spec(&e.fullscreen, OPTION_INT, 0, 1, "Fullscreen", "");
    add_spec(&e.multisamples, OPTION_INT, 0, 16, "Multisamples", "Smooth out block edges", {0, 2, 4, 8, 16},
             config_label_multisampling);
    add_spec(&e.chat_shadow, OPTION_INT, 0, 1, "Chat shadow", "Dark chat background");
    add_spec(&e.voxlap_models, OPTION_INT, 0, 1, "Voxlap models", "Render models like in voxlap");
    add_spec(&e.hold_down_sights, OPTION_INT, 0, 1, "Hold down sights", "Only aim while pressing RMB");
    add_spec(&e.greedy_meshing, OPTION_INT, 0, 1, "Greedy meshing", "Join similar mesh faces");
    add_spec(&e.force_displaylist, OPTION_INT, 0, 1, "Force Displaylist", "Enable this on buggy drivers");
    add_spec(&e.smooth_fog, OPTION_INT, 0, 1, "Smooth fog", "Enable this on buggy drivers");
    add_spec(&e.ambient_occlusion, OPTION_INT, 0, 1, "Ambient occlusion", "(won't work with greedy mesh)");
    add_spec(&e.show_fps, OPTION_INT, 0, 1, "Show fps", "Show current fps and ping ingame");
    add_spec(&e.inverty, OPTION_INT, 0, 1, "Invert y", "Invert vertical mouse movement");
    add_spec(&e.show_news, OPTION_INT, 0, 1, "Show news", "Show news on server list");
}

// ---------------------------------------------------------------------------------------------
// Writing

// Where the writer finds the entries of a key: the positions in ini_entries of every entry of
// the two sections the program writes, by key. A file may hold a key more than once.
struct EntryIndex {
    std::unordered_map<std::string, std::vector<int>> client, controls;
    std::unordered_map<std::string, std::vector<int>>& of(const char* section) {
        return strcmp(section, "client") == 0 ? client : controls;
    }
};

EntryIndex index_entries() {
    EntryIndex index;
    for (int i = 0; i < list_count(ini_entries); i++) {
        const IniEntry* e = list_get(ini_entries, i);
        if (strcmp(e->section, "client") == 0 || strcmp(e->section, "controls") == 0)
            index.of(e->section)[e->key].push_back(i);
    }
    return index;
}

// Replaces the value of every entry with this key in the option's own section, or appends a new
// entry there. Every one, because the file is read top to bottom and the last one read wins; an
// entry of the same key in another section means nothing to the option and keeps its value.
void store_entry(EntryIndex& index, const char* key, const char* value, const char* section) {
    std::vector<int>& at = index.of(section)[key];
    for (int i : at)
        copy_cut(list_get(ini_entries, i)->value, sizeof(IniEntry::value), value);
    if (!at.empty()) return;
    IniEntry e;
    memset(&e, 0, sizeof e);
    copy_cut(e.section, sizeof e.section, section);
    copy_cut(e.key, sizeof e.key, key);
    copy_cut(e.value, sizeof e.value, value);
    at.push_back(list_count(ini_entries));
    list_add(ini_entries, e);
}

bool write_entries(FILE* f) {
    const char* previous = "";
    // The reader skips a byte-order mark at the very start: a first key that begins with one (an
    // entry before any section) keeps it only behind a mark of its own.
    if (list_count(ini_entries) > 0) {
        const IniEntry* first = list_get(ini_entries, 0);
        if (!first->section[0] && memcmp(first->key, "\xEF\xBB\xBF", 3) == 0 && fputs("\xEF\xBB\xBF", f) < 0)
            return false;
    }
    for (int i = 0; i < list_count(ini_entries); i++) {
        const IniEntry* e = list_get(ini_entries, i);
        if (strcmp(e->section, previous) != 0 && fprintf(f, "\r\n[%s]\r\n", e->section) < 0) return false;
        previous = e->section;
        // Each line must read back as the same key and value: a key padded with blanks only (an
        // empty key) would start with white space and continue the previous key instead, and a
        // value that starts with ';' after the blank would be read as a comment.
        const char* format = !e->key[0] ? (e->value[0] == ';' ? "=%s\r\n" : "= %s\r\n")
                             : e->value[0] == ';' ? "%-31s=%s\r\n"
                                                  : "%-31s= %s\r\n";
        const int written = !e->key[0] ? fprintf(f, format, e->value) : fprintf(f, format, e->key, e->value);
        if (written < 0) return false;
    }
    return true;
}

// Best effort: makes the rename itself durable. A folder that cannot be synced changes nothing.
void sync_folder_of(const char* path) {
    std::string folder = path;
    size_t slash = folder.rfind('/');
    folder = slash == std::string::npos ? "." : slash == 0 ? "/" : folder.substr(0, slash);
    int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

} // namespace

// ---------------------------------------------------------------------------------------------

void options_set_defaults(Options* o) {
    memset(o, 0, sizeof *o);
    copy_cut(o->name, sizeof o->name, "DEV_CLIENT");
    o->xres = 800;
    o->yres = 600;
    o->multisamples = 0;
    o->show_player_arms = 0;
    o->fullscreen = 0;
    o->greedy_meshing = 0;
    // The camera turns s / 5 x 0.002 radians per pixel: 5 is the usual speed. A default near 0
    // would leave a freshly written config.ini with a mouse that barely turns the view.
    o->mouse_sensitivity = 5.0f;
    o->show_news = 1;
    o->show_fps = 0;
    o->volume = 10;
    o->voxlap_models = 0;
    o->force_displaylist = 0;
    o->inverty = 0;
    o->smooth_fog = 0;
    o->ambient_occlusion = 0;
    o->camera_fov = 70.0f;
    o->render_distance = 128.0f;
    o->hold_down_sights = 0;
    o->chat_shadow = 0;
    o->vsync = 0;
    // No public list exists for this client yet: the endpoints stay empty until configured.
    copy_cut(o->lan_address, sizeof o->lan_address, LAN_ADDRESS_DEFAULT);
}

void config_bind_key(int action, int key, const char* name, int toggle, const char* display,
                     const char* category) {
    KeyBinding b;
    memset(&b, 0, sizeof b);
    b.action = action;
    b.key = key;
    b.default_key = key;
    b.toggle = toggle;
    copy_cut(b.name, sizeof b.name, name);
    copy_cut(b.display, sizeof b.display, display);
    copy_cut(b.category, sizeof b.category, category);
    list_add(key_bindings, b);
}

void config_parse(const char* text, size_t length, ConfigIniHandler handler, void* user) {
    char line[ini_line_size];
    char section[ini_section_size] = "";
    char prev_name[ini_name_size] = "";
    size_t pos = 0;
    bool first_line = true;

    while (pos < length) {
        // At most 199 characters: what does not fit is left for the next round as a line of its own.
        size_t n = 0;
        while (pos < length && n < ini_line_size - 1) {
            char c = text[pos++];
            if (c == '\n') break;
            line[n++] = c;
        }
        line[n] = 0; // from here on the line is a C string: a NUL byte inside ends it

        char* start = line;
        if (first_line && n >= 3 && memcmp(line, "\xEF\xBB\xBF", 3) == 0) start += 3;
        first_line = false;
        start = lskip(rstrip(start));

        if (*start == ';' || *start == '#') {
            // comment line
        } else if (*prev_name && *start && start > line) {
            // An indented line continues the value of the last key.
            char* end = find_chars_or_comment(start, nullptr);
            *end = 0;
            rstrip(start);
            handler(section, prev_name, start, user);
        } else if (*start == '[') {
            char* end = strchr(start + 1, ']');
            if (end) {
                *end = 0;
                copy_cut(section, sizeof section, start + 1);
                prev_name[0] = 0;
            }
        } else if (*start) {
            char* end = find_chars_or_comment(start, "=:");
            if (*end == '=' || *end == ':') {
                *end = 0;
                char* name = rstrip(start);
                char* value = end + 1;
                end = find_chars_or_comment(value, nullptr);
                *end = 0;
                value = lskip(value);
                rstrip(value);
                copy_cut(prev_name, sizeof prev_name, name);
                handler(section, name, value, user);
            }
        }
    }
}

void config_apply_entry(const char* section, const char* key, const char* value) {
    IniEntry e;
    memset(&e, 0, sizeof e);
    copy_cut(e.section, sizeof e.section, section);
    copy_cut(e.key, sizeof e.key, key);
    copy_cut(e.value, sizeof e.value, value);
    rstrip_field(e.value);
    // A long key cut before a blank would be read back from the rewritten file as a shorter key
    // ("jump" out of "jump ... x"): such an entry is not kept, it stands for nothing the program knows.
    const size_t key_length = strlen(e.key);
    if (key_length > 0 && ini_space(e.key[key_length - 1]))
        log_warn("config.ini: key '%s' is longer than %zu characters and is not kept", key, sizeof e.key - 1);
    else
        list_add(ini_entries, e);

    if (strcmp(section, "client") == 0) {
        for (const ClientKey& k : client_keys) {
            if (strcmp(k.key, key) == 0) {
                apply_client(k, value);
                return;
            }
        }
    } else if (strcmp(section, "controls") == 0) {
        for (int i = 0; i < list_count(key_bindings); i++) {
            KeyBinding* b = list_get(key_bindings, i);
            // Unnamed bindings are not in the file: an empty key names none of them.
            if (b->name[0] && strcmp(b->name, key) == 0) {
                log_debug("found override for %s, from %i to %i", b->name, b->key, read_integer(value));
                // A code the window system does not know is refused by it with an error on every use.
                long code = strtol(value, nullptr, 0);
                if (code < GLFW_KEY_SPACE || code > GLFW_KEY_LAST) {
                    warn_out_of_range(b->name, value, GLFW_KEY_SPACE, GLFW_KEY_LAST, b->default_key);
                    code = b->default_key;
                }
                b->key = (int)code;
                return;
            }
        }
    }
}

void config_load_from(const char* path) {
    list_clear(ini_entries);
    list_clear(key_bindings);
    for (const BindingRow& r : binding_rows)
        config_bind_key(r.action, r.key, r.name, r.toggle, r.display, r.category);
    sort_key_bindings();

    size_t length = 0;
    char* text = file_try_load(path, &length);
    if (text) {
        config_parse(text, length, entry_handler, nullptr);
        free(text);
    } else if (errno == ENOENT) {
        log_info("%s not found, writing it with the default settings", path);
        if (!config_write_to(path)) log_warn("%s could not be written, settings will not be kept", path);
    } else {
        // Writing over a file that is there but unreadable could destroy settings the user still has.
        log_error("%s could not be read (%s), using the default settings", path, strerror(errno));
    }

    setup_option_specs();
}

void config_load() {
    config_load_from(config_path);
}

bool config_write_to(const char* path) {
    if (config_drop_model_meshes) config_drop_model_meshes();

    char value[CONFIG_URL_SIZE];
    EntryIndex index = index_entries();
    for (const ClientKey& k : client_keys) {
        format_client(k, value, sizeof value);
        store_entry(index, k.key, value, "client");
    }
    for (int i = 0; i < list_count(key_bindings); i++) {
        const KeyBinding* b = list_get(key_bindings, i);
        if (!b->name[0]) continue;
        snprintf(value, sizeof value, "%i", b->key);
        store_entry(index, b->name, value, "controls");
    }

    // The old file stays whole until the new one is complete on disk.
    std::string temp = std::string(path) + ".tmp";
    FILE* f = fopen(temp.c_str(), "w");
    if (!f) return false;
    bool ok = write_entries(f);
    ok = ok && fflush(f) == 0;
    ok = ok && fsync(fileno(f)) == 0;
    if (fclose(f) != 0) ok = false;
    if (!ok || rename(temp.c_str(), path) != 0) {
        // The caller reports strerror(errno): the reason of the failed step, not of the clean-up.
        int reason = errno;
        remove(temp.c_str());
        errno = reason;
        return false;
    }
    sync_folder_of(path);
    return true;
}

void config_trim_text(char* text) {
    if (!text) return;
    rstrip(text);
    char* start = lskip(text);
    if (start != text) memmove(text, start, strlen(start) + 1);
}

bool config_write() {
    return config_write_to(config_path);
}

bool config_value_survives(const char* value) {
    if (!value) return true;
    for (const char* p = value; *p; p++)
        if (*p == ';' && p != value && (p[-1] == ' ' || p[-1] == '\t')) return false;
    return true;
}

namespace {

bool clamp_window_side(const char* key, int* value, int smallest, int monitor) {
    const int high = monitor > 0 ? monitor : CONFIG_WINDOW_MAX_SIDE;
    const int low = std::min(smallest, high);
    const int used = std::clamp(*value, low, high);
    if (used == *value) return false;
    char written[16];
    snprintf(written, sizeof written, "%i", *value);
    warn_out_of_range(key, written, low, high, used);
    *value = used;
    return true;
}

} // namespace

bool config_clamp_window(Options* o, int monitor_width, int monitor_height) {
    bool changed = clamp_window_side("xres", &o->xres, CONFIG_WINDOW_MIN_WIDTH, monitor_width);
    changed = clamp_window_side("yres", &o->yres, CONFIG_WINDOW_MIN_HEIGHT, monitor_height) || changed;
    return changed;
}

void config_label_pixels(char* buffer, int size, int value, int) {
    if (!buffer || size <= 0) return;
    if (value == 800 || value == 600)
        snprintf(buffer, (size_t)size, "default: %ipx", value);
    else
        snprintf(buffer, (size_t)size, "%ipx", value);
}

void config_label_frame_cap(char* buffer, int size, int value, int) {
    if (!buffer || size <= 0) return;
    if (value == 0)
        snprintf(buffer, (size_t)size, "disabled");
    else if (value == 1)
        snprintf(buffer, (size_t)size, "enabled");
    else
        snprintf(buffer, (size_t)size, "max %i fps", value);
}

void config_label_multisampling(char* buffer, int size, int value, int index) {
    if (!buffer || size <= 0) return;
    if (index == 0)
        snprintf(buffer, (size_t)size, "No MSAA");
    else
        snprintf(buffer, (size_t)size, "%ix MSAA", value);
}
