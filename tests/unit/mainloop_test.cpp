/*
 * Feeds frame times to mainloop_advance and checks how many physics and visual steps it grants and
 * what time stays owed in the clock's two accumulators. The clock carries that remainder into the
 * next call, so tests with several frames depend on their order. The last two tests turn a vsync
 * setting into a frame cap and a cap into a sleep.
 */
#include "app/mainloop.h"

#include <gtest/gtest.h>

#include <vector>

TEST(MainLoop, FrameOfFortyMillisecondsRunsTwoOfEachStep) {
    MainLoopClock clock;
    // A step is a sixtieth of a second, so two take 0.0333 of the 0.04 s and about 0.0067 s stays
    // owed.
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
    // A visual step is no longer than its frame, so a frame of zero length would give steps that
    // never use up the owed 0.01 s. The owed time has to stay untouched instead.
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
    // 2.005 s at sixty steps a second is 120.3, so 120 whole steps are due.
    MainLoopSteps stall = mainloop_advance(fresh, 2.005, true);
    EXPECT_EQ(stall.fixed_steps, 120) << "every owed physics step runs after a stall";
    EXPECT_EQ(stall.variable_steps, 120);
}

// Frame sequences as the clock delivered them; a slow frame leaves visual time owed that the
// short frames after it must not pay in hundreds of their own tiny steps.
TEST(MainLoop, VisualStepsOfAFrameAreBoundedAndPhysicsKeepsEveryStep) {
    struct Case {
        const char* what;
        std::vector<double> frames;
    } cases[] = {
        {"a slow frame, then a very short one", {0.03, 0.000061}},
        {"alternating slow and short frames", {0.03, 0.0001, 0.029, 0.00005, 0.031, 0.00002, 0.03, 0.0001}},
        {"a stall, then short frames", {0.5, 0.00001, 0.00001, 0.00001}},
        {"steady fast frames", {0.004, 0.004, 0.004, 0.004, 0.004, 0.004}},
    };
    for (const Case& c : cases) {
        MainLoopClock clock;
        double total = 0;
        int fixed = 0;
        for (double frame : c.frames) {
            MainLoopSteps s = mainloop_advance(clock, frame, true);
            total += frame;
            fixed += s.fixed_steps;
            // After 0.03 s about 0.0133 s is owed; paid in steps of the next frame's 0.000061 s,
            // that would be over 200 visual steps. The bound allows 0 + 1 there.
            EXPECT_LE(s.variable_steps, s.fixed_steps + 1) << c.what << ", frame of " << frame << " s";
            EXPECT_GE(s.variable_steps, 1) << c.what << ": every frame with time on it updates effects once";
            EXPECT_LE(s.step, MAINLOOP_FIXED_STEP);
            EXPECT_GE(clock.step_accumulator, 0) << c.what;
            EXPECT_LT(clock.step_accumulator, MAINLOOP_FIXED_STEP) << c.what << ": owed visual time piles up";
        }
        // The small term keeps a total lying right on a step boundary from being rounded down by
        // one.
        EXPECT_EQ(fixed, (int)(total / MAINLOOP_FIXED_STEP + 1e-9)) << c.what << ": physics lost a step";
        EXPECT_NEAR(clock.physics_accumulator, total - fixed * MAINLOOP_FIXED_STEP, 1e-9) << c.what;
    }
}

TEST(MainLoop, MenusAreCappedAtSixtyAndTheWorldFollowsVsync) {
    struct Case {
        // 0 and 1 are no frame rates, so the world runs uncapped and a menu gets 60. The larger
        // values are rates, which a menu limits to 60: 144 becomes 60, 30 stays.
        int vsync;
        bool shows_world;
        int cap;
    } cases[] = {
        {0, false, 60}, {1, false, 60}, {30, false, 30}, {60, false, 60}, {144, false, 60},
        {0, true, 0},   {1, true, 0},   {30, true, 30},  {144, true, 144},
    };
    for (const Case& c : cases)
        EXPECT_EQ(mainloop_frame_cap(c.vsync, c.shows_world), c.cap)
            << "vsync " << c.vsync << (c.shows_world ? " in game" : " on a menu");
    // A menu frame that took 1 ms sleeps for the rest of its sixtieth of a second.
    EXPECT_NEAR(mainloop_limiter_sleep(mainloop_frame_cap(0, false), 2.0f, 2.001f), 1.0 / 60 - 0.001, 1e-4);
}

TEST(MainLoop, LimiterSleepsOnlyForFrameCaps) {
    struct Case {
        int vsync;
        float start, now;
        // At a cap of 60 a frame that used 5 ms sleeps the remaining 11.7 ms. One that took half a
        // second is already late and gets 0, not a negative sleep.
        double expect;
    } cases[] = {
        {0, 1.0f, 1.001f, 0}, {1, 1.0f, 1.001f, 0}, {60, 1.0f, 1.005f, 1.0 / 60 - 0.005}, {60, 1.0f, 1.5f, 0},
    };
    for (const Case& c : cases) EXPECT_NEAR(mainloop_limiter_sleep(c.vsync, c.start, c.now), c.expect, 1e-4);
}
