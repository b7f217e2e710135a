/*
 * Gathers coloured quads in client memory and hands them to GL, either straight from the arrays or
 * as a stored mesh. A Tesselator is a set of parallel arrays indexed by quad: an add call makes
 * room, fills the colours and any normals, writes the corners and raises quad_count last. Clearing
 * resets the count but keeps the storage, so a tesselator refilled every frame soon stops
 * allocating. A GpuMesh holds a copy in a buffer object or a display list, as gpu_buffer_path
 * decides. gpu_decide_buffers has to run before the first mesh is created, and the decision must
 * hold for as long as meshes exist.
 */
#include "render/tesselator.h"

#include "options/config.h"
#include "base/log.h"

#include <GL/glew.h>
#include <cmath>
#include <cstdlib>
#include <cstring>

Tesselator particle_tesselator;
Tesselator damage_tesselator;
// While false, meshes are display lists.
bool gpu_use_buffers = false;

// Overwrites the pointers without freeing them, so pass a tesselator that owns nothing. A vertex
// type other than VERTEX_FLOAT becomes VERTEX_SHORT, and the current colour starts as transparent
// black.
void tesselator_create(Tesselator* t, int vertex_type, int has_normals) {
    t->quad_count = 0;
    t->quad_space = TESSELATOR_INITIAL_QUADS;
    t->has_normals = has_normals ? 1 : 0;
    t->vertex_type = vertex_type == VERTEX_FLOAT ? VERTEX_FLOAT : VERTEX_SHORT;
    t->borrowed = 0;
    memset(t->colour, 0, sizeof t->colour);
    memset(t->normal, 0, sizeof t->normal);
    t->vertices = malloc((size_t)t->quad_space * tesselator_vertex_bytes(t->vertex_type));
    if (!t->vertices) CF_ALLOC_FAILED();
    t->colours = static_cast<uint8_t*>(malloc((size_t)t->quad_space * TESSELATOR_COLOUR_BYTES));
    if (!t->colours) CF_ALLOC_FAILED();
    t->normals = nullptr;
    if (t->has_normals) {
        t->normals = static_cast<int8_t*>(malloc((size_t)t->quad_space * TESSELATOR_NORMAL_BYTES));
        if (!t->normals) CF_ALLOC_FAILED();
    }
}

void tesselator_clear(Tesselator* t) {
    t->quad_count = 0;
}

// Borrowed arrays are left to their owner. The result is empty but usable: the next add sees no
// space and allocates afresh, with the same vertex type and normals setting.
void tesselator_free(Tesselator* t) {
    if (!t->borrowed) {
        free(t->vertices);
        free(t->colours);
        free(t->normals);
    }
    t->borrowed = 0;
    t->vertices = nullptr;
    t->colours = nullptr;
    t->normals = nullptr;
    t->quad_count = 0;
    t->quad_space = 0;
}

// Red is the lowest byte: 0x80FF0000 gives red 0, green 0, blue 255, alpha 128.
void tesselator_set_color(Tesselator* t, uint32_t rgba) {
    t->colour[0] = (uint8_t)(rgba & 0xFF);
    t->colour[1] = (uint8_t)((rgba >> 8) & 0xFF);
    t->colour[2] = (uint8_t)((rgba >> 16) & 0xFF);
    t->colour[3] = (uint8_t)((rgba >> 24) & 0xFF);
}

void tesselator_set_normal(Tesselator* t, int8_t x, int8_t y, int8_t z) {
    t->normal[0] = x;
    t->normal[1] = y;
    t->normal[2] = z;
}

namespace {

// Borrowed arrays may point into the middle of their owner's block, where realloc would corrupt the
// heap: the quads move into fresh arrays instead, and the owner keeps its block.
void move_out_of_borrowed(Tesselator* t, uint32_t space) {
    const size_t quads = t->quad_count;
    const size_t vertex_bytes = (size_t)tesselator_vertex_bytes(t->vertex_type);
    void* v = malloc((size_t)space * vertex_bytes);
    if (!v) CF_ALLOC_FAILED();
    auto* c = static_cast<uint8_t*>(malloc((size_t)space * TESSELATOR_COLOUR_BYTES));
    if (!c) CF_ALLOC_FAILED();
    int8_t* n = nullptr;
    if (t->has_normals) {
        n = static_cast<int8_t*>(malloc((size_t)space * TESSELATOR_NORMAL_BYTES));
        if (!n) CF_ALLOC_FAILED();
        // The copies are skipped when there are no quads, since memcpy must not be given a null
        // pointer even for zero bytes.
        if (quads) memcpy(n, t->normals, quads * TESSELATOR_NORMAL_BYTES);
    }
    if (quads) {
        memcpy(v, t->vertices, quads * vertex_bytes);
        memcpy(c, t->colours, quads * TESSELATOR_COLOUR_BYTES);
    }
    t->vertices = v;
    t->colours = c;
    t->normals = n;
    // From here on the arrays belong to the tesselator, so tesselator_free releases them and later
    // growth may use realloc.
    t->borrowed = 0;
    t->quad_space = space;
}

} // namespace

// Guarantees room for one more quad. It may move all the arrays, so pointers into them must be
// taken after this call.
void tesselator_check_space(Tesselator* t) {
    if (t->quad_count < t->quad_space) return;
    // Doubling keeps the number of copies small as quads are added; a space of 0, as after
    // tesselator_free, starts at the initial size.
    uint32_t space = t->quad_space ? t->quad_space * 2 : TESSELATOR_INITIAL_QUADS;
    if (t->borrowed) {
        move_out_of_borrowed(t, space);
        return;
    }
    void* v = realloc(t->vertices, (size_t)space * tesselator_vertex_bytes(t->vertex_type));
    if (!v) CF_ALLOC_FAILED();
    // Stored at once, because the old pointer is dead as soon as realloc succeeds.
    t->vertices = v;
    void* c = realloc(t->colours, (size_t)space * TESSELATOR_COLOUR_BYTES);
    if (!c) CF_ALLOC_FAILED();
    t->colours = static_cast<uint8_t*>(c);
    if (t->has_normals) {
        void* n = realloc(t->normals, (size_t)space * TESSELATOR_NORMAL_BYTES);
        if (!n) CF_ALLOC_FAILED();
        t->normals = static_cast<int8_t*>(n);
    }
    t->quad_space = space;
}

namespace {

// Makes room for one quad and fills its colours and normals from the current state; the caller
// writes the vertices and then bumps quad_count.
void begin_quad(Tesselator* t) {
    tesselator_check_space(t);
    // The slot at quad_count is the first free one; it does not count as a quad until the caller
    // bumps the number.
    uint8_t* c = t->colours + (size_t)t->quad_count * TESSELATOR_COLOUR_BYTES;
    for (int k = 0; k < 4; k++)
        memcpy(c + 4 * k, t->colour, 4);
    if (t->has_normals) {
        int8_t* n = t->normals + (size_t)t->quad_count * TESSELATOR_NORMAL_BYTES;
        for (int k = 0; k < 4; k++)
            memcpy(n + 3 * k, t->normal, 3);
    }
}

// A quad is 4 corners of 3 values, hence 12. The cast holds only for a VERTEX_SHORT tesselator;
// float_slot needs VERTEX_FLOAT.
int16_t* short_slot(Tesselator* t) {
    return static_cast<int16_t*>(t->vertices) + (size_t)t->quad_count * 12;
}
float* float_slot(Tesselator* t) {
    return static_cast<float*>(t->vertices) + (size_t)t->quad_count * 12;
}

} // namespace

// The returned pointer allows the corners to be edited in place, but only until the next add,
// which may move the array.
int16_t* tesselator_add_short_v(Tesselator* t, const int16_t coords[12]) {
    begin_quad(t);
    int16_t* v = short_slot(t);
    memcpy(v, coords, 12 * sizeof(int16_t));
    t->quad_count++;
    return v;
}

int16_t* tesselator_add_short(Tesselator* t, int16_t x0, int16_t y0, int16_t z0, int16_t x1, int16_t y1,
                              int16_t z1, int16_t x2, int16_t y2, int16_t z2, int16_t x3, int16_t y3,
                              int16_t z3) {
    const int16_t coords[12] = {x0, y0, z0, x1, y1, z1, x2, y2, z2, x3, y3, z3};
    return tesselator_add_short_v(t, coords);
}

// Only for a VERTEX_FLOAT tesselator; the returned pointer is good until the next add.
float* tesselator_add_float_v(Tesselator* t, const float coords[12]) {
    begin_quad(t);
    float* v = float_slot(t);
    memcpy(v, coords, 12 * sizeof(float));
    t->quad_count++;
    return v;
}

float* tesselator_add_float(Tesselator* t, float x0, float y0, float z0, float x1, float y1, float z1,
                            float x2, float y2, float z2, float x3, float y3, float z3) {
    const float coords[12] = {x0, y0, z0, x1, y1, z1, x2, y2, z2, x3, y3, z3};
    return tesselator_add_float_v(t, coords);
}

// Takes one colour per corner, packed as for tesselator_set_color, and ignores the tesselator's
// current colour and normal.
int16_t* tesselator_add_short_colored(Tesselator* t, const int16_t coords[12], const uint32_t colours[4]) {
    tesselator_check_space(t);
    uint8_t* c = t->colours + (size_t)t->quad_count * TESSELATOR_COLOUR_BYTES;
    for (int k = 0; k < 4; k++) {
        c[4 * k + 0] = (uint8_t)(colours[k] & 0xFF);
        c[4 * k + 1] = (uint8_t)((colours[k] >> 8) & 0xFF);
        c[4 * k + 2] = (uint8_t)((colours[k] >> 16) & 0xFF);
        c[4 * k + 3] = (uint8_t)((colours[k] >> 24) & 0xFF);
    }
    // No normal is given, so the slot is zeroed; it would otherwise hold whatever was left in the
    // memory.
    if (t->has_normals)
        memset(t->normals + (size_t)t->quad_count * TESSELATOR_NORMAL_BYTES, 0, TESSELATOR_NORMAL_BYTES);
    int16_t* v = short_slot(t);
    memcpy(v, coords, 12 * sizeof(int16_t));
    t->quad_count++;
    return v;
}

void tesselator_cube_face_corners(int face, float x, float y, float z, float s, float out[12]) {
    const float lo[3] = {x, y, z}, hi[3] = {x + s, y + s, z + s};
    // A face outside 0 to 5 falls back to face 0, so the table is never read out of bounds.
    const int8_t(&corners)[4][3] = TESSELATOR_CUBE_CORNERS[face >= 1 && face <= 5 ? face : 0];
    // A table entry of 1 picks the high side of that axis: with x = 2 and s = 0.5, corner (1, 0,
    // 0) has x 2.5 and keeps the low y and z.
    for (int k = 0; k < 4; k++)
        for (int a = 0; a < 3; a++)
            out[3 * k + a] = corners[k][a] ? hi[a] : lo[a];
}

void* tesselator_add_cube_face(Tesselator* t, int face, float x, float y, float z, float size) {
    float corners[12];
    tesselator_cube_face_corners(face, x, y, z, size, corners);
    if (t->vertex_type == VERTEX_FLOAT) return tesselator_add_float_v(t, corners);
    // A short tesselator has 24 bytes per quad; writing floats there would run past the quad.
    int16_t shorts[12];
    // Rounds to whole units and clamps before the cast, because converting a float outside the
    // range of int16_t is undefined. 2.5 becomes 3 and 40000 becomes 32767, so small or fractional
    // cubes lose their shape in a short tesselator.
    for (int k = 0; k < 12; k++) {
        float r = roundf(corners[k]);
        shorts[k] = (int16_t)fminf(32767.0f, fmaxf(-32768.0f, r));
    }
    return tesselator_add_short_v(t, shorts);
}

// Draws from client memory. No array buffer may be bound here, or GL would take the pointers as
// offsets into it; the mesh functions unbind theirs for this reason.
void tesselator_draw(const Tesselator* t) {
    if (t->quad_count == 0) return;
    glEnableClientState(GL_VERTEX_ARRAY);
    if (t->has_normals) {
        glEnableClientState(GL_NORMAL_ARRAY);
        glNormalPointer(GL_BYTE, 0, t->normals);
    }
    glVertexPointer(3, t->vertex_type == VERTEX_FLOAT ? GL_FLOAT : GL_SHORT, 0, t->vertices);
    glEnableClientState(GL_COLOR_ARRAY);
    glColorPointer(4, GL_UNSIGNED_BYTE, 0, t->colours);
    glDrawArrays(GL_QUADS, 0, (GLsizei)(t->quad_count * 4));
    glDisableClientState(GL_COLOR_ARRAY);
    glDisableClientState(GL_VERTEX_ARRAY);
    if (t->has_normals) glDisableClientState(GL_NORMAL_ARRAY);
}

// Damage marks cover whole blocks, so shorts hold them exactly; particles have fractional
// positions and sizes and need floats.
void tesselator_init_shared() {
    tesselator_create(&damage_tesselator, VERTEX_SHORT, 0);
    tesselator_create(&particle_tesselator, VERTEX_FLOAT, 0);
}

// --- GPU meshes -------------------------------------------------------------------------------

bool gpu_version_has_buffers(const char* version) {
    if (!version) return false;
    long major = 0;
    const char* p = version;
    while (*p >= '0' && *p <= '9') {
        major = major * 10 + (*p - '0');
        if (major > 1000) break; // any such driver has buffers; stop before the number overflows
        p++;
    }
    return major > 1;
}

// Needs a current GL context; without one glGetString returns null and display lists are chosen.
void gpu_decide_buffers() {
    gpu_use_buffers = gpu_version_has_buffers(reinterpret_cast<const char*>(glGetString(GL_VERSION)));
}

// Asked anew when a mesh is created, updated and drawn. If the answer changed in between, a mesh
// holding one kind of object would be used as the other.
bool gpu_buffer_path() {
    return gpu_use_buffers && options.force_displaylist == 0;
}

namespace {
// Three shorts or three floats; points are stored as floats too.
int vertex_bytes(int type) {
    return type == GPU_MESH_SHORT_QUADS ? 6 : 12;
}
GLenum vertex_gl_type(int type) {
    return type == GPU_MESH_SHORT_QUADS ? GL_SHORT : GL_FLOAT;
}
GLenum primitive(int type) {
    return type == GPU_MESH_FLOAT_POINTS ? GL_POINTS : GL_QUADS;
}
} // namespace

// Just one of the two names is generated. The other stays 0, which gpu_mesh_destroy takes as
// nothing to delete.
void gpu_mesh_create(GpuMesh* mesh) {
    mesh->list = 0;
    mesh->buffer = 0;
    if (gpu_buffer_path())
        glGenBuffers(1, &mesh->buffer);
    else
        mesh->list = glGenLists(1);
    mesh->size = 0;
    mesh->capacity = 0;
}

// Replaces the mesh's contents with n vertices. A buffer holds all positions, then all colours,
// then all normals: 4 short vertices with both take bytes 0 to 23, 24 to 39 and 40 to 51.
void gpu_mesh_update(GpuMesh* mesh, uint32_t n, int type, const void* colours, const void* vertices,
                     const void* normals) {
    // Absent arrays are never handed to GL: it would read them from address 0.
    if (!vertices) n = 0;
    bool with_colours = mesh->has_color && colours;
    bool with_normals = mesh->has_normal && normals;
    // Counts by the mesh's flags, not by the arrays passed in, because mesh_arrays_on works out
    // its offsets from the same flags.
    const size_t per_vertex =
        (size_t)vertex_bytes(type) + (mesh->has_color ? 4 : 0) + (mesh->has_normal ? 3 : 0);
    if (per_vertex * n > UINT32_MAX) {
        // Far beyond any mesh of the game; the storage could not be counted, so nothing is kept.
        log_error("gpu_mesh_update: %u vertices do not fit one mesh", n);
        n = 0;
    }
    const uint32_t bytes = (uint32_t)(per_vertex * n);
    // Kept from before the update, since it decides below whether the buffer has to be
    // reallocated.
    const uint32_t old_capacity = mesh->capacity;
    mesh->size = n;
    if (bytes > mesh->capacity) mesh->capacity = bytes;

    if (!gpu_buffer_path()) {
        // Client-state switches and pointers are not compiled into a list; glDrawArrays reads the
        // arrays while compiling.
        glEnableClientState(GL_VERTEX_ARRAY);
        if (with_colours) glEnableClientState(GL_COLOR_ARRAY);
        if (with_normals) glEnableClientState(GL_NORMAL_ARRAY);
        glNewList(mesh->list, GL_COMPILE);
        // With n = 0 the list is still compiled, so an emptied mesh replaces its old contents with
        // nothing.
        if (n > 0) {
            if (with_colours) glColorPointer(4, GL_UNSIGNED_BYTE, 0, colours);
            glVertexPointer(3, vertex_gl_type(type), 0, vertices);
            if (with_normals) glNormalPointer(GL_BYTE, 0, normals);
            glDrawArrays(primitive(type), 0, (GLsizei)n);
        }
        glEndList();
        if (with_normals) glDisableClientState(GL_NORMAL_ARRAY);
        if (with_colours) glDisableClientState(GL_COLOR_ARRAY);
        glDisableClientState(GL_VERTEX_ARRAY);
        return;
    }

    size_t vb = (size_t)vertex_bytes(type) * n;
    size_t cb = mesh->has_color ? (size_t)4 * n : 0;
    glBindBuffer(GL_ARRAY_BUFFER, mesh->buffer);
    // Storage grows but never shrinks; an update that fits writes into the existing buffer.
    if (old_capacity < bytes) glBufferData(GL_ARRAY_BUFFER, (GLsizeiptr)bytes, nullptr, GL_STATIC_DRAW);
    if (n > 0) {
        glBufferSubData(GL_ARRAY_BUFFER, 0, (GLsizeiptr)vb, vertices);
        if (with_colours)
            glBufferSubData(GL_ARRAY_BUFFER, (GLintptr)vb, (GLsizeiptr)(4 * (size_t)n), colours);
        if (with_normals)
            glBufferSubData(GL_ARRAY_BUFFER, (GLintptr)(vb + cb), (GLsizeiptr)(3 * (size_t)n), normals);
    }
    glBindBuffer(GL_ARRAY_BUFFER, 0);
}

void gpu_mesh_update_tesselator(GpuMesh* mesh, const Tesselator* t) {
    int type = t->vertex_type == VERTEX_FLOAT ? GPU_MESH_FLOAT_QUADS : GPU_MESH_SHORT_QUADS;
    gpu_mesh_update(mesh, t->quad_count * 4, type, t->colours, t->vertices,
                    t->has_normals ? t->normals : nullptr);
}

namespace {
// Type must be the one the mesh was last updated with, because the colour and normal offsets
// follow from the vertex size. With 4 short vertices the colours start at byte 24 and the normals
// at 40.
void mesh_arrays_on(const GpuMesh* mesh, int type) {
    size_t vb = (size_t)vertex_bytes(type) * mesh->size;
    glEnableClientState(GL_VERTEX_ARRAY);
    glBindBuffer(GL_ARRAY_BUFFER, mesh->buffer);
    glVertexPointer(3, vertex_gl_type(type), 0, nullptr);
    if (mesh->has_color) {
        glEnableClientState(GL_COLOR_ARRAY);
        glColorPointer(4, GL_UNSIGNED_BYTE, 0, reinterpret_cast<const void*>(vb));
    }
    if (mesh->has_normal) {
        glEnableClientState(GL_NORMAL_ARRAY);
        size_t offset = vb + (mesh->has_color ? (size_t)4 * mesh->size : 0);
        glNormalPointer(GL_BYTE, 0, reinterpret_cast<const void*>(offset));
    }
    // The pointer calls above have already recorded the buffer, so unbinding does not affect the
    // draw.
    glBindBuffer(GL_ARRAY_BUFFER, 0);
}

void mesh_arrays_off(const GpuMesh* mesh) {
    if (mesh->has_normal) glDisableClientState(GL_NORMAL_ARRAY);
    if (mesh->has_color) glDisableClientState(GL_COLOR_ARRAY);
    glDisableClientState(GL_VERTEX_ARRAY);
}
} // namespace

void gpu_mesh_draw(const GpuMesh* mesh, int type) {
    if (!gpu_buffer_path()) {
        glCallList(mesh->list);
        return;
    }
    mesh_arrays_on(mesh, type);
    glDrawArrays(primitive(type), 0, (GLsizei)mesh->size);
    mesh_arrays_off(mesh);
}

// Draws the given (first, count) runs, both in vertices. A display list cannot be drawn in part,
// so on that path the whole mesh is drawn.
void gpu_mesh_draw_ranges(const GpuMesh* mesh, int type, const uint32_t (*ranges)[2], int n) {
    if (!gpu_buffer_path()) {
        glCallList(mesh->list);
        return;
    }
    mesh_arrays_on(mesh, type);
    // One call for all the runs where the driver takes a list of them: each draw call costs the
    // driver its own validation and set-up, which a software rasteriser feels per chunk.
    constexpr int BATCH = 32;
    GLint firsts[BATCH];
    GLsizei counts[BATCH];
    int batched = 0;
    for (int i = 0; i < n; i++) {
        const uint32_t first = ranges[i][0];
        // Tested before the subtraction below, which would wrap around in unsigned arithmetic.
        if (first >= mesh->size) continue;
        // Clips a run to the mesh: with 100 vertices, the run (96, 8) is drawn as 4 vertices.
        const uint32_t count = ranges[i][1] < mesh->size - first ? ranges[i][1] : mesh->size - first;
        if (!count) continue;
        // GLEW leaves the function pointer null where the driver lacks the call; the runs are then
        // drawn one by one.
        if (!glMultiDrawArrays) {
            glDrawArrays(primitive(type), (GLint)first, (GLsizei)count);
            continue;
        }
        firsts[batched] = (GLint)first;
        counts[batched] = (GLsizei)count;
        // A full batch is sent at once and the arrays reused: 70 runs go out as 32, 32 and, after
        // the loop, 6.
        if (++batched == BATCH) {
            glMultiDrawArrays(primitive(type), firsts, counts, batched);
            batched = 0;
        }
    }
    if (batched) glMultiDrawArrays(primitive(type), firsts, counts, batched);
    mesh_arrays_off(mesh);
}

// Frees the GL objects but not the struct, which stays with the caller. With the names zeroed, a
// second call does nothing.
void gpu_mesh_destroy(GpuMesh* mesh) {
    if (mesh->buffer) glDeleteBuffers(1, &mesh->buffer);
    if (mesh->list) glDeleteLists(mesh->list, 1);
    mesh->buffer = 0;
    mesh->list = 0;
    mesh->size = 0;
    mesh->capacity = 0;
}
