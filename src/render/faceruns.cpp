#include "render/faceruns.h"

#include "base/log.h"
#include "render/matrix.h"

#include <GL/glew.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

bool face_runs_skip_hidden = true;

namespace {
// The facing of the quads the model builder makes: an axis-aligned rectangle v0, v1 = v0 + d1, v2 = v0 + d1
// + d3, v3 = v0 + d3 with d1 and d3 along different axes. -1 for anything else. Written without
// early exits: the facings of a mesh change from quad to quad, and branches on them would mispredict.
__attribute__((always_inline)) inline int rectangle_facing(const int16_t* q) {
    const int d1x = q[3] - q[0], d1y = q[4] - q[1], d1z = q[5] - q[2];
    const int d3x = q[9] - q[0], d3y = q[10] - q[1], d3z = q[11] - q[2];
    const bool closed = (q[6] == q[3] + d3x) & (q[7] == q[4] + d3y) & (q[8] == q[5] + d3z);
    const bool edges = ((d1x != 0) + (d1y != 0) + (d1z != 0) == 1) & ((d3x != 0) + (d3y != 0) + (d3z != 0) == 1);
    // The normal d1 x d3: one component at most, along the axis neither edge runs on.
    const int nx = d1y * d3z - d1z * d3y, ny = d1z * d3x - d1x * d3z, nz = d1x * d3y - d1y * d3x;
    const int axis = (ny != 0) + 2 * (nz != 0);
    const int n = nx + ny + nz;
    const bool ok = closed & edges & (n != 0);
    return ok ? 2 * axis + (n < 0) : -1;
}
} // namespace

int face_run_of_quad(const int16_t q[12]) {
    const int fast = rectangle_facing(q);
    if (fast >= 0) return fast;
    int axis = -1;
    for (int a = 0; a < 3; a++)
        if (q[a] == q[3 + a] && q[a] == q[6 + a] && q[a] == q[9 + a]) {
            if (axis >= 0) return FACE_RUN_OTHER; // flat along two axes: no area
            axis = a;
        }
    if (axis < 0) return FACE_RUN_OTHER;
    // The turn at every corner, along the axis: one sign at all four for a convex quad, whichever
    // way GL splits it into triangles.
    const int u = (axis + 1) % 3, v = (axis + 2) % 3;
    int sign = 0;
    for (int i = 0; i < 4; i++) {
        const int16_t* a = q + 3 * i;
        const int16_t* b = q + 3 * ((i + 1) & 3);
        const int16_t* c = q + 3 * ((i + 2) & 3);
        const long turn = (long)(b[u] - a[u]) * (c[v] - b[v]) - (long)(b[v] - a[v]) * (c[u] - b[u]);
        const int s = (turn > 0) - (turn < 0);
        if (s == 0 || (sign && s != sign)) return FACE_RUN_OTHER;
        sign = s;
    }
    return 2 * axis + (sign > 0 ? 0 : 1);
}

namespace {
// The grouping's scratch, one per thread, kept between jobs.
struct GroupScratch {
    uint8_t* facing = nullptr;
    uint8_t* vertices = nullptr;
    uint8_t* colours = nullptr;
    uint8_t* normals = nullptr;
    size_t quads = 0;
    void reserve(size_t n) {
        if (n <= quads) return;
        release();
        facing = static_cast<uint8_t*>(malloc(n));
        vertices = static_cast<uint8_t*>(malloc(n * tesselator_vertex_bytes(VERTEX_SHORT)));
        colours = static_cast<uint8_t*>(malloc(n * TESSELATOR_COLOUR_BYTES));
        normals = static_cast<uint8_t*>(malloc(n * TESSELATOR_NORMAL_BYTES));
        if (!facing || !vertices || !colours || !normals) CF_ALLOC_FAILED();
        quads = n;
    }
    void release() {
        free(facing);
        free(vertices);
        free(colours);
        free(normals);
        facing = vertices = colours = normals = nullptr;
        quads = 0;
    }
    ~GroupScratch() { release(); }
};
thread_local GroupScratch group_scratch;

// Sorts the quads of t into runs without moving them: the facing of each quad goes to
// group_scratch.facing, the runs into faces. True when the quads already lie in run order.
bool classify_faces(const Tesselator& t, FaceRuns* faces) {
    *faces = FaceRuns{};
    for (int k = 0; k < 6; k++)
        faces->plane[k] = (k & 1) ? INT16_MIN : INT16_MAX;
    const size_t n = t.quad_count;
    GroupScratch& g = group_scratch;
    g.reserve(n ? n : 1);
    const auto* quads = static_cast<const int16_t*>(t.vertices);
    bool in_order = true;
    int last = 0;
    int lowest[6] = {INT_MAX, INT_MAX, INT_MAX, INT_MAX, INT_MAX, INT_MAX};
    for (size_t i = 0; i < n; i++) {
        const int16_t* q = quads + 12 * i;
        int run = rectangle_facing(q);
        if (run < 0) run = face_run_of_quad(q);
        g.facing[i] = (uint8_t)run;
        faces->count[run]++;
        in_order &= run >= last;
        last = run;
        if (run < 6) {
            // Odd runs keep their highest plane: kept negated, both kinds keep a lowest.
            const int p = (run & 1) ? -q[run >> 1] : q[run >> 1];
            lowest[run] = p < lowest[run] ? p : lowest[run];
        }
    }
    for (int k = 0; k < 6; k++)
        if (faces->count[k]) faces->plane[k] = (int16_t)((k & 1) ? -lowest[k] : lowest[k]);
    uint32_t at = 0;
    for (int k = 0; k < FACE_RUNS; k++) {
        faces->first[k] = at;
        at += faces->count[k];
    }
    return in_order;
}

// Copies the quads of t to the arrays given, each to its place in its run (normals when both exist).
void scatter_faces(const Tesselator& t, const FaceRuns& faces, uint8_t* vertices, uint8_t* colours,
                   uint8_t* normals) {
    constexpr size_t VB = tesselator_vertex_bytes(VERTEX_SHORT), CB = TESSELATOR_COLOUR_BYTES,
                     NB = TESSELATOR_NORMAL_BYTES;
    uint32_t next[FACE_RUNS];
    memcpy(next, faces.first, sizeof next);
    const uint8_t* facing = group_scratch.facing;
    const auto* from_vertices = static_cast<const uint8_t*>(t.vertices);
    const auto* from_normals = reinterpret_cast<const uint8_t*>(t.normals);
    if (!from_normals) normals = nullptr;
    for (size_t i = 0; i < t.quad_count; i++) {
        const uint32_t to = next[facing[i]]++;
        memcpy(vertices + VB * to, from_vertices + VB * i, VB);
        memcpy(colours + CB * to, t.colours + CB * i, CB);
        if (normals) memcpy(normals + NB * to, from_normals + NB * i, NB);
    }
}
} // namespace

void face_runs_group(Tesselator* t, FaceRuns* faces) {
    if (classify_faces(*t, faces)) return;
    GroupScratch& g = group_scratch;
    const size_t n = t->quad_count;
    scatter_faces(*t, *faces, g.vertices, g.colours, g.normals);
    memcpy(t->vertices, g.vertices, (size_t)tesselator_vertex_bytes(VERTEX_SHORT) * n);
    memcpy(t->colours, g.colours, (size_t)TESSELATOR_COLOUR_BYTES * n);
    if (t->normals) memcpy(t->normals, g.normals, (size_t)TESSELATOR_NORMAL_BYTES * n);
}

bool face_run_may_show(const FaceRuns& faces, int run, float x, float y, float z) {
    if (run < 0 || run >= 6) return true;
    const float eye = run < 2 ? x : run < 4 ? y : z;
    const float plane = (float)faces.plane[run];
    // A face towards +axis at plane p is seen from eye > p; one towards -axis from eye < p.
    return (run & 1) ? eye < plane + FACE_RUN_MARGIN : eye > plane - FACE_RUN_MARGIN;
}

bool back_faces_culled() {
    if (!glIsEnabled(GL_CULL_FACE)) return false;
    GLint mode = 0, front = 0;
    glGetIntegerv(GL_CULL_FACE_MODE, &mode);
    glGetIntegerv(GL_FRONT_FACE, &front);
    return mode == GL_BACK && front == GL_CCW;
}

bool eye_in_model(float eye[3]) {
    // The projection must keep the eye at the origin of eye space and neither mirror nor turn the
    // picture: a plain (possibly off-centre) perspective.
    const mat4& p = matrix_projection;
    if (p[0][3] != 0.0f || p[1][3] != 0.0f || p[2][3] != -1.0f || p[3][3] != 0.0f || p[3][0] != 0.0f ||
        p[3][1] != 0.0f || p[0][1] != 0.0f || p[1][0] != 0.0f || !(p[0][0] > 0.0f) || !(p[1][1] > 0.0f))
        return false;
    mat4 m;
    matrix_multiply(matrix_view, matrix_model, m);
    // Turns, moves and one scale s for all three axes: the columns are orthogonal, each of length s.
    const float s2 = m[0][0] * m[0][0] + m[0][1] * m[0][1] + m[0][2] * m[0][2];
    if (!(s2 > 1e-12f)) return false;
    for (int a = 0; a < 3; a++)
        for (int b = 0; b < 3; b++) {
            const float dot = m[a][0] * m[b][0] + m[a][1] * m[b][1] + m[a][2] * m[b][2];
            if (fabsf(dot - (a == b ? s2 : 0.0f)) > 1e-3f * s2) return false;
        }
    vec3 cross;
    glm_vec3_cross(m[0], m[1], cross);
    if (glm_vec3_dot(cross, m[2]) <= 0.0f) return false;
    for (int a = 0; a < 3; a++)
        eye[a] = -(m[a][0] * m[3][0] + m[a][1] * m[3][1] + m[a][2] * m[3][2]) / s2;
    return true;
}

uint32_t face_runs_draw(const GpuMesh* mesh, const FaceRuns& f, const float* eye) {
    uint32_t grouped = 0;
    for (uint32_t c : f.count)
        grouped += c;
    if (!eye || 4 * (uint64_t)grouped != mesh->size) {
        gpu_mesh_draw(mesh, GPU_MESH_SHORT_QUADS);
        return mesh->size / 4;
    }
    // Neighbouring runs that show go out as one draw.
    uint32_t ranges[FACE_RUNS][2];
    int runs = 0;
    uint32_t quads = 0;
    for (int k = 0; k < FACE_RUNS; k++) {
        if (!f.count[k] || !face_run_may_show(f, k, eye[0], eye[1], eye[2])) continue;
        quads += f.count[k];
        if (runs && ranges[runs - 1][0] + ranges[runs - 1][1] == 4 * f.first[k]) {
            ranges[runs - 1][1] += 4 * f.count[k];
        } else {
            ranges[runs][0] = 4 * f.first[k];
            ranges[runs][1] = 4 * f.count[k];
            runs++;
        }
    }
    if (runs) gpu_mesh_draw_ranges(mesh, GPU_MESH_SHORT_QUADS, ranges, runs);
    return quads;
}

