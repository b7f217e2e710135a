// The in-game screen's key handler: the chat line (typing keys, completion, paste, send), the
// leave-game question, the team and weapon menus that join the game, tool keys, palette steps,
// reloads, the volume keys, and the camera and test keys that work only without a connection.
// Runs on the main thread from the key callback.
#pragma once

// The on_key slot of hud_game: action id, GLFW action (0 release, 1 press, 2 repeat), ctrl
// (mods AND GLFW_MOD_CONTROL), GLFW key (unused). With the chat line open every event is consumed
// by the line; with it closed only releases act, so that no key that opens the line types into it.
void gamekeys_on_key(int action, int glfw_action, int ctrl, int key);

// Where pasted text comes from; the default reads the window's clipboard. Returns nullptr when
// there is nothing to paste.
extern const char* (*gamekeys_clipboard)();

// The colour pick of the cube_color_sample key (block tool held); nullptr: the key does nothing.
extern void (*gamekeys_color_pick)();

// The keys of a replay, on press: P pause, Up / Down speed, Right / Left 10 s forward and back,
// Page Up / Page Down 60 s, Home the start. True when the key was a replay key (while replaying).
bool gamekeys_replay_key(int glfw_action, int key);
