#include "base/log.h"

#include <atomic>
#include <cstdarg>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <unistd.h>

namespace {

struct LevelInfo {
    const char* word;
    const char* colour; // stands in for the console text attribute of the level
};

constexpr LevelInfo level_info[] = {
    {"TRACE", "\x1b[92m"}, // bright green
    {"DEBUG", "\x1b[96m"}, // bright cyan
    {"INFO", "\x1b[92m"},  // bright green
    {"WARN", "\x1b[33m"},  // dark yellow
    {"ERROR", "\x1b[91m"}, // bright red
    {"FATAL", "\x1b[91m"}, // bright red
};

constexpr const char* colour_normal = "\x1b[0m";  // attribute 7, and the remembered attribute
constexpr const char* colour_grey = "\x1b[90m";   // attribute 8

std::atomic<int> minimum_level{LOG_INFO};
std::mutex log_lock;
FILE* log_file = nullptr;
FILE* log_console = nullptr; // standard error unless a test redirects it

bool console_has_colours(FILE* console) {
    // Attributes only mean something on a terminal; a redirected console gets plain text.
    return getenv("COBBLEFORT_COLOR") != nullptr || isatty(fileno(console));
}

} // namespace

void log_set_level(int level) { minimum_level.store(level, std::memory_order_relaxed); }
int log_get_level() { return minimum_level.load(std::memory_order_relaxed); }

void log_set_file(FILE* file) {
    std::lock_guard<std::mutex> guard(log_lock);
    log_file = file;
}

void log_set_console(FILE* console) {
    std::lock_guard<std::mutex> guard(log_lock);
    log_console = console;
}

void log_message(int level, const char* file, int line, const char* format, ...) {
    if (level < minimum_level.load(std::memory_order_relaxed)) return;
    if (level < LOG_TRACE) level = LOG_TRACE;
    if (level > LOG_FATAL) level = LOG_FATAL;

    time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);

    std::lock_guard<std::mutex> guard(log_lock);
    const LevelInfo& info = level_info[level];
    const char* pad = info.word[4] ? " " : "  ";

    FILE* console = log_console ? log_console : stderr;
    char clock[16];
    strftime(clock, sizeof clock, "%H:%M:%S", &local);
    va_list args;
    if (console_has_colours(console))
        fprintf(console, "%s%s %s%s%s%s%s:%d: %s", colour_normal, clock, info.colour, info.word, pad, colour_grey,
                file, line, colour_normal);
    else
        fprintf(console, "%s %s%s%s:%d: ", clock, info.word, pad, file, line);
    va_start(args, format);
    vfprintf(console, format, args);
    va_end(args);
    fputc('\n', console);

    if (log_file) {
        char stamp[32];
        strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
        fprintf(log_file, "%s %-5s %s:%d: ", stamp, info.word, file, line);
        va_start(args, format);
        vfprintf(log_file, format, args);
        va_end(args);
        fputc('\n', log_file);
        // The log file is often fully buffered; a line that waits in the buffer is lost when the
        // program crashes, which is exactly when it is wanted.
        fflush(log_file);
    }
    // A console that is a file or pipe is buffered too.
    fflush(console);
}

void log_fatal_exit(int status) {
    // The main thread's id is the process id.
    if (gettid() == getpid()) exit(status);
    _exit(status);
}

void log_fatal_alloc(const char* function, int line, const char* file) {
    log_message(LOG_FATAL, file, line, "Critical error: memory allocation failed (%s:%d)", function, line);
    log_fatal_exit(1);
}
