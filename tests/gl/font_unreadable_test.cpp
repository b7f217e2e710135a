// Font files that are no font the program can draw with: the program says why and ends with the
// error it gives for a missing font. font_init runs once per process, so each case runs in a fresh
// copy of this program (with its own GL context and fonts/ folder).
#include "font_files.h"
#include "gl_fixture.h"

#include "render/font.h"

#include <gmock/gmock.h>

#include <fstream>
#include <string>

namespace {

void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

} // namespace

using FontFileDeathTest = GlTest;

TEST_F(FontFileDeathTest, DamagedOrReplacedFontEndsInTheMissingFontError) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string sans = font_file_bytes(kDejaVuSans);
    ASSERT_FALSE(sans.empty());
    struct Case {
        const char* path;
        std::string bytes;
        const char* reason;
    } cases[] = {
        {"fonts/Terminal.ttf", "this is not a font, but it is long enough to look at", "it is not a font"},
        {"fonts/Fixedsys.ttf", "", "it is empty or too large"},
        {"fonts/Terminal.ttf", sans.substr(0, sans.size() / 3), "it is not a font"},
        // Four header bytes: ascender 1, descender 0. Every glyph is then some two thousand times
        // the pixel height.
        {"fonts/Fixedsys.ttf", font_with_line(sans, 1, 0), "its glyphs at 64px need an atlas larger than"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        write_file(c.path, c.bytes);
        EXPECT_EXIT(font_init(), ::testing::ExitedWithCode(1),
                    ::testing::AllOf(
                        ::testing::HasSubstr(std::string("Could not read font '") + c.path + "': " + c.reason),
                        ::testing::HasSubstr(std::string("ERROR: failed to open '") + c.path + "', exiting")));
        write_file(c.path, sans);
    }
}
