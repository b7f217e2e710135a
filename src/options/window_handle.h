// The program's one window, for the modules that read input from it or change its cursor, title
// or clipboard (movement, the in-game keys, the menu screens). The window module (app) creates it
// and sets main_window; it stays null without a window (tests).
#pragma once

struct GLFWwindow;

struct Window {
    GLFWwindow* impl;
};

extern Window* main_window;
