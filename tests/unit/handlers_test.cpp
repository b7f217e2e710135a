// The receive handlers, driven the way the connection drives them: an encoded payload in a heap
// buffer of exactly its length, dispatched through the table handlers_register filled.
#include "game/camera.h"
#include "game/gamestate.h"
#include "game/player.h"
#include "game/tools.h"
#include "base/log.h"
#include "client/handler_seams.h"
#include "client/handlers.h"
#include "game/weapons.h"
#include "net/network.h"
#include "net/packets.h"
#include "sound/sound.h"
#include "test_util.h"
#include "world/collapse.h"
#include "world/world.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <vector>

namespace {

// The moment every handler sees as the present while a test runs. It is not zero, so a field
// stamped with it can be told from one that was merely cleared, and float holds 123.5 exactly.
constexpr float NOW = 123.5f;
// Plain colours in the same packing as the team colours below: red is the lowest byte, then green,
// then blue. So 0x0000FF is pure red, and 0x00FFFF is red plus green, which is yellow.
constexpr uint32_t RED = 0x0000FF;
constexpr uint32_t WHITE = 0xFFFFFF;
constexpr uint32_t YELLOW = 0x00FFFF;
// Team colours as the state message sends them, and packed 0x00BBGGRR.
constexpr uint32_t TEAM0_PACKED = 0x3020F0; // R 0xF0, G 0x20, B 0x30
constexpr uint32_t TEAM1_PACKED = 0x10C040; // R 0x40, G 0xC0, B 0x10

// Stands in for the clock: SetUp points gamestate_now at it, so times stamped by the handlers can
// be compared with NOW exactly instead of within a tolerance.
float fixed_now() {
    return NOW;
}

// One request for a sound, with the arguments in the order in which the seam receives them. The
// tests expect local to be 1 for sounds of the player's own interface and body, and 0 for sounds
// that belong to a place in the world, where x, y and z matter.
struct SoundCall {
    int local, sample, player;
    float x, y, z;
};
// The recorders are free functions with no fixture to write to, so their records live at namespace
// scope and outlast a test. SetUp empties them all; without that a test would count the calls of
// the one before it.
std::vector<SoundCall> sounds;
// Returns true, so that the handler goes on as if the sound had been accepted.
bool record_sound(int local, int sample, int player, float x, float y, float z) {
    sounds.push_back({local, sample, player, x, y, z});
    return true;
}

// A grenade as the handler hands it on, after the change of axes: y is the height and grows
// upwards, unlike the depth in the message.
struct Grenade {
    int team;
    float fuse;
    Vec3 position, velocity;
};
std::vector<Grenade> grenades;
void record_grenade(int team, float fuse, Vec3 position, Vec3 velocity) {
    grenades.push_back({team, fuse, position, velocity});
}

// One burst of debris. The colour is the packed colour of the block that was removed, and the
// position is the centre of its cell, hence the halves in the expected values.
struct Burst {
    uint32_t color;
    float x, y, z, speed, max_size;
};
std::vector<Burst> bursts;
void record_burst(uint32_t color, float x, float y, float z, float speed, float max_size) {
    bursts.push_back({color, x, y, z, speed, max_size});
}

// A block position in program axes, with y as the height. The defaulted equality is what lets
// ElementsAre, std::find and EXPECT_EQ compare cells directly.
struct Cell {
    int x, y, z;
    bool operator==(const Cell&) const = default;
};
// Kept in call order, because the tests compare it with ElementsAre, which checks order as well as
// content. The test of edits around the map edges uses the same vector differently: there it
// receives only the cells that break a rule, so empty means passed.
std::vector<Cell> collapse_checks;
void record_collapse(int x, int y, int z) {
    collapse_checks.push_back({x, y, z});
}

// The samples asked for, by their files: the ids must name the table's entries.
std::vector<std::string> sample_files() {
    // A sample id outside the table becomes "?" instead of an index past the end of sound_table,
    // so a wrong id shows up as a readable mismatch in the comparison.
    std::vector<std::string> files;
    for (const SoundCall& s : sounds)
        files.push_back(s.sample >= 0 && s.sample < SOUND_SAMPLE_COUNT ? sound_table[s.sample].file : "?");
    return files;
}

// An exactly sized copy, so that any read past the payload is a heap overflow under ASan.
std::unique_ptr<uint8_t[]> exact_copy(const uint8_t* data, size_t length) {
    // A length of 0 is valid here: new[] then returns a pointer to no elements, so a handler given
    // an empty payload gets a pointer it may not read even one byte from.
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[length]);
    // The check on length is needed because the refill test passes nullptr with length 0, and
    // memcpy must not be given a null pointer even for zero bytes.
    if (length) memcpy(buffer.get(), data, length);
    return buffer;
}

// Fixture for the handlers, which work on global state. SetUp puts the globals the tests rely on
// into a known state, installs the recorders and fills the table; the helpers below encode a
// message and dispatch it. Tests then read the globals and the records, so a test that changes
// another global must consider what the next one finds.
class Handlers : public ::testing::Test {
  protected:
    // One entry for each value a uint8_t id can take. It starts out all null, so after
    // registration a null entry means that no handler was registered for that id.
    PacketHandler table[256] = {};
    std::unique_ptr<LogCapture> capture;

    // The order counts: world_init and gamestate_reset run first, so that the values assigned
    // after them stand. The seams are set before any test body can dispatch a message, and the log
    // is captured before the handlers are registered.
    void SetUp() override {
        world_init();
        gamestate_reset();
        memset(players, 0, sizeof players);
        local_player_id = 0;
        camera_mode = CAMERA_SPECTATOR;
        camera_position = Vec3{256.0f, 60.0f, 256.0f};
        camera_rot_x = 1.79f;
        camera_rot_y = 2.04f;
        camera_death_velocity = Vec3{0, 0, 0};
        camera_follow_id = 0;
        camera_follow_distance = 2.0f;
        network_joined = false;
        memset(disconnect_reason, 0, sizeof disconnect_reason);
        gamestate_now = fixed_now;
        handlers_play_sound = record_sound;
        handlers_grenade_add = record_grenade;
        handlers_particle_burst = record_burst;
        handlers_collapse_check_around = record_collapse;
        sounds.clear();
        grenades.clear();
        bursts.clear();
        collapse_checks.clear();
        // These two start at values that a local spawn changes, to false and TOOL_GUN. A test can
        // therefore see that the handler wrote them, and the test of another player's spawn can
        // see that it left them alone.
        local_reloading = true;
        local_previous_tool = TOOL_SPADE;
        capture = std::make_unique<LogCapture>();
        handlers_register(table);
        set_teams();
    }

    // Puts the seams back, so that nothing run after this fixture writes into its records: sound
    // goes back to sound_play, the other three to null.
    void TearDown() override {
        capture.reset();
        handlers_play_sound = sound_play;
        handlers_grenade_add = nullptr;
        handlers_particle_burst = nullptr;
        handlers_collapse_check_around = nullptr;
    }

    // The colour bytes are red, green, blue. 0xF0, 0x20, 0x30 reads as 0x3020F0 once packed, which
    // is TEAM0_PACKED; change one and the other must follow. Without the final call the teams
    // would count as unnamed, and join lines would be held back instead of shown at once.
    void set_teams() {
        snprintf(teams[0].name, sizeof teams[0].name, "Blue");
        snprintf(teams[1].name, sizeof teams[1].name, "Green");
        const uint8_t c0[3] = {0xF0, 0x20, 0x30}, c1[3] = {0x40, 0xC0, 0x10};
        memcpy(teams[0].color, c0, 3);
        memcpy(teams[1].color, c1, 3);
        gamestate_teams_named(); // as the state data of a map does
    }

    std::string log_text() { return capture->text(); }

    // Dispatches bytes as they are, for payloads the encoders would not produce: cut short,
    // unterminated or too long. The buffer lives until the handler has returned and no longer, so
    // a handler that kept a pointer into it would be caught by ASan. A failed ASSERT leaves this
    // helper only; the calling test goes on.
    void raw(uint8_t id, const uint8_t* data, size_t length) {
        ASSERT_NE(table[id], nullptr) << "no handler for id " << int(id);
        auto buffer = exact_copy(data, length);
        table[id](buffer.get(), length);
    }

    // Record is deduced from both the encoder and the message, so pairing an encoder with the
    // wrong struct does not compile. The pairing of id and encoder is not checked by the compiler
    // and is up to the caller. A negative length from the encoder fails the test before anything
    // is dispatched.
    template <typename Record>
    void send(uint8_t id, int (*encode)(const Record&, uint8_t*, size_t), const Record& record) {
        uint8_t scratch[2048];
        int n = encode(record, scratch, sizeof scratch);
        ASSERT_GE(n, 0);
        raw(id, scratch, size_t(n));
    }

    // Fills the slot directly, without a message, so no join line appears and no sound is asked
    // for. Only the fields named here are written: score, position, tool and input keep their
    // values, which matters where a loop connects the same slot again. The reference points into
    // the global array and stays usable for the whole test.
    static Player& connect(int id, const char* name, uint8_t team, uint8_t weapon = 0) {
        Player& p = players[id];
        snprintf(p.name, sizeof p.name, "%s", name);
        p.connected = 1;
        p.alive = 1;
        p.team = team;
        p.weapon = weapon;
        return p;
    }

    // The text goes through the fixed field of the message and is cut to it. Tests that need a
    // longer text, or one without a terminator, build the bytes themselves and use raw.
    void chat(uint8_t from, uint8_t type, const char* text) {
        PacketChat m{};
        m.player_id = from;
        m.chat_type = type;
        snprintf(m.text, sizeof m.text, "%s", text);
        send(PACKET_CHAT, packet_encode_Chat, m);
    }

    // The killer is named even for deaths without one: a fall is sent with the victim as its own
    // killer. The default of 5 seconds matters only to tests that look at the death record.
    void kill(uint8_t victim, uint8_t killer, uint8_t type, uint8_t respawn = 5) {
        send(PACKET_PLAYER_KILLED, packet_encode_PlayerKilled,
             PacketPlayerKilled{victim, killer, type, respawn});
    }

    // Takes wire axes, while the world functions take program axes. Wire x stays x, wire y becomes
    // program z, and wire z is a depth counted from the top, so height = 63 - z. The edit (10, 20,
    // 60) therefore touches the program cell (10, 3, 20), and depth 63 is the bottom layer.
    void block_edit(uint8_t player, uint8_t action, int32_t x, int32_t y, int32_t z) {
        send(PACKET_BLOCK_EDIT, packet_encode_BlockEdit, PacketBlockEdit{player, action, x, y, z});
    }

    // The position is in wire axes too, but the player ends up at exactly 63 - z: (100, 200, 20)
    // becomes (100, 43, 200). The team is signed, and -1 is stored in the player as 255, the
    // spectators.
    void spawn(uint8_t id, uint8_t weapon, int8_t team, float x, float y, float z, const char* name) {
        PacketPlayerSpawn m{};
        m.player_id = id;
        m.weapon = weapon;
        m.team = team;
        m.x = x;
        m.y = y;
        m.z = z;
        snprintf(m.name, sizeof m.name, "%s", name);
        send(PACKET_PLAYER_SPAWN, packet_encode_PlayerSpawn, m);
    }

    // Starts with both intels on the ground, since no flag bit is set, and with scores of zero. A
    // limit of 3 lets a test stand one capture before the win by setting a score of 2.
    void ctf_mode() {
        game_mode = 0;
        memset(&ctf, 0, sizeof ctf);
        ctf.capture_limit = 3;
    }

    // All 16 entries are filled whatever the count, each with team 255, which is nobody. That way
    // an index at or above the count still meets a plausible entry, and a handler that forgot to
    // compare with the count would visibly change it.
    void tc_mode(int count) {
        game_mode = 1;
        memset(&tc, 0, sizeof tc);
        tc.count = uint8_t(count);
        for (int k = 0; k < 16; k++)
            tc.territory[k] = TcTerritory{float(k * 32), float(k * 32), 40.0f, 255};
    }
};

// Which ids the table covers: every received id but those of the map transfer and the connection.
TEST_F(Handlers, RegistersEveryReceivedIdExceptTheTransferAndConnectionOnes) {
    // The ids that are received but handled elsewhere. An id newly marked as received in
    // packet_info must get a handler or be added here, or the loop below fails for it.
    const int others[] = {PACKET_STATE_DATA,   PACKET_MAP_START,           PACKET_MAP_CHUNK,
                          PACKET_ECHO_REQUEST, PACKET_CLIENT_INFO_REQUEST, PACKET_EXTENSION_LIST};
    for (int id = 0; id < 256; id++) {
        bool other = std::find(std::begin(others), std::end(others), id) != std::end(others);
        bool expected = packet_info(uint8_t(id)).received && !other;
        EXPECT_EQ(table[id] != nullptr, expected) << "id " << id;
    }
    // Entries owned by other modules are left alone.
    PacketHandler mine[256];
    // The lambda captures nothing, so it converts to a plain function pointer; the unary plus in
    // the comparison forces that conversion. Filling the whole table with it first shows that
    // registering does not clear or replace the entries it does not own.
    auto marker = [](const uint8_t*, size_t) {};
    for (auto& h : mine)
        h = marker;
    handlers_register(mine);
    for (int id : others)
        EXPECT_EQ(mine[id], +marker);
}

// ---- Chat ---------------------------------------------------------------------------------------

struct ChatCase {
    const char* what;
    bool connected;
    uint8_t team;
    uint8_t type;
    // Matters only for an unconnected sender of team chat. Such a sender has no team of its own,
    // so the line takes the colour of the local player's team.
    uint8_t local_team;
    const char* line;
    uint32_t color;
};

TEST_F(Handlers, ChatLinesNameTheSenderAndTakeTheRightColour) {
    // The type picks the colour: 0 is white, 1 the sender's team colour, 2 red, and an unknown
    // type such as 9 falls back to white. A spectator, or a team number that is none, gives black
    // in team chat. An unconnected sender, or one of no valid team, loses its name, which leaves
    // the bare prefix ": ".
    const ChatCase cases[] = {
        {"all chat, first team", true, 0, 0, 0, "Alice (Blue): hello", WHITE},
        {"team chat, second team", true, 1, 1, 1, "Alice (Green): hello", TEAM1_PACKED},
        {"team chat, first team", true, 0, 1, 0, "Alice (Blue): hello", TEAM0_PACKED},
        {"all chat, spectator", true, 255, 0, 0, "Alice (Spectator): hello", WHITE},
        {"team chat, spectator is black", true, 255, 1, 255, "Alice (Spectator): hello", 0},
        {"all chat, unconnected sender", false, 0, 0, 0, ": hello", WHITE},
        {"team chat, unconnected sender takes the local team", false, 0, 1, 1, ": hello", TEAM1_PACKED},
        {"all chat, team that is none", true, 7, 0, 0, ": hello", WHITE},
        {"team chat, team that is none", true, 7, 1, 0, ": hello", 0},
        {"system message", true, 0, 2, 0, "hello", RED},
        {"type above the notices", true, 0, 9, 0, "hello", WHITE},
    };
    for (const ChatCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears the slots because connect does not touch every field, so that no case inherits
        // anything from the one before it.
        memset(players, 0, sizeof players);
        connect(0, "Local", c.local_team);
        Player& sender = connect(7, "Alice", c.team);
        sender.connected = c.connected;
        chat(7, c.type, "hello");
        // The first index is the channel, 0 for chat and 1 for the kill feed. The second is the
        // age of the line, with 1 the newest; entry 0 is the line being typed. Each new message
        // moves the older ones up, so reading entry 1 always shows the line of this case.
        EXPECT_STREQ(chat_lines[0][1], c.line);
        EXPECT_EQ(chat_color[0][1], c.color);
        EXPECT_FLOAT_EQ(chat_time[0][1], NOW);
        EXPECT_EQ(chat_lines[1][1][0], 0) << "chat reached the kill feed";
    }
    // Every one of them went to the log at INFO as the main module.
    std::string log = log_text();
    EXPECT_THAT(log, ::testing::HasSubstr("INFO  main.cpp:"));
    EXPECT_THAT(log, ::testing::HasSubstr(": Alice (Green): hello\n"));
    EXPECT_THAT(log, ::testing::HasSubstr(": : hello\n"));
}

TEST_F(Handlers, ChatTextIsTakenToTheEndOfTheMessageAndCutToTheLine) {
    // The prefix "Bob (Blue): " is 12 characters long, which the lengths further down build on.
    connect(3, "Bob", 0);
    // No terminator: the text ends with the payload.
    const uint8_t unterminated[] = {3, 0, 'h', 'i', '!'};
    raw(PACKET_CHAT, unterminated, sizeof unterminated);
    EXPECT_STREQ(chat_lines[0][1], "Bob (Blue): hi!");

    // A text as long as a message can carry fills the line to 255 characters, no further.
    std::vector<uint8_t> longest = {3, 0};
    // With the prefix this makes 312 characters, and 255 are kept: the 12 of the prefix and the
    // first 243 of the text. The repeating alphabet lets the check at position 12 show that the
    // text starts right after the prefix, with nothing lost between them.
    for (int i = 0; i < 300; i++)
        longest.push_back(uint8_t('a' + i % 26));
    raw(PACKET_CHAT, longest.data(), longest.size());
    std::string line = chat_lines[0][1];
    EXPECT_EQ(line.size(), 255u);
    EXPECT_EQ(line.substr(0, 12), "Bob (Blue): ");
    EXPECT_EQ(line.substr(12, 5), "abcde");

    // An empty message still adds its prefix.
    const uint8_t empty[] = {3, 0};
    raw(PACKET_CHAT, empty, sizeof empty);
    EXPECT_STREQ(chat_lines[0][1], "Bob (Blue): ");
}

TEST_F(Handlers, NoticeTypesShowTheNoticeAndAddNoLine) {
    // Types 3 to 6 go to the notice in the middle of the game instead of the chat, and only 5 and
    // 6 also beep. The beep is a local sound, as it has no place in the world.
    const struct {
        uint8_t type;
        uint32_t color;
        const char* beep; // nullptr: none
    } cases[] = {
        {3, RED, nullptr}, {4, WHITE, nullptr}, {5, YELLOW, "wav/beep1.wav"}, {6, RED, "wav/beep2.wav"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.type));
        sounds.clear();
        // All cases send the same text, so without this a type that did nothing would pass on the
        // notice left by the case before.
        memset(&notice, 0, sizeof notice);
        chat(1, c.type, "Round over");
        EXPECT_STREQ(notice.text, "Round over");
        EXPECT_EQ(notice.color, c.color);
        EXPECT_FLOAT_EQ(notice.duration, 5.0f);
        EXPECT_FLOAT_EQ(notice.start, NOW);
        EXPECT_EQ(chat_lines[0][1][0], 0);
        if (!c.beep) {
            EXPECT_TRUE(sounds.empty());
        } else {
            ASSERT_EQ(sounds.size(), 1u);
            EXPECT_STREQ(sound_table[sounds[0].sample].file, c.beep);
            EXPECT_EQ(sounds[0].local, 1);
        }
    }
}

TEST_F(Handlers, SystemMessageFromTheServerSlotIsTheDisconnectReason) {
    // The reason is cut to the 16 characters its field can show, so "Kicked for being too good at
    // this" ends after "being". The sender 255 is what makes the difference: the same type from
    // slot 4 is an ordinary red line and must not overwrite a reason that is already stored.
    chat(255, 2, "Kicked for being too good at this");
    EXPECT_STREQ(disconnect_reason, "Kicked for being");
    EXPECT_EQ(chat_lines[0][1][0], 0);
    // From anyone else it is a red line.
    chat(4, 2, "Server restarts soon");
    EXPECT_STREQ(chat_lines[0][1], "Server restarts soon");
    EXPECT_EQ(chat_color[0][1], RED);
    EXPECT_STREQ(disconnect_reason, "Kicked for being");
}

TEST_F(Handlers, TheLogKeepsNineLinesAndNeverTouchesTheInputLine) {
    snprintf(chat_lines[0][0], CHAT_LINE_LENGTH, "typing...");
    connect(2, "Cy", 1);
    // Ten messages for nine places. Afterwards entry 1 holds message 10 and entry 9 holds message
    // 2, so entry i holds message 11 - i, and message 1 has dropped out.
    for (int i = 1; i <= 10; i++)
        chat(2, 0, std::to_string(i).c_str());
    EXPECT_STREQ(chat_lines[0][0], "typing...");
    EXPECT_STREQ(chat_lines[0][1], "Cy (Green): 10");
    EXPECT_STREQ(chat_lines[0][9], "Cy (Green): 2") << "the first message should have been pushed out";
}

// ---- Kills --------------------------------------------------------------------------------------

TEST_F(Handlers, KillFeedTextsForEveryKillType) {
    // The local player is a spectator and takes no part in these kills. Otherwise the lines would
    // turn red and hide the colour of the killer's team that is expected here.
    connect(0, "Local", 255);
    const struct {
        uint8_t type;
        const char* text;
    } cases[] = {
        {0, "Ann killed Ben (SMG)"},     {1, "Ann killed Ben (Headshot)"}, {2, "Ann killed Ben (Spade)"},
        {3, "Ann killed Ben (Grenade)"}, {4, "Ben fell too far"},          {5, "Ben changed teams"},
        {6, "Ben changed weapons"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.type));
        // Connecting both again for each case revives Ben, so the check on alive proves this kill
        // and not an earlier one. Ann's weapon 1 supplies the name "SMG", which only kill type 0
        // uses; the other types have texts of their own.
        connect(10, "Ann", 0, 1);
        connect(11, "Ben", 1);
        kill(11, 10, c.type);
        EXPECT_STREQ(chat_lines[1][1], c.text);
        EXPECT_EQ(chat_color[1][1], TEAM0_PACKED);
        EXPECT_EQ(players[11].alive, 0);
    }
    // The feed is not logged, and nothing of it reaches the chat channel.
    EXPECT_THAT(log_text(), ::testing::Not(::testing::HasSubstr("killed")));
    EXPECT_EQ(chat_lines[0][1][0], 0);
}

TEST_F(Handlers, KillFeedWeaponNames) {
    connect(0, "Local", 255);
    // The weapon number is the killer's, taken from its slot and not from the message. Number 3
    // lies beyond the three known weapons and gives empty brackets, not a read past the names.
    const char* expected[] = {"Ann killed Ben (Rifle)", "Ann killed Ben (SMG)", "Ann killed Ben (Shotgun)",
                              "Ann killed Ben ()"};
    for (uint8_t weapon = 0; weapon < 4; weapon++) {
        connect(10, "Ann", 1, weapon);
        connect(11, "Ben", 0);
        kill(11, 10, 0);
        EXPECT_STREQ(chat_lines[1][1], expected[weapon]);
        EXPECT_EQ(chat_color[1][1], TEAM1_PACKED);
    }
}

TEST_F(Handlers, KillFeedColours) {
    // Red wins as soon as the local player, slot 0, is killer or victim. Otherwise the line takes
    // the killer's team colour, and a killer of no team has none to give, so the line is dropped.
    const struct {
        const char* what;
        uint8_t victim, killer, killer_team;
        bool line;
        uint32_t color;
    } cases[] = {
        {"others: the killer's team colour", 11, 10, 1, true, TEAM1_PACKED},
        {"local killer: red", 11, 0, 1, true, RED},
        {"local victim: red", 0, 10, 1, true, RED},
        {"killer of no team, local not involved: no line", 11, 10, 255, false, 0},
        {"killer of no team, local victim: red", 0, 10, 255, true, RED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        memset(chat_lines, 0, sizeof chat_lines);
        connect(0, "Local", 0);
        connect(10, "Ann", c.killer_team);
        connect(11, "Ben", 0);
        // Needed for the case in which the local player is the killer: connect put slot 0 in team
        // 0 above, and this moves it to the team the case names.
        players[c.killer].team = c.killer_team;
        kill(c.victim, c.killer, 1);
        if (c.line) {
            EXPECT_NE(chat_lines[1][1][0], 0);
            EXPECT_EQ(chat_color[1][1], c.color);
        } else {
            EXPECT_EQ(chat_lines[1][1][0], 0);
        }
        EXPECT_EQ(players[c.victim].alive, 0) << "the death happens whether or not a line is shown";
    }
}

TEST_F(Handlers, KillScoresAndTheIgnoredKillTypes) {
    connect(0, "Local", 255);
    Player& ann = connect(10, "Ann", 0);
    Player& ben = connect(11, "Ben", 1);
    // Any non-zero input will do: a dead player must not go on running or firing, so the kill is
    // expected to clear both fields.
    ben.input_keys = 0x11;
    ben.input_buttons = 3;
    kill(11, 10, 0);
    EXPECT_EQ(ann.score, 1);
    EXPECT_EQ(ben.input_keys, 0);
    EXPECT_EQ(ben.input_buttons, 0);

    // A fall has the victim as its killer and changes no score.
    ben.alive = 1;
    kill(11, 11, 4);
    EXPECT_EQ(ben.score, 0);
    EXPECT_EQ(ann.score, 1);

    // A type above 6 is ignored as a whole.
    ben.alive = 1;
    memset(chat_lines, 0, sizeof chat_lines);
    kill(11, 10, 7);
    EXPECT_EQ(ben.alive, 1);
    EXPECT_EQ(ann.score, 1);
    EXPECT_EQ(chat_lines[1][1][0], 0);
}

// A server may announce any score; points earned on top of the largest keep it there.
TEST_F(Handlers, ScoresAnnouncedAtTheTopOfTheRangeDoNotOverflow) {
    // A kill is worth 1 point and a capture 10, and the sum stops at INT32_MAX. From INT32_MAX -
    // 10 a capture lands exactly on the limit without being cut; from INT32_MAX - 9 the sum would
    // be one too large and is held there. A plain signed addition would be undefined in that case.
    struct Case {
        int32_t announced, after_kill, after_capture;
    };
    const Case cases[] = {
        {5, 6, 15},
        {-3, -2, 7},
        {INT32_MAX - 10, INT32_MAX - 9, INT32_MAX},
        {INT32_MAX - 9, INT32_MAX - 8, INT32_MAX},
        {INT32_MAX - 1, INT32_MAX, INT32_MAX},
        {INT32_MAX, INT32_MAX, INT32_MAX},
    };
    ctf_mode();
    connect(0, "Local", 255);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.announced);
        Player& ann = connect(10, "Ann", 0);
        connect(11, "Ben", 1);
        ann.score = c.announced;
        kill(11, 10, 0);
        EXPECT_EQ(ann.score, c.after_kill);
        // Set back so that the capture starts from the announced score and not from the one the
        // kill has already raised.
        ann.score = c.announced;
        send(PACKET_INTEL_SCORED, packet_encode_IntelScored, PacketIntelScored{10, 0});
        EXPECT_EQ(ann.score, c.after_capture);
    }
}

TEST_F(Handlers, LocalDeathStartsTheDeathViewAwayFromTheKiller) {
    connect(0, "Local", 0);
    Player& killer = connect(10, "Ann", 1);
    // The killer stands 4 units along z from the camera. The direction away from it is (0, 0, -4),
    // scaled to a length of 3, which gives the expected velocity of (0, 0, -3).
    killer.position = Vec3{256.0f, 60.0f, 260.0f};
    camera_position = Vec3{256.0f, 60.0f, 256.0f};
    camera_mode = CAMERA_FIRST_PERSON;
    // A leftover from an earlier countdown. The death must set it to 255, so that the new
    // countdown begins afresh and its first number does not look as if it had been handled
    // already.
    death_record.last_countdown = 3;
    kill(0, 10, 0, 7);
    EXPECT_FLOAT_EQ(death_record.time, NOW);
    EXPECT_EQ(death_record.respawn_seconds, 7);
    EXPECT_EQ(death_record.last_countdown, 255);
    EXPECT_EQ(camera_mode, CAMERA_DEATH);
    EXPECT_EQ(camera_follow_id, 0);
    EXPECT_FLOAT_EQ(camera_follow_distance, 0.0f);
    EXPECT_FLOAT_EQ(camera_death_velocity.x, 0.0f);
    EXPECT_FLOAT_EQ(camera_death_velocity.y, 0.0f);
    EXPECT_FLOAT_EQ(camera_death_velocity.z, -3.0f);
    EXPECT_FLOAT_EQ(damage_indicator.time, NOW);
    EXPECT_FLOAT_EQ(damage_indicator.source_x, 256.0f);
    EXPECT_FLOAT_EQ(damage_indicator.source_z, 260.0f);
    EXPECT_THAT(sample_files(), ::testing::ElementsAre("wav/death.wav"));
    EXPECT_EQ(sounds[0].local, 1);

    // Killing oneself: the camera flies along its own position vector; the indicator stays.
    damage_indicator.time = 1.0f;
    // The length of (0, 4, 3) is 5, so scaling it to 3 gives (0, 2.4, 1.8). With the damage time
    // set to 1 just before, an indicator that was wrongly renewed would read NOW.
    camera_position = Vec3{0.0f, 4.0f, 3.0f};
    kill(0, 0, 4);
    EXPECT_FLOAT_EQ(camera_death_velocity.y, 2.4f);
    EXPECT_FLOAT_EQ(camera_death_velocity.z, 1.8f);
    EXPECT_FLOAT_EQ(damage_indicator.time, 1.0f);

    // A killer standing on the camera gives no direction rather than NaN.
    killer.position = camera_position;
    kill(0, 10, 0);
    EXPECT_FLOAT_EQ(camera_death_velocity.x, 0.0f);
    EXPECT_FLOAT_EQ(camera_death_velocity.y, 0.0f);
    EXPECT_FLOAT_EQ(camera_death_velocity.z, 0.0f);
}

// ---- Capture the flag ---------------------------------------------------------------------------

TEST_F(Handlers, IntelTakenDroppedAndScored) {
    ctf_mode();
    connect(5, "Ann", 0);
    connect(6, "Ben", 1);

    // A player takes the intel of the other team, so Ann of team 0 takes intel 1. Bit t of the
    // flags says that intel t is being carried: here bit 1, value 0x02. While the bit is set the
    // slot holds the carrier's id, and while it is clear the slot holds a position.
    send(PACKET_INTEL_TAKEN, packet_encode_IntelTaken, PacketIntelTaken{5});
    EXPECT_EQ(ctf.intel_flags, 0x02);
    EXPECT_EQ(packet_intel_carrier(ctf.intel[1]), 5);
    EXPECT_STREQ(chat_lines[0][1], "Ann has the Green Intel");
    EXPECT_EQ(chat_color[0][1], RED);
    EXPECT_THAT(sample_files(), ::testing::ElementsAre("wav/pickup.wav"));

    send(PACKET_INTEL_TAKEN, packet_encode_IntelTaken, PacketIntelTaken{6});
    EXPECT_EQ(ctf.intel_flags, 0x03);
    EXPECT_EQ(packet_intel_carrier(ctf.intel[0]), 6);
    EXPECT_STREQ(chat_lines[0][1], "Ben has the Blue Intel");

    // Dropping clears bit 1 only, so the flags go from 0x03 to 0x01 and Ben still carries the
    // other intel. The position is stored as it came, in wire axes, which is why it reads back
    // unchanged.
    send(PACKET_INTEL_DROPPED, packet_encode_IntelDropped, PacketIntelDropped{5, 100.0f, 200.0f, 30.0f});
    EXPECT_EQ(ctf.intel_flags, 0x01);
    float x, y, z;
    packet_intel_position(ctf.intel[1], &x, &y, &z);
    EXPECT_FLOAT_EQ(x, 100.0f);
    EXPECT_FLOAT_EQ(y, 200.0f);
    EXPECT_FLOAT_EQ(z, 30.0f);
    EXPECT_STREQ(chat_lines[0][1], "Ann has dropped the Green Intel");

    sounds.clear();
    // The 0 says that this capture does not win the game. The team gets one point, Ben gets ten,
    // the usual pickup sound is played and no notice is shown. The winning case is tested
    // separately.
    send(PACKET_INTEL_SCORED, packet_encode_IntelScored, PacketIntelScored{6, 0});
    EXPECT_EQ(ctf.score[1], 1);
    EXPECT_EQ(ctf.score[0], 0);
    EXPECT_EQ(players[6].score, 10);
    EXPECT_STREQ(chat_lines[0][1], "Ben has captured the Blue Intel");
    EXPECT_THAT(sample_files(), ::testing::ElementsAre("wav/pickup.wav"));
    EXPECT_FLOAT_EQ(notice.duration, 0.0f);

    std::string log = log_text();
    EXPECT_THAT(log, ::testing::HasSubstr("Ann has the Green Intel"));
    EXPECT_THAT(log, ::testing::HasSubstr("Ben has captured the Blue Intel"));
}

TEST_F(Handlers, WinningCaptureShowsTheWinnerAndResetsTheScores) {
    ctf_mode();
    // One short of the limit of 3, so this capture completes the game. Both team scores then go
    // back to zero, while the player keeps the ten points. The horn replaces the pickup sound:
    // ElementsAre would fail if both were played.
    ctf.score[0] = 2;
    ctf.score[1] = 1;
    connect(5, "Ann", 0);
    send(PACKET_INTEL_SCORED, packet_encode_IntelScored, PacketIntelScored{5, 1});
    EXPECT_STREQ(chat_lines[0][1], "Ann has captured the Green Intel");
    EXPECT_STREQ(notice.text, "Blue Team Wins!");
    EXPECT_EQ(notice.color, RED);
    EXPECT_FLOAT_EQ(notice.duration, 5.0f);
    EXPECT_EQ(ctf.score[0], 0);
    EXPECT_EQ(ctf.score[1], 0);
    EXPECT_EQ(players[5].score, 10);
    EXPECT_THAT(sample_files(), ::testing::ElementsAre("wav/horn.wav"));
}

TEST_F(Handlers, ObjectPositionsInCaptureTheFlag) {
    ctf_mode();
    // Both intels start out carried. Placing intel 1 has to clear its bit as well, or its new
    // position would be read as a carrier's id. Object ids 0 and 1 are the intels and 2 and 3 the
    // bases of the two teams; from 4 on they name nothing.
    ctf.intel_flags = 0x03;
    send(PACKET_OBJECT_POSITION, packet_encode_ObjectPosition,
         PacketObjectPosition{1, 0, 10.0f, 20.0f, 30.0f});
    EXPECT_EQ(ctf.intel_flags, 0x01);
    float x, y, z;
    packet_intel_position(ctf.intel[1], &x, &y, &z);
    EXPECT_FLOAT_EQ(y, 20.0f);
    send(PACKET_OBJECT_POSITION, packet_encode_ObjectPosition, PacketObjectPosition{3, 0, 1.0f, 2.0f, 3.0f});
    EXPECT_FLOAT_EQ(ctf.base[1][0], 1.0f);
    EXPECT_FLOAT_EQ(ctf.base[1][2], 3.0f);
    // The whole struct is compared byte by byte, so a write to any field would show, not just one
    // to a field the test thought of.
    CtfState before = ctf;
    send(PACKET_OBJECT_POSITION, packet_encode_ObjectPosition, PacketObjectPosition{4, 0, 9.0f, 9.0f, 9.0f});
    EXPECT_EQ(memcmp(&before, &ctf, sizeof ctf), 0);
}

TEST_F(Handlers, ModeHandlersDoNothingInTheOtherMode) {
    tc_mode(4);
    connect(5, "Ann", 0);
    // Territory control is on, so the three intel messages below must change nothing at all,
    // including Ann's own score. The carrier is connected and of a valid team, which leaves the
    // mode as the only reason to ignore them.
    TcState tc_before = tc;
    CtfState ctf_before = ctf;
    send(PACKET_INTEL_TAKEN, packet_encode_IntelTaken, PacketIntelTaken{5});
    send(PACKET_INTEL_SCORED, packet_encode_IntelScored, PacketIntelScored{5, 1});
    send(PACKET_INTEL_DROPPED, packet_encode_IntelDropped, PacketIntelDropped{5, 1.0f, 2.0f, 3.0f});
    EXPECT_EQ(memcmp(&ctf_before, &ctf, sizeof ctf), 0);
    EXPECT_EQ(players[5].score, 0);

    game_mode = 7; // unknown: neither mode
    send(PACKET_TERRITORY_TAKEN, packet_encode_TerritoryTaken, PacketTerritoryTaken{1, 0, 0});
    send(PACKET_CAPTURE_PROGRESS, packet_encode_CaptureProgress, PacketCaptureProgress{1, 0, 1, 0.5f});
    // Object 0 exists in both modes, so a handler that took an unknown mode for either of them
    // would move something here.
    send(PACKET_OBJECT_POSITION, packet_encode_ObjectPosition, PacketObjectPosition{0, 1, 9.0f, 9.0f, 9.0f});
    EXPECT_EQ(memcmp(&tc_before, &tc, sizeof tc), 0);
    EXPECT_EQ(memcmp(&ctf_before, &ctf, sizeof ctf), 0);
    EXPECT_FLOAT_EQ(capture_progress.progress, 0.0f);
    EXPECT_EQ(chat_lines[0][1][0], 0);
    EXPECT_TRUE(sounds.empty());
}

// ---- Territory control --------------------------------------------------------------------------

TEST_F(Handlers, TerritoryTakenNamesTheGridSector) {
    tc_mode(3);
    // Sectors are 64 units wide: the letter comes from x and the digit from y, which starts at 1.
    // 130 / 64 is 2, hence C, and 300 / 64 is 4, hence 5. The pair 64.0 and 63.9 below checks both
    // sides of a sector border.
    tc.territory[2] = TcTerritory{130.0f, 300.0f, 40.0f, 255};
    send(PACKET_TERRITORY_TAKEN, packet_encode_TerritoryTaken, PacketTerritoryTaken{2, 0, 1});
    EXPECT_EQ(tc.territory[2].team, 1);
    EXPECT_STREQ(chat_lines[0][1], "Green have captured C5");
    EXPECT_EQ(chat_color[0][1], RED);
    EXPECT_THAT(sample_files(), ::testing::ElementsAre("wav/pickup.wav"));
    EXPECT_FLOAT_EQ(notice.duration, 0.0f);

    const struct {
        float x, y;
        const char* line;
    } sectors[] = {{0.0f, 0.0f, "Blue have captured A1"},
                   {511.9f, 511.9f, "Blue have captured H8"},
                   {64.0f, 63.9f, "Blue have captured B1"},
                   {-20.0f, 1e30f, "Blue have captured A8"}, // off the map: the border sector
                   {NAN, 600.0f, "Blue have captured A8"}};
    for (const auto& s : sectors) {
        // Owned by team 1 before each message, so the capture by team 0 is a real change of owner.
        // NaN is expected to end in the first sector, and values too large in the last.
        tc.territory[0] = TcTerritory{s.x, s.y, 40.0f, 1};
        send(PACKET_TERRITORY_TAKEN, packet_encode_TerritoryTaken, PacketTerritoryTaken{0, 0, 0});
        EXPECT_STREQ(chat_lines[0][1], s.line);
    }
}

TEST_F(Handlers, TerritoryWinAndTheTakesThatAreSkipped) {
    tc_mode(3);
    // The middle field marks the take that wins the game. It brings the notice and the horn in
    // place of the pickup sound.
    send(PACKET_TERRITORY_TAKEN, packet_encode_TerritoryTaken, PacketTerritoryTaken{1, 1, 0});
    EXPECT_STREQ(notice.text, "Blue Team Wins!");
    EXPECT_THAT(sample_files(), ::testing::ElementsAre("wav/horn.wav"));

    // A team that is none takes the territory silently.
    memset(chat_lines, 0, sizeof chat_lines);
    sounds.clear();
    send(PACKET_TERRITORY_TAKEN, packet_encode_TerritoryTaken, PacketTerritoryTaken{0, 0, 255});
    EXPECT_EQ(tc.territory[0].team, 255);
    EXPECT_EQ(chat_lines[0][1][0], 0);
    EXPECT_THAT(sample_files(), ::testing::ElementsAre("wav/pickup.wav"));

    // Indexes at or above the count change nothing, even where an entry exists.
    TcState before = tc;
    // The count is 3, so index 3 is the first one that must be refused even though tc_mode filled
    // its entry. Index 200 lies beyond the 16 entries, where a missing check would write outside
    // the array.
    send(PACKET_TERRITORY_TAKEN, packet_encode_TerritoryTaken, PacketTerritoryTaken{3, 1, 1});
    send(PACKET_TERRITORY_TAKEN, packet_encode_TerritoryTaken, PacketTerritoryTaken{200, 1, 1});
    send(PACKET_OBJECT_POSITION, packet_encode_ObjectPosition, PacketObjectPosition{3, 1, 1.0f, 1.0f, 1.0f});
    EXPECT_EQ(memcmp(&before, &tc, sizeof tc), 0);

    // Below the count an object position moves the territory and sets its owner.
    send(PACKET_OBJECT_POSITION, packet_encode_ObjectPosition, PacketObjectPosition{2, 1, 5.0f, 6.0f, 7.0f});
    EXPECT_FLOAT_EQ(tc.territory[2].x, 5.0f);
    EXPECT_FLOAT_EQ(tc.territory[2].y, 6.0f);
    EXPECT_FLOAT_EQ(tc.territory[2].z, 7.0f);
    EXPECT_EQ(tc.territory[2].team, 1);
}

TEST_F(Handlers, CaptureProgressIsClamped) {
    tc_mode(4);
    const struct {
        float sent, kept;
    } cases[] = {{0.25f, 0.25f}, {-0.5f, 0.0f}, {1.75f, 1.0f}, {1.0f, 1.0f}, {NAN, 0.0f}, {INFINITY, 1.0f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sent);
        // The rate is a signed whole number in the message and a float in the state. A negative
        // one has to stay negative, which is what -3 checks.
        send(PACKET_CAPTURE_PROGRESS, packet_encode_CaptureProgress, PacketCaptureProgress{3, 1, -3, c.sent});
        EXPECT_EQ(capture_progress.territory, 3);
        EXPECT_EQ(capture_progress.team, 1);
        EXPECT_FLOAT_EQ(capture_progress.progress, c.kept);
        EXPECT_FLOAT_EQ(capture_progress.rate, -3.0f);
        EXPECT_FLOAT_EQ(capture_progress.start, NOW);
    }
    send(PACKET_CAPTURE_PROGRESS, packet_encode_CaptureProgress, PacketCaptureProgress{4, 0, 2, 0.5f});
    EXPECT_EQ(capture_progress.territory, 3) << "index at the count must be skipped";
}

// ---- Players ------------------------------------------------------------------------------------

TEST_F(Handlers, PlayerStatsSetTheRecordAndTheLocalCounters) {
    // Neither of the first two messages is for slot 0, so a handler that used a fixed slot instead
    // of local_player_id would fail here. The first goes to slot 9 and must leave the local
    // counters at their starting values.
    local_player_id = 4;
    send(PACKET_PLAYER_STATS, packet_encode_PlayerStats, PacketPlayerStats{0, 9, 55, 20, 1, 7, 33, 12});
    EXPECT_EQ(players[9].ammo, 7);
    EXPECT_EQ(players[9].ammo_reserve, 33);
    EXPECT_EQ(players[9].score, 12);
    EXPECT_EQ(local_hp, 100) << "another player's stats are not the local counters";

    send(PACKET_PLAYER_STATS, packet_encode_PlayerStats, PacketPlayerStats{0, 4, 55, 20, 1, 7, 33, 12});
    EXPECT_EQ(local_hp, 55);
    EXPECT_EQ(local_blocks, 20);
    EXPECT_EQ(local_grenades, 1);
    EXPECT_EQ(local_ammo, 7);
    EXPECT_EQ(local_ammo_reserve, 33);
    EXPECT_EQ(players[4].score, 12);

    // Another sub-type, or a payload of 10 bytes, is ignored.
    send(PACKET_PLAYER_STATS, packet_encode_PlayerStats, PacketPlayerStats{1, 4, 1, 1, 1, 1, 1, 1});
    uint8_t payload[16];
    // The full message is 11 bytes and only 10 of them are sent. The values of 2 differ from those
    // already stored, so a handler that applied the part it could read would be noticed.
    int n = packet_encode_PlayerStats(PacketPlayerStats{0, 4, 2, 2, 2, 2, 2, 2}, payload, sizeof payload);
    ASSERT_EQ(n, 11);
    raw(PACKET_PLAYER_STATS, payload, 10);
    EXPECT_EQ(local_hp, 55);
    EXPECT_EQ(players[4].score, 12);
}

TEST_F(Handlers, RefillRestoresTheCountersButNotTheMagazine) {
    // Weapon 1 has a full reserve of 120, which is what a refill restores. The 4 rounds in the
    // magazine stay, so the player still has to reload to make use of the reserve.
    connect(0, "Local", 0, 1);
    local_hp = 10;
    local_blocks = 2;
    local_grenades = 0;
    local_ammo = 4;
    local_ammo_reserve = 0;
    raw(PACKET_REFILL, nullptr, 0);
    EXPECT_EQ(local_hp, 100);
    EXPECT_EQ(local_blocks, 50);
    EXPECT_EQ(local_grenades, 3);
    EXPECT_EQ(local_ammo, 4);
    EXPECT_EQ(local_ammo_reserve, 120);
    EXPECT_FALSE(local_reloading);
    ASSERT_EQ(sounds.size(), 1u);
    EXPECT_THAT(sample_files(), ::testing::ElementsAre("wav/switch.wav"));
    EXPECT_EQ(sounds[0].local, 1);
}

TEST_F(Handlers, FogTintSetsTheColourButNotItsAlpha) {
    fog_color[3] = 0.25f;
    PacketFogTint m{};
    // The message carries blue, green, red, and the fog is stored as red, green, blue between 0
    // and 1: 255 / 255 = 1.0, 102 / 255 = 0.4 and 51 / 255 = 0.2. The alpha set above is not part
    // of the message and must survive it.
    m.color = PacketColor{51, 102, 255}; // blue, green, red
    send(PACKET_FOG_TINT, packet_encode_FogTint, m);
    EXPECT_FLOAT_EQ(fog_color[0], 1.0f);
    EXPECT_FLOAT_EQ(fog_color[1], 0.4f);
    EXPECT_FLOAT_EQ(fog_color[2], 0.2f);
    EXPECT_FLOAT_EQ(fog_color[3], 0.25f);
}

TEST_F(Handlers, SpawnOfTheLocalPlayerJoinsTheGame) {
    const struct {
        int8_t team;
        uint8_t weapon;
        int camera;
        float rot_y;
        float facing;
        int magazine, reserve;
    } cases[] = {
        {0, 0, CAMERA_FIRST_PERSON, 1.57075f, 1.0f, 10, 50},
        {1, 1, CAMERA_FIRST_PERSON, 4.71225f, -1.0f, 30, 120},
        {-1, 2, CAMERA_SPECTATOR, 4.71225f, -1.0f, 6, 48},
        {1, 9, CAMERA_FIRST_PERSON, 4.71225f, -1.0f, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.team));
        memset(players, 0, sizeof players);
        network_joined = false;
        local_player_id = 3;
        // Everything a spawn is meant to reset begins at some other value, so an assignment
        // missing from the handler shows as a failure and is not hidden by a matching default.
        local_hp = 1;
        local_blocks = 1;
        local_grenades = 0;
        local_reloading = true;
        local_previous_tool = TOOL_SPADE;
        camera_mode = CAMERA_OVERVIEW;
        camera_position = Vec3{1.0f, 2.0f, 3.0f};
        Player& p = players[3];
        p.block_color[0] = 9;
        p.input_keys = 0xFF;
        p.velocity = Vec3{1.0f, 1.0f, 1.0f};
        spawn(3, c.weapon, c.team, 100.0f, 200.0f, 20.0f, "Me");
        EXPECT_TRUE(network_joined);
        EXPECT_EQ(camera_mode, c.camera);
        EXPECT_FLOAT_EQ(camera_rot_y, c.rot_y);
        EXPECT_FLOAT_EQ(camera_rot_x, 1.57075f);
        // Only a spectator's camera is moved to the spawn point, in program axes. For a player in
        // a team the handler changes the mode and the angles but leaves the stored position at (1,
        // 2, 3).
        if (c.camera == CAMERA_SPECTATOR) {
            EXPECT_FLOAT_EQ(camera_position.x, 100.0f);
            EXPECT_FLOAT_EQ(camera_position.y, 43.0f);
            EXPECT_FLOAT_EQ(camera_position.z, 200.0f);
        } else {
            EXPECT_FLOAT_EQ(camera_position.x, 1.0f);
        }
        EXPECT_EQ(local_hp, 100);
        EXPECT_EQ(local_blocks, 50);
        EXPECT_EQ(local_grenades, 3);
        EXPECT_EQ(local_ammo, c.magazine);
        EXPECT_EQ(local_ammo_reserve, c.reserve);
        EXPECT_EQ(local_previous_tool, TOOL_GUN);
        EXPECT_FALSE(local_reloading);
        // The record.
        EXPECT_EQ(p.connected, 1);
        EXPECT_EQ(p.alive, 1);
        EXPECT_EQ(p.team, uint8_t(c.team));
        EXPECT_EQ(p.weapon, c.weapon);
        EXPECT_EQ(p.held_tool, TOOL_GUN);
        EXPECT_EQ(p.input_keys, 0);
        EXPECT_FLOAT_EQ(p.velocity.x, 0.0f);
        EXPECT_EQ(p.block_color[0], 111);
        EXPECT_FLOAT_EQ(p.position.x, 100.0f);
        EXPECT_FLOAT_EQ(p.position.y, 43.0f);
        EXPECT_FLOAT_EQ(p.position.z, 200.0f);
        EXPECT_FLOAT_EQ(p.orientation.x, c.facing);
        EXPECT_FLOAT_EQ(p.orientation_smoothed.x, c.facing);
        EXPECT_EQ(p.ammo, c.magazine);
        EXPECT_EQ(p.ammo_reserve, c.reserve);
        EXPECT_STREQ(p.name, "Me");
    }
}

TEST_F(Handlers, SpawnOfAnotherPlayerAnnouncesItAndLeavesTheLocalStateAlone) {
    local_player_id = 0;
    camera_mode = CAMERA_OVERVIEW;
    local_hp = 7;
    // A name longer than a slot holds, as a server may send it.
    PacketPlayerSpawn m{};
    m.player_id = 12;
    m.team = 1;
    uint8_t payload[64];
    // With an empty name the message has 16 bytes: 15 of fixed fields and the terminator. The name
    // therefore starts at offset 15, where the long one is copied over it. With its own terminator
    // it makes 36 bytes, well within the buffer.
    int n = packet_encode_PlayerSpawn(m, payload, sizeof payload);
    ASSERT_EQ(n, 16);
    const char long_name[] = "ABCDEFGHIJKLMNOPQRST";
    memcpy(payload + 15, long_name, sizeof long_name);
    raw(PACKET_PLAYER_SPAWN, payload, 15 + sizeof long_name);
    EXPECT_FALSE(network_joined);
    EXPECT_EQ(camera_mode, CAMERA_OVERVIEW);
    EXPECT_EQ(local_hp, 7);
    EXPECT_TRUE(local_reloading);
    EXPECT_EQ(local_previous_tool, TOOL_SPADE);
    // The 20 letters are cut to the 16 a slot holds, and the join line uses the stored, shortened
    // name.
    EXPECT_STREQ(players[12].name, "ABCDEFGHIJKLMNOP");
    EXPECT_STREQ(chat_lines[0][1], "ABCDEFGHIJKLMNOP joined the Green team");
    // A second spawn of the same, now connected, slot is not announced again.
    memset(chat_lines, 0, sizeof chat_lines);
    spawn(12, 0, 1, 10.0f, 20.0f, 30.0f, "ABCDEFGHIJKLMNOP");
    EXPECT_EQ(chat_lines[0][1][0], 0);
}

TEST_F(Handlers, PlayerInfoJoinsASlotWithoutMovingIt) {
    Player& p = players[20];
    p.position = Vec3{5.0f, 6.0f, 7.0f};
    // Set so that the handler has something to clear. The position, on the other hand, must stay,
    // because this message describes a player without saying where it is.
    p.airborne = 1;
    PacketPlayerInfo m{};
    m.player_id = 20;
    m.team = 255;
    m.weapon = 2;
    m.held_tool = 1;
    m.score = 17;
    // The order is blue, green, red, while the slot stores red first, so 1, 2, 3 arrives as 3, 2,
    // 1. Three different values are needed to reveal a swap.
    m.color = PacketColor{1, 2, 3};
    snprintf(m.name, sizeof m.name, "Watcher");
    send(PACKET_PLAYER_INFO, packet_encode_PlayerInfo, m);
    EXPECT_STREQ(chat_lines[0][1], "Watcher joined the Spectator team");
    EXPECT_THAT(log_text(), ::testing::HasSubstr("Watcher joined the Spectator team"));
    EXPECT_EQ(p.connected, 1);
    EXPECT_EQ(p.alive, 1);
    EXPECT_EQ(p.team, 255);
    EXPECT_EQ(p.weapon, 2);
    EXPECT_EQ(p.held_tool, 1);
    EXPECT_EQ(p.score, 17);
    EXPECT_EQ(p.block_color[0], 3);
    EXPECT_EQ(p.block_color[1], 2);
    EXPECT_EQ(p.block_color[2], 1);
    EXPECT_EQ(p.ammo, 6);
    EXPECT_EQ(p.ammo_reserve, 48);
    EXPECT_EQ(p.airborne, 0);
    EXPECT_FLOAT_EQ(p.position.x, 5.0f);
    EXPECT_STREQ(p.name, "Watcher");

    // A tool number beyond the grenade keeps the tool held.
    m.held_tool = 9;
    send(PACKET_PLAYER_INFO, packet_encode_PlayerInfo, m);
    EXPECT_EQ(p.held_tool, 1);
}

// The name has to be read for the line before the slot can be given up, and the score is cleared
// so that the next player in this slot does not inherit it.
TEST_F(Handlers, PlayerLeft) {
    Player& p = connect(8, "Dee", 1);
    p.score = 9;
    send(PACKET_PLAYER_GONE, packet_encode_PlayerGone, PacketPlayerGone{8});
    EXPECT_EQ(p.connected, 0);
    EXPECT_EQ(p.alive, 0);
    EXPECT_EQ(p.score, 0);
    EXPECT_STREQ(chat_lines[0][1], "Dee disconnected");
    EXPECT_EQ(chat_color[0][1], RED);
    EXPECT_THAT(log_text(), ::testing::HasSubstr("main.cpp:"));
}

TEST_F(Handlers, InputStatesOfLocalAndRemotePlayers) {
    local_player_id = 2;
    Player& self = connect(2, "Me", 0);
    Player& other = connect(5, "You", 1);
    // The server's view of the local keys is older than the keyboard's, so the stored keys stay at
    // 0x01. The jump request in 0x18 is nevertheless taken over.
    self.input_keys = 0x01;
    send(PACKET_KEY_STATE, packet_encode_KeyState, PacketKeyState{2, 0x18});
    EXPECT_EQ(self.input_keys, 0x01) << "the local keys are our own";
    EXPECT_EQ(self.jump_requested, 1);
    send(PACKET_KEY_STATE, packet_encode_KeyState, PacketKeyState{5, 0x0C});
    EXPECT_EQ(other.input_keys, 0x0C);
    EXPECT_EQ(other.jump_requested, 0);

    self.input_buttons = 0;
    send(PACKET_FIRE_STATE, packet_encode_FireState, PacketFireState{2, 0x03});
    EXPECT_EQ(self.input_buttons, 0);
    // Only the two lowest bits come from the message. From 0x06 bit 2 is kept, and 0xFD
    // contributes 01, so the result is 0x05. Bit 0 has just gone on, which stamps the primary
    // time; bit 1 went off and stamps nothing.
    other.input_buttons = 0x06;
    send(PACKET_FIRE_STATE, packet_encode_FireState, PacketFireState{5, 0xFD});
    EXPECT_EQ(other.input_buttons, 0x05);
    EXPECT_FLOAT_EQ(other.primary_time, NOW);
    EXPECT_FLOAT_EQ(other.secondary_time, 0.0f);

    send(PACKET_HELD_TOOL, packet_encode_HeldTool, PacketHeldTool{2, 3});
    EXPECT_EQ(self.held_tool, 3);
    // Tool 3 is the last valid one, so 4 is refused and the held tool stays as it was.
    send(PACKET_HELD_TOOL, packet_encode_HeldTool, PacketHeldTool{2, 4});
    EXPECT_EQ(self.held_tool, 3);

    PacketBlockColor color{5, PacketColor{10, 20, 30}};
    send(PACKET_BLOCK_COLOR, packet_encode_BlockColor, color);
    EXPECT_EQ(other.block_color[0], 30);
    EXPECT_EQ(other.block_color[2], 10);

    send(PACKET_CHANGE_WEAPON, packet_encode_ChangeWeapon, PacketChangeWeapon{5, 2});
    EXPECT_EQ(other.weapon, 2);
    // The server is not expected to send this for the local player. The message is logged and the
    // weapon stays at 0.
    send(PACKET_CHANGE_WEAPON, packet_encode_ChangeWeapon, PacketChangeWeapon{2, 2});
    EXPECT_EQ(self.weapon, 0);
    EXPECT_THAT(log_text(), ::testing::HasSubstr("Unexpected ChangeWeaponPacket"));
}

TEST_F(Handlers, AmmoReloadLocalAndRemote) {
    local_player_id = 1;
    connect(1, "Me", 0);
    Player& other = connect(6, "You", 1, 1);
    other.position = Vec3{10.0f, 20.0f, 30.0f};
    other.ammo = 3;
    send(PACKET_AMMO_RELOAD, packet_encode_AmmoReload, PacketAmmoReload{1, 4, 40});
    EXPECT_EQ(local_ammo, 4);
    EXPECT_EQ(local_ammo_reserve, 40);
    EXPECT_TRUE(sounds.empty());
    // For another player the counts in the message are ignored: 0 and 0 are sent, yet the slot
    // gets the full 30 and 120 of weapon 1. The reload is heard at that player's position, whereas
    // the local player's reload makes no sound in this handler.
    send(PACKET_AMMO_RELOAD, packet_encode_AmmoReload, PacketAmmoReload{6, 0, 0});
    EXPECT_EQ(other.ammo, 30);
    EXPECT_EQ(other.ammo_reserve, 120);
    ASSERT_EQ(sounds.size(), 1u);
    EXPECT_THAT(sample_files(), ::testing::ElementsAre("wav/smgreload.wav"));
    EXPECT_EQ(sounds[0].local, 0);
    EXPECT_FLOAT_EQ(sounds[0].y, 20.0f);
    // An unknown weapon reloads silently to nothing.
    sounds.clear();
    // Weapon 7 has no entry, so the handler must look up neither a sound nor a magazine size for
    // it.
    other.weapon = 7;
    send(PACKET_AMMO_RELOAD, packet_encode_AmmoReload, PacketAmmoReload{6, 0, 0});
    EXPECT_TRUE(sounds.empty());
    EXPECT_EQ(other.ammo, 0);
}

TEST_F(Handlers, PositionsComeInWireAxes) {
    local_player_id = 1;
    Player& self = connect(1, "Me", 0);
    // A position (x, y, z) becomes (x, 63 - z, y), so a depth of 3 is a height of 60. A direction
    // has no origin and is only turned, to (x, -z, y): the 0.8 below becomes -0.8 and not 62.2.
    // Mixing up the two conversions is the mistake this test guards against.
    send(PACKET_LOCAL_POSITION, packet_encode_LocalPosition, PacketLocalPosition{1.0f, 2.0f, 3.0f});
    EXPECT_FLOAT_EQ(self.position.x, 1.0f);
    EXPECT_FLOAT_EQ(self.position.y, 60.0f);
    EXPECT_FLOAT_EQ(self.position.z, 2.0f);
    send(PACKET_LOCAL_ORIENTATION, packet_encode_LocalOrientation, PacketLocalOrientation{0.6f, 0.0f, 0.8f});
    EXPECT_FLOAT_EQ(self.orientation.x, 0.6f);
    EXPECT_FLOAT_EQ(self.orientation.y, -0.8f);
    EXPECT_FLOAT_EQ(self.orientation.z, 0.0f);

    // Slot 0 throws the grenade and its team 1 must be passed on. The position set here differs
    // from the one in the message, which shows that the grenade starts where the message says and
    // not where the player stands.
    connect(0, "Zero", 1).position = Vec3{1.0f, 60.0f, 2.0f};
    send(PACKET_GRENADE_THROW, packet_encode_GrenadeThrow,
         PacketGrenadeThrow{0, 2.5f, 10.0f, 20.0f, 30.0f, 0.1f, 0.2f, 0.3f});
    ASSERT_EQ(grenades.size(), 1u);
    EXPECT_EQ(grenades[0].team, 1);
    EXPECT_FLOAT_EQ(grenades[0].fuse, 2.5f);
    EXPECT_FLOAT_EQ(grenades[0].position.y, 33.0f);
    EXPECT_FLOAT_EQ(grenades[0].position.z, 20.0f);
    EXPECT_FLOAT_EQ(grenades[0].velocity.y, -0.3f);
    EXPECT_FLOAT_EQ(grenades[0].velocity.z, 0.2f);

    send(PACKET_HEALTH, packet_encode_Health, PacketHealth{40, 1, 50.0f, 70.0f});
    EXPECT_EQ(local_hp, 40);
    EXPECT_FLOAT_EQ(damage_indicator.time, NOW);
    EXPECT_FLOAT_EQ(damage_indicator.source_x, 50.0f);
    EXPECT_FLOAT_EQ(damage_indicator.source_z, 70.0f);
    EXPECT_THAT(sample_files(), ::testing::ElementsAre("wav/hitplayer.wav"));
    damage_indicator.time = 0.0f;
    // The second field is 0 this time, so this is not a hit: the health and the source are stored,
    // but no indicator is started and no sound is played. The sound count therefore stays at 1.
    send(PACKET_HEALTH, packet_encode_Health, PacketHealth{30, 0, 5.0f, 7.0f});
    EXPECT_FLOAT_EQ(damage_indicator.time, 0.0f);
    EXPECT_FLOAT_EQ(damage_indicator.source_x, 5.0f);
    EXPECT_EQ(sounds.size(), 1u);
}

// Positions and directions that are no numbers, infinite or far beyond the map arrive as the
// nearest values within a wide margin around the map: everything that turns them into blocks stays
// defined, and what is outside the map stays outside.
TEST_F(Handlers, PositionsAndDirectionsFromTheServerStayFinite) {
    const float inf = INFINITY, nan = NAN;
    // True only if all three parts are finite and within the limit. The limit of 70000 lies a
    // little above the 65536 checked below, because a height is 63 minus the depth and so can
    // exceed the clamped value by 63.
    auto bounded = [](Vec3 v, float limit) {
        return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z) && std::fabs(v.x) <= limit &&
               std::fabs(v.y) <= limit && std::fabs(v.z) <= limit;
    };
    local_player_id = 1;
    Player& self = connect(1, "Me", 0);
    Player& other = connect(2, "Other", 1);
    send(PACKET_LOCAL_POSITION, packet_encode_LocalPosition, PacketLocalPosition{nan, 1e30f, -inf});
    EXPECT_TRUE(bounded(self.position, 70000.0f));
    EXPECT_FLOAT_EQ(self.position.x, 0.0f) << "NaN becomes 0";
    EXPECT_GT(self.position.y, 65536.0f) << "minus infinity deep is far above the map, wire z counts down";
    EXPECT_GE(self.position.z, 65536.0f);
    send(PACKET_LOCAL_ORIENTATION, packet_encode_LocalOrientation, PacketLocalOrientation{inf, nan, -1e20f});
    EXPECT_TRUE(bounded(self.orientation, 1.0f));

    PacketPlayerSnapshot m{};
    m.entry_size = 25;
    m.count = 1;
    // Infinities and NaN in both position and direction, with 3.0 as a finite direction that is
    // too long. After the handler each part of the direction must lie between -1 and 1.
    m.entries[0] = {2, inf, -inf, nan, nan, inf, 3.0f};
    send(PACKET_PLAYER_SNAPSHOT, packet_encode_PlayerSnapshot, m);
    EXPECT_TRUE(bounded(other.position, 70000.0f));
    EXPECT_TRUE(bounded(other.orientation, 1.0f));

    send(PACKET_GRENADE_THROW, packet_encode_GrenadeThrow, PacketGrenadeThrow{2, 2.5f, nan, inf, -1e38f, inf, nan, 5.0f});
    ASSERT_EQ(grenades.size(), 1u);
    EXPECT_TRUE(bounded(grenades[0].position, 70000.0f));
    EXPECT_TRUE(bounded(grenades[0].velocity, 70000.0f));
    EXPECT_FLOAT_EQ(grenades[0].velocity.y, -5.0f) << "a fast but finite velocity is kept";

    send(PACKET_HEALTH, packet_encode_Health, PacketHealth{40, 1, nan, -inf});
    EXPECT_TRUE(std::isfinite(damage_indicator.source_x) && std::isfinite(damage_indicator.source_z));

    game_mode = 0;
    send(PACKET_OBJECT_POSITION, packet_encode_ObjectPosition, PacketObjectPosition{2, 0, nan, inf, -inf});
    for (float v : ctf.base[0])
        EXPECT_TRUE(std::isfinite(v));
    send(PACKET_OBJECT_POSITION, packet_encode_ObjectPosition, PacketObjectPosition{0, 0, inf, nan, 1e30f});
    float x, y, z;
    packet_intel_position(ctf.intel[0], &x, &y, &z);
    EXPECT_TRUE(std::isfinite(x) && std::isfinite(y) && std::isfinite(z));

    // The state data's intel slots: one on the ground far off, one carried (its bytes are a carrier).
    PacketStateData state{};
    state.player_id = 1;
    state.game_mode = 0;
    // Slot 0 holds a position that needs bounding. Slot 1 is marked as carried by bit 1 of the
    // flags, and its first byte is the id of player 2. Bounding that slot as if it held floats
    // could destroy the id, so the flags have to be looked at first.
    packet_intel_set_position(state.ctf.intel[0], nan, -inf, 1e30f);
    packet_intel_set_carrier(state.ctf.intel[1], 2);
    state.ctf.intel_flags = 2;
    handlers_apply_state(state);
    packet_intel_position(ctf.intel[0], &x, &y, &z);
    EXPECT_TRUE(bounded(Vec3{x, y, z}, 70000.0f)) << x << " " << y << " " << z;
    EXPECT_FLOAT_EQ(x, 0.0f);
    EXPECT_EQ(ctf.intel_flags, 2);
    EXPECT_EQ(packet_intel_carrier(ctf.intel[1]), 2);
}

TEST_F(Handlers, SnapshotsMoveOnlyLivingRemotePlayersAndOnlyBeyondTheThreshold) {
    local_player_id = 0;
    Player& self = connect(0, "Me", 0);
    Player& near = connect(1, "Near", 0);
    Player& far = connect(2, "Far", 0);
    Player& dead = connect(3, "Dead", 0);
    // Set after connect, which always makes a player alive. All four stand at the same point, so
    // any move can come only from the snapshot.
    dead.alive = 0;
    for (Player* p : {&self, &near, &far, &dead})
        p->position = Vec3{100.0f, 30.0f, 100.0f};
    PacketPlayerSnapshot m{};
    // In this form an entry is just six floats, 24 bytes, and belongs to the player whose slot
    // number is its place in the list. The ids written below merely follow that order.
    m.entry_size = 24;
    m.count = 4;
    // Wire (100, 100, 33) is the program point (100, 30, 100).
    m.entries[0] = {0, 150.0f, 100.0f, 33.0f, 1.0f, 0.0f, 0.0f};
    m.entries[1] = {1, 100.05f, 100.0f, 33.0f, 0.0f, 1.0f, 0.0f};
    m.entries[2] = {2, 100.2f, 100.0f, 33.0f, 0.0f, 0.0f, 1.0f};
    m.entries[3] = {3, 150.0f, 100.0f, 33.0f, 1.0f, 0.0f, 0.0f};
    send(PACKET_PLAYER_SNAPSHOT, packet_encode_PlayerSnapshot, m);
    EXPECT_FLOAT_EQ(self.position.x, 100.0f);
    // A shift of 0.05 is too small to move the player, which avoids jitter, while 0.2 is enough.
    // The direction is taken over in both cases: wire (0, 1, 0) is program z, and wire (0, 0, 1)
    // points down, so y becomes -1.
    EXPECT_FLOAT_EQ(near.position.x, 100.0f);
    EXPECT_FLOAT_EQ(near.orientation.z, 1.0f);
    EXPECT_FLOAT_EQ(far.position.x, 100.2f);
    EXPECT_FLOAT_EQ(far.orientation.y, -1.0f);
    EXPECT_FLOAT_EQ(dead.position.x, 100.0f);

    // The 25-byte form names its players.
    m.entry_size = 25;
    m.count = 1;
    m.entries[0] = {2, 200.0f, 100.0f, 33.0f, 1.0f, 0.0f, 0.0f};
    send(PACKET_PLAYER_SNAPSHOT, packet_encode_PlayerSnapshot, m);
    EXPECT_FLOAT_EQ(far.position.x, 200.0f);
}

// ---- Blocks -------------------------------------------------------------------------------------

class HandlersBlocks : public Handlers {
  protected:
    void SetUp() override {
        // Must come first: it initialises the world that is then replaced by a flat map, and it
        // clears the player slots that the builder is put into afterwards.
        Handlers::SetUp();
        // Start every case from the flat map (the bottom layer only).
        voxelmap_free(&world_map);
        // The old map is freed before this call, since the new one is built in the same struct.
        // With no map data given, only height 0 is solid, so tests can count on everything above
        // being empty until they fill it.
        voxelmap_create(&world_map, 512, 512, 64, nullptr, 0);
        Player& p = connect(4, "Builder", 0);
        p.block_color[0] = 0x11;
        p.block_color[1] = 0x22;
        p.block_color[2] = 0x33;
        // The collapse queue without its worker: what an edit queues stays there to be read.
        if (!collapse_queue.data) {
            ASSERT_TRUE(queue_init(collapse_queue, 16));
        }
        queued();
    }
    // The builder's colour bytes 0x11, 0x22, 0x33 in packed form, with red lowest.
    static constexpr uint32_t BUILDER = 0x332211;
    // Both ends are included: from 1 to 8 sets eight blocks. The arguments are program axes, so
    // from and to are heights.
    static void column(int x, int z, int from, int to, uint32_t color) {
        for (int y = from; y <= to; y++)
            world_set_block(x, y, z, color);
    }
    // Takes everything waiting in the collapse queue, in its order.
    static std::vector<Cell> queued() {
        // Uses the pop that gives up on an empty queue, so it returns once all is taken and does
        // not wait for a producer. It also empties the queue: calling it twice in a row yields
        // nothing the second time.
        std::vector<Cell> out;
        CollapseItem item;
        while (queue_try_pop(collapse_queue, &item)) out.push_back({item.x, item.y, item.z});
        return out;
    }
};

TEST_F(HandlersBlocks, BuildPlacesTheBuildersColourAndSoundsOnlyOnEmptyPlaces) {
    block_edit(4, 0, 10, 20, 60); // program (10, 3, 20)
    EXPECT_TRUE(world_is_solid(10, 3, 20));
    EXPECT_EQ(world_get_color(10, 3, 20), BUILDER);
    ASSERT_EQ(sounds.size(), 1u);
    EXPECT_THAT(sample_files(), ::testing::ElementsAre("wav/build.wav"));
    EXPECT_EQ(sounds[0].local, 0);
    EXPECT_FLOAT_EQ(sounds[0].x, 10.5f);
    EXPECT_FLOAT_EQ(sounds[0].y, 3.5f);
    EXPECT_FLOAT_EQ(sounds[0].z, 20.5f);

    world_set_block(30, 3, 30, 0x0000AA);
    block_edit(4, 0, 30, 30, 60);
    EXPECT_EQ(world_get_color(30, 3, 30), BUILDER) << "a build replaces what is there";
    EXPECT_EQ(sounds.size(), 1u) << "no sound when the place was taken";

    // Out of the map: nothing at all, including the wrapped place.
    for (auto [x, y, z] : {std::tuple{512, 5, 60}, std::tuple{-1, 5, 60}, std::tuple{5, 512, 60},
                           std::tuple{5, 5, 64}, std::tuple{5, 5, -1}, std::tuple{INT32_MIN, 5, INT32_MAX}}) {
        // Each case leaves the map along one axis, or along two with extreme values. Depth 64
        // would be height -1 and depth -1 height 64. x = 512 is the one that would land on x = 0
        // if coordinates wrapped, and the check after the loop looks at that cell.
        block_edit(4, 0, x, y, z);
    }
    EXPECT_FALSE(world_is_solid(0, 3, 5));
    EXPECT_EQ(sounds.size(), 1u);
}

TEST_F(HandlersBlocks, DestroyRemovesOneBlockWithDebrisAndACollapseCheck) {
    world_set_block(10, 5, 20, 0x123456);
    // A depth of 58 is height 63 - 58 = 5, the block placed just before. The debris must carry its
    // colour, so the handler has to read it before it removes the block.
    block_edit(4, 1, 10, 20, 58);
    EXPECT_FALSE(world_is_solid(10, 5, 20));
    EXPECT_THAT(collapse_checks, ::testing::ElementsAre(Cell{10, 5, 20}));
    ASSERT_EQ(bursts.size(), 1u);
    EXPECT_EQ(bursts[0].color, 0x123456u);
    EXPECT_FLOAT_EQ(bursts[0].x, 10.5f);
    EXPECT_FLOAT_EQ(bursts[0].y, 5.5f);
    EXPECT_FLOAT_EQ(bursts[0].z, 20.5f);
    EXPECT_FLOAT_EQ(bursts[0].speed, 2.5f);
    EXPECT_FLOAT_EQ(bursts[0].max_size, 0.25f);

    // The bottom layer stays; coordinates off the map do nothing.
    block_edit(4, 1, 10, 20, 63);
    block_edit(4, 1, 600, 20, 10);
    block_edit(4, 1, 10, -5, 10);
    // 63 - INT32_MIN does not fit in an int32_t, so this is the value for which the change from
    // depth to height could overflow.
    block_edit(4, 1, 10, 20, INT32_MIN);
    EXPECT_TRUE(world_is_solid(10, 0, 20));
    EXPECT_EQ(collapse_checks.size(), 1u);
    EXPECT_EQ(bursts.size(), 1u);
}

TEST_F(HandlersBlocks, SpadeRemovesThreeInAColumnAboveHeightOne) {
    column(40, 40, 1, 8, 0x0000AA);
    // The middle block gets a colour of its own, because the single burst takes its colour and
    // position from there, although three blocks go. The collapse checks, in contrast, come one
    // for each block, from the lowest up.
    world_set_block(40, 5, 40, 0x00BB00);
    block_edit(4, 2, 40, 40, 58); // heights 4, 5, 6
    EXPECT_TRUE(world_is_solid(40, 3, 40));
    EXPECT_FALSE(world_is_solid(40, 4, 40));
    EXPECT_FALSE(world_is_solid(40, 5, 40));
    EXPECT_FALSE(world_is_solid(40, 6, 40));
    EXPECT_TRUE(world_is_solid(40, 7, 40));
    EXPECT_THAT(collapse_checks, ::testing::ElementsAre(Cell{40, 4, 40}, Cell{40, 5, 40}, Cell{40, 6, 40}));
    ASSERT_EQ(bursts.size(), 1u);
    EXPECT_EQ(bursts[0].color, 0x00BB00u);
    EXPECT_FLOAT_EQ(bursts[0].y, 5.5f);

    // Near the ground only the blocks above height 1 go.
    collapse_checks.clear();
    // Height 0 is the indestructible layer, and the spade spares height 1 as well, so of the three
    // only the block at height 2 is removed and checked.
    block_edit(4, 2, 40, 40, 62); // heights 0, 1, 2
    EXPECT_TRUE(world_is_solid(40, 1, 40));
    EXPECT_FALSE(world_is_solid(40, 2, 40));
    EXPECT_THAT(collapse_checks, ::testing::ElementsAre(Cell{40, 2, 40}));
}

TEST_F(HandlersBlocks, GrenadeRemovesTheCubeLowestLayerFirst) {
    // A solid block of 3 by 3 columns, five high, with nothing around it. Cells on the rim
    // therefore have empty neighbours on the outside, which must not be queued.
    for (int x = 99; x <= 101; x++)
        for (int z = 199; z <= 201; z++)
            column(x, z, 1, 5, 0x0000AA);
    block_edit(4, 3, 100, 200, 61); // centre height 2: layers 1 (kept), 2, 3
    for (int x = 99; x <= 101; x++)
        for (int z = 199; z <= 201; z++) {
            EXPECT_TRUE(world_is_solid(x, 1, z));
            EXPECT_FALSE(world_is_solid(x, 2, z));
            EXPECT_FALSE(world_is_solid(x, 3, z));
            EXPECT_TRUE(world_is_solid(x, 4, z));
        }
    EXPECT_TRUE(bursts.empty());
    EXPECT_TRUE(collapse_checks.empty()) << "the cube queues through its own rule, not block by block";
    const std::vector<Cell> items = queued();
    // The first cell (99, 2, 199) went first: its solid neighbours then, the one below it excepted
    // (height 2); the last cell's only solid neighbour was the block above it.
    ASSERT_GE(items.size(), 4u);
    // The neighbours come in the order x, z, then up. For (99, 2, 199) the cells at x 98 and z 198
    // are empty, and the one below lies at height 1 and is left out. What remains are the three
    // expected here.
    EXPECT_THAT(std::vector<Cell>(items.begin(), items.begin() + 3),
                ::testing::ElementsAre(Cell{100, 2, 199}, Cell{99, 2, 200}, Cell{99, 3, 199}));
    EXPECT_EQ(items.back(), (Cell{101, 4, 201}));
    // Of what was queued, what still stands is the layer over the cube; the rest was cleared later.
    std::vector<Cell> standing;
    for (const Cell& c : items)
        if (world_is_solid(c.x, c.y, c.z) &&
            std::find(standing.begin(), standing.end(), c) == standing.end())
            standing.push_back(c);
    // One cell above each of the nine columns. The search before push_back keeps a cell that was
    // queued more than once from being counted twice.
    EXPECT_EQ(standing.size(), 9u);
    for (const Cell& c : standing) EXPECT_EQ(c.y, 4);

    // At the map's corner only the cells inside go; the columns across the wrap seam stay whole.
    for (int x : {0, 1, 511})
        for (int z : {0, 510, 511})
            column(x, z, 1, 10, 0x0000AA);
    // The cube would cover x from -1 to 1 and z from 510 to 512. Only x 0 and 1 with z 510 and 511
    // are on the map; wrapped around, the rest would hit x = 511 and z = 0, which is why columns
    // were put there.
    block_edit(4, 3, 0, 511, 55); // program (0, 8, 511): heights 7, 8, 9
    for (int x : {0, 1, 511})
        for (int z : {0, 510, 511}) {
            const bool inside = x <= 1 && z >= 510;
            for (int y = 1; y <= 10; y++)
                EXPECT_EQ(world_is_solid(x, y, z), !inside || y < 7 || y > 9) << x << "," << y << "," << z;
        }
    for (const Cell& c : queued()) {
        EXPECT_TRUE(c.x >= 0 && c.x <= 1 && c.z >= 510 && c.z <= 511) << c.x << "," << c.y << "," << c.z;
        // Heights 7 to 9 are removed, so the cells queued can reach one layer further either way,
        // from 6 to 10.
        EXPECT_TRUE(c.y >= 6 && c.y <= 10);
    }
}

TEST_F(HandlersBlocks, UnknownActionsChangeNothing) {
    world_set_block(7, 5, 7, 0x0000AA);
    // Actions 0 to 3 are build, destroy, spade and grenade. 4 is the first unknown one and 255 the
    // largest the byte can hold.
    block_edit(4, 4, 7, 7, 58);
    block_edit(4, 255, 7, 7, 58);
    EXPECT_TRUE(world_is_solid(7, 5, 7));
    EXPECT_TRUE(collapse_checks.empty());
    EXPECT_TRUE(sounds.empty());
}

TEST_F(HandlersBlocks, BuildLineFillsTheEmptyPlacesOfTheLine) {
    world_set_block(12, 3, 50, 0x0000AA); // one place of the line is taken already
    PacketBuildLine m{4, 10, 50, 60, 14, 50, 60};
    // Only the free places are filled: the block at x = 12 keeps its colour. The whole line makes
    // one sound, at its middle: (10 + 14) / 2 + 0.5 = 12.5.
    send(PACKET_BUILD_LINE, packet_encode_BuildLine, m);
    for (int x = 10; x <= 14; x++)
        EXPECT_TRUE(world_is_solid(x, 3, 50)) << x;
    EXPECT_EQ(world_get_color(11, 3, 50), BUILDER);
    EXPECT_EQ(world_get_color(12, 3, 50), 0x0000AAu);
    EXPECT_FALSE(world_is_solid(15, 3, 50));
    ASSERT_EQ(sounds.size(), 1u);
    EXPECT_THAT(sample_files(), ::testing::ElementsAre("wav/build.wav"));
    EXPECT_FLOAT_EQ(sounds[0].x, 12.5f);
    EXPECT_FLOAT_EQ(sounds[0].y, 3.5f);
    EXPECT_FLOAT_EQ(sounds[0].z, 50.5f);

    // A diagonal line steps one axis at a time; its halves are taken in floating point.
    sounds.clear();
    send(PACKET_BUILD_LINE, packet_encode_BuildLine, PacketBuildLine{4, 20, 20, 60, 21, 21, 59});
    EXPECT_TRUE(world_is_solid(20, 3, 20));
    EXPECT_TRUE(world_is_solid(21, 4, 21));
    ASSERT_EQ(sounds.size(), 1u);
    // The middle of 20 and 21 is 20.5, and half a block more gives 21.0. Halving as whole numbers
    // would give 20, and the sound would be at 20.5.
    EXPECT_FLOAT_EQ(sounds[0].x, 21.0f);
    EXPECT_FLOAT_EQ(sounds[0].y, 4.0f);
    EXPECT_FLOAT_EQ(sounds[0].z, 21.0f);

    // A single block replaces what is there.
    send(PACKET_BUILD_LINE, packet_encode_BuildLine, PacketBuildLine{4, 12, 50, 60, 12, 50, 60});
    EXPECT_EQ(world_get_color(12, 3, 50), BUILDER);

    // At most 64 blocks of a long line are built.
    send(PACKET_BUILD_LINE, packet_encode_BuildLine, PacketBuildLine{4, 0, 300, 60, 511, 300, 60});
    EXPECT_TRUE(world_is_solid(63, 3, 300));
    EXPECT_FALSE(world_is_solid(64, 3, 300));

    // A line that starts off the map builds nothing there and does not wrap.
    send(PACKET_BUILD_LINE, packet_encode_BuildLine, PacketBuildLine{4, -3, 400, 60, 5, 400, 60});
    EXPECT_FALSE(world_is_solid(509, 3, 400));
    EXPECT_FALSE(world_is_solid(0, 3, 400));
    // The differences between these ends do not fit in 32 bits. There is nothing to compare
    // afterwards: the case passes if the handler returns without overflow or an endless walk.
    send(PACKET_BUILD_LINE, packet_encode_BuildLine,
         PacketBuildLine{4, INT32_MIN, INT32_MAX, INT32_MIN, INT32_MAX, INT32_MIN, INT32_MAX});
}

// ---- State ---------------------------------------------------------------------------------------

PacketStateData state_message(uint8_t mode) {
    PacketStateData s{};
    s.player_id = 7;
    s.fog_color = PacketColor{255, 51, 102};
    s.team_color[0] = PacketColor{0x30, 0x20, 0xF0};
    s.team_color[1] = PacketColor{0x10, 0xC0, 0x40};
    snprintf(s.team_name[0], sizeof s.team_name[0], "Reds");
    snprintf(s.team_name[1], sizeof s.team_name[1], "TenLetters");
    s.game_mode = mode;
    s.ctf.score[0] = 2;
    s.ctf.score[1] = 3;
    s.ctf.capture_limit = 5;
    s.ctf.intel_flags = 1;
    packet_intel_set_carrier(s.ctf.intel[0], 9);
    packet_intel_set_position(s.ctf.intel[1], 1.5f, 2.5f, 3.5f);
    s.ctf.base[1][2] = 44.0f;
    s.tc.count = 2;
    s.tc.territory[1] = PacketTcTerritory{64.0f, 128.0f, 30.0f, 1};
    return s;
}

TEST_F(Handlers, JoinLinesWaitForTheTeamNamesOfThisConnection) {
    // Sends only what a join line needs. A line is due only if the slot was not connected before,
    // so the test clears connected wherever it wants to announce the same slot again.
    auto info = [&](uint8_t id, uint8_t team, const char* name) {
        PacketPlayerInfo m{};
        m.player_id = id;
        m.team = team;
        snprintf(m.name, sizeof m.name, "%s", name);
        send(PACKET_PLAYER_INFO, packet_encode_PlayerInfo, m);
    };
    // A server that announces the players it has before the state data names the teams.
    gamestate_connection_reset();
    EXPECT_STREQ(teams[0].name, "") << "the previous server's names survived the new connection";
    info(3, 0, "Ann");
    spawn(4, 0, 1, 1.0f, 2.0f, 3.0f, "Bob");
    info(5, 255, "Cid");
    EXPECT_EQ(chat_lines[0][1][0], 0) << chat_lines[0][1];
    EXPECT_THAT(log_text(), ::testing::Not(::testing::HasSubstr("joined")));

    // Applying the state names the teams and releases the held lines in the order of their
    // arrival. The newest line is entry 1, so Ann, who came first, is found in entry 3. The
    // spectator had to wait as well, although that team needs no name from the server.
    handlers_apply_state(state_message(0));
    EXPECT_STREQ(chat_lines[0][3], "Ann joined the Reds team");
    EXPECT_STREQ(chat_lines[0][2], "Bob joined the TenLetters team");
    EXPECT_STREQ(chat_lines[0][1], "Cid joined the Spectator team");
    info(6, 0, "Dee"); // named now: at once
    EXPECT_STREQ(chat_lines[0][1], "Dee joined the Reds team");

    // A new map names its teams again; the next connection forgets this server's names.
    gamestate_teams_unnamed();
    players[3].connected = 0;
    // Held back, because the teams are unnamed once more. The connection reset that follows has to
    // drop this line: in the end Eve's line sits directly above Dee's, with no line for Ann in
    // between.
    info(3, 1, "Ann");
    EXPECT_STREQ(chat_lines[0][1], "Dee joined the Reds team");
    gamestate_connection_reset();
    players[7].connected = 0;
    info(7, 1, "Eve");
    EXPECT_STREQ(chat_lines[0][1], "Dee joined the Reds team");
    PacketStateData renamed = state_message(0);
    snprintf(renamed.team_name[1], sizeof renamed.team_name[1], "Golds");
    handlers_apply_state(renamed);
    EXPECT_STREQ(chat_lines[0][1], "Eve joined the Golds team");
    EXPECT_STREQ(chat_lines[0][2], "Dee joined the Reds team")
        << "a line held before the new connection came back";
    // Two spaces in a row would mean that a line was made with an empty team name.
    EXPECT_THAT(log_text(), ::testing::Not(::testing::HasSubstr("the  team")));
}

// A kill the server reports for the local player's weapon or spade shows the strongest marker;
// deaths by anything else, or of the local player by its own hand, show none.
TEST_F(Handlers, AKillByTheLocalPlayersShotShowsTheKillMarker) {
    struct Case {
        uint8_t victim, killer, type;
        bool marker;
    } cases[] = {{5, 0, 0, true}, {5, 0, 1, true}, {5, 0, 2, true}, {5, 0, 3, false},
                 {5, 0, 4, false}, {5, 6, 0, false}, {0, 0, 0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.victim) << " by " << int(c.killer) << " type " << int(c.type));
        // Cleared each time, or the marker of an earlier case, stamped with the same unchanging
        // time, would still be shown in the next one.
        weapons_hit_marker = HitMarker{};
        players[c.victim].connected = players[c.victim].alive = 1;
        players[c.killer].connected = 1;
        kill(c.victim, c.killer, c.type);
        HitMarkerStyle style;
        const bool shown = weapons_hit_marker_style(gamestate_now(), &style);
        EXPECT_EQ(shown, c.marker);
        if (shown) {
            EXPECT_EQ(weapons_hit_marker.kind, HIT_MARKER_KILL);
        }
    }
}

TEST_F(Handlers, AJoinLineSaysTeamOnce) {
    struct Case {
        const char* team_name;
        const char* line;
    } cases[] = {{"Blue Team", "Ann joined the Blue Team"},
                 {"RED TEAM", "Ann joined the RED TEAM"},
                 {"Team", "Ann joined the Team"},
                 {"Steam", "Ann joined the Steam team"},
                 {"Greens", "Ann joined the Greens team"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.team_name);
        PacketStateData s = state_message(0);
        snprintf(s.team_name[0], sizeof s.team_name[0], "%s", c.team_name);
        handlers_apply_state(s);
        players[3].connected = 0;
        PacketPlayerInfo m{};
        m.player_id = 3;
        m.team = 0;
        snprintf(m.name, sizeof m.name, "Ann");
        send(PACKET_PLAYER_INFO, packet_encode_PlayerInfo, m);
        EXPECT_STREQ(chat_lines[0][1], c.line);
    }
}

TEST_F(Handlers, StateDataAppliesTeamsModeAndTheLocalPlayer) {
    // The state message carries no weapon, so the ammunition has to come from the one already in
    // the slot: 6 and 48 for weapon 2.
    players[7].weapon = 2;
    camera_mode = CAMERA_FIRST_PERSON;
    notice.duration = 5.0f;
    fog_color[3] = 0.5f;
    handlers_apply_state(state_message(0));
    EXPECT_STREQ(teams[0].name, "Reds");
    EXPECT_STREQ(teams[1].name, "TenLetters");
    EXPECT_EQ(teams[0].color[0], 0xF0);
    EXPECT_EQ(teams[0].color[2], 0x30);
    EXPECT_EQ(teams[1].color[1], 0xC0);
    EXPECT_EQ(game_mode, 0);
    // The byte image of the capture-the-flag block.
    const uint8_t expected_head[] = {2, 3, 5, 1, 9};
    EXPECT_EQ(memcmp(&ctf, expected_head, sizeof expected_head), 0);
    float x, y, z;
    packet_intel_position(ctf.intel[1], &x, &y, &z);
    EXPECT_FLOAT_EQ(y, 2.5f);
    float base_z;
    // Offset 48 is base[1][2]: 4 bytes of head, two intel slots of 12, the first base of 12 and
    // two floats of 4. A padding byte or a reordered field would move it. memcpy reads the float
    // without assuming its alignment.
    memcpy(&base_z, reinterpret_cast<const uint8_t*>(&ctf) + 48, 4);
    EXPECT_FLOAT_EQ(base_z, 44.0f);
    EXPECT_FLOAT_EQ(fog_color[0], 0.4f);
    EXPECT_FLOAT_EQ(fog_color[1], 0.2f);
    EXPECT_FLOAT_EQ(fog_color[2], 1.0f);
    EXPECT_FLOAT_EQ(fog_color[3], 0.5f);
    EXPECT_EQ(local_player_id, 7);
    EXPECT_EQ(local_ammo, 6);
    EXPECT_EQ(local_ammo_reserve, 48);
    EXPECT_EQ(players[7].block_color[1], 111);
    EXPECT_EQ(camera_mode, CAMERA_OVERVIEW);
    EXPECT_EQ(select_menu, 1);
    EXPECT_FLOAT_EQ(notice.duration, 0.0f);
    EXPECT_FALSE(local_reloading);
    EXPECT_THAT(sample_files(), ::testing::ElementsAre("wav/intro.wav"));

    handlers_apply_state(state_message(1));
    EXPECT_EQ(game_mode, 1);
    EXPECT_EQ(tc.count, 2);
    float tx;
    // One byte of count, then entries of 13 bytes: three floats and the team. Entry 1 thus starts
    // at offset 14, which is not a multiple of 4, so the float must be copied out and not read
    // through a pointer. Its team byte follows 12 bytes later.
    memcpy(&tx, reinterpret_cast<const uint8_t*>(&tc) + 1 + 13, 4);
    EXPECT_FLOAT_EQ(tx, 64.0f);
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(&tc)[1 + 13 + 12], 1);
}

TEST_F(Handlers, StateDataWithAnUnknownModeKeepsTheModeBlocks) {
    // Fills the territory block with real content first, so that a later write to it, or a reset,
    // could be seen. The unknown mode is stored and reported as an error, while the parts that do
    // not depend on the mode, such as health and the menu, are still applied.
    handlers_apply_state(state_message(1));
    TcState tc_before = tc;
    CtfState ctf_before = ctf;
    local_hp = 3;
    handlers_apply_state(state_message(5));
    EXPECT_EQ(game_mode, 5);
    EXPECT_EQ(memcmp(&tc_before, &tc, sizeof tc), 0);
    EXPECT_EQ(memcmp(&ctf_before, &ctf, sizeof ctf), 0);
    EXPECT_EQ(local_hp, 100);
    EXPECT_EQ(select_menu, 1);
    EXPECT_THAT(log_text(), ::testing::HasSubstr("ERROR handlers.cpp"));
    EXPECT_THAT(log_text(), ::testing::HasSubstr("Unknown gamemode!"));
}

// ---- Hostile input -------------------------------------------------------------------------------

// Every handler, every payload length up to twice its layout, random bytes, exactly sized buffers, in
// both game modes and with every territory present: nothing may crash or read outside the payload.
TEST_F(Handlers, SurvivesRandomPayloadsOfEveryLength) {
    log_set_level(LOG_FATAL); // a hundred thousand short-packet warnings tell nothing
    // A fixed seed makes a failure repeatable. The bytes drawn depend on the order of all earlier
    // draws, though, so adding a handler or changing a length shifts everything after it.
    std::mt19937 rng(20240611);
    std::uniform_int_distribution<int> byte(0, 255);
    handlers_grenade_add = nullptr; // both with the seams set and unset
    handlers_particle_burst = nullptr;
    int calls = 0;
    // Six rounds cover each of the three mode settings twice: rounds 0 to 2 without the grenade
    // and burst seams, rounds 3 to 5 with them. The local player changes too, so the branches for
    // the local and for other players are both reached.
    for (int round = 0; round < 6; round++) {
        if (round == 3) {
            handlers_grenade_add = record_grenade;
            handlers_particle_burst = record_burst;
        }
        if (round % 3 == 0) ctf_mode();
        if (round % 3 == 1) tc_mode(16);
        if (round % 3 == 2) game_mode = 9;
        local_player_id = byte(rng);
        for (int id = 0; id < 256; id++) {
            if (!table[id]) continue;
            size_t layout = packet_min_length(uint8_t(id));
            // The minimum length of a snapshot would cover too little. 600 bytes are 24 entries of
            // 25 or 25 entries of 24, and the loop below doubles that. Messages ending in text get
            // 160 bytes more for the same reason.
            if (id == PACKET_PLAYER_SNAPSHOT) layout = 25 * 24; // both forms, many entries
            if (id == PACKET_CHAT || id == PACKET_PLAYER_INFO || id == PACKET_PLAYER_SPAWN) layout += 160;
            // A message without fields, such as the refill, would otherwise be tried with hardly
            // any length; this way each one is sent with up to 32 bytes at least.
            if (layout < 16) layout = 16;
            for (size_t length = 0; length <= 2 * layout; length++) {
                std::unique_ptr<uint8_t[]> payload(new uint8_t[length]);
                for (size_t i = 0; i < length; i++)
                    payload[i] = uint8_t(byte(rng));
                table[id](payload.get(), length);
                calls++;
                // Names and texts must stay terminated whatever arrived.
                ASSERT_LT(strnlen(chat_lines[0][1], CHAT_LINE_LENGTH), size_t(CHAT_LINE_LENGTH));
                ASSERT_LT(strnlen(notice.text, sizeof notice.text), sizeof notice.text);
            }
        }
        for (const Player& p : players)
            ASSERT_LT(strnlen(p.name, sizeof p.name), sizeof p.name);
        ASSERT_LE(tc.count, 16);
        ASSERT_LT(strnlen(disconnect_reason, sizeof disconnect_reason), sizeof disconnect_reason);
    }
    log_set_level(LOG_INFO);
    // Guards against a test that passes because it did nothing, for instance if the table were
    // nearly empty.
    EXPECT_GT(calls, 10000);
}

// Block edits and lines with coordinates around the map's edges, where the range checks bite.
TEST_F(HandlersBlocks, EditsAroundTheMapEdgesStayInside) {
    std::mt19937 rng(99);
    // The ranges go three places beyond the map on either side: 0 to 511 is valid across and 0 to
    // 63 in depth. Action 4 is included as an unknown one.
    std::uniform_int_distribution<int> horizontal(-3, 514), vertical(-3, 66), action(0, 4);
    std::uniform_int_distribution<int> far(INT32_MIN, INT32_MAX);
    // Replaces the recorder of the base fixture with one that keeps only cells outside the allowed
    // range, so thousands of correct edits leave the vector empty and the final check stays
    // simple.
    handlers_collapse_check_around = [](int x, int y, int z) {
        // A single destroy may reach height 1; nothing reaches the bottom layer.
        if (x < 0 || x >= 512 || z < 0 || z >= 512 || y < 1 || y > 63) collapse_checks.push_back({x, y, z});
    };
    for (int i = 0; i < 4000; i++) {
        // Every tenth edit takes its coordinates from the whole int32_t range, to reach overflow
        // that values near the edges cannot cause.
        bool wild = i % 10 == 0;
        int32_t x = wild ? far(rng) : horizontal(rng), y = wild ? far(rng) : horizontal(rng);
        int32_t z = wild ? far(rng) : vertical(rng);
        block_edit(4, uint8_t(action(rng)), x, y, z);
        // A grenade's cube queues its own items; none may lie off the map or in its bottom layer.
        for (const Cell& c : queued())
            if (c.x < 0 || c.x >= 512 || c.z < 0 || c.z >= 512 || c.y < 1 || c.y > 63) collapse_checks.push_back(c);
        // The line starts at the same point as the edit, which may be far away, and ends near the
        // map. Lines that enter, leave or miss the map all occur.
        send(PACKET_BUILD_LINE, packet_encode_BuildLine,
             PacketBuildLine{4, x, y, z, horizontal(rng), horizontal(rng), vertical(rng)});
    }
    EXPECT_TRUE(collapse_checks.empty()) << "a removal reached outside the map or its bottom layer";
    // The step of 511 visits just x = 0 and x = 511, the two edges where a wrapped or unchecked
    // removal would do its damage.
    for (int x = 0; x < 512; x += 511)
        for (int z = 0; z < 512; z++)
            EXPECT_TRUE(world_is_solid(x, 0, z)) << "the bottom layer is indestructible";
}

// The state message's game part, decoded from random bytes in each mode, never reads or writes out
// of its records.
TEST_F(Handlers, StateFromRandomBytes) {
    log_set_level(LOG_FATAL);
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> byte(0, 255);
    int applied = 0;
    for (int i = 0; i < 600; i++) {
        // Long enough for the header and the territory block. The bytes are random, so counts, ids
        // and floats of any value reach the handler, NaN among them.
        uint8_t bytes[PACKET_STATE_HEADER_LENGTH + PACKET_TC_BLOCK_LENGTH];
        for (uint8_t& b : bytes)
            b = uint8_t(byte(rng));
        // Byte 30 is the mode. Setting it in turn spreads the 600 messages evenly over the three
        // cases; left random, nearly all of them would have an unknown mode.
        bytes[30] = uint8_t(i % 3); // ctf, tc, unknown
        PacketStateData s;
        if (!packet_decode_StateData(bytes, sizeof bytes, &s)) continue;
        handlers_apply_state(s);
        applied++;
        ASSERT_LT(strnlen(teams[0].name, sizeof teams[0].name), sizeof teams[0].name);
        ASSERT_LE(tc.count, 16);
        // The id comes from the message and is used as an index into the players, so it has to
        // stay within the range of a byte.
        ASSERT_GE(local_player_id, 0);
        ASSERT_LT(local_player_id, 256);
        // The mode handlers index what the state set up.
        uint8_t follow[3] = {uint8_t(byte(rng)), uint8_t(byte(rng)), uint8_t(byte(rng))};
        // Called directly and not through raw, with random ids, right after a random state.
        // Indexes at or above the count the state has just set are therefore common, and in the
        // mode a handler does not belong to it must do nothing.
        table[PACKET_TERRITORY_TAKEN](follow, 3);
        table[PACKET_INTEL_TAKEN](follow, 1);
    }
    log_set_level(LOG_INFO);
    // Decoding may refuse a message, and the loop then skips it. This shows that none was refused,
    // so all 600 really were applied.
    EXPECT_EQ(applied, 600);
}

} // namespace
