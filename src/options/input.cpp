/*
 * Polls GLFW for time and mouse buttons, and holds the shared action state.
 */
#include "options/input.h"

#include "options/window_handle.h"

#include <GLFW/glfw3.h>

Window* main_window = nullptr;
int action_down[ACTION_COUNT];

float input_now() { return (float)glfwGetTime(); }

bool input_mouse_held(InputMouseButton button) {
    // The enum value goes to GLFW unconverted, so the numbers must match.
    static_assert(INPUT_MOUSE_LEFT == GLFW_MOUSE_BUTTON_LEFT && INPUT_MOUSE_RIGHT == GLFW_MOUSE_BUTTON_RIGHT);
    GLFWwindow* w = main_window ? main_window->impl : nullptr;
    return w && glfwGetMouseButton(w, button) == GLFW_PRESS;
}
