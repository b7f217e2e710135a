/*
 * Runs the client's map download from the map start message, through the stream chunks, to the
 * state message that ends it, and checks which map the world then holds. One group of tests hands
 * message bodies straight to the read_Packet functions, a second calls map_inflate and the size
 * caps on their own, and a third connects to a small local server to see replies, disconnects and
 * timeouts. The outcome is read from program globals such as teams, local_player_id and
 * map_transfer_stats, so the fixture puts map A back and empties the cache before a test starts. A
 * marker block's colour tells which map is loaded.
 */
#include "net/maptransfer.h"

#include "base/log.h"
#include "client/client.h"
#include "game/camera.h"
#include "game/gamestate.h"
#include "game/player.h"
#include "net/network.h"
#include "net/packets.h"
#include "render/chunk.h"
#include "ui/hud.h"
#include "test_util.h"
#include "unit/tiny_enet_server.h"
#include "voxelmap/voxelmap.h"
#include "world/world.h"
#include "ui/hud_browser.h"
#include "ui/hud_game.h"

#include <gtest/gtest.h>
#include <libdeflate.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// A 512 x 512 x 64 map: the flat start map with one coloured block at map voxel (10, 20, 40), which
// the program frame sees at (10, 23, 20). The colour tells the maps apart.
Message vxl_with_marker(uint32_t store_color) {
    // The encoded bytes are copied into the Message before voxelmap_bytes_free, so the result
    // outlives both the map and the encoder's buffer. Map z counts downwards: z 40 becomes height
    // 63 - 40 = 23, and map y 20 becomes the third coordinate.
    VoxelMap m{};
    voxelmap_create(&m, 512, 512, 64, nullptr, 0);
    voxelmap_set(&m, 10, 20, 40, store_color);
    VoxelMapBytes bytes{};
    voxelmap_encode(&m, &bytes);
    Message out(bytes.data, bytes.data + bytes.size);
    voxelmap_bytes_free(&bytes);
    voxelmap_free(&m);
    return out;
}

// Program colours are 0x00BBGGRR, store colours 0x00RRGGBB.
uint32_t program_color(uint32_t store) {
    // Swaps the outer two bytes and leaves green in place. COLOR_A, 0x00AA1100, becomes
    // 0x000011AA, and COLOR_B, 0x0000BB22, becomes 0x0022BB00.
    return (store & 0xFF) << 16 | (store & 0xFF00) | (store >> 16 & 0xFF);
}
uint32_t marker_color() {
    return world_get_color(10, 23, 20);
}

// Compresses in one call into a buffer of the worst-case size, which therefore cannot be too
// small, then cuts it to the length really written.
Message zlib(const Message& data, int level = 9) {
    libdeflate_compressor* c = libdeflate_alloc_compressor(level);
    Message out(libdeflate_zlib_compress_bound(c, data.size()));
    size_t n = libdeflate_zlib_compress(c, data.data(), data.size(), out.data(), out.size());
    libdeflate_free_compressor(c);
    out.resize(n);
    return out;
}

// Taken over the uncompressed map, not over the zlib stream. The client compares it after
// inflating, and names the cache file by it.
uint32_t crc_of(const Message& data) {
    return (uint32_t)libdeflate_crc32(0, data.data(), data.size());
}

// Builds the message body without its id byte, as the read function takes it; tests that go
// through the server put 18 in front. The buffer has room for two four-byte numbers and the name,
// and is cut to the encoded length.
Message map_start(uint32_t size, uint32_t crc, const char* name) {
    PacketMapStart s{};
    s.map_size = size;
    s.has_crc = true;
    s.crc = crc;
    snprintf(s.name, sizeof s.name, "%s", name);
    Message out(8 + 64);
    out.resize((size_t)packet_encode_MapStart(s, out.data(), out.size()));
    return out;
}

// Also a body without its id, which is 15 on the wire. The buffer is sized for the header plus a
// TC block, and the encoder's return value trims what mode 0 leaves unused.
Message state_data(uint8_t local_id, const char* team0) {
    PacketStateData s{};
    s.player_id = local_id;
    snprintf(s.team_name[0], sizeof s.team_name[0], "%s", team0);
    snprintf(s.team_name[1], sizeof s.team_name[1], "%s", "Green");
    s.game_mode = 0;
    Message out(PACKET_STATE_HEADER_LENGTH + PACKET_TC_BLOCK_LENGTH);
    out.resize((size_t)packet_encode_StateData(s, out.data(), out.size()));
    return out;
}

// The stream in chunks like a server sends it.
void send_chunks(const Message& stream, size_t chunk = 8192) {
    // The last chunk carries the remainder: 20000 bytes go out as 8192, 8192 and 3616. An empty
    // stream sends no chunk at all, which the tests for a missing map rely on.
    for (size_t at = 0; at < stream.size(); at += chunk)
        read_PacketMapChunk(stream.data() + at, std::min(chunk, stream.size() - at));
}

// The order matters: the start opens the transfer, the chunks only collect bytes, and the state
// message makes the client inflate and load them.
void transfer(const Message& start, const Message& stream, const Message& state) {
    read_PacketMapStart(start.data(), start.size());
    send_chunks(stream);
    read_PacketStateData(state.data(), state.size());
}

// Three different values, so that reading the marker tells the previous map, the streamed map and
// the cached map apart.
constexpr uint32_t COLOR_A = 0x00AA1100, COLOR_B = 0x0000BB22, COLOR_CACHED = 0x00123456;

// The subsystems, the temporary directory and the two encoded maps are made once for the suite,
// while SetUp restores the state that a test may change. The derived fixture inherits the suite
// functions, so they run again for it with a fresh directory.
class MapTransfer : public ::testing::Test {
  protected:
    static inline fs::path dir, previous;
    static inline Message map_a, map_b;

    static void SetUpTestSuite() {
        world_init();
        chunk_init_with_workers(0);
        network_init();
        client_init(); // what a finished transfer does to the world and the game
        dir = test_make_temp_dir("/tmp/cf-maptransfer-XXXXXX");
        ASSERT_FALSE(dir.empty());
        fs::create_directory(dir / "cache");
        // The paths from map_cache_path are relative ("cache/..."), so the tests must run inside
        // the temporary directory, or they would read and write a cache elsewhere.
        previous = test_enter_dir(dir);
        ASSERT_FALSE(previous.empty());
        map_a = vxl_with_marker(COLOR_A);
        map_b = vxl_with_marker(COLOR_B);
    }
    static void TearDownTestSuite() {
        EXPECT_TRUE(test_leave_dir(previous));
        test_remove_tree(dir);
    }
    void SetUp() override {
        map_transfer_reset();
        // Several tests use the CRC of map B. A file left by one of them would turn the miss
        // expected by the next into a hit.
        for (const auto& e : fs::directory_iterator(dir / "cache"))
            fs::remove_all(e.path());
        // The previous map of every test: A.
        ASSERT_EQ(world_load(map_a.data(), map_a.size()), 1);
        ASSERT_EQ(marker_color(), program_color(COLOR_A));
        // Cleared so that a name or id found later can only come from the test's own state
        // message.
        teams[0].name[0] = 0;
        local_player_id = 0;
    }
    // Puts data under a CRC of the test's choice without checking that the two belong together.
    // Empty data still creates a file, of length zero, which one test needs as a bad cache entry.
    static void write_cache(uint32_t crc, const Message& data) {
        char path[32];
        map_cache_path(crc, path);
        FILE* f = fopen(path, "wb");
        ASSERT_NE(f, nullptr);
        if (!data.empty()) fwrite(data.data(), 1, data.size(), f);
        fclose(f);
    }
};

// The file name is the CRC's four bytes in memory order on a little-endian machine, as upper-case
// hex padded to eight digits: 0x01EFCDAB has the bytes AB, CD, EF, 01 and gives ABCDEF01.
TEST(MapCachePath, FromCrcBytesLowestFirst) {
    const std::pair<uint32_t, const char*> cases[] = {
        {0x01EFCDABu, "cache/ABCDEF01.vxl"},
        {0x0A0B0C0Du, "cache/0D0C0B0A.vxl"},
        {0x00000000u, "cache/00000000.vxl"},
        {0xFFFFFFFFu, "cache/FFFFFFFF.vxl"},
    };
    for (const auto& [crc, path] : cases) {
        char out[32];
        map_cache_path(crc, out);
        EXPECT_STREQ(out, path);
    }
}

TEST_F(MapTransfer, FullTransferReplacesTheMapAndAppliesState) {
    const Message stream = zlib(map_b);
    const uint32_t crc = crc_of(map_b);
    LogCapture log;
    const Message start = map_start((uint32_t)stream.size(), crc, "hills");
    // The steps of transfer() are written out here so that the state between them can be checked.
    read_PacketMapStart(start.data(), start.size());
    EXPECT_TRUE(map_transfer_active());
    EXPECT_FALSE(map_transfer_from_cache());
    send_chunks(stream);
    EXPECT_EQ(map_transfer_bytes_received(), stream.size());
    EXPECT_EQ(marker_color(), program_color(COLOR_A)); // nothing changes before the state arrives
    const Message state = state_data(7, "Blue");
    read_PacketStateData(state.data(), state.size());

    EXPECT_FALSE(map_transfer_active());
    EXPECT_EQ(marker_color(), program_color(COLOR_B));
    EXPECT_EQ(local_player_id, 7);
    EXPECT_STREQ(teams[0].name, "Blue");
    EXPECT_TRUE(log.has("map name: hills"));
    char crc_line[32];
    // The log shows the CRC as a number, highest digits first, while the file name has its bytes
    // the other way round.
    snprintf(crc_line, sizeof crc_line, "map crc32: 0x%08X", crc);
    EXPECT_TRUE(log.has(crc_line));
    EXPECT_TRUE(log.has("map data was " + std::to_string(stream.size()) + " bytes")) << log.text();
    EXPECT_EQ(map_transfer_stats.inflate_tries, 1); // a real map fits the first buffer

    // Kept under its CRC, whole, and nothing half-written beside it.
    char path[32];
    map_cache_path(crc, path);
    ASSERT_TRUE(fs::exists(path));
    // The cache holds the inflated map, not the stream, so the size to compare with is that of
    // map_b.
    EXPECT_EQ(fs::file_size(path), map_b.size());
    size_t files = 0;
    for (const auto& e : fs::directory_iterator(dir / "cache"))
        files += e.is_regular_file();
    EXPECT_EQ(files, 1u);
    FILE* f = fopen(path, "rb");
    Message back(map_b.size());
    ASSERT_EQ(fread(back.data(), 1, back.size(), f), back.size());
    fclose(f);
    EXPECT_EQ(back, map_b);
}

TEST_F(MapTransfer, MapStartResetsPlayersAndShowsOverview) {
    // Gives every player values that differ from the reset ones, so that a field the reset forgot
    // shows up. Team, weapon and name are set for the opposite reason: they must survive.
    for (Player& p : players) {
        p.connected = 1;
        p.alive = 1;
        p.held_tool = TOOL_SPADE;
        p.block_color[0] = 1;
        p.velocity = Vec3{1, 2, 3};
        p.input_keys = 0xFF;
        p.input_buttons = 3;
        p.jump_requested = p.airborne = p.wading = 1;
        p.score = 9;
        p.team = 1;
        p.weapon = 2;
        strcpy(p.name, "keep");
    }
    camera_mode = CAMERA_FIRST_PERSON;
    network_joined = true;
    // The shortest map start: the four bytes of the size, with no CRC and no name. The reset must
    // not depend on the optional part.
    const Message start = {0x10, 0, 0, 0};
    read_PacketMapStart(start.data(), start.size());
    EXPECT_FALSE(network_joined);
    EXPECT_EQ(camera_mode, CAMERA_OVERVIEW);
    for (const Player& p : players) {
        EXPECT_EQ(p.connected, 0);
        EXPECT_EQ(p.alive, 0);
        EXPECT_EQ(p.held_tool, TOOL_GUN);
        EXPECT_EQ(p.block_color[0], 111);
        EXPECT_EQ(p.block_color[1], 111);
        EXPECT_EQ(p.block_color[2], 111);
        EXPECT_EQ(p.velocity.x, 0.0f);
        EXPECT_EQ(p.velocity.z, 0.0f);
        EXPECT_EQ(p.input_keys, 0);
        EXPECT_EQ(p.input_buttons, 0);
        EXPECT_EQ(p.jump_requested + p.airborne + p.wading, 0);
        EXPECT_EQ(p.score, 0);
        EXPECT_EQ(p.team, 1);
        EXPECT_EQ(p.weapon, 2);
        EXPECT_STREQ(p.name, "keep");
    }
}

TEST_F(MapTransfer, TruncatedStreamKeepsMapButAppliesState) {
    Message stream = zlib(map_b);
    // Half a zlib stream has lost its end and its checksum, so inflating it fails and the world
    // must not be touched.
    stream.resize(stream.size() / 2);
    // The announced size is 0 here and in many tests below, even where the transfer succeeds: the
    // state message, not a byte count, marks the end of the stream.
    transfer(map_start(0, crc_of(map_b), "cut"), stream, state_data(9, "Red"));
    EXPECT_EQ(marker_color(), program_color(COLOR_A));
    EXPECT_EQ(local_player_id, 9);
    EXPECT_STREQ(teams[0].name, "Red");
    EXPECT_EQ(select_menu, 1);
    EXPECT_FALSE(map_transfer_active());
    char path[32];
    map_cache_path(crc_of(map_b), path);
    EXPECT_FALSE(fs::exists(path));
}

TEST_F(MapTransfer, CorruptStreamKeepsMap) {
    Message stream = zlib(map_b);
    // Starts at 2 to leave the two-byte zlib header intact, so the failure comes from the data
    // behind it. XOR with a non-zero value changes each byte it hits.
    for (size_t i = 2; i < stream.size(); i += 97)
        stream[i] ^= 0x5A;
    transfer(map_start(0, crc_of(map_b), "bad"), stream, state_data(4, "Red"));
    EXPECT_EQ(marker_color(), program_color(COLOR_A));
    EXPECT_EQ(local_player_id, 4);
    // Garbage that is no zlib stream at all, and no stream at all.
    transfer(Message{1, 0, 0, 0}, Message(5000, 0xFF), state_data(5, "Red"));
    EXPECT_EQ(marker_color(), program_color(COLOR_A));
    transfer(Message{1, 0, 0, 0}, Message{}, state_data(6, "Red"));
    EXPECT_EQ(marker_color(), program_color(COLOR_A));
    EXPECT_EQ(local_player_id, 6);
}

TEST_F(MapTransfer, CrcMismatchIsNotCached) {
    // Flipping one bit is enough for a mismatch. The map is still played, but a file under this
    // name would later be served as a hit for a map it does not hold.
    const uint32_t wrong = crc_of(map_b) ^ 1;
    transfer(map_start(0, wrong, "liar"), zlib(map_b), state_data(1, "Red"));
    EXPECT_EQ(marker_color(), program_color(COLOR_B)); // the map itself is fine
    char path[32];
    map_cache_path(wrong, path);
    EXPECT_FALSE(fs::exists(path));
}

TEST_F(MapTransfer, OversizedStreamRefusedWithinCap) {
    const size_t cap = map_transfer_max_stream_bytes();
    LogCapture log;
    const Message start = map_start(0, 0x12345678, "huge");
    read_PacketMapStart(start.data(), start.size());
    Message junk(1 << 20, 0x78);
    size_t sent = 0;
    // Runs on for more than 3 MiB past the cap, so several chunks arrive after the limit is
    // reached. They must neither grow the buffer nor repeat the warning.
    while (sent <= cap + 3 * junk.size()) {
        read_PacketMapChunk(junk.data(), junk.size());
        sent += junk.size();
    }
    EXPECT_LE(map_transfer_stats.stream_peak, cap);
    EXPECT_EQ(log.count("Map stream longer than"), 1) << log.text();
    EXPECT_TRUE(log.has("WARN"));
    const Message state = state_data(2, "Red");
    read_PacketStateData(state.data(), state.size());
    EXPECT_EQ(marker_color(), program_color(COLOR_A));
    EXPECT_EQ(local_player_id, 2);
    EXPECT_EQ(map_transfer_stats.output_peak, 0u); // never inflated
    // The count in the log is of the bytes that arrived, including those dropped beyond the cap;
    // stream_peak is what was held.
    EXPECT_TRUE(log.has("map data was " + std::to_string(sent) + " bytes"));

    // The next transfer works again.
    transfer(map_start(0, crc_of(map_b), "after"), zlib(map_b), state_data(3, "Red"));
    EXPECT_EQ(marker_color(), program_color(COLOR_B));
}

TEST_F(MapTransfer, InflateBombRefusedWithinCap) {
    const size_t cap = map_transfer_max_map_bytes();
    // A small stream that inflates past the largest possible map.
    const Message bomb = zlib(Message(cap + (64u << 20), 0), 1);
    ASSERT_LT(bomb.size(), 2u << 20);
    LogCapture log;
    transfer(map_start(0, 1, "bomb"), bomb, state_data(8, "Red"));
    EXPECT_LE(map_transfer_stats.output_peak, cap);
    // The lower bound shows that the limit itself was reached and the stream was not given up
    // early. The buffer doubles from 8 to 128 MiB, then is held to the cap of 130 MiB.
    EXPECT_GE(map_transfer_stats.output_peak, cap / 2);
    EXPECT_TRUE(log.has("Map inflates to more than " + std::to_string(cap) + " bytes")) << log.text();
    EXPECT_EQ(marker_color(), program_color(COLOR_A));
    EXPECT_EQ(local_player_id, 8);
}

TEST(MapInflate, GrowsGeometricallyUpToTheLimit) {
    struct Case {
        size_t size;
        size_t limit;
        MapInflateResult result;
        int tries;
        size_t peak;
    };
    const size_t MiB = 1 << 20;
    // The buffer starts at 8 MiB and doubles after each failed try, cut to the limit. 20 MiB fails
    // in 8 and 16 and fits in 32, so three tries; with a limit of 20 MiB the third buffer is
    // exactly 20. One byte more fails there and is too large. A limit of 2 MiB already cuts the
    // first buffer.
    const Case cases[] = {
        {5 * MiB, 200 * MiB, MAP_INFLATE_OK, 1, 8 * MiB},
        {8 * MiB, 200 * MiB, MAP_INFLATE_OK, 1, 8 * MiB},
        {20 * MiB, 200 * MiB, MAP_INFLATE_OK, 3, 32 * MiB},
        {20 * MiB, 20 * MiB, MAP_INFLATE_OK, 3, 20 * MiB},
        {20 * MiB + 1, 20 * MiB, MAP_INFLATE_TOO_LARGE, 3, 20 * MiB},
        {3 * MiB, 2 * MiB, MAP_INFLATE_TOO_LARGE, 1, 2 * MiB},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        Message data(c.size);
        // The pattern changes every 4096 bytes, so misplaced output is noticed and the stream does
        // not get too short. Below 8128 bytes the bound of 1032 times the length would make the
        // first buffer smaller than the 8 MiB expected.
        for (size_t i = 0; i < data.size(); i++)
            data[i] = uint8_t(i / 4096 * 37 + (i & 7));
        const Message stream = zlib(data, 1);
        uint8_t* out = nullptr;
        size_t length = 0, peak = 0;
        EXPECT_EQ(map_inflate(stream.data(), stream.size(), c.limit, &out, &length, &peak), c.result);
        EXPECT_EQ(map_transfer_stats.inflate_tries, c.tries);
        EXPECT_EQ(peak, c.peak);
        if (c.result == MAP_INFLATE_OK) {
            ASSERT_EQ(length, data.size());
            EXPECT_EQ(memcmp(out, data.data(), length), 0);
            // On success the buffer belongs to the caller and is released with free. On failure
            // the pointer stays null and there is nothing to release.
            free(out);
        } else {
            EXPECT_EQ(out, nullptr);
        }
    }
}

// A stream cannot inflate to more than 1032 times its length, so a short one is given no more
// than that, and the most compressible stream there is still fits in one run.
TEST(MapInflate, ShortStreamsAskNoMoreThanTheirLengthCanInflateTo) {
    Message garbage = {0x78, 0x9C};
    // Behind a valid zlib header, 0xFF opens a deflate block of the reserved type 3, so the data
    // is bad from its first block.
    garbage.resize(40, 0xFF);
    const Message zeros = zlib(Message(4u << 20, 0), 12);
    struct Case {
        const char* what;
        Message stream;
        MapInflateResult result;
        size_t length;
    };
    const Case cases[] = {
        {"corrupt", garbage, MAP_INFLATE_BAD_DATA, 0},
        {"4 MiB of zeros", zeros, MAP_INFLATE_OK, 4u << 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        uint8_t* out = nullptr;
        size_t length = 0, peak = 0;
        EXPECT_EQ(map_inflate(c.stream.data(), c.stream.size(), 200u << 20, &out, &length, &peak), c.result);
        EXPECT_EQ(map_transfer_stats.inflate_tries, 1);
        // For the 40 bytes of garbage this is 1032 * 41 = 42312 bytes, instead of the usual 8 MiB.
        EXPECT_EQ(peak, 1032 * (c.stream.size() + 1));
        EXPECT_LT(peak, 8u << 20);
        EXPECT_EQ(length, c.length);
        // Also reached after the corrupt case; free accepts a null pointer.
        free(out);
    }
}

TEST(MapTransferCap, FollowsFromTheFormat) {
    // Every column at its longest: 64 spans' headers and 64 colours of four bytes each, and a
    // closing header.
    EXPECT_EQ(map_transfer_max_map_bytes(), 512u * 512u * 8u * 65u);
    // zlib adds a little to data it cannot compress, so the stream cap must lie above the map cap,
    // or the largest map could be refused. The upper bound keeps that allowance under one percent.
    EXPECT_GT(map_transfer_max_stream_bytes(), map_transfer_max_map_bytes());
    EXPECT_LT(map_transfer_max_stream_bytes(),
              map_transfer_max_map_bytes() + map_transfer_max_map_bytes() / 100);
}

TEST_F(MapTransfer, ChunksAfterTheStateStartANewStream) {
    // Leaves map A loaded and the transfer ended. If its bytes stayed in the buffer, the next
    // state message would find A's stream in front of B's.
    transfer(map_start(0, crc_of(map_a), "a"), zlib(map_a), state_data(1, "Red"));
    // A stream that arrives without a map start is still taken by the next state message.
    send_chunks(zlib(map_b));
    EXPECT_EQ(marker_color(), program_color(COLOR_A));
    const Message state = state_data(2, "Red");
    read_PacketStateData(state.data(), state.size());
    EXPECT_EQ(marker_color(), program_color(COLOR_B));
}

TEST_F(MapTransfer, SecondMapStartStartsOver) {
    const Message stream = zlib(map_b);
    const Message first = map_start(0, 5, "x");
    read_PacketMapStart(first.data(), first.size());
    // A third of the stream is left waiting when the second start arrives. Were it kept, the full
    // stream would be appended to it and the result would not inflate.
    send_chunks(Message(stream.begin(), stream.begin() + stream.size() / 3));
    transfer(map_start(0, crc_of(map_b), "b"), stream, state_data(1, "Red"));
    EXPECT_EQ(marker_color(), program_color(COLOR_B));
}

TEST_F(MapTransfer, ShortMessagesAreDropped) {
    LogCapture log;
    const Message start = map_start(0, 1, "m");
    read_PacketMapStart(start.data(), start.size());
    // A state message cut inside its mode block applies nothing, but it ends the transfer: the
    // screen must not wait for a map that no longer comes.
    Message state = state_data(42, "Short");
    // 40 bytes, not counting the id, which is also the length the log reports.
    state.resize(40);
    read_PacketStateData(state.data(), state.size());
    EXPECT_FALSE(map_transfer_active());
    EXPECT_NE(local_player_id, 42);
    EXPECT_TRUE(log.has("Map download failed: the game state is cut short")) << log.text();
    EXPECT_TRUE(log.has("Packet id 15 too short, length: 40")) << log.text();
    // A map start whose CRC is cut short.
    const Message cut = {1, 2, 3, 4, 5, 6};
    read_PacketMapStart(cut.data(), cut.size());
    EXPECT_TRUE(log.has("Packet id 18 too short, length: 6")) << log.text();
    // A null pointer with length 0 must be turned down by the length check, before a byte is read.
    read_PacketMapStart(nullptr, 0);
    EXPECT_TRUE(log.has("Packet id 18 too short, length: 0")) << log.text();
}

TEST_F(MapTransfer, UnreadableOrOversizedCacheFileIsAMiss) {
    // A directory where the cache file would be, and a file larger than any map.
    const uint32_t crc_dir = 0x11111111, crc_big = 0x22222222, crc_empty = 0x44444444;
    char path[32];
    map_cache_path(crc_dir, path);
    // On Linux a directory can be opened for reading and fails only at the read, so a successful
    // open does not prove that there is a file.
    fs::create_directory(path);
    map_cache_path(crc_big, path);
    {
        FILE* f = fopen(path, "wb");
        ASSERT_NE(f, nullptr);
        fclose(f);
        // Extends the empty file to one byte over the largest map without writing the data.
        fs::resize_file(path, map_transfer_max_map_bytes() + 1);
    }
    write_cache(crc_empty, Message{});
    // Runs three map starts in a row with no state message between them; a start may replace a
    // transfer that is still open.
    for (uint32_t crc : {crc_dir, crc_big, crc_empty}) {
        const Message start = map_start(0, crc, "odd");
        read_PacketMapStart(start.data(), start.size());
        EXPECT_FALSE(map_transfer_from_cache());
        EXPECT_EQ(marker_color(), program_color(COLOR_A));
    }
}

// ---- With a server on the other end: the cache reply ----------------------------------------------

class MapTransferConnected : public MapTransfer {
  protected:
    TinyServer server;
    void SetUp() override {
        // The base comes first: the cache has to be empty and map A loaded before the client
        // connects.
        MapTransfer::SetUp();
        ASSERT_TRUE(server.start());
        ASSERT_EQ(network_connect(("gsp://127.0.0.1:" + std::to_string(server.port)).c_str()), 1);
        // Drops what the client sent while connecting, so that the tests compare only its replies
        // to the map start.
        server.clear_messages();
    }
    void TearDown() override {
        // The client leaves while the server is still running. Some tests have already lost the
        // connection by then, so this must also work without one.
        network_disconnect();
        server.finish();
    }
};

TEST_F(MapTransferConnected, ShortMapStartLooksNothingUp) {
    // Even a cache file named after the CRC 0 would not be looked for: the short form has no CRC.
    write_cache(0, vxl_with_marker(COLOR_CACHED));
    LogCapture log;
    const Message start = {0x00, 0x10, 0x00, 0x00};
    read_PacketMapStart(start.data(), start.size());
    EXPECT_TRUE(sent_since_clear(server).empty());
    EXPECT_FALSE(map_transfer_from_cache());
    EXPECT_EQ(marker_color(), program_color(COLOR_A));
    // No cache path in the log means that no lookup was made, which is more than a lookup that
    // missed.
    EXPECT_FALSE(log.has("cache/")) << log.text();
    EXPECT_FALSE(log.has("map name")) << log.text();
    EXPECT_TRUE(map_transfer_active());
}

TEST_F(MapTransferConnected, CacheHitRepliesOneAndShowsTheCachedMap) {
    const Message cached = vxl_with_marker(COLOR_CACHED);
    // A chosen number, not the CRC of the cached map: the file is found by its name alone, here
    // cache/0D0C0B0A.vxl.
    const uint32_t crc = 0x0A0B0C0D;
    write_cache(crc, cached);
    LogCapture log;
    const Message start = map_start(1234, crc, "cached");
    read_PacketMapStart(start.data(), start.size());
    // The reply is id 31 and one byte: 1 when the map came from the cache, 0 when the server has
    // to send it.
    EXPECT_EQ(sent_since_clear(server), std::vector<Message>{(Message{31, 1})});
    EXPECT_TRUE(map_transfer_from_cache());
    EXPECT_TRUE(log.has("cache/0D0C0B0A.vxl")) << log.text();
    // Shown at once, before the state arrives.
    EXPECT_EQ(marker_color(), program_color(COLOR_CACHED));
    // Whatever the server streams anyway is thrown away.
    send_chunks(zlib(map_b));
    const Message state = state_data(3, "Red");
    read_PacketStateData(state.data(), state.size());
    EXPECT_EQ(marker_color(), program_color(COLOR_CACHED));
    // The cached file is already an inflated map, and the streamed chunks were dropped, so nothing
    // had to be inflated.
    EXPECT_EQ(map_transfer_stats.inflate_tries, 0);
    EXPECT_EQ(local_player_id, 3);
}

TEST_F(MapTransferConnected, MissRepliesZeroAndTheNextVisitHits) {
    const uint32_t crc = crc_of(map_b);
    const Message start = map_start(0, crc, "fresh");
    read_PacketMapStart(start.data(), start.size());
    EXPECT_EQ(sent_since_clear(server), std::vector<Message>{(Message{31, 0})});
    send_chunks(zlib(map_b));
    const Message state = state_data(3, "Red");
    read_PacketStateData(state.data(), state.size());
    EXPECT_EQ(marker_color(), program_color(COLOR_B));

    // Brings map A back, so that colour B after the second start can only come from the cache file
    // the first transfer wrote.
    ASSERT_EQ(world_load(map_a.data(), map_a.size()), 1);
    read_PacketMapStart(start.data(), start.size());
    // Just the new reply is expected, so the earlier query must have emptied the server's list.
    EXPECT_EQ(sent_since_clear(server), std::vector<Message>{(Message{31, 1})});
    EXPECT_EQ(marker_color(), program_color(COLOR_B));
}

TEST_F(MapTransferConnected, DisconnectEndsAnUnfinishedTransfer) {
    const Message start = map_start(0, 0x33333333, "cut off");
    read_PacketMapStart(start.data(), start.size());
    send_chunks(Message(1000, 0x78));
    ASSERT_TRUE(map_transfer_active());
    server.disconnect(5);
    ASSERT_TRUE(pump_until([] { return !network_connected; }));
    EXPECT_FALSE(map_transfer_active());
    // The bytes must go as well as the active flag, or they would stand in front of the next
    // connection's stream.
    EXPECT_EQ(map_transfer_bytes_received(), 0u);

    // The same after the client leaves by itself.
    ASSERT_EQ(network_connect(("gsp://127.0.0.1:" + std::to_string(server.port)).c_str()), 1);
    read_PacketMapStart(start.data(), start.size());
    ASSERT_TRUE(map_transfer_active());
    network_disconnect();
    EXPECT_FALSE(map_transfer_active());
}

// What a server sends that gives no map to play on: the client leaves the server and says why.
struct FailedTransferCase {
    const char* what;
    Message stream;
    size_t state_length; // 0: the whole state data
    // The same text is expected in the network outcome, the notice on screen and the log.
    const char* reason;
};

TEST_F(MapTransferConnected, TransferWithoutAPlayableMapLeavesTheServerWithTheReason) {
    Message corrupt = zlib(map_b);
    for (size_t i = 2; i < corrupt.size(); i += 97)
        corrupt[i] ^= 0x5A;
    Message truncated = zlib(map_b);
    truncated.resize(truncated.size() / 2);
    // A missing stream and a valid stream that inflates to nothing are told apart by their
    // reasons, while corrupt and truncated data share one.
    const FailedTransferCase cases[] = {
        {"state data cut inside its mode block", zlib(map_b), 40,
         "Map download failed: the game state is cut short"},
        {"corrupt stream", corrupt, 0, "Map download failed: the data is corrupt or cut short"},
        {"truncated stream", truncated, 0, "Map download failed: the data is corrupt or cut short"},
        {"no stream", Message{}, 0, "Map download failed: no map data arrived"},
        {"a stream of no bytes", zlib(Message{}), 0, "Map download failed: the map is empty"},
    };
    for (const FailedTransferCase& k : cases) {
        SCOPED_TRACE(k.what);
        // The first case uses the fixture's connection. Each later one has to connect again,
        // because the case before it made the client leave.
        if (!network_connected) {
            ASSERT_EQ(network_connect(("gsp://127.0.0.1:" + std::to_string(server.port)).c_str()), 1);
        }
        // Starts from the game screen, so that finding the browser afterwards proves the switch.
        hud_current = &hud_game;
        // The count grows over the cases, so the check below compares with its value before this
        // one.
        const int disconnects = server.disconnects();
        Message state = state_data(5, "Red");
        if (k.state_length) state.resize(k.state_length);
        LogCapture log;
        transfer(map_start(0, 0x0BADF00D, "bad"), k.stream, state);
        EXPECT_FALSE(network_connected);
        EXPECT_FALSE(map_transfer_active()) << "the screen would wait for the map for ever";
        EXPECT_EQ(marker_color(), program_color(COLOR_A)) << "the previous map stays";
        EXPECT_EQ(network_take_outcome(), NETWORK_OUTCOME_DISCONNECTED);
        EXPECT_STREQ(network_outcome_reason(), k.reason);
        EXPECT_STREQ(notice.text, k.reason);
        EXPECT_EQ(hud_current, &hud_browser);
        EXPECT_TRUE(log.has(std::string("Leaving the server: ") + k.reason)) << log.text();
        EXPECT_TRUE(pump_until([&] { return server.disconnects() > disconnects; }))
            << "the server was not told";
    }
}

TEST_F(MapTransferConnected, StateCutShortInTheFirstSecondFailsTheAttemptWithoutARetry) {
    network_disconnect();
    Message state = state_data(5, "Red");
    state.resize(40);
    state.insert(state.begin(), 15);
    // Handed to the server before the client connects, so that it arrives while network_connect is
    // still waiting and makes that call return 0.
    server.send(state);
    EXPECT_EQ(network_connect(("gsp://127.0.0.1:" + std::to_string(server.port)).c_str()), 0);
    EXPECT_FALSE(network_connected);
    EXPECT_STREQ(network_outcome_reason(), "Map download failed: the game state is cut short");
    // Protocol 3 was understood; only a refusal of it would try 4.
    EXPECT_EQ(server.versions(), (std::vector<uint32_t>{3, 3}));
}

TEST_F(MapTransferConnected, OverTheWire) {
    // The same transfer as a server sends it: through dispatch by id.
    const Message stream = zlib(map_b);
    // No cache file has this CRC, hence the reply 0 at the end. It is not the CRC of map B either,
    // which does not stop the map from being loaded.
    Message start = map_start((uint32_t)stream.size(), 0x0BADF00D, "wire");
    start.insert(start.begin(), 18);
    server.send(start);
    for (size_t at = 0; at < stream.size(); at += 8192) {
        Message chunk = {19};
        // The id byte comes on top of the 8192 bytes of stream, and the smaller end keeps the last
        // chunk inside the stream.
        chunk.insert(chunk.end(), stream.begin() + at, stream.begin() + std::min(stream.size(), at + 8192));
        server.send(chunk);
    }
    Message state = state_data(5, "Wire");
    state.insert(state.begin(), 15);
    server.send(state);
    ASSERT_TRUE(pump_until([] { return local_player_id == 5; }, 5000));
    EXPECT_EQ(marker_color(), program_color(COLOR_B));
    EXPECT_FALSE(map_transfer_active());
    EXPECT_EQ(sent_since_clear(server), std::vector<Message>{(Message{31, 0})});
}

} // namespace

namespace {

// A server that accepts and then sends no map, or stops in the middle of it, would keep the player
// waiting for ever: the client leaves it once nothing of the map came for the wait. The wait is
// shortened here; it runs from the connection and from every map message.
TEST_F(MapTransferConnected, AServerThatStopsSendingTheMapIsLeftWithTheReason) {
    // The wait is a global shared with the other tests, so its value is kept here and put back at
    // the end.
    const double kept = map_transfer_wait_seconds;
    map_transfer_wait_seconds = 1.2;
    const std::string address = "gsp://127.0.0.1:" + std::to_string(server.port);
    using Clock = std::chrono::steady_clock;
    auto seconds_since = [](Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); };

    // Nothing at all after the connect (the fixture's connection, made more than a second ago).
    EXPECT_TRUE(network_connected);
    // Takes away an outcome left from before, so that the next one read belongs to this
    // disconnect.
    network_take_outcome();
    EXPECT_TRUE(pump_until([] { return !network_connected; }, 3000));
    EXPECT_EQ(network_take_outcome(), NETWORK_OUTCOME_DISCONNECTED);
    EXPECT_STREQ(network_outcome_reason(), "Map download failed: nothing of the map arrived for 1.2 seconds");

    // A slow transfer whose messages keep coming is waited for, longer than the wait; when it
    // stops, the client leaves.
    ASSERT_EQ(network_connect(address.c_str()), 1);
    Message start = map_start(100, 0x44444444, "slow");
    start.insert(start.begin(), 18);
    server.send(start);
    Clock::time_point last = Clock::now();
    // Five chunks 400 ms apart last 2 seconds, longer than the wait of 1.2, yet no single gap
    // reaches it. A wait counted from the map start alone would fail here.
    for (int i = 0; i < 5; i++) {
        server.send(Message{19, 0x78, 0x9C});
        last = Clock::now();
        // The condition is never true, so this keeps the client running for the full 400 ms.
        pump_until([] { return false; }, 400);
        ASSERT_TRUE(network_connected) << "left a transfer that was still going, after chunk " << i;
    }
    EXPECT_TRUE(pump_until([] { return !network_connected; }, 5000));
    // The time is taken when the chunk is sent, and the client counts from when it arrives. 1.1
    // instead of 1.2 leaves some room for measuring.
    EXPECT_GE(seconds_since(last), 1.1) << "left before the wait after the last chunk was over";
    EXPECT_STREQ(network_outcome_reason(), "Map download failed: nothing of the map arrived for 1.2 seconds");

    // Once the state data has ended the transfer, a quiet server is just quiet.
    ASSERT_EQ(network_connect(address.c_str()), 1);
    const Message stream = zlib(map_b);
    Message wire_start = map_start((uint32_t)stream.size(), 0x0BADF00D, "quiet");
    wire_start.insert(wire_start.begin(), 18);
    server.send(wire_start);
    Message chunk = {19};
    chunk.insert(chunk.end(), stream.begin(), stream.end());
    server.send(chunk);
    Message state = state_data(3, "Quiet");
    state.insert(state.begin(), 15);
    server.send(state);
    ASSERT_TRUE(pump_until([] { return local_player_id == 3; }, 5000));
    // Expected to run out: 1.5 seconds without a message is longer than the wait, so a client
    // still counting would leave in this time.
    pump_until([] { return !network_connected; }, 1500);
    EXPECT_TRUE(network_connected) << "left a server that had sent its whole map";
    map_transfer_wait_seconds = kept;
}

} // namespace
