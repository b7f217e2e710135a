// The hostile kinds: a server that misbehaves on purpose, each kind kept apart from the ordinary
// game so that a new kind only touches this module. Everything here runs on the service thread,
// apart from hostile_build_inflate_bomb, which runs at start before the thread does.
#pragma once

#include "server_common.h"

// Floods, random and truncated messages after the state data, and the cut transfer's slow half map.
void hostile_service(TestServer* s);

// True when the kind handles a new connection itself instead of the ordinary map transfer: the
// silent kind sends nothing, the cut transfer sends its own map start.
bool hostile_take_connection(TestServer* s, int slot);

// The stream size the map start announces: 4 GiB for the huge start, else the real size.
uint32_t hostile_announced_map_size(const TestServer* s, uint32_t real_size);

// Replaces the stream with a valid zlib stream that inflates past the largest map the client takes.
bool hostile_build_inflate_bomb(TestServer* s);
