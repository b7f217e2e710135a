// The test's own ENet client of the test server on 127.0.0.1, and the fixture that starts a server on
// a generated map: shared by the server's tests and the match's.
#pragma once

#include "server_lib.h"

#include "generated_map.h"
#include "net/packets.h"
#include "voxelmap/voxelmap.h"

#include <enet/enet.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

inline double now_seconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// A procedural map, made once: hills and buildings, so spawning has real terrain to find.
inline const Bytes& test_map() {
    static Bytes bytes = generated_vxl(512, 512, 7);
    return bytes;
}

// What the test itself knows of the map, for judging spawn positions.
inline const VoxelMap* test_voxels() {
    static std::unique_ptr<VoxelMap, void (*)(VoxelMap*)> map(
        [] {
            auto* m = new VoxelMap;
            voxelmap_create(m, 512, 512, 64, test_map().data(), test_map().size());
            return m;
        }(),
        [](VoxelMap* m) {
            voxelmap_free(m);
            delete m;
        });
    return map.get();
}

inline int top_solid(int x, int y) {
    for (int z = 0; z < 64; z++)
        if (voxelmap_is_solid(test_voxels(), x, y, z)) return z;
    return 64;
}

struct Message {
    uint8_t id = 0;
    Bytes payload;
};

// The test's own client: one ENet host with one peer, the range coder on, like the game's.
struct RawClient {
    ENetHost* host = nullptr;
    ENetPeer* peer = nullptr;
    bool connected = false;
    bool was_connected = false; // a connect event was seen, even if a disconnect followed
    bool disconnected = false;
    uint32_t disconnect_data = 0;
    std::vector<Message> inbox; // received, not yet taken

    ~RawClient() {
        if (host) enet_host_destroy(host);
    }

    void pump(int timeout_ms) {
        ENetEvent event;
        int wait = timeout_ms;
        while (host && enet_host_service(host, &event, wait) > 0) {
            wait = 0;
            if (event.type == ENET_EVENT_TYPE_CONNECT) connected = was_connected = true;
            if (event.type == ENET_EVENT_TYPE_DISCONNECT) {
                disconnected = true;
                connected = false;
                disconnect_data = event.data;
            }
            if (event.type == ENET_EVENT_TYPE_RECEIVE) {
                Message m;
                if (event.packet->dataLength > 0) {
                    m.id = event.packet->data[0];
                    m.payload.assign(event.packet->data + 1, event.packet->data + event.packet->dataLength);
                    inbox.push_back(m);
                }
                enet_packet_destroy(event.packet);
            }
        }
    }

    bool connect(uint16_t port, uint32_t version, double seconds = 5) {
        host = enet_host_create(nullptr, 1, 1, 0, 0);
        if (!host) return false;
        enet_host_compress_with_range_coder(host);
        ENetAddress address{};
        enet_address_set_host_ip(&address, "127.0.0.1");
        address.port = port;
        peer = enet_host_connect(host, &address, 1, version);
        double end = now_seconds() + seconds;
        while (!connected && !disconnected && now_seconds() < end)
            pump(10);
        // A server that refuses at once may end the connection in the same service call that
        // reported it; the connection was still made.
        return was_connected;
    }

    // The next message that is not a player snapshot (those come ten times a second regardless).
    bool next(Message* out, double seconds = 5, bool skip_snapshots = true) {
        double end = now_seconds() + seconds;
        for (;;) {
            while (!inbox.empty()) {
                Message m = inbox.front();
                inbox.erase(inbox.begin());
                if (skip_snapshots && m.id == PACKET_PLAYER_SNAPSHOT) continue;
                *out = m;
                return true;
            }
            if (now_seconds() > end) return false;
            pump(10);
        }
    }

    // Skips messages until one with the id arrives.
    bool next_with_id(uint8_t id, Message* out, double seconds = 5) {
        double end = now_seconds() + seconds;
        Message m;
        while (now_seconds() < end) {
            if (!next(&m, end - now_seconds(), id != PACKET_PLAYER_SNAPSHOT)) return false;
            if (m.id == id) {
                *out = m;
                return true;
            }
        }
        return false;
    }

    bool wait_disconnect(double seconds = 5) {
        double end = now_seconds() + seconds;
        while (!disconnected && now_seconds() < end)
            pump(10);
        return disconnected;
    }

    void send(uint8_t id, const uint8_t* payload, int length) {
        Bytes b{id};
        b.insert(b.end(), payload, payload + length);
        enet_peer_send(peer, 0, enet_packet_create(b.data(), b.size(), ENET_PACKET_FLAG_RELIABLE));
        enet_host_flush(host);
    }

    template <typename Record>
    void send(uint8_t id, const Record& r, int (*encode)(const Record&, uint8_t*, size_t)) {
        uint8_t buffer[1024];
        int n = encode(r, buffer, sizeof buffer);
        ASSERT_GE(n, 0);
        send(id, buffer, n);
    }

    // Reads the transfer: map start, chunks, state data. Fails the test on anything else in between.
    void receive_map(PacketMapStart* start, Bytes* stream, PacketStateData* state,
                     size_t* start_length = nullptr) {
        Message m;
        ASSERT_TRUE(next(&m));
        ASSERT_EQ(m.id, PACKET_MAP_START);
        if (start_length) *start_length = m.payload.size();
        ASSERT_TRUE(packet_decode_MapStart(m.payload.data(), m.payload.size(), start));
        for (;;) {
            ASSERT_TRUE(next(&m, 10, false)) << "the transfer stopped after " << stream->size() << " bytes";
            if (m.id != PACKET_MAP_CHUNK) break;
            ASSERT_LE(m.payload.size(), TESTSERVER_CHUNK_BYTES);
            stream->insert(stream->end(), m.payload.begin(), m.payload.end());
        }
        ASSERT_EQ(m.id, PACKET_STATE_DATA) << "expected the state data after the chunks";
        ASSERT_TRUE(packet_decode_StateData(m.payload.data(), m.payload.size(), state));
    }

    // Where the server believes the player is (wire axes, the eye), and what it holds.
    void stand_at(float x, float y, float z) {
        send(PACKET_LOCAL_POSITION, PacketLocalPosition{x, y, z}, packet_encode_LocalPosition);
    }
    void hold(uint8_t own_id, uint8_t tool) {
        send(PACKET_HELD_TOOL, PacketHeldTool{own_id, tool}, packet_encode_HeldTool);
    }
    // The fire bits; hit reports count only while the primary one is set.
    void fire(uint8_t own_id, uint8_t bits = 1) {
        send(PACKET_FIRE_STATE, PacketFireState{own_id, bits}, packet_encode_FireState);
    }

    // Joins a team and returns the spawn the server answered with.
    void join(uint8_t team, uint8_t weapon, const char* name, PacketPlayerSpawn* spawn, uint8_t own_id = 0) {
        PacketPlayerInfo info{};
        info.player_id = own_id;
        info.team = team;
        info.weapon = weapon;
        info.held_tool = 2;
        info.color = {30, 20, 10};
        snprintf(info.name, sizeof info.name, "%s", name);
        send(PACKET_PLAYER_INFO, info, packet_encode_PlayerInfo);
        // Spawns of the other players may come first.
        for (int i = 0; i < TESTSERVER_MAX_PEERS; i++) {
            Message m;
            ASSERT_TRUE(next_with_id(PACKET_PLAYER_SPAWN, &m));
            ASSERT_TRUE(packet_decode_PlayerSpawn(m.payload.data(), m.payload.size(), spawn));
            if (spawn->player_id == own_id) return;
        }
        FAIL() << "no spawn for player " << int(own_id);
    }
};

struct ServerFixture : ::testing::Test {
    TestServer server;
    TestServerOptions options;

    void SetUp() override {
        options.map_data = test_map().data();
        options.map_length = test_map().size();
    }
    void TearDown() override {
        if (HasFailure()) {
            testserver_log_dump(&server, stderr);
            testserver_match_log_dump(&server, stderr);
        }
        testserver_stop(&server);
    }
    void start() { ASSERT_TRUE(testserver_start(&server, options)); }

    // A connected client that has read the transfer.
    void connect_and_load(RawClient* c, PacketStateData* state = nullptr) {
        ASSERT_TRUE(c->connect(testserver_port(&server), 3));
        PacketMapStart start;
        Bytes stream;
        PacketStateData s;
        c->receive_map(&start, &stream, &s);
        if (state) *state = s;
    }
};

// A map of its own: air above the flat ground of the store, with boxes of blocks set into it (wire
// axes, both corners included).
struct BlockBox {
    int x0, x1, y0, y1, z0, z1;
};
inline Bytes built_map(std::initializer_list<BlockBox> boxes) {
    VoxelMap built{};
    EXPECT_TRUE(voxelmap_create(&built, 512, 512, 64, nullptr, 0));
    for (const BlockBox& b : boxes)
        for (int x = b.x0; x <= b.x1; x++)
            for (int y = b.y0; y <= b.y1; y++)
                for (int z = b.z0; z <= b.z1; z++)
                    voxelmap_set(&built, x, y, z, 0x808080);
    VoxelMapBytes encoded{};
    voxelmap_encode(&built, &encoded);
    voxelmap_free(&built);
    Bytes bytes(encoded.data, encoded.data + encoded.size);
    voxelmap_bytes_free(&encoded);
    return bytes;
}

} // namespace
