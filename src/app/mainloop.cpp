#include "app/mainloop.h"

#include <cmath>

MainLoopSteps mainloop_advance(MainLoopClock& clock, double frame_time, bool shows_world) {
    MainLoopSteps steps{0, 0, 0};
    if (!shows_world) return steps;
    clock.physics_accumulator += frame_time;
    clock.step_accumulator += frame_time;
    while (clock.physics_accumulator >= MAINLOOP_FIXED_STEP) {
        clock.physics_accumulator -= MAINLOOP_FIXED_STEP;
        steps.fixed_steps++;
    }
    double step = frame_time < MAINLOOP_FIXED_STEP ? frame_time : MAINLOOP_FIXED_STEP;
    steps.step = step;
    if (step > 0) {
        // The visual step is as short as the frame, so a leftover from a slow frame paid in the
        // steps of a fast one would cost hundreds of camera and effect updates in one frame.
        // Visual time owed beyond the bound is dropped; physics above keeps all of its steps.
        int bound = steps.fixed_steps + 1;
        while (clock.step_accumulator >= step && steps.variable_steps < bound) {
            clock.step_accumulator -= step;
            steps.variable_steps++;
        }
        if (clock.step_accumulator >= step) clock.step_accumulator = std::fmod(clock.step_accumulator, step);
    }
    return steps;
}

int mainloop_frame_cap(int vsync, bool shows_world) {
    int cap = vsync > 1 ? vsync : 0;
    if (!shows_world && (cap == 0 || cap > MAINLOOP_MENU_FPS)) cap = MAINLOOP_MENU_FPS;
    return cap;
}

double mainloop_limiter_sleep(int cap, float frame_start, float now) {
    if (cap <= 1) return 0;
    float target = 1.0f / (float)cap;
    float elapsed = now - frame_start;
    return target > elapsed ? (double)(target - elapsed) : 0;
}
