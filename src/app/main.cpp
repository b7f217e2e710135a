// Entry point: start-up in its fixed order, the command line, the main loop and shutdown.
#include "options/config.h"
#include "app/game_hooks.h"
#include "options/input.h"
#include "app/mainloop.h"
#include "app/practice.h"
#include "app/window.h"
#include "base/cpu.h"
#include "base/file.h"
#include "base/log.h"
#include "client/client.h"
#include "client/session.h"
#include "client/handlers.h"
#include "game/camera.h"
#include "game/digging.h"
#include "game/effects.h"
#include "game/weapons.h"
#include "game/gamestate.h"
#include "game/player.h"
#include "net/maptransfer.h"
#include "net/network.h"
#include "net/ping.h"
#include "net/recorder.h"
#include "net/replay.h"
#include "game/tools.h"
#include "render/font.h"
#include "render/kv6.h"
#include "render/chunk.h"
#include "render/matrix.h"
#include "render/scene.h"
#include "render/tesselator.h"
#include "render/texture.h"
#include "sound/sound.h"
#include "ui/hud.h"
#include "ui/hud_browser.h"
#include "ui/hud_game_overlay.h"
#include "ui/hud_practice.h"
#include "world/collapse.h"
#include "world/world.h"

#include <GL/glew.h>
#include <GLFW/glfw3.h>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <time.h>

namespace {

constexpr const char* window_title = "Cobblefort v0.1.5";

Window the_window;
MainLoopClock loop_clock;
MainLoopClock view_clock; // the camera's steps while a replay runs the world on its own clock
// A signal handler may portably write only this kind of variable, so on_stop_signal just sets it
// and the main loop reads it once per frame.
volatile sig_atomic_t stop_requested = 0;

void on_stop_signal(int) { stop_requested = 1; }

// The name holds the local month, day and year, and the file is opened for appending, so runs on
// the same day share one log. The logs folder must exist by then, because fopen creates no
// folders. If opening fails, no file is set and start-up goes on.
void open_log_file() {
    char name[64];
    time_t t = time(nullptr);
    struct tm local;
    localtime_r(&t, &local);
    strftime(name, sizeof name, "logs/%m-%d-%Y.log", &local);
    FILE* f = fopen(name, "a");
    if (f) log_set_file(f);
}

// The in-game frame counter reads the loop's rate through a hook: the screens sit below the app.
int current_frame_rate() { return frame_rate; }

// The scene sits below the screens; it asks through scene_shows_world.
bool screen_shows_world() {
    return hud_current && hud_current->shows_world;
}

// Needs a current OpenGL context. Front faces are counter-clockwise and back faces are culled, so
// geometry wound the other way disappears. GL_LEQUAL lets a later draw at the same depth replace
// an earlier one.
void setup_gl_state() {
    glEnable(GL_DEPTH_TEST);
    glEnable(GL_CULL_FACE);
    glCullFace(GL_BACK);
    glFrontFace(GL_CCW);
    glHint(GL_PERSPECTIVE_CORRECTION_HINT, GL_NICEST);
    glClearDepth(1.0);
    glDepthFunc(GL_LEQUAL);
    glShadeModel(GL_SMOOTH);
    glDisable(GL_FOG);
}

void start_modules() {
    setup_gl_state();
    world_init();
    tesselator_init_shared();
    gpu_decide_buffers();
    font_init();
    matrix_init();
    network_init();
    ping_start();
    network_set_handlers(handlers_register);
    client_init();
    browser_map_opened_hook = session_reset_connection;
    kv6_init();
    texture_init();
    sound_init();
    sound_set_player_lookup(player_sound_lookup);
    hud_init();
    hud_switch(&hud_browser);
    chunk_init();
    tools_init();
    game_hooks_init();
    collapse_init();
    scene_map_loading = map_transfer_active;
    hud_frame_rate = current_frame_rate;
    scene_init();
    scene_shows_world = screen_shows_world;
    world_map_replaced_hook = chunk_map_replaced;
    practice_hooks.start = practice_start;
}

void shutdown() {
    ping_stop();
    network_disconnect();
    // After the disconnect, which the practice server answers from its own thread.
    practice_stop();
    glfwTerminate();
}

// The world is drawn first with depth testing. The overlay follows in 2D without it, so what is
// drawn later covers what was drawn earlier.
void draw_frame() {
    world_render_frame();
    if (hud_current->draw_world) hud_current->draw_world();

    glDisable(GL_DEPTH_TEST);
    glDisable(GL_MULTISAMPLE);
    matrix_setup_2d(options.xres, options.yres);
    hud_render_overlay();
    if (options.multisamples >= 1) glEnable(GL_MULTISAMPLE);
}

// The world's steps, and the camera's: the same but in a replay, where the world runs on the
// replay's clock (faster, slower, paused) and the viewer's camera on the real one.
void run_frame_steps(const MainLoopSteps& steps, const MainLoopSteps& view_steps) {
    for (int i = 0; i < steps.fixed_steps; i++) player_tick_all();
    float step = (float)steps.step;
    for (int i = 0; i < steps.variable_steps; i++) {
        player_smooth_remote(step);
        tracers_update(step);
        particles_update(step);
        falling_structures_update(step);
    }
    for (int i = 0; i < view_steps.variable_steps; i++) camera_update((float)view_steps.step);
    if (hud_current && hud_current->shows_world) {
        weapons_update();
        digging_update();
        player_latch_seen();
    }
}

// Besides the vsync cap, the menus are held to 60 frames per second: without a swap interval
// they would otherwise redraw as fast as the driver allows and keep several cores busy.
void limit_frame(float frame_start, bool shows_world) {
    // A cap of 1 or less means no limit.
    int cap = mainloop_frame_cap(options.vsync, shows_world);
    if (cap <= 1) return;
    float now = (float)glfwGetTime();
    // At a cap of 60 a frame may last about 16.7 ms. If 10 ms have passed since frame_start, there
    // is time left to sleep; if 20 ms have passed, the frame is already late and nothing is slept.
    if (1.0f / (float)cap > now - frame_start) {
        double wait = mainloop_limiter_sleep(cap, frame_start, (float)glfwGetTime());
        struct timespec ts;
        // nanosleep wants whole seconds and the remaining nanoseconds apart: a wait of 1.25
        // becomes 1 and 250000000.
        ts.tv_sec = (time_t)wait;
        ts.tv_nsec = (long)((wait - (double)ts.tv_sec) * 1000000000.0);
        nanosleep(&ts, nullptr);
    }
}

// "--help", "-h" and "--version" are answered before anything touches the game folder or the
// display, so they work on a console without X and in a folder that is not a game folder.
bool answer_info_argument(const char* arg) {
    if (strcmp(arg, "--help") == 0 || strcmp(arg, "-h") == 0) {
        // Plain text on standard output, for a reader and for a pipe: no time, no level.
        fputs("Usage: client                     [server browser]\n"
              "       client -gsp://<ip>:<port>  [custom address]\n"
              "       client --replay FILE       [watch a recorded game]\n"
              "\n"
              "Options (only the first argument is read, and the file after --replay):\n"
              "  -gsp://<host>:<port>  connect to the game server at that address and enter the game\n"
              "  --replay FILE         watch a recorded game (a .demo file) instead of joining one\n"
              "  --help, -h            print this text and exit\n"
              "  --version             print the version and build and exit\n"
              "Without an argument the game starts on its server browser. It runs in the folder it is\n"
              "started from, which holds config.ini and the kv6/, wav/, png/ and fonts/ folders.\n",
              stdout);
        fflush(stdout);
        return true;
    }
    if (strcmp(arg, "--version") == 0) {
        log_info("%s (build %s)", window_title, CF_BUILD_ID);
        return true;
    }
    return false;
}

} // namespace

// Stays 0 until the first frame has ended. It is defined outside the unnamed namespace so that
// other files can link to it.
int frame_rate = 0;

int main(int argc, char** argv) {
    log_set_level(LOG_INFO);
    if (argc > 1 && answer_info_argument(argv[1])) return 0;
    options_set_defaults(&options);
    for (const char* dir : {"logs", "cache", "screenshots", "vxl", RECORDER_FOLDER})
        if (!dir_exists(dir)) dir_create(dir);
    open_log_file();
    srand((unsigned)time(nullptr));
    log_info("Game started!");
    config_load();

    // The software rasteriser reads its thread count when the first context is made.
    if (cpu_suggest_raster_threads()) log_info("Software GL raster threads: %s", getenv("LP_NUM_THREADS"));
    glfwSetErrorCallback(window_on_error);
    if (!glfwInit()) {
        log_message(LOG_FATAL, "window.cpp", __LINE__, "GLFW3 init failed");
        exit(1);
    }
    // A window larger than the monitor opens off screen, a negative size stops the window system.
    const GLFWvidmode* screen = glfwGetPrimaryMonitor() ? glfwGetVideoMode(glfwGetPrimaryMonitor()) : nullptr;
    config_clamp_window(&options, screen ? screen->width : 0, screen ? screen->height : 0);
    glfwSetJoystickCallback(window_on_joystick);
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 1);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 1);
    if (options.multisamples > 0) glfwWindowHint(GLFW_SAMPLES, options.multisamples);
    glfwWindowHint(GLFW_COCOA_RETINA_FRAMEBUFFER, GLFW_FALSE);

    main_window = &the_window;
    the_window.impl = glfwCreateWindow(options.xres, options.yres, window_title,
                                       options.fullscreen ? glfwGetPrimaryMonitor() : nullptr, nullptr);
    if (!the_window.impl) {
        log_message(LOG_FATAL, "window.cpp", __LINE__, "Could not open window");
        glfwTerminate();
        exit(1);
    }
    GLFWwindow* w = the_window.impl;
    if (GLFWmonitor* monitor = glfwGetPrimaryMonitor()) {
        if (const GLFWvidmode* mode = glfwGetVideoMode(monitor))
            glfwSetWindowPos(w, (int)((mode->width - options.xres) * 0.5), (int)((mode->height - options.yres) * 0.5));
    }
    glfwShowWindow(w);
    glfwMakeContextCurrent(w);

    glfwSetFramebufferSizeCallback(w, window_on_resize);
    glfwSetCursorPosCallback(w, window_on_cursor);
    glfwSetKeyCallback(w, window_on_key);
    glfwSetMouseButtonCallback(w, window_on_mouse_button);
    glfwSetScrollCallback(w, window_on_scroll);
    glfwSetCharCallback(w, window_on_char);
    if (glfwRawMouseMotionSupported()) glfwSetInputMode(w, GLFW_RAW_MOUSE_MOTION, GLFW_TRUE);

    GLenum glew = glewInit();
    // Without a GLX-loaded context on some drivers GLEW reports "no GLX display" yet works.
    if (glew != GLEW_OK && glew != GLEW_ERROR_NO_GLX_DISPLAY) log_error("Could not load extended OpenGL functions!");
    log_info("Vendor: %s", (const char*)glGetString(GL_VENDOR));
    log_info("Renderer: %s", (const char*)glGetString(GL_RENDERER));
    log_info("Version: %s", (const char*)glGetString(GL_VERSION));
    if (options.multisamples > 0) {
        glEnable(GL_MULTISAMPLE);
        log_info("MSAAx%i on", options.multisamples);
    }
    while (glGetError() != GL_NO_ERROR) {
    }

    gamestate_reset();
    start_modules();
    atexit(shutdown);
    glfwSwapInterval(window_swap_interval(options.vsync));

    signal(SIGTERM, on_stop_signal);
    signal(SIGINT, on_stop_signal);

    if (argc > 2 && strcmp(argv[1], "--replay") == 0) {
        // A file that is no recording is refused on the start screen, with the reason.
        browser_join(argv[2], nullptr);
    } else if (argc > 1) {
        const char* arg = argv[1];
        const char* address = arg[0] ? arg + 1 : arg;
        // The start screen makes the connection over the next frames and shows how it goes.
        if (!browser_connect(address)) {
            log_error("Error: Connection failed (use --help for instructions)");
            exit(1);
        }
    }

    double previous_start = 0;
    for (;;) {
        if (stop_requested) glfwSetWindowShouldClose(w, GLFW_TRUE);
        // On the way out the server is left first; the frames go on (drawn, polled) until the
        // leave is acknowledged or its wait is over, so the window never stops answering.
        if (glfwWindowShouldClose(w)) {
            if (network_connected || network_connecting()) network_disconnect();
            if (!network_leaving()) break;
        }
        float now = (float)glfwGetTime();
        double frame_time = (double)now - previous_start;
        previous_start = (double)(float)glfwGetTime();

        const bool shows_world = hud_current->shows_world;
        MainLoopSteps steps, view_steps;
        if (replay_active()) {
            replay_update(frame_time);
            const double world_time = replay_paused() ? 0.0 : frame_time * (double)replay_speed();
            steps = mainloop_advance(loop_clock, world_time, shows_world);
            view_steps = mainloop_advance(view_clock, frame_time, shows_world);
        } else {
            steps = mainloop_advance(loop_clock, frame_time, shows_world);
            view_steps = steps;
        }
        run_frame_steps(steps, view_steps);
        draw_frame();
        if (sound_enabled) {
            const float position[3] = {camera_position.x, camera_position.y, camera_position.z};
            const float velocity[3] = {camera_velocity.x, camera_velocity.y, camera_velocity.z};
            sound_update(sound_listener_from_camera(position, velocity, camera_rot_x, camera_rot_y));
        }
        network_update();
        practice_poll();

        glfwSwapBuffers(w);
        glfwPollEvents();
        window_poll_gamepad();
        limit_frame(now, hud_current->shows_world);
        frame_rate = frame_time > 0 ? (int)(1.0 / frame_time) : 0;
    }
    return 0;
}
