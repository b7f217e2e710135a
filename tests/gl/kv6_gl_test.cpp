// KV6 models drawn with GL and read back, in both drawing paths (cube faces, points) over buffers
// and display lists: black voxels take the team colour times 0.75 (black for other teams), a
// colorized model takes its own colour, meshes are built lazily and rebuilt after being dropped or
// when the path changes, and drawing leaves the fixed-function state as it found it.
#include "gl_fixture.h"

#include "options/config.h"
#include "game/gamestate.h"
#include "render/kv6.h"
#include "render/matrix.h"
#include "render/scene.h"
#include "render/texture.h"

// The voxel grid writer of the asset generator builds the test models.
#include "../../tools/assetgen/kv6_writer.cpp"

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

struct PathCase {
    const char* name;
    int voxlap_models;
    bool buffers;
    // Light of a top face relative to its colour: 1 where GL_LIGHT0 gives full ambient and nothing
    // else; the point shader lights by its own fixed direction, which leaves an upward face at 0.5.
    float light;
};

const PathCase path_cases[] = {
    {"CubesBuffers", 0, true, 1.0f},
    {"CubesDisplayLists", 0, false, 1.0f},
    {"PointsShader", 1, true, 0.5f},
    {"PointsFixedFunction", 1, false, 1.0f},
};

struct Model {
    Kv6Model m{};
    ~Model() {
        kv6_drop_gl(&m);
        kv6_free(&m);
    }
};

// An 8 x 8 x 2 slab at scale 0.1, centred on the origin; colour per column.
void make_slab(Model* model, uint32_t (*colour)(int x, int y)) {
    VoxelGrid g = voxel_grid_make(8, 8, 2, 4.0f, 4.0f, 1.0f);
    for (int x = 0; x < 8; x++)
        for (int y = 0; y < 8; y++)
            voxel_grid_box(g, x, x, y, y, 0, 1, colour(x, y));
    std::vector<uint8_t> bytes = kv6_writer_encode(g);
    ASSERT_TRUE(kv6_load_bytes(&model->m, bytes.data(), bytes.size(), 0.1f));
}

class Kv6Gl : public GlTest, public ::testing::WithParamInterface<PathCase> {
  protected:
    bool had_buffers = false;

    void SetUp() override {
        GlTest::SetUp();
        if (HasFatalFailure()) return;
        static bool once = [] {
            texture_create_buffer(&texture_zero, 1, 1, static_cast<uint8_t*>(calloc(1, 4)));
            gpu_decide_buffers();
            return true;
        }();
        (void)once;
        had_buffers = gpu_use_buffers;
        if (GetParam().buffers && !gpu_use_buffers) GTEST_SKIP() << "the driver has no buffer objects";
        gpu_use_buffers = GetParam().buffers;
        options_set_defaults(&options);
        options.voxlap_models = GetParam().voxlap_models;
        options.yres = gl_fixture::kHeight;
        gamestate_reset();
        teams[0].color[0] = 200, teams[0].color[1] = 100, teams[0].color[2] = 40;
        teams[1].color[0] = 20, teams[1].color[1] = 180, teams[1].color[2] = 120;
        world_fog_active = false;

        glClearColor(0.2f, 0.2f, 0.2f, 1.0f);
        glEnable(GL_DEPTH_TEST);
        glEnable(GL_CULL_FACE);
        glCullFace(GL_BACK);
        glFrontFace(GL_CCW);
        // Full ambient light and nothing else: a lit face shows exactly its colour.
        const float one[4] = {1, 1, 1, 1}, none[4] = {0, 0, 0, 1};
        glLightfv(GL_LIGHT0, GL_AMBIENT, one);
        glLightfv(GL_LIGHT0, GL_DIFFUSE, none);
        glLightModelfv(GL_LIGHT_MODEL_AMBIENT, none);
        // Looking straight down at the origin from 1.5 above; +x is to the right.
        matrix_init();
        matrix_perspective(matrix_projection, 1.0f, (float)gl_fixture::kWidth / gl_fixture::kHeight, 0.1f,
                           100.0f);
        matrix_upload_p();
        vec3 eye = {0, 1.5f, 0}, centre = {0, 0, 0}, up = {0, 0, -1};
        matrix_lookAt(matrix_view, eye, centre, up);
        matrix_upload();
    }

    void TearDown() override {
        gpu_use_buffers = had_buffers;
        glDisable(GL_DEPTH_TEST);
        glDisable(GL_CULL_FACE);
        GlTest::TearDown();
    }

    // Draws as the scene does: a cube-path model needs one call to be built first.
    void draw(Kv6Model* m, int team) {
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        kv6_render(m, team);
        if (!options.voxlap_models) kv6_render(m, team);
    }

    static void expect_colour(int x, int y, float r, float g, float b, const char* what) {
        gl_fixture::Pixel p = gl_fixture::pixel_at(x, y);
        EXPECT_NEAR(p.r, r, 2.5) << what;
        EXPECT_NEAR(p.g, g, 2.5) << what;
        EXPECT_NEAR(p.b, b, 2.5) << what;
    }
};

constexpr int CX = gl_fixture::kWidth / 2, CY = gl_fixture::kHeight / 2;

TEST_P(Kv6Gl, BlackVoxelsTakeTheTeamColour) {
    Model model;
    make_slab(&model, [](int, int) -> uint32_t { return 0x000000; });
    const float k = GetParam().light * 0.75f;
    struct Team {
        int team;
        float r, g, b;
    };
    const Team teams_drawn[] = {
        {0, 200 * k, 100 * k, 40 * k}, {1, 20 * k, 180 * k, 120 * k}, {2, 0, 0, 0}, {255, 0, 0, 0}};
    for (const Team& t : teams_drawn) {
        SCOPED_TRACE(t.team);
        draw(&model.m, t.team);
        expect_colour(CX, CY, t.r, t.g, t.b, "middle of the slab");
        expect_colour(1, 1, 51, 51, 51, "background");
    }
    EXPECT_EQ(matrix_stack_depth(), 0);
    EXPECT_FALSE(glIsEnabled(GL_LIGHTING));
    EXPECT_FALSE(glIsEnabled(GL_TEXTURE_2D));
    GLint mode = 0;
    glGetTexEnviv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, &mode);
    EXPECT_EQ(mode, GL_MODULATE);
}

TEST_P(Kv6Gl, ColorizedModelTakesItsColourAndBlackStillTheTeams) {
    Model model;
    // Left half grey in the file, right half black.
    make_slab(&model, [](int x, int) -> uint32_t { return x < 4 ? 0x808080 : 0x000000; });
    model.m.colorize = 1;
    model.m.red = 1.0f, model.m.green = 0.0f, model.m.blue = 0.0f;
    const float light = GetParam().light;
    draw(&model.m, 1);
    expect_colour(CX - 6, CY, 255 * light, 0, 0, "own colour part");
    expect_colour(CX + 6, CY, 20 * 0.75f * light, 180 * 0.75f * light, 120 * 0.75f * light, "team part");
    // Without colorize the file colours show.
    Model plain;
    make_slab(&plain, [](int x, int) -> uint32_t { return x < 4 ? 0x4080C0 : 0x000000; });
    draw(&plain.m, 1);
    expect_colour(CX - 6, CY, 0x40 * light, 0x80 * light, 0xC0 * light, "file colour");
}

TEST_P(Kv6Gl, MeshesAreBuiltOnFirstUseAndAgainAfterBeingDropped) {
    Model model;
    make_slab(&model, [](int, int) -> uint32_t { return 0x000000; });
    const bool cubes = GetParam().voxlap_models == 0;
    for (int round = 0; round < 2; round++) {
        SCOPED_TRACE(round);
        EXPECT_EQ(model.m.has_gl, 0);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        kv6_render(&model.m, 0);
        EXPECT_EQ(model.m.has_gl, 1);
        // The cube path's building call draws nothing; the point path draws at once.
        gl_fixture::Pixel p = gl_fixture::pixel_at(CX, CY);
        EXPECT_EQ(p.r == 51, cubes) << (int)p.r;
        kv6_drop_gl(&model.m);
    }
    // Changing the path without dropping makes the meshes again for the new path.
    kv6_render(&model.m, 0);
    kv6_render(&model.m, 0);
    options.voxlap_models = !options.voxlap_models;
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    kv6_render(&model.m, 0);
    kv6_render(&model.m, 0);
    gl_fixture::Pixel p = gl_fixture::pixel_at(CX, CY);
    EXPECT_NE(p.r, 51);
    EXPECT_GT(p.r, p.b); // team 0 is orange
}

TEST_P(Kv6Gl, RefusedAndNullModelsDrawNothing) {
    Model model;
    const uint8_t junk[40] = {'K', 'v', 'x', 'L'};
    {
        gl_fixture::LogCapture log;
        EXPECT_FALSE(kv6_load_bytes(&model.m, junk, sizeof junk, 0.1f));
    }
    draw(&model.m, 0);
    kv6_render(nullptr, 0);
    expect_colour(CX, CY, 51, 51, 51, "nothing drawn");
}

TEST_P(Kv6Gl, ShaderBuildsWithoutErrors) {
    gl_fixture::LogCapture log;
    Model model;
    make_slab(&model, [](int, int) -> uint32_t { return 0x000000; });
    draw(&model.m, 0);
    EXPECT_FALSE(log.has("Model shader")) << log.text();
}

TEST_P(Kv6Gl, ShaderErrorsAreLoggedWithTheDriversText) {
    if (!GetParam().buffers || !GetParam().voxlap_models)
        GTEST_SKIP() << "the shader belongs to the point path";
    const char* fragment = "void main() { gl_FragColor = gl_Color; }";
    struct Case {
        const char* vertex;
        const char* fragment;
        const char* step;
    };
    const Case cases[] = {
        {"void main() { gl_Position = undefined_thing; }", fragment, "vertex shader compilation failed: "},
        {"void main() { gl_Position = ftransform(); }", "void main() { gl_FragColor = 1.0 +; }",
         "fragment shader compilation failed: "},
        {"void helper(); void main() { helper(); gl_Position = ftransform(); }", fragment,
         "linking failed: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step);
        gl_fixture::LogCapture log;
        EXPECT_EQ(kv6_build_program(c.vertex, c.fragment), 0u);
        std::string text = log.text();
        size_t at = text.find(std::string("Model shader: ") + c.step);
        ASSERT_NE(at, std::string::npos) << text;
        // The driver's own message follows.
        size_t end = text.find('\n', at);
        EXPECT_GT(end - at, strlen("Model shader: ") + strlen(c.step) + 3) << text;
    }
    GLuint good = kv6_build_program("void main() { gl_Position = ftransform(); }", fragment);
    EXPECT_NE(good, 0u);
    glDeleteProgram(good);
}

INSTANTIATE_TEST_SUITE_P(Paths, Kv6Gl, ::testing::ValuesIn(path_cases),
                         [](const ::testing::TestParamInfo<PathCase>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
