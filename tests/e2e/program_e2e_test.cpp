// The real program in a temporary game folder: command line, start screen, screenshot and map keys.
#include "e2e_util.h"
#include "voxelmap/voxelmap.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

using namespace e2e;

namespace {
// Passed to each spawn in this file. In an AddressSanitizer build, leaks found at exit would turn
// a status of 0 into a failure, and these tests compare the exit status.
const std::vector<std::string> program_env = {"ASAN_OPTIONS=detect_leaks=0"};

std::string program(const GameDir& dir) { return dir.file("cobblefort"); }

// Counts occurrences rather than lines: the search resumes one character after each hit, so a line
// holding the needle twice adds two. Callers pass text that a line is expected to hold once.
int count_lines_with(const std::string& text, const std::string& needle) {
    int n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) n++;
    return n;
}
} // namespace

TEST(ProgramCommandLine, HelpPrintsItsUsageAsPlainTextAndExitsZero) {
    GameDir dir;
    Process p = spawn(dir.path, program(dir), {"--help"}, program_env);
    // The output files and exit_status are read only after the process has ended, so a program
    // that hangs stops the test here.
    ASSERT_TRUE(wait_exit(p, 60)) << "the program did not end";
    const std::string out = read_file(p.out_path), err = read_file(p.err_path);
    EXPECT_EQ(p.exit_status, 0) << err;
    // The usage lines start the text, whole lines without time or level; every option follows.
    EXPECT_EQ(out.rfind("Usage: client                     [server browser]\n"
                        "       client -gsp://<ip>:<port>  [custom address]\n",
                        0),
              0u)
        << out;
    for (const char* option : {"\n  -gsp://", "\n  --replay ", "\n  --help, -h ", "\n  --version "})
        EXPECT_NE(out.find(option), std::string::npos) << option << "\n" << out;
    EXPECT_EQ(out.find("INFO"), std::string::npos) << out;
    EXPECT_EQ(err.find("Usage"), std::string::npos) << "not as log lines\n" << err;
}

// Asked from a console without X: the answer comes before any window, and start-up never runs.
TEST(ProgramCommandLine, HelpAndVersionAnswerWithoutADisplay) {
    const std::string usage1 = "Usage: client                     [server browser]\n";
    const std::string usage2 = "       client -gsp://<ip>:<port>  [custom address]\n";
    // Stops after "(build ", so the build text that follows is free to vary.
    const std::string version = "Cobblefort v" CF_VERSION " (build ";
    struct Case {
        const char* arg;
        bool usage, version;
    } cases[] = {{"--help", true, false}, {"-h", true, false}, {"--version", false, true}};
    for (const Case& c : cases) {
        // A new folder for each argument, so the check for a screenshots folder below speaks of
        // this run alone.
        GameDir dir;
        std::vector<std::string> env = program_env;
        // Both variables are emptied in a copy of program_env, so neither X11 nor Wayland offers a
        // display even when the tests run inside a desktop session.
        env.push_back("DISPLAY=");
        env.push_back("WAYLAND_DISPLAY=");
        Process p = spawn(dir.path, program(dir), {c.arg}, env);
        ASSERT_TRUE(wait_exit(p, 60)) << c.arg << ": the program did not end";
        std::string err = read_file(p.err_path), out = read_file(p.out_path);
        EXPECT_EQ(p.exit_status, 0) << c.arg << "\n" << err;
        // Exact counts catch a missing text, a repeated one and one printed for the wrong
        // argument: "--version" must give 0 usage lines. Usage is looked for in standard output,
        // the version in the error stream.
        EXPECT_EQ(count_lines_with(out, usage1), c.usage ? 1 : 0) << c.arg << "\n" << out;
        EXPECT_EQ(count_lines_with(out, usage2), c.usage ? 1 : 0) << c.arg << "\n" << out;
        EXPECT_EQ(count_lines_with(err, version), c.version ? 1 : 0) << c.arg << "\n" << err;
        EXPECT_EQ(err.find("Game started!"), std::string::npos) << c.arg << ": start-up ran\n" << err;
        EXPECT_FALSE(file_exists(dir.file("screenshots"))) << c.arg << ": the game folder was touched";
    }
}

TEST(ProgramCommandLine, AddressWithoutTheDashFailsWithStatusOne) {
    GameDir dir;
    Process p = spawn(dir.path, program(dir), {"gsp://127.0.0.1:1"}, program_env);
    ASSERT_TRUE(wait_exit(p, 60));
    EXPECT_EQ(p.exit_status, 1) << read_file(p.err_path);
    EXPECT_NE(read_file(p.err_path).find("Error: Connection failed (use --help for instructions)"),
              std::string::npos);
}

TEST(ProgramStartScreen, ScreenshotShowsTheMenuAndMapSaveWritesADecodableMap) {
    GameDir dir;
    Process p = spawn(dir.path, program(dir), {}, program_env);
    std::string win = wait_window("Cobblefort v" CF_VERSION, 60);
    ASSERT_FALSE(win.empty()) << read_file(p.err_path);

    std::string shot = screenshot(dir, win);
    ASSERT_FALSE(shot.empty()) << "F5 wrote no screenshot\n" << read_file(p.err_path);
    Image img;
    ASSERT_TRUE(load_png(shot, &img));
    EXPECT_EQ(img.width, 800u);
    EXPECT_EQ(img.height, 600u);
    // The tiled background fills the sides; the tab row sits at the top of the central window.
    long lit = 0, yellow = 0, translucent = 0;
    // One pass tallies three things. A pixel is lit when its channels sum to more than 60, so (20,
    // 20, 20) is not and (21, 20, 20) is. Yellow counts only in rows 0 to 39, where the tabs are.
    for (unsigned y = 0; y < img.height; y++) {
        for (unsigned x = 0; x < img.width; x++) {
            const unsigned char* px = img.at(x, y);
            if (px[3] != 255) translucent++;
            if (px[0] + px[1] + px[2] > 60) lit++;
            if (y < 40 && px[0] > 200 && px[1] > 200 && px[2] < 80) yellow++;
        }
    }
    EXPECT_EQ(translucent, 0) << "screenshots are opaque";
    // At 800 x 600 more than 240000 of the 480000 pixels must be lit.
    EXPECT_GT(lit, (long)img.width * img.height / 2) << "the menu background is missing";
    EXPECT_GT(yellow, 10) << "the selected \"Servers\" tab is not drawn in yellow";

    const std::string saved = save_map(dir, p, win);
    ASSERT_FALSE(saved.empty()) << "F9 wrote no map";
    EXPECT_EQ(saved.substr(saved.size() - 4), ".vxl");
    std::string bytes = read_file(saved);
    VoxelMap map{};
    // The saved file has to decode as a full map, with 1 as the success result. An EXPECT lets the
    // test go on to free the map and stop the program after a failure.
    EXPECT_EQ(voxelmap_create(&map, 512, 512, 64, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), 1);
    voxelmap_free(&map);

    // exit_status is compared only after stop, and the error stream is read again to include
    // everything up to the end.
    stop(p);
    EXPECT_EQ(p.exit_status, 0) << "the program should end cleanly when asked to";
    std::string err = read_file(p.err_path);
    EXPECT_NE(err.find("Saved screenshot as screenshots/"), std::string::npos);
    EXPECT_NE(err.find("Saved map as vxl/"), std::string::npos);

    std::vector<std::string> logs = list_dir(dir.file("logs"));
    // One run in a new folder leaves one log. This must be an ASSERT because logs[0] is used next.
    ASSERT_EQ(logs.size(), 1u);
    std::string log = read_file(dir.file("logs/" + logs[0]));
    for (const char* line : {"INFO  main.cpp", "Game started!", "Vendor: ", "Renderer: ", "Version: "})
        EXPECT_NE(log.find(line), std::string::npos) << line << " missing from the log file:\n" << log;
}

// screenshots/ and vxl/ are plain files here, so nothing can be written below them, whoever runs
// the program (a read-only folder stops no one running as root).
TEST(ProgramStartScreen, ScreenshotAndMapKeysInAnUnwritableFolderReportTheFailure) {
    GameDir dir;
    for (const char* blocker : {"screenshots", "vxl"}) {
        // Whatever already has this name is removed first, since fopen could not replace a folder
        // with a file. This has to be done before the program starts.
        run("rm -rf '" + dir.file(blocker) + "'");
        FILE* f = fopen(dir.file(blocker).c_str(), "w");
        ASSERT_NE(f, nullptr);
        fclose(f);
    }
    Process p = spawn(dir.path, program(dir), {}, program_env);
    std::string win = wait_window("Cobblefort v" CF_VERSION, 60);
    ASSERT_FALSE(win.empty()) << read_file(p.err_path);
    key(win, "F5");
    key(win, "F9");
    bool both = false;
    // Up to 150 rounds with a pause of 0.1 s, so at least 15 s before giving up. Both messages
    // must be present in the same reading, and their order does not matter.
    for (int i = 0; i < 150 && !both; i++) {
        std::string err = read_file(p.err_path);
        both = err.find("Could not save screenshot as screenshots/") != std::string::npos &&
               err.find("Could not save map as vxl/") != std::string::npos;
        if (!both) run("sleep 0.1");
    }
    // Stopped before the counts below, so the error stream no longer grows while they are taken.
    stop(p);
    std::string err = read_file(p.err_path);
    EXPECT_TRUE(both) << "the failures were not reported\n" << err;
    EXPECT_EQ(err.find("Saved screenshot as"), std::string::npos) << err;
    EXPECT_EQ(err.find("Saved map as"), std::string::npos) << err;
    EXPECT_EQ(count_lines_with(err, "ERROR"), 2) << err;
    // Each failure is logged with its reason and shown in the start screen's dialog.
    EXPECT_EQ(count_lines_with(err, ": Not a directory\n"), 4) << "the reason is missing\n" << err;
    EXPECT_EQ(count_lines_with(err, "Saving failed - Reason: Could not save"), 2) << err;
}

// Fullscreen has no window frame to close: Escape asks whether to quit, and the Quit button in
// the address row leaves the program as closing the window does, with status 0.
TEST(ProgramStartScreen, EscapeAsksToQuitAndTheQuitButtonEndsWithStatusZero) {
    GameDir dir;
    Process p = spawn(dir.path, program(dir), {}, program_env);
    std::string win = wait_window("Cobblefort v0.1.5", 60);
    ASSERT_FALSE(win.empty()) << read_file(p.err_path);
    Image img;
    key(win, "Escape");
    // The screenshot key goes to the same window after Escape, so the picture shows the screen
    // after Escape was handled.
    std::string shot = screenshot(dir, win);
    ASSERT_TRUE(load_png(shot, &img)) << shot;
    EXPECT_TRUE(shows_dialog(img)) << "Escape shows the question";
    key(win, "Escape");
    shot = screenshot(dir, win);
    ASSERT_TRUE(load_png(shot, &img)) << shot;
    EXPECT_FALSE(shows_dialog(img)) << "a second Escape takes it back";
    // Shows that the second Escape cancelled the question instead of confirming it, before the
    // button is tried.
    EXPECT_TRUE(running(p));
    // A fixed position in the 800 x 600 start screen, so moving the button means changing it here.
    click(win, 662, 38); // "Quit", right of Refresh under the tabs
    // Waits instead of calling stop, which would end the program itself and hide a button that
    // does nothing.
    ASSERT_TRUE(wait_exit(p, 30)) << "the Quit button did not end the program\n" << read_file(p.err_path);
    EXPECT_EQ(p.exit_status, 0) << read_file(p.err_path);
}
