// Recording the games the client plays into demo files (net/demo): every message the server sends,
// with its time since the connection was made. Files go to "demos/%Y-%m-%d_%H-%M-%S.demo" (an unused
// name); a new map starts a new file. The messages since the current map started are always kept, so
// a recording started in the middle of a game still begins with its map. Records are gathered in
// memory and written once a second and when the recording ends; a write that fails ends the
// recording with the reason on screen and leaves the game alone. Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr const char* RECORDER_FOLDER = "demos";
// Messages of one map the recorder keeps for a recording started later; past this the map's start
// is no longer held, and a recording started then waits for the next map.
constexpr size_t RECORDER_BACKLOG_MAX_BYTES = 64u << 20;

// What the recorder tells the player. The client layer fills these (client_init); unset: logged only.
struct RecorderHooks {
    void (*said)(const char* text);   // a recording started or was saved
    void (*failed)(const char* text); // a recording could not start or was cut off, and why
};
extern RecorderHooks recorder_hooks;

// The connection's moments, from the network hooks: made with a protocol version (the recording's
// clock starts; with the record_games setting on, recording starts), every message received (id
// byte first), and the connection's end (the file is finished).
void recorder_connection_opened(int protocol_version);
void recorder_message(const uint8_t* data, size_t length);
void recorder_connection_closed();
// Once a frame: writes what was gathered when a second has passed since the last write.
void recorder_tick();

// The record key: starts recording the connected game, or ends the recording under way.
void recorder_toggle();
// Starts recording (false, with the reason through the hooks, when there is no game to record).
bool recorder_start();
// Ends the recording under way and finishes its file.
void recorder_stop();
// A recording is under way (armed for the next map or writing a file): the HUD's "REC" mark.
bool recorder_active();
// The file being written, "" when none is open.
const char* recorder_path();
// Seconds of game time the clock uses; defaults to the network's clock hook.
extern float (*recorder_now)();
