// The straight line of blocks between two blocks: what a build line fills, both when the server
// echoes one (the build-line message) and when the local player drags one out with the block tool.
#pragma once

#include <cstdint>

// A block in the map frame: x, y horizontal (0..511), z the depth counted from the top (0..63).
// Wide, so that any coordinates a message can carry are walked with exact arithmetic.
struct MapBlock {
    int64_t x, y, z;
};

constexpr int BLOCK_LINE_MAX = 64;

// The blocks from start to end, start first, into out (room for BLOCK_LINE_MAX); returns how many
// (1..BLOCK_LINE_MAX). The walk steps one axis at a time, ties going to z, then y, and stops at the
// end block, after BLOCK_LINE_MAX blocks, or before the first step that leaves the map.
int block_line(MapBlock start, MapBlock end, MapBlock* out);
