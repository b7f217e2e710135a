// The practice server: the test server's library run in this process on a free loopback port, on
// its own thread, for the practice screen's match. It ends when the player leaves the game it
// served (or the program ends). Built into the program only, with the test server's library.
#pragma once

#include "ui/hud_practice.h"

#include <cstddef>

// Loads or generates the map and starts the server with its bots; false with a reason a player can
// read (a missing demo map, a file that is no map, no free port) and nothing left running.
bool practice_start(const PracticeSetup& setup, char* address, size_t address_size, char* reason,
                    size_t reason_size);
void practice_stop();
bool practice_running();
// Once a frame: stops the server when the connection to it is over (left, kicked or never made).
void practice_poll();
