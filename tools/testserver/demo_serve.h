// Serving a recording: with options.replay_data set, every client that connects is sent the
// recorded messages from the start, each when its time since the connection comes, as the
// recording tools of this format do. The state data of each map names the viewer's own id (one no
// recorded player has), which then spawns as a spectator; what the client sends is logged and has
// no effect on anything. Everything here runs on the service thread, apart from demo_serve_load.
#pragma once

#include "server_common.h"

// Parses options.replay_data into s->replay and picks the viewers' id. False, with the reason
// logged, when the bytes are no recording.
bool demo_serve_load(TestServer* s);
void demo_serve_free(TestServer* s);

// True when the server serves a recording: the new connection was set up to watch it.
bool demo_serve_take_connection(TestServer* s, int slot);
// True when the slot watches the recording (every connection does while one is served): its
// messages are only logged.
bool demo_serve_watching(const TestServer* s, int slot);
// Sends every watching connection the messages that have fallen due.
void demo_serve_service(TestServer* s);
