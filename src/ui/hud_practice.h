// The practice screen: a match against bots on a server the program runs itself. The player picks
// a map (the demo map, a new one generated from a seed, or a .vxl file of maps/), the bots of each
// team, their skill and the game mode, and starts; the match is joined like any server, and leaving
// the game ends it.
#pragma once

#include <cstddef>
#include <cstdint>

struct Hud;
extern Hud hud_practice;

constexpr int PRACTICE_MAX_BOTS_PER_TEAM = 15;
constexpr int PRACTICE_PATH_CHARS = 160;

enum PracticeMap {
    PRACTICE_MAP_DEMO = 0, // maps/demo.vxl
    PRACTICE_MAP_GENERATED = 1,
    PRACTICE_MAP_FILE = 2,
};

struct PracticeSetup {
    PracticeMap map;
    uint32_t seed;                  // of the generated map
    char path[PRACTICE_PATH_CHARS]; // the map file (PRACTICE_MAP_FILE)
    int bots_per_team;              // 0 to PRACTICE_MAX_BOTS_PER_TEAM
    int skill;                      // 0 easy, 1 normal, 2 hard
    int game_mode;                  // 0 capture the flag, 1 territory control
};

// What the screen asks of the program, which owns the server (the app sets these at start-up; the
// screen refuses to start without them).
struct PracticeHooks {
    // Starts the server on a free loopback port: true with its gsp:// address, false with a reason
    // a player can read (nothing is left running then).
    bool (*start)(const PracticeSetup& setup, char* address, size_t address_size, char* reason,
                  size_t reason_size);
};
extern PracticeHooks practice_hooks;

// The default setup, as the screen shows it first: the demo map, 4 bots a team, normal, capture
// the flag.
PracticeSetup practice_default_setup();
// Why the file of a map choice is refused before anything starts ("" when it is acceptable): not a
// name ending in .vxl, or a name that leaves maps/.
const char* practice_file_refusal(const char* name);
