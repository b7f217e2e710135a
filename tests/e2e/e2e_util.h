// Helpers for tests that run the real programs: temporary game folders, child processes with
// bounded waits, xdotool input and screenshots read back through the program's own F5 key.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace e2e {

// A fresh folder under /tmp with a copy of the assembled game folder (program, config.ini,
// assets, fonts, demo map), whose LAN query goes to 127.0.0.2, where no test server listens.
// Removed by the destructor unless COBBLEFORT_KEEP_E2E is set.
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

// The screenshot key (F5) and the new PNG it writes to dir/screenshots, waited for (bounded); its
// path, or "" when none came. Two shots in one second get names of their own ("-2", ...), so shots
// may follow one another at once. First a frame_sync, so that the shot shows a frame drawn after
// the program handled everything sent to its window before the call.
// COBBLEFORT_E2E_SHOTS names a folder that keeps a copy of every shot for looking at. Each shot also
// leaves its "Saved screenshot as ..." line in the game's chat (red, lower left), as a player's would.
std::string screenshot(const GameDir& dir, const std::string& window, double seconds = 15);
// The same without the frame_sync: the frame drawn last when the key arrives, for a sequence that
// cannot wait (a body in its fall).
std::string screenshot_now(const GameDir& dir, const std::string& window, double seconds = 15);

struct Image;
// screenshot() and screenshot_now(), decoded: an image of width 0 when none came.
Image shot(const GameDir& dir, const std::string& window, double seconds = 15);
Image shot_now(const GameDir& dir, const std::string& window, double seconds = 15);
// Takes shots (bounded by `seconds`) until one satisfies `done`; returns the last one taken, which is
// the one that satisfied it unless the time ran out. For what the program shows some time after the
// input or message that causes it: a tool raised, a body fallen to the ground, a bar gone.
Image shot_until(const GameDir& dir, const std::string& window, const std::function<bool(const Image&)>& done,
                 double seconds = 20);
// Takes shots (bounded) until three in a row show the same picture (fewer than one pixel in 500
// changed from one to the next): the view has come to rest, a fall ended, the chunks around
// meshed. The last shot, or one of width 0 when the picture never stood still in time.
Image wait_still(const GameDir& dir, const std::string& window, double seconds = 30);
// Pixels whose colour differs between the two images by more than 24 (the channels summed).
long changed_pixels(const Image& a, const Image& b);
// Waits until the program has handled everything sent to its window so far: it takes its window's
// events in order, so once the shot of a screenshot key sent now is on disk, the earlier input was
// handled, and the next input it gets comes after a frame drawn with that. The shot is removed
// again. Not for a moment when the key would be taken as input (a key binding waiting for its key).
bool frame_sync(const GameDir& dir, const std::string& window, double seconds = 15);

// Presses the map key (F9) and waits (bounded) until the program reports the map saved; the saved
// file's path, whole on disk by then, or "" when no save was reported.
std::string save_map(const GameDir& dir, const Process& p, const std::string& window, double seconds = 30);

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
// Prints the last 6000 bytes of that log to standard error, for a failed test's record.
void print_log_tail(const GameDir& dir, const Process& p);
// Waits (bounded) until the file holds text; false when it did not in time.
bool wait_text(const std::string& path, const std::string& text, double seconds);
// Waits (bounded) until the program's log holds text; false when it did not in time.
bool wait_log(const GameDir& dir, const Process& p, const std::string& text, double seconds);
// Waits (bounded) for a visible window of the process; returns its X id or "".
std::string wait_own_window(const Process& p, double seconds);

} // namespace e2e
