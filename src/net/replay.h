// Watching a recorded game (a demo file, net/demo): its messages are fed at their recorded times,
// scaled by the chosen speed, through packet_handlers, exactly as a live connection dispatches
// them; nothing is sent anywhere. Pausing, speed, skipping and seeking work on the replay's own
// clock. Seeking back starts over from the start of the map the target time lies in: the game's
// per-map state is reset (through the hooks) and the messages up to the target are fed at once, with
// sounds and effects off. A message the client cannot take, or a map that is no map, ends the replay
// with the reason. Main thread only.
#pragma once

#include "net/demo.h"

#include <cstddef>

// The playback speeds, slowest first; 1x is REPLAY_NORMAL_SPEED_INDEX.
constexpr float REPLAY_SPEEDS[] = {0.25f, 0.5f, 1.0f, 2.0f, 4.0f, 8.0f};
constexpr int REPLAY_SPEED_COUNT = 6;
constexpr int REPLAY_NORMAL_SPEED_INDEX = 2;
constexpr size_t REPLAY_REASON_SIZE = DEMO_REASON_SIZE + 64;

// What a replay needs from the layers above; client_init fills these. A null slot is skipped.
struct ReplayHooks {
    void (*begin)();                  // a replay starts: the viewer is a spectator on the replay clock
    void (*reset)();                  // every per-game record back to its start, before feeding again
    void (*quiet)(bool on);           // sounds and effects off (on) while catching up to a seek target
    void (*state_applied)();          // a map's state data was handled: the viewer is no player of it
    void (*end)(const char* failure); // the replay is over; failure is null when the viewer left
};
extern ReplayHooks replay_hooks;

// Loads and starts a file; false with the reason when the file is not a recording.
bool replay_open(const char* path, char* reason, size_t reason_size);
// Starts a parsed recording (taken over).
void replay_start(Demo&& demo, const char* name);
// Ends the replay (the viewer left); the hooks' end runs with no failure.
void replay_stop();
bool replay_active();

// Advances the replay clock by real_seconds times the speed (nothing while paused) and feeds every
// message that is due. At the end of the file the replay pauses on its last moment.
void replay_update(double real_seconds);
// Moves to t seconds from the start of the file (clamped to 0..length).
void replay_seek(double t);
void replay_skip(double seconds);
void replay_toggle_pause();
bool replay_paused();
// One step faster (+1) or slower (-1) within REPLAY_SPEEDS.
void replay_change_speed(int step);
float replay_speed();
// Seconds from the file's first message: where the replay is, and where the file ends.
double replay_position();
double replay_length();
// The maps of the file: how many, which one the replay is in (0-based), and where each starts.
int replay_map_count();
int replay_map_index();
double replay_map_start_time(int map);
// The file's name as it was opened.
const char* replay_name();
// Why the last replay ended early, "" when it was left or is still running.
const char* replay_failure();
// The clock the game reads while replaying: program time at the start plus the replay's position,
// carried on monotonically across seeks (a seek back does not turn the game's clock back).
float replay_clock();
// Messages fed since the replay started (tests and benchmarks follow the feeding by it).
size_t replay_messages_fed();
// Seconds the last seek took to catch up (wall clock); for the log and the benchmark.
double replay_last_seek_seconds();
