// Voxel models (players, tools, guns, grenades, tracers, casings, the intel and the command post),
// read from the KV6 files of kv6/ once at start-up and drawn under the current matrix_model. Each
// model becomes two GPU meshes on first draw: the voxels with their own colour, and the voxels stored
// pure black, which are drawn in a team colour. Two paths, chosen by the voxlap_models option: lit
// cube faces (neighbouring faces lit alike merged into larger rectangles, or under the greedy meshing
// option all faces of one colour) or one screen-facing point per voxel.
// Main thread only (GL); kv6_lighting reads the map under its read lock.
#pragma once

#include "render/faceruns.h"
#include "render/tesselator.h"

#include <cglm/cglm.h>

#include <cstddef>
#include <cstdint>

// One voxel, in file order (ascending x, y and file z, so descending z here).
struct Kv6Voxel {
    uint16_t x, y;
    uint16_t z;         // zsiz - 1 - file z: grows upwards
    uint8_t visibility; // exposed faces, KV6_FACE_* bits
    uint32_t color;     // blue | green << 8 | red << 16 | normal index << 24
};

// Exposed-face bits of Kv6Voxel::visibility, in the model's own axes (z of the file, downwards).
enum {
    KV6_FACE_NEG_X = 1,
    KV6_FACE_POS_X = 2,
    KV6_FACE_NEG_Y = 4,
    KV6_FACE_POS_Y = 8,
    KV6_FACE_TOP = 16,
    KV6_FACE_BOTTOM = 32,
};

struct Kv6Model {
    uint16_t xsiz, ysiz, zsiz;
    float xpiv, ypiv;
    float zpiv; // zsiz - file zpivot: the pivot in the upward z
    uint8_t has_gl;
    uint8_t colorize;  // own-coloured voxels take red, green, blue below instead of their file colours
    GpuMesh meshes[2]; // [0] voxels with a colour, [1] pure black voxels (the team-coloured part)
    // The cube meshes' quads in runs by facing, so that a draw can leave
    // out the faces turned away from the eye. Unused by the point meshes.
    FaceRuns faces[2];
    Kv6Voxel* voxels;
    uint32_t voxel_count;
    float scale;            // model units per voxel
    float red, green, blue; // 0..1, used when colorize is set
    uint8_t built_for;      // the settings the meshes were made under; others make them again
};

// The model table, loaded by kv6_init in this order.
extern Kv6Model model_playerdead, model_playerhead, model_playertorso, model_playertorsoc, model_playerarms,
    model_playerleg, model_playerlegc, model_intel, model_cp, model_semi, model_smg, model_shotgun,
    model_spade, model_block, model_grenade, model_semitracer, model_smgtracer, model_shotguntracer,
    model_semicasing, model_smgcasing, model_shotguncasing;

struct Kv6ModelFile {
    Kv6Model* model;
    const char* path;
    float scale;
    float limit; // largest extent in model units; 0: not checked
};
extern const Kv6ModelFile kv6_model_files[];
extern const int kv6_model_file_count;

// The 256 unit normals of the KV6 format, in the file's axes.
extern float kv6_normals[256][3];
// The table entry as a GL normal (x, -z, y), in signed bytes of trunc(128 * component).
void kv6_gl_normal(int index, int8_t out[3]);

// Loads every file of kv6_model_files (a missing one is fatal inside file_load), checks the limits,
// sets colorize on the block model, and has kv6_drop_all_gl called whenever settings are applied.
void kv6_init();

// Loads a file into the model (has_gl and colorize cleared). A file that is not a KV6 file, or whose
// fields do not fit its length, logs "Data not in kv6 format", leaves the model empty (it draws
// nothing) and returns false.
bool kv6_load(Kv6Model* model, const char* path, float scale);
// The same on bytes already in memory.
bool kv6_load_bytes(Kv6Model* model, const uint8_t* data, size_t length, float scale);
// Frees the voxel array (models live for the whole run; tests load many).
void kv6_free(Kv6Model* model);

// max(xsiz, ysiz, zsiz) * scale above limit: "Model dimensions too large", and the model draws nothing.
// True when the model fits.
bool kv6_check_dimensions(Kv6Model* model, float limit);

// Index of the voxel at (x, y, z) (z upwards) by binary search, or -1.
int kv6_find_voxel(const Kv6Model* model, int x, int y, int z);

// How the cube path joins neighbouring exposed faces of one facing into larger rectangles.
enum Kv6Merge {
    KV6_MERGE_NONE,   // one quad per exposed face
    KV6_MERGE_LIT,    // faces of one mesh, one drawn colour and one GL normal: lit alike at every corner
                      // by the directional light, so the picture stays that of the single faces
    KV6_MERGE_COLOUR, // faces of one file colour whatever their normals (the "Greedy meshing" option)
};
// The cube path merges lit faces when greedy meshing and the smooth fog (whose spot light differs from
// corner to corner) are off (true, the default), or draws one quad per face (false); the switch
// exists to compare the two pictures and to measure them. Changing it makes the meshes again on
// their next draw.
extern bool kv6_merge_lit_faces;
// Quads the cube path has handed to GL since the start (for measurements).
extern uint64_t kv6_cube_quads_drawn;

// The cube-path geometry: two short tesselators with normals (created here; the caller frees them),
// [0] own-coloured and [1] black voxels, one quad per exposed face or per merged rectangle. Voxel
// units, GL orientation.
void kv6_build_cubes(const Kv6Model* model, Kv6Merge merge, Tesselator out[2]);

// Draws the model under the current matrix_model (the caller has uploaded it). Team 0 or 1 colours
// the black voxels in that team's colour times 0.75; any other team draws them black. In the cube
// path the first call only builds the meshes; the point path builds and draws in the same call.
// A null model draws nothing.
void kv6_render(Kv6Model* model, int team);

// Point-path size in pixels for a model drawn under `model_matrix` with `projection` into a window
// yres pixels high.
float kv6_point_size(const Kv6Model* model, mat4 model_matrix, mat4 projection, int yres);

// Compiles and links a GLSL program (the point path's is built from its own sources on first use):
// its name, or 0 after logging the driver's compile or link messages. A program that fails is not
// used: the points are then drawn with fixed-function lighting.
uint32_t kv6_build_program(const char* vertex_source, const char* fragment_source);

// Light of a model at a map position (program frame): half the sunlight factor, 0.5 in open sky or
// outside the map, less under overhanging blocks.
float kv6_light_level(int x, int y, int z);
// GL_LIGHT0 ambient and diffuse to (d, d, d, 1) with d = kv6_light_level. Only the cube path is lit.
void kv6_lighting(int x, int y, int z);

// Deletes both meshes' GL names and clears has_gl, so the next kv6_render rebuilds them.
void kv6_drop_gl(Kv6Model* model);
// kv6_drop_gl on every model of the table that has meshes (applying settings).
void kv6_drop_all_gl();
