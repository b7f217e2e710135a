// The glue between the transport and the game: fills the network module's and the map transfer's
// hooks with what the game, world, render and screen modules do at the connection's moments (the
// local player's periodic sends, the frame's chunk work, the server browser and a notice when the
// server goes, the player table and camera on a map start, the game state and the map when the
// transfer ends; the recorder's moments; a replay's clock, viewer, reset and quiet catching up). The receive handlers themselves are registered by the app (handlers_register
// through network_set_handlers). Main thread only.
#pragma once

// Fills network_hooks and map_transfer_hooks and forgets what any server was told. Once at
// start-up; may be called again (tests).
void client_init();

// Forgets what the server was told (keys, fire buttons, tool, position, orientation), so that the
// next periodic send tells all of it. Part of the per-map reset (client/session).
void client_sent_state_reset();

// The periodic sends of the local player (keys, fire buttons, held tool, position at most once a
// second, orientation at most 120 times a second), each only when it differs from what this server
// was told last. Called by network_update while joined.
void client_send_local_state();

// The slot of the viewer of a recording: a spectator who is none of the recorded players.
constexpr int CLIENT_REPLAY_VIEWER_SLOT = 255;

// A replay's seek back starts here: the connection's and the map's records (client/session), and
// the message log, the notice and the map transfer as well. The map itself stays until the next one
// replaces it.
void client_game_reset();
