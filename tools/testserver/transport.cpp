/*
 * Runs the network side of a test game server on an ENet host bound to loopback, from listening to
 * shutdown. A pump hands each ENet event to a connect, disconnect or receive handler, and a peer's
 * index in the host's array is also its slot in the server's peer table. A new client normally
 * gets the compressed map in chunks, at once or paced over time, and then the state data. Other
 * threads don't touch ENet to send or kick: they queue entries under the server's lock, and the
 * outgoing service carries them out.
 */
#include "transport.h"

#include "demo_serve.h"
#include "hostile.h"
#include "match.h"
#include "message_log.h"

#include <libdeflate.h>

#include <algorithm>
#include <mutex>

namespace {

// Milliseconds, whereas the shutdown wait below is in seconds.
constexpr int SERVICE_WAIT_MS = 5;
constexpr double SHUTDOWN_WAIT_SECONDS = 1.0;

// The datagrams of the server browser arrive on the game socket outside ENet's protocol: "HELLO"
// is answered "HI" (the ping), "HELLOLAN" with the server's JSON (LAN discovery).
struct BrowserAnswer {
    ENetHost* host;
    const TestServer* server;
};
std::mutex browser_answers_lock;
// ENet passes the intercept callback only the host, so this table leads from a host back to its
// server. It is shared by all servers in the process and has its own lock. An entry with a null
// host is free.
BrowserAnswer browser_answers[16];

// Runs for every datagram before ENet parses it. Returning 0 lets ENet handle the datagram as
// usual, and returning 1 tells it the datagram has been dealt with.
int ENET_CALLBACK answer_browser(ENetHost* host, ENetEvent*) {
    // The length must match exactly, because "HELLO" is also the start of "HELLOLAN" and the
    // received data has no terminating zero.
    const size_t n = host->receivedDataLength;
    const bool ping = n == 5 && memcmp(host->receivedData, "HELLO", 5) == 0;
    const bool lan = n == 8 && memcmp(host->receivedData, "HELLOLAN", 8) == 0;
    if (!ping && !lan) return 0;
    char text[256] = "HI";
    if (lan) {
        const char* map = "";
        {
            // The map name stays empty if the host has no entry in the table.
            std::lock_guard<std::mutex> guard(browser_answers_lock);
            for (const BrowserAnswer& a : browser_answers)
                if (a.host == host && a.server) map = a.server->map_name;
        }
        snprintf(text, sizeof text,
                 "{\"name\":\"Cobblefort test server\",\"game_mode\":\"ctf\",\"map\":\"%s\","
                 "\"players_current\":0,\"players_max\":32}",
                 map);
    }
    ENetBuffer b;
    b.data = text;
    b.dataLength = strlen(text);
    enet_socket_send(host->socket, &host->receivedAddress, &b, 1);
    return 1;
}

// A non-null server takes the first free entry, and a null server clears the entries of this host.
// With all 16 taken, nothing is registered.
void browser_answers_set(ENetHost* host, const TestServer* server) {
    std::lock_guard<std::mutex> guard(browser_answers_lock);
    for (BrowserAnswer& a : browser_answers) {
        if (server && !a.host) {
            a = BrowserAnswer{host, server};
            return;
        }
        if (!server && a.host == host) a = BrowserAnswer{nullptr, nullptr};
    }
}

// Sends the piece of the stream that starts at the given offset, which must be below stream_sent
// or the unsigned subtraction would wrap. The last piece may be shorter than a full chunk.
void send_map_chunk(TestServer* s, ENetPeer* peer, size_t at) {
    PacketMapChunk chunk{s->stream + at, std::min(TESTSERVER_CHUNK_BYTES, s->stream_sent - at)};
    // One extra byte for the packet type, which goes ahead of the encoded chunk.
    uint8_t buffer[TESTSERVER_CHUNK_BYTES + 1];
    buffer[0] = PACKET_MAP_CHUNK;
    int n = packet_encode_MapChunk(chunk, buffer + 1, sizeof buffer - 1);
    if (n >= 0) transport_send_raw(peer, buffer, size_t(n) + 1);
}

void on_connect(TestServer* s, ENetPeer* peer, uint32_t version) {
    // ENet keeps its peers in one array, so the pointer difference is the slot number.
    int slot = int(peer - transport_host(s)->peers);
    TestServerPeer& p = s->peers[slot];
    {
        // Tests read a slot's health (and whether anybody holds it) under the lock.
        std::lock_guard<std::mutex> guard(s->lock);
        p = TestServerPeer{};
        p.enet_peer = peer;
    }
    p.version = version;
    p.team = SPECTATOR;
    p.tool = 2;
    p.color_blue = p.color_green = p.color_red = 0; // black until a block-colour message
    // Negative means no state data has gone out yet, which keeps transport_kick_service away from
    // this slot.
    p.state_sent_time = -1;
    p.connect_time = server_time(s);
    // The slot goes into the upper half, so peers differ while a run stays repeatable: seed 7 in
    // slot 2 gives 0x200000007.
    p.rng = s->options.hostile_seed ^ (uint64_t(slot) << 32);
    message_log_event(s, TESTSERVER_EVENT_CONNECT, slot, version);
    if (s->options.refuse_protocol_3 && version == 3) {
        transport_kick(s, slot, 3, nullptr);
        return;
    }
    // The recording is asked first, then the hostile modes. Whichever takes the connection ends
    // the ordinary handling, so no map is sent from here.
    if (demo_serve_take_connection(s, slot)) return;
    if (hostile_take_connection(s, slot)) return;
    transport_send_map(s, slot);
}

void on_disconnect(TestServer* s, ENetPeer* peer, uint32_t data) {
    int slot = int(peer - transport_host(s)->peers);
    TestServerPeer& p = s->peers[slot];
    bool was_joined = p.joined;
    // The end of a kick of ours was recorded when the kick was made.
    if (!p.kicked) message_log_event(s, TESTSERVER_EVENT_DISCONNECT, slot, data);
    // The match still needs the record: an intel the player carried drops where the player was.
    if (was_joined) match_player_gone(s, slot);
    // Clearing the record also resets kicked and enet_peer, which frees the slot for the next
    // connection.
    std::lock_guard<std::mutex> guard(s->lock);
    p = TestServerPeer{};
    p.state_sent_time = -1;
}

void on_receive(TestServer* s, ENetPeer* peer, const uint8_t* data, size_t length) {
    int slot = int(peer - transport_host(s)->peers);
    // Messages still arriving from a kicked peer are dropped before the log, so they are neither
    // recorded nor played.
    if (length == 0 || s->peers[slot].kicked) return;
    message_log_add(s, slot, data, length);
    // A viewer of a recording takes no part in any game.
    if (demo_serve_watching(s, slot)) return;
    match_receive(s, slot, data, length);
}

} // namespace

ENetHost* transport_host(TestServer* s) {
    return static_cast<ENetHost*>(s->host);
}

ENetPeer* transport_peer(TestServer* s, int slot) {
    return static_cast<ENetPeer*>(s->peers[slot].enet_peer);
}

bool transport_open(TestServer* s, uint16_t port) {
    // ENet is initialised once per process however many servers open. The status is static so that
    // later calls see the first result too.
    static std::once_flag enet_once;
    static int enet_status = 0;
    std::call_once(enet_once, [] { enet_status = enet_initialize(); });
    if (enet_status != 0) {
        log_error("testserver: ENet could not be initialised");
        return false;
    }
    ENetAddress address{};
    enet_address_set_host_ip(&address, "127.0.0.1");
    address.port = port;
    // One channel, which transport_send_raw uses as channel 0, and no bandwidth limits.
    ENetHost* host = enet_host_create(&address, TESTSERVER_MAX_PEERS, 1, 0, 0);
    if (!host) {
        log_error("testserver: cannot listen on 127.0.0.1 port %u", unsigned(port));
        return false;
    }
    // The client compresses with the range coder; both ends must agree.
    enet_host_compress_with_range_coder(host);
    browser_answers_set(host, s);
    host->intercept = answer_browser;
    s->host = host;
    // Read back from the host, because port 0 asks the system to choose a free one.
    s->port = host->address.port;
    return true;
}

void transport_close(TestServer* s) {
    // The entry goes first, so the table never keeps a pointer to a destroyed host.
    browser_answers_set(transport_host(s), nullptr);
    enet_host_destroy(transport_host(s));
}

// Prepares the bytes that every map transfer sends. stream_length is the full compressed size and
// stream_sent is how much of it clients really get.
bool transport_build_stream(TestServer* s) {
    if (s->options.hostile == TESTSERVER_HOSTILE_INFLATE_BOMB) return hostile_build_inflate_bomb(s);
    libdeflate_compressor* c = libdeflate_alloc_compressor(6);
    if (!c) CF_ALLOC_FAILED();
    size_t bound = libdeflate_zlib_compress_bound(c, s->map_length);
    s->stream = static_cast<uint8_t*>(malloc(bound));
    if (!s->stream) CF_ALLOC_FAILED();
    s->stream_length = libdeflate_zlib_compress(c, s->map_bytes, s->map_length, s->stream, bound);
    libdeflate_free_compressor(c);
    if (s->stream_length == 0) return false;
    if (s->options.map_stream == TESTSERVER_MAP_CORRUPT) {
        // Spoiling the middle breaks the deflate data or, at the latest, the Adler-32 at the end.
        size_t from = s->stream_length / 2;
        // A stream of 1000 bytes has bytes 500 to 755 changed, and one of 100 bytes has 50 to 99.
        // XOR with a nonzero value alters each byte it touches.
        for (size_t i = from; i < std::min(from + 256, s->stream_length); i++)
            s->stream[i] ^= 0xA5;
    }
    s->stream_sent =
        s->options.map_stream == TESTSERVER_MAP_TRUNCATED ? s->stream_length / 2 : s->stream_length;
    return true;
}

void transport_send_raw(ENetPeer* peer, const uint8_t* message, size_t length) {
    if (!peer || length == 0) return;
    ENetPacket* packet = enet_packet_create(message, length, ENET_PACKET_FLAG_RELIABLE);
    if (!packet) return;
    // ENet owns the packet once it is queued; when the send fails, it still belongs to this
    // function.
    if (enet_peer_send(peer, 0, packet) < 0) enet_packet_destroy(packet);
}

// Does nothing for an empty slot or one already kicked, so a peer gets one reason and one log
// entry.
void transport_kick(TestServer* s, int slot, uint32_t code, const char* reason) {
    TestServerPeer& p = s->peers[slot];
    if (!p.enet_peer || p.kicked) return;
    if (reason) {
        PacketChat chat{};
        chat.player_id = SERVER_PLAYER;
        chat.chat_type = 2;
        snprintf(chat.text, sizeof chat.text, "%s", reason);
        transport_send_record(transport_peer(s, slot), PACKET_CHAT, chat, packet_encode_Chat);
    }
    // "later" lets the queued messages (the reason, the map) reach the client before the disconnect.
    enet_peer_disconnect_later(transport_peer(s, slot), code);
    // Stays set until on_disconnect clears the record. Meanwhile received messages, slow map
    // chunks and queued sends skip this slot.
    p.kicked = true;
    message_log_event(s, TESTSERVER_EVENT_KICK, slot, code);
}

void transport_send_map(TestServer* s, int slot) {
    ENetPeer* peer = transport_peer(s, slot);
    PacketMapStart start{};
    // Based on the full length, even when the stream is cut: with 1000 bytes compressed and 500
    // sent, the size passed in is still 1000.
    start.map_size = hostile_announced_map_size(s, uint32_t(s->stream_length));
    start.has_crc = !s->options.short_map_start;
    start.crc = s->map_crc;
    snprintf(start.name, sizeof start.name, "%s", s->options.map_name ? s->options.map_name : "");
    transport_send_record(peer, PACKET_MAP_START, start, packet_encode_MapStart);

    // A paced transfer only notes its start here; transport_slow_maps_service sends the chunks and
    // the state data.
    if (s->options.map_send_seconds > 0) {
        TestServerPeer& p = s->peers[slot];
        p.map_pending = true;
        p.map_sent = 0;
        p.map_start_time = server_time(s);
        return;
    }
    for (size_t at = 0; at < s->stream_sent; at += TESTSERVER_CHUNK_BYTES)
        send_map_chunk(s, peer, at);
    // The state follows the last chunk. Everything goes reliably on one channel, so the client
    // receives it in that order.
    match_send_state(s, slot);
}

// The chunks of a slow map transfer as they fall due, and the state data after the last one.
void transport_slow_maps_service(TestServer* s) {
    if (s->options.map_send_seconds <= 0) return;
    const double now = server_time(s);
    for (int i = 0; i < TESTSERVER_MAX_PEERS; i++) {
        TestServerPeer& p = s->peers[i];
        if (!p.enet_peer || p.kicked || !p.map_pending) continue;
        // The bytes due by now, at an even pace over the whole time.
        const double elapsed = now - p.map_start_time, whole = s->options.map_send_seconds;
        // With 10000 bytes over 10 seconds, 2500 are due after 2.5 seconds. From the full time on,
        // the exact size is used, so rounding can't hold back the end.
        const double due =
            elapsed < whole ? (double)s->stream_sent * elapsed / whole : (double)s->stream_sent;
        // Whole chunks are sent until the due amount is covered, so a transfer may run ahead by
        // less than one chunk. After a long pause, several go out at once.
        while (p.map_sent < s->stream_sent && (double)p.map_sent < due) {
            send_map_chunk(s, transport_peer(s, i), p.map_sent);
            p.map_sent = std::min(s->stream_sent, p.map_sent + TESTSERVER_CHUNK_BYTES);
        }
        if (p.map_sent >= s->stream_sent) {
            // Cleared so that the state data is sent only once.
            p.map_pending = false;
            match_send_state(s, i);
        }
    }
}

void transport_outgoing_service(TestServer* s) {
    List<TestServerOutgoing> work;
    list_init(work);
    {
        std::lock_guard<std::mutex> guard(s->lock);
        // Taking the whole list in one swap keeps the lock short, and other threads can queue more
        // while these entries are sent.
        std::swap(work, s->outgoing);
    }
    for (int k = 0; k < work.count; k++) {
        TestServerOutgoing& o = *list_get(work, k);
        for (int i = 0; i < TESTSERVER_MAX_PEERS; i++) {
            // A negative peer addresses every connected slot. Entries run in queue order, so a
            // message queued after a kick no longer reaches that peer.
            if ((o.peer >= 0 && o.peer != i) || !s->peers[i].enet_peer || s->peers[i].kicked) continue;
            if (o.kick)
                transport_kick(s, i, o.kick_code, o.reason[0] ? o.reason : nullptr);
            else
                transport_send_raw(transport_peer(s, i), o.data, o.length);
        }
        // Freed after the loop over the slots, since one entry may go to several peers. Kick
        // entries carry no data, and freeing null is harmless.
        free(o.data);
    }
    list_free(work);
}

void transport_outgoing_free(TestServer* s) {
    for (int i = 0; i < s->outgoing.count; i++)
        free(list_get(s->outgoing, i)->data);
    list_free(s->outgoing);
}

void transport_pump(TestServer* s) {
    ENetEvent event;
    // Only the first call may wait for traffic; the following ones drain what is already there
    // without delay.
    int wait = SERVICE_WAIT_MS;
    while (enet_host_service(transport_host(s), &event, wait) > 0) {
        wait = 0;
        switch (event.type) {
        case ENET_EVENT_TYPE_CONNECT:
            on_connect(s, event.peer, event.data);
            break;
        case ENET_EVENT_TYPE_DISCONNECT:
            on_disconnect(s, event.peer, event.data);
            break;
        case ENET_EVENT_TYPE_RECEIVE:
            on_receive(s, event.peer, event.packet->data, event.packet->dataLength);
            // The handler gets a pointer into the packet, so the data is valid only until it
            // returns.
            enet_packet_destroy(event.packet);
            break;
        default:
            break;
        }
    }
}

// A negative delay turns this off. With a delay of 2, a peer whose state went out at 10.0 is
// kicked by the first call at 12.0 or later; now must come from the same clock.
void transport_kick_service(TestServer* s, double now) {
    if (s->options.kick_after_map_seconds < 0) return;
    for (int i = 0; i < TESTSERVER_MAX_PEERS; i++) {
        const TestServerPeer& p = s->peers[i];
        if (p.enet_peer && !p.kicked && p.state_sent_time >= 0 &&
            now - p.state_sent_time >= s->options.kick_after_map_seconds)
            transport_kick(s, i, s->options.kick_code, s->options.kick_reason);
    }
}

void transport_shutdown(TestServer* s) {
    // Tell every client, then give the disconnects a moment to be acknowledged.
    bool any = false;
    for (int i = 0; i < TESTSERVER_MAX_PEERS; i++) {
        if (!s->peers[i].enet_peer) continue;
        if (!s->peers[i].kicked) message_log_event(s, TESTSERVER_EVENT_KICK, i, 5);
        enet_peer_disconnect(transport_peer(s, i), 5);
        // Keeps on_disconnect from logging a second end for this peer.
        s->peers[i].kicked = true;
        any = true;
    }
    double end = server_clock() + SHUTDOWN_WAIT_SECONDS;
    // Skipped when nobody was connected, and left early once the last slot is empty.
    while (any && server_clock() < end) {
        ENetEvent event;
        if (enet_host_service(transport_host(s), &event, SERVICE_WAIT_MS) <= 0) continue;
        // Late messages are discarded unhandled, but their packets must still be freed.
        if (event.type == ENET_EVENT_TYPE_RECEIVE) enet_packet_destroy(event.packet);
        if (event.type == ENET_EVENT_TYPE_DISCONNECT) on_disconnect(s, event.peer, event.data);
        any = false;
        for (const TestServerPeer& p : s->peers)
            any = any || p.enet_peer;
    }
}

// ---- Calls from any thread ---------------------------------------------------------------------

namespace {

// Takes over o.data: the buffer is either freed here, when the server isn't running, or released
// after the entry is handled.
void queue_outgoing(TestServer* s, const TestServerOutgoing& o) {
    std::lock_guard<std::mutex> guard(s->lock);
    if (!s->running) {
        free(o.data);
        return;
    }
    list_add(s->outgoing, o);
}

} // namespace

void testserver_send(TestServer* s, int peer, const uint8_t* message, size_t length) {
    if (!message || length == 0) return;
    TestServerOutgoing o{};
    o.peer = peer;
    // The queue frees this buffer later, so it needs one of its own rather than the caller's
    // pointer.
    o.data = server_copy_bytes(message, length);
    o.length = length;
    queue_outgoing(s, o);
}

// The peer is a slot number, or negative for everyone. A null or empty reason means no chat
// message before the disconnect.
void testserver_kick(TestServer* s, int peer, uint32_t code, const char* reason) {
    TestServerOutgoing o{};
    o.peer = peer;
    o.kick = true;
    o.kick_code = code;
    if (reason) snprintf(o.reason, sizeof o.reason, "%s", reason);
    queue_outgoing(s, o);
}

uint16_t testserver_port(const TestServer* s) {
    return s->port;
}

uint32_t testserver_map_crc(const TestServer* s) {
    return s->map_crc;
}

size_t testserver_map_stream_bytes(const TestServer* s) {
    // The bytes really sent, which is half the compressed size for a truncated map.
    return s->stream_sent;
}
