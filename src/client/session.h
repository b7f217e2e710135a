// What the client holds lives for the program, for a connection to one server, or for one map (a
// game: from a map start, or a map file opened, to the next map or the end of the connection).
// Each module keeps its records and their start values; these two resets are the only place where
// a connection's or a map's records are given back, so that nothing of one game reaches the next:
// not the players' teams, weapons and tools, the objectives and the capture bar, the grenades,
// particles, tracers and damage marks, the falling structures and the collapse fills, the local
// tool, shot and drag state, nor what the server was told of the keys, buttons and tool.
// Main thread only.
#pragma once

// A new map from the same server: every per-map record takes its start value (the players' names,
// teams and weapons stay with the connection). Called on a map start.
void session_reset_map();
// A new connection, the end of one, or a map file opened instead: the per-connection records (the
// team names, game mode, menus and fog of the last server, its players' names, teams and weapons)
// and then every per-map record.
void session_reset_connection();
