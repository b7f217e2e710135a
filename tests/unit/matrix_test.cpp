/*
 * Checks the global matrix stack, the matrix operations and the view-frustum culling through their
 * visible results. The stack, the projection, view and model matrices and the six frustum planes
 * are shared state, so the stack and frustum tests begin by calling matrix_init, directly or
 * through standard_camera. The frustum tests then follow a fixed order: set the matrices, extract
 * the planes, and only then query points or boxes. Stack errors are observed as captured log text
 * together with an unchanged depth.
 */
#include "base/log.h"
#include "render/matrix.h"
#include "test_util.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

namespace {

// Compares exactly, with no tolerance, so it suits matrices that were copied or left alone, not
// ones recomputed by another route.
bool same(mat4 a, mat4 b) {
    for (int c = 0; c < 4; c++)
        for (int r = 0; r < 4; r++)
            if (a[c][r] != b[c][r]) return false;
    return true;
}

// A camera at the origin looking down -Z: 70 degree vertical field, 4:3, near 0.1, far 192.
void standard_camera() {
    matrix_init();
    // The field of view is passed in radians, hence the conversion, whereas matrix_rotate takes
    // degrees.
    matrix_perspective(matrix_projection, 70.0f * (float)M_PI / 180.0f, 4.0f / 3.0f, 0.1f, 192.0f);
    // Must come after the matrices are set, because the planes are computed from their values at
    // this moment.
    camera_frustum_extract();
}

// Evaluates the plane equation at a point: positive is the inner side, negative the outer. With
// unit normals the result is a distance.
float plane_at(int p, float x, float y, float z) {
    const float* pl = camera_frustum[p];
    return pl[0] * x + pl[1] * y + pl[2] * z + pl[3];
}

} // namespace

TEST(MatrixStack, EightPushesFitTheNinthOverflowsAndChangesNothing) {
    matrix_init();
    mat4 m;
    for (int i = 1; i <= 8; i++) {
        matrix_identity(m);
        // The x translation, stored in m[3][0], labels each matrix with its push number so the
        // pops can be told apart.
        matrix_translate(m, (float)i, 0, 0);
        matrix_push(m);
    }
    EXPECT_EQ(matrix_stack_depth(), 8);

    LogCapture log;
    matrix_identity(m);
    // 99 differs from the labels 1 to 8, so a ninth push that overwrote a slot would show up in
    // the pops below.
    matrix_translate(m, 99, 0, 0);
    matrix_push(m); // ninth
    std::string text = log.text();
    EXPECT_NE(text.find("FATAL"), std::string::npos) << text;
    EXPECT_NE(text.find("Matrix stack overflow!"), std::string::npos) << text;
    EXPECT_EQ(matrix_stack_depth(), 8);
    EXPECT_EQ(m[3][0], 99.0f) << "the pushed matrix itself is untouched";

    // Pops come back in reverse order, starting with the eighth push, not the rejected ninth.
    for (int i = 8; i >= 1; i--) {
        matrix_pop(m);
        EXPECT_EQ(m[3][0], (float)i);
    }
    EXPECT_EQ(matrix_stack_depth(), 0);
}

TEST(MatrixStack, PopOfEmptyStackLogsAndLeavesTheMatrix) {
    matrix_init();
    mat4 m, before;
    matrix_identity(m);
    matrix_translate(m, 1, 2, 3);
    glm_mat4_copy(m, before);
    LogCapture log;
    matrix_pop(m);
    std::string text = log.text();
    EXPECT_NE(text.find("FATAL"), std::string::npos) << text;
    EXPECT_NE(text.find("Matrix stack underflow!"), std::string::npos) << text;
    EXPECT_TRUE(same(m, before));
    EXPECT_EQ(matrix_stack_depth(), 0);
}

TEST(MatrixStack, SavesAnyMatrixIncludingTheProjection) {
    matrix_init();
    matrix_perspective(matrix_projection, 1.0f, 1.5f, 0.1f, 100.0f);
    mat4 saved;
    glm_mat4_copy(matrix_projection, saved);
    matrix_push(matrix_projection);
    matrix_translate(matrix_projection, 0, -0.25f, 0);
    // Confirms that the translation really altered the projection; otherwise the comparison after
    // the pop would prove nothing.
    EXPECT_FALSE(same(matrix_projection, saved));
    matrix_pop(matrix_projection);
    EXPECT_TRUE(same(matrix_projection, saved));
}

TEST(MatrixOps, TransformsComposeOnTheRightInDegrees) {
    mat4 m;
    matrix_identity(m);
    matrix_translate(m, 10, 0, 0);
    matrix_rotate(m, 90, 0, 0, 1);
    matrix_scale(m, 2, 2, 2);
    vec4 p = {1, 0, 0, 1};
    // Traced: (1,0,0) becomes (2,0,0), then (0,2,0), then (10,2,0).
    matrix_vector(m, p); // T * R * S * p: scaled to 2, turned onto +Y, then moved
    EXPECT_NEAR(p[0], 10.0f, 1e-5);
    EXPECT_NEAR(p[1], 2.0f, 1e-5);
    EXPECT_NEAR(p[2], 0.0f, 1e-5);
    EXPECT_NEAR(p[3], 1.0f, 1e-6);

    mat4 a, b, c;
    matrix_identity(a);
    matrix_translate(a, 0, 5, 0);
    matrix_identity(b);
    matrix_rotate(b, 180, 0, 1, 0);
    // The product a * b applies b first: the half turn about Y takes (1,0,0) to (-1,0,0), then a
    // lifts it to (-1,5,0).
    matrix_multiply(a, b, c);
    vec4 q = {1, 0, 0, 1};
    matrix_vector(c, q);
    EXPECT_NEAR(q[0], -1.0f, 1e-5);
    EXPECT_NEAR(q[1], 5.0f, 1e-5);
}

TEST(MatrixOps, PointAtTurnsModelXAlongTheDirection) {
    const float dirs[][3] = {{1, 0, 0},  {0, 0, 1}, {0, 0, -1}, {-1, 0, 0}, {3, 4, 0},
                             {1, 2, -2}, {0, 1, 0}, {0, -1, 0}, {-2, -1, 5}};
    for (const auto& d : dirs) {
        matrix_identity(matrix_model);
        matrix_pointAt(d[0], d[1], d[2]);
        // With w = 0 the vector is a direction, so any translation in the model has no effect on
        // it.
        vec4 x = {1, 0, 0, 0};
        matrix_vector(matrix_model, x);
        // The result is compared with the normalised direction: (3,4,0) has length 5 and gives
        // (0.6,0.8,0).
        float len = sqrtf(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        for (int k = 0; k < 3; k++)
            EXPECT_NEAR(x[k], d[k] / len, 1e-5)
                << "direction " << d[0] << "," << d[1] << "," << d[2] << " axis " << k;
    }
    // A zero direction leaves the model as it was.
    mat4 id;
    matrix_identity(id);
    matrix_identity(matrix_model);
    matrix_pointAt(0, 0, 0);
    EXPECT_TRUE(same(matrix_model, id));
}

TEST(Frustum, PlanesAreUnitLengthInRightLeftBottomTopFarNearOrder) {
    standard_camera();
    for (int p = 0; p < 6; p++) {
        const float* pl = camera_frustum[p];
        EXPECT_NEAR(sqrtf(pl[0] * pl[0] + pl[1] * pl[1] + pl[2] * pl[2]), 1.0f, 1e-5) << "plane " << p;
    }
    // Each probe point lies outside exactly one plane.
    struct Probe {
        const char* name;
        float x, y, z;
        int outside;
    } probes[] = {
        {"right", 100, 0, -10, 0}, {"left", -100, 0, -10, 1}, {"below", 0, -100, -10, 2},
        {"above", 0, 100, -10, 3}, {"far", 0, 0, -300, 4},    {"near", 0, 0, -0.05f, 5},
    };
    for (const Probe& pr : probes)
        for (int p = 0; p < 6; p++) {
            if (p == pr.outside)
                EXPECT_LT(plane_at(p, pr.x, pr.y, pr.z), 0.0f) << pr.name << " plane " << p;
            else
                EXPECT_GT(plane_at(p, pr.x, pr.y, pr.z), 0.0f) << pr.name << " plane " << p;
        }
}

TEST(Frustum, BoxCases) {
    standard_camera();
    // Expected is 0 for a box outside, 1 for one partly inside and 2 for one wholly inside. At
    // depth 20 the view reaches about 14.0 up and down (20 * tan 35°) and 18.7 sideways, which is
    // where the right-plane case puts its centre.
    struct Case {
        const char* name;
        float x, y, z, size, height;
        int expected;
    } cases[] = {
        {"behind the camera", 0, 0, 20, 1, 1, 0},
        {"around the camera", 0, 0, 0, 2, 2, 1},
        {"small box ahead", 0, 0, -20, 1, 1, 2},
        {"straddles only the far plane", 0, 0, -192, 1, 1, 1},
        {"beyond the far plane", 0, 0, -200, 1, 1, 0},
        {"straddles only the right plane", 14.0f * 4.0f / 3.0f, 0, -20, 1, 1, 1},
        {"far off to the left", -80, 0, -20, 1, 1, 0},
        // The vertical extent is y - size .. y + height: only the height reaches into view.
        {"below the view, short", 0, -30, -20, 1, 0, 0},
        {"below the view, tall", 0, -30, -20, 1, 40, 1},
        {"a chunk column ahead", 8, 0, -40, 8, 20, 2},
    };
    for (const Case& c : cases)
        EXPECT_EQ(camera_box_in_frustum(c.x, c.y, c.z, c.size, c.height), c.expected) << c.name;
}

TEST(Frustum, ExtractionCombinesProjectionViewAndModel) {
    standard_camera();
    // The camera moves 100 to the right: the view translates the world the other way.
    matrix_translate(matrix_view, -100, 0, 0);
    camera_frustum_extract();
    // The view shift of -100 brings x = 100 back onto the camera axis, while x = 0 lands at -100,
    // far past the left plane.
    EXPECT_EQ(camera_box_in_frustum(100, 0, -20, 1, 1), 2);
    EXPECT_EQ(camera_box_in_frustum(0, 0, -20, 1, 1), 0);
    // A model transform moves the boxes tested in model space.
    matrix_translate(matrix_model, 100, 0, 0);
    camera_frustum_extract();
    // Model +100 and view -100 cancel, so model-space x = 0 is on the axis again and x = 100 is
    // out of view.
    EXPECT_EQ(camera_box_in_frustum(0, 0, -20, 1, 1), 2);
    EXPECT_EQ(camera_box_in_frustum(100, 0, -20, 1, 1), 0);
    // The planes are kept until the next extraction, whatever the model does meanwhile.
    matrix_identity(matrix_model);
    EXPECT_EQ(camera_box_in_frustum(0, 0, -20, 1, 1), 2);
}
