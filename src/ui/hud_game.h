// The in-game screen: the world with the tool bar, the selection models and the objective indicator
// (draw_world), the overlay of ui/hud_game_overlay, and the mouse buttons of the game (on_button:
// the aim toggle, the grenade pin, the empty click).
#pragma once

#include "ui/hud.h"

extern Hud hud_game;
