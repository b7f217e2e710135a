// The Practice tab through real X input at 800 x 600: two clicks (the tab, then Start) start a
// match against bots on a server the program runs itself, the scoreboard lists the bots, and
// leaving the game stops the server; a map file in maps/ that is no map is refused on the screen
// with its reason.
#include "e2e_util.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

using namespace e2e;

namespace {

const std::vector<std::string> program_env = {"ASAN_OPTIONS=detect_leaks=0"};

// Where the practice screen's widgets are at 800 x 600.
constexpr int PRACTICE_TAB_X = 465, TAB_Y = 14;
constexpr int START_X = 170, START_Y = 158;
constexpr int FIRST_FILE_X = 320, FILES_Y = 62;

// Pixels in the box (image rows from the top) that pass the test.
template <typename Test>
long count_pixels(const Image& img, int x0, int y0, int x1, int y1, Test test) {
    long n = 0;
    for (int y = y0; y < y1 && y < (int)img.height; y++)
        for (int x = x0; x < x1 && x < (int)img.width; x++)
            n += test(img.at((unsigned)x, (unsigned)y));
    return n;
}

bool yellow(const unsigned char* p) {
    return p[0] > 200 && p[1] > 200 && p[2] < 80;
}
// The scoreboard's names: white for the living, grey for the dead (the world behind is neither).
bool name_text(const unsigned char* p) {
    return p[0] >= 110 && std::abs(p[0] - p[1]) < 10 && std::abs(p[1] - p[2]) < 10;
}
bool red_text(const unsigned char* p) {
    return p[0] > 200 && p[1] < 140 && p[2] < 140;
}

// Opens the Practice tab of a freshly started program and checks that it is shown: its tab in
// yellow at the right end of the tab row.
void open_practice(const GameDir& dir, const std::string& win) {
    click(win, PRACTICE_TAB_X, TAB_Y);
    const Image img = shot(dir, win);
    ASSERT_EQ(img.width, 800u) << "no screenshot";
    EXPECT_GT(count_pixels(img, PRACTICE_TAB_X - 40, 4, PRACTICE_TAB_X + 40, 24, yellow), 20)
        << "the Practice tab is selected";
    EXPECT_LT(count_pixels(img, 100, 4, 200, 24, yellow), 5) << "the Servers tab is not";
}

struct Program {
    GameDir dir;
    Process p;
    std::string win;
    ~Program() {
        stop(p);
        if (::testing::Test::HasFailure()) {
            const std::string log = program_log(dir, p);
            fprintf(stderr, "---- program log (tail)\n%s\n",
                    log.size() > 6000 ? log.substr(log.size() - 6000).c_str() : log.c_str());
        }
    }
};

} // namespace

TEST(PracticeE2e, TabAndStartPlayAMatchWhoseScoreboardListsTheBotsAndLeavingEndsIt) {
    Program g;
    g.p = spawn(g.dir.path, g.dir.file("cobblefort"), {}, program_env);
    g.win = wait_own_window(g.p, 60);
    ASSERT_FALSE(g.win.empty()) << "no window";
    open_practice(g.dir, g.win);
    if (HasFatalFailure()) return;
    click(g.win, START_X, START_Y);

    // The defaults: the demo map, four bots a team.
    ASSERT_TRUE(wait_log(g.dir, g.p, "Practice server: map demo, 4 bots a team, normal", 30)) << "not started";
    ASSERT_TRUE(wait_log(g.dir, g.p, " successful", 60)) << "not joined";
    for (const char* line : {"Bot1 joined the Blue team", "Bot8 joined the Green team"})
        ASSERT_TRUE(wait_log(g.dir, g.p, line, 30)) << line;

    // A team and a weapon, then the scoreboard on Tab: rows of names under both teams' scores.
    key(g.win, "1");
    key(g.win, "1");
    key_down(g.win, "Tab");
    const Image board = shot(g.dir, g.win);
    ASSERT_EQ(board.width, 800u) << "no screenshot";
    key_up(g.win, "Tab");
    const long blue_rows = count_pixels(board, 150, 170, 300, 260, name_text);
    const long green_rows = count_pixels(board, 550, 170, 700, 260, name_text);
    EXPECT_GT(blue_rows, 100) << "the Blue team's bots";
    EXPECT_GT(green_rows, 100) << "the Green team's bots";

    // Leaving the game ends the server the program ran.
    key(g.win, "Escape");
    key(g.win, "y");
    EXPECT_TRUE(wait_log(g.dir, g.p, "Practice server stopped", 30));
}

TEST(PracticeE2e, AMapFileThatIsNoMapIsRefusedWithTheReason) {
    Program g;
    {
        FILE* f = fopen(g.dir.file("maps/broken.vxl").c_str(), "wb");
        ASSERT_NE(f, nullptr);
        fputs("this is not a map", f);
        fclose(f);
    }
    g.p = spawn(g.dir.path, g.dir.file("cobblefort"), {}, program_env);
    g.win = wait_own_window(g.p, 60);
    ASSERT_FALSE(g.win.empty()) << "no window";
    open_practice(g.dir, g.win);
    if (HasFatalFailure()) return;
    click(g.win, FIRST_FILE_X, FILES_Y);
    const Image chosen = shot(g.dir, g.win);
    ASSERT_EQ(chosen.width, 800u) << "no screenshot";
    EXPECT_GT(count_pixels(chosen, FIRST_FILE_X - 60, FILES_Y - 8, FIRST_FILE_X + 60, FILES_Y + 8, yellow), 20)
        << "broken.vxl is the chosen map";
    click(g.win, START_X, START_Y);
    ASSERT_TRUE(wait_log(g.dir, g.p, "Practice not started: maps/broken.vxl is no 512 x 512 x 64 map", 30));
    // The reason stands in red under Start, and the screen stays.
    const Image img = shot(g.dir, g.win);
    ASSERT_EQ(img.width, 800u) << "no screenshot";
    EXPECT_GT(count_pixels(img, 100, 170, 700, 220, red_text), 50) << "the reason on the screen";
    EXPECT_GT(count_pixels(img, PRACTICE_TAB_X - 40, 4, PRACTICE_TAB_X + 40, 24, yellow), 20);
    EXPECT_EQ(program_log(g.dir, g.p).find("Practice server on"), std::string::npos) << "nothing was started";
}
