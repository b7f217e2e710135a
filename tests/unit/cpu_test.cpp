/*
 * Checks how the raster thread count is derived from the processor count, and that it reaches
 * LP_NUM_THREADS only when that variable is unset. The second test changes the process
 * environment, so a guard object puts the old state back.
 */
#include "base/cpu.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

// Keeps the environment's LP_NUM_THREADS as it was before the test.
struct SavedRasterThreads {
    bool had = false;
    std::string value;
    SavedRasterThreads() {
        if (const char* v = getenv("LP_NUM_THREADS")) {
            had = true;
            value = v;
        }
    }
    ~SavedRasterThreads() {
        // The flag tells an unset variable from an empty one, which the string alone could not.
        if (had)
            setenv("LP_NUM_THREADS", value.c_str(), 1);
        else
            unsetenv("LP_NUM_THREADS");
    }
};

} // namespace

TEST(RasterThreads, TwiceTheProcessorsWithinTheDriversLimit) {
    // Counts below 1 are treated as 1, then doubled and capped at 16: 7 gives 14, while 9 would
    // give 18 and stops at 16.
    const struct {
        int processors, threads;
    } cases[] = {{-3, 2}, {0, 2}, {1, 2}, {2, 4}, {4, 8}, {7, 14}, {8, 16}, {9, 16}, {15, 16}, {256, 16}};
    for (const auto& c : cases)
        EXPECT_EQ(cpu_raster_threads(c.processors), c.threads) << c.processors << " processors";
}

TEST(RasterThreads, SetOnlyWhenTheEnvironmentNamesNoCount) {
    SavedRasterThreads saved;
    unsetenv("LP_NUM_THREADS");
    EXPECT_TRUE(cpu_suggest_raster_threads());
    const char* set = getenv("LP_NUM_THREADS");
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(std::string(set), std::to_string(cpu_raster_threads(cpu_count())));

    // The user's own count, even an empty one, is left as it is.
    for (const char* own : {"3", "", "1"}) {
        setenv("LP_NUM_THREADS", own, 1);
        EXPECT_FALSE(cpu_suggest_raster_threads()) << '"' << own << '"';
        ASSERT_NE(getenv("LP_NUM_THREADS"), nullptr);
        EXPECT_EQ(std::string(getenv("LP_NUM_THREADS")), own);
    }
}
