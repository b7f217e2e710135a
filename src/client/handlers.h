// The receive handlers: what each message of the server does to the client's state (players, teams,
// the game mode's state, the message log, the notice, the local counters, the camera on spawn and
// death, block edits and sounds). Every handler reads its payload through the packet catalogue's
// decoders, so a payload shorter than its layout is dropped with a warning and nothing is read
// outside it. Main thread only, inside network_update.
#pragma once

#include "net/network.h"
#include "net/packets.h"

#include <cstddef>
#include <cstdint>

// Fills the handler of every id the client receives, except those that the map transfer (map
// start, map chunk, state data) and the connection itself (echo request, client info request,
// extension list) own; those entries, and the ids without a handler, are left as they are.
void handlers_register(PacketHandler* table);

// The game part of the state message, applied before the map transfer replaces the map: teams,
// game mode with its state block, fog colour, the local player's id and counters, the overview
// camera and the open team menu. The caller clears map_loading.
void handlers_apply_state(const PacketStateData& state);

// Where the handlers' sounds go: sound_play by default (local = 1 at the listener, else at the
// point). Replaceable so tests can hear which sample a message asks for.
extern bool (*handlers_play_sound)(int local, int sample, int player, float x, float y, float z);
