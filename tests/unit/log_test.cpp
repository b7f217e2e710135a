/*
 * Checks the logger and the file loader by reading back the bytes they leave in temporary files or
 * on the stderr of a child process. The LogCapture tests hand two streams to the logger, log, and
 * read both from the start. The file tests compare loaded bytes with what they wrote, and calls
 * that end the process run inside EXPECT_EXIT, which checks status and message. The logger's
 * streams are shared state, so they are detached before they are closed.
 */
#include "base/file.h"
#include "base/log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {
// Flushing and rewinding lets a stream the logger wrote to be read from its start. Reading on to
// end of file is also what allows the logger to write to it again, so a second call returns the
// old text and the new.
std::string read_stream(FILE* f) {
    fflush(f);
    rewind(f);
    std::string s;
    char buf[512];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
    return s;
}

// Digits become 'D' so that time stamps compare as a shape.
std::string shape(const std::string& s) {
    std::string out = s;
    for (char& c : out)
        if (c >= '0' && c <= '9') c = 'D';
    return out;
}

// The inner loop stops on the 'm' that ends a colour sequence and the outer increment steps over
// it, so "\x1b[33mWARN" becomes "WARN". A sequence with no 'm' swallows the rest of the string.
std::string strip_colours(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); i++) {
        if (s[i] == '\x1b') {
            while (i < s.size() && s[i] != 'm') i++;
            continue;
        }
        out += s[i];
    }
    return out;
}

struct LogCapture : ::testing::Test {
    FILE* console = tmpfile();
    FILE* file = tmpfile();
    void SetUp() override {
        unsetenv("COBBLEFORT_COLOR");
        log_set_console(console);
        log_set_file(file);
        log_set_level(LOG_INFO);
    }
    void TearDown() override {
        // Null detaches the streams first, so the logger is not left with a pointer to a closed
        // one.
        log_set_console(nullptr);
        log_set_file(nullptr);
        fclose(console);
        fclose(file);
    }
};
} // namespace

TEST_F(LogCapture, ConsoleAndFileColumns) {
    // Both outputs pad the word to five columns and one space, but for the file that space is
    // added by the expected line below. The file line has the date in front of the time, the
    // console line the time alone.
    struct Case {
        int level;
        const char* console_word; // word plus its padding
        const char* file_word;    // word padded to five columns
    } cases[] = {
        {LOG_INFO, "INFO  ", "INFO "},  {LOG_WARN, "WARN  ", "WARN "}, {LOG_ERROR, "ERROR ", "ERROR"},
        {LOG_FATAL, "FATAL ", "FATAL"},
    };
    for (const Case& c : cases) log_message(c.level, "main.cpp", 12, "value %d", 7);
    std::string con = read_stream(console), fil = read_stream(file);
    for (const Case& c : cases) {
        std::string con_line = std::string("DD:DD:DD ") + c.console_word + "main.cpp:DD: value D\n";
        std::string fil_line = std::string("DDDD-DD-DD DD:DD:DD ") + c.file_word + " main.cpp:DD: value D\n";
        EXPECT_NE(shape(con).find(con_line), std::string::npos) << c.console_word << " in\n" << con;
        EXPECT_NE(shape(fil).find(fil_line), std::string::npos) << c.file_word << " in\n" << fil;
    }
}

TEST_F(LogCapture, BelowMinimumLevelWritesNothing) {
    log_message(LOG_DEBUG, "chunk.cpp", 1, "hidden");
    log_message(LOG_TRACE, "chunk.cpp", 2, "hidden");
    EXPECT_EQ(read_stream(console), "");
    EXPECT_EQ(read_stream(file), "");
    // Both streams were empty until now, so the text found next can come only from the DEBUG call
    // that the lower minimum lets through.
    log_set_level(LOG_TRACE);
    log_message(LOG_DEBUG, "chunk.cpp", 3, "shown");
    EXPECT_NE(read_stream(console).find("DEBUG chunk.cpp:3: shown"), std::string::npos);
}

TEST_F(LogCapture, ColouredConsoleKeepsTheSameText) {
    // The variable is set after SetUp handed over the console, so the colour choice must still
    // follow it when the message is logged.
    setenv("COBBLEFORT_COLOR", "1", 1);
    log_message(LOG_WARN, "hud.cpp", 5, "careful");
    std::string con = read_stream(console);
    // 33 is yellow for the level, 90 grey for the source position, and 0 resets before the message
    // text.
    EXPECT_NE(con.find("\x1b[33mWARN  \x1b[90mhud.cpp:5: \x1b[0mcareful"), std::string::npos) << con;
    EXPECT_EQ(shape(strip_colours(con)), "DD:DD:DD WARN  hud.cpp:D: careful\n") << con;
}

TEST(File, LoadAddsTerminatorEvenForEmptyFiles) {
    char path[] = "/tmp/cf_file_testXXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    // 99 is a value the loader must overwrite, so a length of 0 shows that it is written for an
    // empty file too.
    size_t len = 99;
    char* data = file_load(path, &len);
    EXPECT_EQ(len, 0u);
    EXPECT_EQ(data[0], 0);
    free(data);

    FILE* f = fopen(path, "wb");
    fwrite("a\0b", 1, 3, f);
    fclose(f);
    data = file_load(path, &len);
    ASSERT_EQ(len, 3u);
    // The length leaves out the terminator, so four bytes are compared for a length of 3. The
    // explicit counts keep the zero byte in the middle from ending either string.
    EXPECT_EQ(std::string(data, 4), std::string("a\0b\0", 4));
    free(data);
    unlink(path);

    EXPECT_TRUE(dir_exists("/tmp"));
    EXPECT_FALSE(dir_exists(path));
}

TEST(FileDeath, MissingFileIsFatalWithItsName) {
    EXPECT_EXIT(file_load("/nonexistent/config.ini"), ::testing::ExitedWithCode(1),
                "ERROR: failed to open '/nonexistent/config.ini', exiting");
}

TEST(FileDeath, AllocationFailureMessageAndStatus) {
    // The pattern is a regular expression, so the brackets of the message are escaped.
    EXPECT_EXIT(log_fatal_alloc("list_add", 33), ::testing::ExitedWithCode(1),
                "Critical error: memory allocation failed \\(list_add:33\\)");
}

TEST(LogFile, EveryLineIsInTheFileAsSoonAsItIsLogged) {
    char dir[] = "/tmp/cf_log_testXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string path = std::string(dir) + "/today.log";
    FILE* f = fopen(path.c_str(), "a");
    ASSERT_NE(f, nullptr);
    // As large a buffer as a log file gets by default and more: nothing reaches the file unflushed.
    static char buffer[1 << 16];
    // setvbuf has to come before the first write, and the buffer is static because the stream uses
    // it until fclose.
    setvbuf(f, buffer, _IOFBF, sizeof buffer);
    FILE* console = tmpfile();
    log_set_console(console);
    log_set_file(f);
    log_set_level(LOG_INFO);

    // What another reader (or a crash dump) sees is read through a separate descriptor.
    auto on_disk = [&] {
        FILE* r = fopen(path.c_str(), "rb");
        std::string s;
        if (!r) return s;
        char chunk[512];
        size_t n;
        while ((n = fread(chunk, 1, sizeof chunk, r)) > 0)
            s.append(chunk, n);
        fclose(r);
        return s;
    };
    log_message(LOG_INFO, "main.cpp", 1, "first line");
    EXPECT_NE(on_disk().find("INFO  main.cpp:1: first line\n"), std::string::npos) << on_disk();
    log_message(LOG_WARN, "chunk.cpp", 2, "second line");
    std::string text = on_disk();
    EXPECT_NE(text.find("first line\n"), std::string::npos) << text;
    EXPECT_NE(text.find("WARN  chunk.cpp:2: second line\n"), std::string::npos) << text;

    log_set_file(nullptr);
    log_set_console(nullptr);
    fclose(f);
    fclose(console);
    std::filesystem::remove_all(dir);
}

TEST(File, DirectoriesAndMissingFilesCannotBeLoaded) {
    char dir[] = "/tmp/cf_file_testXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const struct {
        std::string path;
        int error;
    } cases[] = {
        {dir, EISDIR},
        {std::string(dir) + "/", EISDIR},
        {std::string(dir) + "/missing.ini", ENOENT},
        {std::string(dir) + "/missing/config.ini", ENOENT},
    };
    for (const auto& c : cases) {
        size_t length = 77;
        // errno is cleared so that the value checked comes from this call. The 77 must survive,
        // because a failed load leaves the length alone.
        errno = 0;
        EXPECT_EQ(file_try_load(c.path.c_str(), &length), nullptr) << c.path;
        EXPECT_EQ(errno, c.error) << c.path;
        EXPECT_EQ(length, 77u) << c.path;
    }
    rmdir(dir);
}

// On Linux fopen can open a directory for reading, so the trouble may show only in a later step.
// The test therefore asks for the open message and rules out the allocation one.
TEST(FileDeath, DirectoryIsAnOpenFailure) {
    char dir[] = "/tmp/cf_file_testXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    EXPECT_EXIT(
        file_load(dir), ::testing::ExitedWithCode(1),
        ::testing::AllOf(::testing::HasSubstr(std::string("ERROR: failed to open '") + dir + "', exiting"),
                         ::testing::Not(::testing::HasSubstr("memory allocation failed"))));
    rmdir(dir);
}

namespace {
// Stands in for the program's shutdown routine (server disconnect, window system teardown).
void shutdown_stand_in() {
    fputs("shutdown routine ran\n", stderr);
}
} // namespace

// The exit handler is registered inside each child process, so the test program itself never gets
// it. In the worker cases the process must end with status 1 while the main thread waits in join,
// and without running atexit handlers.
TEST(LogFatalDeath, OffTheMainThreadTheShutdownRoutineIsSkipped) {
    using ::testing::AllOf;
    using ::testing::HasSubstr;
    using ::testing::Not;
    const std::string alloc_line = "Critical error: memory allocation failed (chunk_worker:7)";
    const std::string open_line = "ERROR: failed to open '/nonexistent/chunk.bin', exiting";
    auto fatal_alloc = [] { log_fatal_alloc("chunk_worker", 7, "chunk.cpp"); };
    auto fatal_open = [] { file_load("/nonexistent/chunk.bin"); };

    // On a worker thread: the FATAL line, status 1, and no exit handlers.
    EXPECT_EXIT(
        {
            atexit(shutdown_stand_in);
            std::thread(fatal_alloc).join();
        },
        ::testing::ExitedWithCode(1), AllOf(HasSubstr(alloc_line), Not(HasSubstr("shutdown routine ran"))));
    EXPECT_EXIT(
        {
            atexit(shutdown_stand_in);
            std::thread(fatal_open).join();
        },
        ::testing::ExitedWithCode(1), AllOf(HasSubstr(open_line), Not(HasSubstr("shutdown routine ran"))));

    // On the main thread the shutdown routine still runs after the FATAL line.
    EXPECT_EXIT(
        {
            atexit(shutdown_stand_in);
            fatal_alloc();
        },
        ::testing::ExitedWithCode(1), AllOf(HasSubstr(alloc_line), HasSubstr("shutdown routine ran")));
    EXPECT_EXIT(
        {
            atexit(shutdown_stand_in);
            fatal_open();
        },
        ::testing::ExitedWithCode(1), AllOf(HasSubstr(open_line), HasSubstr("shutdown routine ran")));
}
