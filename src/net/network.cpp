#include "net/network.h"

#include "base/log.h"
#include "net/maptransfer.h"
#include "net/packets.h"

#include <enet/enet.h>
#include <enet/time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <mutex>
#include <thread>

bool network_connected = false;
bool network_joined = false;
PacketHandler packet_handlers[256];
char disconnect_reason[20];
NetStatsSample net_stats[NET_STATS_SAMPLES];
NetworkHooks network_hooks;

namespace {

constexpr const char* SCHEME = "gsp://";
constexpr uint32_t NOTICE_RED = 0xFF;
constexpr enet_uint32 CONNECT_WAIT_MS = 2500;
enet_uint32 connect_wait_ms = CONNECT_WAIT_MS; // network_set_connect_wait_ms
constexpr enet_uint32 DISCONNECT_WAIT_MS = 3000;
constexpr enet_uint32 WRONG_PROTOCOL_CODE = 3;

ENetHost* client_host = nullptr;
ENetPeer* server_peer = nullptr;
float stats_clock = 0.0f;

// A leave under way: the disconnect is sent and its acknowledgement awaited over the next frames
// (network_update), so that a server that no longer answers never holds the frame.
struct Leaving {
    bool active;
    std::chrono::steady_clock::time_point deadline;
};
Leaving leaving;

// How long the server has said nothing at all (not even an acknowledgement of ENet's pings), as
// of the last network_update; 0 while not connected.
float server_silence = 0.0f;
// The ENet time-out bounds for new peers; 0 keeps ENet's own.
enet_uint32 timeout_minimum_ms = 0, timeout_maximum_ms = 0;
constexpr float SILENCE_TIMED_OUT_SECONDS = 2.0f;

void leaving_finish() {
    if (leaving.active && client_host && server_peer) enet_peer_reset(server_peer);
    leaving.active = false;
}

// Carries a leave on without waiting: its acknowledgement ends it, and so does the deadline.
void leaving_service() {
    if (!leaving.active || !client_host) {
        leaving.active = false;
        return;
    }
    ENetEvent event;
    while (enet_host_service(client_host, &event, 0) > 0) {
        if (event.type == ENET_EVENT_TYPE_DISCONNECT) {
            leaving.active = false;
            return;
        }
        if (event.type == ENET_EVENT_TYPE_RECEIVE) enet_packet_destroy(event.packet);
    }
    if (std::chrono::steady_clock::now() >= leaving.deadline) leaving_finish();
}

float clock_now() {
    return network_hooks.now ? network_hooks.now() : 0.0f;
}

void notice(const char* text, uint32_t color, float seconds) {
    if (network_hooks.notice) network_hooks.notice(text, color, seconds);
}

constexpr const char* REASON_TEXTS[20] = {
    "Banned",  "Connection limit", "Wrong protocol", "Server full", "Server shutdown",
    "Unknown", "Unknown",          "Unknown",        "Unknown",     "Kicked",
    "Unknown", "Unknown",          "Unknown",        "Unknown",     "Unknown",
    "Unknown", "Unknown",          "Unknown",        "Unknown",     "Invalid name",
};

// Every connection, and every version tried, goes out from a socket of its own. The peer of a new
// connection takes the slot of the last one, and until the server answers it accepts any datagram
// from the server's address: a disconnect the last server repeats because our acknowledgement was
// late, or its late answer to the version tried before, would end the new attempt at once.
bool renew_client_host() {
    if (leaving.active && client_host && server_peer) enet_peer_disconnect_now(server_peer, 0);
    leaving.active = false;
    ENetHost* fresh = enet_host_create(nullptr, 1, 1, 0, 0);
    if (!fresh) {
        log_error("Could not create the ENet client host");
        return false;
    }
    enet_host_compress_with_range_coder(fresh);
    if (client_host) enet_host_destroy(client_host);
    client_host = fresh;
    server_peer = nullptr;
    return true;
}

void stats_reset() {
    memset(net_stats, 0, sizeof net_stats);
}

// ---- Answers to the server's queries ---------------------------------------------------------

void read_PacketEchoRequest(const uint8_t* payload, size_t length) {
    PacketEchoRequest request;
    if (!packet_decode_EchoRequest(payload, length, &request)) return;
    network_send(PACKET_ECHO_REPLY, request.data, (int)request.length);
}

void read_PacketClientInfoRequest(const uint8_t*, size_t) {
    PacketClientInfo info;
    packet_client_info_make(&info);
    uint8_t out[4 + PACKET_SYSTEM_TEXT_CHARS];
    int n = packet_encode_ClientInfo(info, out, sizeof out);
    if (n >= 0) network_send(PACKET_CLIENT_INFO, out, n);
}

void read_PacketExtensionList(const uint8_t* payload, size_t length) {
    PacketExtensionList list;
    if (!packet_decode_ExtensionList(payload, length, &list)) {
        packet_warn_short(PACKET_EXTENSION_LIST, length);
        return;
    }
    if (list.count == 0) {
        log_info("Server does not support extensions");
    } else {
        log_info("Server supports the following extensions:");
        for (int i = 0; i < list.count; i++) {
            log_info("Extension 0x%02X of version %i", list.extensions[i].id, list.extensions[i].version);
            if (list.extensions[i].id >= 192) log_info("(which is packetless)");
        }
    }
    PacketExtensionList ours;
    packet_extension_list_make(&ours);
    uint8_t out[1 + 2 * 255];
    int n = packet_encode_ExtensionList(ours, out, sizeof out);
    if (n >= 0) network_send(PACKET_EXTENSION_LIST, out, n);
}

// ---- Events ----------------------------------------------------------------------------------

// ---- Connection attempts --------------------------------------------------------------------

// A host name looked up off the main thread, so that a slow lookup never freezes the window. The
// job is shared with its thread, which may outlive an attempt that was cancelled: it then only
// leaves its answer in a job nobody reads.
struct ResolveJob {
    std::mutex lock;
    bool done = false;
    bool ok = false;
    uint32_t host = 0;
};

std::shared_ptr<ResolveJob> resolve_start(const char* name) {
    auto job = std::make_shared<ResolveJob>();
    std::string host = name;
    std::thread([job, host] {
        ENetAddress address{};
        const bool ok = enet_address_set_host(&address, host.c_str()) == 0;
        std::lock_guard<std::mutex> guard(job->lock);
        job->ok = ok;
        job->host = address.host;
        job->done = true;
    }).detach();
    return job;
}

// One attempt, carried on by network_update: a host name's lookup, then the wait for the server's
// answer, then the second in which its first messages (map, state) are handled before the attempt
// counts as made.
struct Attempt {
    bool active;
    std::shared_ptr<ResolveJob> resolving; // the lookup under way
    bool resolved;                         // resolved_host holds the name's address
    uint32_t resolved_host;
    bool answered; // the connect event came: the last second runs
    NetAddress target;
    int version;
    int last_version;
    std::chrono::steady_clock::time_point deadline; // of the wait, then of the last second
};
Attempt attempt;

NetworkOutcome outcome = NETWORK_OUTCOME_NONE;
char outcome_reason[64];

void set_outcome(NetworkOutcome what, const char* reason) {
    outcome = what;
    snprintf(outcome_reason, sizeof outcome_reason, "%s", reason ? reason : "");
}

void no_response() {
    notice("No response", NOTICE_RED, 3.0f);
}

// Sends the connect of the attempt's current version; false with *reason when none went out.
bool attempt_begin(const char** reason) {
    attempt.answered = false;
    ENetAddress address{};
    if (attempt.resolved) {
        address.host = attempt.resolved_host;
    } else if (enet_address_set_host_ip(&address, attempt.target.host) != 0) {
        // A name: looked up on a thread; network_update goes on once it has the address.
        attempt.resolving = resolve_start(attempt.target.host);
        return true;
    }
    address.port = (enet_uint16)attempt.target.port;

    server_peer = renew_client_host()
                      ? enet_host_connect(client_host, &address, 1, (enet_uint32)attempt.version)
                      : nullptr;
    if (server_peer && timeout_minimum_ms) enet_peer_timeout(server_peer, 0, timeout_minimum_ms, timeout_maximum_ms);
    server_silence = 0.0f;
    network_joined = false;
    stats_reset();
    disconnect_reason[0] = 0;
    // A new server knows nothing of what the last one was told, and names its own teams.
    if (network_hooks.connecting) network_hooks.connecting();
    if (!server_peer) {
        *reason = "Could not start the connection";
        return false;
    }
    attempt.deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(connect_wait_ms);
    return true;
}

// The current version did not get through: the next one is tried, or the attempt has failed.
void attempt_fail(const char* reason) {
    network_connected = false;
    while (attempt.version < attempt.last_version) {
        attempt.version++;
        if (attempt_begin(&reason)) return;
    }
    attempt.active = false;
    set_outcome(NETWORK_OUTCOME_CONNECT_FAILED, reason);
}

// Takes the lookup's answer once it is there: the connect goes out, or the attempt fails.
void attempt_take_lookup() {
    bool done = false, ok = false;
    uint32_t host = 0;
    {
        std::lock_guard<std::mutex> guard(attempt.resolving->lock);
        done = attempt.resolving->done;
        ok = attempt.resolving->ok;
        host = attempt.resolving->host;
    }
    if (!done) return;
    attempt.resolving.reset();
    if (!ok) {
        log_error("Could not resolve host %s", attempt.target.host);
        no_response();
        attempt.active = false;
        set_outcome(NETWORK_OUTCOME_CONNECT_FAILED, "Unknown host");
        return;
    }
    attempt.resolved = true;
    attempt.resolved_host = host;
    const char* reason = nullptr;
    if (!attempt_begin(&reason)) attempt_fail(reason);
}

// Waits, without blocking, for the server's answer to the connect.
void attempt_wait_for_answer() {
    ENetEvent event;
    while (attempt.active && !attempt.answered && enet_host_service(client_host, &event, 0) > 0) {
        if (event.type == ENET_EVENT_TYPE_CONNECT) {
            attempt.answered = true;
            network_connected = true;
            if (network_hooks.opened) network_hooks.opened(attempt.version);
            map_transfer_expect();
            stats_clock = clock_now();
            attempt.deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
            return;
        }
        // Anything but the connect first is not a server of ours answering.
        if (event.type == ENET_EVENT_TYPE_RECEIVE && event.packet) enet_packet_destroy(event.packet);
        no_response();
        enet_peer_reset(server_peer);
        attempt_fail("No response");
    }
    if (attempt.active && !attempt.answered && std::chrono::steady_clock::now() >= attempt.deadline) {
        no_response();
        enet_peer_reset(server_peer);
        attempt_fail("No response");
    }
}

// Blocks until the attempt under way has ended; 1 when it made the connection.
int attempt_wait() {
    while (attempt.active) {
        network_update();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const NetworkOutcome result = network_take_outcome();
    if (result == NETWORK_OUTCOME_CONNECTED) return 1;
    network_connected = false;
    return 0;
}

// ---- Events ----------------------------------------------------------------------------------

void on_disconnect_event(const ENetEvent& event) {
    // Cleared first: entering the server list disconnects a connection it still sees as up.
    network_connected = false;
    if (network_hooks.closed) network_hooks.closed();
    network_joined = false;
    if (event.peer) event.peer->data = nullptr;
    // A transfer cut off here would leave the scene waiting for a map that never comes.
    map_transfer_reset();
    // ENet ends a connection whose server stopped answering with the same event and code 0 that a
    // server's own disconnect with code 0 brings; only a time-out follows seconds of silence.
    const bool timed_out = event.data == 0 && server_silence >= SILENCE_TIMED_OUT_SECONDS;
    server_silence = 0.0f;
    const char* reason = disconnect_reason[0] ? disconnect_reason
                         : timed_out          ? "Connection timed out"
                                              : network_disconnect_reason_text(event.data);
    char text[32]; // a reason of the table, or the server's own of at most 16 characters
    snprintf(text, sizeof text, "%s", reason);
    notice(text, NOTICE_RED, 10.0f);
    log_error("server disconnected! reason: %s", text);
    if (attempt.active) {
        // Refused in the attempt's last second. Only a protocol it does not speak is worth the
        // next version; any other reason (banned, full, ...) is the server's answer as it came.
        enet_peer_reset(server_peer);
        if (network_hooks.disconnected) network_hooks.disconnected();
        if (event.data == WRONG_PROTOCOL_CODE) {
            attempt_fail(text);
        } else {
            network_connected = false;
            attempt.active = false;
            set_outcome(NETWORK_OUTCOME_CONNECT_FAILED, text);
        }
        return;
    }
    set_outcome(NETWORK_OUTCOME_DISCONNECTED, text);
    if (network_hooks.disconnected) network_hooks.disconnected();
}

} // namespace

// ---- Set-up ------------------------------------------------------------------------------------

void network_init() {
    if (client_host) return;
    if (enet_initialize() != 0) {
        log_error("Could not initialise ENet");
        return;
    }
    client_host = enet_host_create(nullptr, 1, 1, 0, 0);
    if (!client_host) {
        log_error("Could not create the ENet client host");
        return;
    }
    enet_host_compress_with_range_coder(client_host);
    network_set_handlers(nullptr);
}

void network_set_handlers(void (*fill)(PacketHandler* table)) {
    memset(packet_handlers, 0, sizeof packet_handlers);
    if (fill) fill(packet_handlers);
    // The map transfer and the protocol answers belong to this side of the connection.
    packet_handlers[PACKET_STATE_DATA] = read_PacketStateData;
    packet_handlers[PACKET_MAP_START] = read_PacketMapStart;
    packet_handlers[PACKET_MAP_CHUNK] = read_PacketMapChunk;
    packet_handlers[PACKET_ECHO_REQUEST] = read_PacketEchoRequest;
    packet_handlers[PACKET_CLIENT_INFO_REQUEST] = read_PacketClientInfoRequest;
    packet_handlers[PACKET_EXTENSION_LIST] = read_PacketExtensionList;
    // Ids the client only sends, or that do not exist, must never reach a handler.
    for (int id : {29, 32, 34})
        packet_handlers[id] = nullptr;
    for (int id = 35; id < 256; id++)
        if (id != PACKET_EXTENSION_LIST && id != PACKET_PLAYER_STATS) packet_handlers[id] = nullptr;
}

// ---- Addresses ---------------------------------------------------------------------------------

bool network_parse_address(const char* address, NetAddress* out) {
    if (!address || !out) return false;
    const char* rest = strstr(address, SCHEME);
    if (!rest) return false;
    rest += strlen(SCHEME);

    const char* colon = strchr(rest, ':');
    size_t host_length = colon ? (size_t)(colon - rest) : strlen(rest);
    int port = NETWORK_DEFAULT_PORT;
    if (colon) port = (int)strtoul(colon + 1, nullptr, 10);
    if (host_length > (size_t)NETWORK_HOST_CHARS) {
        log_error("Host name too long (%zu characters, at most %i)", host_length, NETWORK_HOST_CHARS);
        return false;
    }

    char host[NETWORK_HOST_CHARS + 1];
    memcpy(host, rest, host_length);
    host[host_length] = 0;
    // Only digits without a dot are the one-number form; any other dotless text ("localhost") is a
    // name, not the number 0.
    const bool number = strspn(host, "0123456789") == host_length;
    if (!number) {
        memcpy(out->host, host, host_length + 1);
    } else {
        const uint32_t n = (uint32_t)strtoul(host, nullptr, 10);
        snprintf(out->host, sizeof out->host, "%i.%i.%i.%i", (int)(n & 255), (int)(n >> 8 & 255),
                 (int)(n >> 16 & 255), (int)(n >> 24));
    }
    out->port = port;
    return true;
}

const char* network_disconnect_reason_text(uint32_t code) {
    // Unsigned, so that code 0 wraps around and lands outside the table like every large code.
    const uint32_t index = code - 1u;
    return index < 20u ? REASON_TEXTS[index] : "Unknown";
}

// ---- Connecting and disconnecting --------------------------------------------------------------

bool network_connect_start(const char* address) {
    NetAddress target;
    if (!network_parse_address(address, &target)) return false;
    log_info("Connecting to %s at port %i", target.host, target.port);
    if (network_connected || attempt.active) network_disconnect();
    attempt = Attempt{};
    attempt.active = true;
    attempt.target = target;
    attempt.version = 3;
    attempt.last_version = 4;
    outcome = NETWORK_OUTCOME_NONE;
    if (!client_host) {
        attempt.active = false;
        set_outcome(NETWORK_OUTCOME_CONNECT_FAILED, "Networking is not available");
        return true;
    }
    const char* reason = nullptr;
    if (!attempt_begin(&reason)) attempt_fail(reason);
    return true;
}

bool network_connecting() {
    return attempt.active;
}

void network_connect_cancel() {
    if (!attempt.active) return;
    log_info("Connecting to %s at port %i cancelled", attempt.target.host, attempt.target.port);
    network_disconnect();
}

NetworkOutcome network_take_outcome() {
    const NetworkOutcome taken = outcome;
    outcome = NETWORK_OUTCOME_NONE;
    return taken;
}

const char* network_outcome_reason() {
    return outcome_reason;
}

const char* network_server_address() {
    static char text[sizeof attempt.target.host + 16];
    snprintf(text, sizeof text, "gsp://%s:%d", attempt.target.host, attempt.target.port);
    return text;
}

void network_abort(const char* reason) {
    const bool attempting = attempt.active;
    if (!attempting && !network_connected) return;
    log_error("Leaving the server: %s", reason);
    network_disconnect();
    if (attempting) {
        set_outcome(NETWORK_OUTCOME_CONNECT_FAILED, reason);
        return;
    }
    notice(reason, NOTICE_RED, 10.0f);
    set_outcome(NETWORK_OUTCOME_DISCONNECTED, reason);
    if (network_hooks.disconnected) network_hooks.disconnected();
}

int network_connect(const char* address) {
    if (!network_connect_start(address)) return 0;
    return attempt_wait();
}

void network_set_connect_wait_ms(int ms) {
    connect_wait_ms = ms <= 0 ? CONNECT_WAIT_MS : (enet_uint32)ms;
}

void network_disconnect() {
    if (attempt.active) {
        attempt.active = false;
        // Still waiting for the server's answer: there is nothing to say goodbye to.
        if (!network_connected) {
            if (client_host && server_peer) enet_peer_reset(server_peer);
            return;
        }
    }
    if (!network_connected || !client_host || !server_peer) return;
    enet_peer_disconnect(server_peer, 0);
    // Out at once; the acknowledgement is waited for by the frames to come, for at most
    // DISCONNECT_WAIT_MS (one deadline: a server that keeps sending must not hold the leave).
    enet_host_flush(client_host);
    network_connected = false;
    if (network_hooks.closed) network_hooks.closed();
    network_joined = false;
    server_silence = 0.0f;
    map_transfer_reset();
    leaving.active = true;
    leaving.deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(DISCONNECT_WAIT_MS);
}

bool network_leaving() {
    return leaving.active;
}

float network_silence_seconds() {
    return network_connected ? server_silence : 0.0f;
}

void network_set_peer_timeout(uint32_t minimum_ms, uint32_t maximum_ms) {
    timeout_minimum_ms = minimum_ms;
    timeout_maximum_ms = maximum_ms > minimum_ms ? maximum_ms : minimum_ms;
}

// ---- Per frame ---------------------------------------------------------------------------------

void network_dispatch(const uint8_t* data, size_t length) {
    if (!data || length == 0) {
        log_warn("Empty packet dropped");
        return;
    }
    const int id = data[0];
    const int payload_length = length - 1 > (size_t)INT32_MAX ? INT32_MAX : (int)(length - 1);
    if (packet_handlers[id]) {
        log_debug("Packet id %i", id);
        packet_handlers[id](data + 1, length - 1);
    } else {
        log_error("Invalid packet id %i, length: %i", id, payload_length);
    }
}

int network_update() {
    if (leaving.active) leaving_service();
    if (attempt.active && attempt.resolving) attempt_take_lookup();
    if (attempt.active && !attempt.resolving && !attempt.answered && client_host) attempt_wait_for_answer();
    int result = 1;
    if (network_connected && client_host) {
        const float now = clock_now();
        if (now - stats_clock >= 1.0f) {
            memmove(net_stats + 1, net_stats, sizeof(NetStatsSample) * (NET_STATS_SAMPLES - 1));
            net_stats[0].bytes_out = 0;
            net_stats[0].bytes_in = 0;
            net_stats[0].rtt_ms = server_peer ? (int)server_peer->roundTripTime : 0;
            stats_clock = now;
        }

        ENetEvent event;
        while (network_connected && enet_host_service(client_host, &event, 0) > 0) {
            switch (event.type) {
            case ENET_EVENT_TYPE_RECEIVE:
                net_stats[0].bytes_in += (int)event.packet->dataLength;
                if (network_hooks.received) network_hooks.received(event.packet->data, event.packet->dataLength);
                network_dispatch(event.packet->data, event.packet->dataLength);
                enet_packet_destroy(event.packet);
                break;
            case ENET_EVENT_TYPE_DISCONNECT:
                on_disconnect_event(event);
                return 0;
            default:
                break;
            }
        }
        // A handler may have left the server (a map it cannot use).
        if (!network_connected) result = 0;
        // ENet notes the time of the server's last acknowledgement, which its pings ask for twice
        // a second: a server that stops answering shows here long before ENet gives up on it.
        if (network_connected && server_peer)
            server_silence =
                (float)ENET_TIME_DIFFERENCE(client_host->serviceTime, server_peer->lastReceiveTime) / 1000.0f;

        if (network_connected) map_transfer_watch();
        if (!network_connected) result = 0;
        if (network_connected && network_joined && network_hooks.send_state) network_hooks.send_state();
        if (network_connected && attempt.active && attempt.answered &&
            std::chrono::steady_clock::now() >= attempt.deadline) {
            attempt.active = false;
            set_outcome(NETWORK_OUTCOME_CONNECTED, "");
        }
    }
    if (network_hooks.serviced) network_hooks.serviced();
    return result;
}

void network_send(int id, const void* payload, int length) {
    if (!network_connected || !server_peer || length < 0 || (length > 0 && !payload)) return;
    // Built in the packet itself, so that a reply of any length (an echo) fits.
    ENetPacket* packet = enet_packet_create(nullptr, (size_t)length + 1, ENET_PACKET_FLAG_RELIABLE);
    if (!packet) CF_ALLOC_FAILED();
    packet->data[0] = (uint8_t)id;
    if (length > 0) memcpy(packet->data + 1, payload, (size_t)length);
    net_stats[0].bytes_out += length + 1;
    if (enet_peer_send(server_peer, 0, packet) != 0) enet_packet_destroy(packet);
}

void network_send_block_color(int player_id, const uint8_t rgb[3]) {
    if (player_id < 0 || player_id > 255 || !rgb) return;
    PacketBlockColor msg{(uint8_t)player_id, PacketColor{rgb[2], rgb[1], rgb[0]}};
    uint8_t out[8];
    int n = packet_encode_BlockColor(msg, out, sizeof out);
    if (n >= 0) network_send(PACKET_BLOCK_COLOR, out, n);
}
