// The 3D half of a frame: clear colour, world projection and view, distance fog, the map chunks,
// and the fog tear-down. Main thread only.
#pragma once

// Set while the world is drawn with fog (from the fog set-up to its tear-down).
extern bool world_fog_active;

// True from a map start until the game state arrives: the frame clears to black and no world is
// drawn. Set by the map transfer.
extern bool (*scene_map_loading)();

// True while the active screen shows the world (the screen framework's flag, which the app hands
// in from the layer above); unset, no screen does and only the clear colour is set.
extern bool (*scene_shows_world)();

// The clear colour, chunk uploads and the world body for screens that show the world. Menu screens
// call none of it: their overlay covers the window.
void world_render_frame();
// The world body: chunks (and, as they arrive, the effects, objectives and players).
void world_render();
