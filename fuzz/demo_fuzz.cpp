// Demo files as a player may open them: any bytes are read as a recording, and a file that is
// taken is watched through the client's handlers, with playing, a pause, speed changes and seeks
// back and forth. The reader must refuse what is no recording with a reason and keep nothing of
// it; what it takes must index only bytes of the file, in time order; the replay must end (with
// a reason) or stay within the file, and the client's state must hold together throughout.
//
// Seeds kept for what they once did: time_past_any_recording.demo (a second message stamped 7e19 s:
// the replay could never reach its end, and the timeline's text converted it past a long).
#include "client_state.h"
#include "net/demo.h"
#include "net/replay.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>

namespace {

void check_index(const Demo& d) {
    FUZZ_CHECK(d.protocol == 3 || d.protocol == 4);
    FUZZ_CHECK(!d.messages.empty() && !d.map_starts.empty());
    float previous = 0.0f;
    for (const DemoMessage& m : d.messages) {
        FUZZ_CHECK(m.length >= 1);
        FUZZ_CHECK(m.offset >= DEMO_FILE_HEADER_BYTES + DEMO_RECORD_HEADER_BYTES);
        FUZZ_CHECK((size_t)m.offset + m.length <= d.bytes.size());
        FUZZ_CHECK(std::isfinite(m.time) && m.time >= previous);
        previous = m.time;
    }
    for (size_t k = 0; k < d.map_starts.size(); k++) {
        FUZZ_CHECK(d.map_starts[k] < d.messages.size());
        FUZZ_CHECK(demo_message_data(d, d.map_starts[k])[0] == PACKET_MAP_START);
        if (k > 0) FUZZ_CHECK(d.map_starts[k] > d.map_starts[k - 1]);
    }
}

void check_replay() {
    fuzz_client::check_state();
    if (!replay_active()) return;
    FUZZ_CHECK(replay_position() >= 0.0 && replay_position() <= replay_length());
    FUZZ_CHECK(replay_map_index() >= 0 && replay_map_index() < replay_map_count());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_client::init();
    // Whole maps are decoded once per distinct map (the vxl target's subject); seeks feed them again.
    map_transfer_hooks.replace_map = fuzz_client::remembered_world_load;
    fuzz_client::reset();
    Demo demo;
    char reason[DEMO_REASON_SIZE];
    reason[0] = 0;
    if (!demo_parse(data, size, &demo, reason, sizeof reason)) {
        FUZZ_CHECK(reason[0] != 0);
        FUZZ_CHECK(demo.messages.empty() && demo.bytes.empty() && demo.map_starts.empty());
        return 0;
    }
    check_index(demo);
    const double length = (double)demo_last_time(demo) - (double)demo_first_time(demo);
    replay_start(std::move(demo), "fuzz");
    check_replay();
    // A bounded walk through the file: a few frames at several speeds, a pause, seeks both ways.
    const double steps[] = {0.05, 0.5, 2.0};
    for (int k = 0; k < 3 && replay_active(); k++) {
        replay_change_speed(k + 1);
        replay_update(steps[k]);
        check_replay();
    }
    if (replay_active()) {
        replay_toggle_pause();
        replay_update(10.0);
        check_replay();
        replay_seek(length / 2);
        check_replay();
        replay_skip(-10.0);
        check_replay();
        replay_toggle_pause();
        replay_skip(60.0);
        check_replay();
        replay_update(1e9);
        check_replay();
        if (replay_active()) FUZZ_CHECK(replay_position() == replay_length() && replay_paused());
    } else {
        FUZZ_CHECK(replay_failure()[0] != 0);
    }
    replay_stop();
    FUZZ_CHECK(!replay_active());
    // The game's clock is the program's again.
    FUZZ_CHECK(gamestate_now == fuzz_client::fixed_now);
    return 0;
}
