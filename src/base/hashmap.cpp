/*
 * Supplies the hash and equality functions a HashMap is set up with, one pair for keys of any size
 * and one for 4-byte integers; memcpy reads those integers without requiring an aligned pointer.
 */
#include "base/hashmap.h"

uint32_t hashmap_default_hash(const void* key, int key_size) {
    const signed char* p = static_cast<const signed char*>(key);
    uint32_t h = 5381;
    for (int i = 0; i < key_size; i++) h = (h * 33) ^ (uint32_t)(int32_t)p[i];
    return h;
}

int hashmap_default_equal(const void* a, const void* b, int key_size) { return memcmp(a, b, (size_t)key_size); }

uint32_t hashmap_int_hash(const void* key, int) {
    uint32_t x;
    memcpy(&x, key, sizeof x);
    x ^= x >> 16;
    x *= 73244475u;
    x ^= x >> 16;
    x *= 73244475u;
    x ^= x >> 16;
    return x;
}

int hashmap_int_equal(const void* a, const void* b, int) {
    uint32_t x, y;
    memcpy(&x, a, sizeof x);
    memcpy(&y, b, sizeof y);
    return x == y ? 0 : 1;
}
