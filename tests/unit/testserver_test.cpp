// The test server against a raw ENet client of the test's own on 127.0.0.1: the map transfer in
// order and intact (and spoiled on request), the hostile kinds, the protocol refusal, joining, chat relay,
// block edits as the server's word, team and weapon changes, kicks, the scripted messages and the decoded
// log.
#include "server_lib.h"

#include "bot_brain.h"
#include "raw_client.h"

#include "generated_map.h"
#include "client/handlers.h"
#include "net/maptransfer.h"
#include "net/packets.h"
#include "world/collapse.h"
#include "world/world.h"
#include "voxelmap/voxelmap.h"

#include <enet/enet.h>
#include <gtest/gtest.h>
#include <libdeflate.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// The expected size is room, not a demand: the real length is asked for, and the result is cut to
// it. A room of 64 MiB for a map of 5 MiB gives 5 MiB. When the stream does not decompress the
// result is empty and the reason is in the result code.
Bytes inflate(const Bytes& stream, size_t expected, libdeflate_result* result) {
    Bytes out(expected + 1);
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    size_t actual = 0;
    *result = libdeflate_zlib_decompress(d, stream.data(), stream.size(), out.data(), out.size(), &actual);
    libdeflate_free_decompressor(d);
    out.resize(*result == LIBDEFLATE_SUCCESS ? actual : 0);
    return out;
}

// ---- The map transfer ---------------------------------------------------------------------------

TEST_F(ServerFixture, TransferIsInOrderIntactAndAnnouncedWithSizeAndCrc) {
    start();
    RawClient c;
    ASSERT_TRUE(c.connect(testserver_port(&server), 3));
    PacketMapStart start;
    Bytes stream;
    PacketStateData state;
    c.receive_map(&start, &stream, &state);

    EXPECT_TRUE(start.has_crc);
    EXPECT_STREQ(start.name, "testmap");
    // The announced size counts the compressed stream, while the checksum below is taken over the
    // map after decompression. The two must not be mixed up.
    EXPECT_EQ(start.map_size, stream.size());
    const Bytes& map = test_map();
    EXPECT_EQ(start.crc, uint32_t(libdeflate_crc32(0, map.data(), map.size())));
    EXPECT_EQ(start.crc, testserver_map_crc(&server));
    EXPECT_GT(stream.size(), 2 * TESTSERVER_CHUNK_BYTES) << "a real map takes several chunks";

    libdeflate_result result;
    Bytes inflated = inflate(stream, map.size(), &result);
    ASSERT_EQ(result, LIBDEFLATE_SUCCESS);
    EXPECT_TRUE(inflated == map) << "the inflated stream differs from the map file";

    // The first client of a fresh server gets id 0.
    EXPECT_EQ(state.player_id, 0);
    EXPECT_STREQ(state.team_name[0], "Blue");
    EXPECT_STREQ(state.team_name[1], "Green");
    EXPECT_EQ(state.game_mode, 0);
    EXPECT_EQ(state.fog_color.red, options.fog_red);
    EXPECT_EQ(state.fog_color.green, options.fog_green);
    EXPECT_EQ(state.fog_color.blue, options.fog_blue);
    EXPECT_NE(memcmp(&state.team_color[0], &state.team_color[1], sizeof(PacketColor)), 0);
}

TEST_F(ServerFixture, SlowTransferSpreadsTheChunksOverTheTimeAndStillArrivesWhole) {
    options.map_send_seconds = 1.5;
    start();
    RawClient c;
    // Taken before the connect, so the handshake is part of both measured times. With 1.5 seconds
    // asked for, half is due at about 0.75 and the rest at 1.5; the limits of 0.5 and 1.3 leave
    // room for uneven timing.
    const double began = now_seconds();
    ASSERT_TRUE(c.connect(testserver_port(&server), 3));
    Message m;
    ASSERT_TRUE(c.next(&m));
    ASSERT_EQ(m.id, PACKET_MAP_START);
    Bytes stream;
    double half_at = -1;
    const size_t total = testserver_map_stream_bytes(&server);
    for (;;) {
        ASSERT_TRUE(c.next(&m, 10, false)) << "the transfer stopped after " << stream.size() << " bytes";
        if (m.id != PACKET_MAP_CHUNK) break;
        stream.insert(stream.end(), m.payload.begin(), m.payload.end());
        // Noted once, at the chunk that brings the sum to half the stream or more; the start value
        // -1 marks that it has not happened yet.
        if (half_at < 0 && stream.size() * 2 >= total) half_at = now_seconds() - began;
    }
    const double whole_at = now_seconds() - began;
    ASSERT_EQ(m.id, PACKET_STATE_DATA) << "the state data follows the last chunk";
    EXPECT_EQ(stream.size(), total);
    EXPECT_GT(half_at, 0.5) << "half the map came at once";
    EXPECT_GT(whole_at, 1.3) << "the whole map came before its time";
    libdeflate_result result;
    EXPECT_TRUE(inflate(stream, test_map().size(), &result) == test_map());
}

// One way of sending the map: a start message in its short form, or a stream spoiled in the given
// manner.
struct StreamCase {
    const char* what;
    bool short_start;
    TestServerMapStream stream;
};

TEST_F(ServerFixture, ShortStartAndSpoiledStreamsAreSentAsAsked) {
    const StreamCase cases[] = {
        {"short start", true, TESTSERVER_MAP_INTACT},
        {"corrupt", false, TESTSERVER_MAP_CORRUPT},
        {"truncated", false, TESTSERVER_MAP_TRUNCATED},
    };
    const Bytes& map = test_map();
    for (const StreamCase& k : cases) {
        SCOPED_TRACE(k.what);
        // Each case needs a server of its own, since the options take effect at the start. They
        // are copied, so one case does not carry over into the next.
        TestServer s;
        TestServerOptions o = options;
        o.short_map_start = k.short_start;
        o.map_stream = k.stream;
        ASSERT_TRUE(testserver_start(&s, o));
        RawClient c;
        ASSERT_TRUE(c.connect(testserver_port(&s), 3));
        PacketMapStart start;
        Bytes stream;
        PacketStateData state;
        size_t start_length = 0;
        c.receive_map(&start, &stream, &state, &start_length);
        // Stopped before looking at the outcome, so a failed transfer does not leave this server
        // running when the test returns.
        testserver_stop(&s);
        // An assertion inside receive_map ends only that method, so the test has to stop here
        // itself before it judges a half-read stream.
        if (HasFatalFailure()) return;

        libdeflate_result result;
        Bytes inflated = inflate(stream, map.size(), &result);
        if (k.short_start) {
            // Four bytes hold the size and nothing more, which is why the decoded start reports no
            // checksum.
            EXPECT_EQ(start_length, 4u);
            EXPECT_FALSE(start.has_crc);
            EXPECT_EQ(result, LIBDEFLATE_SUCCESS);
            EXPECT_TRUE(inflated == map);
        } else {
            EXPECT_TRUE(start.has_crc);
            EXPECT_NE(result, LIBDEFLATE_SUCCESS) << "a spoiled stream must not inflate";
        }
        if (k.stream == TESTSERVER_MAP_TRUNCATED)
            EXPECT_EQ(stream.size(), start.map_size / 2) << "the whole size is announced, half is sent";
        else
            EXPECT_EQ(stream.size(), start.map_size);
    }
}

TEST_F(ServerFixture, RefusesProtocol3WithCode3AndAcceptsProtocol4) {
    options.refuse_protocol_3 = true;
    start();
    RawClient first;
    ASSERT_TRUE(first.connect(testserver_port(&server), 3));
    ASSERT_TRUE(first.wait_disconnect());
    EXPECT_EQ(first.disconnect_data, 3u);
    Message m;
    // The wait is short because silence is what is expected, and it costs its full length each
    // time the test passes.
    EXPECT_FALSE(first.next(&m, 0.2)) << "a refused client gets no map";

    RawClient second;
    ASSERT_TRUE(second.connect(testserver_port(&server), 4));
    ASSERT_TRUE(second.next(&m));
    EXPECT_EQ(m.id, PACKET_MAP_START);

    // Waits for the second connect to be recorded before reading events by index, because the
    // server's record is filled while this test runs.
    ASSERT_TRUE(testserver_wait_event(&server, TESTSERVER_EVENT_CONNECT, 2, 5));
    TestServerEvent e;
    // The order is connect, kick, connect. The data field depends on the kind: the protocol
    // version for a connect, the disconnect code for a kick. In this test the first two are both 3
    // for different reasons.
    ASSERT_TRUE(testserver_event_get(&server, 0, &e));
    EXPECT_EQ(e.kind, TESTSERVER_EVENT_CONNECT);
    EXPECT_EQ(e.data, 3u);
    ASSERT_TRUE(testserver_event_get(&server, 1, &e));
    EXPECT_EQ(e.kind, TESTSERVER_EVENT_KICK);
    EXPECT_EQ(e.data, 3u);
    ASSERT_TRUE(testserver_event_get(&server, 2, &e));
    EXPECT_EQ(e.kind, TESTSERVER_EVENT_CONNECT);
    EXPECT_EQ(e.data, 4u);
    // The server's message log counts what clients sent, not what the server sent, so the map
    // start delivered above does not appear in it.
    EXPECT_EQ(testserver_count(&server, PACKET_MAP_START), 0) << "nothing was sent by the clients";
}

// ---- Joining and playing ----------------------------------------------------------------------

TEST_F(ServerFixture, JoinIsAnsweredWithASpawnAboveTheTerrainAndSnapshotsFollow) {
    start();
    RawClient c;
    PacketStateData state;
    connect_and_load(&c, &state);
    PacketPlayerSpawn spawn;
    c.join(1, 2, "Alice", &spawn, state.player_id);
    EXPECT_EQ(spawn.player_id, state.player_id);
    EXPECT_EQ(spawn.team, 1);
    EXPECT_EQ(spawn.weapon, 2);
    EXPECT_STREQ(spawn.name, "Alice");
    // The spawn lies within 72 blocks of the map's centre at 256, along both axes.
    EXPECT_NEAR(spawn.x, 256, 72);
    EXPECT_NEAR(spawn.y, 256, 72);
    int top = top_solid(int(spawn.x), int(spawn.y));
    EXPECT_LT(top, 63) << "spawned in the water although there is land near the centre";
    // Eye level: the standing body reaches 2.25 below; it must start clear of the ground, close above it.
    EXPECT_LT(spawn.z + 2.25f, float(top));
    // Since z grows downwards, the feet are at z + 2.25 and must have a smaller value than the
    // surface. For a surface at layer 40 the two checks together allow z between 35 and 37.75.
    EXPECT_GT(spawn.z + 5.0f, float(top));

    Message m;
    ASSERT_TRUE(c.next_with_id(PACKET_PLAYER_SNAPSHOT, &m, 3));
    PacketPlayerSnapshot snapshot;
    ASSERT_TRUE(packet_decode_PlayerSnapshot(m.payload.data(), m.payload.size(), &snapshot));
    // Snapshot entries are indexed by player id, so there must be more entries than the id before
    // one is read.
    ASSERT_GT(snapshot.count, state.player_id);
    // Until the client reports a position the snapshot repeats the spawn, and the floats are
    // passed on unchanged, so exact comparison works.
    EXPECT_EQ(snapshot.entries[state.player_id].x, spawn.x);
    EXPECT_EQ(snapshot.entries[state.player_id].z, spawn.z);

    // A reported position shows in the following snapshots.
    c.send(PACKET_LOCAL_POSITION, PacketLocalPosition{100.5f, 200.5f, 20.0f}, packet_encode_LocalPosition);
    bool seen = false;
    // Snapshots already on their way may still show the old place, so up to 30 are read. The
    // coordinates end in .5, which a float holds exactly.
    for (int i = 0; i < 30 && !seen; i++) {
        ASSERT_TRUE(c.next_with_id(PACKET_PLAYER_SNAPSHOT, &m, 3));
        ASSERT_TRUE(packet_decode_PlayerSnapshot(m.payload.data(), m.payload.size(), &snapshot));
        seen = snapshot.entries[state.player_id].x == 100.5f && snapshot.entries[state.player_id].y == 200.5f;
    }
    EXPECT_TRUE(seen);
}

TEST_F(ServerFixture, ChatIsRelayedWithTheSendersIdAndTeamChatStaysInTheTeam) {
    start();
    RawClient a, b;
    PacketStateData sa, sb;
    connect_and_load(&a, &sa);
    connect_and_load(&b, &sb);
    ASSERT_NE(sa.player_id, sb.player_id);
    PacketPlayerSpawn spawn;
    a.join(0, 0, "Alice", &spawn, sa.player_id);
    b.join(1, 0, "Bob", &spawn, sb.player_id);

    PacketChat chat{};
    chat.player_id = 77; // a wrong id: the server puts the sender's own
    chat.chat_type = 0;
    snprintf(chat.text, sizeof chat.text, "hello everyone");
    a.send(PACKET_CHAT, chat, packet_encode_Chat);
    // The sender gets its own line back from the server as well, so both clients are checked for
    // the same message.
    for (RawClient* to : {&a, &b}) {
        Message m;
        ASSERT_TRUE(to->next_with_id(PACKET_CHAT, &m));
        PacketChat got;
        ASSERT_TRUE(packet_decode_Chat(m.payload.data(), m.payload.size(), &got));
        EXPECT_EQ(got.player_id, sa.player_id);
        EXPECT_EQ(got.chat_type, 0);
        EXPECT_STREQ(got.text, "hello everyone");
    }

    // Shows that a line does not arrive without waiting for silence. Alice writes to her team,
    // then Bob writes to everyone, and the first chat Bob reads must be his own. Alice reads her
    // team line first.
    chat.chat_type = 1;
    snprintf(chat.text, sizeof chat.text, "blue only");
    a.send(PACKET_CHAT, chat, packet_encode_Chat);
    snprintf(chat.text, sizeof chat.text, "green hears this");
    chat.chat_type = 0;
    b.send(PACKET_CHAT, chat, packet_encode_Chat);
    Message m;
    PacketChat got;
    ASSERT_TRUE(b.next_with_id(PACKET_CHAT, &m));
    ASSERT_TRUE(packet_decode_Chat(m.payload.data(), m.payload.size(), &got));
    EXPECT_STREQ(got.text, "green hears this") << "team chat of the other team reached this player";
    ASSERT_TRUE(a.next_with_id(PACKET_CHAT, &m));
    ASSERT_TRUE(packet_decode_Chat(m.payload.data(), m.payload.size(), &got));
    EXPECT_STREQ(got.text, "blue only");
    EXPECT_EQ(got.chat_type, 1);
}

// Edits the player could make are applied and echoed to everyone; the rest are refused with their
// reason in the match log and never reach the map or the other clients.
TEST_F(ServerFixture, BlockEditsInReachAndInHandAreAppliedAndEchoedAndOthersRefused) {
    start();
    RawClient a, b;
    PacketStateData sa, sb;
    connect_and_load(&a, &sa);
    connect_and_load(&b, &sb);
    PacketPlayerSpawn spawn;
    a.join(0, 0, "Alice", &spawn, sa.player_id);
    b.join(1, 0, "Bob", &spawn, sb.player_id);
    Message bob;
    ASSERT_TRUE(a.next_with_id(PACKET_PLAYER_SPAWN, &bob)) << "Alice sees Bob arrive";

    int x = 300, y = 310;
    int top = top_solid(x, y);
    ASSERT_GT(top, 5);
    int above = top - 3;
    ASSERT_FALSE(testserver_is_solid(&server, x, y, above));
    a.stand_at(x + 0.5f, y + 0.5f, float(above) - 1.0f);

    struct Edit {
        const char* what;
        uint8_t tool; // held while editing
        PacketBlockEdit edit;
        const char* refusal; // nullptr: applied and echoed; else a part of the logged reason
        int solid_z;         // checked afterwards: -1 none
        bool solid;
    };
    const Edit edits[] = {
        {"build with the gun in hand", 2, {0, 0, x, y, above}, "no block in hand", above, false},
        {"build above the ground", 1, {0, 0, x, y, above}, nullptr, above, true},
        {"build out of reach", 1, {0, 0, x + 40, y, above}, "out of reach", -1, false},
        {"outside the map", 1, {0, 0, 600, y, above}, "outside the map", -1, false},
        {"unknown action", 1, {0, 9, x, y, above}, "unknown action", -1, false},
        {"the bottom layer", 2, {0, 1, x, y, 63}, "bottom layer", 63, true},
        {"destroy the built block", 2, {0, 1, x, y, above}, nullptr, above, false},
        {"spade row with the gun in hand", 2, {0, 2, x, y, top + 1}, "no spade in hand", top + 1, true},
        {"spade: three in a column", 0, {0, 2, x, y, top + 1}, nullptr, top + 1, false},
        {"a grenade blast where none went off", 3, {0, 3, x, y, top + 2}, "no grenade", -1, false},
    };
    uint8_t held = 2;
    for (const Edit& k : edits) {
        SCOPED_TRACE(k.what);
        if (k.tool != held) a.hold(sa.player_id, held = k.tool);
        const int refused_before = testserver_match_line_count(&server, "refused");
        a.send(PACKET_BLOCK_EDIT, k.edit, packet_encode_BlockEdit);
        // A marker after each edit: the echo, if any, must come before it.
        PacketChat marker{};
        snprintf(marker.text, sizeof marker.text, "after %s", k.what);
        a.send(PACKET_CHAT, marker, packet_encode_Chat);
        for (RawClient* to : {&a, &b}) {
            // Bob also hears of Alice's tool changes.
            Message m;
            do
                ASSERT_TRUE(to->next(&m));
            while (m.id == PACKET_HELD_TOOL);
            if (!k.refusal) {
                ASSERT_EQ(m.id, PACKET_BLOCK_EDIT);
                PacketBlockEdit got;
                ASSERT_TRUE(packet_decode_BlockEdit(m.payload.data(), m.payload.size(), &got));
                EXPECT_EQ(got.player_id, sa.player_id);
                EXPECT_EQ(got.action, k.edit.action);
                EXPECT_EQ(got.x, k.edit.x);
                EXPECT_EQ(got.y, k.edit.y);
                EXPECT_EQ(got.z, k.edit.z);
                ASSERT_TRUE(to->next(&m));
            }
            EXPECT_EQ(m.id, PACKET_CHAT) << "an edit the server refused was echoed";
        }
        // The chat came after the edit on the same thread: the log has its verdict by now.
        ASSERT_EQ(testserver_match_line_count(&server, "refused"), refused_before + (k.refusal ? 1 : 0));
        if (k.refusal) {
            char line[160];
            ASSERT_TRUE(testserver_match_line(&server, "refused", refused_before, line, sizeof line));
            char head[32];
            snprintf(head, sizeof head, "refused %d block_edit", sa.player_id);
            EXPECT_EQ(strncmp(line, head, strlen(head)), 0) << line;
            EXPECT_NE(strstr(line, k.refusal), nullptr) << line;
        }
        if (k.solid_z >= 0) {
            EXPECT_EQ(testserver_is_solid(&server, x, y, k.solid_z), k.solid);
        }
    }
    EXPECT_FALSE(testserver_is_solid(&server, x, y, top))
        << "the spade removes the block above its target too";
    EXPECT_FALSE(testserver_is_solid(&server, x, y, top + 2));

    // A build line fills the empty places between its ends, and takes its blocks from the hand:
    // 49 are left after the single block, 45 after this line.
    a.hold(sa.player_id, 1);
    PacketBuildLine line{0, x, y, above - 4, x + 3, y, above - 4};
    a.send(PACKET_BUILD_LINE, line, packet_encode_BuildLine);
    Message m;
    ASSERT_TRUE(b.next_with_id(PACKET_BUILD_LINE, &m));
    PacketBuildLine got;
    ASSERT_TRUE(packet_decode_BuildLine(m.payload.data(), m.payload.size(), &got));
    EXPECT_EQ(got.player_id, sa.player_id);
    EXPECT_EQ(got.end_x, x + 3);
    for (int i = 0; i <= 3; i++)
        EXPECT_TRUE(testserver_is_solid(&server, x + i, y, above - 4)) << i;

    struct Line {
        const char* what;
        PacketBuildLine line;
        const char* refusal;
    } const lines[] = {
        {"more blocks than in hand", {0, x - 23, y, above - 6, x + 23, y, above - 6}, "not enough blocks"},
        {"far away", {0, x + 30, y, above - 6, x + 33, y, above - 6}, "out of reach"},
    };
    for (const Line& k : lines) {
        SCOPED_TRACE(k.what);
        const int refused_before = testserver_match_line_count(&server, "refused");
        const bool solid_before = testserver_is_solid(&server, k.line.start_x + 1, y, above - 6);
        a.send(PACKET_BUILD_LINE, k.line, packet_encode_BuildLine);
        ASSERT_TRUE(testserver_wait_match_line(&server, "refused", refused_before + 1, 5));
        char text[160];
        ASSERT_TRUE(testserver_match_line(&server, "refused", refused_before, text, sizeof text));
        EXPECT_NE(strstr(text, k.refusal), nullptr) << text;
        EXPECT_EQ(testserver_is_solid(&server, k.line.start_x + 1, y, above - 6), solid_before);
    }
    EXPECT_FALSE(b.next_with_id(PACKET_BUILD_LINE, &m, 0.3)) << "a refused line reached another client";
}

TEST_F(ServerFixture, TeamAndWeaponChangesKillAndRespawn) {
    start();
    RawClient c;
    PacketStateData state;
    connect_and_load(&c, &state);
    PacketPlayerSpawn spawn;
    c.join(0, 0, "Alice", &spawn, state.player_id);

    struct Change {
        uint8_t id;
        uint8_t value;
        uint8_t kill_type;
        int team, weapon;
    };
    // The rows build on each other: the first moves the player to team 1, and the second expects
    // team 1 to be kept while the weapon becomes 2. Kill type 5 goes with a team change and 6 with
    // a weapon change.
    const Change changes[] = {
        {PACKET_TEAM_CHANGE, 1, 5, 1, 0},
        {PACKET_CHANGE_WEAPON, 2, 6, 1, 2},
    };
    for (const Change& k : changes) {
        SCOPED_TRACE(packet_name(k.id));
        uint8_t payload[2] = {state.player_id, k.value};
        c.send(k.id, payload, 2);
        Message m;
        // Read with plain next, so the kill must be the first message and the spawn the one right
        // after it; apart from snapshots nothing may come between them.
        ASSERT_TRUE(c.next(&m));
        ASSERT_EQ(m.id, PACKET_PLAYER_KILLED);
        PacketPlayerKilled killed;
        ASSERT_TRUE(packet_decode_PlayerKilled(m.payload.data(), m.payload.size(), &killed));
        EXPECT_EQ(killed.victim_id, state.player_id);
        EXPECT_EQ(killed.kill_type, k.kill_type);
        ASSERT_TRUE(c.next(&m));
        ASSERT_EQ(m.id, PACKET_PLAYER_SPAWN);
        ASSERT_TRUE(packet_decode_PlayerSpawn(m.payload.data(), m.payload.size(), &spawn));
        EXPECT_EQ(spawn.team, k.team);
        EXPECT_EQ(spawn.weapon, k.weapon);
    }
}

// ---- Kicks, scripts and shutdown ------------------------------------------------------------------

TEST_F(ServerFixture, KickAfterTheMapSendsTheReasonFirstThenTheCode) {
    // The delay leaves time to finish reading the transfer, so the reason text is the next chat to
    // look for.
    options.kick_after_map_seconds = 0.2;
    options.kick_code = 10;
    options.kick_reason = "Go away now";
    start();
    RawClient c;
    connect_and_load(&c);
    Message m;
    ASSERT_TRUE(c.next_with_id(PACKET_CHAT, &m));
    PacketChat chat;
    ASSERT_TRUE(packet_decode_Chat(m.payload.data(), m.payload.size(), &chat));
    // Sender 255 together with chat type 2 marks a text from the server that gives the reason for
    // the kick, not a player's line.
    EXPECT_EQ(chat.player_id, 255);
    EXPECT_EQ(chat.chat_type, 2);
    EXPECT_STREQ(chat.text, "Go away now");
    ASSERT_TRUE(c.wait_disconnect());
    EXPECT_EQ(c.disconnect_data, 10u);
    EXPECT_TRUE(testserver_wait_event(&server, TESTSERVER_EVENT_KICK, 1, 1));
}

TEST_F(ServerFixture, KickOnDemandAndShutdownDisconnectWithTheirCodes) {
    start();
    RawClient a, b;
    PacketStateData sa, sb;
    connect_and_load(&a, &sa);
    connect_and_load(&b, &sb);
    testserver_kick(&server, sa.player_id, 1);
    ASSERT_TRUE(a.wait_disconnect());
    EXPECT_EQ(a.disconnect_data, 1u);
    Message m;
    EXPECT_FALSE(b.disconnected);

    // Stopping tells the remaining client with code 5, where the kick above used the code passed
    // to it. TearDown stops the same server again.
    testserver_stop(&server);
    ASSERT_TRUE(b.wait_disconnect());
    EXPECT_EQ(b.disconnect_data, 5u);
}

TEST_F(ServerFixture, ScriptedMessagesFollowTheStateDataInOrder) {
    const uint8_t fog[] = {PACKET_FOG_TINT, 0, 10, 20, 30};
    const uint8_t echo[] = {PACKET_ECHO_REQUEST, 'p', 'i', 'n', 'g'};
    const uint8_t notice[] = {PACKET_CHAT, 255, 4, 'h', 'i'};
    const TestServerRaw script[] = {{fog, sizeof fog}, {echo, sizeof echo}, {notice, sizeof notice}};
    options.script = script;
    options.script_count = 3;
    start();
    RawClient c;
    connect_and_load(&c);
    for (const TestServerRaw& raw : script) {
        Message m;
        ASSERT_TRUE(c.next(&m));
        EXPECT_EQ(m.id, raw.data[0]);
        // Raw messages start with their id, while a received message keeps the id apart, so the
        // comparison begins one byte in.
        EXPECT_TRUE(m.payload == Bytes(raw.data + 1, raw.data + raw.length));
    }

    // On-demand raw messages reach the client too.
    testserver_send(&server, -1, echo, sizeof echo);
    Message m;
    ASSERT_TRUE(c.next(&m));
    EXPECT_EQ(m.id, PACKET_ECHO_REQUEST);
}

// ---- What the server saw -------------------------------------------------------------------------

TEST_F(ServerFixture, LogRecordsEveryClientMessageDecodedAndTheDisconnect) {
    start();
    // Held by pointer so that the client can be destroyed in the middle of the test, before the
    // server's record of its departure is examined.
    auto c = std::make_unique<RawClient>();
    PacketStateData state;
    connect_and_load(c.get(), &state);
    PacketPlayerSpawn spawn;
    c->join(255, 0, "Watcher", &spawn, state.player_id);
    PacketChat chat{state.player_id, 0, "look at me"};
    c->send(PACKET_CHAT, chat, packet_encode_Chat);
    const uint8_t reply[] = {'p', 'i', 'n', 'g'};
    c->send(PACKET_ECHO_REPLY, reply, 4);
    c->send(PACKET_BLOCK_EDIT, PacketBlockEdit{0, 0, 10, 20, 30}, packet_encode_BlockEdit);
    // Waiting for the last message is enough: they were sent reliably on one channel, so the
    // earlier three have been received before it.
    ASSERT_TRUE(testserver_wait_for(&server, PACKET_BLOCK_EDIT, 5));

    struct Expect {
        uint8_t id;
        size_t length;
        const char* text;
    };
    // Lengths leave out the id byte. The player info has 12 fixed bytes and the 7 letters of
    // "Watcher", the chat 3 fixed bytes and 10 characters. A reply without fields is shown as hex,
    // where 70 69 6E 67 spells ping.
    const Expect expected[] = {
        {PACKET_PLAYER_INFO, 12 + 7, "name \"Watcher\""},
        {PACKET_CHAT, 3 + 10, "type 0 \"look at me\""},
        {PACKET_ECHO_REPLY, 4, "70 69 6E 67"},
        {PACKET_BLOCK_EDIT, 14, "action 0 at 10 20 30"},
    };
    ASSERT_EQ(testserver_log_count(&server), 4);
    double previous = 0;
    for (int i = 0; i < 4; i++) {
        TestServerMessage m;
        ASSERT_TRUE(testserver_log_get(&server, i, &m));
        SCOPED_TRACE(m.text);
        EXPECT_EQ(m.id, expected[i].id);
        EXPECT_EQ(m.length, expected[i].length);
        EXPECT_EQ(m.peer, state.player_id);
        // Messages are logged in order of arrival, so the times may be equal but must not go back.
        EXPECT_GE(m.time, previous);
        previous = m.time;
        // The text uses the name for the sending direction where the id has one, and the common
        // packet name otherwise.
        EXPECT_NE(
            strstr(m.text, packet_info(m.id).sent_name ? packet_info(m.id).sent_name : packet_name(m.id)),
            nullptr);
        EXPECT_NE(strstr(m.text, expected[i].text), nullptr);
    }
    TestServerMessage last;
    ASSERT_TRUE(testserver_log_last(&server, PACKET_ECHO_REPLY, &last));
    EXPECT_EQ(memcmp(last.payload, reply, 4), 0);

    // Bounded: an id never sent is not waited for longer than asked.
    double t0 = now_seconds();
    EXPECT_FALSE(testserver_wait_for(&server, PACKET_TEAM_CHANGE, 0.3));
    double waited = now_seconds() - t0;
    // Slightly under the 0.3 seconds asked for, so that rounding of the clock does not fail the
    // test. The upper limit is generous, for a busy machine.
    EXPECT_GE(waited, 0.29);
    EXPECT_LT(waited, 3.0);

    // The client leaves: the server records the disconnect.
    enet_peer_disconnect(c->peer, 0);
    // The disconnect needs an exchange with the server, which happens only while the client is
    // pumped. A hundred passes of 10 ms bound it to about a second.
    for (int i = 0; i < 100 && !c->disconnected; i++)
        c->pump(10);
    c.reset();
    ASSERT_TRUE(testserver_wait_event(&server, TESTSERVER_EVENT_DISCONNECT, 1, 5));
    TestServerEvent e;
    // The newest event is the last index; the earlier ones include the connect.
    ASSERT_TRUE(testserver_event_get(&server, testserver_event_count(&server) - 1, &e));
    EXPECT_EQ(e.kind, TESTSERVER_EVENT_DISCONNECT);
    EXPECT_EQ(e.peer, state.player_id);
}

TEST(TestServerStart, PicksFreePortsAndRejectsTakenPortsAndBadMaps) {
    TestServer a, b, c, d;
    TestServerOptions o;
    ASSERT_TRUE(testserver_start(&a, o)); // the flat map
    ASSERT_TRUE(testserver_start(&b, o));
    EXPECT_NE(testserver_port(&a), 0);
    EXPECT_NE(testserver_port(&a), testserver_port(&b));
    // Port 0 lets the server choose, as for the first two. Here the port of a running server is
    // asked for, so the start has to fail.
    o.port = testserver_port(&a);
    EXPECT_FALSE(testserver_start(&c, o)) << "the port is taken";
    o.port = 0;
    const uint8_t garbage[] = {1, 2, 3};
    o.map_data = garbage;
    o.map_length = sizeof garbage;
    EXPECT_FALSE(testserver_start(&d, o));
    // Stopping is allowed on a server whose start failed, so callers can clean up without
    // remembering how far it got.
    testserver_stop(&c);
    testserver_stop(&d);
    testserver_stop(&a);
    testserver_stop(&a); // twice is harmless
    testserver_stop(&b);
}

// Compares parts of the rendered line, so most rows name just the fields they care about. A key
// state needs two bytes; with one it is marked as too short instead of being decoded. An id
// outside the protocol is shown as unknown with its bytes in hex.
TEST(TestServerRender, DecodesClientMessagesAndMarksShortOnes) {
    struct Case {
        Bytes message;
        const char* text;
    };
    const Case cases[] = {
        {{PACKET_KEY_STATE, 3, 0x11}, "[3] PacketKeyState (2 bytes) player 3 keys 0x11"},
        {{PACKET_KEY_STATE, 3}, "[3] PacketKeyState (1 bytes) too short"},
        {{PACKET_HIT_REPORT, 4, 1}, "hit player 4 type 1"},
        {{PACKET_MAP_CACHE_HIT, 1}, "cached 1"},
        {{PACKET_TEAM_CHANGE, 0, 1}, "player 0 team 1"},
        {{200, 0xAB}, "[200] unknown (1 bytes) AB"},
    };
    for (const Case& k : cases) {
        char text[TESTSERVER_LOG_TEXT];
        // The id and the payload are passed separately, so the payload starts at the second byte
        // and its length is one less than the message's.
        testserver_render(k.message[0], k.message.data() + 1, k.message.size() - 1, text, sizeof text);
        EXPECT_NE(strstr(text, k.text), nullptr) << text;
    }
}

// ---- Bots ------------------------------------------------------------------------------------------

// A bot's entry in the next player snapshot.
PacketSnapshotEntry snapshot_entry(RawClient* c, int id) {
    Message m;
    PacketPlayerSnapshot snapshot;
    PacketSnapshotEntry e{};
    // This function returns a value, so it cannot use fatal assertions. On failure it records the
    // error and returns an entry with id 0xFF, zero otherwise, and the test carries on.
    e.player_id = 0xFF;
    if (!c->next_with_id(PACKET_PLAYER_SNAPSHOT, &m) ||
        !packet_decode_PlayerSnapshot(m.payload.data(), m.payload.size(), &snapshot)) {
        ADD_FAILURE() << "no snapshot";
        return e;
    }
    EXPECT_EQ(snapshot.entry_size, 24);
    // Entries are indexed by id, so a bot with id 32 needs a count of at least 33.
    if (snapshot.count <= id) {
        ADD_FAILURE() << "the snapshot has " << snapshot.count << " entries, none for player " << id;
        return e;
    }
    return snapshot.entries[id];
}

// Where a point lies along a closed path: the distance from the path, and the length walked from
// the first corner to the nearest place on it.
struct PathPlace {
    float off, along;
};
// Drops the point onto each side of the path, last corner joined to the first, and keeps the
// nearest place. On a side from (240.5, 250.5) to (252.5, 250.5) the point (246.5, 251.5) falls
// halfway, so it is 1 off the path and 6 along it.
PathPlace place_on_path(const float (*path)[2], int n, float x, float y) {
    PathPlace best{1e9f, 0};
    float walked = 0;
    for (int i = 0; i < n; i++) {
        const float* a = path[i];
        const float* b = path[(i + 1) % n];
        const float dx = b[0] - a[0], dy = b[1] - a[1], length = std::hypot(dx, dy);
        // Clamped so that a point past the end of a side counts from the corner. The division
        // needs a side with length, so two neighbouring corners must not be the same point.
        const float t = std::clamp(((x - a[0]) * dx + (y - a[1]) * dy) / (length * length), 0.0f, 1.0f);
        const float off = std::hypot(a[0] + dx * t - x, a[1] + dy * t - y);
        // Strictly nearer, so the earlier side wins a tie. At the first corner, which also ends
        // the last side, this gives 0 and not the full length of the path.
        if (off < best.off) best = {off, walked + t * length};
        walked += length;
    }
    return best;
}

// Which message ids follow (snapshots aside), decoded by the caller.
void expect_next(RawClient* c, uint8_t id, Message* m) {
    ASSERT_TRUE(c->next(m)) << "expected " << packet_name(id);
    ASSERT_EQ(m->id, id) << "got " << packet_name(m->id) << " instead of " << packet_name(id);
}

void expect_keys(RawClient* c, int bot, uint8_t keys) {
    Message m;
    // An assertion that fails in the helper only leaves the helper. This wrapper makes it end the
    // caller too, which would otherwise decode a message that did not arrive.
    ASSERT_NO_FATAL_FAILURE(expect_next(c, PACKET_KEY_STATE, &m));
    PacketKeyState k;
    ASSERT_TRUE(packet_decode_KeyState(m.payload.data(), m.payload.size(), &k));
    EXPECT_EQ(k.player_id, bot);
    EXPECT_EQ(k.key_bits, keys);
}

void expect_spawn(RawClient* c, int bot, PacketPlayerSpawn* spawn) {
    Message m;
    ASSERT_NO_FATAL_FAILURE(expect_next(c, PACKET_PLAYER_SPAWN, &m));
    ASSERT_TRUE(packet_decode_PlayerSpawn(m.payload.data(), m.payload.size(), spawn));
    EXPECT_EQ(spawn->player_id, bot);
}

// Console lines for the bot commands, each with whether it is carried out and a part of the reply.
struct BotLine {
    const char* line;
    bool done;
    const char* reply;
};

void expect_bot_lines(TestServer* server, const BotLine* lines, size_t count) {
    for (size_t i = 0; i < count; i++) {
        const BotLine& l = lines[i];
        char reply[2048];
        EXPECT_EQ(testserver_bot_command(server, l.line, reply, sizeof reply), l.done) << l.line;
        EXPECT_NE(strstr(reply, l.reply), nullptr) << "'" << l.line << "' gave: " << reply;
    }
}

// One client watches a bot through the whole of its repertoire, as it would watch a player.
TEST_F(ServerFixture, ABotJoinsWalksItsPathAndActsLikeAPlayer) {
    start();
    RawClient c;
    // The client is in the game before the bot is added, so it sees the bot's join from its first
    // message.
    connect_and_load(&c);
    TestServerBotOptions bot;
    bot.name = "Walker";
    bot.team = 1;
    bot.weapon = 1;
    // A square with sides of 12, so once round is 48.
    const float path[4][2] = {{240.5f, 250.5f}, {252.5f, 250.5f}, {252.5f, 262.5f}, {240.5f, 262.5f}};
    bot.path_count = 4;
    memcpy(bot.path, path, sizeof path);
    const int id = testserver_add_bot(&server, bot);
    ASSERT_EQ(id, TESTSERVER_FIRST_BOT_ID);

    // The join: a spawn at the path's start, standing on the ground, then walking forward.
    PacketPlayerSpawn spawn;
    ASSERT_NO_FATAL_FAILURE(expect_spawn(&c, id, &spawn));
    EXPECT_STREQ(spawn.name, "Walker");
    EXPECT_EQ(spawn.team, 1);
    EXPECT_EQ(spawn.weapon, 1);
    EXPECT_FLOAT_EQ(spawn.x, 240.5f);
    EXPECT_FLOAT_EQ(spawn.y, 250.5f);
    // The bot stands on the surface of its column with its eyes 2.25 above it; smaller z is
    // higher. The start at (240.5, 250.5) lies in column 240, 250.
    EXPECT_FLOAT_EQ(spawn.z, float(top_solid(240, 250)) - 2.25f);
    ASSERT_NO_FATAL_FAILURE(expect_keys(&c, id, 0x01));

    // The snapshots show it on the path, further along each time, standing on the ground and
    // facing along the side it walks.
    float last_along = -1;
    for (int i = 0; i < 4; i++) {
        const PacketSnapshotEntry e = snapshot_entry(&c, id);
        const PathPlace at = place_on_path(path, 4, e.x, e.y);
        EXPECT_LT(at.off, 0.01f) << e.x << ", " << e.y;
        // Growth must be strict, which holds only until the bot passes its starting corner and the
        // distance drops from 48 to 0. The next check, under 40, makes sure the watching ends well
        // before that.
        EXPECT_GT(at.along, last_along) << "the bot moves on";
        EXPECT_LT(at.along, 40.0f) << "it has not yet gone round";
        last_along = at.along;
        EXPECT_FLOAT_EQ(e.z, float(top_solid(int(e.x), int(e.y))) - 2.25f);
        // The facing is a unit vector in the horizontal plane, so a bot does not look up or down
        // while it walks.
        EXPECT_FLOAT_EQ(std::hypot(e.ox, e.oy), 1.0f);
        EXPECT_EQ(e.oz, 0.0f);
    }
    EXPECT_GT(last_along, 1.0f);

    // Crouching: the key bit, and the body 0.9 lower.
    ASSERT_TRUE(testserver_bot_crouch(&server, id, true));
    // The crouch bit 0x20 is added to the forward bit 0x01: the bot keeps walking.
    ASSERT_NO_FATAL_FAILURE(expect_keys(&c, id, 0x21));
    PacketSnapshotEntry e = snapshot_entry(&c, id);
    // Eye height is 2.25 less 0.9, so 1.35 above the ground.
    EXPECT_FLOAT_EQ(e.z, float(top_solid(int(e.x), int(e.y))) - 1.35f);

    // A tool change and a chat line, from the bot's id.
    ASSERT_TRUE(testserver_bot_tool(&server, id, 0));
    Message m;
    ASSERT_NO_FATAL_FAILURE(expect_next(&c, PACKET_HELD_TOOL, &m));
    PacketHeldTool tool;
    ASSERT_TRUE(packet_decode_HeldTool(m.payload.data(), m.payload.size(), &tool));
    EXPECT_EQ(tool.player_id, id);
    EXPECT_EQ(tool.tool, 0);
    ASSERT_TRUE(testserver_bot_chat(&server, id, "hello from a bot"));
    ASSERT_NO_FATAL_FAILURE(expect_next(&c, PACKET_CHAT, &m));
    PacketChat chat;
    ASSERT_TRUE(packet_decode_Chat(m.payload.data(), m.payload.size(), &chat));
    EXPECT_EQ(chat.player_id, id);
    EXPECT_EQ(chat.chat_type, 0);
    EXPECT_STREQ(chat.text, "hello from a bot");

    // Killed by player 3 with a headshot: the kill, and a body that no longer moves.
    ASSERT_TRUE(testserver_bot_kill(&server, id, 3, 1));
    ASSERT_NO_FATAL_FAILURE(expect_next(&c, PACKET_PLAYER_KILLED, &m));
    PacketPlayerKilled killed;
    ASSERT_TRUE(packet_decode_PlayerKilled(m.payload.data(), m.payload.size(), &killed));
    EXPECT_EQ(killed.victim_id, id);
    EXPECT_EQ(killed.killer_id, 3);
    EXPECT_EQ(killed.kill_type, 1);
    EXPECT_EQ(killed.respawn_seconds, TESTSERVER_BOT_RESPAWN_SECONDS);
    // Waiting for the kill threw away the snapshots that came before it, so both of these were
    // sent after the death and must show the same place.
    const PacketSnapshotEntry dead = snapshot_entry(&c, id);
    const PacketSnapshotEntry later = snapshot_entry(&c, id);
    EXPECT_EQ(later.x, dead.x);
    EXPECT_EQ(later.y, dead.y);

    // The respawn: at the start again, walking and standing, with the gun.
    ASSERT_TRUE(testserver_bot_respawn(&server, id));
    ASSERT_NO_FATAL_FAILURE(expect_spawn(&c, id, &spawn));
    EXPECT_FLOAT_EQ(spawn.x, 240.5f);
    EXPECT_FLOAT_EQ(spawn.y, 250.5f);
    EXPECT_EQ(spawn.team, 1);
    // Just the forward bit: the crouch from before the death is not carried over into the new
    // life.
    ASSERT_NO_FATAL_FAILURE(expect_keys(&c, id, 0x01));

    // A weapon change goes as a real player's does: killed for the change, then spawned.
    ASSERT_TRUE(testserver_bot_weapon(&server, id, 2));
    ASSERT_NO_FATAL_FAILURE(expect_next(&c, PACKET_PLAYER_KILLED, &m));
    ASSERT_TRUE(packet_decode_PlayerKilled(m.payload.data(), m.payload.size(), &killed));
    EXPECT_EQ(killed.victim_id, id);
    EXPECT_EQ(killed.kill_type, 6);
    ASSERT_NO_FATAL_FAILURE(expect_spawn(&c, id, &spawn));
    EXPECT_EQ(spawn.weapon, 2);
    ASSERT_NO_FATAL_FAILURE(expect_keys(&c, id, 0x01));
}

// A client that arrives later learns of the bots in the game as of real players: the spawn, then
// what differs from a fresh spawn. Dead bots are not introduced. Team chat stays in the team.
TEST_F(ServerFixture, ANewcomerLearnsOfTheBotsAlreadyInTheGame) {
    options.bots = 3;
    start();
    // Ids are given out in sequence from the first bot id, so the three bots can be named without
    // asking the server.
    const int a = TESTSERVER_FIRST_BOT_ID, b = a + 1, dead = a + 2;
    // A first client sees the commands carried out; the newcomer comes after.
    RawClient first;
    connect_and_load(&first);
    ASSERT_TRUE(testserver_bot_crouch(&server, a, true));
    ASSERT_TRUE(testserver_bot_tool(&server, a, 3));
    ASSERT_TRUE(testserver_bot_kill(&server, dead));
    Message killed;
    // Commands are only queued when the calls return. They are carried out in order, so once the
    // kill arrives the crouch and the tool change before it have been done.
    ASSERT_TRUE(first.next_with_id(PACKET_PLAYER_KILLED, &killed));
    EXPECT_EQ(killed.payload[0], dead);

    RawClient c;
    PacketStateData state;
    connect_and_load(&c, &state);
    PacketPlayerSpawn spawn;
    // The introductions come in id order: the first bot's spawn, its changed tool and its keys,
    // then the second bot's spawn and keys. The second has no tool message because it still holds
    // what a fresh spawn gives.
    ASSERT_NO_FATAL_FAILURE(expect_spawn(&c, a, &spawn));
    EXPECT_STREQ(spawn.name, "Bot1");
    EXPECT_EQ(spawn.team, 0);
    Message m;
    ASSERT_NO_FATAL_FAILURE(expect_next(&c, PACKET_HELD_TOOL, &m));
    EXPECT_EQ(m.payload, (Bytes{uint8_t(a), 3}));
    ASSERT_NO_FATAL_FAILURE(expect_keys(&c, a, 0x21));
    ASSERT_NO_FATAL_FAILURE(expect_spawn(&c, b, &spawn));
    EXPECT_STREQ(spawn.name, "Bot2");
    EXPECT_EQ(spawn.team, 1);
    ASSERT_NO_FATAL_FAILURE(expect_keys(&c, b, 0x01));

    // The living bots walk squares around their team's spawn, 4 and 6 blocks out; the dead one
    // stays in the snapshots where it fell.
    for (int bot : {a, b}) {
        float x, y, z;
        // The difference is 0 for the first bot and 1 for the second, which is also the team of
        // each, as the spawns above showed.
        testserver_spawn_point(test_voxels(), bot - a, &x, &y, &z);
        const PacketSnapshotEntry w = snapshot_entry(&c, bot);
        const float r = bot == a ? 4.0f : 6.0f;
        // On a square around a centre the larger of the two axis distances is the same everywhere:
        // a bot at (4, 1) or at (4, 4) from the centre gives 4. The place along the walk therefore
        // does not matter.
        EXPECT_NEAR(std::max(std::fabs(w.x - x), std::fabs(w.y - y)), r, 0.01f) << "bot " << bot;
    }
    const PacketSnapshotEntry fell = snapshot_entry(&c, dead);
    EXPECT_EQ(snapshot_entry(&c, dead).x, fell.x);

    // Team chat from a team-0 bot does not reach a spectator; a line to all does.
    c.join(255, 0, "Watcher", &spawn, state.player_id);
    // The team line goes first and the line to all second, so if the spectator's first chat is the
    // second line, the first one was held back.
    ASSERT_TRUE(testserver_bot_chat(&server, a, "team only", 1));
    ASSERT_TRUE(testserver_bot_chat(&server, a, "everyone", 0));
    ASSERT_TRUE(c.next_with_id(PACKET_CHAT, &m));
    PacketChat chat;
    ASSERT_TRUE(packet_decode_Chat(m.payload.data(), m.payload.size(), &chat));
    EXPECT_STREQ(chat.text, "everyone");
}

// The console's command lines: what is refused and why, and what is carried out, in order.
TEST_F(ServerFixture, BotCommandLinesAreCheckedAndCarriedOut) {
    options.bots = 1;
    start();
    RawClient c;
    connect_and_load(&c);
    PacketPlayerSpawn spawn;
    ASSERT_NO_FATAL_FAILURE(expect_spawn(&c, 32, &spawn));
    ASSERT_NO_FATAL_FAILURE(expect_keys(&c, 32, 0x01));

    const BotLine lines[] = {
        {"", false, "empty"},
        {"dance 32", false, "unknown command 'dance'"},
        {"crouch", false, "give a bot's id"},
        {"crouch 31", false, "give a bot's id"},
        {"crouch 64", false, "give a bot's id"},
        {"crouch 40", false, "there is no bot 40"},
        {"tool 32", false, "a number is missing"},
        {"tool 32 4", false, "'4' is not a number from 0 to 3"},
        {"tool 32 x", false, "'x' is not a number"},
        {"weapon 32 3", false, "'3' is not a number from 0 to 2"},
        {"chat 32", false, "the text is missing"},
        {"kill 32 300", false, "'300' is not a number from -1 to 255"},
        {"kill 32 1 7", false, "'7' is not a number from 0 to 6"},
        {"add 7", false, "the team is 0, 1 or 255"},
        {"help", true, "respawn ID"},
        {"crouch 32", true, "queued"},
        {"tool 32 1", true, "queued"},
        {"chat 32   hello there  ", true, "queued"},
        {"kill 32", true, "queued"},
        {"respawn 32", true, "queued"},
        {"add 1 Extra", true, "bot 33 is joining team 1"},
    };
    expect_bot_lines(&server, lines, sizeof lines / sizeof lines[0]);

    // Only the carried-out lines reach the client, in their order.
    ASSERT_NO_FATAL_FAILURE(expect_keys(&c, 32, 0x21));
    Message m;
    ASSERT_NO_FATAL_FAILURE(expect_next(&c, PACKET_HELD_TOOL, &m));
    EXPECT_EQ(m.payload, (Bytes{32, 1}));
    ASSERT_NO_FATAL_FAILURE(expect_next(&c, PACKET_CHAT, &m));
    PacketChat chat;
    ASSERT_TRUE(packet_decode_Chat(m.payload.data(), m.payload.size(), &chat));
    EXPECT_STREQ(chat.text, "hello there  ");
    ASSERT_NO_FATAL_FAILURE(expect_next(&c, PACKET_PLAYER_KILLED, &m));
    EXPECT_EQ(m.payload, (Bytes{32, 32, 4, TESTSERVER_BOT_RESPAWN_SECONDS}));
    ASSERT_NO_FATAL_FAILURE(expect_spawn(&c, 32, &spawn));
    ASSERT_NO_FATAL_FAILURE(expect_keys(&c, 32, 0x01));
    ASSERT_NO_FATAL_FAILURE(expect_spawn(&c, 33, &spawn));
    EXPECT_STREQ(spawn.name, "Extra");
    EXPECT_EQ(spawn.team, 1);
    ASSERT_NO_FATAL_FAILURE(expect_keys(&c, 33, 0x01));
}

// `place` stands a bot still at a position in the axes the log prints for players; the bad forms
// of the line are refused with their reason.
TEST_F(ServerFixture, PlaceStandsABotStillWhereTheLineSays) {
    options.bots = 1;
    start();
    RawClient c;
    connect_and_load(&c);
    PacketPlayerSpawn spawn;
    ASSERT_NO_FATAL_FAILURE(expect_spawn(&c, 32, &spawn));
    ASSERT_NO_FATAL_FAILURE(expect_keys(&c, 32, 0x01)); // walking its path
    const BotLine lines[] = {
        {"place 32", false, "give X Y Z"},
        {"place 32 1 2", false, "give X Y Z"},
        {"place 32 1 2 z", false, "give X Y Z"},
        {"place 32 1 2 70000", false, "within +-65536"},
        {"place 40 1 2 3", false, "there is no bot 40"},
        {"place 31 1 2 3", false, "give a bot's id"},
        {"help", true, "place ID X Y Z"},
        {"place 32 250.5 260.25 30.75", true, "queued"},
    };
    expect_bot_lines(&server, lines, sizeof lines / sizeof lines[0]);
    // It stops walking (no forward key) and stays there, snapshot after snapshot.
    ASSERT_NO_FATAL_FAILURE(expect_keys(&c, 32, 0x00));
    for (int i = 0; i < 3; i++) {
        const PacketSnapshotEntry e = snapshot_entry(&c, 32);
        EXPECT_FLOAT_EQ(e.x, 250.5f);
        EXPECT_FLOAT_EQ(e.y, 260.25f);
        EXPECT_FLOAT_EQ(e.z, 30.75f);
    }
}

// Independent servers start every player's block colour at black and change it only on a
// block-colour message, whatever colour the join carried.
TEST_F(ServerFixture, BlockColoursStartAtBlackAndFollowOnlyTheColourMessage) {
    start();
    RawClient c;
    PacketStateData state;
    connect_and_load(&c, &state);
    PacketPlayerSpawn spawn;
    c.join(0, 0, "Builder", &spawn, state.player_id); // the join says red 10, green 20, blue 30
    const int x = 100, y = 120, z = top_solid(x, y) - 1;
    // The builder holds a block and stands by the place.
    c.hold(state.player_id, 1);
    c.stand_at(x + 0.5f, y + 2.5f, float(z) - 1.0f);
    const struct {
        int color; // a block-colour message first (0xRRGGBB), -1 none
        uint32_t stored;
    } builds[] = {{-1, 0x000000}, {0x405060, 0x405060}};
    for (const auto& b : builds) {
        if (b.color >= 0)
            c.send(PACKET_BLOCK_COLOR,
                   PacketBlockColor{state.player_id, PacketColor{uint8_t(b.color), uint8_t(b.color >> 8), uint8_t(b.color >> 16)}},
                   packet_encode_BlockColor);
        c.send(PACKET_BLOCK_EDIT, PacketBlockEdit{state.player_id, 0, x, y, z}, packet_encode_BlockEdit);
        Message m;
        ASSERT_TRUE(c.next_with_id(PACKET_BLOCK_EDIT, &m));
        uint32_t color;
        {
            std::lock_guard<std::mutex> guard(server.lock);
            color = voxelmap_get_color(&server.map, x, y, z) & 0xFFFFFF;
        }
        EXPECT_EQ(color, b.stored);
    }
}

// Bots belong to a running server: none before the start or after the stop, never beyond the
// slots, and the calls refuse ids that are no bot's and values outside the protocol.
TEST_F(ServerFixture, BotsEndWithTheServerAndRefuseWhatIsNotTheirs) {
    EXPECT_EQ(testserver_add_bot(&server, TestServerBotOptions{}), -1) << "not started";
    start();
    // Asks for five more than fit; the return value is the number that were added, not the number
    // asked for.
    EXPECT_EQ(testserver_add_bots(&server, TESTSERVER_MAX_BOTS + 5), TESTSERVER_MAX_BOTS);
    EXPECT_EQ(testserver_add_bot(&server, TestServerBotOptions{}), -1) << "every slot taken";
    // The highest id in use, since the slots are full. The calls below take it with one value at a
    // time out of range, so a refusal is due to that value.
    const int last = TESTSERVER_FIRST_BOT_ID + TESTSERVER_MAX_BOTS - 1;
    EXPECT_TRUE(testserver_bot_tool(&server, last, 3));
    EXPECT_FALSE(testserver_bot_tool(&server, last, 4));
    EXPECT_FALSE(testserver_bot_tool(&server, 5, 1)) << "a connection's id";
    EXPECT_FALSE(testserver_bot_weapon(&server, last, 3));
    EXPECT_FALSE(testserver_bot_chat(&server, last, "x", 2));
    EXPECT_FALSE(testserver_bot_chat(&server, last, nullptr));
    EXPECT_FALSE(testserver_bot_kill(&server, last, 256));
    EXPECT_FALSE(testserver_bot_kill(&server, last, -1, 7));

    // A client sees all of them in its snapshots, once the joins it may have arrived among are done.
    RawClient c;
    connect_and_load(&c);
    Message m;
    // Bots may still be joining when the client arrives, so early snapshots can be shorter. One
    // that reaches the last bot has 24 bytes for each id from 0 up to it; up to 20 are read to
    // find it.
    for (int i = 0; i < 20; i++) {
        ASSERT_TRUE(c.next_with_id(PACKET_PLAYER_SNAPSHOT, &m));
        if (m.payload.size() == size_t(24) * (last + 1)) break;
    }
    EXPECT_EQ(m.payload.size(), size_t(24) * (last + 1));

    testserver_stop(&server);
    EXPECT_FALSE(testserver_bot_respawn(&server, last)) << "stopped";
    EXPECT_EQ(testserver_add_bot(&server, TestServerBotOptions{}), -1) << "stopped";
    EXPECT_TRUE(c.wait_disconnect());
    EXPECT_EQ(c.disconnect_data, 5u);
}

} // namespace

// Hit reports take a bot's health down by weapon and part and kill it at 0; reports about ids
// nobody holds, or about a dead bot, change nothing. A grenade blows up the blocks where it lies.
// As independent servers do, a hit report counts only while the shooter's latest fire state has
// the primary bit: before any fire state, after "fire off", and with the aim bit alone it is
// refused, counted and logged.
TEST_F(ServerFixture, AHitReportCountsOnlyWhileTheShootersFireStateIsOn) {
    start();
    RawClient c;
    PacketStateData state;
    connect_and_load(&c, &state);
    PacketPlayerSpawn spawn;
    c.join(1, 0, "Shooter", &spawn, state.player_id);
    const int bot = testserver_add_bot(&server, TestServerBotOptions{});
    Message m;
    ASSERT_TRUE(c.next_with_id(PACKET_PLAYER_SPAWN, &m));
    // The bot stands still three blocks from the shooter, in the open, so that the reach and line
    // checks of a hit always pass and the fire state alone decides (a walking bot may step behind
    // cover, where a hit is refused for its line).
    char line[96], reply[256];
    snprintf(line, sizeof line, "place %d %.2f %.2f %.2f", bot, spawn.x + 3.0f, spawn.y, spawn.z);
    ASSERT_TRUE(testserver_bot_command(&server, line, reply, sizeof reply)) << reply;
    bool placed = false;
    for (int i = 0; i < 50 && !placed; i++) placed = fabsf(snapshot_entry(&c, bot).x - (spawn.x + 3.0f)) < 0.01f;
    ASSERT_TRUE(placed) << "the bot was not placed";
    struct Step {
        int fire; // a fire state sent first, -1 none
        int hp_after, refused_after;
    } steps[] = {{-1, 100, 1}, {0x01, 51, 1}, {0x00, 51, 2}, {0x02, 51, 3}, {0x03, 2, 3}};
    int reports = 0, fires = 0;
    for (const Step& st : steps) {
        SCOPED_TRACE(st.fire);
        if (st.fire >= 0) {
            c.send(PACKET_FIRE_STATE, PacketFireState{state.player_id, uint8_t(st.fire)}, packet_encode_FireState);
            ASSERT_TRUE(testserver_wait_for_count(&server, PACKET_FIRE_STATE, ++fires, 5));
        }
        c.send(PACKET_HIT_REPORT, PacketHitReport{uint8_t(bot), 0}, packet_encode_HitReport);
        ASSERT_TRUE(testserver_wait_for_count(&server, PACKET_HIT_REPORT, ++reports, 5));
        // The server logs a report as it arrives and applies it just after: every step changes
        // the bot's health or the refusals, so wait (bounded) for the step's state to show.
        for (int i = 0; i < 100; i++) {
            if (testserver_player_hp(&server, bot) == st.hp_after &&
                testserver_refused_hits(&server) == st.refused_after)
                break;
            c.pump(20);
        }
        EXPECT_EQ(testserver_player_hp(&server, bot), st.hp_after);
        EXPECT_EQ(testserver_refused_hits(&server), st.refused_after);
    }
}

TEST_F(ServerFixture, HitReportsKillBotsAndGrenadesBreakBlocks) {
    start();
    RawClient c;
    PacketStateData state;
    connect_and_load(&c, &state);
    PacketPlayerSpawn spawn;
    c.join(1, 0, "Shooter", &spawn, state.player_id);
    const int bot = testserver_add_bot(&server, TestServerBotOptions{});
    ASSERT_EQ(bot, TESTSERVER_FIRST_BOT_ID);
    Message m;
    ASSERT_TRUE(c.next_with_id(PACKET_PLAYER_SPAWN, &m));
    EXPECT_EQ(testserver_player_hp(&server, bot), 100);

    // Hits count while the shooter fires.
    c.send(PACKET_FIRE_STATE, PacketFireState{state.player_id, 0x01}, packet_encode_FireState);
    struct Hit {
        int target, part;
        int hp_after; // -1: the id is nobody's
    } hits[] = {
        {bot, 0, 51},     // rifle torso: 49
        {200, 1, -1},     // nobody holds the id
        {bot + 5, 1, -1}, // a bot slot not in use
        {bot, 2, 18},     // arms: 33
        {bot, 3, 0},      // legs: dead
    };
    for (const Hit& h : hits) {
        c.send(PACKET_HIT_REPORT, PacketHitReport{uint8_t(h.target), uint8_t(h.part)},
               packet_encode_HitReport);
        ASSERT_TRUE(testserver_wait_for_count(&server, PACKET_HIT_REPORT, int(&h - hits) + 1, 5));
        c.pump(50);
        EXPECT_EQ(testserver_player_hp(&server, h.target), h.hp_after) << h.target << " part " << h.part;
    }
    ASSERT_TRUE(c.next_with_id(PACKET_PLAYER_KILLED, &m));
    PacketPlayerKilled killed;
    ASSERT_TRUE(packet_decode_PlayerKilled(m.payload.data(), m.payload.size(), &killed));
    EXPECT_EQ(killed.victim_id, bot);
    EXPECT_EQ(killed.killer_id, state.player_id);
    EXPECT_EQ(killed.kill_type, 0);
    // A dead bot takes no more hits and is not killed twice.
    c.send(PACKET_HIT_REPORT, PacketHitReport{uint8_t(bot), 1}, packet_encode_HitReport);
    ASSERT_TRUE(testserver_wait_for_count(&server, PACKET_HIT_REPORT, 6, 5));
    c.pump(100);
    EXPECT_FALSE(c.next_with_id(PACKET_PLAYER_KILLED, &m, 0.3));

    // A grenade with no fuse on solid ground removes the 3 x 3 x 3 around it and tells everyone. The
    // thrower stands beside it, out of the blast's reach.
    const int x = 300, y = 310, top = top_solid(x, y);
    ASSERT_TRUE(testserver_is_solid(&server, x, y, top + 1));
    c.stand_at(x + 6.5f, y + 0.5f, float(top_solid(x + 6, y)) - 2.25f);
    c.send(PACKET_GRENADE_THROW,
           PacketGrenadeThrow{state.player_id, 0.0f, x + 0.5f, y + 0.5f, float(top) + 1.5f, 0, 0, 0},
           packet_encode_GrenadeThrow);
    ASSERT_TRUE(c.next_with_id(PACKET_BLOCK_EDIT, &m));
    PacketBlockEdit edit;
    ASSERT_TRUE(packet_decode_BlockEdit(m.payload.data(), m.payload.size(), &edit));
    EXPECT_EQ(edit.action, 3);
    EXPECT_EQ(edit.x, x);
    EXPECT_EQ(edit.z, top + 1);
    EXPECT_FALSE(testserver_is_solid(&server, x, y, top + 1));
    // Garbage positions are dropped without an explosion.
    c.send(PACKET_GRENADE_THROW, PacketGrenadeThrow{state.player_id, 0.0f, NAN, 1e30f, 5, 0, 0, 0},
           packet_encode_GrenadeThrow);
    ASSERT_TRUE(testserver_wait_match_line(&server, "refused", 1, 5));
    char refused[160];
    ASSERT_TRUE(testserver_match_line(&server, "refused", 0, refused, sizeof refused));
    EXPECT_NE(strstr(refused, "grenade not a number"), nullptr) << refused;
    EXPECT_FALSE(c.next_with_id(PACKET_BLOCK_EDIT, &m, 0.3));
}

// A grenade's cube on the server and the same echoed edit on a client's map: both let the platform
// whose pillar it cut go, keep the wall it holed, and end with the same blocks.
TEST_F(ServerFixture, GrenadeCubesLeaveTheSameMapOnTheServerAndOnTheClient) {
    // Wire axes: x, y across, z depth from the top layer (program height 63 - z).
    VoxelMap built{};
    ASSERT_TRUE(voxelmap_create(&built, 512, 512, 64, nullptr, 0));
    auto box = [&](int x0, int x1, int y0, int y1, int z0, int z1) {
        for (int x = x0; x <= x1; x++)
            for (int y = y0; y <= y1; y++)
                for (int z = z0; z <= z1; z++)
                    voxelmap_set(&built, x, y, z, 0x808080);
    };
    box(200, 202, 200, 202, 54, 62); // a pillar, heights 1..9
    box(194, 206, 194, 206, 53, 53); // the platform on it, height 10
    box(300, 320, 300, 302, 51, 62); // a wall, heights 1..12
    VoxelMapBytes encoded{};
    voxelmap_encode(&built, &encoded);
    voxelmap_free(&built);
    const Bytes bytes(encoded.data, encoded.data + encoded.size);
    voxelmap_bytes_free(&encoded);
    options.map_data = bytes.data();
    options.map_length = bytes.size();
    start();
    RawClient c;
    PacketStateData state;
    connect_and_load(&c, &state);
    PacketPlayerSpawn spawn;
    c.join(0, 0, "Alice", &spawn, state.player_id);

    // The client's side: its map, the handlers and the collapse queue, tested in place of the worker.
    world_init();
    ASSERT_GT(world_load(bytes.data(), bytes.size()), 0);
    PacketHandler table[256] = {};
    handlers_register(table);
    if (!collapse_queue.data) {
        ASSERT_TRUE(queue_init(collapse_queue, 16));
    }
    int client_falls = 0;

    // Grenades with no fuse, thrown by a player standing six blocks off, out of the blasts' reach.
    struct Grenade {
        PacketBlockEdit blast; // what the server tells everyone when it goes off
        float stand[3];
    } const grenades[] = {
        {{255, 3, 201, 201, 58}, {207.5f, 201.5f, 50.0f}}, // the pillar at height 5: layers 4..6 go
        {{255, 3, 310, 301, 57}, {310.5f, 307.5f, 55.0f}}, // through the wall at height 6
    };
    for (const Grenade& g : grenades) {
        c.stand_at(g.stand[0], g.stand[1], g.stand[2]);
        c.send(PACKET_GRENADE_THROW,
               PacketGrenadeThrow{state.player_id, 0.0f, g.blast.x + 0.5f, g.blast.y + 0.5f, g.blast.z + 0.5f,
                                  0, 0, 0},
               packet_encode_GrenadeThrow);
        Message m;
        ASSERT_TRUE(c.next_with_id(PACKET_BLOCK_EDIT, &m));
        PacketBlockEdit told;
        ASSERT_TRUE(packet_decode_BlockEdit(m.payload.data(), m.payload.size(), &told));
        EXPECT_EQ(told.player_id, g.blast.player_id);
        EXPECT_EQ(told.action, 3);
        EXPECT_EQ(told.x, g.blast.x);
        EXPECT_EQ(told.y, g.blast.y);
        EXPECT_EQ(told.z, g.blast.z);
        ASSERT_TRUE(table[PACKET_BLOCK_EDIT]);
        table[PACKET_BLOCK_EDIT](m.payload.data(), m.payload.size());
        CollapseItem item;
        while (queue_try_pop(collapse_queue, &item)) {
            FallingStructure s;
            if (collapse_process(collapse_world_map(), item, 0, &s)) {
                client_falls++;
                falling_free(&s);
            }
        }
    }
    EXPECT_EQ(client_falls, 1);
    EXPECT_FALSE(testserver_is_solid(&server, 194, 194, 53)) << "the platform stayed on the server";
    EXPECT_FALSE(testserver_is_solid(&server, 201, 201, 55)) << "the pillar's top stayed on the server";
    EXPECT_TRUE(testserver_is_solid(&server, 201, 201, 60)) << "the stump went on the server";
    EXPECT_FALSE(testserver_is_solid(&server, 310, 301, 57));
    EXPECT_TRUE(testserver_is_solid(&server, 310, 301, 52)) << "the wall over the hole fell on the server";
    long differ = 0;
    for (int x = 190; x <= 325; x++)
        for (int y = 190; y <= 310; y++)
            for (int z = 45; z < 64; z++) {
                const bool server_solid = testserver_is_solid(&server, x, y, z);
                const bool client_solid = world_is_solid(x, 63 - z, y);
                if (server_solid != client_solid && differ++ < 5)
                    ADD_FAILURE() << "at " << x << "," << y << "," << z << ": server " << server_solid
                                  << ", client " << client_solid;
            }
    EXPECT_EQ(differ, 0);

    // The thrower's own report of a blast is taken once, where its grenade went off; any other is
    // refused and reaches nobody.
    struct Report {
        PacketBlockEdit edit;
        bool taken;
    } const reports[] = {
        {{state.player_id, 3, 201, 201, 58}, true},
        {{state.player_id, 3, 201, 201, 58}, false}, // that blast was reported already
        {{state.player_id, 3, 250, 250, 60}, false}, // no grenade went off there
    };
    for (const Report& r : reports) {
        SCOPED_TRACE(r.edit.x);
        const int refused = testserver_match_line_count(&server, "refused");
        c.send(PACKET_BLOCK_EDIT, r.edit, packet_encode_BlockEdit);
        c.send(PACKET_CHAT, PacketChat{state.player_id, 0, "marker"}, packet_encode_Chat);
        Message m;
        ASSERT_TRUE(c.next(&m));
        EXPECT_EQ(m.id, r.taken ? PACKET_BLOCK_EDIT : PACKET_CHAT);
        if (r.taken) {
            ASSERT_TRUE(c.next(&m));
        }
        EXPECT_EQ(testserver_match_line_count(&server, "refused"), refused + (r.taken ? 0 : 1));
    }
}
// ---- Hostile kinds ------------------------------------------------------------------------------

namespace {

TEST(TestServerHostile, NamesParseBackAndTheHelpLineListsThemAll) {
    std::string all;
    // Starts after the value for no kind, which has no name that parses. The names joined with
    // bars must equal the help text, so a new kind has to be added there too, in the same order.
    for (int k = TESTSERVER_HOSTILE_RANDOM; k < TESTSERVER_HOSTILE_KIND_COUNT; k++) {
        const char* name = testserver_hostile_name(TestServerHostile(k));
        SCOPED_TRACE(name);
        TestServerHostile back = TESTSERVER_HOSTILE_NONE;
        ASSERT_TRUE(testserver_hostile_parse(name, &back));
        EXPECT_EQ(back, TestServerHostile(k));
        all += (all.empty() ? "" : "|") + std::string(name);
    }
    EXPECT_EQ(all, TESTSERVER_HOSTILE_KINDS);
    // Preset to a real kind rather than none, so a parser that resets its output on failure is
    // caught as well.
    TestServerHostile out = TESTSERVER_HOSTILE_SILENT;
    for (const char* bad : {"", "Random", "random ", "none", "flood"})
        EXPECT_FALSE(testserver_hostile_parse(bad, &out)) << bad;
    EXPECT_EQ(out, TESTSERVER_HOSTILE_SILENT) << "a refused name changed the kind";
}

// What a kind sent one client, in order: from the connect to the disconnect or the end of the wait.
struct Received {
    std::vector<Message> all;
    bool disconnected = false;
    uint32_t code = 0;
    double connected_at = 0, disconnected_at = 0;
};

// Stops early once `state_messages` state data have arrived (0: never).
Received receive_all(uint16_t port, double seconds, int state_messages = 0) {
    Received r;
    int states = 0;
    RawClient c;
    // When no connection is made the record stays empty with connected_at at 0, which callers can
    // test for.
    if (!c.connect(port, 3)) return r;
    r.connected_at = now_seconds();
    const double end = now_seconds() + seconds;
    while (now_seconds() < end && !c.disconnected) {
        c.pump(10);
        // The server's own snapshots (24-byte entries up to the bots' ids) are not the kind's.
        for (Message& m : c.inbox)
            if (m.id != PACKET_PLAYER_SNAPSHOT || m.payload.size() < 24 * (TESTSERVER_FIRST_BOT_ID + 1) ||
                m.payload.size() % 24 != 0) {
                // Reached by what the kind sent and by the map transfer. With the first bot at id
                // 32 a snapshot of the server's own is at least 33 entries of 24 bytes, or 792,
                // and is left out.
                states += m.id == PACKET_STATE_DATA;
                r.all.push_back(std::move(m));
            }
        c.inbox.clear();
        // Checked after the whole batch from one pump, so messages that came together with the
        // last state data are kept.
        if (state_messages > 0 && states >= state_messages) break;
    }
    r.disconnected = c.disconnected;
    r.code = c.disconnect_data;
    // Also set when the wait simply ran out, so it is the time of a disconnect only if
    // disconnected is true.
    r.disconnected_at = now_seconds();
    // Said goodbye, so that stopping the server does not wait for an answer from this client.
    if (!c.disconnected) enet_peer_disconnect_now(c.peer, 0);
    return r;
}

// Index of the first state data, or -1.
int state_index(const Received& r) {
    for (size_t i = 0; i < r.all.size(); i++)
        if (r.all[i].id == PACKET_STATE_DATA) return int(i);
    return -1;
}

struct HostileFixture : ServerFixture {
    // The flat map of the store: quick to serve, and the kinds do not depend on the terrain.
    void SetUp() override {}
    Received run(TestServerHostile kind, double hostile_seconds, double wait_seconds,
                 int state_messages = 0) {
        options.hostile = kind;
        options.hostile_seconds = hostile_seconds;
        EXPECT_TRUE(testserver_start(&server, options));
        return receive_all(testserver_port(&server), wait_seconds, state_messages);
    }
};

TEST_F(HostileFixture, RandomSendsEveryIdAfterTheMapThenAMapStartAndStateThatEndIt) {
    const Received r = run(TESTSERVER_HOSTILE_RANDOM, 0.6, 5, 2);
    const int state = state_index(r);
    ASSERT_GE(state, 0) << "the map came first";
    ASSERT_GE(r.all.size(), size_t(state) + 3);
    std::vector<bool> seen(256);
    // Leaves out the last two messages, the map start and state data that end the run and are
    // checked on their own.
    for (size_t i = state + 1; i + 2 < r.all.size(); i++) {
        const Message& m = r.all[i];
        seen[m.id] = true;
        EXPECT_NE(m.id, PACKET_MAP_START) << "at " << i << ": kept for the end";
        EXPECT_NE(m.id, PACKET_STATE_DATA) << "at " << i << ": kept for the end";
    }
    int ids = 0;
    for (bool b : seen)
        ids += b;
    // 256 possible ids less the two that are held back.
    EXPECT_EQ(ids, 254) << "every id but the two kept for the end";
    EXPECT_EQ(r.all[r.all.size() - 2].id, PACKET_MAP_START);
    EXPECT_GE(r.all[r.all.size() - 2].payload.size(), 4u);
    EXPECT_EQ(r.all.back().id, PACKET_STATE_DATA);
    EXPECT_EQ(testserver_hostile_messages(&server), r.all.size() - size_t(state) - 1);
    // The same seed gives the same messages.
    TestServer again;
    // The same options are used while the first server still runs. The messages after the map are
    // compared by id and payload, so a client failure seen with one run can be repeated with
    // another.
    ASSERT_TRUE(testserver_start(&again, options));
    const Received r2 = receive_all(testserver_port(&again), 5, 2);
    testserver_stop(&again);
    ASSERT_GT(r2.all.size(), size_t(state) + 100);
    for (size_t i = state + 1; i < size_t(state) + 100; i++)
        EXPECT_TRUE(r.all[i].id == r2.all[i].id && r.all[i].payload == r2.all[i].payload) << i;
}

TEST_F(HostileFixture, TruncatedSendsEveryKnownIdShorterThanItsLayoutAndEndsWithAShortState) {
    const Received r = run(TESTSERVER_HOSTILE_TRUNCATED, 1.0, 5, 2);
    const int state = state_index(r);
    ASSERT_GE(state, 0);
    ASSERT_GE(r.all.size(), size_t(state) + 3);
    std::vector<bool> seen(256);
    for (size_t i = state + 1; i + 2 < r.all.size(); i++) {
        const Message& m = r.all[i];
        seen[m.id] = true;
        // The required length can depend on the bytes already there, so it is worked out from the
        // message itself and not from the id alone.
        EXPECT_LT(m.payload.size(), packet_required_length(m.id, m.payload.data(), m.payload.size()))
            << packet_name(m.id) << " of " << m.payload.size() << " bytes is not cut short";
    }
    for (int id = 0; id < 256; id++) {
        // A message whose shortest form is empty cannot be cut shorter, and the state data is
        // saved for the end.
        if (packet_min_length(uint8_t(id)) == 0 || id == PACKET_STATE_DATA) continue;
        EXPECT_TRUE(seen[id]) << packet_name(uint8_t(id)) << " was never sent cut short";
    }
    const Message& start = r.all[r.all.size() - 2];
    EXPECT_EQ(start.id, PACKET_MAP_START);
    PacketMapStart decoded;
    // The map start is whole, so the client begins another transfer, and only the state data that
    // should finish it is too short.
    EXPECT_TRUE(packet_decode_MapStart(start.payload.data(), start.payload.size(), &decoded));
    const Message& last = r.all.back();
    EXPECT_EQ(last.id, PACKET_STATE_DATA);
    EXPECT_LT(last.payload.size(), packet_required_length(last.id, last.payload.data(), last.payload.size()));
}

TEST_F(HostileFixture, EmptySlotsNameOnlyPlayersNobodyIs) {
    options.hostile = TESTSERVER_HOSTILE_EMPTY_SLOTS;
    options.hostile_seconds = 0.5;
    start();
    // Two bots, killed so that they stand still: every player message after the map is the kind's.
    const int bot_a = testserver_add_bot(&server, TestServerBotOptions{});
    const int bot_b = testserver_add_bot(&server, TestServerBotOptions{});
    {
        // The server tells every player with the game state of a death: a first connection that
        // has the state when the bots are killed hears both kills, and from then on they lie dead.
        RawClient probe;
        ASSERT_TRUE(probe.connect(testserver_port(&server), 3));
        bool state = false, killed_a = false, killed_b = false;
        bool killing = false;
        const double end = now_seconds() + 30;
        while (!(killed_a && killed_b) && now_seconds() < end && !probe.disconnected) {
            probe.pump(10);
            for (const Message& m : probe.inbox) {
                state = state || m.id == PACKET_STATE_DATA;
                if (m.id == PACKET_PLAYER_KILLED && !m.payload.empty() && killing) {
                    killed_a = killed_a || m.payload[0] == bot_a;
                    killed_b = killed_b || m.payload[0] == bot_b;
                }
            }
            probe.inbox.clear();
            if (state && !killing) {
                ASSERT_TRUE(testserver_bot_kill(&server, bot_a));
                ASSERT_TRUE(testserver_bot_kill(&server, bot_b));
                killing = true;
            }
        }
        ASSERT_TRUE(killed_a && killed_b) << "the kills never reached a player";
        if (!probe.disconnected) enet_peer_disconnect_now(probe.peer, 0);
    }
    const Received r = receive_all(testserver_port(&server), 1.0);
    const int state = state_index(r);
    ASSERT_GE(state, 0);
    ASSERT_FALSE(r.all[state].payload.empty());
    // The slot this connection holds (the first connection's may still be taken).
    const uint8_t own = r.all[state].payload[0];
    int checked = 0;
    for (size_t i = state + 1; i < r.all.size(); i++) {
        const Message& m = r.all[i];
        ASSERT_FALSE(m.payload.empty());
        std::vector<uint8_t> named;
        if (m.id == PACKET_PLAYER_SNAPSHOT) {
            ASSERT_EQ(m.payload.size() % 25, 0u);
            for (size_t at = 0; at < m.payload.size(); at += 25)
                named.push_back(m.payload[at]);
        } else if (m.id == PACKET_PLAYER_STATS) {
            named.push_back(m.payload[1]);
        } else {
            named.push_back(m.payload[0]);
            if (m.id == PACKET_PLAYER_KILLED) named.push_back(m.payload[1]);
        }
        EXPECT_GE(m.payload.size(), packet_min_length(m.id)) << packet_name(m.id);
        for (uint8_t id : named) {
            EXPECT_NE(id, own) << packet_name(m.id) << " names the client's own slot";
            EXPECT_FALSE(id == bot_a || id == bot_b) << packet_name(m.id) << " names a bot";
        }
        checked++;
    }
    EXPECT_GT(checked, 400);
}

TEST_F(HostileFixture, FloodsSendFullChatLinesAndEditsInsideTheMapAtTheirRate) {
    for (TestServerHostile kind : {TESTSERVER_HOSTILE_CHAT_FLOOD, TESTSERVER_HOSTILE_WORLD_FLOOD}) {
        SCOPED_TRACE(testserver_hostile_name(kind));
        TestServer s;
        TestServerOptions o = options;
        o.hostile = kind;
        o.hostile_seconds = 0.5;
        ASSERT_TRUE(testserver_start(&s, o));
        const Received r = receive_all(testserver_port(&s), 1.2);
        testserver_stop(&s);
        const int state = state_index(r);
        ASSERT_GE(state, 0);
        const size_t n = r.all.size() - size_t(state) - 1;
        // Half a second at the given rate, less a fifth for a slow machine. The upper limit allows
        // 64 messages more for those sent in a burst.
        EXPECT_GT(n, size_t(0.5 * TESTSERVER_HOSTILE_RATE * 0.8));
        EXPECT_LE(n, size_t(0.5 * TESTSERVER_HOSTILE_RATE) + 64);
        for (size_t i = state + 1; i < r.all.size(); i++) {
            const Message& m = r.all[i];
            if (kind == TESTSERVER_HOSTILE_CHAT_FLOOD) {
                ASSERT_EQ(m.id, PACKET_CHAT);
                PacketChat chat;
                ASSERT_TRUE(packet_decode_Chat(m.payload.data(), m.payload.size(), &chat));
                // Full lines, the longest the protocol allows, so the client is loaded with text
                // as well as with count.
                EXPECT_EQ(strlen(chat.text), size_t(PACKET_CHAT_CHARS));
                // Sender 255 with type 2 would be read as the reason for a disconnect, which the
                // flood must not pretend to give.
                EXPECT_FALSE(chat.chat_type == 2 && chat.player_id == 255) << "a reason text";
                continue;
            }
            ASSERT_TRUE(m.id == PACKET_BLOCK_EDIT || m.id == PACKET_BUILD_LINE) << int(m.id);
            if (m.id == PACKET_BLOCK_EDIT) {
                PacketBlockEdit e;
                ASSERT_TRUE(packet_decode_BlockEdit(m.payload.data(), m.payload.size(), &e));
                EXPECT_TRUE(e.x >= 0 && e.x < 512 && e.y >= 0 && e.y < 512 && e.z >= 0 && e.z < 64);
                EXPECT_LE(e.action, 3);
            }
        }
    }
}

TEST_F(HostileFixture, InflateBombIsAValidStreamPastTheLargestMap) {
    const Received r = run(TESTSERVER_HOSTILE_INFLATE_BOMB, 0, 5, 1);
    const int state = state_index(r);
    // The map start is at index 0, so the chunks lie between index 1 and the state data.
    ASSERT_GE(state, 1);
    Bytes stream;
    for (int i = 1; i < state; i++) {
        ASSERT_EQ(r.all[i].id, PACKET_MAP_CHUNK);
        stream.insert(stream.end(), r.all[i].payload.begin(), r.all[i].payload.end());
    }
    EXPECT_EQ(stream.size(), testserver_map_stream_bytes(&server));
    EXPECT_LT(stream.size(), 1024u * 1024) << "a bomb is small on the wire";
    const size_t cap = map_transfer_max_map_bytes();
    libdeflate_result result;
    // The room goes 16 MiB past the largest map a client accepts. With less the decompressor would
    // report a lack of space, and that could not be told from a broken stream by success alone.
    const Bytes inflated = inflate(stream, cap + 16 * 1024 * 1024, &result);
    ASSERT_EQ(result, LIBDEFLATE_SUCCESS) << "the stream must be whole, only too large";
    EXPECT_GT(inflated.size(), cap);
}

TEST_F(HostileFixture, HugeStartAnnouncesFourGigabytesAndSendsTheRealMap) {
    const Received r = run(TESTSERVER_HOSTILE_HUGE_START, 0, 5, 1);
    const int state = state_index(r);
    ASSERT_GE(state, 1);
    PacketMapStart start;
    ASSERT_TRUE(packet_decode_MapStart(r.all[0].payload.data(), r.all[0].payload.size(), &start));
    EXPECT_EQ(start.map_size, 0xFFFFFFFFu);
    Bytes stream;
    for (int i = 1; i < state; i++)
        stream.insert(stream.end(), r.all[i].payload.begin(), r.all[i].payload.end());
    libdeflate_result result;
    // The announced size is of no use here, so 64 MiB is given as room and the result is cut to
    // its real length. The checksum then shows that the real map was sent.
    const Bytes map = inflate(stream, 64 * 1024 * 1024, &result);
    ASSERT_EQ(result, LIBDEFLATE_SUCCESS);
    EXPECT_EQ(uint32_t(libdeflate_crc32(0, map.data(), map.size())), testserver_map_crc(&server));
}

TEST_F(HostileFixture, CutTransferSendsHalfTheMapThenShutsDown) {
    // The wait is three seconds longer than the time to the cut, so the disconnect falls inside
    // it.
    const Received r = run(TESTSERVER_HOSTILE_CUT_TRANSFER, 0, TESTSERVER_CUT_SECONDS + 3);
    ASSERT_TRUE(r.disconnected);
    EXPECT_EQ(r.code, 5u);
    // The client's clock starts a little after the server's, once the connect has been noticed, so
    // the measured time may come out slightly short.
    EXPECT_GE(r.disconnected_at - r.connected_at, TESTSERVER_CUT_SECONDS - 0.3);
    ASSERT_FALSE(r.all.empty());
    EXPECT_EQ(r.all[0].id, PACKET_MAP_START);
    size_t bytes = 0;
    for (size_t i = 1; i < r.all.size(); i++) {
        EXPECT_EQ(r.all[i].id, PACKET_MAP_CHUNK) << "only chunks after the start, no state data";
        bytes += r.all[i].payload.size();
    }
    EXPECT_GT(r.all.size(), 1u) << "no chunk before the cut";
    PacketMapStart start;
    ASSERT_TRUE(packet_decode_MapStart(r.all[0].payload.data(), r.all[0].payload.size(), &start));
    // The start announces the whole stream and half of it arrives, rounded down, so the client is
    // left waiting when the server goes.
    EXPECT_EQ(bytes, start.map_size / 2);
}

TEST_F(HostileFixture, SilentAcceptsAndSendsNothing) {
    const Received r = run(TESTSERVER_HOSTILE_SILENT, 0, 1.0);
    EXPECT_FALSE(r.disconnected);
    // The time stays 0 when connecting fails, so this tells a silent server from one that could
    // not be reached; both give an empty list.
    EXPECT_GT(r.connected_at, 0) << "the connection was accepted";
    EXPECT_TRUE(r.all.empty()) << "got id " << int(r.all.empty() ? 0 : r.all[0].id);
    EXPECT_TRUE(testserver_wait_event(&server, TESTSERVER_EVENT_CONNECT, 1, 1));
}

// ---- Bots that play -------------------------------------------------------------------------------

// A square island of ground at depth 60 round the map's centre, water everywhere else: both teams'
// spawns stand on it in the open, 16 blocks apart. It stands on the bottom layer, so that an edit
// on it does not bring it down as a floating structure.
const Bytes& island_map() {
    static Bytes bytes = [] {
        VoxelMap m{};
        voxelmap_create(&m, 512, 512, 64, nullptr, 0);
        for (int x = 200; x < 320; x++)
            for (int y = 200; y < 320; y++)
                for (int z = 60; z < 63; z++)
                    voxelmap_set(&m, x, y, z, 0x708050);
        VoxelMapBytes out{};
        voxelmap_encode(&m, &out);
        Bytes b(out.data, out.data + out.size);
        voxelmap_bytes_free(&out);
        voxelmap_free(&m);
        return b;
    }();
    return bytes;
}

// The next kill of the victim, skipping everything else; false when none comes in time. A fire
// state of `shooter` with the trigger down on the way there is counted in *fire_downs.
bool wait_kill(RawClient& c, int victim, PacketPlayerKilled* out, double seconds, int shooter = -1,
               int* fire_downs = nullptr) {
    const double end = now_seconds() + seconds;
    Message m;
    while (now_seconds() < end) {
        if (!c.next(&m, end - now_seconds())) return false;
        if (m.id == PACKET_FIRE_STATE && fire_downs && m.payload.size() >= 2 && m.payload[0] == shooter &&
            (m.payload[1] & 1))
            (*fire_downs)++;
        if (m.id == PACKET_PLAYER_KILLED && packet_decode_PlayerKilled(m.payload.data(), m.payload.size(), out) &&
            out->victim_id == victim)
            return true;
    }
    return false;
}

TEST_F(ServerFixture, PlayersHitsKillABotAndTheBotShootsBack) {
    options.map_data = island_map().data();
    options.map_length = island_map().size();
    start();
    TestServerBotOptions sniper;
    sniper.team = 1;
    sniper.weapon = 0;
    sniper.plays = true;
    sniper.skill = BOT_SKILL_HARD;
    const int bot = testserver_add_bot(&server, sniper);
    ASSERT_GE(bot, 0);
    RawClient c;
    PacketStateData state;
    connect_and_load(&c, &state);
    PacketPlayerSpawn spawn;
    c.join(0, 0, "Target", &spawn, state.player_id);

    // Three rifle hits in the chest, sent before the bot can have reacted, kill it.
    const uint8_t fire[2] = {state.player_id, 1};
    c.send(PACKET_FIRE_STATE, fire, 2);
    for (int i = 0; i < 3; i++)
        c.send(PACKET_HIT_REPORT, PacketHitReport{uint8_t(bot), 0}, packet_encode_HitReport);
    PacketPlayerKilled killed;
    ASSERT_TRUE(wait_kill(c, bot, &killed, 5));
    EXPECT_EQ(killed.killer_id, state.player_id);
    EXPECT_EQ(testserver_player_hp(&server, bot), 0);

    // Back after its respawn time, it sees the player standing in the open and shoots it dead: the
    // clients are told its trigger is down, and the damage is the server's own.
    int fire_downs = 0;
    ASSERT_TRUE(wait_kill(c, state.player_id, &killed, TESTSERVER_BOT_RESPAWN_SECONDS + 15, bot, &fire_downs));
    EXPECT_EQ(killed.killer_id, bot);
    EXPECT_EQ(testserver_player_hp(&server, state.player_id), 0);
    EXPECT_GE(fire_downs, 1) << "the bot's shots are shown to the clients";
}

// Checks each snapshot's place of the bot: its feet on a solid block with room for the body above,
// inside the map and above the water. Returns the positions seen until `until` says stop or the
// time runs out.
struct BotTrack {
    int checked = 0;
    float x = 0, y = 0;
};
template <typename Until>
BotTrack follow_bot(RawClient& c, TestServer* server, int bot, double seconds, Until until) {
    BotTrack track;
    const double end = now_seconds() + seconds;
    Message m;
    while (now_seconds() < end && c.next_with_id(PACKET_PLAYER_SNAPSHOT, &m, end - now_seconds())) {
        PacketPlayerSnapshot snapshot;
        EXPECT_TRUE(packet_decode_PlayerSnapshot(m.payload.data(), m.payload.size(), &snapshot));
        for (int i = 0; i < snapshot.count; i++) {
            const PacketSnapshotEntry& e = snapshot.entries[i];
            if (e.player_id != bot) continue;
            const int x = int(e.x), y = int(e.y), feet = int(std::lround(e.z + 2.25f));
            EXPECT_TRUE(x >= 0 && x < 512 && y >= 0 && y < 512) << e.x << " " << e.y;
            EXPECT_TRUE(testserver_is_solid(server, x, y, feet)) << "no floor at " << e.x << " " << e.y << " " << e.z;
            for (int k = 1; k <= 3; k++)
                EXPECT_FALSE(testserver_is_solid(server, x, y, feet - k)) << "in a wall at " << e.x << " " << e.y;
            EXPECT_LT(feet, BOT_WATER_DEPTH) << "in the water";
            if (::testing::Test::HasFailure()) return track;
            track.checked++;
            track.x = e.x, track.y = e.y;
            if (until(e)) return track;
        }
    }
    return track;
}

TEST_F(ServerFixture, ABotWithNoWayDigsThroughTheWallInItsWay) {
    // The island cut in two by a wall ten blocks high, its halves joined by nothing but the water.
    static const Bytes walled = [] {
        VoxelMap m{};
        voxelmap_create(&m, 512, 512, 64, island_map().data(), island_map().size());
        for (int y = 200; y < 320; y++)
            for (int z = 50; z < 60; z++)
                voxelmap_set(&m, 256, y, z, 0x505050);
        VoxelMapBytes out{};
        voxelmap_encode(&m, &out);
        Bytes b(out.data, out.data + out.size);
        voxelmap_bytes_free(&out);
        voxelmap_free(&m);
        return b;
    }();
    options.map_data = walled.data();
    options.map_length = walled.size();
    start();
    TestServerBotOptions digger;
    digger.team = 0; // spawns west of the centre
    digger.plays = true;
    digger.has_goal = true;
    digger.goal[0] = 270.5f;
    digger.goal[1] = 256.5f;
    const int bot = testserver_add_bot(&server, digger);
    ASSERT_GE(bot, 0);
    RawClient c;
    connect_and_load(&c);
    const BotTrack track = follow_bot(c, &server, bot, 40, [&](const PacketSnapshotEntry& e) {
        return std::hypot(e.x - digger.goal[0], e.y - digger.goal[1]) < 2.0f;
    });
    ASSERT_FALSE(HasFailure());
    EXPECT_LT(std::hypot(track.x - digger.goal[0], track.y - digger.goal[1]), 2.0f)
        << "stopped at " << track.x << " " << track.y;
    // The way through is a tunnel of the bot's height at the island's floor, the wall above it whole.
    bool tunnel = false;
    for (int y = 200; y < 320 && !tunnel; y++)
        tunnel = !testserver_is_solid(&server, 256, y, 57) && !testserver_is_solid(&server, 256, y, 59) &&
                 testserver_is_solid(&server, 256, y, 52);
    EXPECT_TRUE(tunnel) << "no tunnel through the wall";
}

TEST_F(ServerFixture, ABotCrossesTheDemoMapToItsGoalStandingOnTheGroundAllTheWay) {
    static const Bytes demo = generated_vxl(512, 512, 1);
    options.map_data = demo.data();
    options.map_length = demo.size();
    start();
    VoxelMap map{};
    ASSERT_EQ(voxelmap_create(&map, 512, 512, 64, demo.data(), demo.size()), 1);
    std::unique_ptr<VoxelMap, void (*)(VoxelMap*)> owned(&map, voxelmap_free);
    // A goal a hundred blocks and more from the spawn, and the length of the way there.
    float sx, sy, sz;
    testserver_spawn_point(&map, 0, &sx, &sy, &sz);
    int gx = -1, gy = -1;
    for (int r = 0; r < 40 && gx < 0; r++)
        for (int dx = -r; dx <= r && gx < 0; dx++)
            if (int t = bot_column_top(&map, 350 + dx, 224 + r); t < BOT_WATER_DEPTH && bot_floor(&map, 350 + dx, 224 + r, t) == t)
                gx = 350 + dx, gy = 224 + r;
    ASSERT_GE(gx, 0);
    BotPathWork work;
    bot_path_work_init(&work);
    static BotPath way;
    const BotPathResult found = bot_path_find(&work, &map, int(sx), int(sy), bot_column_top(&map, int(sx), int(sy)),
                                              gx, gy, 0, &way);
    bot_path_work_free(&work);
    ASSERT_EQ(found, BOT_PATH_FOUND) << "the demo map joins the spawn and the goal";
    ASSERT_GT(std::hypot(gx - sx, gy - sy), 100);

    TestServerBotOptions runner;
    runner.team = 0;
    runner.plays = true;
    runner.has_goal = true;
    runner.goal[0] = float(gx) + 0.5f;
    runner.goal[1] = float(gy) + 0.5f;
    const int bot = testserver_add_bot(&server, runner);
    ASSERT_GE(bot, 0);
    RawClient c;
    connect_and_load(&c);
    // Twice the time the way takes at walking pace, and a few seconds for the plan.
    const double bound = 2.0 * way.count * 1.2 / TESTSERVER_BOT_WALK_SPEED + 5;
    const BotTrack track = follow_bot(c, &server, bot, bound, [&](const PacketSnapshotEntry& e) {
        return std::hypot(e.x - runner.goal[0], e.y - runner.goal[1]) < 2.0f;
    });
    ASSERT_FALSE(HasFailure());
    EXPECT_LT(std::hypot(track.x - runner.goal[0], track.y - runner.goal[1]), 2.0f)
        << "at " << track.x << " " << track.y << ", not at " << gx << " " << gy << " within " << bound << " s";
    EXPECT_GT(track.checked, 10);
}

} // namespace
