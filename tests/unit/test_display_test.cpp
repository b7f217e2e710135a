// The private X displays of the window-opening test programs: each start gets a server of its own
// on a number nobody else holds, DISPLAY names it for what the program starts, and a stop leaves no
// server behind; without the server program the start fails with that reason.
#include "display/test_display.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/wait.h>

namespace {

// Exit status of a shell command line run with this process's environment.
int shell(const std::string& line) {
    const int status = system(line.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The environment variable put back as it was at the end of a test.
struct SavedEnv {
    std::string name, value;
    bool had;
    explicit SavedEnv(const char* n) : name(n), had(getenv(n) != nullptr) {
        if (had) value = getenv(n);
    }
    ~SavedEnv() {
        if (had)
            setenv(name.c_str(), value.c_str(), 1);
        else
            unsetenv(name.c_str());
    }
};

TEST(TestDisplay, TwoServersTakeTwoNumbersAndAnswerUntilStopped) {
    SavedEnv display("DISPLAY");
    TestDisplay a, b;
    ASSERT_TRUE(test_display_start(&a)) << a.error;
    ASSERT_TRUE(test_display_start(&b)) << b.error;
    EXPECT_NE(a.name, b.name);
    // DISPLAY names the one started last; each answers a client of its own.
    EXPECT_EQ(std::string(getenv("DISPLAY")), b.name);
    for (const TestDisplay* d : {&a, &b})
        EXPECT_EQ(shell("xdpyinfo -display " + d->name + " >/dev/null 2>&1"), 0) << d->name << " does not answer";

    const int pid_a = a.server_pid;
    test_display_stop(&a);
    EXPECT_EQ(a.server_pid, -1);
    // Reaped: no such process is left, not even a zombie.
    EXPECT_EQ(kill(pid_a, 0), -1);
    EXPECT_EQ(errno, ESRCH);
    EXPECT_NE(shell("xdpyinfo -display " + a.name + " >/dev/null 2>&1"), 0) << a.name << " still answers";
    EXPECT_EQ(shell("xdpyinfo -display " + b.name + " >/dev/null 2>&1"), 0) << "stopping one ended the other";
    test_display_stop(&b);
    test_display_stop(&b); // a second stop does nothing
    EXPECT_EQ(b.server_pid, -1);
}

TEST(TestDisplay, WithoutTheServerProgramTheStartFailsWithTheReason) {
    SavedEnv display("DISPLAY");
    SavedEnv path("PATH");
    setenv("DISPLAY", ":4242", 1);
    setenv("PATH", "/nonexistent", 1);
    TestDisplay d;
    EXPECT_FALSE(test_display_start(&d, 5));
    EXPECT_EQ(d.error, "Xvfb could not be started (not installed?)");
    EXPECT_EQ(d.server_pid, -1);
    EXPECT_STREQ(getenv("DISPLAY"), ":4242") << "a failed start changed DISPLAY";
}

} // namespace
