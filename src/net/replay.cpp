#include "net/replay.h"

#include "base/log.h"
#include "net/maptransfer.h"
#include "net/network.h"
#include "net/packets.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <utility>

ReplayHooks replay_hooks;

namespace {

struct Replay {
    bool active;
    size_t next;      // the first message not fed yet
    double position;  // seconds from the first message
    double length;    // seconds from the first message to the last
    double epoch;     // the game clock at position 0 (moved on by every seek back)
    double stamp;     // the position the clock shows: the message being fed, else position
    bool paused;
    bool rests_at_end; // paused by reaching the end, not by the viewer
    int speed_index;
    size_t fed;
    double last_seek_seconds;
    char name[128];
    char failure[REPLAY_REASON_SIZE];
};
Replay replay;
Demo& demo = *new Demo(); // lives for the whole run

double first_time() {
    return (double)demo_first_time(demo);
}

// The first message after position t: everything before it is due at t.
size_t due_until(double t) {
    const double at = first_time() + t;
    size_t lo = 0, hi = demo.messages.size();
    while (lo < hi) {
        const size_t mid = lo + (hi - lo) / 2;
        if ((double)demo.messages[mid].time <= at)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

void finish(const char* failure) {
    if (!replay.active) return;
    replay.active = false;
    snprintf(replay.failure, sizeof replay.failure, "%s", failure ? failure : "");
    if (failure)
        log_error("Replay of %s ended: %s", replay.name, failure);
    else
        log_info("Replay of %s ended", replay.name);
    map_transfer_reset();
    if (replay_hooks.end) replay_hooks.end(failure);
}

// Feeds one message through the handlers; false when the replay ended on it.
bool feed(size_t i) {
    const DemoMessage& m = demo.messages[i];
    const uint8_t* data = demo_message_data(demo, i);
    const uint8_t id = data[0];
    const uint8_t* payload = data + 1;
    const size_t payload_length = (size_t)m.length - 1;
    char reason[REPLAY_REASON_SIZE];
    // Refused here rather than dropped by the handler: a recording that skips a message would
    // show a game that never was.
    if (!packet_handlers[id]) {
        snprintf(reason, sizeof reason, "message %zu (id %u) is no message a server sends", i + 1, id);
        finish(reason);
        return false;
    }
    const size_t required = packet_required_length(id, payload, payload_length);
    if (payload_length < required) {
        snprintf(reason, sizeof reason, "message %zu (%s) is cut short: %zu of %zu bytes", i + 1,
                 packet_name(id), payload_length, required);
        finish(reason);
        return false;
    }
    replay.stamp = (double)m.time - first_time();
    network_dispatch(data, m.length);
    replay.fed++;
    if (const char* failed = map_transfer_take_failure()) {
        snprintf(reason, sizeof reason, "message %zu: %s", i + 1, failed);
        finish(reason);
        return false;
    }
    if (id == PACKET_STATE_DATA && replay_hooks.state_applied) replay_hooks.state_applied();
    return replay.active;
}

// Feeds every message before `end`; false when the replay ended on one of them.
bool feed_until(size_t end) {
    while (replay.active && replay.next < end) {
        const size_t i = replay.next++;
        if (!feed(i)) return false;
    }
    replay.stamp = replay.position;
    return replay.active;
}

void quiet(bool on) {
    if (replay_hooks.quiet) replay_hooks.quiet(on);
}

} // namespace

bool replay_open(const char* path, char* reason, size_t reason_size) {
    Demo loaded;
    char why[DEMO_REASON_SIZE];
    if (!demo_load(path, &loaded, why, sizeof why)) {
        snprintf(reason, reason_size, "%s: %s", path, why);
        return false;
    }
    replay_start(std::move(loaded), path);
    return true;
}

void replay_start(Demo&& d, const char* name) {
    if (replay.active) finish(nullptr);
    // The game clock at the start, read before the hooks hand the game this replay's clock.
    const double now = network_hooks.now ? (double)network_hooks.now() : 0.0;
    demo = std::move(d);
    replay = Replay{};
    snprintf(replay.name, sizeof replay.name, "%s", name ? name : "");
    replay.active = true;
    replay.speed_index = REPLAY_NORMAL_SPEED_INDEX;
    replay.length = (double)demo_last_time(demo) - first_time();
    replay.epoch = now;
    map_transfer_reset();
    if (replay_hooks.reset) replay_hooks.reset();
    if (replay_hooks.begin) replay_hooks.begin();
    log_info("Replaying %s: %zu messages, %zu maps, %.1f s, protocol %u", replay.name, demo.messages.size(),
             demo.map_starts.size(), replay.length, demo.protocol);
    // Whatever the file holds at its very start (the map start) is shown at once.
    feed_until(due_until(0.0));
}

void replay_stop() {
    finish(nullptr);
}

bool replay_active() {
    return replay.active;
}

void replay_update(double real_seconds) {
    if (!replay.active) return;
    if (!replay.paused && real_seconds > 0) replay.position += real_seconds * REPLAY_SPEEDS[replay.speed_index];
    if (replay.position >= replay.length && !replay.paused) {
        replay.position = replay.length;
        replay.paused = true;
        replay.rests_at_end = true;
    }
    feed_until(due_until(replay.position));
}

void replay_seek(double t) {
    if (!replay.active) return;
    t = std::clamp(t, 0.0, replay.length);
    const auto started = std::chrono::steady_clock::now();
    const size_t target = due_until(t);
    quiet(true);
    if (target < replay.next) {
        // Back: the state is rebuilt from the start of the map the target lies in. Its map start
        // replaces the map and the players; the reset takes care of everything else.
        size_t from = 0;
        for (size_t start : demo.map_starts)
            if (start < target && start > 0) from = start;
        if (replay_hooks.reset) replay_hooks.reset();
        map_transfer_reset();
        replay.next = from;
        // The game's clock runs on: the replayed stretch is stamped with the times it had.
        replay.epoch += replay.position - t;
    }
    replay.position = t;
    feed_until(target);
    quiet(false);
    // Sent back from the end, it plays again; a pause of the viewer's own stays.
    if (replay.rests_at_end && t < replay.length) replay.paused = replay.rests_at_end = false;
    replay.last_seek_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (replay.active)
        log_info("Replay at %.1f s (seek took %.3f s)", t, replay.last_seek_seconds);
}

void replay_skip(double seconds) {
    replay_seek(replay.position + seconds);
}

void replay_toggle_pause() {
    if (!replay.active) return;
    // At the end, playing again starts from the beginning.
    if (replay.paused && replay.position >= replay.length) {
        replay_seek(0.0);
        replay.paused = replay.rests_at_end = false;
        return;
    }
    replay.paused = !replay.paused;
    replay.rests_at_end = false;
}

bool replay_paused() {
    return replay.paused;
}

void replay_change_speed(int step) {
    replay.speed_index = std::clamp(replay.speed_index + step, 0, REPLAY_SPEED_COUNT - 1);
}

float replay_speed() {
    return REPLAY_SPEEDS[replay.speed_index];
}

double replay_position() {
    return replay.position;
}

double replay_length() {
    return replay.length;
}

int replay_map_count() {
    return (int)demo.map_starts.size();
}

int replay_map_index() {
    int index = 0;
    for (size_t k = 0; k < demo.map_starts.size(); k++)
        if (demo.map_starts[k] < replay.next) index = (int)k;
    return index;
}

double replay_map_start_time(int map) {
    if (map < 0 || (size_t)map >= demo.map_starts.size()) return 0.0;
    return (double)demo.messages[demo.map_starts[(size_t)map]].time - first_time();
}

const char* replay_name() {
    return replay.name;
}

const char* replay_failure() {
    return replay.failure;
}

float replay_clock() {
    return (float)(replay.epoch + replay.stamp);
}

size_t replay_messages_fed() {
    return replay.fed;
}

double replay_last_seek_seconds() {
    return replay.last_seek_seconds;
}
