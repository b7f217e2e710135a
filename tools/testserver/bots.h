// Scripted players. Bot k has the player id TESTSERVER_FIRST_BOT_ID + k and the player record
// bot_players[k], which the match treats like a connection's. Calls from other threads (the
// testserver_bot_* functions and the console's command lines) are queued and carried out here, on
// the service thread, in order.
//
// A bot's life: it joins, spawns at the start of its path, walks the path at the client's own pace
// with its height following the ground, and dies and respawns on command or by hits. What it does on
// each step is decided in one place (the walk today), where aim, sight and path search come in as
// the bots grow a mind of their own.
#pragma once

#include "server_common.h"

#include <enet/enet.h>

// Empties the roster and the command queue; called at start before the service thread runs.
void bots_reset(TestServer* s);
// Carries out the queued commands, respawns those whose time came and steps the walks.
void bots_service(TestServer* s);
// Frees the playing bots' paths and the path search memory; called when the server stops.
void bots_free(TestServer* s);
// Every living bot, told to a newcomer as any player in the game is.
void bots_describe(TestServer* s, ENetPeer* to);
// The match killed the bot: the clients dropped its keys, and it respawns after the respawn time.
void bots_killed(TestServer* s, int id);
// A new round: every bot in the game spawns again at the start of its path.
void bots_round_start(TestServer* s);
