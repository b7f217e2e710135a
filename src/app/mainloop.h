// The main loop's time keeping: a fixed 1/60 s simulation step and a variable visual step of at
// most 1/60 s, both paid out of accumulators. Pure, so tests can drive it frame by frame.
#pragma once

constexpr double MAINLOOP_FIXED_STEP = 1.0 / 60.0;
// Screens without the world (browser, settings, controls) never draw faster than this.
constexpr int MAINLOOP_MENU_FPS = 60;

struct MainLoopClock {
    double previous_start = 0; // clock at the start of the previous frame
    double physics_accumulator = 0;
    double step_accumulator = 0;
};

struct MainLoopSteps {
    int fixed_steps;    // player_tick_all calls owed this frame (not capped)
    int variable_steps; // visual steps of `step` seconds, at most fixed_steps + 1
    double step;
};

// Adds frame_time to both accumulators when the screen shows the world and takes out every owed
// physics step; visual steps are bounded to the physics steps plus one, and visual time owed
// beyond that is dropped. A screen without the world leaves the accumulators alone.
MainLoopSteps mainloop_advance(MainLoopClock& clock, double frame_time, bool shows_world);

// Frames per second the limiter holds the loop to (0: no limit): vsync when it is above 1, and
// at most MAINLOOP_MENU_FPS on screens that do not show the world.
int mainloop_frame_cap(int vsync, bool shows_world);

// Seconds to sleep so that a frame started at frame_start lasts 1/cap; 0 when cap <= 1 or the
// frame already took long enough.
double mainloop_limiter_sleep(int cap, float frame_start, float now);

// 1 / frame time of the last frame, truncated; shown by the HUD when show_fps is on.
extern int frame_rate;
