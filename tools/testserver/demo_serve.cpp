#include "demo_serve.h"

#include "transport.h"

#include "net/demo.h"

#include <vector>

namespace {

bool names_player(const uint8_t* message, size_t length, uint8_t* id) {
    if (length < 2 || (message[0] != PACKET_PLAYER_INFO && message[0] != PACKET_PLAYER_SPAWN)) return false;
    *id = message[1];
    return true;
}

// The viewer's own spawn after a map's state data: a spectator above the middle of the map.
void spawn_viewer(TestServer* s, ENetPeer* peer) {
    PacketPlayerSpawn spawn{};
    spawn.player_id = s->replay_viewer_id;
    spawn.team = -1; // 255 on the wire: a spectator
    spawn.x = 256.0f;
    spawn.y = 256.0f;
    spawn.z = 20.0f;
    snprintf(spawn.name, sizeof spawn.name, "Viewer");
    transport_send_record(peer, PACKET_PLAYER_SPAWN, spawn, packet_encode_PlayerSpawn);
}

} // namespace

bool demo_serve_load(TestServer* s) {
    if (!s->options.replay_data) return true;
    Demo* d = new Demo();
    char reason[DEMO_REASON_SIZE];
    if (!demo_parse(s->options.replay_data, s->options.replay_length, d, reason, sizeof reason)) {
        log_error("testserver: the recording cannot be served: %s", reason);
        delete d;
        return false;
    }
    bool taken[TESTSERVER_MAX_PEERS] = {};
    for (size_t i = 0; i < d->messages.size(); i++) {
        uint8_t id;
        if (names_player(demo_message_data(*d, i), d->messages[i].length, &id) && id < TESTSERVER_MAX_PEERS)
            taken[id] = true;
    }
    s->replay_viewer_id = TESTSERVER_MAX_PEERS - 1;
    for (int id = TESTSERVER_MAX_PEERS - 1; id >= 0; id--) {
        if (!taken[id]) {
            s->replay_viewer_id = (uint8_t)id;
            break;
        }
    }
    s->replay = d;
    s->options.replay_data = nullptr;
    s->options.replay_length = 0;
    return true;
}

void demo_serve_free(TestServer* s) {
    delete s->replay;
    s->replay = nullptr;
}

bool demo_serve_take_connection(TestServer* s, int slot) {
    if (!s->replay) return false;
    s->replay_next[slot] = 0;
    return true;
}

bool demo_serve_watching(const TestServer* s, int) {
    // With a recording served, every connection watches it.
    return s->replay != nullptr;
}

void demo_serve_service(TestServer* s) {
    if (!s->replay) return;
    const Demo& d = *s->replay;
    const double now = server_time(s);
    const double first = (double)demo_first_time(d);
    std::vector<uint8_t> copy;
    for (int slot = 0; slot < TESTSERVER_MAX_PEERS; slot++) {
        const TestServerPeer& p = s->peers[slot];
        if (!p.enet_peer || p.kicked) continue;
        ENetPeer* peer = transport_peer(s, slot);
        size_t& next = s->replay_next[slot];
        // Bounded per pass, so that one connection far behind does not hold up the others.
        for (int n = 0; n < 4096 && next < d.messages.size(); n++) {
            const DemoMessage& m = d.messages[next];
            if ((double)m.time - first > now - p.connect_time) break;
            const uint8_t* data = demo_message_data(d, next);
            next++;
            if (data[0] == PACKET_STATE_DATA && m.length >= 2) {
                // The map's state names the viewer, not the player who recorded it.
                copy.assign(data, data + m.length);
                copy[1] = s->replay_viewer_id;
                transport_send_raw(peer, copy.data(), copy.size());
                spawn_viewer(s, peer);
                continue;
            }
            transport_send_raw(peer, data, m.length);
        }
    }
}
