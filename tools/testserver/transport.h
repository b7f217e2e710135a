// The test server's transport: the ENet host on 127.0.0.1 and its connection slots (slot = player
// id), sending records and raw messages, kicks, the queue of sends and kicks handed over from other
// threads, the map stream (built at start, sent at once or spread over time) and the server
// browser's datagrams. Everything here runs on the service thread unless it says otherwise.
#pragma once

#include "server_common.h"

#include "net/packets.h"

#include <enet/enet.h>

ENetHost* transport_host(TestServer* s);
ENetPeer* transport_peer(TestServer* s, int slot);

// Initialises ENet once per process, opens the host on 127.0.0.1 at the port (0: any free one) and
// answers the browser's datagrams on it. False, with the reason logged, when that fails.
bool transport_open(TestServer* s, uint16_t port);
// Destroys the host after the service thread ended.
void transport_close(TestServer* s);

// Compresses the map bytes into the stream that is announced and sent (spoiled or cut short when
// the options ask for it, a bomb for that hostile kind). False when compression fails.
bool transport_build_stream(TestServer* s);

void transport_send_raw(ENetPeer* peer, const uint8_t* message, size_t length);

// Encodes a record with its catalogue encoder behind the id byte and sends it.
template <typename Record>
void transport_send_record(ENetPeer* peer, uint8_t id, const Record& record,
                           int (*encode)(const Record&, uint8_t*, size_t)) {
    uint8_t buffer[2048];
    buffer[0] = id;
    int n = encode(record, buffer + 1, sizeof buffer - 1);
    if (n < 0) {
        log_error("cannot encode %s", packet_name(id));
        return;
    }
    transport_send_raw(peer, buffer, size_t(n) + 1);
}

// Every peer that has the game state (so it knows the player ids), except `except`.
template <typename Record>
void transport_broadcast_record(TestServer* s, int except, uint8_t id, const Record& record,
                                int (*encode)(const Record&, uint8_t*, size_t)) {
    for (int i = 0; i < TESTSERVER_MAX_PEERS; i++) {
        if (i == except || !s->peers[i].enet_peer || s->peers[i].kicked || s->peers[i].state_sent_time < 0)
            continue;
        transport_send_record(transport_peer(s, i), id, record, encode);
    }
}

// Disconnects the slot with a code, the reason (when given) first as a type-2 chat from the server.
void transport_kick(TestServer* s, int slot, uint32_t code, const char* reason);

// The map start and then the chunks and the state data, or, for a slow map, only the start (the
// rest follows from transport_slow_maps_service).
void transport_send_map(TestServer* s, int slot);
void transport_slow_maps_service(TestServer* s);

// Carries out the sends and kicks queued by testserver_send and testserver_kick.
void transport_outgoing_service(TestServer* s);
// Frees what is still queued (the service thread has ended).
void transport_outgoing_free(TestServer* s);

// Handles the host's events until none is waiting: connects, disconnects, client messages.
void transport_pump(TestServer* s);
// Kicks the clients whose time after the state data ran out (the kick_after_map option).
void transport_kick_service(TestServer* s, double now);
// Disconnects every client with code 5 and waits a moment for the disconnects to be acknowledged.
void transport_shutdown(TestServer* s);
