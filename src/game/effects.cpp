/*
 * Keeps the short-lived things of the world (grenades, debris, casings, smoke, flashes, dust,
 * tracers) and moves them until they end. The adding functions put an entity into its pool,
 * creating the containers on first use; grenades_tick, particles_update and tracers_update sweep
 * the pools, and a step that returns true reports its entity as finished. An exploding grenade
 * feeds the particle pool. Ages come from the game clock, while motion uses a step length: a fixed
 * 1/60 s for grenades, the caller's dt for the rest. The block damage map, its expiry and overlay
 * rules and the replaceable sound functions live here too.
 */
#include "game/effects.h"

#include "base/log.h"

#include "game/gamestate.h"
#include "game/weapons.h"
#include "rules/frame.h"
#include "sound/sound.h"
#include "world/world.h"

#include <cmath>
#include <cstdlib>

EntityPool<Grenade> grenades;
EntityPool<Particle> particles;
EntityPool<Tracer> tracers;
HashMap<uint32_t, BlockDamage> block_damage;

// Damage lapses 10 s after the entry's time, or at once when the block itself is gone.
bool block_damage_expired(const BlockDamage& entry, float now, bool block_solid) {
    return !block_solid || now - entry.time > 10.0f;
}

// Clamping first keeps the product within a byte: 50 damage gives 95, and 100 or more gives 191,
// so the result never reaches full opacity.
uint8_t block_damage_alpha(int damage) {
    if (damage < 0) damage = 0;
    if (damage > 100) damage = 100;
    return (uint8_t)((float)damage * 1.9125f);
}

// Shrinks linearly to nothing at an age of 2 s: size 0.4 gives 0.2 when new and 0.1 after one
// second. Later ages are held at zero instead of turning negative.
float particle_half_edge(float size, float age) {
    float h = (1.0f - age * 0.5f) * (size * 0.5f);
    return h > 0.0f ? h : 0.0f;
}

// Relies on the numeric order of the kinds: PARTICLE_DUST and whatever is numbered above it count
// as cubes.
bool particle_is_cube(uint8_t kind) {
    return kind >= PARTICLE_DUST;
}

float particle_draw_half_edge(const Particle* p, float age) {
    switch (p->kind) {
    case PARTICLE_SMOKE:
        // Smoke grows while it lives, from a quarter of its size to nearly three quarters, whereas
        // the other kinds shrink.
        return age < SMOKE_SECONDS ? p->size * (0.5f + age / SMOKE_SECONDS) * 0.5f : 0.0f;
    case PARTICLE_FLASH:
        return age < FLASH_SECONDS ? p->size * (1.0f - age / FLASH_SECONDS) * 0.5f : 0.0f;
    case PARTICLE_DUST:
        return age < DUST_SECONDS ? p->size * (1.0f - age / DUST_SECONDS) * 0.5f : 0.0f;
    default:
        return particle_half_edge(p->size, age);
    }
}

void effects_init() {
    // The grenade pool stands for all four containers, so repeated calls cost one test.
    if (grenades.data) return;
    pool_init(grenades, 32);
    pool_init(particles, 256);
    pool_init(tracers, 256);
    if (!hashmap_init(block_damage, 64, hashmap_int_hash, hashmap_int_equal)) CF_ALLOC_FAILED();
}

// Empties the pools but keeps them set up; the damage map is freed and built anew. Before the
// first effects_init there is nothing to empty.
void effects_reset() {
    if (!grenades.data) return;
    pool_clear(grenades);
    pool_clear(particles);
    pool_clear(tracers);
    hashmap_free(block_damage);
    if (!hashmap_init(block_damage, 64, hashmap_int_hash, hashmap_int_equal)) CF_ALLOC_FAILED();
}

// Sounds go through these three pointers, so assigning another function redirects them for their
// callers in digging.cpp as well. They must not be null, because they are called without a test.
bool (*effects_sound_local)(int sample) = sound_play_local;
bool (*effects_sound_at)(int sample, float x, float y, float z) = [](int sample, float x, float y, float z) {
    return sound_play(0, sample, -1, x, y, z);
};
bool (*effects_sound_player)(int sample, int slot) = sound_play_player;

// Both ends are included: 0 gives 0.0 and 32767 gives exactly 1.0.
float effects_random() { return (float)(rand() % 32768) / 32767.0f; }

Vec3 effects_random_direction() {
    // A zero vector has no direction; draw again (bounded: the odds of eight zeros are nil).
    for (int tries = 0; tries < 8; tries++) {
        // Each component lies in -1..1, and dividing by the length turns the draw into a unit
        // vector.
        Vec3 d{2.0f * effects_random() - 1.0f, 2.0f * effects_random() - 1.0f, 2.0f * effects_random() - 1.0f};
        const float len = sqrtf(d.x * d.x + d.y * d.y + d.z * d.z);
        if (len > 1e-6f) return Vec3{d.x / len, d.y / len, d.z / len};
    }
    return Vec3{0.0f, 1.0f, 0.0f};
}

namespace {

constexpr float GRENADE_FAR = 100000.0f;

// Does not create the pools itself; the public functions call effects_init before they spawn.
void effect_spawn(uint8_t kind, uint32_t color, Vec3 position, Vec3 velocity, float size) {
    Particle p{};
    p.position = position;
    p.velocity = velocity;
    p.kind = kind;
    p.size = size;
    p.created = gamestate_now();
    p.color = color;
    pool_add(particles, p);
}

void particle_spawn(uint32_t color, Vec3 position, Vec3 velocity, float size) {
    effect_spawn(PARTICLE_DEBRIS, color, position, velocity, size);
}

void grenade_explode(const Grenade* g) {
    const Vec3 at = g->position;
    const bool water = at.y < 1.0f;
    effects_sound_at(water ? SOUND_WATEREXPLODE : SOUND_EXPLODE, at.x, at.y, at.z);
    // Under water the debris takes the colour of the bottom cell (y = 0) of that column, otherwise
    // a dark grey.
    const uint32_t color = water ? world_get_color((int)floorf(at.x), 0, (int)floorf(at.z)) : 0x505050u;
    for (int i = 0; i < 64; i++) {
        Vec3 d = effects_random_direction();
        // The upward and downward speed is 1.5 times the sideways one, which stretches the burst
        // vertically. Sizes run from 0.1 to 0.5.
        particle_spawn(color, Vec3{at.x, at.y + 1.5f, at.z}, Vec3{d.x * 20.0f, d.y * 20.0f * 1.5f, d.z * 20.0f},
                       0.1f + 0.4f * effects_random());
    }
    explosion_flash_and_smoke(Vec3{at.x, at.y + 1.5f, at.z});
}

constexpr int SMOKE_PUFFS = 12, DUST_GRAINS = 6;

// Smoke rises slowly and spreads; the flash stays where it was.
bool effect_step(Particle* p, float now, float dt) {
    const float age = now - p->created;
    const float life = p->kind == PARTICLE_SMOKE ? SMOKE_SECONDS : p->kind == PARTICLE_FLASH ? FLASH_SECONDS : DUST_SECONDS;
    if (!(age < life)) return true;
    Vec3& v = p->velocity;
    if (p->kind == PARTICLE_DUST) v.y -= 2.0f * dt; // fine grains sink slowly
    // Drag in proportion to the step: at dt = 1/60 the velocity keeps 0.975 of itself.
    const float k = 1.0f - 1.5f * dt;
    v = Vec3{v.x * k, v.y * k, v.z * k};
    p->position = Vec3{p->position.x + v.x * dt, p->position.y + v.y * dt, p->position.z + v.z * dt};
    return false;
}

// An explosion inside the sweep adds to the particle pool, whose lock is not the grenades'.
bool grenade_sweep(Grenade* g, float* now) { return grenade_step(g, *now, 1.0f / 60.0f); }

bool particle_sweep(Particle* p, float* args) { return particle_step(p, args[0], args[1]); }

bool tracer_sweep(Tracer* t, float* args) {
    const float now = args[0], dt = args[1];
    const float dx = t->current.x - t->start.x, dy = t->current.y - t->start.y, dz = t->current.z - t->start.z;
    // Compares squares to avoid a root. The distance is measured from the start, the point the hit
    // was traced from.
    const bool passed = t->hit.type != 0 && dx * dx + dy * dy + dz * dz > t->hit.distance * t->hit.distance;
    if (passed || now - t->created > 0.5f) {
        // A tracer that runs out of time also sounds its impact if its trace had hit something.
        if (t->hit.type != 0) effects_sound_at(SOUND_IMPACT, t->current.x, t->current.y, t->current.z);
        return true;
    }
    t->current.x += t->velocity.x * 32.0f * dt;
    t->current.y += t->velocity.y * 32.0f * dt;
    t->current.z += t->velocity.z * 32.0f * dt;
    return false;
}

bool solid_at(float x, float y, float z) { return world_is_solid((int)x, (int)y, (int)z); }

} // namespace

// Values that are not finite or are too large drop the grenade silently. A fuse that is too long
// is cut, and at GRENADES_MAX the oldest grenade gives up its place.
void grenade_add(int team, float fuse, Vec3 position, Vec3 velocity) {
    // A server may send anything; a grenade must stay where cell numbers fit an int.
    const float v[7] = {fuse, position.x, position.y, position.z, velocity.x, velocity.y, velocity.z};
    for (float c : v)
        if (!std::isfinite(c) || fabsf(c) > GRENADE_FAR) return;
    effects_init();
    static bool fuse_logged = false, pool_logged = false;
    if (fuse > GRENADE_FUSE_MAX) {
        if (!fuse_logged) log_warn("A grenade fuse of %.0f s is cut to %.0f s (reported once)", fuse, GRENADE_FUSE_MAX);
        fuse_logged = true;
        fuse = GRENADE_FUSE_MAX;
    }
    const Grenade g{team, fuse, gamestate_now(), position, velocity};
    {
        // The guard ends with this block, so the pool_add below runs without this lock held.
        std::lock_guard<std::mutex> guard(grenades.lock);
        if (grenades.count >= GRENADES_MAX) {
            int oldest = 0;
            for (int i = 1; i < grenades.count; i++)
                if (grenades.data[i].created < grenades.data[oldest].created) oldest = i;
            grenades.data[oldest] = g;
            if (!pool_logged)
                log_warn("%d grenades are in flight: each new one replaces the oldest (reported once)", GRENADES_MAX);
            pool_logged = true;
            return;
        }
    }
    pool_add(grenades, g);
}

// Returns true when the grenade is finished: the fuse ran out and it exploded, or it flew out of
// range and vanishes without an explosion. The fuse is checked before any motion.
bool grenade_step(Grenade* g, float now, float dt) {
    if (now - g->created > g->fuse) {
        grenade_explode(g);
        return true;
    }
    // The physics frame: x, z, depth from the top layer; the depth axis points down.
    float p[3] = {g->position.x, g->position.z, frame_wire_z(g->position.y)};
    float v[3] = {g->velocity.x, g->velocity.z, -g->velocity.y};
    // Gravity. Velocities are in units of 32 blocks per second, so adding dt accelerates by 32
    // blocks per second squared; a velocity of 1 moves 0.53 blocks in a 1/60 s step.
    v[2] += dt;
    const float n[3] = {p[0] + v[0] * 32.0f * dt, p[1] + v[1] * 32.0f * dt, p[2] + v[2] * 32.0f * dt};
    // Must come before the conversions below, since a float outside the range of int has no
    // defined result.
    if (fabsf(n[0]) > GRENADE_FAR || fabsf(n[1]) > GRENADE_FAR || fabsf(n[2]) > GRENADE_FAR) return true;
    const int N[3] = {(int)floorf(n[0]), (int)floorf(n[1]), (int)floorf(n[2])};
    const int O[3] = {(int)floorf(p[0]), (int)floorf(p[1]), (int)floorf(p[2])};
    if (!world_is_blocked_int(N[0], N[1], N[2])) {
        g->position = Vec3{n[0], frame_program_y(n[2]), n[1]};
    } else {
        // Judged before the damping. A grenade at rest gains just 1/60 per step from gravity,
        // stays under 0.1 and so makes no noise.
        const bool sound = fabsf(v[0]) > 0.1f || fabsf(v[1]) > 0.1f || fabsf(v[2]) > 0.1f;
        // Picks the one axis to reflect, trying depth, then x, then y. An axis qualifies if its
        // cell number changed and either it alone changed or the target cell with this axis held
        // back is free. The position is left alone in a blocked step, so the grenade never enters
        // the solid cell.
        if (N[2] != O[2] && ((N[0] == O[0] && N[1] == O[1]) || !world_is_blocked_int(N[0], N[1], O[2])))
            v[2] = -v[2];
        else if (N[0] != O[0] && ((N[1] == O[1] && N[2] == O[2]) || !world_is_blocked_int(O[0], N[1], N[2])))
            v[0] = -v[0];
        else if (N[1] != O[1] && ((N[0] == O[0] && N[2] == O[2]) || !world_is_blocked_int(N[0], O[1], N[2])))
            v[1] = -v[1];
        // The damping applies to all three axes, even when none was reflected.
        for (float& c : v) c *= 0.36f;
        if (sound) effects_sound_at(SOUND_GRENADEBOUNCE, g->position.x, g->position.y, g->position.z);
    }
    g->velocity = Vec3{v[0], -v[2], v[1]};
    return false;
}

// Each call advances the flight by 1/60 s however much time has passed, so the call rate sets the
// speed; the fuses follow the game clock.
void grenades_tick() {
    if (!grenades.data) return;
    float now = gamestate_now();
    pool_sweep(grenades, grenade_sweep, &now);
}

void particle_burst(uint32_t color, float x, float y, float z, float speed, float max_size) {
    effects_init();
    for (int i = 0; i < 8; i++) {
        const Vec3 d = effects_random_direction();
        particle_spawn(color, Vec3{x, y, z}, Vec3{d.x * speed, d.y * speed, d.z * speed},
                       0.1f + (max_size - 0.1f) * effects_random());
    }
}

void block_fragments(uint32_t color, float x, float y, float z) {
    effects_init();
    for (int i = 0; i < 4; i++) {
        const Vec3 d = effects_random_direction();
        particle_spawn(color, Vec3{x, y, z}, Vec3{d.x * 2.5f, d.y * 2.5f, d.z * 2.5f}, 0.1f + 0.15f * effects_random());
    }
}

void casing_add(int weapon, Vec3 position, Vec3 velocity, Vec3 orientation) {
    effects_init();
    Particle p{};
    p.position = position;
    p.velocity = velocity;
    p.orientation = orientation;
    // The kind carries the weapon number, 0 to 2; other numbers fall back to 0.
    p.kind = (uint8_t)(weapon >= 0 && weapon < 3 ? weapon : 0);
    p.size = 0.1f;
    p.created = gamestate_now();
    p.color = 0xFFFF;
    pool_add(particles, p);
}

void tracer_add(int weapon, Vec3 origin, Vec3 v) {
    effects_init();
    Tracer t{};
    // Starts a quarter of the velocity ahead of the origin, and the hit distance counts from there
    // too.
    t.start = t.current = Vec3{origin.x + 0.25f * v.x, origin.y + 0.25f * v.y, origin.z + 0.25f * v.z};
    t.velocity = v;
    t.weapon = (uint8_t)(weapon >= 0 && weapon < 3 ? weapon : 0);
    t.created = gamestate_now();
    const float len = sqrtf(v.x * v.x + v.y * v.y + v.z * v.z);
    // The path is traced once, here; the sweep just compares distances. A zero velocity has no
    // direction to trace, so it gets a record of type 0, which ends by time and without an impact
    // sound.
    if (len > 0.0f)
        t.hit = weapons_shot_trace(-1, t.start, Vec3{v.x / len, v.y / len, v.z / len}, 128.0f);
    else
        t.hit = ShotHit{0, 0, 0, 0, 3.4028235e38f, 0, 0, 0, 0, 0};
    pool_add(tracers, t);
}

void explosion_flash_and_smoke(Vec3 at) {
    effects_init();
    effect_spawn(PARTICLE_FLASH, 0x60E0FFu, at, Vec3{0.0f, 0.0f, 0.0f}, 2.4f);
    for (int i = 0; i < SMOKE_PUFFS; i++) {
        const Vec3 d = effects_random_direction();
        // Lighter than the dark debris it flies with, so that it reads as smoke.
        const uint32_t grey = 0x90 + (uint32_t)(effects_random() * 0x30);
        // Equal bytes in all three channels make a grey between 0x90 and 0xC0.
        effect_spawn(PARTICLE_SMOKE, grey | grey << 8 | grey << 16,
                     Vec3{at.x + d.x * 0.8f, at.y + d.y * 0.5f, at.z + d.z * 0.8f},
                     Vec3{d.x * 1.2f, 1.0f + 0.8f * effects_random(), d.z * 1.2f}, 0.8f + 0.6f * effects_random());
    }
}

void block_dust(uint32_t color, int cx, int cy, int cz) {
    effects_init();
    // Lighter than the block: half way to white.
    uint32_t light = 0;
    for (int ch = 0; ch < 3; ch++) {
        const uint32_t c = color >> (8 * ch) & 0xFF;
        // Per channel, 0x40 becomes 0x9F and 0xFF stays 0xFF, so no carry reaches the next
        // channel.
        light |= (c + (0xFF - c) / 2) << (8 * ch);
    }
    for (int i = 0; i < DUST_GRAINS; i++) {
        const Vec3 d = effects_random_direction();
        effect_spawn(PARTICLE_DUST, light,
                     Vec3{(float)cx + 0.5f + d.x * 0.3f, (float)cy + 0.5f + d.y * 0.3f, (float)cz + 0.5f + d.z * 0.3f},
                     Vec3{d.x * 1.2f, d.y * 0.6f + 0.4f, d.z * 1.2f}, 0.05f + 0.05f * effects_random());
    }
}

bool particle_step(Particle* p, float now, float dt) {
    if (p->kind == PARTICLE_SMOKE || p->kind == PARTICLE_FLASH || p->kind == PARTICLE_DUST)
        return effect_step(p, now, dt);
    // Ends debris before it shrinks to nothing: a size of 0.1 lasts about 1.8 s.
    if ((1.0f - (now - p->created) * 0.5f) * p->size < 0.01f) return true;
    Vec3& q = p->position;
    Vec3& v = p->velocity;
    // No gravity when the cell just below the particle, allowing for half its size and one step of
    // fall, is solid; otherwise resting debris would keep gaining downward speed.
    if (!solid_at(q.x, q.y - 32.0f * dt * dt - p->size * 0.5f, q.z) && q.y != 0.0f) v.y -= 32.0f * dt;
    float sx = v.x * dt, sy = v.y * dt, sz = v.z * dt;
    bool hit = false;
    // The axes are tried in turn, each from the displacement already accepted. A blocked axis
    // moves nothing this step and sends back 0.6 of its speed, while the others can still slide
    // along the surface.
    if (solid_at(q.x + sx, q.y, q.z)) {
        v.x = -0.6f * v.x;
        sx = 0.0f;
        hit = true;
    }
    if (solid_at(q.x + sx, q.y + sy, q.z)) {
        v.y = -0.6f * v.y;
        sy = 0.0f;
        hit = true;
    }
    if (solid_at(q.x + sx, q.y + sy, q.z + sz)) {
        v.z = -0.6f * v.z;
        sz = 0.0f;
        hit = true;
    }
    if (!hit) {
        const float k = 0.413432f * dt * dt - 0.916185f * dt + 1.0f;
        v = Vec3{v.x * k, v.y * k, v.z * k};
    } else {
        // Contact slows more than flight: at dt = 1/60 the factor is about 0.962 here and 0.985 in
        // the free case.
        const float k = 2.55114f * dt * dt - 2.30093f * dt + 0.999991f;
        v = Vec3{v.x * k, v.y * k, v.z * k};
        // Resting debris stops instead of trembling on the block it lies on.
        if (fabsf(v.x) < 0.1f) v.x = 0.0f;
        if (fabsf(v.y) < 0.1f) v.y = 0.0f;
        if (fabsf(v.z) < 0.1f) v.z = 0.0f;
    }
    // Uses the displacements computed before the bounce and drag, so the changed velocity first
    // counts in the next step.
    q = Vec3{q.x + sx, q.y + sy, q.z + sz};
    return false;
}

void particles_update(float dt) {
    if (!particles.data) return;
    // The sweep hands over a single pointer, so the clock and the step travel together in this
    // order; particle_sweep reads them by index.
    float args[2] = {gamestate_now(), dt};
    pool_sweep(particles, particle_sweep, args);
}

void tracers_update(float dt) {
    if (!tracers.data) return;
    float args[2] = {gamestate_now(), dt};
    pool_sweep(tracers, tracer_sweep, args);
}
