// The generator's own pseudo-random numbers: a fixed algorithm and explicit seeds, so that every
// run on every machine writes the same bytes.
#pragma once

#include <cstdint>

struct Rng {
    uint64_t state;
};

// splitmix64: one multiply-xorshift chain per number; good enough for noise and jitter.
inline uint64_t rng_next(Rng& rng) {
    uint64_t z = (rng.state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

inline Rng rng_make(uint64_t seed) {
    Rng rng{seed * 0x2545F4914F6CDD1Dull + 0x1234567ull};
    rng_next(rng);
    return rng;
}

// Uniform in [0, 1).
inline float rng_unit(Rng& rng) {
    return (float)(rng_next(rng) >> 40) * (1.0f / 16777216.0f);
}

// Uniform in [lo, hi).
inline float rng_range(Rng& rng, float lo, float hi) {
    return lo + (hi - lo) * rng_unit(rng);
}

// Uniform in [-1, 1): white noise samples.
inline float rng_signed(Rng& rng) {
    return rng_unit(rng) * 2.0f - 1.0f;
}

// A stateless hash of a few integers, for per-cell values of tiled patterns.
inline uint32_t rng_hash(uint32_t a, uint32_t b = 0, uint32_t c = 0) {
    uint32_t h = a * 0x8DA6B343u ^ b * 0xD8163841u ^ c * 0xCB1AB31Fu;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    h *= 0x297A2D39u;
    h ^= h >> 15;
    return h;
}
