/*
 * Runs the in-game screen: it takes mouse input for the local player and draws the 3D models that
 * lie over the world. The Hud table at the end binds these functions to the screen, and entering
 * it resets chat and captures the cursor. Button events go on to the digging, weapon, block and
 * camera code, depending on the camera mode and held tool. Each frame the draw function sets up an
 * overlay projection, then picks models from the menu state, the local player's slot and the game
 * mode. The helpers share matrix_model, so each one starts from identity.
 */
#include "ui/hud_game.h"

#include "options/config.h"
#include "options/window_handle.h"
#include "game/camera.h"
#include "game/gamestate.h"
#include "game/player.h"
#include "ui/chat.h"
#include "game/tools.h"
#include "game/building.h"
#include "game/digging.h"
#include "game/weapons.h"
#include "net/maptransfer.h"
#include "net/network.h"
#include "render/kv6.h"
#include "render/matrix.h"
#include "render/playerdraw.h"
#include "render/scene.h"
#include "ui/gamekeys.h"
#include "ui/hud.h"
#include "ui/hud_game_overlay.h"
#include "ui/hud_overlay.h"

#include <GL/glew.h>
#include <GLFW/glfw3.h>
#include <cstring>

namespace {

// The mouse position is forgotten after the cursor mode changes, so the first movement on this
// screen is not measured from where the pointer stood before.
void game_enter() {
    chat_mode = 0;
    quit_question = false;
    if (main_window && main_window->impl) glfwSetInputMode(main_window->impl, GLFW_CURSOR, GLFW_CURSOR_DISABLED);
    camera_mouse_forget();
}

void game_on_cursor(double x, double y) { camera_mouse(x, y); }

// The id is an index into players, so this must hold before the array is read; a negative or too
// large id means there is no local player.
bool local_slot_valid() {
    return local_player_id >= 0 && local_player_id < PLAYERS_MAX;
}

// An action of 0 is a press and anything else a release. Without a valid local slot p stays null:
// tool actions are then skipped, but the following cameras still respond.
void game_on_button(double, double, int button, int action, int) {
    const bool press = action == 0;
    const float now = gamestate_now();
    Player* p = local_player_id >= 0 && local_player_id < PLAYERS_MAX ? &players[local_player_id] : nullptr;
    const bool first_person = p && camera_mode == CAMERA_FIRST_PERSON;
    const bool following = camera_mode == CAMERA_SPECTATOR || camera_mode == CAMERA_FOLLOW;
    if (button == 0) {
        // The grenade's own code decides whether it is ready: a press while it is still coming up
        // is kept there and pulls the pin once it is, so it must reach it.
        if (first_person && p->held_tool == TOOL_GRENADE && local_grenades > 0) {
            // The argument is true on release and false on press. A press carries on below, so it
            // also gets the latch, digging and primary_time handling.
            weapons_grenade_throw(!press);
            if (!press) return;
        }
        if (!press) return;
        if (first_person) player_latch_press();
        if (first_person) digging_primary_press();
        if (p) p->primary_time = now;
        if (first_person && p->held_tool == TOOL_GUN) weapons_primary_press();
        if (following) camera_next_teammate(-1);
    } else if (button == 1) {
        if (press && camera_mode == CAMERA_FOLLOW) camera_follow_nearest();
    } else if (button == 2) {
        if (!press) {
            // Release ends a block drag whatever tool is held by then, so switching tools midway
            // cannot leave the drag running.
            block_drag_release();
            return;
        }
        if (p && p->held_tool == TOOL_GUN) weapons_aim_press(options.hold_down_sights != 0);
        if (first_person && p->held_tool == TOOL_BLOCK)
            block_drag_press();
        else
            block_drag_active = false;
        if (p) p->secondary_time = now;
        if (following) camera_next_teammate(1);
    }
}

// Moves a model so that its middle, not its pivot, sits at the current origin.
void centre_model(const Kv6Model& m) {
    // The file's z axis goes to the y axis here. With xsiz 10 and xpiv 3 the shift is 3 - 5 = -2
    // voxels times the scale. Call it after the rotation, so the model spins about its middle.
    matrix_translate(matrix_model, (m.xpiv - (float)m.xsiz * 0.5f) * m.scale,
                     (m.zpiv - (float)m.zsiz * 0.5f) * m.scale, (m.ypiv - (float)m.ysiz * 0.5f) * m.scale);
}

// Any weapon other than 1 or 2 gives the semi, so the result is never null.
Kv6Model* gun_model(int weapon) {
    return weapon == 1 ? &model_smg : weapon == 2 ? &model_shotgun : &model_semi;
}

// p must not be null. tool_bar_slots fills at most the four entries of slots and returns how many
// to draw.
void tool_bar_render(const Player* p, int team) {
    ToolBarSlot slots[4];
    const int n =
        tool_bar_slots(p->held_tool, local_blocks, local_ammo + local_ammo_reserve, local_grenades, slots);
    const float now = gamestate_now();
    for (int i = 0; i < n; i++) {
        Kv6Model* m = slots[i].tool == TOOL_SPADE   ? &model_spade
                      : slots[i].tool == TOOL_BLOCK ? &model_block
                      : slots[i].tool == TOOL_GUN   ? gun_model(p->weapon)
                                                    : &model_grenade;
        if (m == &model_block) {
            // model_block is one shared model, so its colour is set from the player's 0-255 bytes
            // right before it is drawn; 255 becomes 1.0.
            model_block.red = (float)p->block_color[0] / 255.0f;
            model_block.green = (float)p->block_color[1] / 255.0f;
            model_block.blue = (float)p->block_color[2] / 255.0f;
        }
        matrix_identity(matrix_model);
        matrix_translate(matrix_model, slots[i].x, slots[i].y, -6.0f);
        matrix_scale(matrix_model, slots[i].scale, slots[i].scale, slots[i].scale);
        matrix_rotate(matrix_model, now * 57.4f, 0.0f, 1.0f, 0.0f);
        centre_model(*m);
        matrix_upload();
        kv6_render(m, team);
    }
}

void team_selection_render() {
    static const float place[2][2] = {{-1.4f, -67.5f}, {1.4f, -112.5f}};
    for (int team = 0; team < 2; team++) {
        // A throwaway player, zeroed and then filled in, stands in for a real slot, so the menu
        // works before anyone has joined and changes nothing in players.
        Player model = {};
        model.team = (uint8_t)team;
        model.alive = 1;
        model.connected = 1;
        model.held_tool = TOOL_GUN;
        model.orientation = model.orientation_smoothed = Vec3{1.0f, 0.0f, 0.0f};
        // Times of -10 lie well before a clock that starts at zero, so no raise, dig or shot
        // counts as recent.
        model.tool_raise_time = -10.0f;
        model.spade_use_time = -10.0f;
        model.gun_shoot_time = -10.0f;
        model.step_time = gamestate_now();
        matrix_identity(matrix_model);
        matrix_translate(matrix_model, place[team][0], -2.0f, -3.0f);
        matrix_rotate(matrix_model, place[team][1], 0.0f, 1.0f, 0.0f);
        player_render(&model, -1);
    }
}

void weapon_selection_render(int team) {
    Kv6Model* guns[3] = {&model_semi, &model_smg, &model_shotgun};
    const float now = gamestate_now();
    for (int k = 0; k < 3; k++) {
        matrix_identity(matrix_model);
        // The x positions come out as -1.5, 0 and 1.5, in the order of guns.
        matrix_translate(matrix_model, -1.5f + 1.5f * (float)k, -1.25f, -3.25f);
        matrix_rotate(matrix_model, now * 90.0f, 0.0f, 1.0f, 0.0f);
        centre_model(*guns[k]);
        matrix_upload();
        kv6_render(guns[k], team);
    }
}

// Team 2 stands for neither side. The model stays null, and nothing is drawn, unless the player is
// near a territory or carries the enemy intel.
void objective_indicator_render(const Player* p) {
    Kv6Model* model = nullptr;
    int team = 2;
    if (game_mode == 1) {
        const int n = tc.count < 16 ? tc.count : 16;
        for (int i = 0; i < n; i++) {
            // Territory z counts downwards from 64 while the player's y counts upwards, so z 40
            // becomes height 24.
            const float dx = tc.territory[i].x - p->position.x, dz = tc.territory[i].y - p->position.z,
                        dy = (64.0f - tc.territory[i].z) - p->position.y;
            // Compares squared distance, so 400 means within 20 units. The first match in the list
            // wins, even if a later one is closer.
            if (dx * dx + dy * dy + dz * dz <= 400.0f) {
                model = &model_cp;
                team = tc.territory[i].team > 2 ? 2 : tc.territory[i].team;
                break;
            }
        }
    } else if (p->team < 2) {
        const int enemy = 1 - p->team;
        // The shift binds before the &, so this tests the bit numbered enemy: for a player of team
        // 0 that is bit 1, value 2. With the bit set, the first intel byte is compared with the
        // local player id.
        if ((ctf.intel_flags >> enemy & 1) && ctf.intel[enemy][0] == (uint8_t)local_player_id) {
            model = &model_intel;
            team = enemy;
        }
    }
    if (!model) return;
    matrix_identity(matrix_model);
    matrix_translate(matrix_model, 0.0f, -((float)model->zsiz * 0.5f + model->zpiv) * model->scale, -10.0f);
    matrix_rotate(matrix_model, gamestate_now() * 90.0f, 0.0f, 1.0f, 0.0f);
    matrix_upload();
    // Moves the picture instead of the model, keeping the full size so proportions hold. At
    // 1000x500 the offset is -400, 100, which puts the screen centre at 100, 350. The full
    // viewport must be restored afterwards.
    glViewport((int)(-0.4f * (float)options.xres), (int)(0.2f * (float)options.yres), options.xres,
               options.yres);
    kv6_render(model, team);
    glViewport(0, 0, options.xres, options.yres);
}

// The 3D overlay over the world: tool bar, the selection menus' models, the objective indicator.
void game_draw_world() {
    weapons_aim_update(options.render_distance);
    const Player* p = local_slot_valid() ? &players[local_player_id] : nullptr;
    // The world draws the local view model on the next frame when this screen asks for it.
    hud_game.draws_first_person =
        p && p->team != TEAM_SPECTATOR && (select_menu == 0 || camera_mode != CAMERA_FIRST_PERSON);
    scene_draws_first_person = hud_game.draws_first_person;

    matrix_setup_overlay3d(options.xres, options.yres);
    // Drops the world's depth values, so nearby walls cannot hide the overlay models; colours are
    // kept.
    glClear(GL_DEPTH_BUFFER_BIT);
    if (p && p->connected && camera_mode == CAMERA_FIRST_PERSON && tool_bar_shown(gamestate_now()) &&
        !scene_map_loading())
        tool_bar_render(p, p->team);
    // No team models while the server has named no teams yet.
    const bool waiting = network_connected && map_transfer_waiting();
    if (select_menu == 1 && !waiting) team_selection_render();
    if (select_menu == 2 && !waiting) {
        // A player already on team 0 or 1 sees that team's colours; otherwise the team picked in
        // the menu is used.
        const int team = p && p->team < 2 ? p->team : select_team;
        weapon_selection_render(team);
    }
    if (p && p->connected && p->alive && !scene_map_loading()) objective_indicator_render(p);
    // Leaves no model transform or narrowed depth range behind for whatever draws next.
    matrix_identity(matrix_model);
    glDepthRange(0.0, 1.0);
}

} // namespace

// The entries are positional, so their order must match the fields of Hud. draws_first_person is
// rewritten each frame by game_draw_world.
Hud hud_game = {
    game_enter, game_draw_world, hud_game_draw_overlay, gamekeys_on_key, game_on_cursor, game_on_button, tools_on_scroll, nullptr, nullptr,
    true, false, nullptr,
};
