// Messages of a game server, of any id and any bytes, dispatched as the connection dispatches them.
// Input: one byte choosing the client's state (no server; connected with a map transfer under way;
// joined a capture-the-flag game with players; joined a territory game with players), then any
// number of messages, each one length byte and that many bytes (id first). After every message the
// client's state must hold together.
//
// Seeds kept for what they once did: score_at_the_top.bin (a player announced with the largest
// score, then credited with a kill: the score overflowed).
#include "client_state.h"

#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_client::init();
    fuzz_client::reset();
    if (size == 0) return 0;
    fuzz_client::enter((fuzz_client::Scene)(data[0] % fuzz_client::SCENE_COUNT));
    size_t at = 1;
    // A bound on messages per input keeps a slow input from being a long one.
    for (int n = 0; at < size && n < 4096; n++) {
        const size_t length = data[at++];
        const size_t take = length < size - at ? length : size - at;
        std::vector<uint8_t> message(data + at, data + at + take);
        at += take;
        fuzz_client::dispatch(message);
        fuzz_client::check_state();
    }
    return 0;
}
