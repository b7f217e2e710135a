// The client's one connection to a game server over ENet: connecting by address, servicing once
// per frame, dispatching received messages by id, the periodic sends of the local player's state,
// the answers to the server's queries, traffic statistics and disconnect reasons. Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>

using PacketHandler = void (*)(const uint8_t* payload, size_t length);

struct NetStatsSample {
    int bytes_out;
    int bytes_in;
    int rtt_ms;
};

constexpr int NET_STATS_SAMPLES = 40;
constexpr int NETWORK_DEFAULT_PORT = 32887;
// Host names and dotted addresses longer than this are refused by the address parser.
constexpr int NETWORK_HOST_CHARS = 31;

extern bool network_connected;
extern bool network_joined;
extern PacketHandler packet_handlers[256];
extern char disconnect_reason[20];
extern NetStatsSample net_stats[NET_STATS_SAMPLES];

// What the layers above do at the connection's moments. This module only moves bytes; the client
// layer fills these (client_init) so that the game, the chunks and the screens follow. A null slot
// is skipped.
struct NetworkHooks {
    float (*now)();         // the program clock in seconds (statistics, send intervals); unset: 0
    void (*connecting)();   // a new server is being connected: forget what the last one was told
    void (*send_state)();   // after the received messages of a frame while joined: the player's sends
    void (*serviced)();     // at the end of every network_update that kept the server
    void (*disconnected)(); // the server ended the connection; its reason is shown right after
    void (*notice)(const char* text, uint32_t color, float seconds); // a failure the player must see
    void (*opened)(int protocol_version); // the server answered the connect: the connection is made
    void (*received)(const uint8_t* data, size_t length); // every message, id first, before its handler
    void (*closed)(); // a connection that was made has ended, whichever side ended it
};
extern NetworkHooks network_hooks;

// Creates the ENet host and builds packet_handlers with network_set_handlers(nullptr).
void network_init();
// Rebuilds packet_handlers: first the entries `fill` sets (the game's receive handlers, which the
// app registers from the client layer), then the ids this module owns (map transfer, echo, client
// info, extension list), and no handler for ids the client only sends or the protocol lacks.
void network_set_handlers(void (*fill)(PacketHandler* table));

// Starts a connection attempt to "gsp://host[:port]" (the host may be a bare number, lowest byte
// first) and returns at once; network_update carries it on, frame by frame: up to 2.5 s for the
// server to answer, then one second of handling its messages, with protocol 3 and then 4. False
// (nothing started) when the text has no address; an address is disconnected from first.
bool network_connect_start(const char* address);
// An attempt is under way; then network_connected is already set during its last second.
bool network_connecting();
// Drops the attempt under way (the user gave up); nothing is reported for it.
void network_connect_cancel();

// What became of the last attempt or connection, reported once: the call that returns an outcome
// other than NETWORK_OUTCOME_NONE forgets it. A later outcome replaces one not yet taken.
enum NetworkOutcome {
    NETWORK_OUTCOME_NONE,
    NETWORK_OUTCOME_CONNECTED,      // an attempt succeeded
    NETWORK_OUTCOME_CONNECT_FAILED, // an attempt failed; network_outcome_reason says why
    NETWORK_OUTCOME_DISCONNECTED,   // a connection ended without the user asking; reason as well
};
NetworkOutcome network_take_outcome();
// Why the last attempt failed or the last connection ended ("No response", "Kicked", ...).
const char* network_outcome_reason();
// "gsp://host:port" of the server of the last attempt (the current one while connected).
const char* network_server_address();

// Ends the connection (or the attempt under way) from this side because of what the server sent,
// with the reason the user is shown. Safe inside a receive handler.
void network_abort(const char* reason);

// The attempt of network_connect_start, waited for: 1 when connected. For tests and tools; the
// program itself never blocks its frame on the network.
int network_connect(const char* address);
// How long an attempt waits for the server's answer to the connect of each protocol version, in
// milliseconds: 2.5 s, or what was set here (0 or less sets 2.5 s again). For tests of a server
// that never answers, which need not wait the whole time.
void network_set_connect_wait_ms(int ms);
// Leaves the server: the disconnect goes out at once and its acknowledgement is awaited by the
// following network_update calls, for at most 3 s, so the frame never waits (network_leaving
// meanwhile). A new connection attempt ends a leave still under way.
void network_disconnect();
bool network_leaving();
// Seconds since the server last answered anything (ENet acknowledges its pings twice a second);
// 0 while not connected. The game shows "Connection interrupted" from 2 s on, and a time-out
// disconnect after such a silence is reported as "Connection timed out".
float network_silence_seconds();
// ENet's time-out bounds for the next connections (tests shorten them); 0 keeps ENet's own.
void network_set_peer_timeout(uint32_t minimum_ms, uint32_t maximum_ms);
// Services the host; 0 when the connection ended during this call.
int network_update();
// Sends id + payload reliably on channel 0; nothing while not connected.
void network_send(int id, const void* payload, int length);
// Sends a player's block colour (PacketBlockColor; rgb is R, G, B); nothing for an id outside 0..255.
void network_send_block_color(int player_id, const uint8_t rgb[3]);

// ---- Pieces of the above, open to tests and tools -------------------------------------------

struct NetAddress {
    char host[NETWORK_HOST_CHARS + 1]; // a name or dotted IPv4 address
    int port;
};
// The gsp scheme may stand anywhere in the text; without ":port" the port is NETWORK_DEFAULT_PORT;
// a host without '.' is one decimal number whose bytes, lowest first, are the dotted address.
// False (nothing logged) without the scheme; false with an ERROR line when the host part is longer
// than NETWORK_HOST_CHARS.
bool network_parse_address(const char* address, NetAddress* out);

// The text shown for the number ENet delivers with a disconnect; "Unknown" for codes without one.
const char* network_disconnect_reason_text(uint32_t code);

// One received message (id byte + payload) through packet_handlers, with the DEBUG line for a
// handled id and the ERROR line for an id without handler. An empty message is dropped unread.
void network_dispatch(const uint8_t* data, size_t length);
