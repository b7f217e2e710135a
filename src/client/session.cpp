/*
 * Passes each reset on to the modules that own the records and keeps no state itself.
 */
#include "client/session.h"

#include "client/client.h"
#include "game/building.h"
#include "game/camera.h"
#include "game/digging.h"
#include "game/effects.h"
#include "game/gamestate.h"
#include "game/player.h"
#include "game/tools.h"
#include "game/weapons.h"
#include "world/collapse.h"

// Per-map records whose reset is not called here would survive into the next map.
void session_reset_map() {
    player_table_reset_map();
    effects_reset();
    collapse_discard();
    weapons_reset();
    digging_reset();
    tools_reset();
    building_reset();
    camera_reset();
    gamestate_map_reset();
    client_sent_state_reset();
}

// Runs the map reset itself, so callers need only this one call.
void session_reset_connection() {
    gamestate_connection_reset();
    player_table_reset_connection();
    session_reset_map();
}
