// Demo files (the recording format other tools share), the recorder and the replay player.
#include "client_fixture.h"
#include "client/client.h"
#include "client/handlers.h"
#include "game/camera.h"
#include "game/gamestate.h"
#include "game/player.h"
#include "net/demo.h"
#include "net/maptransfer.h"
#include "net/network.h"
#include "net/packets.h"
#include "net/recorder.h"
#include "net/replay.h"
#include "options/config.h"
#include "render/chunk.h"
#include "test_util.h"
#include "ui/hud_browser.h"
#include "voxelmap/voxelmap.h"
#include "world/world.h"

#include <gtest/gtest.h>
#include <libdeflate.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// ---- Building messages and files ---------------------------------------------------------------

template <typename Record, typename Encoder> Bytes message(uint8_t id, const Record& r, Encoder encode) {
    // The buffer is sized for the largest payload a test needs, with the id in front. An encoder
    // returns the byte count or a negative number; a negative result fails the test and leaves
    // only the id byte, so the resize never sees a huge size.
    Bytes out(1 + 8192);
    out[0] = id;
    const int n = encode(r, out.data() + 1, out.size() - 1);
    EXPECT_GE(n, 0) << "id " << (int)id;
    out.resize(1 + (size_t)(n < 0 ? 0 : n));
    return out;
}

// Copies the float's bits and emits them low byte first by shifting, so the host's own byte order
// does not matter: 1.5f is 0x3FC00000 and comes out as 00 00 C0 3F.
void put_f32(Bytes& out, float f) {
    uint32_t bits;
    memcpy(&bits, &f, 4);
    for (int i = 0; i < 4; i++) out.push_back((uint8_t)(bits >> (8 * i)));
}

// A record as the format lays it out, written here by hand rather than by the writer under test.
void raw_record(Bytes& out, float time, const Bytes& m) {
    put_f32(out, time);
    // The length has two bytes, low byte first, so a message passed here must stay below 65536
    // bytes. Nothing is checked, which lets tests build records the real writer refuses, such as
    // an empty one.
    out.push_back((uint8_t)(m.size() & 255));
    out.push_back((uint8_t)(m.size() >> 8));
    out.insert(out.end(), m.begin(), m.end());
}

// The message is five bytes long, and the file sizes expected further down count on that.
Bytes map_start_message() {
    return Bytes{PACKET_MAP_START, 0x10, 0, 0, 0};
}

TEST(DemoFormat, RecordsAreLaidOutByteForByte) {
    Bytes out;
    // The header is two bytes, the format version 1 and then the protocol version given here.
    demo_put_header(out, 4);
    const uint8_t chat[] = {PACKET_CHAT, 7, 0, 'h', 'i'};
    ASSERT_TRUE(demo_put_record(out, 1.5f, chat, sizeof chat));
    // 1.5 is 0x3FC00000; the length 5 low byte first; the message as given.
    const Bytes expected = {1, 4, 0x00, 0x00, 0xC0, 0x3F, 5, 0, PACKET_CHAT, 7, 0, 'h', 'i'};
    EXPECT_EQ(out, expected);

    // A length above 255 is needed to show that both length bytes are used: 300 is stored as 44
    // and 1. The first record ends at byte 13 (2 header, 6 record header, 5 message), and the
    // length follows the four bytes of time.
    Bytes big(300, 0x42);
    big[0] = PACKET_MAP_CHUNK;
    ASSERT_TRUE(demo_put_record(out, 2.0f, big.data(), big.size()));
    EXPECT_EQ(out[13 + 4], 300 & 255);
    EXPECT_EQ(out[13 + 5], 300 >> 8);

    // What the length field cannot say is refused, not cut.
    const size_t before = out.size();
    // One byte over the limit and a length of zero are both refused, and a refusal must leave the
    // output as it was, or the file would hold half a record.
    Bytes huge(DEMO_MESSAGE_MAX_BYTES + 1, 1);
    EXPECT_FALSE(demo_put_record(out, 3.0f, huge.data(), huge.size()));
    EXPECT_FALSE(demo_put_record(out, 3.0f, chat, 0));
    EXPECT_EQ(out.size(), before);
}

TEST(DemoFormat, ReadsAFileWrittenByHandWithSeveralMaps) {
    Bytes file = {1, 3};
    raw_record(file, 0.25f, map_start_message());
    raw_record(file, 0.5f, Bytes{PACKET_MAP_CHUNK, 1, 2, 3});
    raw_record(file, 0.5f, Bytes{PACKET_FOG_TINT, 1, 2, 3});
    // A second map start puts a second entry in map_starts. The entries are message indices, not
    // byte offsets, so here they are 0 and 3.
    raw_record(file, 9.0f, map_start_message());
    raw_record(file, 10.0f, Bytes{PACKET_REFILL});
    Demo d;
    char reason[DEMO_REASON_SIZE] = "";
    ASSERT_TRUE(demo_parse(file.data(), file.size(), &d, reason, sizeof reason)) << reason;
    EXPECT_EQ(d.protocol, 3);
    ASSERT_EQ(d.messages.size(), 5u);
    EXPECT_EQ(d.map_starts, (std::vector<size_t>{0, 3}));
    EXPECT_FLOAT_EQ(demo_first_time(d), 0.25f);
    EXPECT_FLOAT_EQ(demo_last_time(d), 10.0f);
    // The length counts the id byte too: one id and three payload bytes make 4.
    EXPECT_EQ(d.messages[1].length, 4);
    EXPECT_EQ(demo_message_data(d, 1)[3], 3);
    EXPECT_EQ(demo_message_data(d, 4)[0], PACKET_REFILL);
    // The lookup gives the first message whose time is not before the one asked for. 0.5 finds
    // message 1, the first of two with that time; 0.6 falls in the gap and finds message 3 at 9.0;
    // 11.0 is past the end and gives the message count, 5.
    EXPECT_EQ(demo_message_at(d, 0.5f), 1u);
    EXPECT_EQ(demo_message_at(d, 0.6f), 3u);
    EXPECT_EQ(demo_message_at(d, 11.0f), 5u);
}

TEST(DemoFormat, RefusesWhatIsNoRecordingWithTheReason) {
    // Builds a file from raw records, so that versions, times and empty messages the writer would
    // not produce can be put in front of the parser.
    auto with = [](std::initializer_list<std::pair<float, Bytes>> records, uint8_t version = 1,
                   uint8_t protocol = 3) {
        Bytes f = {version, protocol};
        for (const auto& r : records) raw_record(f, r.first, r.second);
        return f;
    };
    Bytes cut_header = with({{0.0f, map_start_message()}});
    // Three bytes are left after the first whole record, too few for the six bytes of a record
    // header.
    cut_header.insert(cut_header.end(), {0, 0, 0x80});
    Bytes past_end = with({{0.0f, map_start_message()}});
    // A whole record header with time 1.0 and length 200, followed by only two bytes. The parser
    // must compare the length with what is left before it uses it.
    past_end.insert(past_end.end(), {0, 0, 0x80, 0x3F, 200, 0, PACKET_CHAT, 1});
    // NaN compares false with every number, so a plain test for a time below zero or below the
    // previous one would let it through.
    Bytes nan_time = {1, 3};
    raw_record(nan_time, std::nanf(""), map_start_message());
    const struct {
        const char* what;
        Bytes file;
        const char* reason;
    } cases[] = {
        {"empty file", {}, "too short"},
        {"one byte", {1}, "too short"},
        {"format version 2", with({{0.0f, map_start_message()}}, 2), "format version 2"},
        {"protocol version 5", with({{0.0f, map_start_message()}}, 1, 5), "protocol version 5"},
        {"header only", {1, 4}, "no messages"},
        {"record header cut", cut_header, "cut short in the header of message 2"},
        {"length past the end", past_end, "message 2 claims 200 bytes, but only 2 are left"},
        {"empty message", with({{0.0f, map_start_message()}, {1.0f, {}}}), "message 2 is empty"},
        {"negative time", with({{-1.0f, map_start_message()}}), "no valid time"},
        {"no number", nan_time, "no valid time"},
        {"past any recording", with({{0.0f, map_start_message()}, {7.4e19f, Bytes{PACKET_REFILL}}}),
         "message 2 has no valid time"},
        {"time going back", with({{5.0f, map_start_message()}, {4.0f, Bytes{PACKET_REFILL}}}),
         "message 2 goes back in time"},
        {"no map", with({{0.0f, Bytes{PACKET_REFILL}}}), "no map"},
    };
    // Each reason is searched for as a part of the full text, so the wording around it may change.
    // After a refusal the Demo must hold no messages, even where earlier records were good.
    for (const auto& c : cases) {
        Demo d;
        char reason[DEMO_REASON_SIZE] = "";
        EXPECT_FALSE(demo_parse(c.file.data(), c.file.size(), &d, reason, sizeof reason)) << c.what;
        EXPECT_NE(strstr(reason, c.reason), nullptr) << c.what << ": " << reason;
        EXPECT_TRUE(d.messages.empty()) << c.what;
    }
}

TEST(DemoWriter, WritesWhatItGatheredAndSaysWhyWhenTheDiskDoesNotTakeIt) {
    const std::string dir = test_make_temp_dir("/tmp/cf-demo-writer-XXXXXX");
    ASSERT_FALSE(dir.empty());
    const std::string path = dir + "/a.demo";
    char reason[DEMO_REASON_SIZE] = "";
    {
        // The inner scope matters: the writer must be destroyed, and so have written its second
        // record, before the file is loaded below.
        DemoWriter w;
        ASSERT_TRUE(demo_writer_open(&w, path.c_str(), 3, reason, sizeof reason)) << reason;
        const Bytes m = map_start_message();
        ASSERT_TRUE(demo_writer_add(&w, 0.0f, m.data(), m.size()));
        ASSERT_TRUE(demo_writer_flush(&w, reason, sizeof reason)) << reason;
        // After the flush the disk holds the 2 byte file header, one 6 byte record header and the
        // message. The record added next is never flushed by hand.
        EXPECT_EQ(fs::file_size(path), 2u + 6u + m.size());
        ASSERT_TRUE(demo_writer_add(&w, 2.0f, m.data(), m.size()));
        // The destructor writes the rest.
    }
    Demo d;
    ASSERT_TRUE(demo_load(path.c_str(), &d, reason, sizeof reason)) << reason;
    EXPECT_EQ(d.messages.size(), 2u);

    // On Linux /dev/full opens normally but refuses each write for lack of space, so the failure
    // shows up at the flush and not at the open.
    DemoWriter full;
    ASSERT_TRUE(demo_writer_open(&full, "/dev/full", 3, reason, sizeof reason)) << reason;
    Bytes m(4000, 7);
    // The four records come to about 16 KB, and adding them must still succeed, since adding does
    // not report the disk's state here.
    for (int i = 0; i < 4; i++) ASSERT_TRUE(demo_writer_add(&full, (float)i, m.data(), m.size()));
    EXPECT_FALSE(demo_writer_flush(&full, reason, sizeof reason));
    EXPECT_NE(strstr(reason, "No space left on device"), nullptr) << reason;
    EXPECT_FALSE(demo_writer_open(&full, (dir + "/no/such/folder.demo").c_str(), 3, reason, sizeof reason));
    EXPECT_NE(strstr(reason, "No such file or directory"), nullptr) << reason;
    test_remove_tree(dir);
}

// ---- The recorder ------------------------------------------------------------------------------

float fake_now = 0.0f;
// Stands in for the recorder's clock, so record times follow from the numbers in the tests and not
// from how fast they run.
float fake_clock() {
    return fake_now;
}
// What the recorder tells the user, in order, with ordinary notices kept apart from failures.
// SetUp empties both, as they outlive a single test.
std::vector<std::string> said, failed;
void on_said(const char* t) {
    said.push_back(t);
}
void on_failed(const char* t) {
    failed.push_back(t);
}

class Recorder : public ::testing::Test {
  protected:
    std::string dir, previous;
    void SetUp() override {
        dir = test_make_temp_dir("/tmp/cf-recorder-XXXXXX");
        ASSERT_FALSE(dir.empty());
        // The recorder writes into the relative folder demos, so each test works from inside its
        // own temporary directory and starts without recordings.
        previous = test_enter_dir(dir);
        ASSERT_FALSE(previous.empty());
        recorder_now = fake_clock;
        recorder_hooks.said = on_said;
        recorder_hooks.failed = on_failed;
        said.clear();
        failed.clear();
        // Connections opened by the tests start at 100 on this clock, so a message received at 101
        // gets the time 1.0 in the file.
        fake_now = 100.0f;
        options.record_games = 0;
    }
    void TearDown() override {
        // Closing comes first, so that a recording still running ends while its hooks and its
        // folder are still there.
        recorder_connection_closed();
        options.record_games = 0;
        recorder_hooks = RecorderHooks{};
        test_leave_dir(previous);
        test_remove_tree(dir);
    }
    // Delivers one message the way a frame would: the clock moves first so the message is stamped
    // with the new time, and the tick afterwards lets the recorder do its periodic writing.
    void receive(float at, const Bytes& m) {
        fake_now = at;
        recorder_message(m.data(), m.size());
        recorder_tick();
    }
    std::vector<std::string> files() {
        std::vector<std::string> out;
        // The folder is missing until something has been recorded, and a directory_iterator on a
        // missing folder would throw.
        if (!fs::exists("demos")) return out;
        for (const auto& e : fs::directory_iterator("demos")) out.push_back(e.path().string());
        // Directory order is unspecified, so the list is sorted to make it repeatable.
        std::sort(out.begin(), out.end());
        return out;
    }
    Demo load(const std::string& path) {
        Demo d;
        char reason[DEMO_REASON_SIZE] = "";
        EXPECT_TRUE(demo_load(path.c_str(), &d, reason, sizeof reason)) << path << ": " << reason;
        return d;
    }
};

TEST_F(Recorder, RecordGamesWritesEachMapIntoAFileOfItsOwnWithTimesSinceTheConnection) {
    options.record_games = 1;
    // The fake clock still reads 100 here, and this moment is time zero for both files of the
    // connection.
    recorder_connection_opened(4);
    EXPECT_TRUE(recorder_active());
    receive(100.5f, Bytes{PACKET_EXTENSION_LIST, 0}); // before any map: no file yet
    EXPECT_TRUE(files().empty());
    receive(101.0f, map_start_message());
    receive(101.5f, Bytes{PACKET_MAP_CHUNK, 9, 9});
    receive(103.0f, Bytes{PACKET_FOG_TINT, 1, 2, 3});
    ASSERT_EQ(files().size(), 1u);
    // Written once a second: what came before the last second is on disk already.
    EXPECT_GE(fs::file_size(files()[0]), 2u + 2 * 6 + 5 + 3);
    // The next map start closes the first file and opens another. Time is not reset: the second
    // file begins at 110 - 100 = 10.0.
    receive(110.0f, map_start_message());
    receive(111.0f, Bytes{PACKET_REFILL});
    recorder_connection_closed();
    EXPECT_FALSE(recorder_active());

    ASSERT_EQ(files().size(), 2u);
    ASSERT_EQ(said.size(), 4u); // to, saved as, to, saved as
    const std::string prefix = "Recording to ";
    ASSERT_EQ(said[0].rfind(prefix, 0), 0u) << said[0];
    ASSERT_EQ(said[2].rfind(prefix, 0), 0u) << said[2];
    // The names are taken from the notices and not from the directory listing, which shows that
    // the user is told the real paths and gives the files in the order they were recorded.
    const std::string names[2] = {said[0].substr(prefix.size()), said[2].substr(prefix.size())};
    EXPECT_NE(names[0], names[1]);
    const Demo first = load(names[0]), second = load(names[1]);
    EXPECT_EQ(first.protocol, 4);
    ASSERT_EQ(first.messages.size(), 3u);
    EXPECT_FLOAT_EQ(first.messages[0].time, 1.0f);
    EXPECT_FLOAT_EQ(first.messages[2].time, 3.0f);
    EXPECT_EQ(demo_message_data(first, 2)[0], PACKET_FOG_TINT);
    ASSERT_EQ(second.messages.size(), 2u);
    EXPECT_FLOAT_EQ(second.messages[0].time, 10.0f);
    EXPECT_EQ(demo_message_data(second, 1)[0], PACKET_REFILL);
    EXPECT_NE(said[1].find("Recording saved as " + names[0]), std::string::npos) << said[1];
    EXPECT_TRUE(failed.empty());
}

TEST_F(Recorder, TheKeyInTheMiddleOfAGameStartsTheFileWithTheMapSoFar) {
    // Recording is off, yet the recorder must keep what arrives from the map start onwards,
    // because a file begun later is of no use without its map.
    recorder_connection_opened(3);
    EXPECT_FALSE(recorder_active());
    receive(100.0f, Bytes{PACKET_EXTENSION_LIST, 0});
    receive(101.0f, map_start_message());
    receive(102.0f, Bytes{PACKET_MAP_CHUNK, 5});
    receive(130.0f, Bytes{PACKET_FOG_TINT, 1, 2, 3});
    EXPECT_TRUE(files().empty());
    // Turning recording on writes the kept messages at once. The extension list that came before
    // the map start is not among them, which is why four messages are expected at the end and not
    // five.
    recorder_toggle();
    ASSERT_TRUE(recorder_active());
    ASSERT_EQ(files().size(), 1u);
    EXPECT_EQ(std::string(recorder_path()), files()[0]);
    receive(131.0f, Bytes{PACKET_REFILL});
    recorder_toggle();
    EXPECT_FALSE(recorder_active());
    EXPECT_STREQ(recorder_path(), "");

    const Demo d = load(files()[0]);
    ASSERT_EQ(d.messages.size(), 4u);
    const uint8_t ids[] = {PACKET_MAP_START, PACKET_MAP_CHUNK, PACKET_FOG_TINT, PACKET_REFILL};
    // The kept messages carry the times at which they arrived, not the time of the key press: the
    // map start at 101 is 1.0 and the fog at 130 is 30.0.
    const float times[] = {1.0f, 2.0f, 30.0f, 31.0f};
    for (size_t i = 0; i < 4; i++) {
        EXPECT_EQ(demo_message_data(d, i)[0], ids[i]) << i;
        EXPECT_FLOAT_EQ(d.messages[i].time, times[i]) << i;
    }
}

TEST_F(Recorder, WithoutAGameTheKeySaysWhy) {
    // No connection was opened, so the start is refused and the reason goes through the failed
    // hook exactly once.
    EXPECT_FALSE(recorder_start());
    EXPECT_FALSE(recorder_active());
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_NE(failed[0].find("connect to a server"), std::string::npos) << failed[0];
}

TEST_F(Recorder, AWriteThatFailsEndsTheRecordingWithTheReason) {
    options.record_games = 1;
    recorder_connection_opened(3);
    receive(100.0f, map_start_message());
    ASSERT_EQ(files().size(), 1u);
    // The file may grow no further than this: the next second's write fails as on a full disk.
    signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    rlimit small = saved;
    // Only the soft limit is lowered, so the process may raise it again afterwards without
    // privileges. With SIGXFSZ ignored, a write past the limit returns an error instead of killing
    // the process.
    small.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    Bytes chunk(3000, 1);
    chunk[0] = PACKET_MAP_CHUNK;
    // The file holds 13 bytes after the map start and 3019 after the first chunk; the second would
    // bring it to 6025, over the limit of 4096. Messages a second apart give the periodic write
    // its chance each time, and the loop stops once the recording has ended.
    for (int i = 0; i < 5 && recorder_active(); i++) receive(101.0f + (float)i, chunk);
    // Restored before any expectation is checked, since the limit binds every file the process
    // writes, including a report from the test runner.
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, SIG_DFL);
    EXPECT_FALSE(recorder_active());
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_NE(failed[0].find("Recording stopped: writing demos/"), std::string::npos) << failed[0];
    EXPECT_NE(failed[0].find("File too large"), std::string::npos) << failed[0];
    // Later messages do not reopen it.
    receive(110.0f, Bytes{PACKET_REFILL});
    EXPECT_FALSE(recorder_active());
}

// ---- The replay player -------------------------------------------------------------------------

Bytes zlib(const Bytes& data) {
    libdeflate_compressor* c = libdeflate_alloc_compressor(6);
    // The bound is the largest size the compressor can need for this input, so the call cannot run
    // out of room; the vector is then cut to the size really written.
    Bytes out(libdeflate_zlib_compress_bound(c, data.size()));
    out.resize(libdeflate_zlib_compress(c, data.data(), data.size(), out.data(), out.size()));
    libdeflate_free_compressor(c);
    return out;
}

// A flat 512 x 512 x 64 map with a marker block of `color` at map voxel (10, 20, 40).
Bytes flat_map(uint32_t color) {
    VoxelMap m{};
    voxelmap_create(&m, 512, 512, 64, nullptr, 0);
    voxelmap_set(&m, 10, 20, 40, color);
    VoxelMapBytes bytes{};
    voxelmap_encode(&m, &bytes);
    // The encoded bytes are copied into the vector before the encoder's buffer is freed.
    Bytes out(bytes.data, bytes.data + bytes.size);
    voxelmap_bytes_free(&bytes);
    voxelmap_free(&m);
    return out;
}

Bytes state_message(uint8_t own_id) {
    PacketStateData s{};
    s.player_id = own_id;
    snprintf(s.team_name[0], sizeof s.team_name[0], "Blue");
    snprintf(s.team_name[1], sizeof s.team_name[1], "Green");
    s.game_mode = 0;
    return message(PACKET_STATE_DATA, s, packet_encode_StateData);
}

Bytes spawn_message(uint8_t id, int8_t team, float x, float y, float z) {
    PacketPlayerSpawn s{};
    s.player_id = id;
    s.team = team;
    s.x = x, s.y = y, s.z = z;
    // The name follows from the id, so player 3 is p3. The kill feed lines checked later, such as
    // "p3 killed p5", rely on it.
    snprintf(s.name, sizeof s.name, "p%u", id);
    return message(PACKET_PLAYER_SPAWN, s, packet_encode_PlayerSpawn);
}

Bytes snapshot_message(const std::vector<std::pair<uint8_t, float>>& at_x) {
    static PacketPlayerSnapshot s;
    // The packet is static and keeps its contents between calls, so it is cleared first; otherwise
    // players from an earlier snapshot would turn up in this one.
    s = PacketPlayerSnapshot{};
    s.entry_size = 24;
    uint8_t last = 0;
    for (const auto& e : at_x) last = std::max(last, e.first);
    // Entries are indexed by player id, so the count reaches up to the highest id. Players 3 and 5
    // give six entries, of which 0, 1, 2 and 4 carry their id and zeros.
    s.count = (uint16_t)(last + 1);
    for (int i = 0; i < s.count; i++) s.entries[i].player_id = (uint8_t)i;
    for (const auto& e : at_x) {
        s.entries[e.first].x = e.second;
        s.entries[e.first].y = 200.0f;
        s.entries[e.first].z = 30.0f;
        s.entries[e.first].ox = 1.0f;
    }
    return message(PACKET_PLAYER_SNAPSHOT, s, packet_encode_PlayerSnapshot);
}

// The coordinates are those of the map file, where z 50 is world height 63 - 50 = 13. In the match
// below action 0 places the block and action 1 removes it.
Bytes block_message(uint8_t id, uint8_t action, int x, int y, int z) {
    return message(PACKET_BLOCK_EDIT, PacketBlockEdit{id, action, x, y, z}, packet_encode_BlockEdit);
}

Bytes kill_message(uint8_t victim, uint8_t killer) {
    return message(PACKET_PLAYER_KILLED, PacketPlayerKilled{victim, killer, 0, 5}, packet_encode_PlayerKilled);
}

struct Record {
    float time;
    Bytes m;
};

// Appends all that a client needs to enter a map: the start with the compressed size, the stream
// in pieces, and the state message that follows the last piece. The marker colour tells one map
// from another.
void add_map(std::vector<Record>& out, float at, uint32_t marker) {
    const Bytes vxl = flat_map(marker);
    const Bytes stream = zlib(vxl);
    PacketMapStart s{};
    s.map_size = (uint32_t)stream.size();
    out.push_back({at, message(PACKET_MAP_START, s, packet_encode_MapStart)});
    // The pieces are at most 8192 bytes and the last takes the remainder: a stream of 10000 bytes
    // would go out as 8192 and 1808.
    for (size_t k = 0; k < stream.size(); k += 8192) {
        Bytes chunk{PACKET_MAP_CHUNK};
        chunk.insert(chunk.end(), stream.begin() + (long)k, stream.begin() + (long)std::min(stream.size(), k + 8192));
        out.push_back({at + 0.1f, chunk});
    }
    out.push_back({at + 0.2f, state_message(3)});
}

// Runs the records through the real writer and parser, so the player gets what a file would give
// it. Records must already be in time order, since the parser refuses time going back.
Demo demo_of(const std::vector<Record>& records) {
    Bytes file;
    demo_put_header(file, 3);
    for (const Record& r : records) EXPECT_TRUE(demo_put_record(file, r.time, r.m.data(), r.m.size()));
    Demo d;
    char reason[DEMO_REASON_SIZE] = "";
    EXPECT_TRUE(demo_parse(file.data(), file.size(), &d, reason, sizeof reason)) << reason;
    return d;
}

// The two colours differ in every one of the three channels and neither is symmetric, so a mix-up
// of maps or of red and blue shows.
constexpr uint32_t MARKER_A = 0x00AA1100, MARKER_B = 0x0000BB22;

// Program colours are 0x00BBGGRR, store colours 0x00RRGGBB.
uint32_t program_color_of(uint32_t store) {
    // Swaps the outer two channels and keeps green: 0x00AA1100 becomes 0x000011AA, and 0x0000BB22
    // becomes 0x0022BB00.
    return (store & 0xFF) << 16 | (store & 0xFF00) | (store >> 16 & 0xFF);
}

// What the viewer sees of the game at a moment.
struct Seen {
    std::string players; // connected slots with team, position x and score
    uint32_t marker;     // the map's marker block
    bool built;          // the block the game builds and later breaks
    int map;
    std::string lines; // the message log and the kill feed
    bool operator==(const Seen&) const = default;
};
std::ostream& operator<<(std::ostream& o, const Seen& s) {
    return o << "{" << s.players << " marker " << s.marker << " built " << s.built << " map " << s.map << " lines " << s.lines << "}";
}

// Gathers the state from the game's globals as text and plain values, so two moments compare with
// == and a mismatch can be read in the test output.
Seen seen() {
    Seen s;
    char line[96];
    for (int i = 0; i < PLAYERS_MAX; i++) {
        const Player& p = players[i];
        if (!p.connected) continue;
        snprintf(line, sizeof line, "%d:t%d,x%.2f,s%d ", i, p.team, (double)p.position.x, p.score);
        s.players += line;
    }
    // World height runs against the map's z: map voxel (10, 20, 40) is read at x 10, height 63 -
    // 40 = 23 and depth 20.
    s.marker = world_get_color(10, 23, 20);
    s.built = world_is_solid(100, 63 - 50, 100);
    s.map = replay_map_index();
    for (int channel = 0; channel < CHAT_CHANNELS; channel++)
        for (int k = 1; k < CHAT_LINES; k++)
            if (chat_lines[channel][k][0]) s.lines += std::string(chat_lines[channel][k]) + "|";
    return s;
}

// Two maps: on the first, players 3 and 5 walk, 5 builds a block and breaks it, 3 kills 5.
std::vector<Record> match() {
    std::vector<Record> r;
    add_map(r, 0.0f, MARKER_A);
    r.push_back({1.0f, spawn_message(3, 0, 50.0f, 200.0f, 30.0f)});
    r.push_back({1.0f, spawn_message(5, 1, 60.0f, 200.0f, 30.0f)});
    // Snapshots come every half second from 1.0 to 20.0. At time t player 3 stands at 50 + 2t and
    // player 5 at 60 + 4t, so at 16.0 player 3 is at 82.
    for (int k = 2; k <= 40; k++)
        r.push_back({(float)k * 0.5f, snapshot_message({{3, 50.0f + (float)k}, {5, 60.0f + 2.0f * (float)k}})});
    r.push_back({5.0f, block_message(5, 0, 100, 100, 50)});
    r.push_back({12.0f, block_message(5, 1, 100, 100, 50)});
    r.push_back({15.0f, kill_message(5, 3)});
    add_map(r, 25.0f, MARKER_B);
    r.push_back({26.0f, spawn_message(7, 0, 70.0f, 200.0f, 30.0f)});
    r.push_back({30.0f, snapshot_message({{7, 90.0f}})});
    // The blocks and the kill were added after later snapshots, so sorting is required. It must be
    // stable: the spawns and the first snapshot share the time 1.0, and the spawns have to stay in
    // front, as do the pieces of a map in their order.
    std::stable_sort(r.begin(), r.end(), [](const Record& a, const Record& b) { return a.time < b.time; });
    return r;
}

std::string ended_with;
bool ended;
void (*client_end)(const char*) = nullptr;
// Notes how the replay ended and then passes the call on to the client's own hook, so that the
// client still reacts, for instance with its dialog. A null failure is an ending without a fault
// and is kept as an empty string.
void on_end(const char* failure) {
    ended = true;
    ended_with = failure ? failure : "";
    if (client_end) client_end(failure);
}

class Replay : public ::testing::Test {
  protected:
    static inline std::string dir, previous;
    static void SetUpTestSuite() {
        dir = client_fixture_open("/tmp/cf-replay-XXXXXX", &previous);
        ASSERT_FALSE(dir.empty());
        // The client's hook has to be saved before on_end replaces it. In the other order on_end
        // would be saved as its own successor and call itself without end.
        client_end = replay_hooks.end;
        replay_hooks.end = on_end;
    }
    static void TearDownTestSuite() { client_fixture_close(dir, previous); }
    // Clears what an earlier replay left behind, so a flag or dialog seen afterwards must come
    // from the current one.
    void SetUp() override {
        ended = false;
        ended_with.clear();
        browser_dialog = BrowserDialog{};
    }
    void TearDown() override { replay_stop(); }
};

TEST_F(Replay, SeekingAnywhereShowsWhatPlayingStraightThroughShowed) {
    const Demo d = demo_of(match());
    // The moments lie on both sides of each event: the block placed at 5.0 and broken at 12.0, the
    // kill at 15.0 and the second map at 25.0, with the last at the very end of the file.
    const double moments[] = {0.5, 3.0, 8.0, 13.0, 16.0, 24.0, 26.5, 30.0};
    std::vector<Seen> straight;
    replay_start(Demo(d), "match");
    ASSERT_TRUE(replay_active());
    EXPECT_EQ(replay_map_count(), 2);
    EXPECT_DOUBLE_EQ(replay_length(), 30.0);
    // Played at 2x in frames of 1/16 s, which land on every moment exactly.
    replay_change_speed(1);
    ASSERT_FLOAT_EQ(replay_speed(), 2.0f);
    size_t next = 0;
    for (int frame = 0; frame < 400 && next < std::size(moments); frame++) {
        replay_update(0.0625);
        // A frame that jumped over a moment fails here at once. Each frame moves 0.0625 * 2 =
        // 0.125 s, so the 30 s take 240 frames and the limit of 400 is only a stop for a replay
        // that hangs.
        ASSERT_LE(replay_position(), moments[next]);
        if (replay_position() == moments[next]) {
            straight.push_back(seen());
            next++;
        }
    }
    ASSERT_EQ(straight.size(), std::size(moments));
    // The game really changed along the way, so the comparisons below compare something.
    EXPECT_NE(straight[1].players, straight[2].players);
    EXPECT_FALSE(straight[1].built);
    EXPECT_TRUE(straight[2].built);
    EXPECT_FALSE(straight[3].built);
    // The snapshot at exactly 16.0 is already applied, which puts player 3 at 50 + 32 = 82, and
    // the kill at 15.0 has given the one point.
    EXPECT_NE(straight[4].players.find("3:t0,x82.00,s1"), std::string::npos) << straight[4];
    EXPECT_EQ(straight[3].lines.find("p3 killed p5"), std::string::npos) << straight[3];
    EXPECT_NE(straight[4].lines.find("p3 killed p5"), std::string::npos) << straight[4];
    EXPECT_EQ(straight[0].marker, program_color_of(MARKER_A));
    EXPECT_EQ(straight[7].marker, program_color_of(MARKER_B));
    EXPECT_EQ(straight[7].map, 1);

    // Every order of seeks, back across the map change and forward, lands on the same state.
    const int order[] = {7, 0, 4, 2, 6, 3, 1, 5, 7, 2};
    // Some moments are visited twice from different places: 8.0 is reached first from 16.0 on the
    // same map and at the end from 30.0 on the other one. What was on screen before a seek must
    // leave no trace.
    for (int k : order) {
        replay_seek(moments[k]);
        EXPECT_EQ(seen(), straight[(size_t)k]) << "at " << moments[k];
        EXPECT_DOUBLE_EQ(replay_position(), moments[k]);
    }
    // Skips are seeks by the given amount, held to the file.
    replay_seek(8.0);
    // 8 - 10 would be -2, so the position stops at 0; the skip of 60 after it stops at the length
    // of 30.
    replay_skip(-10.0);
    EXPECT_DOUBLE_EQ(replay_position(), 0.0);
    replay_skip(60.0);
    EXPECT_DOUBLE_EQ(replay_position(), 30.0);
    EXPECT_EQ(seen(), straight[7]);
    EXPECT_FALSE(ended);
}

TEST_F(Replay, PausedTimeStandsStillAndTheEndHoldsTheLastMoment) {
    replay_start(demo_of(match()), "match");
    replay_update(2.0);
    // The count of messages fed is a stricter check than the position: it shows that no message
    // reaches the game during the pause.
    const size_t fed = replay_messages_fed();
    replay_toggle_pause();
    EXPECT_TRUE(replay_paused());
    for (int i = 0; i < 10; i++) replay_update(1.0);
    EXPECT_DOUBLE_EQ(replay_position(), 2.0);
    EXPECT_EQ(replay_messages_fed(), fed);
    replay_toggle_pause();
    // Each step doubles or halves the speed, and steps beyond the ends are ignored: up from 1 it
    // stops at 8, down it stops at 0.25.
    for (int i = 0; i < 8; i++) replay_change_speed(1);
    EXPECT_FLOAT_EQ(replay_speed(), 8.0f);
    for (int i = 0; i < 8; i++) replay_change_speed(-1);
    EXPECT_FLOAT_EQ(replay_speed(), 0.25f);
    // Four seconds at a quarter of the speed move the replay by one, from 2.0 to 3.0.
    replay_update(4.0);
    EXPECT_DOUBLE_EQ(replay_position(), 3.0);
    for (int i = 0; i < 5; i++) replay_change_speed(1);
    // At 8x this asks for 800 seconds. The position is held at 30.0 and the replay pauses there
    // but stays active, with every message fed.
    replay_update(100.0);
    EXPECT_DOUBLE_EQ(replay_position(), 30.0);
    EXPECT_TRUE(replay_paused());
    EXPECT_TRUE(replay_active());
    EXPECT_EQ(replay_messages_fed(), demo_of(match()).messages.size());
    // The game's clock went on through all of it and never ran back.
    const float before = replay_clock();
    replay_seek(1.0);
    EXPECT_GE(replay_clock(), before);
    // Sent back from the end it plays again; the viewer's own pause holds through a seek.
    EXPECT_FALSE(replay_paused());
    // The speed is still 8x after the seek, so one second leads from 1.0 to 9.0.
    replay_update(1.0);
    EXPECT_DOUBLE_EQ(replay_position(), 9.0);
    replay_toggle_pause();
    replay_seek(5.0);
    EXPECT_TRUE(replay_paused());
    replay_update(1.0);
    EXPECT_DOUBLE_EQ(replay_position(), 5.0);
}

TEST_F(Replay, TheViewerIsASpectatorOfItsOwnAndNothingIsSent) {
    replay_start(demo_of(match()), "match");
    replay_update(2.0);
    EXPECT_EQ(local_player_id, CLIENT_REPLAY_VIEWER_SLOT);
    EXPECT_EQ(players[CLIENT_REPLAY_VIEWER_SLOT].team, TEAM_SPECTATOR);
    EXPECT_EQ(select_menu, 0);
    // The player who recorded (3, the state's own id) moves like everyone else.
    EXPECT_TRUE(players[3].connected);
    // Two seconds in, the fourth half-second snapshot applies: 50 + 4 = 54.
    EXPECT_FLOAT_EQ(players[3].position.x, 54.0f);
    EXPECT_FALSE(network_connected);
    // During a replay the game reads its time from the replay's clock; after the stop below that
    // function must no longer be installed.
    EXPECT_FLOAT_EQ(gamestate_now(), replay_clock());
    EXPECT_EQ(camera_mode, CAMERA_SPECTATOR);
    // The viewer's choice of camera outlasts a seek back over the map start, and one from before
    // the first state message.
    camera_follow = true;
    camera_follow_id = 5;
    replay_seek(1.5);
    EXPECT_EQ(camera_mode, CAMERA_SPECTATOR);
    EXPECT_TRUE(camera_follow);
    EXPECT_EQ(camera_follow_id, 5);
    // 0.0 lies before the state message at 0.2, so at that moment the game has no complete map
    // yet. The camera mode must still be right once the replay moves on.
    replay_seek(0.0);
    replay_seek(2.0);
    EXPECT_EQ(camera_mode, CAMERA_SPECTATOR);
    replay_stop();
    EXPECT_TRUE(ended);
    EXPECT_EQ(ended_with, "");
    EXPECT_NE(gamestate_now, replay_clock);
    EXPECT_FALSE(players[3].connected);
}

TEST_F(Replay, WhatTheClientCannotTakeEndsTheReplayWithTheReasonOnScreen) {
    // A chunk that unpacks without error into 5000 bytes of 0xFF, which are no map. It reaches the
    // map decoder, while the last case below already fails at unpacking.
    Bytes not_a_map{PACKET_MAP_CHUNK};
    const Bytes garbage = zlib(Bytes(5000, 0xFF));
    not_a_map.insert(not_a_map.end(), garbage.begin(), garbage.end());
    const struct {
        const char* what;
        std::vector<Record> tail;
        const char* reason;
    } cases[] = {
        {"an id no server sends", {{2.0f, Bytes{29, 1, 2}}}, "(id 29) is no message a server sends"},
        {"a block edit cut short", {{2.0f, Bytes{PACKET_BLOCK_EDIT, 1, 2, 3}}}, "is cut short"},
        {"a map that is no map",
         {{2.0f, map_start_message()}, {2.1f, not_a_map}, {2.2f, state_message(3)}},
         "Map download failed"},
        {"a map stream that is no stream",
         {{2.0f, map_start_message()}, {2.1f, Bytes{PACKET_MAP_CHUNK, 1, 2, 3, 4}}, {2.2f, state_message(3)}},
         "the data is corrupt or cut short"},
    };
    for (const auto& c : cases) {
        std::vector<Record> r;
        // Each case begins with a good map and a spawned player, so the replay is seen running at
        // 1.5 before the bad part at 2.0 arrives.
        add_map(r, 0.0f, MARKER_A);
        r.push_back({1.0f, spawn_message(3, 0, 50.0f, 200.0f, 30.0f)});
        r.insert(r.end(), c.tail.begin(), c.tail.end());
        r.push_back({3.0f, Bytes{PACKET_REFILL}});
        // The cases share one test, so the ending and the dialog of the previous case are cleared
        // by hand here.
        SetUp();
        replay_start(demo_of(r), c.what);
        replay_update(1.5);
        EXPECT_TRUE(replay_active()) << c.what;
        // Ten steps reach 4.0, past the last record at 3.0, so a replay that swallowed the bad
        // message would still be active afterwards and fail the check.
        for (int i = 0; i < 10 && replay_active(); i++) replay_update(0.25);
        EXPECT_FALSE(replay_active()) << c.what;
        EXPECT_TRUE(ended) << c.what;
        EXPECT_NE(ended_with.find(c.reason), std::string::npos) << c.what << ": " << ended_with;
        // The reason stays readable after the replay has ended, and is the same text that the end
        // hook received.
        EXPECT_STREQ(replay_failure(), ended_with.c_str());
        EXPECT_TRUE(browser_dialog.open) << c.what;
        EXPECT_STREQ(browser_dialog.title, "Replay ended");
        EXPECT_NE(strstr(browser_dialog.reason, c.reason), nullptr) << browser_dialog.reason;
    }
}

TEST_F(Replay, AFileThatIsNoRecordingIsRefusedWithTheReason) {
    {
        FILE* f = fopen("cut.demo", "wb");
        ASSERT_NE(f, nullptr);
        // Format version 1, protocol 3, time 0 and a claimed length of 50, with only two message
        // bytes behind it.
        const uint8_t cut[] = {1, 3, 0, 0, 0, 0, 50, 0, PACKET_MAP_START, 1};
        fwrite(cut, 1, sizeof cut, f);
        fclose(f);
    }
    char reason[REPLAY_REASON_SIZE] = "";
    EXPECT_FALSE(replay_open("cut.demo", reason, sizeof reason));
    // The reason starts with the file's name, and messages are counted from 1 for the reader.
    EXPECT_NE(strstr(reason, "cut.demo: message 1 claims 50 bytes, but only 2 are left"), nullptr) << reason;
    EXPECT_FALSE(replay_open("missing.demo", reason, sizeof reason));
    EXPECT_NE(strstr(reason, "No such file or directory"), nullptr) << reason;
    // Refused before it is read: a sparse file past the limit costs no memory.
    {
        FILE* f = fopen("huge.demo", "wb");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(ftruncate(fileno(f), (off_t)DEMO_MAX_FILE_BYTES + 1), 0);
        fclose(f);
    }
    EXPECT_FALSE(replay_open("huge.demo", reason, sizeof reason));
    EXPECT_NE(strstr(reason, "larger than any recording"), nullptr) << reason;
    // On Linux a folder can be opened for reading like a file and fails only at the read, so it
    // needs a refusal of its own.
    fs::create_directory("folder.demo");
    EXPECT_FALSE(replay_open("folder.demo", reason, sizeof reason));
    EXPECT_NE(strstr(reason, "is no file"), nullptr) << reason;
    EXPECT_FALSE(replay_active());
}

} // namespace

namespace {

// The seed file of the demo fuzz target is written by fuzz/make_corpus.py, byte by byte from the
// format, not by this client: two maps, players walking, a block built and broken, a kill.
TEST_F(Replay, AFileWrittenByAnotherToolPlays) {
    char reason[REPLAY_REASON_SIZE] = "";
    ASSERT_TRUE(replay_open(CF_SOURCE_DIR "/fuzz/corpus/demo/two_maps.demo", reason, sizeof reason)) << reason;
    EXPECT_EQ(replay_map_count(), 2);
    replay_update(2.5);
    EXPECT_EQ(replay_map_index(), 0);
    EXPECT_TRUE(players[0].connected && players[1].connected);
    EXPECT_FLOAT_EQ(players[1].position.x, 60.0f + 2 * 3);
    // Height 13 is map z 50, the same flip of the vertical axis as in the match above.
    EXPECT_TRUE(world_is_solid(100, 13, 100));
    // The position is now 4.2; the block is broken and the kill is scored between this and the
    // previous check.
    replay_update(1.7);
    EXPECT_FALSE(world_is_solid(100, 13, 100));
    EXPECT_EQ(players[0].score, 1);
    for (int i = 0; i < 5; i++) replay_change_speed(1);
    // At 8x this covers up to 80 seconds of the file. A replay that reaches its end holds the last
    // moment and stays active, so the second map can be examined.
    replay_update(10.0);
    EXPECT_TRUE(replay_active()) << replay_failure();
    EXPECT_EQ(replay_map_index(), 1);
    EXPECT_EQ(game_mode, 1);
    EXPECT_TRUE(players[2].connected);
    // The second map starts with an empty player list: player 0 was connected on the first map and
    // must not be carried over.
    EXPECT_FALSE(players[0].connected);
    EXPECT_FLOAT_EQ(players[2].position.x, 90.0f);
}

} // namespace
