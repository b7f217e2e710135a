// Whole-file loading and directory tests.
#pragma once

#include <cstddef>

// Returns a malloc'd buffer holding the whole file followed by one NUL byte; the caller frees it
// with free(). When length is given it receives the file's size. A file that cannot be opened is
// fatal: FATAL "ERROR: failed to open '%s', exiting" and status 1 (log_fatal_exit). A directory or a
// file that cannot be read counts as one that cannot be opened.
char* file_load(const char* path, size_t* length = nullptr);

// Like file_load but returns nullptr (logging nothing) when the file cannot be opened or read; errno
// then tells why (ENOENT for a missing file, EISDIR for a directory).
char* file_try_load(const char* path, size_t* length = nullptr);

// True when the path can be opened as a directory.
bool dir_exists(const char* path);
// Creates one directory level; true when it exists afterwards.
bool dir_create(const char* path);

// Writes "<stem><ext>" into `out`, or "<stem>-2<ext>", "<stem>-3<ext>", ... up to -999: the first
// name no file or directory has yet. Files named by the second (screenshots, saved maps) taken twice
// in one second then keep both. False, with `out` emptied, when every name is taken or too long.
bool file_unused_name(char* out, size_t size, const char* stem, const char* ext);
