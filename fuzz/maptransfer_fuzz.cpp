// The map transfer as a server may send it: map starts, chunks of the compressed stream and the
// state message in any order and of any length, in every state of the connection. Input: one byte
// choosing the client's state (as in the packet target), then records of one byte choosing the
// message (map start, map chunk, state data; anything else ends the connection as a server that
// goes would), two bytes of length (little-endian) and that many payload bytes. Memory asked for
// must stay within the caps that follow from the format, and the state must hold together.
//
// Whole maps are decoded once per distinct stream. Decoding is the subject of the vxl target; here
// the same map bytes come back in input after input (most mutations change the records around a
// stream, or break its checksum, not the map it inflates to), and a whole 512 x 512 map costs
// thousands of times what the rest of an input does. So the map hook keeps every verdict of the
// real decoder by the bytes' content: refused bytes leave the world as it was, so the verdict and
// reason are all the real call gives; taken bytes were decoded for real once, and later leave the
// world as it is. The transfer sees exactly what the real hook would tell it.
#include "client_state.h"

#include <libdeflate.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>


extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_client::init();
    map_transfer_hooks.replace_map = fuzz_client::remembered_world_load;
    fuzz_client::reset();
    if (size == 0) return 0;
    fuzz_client::enter((fuzz_client::Scene)(data[0] % fuzz_client::SCENE_COUNT));
    size_t at = 1;
    for (int n = 0; at + 3 <= size && n < 1024; n++) {
        const uint8_t kind = data[at];
        const size_t length = (size_t)data[at + 1] | (size_t)data[at + 2] << 8;
        at += 3;
        const size_t take = length < size - at ? length : size - at;
        static const uint8_t ids[3] = {PACKET_MAP_START, PACKET_MAP_CHUNK, PACKET_STATE_DATA};
        if (kind % 4 == 3) {
            // The server goes: what the connection does on its disconnect event.
            if (network_connected) fuzz_client::disconnected();
        } else {
            std::vector<uint8_t> message(1 + take);
            message[0] = ids[kind % 4];
            memcpy(message.data() + 1, data + at, take);
            fuzz_client::dispatch(message);
        }
        at += take;
        fuzz_client::check_state();
        // Counted once each: never more stream than the set-up and the input hold.
        FUZZ_CHECK(map_transfer_bytes_received() <= size + fuzz_client::SETUP_STREAM_BYTES);
    }
    return 0;
}
