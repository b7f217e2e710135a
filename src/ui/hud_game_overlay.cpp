// The in-game screen's 2D overlay: window pixels, origin bottom-left, sizes in u = H / 600.
#include "ui/hud_game_overlay.h"

#include "options/config.h"
#include "options/input.h"
#include "game/camera.h"
#include "game/effects.h"
#include "game/gamestate.h"
#include "game/palette.h"
#include "game/player.h"
#include "game/weapons.h"
#include "net/maptransfer.h"
#include "net/network.h"
#include "render/font.h"
#include "render/texture.h"
#include "sound/sound.h"
#include "ui/chat.h"
#include "ui/hud_overlay.h"

#include <GL/glew.h>
#include <cmath>
#include <cstdio>
#include <cstring>

int (*hud_frame_rate)() = nullptr;

namespace {

float W, H, u;

void color3(float r, float g, float b) { glColor4f(r, g, b, 1.0f); }
void color_team(int team) {
    if (team < 0 || team > 1) {
        color3(1.0f, 1.0f, 1.0f);
        return;
    }
    glColor4ub(teams[team].color[0], teams[team].color[1], teams[team].color[2], 255);
}
void color_packed(uint32_t c) { glColor4ub(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF, 255); }

void text(float x, float y, float size, const char* s) {
    font_render(x, y, size, s);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
}
void text_centred(float x, float y, float size, const char* s) { text(x - font_length(s, size) / 2.0f, y, size, s); }
void text_right(float x, float y, float size, const char* s) { text(x - font_length(s, size), y, size, s); }

void rect(float x, float y, float w, float h) {
    glDisable(GL_TEXTURE_2D);
    glEnable(GL_BLEND);
    texture_draw_empty(x, y, w, h);
}

void image(const Texture* t, float x, float y, float w, float h) {
    texture_draw(t, x, y, w, h);
    glEnable(GL_BLEND);
}

const Player* local_player() {
    return local_player_id >= 0 && local_player_id < PLAYERS_MAX ? &players[local_player_id] : nullptr;
}

// The last 40 seconds of traffic: bytes out + in (blue, with the incoming part green over it) and
// the round-trip time (red), oldest on the left, framed by a one-pixel border that is white while a
// map arrives.
void traffic_graph() {
    const float ux = W / 800.0f;
    const float left = 8.0f * ux, base = 220.0f * u;
    // The inner square goes into the depth buffer only; the border square then shows only where the
    // depth differs from it.
    GLint depth_func = GL_LESS;
    glGetIntegerv(GL_DEPTH_FUNC, &depth_func);
    const GLboolean depth_was_on = glIsEnabled(GL_DEPTH_TEST);
    glEnable(GL_DEPTH_TEST);
    glDepthMask(GL_TRUE);
    glDepthFunc(GL_ALWAYS);
    glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
    rect(left, 380.0f * u, 160.0f * u, 160.0f * u);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glDepthFunc(GL_NOTEQUAL);
    if (map_transfer_active())
        color3(1.0f, 1.0f, 1.0f);
    else
        color3(0.0f, 0.0f, 0.0f);
    rect(7.0f * ux, 381.0f * u, 162.0f * u, 162.0f * u);
    glDepthFunc((GLenum)depth_func);
    if (!depth_was_on) glDisable(GL_DEPTH_TEST);

    HudTrafficBar bars[NET_STATS_SAMPLES];
    hud_traffic_bars(net_stats, NET_STATS_SAMPLES, bars);
    for (int i = 0; i < NET_STATS_SAMPLES; i++) {
        const float x = left + 4.0f * u * (float)i;
        color3(0.0f, 0.0f, 1.0f);
        rect(x, base + bars[i].total * u, 4.0f * u, bars[i].total * u);
        color3(0.0f, 1.0f, 0.0f);
        rect(x, base + bars[i].in * u, 4.0f * u, bars[i].in * u);
        color3(1.0f, 0.0f, 0.0f);
        rect(x, base + bars[i].ping * u, 4.0f * u, bars[i].ping * u);
    }
    // Sample 0 is the second in progress; the labels show the last complete one.
    char s[48];
    font_type = 1;
    color3(0.0f, 1.0f, 0.0f);
    snprintf(s, sizeof s, "in: %i b/s", net_stats[1].bytes_in);
    text(left, 212.0f * u, 8.0f * u, s);
    // A map's download reaches seven digits: the out label then moves right of the in label
    // instead of running into it.
    float out_x = left + 80.0f * u;
    const float in_end = left + font_length(s, 8.0f * u) + font_length(" ", 8.0f * u);
    if (in_end > out_x) out_x = in_end;
    color3(0.0f, 0.0f, 1.0f);
    snprintf(s, sizeof s, "out: %i b/s", net_stats[1].bytes_out);
    text(out_x, 212.0f * u, 8.0f * u, s);
    color3(1.0f, 0.0f, 0.0f);
    snprintf(s, sizeof s, "ping: %i", net_stats[1].rtt_ms);
    text(left, 202.0f * u, 8.0f * u, s);
    font_type = 0;
}

void frame_counter() {
    if (!options.show_fps) return;
    char s[32];
    color3(1.0f, 1.0f, 1.0f);
    font_type = 0;
    snprintf(s, sizeof s, "%ims", network_connected ? net_stats[0].rtt_ms : 0);
    text(11.0f * u, 0.33f * H, 20.0f * u, s);
    snprintf(s, sizeof s, "%i", hud_frame_rate ? hud_frame_rate() : 0);
    text(11.0f * u, 0.33f * H - 20.0f * u, 20.0f * u, s);
}

void loading_screen() {
    color3(1.0f, 1.0f, 1.0f);
    const float sh = 0.7f * H, sw = sh * 4.0f / 3.0f;
    image(&texture_splash, (W - sw) / 2.0f, 560.0f * u, sw, sh);
    const HudLoading l = hud_loading(map_transfer_bytes_received(), map_transfer_bytes_total());
    const float left = (W - 440.0f * u) / 2.0f;
    glColor4ub(68, 68, 68, 255);
    rect(left + 440.0f * u * l.progress, 0.25f * H, 440.0f * u * (1.0f - l.progress), 20.0f * u);
    glColor4ub(255, 255, 50, 255);
    rect(left, 0.25f * H, 440.0f * u * l.progress, 20.0f * u);
    char s[64];
    snprintf(s, sizeof s, "Loading Map %iKB/%iKB", l.received_kb, l.total_kb);
    glColor4ub(69, 69, 69, 255);
    font_type = 0;
    text_centred(W / 2.0f, 130.0f * u, 27.0f * u, s);
    glColor4ub(255, 255, 50, 255);
    font_type = 1;
    text(0.0f, 8.0f * u, 8.0f * u, "Cobblefort - a voxel shooter");
    font_type = 0;
}

void selection_menus() {
    char s[64];
    color3(1.0f, 0.0f, 0.0f);
    if (select_menu == 1) {
        snprintf(s, sizeof s, "Press 1 to join %s", teams[0].name);
        text_centred(W / 4.0f, 61.0f * u, 18.0f * u, s);
        snprintf(s, sizeof s, "Press 2 to join %s", teams[1].name);
        text_centred(3.0f * W / 4.0f, 61.0f * u, 18.0f * u, s);
        text_centred(W / 2.0f, 61.0f * u, 18.0f * u, "Press 3 to spectate");
    } else if (select_menu == 2) {
        text_centred(W / 4.0f, 61.0f * u, 18.0f * u, "Press 1 to select");
        text_centred(W / 2.0f, 61.0f * u, 18.0f * u, "Press 2 to select");
        text_centred(3.0f * W / 4.0f, 61.0f * u, 18.0f * u, "Press 3 to select");
    }
}

void scoreboard() {
    char s[64];
    if (network_connected && network_joined) {
        color3(1.0f, 0.0f, 0.0f);
        font_type = 1;
        snprintf(s, sizeof s, "PING: %ims", net_stats[0].rtt_ms);
        text_centred(W / 2.0f, 0.92f * H, 8.0f * u, s);
        font_type = 0;
    }
    const float centre[3] = {W / 4.0f, W / 2.0f, 3.0f * W / 4.0f};
    for (int k = 0; k < 2; k++) {
        int a, b;
        if (game_mode == 1) {
            a = 0;
            b = tc.count < 16 ? tc.count : 16;
            for (int i = 0; i < b; i++)
                if (tc.territory[i].team == k) a++;
        } else {
            a = ctf.score[k];
            b = ctf.capture_limit;
        }
        snprintf(s, sizeof s, "%i-%i", a, b);
        color_team(k);
        const float c = centre[k == 0 ? 0 : 2];
        const float left = c - font_length(s, 53.0f * u) / 2.0f;
        text(left, 487.0f * u, 53.0f * u, s);
        text_right(left, 460.0f * u, 18.0f * u, teams[k].name);
    }
    int order[PLAYERS_MAX];
    const int n = hud_score_order(players, PLAYERS_MAX, order);
    int rows[3] = {0, 0, 0};
    for (int i = 0; i < n; i++) {
        const Player& p = players[order[i]];
        const int col = hud_score_column(p.team);
        const float c = centre[col], y = (427.0f - 18.0f * (float)rows[col]++) * u;
        if (order[i] == local_player_id)
            color3(1.0f, 1.0f, 0.0f);
        else if (p.alive)
            color3(1.0f, 1.0f, 1.0f);
        else
            color3(0.6f, 0.6f, 0.6f);
        const float name_left = c - font_length(p.name, 18.0f * u);
        text(name_left, y, 18.0f * u, p.name);
        snprintf(s, sizeof s, "#%i", order[i]);
        text(c + 8.82f * u, y, 18.0f * u, s);
        if (col != 1) {
            snprintf(s, sizeof s, "%i", p.score);
            text(c + 44.1f * u, y, 18.0f * u, s);
        }
        if (game_mode == 0 && p.team < 2) {
            const int enemy = 1 - p.team;
            if ((ctf.intel_flags >> enemy & 1) && ctf.intel[enemy][0] == (uint8_t)order[i])
                image(&texture_intel, name_left - 27.0f * u, y, 18.0f * u, 18.0f * u);
        }
    }
}

const Texture* sight_image(int weapon) {
    return weapon == 1 ? &texture_smg : weapon == 2 ? &texture_shotgun : &texture_semi;
}

// Looking down the sights: the weapon's sight image over the middle, grown for a moment after a
// shot, its outermost pixel columns stretched over the strips left and right of it. Otherwise the
// 16 x 16 crosshair.
void sight_or_crosshair(const Player* p, bool local) {
    color3(1.0f, 1.0f, 1.0f);
    const bool aiming = p->held_tool == TOOL_GUN && (p->input_buttons & PLAYER_BUTTON_SECONDARY) && p->alive &&
                        !(p->input_keys & PLAYER_KEY_SPRINT);
    const Texture* t = sight_image(p->weapon);
    const float shot = local ? weapons_last_shot_time : p->gun_shoot_time;
    HudRect r;
    if (aiming && t->texture_id &&
        hud_sight_rect(W, H, t->width, t->height, hud_sight_scale(p->weapon, gamestate_now() - shot), &r)) {
        image(t, r.x, r.y, r.w, r.h);
        if (r.x > 0.0f) {
            const float half_texel = 0.5f / (float)t->width;
            texture_draw_sector(t, 0.0f, r.y, r.x, r.h, half_texel, 0.0f, 0.0f, 1.0f);
            texture_draw_sector(t, r.x + r.w, r.y, W - (r.x + r.w), r.h, 1.0f - half_texel, 0.0f, 0.0f, 1.0f);
            glEnable(GL_BLEND);
        }
        return;
    }
    image(&texture_target, W / 2.0f - 8.0f, H / 2.0f + 8.0f, 16.0f, 16.0f);
}

void damage_indicator_draw(const Player* p) {
    if (gamestate_now() - damage_indicator.time > 0.5f) return;
    const float yaw = atan2f(p->orientation.z, p->orientation.x);
    const float towards = atan2f(camera_position.z - damage_indicator.source_z,
                                 camera_position.x - damage_indicator.source_x);
    color3(1.0f, 1.0f, 1.0f);
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, texture_indicator.texture_id);
    glEnable(GL_BLEND);
    texture_draw_rotated(W / 2.0f, H / 2.0f, 200.0f, 200.0f, yaw - towards + 3.1415f);
    glBindTexture(GL_TEXTURE_2D, 0);
    glDisable(GL_TEXTURE_2D);
}

const Texture* ammo_icon(int weapon) {
    return weapon == 1 ? &texture_smgammo : weapon == 2 ? &texture_shotgunammo : &texture_semiammo;
}

void counters(const Player* p, bool local) {
    char s[32];
    int hp = local ? local_hp : (p->alive ? 100 : 0);
    if (!p->alive) hp = 0;
    if (hp > 30)
        color3(1.0f, 1.0f, 1.0f);
    else
        color3(1.0f, 0.0f, 0.0f);
    snprintf(s, sizeof s, "%i", hp);
    text_right(W / 2.0f, 53.0f * u, 53.0f * u, s);
    color3(1.0f, 1.0f, 1.0f);
    image(&texture_health, W / 2.0f, 44.0f * u, 32.0f * u, 32.0f * u);

    const float icon = 32.0f * u;
    float right = W;
    const Texture* t = &texture_block;
    bool empty = false;
    switch (p->held_tool) {
    case TOOL_GUN: {
        const int mag = local ? local_ammo : p->ammo, reserve = local ? local_ammo_reserve : p->ammo_reserve;
        snprintf(s, sizeof s, "%i-%i", mag, reserve);
        empty = mag == 0;
        t = ammo_icon(p->weapon);
        break;
    }
    case TOOL_GRENADE:
        snprintf(s, sizeof s, "%i", local ? local_grenades : 3);
        t = &texture_grenade;
        break;
    default:
        snprintf(s, sizeof s, "%i", local ? local_blocks : 50);
        if (p->held_tool == TOOL_BLOCK) right -= 64.0f * u;
        break;
    }
    color3(1.0f, 1.0f, 1.0f);
    image(t, right - icon, icon, icon, icon);
    if (empty)
        color3(1.0f, 0.0f, 0.0f);
    text_right(right - icon, icon, icon, s);

    if (p->held_tool == TOOL_BLOCK) {
        const uint32_t mine = (uint32_t)p->block_color[0] | (uint32_t)p->block_color[1] << 8 |
                              (uint32_t)p->block_color[2] << 16;
        int c = 0, r = 0;
        if (palette_find(mine, &c, &r)) {
            const bool white = (int)(gamestate_now() * 8.0f) % 2 == 0;
            color3(white, white, white);
            rect(W + (8.0f * (float)c - 65.0f) * u, (65.0f - 8.0f * (float)r) * u, 8.0f * u, 8.0f * u);
        }
        color3(1.0f, 1.0f, 1.0f);
        image(&texture_color_palette, W - 64.0f * u, 64.0f * u, 64.0f * u, 64.0f * u);
    }
}

void controls_help() {
    static const char* rows[18][2] = {
        {"Movement", "W S A D"},  {"Fire", "L. Mouse"},  {"Gunsight", "R. Mouse"},      {"Weapons", "1-4/Wheel"},
        {"Reload", "R"},          {"Jump", "Space"},     {"Crouch", "CTRL"},            {"Sneak", "V"},
        {"Sprint", "SHIFT"},      {"View Score", "TAB"}, {"Map", "M"},                  {"Change Team", ","},
        {"Change Weapon", "."},   {"Global Chat", "T"},  {"Team Chat", "Y"},            {"Color Select", "Arrow Keys"},
        {"Grab Color", "E"},      {"Quit", "ESC"},
    };
    color3(1.0f, 1.0f, 1.0f);
    image(&texture_splash, (W - 240.0f * u) / 2.0f, 599.0f * u, 240.0f * u, 180.0f * u);
    color3(1.0f, 1.0f, 0.0f);
    text_centred(W / 2.0f, 420.0f * u, 27.0f * u, "CONTROLS");
    const float blank = font_length(" ", 18.0f * u);
    for (int k = 0; k < 18; k++) {
        const float y = (393.0f - 18.0f * (float)k) * u;
        text_right(W / 2.0f, y, 18.0f * u, rows[k][0]);
        text(W / 2.0f + blank, y, 18.0f * u, rows[k][1]);
    }
}

void spectating() {
    if (camera_follow && camera_follow_id != local_player_id && camera_follow_id >= 0 &&
        camera_follow_id < PLAYERS_MAX && players[camera_follow_id].connected) {
        color_team(players[camera_follow_id].team);
        font_type = 1;
        text_centred(W / 2.0f, 0.25f * H, 8.0f * u, players[camera_follow_id].name);
        font_type = 0;
    }
    color3(1.0f, 1.0f, 0.0f);
    text_centred(W / 2.0f, H, 18.0f * u, "Click to switch players");
}

void death_countdown() {
    int n = 0, beep = -1;
    if (!hud_countdown(&death_record, gamestate_now(), &n, &beep)) return;
    if (beep >= 0) sound_play_local(beep);
    char s[32];
    snprintf(s, sizeof s, "INSERT COIN:%i", n);
    color3(1.0f, 0.0f, 0.0f);
    text_centred(W / 2.0f, (camera_follow ? 106.0f : 53.0f) * u, 53.0f * u, s);
}

void chat_and_feed() {
    const float now = gamestate_now(), size = 8.0f * u;
    const bool typing = chat_mode == 1 || chat_mode == 2;
    font_type = 1;
    if (options.chat_shadow) {
        float widest = typing ? W / 2.0f : 0.0f;
        int oldest = 0;
        for (int k = 1; k <= 6; k++) {
            if (!chat_lines[0][k][0] || !hud_chat_line_visible(chat_time[0][k], now, typing)) continue;
            const float w = font_length(chat_lines[0][k], size);
            if (w > widest) widest = w;
            oldest = k;
        }
        if (oldest > 0 || typing) {
            glColor4f(0.0f, 0.0f, 0.0f, 0.5f);
            rect(3.0f * u, 0.15f * H + (typing ? 26.0f : 6.0f) * u, widest + 16.0f * u,
                 10.0f * u * (float)(oldest + (typing ? 2 : 0)) + 6.0f * u);
        }
    }
    for (int k = 1; k <= 6; k++) {
        if (chat_lines[0][k][0] && hud_chat_line_visible(chat_time[0][k], now, typing)) {
            color_packed(chat_color[0][k]);
            text(11.0f * u, 0.15f * H - 10.0f * u * (float)(k - 1), size, chat_lines[0][k]);
        }
        if (chat_lines[1][k][0] && hud_chat_line_visible(chat_time[1][k], now, false)) {
            color_packed(chat_color[1][k]);
            text(11.0f * u, H - 22.0f * u - 10.0f * u * (float)(k - 1), size, chat_lines[1][k]);
        }
    }
    if (typing) {
        color3(1.0f, 1.0f, 1.0f);
        text(11.0f * u, 0.15f * H + 20.0f * u, size, chat_mode == 1 ? "Global:" : "Team:");
        char line[CHAT_LINE_LENGTH + 2];
        snprintf(line, sizeof line, "%s_", chat_input());
        text(11.0f * u, 0.15f * H + 10.0f * u, size, line);
    }
    font_type = 0;
}

void capture_bar(const Player* p) {
    if (game_mode != 1 || !p) return;
    const CaptureProgress& c = capture_progress;
    if (c.territory >= tc.count || c.territory >= 16) return;
    const TcTerritory& t = tc.territory[c.territory];
    if (t.team == c.team) return;
    float v = c.progress + (gamestate_now() - c.start) * c.rate * 0.05f;
    v = v < 0.0f ? 0.0f : v > 1.0f ? 1.0f : v;
    const float dx = t.x - p->position.x, dz = t.y - p->position.z, dy = (64.0f - t.z) - p->position.y;
    if (dx * dx + dy * dy + dz * dz >= 400.0f) return;
    const float left = (W - 440.0f * u) / 2.0f;
    if (t.team < 2)
        color_team(t.team);
    else
        color3(0.0f, 0.0f, 0.0f);
    rect(left + 440.0f * u * v, 0.25f * H, 440.0f * u * (1.0f - v), 20.0f * u);
    color_team(c.team);
    rect(left, 0.25f * H, 440.0f * u * v, 20.0f * u);
}

// A 12 u marker centred at map position (x, z) of a map drawn from (left, top) at `scale` pixels
// per block.
void marker(const Texture* t, float left, float top, float scale, float x, float z, float size) {
    image(t, left + x * scale - size / 2.0f, top - z * scale + size / 2.0f, size, size);
}

void arrow(float left, float top, float scale, float x, float z, float angle) {
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, texture_player.texture_id);
    glEnable(GL_BLEND);
    texture_draw_rotated(left + x * scale, top - z * scale, 12.0f * u, 12.0f * u, angle);
    glBindTexture(GL_TEXTURE_2D, 0);
    glDisable(GL_TEXTURE_2D);
}

// Objective markers: on the minimap (window corner cx, cz) clamped into the window; on the full
// map (clamp false) where they are.
void objectives(float left, float top, float scale, float cx, float cz, bool clamp) {
    const float m = 12.0f * u;
    auto place = [&](float x, float z, float* px, float* pz) {
        *px = clamp ? hud_minimap_clamp(x, cx) : x;
        *pz = clamp ? hud_minimap_clamp(z, cz) : z;
    };
    float px, pz;
    if (game_mode == 0) {
        for (int k = 0; k < 2; k++) {
            if (ctf.base[k][0] > 0.0f || ctf.base[k][1] > 0.0f) {
                place(ctf.base[k][0], ctf.base[k][1], &px, &pz);
                color_team(k);
                rect(left + px * scale - m * 0.47f, top - pz * scale + m * 0.47f, m * 0.94f, m * 0.94f);
                color3(1.0f, 1.0f, 1.0f);
                marker(&texture_medical, left, top, scale, px, pz, m);
            }
            if (!(ctf.intel_flags >> k & 1)) {
                float ix, iz;
                memcpy(&ix, &ctf.intel[k][0], 4);
                memcpy(&iz, &ctf.intel[k][4], 4);
                place(ix, iz, &px, &pz);
                color_team(k);
                marker(&texture_intel, left, top, scale, px, pz, m);
            }
        }
    } else {
        const int n = tc.count < 16 ? tc.count : 16;
        for (int i = 0; i < n; i++) {
            place(tc.territory[i].x, tc.territory[i].y, &px, &pz);
            if (tc.territory[i].team < 2)
                color_team(tc.territory[i].team);
            else
                color3(0.0f, 0.0f, 0.0f);
            marker(&texture_command, left, top, scale, px, pz, m * 0.94f);
        }
    }
}

// Where the map of tracer marks is drawn: its top-left corner, pixels per block, and the window of
// blocks shown (the whole map for the full map).
struct TracerMarks {
    float left, top, scale;
    float cx, cz, extent;
};

// A short streak along the tracer's flight at its current place; only inside the window.
bool tracer_mark(Tracer* t, TracerMarks* m) {
    const float x = t->current.x - m->cx, z = t->current.z - m->cz;
    if (!(x > 0.0f && x < m->extent && z > 0.0f && z < m->extent)) return false;
    // The streak image stands upright; turned to the flight as the map shows it (z grows downward).
    const float angle = atan2f(-t->velocity.x, -t->velocity.z);
    texture_draw_rotated(m->left + x * m->scale, m->top - z * m->scale, 6.0f * u, 12.0f * u, angle);
    return false;
}

void tracer_marks(float left, float top, float scale, float cx, float cz, float extent) {
    TracerMarks m = {left, top, scale, cx, cz, extent};
    color3(1.0f, 0.85f, 0.3f);
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, texture_tracer.texture_id);
    glEnable(GL_BLEND);
    pool_sweep(tracers, tracer_mark, &m);
    glBindTexture(GL_TEXTURE_2D, 0);
    glDisable(GL_TEXTURE_2D);
}

bool shown_on_map(const Player* me, int i) {
    const Player& p = players[i];
    if (!p.connected || !p.alive || i == local_player_id) return false;
    if (camera_mode == CAMERA_SPECTATOR) return p.team < 2;
    return me && p.team == me->team && p.team < 2;
}

void minimap(const Player* me) {
    const float cx = camera_position.x - 64.0f, cz = camera_position.z - 64.0f;
    color3(0.0f, 0.0f, 0.0f);
    rect(W - 144.0f * u, 586.0f * u, 130.0f * u, 130.0f * u);
    color3(1.0f, 1.0f, 1.0f);
    const float left = W - 143.0f * u, top = 585.0f * u, scale = u;
    texture_draw_sector(&texture_minimap, left, top, 128.0f * u, 128.0f * u, cx / 512.0f, cz / 512.0f, 0.25f,
                        0.25f);
    glEnable(GL_BLEND);
    char s[3] = {(char)('A' + (int)(camera_position.x / 64.0f)), (char)('1' + (int)(camera_position.z / 64.0f)), 0};
    if (me)
        color_team(me->team);
    else
        color3(1.0f, 1.0f, 1.0f);
    text_centred(W - 79.0f * u, 456.0f * u, 20.0f * u, s);
    objectives(left, top, scale, cx, cz, true);
    tracer_marks(left, top, scale, cx, cz, 128.0f);
    for (int i = 0; i < PLAYERS_MAX; i++) {
        if (!shown_on_map(me, i) || !hud_minimap_inside(players[i].position.x, players[i].position.z, cx, cz))
            continue;
        color_team(players[i].team);
        const Vec3 o = players[i].orientation;
        arrow(left, top, scale, players[i].position.x - cx, players[i].position.z - cz,
              -1.57075f - atan2f(o.z, o.x));
    }
    color3(0.0f, 1.0f, 1.0f);
    arrow(left, top, scale, 64.0f, 64.0f, camera_rot_y + 3.1415f);
}

void full_map(const Player* me) {
    const float left = (W - 513.0f * u) / 2.0f, top = 556.5f * u, scale = u;
    color3(1.0f, 1.0f, 1.0f);
    image(&texture_minimap, left, top, 512.0f * u, 512.0f * u);
    font_type = 1;
    for (int k = 0; k < 8; k++) {
        const char letter[2] = {(char)('A' + k), 0}, digit[2] = {(char)('1' + k), 0};
        text_centred(left + (64.0f * (float)k + 32.0f) * u, top + 10.0f * u, 8.0f * u, letter);
        text_right(left - 4.0f * u, top - (64.0f * (float)k + 28.0f) * u, 8.0f * u, digit);
    }
    font_type = 0;
    objectives(left, top, scale, 0.0f, 0.0f, false);
    tracer_marks(left, top, scale, 0.0f, 0.0f, 512.0f);
    for (int i = 0; i < PLAYERS_MAX; i++) {
        if (!shown_on_map(me, i)) continue;
        color_team(players[i].team);
        const Vec3 o = players[i].orientation;
        arrow(left, top, scale, players[i].position.x, players[i].position.z, -1.57075f - atan2f(o.z, o.x));
    }
    color3(0.0f, 1.0f, 1.0f);
    arrow(left, top, scale, camera_position.x, camera_position.z, camera_rot_y + 3.1415f);
}

// Whom the crosshair rests on, for a teammate or for a spectator.
void aim_name(const Player* me) {
    const char* part = hud_body_part_name(weapons_aim_part);
    if (!part || !me || weapons_aim_player < 0 || weapons_aim_player >= PLAYERS_MAX) return;
    const Player& target = players[weapons_aim_player];
    if (!target.connected || !hud_aim_name_shown(me->team, target.team)) return;
    char s[48];
    snprintf(s, sizeof s, "%s's %s", target.name, part);
    color_team(target.team);
    font_type = 1;
    text_centred(W / 2.0f, 0.2f * H, 8.0f * u, s);
    font_type = 0;
}

void quit_and_notice() {
    char s[64];
    if (quit_question) {
        color3(1.0f, 0.0f, 0.0f);
        text_centred(W / 2.0f, H / 2.0f + 53.0f * u, 53.0f * u, "EXIT GAME? Y/N");
        const int t = (int)gamestate_now();
        snprintf(s, sizeof s, "Playing for %im%is", t / 60, t % 60);
        // Right-aligned at the window edge it would run over the minimap's top; it ends left of it.
        text_right(W - 150.0f * u, H, 27.0f * u, s);
    }
    if (gamestate_now() - notice.start < notice.duration && notice.text[0]) {
        color_packed(notice.color);
        text_centred(W / 2.0f, H / 2.0f, 53.0f * u, notice.text);
    }
}

} // namespace

void hud_game_draw_overlay(UiContext*, float, float scale_y) {
    W = (float)options.xres;
    H = (float)options.yres;
    u = scale_y;
    font_type = 0;
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    if (action_down[ACTION_NETWORK_STATS]) traffic_graph();
    if (map_transfer_active()) {
        loading_screen();
        frame_counter();
        color3(1.0f, 1.0f, 1.0f);
        return;
    }
    if (action_down[ACTION_HIDE_HUD]) return;
    const Player* me = local_player();
    selection_menus();
    if (action_down[ACTION_VIEW_SCORE] || camera_mode == CAMERA_OVERVIEW) scoreboard();

    const Player* p = nullptr;
    bool p_local = false;
    if (camera_mode == CAMERA_FIRST_PERSON) {
        p = me;
        p_local = true;
    } else if (camera_mode == CAMERA_FOLLOW || (camera_mode == CAMERA_SPECTATOR && camera_follow)) {
        spectating();
        death_countdown();
        if (camera_follow && camera_follow_id >= 0 && camera_follow_id < PLAYERS_MAX)
            p = &players[camera_follow_id];
        p_local = camera_follow_id == local_player_id;
    } else if (camera_mode == CAMERA_OVERVIEW) {
        controls_help();
    }
    if (p) {
        sight_or_crosshair(p, p_local);
        if (p_local) damage_indicator_draw(p);
        if (me && me->team != TEAM_SPECTATOR) counters(p, p_local);
    }
    chat_and_feed();
    capture_bar(me);
    if (camera_mode != CAMERA_OVERVIEW) {
        if (action_down[ACTION_VIEW_MAP])
            full_map(me);
        else
            minimap(me);
    }
    aim_name(me);
    quit_and_notice();
    frame_counter();
    color3(1.0f, 1.0f, 1.0f);
    glDisable(GL_BLEND);
}
