// The real program with a damaged or missing config.ini: it starts, shows a window that fits the
// screen and says in its log what it did about the file.
#include "e2e_util.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

using namespace e2e;

namespace {
// An AddressSanitizer build ends with a nonzero status when it finds leaks at exit, and the
// missing-file test requires status 0, so leak detection is off.
const std::vector<std::string> program_env = {"ASAN_OPTIONS=detect_leaks=0"};
constexpr int screen_width = 1280, screen_height = 1024; // the virtual display of scripts/test

std::string program(const GameDir& dir) {
    return dir.file("cobblefort");
}

// The game folder's config.ini with the given keys of [client] set to new values.
void set_client_values(const GameDir& dir, const std::vector<std::pair<std::string, std::string>>& values) {
    std::string text = read_file(dir.file("config.ini"));
    for (const auto& [key, value] : values) {
        // The newline in front and the space behind make this match a whole key at the start of a
        // line, not the tail or the beginning of a longer name.
        size_t at = text.find("\n" + key + " ");
        // A key that isn't found returns before the file is opened for writing, so config.ini
        // stays as it was.
        ASSERT_NE(at, std::string::npos) << key;
        // The match begins with a newline, so the search for the line's end starts one character
        // later; from `at` itself it would find that same newline and the old value would stay
        // behind the new one.
        size_t end = text.find('\n', at + 1);
        // The newline that ends the line is kept. A carriage return before it goes with the old
        // value.
        text.replace(at, end - at, "\n" + key + " = " + value);
    }
    FILE* f = fopen(dir.file("config.ini").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
}

// With no log file or more than one the result is empty, so the tests' searches for expected
// messages fail instead of reading an arbitrary log.
std::string log_text(const GameDir& dir) {
    std::vector<std::string> logs = list_dir(dir.file("logs"));
    return logs.size() == 1 ? read_file(dir.file("logs/" + logs[0])) : std::string();
}

// A value that cannot be read from xdotool's output stays -1, which no size or position check in
// these tests accepts.
struct Geometry {
    int x = -1, y = -1, width = -1, height = -1;
};

// Picks the numbers out of xdotool's text: "Geometry: 800x600" gives width 800 and height 600.
// Each label is searched for by itself, so one missing part leaves the other intact.
Geometry window_geometry(const std::string& window) {
    Geometry g;
    std::string out = run("xdotool getwindowgeometry " + window);
    size_t at = out.find("Position: ");
    if (at != std::string::npos) sscanf(out.c_str() + at, "Position: %d,%d", &g.x, &g.y);
    at = out.find("Geometry: ");
    if (at != std::string::npos) sscanf(out.c_str() + at, "Geometry: %dx%d", &g.width, &g.height);
    return g;
}
} // namespace

TEST(ProgramConfig, OutOfRangeValuesStartAWindowOnTheScreen) {
    GameDir dir;
    // One value lies above its range, one below, one is too large for a double and one is a plain
    // number past its limit. Each should end at the nearest bound: 100000 becomes 1280 and -5
    // becomes 480.
    set_client_values(
        dir, {{"xres", "100000"}, {"yres", "-5"}, {"mouse_sensitivity", "1e9999"}, {"camera_fov", "5000"}});
    Process p = spawn(dir.path, program(dir), {}, program_env);
    std::string win = wait_window("Cobblefort v" CF_VERSION, 60);
    ASSERT_FALSE(win.empty()) << read_file(p.err_path);

    Geometry g = window_geometry(win);
    EXPECT_EQ(g.width, screen_width);
    EXPECT_EQ(g.height, 480);
    // With a width of 1280 on a 1280 pixel screen, the checks on x leave only x = 0; a height of
    // 480 lets y be 0 to 544.
    EXPECT_GE(g.x, 0);
    EXPECT_GE(g.y, 0);
    EXPECT_LE(g.x + g.width, screen_width);
    EXPECT_LE(g.y + g.height, screen_height);

    // What the program draws has the size it settled on.
    std::string shot = screenshot(dir, win);
    ASSERT_FALSE(shot.empty()) << read_file(p.err_path);
    Image img;
    ASSERT_TRUE(load_png(shot, &img));
    EXPECT_EQ(img.width, (unsigned)screen_width);
    EXPECT_EQ(img.height, 480u);

    // This has to come before stop, which ends the process; the log is read after it.
    EXPECT_TRUE(running(p)) << read_file(p.err_path);
    stop(p);
    std::string log = log_text(dir);
    // The messages must quote the text as it stood in the file, such as 1e9999, and not a parsed
    // number. The upper limits for xres and yres are the size of the virtual display.
    for (const char* line : {"WARN  config.cpp", "config.ini: xres = 100000 is outside 640..1280, using 1280",
                             "config.ini: yres = -5 is outside 480..1024, using 480",
                             "config.ini: mouse_sensitivity = 1e9999 is outside 0..100, using 100",
                             "config.ini: camera_fov = 5000 is outside 70..100, using 100"})
        EXPECT_NE(log.find(line), std::string::npos) << line << " missing from the log file:\n" << log;
}

TEST(ProgramConfig, MissingFileIsWrittenAndTheProgramStarts) {
    GameDir dir;
    // A result of 0 also proves that the folder had a config.ini, so the file checked at the end
    // can only have been written during the run.
    ASSERT_EQ(remove(dir.file("config.ini").c_str()), 0);
    Process p = spawn(dir.path, program(dir), {}, program_env);
    std::string win = wait_window("Cobblefort v" CF_VERSION, 60);
    ASSERT_FALSE(win.empty()) << read_file(p.err_path);
    Geometry g = window_geometry(win);
    // 800 x 600 is the default size; the written file must name the same xres.
    EXPECT_EQ(g.width, 800);
    EXPECT_EQ(g.height, 600);
    // A screenshot shows the main loop is running before the program is asked to end.
    EXPECT_FALSE(screenshot(dir, win).empty()) << read_file(p.err_path);
    stop(p);
    EXPECT_EQ(p.exit_status, 0) << read_file(p.err_path);

    std::string log = log_text(dir);
    EXPECT_NE(log.find("INFO  config.cpp"), std::string::npos) << log;
    EXPECT_NE(log.find("config.ini not found, writing it with the default settings"), std::string::npos)
        << log;
    EXPECT_EQ(log.find("FATAL"), std::string::npos) << log;
    std::string written = read_file(dir.file("config.ini"));
    // These compare the exact layout: equals signs in one column, six decimals for a fraction and
    // \r\n line ends.
    EXPECT_NE(written.find("xres                           = 800\r\n"), std::string::npos) << written;
    EXPECT_NE(written.find("mouse_sensitivity              = 5.000000\r\n"), std::string::npos) << written;
    EXPECT_NE(written.find("jump                           = 32\r\n"), std::string::npos) << written;
}
