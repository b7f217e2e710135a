// Resizing on a GL without non-power-of-two textures. Mesa is told to hide the extension before the
// context is made, so this runs as its own program.
#include <cstdlib>

namespace {
// A namespace-scope initialiser with a run-time call runs before main, and so before any test
// makes a context. The result of setenv is kept so that SetUp can check it.
const int hide_npot = setenv("MESA_EXTENSION_OVERRIDE", "-GL_ARB_texture_non_power_of_two", 1);
}

#include "gl_fixture.h"

#include "render/texture.h"

#include <lodepng.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

using gl_fixture::LogCapture;

namespace {

class Pow2Test : public GlTest {
  protected:
    void SetUp() override {
        GlTest::SetUp();
        ASSERT_EQ(hide_npot, 0);
        // Confirms that the override took effect. Otherwise the images would keep their sizes and
        // the tests would exercise the wrong path.
        const char* ext = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
        ASSERT_NE(ext, nullptr);
        ASSERT_EQ(strstr(ext, "ARB_texture_non_power_of_two"), nullptr)
            << "the driver still offers the extension";
        std::filesystem::create_directories("png");
    }
};

// The assertion returns from this helper alone. The calling test is marked as failed but goes on.
void write_png(const char* path, const std::vector<uint8_t>& rgba, int w, int h) {
    ASSERT_EQ(lodepng_encode32_file(path, rgba.data(), (unsigned)w, (unsigned)h), 0u);
}

// The size passed in must be that of the texture: GL writes the whole level, and the buffer is
// sized from w and h.
std::vector<uint8_t> gl_image(GLuint name, int w, int h) {
    std::vector<uint8_t> p((size_t)w * h * 4);
    glBindTexture(GL_TEXTURE_2D, name);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, p.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    return p;
}

} // namespace

TEST_F(Pow2Test, ThreeHundredByTwoHundredBecomesFiveTwelveByTwoFiftySix) {
    // Every byte is 200, alpha included, so any weighted mean of neighbouring pixels is 200 again.
    // That makes the exact comparison of the enlarged image possible.
    write_png("png/wide.png", std::vector<uint8_t>(300 * 200 * 4, 200), 300, 200);
    GLint max_size = 0;
    // The log line ends with the driver's limit, which differs between machines, so it is queried
    // and not written out.
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_size);
    LogCapture log;
    Texture t = {};
    ASSERT_TRUE(texture_create(&t, "png/wide.png"));
    char line[128];
    snprintf(line, sizeof line, "texture original: 300:200 now: 512:256 limit: %i", max_size);
    EXPECT_NE(log.text().find(line), std::string::npos) << log.text();
    EXPECT_EQ(t.width, 512);
    EXPECT_EQ(t.height, 256);
    GLint w = 0, h = 0;
    glBindTexture(GL_TEXTURE_2D, t.texture_id);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &h);
    glBindTexture(GL_TEXTURE_2D, 0);
    EXPECT_EQ(w, 512);
    EXPECT_EQ(h, 256);
    // A uniform image stays uniform.
    EXPECT_EQ(gl_image(t.texture_id, 512, 256), std::vector<uint8_t>(512 * 256 * 4, 200));
    free(t.pixels);
    glDeleteTextures(1, &t.texture_id);
}

TEST_F(Pow2Test, SampledValuesFollowTheBilinearRule) {
    // 3 x 2, red = 10 x linear index; widened to 4 x 2: source x = i / 4 * 3.
    std::vector<uint8_t> src(3 * 2 * 4, 0);
    for (int k = 0; k < 6; k++) {
        src[k * 4] = (uint8_t)(10 * k);
        src[k * 4 + 3] = 255;
    }
    write_png("png/ramp.png", src, 3, 2);
    Texture t = {};
    ASSERT_TRUE(texture_create(&t, "png/ramp.png"));
    ASSERT_EQ(t.width, 4);
    ASSERT_EQ(t.height, 2);
    std::vector<uint8_t> got = gl_image(t.texture_id, 4, 2);
    // Row 0: 0; 0.25*0 + 0.75*10; 0.5*10 + 0.5*20; 0.75*20 + 0.25*30 (the next row's first pixel).
    // Row 1: 30; 0.25*30 + 0.75*40; 0.5*40 + 0.5*50; the last pixel stands in for what lies past it.
    const int expected[8] = {0, 7, 15, 22, 30, 37, 45, 50};
    // Fractions are cut off, not rounded: 7.5 is stored as 7, 22.5 as 22 and 37.5 as 37. Alpha is
    // 255 in each source pixel and must stay so.
    for (int i = 0; i < 8; i++) {
        EXPECT_EQ(got[(size_t)i * 4], expected[i]) << "pixel " << i;
        EXPECT_EQ(got[(size_t)i * 4 + 3], 255) << "pixel " << i;
    }
    free(t.pixels);
    glDeleteTextures(1, &t.texture_id);
}

// The two sides differ, which shows that each is judged by itself and that the image isn't made
// square.
TEST_F(Pow2Test, PowerOfTwoImagesAreLeftAlone) {
    write_png("png/square.png", std::vector<uint8_t>(64 * 32 * 4, 7), 64, 32);
    LogCapture log;
    Texture t = {};
    ASSERT_TRUE(texture_create(&t, "png/square.png"));
    EXPECT_EQ(t.width, 64);
    EXPECT_EQ(t.height, 32);
    EXPECT_EQ(log.count("texture original"), 0);
    free(t.pixels);
    glDeleteTextures(1, &t.texture_id);
}
