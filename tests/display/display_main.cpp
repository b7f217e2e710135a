// The entry point of the test programs that open windows (the GL and whole-program tests): every
// program gets a display of its own for the time its tests run, so that any number of them can run
// at once. Listing the tests needs no display and starts none.
#include "display/test_display.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace {

struct DisplayEnvironment : testing::Environment {
    TestDisplay display;
    void SetUp() override {
        if (!test_display_start(&display)) FAIL() << "no X display for the tests: " << display.error;
    }
    void TearDown() override { test_display_stop(&display); }
};

} // namespace

int main(int argc, char** argv) {
    testing::InitGoogleMock(&argc, argv);
    // Owned and deleted by the test framework.
    testing::AddGlobalTestEnvironment(new DisplayEnvironment);
    return RUN_ALL_TESTS();
}
