/*
 * Turns a recording's bytes into an index of timed messages and, the other way, gathers messages
 * into a file. Reading goes from demo_load through demo_parse to one forward pass that checks each
 * record before indexing it; the time lookups then work on that index without touching the bytes.
 * Writing needs an open first: adds only fill a buffer, and flush or close moves it to disk.
 * Failures come back as false plus text in the caller's reason buffer, and no state lives outside
 * the Demo or DemoWriter passed in.
 */
#include "net/demo.h"

#include "base/file.h"
#include "net/packets.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdarg>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace {

constexpr uint8_t MAP_START_ID = PACKET_MAP_START;

// Builds the value byte by byte, so neither the host's byte order nor the alignment of p matters:
// 00 00 80 3F gives 1.0.
float read_f32(const uint8_t* p) {
    uint32_t bits = (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
    float f;
    memcpy(&f, &bits, sizeof f);
    return f;
}

void put_f32(std::vector<uint8_t>& out, float f) {
    uint32_t bits;
    memcpy(&bits, &f, sizeof bits);
    for (int i = 0; i < 4; i++) out.push_back((uint8_t)(bits >> (8 * i)));
}

bool fail(char* reason, size_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));
// Returns false in every case, so a caller can report and leave in one statement. Text too long
// for the buffer is cut, and a null or zero-sized buffer gets none.
bool fail(char* reason, size_t size, const char* format, ...) {
    if (reason && size) {
        va_list args;
        va_start(args, format);
        vsnprintf(reason, size, format, args);
        va_end(args);
    }
    return false;
}

} // namespace

namespace {

// Fills out while it reads, so a refusal midway leaves earlier messages behind; demo_parse hands
// in a fresh Demo and drops it on failure.
bool parse_into(const uint8_t* data, size_t length, Demo* out, char* reason, size_t reason_size) {
    if (!data || length < DEMO_FILE_HEADER_BYTES)
        return fail(reason, reason_size, "the file is too short to be a recording (%zu bytes)", length);
    if (data[0] != DEMO_FORMAT_VERSION)
        return fail(reason, reason_size, "format version %u is not one this client reads (1)", data[0]);
    if (data[1] != 3 && data[1] != 4)
        return fail(reason, reason_size, "protocol version %u is neither 3 nor 4", data[1]);
    // Offsets are 32 bits; no recording comes near 4 GiB.
    if (length > UINT32_MAX) return fail(reason, reason_size, "the file is larger than 4 GiB");
    out->protocol = data[1];
    size_t at = DEMO_FILE_HEADER_BYTES;
    float previous = 0.0f;
    while (at < length) {
        // Counted from 1, for the reason texts only.
        const size_t index = out->messages.size() + 1;
        if (length - at < DEMO_RECORD_HEADER_BYTES)
            return fail(reason, reason_size, "the file is cut short in the header of message %zu", index);
        const float time = read_f32(data + at);
        const uint16_t n = (uint16_t)(data[at + 4] | data[at + 5] << 8);
        at += DEMO_RECORD_HEADER_BYTES;
        // The finite test has to be there: a NaN compares false with both bounds and would also
        // slip past the order check below.
        if (!std::isfinite(time) || time < 0.0f || time > DEMO_MAX_SECONDS)
            return fail(reason, reason_size, "message %zu has no valid time (%g)", index, (double)time);
        // Equal times pass. The non-decreasing order kept here is what the binary search in
        // demo_message_at relies on.
        if (time < previous)
            return fail(reason, reason_size, "message %zu goes back in time (%.3f s after %.3f s)", index,
                        (double)time, (double)previous);
        if (n == 0) return fail(reason, reason_size, "message %zu is empty", index);
        // Compared with the bytes left, not as at + n, so nothing can wrap. A header that ends
        // exactly at the end of the file leaves 0 and fails here.
        if (n > length - at)
            return fail(reason, reason_size, "message %zu claims %u bytes, but only %zu are left", index, n,
                        length - at);
        // The id byte may be read only now that n is at least 1 and fits. The size before the push
        // is the index this message is about to get.
        if (data[at] == MAP_START_ID) out->map_starts.push_back(out->messages.size());
        out->messages.push_back(DemoMessage{time, (uint32_t)at, n});
        previous = time;
        at += n;
    }
    if (out->messages.empty()) return fail(reason, reason_size, "the recording holds no messages");
    if (out->map_starts.empty()) return fail(reason, reason_size, "the recording holds no map");
    out->bytes.assign(data, data + length);
    return true;
}

} // namespace

bool demo_parse(const uint8_t* data, size_t length, Demo* out, char* reason, size_t reason_size) {
    // Nothing of a refused file is kept: out is whole or empty.
    Demo parsed;
    const bool ok = parse_into(data, length, &parsed, reason, reason_size);
    *out = ok ? std::move(parsed) : Demo{};
    return ok;
}

bool demo_load(const char* path, Demo* out, char* reason, size_t reason_size) {
    *out = Demo{};
    struct stat st;
    if (stat(path, &st) != 0) return fail(reason, reason_size, "cannot read %s: %s", path, strerror(errno));
    if (!S_ISREG(st.st_mode)) return fail(reason, reason_size, "%s is no file", path);
    if ((uint64_t)st.st_size > DEMO_MAX_FILE_BYTES)
        return fail(reason, reason_size, "the file is larger than any recording (%lld bytes)", (long long)st.st_size);
    size_t length = 0;
    char* data = file_try_load(path, &length);
    if (!data) return fail(reason, reason_size, "cannot read %s: %s", path, strerror(errno));
    // The parse copies the bytes, so the loaded buffer can go whatever the outcome.
    const bool ok = demo_parse((const uint8_t*)data, length, out, reason, reason_size);
    free(data);
    return ok;
}

float demo_first_time(const Demo& d) {
    return d.messages.empty() ? 0.0f : d.messages.front().time;
}

float demo_last_time(const Demo& d) {
    return d.messages.empty() ? 0.0f : d.messages.back().time;
}

// Binary search for the first of equal times: with times 0, 1, 1, 2 and t = 1, hi drops to 2 and
// then 1, lo rises to 1, and 1 is returned.
size_t demo_message_at(const Demo& d, float t) {
    size_t lo = 0, hi = d.messages.size();
    while (lo < hi) {
        const size_t mid = lo + (hi - lo) / 2;
        if (d.messages[mid].time < t)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

void demo_put_header(std::vector<uint8_t>& out, uint8_t protocol) {
    out.push_back(DEMO_FORMAT_VERSION);
    out.push_back(protocol);
}

// The length goes out low byte first: 300 becomes 2C 01.
bool demo_put_record(std::vector<uint8_t>& out, float time, const uint8_t* message, size_t length) {
    if (!message || length == 0 || length > DEMO_MESSAGE_MAX_BYTES) return false;
    put_f32(out, time);
    out.push_back((uint8_t)(length & 0xFF));
    out.push_back((uint8_t)(length >> 8));
    out.insert(out.end(), message, message + length);
    return true;
}

// A failure of the last write is lost here; a caller who wants to know of it closes the writer
// itself beforehand.
DemoWriter::~DemoWriter() {
    char ignored[DEMO_REASON_SIZE];
    demo_writer_close(this, ignored, sizeof ignored);
}

// A file still open in w is finished first, its errors dropped. The header is only queued, so the
// new file stays empty until the first flush.
bool demo_writer_open(DemoWriter* w, const char* path, uint8_t protocol, char* reason, size_t reason_size) {
    char ignored[DEMO_REASON_SIZE];
    demo_writer_close(w, ignored, sizeof ignored);
    w->file = fopen(path, "wb");
    if (!w->file) return fail(reason, reason_size, "cannot create %s: %s", path, strerror(errno));
    snprintf(w->path, sizeof w->path, "%s", path);
    w->pending.clear();
    w->written = 0;
    demo_put_header(w->pending, protocol);
    return true;
}

bool demo_writer_add(DemoWriter* w, float time, const uint8_t* message, size_t length) {
    if (!w->file) return false;
    return demo_put_record(w->pending, time, message, length);
}

bool demo_writer_flush(DemoWriter* w, char* reason, size_t reason_size) {
    if (!w->file) return fail(reason, reason_size, "no file is open");
    if (w->pending.empty()) return true;
    // Cleared so that an old error is not blamed for this write; if it is still 0 after a short
    // write, the fallback text is used.
    errno = 0;
    const size_t n = fwrite(w->pending.data(), 1, w->pending.size(), w->file);
    w->written += n;
    const bool whole = n == w->pending.size();
    // Emptied even after a short write: the remainder is not offered again.
    w->pending.clear();
    if (!whole || fflush(w->file) != 0)
        return fail(reason, reason_size, "writing %s failed: %s", w->path,
                    errno ? strerror(errno) : "the file took only part of the data");
    return true;
}

bool demo_writer_close(DemoWriter* w, char* reason, size_t reason_size) {
    if (!w->file) return true;
    bool ok = demo_writer_flush(w, reason, reason_size);
    errno = 0;
    // fclose stands first in the condition so that it runs even after a failed flush, while ok
    // keeps the flush's reason from being overwritten.
    if (fclose(w->file) != 0 && ok)
        ok = fail(reason, reason_size, "closing %s failed: %s", w->path, errno ? strerror(errno) : "unknown");
    // With file null, a second close, such as the destructor's, does nothing and reports success.
    w->file = nullptr;
    w->pending.clear();
    return ok;
}
