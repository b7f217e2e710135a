// The server browser's two helpers: the ping thread, which sends "HELLO" to every listed server
// and times the "HI" back, and the LAN thread, which sends "HELLOLAN" to the LAN address on the
// ports 32882..32891 and turns every JSON answer into a list entry.
#pragma once

#include "base/hashmap.h"

#include <cstddef>
#include <cstdint>

struct ServerEntry {
    int players_current; // negative: shown as "-"
    int players_max;
    char name[32];
    char map[21];
    char game_mode[8];
    int ping; // ms; -1 not measured yet
    char identifier[32];
    char country[4]; // "LAN" for servers found on the local network
};

// How a thread reports: a LAN server as (entry, seconds since the query, null); a ping as
// (null, round trip in seconds, identifier).
using ServerListResult = void (*)(const ServerEntry* entry, float seconds, const char* identifier);

struct PingTarget {
    uint32_t host; // IPv4, network byte order (first octet in the lowest byte)
    uint16_t port;
    char host_name[64]; // a server listed by name: resolved on the ping thread, host 0 until then
    char identifier[64];
    double sent; // seconds of the thread's clock
};
using PingTargets = HashMap<uint64_t, PingTarget>;

constexpr int LAN_PORT_FIRST = 32882;
constexpr int LAN_PORT_LAST = 32891;

// A LAN server's answer: a JSON object whose "name", "game_mode", "map", "players_current" and
// "players_max" fill the entry (everything else zero). False when the datagram is no JSON object.
bool lan_parse_reply(const char* data, size_t length, ServerEntry* out);
// A ping answer: "HI" with its terminator, compared over at most the first three bytes.
bool ping_reply_is_hi(const char* data, size_t length);

// Creates the two sockets and starts the threads (ENet must be initialised). False when a socket
// cannot be made; the browser then lists no pings and no LAN servers.
bool ping_start();
// Asks both threads to end and waits for them (a window under way is left at once).
void ping_stop();
// A fresh, empty target set for ping_request.
PingTargets* ping_targets_create();
// Adds a server (numeric IPv4 text or a host name, port) to the set. A name is looked up on the
// ping thread, never on the caller's; one that does not resolve gets no ping. False for a port
// out of range or an empty or overlong host.
bool ping_targets_add(PingTargets* targets, const char* host, int port, const char* identifier);
// Queues a ping of every target; the thread owns and frees the set.
void ping_request(PingTargets* targets, ServerListResult result);
// Queues one LAN query to lan_address (numeric IPv4).
void lan_request(const char* lan_address, ServerListResult result);
// Drops the requests still waiting in both queues.
void ping_drop_pending();
// The lengths of the answer windows: three ping tries of ping_window seconds, one LAN window of
// lan_window seconds (2.5 and 8 unless a test shortens them).
void ping_set_windows(double ping_window, double lan_window);
