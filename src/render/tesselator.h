// Batches of axis-aligned quads collected in growable client arrays (Tesselator), drawn straight from
// client memory or handed to a GpuMesh, which keeps geometry on the graphics side as a display list
// or as a buffer object. A Tesselator is touched by one thread at a time (mesh workers build their
// own); everything that makes GL calls runs on the main thread only.
#pragma once

#include <cstdint>

enum { VERTEX_SHORT = 0, VERTEX_FLOAT = 1 };

struct Tesselator {
    void* vertices;      // per quad 4 vertices x 3 coordinates: int16 (VERTEX_SHORT) or float
    int8_t* normals;     // per quad 4 x 3 signed bytes; null without normals
    uint8_t* colours;    // per quad 4 x 4 bytes: red, green, blue, alpha
    uint32_t quad_count; // quads stored
    uint32_t quad_space; // capacity in quads: 128, doubling
    int has_normals;     // fixed at creation
    uint8_t colour[4];   // current colour (red, green, blue, alpha)
    int8_t normal[3];    // current normal
    int vertex_type;     // VERTEX_SHORT or VERTEX_FLOAT
    // The arrays lie inside memory someone else owns (a chunk result's single block), so they are
    // never reallocated or freed here: growth moves the quads into arrays of the tesselator's own
    // and clears this, and tesselator_free only lets go of them.
    uint8_t borrowed;
};

constexpr uint32_t TESSELATOR_INITIAL_QUADS = 128;

// Byte sizes of one quad in each array.
constexpr int tesselator_vertex_bytes(int vertex_type) {
    return vertex_type == VERTEX_FLOAT ? 48 : 24;
}
constexpr int TESSELATOR_COLOUR_BYTES = 16;
constexpr int TESSELATOR_NORMAL_BYTES = 12;

// Allocation failure is fatal everywhere here ("Critical error: memory allocation failed").
void tesselator_create(Tesselator* t, int vertex_type, int has_normals);
void tesselator_clear(Tesselator* t); // quad_count 0, arrays kept
void tesselator_free(Tesselator* t);
// rgba packs red in bits 0-7, green 8-15, blue 16-23, alpha 24-31 (the bytes R, G, B, A in memory).
void tesselator_set_color(Tesselator* t, uint32_t rgba);
void tesselator_set_normal(Tesselator* t, int8_t x, int8_t y, int8_t z);
// Doubles the capacity when the tesselator is full; run before every append. Borrowed arrays are
// copied into new ones of the tesselator's own instead.
void tesselator_check_space(Tesselator* t);

// The add operations append one quad (four corners, counter-clockwise seen from the side the face
// points to) and return its vertices inside the array, valid until the next append. Every corner
// gets the current colour and, with normals, the current normal.
int16_t* tesselator_add_short(Tesselator* t, int16_t x0, int16_t y0, int16_t z0, int16_t x1, int16_t y1,
                              int16_t z1, int16_t x2, int16_t y2, int16_t z2, int16_t x3, int16_t y3,
                              int16_t z3);
int16_t* tesselator_add_short_v(Tesselator* t, const int16_t coords[12]);
float* tesselator_add_float(Tesselator* t, float x0, float y0, float z0, float x1, float y1, float z1,
                            float x2, float y2, float z2, float x3, float y3, float z3);
float* tesselator_add_float_v(Tesselator* t, const float coords[12]);
// One colour per corner (packed as for tesselator_set_color); the quad's normals are zero.
int16_t* tesselator_add_short_colored(Tesselator* t, const int16_t coords[12], const uint32_t colours[4]);
// Face 0..5 (-X, +X, -Y, +Y, -Z, +Z; anything else counts as 0) of the cube [x, x+size] x
// [y, y+size] x [z, z+size]. Written in the tesselator's own vertex type (rounded for short ones);
// returns the quad's vertices (float* or int16_t*).
void* tesselator_add_cube_face(Tesselator* t, int face, float x, float y, float z, float size);
// The corners of each cube face (index as for tesselator_add_cube_face), counter-clockwise seen from
// outside: per corner and axis x, y, z, 0 takes the cube's low bound and 1 its high bound.
constexpr int8_t TESSELATOR_CUBE_CORNERS[6][4][3] = {
    {{0, 0, 0}, {0, 0, 1}, {0, 1, 1}, {0, 1, 0}}, // -X
    {{1, 0, 0}, {1, 1, 0}, {1, 1, 1}, {1, 0, 1}}, // +X
    {{0, 0, 0}, {1, 0, 0}, {1, 0, 1}, {0, 0, 1}}, // -Y
    {{0, 1, 0}, {0, 1, 1}, {1, 1, 1}, {1, 1, 0}}, // +Y
    {{0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0}}, // -Z
    {{0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}}, // +Z
};
// The 12 corner coordinates of a cube face, in the order tesselator_add_cube_face appends them.
void tesselator_cube_face_corners(int face, float x, float y, float z, float size, float out[12]);

// Draws the quads from client memory.
void tesselator_draw(const Tesselator* t);

// The two long-lived tesselators of the world scene, created at start-up by tesselator_init_shared
// and refilled every frame: debris cubes (float, no normals) and block-damage marks (short, no
// normals).
extern Tesselator particle_tesselator;
extern Tesselator damage_tesselator;
void tesselator_init_shared();

// Geometry kept on the graphics side. Embedded in its owner, which creates it lazily on first
// upload and draws and updates it under the path it was created for.
struct GpuMesh {
    uint32_t list;     // display list name (display-list path)
    uint32_t buffer;   // buffer object name (buffer path)
    uint32_t size;     // vertex count of the last upload
    uint32_t capacity; // bytes of the largest upload so far (vertices, colours, normals); the
                       // buffer storage fits it. Bytes, not vertices: a vertex of a float type
                       // takes twice the room of a short one.
    uint8_t has_normal;
    uint8_t has_color;
};

// Geometry type of upload and draw.
enum { GPU_MESH_SHORT_QUADS = 0, GPU_MESH_FLOAT_QUADS = 1, GPU_MESH_FLOAT_POINTS = 2 };

// Decided once after the GL context exists (gpu_decide_buffers).
extern bool gpu_use_buffers;
// True when the leading integer of a GL_VERSION string is greater than 1.
bool gpu_version_has_buffers(const char* version);
// Sets gpu_use_buffers from glGetString(GL_VERSION).
void gpu_decide_buffers();
// The path taken now: buffers when the driver has them and force_displaylist is off.
bool gpu_buffer_path();

void gpu_mesh_create(GpuMesh* mesh);
// Replaces the geometry with n vertices (4 per quad, or points) of the given type; colours are used
// when has_color, normals when has_normal. The caller keeps (and later frees) the arrays.
void gpu_mesh_update(GpuMesh* mesh, uint32_t n, int type, const void* colours, const void* vertices,
                     const void* normals);
// Uploads a tesselator's quads (type from its vertex type; its normals only when it has them).
void gpu_mesh_update_tesselator(GpuMesh* mesh, const Tesselator* t);
void gpu_mesh_draw(const GpuMesh* mesh, int type);
// Draws n runs of the mesh, each {first vertex, vertex count}, with one set-up of the arrays. A run
// past the mesh's size is cut to it. The display-list path can only draw the whole list, and does.
void gpu_mesh_draw_ranges(const GpuMesh* mesh, int type, const uint32_t (*ranges)[2], int n);
// Deletes whichever GL name the mesh has, whatever path the settings select now: a mesh made before
// force_displaylist changed still gives its own name back.
void gpu_mesh_destroy(GpuMesh* mesh);
