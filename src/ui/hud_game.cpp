// The in-game screen.
#include "options/window_handle.h"
#include "game/camera.h"
#include "ui/chat.h"
#include "game/tools.h"
#include "ui/gamekeys.h"
#include "ui/hud.h"

#include <GLFW/glfw3.h>

namespace {

void game_enter() {
    chat_mode = 0;
    quit_question = false;
    if (main_window && main_window->impl) glfwSetInputMode(main_window->impl, GLFW_CURSOR, GLFW_CURSOR_DISABLED);
}

void game_on_cursor(double x, double y) { camera_mouse(x, y); }

} // namespace

Hud hud_game = {
    game_enter, nullptr, nullptr, gamekeys_on_key, game_on_cursor, nullptr, tools_on_scroll, nullptr, nullptr,
    true, false, nullptr,
};
