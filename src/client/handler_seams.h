// Effects of the server's messages that modules other than the handlers carry out: the grenades and
// particles of the effects module and the collapse checks of the block-change module. Each entry
// stays nullptr until its module plugs in; the handlers skip an unset one, so everything else a
// message does still happens. Main thread only.
#pragma once

#include "game/player.h"

#include <cstdint>

// Adds a grenade in flight (program frame; velocity in blocks per 1/32 s); the callee stamps its
// creation time with the current time. `team` is the thrower's team.
extern void (*handlers_grenade_add)(int team, float fuse, Vec3 position, Vec3 velocity);

// Eight particles of `color` (0x00BBGGRR) flying from (x, y, z) at `speed` blocks per second, sized
// 0.1 up to `max_size`: the debris of a removed block.
extern void (*handlers_particle_burst)(uint32_t color, float x, float y, float z, float speed,
                                       float max_size);

// Queues the solid face neighbours of a block just removed at (x, y, z) (program frame) for the
// floating-structure test.
extern void (*handlers_collapse_check_around)(int x, int y, int z);
