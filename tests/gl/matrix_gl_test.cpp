// The projection set-ups and the upload of the matrices into the fixed-function pipeline.
#include "gl_fixture.h"

#include "game/camera.h"
#include "render/matrix.h"

#include <cmath>
#include <vector>

using gl_fixture::kHeight;
using gl_fixture::kWidth;
using gl_fixture::pixel_at;
using gl_fixture::read_pixels;

namespace {

// Both sides hold sixteen floats column by column, so they compare index by index without a
// transpose; elements 12 to 14 are the translation.
void expect_gl_matrix(GLenum which, mat4 expected, const char* what) {
    float m[16];
    glGetFloatv(which, m);
    const float* e = (const float*)expected;
    for (int i = 0; i < 16; i++)
        EXPECT_NEAR(m[i], e[i], 1e-5f) << what << " element " << i;
}

// Takes the lower-left corner and winds counter-clockwise. It covers exactly one pixel only while
// the projection maps one unit to one pixel.
void unit_square(float x, float y) {
    glBegin(GL_QUADS);
    glVertex2f(x, y);
    glVertex2f(x + 1, y);
    glVertex2f(x + 1, y + 1);
    glVertex2f(x, y + 1);
    glEnd();
}

// The view as move_camera received it, kept for the test to inspect after the set-up returns.
mat4 seen_view;
int apply_calls = 0;
// Callback for matrix_setup_world. The copy has to come before the translation, or the identity
// check would find -10 in it.
void move_camera(mat4 view) {
    glm_mat4_copy(view, seen_view);
    apply_calls++;
    matrix_translate(view, 0, 0, -10); // the camera sits at z = 10
}

} // namespace

TEST_F(GlTest, TwoDimensionalFrameStartsAtTheBottomLeftPixel) {
    // Switched on first so that the check below proves the set-up turns it off.
    glEnable(GL_DEPTH_TEST);
    matrix_setup_2d(kWidth, kHeight);
    EXPECT_FALSE(glIsEnabled(GL_DEPTH_TEST));
    EXPECT_FALSE(glIsEnabled(GL_MULTISAMPLE));
    glColor3ub(255, 0, 0);
    unit_square(0, 0);
    glColor3ub(0, 255, 0);
    unit_square(kWidth - 1, kHeight - 1);
    glColor3ub(0, 0, 255);
    unit_square(10, 20);

    std::vector<uint8_t> p = read_pixels();
    // Counts pixels with any colour, skipping alpha. Three squares must give 3: a half-pixel
    // offset or wrong scale could spill into neighbours or lose a corner square.
    int lit = 0;
    for (size_t i = 0; i < p.size(); i += 4)
        lit += p[i] || p[i + 1] || p[i + 2];
    EXPECT_EQ(lit, 3) << "one unit is one pixel";
    gl_fixture::Pixel bl = pixel_at(0, 0), tr = pixel_at(kWidth - 1, kHeight - 1), mid = pixel_at(10, 20);
    EXPECT_EQ(bl.r, 255);
    EXPECT_EQ(tr.g, 255);
    EXPECT_EQ(mid.b, 255);
}

TEST_F(GlTest, UploadLoadsViewTimesModelAndTheProjection) {
    matrix_init();
    matrix_perspective(matrix_projection, 1.0f, 1.25f, 0.5f, 50.0f);
    matrix_rotate(matrix_view, 30, 0, 1, 0);
    matrix_translate(matrix_view, 1, 2, 3);
    // Rotation, uneven scale and translation do not commute, so a product taken in the wrong order
    // would fail the comparison.
    matrix_scale(matrix_model, 2, 3, 4);
    matrix_translate(matrix_model, -5, 0, 7);
    matrix_upload();
    matrix_upload_p();
    mat4 view_model;
    glm_mat4_mul(matrix_view, matrix_model, view_model);
    expect_gl_matrix(GL_MODELVIEW_MATRIX, view_model, "modelview");
    expect_gl_matrix(GL_PROJECTION_MATRIX, matrix_projection, "projection");
    // The projection was uploaded last, and its matrix mode stays selected afterwards.
    GLint mode = 0;
    glGetIntegerv(GL_MATRIX_MODE, &mode);
    EXPECT_EQ(mode, GL_PROJECTION);
}

TEST_F(GlTest, WorldProjectionSetUp) {
    matrix_init();
    matrix_translate(matrix_model, 3, 3, 3); // stale from the previous frame
    apply_calls = 0;
    matrix_setup_world(camera_world_fov(70.0f, false), 800, 600, 128.0f, move_camera);
    EXPECT_EQ(apply_calls, 1);
    mat4 identity;
    glm_mat4_identity(identity);
    for (int i = 0; i < 16; i++)
        EXPECT_EQ(((float*)seen_view)[i], ((float*)identity)[i]) << "view starts as identity";

    mat4 expected;
    // The angle is in radians, about 1.2217 for 70 degrees; the far plane is 128 + 64 = 192.
    glm_perspective(70.0f * (float)M_PI / 180.0f, 800.0f / 600.0f, 0.1f, 192.0f, expected);
    expect_gl_matrix(GL_PROJECTION_MATRIX, expected, "projection");
    // Holds only if the set-up cleared the stale model translation, which would otherwise shift
    // the product by 3 on each axis.
    expect_gl_matrix(GL_MODELVIEW_MATRIX, matrix_view, "modelview (model is identity)");
    // Far plane at render distance + 64: with the camera at z = 10, a box at z = -170 (180 away) is
    // inside, one at z = -190 (200 away) beyond.
    EXPECT_EQ(camera_box_in_frustum(0, 0, -170, 1, 1), 2);
    EXPECT_EQ(camera_box_in_frustum(0, 0, -190, 1, 1), 0);
    EXPECT_EQ(camera_box_in_frustum(0, 0, 20, 1, 1), 0) << "behind the camera";
}

TEST_F(GlTest, OverlayProjectionSetUp) {
    matrix_init();
    matrix_translate(matrix_view, 5, 5, 5);
    matrix_setup_overlay3d(1024, 512);
    float range[2];
    glGetFloatv(GL_DEPTH_RANGE, range);
    EXPECT_FLOAT_EQ(range[0], 0.0f);
    // Overlay depths are squeezed into the nearest twentieth of the depth range.
    EXPECT_NEAR(range[1], 0.05f, 1e-6);
    mat4 expected;
    glm_perspective(1.2217305f, 2.0f, 0.1f, 128.0f, expected);
    expect_gl_matrix(GL_PROJECTION_MATRIX, expected, "projection");
    // Column 3, row 0 is the x translation, which would still be 5 without the reset.
    EXPECT_EQ(matrix_view[3][0], 0.0f) << "view reset to identity";
    // The depth range is context state, so the narrowed one would stay in force for later drawing.
    glDepthRange(0, 1);
}
