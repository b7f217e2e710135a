// A small game server of our own on 127.0.0.1, for tests and for playing alone on loopback. It speaks
// the client's protocol through the packet catalogue: on every connection it sends the map (announce,
// zlib chunks, state data), answers a join with a spawn, applies and echoes block edits, relays chat,
// and sends player snapshots at 10 Hz. Options let a test make it misbehave on purpose (refuse a
// protocol version, kick, cut or spoil the map stream, send extra raw messages, or one of the hostile
// kinds: floods, random and truncated messages, a map bomb, a cut transfer, silence).
//
// Scripted players (bots) join a team, walk a closed path over the map and, on command, crouch,
// switch tools or weapons, chat, die and respawn. Every client sees them exactly as it sees a real
// player: the server describes them with the same messages through the same code. They live on the
// service thread (no threads of their own) and end with the server.
//
// The match follows the rules of common servers of the protocol: capture the flag (or territory
// control, taken by presence), a capture limit that ends the round, respawns after a respawn time,
// damage by weapon and body part, and grenade blasts. What clients send is checked before it is
// applied: block edits within reach and with blocks in hand, grenade blasts only where that player's
// grenade went off, hits only from a plausible distance and along a clear line; anything else is
// refused and dropped. Every match event (kills, spawns, the intel, captures, rounds, territories,
// refusals) is one line of the match log, which begins with the event's word.
//
// The server runs on a background thread of its own, started by testserver_start and ended by
// testserver_stop; every other function may be called from any thread while it runs. Everything the
// client sends is kept in a decoded log, and connects and disconnects in an event list, so a test
// can wait for a message and then look at it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <thread>

#include "base/list.h"
#include "bot_brain.h"
#include "voxelmap/voxelmap.h"

constexpr uint16_t TESTSERVER_DEFAULT_PORT = 32887;
// How far from the map's centre the teams spawn: beside each other for tests, or a field apart for a
// match to play (beyond the bots' 128 blocks of sight, so that a match starts with a walk).
constexpr int TESTSERVER_TEAM_OFFSET_NEAR = 8;
constexpr int TESTSERVER_TEAM_OFFSET_MATCH = 96;
constexpr int TESTSERVER_MAX_PEERS = 32;
constexpr size_t TESTSERVER_CHUNK_BYTES = 8192;
constexpr int TESTSERVER_SNAPSHOT_HZ = 10;
// Payload bytes kept per logged message; client messages are far shorter (a chat line is at most 131).
constexpr size_t TESTSERVER_LOG_PAYLOAD = 512;
constexpr size_t TESTSERVER_LOG_TEXT = 320;

enum TestServerMode {
    TESTSERVER_MODE_CTF = 0, // capture the flag
    TESTSERVER_MODE_TC = 1,  // territory control
};
constexpr int TESTSERVER_TERRITORIES = 5;

enum TestServerMapStream {
    TESTSERVER_MAP_INTACT = 0,
    TESTSERVER_MAP_CORRUPT = 1,   // the whole stream is sent, with bytes in its middle spoiled
    TESTSERVER_MAP_TRUNCATED = 2, // the whole size is announced, only the first half is sent
};

// A server that misbehaves on purpose, to prove the client survives what a server can send. Each kind
// starts on every connection; the floods and the random kinds run for `hostile_seconds` after the
// state data.
enum TestServerHostile {
    TESTSERVER_HOSTILE_NONE = 0,
    // Random payloads of every id, in rounds over all 256 ids; at the end a random map start and a
    // random state data, which cannot make a map.
    TESTSERVER_HOSTILE_RANDOM,
    // Every id cut short at every length below what its layout needs (the state data last, so the
    // client has seen every other id first).
    TESTSERVER_HOSTILE_TRUNCATED,
    // Player messages of every kind that name player slots nobody holds.
    TESTSERVER_HOSTILE_EMPTY_SLOTS,
    // Chat lines of every type, as long as a message can be, thousands a second.
    TESTSERVER_HOSTILE_CHAT_FLOOD,
    // Block edits and build lines all over the map, thousands a second.
    TESTSERVER_HOSTILE_WORLD_FLOOD,
    // A valid zlib stream that inflates to more than the largest map can be.
    TESTSERVER_HOSTILE_INFLATE_BOMB,
    // A map start that announces 4 GiB of stream, followed by the real, small map.
    TESTSERVER_HOSTILE_HUGE_START,
    // Half the map, slowly, then a disconnect ("Server shutdown") before the state data.
    TESTSERVER_HOSTILE_CUT_TRANSFER,
    // Accepts the connection and never sends a message.
    TESTSERVER_HOSTILE_SILENT,
    TESTSERVER_HOSTILE_KIND_COUNT,
};
// "random|truncated|..." in the order above, for a command line's help.
extern const char* const TESTSERVER_HOSTILE_KINDS;
// The name of a kind ("" for none); parsing takes exactly those names.
const char* testserver_hostile_name(TestServerHostile kind);
bool testserver_hostile_parse(const char* text, TestServerHostile* out);
// Messages a second of the floods and the random kinds.
constexpr int TESTSERVER_HOSTILE_RATE = 2000;
// The cut transfer sends its half of the map over this long after the connect, then disconnects.
constexpr double TESTSERVER_CUT_SECONDS = 2.0;

// One raw message to send: the id byte followed by the payload.
struct TestServerRaw {
    const uint8_t* data;
    size_t length;
};

struct TestServerOptions {
    // VXL bytes of a 512 x 512 x 64 map (copied at start); nullptr gives the flat map of the store.
    const uint8_t* map_data = nullptr;
    size_t map_length = 0;
    const char* map_name = "testmap"; // sent in the long PacketMapStart
    uint16_t port = 0;                // 0: the system picks a free port (testserver_port tells it)

    // Disconnect a client that connects with protocol version 3, with code 3.
    bool refuse_protocol_3 = false;
    // The 4-byte PacketMapStart (size only, no CRC and name).
    bool short_map_start = false;
    TestServerMapStream map_stream = TESTSERVER_MAP_INTACT;
    // Seconds over which each client's map chunks are spread evenly, for a slow link on which the
    // loading screen can be watched; 0 sends the whole map at once. The state data follows the last
    // chunk.
    double map_send_seconds = 0;
    // Raw messages sent to each client right after its PacketStateData, in order (copied at start).
    const TestServerRaw* script = nullptr;
    int script_count = 0;

    // Kick each client this many seconds after its PacketStateData went out; negative: never.
    double kick_after_map_seconds = -1;
    uint32_t kick_code = 10;           // disconnect code of that kick
    const char* kick_reason = nullptr; // when set: sent first as a type-2 chat from player 255

    // Fog colour of the state data, red, green, blue.
    uint8_t fog_red = 128, fog_green = 180, fog_blue = 255;

    // When set, every connect, disconnect and client message is printed here as it happens.
    FILE* echo = nullptr;

    // Scripted players added at start (testserver_add_bots).
    int bots = 0;
    // Bots added by testserver_add_bots play the match (TestServerBotOptions::plays) at this skill;
    // their choices follow from bot_seed, so the same seed gives the same match.
    bool bots_play = false;
    BotSkill bot_skill = BOT_SKILL_NORMAL;
    uint64_t bot_seed = 1;

    // The match.
    TestServerMode mode = TESTSERVER_MODE_CTF;
    double respawn_seconds = 5; // from a death to the next spawn (at most 255)
    int capture_limit = 10;     // captures that win a round of capture the flag (1..255)
    // Blocks from the map's centre to each team's spawn and base, along x. Close together suits the
    // tests, which want both teams in view at once; a match to play wants the bases a walk apart.
    int team_offset = TESTSERVER_TEAM_OFFSET_NEAR;
    // Seconds one player standing alone on a territory takes to win it for the team; two take half.
    double territory_seconds = 20;

    TestServerHostile hostile = TESTSERVER_HOSTILE_NONE;
    double hostile_seconds = 3; // how long the floods and the random kinds go on

    // A recording (demo file bytes, copied at start) that every client that connects watches as a
    // spectator from its start, at the recorded pace, instead of the server's own game. A file that
    // is no recording stops the start.
    const uint8_t* replay_data = nullptr;
    size_t replay_length = 0;
    uint64_t hostile_seed = 1; // the random kinds' sequence, the same for the same seed
};

// Bots take player ids from 32 up, where no connection's slot can be.
constexpr int TESTSERVER_MAX_BOTS = 32;
constexpr int TESTSERVER_FIRST_BOT_ID = TESTSERVER_MAX_PEERS;
constexpr int TESTSERVER_BOT_PATH_POINTS = 8;
// A bot's pace follows the client's movement step, so that the clients' own prediction between two
// snapshots agrees with where the bot is: walking settles at 0.25 blocks per 1/32 s (8 blocks a
// second), crouching at 0.075 (2.4 blocks a second).
constexpr float TESTSERVER_BOT_WALK_SPEED = 8.0f;
constexpr float TESTSERVER_BOT_CROUCH_SPEED = 2.4f;
constexpr int TESTSERVER_BOT_HZ = 30; // bot steps per second
constexpr uint8_t TESTSERVER_BOT_RESPAWN_SECONDS = 5;

struct TestServerBotOptions {
    const char* name = nullptr; // nullptr: "Bot<n>", n counting from 1 with the bot ids
    uint8_t team = 0;           // 0, 1, or 255 for a spectator
    uint8_t weapon = 0;         // 0 rifle, 1 SMG, 2 shotgun
    // Corners of a closed path in wire x, y, walked from the first to the last and back to the
    // first; the height follows the ground. With fewer than two, a square around the team's spawn.
    int path_count = 0;
    float path[TESTSERVER_BOT_PATH_POINTS][2] = {};
    // A bot that plays goes for the enemy base over the map, fights the enemies it sees with its
    // weapon and grenades, and digs where no way leads on; the path above is not walked then.
    bool plays = false;
    BotSkill skill = BOT_SKILL_NORMAL;
    // A column it walks to instead of the bases (and stays at), when set.
    bool has_goal = false;
    float goal[2] = {};
};

// The service thread's view of one bot. `used` and `plan` are set under the server's lock by
// testserver_add_bot; everything else belongs to the service thread.
struct TestServerBot {
    bool used;
    TestServerBotOptions plan; // its name points at `name`
    char name[17];
    bool joined; // the join was carried out
    bool crouched;
    uint8_t keys_sent;                    // the key bits the clients were last told
    int leg;                              // walking from path[leg] to path[leg + 1]
    float along;                          // blocks walked along that leg
    int ground_x, ground_y, ground_depth; // the column last measured, and its top solid voxel
    double respawn_at;                    // after a death: when it spawns again; 0 none
    // A playing bot's state (service thread).
    BotMind mind;
    uint64_t rng;
    BotPath* path;       // its way to the goal (allocated at the join, freed at the stop)
    bool has_path;
    int floor;           // depth of the block under its feet
    float goal[2];       // the column it last planned for
    double next_plan;    // when the way is planned again at the latest
    double progress_at;  // when it last came a block nearer its next column
    float progress_left; // the distance left then
    int failed_plans;    // plans in a row that found no way
    double next_dig;     // no dig before then
    uint8_t fire_sent;   // the fire bits the clients were last told
    bool placed;       // stands still at place_z (wire depth of the eye) instead of on the ground
    float place_z;
};

enum TestServerBotAction {
    TESTSERVER_BOT_JOIN = 1,
    TESTSERVER_BOT_CROUCH,
    TESTSERVER_BOT_STAND,
    TESTSERVER_BOT_TOOL,
    TESTSERVER_BOT_WEAPON,
    TESTSERVER_BOT_CHAT,
    TESTSERVER_BOT_KILL,
    TESTSERVER_BOT_RESPAWN,
    TESTSERVER_BOT_PLACE,
};

// A bot command handed to the service thread.
struct TestServerBotCommand {
    int id; // player id
    TestServerBotAction action;
    int value;   // tool, weapon, chat type, killer id
    int value2;  // kill type
    float at[3]; // place: wire x, y and eye depth
    char text[256];
};

enum TestServerEventKind {
    TESTSERVER_EVENT_CONNECT = 1,
    TESTSERVER_EVENT_DISCONNECT = 2, // the client left or timed out
    TESTSERVER_EVENT_KICK = 3,       // the server disconnected the client (refusal, kick, shutdown)
};

struct TestServerEvent {
    double time; // seconds since testserver_start
    TestServerEventKind kind;
    int peer;      // connection slot, which is also the player id handed out
    uint32_t data; // connect: protocol version; disconnect: ENet's data; kick: the code sent
};

// One message as the client sent it.
struct TestServerMessage {
    double time; // seconds since testserver_start
    int peer;
    uint8_t id;
    size_t length; // full payload length
    size_t stored; // payload bytes kept below (at most TESTSERVER_LOG_PAYLOAD)
    uint8_t payload[TESTSERVER_LOG_PAYLOAD];
    char text[TESTSERVER_LOG_TEXT]; // decoded rendering, for failure messages and the console
};

// What the server knows of one connection; the player id is the slot index.
struct TestServerPeer {
    void* enet_peer; // ENetPeer*, nullptr for a free slot
    uint32_t version;
    bool joined;
    bool alive;
    uint8_t team, weapon, tool;
    uint8_t color_blue, color_green, color_red;
    char name[17];
    float x, y, z;          // wire axes
    float ox, oy, oz;       // wire axes
    double state_sent_time; // when PacketStateData went out; < 0 before
    bool kicked;            // a kick is under way
    uint8_t keys;           // the key bits last reported
    uint8_t fire;           // the fire bits last reported: hits count only with the primary bit
    int hp;                 // health, 100 at a spawn; written under the server's lock
    // The match's view of the player (service thread only).
    double respawn_at;     // dead with a respawn due then; 0 none
    int blocks;            // blocks in hand, 50 at a spawn
    int grenades;          // grenades in hand, 3 at a spawn
    bool map_pending;      // a slow map transfer is under way (service thread only)
    size_t map_sent;       // stream bytes of it sent so far
    double map_start_time; // when it began
    // The hostile kinds' progress on this connection (service thread only).
    double connect_time;
    uint64_t rng;
    double hostile_sent;   // messages sent so far by the flood
    int round_id;          // the id the current round has reached
    int round_cut;         // the truncation length reached within that id
    size_t stream_at;      // cut transfer: stream bytes sent
    bool hostile_finished; // the kind's last message went out
};

// A grenade a client threw, flying on the server's map until its fuse ends (wire axes).
struct TestServerGrenade {
    int thrower; // player id
    double explode_time;
    float x, y, z;
    float vx, vy, vz; // blocks per 1/32 s
};
constexpr int TESTSERVER_MAX_GRENADES = 64;

// Where a player's grenade went off lately: the one place that player's own blast report is taken.
struct TestServerBlast {
    int thrower;
    int x, y, z; // the block at the centre
    double time;
};
constexpr int TESTSERVER_MAX_BLASTS = 64;
constexpr double TESTSERVER_BLAST_REPORT_SECONDS = 3;

// One line of the match log, for example "kill 33 0 headshot".
struct TestServerMatchLine {
    double time; // seconds since testserver_start
    char text[160];
};

struct TestServerIntel {
    float home[3]; // where it rests at the start of a round and after a return
    float at[3];   // where it lies when nobody carries it
    int carrier;   // player id, -1 nobody
};

struct TestServerTerritory {
    float x, y, z;
    uint8_t team;       // owner: 0, 1, or 2 for nobody
    uint8_t first_team; // its owner at the start of a round
    int capturing;      // the team whose presence is taking it, -1 none
    float progress;     // 0..1 toward that team
    int8_t rate_sent;   // the rate the clients were last told
};

// A kill asked for by testserver_kill.
struct TestServerKillCommand {
    int victim, killer;
    uint8_t kill_type;
};

// The match's state (service thread only; the log lines under the server's lock).
struct TestServerMatch {
    int score[2];
    int round; // rounds finished
    TestServerIntel intel[2];
    float base[2][3];
    int territory_count;
    TestServerTerritory territories[TESTSERVER_TERRITORIES];
    TestServerBlast blasts[TESTSERVER_MAX_BLASTS];
    int blast_count;
    double last_touch; // when touches and presence were last looked at
    List<TestServerMatchLine> lines;
};

struct TestServerOutgoing {
    int peer; // -1: every connected peer
    uint8_t* data;
    size_t length;
    bool kick; // a kick instead of a message
    uint32_t kick_code;
    char reason[64]; // empty: no reason text
};

struct TestServer {
    TestServerOptions options;
    uint16_t port = 0;
    bool running = false; // a default-constructed record counts as stopped
    void* host = nullptr; // ENetHost*, owned by the service thread once started
    std::thread thread;
    std::mutex lock;                 // guards everything below
    std::condition_variable changed; // signalled on every logged message and event
    bool stop_requested = false;
    double start_clock;

    VoxelMap map;       // the server's copy, kept up to date with the edits it accepted
    uint8_t* map_bytes; // the VXL bytes it started from
    size_t map_length;
    uint8_t* stream;            // the zlib stream (spoiled when the options ask for it, a bomb for that kind)
    size_t stream_length;       // announced in PacketMapStart
    size_t stream_sent;         // sent in chunks: less than announced for a truncated stream
    uint32_t map_crc;           // CRC-32 of map_bytes
    List<TestServerRaw> script; // owned copies
    std::atomic<size_t> hostile_messages{0}; // messages the hostile kind sent, over all connections

    TestServerPeer peers[TESTSERVER_MAX_PEERS];
    List<TestServerMessage> log;
    List<TestServerEvent> events;
    List<TestServerOutgoing> outgoing; // handed to the service thread
    int id_counts[256];                // messages received per id, also beyond the kept log
    double last_snapshot;
    char map_name[64]; // the options' texts, copied
    char kick_reason[64];

    // Bot k has the player id TESTSERVER_FIRST_BOT_ID + k; its player record is bot_players[k].
    TestServerBot bots[TESTSERVER_MAX_BOTS];
    TestServerPeer bot_players[TESTSERVER_MAX_BOTS];
    List<TestServerBotCommand> bot_commands; // handed to the service thread
    double last_bot_step;
    BotPathWork path_work; // the bots' path search memory (allocated with the first playing bot)

    TestServerGrenade grenades[TESTSERVER_MAX_GRENADES]; // service thread only
    int grenade_count = 0;
    int refused_hits = 0; // written under `lock`
    double last_grenade_step = 0;

    TestServerMatch match;
    List<TestServerKillCommand> kill_commands; // handed to the service thread
    // The recording served to every client (options.replay_data), nullptr when none; and the
    // player id its viewers are given, one no recorded player has.
    struct Demo* replay = nullptr;
    uint8_t replay_viewer_id = 31;
    // Per connection slot: the first message of the recording not sent to it yet (service thread only).
    size_t replay_next[TESTSERVER_MAX_PEERS] = {};
};

// Loads the map, opens the ENet host on 127.0.0.1 and starts the service thread. Returns false (the
// server stays stopped, the reason logged) when the map is not 512 x 512 x 64 VXL or the port is taken.
bool testserver_start(TestServer* server, const TestServerOptions& options);
// Disconnects every client with code 5 ("Server shutdown"), ends the thread, closes the host and
// frees everything. Safe to call twice and on a server that never started.
void testserver_stop(TestServer* server);
uint16_t testserver_port(const TestServer* server);

// Messages the hostile kind has sent so far, over all connections.
size_t testserver_hostile_messages(TestServer* server);

// CRC-32 of the map as announced, and the number of stream bytes a client receives in chunks.
uint32_t testserver_map_crc(const TestServer* server);
size_t testserver_map_stream_bytes(const TestServer* server);

// Queue a raw message (id byte + payload) for one player id, or for everyone with peer = -1.
void testserver_send(TestServer* server, int peer, const uint8_t* message, size_t length);
// Kick one player id (-1: everyone) with a disconnect code; with a reason text, the reason goes
// first as a type-2 chat from player 255 so the client shows it instead of the code's text.
void testserver_kick(TestServer* server, int peer, uint32_t code, const char* reason = nullptr);

// True once the client has sent at least count messages with this id; waits at most timeout_seconds.
bool testserver_wait_for(TestServer* server, uint8_t packet_id, double timeout_seconds);
bool testserver_wait_for_count(TestServer* server, uint8_t packet_id, int count, double timeout_seconds);
int testserver_count(TestServer* server, uint8_t packet_id);
// True once at least count events of the kind were recorded; waits at most timeout_seconds.
bool testserver_wait_event(TestServer* server, TestServerEventKind kind, int count, double timeout_seconds);

// Copies of the log and the events, taken under the lock. Index 0 is the oldest.
int testserver_log_count(TestServer* server);
bool testserver_log_get(TestServer* server, int index, TestServerMessage* out);
// The last message with this id; false when there is none.
bool testserver_log_last(TestServer* server, uint8_t packet_id, TestServerMessage* out);
int testserver_event_count(TestServer* server);
bool testserver_event_get(TestServer* server, int index, TestServerEvent* out);
// The whole log as text lines, one per message, for failure output.
void testserver_log_dump(TestServer* server, FILE* out);

// Copy of the server's own map solidity at a wire position (for checking applied edits).
bool testserver_is_solid(TestServer* server, int x, int y, int z);
// Where a player of the team (-1: spectators) is spawned, in wire axes: just above the top solid voxel
// of the land column nearest to a point `offset` blocks along x from the map centre, team 0 on the
// lower side (the water only when no land is near).
void testserver_spawn_point(const VoxelMap* map, int team, float* x, float* y, float* z,
                            int offset = TESTSERVER_TEAM_OFFSET_NEAR);

// ---- Bots -----------------------------------------------------------------------------------------
// The calls below may be made from any thread while the server runs; they hand the work to the
// service thread, which carries it out in the order given. They return false (and do nothing) for
// an id that is not a bot of this server and for values outside the protocol's ranges.

// Adds a bot that joins its team at once and starts walking its path. Returns its player id, or -1
// when the server is not running or every bot slot is taken.
int testserver_add_bot(TestServer* server, const TestServerBotOptions& options);
// Adds count bots with default names and paths, alternating between the teams. Returns how many
// were added.
int testserver_add_bots(TestServer* server, int count);
// Crouching slows the walk and lowers the bot by 0.9; the clients see the crouch bit of the key state.
bool testserver_bot_crouch(TestServer* server, int id, bool crouched);
bool testserver_bot_tool(TestServer* server, int id, uint8_t tool); // 0 spade, 1 block, 2 gun, 3 grenade
// A weapon change kills and respawns the bot, as for a real player.
bool testserver_bot_weapon(TestServer* server, int id, uint8_t weapon);
// Chat type 0 (everyone) or 1 (the bot's team), relayed like a real player's line.
bool testserver_bot_chat(TestServer* server, int id, const char* text, uint8_t chat_type = 0);
// The bot dies (killer_id -1: by its own hand; kill types as in PacketPlayerKilled, a fall by
// default) and stays dead, without walking, until respawned.
bool testserver_bot_kill(TestServer* server, int id, int killer_id = -1, uint8_t kill_type = 4);
// The bot spawns again at the start of its path.
bool testserver_bot_respawn(TestServer* server, int id);
// The bot stands still at (x, y, z) in wire axes, its eye at depth z: the coordinates the message
// log prints for a player's position. It stays there through deaths and respawns.
bool testserver_bot_place(TestServer* server, int id, float x, float y, float z);
// Hit reports refused because the shooter's latest fire state had no primary bit.
int testserver_refused_hits(TestServer* server);
// One command line of the program's console, for example "crouch 32" or "chat 33 hello there"; the
// commands are listed in TESTSERVER_BOT_COMMAND_HELP. reply receives what happened or what was
// wrong. Returns false for a line that was not carried out.
bool testserver_bot_command(TestServer* server, const char* line, char* reply, size_t capacity);
extern const char* const TESTSERVER_BOT_COMMAND_HELP;

// Health of a player id (a connection's or a bot's) as the server keeps it; -1 for an id nobody holds.
// Hit reports take it down by the shooter's weapon and the part hit, and a player reaching 0 is
// killed (PacketPlayerKilled to everyone) and, for a bot, respawned after its respawn time.
int testserver_player_hp(TestServer* server, int id);
// Damage a hit report does: by weapon (0 rifle, 1 SMG, 2 shotgun) and part (0 torso, 1 head,
// 2 arms, 3 legs, 4 spade); 0 for anything else.
int testserver_hit_damage(int weapon, int part);
// Damage of a grenade going off at `distance` blocks from a body's centre, with nothing solid
// between: 100 up to one block, falling evenly to 0 at TESTSERVER_GRENADE_RADIUS.
int testserver_grenade_damage(float distance);
constexpr float TESTSERVER_GRENADE_RADIUS = 5.0f;

// ---- The match log --------------------------------------------------------------------------------
// One line per match event, beginning with its word (also printed to the echo stream):
//   spawn ID X Y Z                      a player appeared (wire axes, the eye)
//   kill VICTIM KILLER CAUSE            CAUSE: weapon headshot spade grenade fall team_change
//                                       weapon_change
//   intel taken|dropped|returned ID TEAM [X Y Z]   TEAM is the intel's team; dropped gives where
//   capture ID TEAM SCORE0 SCORE1       ID brought the enemy intel home for TEAM
//   territory INDEX TEAM                a territory changed hands
//   round TEAM SCORE0 SCORE1            TEAM won the round; a new one begins
//   refused ID WHAT REASON              a client message that was dropped, and why
// True once at least count lines begin with prefix; waits at most timeout_seconds.
bool testserver_wait_match_line(TestServer* server, const char* prefix, int count, double timeout_seconds);
int testserver_match_line_count(TestServer* server, const char* prefix);
// The index-th line (0 the oldest) that begins with prefix; false when there are fewer.
// With `time`, also when it was logged (seconds since testserver_start, the clock of the message log).
bool testserver_match_line(TestServer* server, const char* prefix, int index, char* out, size_t capacity,
                           double* time = nullptr);
// The whole match log, for failure output.
void testserver_match_log_dump(TestServer* server, FILE* out);
// Kills a player (a connection's or a bot's) as the match kills: an intel it carries drops, everyone
// is told, and it respawns after the respawn time. Carried out on the service thread; false when the
// server is not running or the id or kill type is out of range.
bool testserver_kill(TestServer* server, int victim, int killer, uint8_t kill_type = 4);
// Where a team's intel rests at the start of a round, and where its base is (wire axes); false for
// a team other than 0 and 1.
bool testserver_intel_home(TestServer* server, int team, float out[3]);
bool testserver_base(TestServer* server, int team, float out[3]);
// A team's captures (or territories) in the running round.
int testserver_score(TestServer* server, int team);

// The decoded rendering of one client message, as stored in TestServerMessage::text.
void testserver_render(uint8_t id, const uint8_t* payload, size_t length, char* out, size_t capacity);
