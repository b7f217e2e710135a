#include "app/mainloop.h"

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
        while (clock.step_accumulator >= step) {
            clock.step_accumulator -= step;
            steps.variable_steps++;
        }
    }
    return steps;
}

double mainloop_limiter_sleep(int vsync, float frame_start, float now) {
    if (vsync <= 1) return 0;
    float target = 1.0f / (float)vsync;
    float elapsed = now - frame_start;
    return target > elapsed ? (double)(target - elapsed) : 0;
}
