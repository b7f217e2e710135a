/*
 * Turns game, network and replay values into the numbers, rectangles and texts the overlay shows,
 * drawing nothing itself. Results are returned by value or written through the caller's pointers,
 * and no state is kept here between calls. The one lasting change is the announced second that
 * hud_countdown stores in the caller's DeathRecord. Odd input such as a zero total, an empty graph
 * or a negative time is mostly turned into a plain default, so the drawing code needs few checks
 * of its own.
 */
#include "ui/hud_overlay.h"

#include <cstdio>

#include "sound/sound.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

HudLoading hud_loading(size_t received, size_t total) {
    HudLoading l = {};
    if (total < 1) return l;
    if (received > total) received = total;
    l.progress = (float)((double)received / (double)total);
    // Whole KB, rounded down: 1536 of 4096 bytes give 1 KB of 4 KB, with progress at 0.375.
    l.received_kb = (int)(received / 1024);
    l.total_kb = (int)(total / 1024);
    return l;
}

bool hud_countdown(DeathRecord* death, float now, int* n, int* beep) {
    *beep = -1;
    const float elapsed = now - death->time;
    // *n is left untouched here, so it may be read only after a true result.
    if (elapsed < 0.0f || elapsed > (float)death->respawn_seconds) return false;
    *n = (int)death->respawn_seconds - (int)elapsed;
    // The stored second keeps the beep from repeating each frame: with a 5 s respawn, 2.4 s
    // elapsed gives 5 - 2 = 3, which beeps once and then stays silent until 2.
    if (*n != (int)death->last_countdown) {
        if (*n >= 1 && *n <= 3) *beep = *n == 1 ? SOUND_BEEP1 : SOUND_BEEP2;
        death->last_countdown = (uint8_t)*n;
    }
    return true;
}

bool hud_chat_line_visible(float arrived, float now, bool typing) { return typing || now - arrived < 10.0f; }

// out receives slot indices, not players, and needs room for every connected one.
int hud_score_order(const Player* list, int count, int* out) {
    int n = 0;
    for (int i = 0; i < count; i++) {
        if (!list[i].connected) continue;
        // Insertion keeps equal scores in slot order.
        int k = n++;
        while (k > 0 && list[out[k - 1]].score < list[i].score) {
            out[k] = out[k - 1];
            k--;
        }
        out[k] = i;
    }
    return n;
}

int hud_score_column(uint8_t team) { return team == 0 ? 0 : team == 1 ? 2 : 1; }

float hud_minimap_clamp(float position, float corner) {
    const float d = position - corner;
    return d < 0.0f ? 0.0f : d > 128.0f ? 128.0f : d;
}

bool hud_minimap_inside(float position_x, float position_z, float corner_x, float corner_z) {
    const float dx = position_x - corner_x, dz = position_z - corner_z;
    return dx > 0.0f && dx < 128.0f && dz > 0.0f && dz < 128.0f;
}

float hud_score_row_step(int rows, float room) {
    if (rows <= 0 || !(room > 0.0f)) return 18.0f;
    const float step = room / (float)rows;
    // 12 rows in 180 units step by 15; 5 rows would get 36 each and are held at 18.
    return step < 18.0f ? step : 18.0f;
}

void hud_traffic_bars(const NetStatsSample* samples, int count, HudTrafficBar* out) {
    long long m = 0;
    for (int i = 0; i < count; i++) {
        const long long sum = (long long)samples[i].bytes_out + samples[i].bytes_in;
        if (sum > m) m = sum;
    }
    for (int column = 0; column < count; column++) {
        const NetStatsSample& s = samples[count - 1 - column];
        HudTrafficBar& b = out[column];
        // With m at 2000, a sample of 500 bytes out and 500 in gives a total bar of 80 and an in
        // bar of 40.
        b.total = m > 0 ? (float)(160.0 * (double)((long long)s.bytes_out + s.bytes_in) / (double)m) : 0.0f;
        b.in = m > 0 ? (float)(160.0 * (double)s.bytes_in / (double)m) : 0.0f;
        const float ping = (float)s.rtt_ms / 25.0f;
        b.ping = ping < 0.0f ? 0.0f : ping > 160.0f ? 160.0f : ping;
    }
}

float hud_sight_scale(int weapon, float since_shot) {
    const float d = weapon == 1 ? 0.1f : weapon == 2 ? 1.0f : 0.5f;
    // Written as a negation so that NaN, too, counts as a shot just now.
    if (!(since_shot >= 0.0f)) since_shot = 0.0f;
    if (since_shot >= d) return 1.0f;
    return 1.0f + 0.25f * (1.0f - since_shot / d);
}

bool hud_sight_rect(float window_w, float window_h, int image_w, int image_h, float f, HudRect* out) {
    if (image_w < 1 || image_h < 1) return false;
    out->h = window_h * f;
    out->w = out->h * (float)image_w / (float)image_h;
    out->x = (window_w - out->w) / 2.0f;
    // This is the top edge with y growing upwards: in a window 600 high, a sight 300 high runs
    // from 450 down to 150.
    out->y = (window_h + out->h) / 2.0f;
    return true;
}

const char* hud_body_part_name(int part) {
    static const char* const names[4] = {"torso", "head", "arms", "legs"};
    return part >= 0 && part < 4 ? names[part] : nullptr;
}

bool hud_interrupted_text(float silence, char* out, size_t capacity) {
    if (!(silence >= 2.0f) || !out || capacity == 0) return false;
    // The cap comes before the cast, because converting a float too large for int is undefined.
    snprintf(out, capacity, "Connection interrupted (%d s)", silence < 1e6f ? (int)silence : 999999);
    return true;
}

bool hud_aim_name_shown(uint8_t local_team, uint8_t target_team) {
    return local_team == TEAM_SPECTATOR || local_team == target_team;
}

namespace {
void clock_text(char* out, size_t size, double seconds) {
    // Held below a thousand hours, which keeps the text short and the conversion defined.
    const long t = std::isfinite(seconds) && seconds > 0 ? (long)std::min(seconds, 3599999.0) : 0;
    // 65 s reads "1:05" and 3725 s reads "1:02:05".
    if (t >= 3600)
        snprintf(out, size, "%ld:%02ld:%02ld", t / 3600, t / 60 % 60, t % 60);
    else
        snprintf(out, size, "%ld:%02ld", t / 60, t % 60);
}
} // namespace

void hud_replay_time_text(char* out, size_t size, double position, double length) {
    char a[24], b[24];
    clock_text(a, sizeof a, position);
    clock_text(b, sizeof b, length);
    snprintf(out, size, "%s / %s", a, b);
}

float hud_replay_fraction(double time, double length) {
    // The negated test also sends a NaN length to 0.
    if (!(length > 0) || !std::isfinite(time)) return 0.0f;
    const double f = time / length;
    return f <= 0 ? 0.0f : f >= 1 ? 1.0f : (float)f;
}
