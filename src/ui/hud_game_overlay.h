// The in-game screen's 2D overlay: loading screen, counters, sight, chat and kill feed, scoreboard,
// maps, capture bar, selection menus and the line naming the player under the crosshair. The pure
// parts it draws with are in ui/hud_overlay.h.
#pragma once

struct UiContext;
// The in-game screen's 2D overlay, drawn after the world every frame (the 2D frame is set up).
void hud_game_draw_overlay(UiContext* ui, float scale_x, float scale_y);
// The main loop's frames per second for the frame counter; set by the program, 0 when unset.
extern int (*hud_frame_rate)();
