// A small ENet game server on 127.0.0.1 for the connection and map transfer tests: it runs on its own
// thread, refuses chosen protocol versions with a chosen disconnect code, records what the client
// sends and sends what the test queues. Every wait is bounded.
#pragma once

#include "net/network.h"

#include <enet/enet.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

using Message = std::vector<uint8_t>;

// The id the tests send last, so that everything the client sent before has arrived when the server
// sees it (one reliable, ordered channel). No handler has it and the server never sends it back.
constexpr uint8_t MARKER_ID = 250;

struct TinyServer {
    ENetHost* host = nullptr;
    uint16_t port = 0;
    std::thread thread;
    std::atomic<bool> stop{false};

    std::mutex lock;
    std::set<uint32_t> refused_versions; // connect data the server answers with a disconnect
    uint32_t refuse_code = 3;
    std::vector<uint32_t> connect_versions;
    std::vector<Message> received;
    std::vector<Message> outbox;
    bool disconnect_requested = false;
    uint32_t disconnect_code = 0;
    int client_disconnects = 0;
    bool peer_connected = false;
    ENetAddress client_address{}; // where the last connection came from
    // How long the thread serves at most; 0 until finish(), for a suite that keeps one connection
    // through all its cases.
    int lifetime_seconds = 60;

    // The ENet library must be initialised (network_init does it).
    bool start() {
        ENetAddress address{};
        enet_address_set_host_ip(&address, "127.0.0.1");
        address.port = 0;
        host = enet_host_create(&address, 4, 1, 0, 0);
        if (!host) return false;
        enet_host_compress_with_range_coder(host);
        ENetAddress bound{};
        if (enet_socket_get_address(host->socket, &bound) != 0) return false;
        port = bound.port;
        thread = std::thread([this] { run(); });
        return true;
    }

    void finish() {
        stop = true;
        if (thread.joinable()) thread.join();
        if (host) enet_host_destroy(host);
        host = nullptr;
    }

    ~TinyServer() { finish(); }

    void send(Message m) {
        std::lock_guard g(lock);
        outbox.push_back(std::move(m));
    }

    void disconnect(uint32_t code) {
        std::lock_guard g(lock);
        disconnect_requested = true;
        disconnect_code = code;
    }

    std::vector<Message> messages() {
        std::lock_guard g(lock);
        return received;
    }

    void clear_messages() {
        std::lock_guard g(lock);
        received.clear();
    }

    std::vector<uint32_t> versions() {
        std::lock_guard g(lock);
        return connect_versions;
    }

    int disconnects() {
        std::lock_guard g(lock);
        return client_disconnects;
    }

    bool has_marker() {
        std::lock_guard g(lock);
        for (const Message& m : received)
            if (!m.empty() && m[0] == MARKER_ID) return true;
        return false;
    }

  private:
    void run() {
        ENetPeer* peer = nullptr;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(lifetime_seconds);
        while (!stop && (lifetime_seconds == 0 || std::chrono::steady_clock::now() < deadline)) {
            ENetEvent event;
            while (enet_host_service(host, &event, 2) > 0) {
                std::lock_guard g(lock);
                switch (event.type) {
                case ENET_EVENT_TYPE_CONNECT:
                    connect_versions.push_back(event.data);
                    if (refused_versions.count(event.data)) {
                        enet_peer_disconnect(event.peer, refuse_code);
                    } else {
                        peer = event.peer;
                        peer_connected = true;
                        client_address = event.peer->address;
                    }
                    break;
                case ENET_EVENT_TYPE_RECEIVE:
                    received.emplace_back(event.packet->data, event.packet->data + event.packet->dataLength);
                    enet_packet_destroy(event.packet);
                    break;
                case ENET_EVENT_TYPE_DISCONNECT:
                    if (event.peer == peer) {
                        client_disconnects++;
                        peer = nullptr;
                        peer_connected = false;
                    }
                    break;
                default:
                    break;
                }
            }
            std::lock_guard g(lock);
            if (!peer) continue;
            for (const Message& m : outbox) {
                ENetPacket* p = enet_packet_create(m.data(), m.size(), ENET_PACKET_FLAG_RELIABLE);
                enet_peer_send(peer, 0, p);
            }
            outbox.clear();
            if (disconnect_requested) {
                enet_peer_disconnect(peer, disconnect_code);
                disconnect_requested = false;
            }
            enet_host_flush(host);
        }
    }
};

// Runs network_update (and sleeps a millisecond) until done() or about `ms` milliseconds passed.
template <typename Done> bool pump_until(Done done, int ms = 3000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < deadline) {
        network_update();
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return done();
}

// Sends the marker and waits up to `ms` milliseconds until the server has it: puts everything the
// client sent before the marker in `out` (what the waiting itself made the client send comes after
// it and is dropped). False when the marker did not arrive.
inline bool take_sent(TinyServer& server, std::vector<Message>* out, int ms = 3000) {
    const uint8_t marker[1] = {0x5A};
    network_send(MARKER_ID, marker, 1);
    const bool arrived = pump_until([&] { return server.has_marker(); }, ms);
    out->clear();
    for (Message& m : server.messages()) {
        if (!m.empty() && m[0] == MARKER_ID) break;
        out->push_back(std::move(m));
    }
    server.clear_messages();
    return arrived;
}

inline std::vector<Message> sent_since_clear(TinyServer& server) {
    std::vector<Message> out;
    take_sent(server, &out);
    return out;
}
