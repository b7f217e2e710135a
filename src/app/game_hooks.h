// Plugs the game simulation into the layers above it: the shooting code's reports go out as
// packets, and the packet handlers' grenades and debris, the grenade step and the colour-sample key
// reach the effects and weapons modules. Called once at start-up.
#pragma once

void game_hooks_init();
