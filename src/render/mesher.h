// The chunk meshers: one 16 x 16-column chunk of the map turned into coloured short quads in a
// Tesselator. The per-block mesher shades every exposed face by a diagonal sunlight test and,
// optionally, by per-corner ambient occlusion; the greedy mesher merges equal faces into large
// rectangles with flat shading only. Both report the chunk's height for culling, and the chunk's
// 16 x 16 overview pixels come from the same input. Everything here is a pure function of a
// snapshot of the voxel store: no lock, no GL, no global state, safe on any thread.
//
// World frame throughout: x east, y up (0 = bottom layer, 63 = top), z; world block (x, y, z) is
// map voxel (x, z, 63 - y). Chunk (cx, cz) covers x in [16 cx, 16 cx + 16) and z in [16 cz, 16 cz + 16).
#pragma once

#include <cstdint>

#include "render/tesselator.h"
#include "voxelmap/voxelmap.h"

constexpr int MESHER_CHUNK_SIZE = 16;
constexpr int MESHER_MAP_SIZE = 512;  // columns along x and z; the map repeats beyond
constexpr int MESHER_MAP_HEIGHT = 64; // layers

// The columns a chunk's meshes read: its own 16 x 16, one column on every side including the
// corners (face neighbours, and the ambient-occlusion cells in front of a face, which reach
// diagonally), and nine rows towards -z (the sunlight test of a block looks at (x, y + k, z - k) for
// k up to 9). The box is x in [16 cx - 1, 16 cx + 17), z in [16 cz - 9, 16 cz + 17); of its 18 x 26
// columns only the two 8-column strips at x = 16 cx - 1 and x = 16 cx + 16 with z < 16 cz - 1 go unread.
constexpr int MESHER_REACH_SIDE = 1;
constexpr int MESHER_REACH_BEHIND = 9;
constexpr int MESHER_BOX_WIDTH = MESHER_CHUNK_SIZE + 2 * MESHER_REACH_SIDE;                   // 18
constexpr int MESHER_BOX_DEPTH = MESHER_CHUNK_SIZE + MESHER_REACH_BEHIND + MESHER_REACH_SIDE; // 26

// The box above in the map frame (x0 = map x, y0 = map y of its first column, unwrapped), for
// voxelmap_snapshot_narrow.
void mesher_narrow_box(int cx, int cz, int* x0, int* y0, uint32_t* width, uint32_t* height);

// What the meshers read, gathered from either kind of snapshot.
struct MesherInput {
    int cx, cz;
    const VoxelEntry* entries; // the chunk's visible blocks in key order; borrowed from the snapshot
    uint32_t count;
    // Column (16 cx - 1 + i, 16 cz - 9 + j), wrapped, at columns[j][i]: bit y is world layer y, set
    // when solid.
    uint64_t columns[MESHER_BOX_DEPTH][MESHER_BOX_WIDTH];
};

// From a whole-bitmap snapshot of chunk (cx, cz), or a narrow one whose box covers the chunk's box.
// False (and an input that meshes to nothing) unless the snapshot is of a 512 x 512 x 64 map and,
// for the narrow kind, its box holds every column listed above. The input keeps pointing at the
// snapshot's entries: free the snapshot after meshing.
bool mesher_input_from_snapshot(MesherInput* in, const VoxelSnapshot* snapshot, int cx, int cz);
bool mesher_input_from_narrow(MesherInput* in, const VoxelSnapshotNarrow* snapshot, int cx, int cz);

// Face shades in the order faces are generated: -Z, +Z, -X, +X, +Y (top), -Y (bottom).
constexpr float MESHER_SHADE[6] = {0.875f, 0.625f, 0.75f, 0.75f, 1.0f, 0.5f};

// A mesh comes out in runs laid one after the other, so that a draw can leave out whole runs that
// cannot show: the faces of one facing each, in face order (-Z, +Z, -X, +X, +Y, -Y). With back faces
// culled, a run whose faces all turn away from the eye draws nothing.
constexpr int MESHER_RUNS = 6;
// The per-block mesher's runs also lie in strips: the chunk's rows of blocks along z in groups of
// MESHER_STRIP_ROWS, in z order within each run (the block list is sorted by z first), so that a draw
// can test each strip's smaller box on its own. The greedy mesher's rectangles cross strips: its
// meshes are not striped.
constexpr int MESHER_STRIPS = 4;
constexpr int MESHER_STRIP_ROWS = MESHER_CHUNK_SIZE / MESHER_STRIPS;
struct MesherRuns {
    uint32_t count[MESHER_RUNS]; // quads of each run
    // Per facing run, a plane that none of its faces lies nearer to being seen than, in world
    // coordinates: at most the lowest plane of a run facing a positive axis (+Z, +X, +Y), at least
    // the highest of one facing a negative axis (the greedy mesher gives those exactly, the per-block
    // mesher the sides of its blocks' bounds). An eye behind that plane sees none of the run's faces
    // from the front. Meaningless for an empty run.
    int16_t plane[6];
    // Heights that bound every corner of the mesh's quads: the lowest y and the highest y + 1 of the
    // blocks that have faces (a face may lie a block inside them); bottom > top for an empty mesh.
    int16_t bottom, top;
    // Whether the strips below describe the runs; when not, they are all zero.
    uint8_t striped;
    // Quads of each run in each strip, one strip after the other within the run; each strip's plane
    // as plane[] is the run's (meaningless for an empty strip), and heights bounding every corner of
    // the strip's quads of all runs as bottom and top do the mesh's (bottom > top for an empty strip).
    uint32_t strip_count[MESHER_RUNS][MESHER_STRIPS];
    int16_t strip_plane[MESHER_RUNS][MESHER_STRIPS];
    int8_t strip_bottom[MESHER_STRIPS], strip_top[MESHER_STRIPS];
};
// Whether a facing run (0..5) may show to an eye at (x, y, z) in the mesh's coordinates: false only
// when the eye lies more than `margin` behind the run's plane. Any other run number: true.
bool mesher_run_may_show(const MesherRuns& runs, int run, float x, float y, float z, float margin);
// The same for one strip of a striped run, by the strip's own plane.
bool mesher_strip_may_show(const MesherRuns& runs, int run, int strip, float x, float y, float z, float margin);

// Appends the per-block quads of every listed block to t (a VERTEX_SHORT tesselator), in the runs
// above, each in list order. With ambient occlusion every
// corner has its own colour. Returns the chunk's height: the largest y + 1 of the listed blocks, 1 for
// an empty list. Given pixels, also writes the overview pixels, the same as mesher_overview, in the
// same pass; given runs, describes the runs of the quads appended.
int mesher_per_block(const MesherInput* in, bool ambient_occlusion, Tesselator* t, uint8_t* pixels = nullptr,
                     MesherRuns* runs = nullptr);
// The same, for a caller that lays the quads out itself: once the mesh's number of quads is known,
// place(quads, user) gives room for them (12 coordinates and 16 colour bytes a quad) and, when
// `pixels` is set, for the overview pixels (null leaves them out). Returns the chunk's height.
struct MesherPlace {
    int16_t* vertices;
    uint8_t* colours;
    uint8_t* pixels;
};
typedef MesherPlace (*MesherPlacer)(uint32_t quads, void* user);
int mesher_per_block_placed(const MesherInput* in, bool ambient_occlusion, MesherPlacer place, void* user,
                            bool pixels, MesherRuns* runs);
// Appends the greedy quads, face by face (the runs above), slice by slice. Returns the
// largest y of any solid block of the chunk (its bottom, not its top), 0 for an empty chunk.
int mesher_greedy(const MesherInput* in, Tesselator* t, MesherRuns* runs = nullptr);
// The chunk's own columns (lx + 16 lz) as the meshers read them: bit y set where layer y is solid.
void mesher_columns(const MesherInput* in, uint64_t columns[MESHER_CHUNK_SIZE * MESHER_CHUNK_SIZE]);
// The 16 x 16 overview pixels (red, green, blue, alpha; row = z - 16 cz): each column's topmost
// listed block, opaque white where x or z is a multiple of 64 (the overview's grid), opaque black
// for a column without blocks.
void mesher_overview(const MesherInput* in, uint8_t pixels[MESHER_CHUNK_SIZE * MESHER_CHUNK_SIZE * 4]);
