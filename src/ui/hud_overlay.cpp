#include "ui/hud_overlay.h"

#include "sound/sound.h"

HudLoading hud_loading(size_t received, size_t total) {
    HudLoading l = {};
    if (total < 1) return l;
    if (received > total) received = total;
    l.progress = (float)((double)received / (double)total);
    l.received_kb = (int)(received / 1024);
    l.total_kb = (int)(total / 1024);
    return l;
}

bool hud_countdown(DeathRecord* death, float now, int* n, int* beep) {
    *beep = -1;
    const float elapsed = now - death->time;
    if (elapsed < 0.0f || elapsed > (float)death->respawn_seconds) return false;
    *n = (int)death->respawn_seconds - (int)elapsed;
    if (*n != (int)death->last_countdown) {
        if (*n >= 1 && *n <= 3) *beep = *n == 1 ? SOUND_BEEP1 : SOUND_BEEP2;
        death->last_countdown = (uint8_t)*n;
    }
    return true;
}

bool hud_chat_line_visible(float arrived, float now, bool typing) { return typing || now - arrived < 10.0f; }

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
