// A font file that is no TrueType font: the program says so and goes on without that font. Its own
// program, since font_init runs once per process.
#include "gl_fixture.h"

#include "render/font.h"
#include "render/matrix.h"

#include <fstream>
#include <string>

using gl_fixture::kHeight;
using gl_fixture::kWidth;
using gl_fixture::LogCapture;

TEST_F(GlTest, UnreadableSecondFontIsLoggedAndDrawsNothing) {
    {
        std::ofstream out("fonts/Terminal.ttf", std::ios::binary | std::ios::trunc);
        out << "this is not a font, but it is long enough to look at";
    }
    LogCapture log;
    font_init();
    EXPECT_NE(log.text().find("Could not read font 'fonts/Terminal.ttf'"), std::string::npos) << log.text();

    font_type = 1;
    EXPECT_EQ(font_find(16), nullptr);
    EXPECT_EQ(font_length("abc", 16), 0.0f);
    matrix_setup_2d(kWidth, kHeight);
    font_render(2, 40, 16, "abc");
    std::vector<uint8_t> p = gl_fixture::read_pixels();
    for (uint8_t v : p)
        ASSERT_EQ(v, 0);
    EXPECT_EQ(log.count("font texsize"), 0);

    // The first font is unaffected.
    font_type = 0;
    EXPECT_NE(font_find(16), nullptr);
    EXPECT_GT(font_length("abc", 16), 2.0f);
}
