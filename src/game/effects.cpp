#include "game/effects.h"

EntityPool<Grenade> grenades;
EntityPool<Particle> particles;
EntityPool<Tracer> tracers;
HashMap<uint32_t, BlockDamage> block_damage;

bool block_damage_expired(const BlockDamage& entry, float now, bool block_solid) {
    return !block_solid || now - entry.time > 10.0f;
}

uint8_t block_damage_alpha(int damage) {
    if (damage < 0) damage = 0;
    if (damage > 100) damage = 100;
    return (uint8_t)((float)damage * 1.9125f);
}

float particle_half_edge(float size, float age) {
    float h = (1.0f - age * 0.5f) * (size * 0.5f);
    return h > 0.0f ? h : 0.0f;
}

void effects_init() {
    if (grenades.data) return;
    pool_init(grenades, 32);
    pool_init(particles, 256);
    pool_init(tracers, 256);
    if (!hashmap_init(block_damage, 64, hashmap_int_hash, hashmap_int_equal)) CF_ALLOC_FAILED();
}
