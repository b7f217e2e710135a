// The program's one logger: coloured lines on standard error and plain lines in the day's log file.
#pragma once

#include <cstdio>

enum LogLevel { LOG_TRACE = 0, LOG_DEBUG = 1, LOG_INFO = 2, LOG_WARN = 3, LOG_ERROR = 4, LOG_FATAL = 5 };

// printf-style; thread-safe; whole lines. Messages below the minimum level cost one comparison.
void log_message(int level, const char* file, int line, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

void log_set_level(int level);
int log_get_level();
// The stream receives file lines from now on; nullptr means console only. Not closed by the logger.
void log_set_file(FILE* file);
// Where console lines go (standard error by default); tests point it at a temporary stream.
void log_set_console(FILE* console);

// Ends the process after a fatal error has been logged. On the main thread this is exit(status), so
// the shutdown routine (server disconnect, window system) runs. On any other thread it is _exit(status):
// exit handlers would tear down GL and ENet on a thread that does not own them, while the main thread
// may still be using them. Every line was flushed when it was logged, so the log file is complete.
[[noreturn]] void log_fatal_exit(int status);

// Logs FATAL "Critical error: memory allocation failed (%s:%d)" and ends the process with status 1
// (log_fatal_exit), whichever thread it runs on.
[[noreturn]] void log_fatal_alloc(const char* function, int line, const char* file = "list.cpp");

#define log_trace(...) log_message(LOG_TRACE, __FILE_NAME__, __LINE__, __VA_ARGS__)
#define log_debug(...) log_message(LOG_DEBUG, __FILE_NAME__, __LINE__, __VA_ARGS__)
#define log_info(...) log_message(LOG_INFO, __FILE_NAME__, __LINE__, __VA_ARGS__)
#define log_warn(...) log_message(LOG_WARN, __FILE_NAME__, __LINE__, __VA_ARGS__)
#define log_error(...) log_message(LOG_ERROR, __FILE_NAME__, __LINE__, __VA_ARGS__)
#define log_fatal(...) log_message(LOG_FATAL, __FILE_NAME__, __LINE__, __VA_ARGS__)

// Fatal allocation failure reported with the calling function's name and line.
#define CF_ALLOC_FAILED() log_fatal_alloc(__func__, __LINE__, __FILE_NAME__)
