// User settings (`options`), key bindings and the INI file that keeps them (config.ini).
#pragma once

#include "base/list.h"

#include <cstddef>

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
    float camera_fov; // 70..100
    int hold_down_sights;
    int chat_shadow;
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
    char value[32];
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

extern Options options;
extern Options options_edit;
extern List<KeyBinding> key_bindings;
extern List<IniEntry> ini_entries;
extern List<OptionSpec> option_specs;

// The built-in defaults, set before config.ini is read.
void options_set_defaults(Options* o);

// Key bindings, "config.ini" and the option table; a missing file is fatal. May be called again:
// the lists are emptied first, the options keep what they hold and are overridden by the file.
void config_load();
// Stores the options and named bindings into ini_entries and rewrites "config.ini"; failures are silent.
void config_write();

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
