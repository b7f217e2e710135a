// The window: GLFW callbacks, translation of keys into actions, the keys that work on every screen
// (fullscreen, screenshot, map save) and gamepad polling.
#pragma once

#include "options/window_handle.h"

// Registered by start-up in this order.
void window_on_error(int code, const char* text);
void window_on_joystick(int jid, int event);
void window_on_resize(GLFWwindow* window, int width, int height);
void window_on_cursor(GLFWwindow* window, double x, double y);
void window_on_key(GLFWwindow* window, int key, int scancode, int action, int mods);
void window_on_mouse_button(GLFWwindow* window, int button, int action, int mods);
void window_on_scroll(GLFWwindow* window, double dx, double dy);
void window_on_char(GLFWwindow* window, unsigned int codepoint);

// The global action handler: code 0 press, 1 release, 2 repeat.
void keys(GLFWwindow* window, int action, int code, int ctrl);
void window_mouse_button(int button, int code, int mods);
void window_poll_gamepad();

// GLFW's action (release 0, press 1, repeat 2) as our code (press 0, release 1, repeat 2); -1 else.
int window_translate_action(int glfw_action);
// GLFW's mouse button as ours: 0 left, 1 middle, 2 right.
int window_translate_button(int glfw_button);

// Saves the frame buffer as "screenshots/%Y-%m-%d_%H-%M-%S.png". True when the file was written;
// message receives what the player is shown: the saved path, or the path and why it failed.
bool window_screenshot(char* message, int size);
// Saves the map as "vxl/%ld.vxl"; returns and reports like window_screenshot.
bool window_save_map(char* message, int size);
// Swap interval for a vsync setting: vsync itself for 0 and 1, else 0 (the frame limiter caps).
int window_swap_interval(int vsync);
