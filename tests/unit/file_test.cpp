#include "base/file.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct TempFolder {
    std::string path;
    TempFolder() {
        char name[] = "/tmp/cobblefort-file-XXXXXX";
        path = mkdtemp(name) ? name : "";
    }
    ~TempFolder() {
        if (!path.empty()) std::system(("rm -rf '" + path + "'").c_str());
    }
};

void touch(const std::string& path) {
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    fclose(f);
}

} // namespace

// Saves named by the second: a second one in the same second must not replace the first.
TEST(FileUnusedName, TakesTheFirstNameNoFileHas) {
    TempFolder dir;
    ASSERT_FALSE(dir.path.empty());
    const std::string stem = dir.path + "/2026-12-21_11-45-19";
    char out[256];
    ASSERT_TRUE(file_unused_name(out, sizeof out, stem.c_str(), ".png"));
    EXPECT_EQ(std::string(out), stem + ".png");
    touch(out);
    ASSERT_TRUE(file_unused_name(out, sizeof out, stem.c_str(), ".png"));
    EXPECT_EQ(std::string(out), stem + "-2.png");
    touch(out);
    // A directory under the next name counts as taken too.
    ASSERT_EQ(mkdir((stem + "-3.png").c_str(), 0755), 0);
    ASSERT_TRUE(file_unused_name(out, sizeof out, stem.c_str(), ".png"));
    EXPECT_EQ(std::string(out), stem + "-4.png");
    // Another extension is another name.
    ASSERT_TRUE(file_unused_name(out, sizeof out, stem.c_str(), ".vxl"));
    EXPECT_EQ(std::string(out), stem + ".vxl");

    // No room for the name: nothing is offered.
    char small[8] = "x";
    EXPECT_FALSE(file_unused_name(small, sizeof small, stem.c_str(), ".png"));
    EXPECT_STREQ(small, "");
}
