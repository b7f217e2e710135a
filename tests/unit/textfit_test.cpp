// Overlay text fitted to the window: wrapping at blanks, inside a word only when it alone is too
// wide, never inside a UTF-8 character, and "..." when the lines run out.
#include "ui/textfit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Every character 10 px wide (a UTF-8 character counts once).
float fixed_width(const char* text, int length, void*) {
    int chars = 0;
    for (int i = 0; i < length; i++) chars += ((unsigned char)text[i] & 0xC0) != 0x80;
    return 10.0f * (float)chars;
}

std::vector<std::string> fit(const std::string& text, float width, int max_lines) {
    TextLine lines[16];
    const int n = textfit_lines(text.c_str(), width, max_lines, fixed_width, nullptr, lines);
    std::vector<std::string> out;
    for (int i = 0; i < n; i++)
        out.push_back(text.substr((size_t)lines[i].start, (size_t)lines[i].length) + (lines[i].ellipsis ? "..." : ""));
    return out;
}

} // namespace

TEST(TextFit, LinesBreakAtBlanksAndEndInAnEllipsisWhenTheyRunOut) {
    struct Case {
        const char* name;
        std::string text;
        float width;
        int max_lines;
        std::vector<std::string> lines;
    } cases[] = {
        {"fits", "short line", 200, 3, {"short line"}},
        {"empty", "", 200, 3, {}},
        {"exactly the width", "abcde", 50, 1, {"abcde"}},
        {"at blanks", "one two three four", 90, 3, {"one two", "three", "four"}},
        {"blanks at the break are dropped", "aaaa    bbbb", 60, 3, {"aaaa", "bbbb"}},
        {"a word wider than the line is cut", "abcdefghijkl", 50, 3, {"abcde", "fghij", "kl"}},
        // Three lines allowed: the third takes what fits with the mark.
        {"ellipsis", "one two three four five six", 90, 2, {"one two", "three..."}},
        {"ellipsis inside a word", "abcdefghijklmnop", 60, 2, {"abcdef", "ghi..."}},
        {"one line", "Bot1 killed Bot2 (Headshot) from afar", 120, 1, {"Bot1 kill..."}},
        // Two-byte letters: a line never ends in half of one.
        {"utf-8", "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9", 20, 3, {"\xc3\xa9\xc3\xa9", "\xc3\xa9\xc3\xa9"}},
        {"too narrow for one character", "ab", 5, 4, {"a", "b"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::string> got = fit(c.text, c.width, c.max_lines);
        EXPECT_EQ(got, c.lines);
        for (const std::string& line : got)
            if (c.width >= 10) {
                EXPECT_LE(fixed_width(line.c_str(), (int)line.size(), nullptr), c.width) << line;
            }
    }
}
