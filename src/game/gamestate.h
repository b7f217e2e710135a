// Game state that no other module owns: teams, the game mode's state, the message log (chat and
// kill feed), the centred notice, the damage indicator, the death record and the local counters.
// Main thread only.
#pragma once

#include <cstdint>

struct TeamInfo {
    char name[11]; // 10 characters + NUL
    uint8_t color[3]; // R, G, B
};

#pragma pack(push, 1)
// Byte images of the game-mode blocks of the state message; positions in wire axes.
struct CtfState {
    uint8_t score[2];
    uint8_t capture_limit;
    uint8_t intel_flags;
    uint8_t intel[2][12]; // carrier id in byte 0 when bit k of intel_flags is set, else x, y, z floats
    float base[2][3];
};

struct TcTerritory {
    float x, y, z;
    uint8_t team;
};

struct TcState {
    uint8_t count;
    TcTerritory territory[16];
};
#pragma pack(pop)
static_assert(sizeof(CtfState) == 52, "capture-the-flag block is 52 bytes on the wire");
static_assert(sizeof(TcState) == 209, "territory block is 209 bytes on the wire");

struct CaptureProgress {
    uint8_t team;
    uint8_t territory;
    float progress; // 0..1
    float rate;
    float start; // time of arrival
};

struct Notice {
    char text[256];
    uint32_t color; // 0x00BBGGRR
    float duration; // seconds
    float start;
};

struct DamageIndicator {
    float source_x, source_z; // client axes
    float time;
};

struct DeathRecord {
    float time;
    uint8_t respawn_seconds;
    uint8_t last_countdown; // 255: none announced
};

constexpr int CHAT_CHANNELS = 2; // 0: chat and system lines, 1: kill feed
constexpr int CHAT_LINES = 10;   // line 1 newest, 9 oldest; line 0 of channel 0 is the input line
constexpr int CHAT_LINE_LENGTH = 256;
constexpr uint32_t CHAT_SYSTEM_COLOR = 0x0000FF; // red, 0x00BBGGRR

// The records below live as long as one of three things: the program, a connection to one server,
// or one map (a game, from a map start or a map file opened until the next one or the end of the
// connection). gamestate_map_reset and gamestate_connection_reset give back the start values of
// theirs; the client's session (client/session) calls them with every other module's.

// Per connection: what the server named and chose, and the menus it asked for.
extern TeamInfo teams[2];
extern uint8_t game_mode; // 0 capture the flag, 1 territory control
extern int select_menu;   // 0 none, 1 team selection, 2 weapon selection
extern uint8_t select_team;
extern float fog_color[4];

// Per map: the objectives, the capture bar, the local player's counters and what hurt it.
extern CtfState ctf;
extern TcState tc;
extern CaptureProgress capture_progress;
extern DamageIndicator damage_indicator;
extern DeathRecord death_record;
extern uint8_t local_hp, local_blocks, local_grenades, local_ammo, local_ammo_reserve;

// Per program: the message log and the notice, which tell of the games as they come and go.
extern char chat_lines[CHAT_CHANNELS][CHAT_LINES][CHAT_LINE_LENGTH];
extern uint32_t chat_color[CHAT_CHANNELS][CHAT_LINES];
extern float chat_time[CHAT_CHANNELS][CHAT_LINES];
extern Notice notice;
// The in-game screen's chat line and leave-game question (set by the chat keys); while either is
// open, movement and mouse look leave the keys and the mouse to it.
extern int chat_mode;      // 0 closed, 1 open for all players, 2 open for the own team
extern bool quit_question; // the leave-game question is shown

// The program clock in seconds, narrowed to float. Replaceable so tests can drive time.
extern float (*gamestate_now)();

// Shifts lines 1..8 to 2..9 and stores text in line 1 with the colour and the current time.
void chat_add(int channel, uint32_t color, const char* text);
// A system line: added to channel 0 in red and logged at INFO (as the program's main module).
void chat_add_system(const char* text);
void notice_show(const char* text, uint32_t color, float seconds);

// The state data of the current map has named the teams. A server may announce the players it
// already has before that; their join lines wait (in order) until the names are known.
extern bool teams_named;
// "NAME joined the TEAM team" as a system line ("NAME joined the TEAM" when TEAM ends in "Team"), held back while the teams are not named.
void gamestate_join_line(const char* name, uint8_t team);
// The state data named the teams: the held join lines are added now.
void gamestate_teams_named();
// A new map is announced: its state data will name the teams anew.
void gamestate_teams_unnamed();
// A new map: the per-map records above take their start values.
void gamestate_map_reset();
// A new connection or none: the per-connection records take their start values (the previous
// server's team names, mode, menus and fog, and any held join lines are forgotten).
void gamestate_connection_reset();
// The start-of-program values of every record above.
void gamestate_reset();
