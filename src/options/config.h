// User settings (`options`), key bindings and the INI file that keeps them (config.ini).
#pragma once

#include "base/list.h"

#include <cstddef>

constexpr int CONFIG_URL_SIZE = 128; // 127 characters and the terminator

// Where the browser looks for LAN servers unless config.ini says otherwise: every host of the
// local network.
constexpr const char* LAN_ADDRESS_DEFAULT = "255.255.255.255";

struct Options {
    char name[16];
    int ambient_occlusion;
    float render_distance;
    int xres;
    int yres;
    int multisamples;
    int show_player_arms;
    int fullscreen;
    int greedy_meshing;
    int vsync; // 0 off, 1 swap interval 1, n > 1 frame cap at n fps
    float mouse_sensitivity;
    int show_news;
    int show_fps;
    int volume; // 0..10
    int voxlap_models;
    int force_displaylist;
    int inverty;
    int smooth_fog;
    float camera_fov; // CONFIG_FOV_MIN..CONFIG_FOV_MAX
    int hold_down_sights;
    int chat_shadow;
    int record_games; // every game is recorded into demos/ from its first map
    // The server browser's endpoints, full "http://" URLs; an empty one is never requested.
    char serverlist_url[CONFIG_URL_SIZE];
    char version_url[CONFIG_URL_SIZE];
    char news_url[CONFIG_URL_SIZE];
    char website_url[CONFIG_URL_SIZE];
    // Where the LAN query is sent (numeric IPv4); tests point it at 127.0.0.1.
    char lan_address[CONFIG_URL_SIZE];
};

struct KeyBinding {
    int action;      // index into action_down
    int key;         // current GLFW key code
    int default_key; // key registered at start-up (the controls screen's reset)
    int toggle;      // 1: each press flips the action
    char name[24];   // config key in section "controls"; empty: neither saved nor shown
    char display[24];
    char category[24];
};

struct IniEntry {
    char section[32];
    char key[32];
    char value[CONFIG_URL_SIZE]; // wide enough for an endpoint URL
};

enum OptionType { OPTION_TEXT = 0, OPTION_INT = 1, OPTION_FLOAT = 2 };

struct OptionSpec {
    void* value; // field in options_edit
    int type;    // OptionType
    int min;
    int max; // text rows: maximum length; 1 on an integer row: on/off switch
    char name[32];
    char help[48]; // the longest tooltip, "Show current fps and ping ingame", needs 33 bytes
    int presets[8];
    int preset_count;
    void (*label)(char* buffer, int size, int value, int index);
};

// The ranges numbers read from config.ini are held to; a value outside its range is clamped and
// logged as a WARN naming config.ini, the key and the value used. On/off options are 0..1, the
// volume 0..10, key codes those the window system knows.
constexpr float CONFIG_SENSITIVITY_MIN = 0.0f;
constexpr float CONFIG_SENSITIVITY_MAX = 100.0f; // 0.04 radians per pixel: a full turn in 157 pixels
constexpr float CONFIG_FOV_MIN = 70.0f;
constexpr float CONFIG_FOV_MAX = 100.0f;
constexpr int CONFIG_MULTISAMPLES_MAX = 16;
constexpr int CONFIG_VSYNC_MAX = 1000; // frame cap in frames per second
// The smallest stops of the settings screen's width and height sliders.
constexpr int CONFIG_WINDOW_MIN_WIDTH = 640;
constexpr int CONFIG_WINDOW_MIN_HEIGHT = 480;
constexpr int CONFIG_WINDOW_MAX_SIDE = 16384; // when the monitor's size is not known

extern Options options;
extern Options options_edit;
extern List<KeyBinding> key_bindings;
extern List<IniEntry> ini_entries;
extern List<OptionSpec> option_specs;

// The built-in defaults, set before config.ini is read.
void options_set_defaults(Options* o);

// Key bindings, "config.ini" and the option table. May be called again: the lists are emptied first,
// the options keep what they hold and are overridden by the file. A missing file is written anew
// from the options as they are (the defaults at start-up); a file that exists but cannot be read is
// left alone and the options stay as they are.
void config_load();

// Holds xres and yres to the monitor (its current mode, monitor_width x monitor_height; 0 when not
// known) and to CONFIG_WINDOW_MIN_WIDTH x CONFIG_WINDOW_MIN_HEIGHT, or the monitor when it is
// smaller. One WARN per changed value; true when one changed. Called once the window system runs
// and before the window is created.
bool config_clamp_window(Options* o, int monitor_width, int monitor_height);

// Stores the options and named bindings into ini_entries and rewrites "config.ini" (as
// config_write_to). False when the file could not be written; callers show that to the player.
bool config_write();

// Removes white space from both ends of a text option (the name): the file keeps neither, so a
// name typed with them is held without them, as it will read back.
void config_trim_text(char* text);
// Whether a value reads back from the file as written: the reader takes a ";" with a blank before
// it as the start of a comment, and the file has no escape for it.
bool config_value_survives(const char* value);

// config_load and config_write on another path (tests use temporary folders).
void config_load_from(const char* path);
// The file is written as "<path>.tmp" in the same folder, synced and renamed over path, so a crash or
// a full disk never leaves a half-written settings file. False (and path untouched) on any failure.
bool config_write_to(const char* path);

// INI text of length bytes (NUL bytes included): handler is called for every key/value line and
// every continuation line, in file order. Section names are cut to 49 characters, remembered keys
// to 49; lines are at most 199 characters, the rest of a longer one is read as the next line.
using ConfigIniHandler = void (*)(const char* section, const char* key, const char* value, void* user);
void config_parse(const char* text, size_t length, ConfigIniHandler handler, void* user);

// The handler config_load uses: records the entry in ini_entries and applies sections "client"
// (options) and "controls" (key bindings).
void config_apply_entry(const char* section, const char* key, const char* value);

// Label formatters of the option table's presets, snprintf-style into buffer.
void config_label_pixels(char* buffer, int size, int value, int index);        // "default: 800px", "854px"
void config_label_frame_cap(char* buffer, int size, int value, int index);     // "disabled", "max 60 fps"
void config_label_multisampling(char* buffer, int size, int value, int index); // "No MSAA", "4x MSAA"
void config_bind_key(int action, int key, const char* name, int toggle, const char* display, const char* category);

// Seams for modules that arrive later: the sound module sets the listener gain when "vol" is read
// while sound runs; the model module drops its GPU meshes before settings are rewritten.
extern void (*config_set_listener_gain)(float gain);
extern void (*config_drop_model_meshes)();
