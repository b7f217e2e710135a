// Shared set-up of the GL tests: one hidden GLFW window with a compatibility context per test
// program, GLEW, and an off-screen frame buffer of known size to draw into and read back, so that
// results do not depend on how the X server treats an unmapped window. Also a temporary working
// directory holding the two font files (DejaVu Sans under the program's names) and a log capture.
#pragma once

#include "base/log.h"
#include "test_util.h"

#include <GL/glew.h>
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace gl_fixture {

constexpr int kWidth = 64;
constexpr int kHeight = 48;

struct Context {
    GLFWwindow* window = nullptr;
    GLuint fbo = 0, colour = 0, depth = 0;
    std::string dir; // temporary working directory
    std::string old_dir;
};

inline Context& context() {
    static Context c;
    return c;
}

inline void copy_file(const std::string& from, const std::string& to) {
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
}

// Creates the window, context and frame buffer and moves into a fresh directory with fonts/.
// Returns an empty string on success, else what failed.
inline std::string open() {
    Context& c = context();
    if (c.window) return "";
    // The display may refuse a connection for a moment while it serves other tests on a busy
    // machine: a few tries, and the window system's own reason if none succeeds.
    static std::string glfw_error;
    const GLFWerrorfun previous = glfwSetErrorCallback([](int, const char* text) { glfw_error = text ? text : ""; });
    bool initialised = false;
    for (int attempt = 0; attempt < 10 && !initialised; attempt++) {
        if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(200));
        initialised = glfwInit() == GLFW_TRUE;
    }
    glfwSetErrorCallback(previous);
    if (!initialised) return "glfwInit failed (no display?): " + glfw_error;
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_ANY_PROFILE);
    c.window = glfwCreateWindow(kWidth, kHeight, "cobblefort gl test", nullptr, nullptr);
    if (!c.window) return "glfwCreateWindow failed";
    glfwMakeContextCurrent(c.window);
    GLenum glew = glewInit();
    if (glew != GLEW_OK && glew != GLEW_ERROR_NO_GLX_DISPLAY) return "glewInit failed";
    if (!glGenFramebuffers) return "no frame buffer objects";
    glGenFramebuffers(1, &c.fbo);
    glGenRenderbuffers(1, &c.colour);
    glGenRenderbuffers(1, &c.depth);
    glBindRenderbuffer(GL_RENDERBUFFER, c.colour);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, kWidth, kHeight);
    glBindRenderbuffer(GL_RENDERBUFFER, c.depth);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, kWidth, kHeight);
    glBindFramebuffer(GL_FRAMEBUFFER, c.fbo);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, c.colour);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, c.depth);
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) return "frame buffer incomplete";
    glViewport(0, 0, kWidth, kHeight);

    c.dir = test_make_temp_dir("/tmp/cobblefort-gl-XXXXXX");
    if (c.dir.empty()) return "mkdtemp failed";
    std::filesystem::create_directories(c.dir + "/fonts");
    const std::string font = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
    copy_file(font, c.dir + "/fonts/Fixedsys.ttf");
    copy_file(font, c.dir + "/fonts/Terminal.ttf");
    c.old_dir = test_enter_dir(c.dir);
    if (c.old_dir.empty()) return "chdir failed";
    return "";
}

inline void close() {
    Context& c = context();
    if (!c.window) return;
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &c.fbo);
    glDeleteRenderbuffers(1, &c.colour);
    glDeleteRenderbuffers(1, &c.depth);
    // The window and GLFW stay until the process ends: terminating unloads the driver, whose
    // remaining allocations then show up as leaks of an unknown module.
    c.window = nullptr;
    if (!test_leave_dir(c.old_dir)) {
    }
    test_remove_tree(c.dir);
}

// RGBA bytes of a rectangle, bottom row first (GL's order: (0, 0) is the bottom-left pixel).
inline std::vector<uint8_t> read_pixels(int x = 0, int y = 0, int w = kWidth, int h = kHeight) {
    std::vector<uint8_t> out((size_t)w * h * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(x, y, w, h, GL_RGBA, GL_UNSIGNED_BYTE, out.data());
    return out;
}

struct Pixel {
    uint8_t r, g, b, a;
};

inline Pixel pixel_at(int x, int y) {
    std::vector<uint8_t> p = read_pixels(x, y, 1, 1);
    return {p[0], p[1], p[2], p[3]};
}

// Everything the renderer may have changed, back to a known state for the next test.
inline void reset_state() {
    Context& c = context();
    glBindFramebuffer(GL_FRAMEBUFFER, c.fbo);
    glViewport(0, 0, kWidth, kHeight);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    glDisable(GL_BLEND);
    glDisable(GL_TEXTURE_2D);
    glDisable(GL_LIGHTING);
    glShadeModel(GL_SMOOTH);
    glColor4f(1, 1, 1, 1);
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    while (glGetError() != GL_NO_ERROR) {
    }
}

// An off-screen target of a test's own size, for tests that draw whole frames: a colour buffer
// and up to two depth buffers (of other formats) to draw through.
struct Target {
    GLuint fbo = 0, colour = 0;
    GLuint depth[2] = {0, 0};
    int width = 0, height = 0;
};

// Makes the buffers. A second depth format of 0 makes only the first depth buffer.
inline void target_create(Target* t, int width, int height, GLenum second_depth = 0) {
    t->width = width;
    t->height = height;
    glGenFramebuffers(1, &t->fbo);
    glGenRenderbuffers(1, &t->colour);
    glBindRenderbuffer(GL_RENDERBUFFER, t->colour);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, width, height);
    const GLenum formats[2] = {GL_DEPTH_COMPONENT24, second_depth};
    for (int k = 0; k < 2 && formats[k]; k++) {
        glGenRenderbuffers(1, &t->depth[k]);
        glBindRenderbuffer(GL_RENDERBUFFER, t->depth[k]);
        glRenderbufferStorage(GL_RENDERBUFFER, formats[k], width, height);
    }
    glBindRenderbuffer(GL_RENDERBUFFER, 0);
}

inline void target_delete(Target* t) {
    glDeleteFramebuffers(1, &t->fbo);
    glDeleteRenderbuffers(1, &t->colour);
    for (GLuint& d : t->depth)
        if (d) glDeleteRenderbuffers(1, &d);
    *t = Target{};
}

// Draws into the target from now on, through depth buffer `depth` (0, or 1 for the second
// format), over all of it, with the program's frame state: back faces culled with
// counter-clockwise fronts, depth test LEQUAL. False when GL finds the frame buffer incomplete.
inline bool target_bind(const Target& t, int depth = 0) {
    glBindFramebuffer(GL_FRAMEBUFFER, t.fbo);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, t.colour);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, t.depth[depth]);
    glViewport(0, 0, t.width, t.height);
    glEnable(GL_CULL_FACE);
    glCullFace(GL_BACK);
    glFrontFace(GL_CCW);
    glDepthFunc(GL_LEQUAL);
    return glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
}

// RGBA bytes of the whole target, bottom row first.
inline std::vector<uint8_t> target_pixels(const Target& t) {
    return read_pixels(0, 0, t.width, t.height);
}

// Copies the game's models (the kv6 folder of the game folder `game`) into the working
// directory, where the program looks for them. Empty on success, else why not.
inline std::string copy_models(const std::string& game) {
    const std::string models = game + "/kv6";
    if (!std::filesystem::exists(models + "/playertorso.kv6"))
        return "no models in " + models + " (build the game folder first)";
    std::error_code error;
    std::filesystem::copy(models, "kv6",
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing,
                          error);
    return error ? "the models could not be copied: " + error.message() : "";
}

// Collects console log lines while alive.
using LogCapture = ::LogCapture;

// Closes the context and removes the temporary directory after the last test.
struct Environment : ::testing::Environment {
    void TearDown() override { close(); }
};
inline ::testing::Environment* const environment = ::testing::AddGlobalTestEnvironment(new Environment);

} // namespace gl_fixture

// Base of every GL test: opens the shared context once per program and resets GL state per test.
class GlTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { open_error() = gl_fixture::open(); }
    static void TearDownTestSuite() {}
    void SetUp() override {
        ASSERT_EQ(open_error(), "") << "GL context";
        gl_fixture::reset_state();
    }
    void TearDown() override { EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR) << "GL error left behind"; }
    static std::string& open_error() {
        static std::string e;
        return e;
    }
};
