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

// Sets the match up for the map (intel, bases, territories) before the service thread runs; frees
// its log at the end.
void match_reset(TestServer* s);
void match_free(TestServer* s);
// Respawns whoever's time has come, and looks at who touches the intel, the bases and the
// territories.
void match_service(TestServer* s);

// A hit of a player (a connection's or a bot's) on another, by part (0 torso, 1 head, 2 arms,
// 3 legs, 4 spade): checked for the tool in hand, the range and a clear line, then applied by the
// shooter's weapon. A refused hit is logged. Bots' shots come here exactly as hit reports do.
bool match_hit(TestServer* s, int shooter, int target, uint8_t part);
// A grenade thrown by a player (a connection's or a bot's): checked (alive, grenades in hand, from
// where the thrower stands, a fuse of at most 3 s), told to the others and flown until it goes off.
// A refused throw is logged.
bool match_throw_grenade(TestServer* s, int thrower, const PacketGrenadeThrow& m);
// Takes damage off a player; at none left it dies by kill_type, the attacker counted as killer.
// (from_x, from_y) is where the damage came from, for the victim's indicator.
void match_damage(TestServer* s, int victim, int attacker, int damage, uint8_t kill_type, float from_x,
                  float from_y);
// The player dies: it drops an intel it carries, everyone is told, the kill is logged, and with
// respawn set it spawns again after the respawn time.
void match_kill(TestServer* s, int victim, int killer, uint8_t kill_type, bool respawn);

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
// What a bot does goes through the same checks and rules as a client's message of the same kind
// (its hits through match_hit): a grenade it threw (sent to every client and flown here), a block
// edit it made (applied and echoed). False, logged, when refused.
bool match_grenade_thrown(TestServer* s, int id, const PacketGrenadeThrow& m);
bool match_block_edit(TestServer* s, int id, const PacketBlockEdit& m);
// The player record of an id, a connection's or a bot's; nullptr for an id nobody holds.
TestServerPeer* match_player(TestServer* s, int id);

// A player who was in the game left: the others are told.
void match_player_gone(TestServer* s, int slot);
