#include "net/recorder.h"

#include "base/file.h"
#include "base/log.h"
#include "net/demo.h"
#include "net/network.h"
#include "net/packets.h"
#include "options/config.h"

#include <cstdio>
#include <ctime>
#include <vector>

RecorderHooks recorder_hooks;

namespace {

float network_clock() {
    return network_hooks.now ? network_hooks.now() : 0.0f;
}

struct Recorder {
    bool connected;
    int protocol;
    float opened_at;             // the clock when the connection was made
    bool wanted;                 // recording is on: a file is written, or opened at the next map
    bool file_has_map;           // the open file holds a map start: the next one starts a new file
    std::vector<uint8_t> backlog; // records of the current map since its start
    bool backlog_whole;          // backlog starts at the map's start and holds all of it since
    float last_flush;
};
Recorder rec;
DemoWriter& writer = *new DemoWriter(); // lives for the whole run; closed by recorder_stop

// The hook's message line is logged as well; without one the line goes to the log only.
void say(const char* text) {
    if (recorder_hooks.said)
        recorder_hooks.said(text);
    else
        log_info("%s", text);
}

void complain(const char* text) {
    log_error("%s", text);
    if (recorder_hooks.failed) recorder_hooks.failed(text);
}

// Finishes the open file; false (and the reason said) when its last bytes did not reach the disk.
void finish_file() {
    if (!writer.file) return;
    char path[sizeof writer.path];
    snprintf(path, sizeof path, "%s", writer.path);
    char reason[DEMO_REASON_SIZE];
    char text[DEMO_REASON_SIZE + 64];
    if (demo_writer_close(&writer, reason, sizeof reason)) {
        snprintf(text, sizeof text, "Recording saved as %s", path);
        say(text);
    } else {
        snprintf(text, sizeof text, "Recording failed: %s", reason);
        complain(text);
    }
    rec.file_has_map = false;
}

// Opens a new file under an unused name and writes the backlog into it (the current map so far).
bool open_file() {
    if (!dir_exists(RECORDER_FOLDER) && !dir_create(RECORDER_FOLDER)) {
        complain("Recording failed: the folder demos/ cannot be created");
        return false;
    }
    char stem[64], path[96];
    const time_t t = time(nullptr);
    struct tm local;
    localtime_r(&t, &local);
    strftime(stem, sizeof stem, "demos/%Y-%m-%d_%H-%M-%S", &local);
    if (!file_unused_name(path, sizeof path, stem, ".demo")) {
        complain("Recording failed: no unused file name in demos/");
        return false;
    }
    char reason[DEMO_REASON_SIZE];
    if (!demo_writer_open(&writer, path, (uint8_t)rec.protocol, reason, sizeof reason)) {
        char text[DEMO_REASON_SIZE + 32];
        snprintf(text, sizeof text, "Recording failed: %s", reason);
        complain(text);
        return false;
    }
    writer.pending.insert(writer.pending.end(), rec.backlog.begin(), rec.backlog.end());
    rec.file_has_map = true;
    rec.last_flush = recorder_now();
    char text[160];
    snprintf(text, sizeof text, "Recording to %s", path);
    say(text);
    return true;
}

void stop_with(const char* reason) {
    char text[DEMO_REASON_SIZE + 32];
    snprintf(text, sizeof text, "Recording stopped: %s", reason);
    if (writer.file) {
        char ignored[DEMO_REASON_SIZE];
        demo_writer_close(&writer, ignored, sizeof ignored);
    }
    rec.wanted = false;
    rec.file_has_map = false;
    complain(text);
}

void flush_now() {
    if (!writer.file) return;
    rec.last_flush = recorder_now();
    char reason[DEMO_REASON_SIZE];
    if (!demo_writer_flush(&writer, reason, sizeof reason)) stop_with(reason);
}

} // namespace

float (*recorder_now)() = network_clock;

void recorder_connection_opened(int protocol_version) {
    // A second attempt (the other protocol version) starts the clock over.
    if (writer.file) finish_file();
    rec.connected = true;
    rec.protocol = protocol_version;
    rec.opened_at = recorder_now();
    rec.backlog.clear();
    rec.backlog_whole = false;
    rec.file_has_map = false;
    rec.wanted = options.record_games != 0;
}

void recorder_message(const uint8_t* data, size_t length) {
    if (!rec.connected || !data || length == 0) return;
    const float t = recorder_now() - rec.opened_at;
    const float time = t > 0.0f ? t : 0.0f;
    if (data[0] == PACKET_MAP_START) {
        rec.backlog.clear();
        rec.backlog_whole = true;
        // Each map in a file of its own, as other recorders of the format do.
        if (writer.file && rec.file_has_map) finish_file();
    }
    if (rec.backlog_whole) {
        if (rec.backlog.size() + length + DEMO_RECORD_HEADER_BYTES > RECORDER_BACKLOG_MAX_BYTES) {
            rec.backlog.clear();
            rec.backlog_whole = false;
        } else if (!demo_put_record(rec.backlog, time, data, length)) {
            rec.backlog.clear();
            rec.backlog_whole = false;
        }
    }
    if (!rec.wanted) return;
    if (!writer.file) {
        // Armed: the file opens with the map's start, which is now in the backlog.
        if (data[0] == PACKET_MAP_START && rec.backlog_whole && !open_file()) rec.wanted = false;
        return;
    }
    if (!demo_writer_add(&writer, time, data, length)) {
        char reason[96];
        snprintf(reason, sizeof reason, "a message of %zu bytes is longer than the format can hold", length);
        stop_with(reason);
    }
}

void recorder_connection_closed() {
    if (writer.file) finish_file();
    rec.connected = false;
    rec.wanted = false;
    rec.backlog.clear();
    rec.backlog_whole = false;
}

void recorder_tick() {
    if (writer.file && recorder_now() - rec.last_flush >= 1.0f) flush_now();
}

bool recorder_start() {
    if (rec.wanted) return true;
    if (!rec.connected) {
        complain("Recording needs a game: connect to a server first");
        return false;
    }
    rec.wanted = true;
    if (!rec.backlog_whole) {
        say("Recording starts with the next map");
        return true;
    }
    if (!open_file()) rec.wanted = false;
    return rec.wanted;
}

void recorder_stop() {
    rec.wanted = false;
    finish_file();
}

void recorder_toggle() {
    if (rec.wanted)
        recorder_stop();
    else
        recorder_start();
}

bool recorder_active() {
    return rec.wanted;
}

const char* recorder_path() {
    return writer.file ? writer.path : "";
}
