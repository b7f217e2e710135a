#include "app/mainloop.h"

#include <gtest/gtest.h>

TEST(MainLoop, FrameOfFortyMillisecondsRunsTwoOfEachStep) {
    MainLoopClock clock;
    MainLoopSteps s = mainloop_advance(clock, 0.04, true);
    EXPECT_EQ(s.fixed_steps, 2);
    EXPECT_EQ(s.variable_steps, 2);
    EXPECT_DOUBLE_EQ(s.step, MAINLOOP_FIXED_STEP);
    EXPECT_NEAR(clock.physics_accumulator, 0.04 - 2 * MAINLOOP_FIXED_STEP, 1e-12);
    EXPECT_NEAR(clock.step_accumulator, 0.0067, 0.0001);
}

TEST(MainLoop, MenuScreensDoNotAccumulate) {
    MainLoopClock clock;
    MainLoopSteps s = mainloop_advance(clock, 0.5, false);
    EXPECT_EQ(s.fixed_steps + s.variable_steps, 0);
    EXPECT_EQ(clock.physics_accumulator, 0);
    EXPECT_EQ(clock.step_accumulator, 0);
}

TEST(MainLoop, ZeroFrameTimeRunsNoVariableStep) {
    MainLoopClock clock;
    clock.step_accumulator = 0.01;
    MainLoopSteps s = mainloop_advance(clock, 0.0, true);
    EXPECT_EQ(s.variable_steps, 0);
    EXPECT_EQ(clock.step_accumulator, 0.01);
}

TEST(MainLoop, ShortFramesStepOncePerFrameAndLongStallsAreNotCapped) {
    MainLoopClock clock;
    for (int i = 0; i < 10; i++) {
        MainLoopSteps s = mainloop_advance(clock, 0.005, true);
        EXPECT_EQ(s.variable_steps, 1) << "a fast frame gets one visual step of its own length";
        EXPECT_DOUBLE_EQ(s.step, 0.005);
    }
    MainLoopClock fresh;
    MainLoopSteps stall = mainloop_advance(fresh, 2.005, true);
    EXPECT_EQ(stall.fixed_steps, 120) << "every owed physics step runs after a stall";
    EXPECT_EQ(stall.variable_steps, 120);
}

TEST(MainLoop, LimiterSleepsOnlyForFrameCaps) {
    struct Case {
        int vsync;
        float start, now;
        double expect;
    } cases[] = {
        {0, 1.0f, 1.001f, 0}, {1, 1.0f, 1.001f, 0}, {60, 1.0f, 1.005f, 1.0 / 60 - 0.005}, {60, 1.0f, 1.5f, 0},
    };
    for (const Case& c : cases) EXPECT_NEAR(mainloop_limiter_sleep(c.vsync, c.start, c.now), c.expect, 1e-4);
}
