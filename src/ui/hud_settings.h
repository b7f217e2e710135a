// The settings and controls screens (hud_options, hud_keys): what their widgets do, callable without
// a frame so that the rules can be checked on their own.
#pragma once

#include "ui/hud.h"

extern Hud hud_options;
extern Hud hud_keys;

struct OptionSpec;
struct KeyBinding;

// The file "Apply changes", "Reset" and a captured key write; "config.ini" (tests point it elsewhere).
extern const char* settings_config_path;

// The slider stop a preset row starts on: the highest preset not above value, 0 below all of them.
int settings_preset_index(const OptionSpec* row, int value);
// The range a row's value is held to in config.ini; *low > *high never happens.
void settings_row_range(const OptionSpec* row, double* low, double* high);
// Whether the row's value in options_edit lies in that range (text rows always do).
bool settings_row_valid(const OptionSpec* row);
// "Apply changes": the valid edits become the options (a row out of range keeps the applied value),
// the window and the sound follow, and the file is rewritten. False when the file could not be
// written or a value was refused; message (may be null) says what happened.
bool settings_apply(char* message, int size);

// The name shown on a key button: the window system's name for printable keys, ours for the rest,
// "Key <code>" when neither knows it. At most size - 1 characters (size <= 32 suffices).
void keys_key_name(int key, char* buffer, int size);
// The binding waiting for a new key, or null.
KeyBinding* keys_captured();
// The key button of binding b: captures b, or cancels the capture when b already was captured.
void keys_press_button(KeyBinding* b);
// "Reset": the default key again, and the file rewritten. False when the write failed.
bool keys_reset(KeyBinding* b);
// on_key of hud_keys: a press while a binding is captured gives it that key and rewrites the file.
void keys_on_key(int action, int glfw_action, int ctrl, int key);
// Another binding shown on the controls screen that uses b's key, or null. Bindings the screen
// does not show (the text keys, the menu digits) share keys with shown ones by design.
KeyBinding* keys_conflict(const KeyBinding* b);
// The conflict the last captured key made (bound took the key that other uses; bound had
// previous_key before), until the player keeps both or swaps. Null when none is open.
struct KeyConflict {
    KeyBinding* bound;
    KeyBinding* other;
    int previous_key;
};
const KeyConflict* keys_open_conflict();
// Settles the open conflict: swap gives the other binding bound's previous key and rewrites the
// file; otherwise both keep the key. False when the write failed.
bool keys_settle_conflict(bool swap);
// The screens' last message ("" none) and whether it reports a failure.
const char* settings_status(bool* failed);
