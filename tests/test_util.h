// Helpers the tests share: temporary directories, a working directory changed for a while, and the
// console log captured as text.
#pragma once

#include "base/log.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

// A new directory from a mkdtemp pattern (ending in XXXXXX); empty when it cannot be made.
inline std::string test_make_temp_dir(const char* pattern) {
    std::string name = pattern;
    return mkdtemp(name.data()) ? name : std::string();
}

// Removes a directory and everything below it; an empty path is left alone.
inline void test_remove_tree(const std::string& path) {
    if (path.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
    if (ec) fprintf(stderr, "could not remove %s: %s\n", path.c_str(), ec.message().c_str());
}

// Makes `dir` the working directory; the previous one, or empty when either step failed.
inline std::string test_enter_dir(const std::string& dir) {
    std::error_code ec;
    std::string previous = std::filesystem::current_path(ec).string();
    if (ec || previous.empty() || chdir(dir.c_str()) != 0) return std::string();
    return previous;
}

// Goes back to what test_enter_dir returned; false when that fails (an empty one is left alone).
inline bool test_leave_dir(const std::string& previous) {
    if (previous.empty()) return true;
    return chdir(previous.c_str()) == 0;
}

// Everything logged to the console while it lives, as text. Given a level, it also logs from that
// level on and puts the previous level back at the end.
struct LogCapture {
    FILE* stream = tmpfile();
    int saved_level = -1;
    LogCapture() { log_set_console(stream); }
    explicit LogCapture(int min_level) : saved_level(log_get_level()) {
        log_set_level(min_level);
        log_set_console(stream);
    }
    ~LogCapture() {
        log_set_console(nullptr);
        if (saved_level >= 0) log_set_level(saved_level);
        if (stream) fclose(stream);
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::string text() {
        std::string out;
        if (!stream) return out;
        fflush(stream);
        rewind(stream);
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, stream)) > 0)
            out.append(buf, n);
        fseek(stream, 0, SEEK_END); // the log writes on after what was read
        return out;
    }
    bool has(const std::string& s) { return text().find(s) != std::string::npos; }
    int count(const std::string& s) {
        std::string t = text();
        int n = 0;
        for (size_t at = t.find(s); at != std::string::npos; at = t.find(s, at + 1))
            n++;
        return n;
    }
};
