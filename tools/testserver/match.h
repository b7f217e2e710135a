// The game the test server runs, and its rules: the server's copy of the map and the edits it
// accepts (block edits, build lines, collapse, grenades), who is in the game (spawns, team and weapon
// changes, leaving), damage and kills from hit reports, chat, the state data a newcomer gets and the
// snapshots everyone gets. A connection's player and a bot's go through the same calls, so every
// client sees them alike. Everything here runs on the service thread; the map is read and written
// under the server's lock, since tests read it from theirs.
#pragma once

#include "server_common.h"

#include "net/packets.h"

#include <enet/enet.h>

// The game's answer to one client message (already logged): its effect on the player and the map,
// and what the other clients are told.
void match_receive(TestServer* s, int slot, const uint8_t* data, size_t length);

// The state data after the map, the script's raw messages, and everyone already in the game.
void match_send_state(TestServer* s, int slot);
// One snapshot of every player in the game to everyone.
void match_send_snapshots(TestServer* s);
// Grenades fly and, when their fuse ends, blow up the blocks around them.
void match_grenades_service(TestServer* s);

// Tells every client that the player (a connection's or a bot's) is in the game at its position,
// with full health, the gun and no keys.
void match_announce_spawn(TestServer* s, int id, TestServerPeer& p);
void match_announce_kill(TestServer* s, int victim, int killer, uint8_t kill_type, uint8_t respawn_seconds);
// What a newcomer is told of a player already in the game.
void match_describe_player(ENetPeer* to, int id, const TestServerPeer& p);
// A chat line to everyone who has the game state, or only to the sender's team for team chat.
void match_relay_chat(TestServer* s, uint8_t sender_team, const PacketChat& m);
// What a bot does goes through the same rules as a client's message of the same kind: a hit its
// shot made (`shooter` the bot's id), a grenade it threw (sent to every client and flown here), a
// block edit it made (applied and echoed; false when refused).
void match_hit(TestServer* s, int shooter, const PacketHitReport& m);
void match_grenade_thrown(TestServer* s, const PacketGrenadeThrow& m);
bool match_block_edit(TestServer* s, int id, const PacketBlockEdit& m);
// The player record of an id, a connection's or a bot's; nullptr for an id nobody holds.
TestServerPeer* match_player(TestServer* s, int id);

// A player who was in the game left: the others are told.
void match_player_gone(TestServer* s, int slot);
