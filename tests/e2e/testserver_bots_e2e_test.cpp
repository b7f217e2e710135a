// The test server's program with playing bots: their skill and seed options are checked (a bad value
// is named, with the usage, and exit status 2), and good ones start a server that says how many bots
// play and ends cleanly on SIGTERM.
#include "e2e_util.h"

#include <gtest/gtest.h>

#include <string>

using namespace e2e;

namespace {

const std::string SERVER = std::string(CF_BIN_DIR) + "/cobblefort-testserver";
const std::vector<std::string> program_env = {"ASAN_OPTIONS=detect_leaks=0"};

TEST(TestServerBotsE2e, BadSkillsAndSeedsAreNamedAndRefusedWithStatusTwo) {
    GameDir dir;
    const std::string map = dir.file("maps/demo.vxl");
    struct Case {
        std::string arguments, message;
    };
    const Case cases[] = {
        {"--bot-skill insane", "no bot skill 'insane' (one of easy|normal|hard)"},
        {"--bot-skill", "--bot-skill needs a value"},
        {"--bot-skill Hard", "no bot skill 'Hard'"},
        {"--seed -3", "--seed takes a whole number from 0 to 2147483647, not '-3'"},
        {"--seed 12x", "not '12x'"},
        {"--seed 99999999999", "not '99999999999'"},
    };
    for (const Case& c : cases) {
        int status = -1;
        const std::string out =
            run("ASAN_OPTIONS=detect_leaks=0 " + SERVER + " --map " + map + " --bots 2 " + c.arguments + " 2>&1",
                &status);
        EXPECT_EQ(status, 2) << c.arguments << ": " << out;
        EXPECT_NE(out.find(c.message), std::string::npos) << c.arguments << ": " << out;
        EXPECT_NE(out.find("usage: cobblefort-testserver"), std::string::npos) << c.arguments;
    }
}

TEST(TestServerBotsE2e, GoodSkillAndSeedStartPlayingBotsThatEndWithTheServer) {
    GameDir dir;
    Process p = spawn(dir.path, SERVER,
                      {"--map", dir.file("maps/demo.vxl"), "--port", "0", "--bots", "4", "--bot-skill", "hard",
                       "--seed", "7"},
                      program_env);
    EXPECT_TRUE(wait_text(p.out_path, "4 bots, player ids 32 to 35", 30)) << read_file(p.err_path);
    stop(p);
    EXPECT_EQ(p.exit_status, 0) << read_file(p.err_path);
    EXPECT_NE(read_file(p.out_path).find("stopping"), std::string::npos);
}

} // namespace
