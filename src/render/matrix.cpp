/*
 * Keeps projection, view and model matrices as globals that the set-up functions overwrite, upload
 * to GL and, for the world pass, turn into frustum planes. The helpers change whichever matrix
 * they are given on the CPU alone, so GL sees a change only after matrix_upload or
 * matrix_upload_p. Box tests read camera_frustum, which stays as last extracted even if the
 * matrices change afterwards.
 */
#include "render/matrix.h"

#include "base/log.h"
#include "base/vecmath.h"

#include <GL/glew.h>
#include <cmath>

mat4 matrix_projection = GLM_MAT4_IDENTITY_INIT;
mat4 matrix_view = GLM_MAT4_IDENTITY_INIT;
mat4 matrix_model = GLM_MAT4_IDENTITY_INIT;
float camera_frustum[6][4];

namespace {
mat4 stack[MATRIX_STACK_DEPTH];
// Index of the next free slot, so it is also the number of saved matrices; it stays within
// 0..MATRIX_STACK_DEPTH.
int stack_depth = 0;

} // namespace

void matrix_init() {
    glm_mat4_identity(matrix_projection);
    glm_mat4_identity(matrix_view);
    glm_mat4_identity(matrix_model);
    stack_depth = 0;
}

void matrix_identity(mat4 m) {
    glm_mat4_identity(m);
}

// The stack does not record which matrix a slot came from, so pops must mirror pushes in reverse
// order.
void matrix_push(mat4 m) {
    if (stack_depth >= MATRIX_STACK_DEPTH) {
        // Loud but survivable: an unbalanced push costs a frame's transforms, not the program.
        log_fatal("Matrix stack overflow!");
        return;
    }
    glm_mat4_copy(m, stack[stack_depth]);
    stack_depth++;
}

void matrix_pop(mat4 m) {
    if (stack_depth < 1) {
        log_fatal("Matrix stack underflow!");
        return;
    }
    // The depth points one past the last save, so it drops first: at depth 3 the copy comes from
    // slot 2.
    stack_depth--;
    glm_mat4_copy(stack[stack_depth], m);
}

int matrix_stack_depth() {
    return stack_depth;
}

void matrix_translate(mat4 m, float x, float y, float z) {
    vecmath_translate(m, x, y, z);
}

void matrix_rotate(mat4 m, float degrees, float x, float y, float z) {
    vecmath_rotate(m, degrees, x, y, z);
}

void matrix_scale(mat4 m, float x, float y, float z) {
    vec3 v = {x, y, z};
    glm_scale(m, v);
}

void matrix_multiply(mat4 a, mat4 b, mat4 dest) {
    glm_mat4_mul(a, b, dest);
}

void matrix_vector(mat4 m, vec4 v) {
    // v is both operand and result, so the product reads from a copy.
    vec4 in;
    glm_vec4_copy(v, in);
    glm_mat4_mulv(m, in, v);
}

void matrix_pointAt(float dx, float dy, float dz) {
    vecmath_point_at(matrix_model, dx, dy, dz);
}

void matrix_perspective(mat4 m, float fovy_radians, float aspect, float near_plane, float far_plane) {
    glm_mat4_identity(m);
    glm_perspective(fovy_radians, aspect, near_plane, far_plane, m);
}

void matrix_ortho(mat4 m, float left, float right, float bottom, float top, float near_plane,
                  float far_plane) {
    glm_mat4_identity(m);
    glm_ortho(left, right, bottom, top, near_plane, far_plane, m);
}

void matrix_lookAt(mat4 m, vec3 eye, vec3 centre, vec3 up) {
    glm_lookat(eye, centre, up, m);
}

void matrix_upload() {
    glMatrixMode(GL_MODELVIEW);
    // The load replaces what GL held and the multiply appends on the right, so vertices meet the
    // model matrix first. GL_MODELVIEW remains the current matrix mode.
    glLoadMatrixf((const float*)matrix_view);
    glMultMatrixf((const float*)matrix_model);
}

void matrix_upload_p() {
    glMatrixMode(GL_PROJECTION);
    glLoadMatrixf((const float*)matrix_projection);
}

// A point is inside a plane when a*x + b*y + c*z + d is positive. For an identity matrix the first
// plane comes out as (-1, 0, 0, 1), which accepts x < 1.
void matrix_frustum_planes(mat4 c, float planes[6][4]) {
    // Row i of the clip matrix is (c[0][i], c[1][i], c[2][i], c[3][i]); each plane is row 3 plus or
    // minus one of the others.
    static constexpr struct {
        int row;
        float sign;
    } combos[6] = {{0, -1}, {0, 1}, {1, 1}, {1, -1}, {2, -1}, {2, 1}};
    for (int p = 0; p < 6; p++) {
        for (int col = 0; col < 4; col++)
            planes[p][col] = c[col][3] + combos[p].sign * c[col][combos[p].row];
        // Only a, b and c form the normal, but d is divided too, which keeps the plane in place
        // and makes its result a distance. A zero-length normal is left undivided.
        float n =
            sqrtf(planes[p][0] * planes[p][0] + planes[p][1] * planes[p][1] + planes[p][2] * planes[p][2]);
        if (n > 0.0f)
            for (int col = 0; col < 4; col++)
                planes[p][col] /= n;
    }
}

// The planes lie in the space matrix_model maps from; they are world-space planes only while the
// model matrix is identity.
void camera_frustum_extract() {
    mat4 view_model, clip;
    glm_mat4_mul(matrix_view, matrix_model, view_model);
    glm_mat4_mul(matrix_projection, view_model, clip);
    matrix_frustum_planes(clip, camera_frustum);
}

// Conservative: a box beyond the frustum but not wholly behind any single plane still returns 1. A
// corner exactly on a plane does not count as in front.
int matrix_box_in_planes(const float planes[6][4], float x, float y, float z, float size, float height) {
    const float xs[2] = {x - size, x + size};
    const float ys[2] = {y - size, y + height};
    const float zs[2] = {z - size, z + size};
    int fully_passed = 0;
    for (int p = 0; p < 6; p++) {
        const float* pl = planes[p];
        int in_front = 0;
        for (int corner = 0; corner < 8; corner++) {
            // The three bits of corner pick x, y and z: corner 5 (binary 101) is x + size, y -
            // size, z + size.
            float px = xs[corner & 1], py = ys[(corner >> 1) & 1], pz = zs[(corner >> 2) & 1];
            if (pl[0] * px + pl[1] * py + pl[2] * pz + pl[3] > 0.0f) in_front++;
        }
        if (in_front == 0) return 0;
        if (in_front == 8) fully_passed++;
    }
    return fully_passed == 6 ? 2 : 1;
}

int camera_box_in_frustum(float x, float y, float z, float size, float height) {
    return matrix_box_in_planes(camera_frustum, x, y, z, size, height);
}

void matrix_setup_world(float fovy_radians, int xres, int yres, float render_distance,
                        void (*apply_view)(mat4 view)) {
    matrix_identity(matrix_projection);
    // A zero height, which would divide by zero, gives a square aspect instead.
    float aspect = yres > 0 ? (float)xres / (float)yres : 1.0f;
    matrix_perspective(matrix_projection, fovy_radians, aspect, 0.1f, render_distance + 64.0f);
    matrix_upload_p();
    matrix_identity(matrix_view);
    if (apply_view) apply_view(matrix_view);
    matrix_identity(matrix_model);
    matrix_upload();
    // Must follow apply_view and the model reset, since it reads all three matrices.
    camera_frustum_extract();
}

void matrix_setup_overlay3d(int xres, int yres) {
    // The narrow range puts the overlay in front of anything drawn deeper than 0.05, and stays in
    // force until glDepthRange is called again. matrix_model and GL_MODELVIEW are left untouched
    // here.
    glDepthRange(0.0, 0.05);
    float aspect = yres > 0 ? (float)xres / (float)yres : 1.0f;
    matrix_perspective(matrix_projection, 1.2217305f, aspect, 0.1f, 128.0f);
    matrix_identity(matrix_view);
    matrix_upload_p();
}

void matrix_setup_2d(int xres, int yres) {
    // Neither state is restored here, so later 3D drawing has to enable them again.
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_MULTISAMPLE);
    matrix_ortho(matrix_projection, 0.0f, (float)xres, 0.0f, (float)yres, -1.0f, 1.0f);
    matrix_identity(matrix_view);
    matrix_identity(matrix_model);
    matrix_upload();
    matrix_upload_p();
}
