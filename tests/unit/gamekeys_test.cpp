// The in-game keys against a real connection: a small ENet peer on 127.0.0.1 records every message
// the client sends, so each case checks the bytes on the wire (decoded with the packet catalogue)
// or that nothing at all was sent. Covers the chat line, the menus that join the game, volume,
// palette and reload keys, the leave-game question, tool keys and the keys that work offline.
#include "options/config.h"
#include "options/input.h"
#include "app/window.h"
#include "client/handlers.h"
#include "game/camera.h"
#include "game/gamestate.h"
#include "game/palette.h"
#include "game/player.h"
#include "game/tools.h"
#include "net/maptransfer.h"
#include "net/network.h"
#include "net/packets.h"
#include "ui/chat.h"
#include "ui/gamekeys.h"
#include "ui/hud.h"
#include "ui/hud_settings.h"
#include "unit/tiny_enet_server.h"
#include "ui/hud_browser.h"
#include "ui/hud_game.h"

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// The slot the client plays in. Each payload expected below starts with this number, since the
// client's messages name their sender in the first byte after the id.
constexpr int OWN_ID = 7;

// The server side: accepts the client and keeps every message it receives, in order.
TinyServer recorder;
// Written once by SetUpTestSuite and checked by each SetUp, so a peer that could not start or a
// refused connection fails the cases with a clear message.
bool connected_ok = false;
// Time stands still at 50 unless a case changes it, so times stored by the keys can be compared
// exactly: a reload starts at 50.0 and a tool switch gives 50.3.
float fake_now = 50.0f;
float clock_fake() {
    return fake_now;
}

// Null plays the part of an empty clipboard.
const char* clipboard_text = nullptr;
const char* clipboard_fake() {
    return clipboard_text;
}

// State messages that are not the answer to one key. sent() drops them, because one arriving at an
// odd moment would upset the exact message counts.
bool periodic(uint8_t id) {
    return id == PACKET_LOCAL_POSITION || id == PACKET_LOCAL_ORIENTATION || id == PACKET_KEY_STATE ||
           id == PACKET_FIRE_STATE || id == PACKET_HELD_TOOL;
}

// Most game keys act when they are let go, so this is the usual way to use one here; press and
// repeat mainly show what must not happen, or what a held key does.
void release(int action, int ctrl = 0) {
    gamekeys_on_key(action, GLFW_RELEASE, ctrl, 0);
}
void press(int action, int ctrl = 0) {
    gamekeys_on_key(action, GLFW_PRESS, ctrl, 0);
}
void repeat(int action, int ctrl = 0) {
    gamekeys_on_key(action, GLFW_REPEAT, ctrl, 0);
}
// Feeds text through the window's character callback, not the key handler, because GLFW reports
// characters apart from keys. The cast keeps a byte above 127 from being sign-extended into a huge
// code point.
void type(const char* text) {
    for (const char* c = text; *c; c++)
        window_on_char(nullptr, (unsigned char)*c);
}

class GameKeys : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        gamestate_now = clock_fake;
        network_init();
        recorder.lifetime_seconds = 0; // one connection for every case
        // An early return leaves connected_ok false. The port is read only after a successful
        // start, because the address below is built from it.
        if (!recorder.start()) return;
        char address[64];
        snprintf(address, sizeof address, "gsp://127.0.0.1:%u", (unsigned)recorder.port);
        connected_ok = network_connect(address) == 1;
    }

    static void TearDownTestSuite() {
        // The client leaves first, while the recording peer is still there to take the disconnect.
        network_disconnect();
        recorder.finish();
    }

    void SetUp() override {
        ASSERT_TRUE(connected_ok) << "the client could not connect to the recording peer";
        // Leaving the game in an earlier case may have ended the connection.
        if (!network_connected) {
            char address[64];
            snprintf(address, sizeof address, "gsp://127.0.0.1:%u", (unsigned)recorder.port);
            ASSERT_EQ(network_connect(address), 1);
        }
        gamestate_reset();
        memset(players, 0, sizeof players);
        local_player_id = OWN_ID;
        me().connected = me().alive = 1;
        me().team = TEAM_SPECTATOR; // keeps the periodic state sends quiet
        me().held_tool = TOOL_GUN;
        me().block_color[0] = me().block_color[1] = me().block_color[2] = 111;
        options_set_defaults(&options);
        snprintf(options.name, sizeof options.name, "Tester");
        options.volume = 5;
        network_joined = false;
        chat_mode = 0;
        quit_question = false;
        camera_mode = CAMERA_FIRST_PERSON;
        camera_follow = false;
        local_reloading = false;
        local_previous_tool = TOOL_GUN;
        gamekeys_clipboard = clipboard_fake;
        clipboard_text = nullptr;
        hud_current = &hud_game;
        fake_now = 50.0f;
        // In the game: the map and the state data have come.
        map_transfer_reset();
        recorder.clear_messages();
    }

    Player& me() { return players[OWN_ID]; }

    // What the client sent while `act` ran: everything up to a sentinel sent right after it,
    // leaving out the periodic state. `online` false makes the client see no connection.
    std::vector<Bytes> sent(const std::function<void()>& act, bool online = true) {
        // The flag is only lowered, never raised: with no real connection, `online` true changes
        // nothing. It is put back before take_sent, whose marker needs the connection. Since the
        // old value is written back, the case that leaves the game calls its keys outside this
        // helper.
        const bool was = network_connected;
        network_connected = online && was;
        act();
        network_connected = was;
        std::vector<Bytes> all;
        // An empty result means something because the marker was sent last: once it arrives,
        // whatever the keys sent has arrived before it, with no guess at how long to wait. EXPECT
        // is used since ASSERT cannot return from a function that has a value.
        EXPECT_TRUE(take_sent(recorder, &all, 10000)) << "the marker never arrived";
        std::vector<Bytes> out;
        for (const Bytes& m : all)
            if (!periodic(m[0])) out.push_back(m);
        return out;
    }

    // Exactly one message with this id; its payload.
    static Bytes only(const std::vector<Bytes>& messages, uint8_t id) {
        // A wrong count or id is reported and gives an empty payload, so messages[0] is not read
        // when there is none. A caller that indexes the result must check its size first.
        EXPECT_EQ(messages.size(), 1u);
        if (messages.size() != 1 || messages[0][0] != id) {
            ADD_FAILURE() << "expected one message with id " << (int)id;
            return {};
        }
        // The id byte is cut off, because the packet_decode functions are given the payload
        // without it.
        return Bytes(messages[0].begin() + 1, messages[0].end());
    }
};

// ---- Chat line ---------------------------------------------------------------------------------

TEST_F(GameKeys, TheKeyThatOpensTheLineNeverTypesIntoIt) {
    // The calls follow the order of a real key stroke: press, character, release. The "t" arrives
    // while the line is still closed and is dropped; opening on the press would have put it into
    // the text.
    auto out = sent([] {
        press(ACTION_CHAT_GLOBAL);
        type("t"); // the character of the same key press
        EXPECT_EQ(chat_mode, 0) << "the line opens on release";
        release(ACTION_CHAT_GLOBAL);
        EXPECT_EQ(chat_mode, 1);
        EXPECT_STREQ(chat_input(), "");
        type("hello");
        press(ACTION_ENTER);
        EXPECT_EQ(chat_mode, 1) << "presses are ignored while typing";
        release(ACTION_ENTER);
    });
    Bytes p = only(out, PACKET_CHAT);
    // Player 7, type 0 for global chat, five letters and the closing zero: eight bytes.
    EXPECT_EQ(p, (Bytes{OWN_ID, 0, 'h', 'e', 'l', 'l', 'o', 0}));
    PacketChat chat;
    ASSERT_TRUE(packet_decode_Chat(p.data(), p.size(), &chat));
    EXPECT_EQ(chat.chat_type, 0);
    EXPECT_STREQ(chat.text, "hello");
    EXPECT_EQ(chat_mode, 0);
    EXPECT_STREQ(chat_input(), "hello") << "the text stays until the line opens again";
    EXPECT_STREQ(chat_lines[0][1], "") << "the server echoes the message; nothing is logged locally";
}

TEST_F(GameKeys, TeamChatAndTheCommandKey) {
    auto out = sent([] {
        // With no leave question open, the Y key opens team chat. Mode 2 here becomes type 1 on
        // the wire, just as mode 1 becomes type 0.
        release(ACTION_YES);
        EXPECT_EQ(chat_mode, 2);
        type("gg");
        repeat(ACTION_ENTER); // a held ENTER sends as well
    });
    EXPECT_EQ(only(out, PACKET_CHAT), (Bytes{OWN_ID, 1, 'g', 'g', 0}));

    // The command key opens the global line with the slash already in it.
    release(ACTION_CHAT_COMMAND);
    EXPECT_EQ(chat_mode, 1);
    EXPECT_STREQ(chat_input(), "/");
}

TEST_F(GameKeys, EscapeAndEmptyLinesCloseWithoutSending) {
    auto out = sent([] {
        release(ACTION_CHAT_GLOBAL);
        type("never sent");
        release(ACTION_QUIT_GAME);
        EXPECT_EQ(chat_mode, 0);
        EXPECT_FALSE(quit_question) << "ESCAPE only closed the line";
        // The line must open empty this time. If the text given up with ESCAPE were still there,
        // the ENTER that follows would send it and the final check would fail.
        release(ACTION_CHAT_GLOBAL);
        release(ACTION_ENTER);
        EXPECT_EQ(chat_mode, 0);
    });
    EXPECT_TRUE(out.empty());
}

TEST_F(GameKeys, EditingKeysWhileTyping) {
    release(ACTION_CHAT_GLOBAL);
    type("abc");
    press(ACTION_ERASE);
    EXPECT_STREQ(chat_input(), "abc") << "presses are ignored";
    // Erasing works on release and on repeat, so a held key keeps deleting: "abc" becomes "ab",
    // then "a".
    release(ACTION_ERASE);
    repeat(ACTION_ERASE);
    EXPECT_STREQ(chat_input(), "a");

    // The text before the slash shows that completion works on the end of the line, not only on a
    // line that starts with a command. Unlike erasing, it acts on release alone, so the held key
    // leaves "/vo" as it is.
    type(" /vo");
    press(ACTION_VIEW_SCORE);
    repeat(ACTION_VIEW_SCORE);
    EXPECT_STREQ(chat_input(), "a /vo");
    release(ACTION_VIEW_SCORE);
    EXPECT_STREQ(chat_input(), "a /votekick");

    // Game keys do nothing while the line is open.
    const int tool = me().held_tool;
    // One key each from the tools, the volume and the menus; the checks below would show a changed
    // tool, a volume of 6 or an open team menu.
    release(ACTION_TOOL_SPADE);
    release(ACTION_VOLUME_UP);
    release(ACTION_CHANGE_TEAM);
    EXPECT_EQ(me().held_tool, tool);
    EXPECT_EQ(options.volume, 5);
    EXPECT_EQ(select_menu, 0);
    EXPECT_EQ(chat_mode, 1);
}

TEST_F(GameKeys, PasteStaysWithinTheLine) {
    release(ACTION_CHAT_GLOBAL);
    // With 120 characters in place and a limit of 128, only the first 8 of the 20 on the clipboard
    // fit. The paste is cut short, not refused.
    std::string start(120, 'a');
    type(start.c_str());
    clipboard_text = "0123456789ABCDEFGHIJ";
    press(ACTION_PASTE, GLFW_MOD_CONTROL);
    release(ACTION_PASTE); // V without ctrl
    EXPECT_EQ(std::string(chat_input()), start);
    release(ACTION_PASTE, GLFW_MOD_CONTROL);
    EXPECT_EQ(std::string(chat_input()), start + "01234567");
    EXPECT_EQ(strlen(chat_input()), (size_t)CHAT_INPUT_MAX);

    clipboard_text = nullptr; // an empty clipboard pastes nothing
    // The line is reopened with room to spare, so that the missing text comes from the null
    // clipboard and not from a full line.
    chat_open(1, "x");
    repeat(ACTION_PASTE, GLFW_MOD_CONTROL);
    EXPECT_STREQ(chat_input(), "x");
}

// ---- Volume ------------------------------------------------------------------------------------

TEST_F(GameKeys, VolumeStopsAtItsLimitsAndAlwaysSaysSo) {
    struct Case {
        int from, action, to;
    } cases[] = {
        {10, ACTION_VOLUME_UP, 10}, {9, ACTION_VOLUME_UP, 10},  {0, ACTION_VOLUME_DOWN, 0},
        {1, ACTION_VOLUME_DOWN, 0}, {5, ACTION_VOLUME_DOWN, 4},
    };
    const std::string path = "gamekeys_volume.ini";
    settings_config_path = path.c_str();
    remove(path.c_str());
    config_load_from(path.c_str()); // the settings lists, as at start-up (writes the defaults)
    for (const Case& c : cases) {
        options.volume = c.from;
        release(c.action);
        EXPECT_EQ(options.volume, c.to) << "from " << c.from;
        EXPECT_EQ(std::string(chat_lines[0][1]), "Volume: " + std::to_string(c.to));
        EXPECT_EQ(chat_color[0][1], CHAT_SYSTEM_COLOR);
        // Written as the settings screen writes it: the next start reads the new volume.
        options.volume = -1;
        config_load_from(path.c_str());
        EXPECT_EQ(options.volume, c.to) << "from " << c.from;
    }
    press(ACTION_VOLUME_UP);
    EXPECT_EQ(options.volume, 4) << "only releases act";
    remove(path.c_str());
    // A file that cannot be written: the line says so instead of claiming the change is kept.
    settings_config_path = "no-such-folder/config.ini";
    options.volume = 5;
    release(ACTION_VOLUME_UP);
    EXPECT_EQ(options.volume, 6);
    EXPECT_EQ(std::string(chat_lines[0][1]), "Volume: 6 (not saved: no-such-folder/config.ini: No such file or directory)");
    settings_config_path = "config.ini";
}

// ---- Palette and reload ------------------------------------------------------------------------

TEST_F(GameKeys, PaletteKeysSendTheNewColour) {
    struct Case {
        uint8_t r, g, b;
        int action;
        uint8_t to_r, to_g, to_b;
    } cases[] = {
        {15, 15, 15, ACTION_COLOR_UP, 31, 0, 31},       // top-left wraps to the last row
        {15, 15, 15, ACTION_COLOR_LEFT, 239, 239, 239}, // and to the last column
        {1, 2, 3, ACTION_COLOR_RIGHT, 111, 111, 111},   // not a palette colour
        {111, 111, 111, ACTION_COLOR_DOWN, 223, 0, 0},  // grey ramp to the red row
    };
    me().held_tool = TOOL_BLOCK;
    for (const Case& c : cases) {
        // The colour is set anew for each case, so no case depends on where the one before ended.
        me().block_color[0] = c.r;
        me().block_color[1] = c.g;
        me().block_color[2] = c.b;
        Bytes p = only(sent([&] { release(c.action); }), PACKET_BLOCK_COLOR);
        PacketBlockColor color;
        // Decoding checks the channels by name, so a swap of red and blue on the wire would show
        // even though the size is right.
        ASSERT_TRUE(packet_decode_BlockColor(p.data(), p.size(), &color));
        EXPECT_EQ(p.size(), 4u);
        EXPECT_EQ(color.player_id, OWN_ID);
        EXPECT_EQ((Bytes{color.color.red, color.color.green, color.color.blue}),
                  (Bytes{c.to_r, c.to_g, c.to_b}));
        EXPECT_EQ((Bytes{me().block_color[0], me().block_color[1], me().block_color[2]}),
                  (Bytes{c.to_r, c.to_g, c.to_b}));
    }

    // Only with the block tool in first person.
    me().held_tool = TOOL_GUN;
    // The gun in first person, then the block tool in a spectator view: each check breaks just one
    // of the two conditions. The red left by the last case must survive both.
    EXPECT_TRUE(sent([] { release(ACTION_COLOR_UP); }).empty());
    me().held_tool = TOOL_BLOCK;
    camera_mode = CAMERA_SPECTATOR;
    EXPECT_TRUE(sent([] { release(ACTION_COLOR_UP); }).empty());
    EXPECT_EQ(me().block_color[0], 223);
}

TEST_F(GameKeys, ReloadKeySendsTheCountsBeforeTheReload) {
    me().weapon = 0;
    local_ammo = 3;
    local_ammo_reserve = 50;
    Bytes p = only(sent([] { release(ACTION_RELOAD); }), PACKET_AMMO_RELOAD);
    PacketAmmoReload reload;
    ASSERT_TRUE(packet_decode_AmmoReload(p.data(), p.size(), &reload));
    // The counts go out as they stand, 3 in the magazine and 50 in reserve, not as they will be
    // once the reload is done.
    EXPECT_EQ(p, (Bytes{OWN_ID, 3, 50}));
    EXPECT_TRUE(local_reloading);
    EXPECT_FLOAT_EQ(local_reload_time, 50.0f);

    struct Case {
        const char* what;
        int magazine, reserve;
        bool running;
        int camera;
    } refused[] = {
        {"full magazine", 10, 50, false, CAMERA_FIRST_PERSON},
        {"empty reserve", 3, 0, false, CAMERA_FIRST_PERSON},
        {"reload running", 3, 50, true, CAMERA_FIRST_PERSON},
        {"not in first person", 3, 50, false, CAMERA_SPECTATOR},
    };
    // Each row changes one thing from the accepted 3 and 50 in first person, so a failure points
    // at one condition. The running flag must also stay as it was, since a refused key neither
    // starts nor stops a reload.
    for (const Case& c : refused) {
        local_ammo = (uint8_t)c.magazine;
        local_ammo_reserve = (uint8_t)c.reserve;
        local_reloading = c.running;
        camera_mode = c.camera;
        EXPECT_TRUE(sent([] { release(ACTION_RELOAD); }).empty()) << c.what;
        EXPECT_EQ(local_reloading, c.running) << c.what;
    }
}

// ---- Menus -------------------------------------------------------------------------------------

TEST_F(GameKeys, MenusJoinOnceThenChangeTeamOrWeapon) {
    enum Expect { NOTHING, JOIN, TEAM_CHANGE, WEAPON_CHANGE };
    struct Case {
        int menu;
        uint8_t team_kept; // select_team before the key
        int action;
        bool joined, connected;
        int menu_after;
        bool quit_after;
        Expect sent;
        uint8_t team, weapon; // of the message, or select_team after a team choice
    } cases[] = {
        {1, 0, ACTION_MENU_1, false, true, 2, false, NOTHING, 0, 0},
        {1, 0, ACTION_MENU_2, false, true, 2, false, NOTHING, 1, 0},
        {1, 0, ACTION_MENU_3, false, true, 0, false, JOIN, 255, 0},
        {2, 1, ACTION_MENU_2, false, true, 0, false, JOIN, 1, 1},
        {2, 0, ACTION_MENU_3, false, true, 0, false, JOIN, 0, 2},
        {1, 0, ACTION_MENU_2, true, true, 0, false, TEAM_CHANGE, 1, 0},
        {1, 0, ACTION_MENU_3, true, true, 0, false, TEAM_CHANGE, 255, 0},
        {2, 0, ACTION_MENU_1, true, true, 0, false, WEAPON_CHANGE, 0, 0},
        {2, 0, ACTION_MENU_3, true, true, 0, false, WEAPON_CHANGE, 0, 2},
        // Without a connection a choice only closes the menu.
        {1, 0, ACTION_MENU_1, false, false, 0, false, NOTHING, 0, 0},
        {2, 0, ACTION_MENU_2, false, false, 0, false, NOTHING, 0, 0},
        // Opening, and the menu's own key closing it.
        {0, 0, ACTION_CHANGE_TEAM, false, true, 1, false, NOTHING, 0, 0},
        {0, 0, ACTION_CHANGE_WEAPON, true, true, 2, false, NOTHING, 0, 0},
        {1, 0, ACTION_CHANGE_TEAM, true, true, 0, false, NOTHING, 0, 0},
        {1, 0, ACTION_CHANGE_TEAM, false, false, 0, false, NOTHING, 0, 0},
        {2, 0, ACTION_CHANGE_WEAPON, true, true, 0, false, NOTHING, 0, 0},
        {1, 0, ACTION_CHANGE_WEAPON, true, true, 1, false, NOTHING, 0, 0}, // not this menu's key
        // Before the join the menus stay; ESCAPE asks whether to leave instead.
        {1, 0, ACTION_CHANGE_TEAM, false, true, 1, false, NOTHING, 0, 0},
        {2, 0, ACTION_CHANGE_WEAPON, false, true, 2, false, NOTHING, 0, 0},
        {1, 0, ACTION_QUIT_GAME, false, true, 1, true, NOTHING, 0, 0},
        {2, 0, ACTION_QUIT_GAME, false, true, 2, true, NOTHING, 0, 0},
        {1, 0, ACTION_QUIT_GAME, true, true, 0, false, NOTHING, 0, 0},
        {2, 0, ACTION_QUIT_GAME, false, false, 0, false, NOTHING, 0, 0},
        {0, 0, ACTION_QUIT_GAME, true, true, 0, true, NOTHING, 0, 0},
        // The choice keys mean nothing without a menu.
        {0, 0, ACTION_MENU_1, false, true, 0, false, NOTHING, 0, 0},
    };
    me().block_color[0] = 10;
    me().block_color[1] = 20;
    me().block_color[2] = 30;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "menu " << c.menu << " action " << c.action << " joined "
                                        << c.joined << " connected " << c.connected);
        select_menu = c.menu;
        select_team = c.team_kept;
        quit_question = false;
        network_joined = c.joined;
        auto out = sent([&] { release(c.action); }, c.connected);
        EXPECT_EQ(select_menu, c.menu_after);
        EXPECT_EQ(quit_question, c.quit_after);
        switch (c.sent) {
        case NOTHING:
            EXPECT_TRUE(out.empty());
            if (c.menu == 1 && c.menu_after == 2) {
                EXPECT_EQ(select_team, c.team);
            }
            break;
        case JOIN: {
            // The join, then the block colour servers build with.
            ASSERT_EQ(out.size(), 2u);
            EXPECT_EQ(out[1], (Bytes{PACKET_BLOCK_COLOR, OWN_ID, 30, 20, 10}));
            out.pop_back();
            Bytes p = only(out, PACKET_PLAYER_INFO);
            EXPECT_EQ(p, (Bytes{OWN_ID, c.team, c.weapon, 2, 0, 0, 0, 0, 30, 20, 10, 'T', 'e', 's', 't', 'e',
                                'r', 0}));
            PacketPlayerInfo info;
            ASSERT_TRUE(packet_decode_PlayerInfo(p.data(), p.size(), &info));
            EXPECT_EQ(info.team, c.team);
            EXPECT_EQ(info.weapon, c.weapon);
            EXPECT_EQ(info.held_tool, 2);
            EXPECT_STREQ(info.name, "Tester");
            break;
        }
        case TEAM_CHANGE: {
            Bytes p = only(out, PACKET_TEAM_CHANGE);
            PacketTeamChange change;
            ASSERT_TRUE(packet_decode_TeamChange(p.data(), p.size(), &change));
            EXPECT_EQ(p, (Bytes{OWN_ID, c.team}));
            break;
        }
        case WEAPON_CHANGE: {
            Bytes p = only(out, PACKET_CHANGE_WEAPON);
            PacketChangeWeapon change;
            ASSERT_TRUE(packet_decode_ChangeWeapon(p.data(), p.size(), &change));
            EXPECT_EQ(p, (Bytes{OWN_ID, c.weapon}));
            break;
        }
        }
    }
}

TEST_F(GameKeys, FullJoinThroughBothMenus) {
    select_menu = 1; // as after the state data
    auto out = sent([] {
        press(ACTION_MENU_2);
        EXPECT_EQ(select_menu, 1) << "presses do not choose";
        release(ACTION_MENU_2);
        release(ACTION_MENU_1);
    });
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[1][0], PACKET_BLOCK_COLOR);
    out.pop_back();
    Bytes p = only(out, PACKET_PLAYER_INFO);
    ASSERT_GE(p.size(), 3u);
    EXPECT_EQ(p[1], 1) << "team";
    EXPECT_EQ(p[2], 0) << "weapon";
    EXPECT_EQ(select_menu, 0);
}

// Servers start every block colour at black and change it only on a block-colour message; each
// spawn of the local player (the first and every respawn) resets the colour here, so it is sent.
TEST_F(GameKeys, EverySpawnTellsTheServerTheBlockColourItResetTo) {
    PacketHandler table[256] = {};
    handlers_register(table);
    for (int spawn = 0; spawn < 2; spawn++) {
        SCOPED_TRACE(spawn);
        me().block_color[0] = 1; // a colour picked before dying
        PacketPlayerSpawn m{};
        m.player_id = OWN_ID;
        m.team = 0;
        m.x = 256.0f;
        m.y = 256.0f;
        m.z = 30.0f;
        snprintf(m.name, sizeof m.name, "Tester");
        uint8_t payload[64];
        const int n = packet_encode_PlayerSpawn(m, payload, sizeof payload);
        ASSERT_GT(n, 0);
        auto out = sent([&] { table[PACKET_PLAYER_SPAWN](payload, (size_t)n); });
        const uint8_t grey = PLAYER_START_BLOCK_GREY;
        EXPECT_EQ(only(out, PACKET_BLOCK_COLOR), (Bytes{OWN_ID, grey, grey, grey}));
        me().team = TEAM_SPECTATOR;
    }
}

// A server that accepted and has sent nothing yet: the game only waits for it, and Escape is the
// Cancel of that wait, back to the browser, instead of the leave-game question.
TEST_F(GameKeys, EscapeCancelsTheWaitForAServerThatSentNothing) {
    map_transfer_expect(); // as on the connection
    ASSERT_TRUE(map_transfer_waiting());
    release(ACTION_QUIT_GAME);
    EXPECT_FALSE(quit_question);
    EXPECT_FALSE(network_connected);
    EXPECT_EQ(hud_current, &hud_browser);
    EXPECT_TRUE(pump_until([] { return !network_leaving(); }, 5000));
}

// ---- Leaving -----------------------------------------------------------------------------------

TEST_F(GameKeys, QuitQuestion) {
    release(ACTION_QUIT_GAME);
    EXPECT_TRUE(quit_question);
    // N closes the question, and with no question open it does nothing; it does not bring one up.
    // ESCAPE, in contrast, flips it each time.
    release(ACTION_NO);
    EXPECT_FALSE(quit_question);
    release(ACTION_NO);
    EXPECT_FALSE(quit_question);
    release(ACTION_QUIT_GAME);
    release(ACTION_QUIT_GAME);
    EXPECT_FALSE(quit_question) << "ESCAPE flips the question";
    EXPECT_EQ(hud_current, &hud_game);
    EXPECT_EQ(chat_mode, 0);
}

TEST_F(GameKeys, EscapeInTheTeamMenuThenYesLeavesTheGame) {
    // The question lies over the menu, which stays open, so Y has to be taken as the answer before
    // its other use is considered. The keys run outside sent() because this may end the
    // connection; the next SetUp connects again if it did.
    select_menu = 1;
    release(ACTION_QUIT_GAME);
    EXPECT_TRUE(quit_question);
    EXPECT_EQ(select_menu, 1);
    release(ACTION_YES);
    EXPECT_EQ(hud_current, &hud_browser);
    EXPECT_EQ(chat_mode, 0) << "Y answered the question instead of opening team chat";
}

// ---- Tools, camera and offline keys ------------------------------------------------------------

TEST_F(GameKeys, ToolKeysInFirstPersonOnly) {
    press(ACTION_TOOL_BLOCK);
    EXPECT_EQ(me().held_tool, TOOL_GUN);
    release(ACTION_TOOL_BLOCK);
    EXPECT_EQ(me().held_tool, TOOL_BLOCK);
    EXPECT_EQ(local_previous_tool, TOOL_GUN);
    // The clock's 50.0 plus a delay of 0.3 before the new tool can be used.
    EXPECT_FLOAT_EQ(me().tool_use_time, 50.3f);
    // The last-tool key swaps the held and the remembered tool, so using it twice comes back: gun
    // and block here, block again below.
    release(ACTION_LAST_TOOL);
    EXPECT_EQ(me().held_tool, TOOL_GUN);
    EXPECT_EQ(local_previous_tool, TOOL_BLOCK);

    camera_mode = CAMERA_SPECTATOR;
    release(ACTION_TOOL_GRENADE);
    EXPECT_EQ(me().held_tool, TOOL_GUN);
    release(ACTION_LAST_TOOL); // the last-tool key has no camera condition
    EXPECT_EQ(me().held_tool, TOOL_BLOCK);
}

TEST_F(GameKeys, CameraAndTestKeysWorkOnlyOffline) {
    auto out = sent(
        [&] {
            // sent() is told there is no connection, which is what lets these keys act. Crouch
            // flips between alive and dead, so two releases restore the start.
            release(ACTION_CAMERA_0);
            EXPECT_EQ(camera_mode, CAMERA_OVERVIEW);
            release(ACTION_CAMERA_3);
            EXPECT_EQ(camera_mode, CAMERA_FOLLOW);
            release(ACTION_CROUCH);
            EXPECT_EQ(me().alive, 0);
            release(ACTION_CROUCH);
            EXPECT_EQ(me().alive, 1);
            release(ACTION_SNEAK); // also flips camera_follow in the follow view
            EXPECT_FLOAT_EQ(me().position.x, 256.0f);
            EXPECT_FLOAT_EQ(me().position.y, 63.0f);
            EXPECT_FLOAT_EQ(me().position.z, 256.0f);
            EXPECT_TRUE(camera_follow);
        },
        false);
    EXPECT_TRUE(out.empty());

    // The same keys again, now connected. A position unlike the teleport's target makes a jump
    // visible.
    camera_mode = CAMERA_SPECTATOR;
    me().position = Vec3{1, 2, 3};
    release(ACTION_CAMERA_1);
    release(ACTION_CROUCH);
    EXPECT_EQ(camera_mode, CAMERA_SPECTATOR);
    EXPECT_EQ(me().alive, 1);
    // Following was left on by the first half and is now switched off, so this toggle, unlike the
    // teleport, works with a connection too.
    release(ACTION_SNEAK);
    EXPECT_FALSE(camera_follow);
    EXPECT_FLOAT_EQ(me().position.x, 1.0f) << "no teleport while connected";
    camera_mode = CAMERA_FIRST_PERSON;
    release(ACTION_SNEAK);
    EXPECT_FALSE(camera_follow) << "sneak toggles following only in spectator and follow views";
}

TEST_F(GameKeys, ColourSampleKeyCallsThePickWithTheBlockTool) {
    // Static so that the lambda can count without a capture. It keeps its value if the case runs
    // twice in one process, hence the reset on the next line.
    static int picks = 0;
    picks = 0;
    gamekeys_color_pick = [] { picks++; };
    // The gun is held at this point, so the hook must not be called even though it is set.
    release(ACTION_COLOR_SAMPLE);
    EXPECT_EQ(picks, 0);
    me().held_tool = TOOL_BLOCK;
    release(ACTION_COLOR_SAMPLE);
    EXPECT_EQ(picks, 1);
    // Also keeps later cases from calling this one's hook, as SetUp does not reset it.
    gamekeys_color_pick = nullptr;
    release(ACTION_COLOR_SAMPLE); // without a pick the key does nothing
    EXPECT_EQ(picks, 1);
}

} // namespace
