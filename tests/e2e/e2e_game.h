// Helpers for whole-program tests against the test server: the demo map served, the program started
// on the server's address, a player joined into the first-person view, and waits on what the server
// received.
#pragma once

#include "e2e/e2e_util.h"
#include "server_lib.h"

#include <cstdint>
#include <string>
#include <vector>

namespace e2e {

// The server's address as the program takes it: "gsp://127.0.0.1:PORT".
std::string server_address(const TestServer* server);

// Points the options at the folder's demo map (named "demo"), whose bytes *map keeps; false when
// the folder has none.
bool serve_demo_map(const GameDir& dir, std::string* map, TestServerOptions* options);

// Writes an OpenAL configuration into the folder that records the program's sound into
// dir/sound.wav (16-bit mono, 44.1 kHz) instead of playing it; the environment entry that makes the
// program read it.
std::string capture_sound(const GameDir& dir);

// Where the sample data of a capture's bytes starts: after the "data" tag and its length.
size_t wav_data_start(const std::string& wav);
// Largest sample magnitude of the capture's 16-bit PCM data between two byte offsets of its data.
int wav_peak(const std::string& wav, size_t from, size_t to);
// Waits (bounded by `timeout`) until the last `seconds` of dir/sound.wav hold no sample above
// `level`: whatever played before has died away. The capture's bytes at that moment (the data's
// end marks where a sound to come starts), or "" when it never got quiet.
std::string wait_quiet_capture(const GameDir& dir, double seconds, int level, double timeout = 20);

// Starts the program with the server's address on its command line and waits (bounded) until it
// reports the connection made and shows its window. False with the reason in *why otherwise.
bool start_client(const GameDir& dir, const TestServer* server, const std::vector<std::string>& env, Process* client,
                  std::string* window, std::string* why);

// Joins the game on the team menu that follows the map: team key "1", then weapon_key ("1" rifle,
// "2" SMG, "3" shotgun), each once the program has handled the key before. Then waits until the
// server has the player and the first-person view has come to rest (the spawn, the fall to the
// ground, the chunks around meshed). False with the reason in *why otherwise.
bool join_game(const GameDir& dir, TestServer* server, const Process& client, const std::string& window,
               const std::string& weapon_key, std::string* why);

// Polls (bounded) until the last message with this id that the server received has the payload byte
// at offset.
bool wait_last_byte(TestServer* server, uint8_t id, size_t offset, uint8_t value, double seconds);

} // namespace e2e
