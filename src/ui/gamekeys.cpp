/*
 * Turns key events into chat editing, menu choices, packets and changes of the shared game state.
 * An event passes a fixed series of gates in gamekeys_on_key: replay keys first, then an open chat
 * line, which takes everything, and past that point only releases count. The globals chat_mode,
 * quit_question and select_menu say which of these is up, and the order of the tests decides who
 * gets a key that has several uses. Joining runs through menu_key: the team choice is stored in
 * select_team, and the weapon choice then sends both with send_join.
 */
#include "ui/gamekeys.h"

#include "options/config.h"
#include "options/input.h"
#include "options/window_handle.h"
#include "base/log.h"
#include "game/camera.h"
#include "game/gamestate.h"
#include "game/palette.h"
#include "game/player.h"
#include "game/tools.h"
#include "net/maptransfer.h"
#include "net/network.h"
#include "net/packets.h"
#include "net/replay.h"
#include "render/font.h"
#include "sound/sound.h"
#include "ui/chat.h"
#include "ui/hud.h"
#include "ui/hud_game.h"
#include "ui/hud_browser.h"
#include "ui/hud_settings.h"

#include <GLFW/glfw3.h>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// GLFW owns the returned string and may replace it at the next clipboard call, so it is to be used
// at once and not freed. GLFW allows this call on the main thread only.
const char* window_clipboard() {
    if (!main_window || !main_window->impl) return nullptr;
    return glfwGetClipboardString(main_window->impl);
}

// Null while local_player_id lies outside the player array; callers test for it before they touch
// the record.
Player* local_player() {
    if (local_player_id < 0 || local_player_id >= PLAYERS_MAX) return nullptr;
    return &players[local_player_id];
}

uint8_t own_id() {
    return (uint8_t)local_player_id;
}

// The question needs a visible pointer; the game needs it captured for mouse look.
void cursor_capture(bool capture) {
    GLFWwindow* w = main_window ? main_window->impl : nullptr;
    if (!w) return;
    int mode = glfwGetInputMode(w, GLFW_CURSOR);
    // The current mode is compared first, so asking for capture twice changes nothing and
    // camera_mouse_forget runs only on a real switch.
    if (capture && mode == GLFW_CURSOR_NORMAL) {
        glfwSetInputMode(w, GLFW_CURSOR, GLFW_CURSOR_DISABLED);
        camera_mouse_forget();
    }
    if (!capture && mode == GLFW_CURSOR_DISABLED) glfwSetInputMode(w, GLFW_CURSOR, GLFW_CURSOR_NORMAL);
}

void send_chat() {
    const char* text = chat_input();
    if (!text[0]) return;
    PacketChat chat{};
    chat.player_id = own_id();
    // Mode 2, the own-team line, goes out as type 1; the other open mode goes out as type 0.
    chat.chat_type = chat_mode == 2 ? 1 : 0;
    snprintf(chat.text, sizeof chat.text, "%s", text);
    uint8_t payload[3 + PACKET_CHAT_CHARS];
    int length = packet_encode_Chat(chat, payload, sizeof payload);
    if (length > 0) network_send(PACKET_CHAT, payload, length);
}

// Every event while the line is open ends here, so no game key acts while typing.
void chat_key(int action, int glfw_action, int ctrl) {
    // Completion waits for the release and returns on its own, so its press and repeats fall
    // through to the tests below, where they match nothing.
    if (action == ACTION_VIEW_SCORE && glfw_action == GLFW_RELEASE) {
        chat_input_complete();
        return;
    }
    // Repeats and the release act, the press does not: a tap on erase removes one character, and a
    // hold with five repeats removes six.
    if (glfw_action == GLFW_PRESS) return;
    if (action == ACTION_PASTE && ctrl) {
        const char* clip = gamekeys_clipboard ? gamekeys_clipboard() : nullptr;
        if (clip) chat_input_append(clip);
    } else if (action == ACTION_ENTER) {
        // Sent before the mode is cleared, because send_chat reads chat_mode to pick the message
        // type.
        send_chat();
        chat_mode = 0;
    } else if (action == ACTION_QUIT_GAME) {
        // Closes the line without sending. The text stays in the buffer until chat_open overwrites
        // it.
        chat_mode = 0;
    } else if (action == ACTION_ERASE) {
        chat_input_erase();
    }
}

void offline_key(int action) {
    Player* me = local_player();
    switch (action) {
    case ACTION_CAMERA_0:
    case ACTION_CAMERA_1:
    case ACTION_CAMERA_2:
    case ACTION_CAMERA_3:
        // Relies on the four camera actions having consecutive ids, in the order of the camera
        // modes 0 to 3.
        camera_mode = action - ACTION_CAMERA_0;
        break;
    case ACTION_SNEAK:
        log_debug("%f,%f,%f,%f,%f", camera_position.x, camera_position.y, camera_position.z, camera_rot_y,
                  camera_rot_x);
        // The same spot where browser_join puts the player after opening a map file.
        if (me) me->position = Vec3{256.0f, 63.0f, 256.0f};
        break;
    case ACTION_CROUCH:
        if (me) me->alive = !me->alive;
        break;
    default:
        break;
    }
}

void volume_step(int direction) {
    int v = options.volume;
    // Limits the value before stepping, so the ends hold: 10 up gives 9 + 1 = 10, 0 down gives 1 -
    // 1 = 0, and 7 up gives 8.
    v = direction > 0 ? (v < 9 ? v : 9) + 1 : (v > 1 ? v : 1) - 1;
    options.volume = v;
    if (sound_enabled) sound_set_volume(v);
    // Kept for the next start, as the settings screen keeps it; a file that cannot be written is
    // said in the same line.
    char message[192];
    // Cleared first so that an older error is not reported as the cause; if it is still 0 after a
    // failed write, the message says "write failed".
    errno = 0;
    if (config_write_to(settings_config_path))
        snprintf(message, sizeof message, "Volume: %i", v);
    else
        snprintf(message, sizeof message, "Volume: %i (not saved: %s: %s)", v, settings_config_path,
                 errno ? strerror(errno) : "write failed");
    chat_add_system(message);
}

// Enters the game with team and weapon in one message. After the join, changes go through
// send_team_change and send_weapon_change instead.
void send_join(uint8_t team, uint8_t weapon) {
    const Player* me = local_player();
    PacketPlayerInfo info{};
    info.player_id = own_id();
    info.team = team;
    info.weapon = weapon;
    info.held_tool = TOOL_GUN;
    info.score = 0;
    // The bytes are taken in reverse order from block_color, while network_send_block_color below
    // gets the array as it is. Without a local player the colour stays zero.
    if (me) info.color = PacketColor{me->block_color[2], me->block_color[1], me->block_color[0]};
    // The settings keep the name as UTF-8; the wire carries one byte per character.
    char name[sizeof options.name + 1];
    // The precision stops the read at the end of options.name even when the field is full and has
    // no terminator; the extra byte in name holds the terminator then.
    snprintf(name, sizeof name, "%.*s", (int)strnlen(options.name, sizeof options.name), options.name);
    font_utf8_to_latin1(name, info.name, sizeof info.name);
    uint8_t payload[12 + PACKET_NAME_CHARS];
    int length = packet_encode_PlayerInfo(info, payload, sizeof payload);
    if (length > 0) network_send(PACKET_PLAYER_INFO, payload, length);
    // The colour in the join message is not the one servers build with: that one comes only from
    // a block-colour message.
    if (me) network_send_block_color(own_id(), me->block_color);
}

void send_team_change(uint8_t team) {
    uint8_t payload[4];
    int length = packet_encode_TeamChange(PacketTeamChange{own_id(), team}, payload, sizeof payload);
    if (length > 0) network_send(PACKET_TEAM_CHANGE, payload, length);
}

void send_weapon_change(uint8_t weapon) {
    uint8_t payload[4];
    int length = packet_encode_ChangeWeapon(PacketChangeWeapon{own_id(), weapon}, payload, sizeof payload);
    if (length > 0) network_send(PACKET_CHANGE_WEAPON, payload, length);
}

// The team and weapon menus. True when the key was used up here; ESCAPE that did not close a menu
// is left for the leave-game question.
bool menu_key(int action) {
    // select_menu is 0 for no menu, 1 for the team menu and 2 for the weapon menu. A menu opens
    // only from 0, so one never replaces the other through these two keys.
    if (select_menu == 0) {
        if (action == ACTION_CHANGE_TEAM) {
            select_menu = 1;
            return true;
        }
        if (action == ACTION_CHANGE_WEAPON) {
            select_menu = 2;
            return true;
        }
        return false;
    }
    if (action >= ACTION_MENU_1 && action <= ACTION_MENU_3) {
        int choice = action - ACTION_MENU_1;
        // Without a connection there is nobody to tell, so a choice just closes the menu.
        if (!network_connected) {
            select_menu = 0;
        } else if (select_menu == 1) {
            // Choices 0 and 1 are the team numbers themselves; the third key gives 2, which is
            // turned into TEAM_SPECTATOR.
            uint8_t team = choice == 2 ? TEAM_SPECTATOR : (uint8_t)choice;
            if (network_joined) {
                send_team_change(team);
                select_menu = 0;
            } else {
                // Nothing is sent yet for a playing team: the join message also needs a weapon, so
                // the weapon menu follows and send_join picks the team up from here. A spectator
                // needs no weapon and joins at once.
                select_team = team;
                if (team == TEAM_SPECTATOR) {
                    send_join(TEAM_SPECTATOR, 0);
                    select_menu = 0;
                } else {
                    select_menu = 2;
                }
            }
        } else if (select_menu == 2) {
            if (network_joined)
                send_weapon_change((uint8_t)choice);
            else
                send_join(select_team, (uint8_t)choice);
            select_menu = 0;
        }
        return true;
    }
    // A menu is closed by the key that opened it or by Escape; the key of the other menu is not
    // taken.
    bool own_key = (select_menu == 1 && action == ACTION_CHANGE_TEAM) ||
                   (select_menu == 2 && action == ACTION_CHANGE_WEAPON);
    if (own_key || action == ACTION_QUIT_GAME) {
        // Before the join the menus are the way into the game and stay up.
        if (network_joined || !network_connected) {
            select_menu = 0;
            return true;
        }
    }
    return false;
}

} // namespace

bool gamekeys_replay_key(int glfw_action, int key) {
    // Repeats are turned down too, so holding Right skips 10 seconds once.
    if (!replay_active() || glfw_action != GLFW_PRESS) return false;
    switch (key) {
    case GLFW_KEY_P:
        replay_toggle_pause();
        return true;
    case GLFW_KEY_UP:
        replay_change_speed(1);
        return true;
    case GLFW_KEY_DOWN:
        replay_change_speed(-1);
        return true;
    case GLFW_KEY_RIGHT:
        replay_skip(10.0);
        return true;
    case GLFW_KEY_LEFT:
        replay_skip(-10.0);
        return true;
    case GLFW_KEY_PAGE_UP:
        replay_skip(60.0);
        return true;
    case GLFW_KEY_PAGE_DOWN:
        replay_skip(-60.0);
        return true;
    case GLFW_KEY_HOME:
        replay_seek(0.0);
        return true;
    default:
        return false;
    }
}

const char* (*gamekeys_clipboard)() = window_clipboard;
void (*gamekeys_color_pick)() = nullptr;

void gamekeys_on_key(int action, int glfw_action, int ctrl, int key) {
    // Left out while typing or while the question is up, so that a typed "p" does not pause the
    // replay.
    if (chat_mode == 0 && !quit_question && gamekeys_replay_key(glfw_action, key)) return;
    // Must come before the release test below, since chat_key also acts on repeats.
    if (chat_mode != 0) {
        chat_key(action, glfw_action, ctrl);
        return;
    }
    if (glfw_action != GLFW_RELEASE) return;
    // Waiting for a server that has sent nothing yet: Escape is the Cancel of that screen.
    if (action == ACTION_QUIT_GAME && network_connected && map_transfer_waiting()) {
        log_info("Waiting for %s cancelled", network_server_address());
        network_disconnect();
        quit_question = false;
        hud_switch(&hud_browser);
        return;
    }
    Player* me = local_player();
    const int held = me ? me->held_tool : -1;
    const bool first_person = camera_mode == CAMERA_FIRST_PERSON;

    if (!network_connected) offline_key(action);

    if (action == ACTION_LAST_TOOL) tool_last();

    if (action == ACTION_VOLUME_UP) volume_step(1);
    if (action == ACTION_VOLUME_DOWN) volume_step(-1);

    if (action == ACTION_CHAT_COMMAND) chat_open(1, "/");
    if (action == ACTION_CHAT_GLOBAL) chat_open(1, "");

    if (action == ACTION_NO && quit_question) {
        quit_question = false;
        cursor_capture(true);
    }

    if (action == ACTION_YES) {
        // The same key has two uses: with the question up it leaves the game, otherwise it opens
        // the own-team line. The return keeps the rest of this handler from acting once the screen
        // has changed.
        if (quit_question) {
            hud_switch(&hud_browser);
            return;
        }
        chat_open(2, "");
    }

    if (action >= ACTION_COLOR_UP && action <= ACTION_COLOR_RIGHT && first_person && held == TOOL_BLOCK)
        palette_step(action);

    if (action == ACTION_RELOAD && first_person && held == TOOL_GUN) weapon_reload_start();

    if (action >= ACTION_TOOL_SPADE && action <= ACTION_TOOL_GRENADE && first_person)
        tool_select(action - ACTION_TOOL_SPADE);

    // Asked before the Escape test, so that an Escape which closed a menu does not also raise the
    // question.
    bool menu_used = menu_key(action);

    if (action == ACTION_QUIT_GAME && !menu_used) {
        // A second Escape takes the question back, and the pointer follows: free while it is up,
        // captured again afterwards.
        quit_question = !quit_question;
        cursor_capture(!quit_question);
    }

    if (action == ACTION_COLOR_SAMPLE && held == TOOL_BLOCK && gamekeys_color_pick) gamekeys_color_pick();

    if (action == ACTION_SNEAK && (camera_mode == CAMERA_SPECTATOR || camera_mode == CAMERA_FOLLOW))
        camera_follow = !camera_follow;
}
