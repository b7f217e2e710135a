// The three transforms every 3D and 2D draw passes through (projection, view, model), one shared
// 8-deep stack to save and restore any of them, their upload into the fixed-function pipeline, the
// per-frame projection set-ups and view-frustum culling. All arithmetic is cglm's; matrices are
// column-major, the layout cglm and glLoadMatrixf share. Main thread only.
#pragma once

#include <cglm/cglm.h>

extern mat4 matrix_projection;
extern mat4 matrix_view;
extern mat4 matrix_model;

constexpr int MATRIX_STACK_DEPTH = 8;

// The six frustum planes (a, b, c, d) with unit normals, in the order right, left, bottom, top, far,
// near. Recomputed by camera_frustum_extract once per world frame.
extern float camera_frustum[6][4];

// All three matrices to identity and an empty stack.
void matrix_init();

void matrix_identity(mat4 m);
// Saves m; a ninth nested push logs "Matrix stack overflow!" and changes nothing.
void matrix_push(mat4 m);
// Restores the last saved matrix into m; with nothing saved logs "Matrix stack underflow!" and
// leaves m alone.
void matrix_pop(mat4 m);
// Nesting depth of the stack (0 between frames).
int matrix_stack_depth();

void matrix_translate(mat4 m, float x, float y, float z);             // m = m * T
void matrix_rotate(mat4 m, float degrees, float x, float y, float z); // m = m * R
void matrix_scale(mat4 m, float x, float y, float z);
void matrix_multiply(mat4 a, mat4 b, mat4 dest); // dest = a * b
void matrix_vector(mat4 m, vec4 v);              // v = m * v
// Turns matrix_model so that its +X axis points along (dx, dy, dz).
void matrix_pointAt(float dx, float dy, float dz);
void matrix_perspective(mat4 m, float fovy_radians, float aspect, float near_plane, float far_plane);
void matrix_ortho(mat4 m, float left, float right, float bottom, float top, float near_plane,
                  float far_plane);
void matrix_lookAt(mat4 m, vec3 eye, vec3 centre, vec3 up);

// GL_MODELVIEW = view * model.
void matrix_upload();
// GL_PROJECTION = projection.
void matrix_upload_p();

// Planes of projection * (view * model).
void camera_frustum_extract();
// The planes of an arbitrary clip matrix; camera_frustum_extract is this on the current matrices.
void matrix_frustum_planes(mat4 clip, float planes[6][4]);
// Box [x-size, x+size] x [y-size, y+height] x [z-size, z+size]: 0 outside, 1 intersecting, 2 inside.
int camera_box_in_frustum(float x, float y, float z, float size, float height);
int matrix_box_in_planes(const float planes[6][4], float x, float y, float z, float size, float height);

// The world projection of a frame: perspective with fovy, aspect xres / yres, near 0.1, far
// render_distance + 64, uploaded; view to identity, then apply_view (the camera's transform, may be
// null) changes matrix_view; model to identity; uploaded; frustum extracted.
void matrix_setup_world(float fovy_radians, int xres, int yres, float render_distance,
                        void (*apply_view)(mat4 view));
// The 3D HUD overlay: depth range [0, 0.05], perspective 70 degrees, near 0.1, far 128, view
// identity, projection uploaded.
void matrix_setup_overlay3d(int xres, int yres);
// The 2D HUD: depth test and multisampling off, orthographic 0..xres x 0..yres x -1..1 (so (0, 0)
// is the bottom-left pixel, one unit per pixel), view and model identity, both uploaded.
void matrix_setup_2d(int xres, int yres);
