// Display lists, buffer objects and client arrays must put the same geometry on screen.
#include "gl_fixture.h"

#include "app/config.h"
#include "render/matrix.h"
#include "render/tesselator.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

using gl_fixture::kHeight;
using gl_fixture::kWidth;
using gl_fixture::pixel_at;
using gl_fixture::read_pixels;

namespace {

constexpr uint32_t kRed = 0xFF0000FFu, kGreen = 0xFF00FF00u, kBlue = 0xFFFF0000u, kWhite = 0xFFFFFFFFu;

// Quads in window pixels (the 2D frame), counter-clockwise seen from the viewer.
void add_rect(Tesselator* t, int16_t x0, int16_t y0, int16_t x1, int16_t y1) {
    tesselator_add_short(t, x0, y0, 0, x1, y0, 0, x1, y1, 0, x0, y1, 0);
}

// A batch of single-colour rectangles, overlapping ones (draw order shows) and one quad with a
// colour per corner. The corner colours vary linearly across the quad (red along x, green along y)
// so that the picture does not depend on which diagonal the GL splits the quad along: drivers
// choose that freely, and Mesa's display lists choose the other one.
void fill_short_batch(Tesselator* t) {
    tesselator_set_color(t, kRed);
    add_rect(t, 2, 2, 20, 20);
    tesselator_set_color(t, kGreen);
    add_rect(t, 10, 10, 30, 30);
    tesselator_set_color(t, kBlue);
    add_rect(t, 40, 5, 60, 12);
    const int16_t c[12] = {34, 20, 0, 62, 20, 0, 62, 44, 0, 34, 44, 0};
    const uint32_t colours[4] = {0xFF000000u, 0xFF0000FFu, 0xFF00FFFFu, 0xFF00FF00u};
    tesselator_add_short_colored(t, c, colours);
}

struct Paths {
    std::vector<uint8_t> client, list, buffer;
};

// Draws the tesselator from client memory, then through a display-list mesh and a buffer mesh.
Paths draw_three_ways(const Tesselator& t, int type, bool normals, void (*before)() = nullptr) {
    Paths out;
    auto draw = [&](auto&& f) {
        gl_fixture::reset_state();
        matrix_setup_2d(kWidth, kHeight);
        if (before) before();
        f();
        return read_pixels();
    };
    out.client = draw([&] { tesselator_draw(&t); });
    for (int force : {1, 0}) {
        options.force_displaylist = force;
        GpuMesh mesh = {};
        mesh.has_color = 1;
        mesh.has_normal = normals ? 1 : 0;
        gpu_mesh_create(&mesh);
        EXPECT_EQ(mesh.list != 0, force == 1);
        EXPECT_EQ(mesh.buffer != 0, force == 0);
        gpu_mesh_update(&mesh, t.quad_count * 4, type, t.colours, t.vertices, normals ? t.normals : nullptr);
        (force ? out.list : out.buffer) = draw([&] { gpu_mesh_draw(&mesh, type); });
        gpu_mesh_destroy(&mesh);
    }
    options.force_displaylist = 0;
    return out;
}

bool is(const std::vector<uint8_t>& p, int x, int y, uint8_t r, uint8_t g, uint8_t b) {
    const uint8_t* q = p.data() + ((size_t)y * kWidth + x) * 4;
    return q[0] == r && q[1] == g && q[2] == b;
}

int lit_pixels(const std::vector<uint8_t>& p) {
    int n = 0;
    for (size_t i = 0; i < p.size(); i += 4)
        n += (p[i] | p[i + 1] | p[i + 2]) != 0;
    return n;
}

int max_difference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    if (a.size() != b.size()) return 256;
    int worst = 0;
    for (size_t i = 0; i < a.size(); i++)
        worst = std::max(worst, std::abs((int)a[i] - (int)b[i]));
    return worst;
}

GLint buffer_size(GLuint buffer) {
    GLint size = -1;
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    glGetBufferParameteriv(GL_ARRAY_BUFFER, GL_BUFFER_SIZE, &size);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    return size;
}

class GpuMeshTest : public GlTest {
  protected:
    void SetUp() override {
        GlTest::SetUp();
        gpu_decide_buffers();
        // Mesa's llvmpipe offers a 4.5 compatibility context, so both paths exist here.
        ASSERT_TRUE(gpu_use_buffers) << (const char*)glGetString(GL_VERSION);
        options.force_displaylist = 0;
    }
    void TearDown() override {
        options.force_displaylist = 0;
        GlTest::TearDown();
    }
};

} // namespace

TEST_F(GpuMeshTest, ShortQuadsLookTheSameOnEveryPath) {
    Tesselator t;
    tesselator_create(&t, VERTEX_SHORT, 0);
    fill_short_batch(&t);
    Paths p = draw_three_ways(t, GPU_MESH_SHORT_QUADS, false);
    EXPECT_TRUE(is(p.client, 5, 5, 255, 0, 0));
    EXPECT_TRUE(is(p.client, 15, 15, 0, 255, 0)) << "later quads cover earlier ones";
    EXPECT_TRUE(is(p.client, 50, 8, 0, 0, 255));
    EXPECT_TRUE(is(p.client, 1, 1, 0, 0, 0));
    EXPECT_GT(lit_pixels(p.client), 18 * 18);
    EXPECT_EQ(p.list, p.client);
    EXPECT_EQ(p.buffer, p.client);
    tesselator_free(&t);
}

TEST_F(GpuMeshTest, FloatQuadsWithNormalsLightTheSameOnEveryPath) {
    // Normals only show through lighting: three quads facing different ways get three shades, so a
    // normal array read from the wrong place changes the picture.
    Tesselator t;
    tesselator_create(&t, VERTEX_FLOAT, 1);
    tesselator_set_color(&t, kWhite);
    const int8_t normals[3][3] = {{0, 0, 127}, {90, 0, 90}, {0, -127, 0}};
    for (int i = 0; i < 3; i++) {
        tesselator_set_normal(&t, normals[i][0], normals[i][1], normals[i][2]);
        float x0 = 4.0f + 20.0f * (float)i, x1 = x0 + 16.0f;
        tesselator_add_float(&t, x0, 8, 0, x1, 8, 0, x1, 40, 0, x0, 40, 0);
    }
    auto light = [] {
        glEnable(GL_LIGHTING);
        glEnable(GL_LIGHT0);
        glEnable(GL_COLOR_MATERIAL);
        glColorMaterial(GL_FRONT_AND_BACK, GL_AMBIENT_AND_DIFFUSE);
        const float position[4] = {0, 0, 1, 0};
        glLightfv(GL_LIGHT0, GL_POSITION, position);
    };
    Paths p = draw_three_ways(t, GPU_MESH_FLOAT_QUADS, true, light);
    glDisable(GL_LIGHTING);
    glDisable(GL_COLOR_MATERIAL);
    const uint8_t* a = p.client.data() + ((size_t)20 * kWidth + 10) * 4;
    const uint8_t* b = p.client.data() + ((size_t)20 * kWidth + 30) * 4;
    const uint8_t* c = p.client.data() + ((size_t)20 * kWidth + 50) * 4;
    EXPECT_GT(a[0], b[0]) << "facing the light is brighter than at 45 degrees";
    EXPECT_GT(b[0], c[0]) << "45 degrees is brighter than facing away";
    // Mesa's display lists round lit colours a little differently (51 against 52 for the ambient
    // term); a normal read from the wrong place moves a shade by far more.
    EXPECT_LE(max_difference(p.list, p.client), 1);
    EXPECT_LE(max_difference(p.buffer, p.client), 1);
    tesselator_free(&t);
}

TEST_F(GpuMeshTest, PointsLookTheSameOnEveryPath) {
    const float points[] = {3.5f, 3.5f, 0, 10.5f, 20.5f, 0, 60.5f, 40.5f, 0};
    const uint8_t colours[] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255};
    std::vector<std::vector<uint8_t>> shots;
    for (int force : {1, 0}) {
        options.force_displaylist = force;
        gl_fixture::reset_state();
        matrix_setup_2d(kWidth, kHeight);
        GpuMesh mesh = {};
        mesh.has_color = 1;
        gpu_mesh_create(&mesh);
        gpu_mesh_update(&mesh, 3, GPU_MESH_FLOAT_POINTS, colours, points, nullptr);
        gpu_mesh_draw(&mesh, GPU_MESH_FLOAT_POINTS);
        shots.push_back(read_pixels());
        gpu_mesh_destroy(&mesh);
    }
    EXPECT_TRUE(is(shots[0], 3, 3, 255, 0, 0));
    EXPECT_TRUE(is(shots[0], 10, 20, 0, 255, 0));
    EXPECT_TRUE(is(shots[0], 60, 40, 0, 0, 255));
    EXPECT_EQ(lit_pixels(shots[0]), 3);
    EXPECT_EQ(shots[1], shots[0]);
}

TEST_F(GpuMeshTest, BufferStorageGrowsOnlyBeyondTheLargestUpload) {
    Tesselator big, small;
    tesselator_create(&big, VERTEX_SHORT, 0);
    tesselator_create(&small, VERTEX_SHORT, 0);
    fill_short_batch(&big); // 4 quads
    tesselator_set_color(&small, kWhite);
    add_rect(&small, 0, 0, 4, 4);

    matrix_setup_2d(kWidth, kHeight);
    GpuMesh mesh = {};
    mesh.has_color = 1;
    gpu_mesh_create(&mesh);
    gpu_mesh_update_tesselator(&mesh, &big);
    EXPECT_EQ(mesh.size, 16u);
    EXPECT_EQ(mesh.capacity, 16u * (6 + 4));
    EXPECT_EQ(buffer_size(mesh.buffer), 16 * (6 + 4));

    gpu_mesh_update_tesselator(&mesh, &small);
    EXPECT_EQ(mesh.size, 4u);
    EXPECT_EQ(mesh.capacity, 16u * (6 + 4));
    EXPECT_EQ(buffer_size(mesh.buffer), 16 * (6 + 4)) << "fewer vertices reuse the storage";
    gpu_mesh_draw(&mesh, GPU_MESH_SHORT_QUADS);
    std::vector<uint8_t> shot = read_pixels();
    EXPECT_TRUE(is(shot, 2, 2, 255, 255, 255));
    EXPECT_TRUE(is(shot, 15, 15, 0, 0, 0)) << "nothing of the earlier, larger upload is drawn";
    EXPECT_EQ(lit_pixels(shot), 16);

    // Five quads: more than ever before.
    add_rect(&big, 0, 40, 8, 48);
    gpu_mesh_update_tesselator(&mesh, &big);
    EXPECT_EQ(mesh.capacity, 20u * (6 + 4));
    EXPECT_EQ(buffer_size(mesh.buffer), 20 * (6 + 4));

    // No vertices: storage untouched and nothing drawn.
    gpu_mesh_update(&mesh, 0, GPU_MESH_SHORT_QUADS, nullptr, nullptr, nullptr);
    EXPECT_EQ(mesh.size, 0u);
    EXPECT_EQ(buffer_size(mesh.buffer), 20 * (6 + 4));
    gl_fixture::reset_state();
    matrix_setup_2d(kWidth, kHeight);
    gpu_mesh_draw(&mesh, GPU_MESH_SHORT_QUADS);
    EXPECT_EQ(lit_pixels(read_pixels()), 0);

    GLuint name = mesh.buffer;
    gpu_mesh_destroy(&mesh);
    EXPECT_FALSE(glIsBuffer(name));
    tesselator_free(&big);
    tesselator_free(&small);
}

// Storage is counted in bytes: float vertices take twice the room of short ones, so a float upload
// with no more vertices than an earlier short one (here as many, and fewer) still needs more storage.
TEST_F(GpuMeshTest, AWiderVertexTypeGetsStorageForItsBytes) {
    for (int float_quads : {4, 3}) {
        SCOPED_TRACE(testing::Message() << float_quads << " float quads after 4 short ones");
        Tesselator shorts, floats;
        tesselator_create(&shorts, VERTEX_SHORT, 0);
        tesselator_create(&floats, VERTEX_FLOAT, 0);
        fill_short_batch(&shorts);
        const float rects[4][4] = {{4, 30, 24, 44}, {30, 2, 50, 16}, {54, 20, 62, 46}, {2, 2, 12, 12}};
        const uint32_t colours[4] = {kBlue, kRed, kGreen, kWhite};
        for (int i = 0; i < float_quads; i++) {
            const float* r = rects[i];
            tesselator_set_color(&floats, colours[i]);
            tesselator_add_float(&floats, r[0], r[1], 0, r[2], r[1], 0, r[2], r[3], 0, r[0], r[3], 0);
        }
        gl_fixture::reset_state();
        matrix_setup_2d(kWidth, kHeight);
        tesselator_draw(&floats);
        const std::vector<uint8_t> want = read_pixels();

        GpuMesh mesh = {};
        mesh.has_color = 1;
        gpu_mesh_create(&mesh);
        gpu_mesh_update_tesselator(&mesh, &shorts);
        gpu_mesh_update_tesselator(&mesh, &floats);
        EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
        EXPECT_EQ(mesh.capacity, 4u * float_quads * (12 + 4));
        EXPECT_GE(buffer_size(mesh.buffer), 4 * float_quads * (12 + 4));
        gl_fixture::reset_state();
        matrix_setup_2d(kWidth, kHeight);
        gpu_mesh_draw(&mesh, GPU_MESH_FLOAT_QUADS);
        EXPECT_EQ(read_pixels(), want);
        EXPECT_GT(lit_pixels(want), 100);
        gpu_mesh_destroy(&mesh);
        tesselator_free(&shorts);
        tesselator_free(&floats);
    }
}

// A mesh keeps the name it was made with when force_displaylist changes afterwards; destroying it
// must give that name back, whichever path the setting selects by then.
TEST_F(GpuMeshTest, DestroyDeletesTheNameTheMeshWasMadeWith) {
    for (int made_with_lists : {0, 1}) {
        SCOPED_TRACE(testing::Message() << "made with display lists " << made_with_lists);
        options.force_displaylist = made_with_lists;
        Tesselator t;
        tesselator_create(&t, VERTEX_SHORT, 0);
        fill_short_batch(&t);
        GpuMesh mesh = {};
        mesh.has_color = 1;
        gpu_mesh_create(&mesh);
        gpu_mesh_update_tesselator(&mesh, &t);
        const GLuint list = mesh.list, buffer = mesh.buffer;
        ASSERT_TRUE(made_with_lists ? glIsList(list) : glIsBuffer(buffer));

        options.force_displaylist = 1 - made_with_lists;
        gpu_mesh_destroy(&mesh);
        EXPECT_FALSE(glIsList(list));
        EXPECT_FALSE(glIsBuffer(buffer));
        EXPECT_EQ(mesh.list, 0u);
        EXPECT_EQ(mesh.buffer, 0u);
        tesselator_free(&t);
    }
}

TEST_F(GpuMeshTest, EmptyDisplayListDrawsNothing) {
    options.force_displaylist = 1;
    Tesselator t;
    tesselator_create(&t, VERTEX_SHORT, 0);
    fill_short_batch(&t);
    matrix_setup_2d(kWidth, kHeight);
    GpuMesh mesh = {};
    mesh.has_color = 1;
    gpu_mesh_create(&mesh);
    gpu_mesh_update_tesselator(&mesh, &t);
    gpu_mesh_draw(&mesh, GPU_MESH_SHORT_QUADS);
    EXPECT_GT(lit_pixels(read_pixels()), 0);

    gpu_mesh_update(&mesh, 0, GPU_MESH_SHORT_QUADS, nullptr, nullptr, nullptr);
    gl_fixture::reset_state();
    matrix_setup_2d(kWidth, kHeight);
    gpu_mesh_draw(&mesh, GPU_MESH_SHORT_QUADS);
    EXPECT_EQ(lit_pixels(read_pixels()), 0);
    EXPECT_TRUE(glIsList(mesh.list));
    GLuint name = mesh.list;
    gpu_mesh_destroy(&mesh);
    EXPECT_FALSE(glIsList(name));
    tesselator_free(&t);
}

TEST_F(GpuMeshTest, ClientDrawLeavesEveryArraySwitchedOff) {
    for (int normals : {0, 1}) {
        Tesselator t;
        tesselator_create(&t, VERTEX_FLOAT, normals);
        tesselator_set_color(&t, kWhite);
        tesselator_add_cube_face(&t, 4, 4, 4, 0, 8); // the -Z face lies in z = 0
        matrix_setup_2d(kWidth, kHeight);
        tesselator_draw(&t);
        EXPECT_FALSE(glIsEnabled(GL_NORMAL_ARRAY)) << "normals " << normals;
        EXPECT_FALSE(glIsEnabled(GL_COLOR_ARRAY));
        EXPECT_FALSE(glIsEnabled(GL_VERTEX_ARRAY));
        EXPECT_TRUE(is(read_pixels(), 8, 8, 255, 255, 255));
        tesselator_free(&t);
    }
}
