#include "base/file.h"

#include "base/log.h"

#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <sys/stat.h>

char* file_try_load(const char* path, size_t* length) {
    FILE* f = fopen(path, "rb");
    if (!f) return nullptr;
    long size = -1;
    if (fseek(f, 0, SEEK_END) == 0) size = ftell(f);
    if (size < 0 || fseek(f, 0, SEEK_SET) != 0) {
        fclose(f);
        return nullptr;
    }
    char* buffer = static_cast<char*>(malloc((size_t)size + 1));
    if (!buffer) {
        fclose(f);
        log_fatal_alloc("file_load", __LINE__, "file.cpp");
    }
    // A file that shrinks while it is read yields what was there; the NUL follows the bytes read.
    size_t got = fread(buffer, 1, (size_t)size, f);
    buffer[got] = 0;
    fclose(f);
    if (length) *length = got;
    return buffer;
}

char* file_load(const char* path, size_t* length) {
    char* buffer = file_try_load(path, length);
    if (!buffer) {
        log_fatal("ERROR: failed to open '%s', exiting", path);
        exit(1);
    }
    return buffer;
}

bool dir_exists(const char* path) {
    DIR* d = opendir(path);
    if (!d) return false;
    closedir(d);
    return true;
}

bool dir_create(const char* path) {
    mkdir(path, 0755);
    return dir_exists(path);
}
