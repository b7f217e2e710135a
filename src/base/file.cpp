#include "base/file.h"

#include "base/log.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <sys/stat.h>

namespace {

// Closes f and returns nullptr with errno set to error, which fclose must not overwrite.
char* fail_closed(FILE* f, int error) {
    fclose(f);
    errno = error;
    return nullptr;
}

} // namespace

char* file_try_load(const char* path, size_t* length) {
    FILE* f = fopen(path, "rb");
    if (!f) return nullptr;
    // A directory opens for reading here, and its end lies at a huge offset: asking for that much
    // memory would end the program as an allocation failure instead of a file that cannot be read.
    struct stat st;
    if (fstat(fileno(f), &st) != 0) return fail_closed(f, errno);
    if (S_ISDIR(st.st_mode)) return fail_closed(f, EISDIR);
    long size = -1;
    errno = 0;
    if (fseek(f, 0, SEEK_END) == 0) size = ftell(f);
    if (size < 0 || fseek(f, 0, SEEK_SET) != 0) return fail_closed(f, errno ? errno : EIO);
    char* buffer = static_cast<char*>(malloc((size_t)size + 1));
    if (!buffer) {
        fclose(f);
        log_fatal_alloc("file_load", __LINE__, "file.cpp");
    }
    // A file that shrinks while it is read yields what was there; the NUL follows the bytes read.
    size_t got = fread(buffer, 1, (size_t)size, f);
    if (ferror(f)) {
        int error = errno ? errno : EIO;
        free(buffer);
        return fail_closed(f, error);
    }
    buffer[got] = 0;
    fclose(f);
    if (length) *length = got;
    return buffer;
}

char* file_load(const char* path, size_t* length) {
    char* buffer = file_try_load(path, length);
    if (!buffer) {
        log_fatal("ERROR: failed to open '%s', exiting", path);
        log_fatal_exit(1);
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

bool file_unused_name(char* out, size_t size, const char* stem, const char* ext) {
    if (!out || size == 0) return false;
    for (int n = 1; n <= 999; n++) {
        const int written = n == 1 ? snprintf(out, size, "%s%s", stem, ext) : snprintf(out, size, "%s-%i%s", stem, n, ext);
        if (written < 0 || (size_t)written >= size) break;
        struct stat st;
        if (stat(out, &st) != 0 && errno == ENOENT) return true;
    }
    out[0] = 0;
    return false;
}
