/*
 * Models are built as a dense grid of coloured cells and then turned into KV6 bytes. Edits and
 * reads go through the same bounds check, so shapes may overhang the grid and neighbour lookups
 * may step past its edge. Encoding walks the grid once, keeps the solid cells with at least one
 * open side, and tallies them per x and per column as it goes. Those tallies follow the voxel data
 * in the output, so their order has to match the walk. Saving encodes in memory first and writes
 * the result in one go.
 */
#include "kv6_writer.h"

#include "render/kv6.h"

#include <cmath>
#include <cstdio>
#include <cstring>

VoxelGrid voxel_grid_make(int xsiz, int ysiz, int zsiz, float xpiv, float ypiv, float zpiv) {
    VoxelGrid g;
    g.xsiz = xsiz;
    g.ysiz = ysiz;
    g.zsiz = zsiz;
    g.xpiv = xpiv;
    g.ypiv = ypiv;
    g.zpiv = zpiv;
    // The cast comes first so that the whole product is computed in size_t rather than int.
    g.cells.assign((size_t)xsiz * ysiz * zsiz, 0);
    return g;
}

bool voxel_grid_inside(const VoxelGrid& g, int x, int y, int z) {
    return x >= 0 && y >= 0 && z >= 0 && x < g.xsiz && y < g.ysiz && z < g.zsiz;
}

namespace {
size_t cell_index(const VoxelGrid& g, int x, int y, int z) {
    // z varies fastest, so a column is contiguous: with ysiz 4 and zsiz 5, cell (1, 2, 3) is at (1
    // * 4 + 2) * 5 + 3 = 33. Callers check the bounds first.
    return ((size_t)x * g.ysiz + y) * g.zsiz + z;
}
} // namespace

uint32_t voxel_grid_get(const VoxelGrid& g, int x, int y, int z) {
    return voxel_grid_inside(g, x, y, z) ? g.cells[cell_index(g, x, y, z)] : 0;
}

void voxel_grid_set(VoxelGrid& g, int x, int y, int z, uint32_t rgb) {
    // The solid bit keeps black apart from empty: rgb 0 is stored as 0x01000000, not 0. The mask
    // stops stray high bits of rgb from reaching the cell.
    if (voxel_grid_inside(g, x, y, z)) g.cells[cell_index(g, x, y, z)] = VOXEL_SOLID | (rgb & 0xFFFFFF);
}

void voxel_grid_clear(VoxelGrid& g, int x, int y, int z) {
    if (voxel_grid_inside(g, x, y, z)) g.cells[cell_index(g, x, y, z)] = 0;
}

// Parts of the box outside the grid are dropped cell by cell, and a reversed range such as x0 > x1
// fills nothing.
void voxel_grid_box(VoxelGrid& g, int x0, int x1, int y0, int y1, int z0, int z1, uint32_t rgb) {
    for (int x = x0; x <= x1; x++)
        for (int y = y0; y <= y1; y++)
            for (int z = z0; z <= z1; z++)
                voxel_grid_set(g, x, y, z, rgb);
}

int voxel_grid_count(const VoxelGrid& g) {
    int n = 0;
    for (uint32_t c : g.cells)
        n += c != 0;
    return n;
}

namespace {

void put_u32(std::vector<uint8_t>& out, uint32_t v) {
    // Low byte first whatever the host's byte order: 0x01020304 becomes 04 03 02 01.
    for (int k = 0; k < 4; k++)
        out.push_back((uint8_t)(v >> (8 * k)));
}

void put_u16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back((uint8_t)v);
    out.push_back((uint8_t)(v >> 8));
}

void put_f32(std::vector<uint8_t>& out, float f) {
    uint32_t bits;
    memcpy(&bits, &f, sizeof bits);
    put_u32(out, bits);
}

bool solid(const VoxelGrid& g, int x, int y, int z) {
    return voxel_grid_get(g, x, y, z) != 0;
}

// Exposed faces in the file's frame, where z grows downwards: "top" looks up the grid's z.
uint8_t visible_faces(const VoxelGrid& g, int x, int y, int z) {
    uint8_t v = 0;
    // Neighbours beyond the grid read as empty, so a voxel on the border is exposed on that side.
    if (!solid(g, x - 1, y, z)) v |= KV6_FACE_NEG_X;
    if (!solid(g, x + 1, y, z)) v |= KV6_FACE_POS_X;
    if (!solid(g, x, y - 1, z)) v |= KV6_FACE_NEG_Y;
    if (!solid(g, x, y + 1, z)) v |= KV6_FACE_POS_Y;
    if (!solid(g, x, y, z + 1)) v |= KV6_FACE_TOP;
    if (!solid(g, x, y, z - 1)) v |= KV6_FACE_BOTTOM;
    return v;
}

// The table normal closest to the direction of the open space around the voxel, in file axes.
uint8_t normal_index(const VoxelGrid& g, int x, int y, int z) {
    float n[3] = {0, 0, 0};
    for (int dx = -1; dx <= 1; dx++)
        for (int dy = -1; dy <= 1; dy++)
            for (int dz = -1; dz <= 1; dz++) {
                // Each open neighbour pulls the normal towards itself. On a flat top the nine
                // cells above are open and the sum is (0, 0, -9), straight up in file axes.
                if (solid(g, x + dx, y + dy, z + dz)) continue;
                n[0] += (float)dx;
                n[1] += (float)dy;
                n[2] -= (float)dz; // file z points down
            }
    float length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    // Openings that cancel out, as around a lone voxel, leave no direction to match and would
    // divide by zero below.
    if (length < 1e-6f) return 255;
    int best = 255;
    float best_dot = -2.0f;
    for (int i = 0; i < 256; i++) {
        float d = (kv6_normals[i][0] * n[0] + kv6_normals[i][1] * n[1] + kv6_normals[i][2] * n[2]) / length;
        // Strictly greater, so the lowest index wins a tie.
        if (d > best_dot) {
            best_dot = d;
            best = i;
        }
    }
    return (uint8_t)best;
}

} // namespace

std::vector<uint8_t> kv6_writer_encode(const VoxelGrid& g) {
    std::vector<uint8_t> voxels;
    std::vector<uint32_t> per_x((size_t)g.xsiz, 0);
    std::vector<uint16_t> per_column((size_t)g.xsiz * g.ysiz, 0);
    uint32_t count = 0;
    for (int x = 0; x < g.xsiz; x++) {
        for (int y = 0; y < g.ysiz; y++) {
            for (int file_z = 0; file_z < g.zsiz; file_z++) {
                // File z counts from the top: with zsiz 10, file_z 0 reads grid z 9.
                int z = g.zsiz - 1 - file_z;
                uint32_t c = voxel_grid_get(g, x, y, z);
                if (!c) continue;
                uint8_t faces = visible_faces(g, x, y, z);
                if (!faces) continue; // buried: never seen in either drawing path
                voxels.push_back((uint8_t)c);         // blue
                voxels.push_back((uint8_t)(c >> 8));  // green
                voxels.push_back((uint8_t)(c >> 16)); // red
                voxels.push_back(128);
                put_u16(voxels, (uint16_t)file_z);
                voxels.push_back(faces);
                voxels.push_back(normal_index(g, x, y, z));
                per_x[(size_t)x]++;
                per_column[(size_t)x * g.ysiz + y]++;
                count++;
            }
        }
    }
    std::vector<uint8_t> out;
    out.insert(out.end(), {'K', 'v', 'x', 'l'});
    put_u32(out, (uint32_t)g.xsiz);
    put_u32(out, (uint32_t)g.ysiz);
    put_u32(out, (uint32_t)g.zsiz);
    put_f32(out, g.xpiv);
    put_f32(out, g.ypiv);
    // The pivot is flipped as a distance, without the -1 used for cell indices: zsiz 10 and zpiv 3
    // give 7.
    put_f32(out, (float)g.zsiz - g.zpiv);
    put_u32(out, count);
    out.insert(out.end(), voxels.begin(), voxels.end());
    for (uint32_t n : per_x)
        put_u32(out, n);
    for (uint16_t n : per_column)
        put_u16(out, n);
    return out;
}

bool kv6_writer_save(const VoxelGrid& g, const char* path) {
    std::vector<uint8_t> bytes = kv6_writer_encode(g);
    FILE* f = fopen(path, "wb");
    if (!f) return false;
    bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // Buffered bytes may only reach the disk on closing, so a failure here also means an
    // incomplete file.
    if (fclose(f) != 0) ok = false;
    return ok;
}
