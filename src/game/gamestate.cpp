/*
 * Keeps the match state, the message log and the local counters as plain globals, with functions
 * that add log lines and restore start values. Join announcements take one of two paths: straight
 * to the log once the teams are named, or into a fixed queue that is printed in order when the
 * names arrive. Lines enter the log through chat_add, which stamps them from the replaceable
 * clock.
 */
#include "game/gamestate.h"

#include "base/log.h"
#include "options/input.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

TeamInfo teams[2];
uint8_t game_mode;
CtfState ctf;
TcState tc;
CaptureProgress capture_progress;
char chat_lines[CHAT_CHANNELS][CHAT_LINES][CHAT_LINE_LENGTH];
uint32_t chat_color[CHAT_CHANNELS][CHAT_LINES];
float chat_time[CHAT_CHANNELS][CHAT_LINES];
Notice notice;
DamageIndicator damage_indicator;
DeathRecord death_record;
uint8_t local_hp, local_blocks, local_grenades, local_ammo, local_ammo_reserve;
int select_menu;
uint8_t select_team;
float fog_color[4];
int chat_mode = 0;
bool quit_question = false;
bool teams_named;

namespace {

struct HeldJoin {
    char name[17];
    uint8_t team;
};
// One per player slot is the most a map can announce before its state data.
constexpr int HELD_JOINS_MAX = 256;
// Only the first held_join_count entries are valid, oldest announcement first; the rest may hold
// stale names.
HeldJoin held_joins[HELD_JOINS_MAX];
int held_join_count;

// A team name that already says "Team" ("Blue Team") is not followed by a second "team".
bool says_team(const char* team_name) {
    // The four letters must be the whole name or follow a space. For "Blue Team" n is 9, the match
    // starts at index 5 and index 4 is a space, so it counts; "Ateam" has an A before the match,
    // so it does not.
    const size_t n = strnlen(team_name, 10);
    return n >= 4 && strncasecmp(team_name + n - 4, "team", 4) == 0 && (n == 4 || team_name[n - 5] == ' ');
}

void print_join_line(const char* name, uint8_t team) {
    char text[CHAT_LINE_LENGTH];
    const char* team_name = team < 2 ? teams[team].name : "Spectator";
    // A held name has at most 16 characters and a team name 10, so the line always fits.
    snprintf(text, sizeof text, "%.16s joined the %.10s%s", name, team_name, says_team(team_name) ? "" : " team");
    chat_add_system(text);
}

} // namespace

float (*gamestate_now)() = input_now;

void chat_add(int channel, uint32_t color, const char* text) {
    if (channel < 0 || channel >= CHAT_CHANNELS) return;
    for (int i = CHAT_LINES - 1; i > 1; i--) {
        memcpy(chat_lines[channel][i], chat_lines[channel][i - 1], CHAT_LINE_LENGTH);
        chat_color[channel][i] = chat_color[channel][i - 1];
        chat_time[channel][i] = chat_time[channel][i - 1];
    }
    snprintf(chat_lines[channel][1], CHAT_LINE_LENGTH, "%s", text ? text : "");
    chat_color[channel][1] = color;
    chat_time[channel][1] = gamestate_now();
}

void chat_add_system(const char* text) {
    chat_add(0, CHAT_SYSTEM_COLOR, text);
    // The text goes in as an argument of "%s" because a player's name in it may contain percent
    // signs.
    log_message(LOG_INFO, "main.cpp", __LINE__, "%s", text);
}

void notice_show(const char* text, uint32_t color, float seconds) {
    snprintf(notice.text, sizeof notice.text, "%s", text ? text : "");
    notice.color = color;
    notice.duration = seconds;
    notice.start = gamestate_now();
}

void gamestate_join_line(const char* name, uint8_t team) {
    // Spectators wait too while others are held, so that the lines keep their order.
    if (teams_named && held_join_count == 0) {
        print_join_line(name, team);
        return;
    }
    if (held_join_count == HELD_JOINS_MAX) {
        log_warn("Too many players announced before the teams were named; not showing %.16s",
                 name ? name : "");
        return;
    }
    // The name is copied, cut to 16 characters, as the line is printed only after this call has
    // returned.
    HeldJoin& h = held_joins[held_join_count++];
    snprintf(h.name, sizeof h.name, "%s", name ? name : "");
    h.team = team;
}

void gamestate_teams_named() {
    teams_named = true;
    // Prints directly: gamestate_join_line would queue each line again while held_join_count is
    // still above zero.
    for (int i = 0; i < held_join_count; i++)
        print_join_line(held_joins[i].name, held_joins[i].team);
    held_join_count = 0;
}

void gamestate_teams_unnamed() {
    teams_named = false;
    // The new map's players are announced again; lines held for the old one would be doubles.
    held_join_count = 0;
}

void gamestate_map_reset() {
    memset(&ctf, 0, sizeof ctf);
    memset(&tc, 0, sizeof tc);
    memset(&capture_progress, 0, sizeof capture_progress);
    memset(&damage_indicator, 0, sizeof damage_indicator);
    death_record = DeathRecord{0.0f, 0, 255};
    local_hp = 100;
    local_blocks = 50;
    local_grenades = 3;
    local_ammo = 0;
    local_ammo_reserve = 0;
}

// Leaves the log, the notice and the per-map records alone; gamestate_reset adds those.
void gamestate_connection_reset() {
    memset(teams, 0, sizeof teams);
    teams_named = false;
    held_join_count = 0;
    game_mode = 0;
    select_menu = 0;
    select_team = 0;
    fog_color[0] = 0.5f;
    fog_color[1] = 0.9098f;
    fog_color[2] = 1.0f;
    fog_color[3] = 1.0f;
}

void gamestate_reset() {
    gamestate_connection_reset();
    gamestate_map_reset();
    memset(chat_lines, 0, sizeof chat_lines);
    memset(chat_color, 0, sizeof chat_color);
    memset(chat_time, 0, sizeof chat_time);
    memset(&notice, 0, sizeof notice);
}
