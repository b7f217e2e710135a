// The 3D half of a frame: clear colour, world projection and view, distance fog, the map chunks,
// and the fog tear-down. Main thread only.
#pragma once

#include <cstdint>

// Set while the world is drawn with fog (from the fog set-up to its tear-down).
extern bool world_fog_active;

// True from a map start until the game state arrives: the frame clears to black and no world is
// drawn. Set by the map transfer.
extern bool (*scene_map_loading)();

// Whether the active screen shows the world, asked once per frame; set by whoever owns the screens.
// Unset (or false), a frame only sets the clear colour: the screen's overlay covers the window.
extern bool (*scene_shows_world)();

// Set by the in-game screen every frame (read on the next one): the local player's first-person
// view model is drawn with the world.
extern bool scene_draws_first_person;

// The scene's own start-up: the effect pools, the falling structures, and the release of their GPU
// copies. Once, after the GL context exists.
void scene_init();

// The clear colour, chunk uploads and the whole 3D scene for screens that show the world: chunks,
// effects, objectives, the block outline, the view model, the other players, falling structures.
void world_render_frame();
// The world body: chunks, then particles, tracers, grenades, block damage marks and objectives.
void world_render();

// Pool sweep callbacks of the world body; they draw one record and never remove it.
struct Particle;
struct Tracer;
struct Grenade;
struct BlockDamage;
struct Tesselator;
bool particle_render(Particle* p, void* unused);
bool tracer_render(Tracer* t, void* unused);
bool grenade_render(Grenade* g, void* unused);
// Appends the darkening of one damaged block to the tesselator, or returns true (remove the entry)
// when the mark has expired or its block is gone. Inside world_render these and the cube particles
// leave out the faces turned away from the eye while back faces are culled (face_runs_skip_hidden).
bool block_damage_render(const uint32_t* key, BlockDamage* entry, Tesselator* t);
