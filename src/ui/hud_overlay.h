// The pure parts of the in-game overlay: loading numbers, the death countdown's beeps, which chat
// lines show, the scoreboard's rows, where a map marker lands on the minimap, the traffic graph's
// bars, the gun sight's size and the line naming the player under the crosshair. No GL here.
#pragma once

#include "game/gamestate.h"
#include "game/player.h"
#include "net/network.h"

#include <cstddef>

// The loading bar's fraction and the "Loading Map %iKB/%iKB" numbers. Servers announce only an
// estimate of the map's size, so the bytes received may pass it: the bar and the text stop at the
// total. A total of 0 leaves the bar empty.
struct HudLoading {
    float progress; // 0..1
    int received_kb;
    int total_kb;
};
HudLoading hud_loading(size_t received, size_t total);

// The death countdown at `now`: true while it is shown, with the number in *n. When the number
// differs from the last announced second it becomes the announced one, and for 3, 2 and 1 *beep is
// the sound to play (SOUND_BEEP1 for 1, SOUND_BEEP2 otherwise); else *beep is -1.
bool hud_countdown(DeathRecord* death, float now, int* n, int* beep);

// A chat or kill-feed line stays on screen for 10 s after it arrived; an open chat line shows all.
bool hud_chat_line_visible(float arrived, float now, bool typing);

// Connected players by score, highest first (ties in slot order); returns the count.
int hud_score_order(const Player* list, int count, int* out);
// The scoreboard's row step in units of u for the longest column of `rows` players: 18 while they
// fit into `room` units, smaller so that they do.
float hud_score_row_step(int rows, float room);
// The column of a team on the scoreboard: 0 first team (W / 4), 2 second team (3 W / 4), 1 others.
int hud_score_column(uint8_t team);

// A marker's offset inside the 128-block minimap window whose corner is at `corner`: clamped to the
// window's border when outside.
float hud_minimap_clamp(float position, float corner);
// Players are drawn only strictly inside the window.
bool hud_minimap_inside(float position_x, float position_z, float corner_x, float corner_z);

// The traffic graph's bars for the samples from the oldest (index count - 1, column 0) to the
// newest (index 0, the last column), in units of u above the graph's baseline. The scale m is the
// largest bytes-out + bytes-in of all samples; without any traffic the byte bars are empty.
struct HudTrafficBar {
    float total; // (out + in) / m x 160
    float in;    // in / m x 160
    float ping;  // round-trip / 25, at most 160
};
void hud_traffic_bars(const NetStatsSample* samples, int count, HudTrafficBar* out);

// The gun sight's growth after a shot: f = max(1 + 0.25 (1 - t / d), 1) with t the seconds since
// the shot and d the weapon's settling time (rifle 0.5 s, SMG 0.1 s, shotgun 1.0 s). A shot time
// ahead of the clock counts as a shot just now.
float hud_sight_scale(int weapon, float since_shot);
// The sight image's rectangle (top-left x, y_top, width, height): height H x f, the image's aspect
// ratio, centred on the window. False for an image without a size.
struct HudRect {
    float x, y, w, h;
};
bool hud_sight_rect(float window_w, float window_h, int image_w, int image_h, float f, HudRect* out);

// The name of a body part as the player-under-the-crosshair line says it; nullptr for no part.
const char* hud_body_part_name(int part);
// Whether the local player may see whom it aims at: a spectator sees everyone, a player its team.
bool hud_aim_name_shown(uint8_t local_team, uint8_t target_team);

// The replay's timeline text: "M:SS / M:SS" of position and length (H:MM:SS from an hour on),
// seconds truncated; negative or non-finite times count as 0, times from 1000 hours on as 999:59:59.
void hud_replay_time_text(char* out, size_t size, double position, double length);
// The fraction of the timeline bar a time fills: 0..1, 0 for a file of no length.
float hud_replay_fraction(double time, double length);
// The warning of a server that has said nothing for `silence` seconds: from 2 s on
// "Connection interrupted (N s)" with the whole seconds counting, in *out; false before.
bool hud_interrupted_text(float silence, char* out, size_t capacity);

