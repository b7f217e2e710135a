// Digging and building for every player: the spade's light and heavy swings (the local player
// reports them, remote ones are replayed for sounds and debris), placing single blocks and dragging
// a line of blocks. Requests go to the server (or, offline, straight to the local map) through
// dig_net; the map changes only when the answer is applied. Program frame. Main thread only.
#pragma once

#include <cstdint>

// Where the requests go; the app points these at the packet senders. Unset ones send nothing.
struct DigNet {
    void (*block_edit)(int action, int x, int y, int z); // 0 build, 1 destroy, 2 spade column
    void (*build_line)(int x1, int y1, int z1, int x2, int y2, int z2);
};
extern DigNet dig_net;

// The spade rules for one slot at the current time (a connected, non-spectator slot).
void spade_update(int slot);
// Places one block where the local player looks (first person, block tool, primary held).
void block_place_update();
// The secondary button pressed and released with the block tool: the two ends of a line. A press
// while the block tool is still coming up after a switch waits (see digging_primary_press).
void block_drag_press();
void block_drag_release();
// The primary button pressed in first person. A press while the spade or the block tool is still
// coming up after a switch (usable 0.8 s after it, though the view shows it up at 0.5 s) is kept
// and acts once, one swing or one block, on the first frame the tool is usable; a switch or
// leaving the first-person view before then drops it. Block drags wait the same way.
void digging_primary_press();
// Per frame: the waiting press if it is due, spade_update for every connected player and
// block_place_update for the local one.
void digging_update();
// Forgets a waiting press (a new session).
void digging_reset();

// The cell a block would go into from the camera: it exists, lies above y = 1 and its corner is
// closer than 5 blocks. False when there is none.
bool placement_cell(int32_t out[3]);
