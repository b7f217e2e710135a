#include "display/test_display.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

double seconds_now() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// Reaps the server when it ended; true when it did (or there is none).
bool server_gone(TestDisplay* display, int* status) {
    if (display->server_pid <= 0) return true;
    pid_t r = waitpid(display->server_pid, status, WNOHANG);
    if (r == display->server_pid || (r < 0 && errno != EINTR)) {
        display->server_pid = -1;
        return true;
    }
    return false;
}

} // namespace

bool test_display_start(TestDisplay* display, double seconds) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        display->error = std::string("pipe: ") + strerror(errno);
        return false;
    }
    const pid_t parent = getpid();
    pid_t pid = fork();
    if (pid < 0) {
        display->error = std::string("fork: ") + strerror(errno);
        close(fds[0]);
        close(fds[1]);
        return false;
    }
    if (pid == 0) {
        // The server ends with the test program, even when that one crashes.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent) _exit(125);
        // The write end as descriptor 3, open across exec; the server's chatter goes nowhere.
        if (dup2(fds[1], 3) < 0) _exit(126);
        int null = open("/dev/null", O_RDWR);
        if (null >= 0) {
            dup2(null, 0);
            dup2(null, 1);
            if (!getenv("CF_TEST_DISPLAY_VERBOSE")) dup2(null, 2);
        }
        execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", "1280x1024x24", "-nolisten", "tcp", "-noreset",
               (char*)nullptr);
        _exit(127);
    }
    close(fds[1]);
    display->server_pid = pid;

    // The server writes its number and a newline once it accepts connections.
    std::string number;
    const double end = seconds_now() + seconds;
    bool done = false;
    while (!done) {
        const double left = end - seconds_now();
        if (left <= 0) {
            display->error = "Xvfb gave no display number within the time allowed";
            break;
        }
        pollfd p{fds[0], POLLIN, 0};
        int r = poll(&p, 1, (int)(left * 1000) + 1);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) continue;
        char buf[32];
        ssize_t n = read(fds[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // The end of the pipe can come a moment before the child is reapable: give it up to
            // two seconds to be gone, so that a failed exec is told apart from a server that died.
            int status = 0;
            display->error = "Xvfb ended before it gave a display number";
            const double reap_end = seconds_now() + 2;
            bool gone = server_gone(display, &status);
            while (!gone && seconds_now() < reap_end) {
                usleep(1000);
                gone = server_gone(display, &status);
            }
            if (gone && WIFEXITED(status) && WEXITSTATUS(status) == 127)
                display->error = "Xvfb could not be started (not installed?)";
            break;
        }
        number.append(buf, (size_t)n);
        done = number.find('\n') != std::string::npos;
    }
    close(fds[0]);
    if (done) {
        number.erase(number.find('\n'));
        done = !number.empty() && number.find_first_not_of("0123456789") == std::string::npos;
        if (!done) display->error = "Xvfb gave no number: '" + number + "'";
    }
    if (!done) {
        test_display_stop(display);
        return false;
    }
    display->name = ":" + number;
    setenv("DISPLAY", display->name.c_str(), 1);
    // Another display's authority file would be offered to this one; it needs none.
    unsetenv("XAUTHORITY");
    return true;
}

void test_display_stop(TestDisplay* display) {
    if (display->server_pid <= 0) return;
    kill(display->server_pid, SIGTERM);
    int status = 0;
    const double end = seconds_now() + 10;
    while (!server_gone(display, &status) && seconds_now() < end) usleep(10 * 1000);
    if (display->server_pid > 0) {
        kill(display->server_pid, SIGKILL);
        waitpid(display->server_pid, &status, 0);
        display->server_pid = -1;
    }
}
