// A private X display for a test program: its own Xvfb, which picks a free display number itself
// and tells it back through a pipe (-displayfd), so that programs started at the same time never
// race for a number and windows of one test never meet the input of another.
#pragma once

#include <string>

struct TestDisplay {
    int server_pid = -1;
    std::string name; // ":N" once the server runs
    std::string error; // why it did not start
};

// Starts Xvfb (1280x1024, 24-bit colour, no TCP) and waits at most `seconds` for its display
// number. On success DISPLAY is set to it for this process and everything it starts.
bool test_display_start(TestDisplay* display, double seconds = 20);
// Ends the server (SIGTERM, then SIGKILL when it does not go) and reaps it.
void test_display_stop(TestDisplay* display);
