// One block's position packed into a key, z << 20 | x << 8 | y in the program frame (x and z up to
// 4095, y up to 255), for the tables keyed by block: the structures of the collapse fill and the
// damage marks of shot blocks.
#pragma once

#include <cstdint>

constexpr uint32_t blockkey_pack(int x, int y, int z) {
    return (uint32_t)z << 20 | (uint32_t)x << 8 | (uint32_t)y;
}
constexpr int blockkey_x(uint32_t key) { return (int)(key >> 8 & 0xFFF); }
constexpr int blockkey_y(uint32_t key) { return (int)(key & 0xFF); }
constexpr int blockkey_z(uint32_t key) { return (int)(key >> 20); }
