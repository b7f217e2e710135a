// The country flag atlas of the server browser: one cell per country code of the browser's table,
// in table order, 14 cells per row, and the unknown-flag cell.
#pragma once

#include "raster.h"

// Atlas layout in pixels. The screen framework addresses cells in texture coordinates: 0.0703125
// (= 36 / 512) wide, 0.046875 (= 24 / 512) high, the unknown flag at (0, 0.9375) (= 480 / 512).
constexpr int FLAGS_ATLAS_SIZE = 512;
constexpr int FLAGS_CELL_WIDTH = 36;
constexpr int FLAGS_CELL_HEIGHT = 24;
constexpr int FLAGS_COLUMNS = 14;
constexpr int FLAGS_UNKNOWN_X = 0;
constexpr int FLAGS_UNKNOWN_Y = 480;

// Draws the whole atlas into a FLAGS_ATLAS_SIZE square canvas.
void flags_draw_atlas(Canvas& atlas);

// Number of country codes (cells before the unknown one).
int flags_count();
