// The hidden window and GL context the drawing benchmarks measure in, with the default options.
#pragma once

#include "base/cpu.h"
#include "options/config.h"

#include <GL/glew.h>
#include <GLFW/glfw3.h>

// Null when no window can be had (no display). The options are reset to their defaults, so a
// benchmark starts from what a new player has and changes only what it measures. The software
// rasteriser gets the program's thread count, unless the environment names one.
inline GLFWwindow* bench_gl_window(const char* title, int width, int height) {
    cpu_suggest_raster_threads();
    if (!glfwInit()) return nullptr;
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    GLFWwindow* window = glfwCreateWindow(width, height, title, nullptr, nullptr);
    if (!window) return nullptr;
    glfwMakeContextCurrent(window);
    glfwSwapInterval(0);
    glewInit();
    options_set_defaults(&options);
    return window;
}
