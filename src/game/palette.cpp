/*
 * Computes palette colours from a base hue and a column, and moves a player's block colour from
 * cell to cell. No cell position is stored: each step searches for the current colour, moves the
 * row or column and computes the new colour. Drawing and searching share palette_color, so they
 * always agree.
 */
#include "game/palette.h"

#include "options/input.h"
#include "game/player.h"
#include "net/network.h"

namespace {

// Base channel values per row: red, green, blue.
constexpr uint8_t BASE[PALETTE_SIZE][3] = {
    {15, 15, 15}, {31, 0, 0}, {31, 15, 0}, {31, 31, 0}, {0, 31, 0}, {0, 31, 31}, {0, 0, 31}, {31, 0, 31},
};

// A base of 31 climbs by 64 a column: 31, 95, 159, 223, then 287 cut to 255. A base of 0 stays at
// 0 up to column 3, then gives 31, 95, 159, 223, which makes the hue paler once its main channel
// is full.
int shade(int base, int x) {
    int v = base > 0 ? base + 2 * (base + 1) * x : (x <= 3 ? 0 : 64 * x - 225);
    return v > 255 ? 255 : v;
}

uint32_t pack(const uint8_t rgb[3]) {
    return (uint32_t)rgb[0] | (uint32_t)rgb[1] << 8 | (uint32_t)rgb[2] << 16;
}

int wrap(int v) {
    // Adding the size first keeps the remainder from going negative: -1 becomes 7, and 8 becomes
    // 0.
    return (v + PALETTE_SIZE) % PALETTE_SIZE;
}

} // namespace

uint32_t palette_color(int x, int y) {
    if (x < 0 || x >= PALETTE_SIZE || y < 0 || y >= PALETTE_SIZE) return 0;
    const uint8_t* b = BASE[y];
    return (uint32_t)shade(b[0], x) | (uint32_t)shade(b[1], x) << 8 | (uint32_t)shade(b[2], x) << 16;
}

bool palette_find(uint32_t color, int* x, int* y) {
    for (int row = 0; row < PALETTE_SIZE; row++) {
        for (int col = 0; col < PALETTE_SIZE; col++) {
            if (palette_color(col, row) == color) {
                *x = col;
                *y = row;
                return true;
            }
        }
    }
    return false;
}

bool palette_step_color(const uint8_t rgb[3], int action, uint8_t out[3]) {
    int x = 0, y = 0;
    if (!palette_find(pack(rgb), &x, &y)) {
        // 111 is 15 + 32 * 3, column 3 of the grey row, so the next key press finds it in the
        // palette and steps normally.
        out[0] = out[1] = out[2] = 111;
        return false;
    }
    switch (action) {
    case ACTION_COLOR_UP:
        y = wrap(y - 1);
        break;
    case ACTION_COLOR_DOWN:
        y = wrap(y + 1);
        break;
    case ACTION_COLOR_LEFT:
        x = wrap(x - 1);
        break;
    case ACTION_COLOR_RIGHT:
        x = wrap(x + 1);
        break;
    default:
        break;
    }
    uint32_t c = palette_color(x, y);
    out[0] = (uint8_t)(c & 0xFF);
    out[1] = (uint8_t)(c >> 8 & 0xFF);
    out[2] = (uint8_t)(c >> 16 & 0xFF);
    return true;
}

void palette_step(int action) {
    if (local_player_id < 0 || local_player_id >= PLAYERS_MAX) return;
    Player* p = &players[local_player_id];
    uint8_t next[3];
    palette_step_color(p->block_color, action, next);
    p->block_color[0] = next[0];
    p->block_color[1] = next[1];
    p->block_color[2] = next[2];
    network_send_block_color(local_player_id, p->block_color);
}
