// Voxel models as the game reads them: a grid of coloured cells, written as a KV6 file with the
// surface voxels only, their exposed faces and a normal from the format's table.
#pragma once

#include <cstdint>
#include <vector>

// A cell: 0 is empty, anything else holds VOXEL_SOLID | 0xRRGGBB. VOXEL_TEAM (solid pure black) is
// the part the game draws in the team colour.
constexpr uint32_t VOXEL_SOLID = 0x01000000;
constexpr uint32_t VOXEL_TEAM = VOXEL_SOLID;

// x runs to the model's left, y forwards and z upwards (the loader's frame once z is flipped).
struct VoxelGrid {
    int xsiz = 0, ysiz = 0, zsiz = 0;
    float xpiv = 0, ypiv = 0;
    float zpiv = 0; // measured upwards from the bottom, as the game keeps it
    std::vector<uint32_t> cells;
};

VoxelGrid voxel_grid_make(int xsiz, int ysiz, int zsiz, float xpiv, float ypiv, float zpiv);
bool voxel_grid_inside(const VoxelGrid& g, int x, int y, int z);
// 0 outside the grid.
uint32_t voxel_grid_get(const VoxelGrid& g, int x, int y, int z);
// rgb is 0xRRGGBB (0 is the team colour); cells outside the grid are ignored.
void voxel_grid_set(VoxelGrid& g, int x, int y, int z, uint32_t rgb);
void voxel_grid_clear(VoxelGrid& g, int x, int y, int z);
// The inclusive box [x0, x1] x [y0, y1] x [z0, z1].
void voxel_grid_box(VoxelGrid& g, int x0, int x1, int y0, int y1, int z0, int z1, uint32_t rgb);
// Solid cells of the grid.
int voxel_grid_count(const VoxelGrid& g);

// The KV6 bytes: header, surface voxels column by column (x outer, y inner, from the top down),
// per-x counts and per-column counts.
std::vector<uint8_t> kv6_writer_encode(const VoxelGrid& g);
// False when the file could not be written completely.
bool kv6_writer_save(const VoxelGrid& g, const char* path);
