// The short-lived records of the world: grenades in flight, particles (debris and spent casings),
// bullet tracers, and the damage the local player has dealt to blocks. The simulation fills these
// pools; the world scene draws straight from them. Every pool has its own lock, held for each add
// and for a whole sweep, because drawing walks them on the main thread while the simulation adds.
#pragma once

#include "base/hashmap.h"
#include "base/pool.h"
#include "game/player.h"
#include "rules/blockkey.h"

#include <cstdint>

// Result of a shot traced through blocks and players.
struct ShotHit {
    uint8_t type;       // 0 nothing, 1 block, 2 player
    float x, y, z;      // the block's integer corner, or the player's position
    float distance;     // 3.4028235e38 when nothing was hit
    int32_t px, py, pz; // the cell before a hit block
    uint8_t player;
    uint8_t part; // 0 torso, 1 head, 2 arms, 3 legs
};

struct Grenade {
    int32_t team; // of the thrower at creation
    float fuse;   // seconds from creation to the explosion
    float created;
    Vec3 position;
    Vec3 velocity; // blocks per 1/32 s
};

constexpr uint8_t PARTICLE_DEBRIS = 0xFF; // kinds 0, 1 and 2 are casings of that weapon
// Drawn as cubes like debris, moved by rules of their own: the flash and the smoke puff of a
// grenade explosion, and the dust a shot throws off the block it hits.
constexpr uint8_t PARTICLE_SMOKE = 0xFE;
constexpr uint8_t PARTICLE_FLASH = 0xFD;
constexpr uint8_t PARTICLE_DUST = 0xFC;
constexpr float SMOKE_SECONDS = 1.6f, FLASH_SECONDS = 0.15f, DUST_SECONDS = 0.9f;

struct Particle {
    Vec3 position;
    Vec3 velocity;    // blocks per second
    Vec3 orientation; // casings: the shooter's view at the shot; zero otherwise
    uint8_t kind;     // PARTICLE_DEBRIS, or 0, 1, 2 for a rifle, SMG or shotgun casing
    float size;       // edge length when created
    float created;
    uint32_t color; // 0x00BBGGRR
};

struct Tracer {
    ShotHit hit; // what the tracer's own path runs into; type 0: nothing
    Vec3 start;
    Vec3 current;
    Vec3 velocity; // blocks per 1/32 s
    uint8_t weapon;
    float created;
};

// Damage of one block, keyed by blockkey_pack of its program-frame position.
struct BlockDamage {
    int32_t damage;    // 0..100
    float time;        // last hit
    float report_time; // last destroy report; starts at -3.4028235e38
};

// A server may send any number of grenades with any fuse, and each is stepped 60 times a second:
// at most GRENADES_MAX are in flight (a new one replaces the oldest) and no fuse is longer than
// GRENADE_FUSE_MAX seconds. Each limit is logged the first time it acts.
constexpr int GRENADES_MAX = 128;
constexpr float GRENADE_FUSE_MAX = 10.0f;

// Per map (effects_reset).
extern EntityPool<Grenade> grenades;   // capacity 32
extern EntityPool<Particle> particles; // capacity 256
extern EntityPool<Tracer> tracers;     // capacity 256
extern HashMap<uint32_t, BlockDamage> block_damage;


// A mark lasts 10 s after its last hit, and only while its block stands.
bool block_damage_expired(const BlockDamage& entry, float now, bool block_solid);
// Alpha of the darkening drawn over a damaged block: trunc(damage * 1.9125), 0..191.
uint8_t block_damage_alpha(int damage);

// Half the edge of a debris cube `age` seconds after it was spawned with edge `size`: it shrinks
// to nothing in 2 s.
float particle_half_edge(float size, float age);
// Whether a particle of this kind is drawn as a cube (debris, smoke, flash, dust) rather than a
// casing model, and the half edge it is drawn with `age` seconds after its spawn: smoke swells as
// it thins out, the flash shrinks fast, dust fades within a second; debris as particle_half_edge.
bool particle_is_cube(uint8_t kind);
float particle_draw_half_edge(const Particle* p, float age);

// The flash and the smoke puff of an explosion at a point (added by the explosion itself).
void explosion_flash_and_smoke(Vec3 at);
// The dust a shot throws off a hit block's face: a few fine grains in the block's colour, lighter,
// drifting out of the cell (cx, cy, cz) the shot came through.
void block_dust(uint32_t color, int cx, int cy, int cz);

// Creates the pools and the damage table (once, at start-up; later calls do nothing).
void effects_init();
// Per map: every grenade, particle, casing and tracer goes, and every damage mark.
void effects_reset();

// Sounds of the effects and the shooting code, through seams so a test can hear them; they start
// as the sound module's sound_play_local, positional sound_play and sound_play_player.
extern bool (*effects_sound_local)(int sample);
extern bool (*effects_sound_at)(int sample, float x, float y, float z);
extern bool (*effects_sound_player)(int sample, int slot);

// A uniform random number in [0, 1] and a random unit direction, for the debris.
float effects_random();
Vec3 effects_random_direction();

// A grenade in flight (program frame, velocity in blocks per 1/32 s), created now.
void grenade_add(int team, float fuse, Vec3 position, Vec3 velocity);
// The fixed 1/60 s step of every grenade: gravity, bounces with their sound, the explosion at the
// fuse (sound and 64 particles; the blocks it breaks come from the server).
void grenades_tick();
// One grenade step of dt seconds at `now`; true when it exploded and is to be removed.
bool grenade_step(Grenade* g, float now, float dt);

// Eight particles from (x, y, z) at `speed` blocks per second, sized 0.1 up to max_size.
void particle_burst(uint32_t color, float x, float y, float z, float speed, float max_size);
// Four small fragments of a hit block.
void block_fragments(uint32_t color, float x, float y, float z);
// One spent casing of `weapon` leaving the gun.
void casing_add(int weapon, Vec3 position, Vec3 velocity, Vec3 orientation);
// A tracer from origin + 0.25 v flying at v (blocks per 1/32 s); it traces its own path to know
// where it stops.
void tracer_add(int weapon, Vec3 origin, Vec3 velocity);
// Variable steps: move, bounce, shrink and expire the particles; move and expire the tracers.
void particles_update(float dt);
void tracers_update(float dt);
// One particle step of dt at `now`; true when the particle has shrunk away.
bool particle_step(Particle* p, float now, float dt);
