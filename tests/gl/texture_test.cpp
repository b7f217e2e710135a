// Loading the texture files, the procedural textures, resizing on a GL with non-power-of-two
// support, and the 2D drawing primitives.
#include "gl_fixture.h"

#include "render/matrix.h"
#include "render/texture.h"

#include <lodepng.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using gl_fixture::kHeight;
using gl_fixture::kWidth;
using gl_fixture::LogCapture;
using gl_fixture::pixel_at;

namespace {

// The fixed byte order red, green, blue, alpha matches what gl_image reads back, so the two
// vectors can be compared directly.
std::vector<uint8_t> solid(int w, int h, uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255) {
    std::vector<uint8_t> p((size_t)w * h * 4);
    for (size_t i = 0; i < p.size(); i += 4) {
        p[i] = r;
        p[i + 1] = g;
        p[i + 2] = b;
        p[i + 3] = a;
    }
    return p;
}

void write_png(const std::string& path, const std::vector<uint8_t>& rgba, int w, int h) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    ASSERT_EQ(lodepng_encode32_file(path.c_str(), rgba.data(), (unsigned)w, (unsigned)h), 0u) << path;
}

// The encoder allocates the output itself. It is copied into the vector and then released, so
// callers own nothing more than the vector.
std::vector<uint8_t> png_bytes(const std::vector<uint8_t>& rgba, int w, int h) {
    unsigned char* out = nullptr;
    size_t size = 0;
    EXPECT_EQ(lodepng_encode32(&out, &size, rgba.data(), (unsigned)w, (unsigned)h), 0u);
    std::vector<uint8_t> bytes(out, out + size);
    free(out);
    return bytes;
}

void write_bytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    // The stream is a temporary, closed at the end of the statement. The bytes are on disk before
    // the test loads the file.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), (std::streamsize)bytes.size());
}

// What the decoder itself says about the bytes, to compare the logged line with.
std::string decoder_message(const std::vector<uint8_t>& bytes) {
    // Stays null if the decoder allocates nothing, and free accepts null.
    unsigned char* out = nullptr;
    unsigned w, h;
    unsigned e = lodepng_decode32(&out, &w, &h, bytes.data(), bytes.size());
    free(out);
    char line[256];
    snprintf(line, sizeof line, "Could not load texture (%u): %s", e, lodepng_error_text(e));
    // Bytes that decode give an empty string, which the caller can use to notice that its broken
    // example isn't broken.
    return e ? line : "";
}

std::vector<uint8_t> gl_image(GLuint name, int w, int h) {
    std::vector<uint8_t> p((size_t)w * h * 4);
    glBindTexture(GL_TEXTURE_2D, name);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, p.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    return p;
}

// Starts at -1, which is no valid size, so a query that fails and writes nothing can't pass for a
// result.
GLint gl_level_size(GLuint name, GLenum what) {
    GLint v = -1;
    glBindTexture(GL_TEXTURE_2D, name);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, what, &v);
    glBindTexture(GL_TEXTURE_2D, 0);
    return v;
}

GLint gl_parameter(GLuint name, GLenum what) {
    GLint v = -1;
    glBindTexture(GL_TEXTURE_2D, name);
    glGetTexParameteriv(GL_TEXTURE_2D, what, &v);
    glBindTexture(GL_TEXTURE_2D, 0);
    return v;
}

// A texture keeps the buffer it is given, and the tests release it with free(t.pixels). The copy
// must therefore come from malloc and can't be the vector's own storage.
uint8_t* copy_pixels(const std::vector<uint8_t>& p) {
    auto* out = static_cast<uint8_t*>(malloc(p.size()));
    memcpy(out, p.data(), p.size());
    return out;
}

// The expected set is written out here independently of the table, so that the table's linear flag
// can be checked against it.
bool is_linear(const Texture* t) {
    for (const Texture* l : {&texture_ui_wait, &texture_ui_flags, &texture_ui_alert})
        if (t == l) return true;
    return false;
}

} // namespace

TEST_F(GlTest, InitLoadsEveryFileAndSurvivesOneThatDoesNotDecode) {
    // Pins the size of the table, and the colours below rely on it: with 29 files the largest red
    // value is 28 * 8 = 224, which still fits a byte.
    ASSERT_EQ(texture_file_count, 29);
    const std::vector<uint8_t> corrupt = {'n', 'o', 't', ' ', 'a', ' ', 'p', 'n', 'g', '!',
                                          0,   1,   2,   3,   4,   5,   6,   7,   8,   9};
    // Each file gets its own shade of red, so a texture loaded from the wrong path shows up in the
    // pixel comparison. The size of 3 x 5 has no side that is a power of two.
    for (int i = 0; i < texture_file_count; i++) {
        const TextureFile& f = texture_files[i];
        if (f.texture == &texture_ui_bg)
            write_bytes(f.path, corrupt);
        else
            write_png(f.path, solid(3, 5, (uint8_t)(i * 8), 100, 200), 3, 5);
    }
    LogCapture log;
    texture_init();
    std::string text = log.text();

    EXPECT_NE(text.find("WARN"), std::string::npos) << text;
    EXPECT_NE(text.find(decoder_message(corrupt)), std::string::npos) << text;
    // Exactly one failure: the corrupt file neither stops the loading nor disturbs the files after
    // it.
    EXPECT_EQ(log.count("Could not load texture"), 1);
    EXPECT_EQ(texture_ui_bg.texture_id, 0u);
    EXPECT_EQ(texture_ui_bg.pixels, nullptr);

    for (int i = 0; i < texture_file_count; i++) {
        const TextureFile& f = texture_files[i];
        if (f.texture == &texture_ui_bg) continue;
        SCOPED_TRACE(f.path);
        ASSERT_NE(f.texture->texture_id, 0u);
        // The GL takes any size here, so the image keeps its own.
        EXPECT_EQ(f.texture->width, 3);
        EXPECT_EQ(f.texture->height, 5);
        EXPECT_EQ(gl_level_size(f.texture->texture_id, GL_TEXTURE_WIDTH), 3);
        EXPECT_EQ(gl_image(f.texture->texture_id, 3, 5), solid(3, 5, (uint8_t)(i * 8), 100, 200));
        EXPECT_NE(f.texture->pixels, nullptr) << "pixels stay in memory";
        GLint filter = is_linear(f.texture) ? GL_LINEAR : GL_NEAREST;
        EXPECT_EQ(f.linear, is_linear(f.texture));
        EXPECT_EQ(gl_parameter(f.texture->texture_id, GL_TEXTURE_MIN_FILTER), filter);
        EXPECT_EQ(gl_parameter(f.texture->texture_id, GL_TEXTURE_MAG_FILTER), filter);
        EXPECT_EQ(gl_parameter(f.texture->texture_id, GL_TEXTURE_WRAP_S), GL_REPEAT);
        EXPECT_EQ(gl_parameter(f.texture->texture_id, GL_TEXTURE_WRAP_T), GL_REPEAT);
    }

    // The procedural textures follow the files.
    ASSERT_NE(texture_color_palette.texture_id, 0u);
    // The generator is called a second time and must give the same bytes as those uploaded at
    // init. The caller owns the returned buffer.
    uint8_t* palette = texture_palette_pixels();
    EXPECT_EQ(gl_image(texture_color_palette.texture_id, 64, 64),
              std::vector<uint8_t>(palette, palette + 64 * 64 * 4));
    free(palette);
    ASSERT_NE(texture_fog.texture_id, 0u);
    uint8_t* fog = texture_fog_pixels();
    EXPECT_EQ(gl_image(texture_fog.texture_id, 512, 512), std::vector<uint8_t>(fog, fog + 512 * 512 * 4));
    free(fog);
    EXPECT_EQ(gl_parameter(texture_fog.texture_id, GL_TEXTURE_MIN_FILTER), GL_LINEAR);
    ASSERT_NE(texture_minimap.texture_id, 0u);
    // The minimap has storage of a known size in GL but no copy of its pixels in memory.
    EXPECT_EQ(texture_minimap.pixels, nullptr);
    EXPECT_EQ(gl_level_size(texture_minimap.texture_id, GL_TEXTURE_WIDTH), 512);
    EXPECT_EQ(gl_level_size(texture_minimap.texture_id, GL_TEXTURE_HEIGHT), 512);
    ASSERT_NE(texture_zero.texture_id, 0u);
    EXPECT_EQ(gl_image(texture_zero.texture_id, 1, 1), std::vector<uint8_t>(4, 0));
}

TEST_F(GlTest, UndecodableFilesLogTheDecoderTextAndGetNoName) {
    std::vector<uint8_t> good = png_bytes(solid(4, 4, 1, 2, 3), 4, 4);
    // Keeps the signature at the start but loses the end, so the decoder gets past the first check
    // and fails later.
    std::vector<uint8_t> truncated(good.begin(), good.begin() + (long)good.size() / 2);
    std::vector<uint8_t> bad_crc = good;
    // A PNG starts with 8 bytes of signature, followed by the chunk's length (4), type (4) and 13
    // bytes of header data. The checksum therefore begins at byte 29.
    bad_crc[29] ^= 0xFF; // inside the IHDR chunk's CRC
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    } cases[] = {{"empty", {}}, {"truncated", truncated}, {"bad crc", bad_crc}, {"text", {'h', 'i'}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = std::string("png/broken-") + c.name + ".png";
        write_bytes(path, c.bytes);
        // Asking the decoder for the expected text keeps the test independent of its exact wording
        // and error numbers.
        std::string expected = decoder_message(c.bytes);
        ASSERT_FALSE(expected.empty());
        // Made anew for each case, so a line logged for one file can't satisfy the check for the
        // next.
        LogCapture log;
        Texture t = {};
        EXPECT_FALSE(texture_create(&t, path.c_str()));
        EXPECT_EQ(t.texture_id, 0u);
        EXPECT_EQ(t.pixels, nullptr);
        std::string text = log.text();
        EXPECT_NE(text.find(expected), std::string::npos) << text;
        EXPECT_NE(text.find("WARN"), std::string::npos) << text;
        // Drawing a texture without a name binds texture 0 and goes on.
        matrix_setup_2d(kWidth, kHeight);
        texture_draw(&t, 0, 10, 10, 10);
    }
}

// A file's header is read before it is decoded: an image past the largest texture is refused with
// the reason, without the allocation its header asks for (a few hundred bytes can claim gigabytes).
TEST_F(GlTest, ImageFilesBeyondTheLargestTextureAreRefusedBeforeDecoding) {
    GLint max_size = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_size);
    ASSERT_GT(max_size, 0);
    // One pixel too wide and a single row high: enough to pass the limit while the file stays
    // small.
    const int w = max_size + 1;
    std::vector<uint8_t> row((size_t)w * 4, 255);
    write_png("png/wide.png", row, w, 1);
    LogCapture log;
    Texture t = {};
    EXPECT_FALSE(texture_create(&t, "png/wide.png"));
    char line[160];
    snprintf(line, sizeof line, "Could not load texture png/wide.png: %i x 1 pixels is outside the texture limit of %i",
             w, max_size);
    EXPECT_NE(log.text().find(line), std::string::npos) << log.text();
    EXPECT_EQ(t.texture_id, 0u);
    EXPECT_EQ(t.pixels, nullptr);

    // At the limit it loads at its own size.
    std::vector<uint8_t> fits((size_t)max_size * 4, 255);
    // Overwrites the refused file. The same Texture can be used again because the failed call left
    // it without a name or pixels.
    write_png("png/wide.png", fits, max_size, 1);
    ASSERT_TRUE(texture_create(&t, "png/wide.png"));
    EXPECT_EQ(t.width, max_size);
    EXPECT_EQ(gl_level_size(t.texture_id, GL_TEXTURE_WIDTH), max_size);
    free(t.pixels);
    glDeleteTextures(1, &t.texture_id);
}

TEST_F(GlTest, BufferTexturesKeepTheirSizeAndPixels) {
    LogCapture log;
    Texture t = {};
    std::vector<uint8_t> p = solid(300, 200, 9, 8, 7);
    // Neither 300 nor 200 is a power of two, and the buffer must still be uploaded unscaled.
    texture_create_buffer(&t, 300, 200, copy_pixels(p));
    EXPECT_EQ(t.width, 300);
    EXPECT_EQ(t.height, 200);
    EXPECT_EQ(log.count("texture original"), 0);
    EXPECT_EQ(gl_image(t.texture_id, 300, 200), p);
    // Nearest is the filter a new texture starts with. Linear has to be asked for and then applies
    // to both directions.
    EXPECT_EQ(gl_parameter(t.texture_id, GL_TEXTURE_MIN_FILTER), GL_NEAREST);
    texture_filter_linear(t.texture_id);
    EXPECT_EQ(gl_parameter(t.texture_id, GL_TEXTURE_MIN_FILTER), GL_LINEAR);
    EXPECT_EQ(gl_parameter(t.texture_id, GL_TEXTURE_MAG_FILTER), GL_LINEAR);
    free(t.pixels);
    glDeleteTextures(1, &t.texture_id);
}

TEST_F(GlTest, DrawSectorMapsTheTopRowOfTheImageToTheTopOfTheRectangle) {
    // Row 0 of the image (red, green) is its top; the bottom row is blue and a transparent pixel.
    const std::vector<uint8_t> quad = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 0};
    Texture t = {};
    texture_create_buffer(&t, 2, 2, copy_pixels(quad));
    matrix_setup_2d(kWidth, kHeight);
    // The y argument is the top edge and y grows upwards, so the rectangle reaches down from 30 to
    // 10.
    texture_draw(&t, 10, 30, 20, 20); // x 10..30, y 10..30
    EXPECT_FALSE(glIsEnabled(GL_BLEND));
    EXPECT_FALSE(glIsEnabled(GL_TEXTURE_2D));
    struct Probe {
        int x, y;
        uint8_t r, g, b;
    } probes[] =
        {
            {15, 25, 255, 0, 0}, {25, 25, 0, 255, 0}, {15, 15, 0, 0, 255},
            {25, 15, 0, 0, 0}, // transparent: blended away
            {9, 20, 0, 0, 0},    {30, 20, 0, 0, 0},   {20, 30, 0, 0, 0},
            {20, 9, 0, 0, 0},    {10, 10, 0, 0, 255}, {29, 29, 0, 255, 0},
        };
    // The probes cover the edges as well. Columns and rows 10 and 29 are drawn, while 9 and 30 are
    // outside, so the rectangle is exactly 20 pixels each way.
    for (const Probe& p : probes) {
        gl_fixture::Pixel px = pixel_at(p.x, p.y);
        EXPECT_EQ(px.r, p.r) << p.x << "," << p.y;
        EXPECT_EQ(px.g, p.g) << p.x << "," << p.y;
        EXPECT_EQ(px.b, p.b) << p.x << "," << p.y;
    }

    // The top-right quarter of the image alone over the whole rectangle.
    gl_fixture::reset_state();
    matrix_setup_2d(kWidth, kHeight);
    // Offset 0.5, 0 and size 0.5, 0.5 select the green texel alone.
    texture_draw_sector(&t, 10, 30, 20, 20, 0.5f, 0.0f, 0.5f, 0.5f);
    // The four corners must be green. A sector that took in a neighbouring texel would show
    // another colour in at least one of them.
    for (auto [x, y] : {std::pair{11, 11}, {28, 28}, {11, 28}, {28, 11}})
        EXPECT_EQ(pixel_at(x, y).g, 255) << x << "," << y;
    EXPECT_EQ(pixel_at(11, 11).r, 0);
    free(t.pixels);
    glDeleteTextures(1, &t.texture_id);
}

TEST_F(GlTest, EmptyAndRotatedRectangles) {
    matrix_setup_2d(kWidth, kHeight);
    // An empty rectangle has no texture and takes the current GL colour.
    glColor3ub(255, 0, 0);
    texture_draw_empty(4, 20, 8, 6); // x 4..12, y 14..20
    EXPECT_EQ(pixel_at(4, 14).r, 255);
    EXPECT_EQ(pixel_at(11, 19).r, 255);
    EXPECT_EQ(pixel_at(12, 17).r, 0);
    EXPECT_EQ(pixel_at(8, 20).r, 0);
    EXPECT_EQ(pixel_at(8, 13).r, 0);

    // Left half red, right half green; turned a quarter counter-clockwise the left edge faces down.
    const std::vector<uint8_t> halves = {255, 0, 0, 255, 0, 255, 0, 255};
    Texture t = {};
    texture_create_buffer(&t, 2, 1, copy_pixels(halves));
    // The rectangle is given by its centre, 32, 24. At angle 0 it covers x 22..42 and y 19..29;
    // after the quarter turn it covers x 27..37 and y 14..34.
    for (float angle : {0.0f, (float)M_PI / 2}) {
        gl_fixture::reset_state();
        matrix_setup_2d(kWidth, kHeight);
        // The rotated draw uses whatever texture is bound, so enabling and binding are done here.
        glEnable(GL_TEXTURE_2D);
        glBindTexture(GL_TEXTURE_2D, t.texture_id);
        texture_draw_rotated(32, 24, 20, 10, angle);
        glDisable(GL_TEXTURE_2D);
        if (angle == 0.0f) {
            EXPECT_EQ(pixel_at(26, 24).r, 255);
            EXPECT_EQ(pixel_at(38, 24).g, 255);
            EXPECT_EQ(pixel_at(32, 31).r + pixel_at(32, 31).g, 0) << "10 high";
        } else {
            EXPECT_EQ(pixel_at(32, 18).r, 255) << "red below the centre";
            EXPECT_EQ(pixel_at(32, 30).g, 255) << "green above";
            // At 39, 24 the unturned rectangle would still be drawn, so black here shows that the
            // sides have changed places.
            EXPECT_EQ(pixel_at(39, 24).r + pixel_at(39, 24).g, 0) << "now 10 wide";
        }
    }
    free(t.pixels);
    glDeleteTextures(1, &t.texture_id);
}

// Death tests run first, before any test has started the GL driver's threads.
TEST(TextureFilesDeathTest, MissingFileIsFatal) {
    // An array and not a pointer to a literal, because mkdtemp writes the final name over the X
    // characters.
    char tmpl[] = "/tmp/cobblefort-tex-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    std::string path = std::string(tmpl) + "/absent.png";
    Texture t = {};
    // The call runs in a child process, which must end with exit code 1 and print the message. The
    // test process itself goes on to the cleanup.
    EXPECT_EXIT(texture_create(&t, path.c_str()), ::testing::ExitedWithCode(1),
                "ERROR: failed to open '.*absent.png', exiting");
    // rmdir removes only an empty folder, which is enough because the file was never created.
    rmdir(tmpl);
}
