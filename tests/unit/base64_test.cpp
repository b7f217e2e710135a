/*
 * Runs base64_decode over a table of good and bad texts and checks both its result and the output
 * string, covering padding, line breaks, binary bytes and the limit on decoded size.
 */
#include "format/base64.h"

#include <gtest/gtest.h>

#include <string>

TEST(Base64, DecodesStandardTextAndRefusesTheRest) {
    const struct {
        const char* what;
        std::string text;
        size_t max_bytes;
        bool ok;
        std::string bytes;
    } cases[] = {
        {"no padding", "TWFu", 100, true, "Man"},
        {"one pad", "TWE=", 100, true, "Ma"},
        {"two pads", "TQ==", 100, true, "M"},
        {"empty", "", 100, true, ""},
        {"line breaks between groups", "TWFu\r\nTWFu\n", 100, true, "ManMan"},
        {"binary with NUL", "AP8A", 100, true, std::string("\0\xff\0", 3)},
        {"exactly the limit", "TWFu", 3, true, "Man"},
        {"one byte past the limit", "TWFuTQ==", 3, false, ""},
        {"a partial group", "TWF", 100, false, ""},
        {"padding inside", "TQ==TWFu", 100, false, ""},
        {"a character outside the alphabet", "TW*u", 100, false, ""},
        {"an address, not Base64", "http://127.0.0.1/a.png", 100, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The output starts non-empty, so a refused text passes only if the decoder clears it, and
        // a good one only if it replaces the old content instead of appending.
        std::string out = "left over";
        EXPECT_EQ(base64_decode(c.text.data(), c.text.size(), c.max_bytes, &out), c.ok);
        EXPECT_EQ(out, c.bytes);
    }
}
