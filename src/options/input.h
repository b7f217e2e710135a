// Action state raised by key bindings (and the gamepad), the mouse buttons and the program clock:
// what movement, tools and the HUD read of the input, so that the game logic needs no window
// library of its own.
#pragma once

constexpr int ACTION_COUNT = 64;

enum Action {
    ACTION_NONE = 0,
    ACTION_MOVE_FORWARD = 1,
    ACTION_MOVE_BACKWARD = 2,
    ACTION_MOVE_LEFT = 3,
    ACTION_MOVE_RIGHT = 4,
    ACTION_SNEAK = 5,
    ACTION_CROUCH = 6,
    ACTION_SPRINT = 7,
    ACTION_JUMP = 8,
    ACTION_COLOR_UP = 9,
    ACTION_COLOR_DOWN = 10,
    ACTION_COLOR_LEFT = 11,
    ACTION_COLOR_RIGHT = 12,
    ACTION_VIEW_SCORE = 13,
    ACTION_QUIT_GAME = 14,
    ACTION_YES = 15, // team chat; yes to the leave-game question
    ACTION_NO = 16,
    ACTION_RELOAD = 17,
    ACTION_TOOL_SPADE = 18,
    ACTION_TOOL_BLOCK = 19,
    ACTION_TOOL_GUN = 20,
    ACTION_TOOL_GRENADE = 21,
    ACTION_COLOR_SAMPLE = 22,
    ACTION_CHAT_GLOBAL = 23,
    ACTION_CAMERA_0 = 24,
    ACTION_CAMERA_1 = 25,
    ACTION_CAMERA_2 = 26,
    ACTION_CAMERA_3 = 27,
    ACTION_CHANGE_TEAM = 28,
    ACTION_CHANGE_WEAPON = 29,
    ACTION_ENTER = 30,
    ACTION_ERASE = 31,
    ACTION_VIEW_MAP = 32,
    ACTION_VOLUME_UP = 33,
    ACTION_VOLUME_DOWN = 34,
    ACTION_PASTE = 35,
    ACTION_FULLSCREEN = 36,
    ACTION_SCREENSHOT = 37,
    ACTION_CHAT_COMMAND = 38,
    ACTION_HIDE_HUD = 39,
    ACTION_LAST_TOOL = 40,
    ACTION_NETWORK_STATS = 41,
    ACTION_UI_SHIFT = 42,
    ACTION_SAVE_MAP = 43,
    ACTION_MENU_1 = 44,
    ACTION_MENU_2 = 45,
    ACTION_MENU_3 = 46,
    ACTION_RECORD = 47, // starts and ends recording the game (global key)
};

// Nonzero while the action is held (or switched on, for toggle bindings).
extern int action_down[ACTION_COUNT];

// The program clock in seconds since the window library started, narrowed to float as "now" is
// everywhere in the game.
float input_now();

enum InputMouseButton { INPUT_MOUSE_LEFT = 0, INPUT_MOUSE_RIGHT = 1 };
// Whether a mouse button is held in the main window; false without a window.
bool input_mouse_held(InputMouseButton button);
