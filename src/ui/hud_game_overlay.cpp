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
#include "net/recorder.h"
#include "net/replay.h"
#include "render/font.h"
#include "render/texture.h"
#include "sound/sound.h"
#include "ui/chat.h"
#include "ui/hud_overlay.h"
#include "ui/hud_settings.h"
#include "ui/textfit.h"

#include <GL/glew.h>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>

int (*hud_frame_rate)() = nullptr;

namespace {

// Set at the start of each hud_game_draw_overlay() call and read by the helpers below, so none of
// them may run before it. At H = 600 one u is one pixel, at H = 1200 it is two.
float W, H, u;

void color3(float r, float g, float b) { glColor4f(r, g, b, 1.0f); }
// A team number other than 0 or 1 gives white and is never used as an index into teams.
void color_team(int team) {
    if (team < 0 || team > 1) {
        color3(1.0f, 1.0f, 1.0f);
        return;
    }
    glColor4ub(teams[team].color[0], teams[team].color[1], teams[team].color[2], 255);
}
// Red sits in the lowest byte, then green, then blue; the top byte is ignored and alpha is full.
// 0x0000FF is therefore pure red.
void color_packed(uint32_t c) { glColor4ub(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF, 255); }

// The game's texts (names, chat, the server's messages) carry one byte per character, the
// character's own code; the font reads UTF-8.
struct Shown {
    char s[4 * CHAT_LINE_LENGTH + 64];
};
Shown shown(const char* s) {
    Shown t;
    font_latin1_to_utf8(s, t.s, sizeof t.s);
    return t;
}

void draw_utf8(float x, float y, float size, const char* s, int length = -1) {
    font_render_n(x, y, size, s, length);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
}

// Text over the world: a thin dark outline (the eight neighbouring whole pixels) keeps it
// readable on grass or sky of its own colour.
void draw_outlined(float x, float y, float size, const char* s, int length = -1) {
    GLfloat colour[4];
    glGetFloatv(GL_CURRENT_COLOR, colour);
    glColor4f(0.0f, 0.0f, 0.0f, 0.85f * colour[3]);
    const float d = size >= 24.0f ? 2.0f : 1.0f;
    for (int dy = -1; dy <= 1; dy++)
        for (int dx = -1; dx <= 1; dx++)
            if (dx || dy) font_render_n(x + d * (float)dx, y + d * (float)dy, size, s, length);
    glColor4fv(colour);
    draw_utf8(x, y, size, s, length);
}

void text(float x, float y, float size, const char* s) { draw_utf8(x, y, size, shown(s).s); }
float text_length(const char* s, float size) { return font_length(shown(s).s, size); }
void text_centred(float x, float y, float size, const char* s) { text(x - text_length(s, size) / 2.0f, y, size, s); }
void text_right(float x, float y, float size, const char* s) { text(x - text_length(s, size), y, size, s); }

float measure_utf8(const char* s, int length, void* size) {
    // Without the trailing size / 8 that font_length adds once per text.
    const float px = *static_cast<float*>(size);
    return font_length_n(s, length, px) - px * 0.125f;
}

// A message of the log, outlined, broken into lines that end before the right edge of the
// window; the lines go down from y. Returns the number drawn (at most max_lines).
int message_lines(float x, float y, float size, const char* s, int max_lines) {
    const Shown t = shown(s);
    TextLine lines[8];
    if (max_lines > 8) max_lines = 8;
    float px = size;
    const int n = textfit_lines(t.s, W - x - 8.0f * u, max_lines, measure_utf8, &px, lines);
    for (int i = 0; i < n; i++) {
        const float line_y = y - 10.0f * u * (float)i;
        char buffer[sizeof t.s + 4];
        snprintf(buffer, sizeof buffer, "%.*s%s", lines[i].length, t.s + lines[i].start,
                 lines[i].ellipsis ? TEXT_ELLIPSIS : "");
        draw_outlined(x, line_y, size, buffer);
    }
    return n;
}

// (x, y) is the top-left corner and the height runs downward, so a bar standing on a base line is
// drawn from base + height. Texturing goes off first because the area takes just the current
// colour.
void rect(float x, float y, float w, float h) {
    glDisable(GL_TEXTURE_2D);
    glEnable(GL_BLEND);
    texture_draw_empty(x, y, w, h);
}

void image(const Texture* t, float x, float y, float w, float h) {
    texture_draw(t, x, y, w, h);
    glEnable(GL_BLEND);
}

// Null while local_player_id is outside the player slots, so callers have to test the result
// before they use it.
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
    // Sample 0 is the second in progress; the labels show the last complete one. Each has a line
    // of its own under the graph, and the top of the graph says what a full bar is.
    char s[48];
    font_type = 1;
    long long top_bytes = 0;
    for (int i = 0; i < NET_STATS_SAMPLES; i++) {
        const long long sum = (long long)net_stats[i].bytes_out + net_stats[i].bytes_in;
        if (sum > top_bytes) top_bytes = sum;
    }
    color3(1.0f, 1.0f, 1.0f);
    snprintf(s, sizeof s, "top: %lld b/s", top_bytes);
    draw_outlined(left + 2.0f * u, 378.0f * u, 8.0f * u, s);
    color3(0.0f, 1.0f, 0.0f);
    snprintf(s, sizeof s, "in: %i b/s", net_stats[1].bytes_in);
    draw_outlined(left, 216.0f * u, 8.0f * u, s);
    color3(0.3f, 0.5f, 1.0f);
    snprintf(s, sizeof s, "out: %i b/s", net_stats[1].bytes_out);
    draw_outlined(left, 206.0f * u, 8.0f * u, s);
    color3(1.0f, 0.0f, 0.0f);
    snprintf(s, sizeof s, "ping: %i ms", net_stats[1].rtt_ms);
    draw_outlined(left, 196.0f * u, 8.0f * u, s);
    font_type = 0;
}

void frame_counter() {
    if (!options.show_fps) return;
    char s[32];
    color3(1.0f, 1.0f, 1.0f);
    font_type = 0;
    // Below the traffic graph's labels (whose last line ends at 194 u) when the graph is shown.
    float top = 0.33f * H;
    if (action_down[ACTION_NETWORK_STATS] && top > 190.0f * u) top = 190.0f * u;
    snprintf(s, sizeof s, "ping: %ims", network_connected ? net_stats[0].rtt_ms : 0);
    draw_outlined(11.0f * u, top, 20.0f * u, s);
    snprintf(s, sizeof s, "fps: %i", hud_frame_rate ? hud_frame_rate() : 0);
    draw_outlined(11.0f * u, top - 20.0f * u, 20.0f * u, s);
}

// Connected, but the server has sent nothing of the game yet: no menus with names it never gave.
void waiting_screen() {
    glColor4ub(0, 0, 0, 200);
    rect(0.0f, H, W, H);
    color3(1.0f, 1.0f, 1.0f);
    font_type = 0;
    text_centred(W / 2.0f, H / 2.0f + 60.0f * u, 40.0f * u, "Waiting for the server...");
    glColor4ub(200, 200, 200, 255);
    text_centred(W / 2.0f, H / 2.0f + 10.0f * u, 27.0f * u, network_server_address());
    glColor4ub(90, 90, 90, 255);
    rect(W / 2.0f - 90.0f * u, H / 2.0f - 40.0f * u, 180.0f * u, 40.0f * u);
    color3(1.0f, 1.0f, 1.0f);
    text_centred(W / 2.0f, H / 2.0f - 45.0f * u, 27.0f * u, "Cancel (Esc)");
}

void loading_screen() {
    color3(1.0f, 1.0f, 1.0f);
    const float sh = 0.7f * H, sw = sh * 4.0f / 3.0f;
    image(&texture_splash, (W - sw) / 2.0f, 560.0f * u, sw, sh);
    const HudLoading l = hud_loading(map_transfer_bytes_received(), map_transfer_bytes_total());
    const float left = (W - 440.0f * u) / 2.0f;
    // The two parts meet at left + 440 u x progress and do not overlap. At progress 0.25 yellow
    // takes the first 110 u and grey the remaining 330 u; without a known total the bar is all
    // grey.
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

// Three lines centred on W/4, W/2 and 3W/4, in a size that keeps each inside its quarter of the
// width so that neighbours never run into each other.
void menu_lines(const char* line[3], float y, float size) {
    const float centre[3] = {W / 4.0f, W / 2.0f, 3.0f * W / 4.0f};
    float widest = 0.0f;
    for (int i = 0; i < 3; i++) {
        const float w = text_length(line[i], size);
        if (w > widest) widest = w;
    }
    const float room = 0.95f * W / 4.0f;
    if (widest > room) size *= room / widest;
    for (int i = 0; i < 3; i++) {
        const Shown t = shown(line[i]);
        draw_outlined(centre[i] - font_length(t.s, size) / 2.0f, y, size, t.s);
    }
}

void selection_menus() {
    char a[64], b[64];
    color3(1.0f, 0.0f, 0.0f);
    if (select_menu == 1) {
        snprintf(a, sizeof a, "Press 1 to join %s", teams[0].name);
        snprintf(b, sizeof b, "Press 2 to join %s", teams[1].name);
        const char* lines[3] = {a, "Press 3 to spectate", b};
        menu_lines(lines, 61.0f * u, 18.0f * u);
    } else if (select_menu == 2) {
        // The guns' names under their models, below the keys that choose them (the controls
        // list of the overview reaches down to the keys' line).
        const char* names[3] = {"Rifle", "SMG", "Shotgun"};
        color3(1.0f, 1.0f, 1.0f);
        menu_lines(names, 40.0f * u, 18.0f * u);
        color3(1.0f, 0.0f, 0.0f);
        const char* lines[3] = {"Press 1 to select", "Press 2 to select", "Press 3 to select"};
        menu_lines(lines, 61.0f * u, 18.0f * u);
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
        // Outlined: in front of the logo's grass a team name in its own green stays readable.
        const Shown name = shown(teams[k].name);
        draw_outlined(left - font_length(name.s, 18.0f * u), 460.0f * u, 18.0f * u, name.s);
    }
    int order[PLAYERS_MAX];
    const int n = hud_score_order(players, PLAYERS_MAX, order);
    int rows[3] = {0, 0, 0};
    for (int i = 0; i < n; i++) rows[hud_score_column(players[order[i]].team)]++;
    const int most = rows[0] > rows[1] ? (rows[0] > rows[2] ? rows[0] : rows[2]) : (rows[1] > rows[2] ? rows[1] : rows[2]);
    // Rows of 18 u while they fit above the bottom of the window, smaller when a team is large
    // (32 players a team still fit at 600 pixels).
    const float step = hud_score_row_step(most, 427.0f - 18.0f);
    const float size = step;
    color3(0.8f, 0.8f, 0.8f);
    for (int col = 0; col < 3; col++) {
        if (rows[col] == 0) continue;
        const float c = centre[col], y = 441.0f * u;
        text_right(c, y, 12.0f * u, "Name");
        text(c + 8.82f * u, y, 12.0f * u, "Id");
        if (col != 1) text(c + 44.1f * u, y, 12.0f * u, "Score");
    }
    rows[0] = rows[1] = rows[2] = 0;
    for (int i = 0; i < n; i++) {
        const Player& p = players[order[i]];
        const int col = hud_score_column(p.team);
        const float c = centre[col], y = (427.0f - step * (float)rows[col]++) * u;
        if (order[i] == local_player_id)
            color3(1.0f, 1.0f, 0.0f);
        else if (p.alive)
            color3(1.0f, 1.0f, 1.0f);
        else
            color3(0.6f, 0.6f, 0.6f);
        const float name_left = c - text_length(p.name, size * u);
        text(name_left, y, size * u, p.name);
        snprintf(s, sizeof s, "#%i", order[i]);
        text(c + 8.82f * u, y, size * u, s);
        if (col != 1) {
            snprintf(s, sizeof s, "%i", p.score);
            text(c + 44.1f * u, y, size * u, s);
        }
        if (game_mode == 0 && p.team < 2) {
            const int enemy = 1 - p.team;
            if ((ctf.intel_flags >> enemy & 1) && ctf.intel[enemy][0] == (uint8_t)order[i])
                image(&texture_intel, name_left - 1.5f * size * u, y, size * u, size * u);
        }
    }
}

// Weapon numbers other than 1 and 2 fall back to the semi's image; ammo_icon() follows the same
// rule.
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

// Four ticks on the diagonals around the crosshair after a hit this client reported.
void hit_marker_draw() {
    HitMarkerStyle m;
    if (!weapons_hit_marker_style(gamestate_now(), &m)) return;
    glDisable(GL_TEXTURE_2D);
    glEnable(GL_BLEND);
    glColor4f(m.r, m.g, m.b, m.alpha);
    const float along = m.gap + m.length * 0.5f, d = along * 0.70710678f;
    const float cx = W / 2.0f, cy = H / 2.0f;
    const float corners[4][2] = {{-d, d}, {d, d}, {-d, -d}, {d, -d}};
    for (const auto& c : corners) {
        const float angle = atan2f(c[1], c[0]) + 1.5707964f;
        texture_draw_rotated(cx + c[0], cy + c[1], m.width, m.length, angle);
    }
    color3(1.0f, 1.0f, 1.0f);
}

void damage_indicator_draw(const Player* p) {
    // The mark lasts half a second after the hit.
    if (gamestate_now() - damage_indicator.time > 0.5f) return;
    const float yaw = atan2f(p->orientation.z, p->orientation.x);
    // This angle runs from the source to the camera, hence the half turn added below. Facing +x
    // with the source ahead, yaw is 0 and this is pi, so the image turns by about 2 pi and stands
    // upright; a source behind gives half a turn.
    const float towards = atan2f(camera_position.z - damage_indicator.source_z,
                                 camera_position.x - damage_indicator.source_x);
    color3(1.0f, 1.0f, 1.0f);
    glEnable(GL_TEXTURE_2D);
    // texture_draw_rotated() takes no texture argument, so the image has to be bound beforehand.
    // Its x and y are the centre, unlike those of image().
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
    // Exact health is used for the local player only; a followed player shows 100 while alive.
    // Death forces 0 in both cases, whatever local_hp still holds.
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
    // The icon and number are laid out from this edge. Holding blocks moves it 64 u to the left,
    // which frees the corner for the palette drawn below.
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
        // For a followed player the grenades show as a fixed 3 and the blocks as a fixed 50; just
        // the gun's counts are read from its record.
        snprintf(s, sizeof s, "%i", local ? local_grenades : 3);
        t = &texture_grenade;
        break;
    // Tools other than gun and grenade show the block count, but the palette and the shift to the
    // left belong to TOOL_BLOCK alone.
    default:
        snprintf(s, sizeof s, "%i", local ? local_blocks : 50);
        if (p->held_tool == TOOL_BLOCK) right -= 64.0f * u;
        break;
    }
    // The icon is drawn in white before the colour may change, so an empty magazine reddens the
    // number only.
    color3(1.0f, 1.0f, 1.0f);
    image(t, right - icon, icon, icon, icon);
    if (empty)
        color3(1.0f, 0.0f, 0.0f);
    text_right(right - icon, icon, icon, s);

    if (p->held_tool == TOOL_BLOCK) {
        // Packed with red in the lowest byte, as in color_packed(), for the search in the palette.
        // A colour that is not found gets no marker.
        const uint32_t mine = (uint32_t)p->block_color[0] | (uint32_t)p->block_color[1] << 8 |
                              (uint32_t)p->block_color[2] << 16;
        int c = 0, r = 0;
        if (palette_find(mine, &c, &r)) {
            // Switches between white and black every eighth of a second.
            const bool white = (int)(gamestate_now() * 8.0f) % 2 == 0;
            color3(white, white, white);
            // The marker lies one u left of and above its 8 u cell and is drawn before the
            // palette, which goes over it. For c = 2, r = 1 it starts at W - 49 u with its top at
            // 57 u, while the cell starts at W - 48 u and 56 u.
            rect(W + (8.0f * (float)c - 65.0f) * u, (65.0f - 8.0f * (float)r) * u, 8.0f * u, 8.0f * u);
        }
        color3(1.0f, 1.0f, 1.0f);
        image(&texture_color_palette, W - 64.0f * u, 64.0f * u, 64.0f * u, 64.0f * u);
    }
}

// The key names of the actions' current bindings, blank-separated ("W S A D").
void binding_names(char* out, size_t size, std::initializer_list<int> actions) {
    out[0] = 0;
    for (int action : actions) {
        const KeyBinding* found = nullptr;
        for (int i = 0; i < list_count(key_bindings) && !found; i++)
            if (list_get(key_bindings, i)->action == action) found = list_get(key_bindings, i);
        char name[32] = "-";
        if (found) keys_key_name(found->key, name, sizeof name);
        const size_t used = strlen(out);
        snprintf(out + used, size - used, "%s%s", used ? " " : "", name);
    }
}

void controls_help() {
    // What the keys do now, after any change on the controls screen; the mouse is not bindable.
    struct Row {
        const char* label;
        std::initializer_list<int> actions;
        const char* fixed;
        const char* after;
    };
    static const Row table[18] = {
        {"Movement", {ACTION_MOVE_FORWARD, ACTION_MOVE_BACKWARD, ACTION_MOVE_LEFT, ACTION_MOVE_RIGHT}, nullptr, ""},
        {"Fire", {}, "L. Mouse", ""},
        {"Gunsight", {}, "R. Mouse", ""},
        {"Weapons", {ACTION_TOOL_SPADE, ACTION_TOOL_BLOCK, ACTION_TOOL_GUN, ACTION_TOOL_GRENADE}, nullptr, "/Wheel"},
        {"Reload", {ACTION_RELOAD}, nullptr, ""},
        {"Jump", {ACTION_JUMP}, nullptr, ""},
        {"Crouch", {ACTION_CROUCH}, nullptr, ""},
        {"Sneak", {ACTION_SNEAK}, nullptr, ""},
        {"Sprint", {ACTION_SPRINT}, nullptr, ""},
        {"View Score", {ACTION_VIEW_SCORE}, nullptr, ""},
        {"Map", {ACTION_VIEW_MAP}, nullptr, ""},
        {"Change Team", {ACTION_CHANGE_TEAM}, nullptr, ""},
        {"Change Weapon", {ACTION_CHANGE_WEAPON}, nullptr, ""},
        {"Global Chat", {ACTION_CHAT_GLOBAL}, nullptr, ""},
        {"Team Chat", {ACTION_YES}, nullptr, ""},
        {"Color Select", {ACTION_COLOR_UP, ACTION_COLOR_DOWN, ACTION_COLOR_LEFT, ACTION_COLOR_RIGHT}, nullptr, ""},
        {"Grab Color", {ACTION_COLOR_SAMPLE}, nullptr, ""},
        {"Quit", {ACTION_QUIT_GAME}, nullptr, ""},
    };
    char rows[18][2][64];
    for (int k = 0; k < 18; k++) {
        snprintf(rows[k][0], sizeof rows[k][0], "%s", table[k].label);
        char keys[56];
        if (table[k].fixed)
            snprintf(keys, sizeof keys, "%s", table[k].fixed);
        else
            binding_names(keys, sizeof keys, table[k].actions);
        snprintf(rows[k][1], sizeof rows[k][1], "%s%s", keys, table[k].after);
    }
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
    // The name appears only for another, connected player; the slot range is tested before players
    // is read. The hint below is drawn in any case.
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

// hud_countdown() records the announced number in death_record, so each beep plays once although
// this runs every frame. A second call in the same frame would find the number already announced.
void death_countdown() {
    int n = 0, beep = -1;
    if (!hud_countdown(&death_record, gamestate_now(), &n, &beep)) return;
    if (beep >= 0) sound_play_local(beep);
    char s[32];
    snprintf(s, sizeof s, "INSERT COIN:%i", n);
    color3(1.0f, 0.0f, 0.0f);
    // While a player is followed, counters() may put the health number into the lowest 53 u, so
    // the countdown moves up by its own height.
    text_centred(W / 2.0f, (camera_follow ? 106.0f : 53.0f) * u, 53.0f * u, s);
}

// Each channel shows its newest messages first, top down, in at most six rows; a long message
// takes the rows it needs (up to three) instead of running off the window.
constexpr int CHAT_ROWS = 6;
constexpr int CHAT_ROWS_PER_MESSAGE = 3;

void chat_and_feed() {
    const float now = gamestate_now(), size = 8.0f * u;
    const bool typing = chat_mode == 1 || chat_mode == 2;
    font_type = 1;
    if (options.chat_shadow) {
        float widest = typing ? W / 2.0f : 0.0f;
        int rows = 0;
        float px = size;
        for (int k = 1; k <= 6 && rows < CHAT_ROWS; k++) {
            if (!chat_lines[0][k][0] || !hud_chat_line_visible(chat_time[0][k], now, typing)) continue;
            const Shown t = shown(chat_lines[0][k]);
            TextLine lines[CHAT_ROWS_PER_MESSAGE];
            int n = textfit_lines(t.s, W - 11.0f * u - 8.0f * u, CHAT_ROWS_PER_MESSAGE, measure_utf8, &px, lines);
            if (n > CHAT_ROWS - rows) n = CHAT_ROWS - rows;
            for (int i = 0; i < n; i++) {
                const float w = font_length_n(t.s + lines[i].start, lines[i].length, size);
                if (w > widest) widest = w;
            }
            rows += n;
        }
        if (rows > 0 || typing) {
            glColor4f(0.0f, 0.0f, 0.0f, 0.5f);
            rect(3.0f * u, 0.15f * H + (typing ? 26.0f : 6.0f) * u, widest + 16.0f * u,
                 10.0f * u * (float)(rows + (typing ? 2 : 0)) + 6.0f * u);
        }
    }
    int rows[2] = {0, 0};
    // The lower rows reach down into the selection menu's lines (61 u): with a menu open only the
    // two rows above them are used.
    const int lower_rows = select_menu ? 2 : CHAT_ROWS;
    for (int k = 1; k <= 6; k++) {
        if (chat_lines[0][k][0] && hud_chat_line_visible(chat_time[0][k], now, typing) && rows[0] < lower_rows) {
            color_packed(chat_color[0][k]);
            const int room = lower_rows - rows[0];
            rows[0] += message_lines(11.0f * u, 0.15f * H - 10.0f * u * (float)rows[0], size, chat_lines[0][k],
                                     room < CHAT_ROWS_PER_MESSAGE ? room : CHAT_ROWS_PER_MESSAGE);
        }
        if (chat_lines[1][k][0] && hud_chat_line_visible(chat_time[1][k], now, false) && rows[1] < CHAT_ROWS) {
            color_packed(chat_color[1][k]);
            const int room = CHAT_ROWS - rows[1];
            rows[1] += message_lines(11.0f * u, H - 22.0f * u - 10.0f * u * (float)rows[1], size, chat_lines[1][k],
                                     room < CHAT_ROWS_PER_MESSAGE ? room : CHAT_ROWS_PER_MESSAGE);
        }
    }
    if (typing) {
        color3(1.0f, 1.0f, 1.0f);
        draw_outlined(11.0f * u, 0.15f * H + 20.0f * u, size, chat_mode == 1 ? "Global:" : "Team:");
        char line[CHAT_LINE_LENGTH + 2];
        snprintf(line, sizeof line, "%s_", chat_input());
        draw_outlined(11.0f * u, 0.15f * H + 10.0f * u, size, shown(line).s);
    }
    font_type = 0;
}

void capture_bar(const Player* p) {
    if (game_mode != 1 || !p) return;
    const CaptureProgress& c = capture_progress;
    // The index is checked against both the count in use and the 16 entries before the territory
    // is read.
    if (c.territory >= tc.count || c.territory >= 16) return;
    const TcTerritory& t = tc.territory[c.territory];
    // Nothing is left to capture once the territory belongs to the capturing team.
    if (t.team == c.team) return;
    // The bar moves on between updates by extrapolating from the last one: progress 0.4 at rate 2
    // is 0.4 + 3 x 2 x 0.05 = 0.7 after 3 s. The clamp holds it inside 0..1 when the next update
    // is late.
    float v = c.progress + (gamestate_now() - c.start) * c.rate * 0.05f;
    v = v < 0.0f ? 0.0f : v > 1.0f ? 1.0f : v;
    // A territory's x and y lie in the ground plane, so y pairs with the player's z. Its z counts
    // downward from 64: z = 60 is a height of 4. The bar shows only within 20 blocks, compared as
    // squares.
    const float dx = t.x - p->position.x, dz = t.y - p->position.z, dy = (64.0f - t.z) - p->position.y;
    if (dx * dx + dy * dy + dz * dz >= 400.0f) return;
    const float left = (W - 440.0f * u) / 2.0f;
    // Tested here because color_team() would give white, while an unowned territory is black.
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
    // Map z grows downward and window y upward, so z is subtracted; half the size then leads from
    // the centre to the top-left corner.
    image(t, left + x * scale - size / 2.0f, top - z * scale + size / 2.0f, size, size);
}

// Drawn in the current colour, which the caller sets first. x and z are offsets in blocks from the
// map's top-left corner.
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
    // Gives the offset from the map's corner. With cx = 100 an objective at x = 300 is 200 blocks
    // away and lands on the border at 128. The full map's corner is 0, so positions serve as
    // offsets unchanged.
    auto place = [&](float x, float z, float* px, float* pz) {
        *px = clamp ? hud_minimap_clamp(x, cx) : x;
        *pz = clamp ? hud_minimap_clamp(z, cz) : z;
    };
    float px, pz;
    if (game_mode == 0) {
        for (int k = 0; k < 2; k++) {
            // A base at (0, 0) counts as absent and gets no marker.
            if (ctf.base[k][0] > 0.0f || ctf.base[k][1] > 0.0f) {
                place(ctf.base[k][0], ctf.base[k][1], &px, &pz);
                color_team(k);
                rect(left + px * scale - m * 0.47f, top - pz * scale + m * 0.47f, m * 0.94f, m * 0.94f);
                color3(1.0f, 1.0f, 1.0f);
                marker(&texture_medical, left, top, scale, px, pz, m);
            }
            // Only intel that nobody carries has a place to show. Its bytes then hold two floats,
            // x and z, copied with memcpy because a byte array may not be read as float directly.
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
    // Colour and texture are set once for the whole sweep; tracer_mark() relies on both.
    color3(1.0f, 0.85f, 0.3f);
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, texture_tracer.texture_id);
    glEnable(GL_BLEND);
    pool_sweep(tracers, tracer_mark, &m);
    glBindTexture(GL_TEXTURE_2D, 0);
    glDisable(GL_TEXTURE_2D);
}

// The local player is left out because both maps draw it last with its own arrow. A spectating
// camera sees both teams, otherwise only teammates show, and without a local player nobody does.
bool shown_on_map(const Player* me, int i) {
    const Player& p = players[i];
    if (!p.connected || !p.alive || i == local_player_id) return false;
    if (camera_mode == CAMERA_SPECTATOR) return p.team < 2;
    return me && p.team == me->team && p.team < 2;
}

void minimap(const Player* me) {
    // The corner of a 128-block window with the camera in its middle.
    const float cx = camera_position.x - 64.0f, cz = camera_position.z - 64.0f;
    color3(0.0f, 0.0f, 0.0f);
    rect(W - 144.0f * u, 586.0f * u, 130.0f * u, 130.0f * u);
    color3(1.0f, 1.0f, 1.0f);
    const float left = W - 143.0f * u, top = 585.0f * u, scale = u;
    // The window is a quarter of the 512-block map in each direction. With the camera at x = 256
    // the corner is at 192 and sampling starts at 0.375.
    texture_draw_sector(&texture_minimap, left, top, 128.0f * u, 128.0f * u, cx / 512.0f, cz / 512.0f, 0.25f,
                        0.25f);
    glEnable(GL_BLEND);
    // The map is divided into squares of 64 blocks, letters along x and digits along z: a camera
    // at x = 200, z = 70 is in D2.
    char s[3] = {(char)('A' + (int)(camera_position.x / 64.0f)), (char)('1' + (int)(camera_position.z / 64.0f)), 0};
    if (me)
        color_team(me->team);
    else
        color3(1.0f, 1.0f, 1.0f);
    text_centred(W - 79.0f * u, 456.0f * u, 20.0f * u, s);
    objectives(left, top, scale, cx, cz, true);
    tracer_marks(left, top, scale, cx, cz, 128.0f);
    for (int i = 0; i < PLAYERS_MAX; i++) {
        // Players outside the window are dropped, whereas objectives stick to its border.
        if (!shown_on_map(me, i) || !hud_minimap_inside(players[i].position.x, players[i].position.z, cx, cz))
            continue;
        color_team(players[i].team);
        const Vec3 o = players[i].orientation;
        arrow(left, top, scale, players[i].position.x - cx, players[i].position.z - cz,
              -1.57075f - atan2f(o.z, o.x));
    }
    color3(0.0f, 1.0f, 1.0f);
    // The camera is at the window's centre by construction, so its arrow is at (64, 64); drawn
    // last, it lies over the others.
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
        // The digit's top is 28 u into its square and the text is 8 u high, so its middle falls on
        // the square's middle at 32 u.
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
    // A server gone quiet: said at once, with the seconds, long before ENet gives up on it.
    if (hud_interrupted_text(network_silence_seconds(), s, sizeof s)) {
        color3(1.0f, 0.2f, 0.2f);
        text_centred(W / 2.0f, H - 120.0f * u, 40.0f * u, s);
    }
}

// The red "REC" in the top left corner while the game is being recorded.
void record_mark() {
    if (!recorder_active()) return;
    color3(1.0f, 0.1f, 0.1f);
    font_type = 0;
    text(10.0f * u, H - 4.0f * u, 27.0f * u, "REC");
}

// A replay's timeline along the bottom: the bar with the part played, a tick where each map starts,
// the time and length, the speed, and the keys.
void replay_timeline() {
    if (!replay_active()) return;
    const float left = 0.1f * W, width = 0.8f * W, bar_y = 24.0f * u, bar_h = 8.0f * u;
    const double length = replay_length();
    glColor4ub(40, 40, 40, 200);
    rect(left, bar_y, width, bar_h);
    glColor4ub(255, 255, 50, 255);
    rect(left, bar_y, width * hud_replay_fraction(replay_position(), length), bar_h);
    glColor4ub(255, 255, 255, 255);
    for (int k = 1; k < replay_map_count(); k++)
        rect(left + width * hud_replay_fraction(replay_map_start_time(k), length) - 1.0f * u, bar_y - 3.0f * u,
             2.0f * u, bar_h + 6.0f * u);
    char time[48], line[200];
    hud_replay_time_text(time, sizeof time, replay_position(), length);
    const bool at_end = replay_position() >= length;
    snprintf(line, sizeof line, "%s  %gx%s", time, (double)replay_speed(),
             at_end ? "  End of recording" : replay_paused() ? "  PAUSED" : "");
    if (replay_map_count() > 1) {
        char maps[32];
        snprintf(maps, sizeof maps, "  map %i/%i", replay_map_index() + 1, replay_map_count());
        strncat(line, maps, sizeof line - strlen(line) - 1);
    }
    font_type = 0;
    color3(1.0f, 1.0f, 1.0f);
    // Right-aligned over the bar, clear of the message log in the lower left.
    text_right(left + width, bar_y + bar_h + 24.0f * u, 20.0f * u, line);
    color3(0.8f, 0.8f, 0.8f);
    text_centred(W / 2.0f, bar_y - 4.0f * u, 14.0f * u,
                 "P pause  Up/Down speed  Left/Right 10 s  PgUp/PgDn 60 s  Home start");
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
        replay_timeline();
        record_mark();
        frame_counter();
        color3(1.0f, 1.0f, 1.0f);
        return;
    }
    if (network_connected && map_transfer_waiting()) {
        waiting_screen();
        color3(1.0f, 1.0f, 1.0f);
        return;
    }
    if (action_down[ACTION_HIDE_HUD]) return;
    const Player* me = local_player();
    // The logo and the controls first: the scoreboard's team names and the menus go over them.
    if (camera_mode == CAMERA_OVERVIEW) controls_help();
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
    }
    if (p) {
        sight_or_crosshair(p, p_local);
        if (p_local) hit_marker_draw();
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
    replay_timeline();
    record_mark();
    frame_counter();
    color3(1.0f, 1.0f, 1.0f);
    glDisable(GL_BLEND);
}
