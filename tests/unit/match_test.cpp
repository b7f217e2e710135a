// The match the test server plays, against raw clients of the test's own: respawns after the
// respawn time, capture the flag to the capture limit and the next round, the intel dropped and
// returned, territories taken by presence, the hit checks, and the command line's refusals.
#include "server_lib.h"

#include "raw_client.h"

#include "net/packets.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/wait.h>

namespace {

// An open map: air over the water, so every line between two players is clear.
const Bytes& open_map() {
    static Bytes bytes = built_map({});
    return bytes;
}

struct MatchFixture : ServerFixture {
    void SetUp() override {
        options.map_data = open_map().data();
        options.map_length = open_map().size();
    }

    // A connected client that joined a team; its own id is returned.
    uint8_t enter(RawClient* c, uint8_t team, const char* name, PacketStateData* state = nullptr) {
        PacketStateData s{};
        connect_and_load(c, &s);
        PacketPlayerSpawn spawn;
        c->join(team, 0, name, &spawn, s.player_id);
        if (state) *state = s;
        return s.player_id;
    }

    // Sends a marker and waits for it to come back: everything the client sent before is applied.
    void settle(RawClient* c, uint8_t own_id) {
        c->send(PACKET_CHAT, PacketChat{own_id, 0, "marker"}, packet_encode_Chat);
        Message m;
        ASSERT_TRUE(c->next_with_id(PACKET_CHAT, &m));
    }

    std::string line(const char* prefix, int index) {
        char text[160] = "";
        if (!testserver_match_line(&server, prefix, index, text, sizeof text)) return "(none)";
        return text;
    }
};

template <typename Record> Record decode(const Message& m, bool (*decoder)(const uint8_t*, size_t, Record*)) {
    Record r{};
    EXPECT_TRUE(decoder(m.payload.data(), m.payload.size(), &r)) << packet_name(m.id);
    return r;
}

// ---- Deaths and respawns --------------------------------------------------------------------------

TEST_F(MatchFixture, AKilledPlayerRespawnsAfterTheRespawnTime) {
    options.respawn_seconds = 1;
    start();
    RawClient a, b;
    const uint8_t ida = enter(&a, 0, "Alice"), idb = enter(&b, 1, "Bob");
    a.stand_at(100.5f, 100.5f, 55.0f);
    settle(&a, ida);
    b.stand_at(100.5f, 110.5f, 55.0f);
    b.fire(idb);
    b.send(PACKET_HIT_REPORT, PacketHitReport{ida, 1}, packet_encode_HitReport);

    Message m;
    ASSERT_TRUE(a.next_with_id(PACKET_PLAYER_KILLED, &m));
    const double killed_at = now_seconds();
    const PacketPlayerKilled killed = decode(m, packet_decode_PlayerKilled);
    EXPECT_EQ(killed.victim_id, ida);
    EXPECT_EQ(killed.killer_id, idb);
    EXPECT_EQ(killed.kill_type, 1);
    EXPECT_EQ(killed.respawn_seconds, 1) << "the clients count down the respawn time";
    EXPECT_EQ(line("kill", 0), "kill " + std::to_string(ida) + " " + std::to_string(idb) + " headshot");
    EXPECT_EQ(testserver_player_hp(&server, ida), 0);

    ASSERT_TRUE(a.next_with_id(PACKET_PLAYER_SPAWN, &m, 5)) << "the dead player never came back";
    const double waited = now_seconds() - killed_at;
    const PacketPlayerSpawn spawn = decode(m, packet_decode_PlayerSpawn);
    EXPECT_EQ(spawn.player_id, ida);
    EXPECT_EQ(spawn.team, 0);
    EXPECT_GT(waited, 0.8) << "respawned before its time";
    EXPECT_LT(waited, 3.0);
    EXPECT_EQ(testserver_player_hp(&server, ida), 100);
    // Its spawn is logged where the clients were told it is.
    float x, y, z;
    int id = -1;
    ASSERT_EQ(sscanf(line("spawn", 2).c_str(), "spawn %d %f %f %f", &id, &x, &y, &z), 4) << line("spawn", 2);
    EXPECT_EQ(id, ida);
    EXPECT_NEAR(x, spawn.x, 0.05);
    EXPECT_NEAR(y, spawn.y, 0.05);
    EXPECT_NEAR(z, spawn.z, 0.05);
}

// ---- Capture the flag -----------------------------------------------------------------------------

void intel_at(const PacketStateData& state, int team, float out[3]) {
    packet_intel_position(state.ctf.intel[team], &out[0], &out[1], &out[2]);
}

TEST_F(MatchFixture, ACaptureScoresRefillsAndTheCaptureLimitEndsTheRound) {
    options.capture_limit = 2;
    start();
    RawClient a;
    PacketStateData state;
    const uint8_t ida = enter(&a, 0, "Alice", &state);
    ASSERT_EQ(state.game_mode, 0);
    EXPECT_EQ(state.ctf.capture_limit, 2);
    EXPECT_EQ(state.ctf.intel_flags, 0);
    float intel[3];
    intel_at(state, 1, intel);
    const float* base = state.ctf.base[0];
    const std::string me = std::to_string(ida);

    for (int capture = 1; capture <= 2; capture++) {
        SCOPED_TRACE(capture);
        a.stand_at(intel[0], intel[1], intel[2] - 1.25f);
        Message m;
        ASSERT_TRUE(a.next_with_id(PACKET_INTEL_TAKEN, &m));
        EXPECT_EQ(decode(m, packet_decode_IntelTaken).player_id, ida);
        EXPECT_EQ(line("intel", capture - 1), "intel taken " + me + " 1");

        a.stand_at(base[0], base[1], base[2] - 1.25f);
        ASSERT_TRUE(a.next_with_id(PACKET_INTEL_SCORED, &m));
        const PacketIntelScored scored = decode(m, packet_decode_IntelScored);
        EXPECT_EQ(scored.player_id, ida);
        EXPECT_EQ(scored.game_won, capture == 2) << "the capture limit wins the round";
        // The intel goes home, and the scorer is refilled.
        ASSERT_TRUE(a.next_with_id(PACKET_OBJECT_POSITION, &m));
        const PacketObjectPosition home = decode(m, packet_decode_ObjectPosition);
        EXPECT_EQ(home.object_id, 1);
        EXPECT_EQ(home.x, intel[0]);
        EXPECT_EQ(home.y, intel[1]);
        EXPECT_TRUE(a.next_with_id(PACKET_REFILL, &m));
        EXPECT_EQ(line("capture", capture - 1), "capture " + me + " 0 " + std::to_string(capture) + " 0");
    }
    // The round ends: the scores start again and everyone spawns anew.
    ASSERT_TRUE(testserver_wait_match_line(&server, "round", 1, 5));
    EXPECT_EQ(line("round", 0), "round 0 2 0");
    EXPECT_EQ(testserver_score(&server, 0), 0);
    Message m;
    ASSERT_TRUE(a.next_with_id(PACKET_PLAYER_SPAWN, &m));
    EXPECT_EQ(decode(m, packet_decode_PlayerSpawn).player_id, ida);

    // A newcomer learns the new round's state: no score, both intels at home.
    RawClient late;
    PacketStateData later;
    connect_and_load(&late, &later);
    EXPECT_EQ(later.ctf.score[0], 0);
    EXPECT_EQ(later.ctf.intel_flags, 0);
    float again[3];
    intel_at(later, 1, again);
    EXPECT_EQ(again[0], intel[0]);
}

TEST_F(MatchFixture, ACarrierDropsTheIntelWhereItDiesAndItsOwnTeamReturnsIt) {
    start();
    RawClient a, b;
    PacketStateData state;
    const uint8_t ida = enter(&a, 0, "Alice", &state), idb = enter(&b, 1, "Bob");
    float intel[3];
    intel_at(state, 1, intel);
    a.stand_at(intel[0], intel[1], intel[2] - 1.25f);
    Message m;
    ASSERT_TRUE(b.next_with_id(PACKET_INTEL_TAKEN, &m));

    // Alice carries it off and is shot there.
    a.stand_at(intel[0] + 20, intel[1] + 10, 58.0f);
    settle(&a, ida);
    b.stand_at(intel[0] + 20, intel[1] + 30, 58.0f);
    b.fire(idb);
    b.send(PACKET_HIT_REPORT, PacketHitReport{ida, 1}, packet_encode_HitReport);
    ASSERT_TRUE(b.next_with_id(PACKET_INTEL_DROPPED, &m));
    const PacketIntelDropped dropped = decode(m, packet_decode_IntelDropped);
    EXPECT_EQ(dropped.player_id, ida);
    EXPECT_EQ(dropped.x, intel[0] + 20);
    EXPECT_EQ(dropped.y, intel[1] + 10);
    EXPECT_EQ(dropped.z, 62.0f) << "it lies on the ground below where the carrier fell";
    EXPECT_EQ(line("intel", 1).rfind("intel dropped " + std::to_string(ida) + " 1 ", 0), 0u)
        << line("intel", 1);

    // A newcomer sees it lying there, not carried.
    RawClient late;
    PacketStateData later;
    connect_and_load(&late, &later);
    EXPECT_EQ(later.ctf.intel_flags, 0);
    float lying[3];
    intel_at(later, 1, lying);
    EXPECT_EQ(lying[0], dropped.x);

    // Bob, of the intel's own team, touches it: it goes home.
    b.stand_at(dropped.x + 1, dropped.y, dropped.z - 1.25f);
    ASSERT_TRUE(b.next_with_id(PACKET_OBJECT_POSITION, &m));
    const PacketObjectPosition home = decode(m, packet_decode_ObjectPosition);
    EXPECT_EQ(home.object_id, 1);
    EXPECT_EQ(home.x, intel[0]);
    EXPECT_EQ(home.y, intel[1]);
    EXPECT_EQ(line("intel", 2), "intel returned " + std::to_string(idb) + " 1");
}

// ---- Territory control ----------------------------------------------------------------------------

TEST_F(MatchFixture, TerritoriesAreTakenByPresenceAndHoldingAllWinsTheRound) {
    options.mode = TESTSERVER_MODE_TC;
    options.territory_seconds = 0.3;
    start();
    RawClient a;
    PacketStateData state;
    const uint8_t ida = enter(&a, 0, "Alice", &state);
    ASSERT_EQ(state.game_mode, 1);
    ASSERT_EQ(state.tc.count, TESTSERVER_TERRITORIES);
    // The first team holds the west, the second the east, the middle is nobody's.
    EXPECT_EQ(state.tc.territory[0].team, 0);
    EXPECT_EQ(state.tc.territory[2].team, 2);
    EXPECT_EQ(state.tc.territory[4].team, 1);

    for (int k = 2; k < TESTSERVER_TERRITORIES; k++) {
        SCOPED_TRACE(k);
        const PacketTcTerritory& t = state.tc.territory[k];
        a.stand_at(t.x + 2, t.y - 1, t.z - 1.25f);
        Message m;
        ASSERT_TRUE(a.next_with_id(PACKET_CAPTURE_PROGRESS, &m));
        const PacketCaptureProgress progress = decode(m, packet_decode_CaptureProgress);
        EXPECT_EQ(progress.territory, k);
        EXPECT_EQ(progress.team, 0);
        EXPECT_GT(progress.rate, 0);
        ASSERT_TRUE(a.next_with_id(PACKET_TERRITORY_TAKEN, &m));
        const PacketTerritoryTaken taken = decode(m, packet_decode_TerritoryTaken);
        EXPECT_EQ(taken.territory, k);
        EXPECT_EQ(taken.team, 0);
        EXPECT_EQ(taken.game_won, k == TESTSERVER_TERRITORIES - 1) << "holding every territory wins";
        EXPECT_EQ(line("territory", k - 2), "territory " + std::to_string(k) + " 0");
    }
    ASSERT_TRUE(testserver_wait_match_line(&server, "round", 1, 5));
    EXPECT_EQ(line("round", 0), "round 0 5 0");
    // The new round gives the territories back to their first owners.
    RawClient late;
    PacketStateData later;
    connect_and_load(&late, &later);
    EXPECT_EQ(later.tc.territory[2].team, 2);
    EXPECT_EQ(later.tc.territory[4].team, 1);
    (void)ida;
}

// ---- Hits -------------------------------------------------------------------------------------------

// A hit counts only with the right tool in hand, from within the weapon's reach, and along a line
// no block stops; a refused hit is logged and takes no health.
TEST_F(MatchFixture, HitsNeedTheToolTheRangeAndAClearLine) {
    // A wall across x = 105 from y = 90 to 130, with a one-block hole at y = 120, depth 50.
    static const Bytes walled = [] {
        VoxelMap built{};
        voxelmap_create(&built, 512, 512, 64, nullptr, 0);
        for (int y = 90; y <= 130; y++)
            for (int z = 40; z < 63; z++)
                if (!(y == 120 && z == 50)) voxelmap_set(&built, 105, y, z, 0x808080);
        VoxelMapBytes encoded{};
        voxelmap_encode(&built, &encoded);
        voxelmap_free(&built);
        Bytes bytes(encoded.data, encoded.data + encoded.size);
        voxelmap_bytes_free(&encoded);
        return bytes;
    }();
    options.map_data = walled.data();
    options.map_length = walled.size();
    start();
    RawClient a, b;
    PacketStateData sa, sb;
    enter(&a, 0, "Alice", &sa);
    enter(&b, 1, "Bob", &sb);

    struct Hit {
        const char* what;
        uint8_t tool;           // Alice holds it
        float alice[2], bob[2]; // where they stand, both with the eye at depth 50.2
        uint8_t part;           // 0 torso, 1 head, 2 arms, 3 legs, 4 spade
        const char* refusal;    // nullptr: it counts
        int hp;                 // Bob's health afterwards
    } const hits[] = {
        {"through the wall", 2, {100.5f, 100.5f}, {110.5f, 100.5f}, 0, "no clear line", 100},
        {"beyond the rifle's range", 2, {100.5f, 100.5f}, {100.5f, 300.5f}, 0, "too far", 100},
        {"a swing with the gun in hand", 2, {100.5f, 100.5f}, {100.5f, 102.5f}, 4, "no spade in hand", 100},
        {"a shot with the spade in hand", 0, {100.5f, 100.5f}, {100.5f, 102.5f}, 0, "no gun in hand", 100},
        {"a swing from afar", 0, {100.5f, 100.5f}, {100.5f, 125.5f}, 4, "too far", 100},
        {"through the hole in the wall", 2, {100.5f, 120.5f}, {110.5f, 120.5f}, 0, nullptr, 51},
        {"round the end of the wall", 2, {100.5f, 140.5f}, {110.5f, 140.5f}, 2, nullptr, 18},
    };
    a.fire(sa.player_id);
    uint8_t held = 2;
    for (const Hit& h : hits) {
        SCOPED_TRACE(h.what);
        if (h.tool != held) a.hold(sa.player_id, held = h.tool);
        a.stand_at(h.alice[0], h.alice[1], 50.2f);
        b.stand_at(h.bob[0], h.bob[1], 50.2f);
        // Bob's position must be in before Alice's report: his marker chat comes back to him after it.
        b.send(PACKET_CHAT, PacketChat{sb.player_id, 0, "here"}, packet_encode_Chat);
        Message m;
        ASSERT_TRUE(b.next_with_id(PACKET_CHAT, &m));
        const int refused = testserver_match_line_count(&server, "refused");
        a.send(PACKET_HIT_REPORT, PacketHitReport{sb.player_id, h.part}, packet_encode_HitReport);
        if (h.refusal) {
            ASSERT_TRUE(testserver_wait_match_line(&server, "refused", refused + 1, 5));
            char text[160];
            ASSERT_TRUE(testserver_match_line(&server, "refused", refused, text, sizeof text));
            EXPECT_NE(strstr(text, h.refusal), nullptr) << text;
        } else {
            ASSERT_TRUE(b.next_with_id(PACKET_HEALTH, &m));
            EXPECT_EQ(decode(m, packet_decode_Health).health, h.hp);
        }
        EXPECT_EQ(testserver_player_hp(&server, sb.player_id), h.hp);
    }
    // A slot nobody holds has no health.
    EXPECT_EQ(testserver_player_hp(&server, 7), -1);
}

// ---- The command line ---------------------------------------------------------------------------

TEST(TestServerCommandLine, BadOptionsSayWhatIsWrongAndExitWith2) {
    const std::string program = std::string(CF_BIN_DIR) + "/cobblefort-testserver";
    struct Case {
        const char* arguments;
        const char* message;
    } const cases[] = {
        {"--map m.vxl --respawn soon", "--respawn takes seconds from 0 to 255, not 'soon'"},
        {"--map m.vxl --respawn 300", "--respawn takes seconds from 0 to 255, not '300'"},
        {"--map m.vxl --mode deathmatch", "--mode takes ctf or tc, not 'deathmatch'"},
        {"--map m.vxl --capture-limit 0", "--capture-limit takes a count from 1 to 255, not '0'"},
        {"--map m.vxl --bots 99", "--bots takes a count from 0 to 32, not '99'"},
        {"--map m.vxl --frobnicate", "unknown option '--frobnicate'"},
        {"--map m.vxl --port", "--port needs a value"},
        {"--port 70000 --map m.vxl", "--port takes a port from 0 to 65535, not '70000'"},
        {"--mode tc", "--map FILE (or --replay DEMO) is required"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        const std::string command = program + " " + c.arguments + " 2>&1 </dev/null";
        FILE* out = popen(command.c_str(), "r");
        ASSERT_NE(out, nullptr);
        std::string text;
        char buffer[512];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, out)) > 0)
            text.append(buffer, n);
        const int status = pclose(out);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 2);
        EXPECT_NE(text.find(std::string("cobblefort-testserver: ") + c.message), std::string::npos) << text;
        EXPECT_NE(text.find("usage: cobblefort-testserver"), std::string::npos) << text;
    }
}

} // namespace
