// Helpers for tests that run the real programs: temporary game folders, child processes with
// bounded waits, xdotool input and screenshots read back through the program's own F5 key.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace e2e {

// A fresh folder under /tmp with a copy of the assembled game folder (program, config.ini,
// assets, fonts, demo map). Removed by the destructor unless COBBLEFORT_KEEP_E2E is set.
struct GameDir {
    std::string path;
    GameDir();
    ~GameDir();
    std::string file(const std::string& relative) const { return path + "/" + relative; }
};

// Sets key = value in section "client" of the folder's config.ini (replacing an earlier line).
void set_client_option(const GameDir& dir, const std::string& key, const std::string& value);

struct Process {
    int pid = -1;
    std::string out_path, err_path;
    int exit_status = -1; // set once the process ended; 128 + signal when killed
};

// Starts program with args in dir; stdout and stderr go to files in dir. extra_env entries are
// "NAME=value" strings added to the environment.
Process spawn(const std::string& dir, const std::string& program, const std::vector<std::string>& args,
              const std::vector<std::string>& extra_env = {});
// Waits at most seconds for the process to end; true when it ended.
bool wait_exit(Process& p, double seconds);
// Asks the process to end (SIGTERM), waits, and kills it when it does not end in time.
void stop(Process& p, double seconds = 10);
bool running(Process& p);

std::string read_file(const std::string& path);
bool file_exists(const std::string& path);
std::vector<std::string> list_dir(const std::string& path);

// Runs a shell command line and returns its standard output (bounded by `timeout`).
std::string run(const std::string& command, int* status = nullptr, int timeout_seconds = 20);

// Waits (bounded) for a visible window whose title contains name; returns its X id or "".
std::string wait_window(const std::string& name, double seconds);
// Polls until pred() holds or seconds pass.
bool wait_until(double seconds, bool (*pred)(void*), void* arg);

// Sends a key (an X keysym name such as "F5" or "Return") to the window.
void key(const std::string& window, const std::string& keysym);
void key_down(const std::string& window, const std::string& keysym);
void key_up(const std::string& window, const std::string& keysym);
void type(const std::string& window, const std::string& text);
void click(const std::string& window, int x, int y, int button = 1);

// Presses F5 and waits (bounded) for a new PNG in dir/screenshots; returns its path or "".
std::string screenshot(const GameDir& dir, const std::string& window, double seconds = 15);

struct Image {
    unsigned width = 0, height = 0;
    std::vector<unsigned char> rgba;
    const unsigned char* at(unsigned x, unsigned y) const { return &rgba[(y * width + x) * 4]; }
};
bool load_png(const std::string& path, Image* out);

// The start screen: its selected "Servers" tab is yellow in the top rows.
bool shows_start_screen(const Image& img);
// The reason dialog of the start screen (800 x 600): a window centred horizontally, its top at 250,
// at least 300 wide and 100 tall, with a dark title bar, the kit's window grey below it and light
// text in both.
struct DialogPixels {
    long title = 0, body = 0, text = 0;
};
DialogPixels dialog_pixels(const Image& img);
bool shows_dialog(const Image& img);

// The steady clock in seconds, and a sleep of that many seconds.
double now_seconds();
void sleep_seconds(double seconds);
// What the program logged: its standard error, then every file in the folder's logs/.
std::string program_log(const GameDir& dir, const Process& p);
// Waits (bounded) until the program's log holds text; false when it did not in time.
bool wait_log(const GameDir& dir, const Process& p, const std::string& text, double seconds);
// Waits (bounded) for a visible window of the process; returns its X id or "".
std::string wait_own_window(const Process& p, double seconds);

} // namespace e2e
