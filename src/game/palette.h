// The block colour palette: 8 hues (rows) of 8 shades (columns), the local player's steps through
// it with the colour keys, and the one function that gives a cell's colour, shared with the palette
// texture and the HUD's palette display. Main thread only.
#pragma once

#include <cstdint>

constexpr int PALETTE_SIZE = 8;

// The colour of column x (shade, dark to pale) of row y (hue), both 0..7, as 0x00BBGGRR; 0 outside.
uint32_t palette_color(int x, int y);

// Where a packed 0x00BBGGRR colour sits, searching rows 0..7 and within each row columns 0..7;
// false when it is not a palette colour.
bool palette_find(uint32_t color, int* x, int* y);

// One colour-key step from the colour rgb (R, G, B bytes) into out: up is row - 1, down row + 1,
// left column - 1, right column + 1, each wrapping within 0..7. A colour outside the palette gives
// the grey (111, 111, 111) whatever the key. `action` is one of the cube_color_* actions; any
// other leaves the colour as it is. False when the colour was not in the palette.
bool palette_step_color(const uint8_t rgb[3], int action, uint8_t out[3]);

// The local player's colour key: steps its block colour and sends it (PacketBlockColor).
void palette_step(int action);
