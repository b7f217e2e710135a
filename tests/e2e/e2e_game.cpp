/*
 * Takes the real program from launch to a spawned player on the test server, and measures the
 * sound it produces. serve_demo_map and capture_sound prepare the server's options and the
 * program's environment, so they come before the server and the program start; start_client must
 * then succeed before join_game. Progress is read from the program's log, its window and the
 * messages the server received, with a time limit on each wait. Failure comes back as false or an
 * empty string, and the two joining steps also give a reason in *why.
 */
#include "e2e/e2e_game.h"

#include "net/packets.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

namespace e2e {

std::string server_address(const TestServer* server) {
    return "gsp://127.0.0.1:" + std::to_string(testserver_port(server));
}

bool serve_demo_map(const GameDir& dir, std::string* map, TestServerOptions* options) {
    *map = read_file(dir.file("maps/demo.vxl"));
    if (map->empty()) return false;
    // The options point into *map's own buffer, so the string must stay alive and unchanged as
    // long as they are in use.
    options->map_data = reinterpret_cast<const uint8_t*>(map->data());
    options->map_length = map->size();
    options->map_name = "demo";
    return true;
}

std::string capture_sound(const GameDir& dir) {
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // caller can start the program. wav_peak and wait_quiet_capture rely on this format: two bytes
    // a sample, 44100 samples a second.
    std::ofstream(dir.file("alsoft.conf"))
        << "[general]\ndrivers=wave\nsample-type=int16\nchannels=mono\nfrequency=44100\n[wave]\nfile="
        << dir.file("sound.wav") << "\n";
    return "ALSOFT_CONF=" + dir.file("alsoft.conf");
}

size_t wav_data_start(const std::string& wav) {
    const size_t at = wav.find("data");
    // Skips the four-byte tag and the four-byte length. Without a tag the data counts as empty.
    return at == std::string::npos ? wav.size() : at + 8;
}

int wav_peak(const std::string& wav, size_t from, size_t to) {
    int best = 0;
    const size_t base = wav_data_start(wav);
    // An odd `from` is rounded down (5 becomes 4) to stay on a sample boundary, and a last sample
    // with only one byte written is left out.
    for (size_t i = base + (from & ~size_t(1)); i + 1 < wav.size() && i < base + to; i += 2) {
        // Low byte first: 0x18 0xFC gives 0xFC18, which is -1000 as a signed sample. The casts to
        // uint8_t keep a negative char from spreading its sign into the high byte.
        const int v = (int16_t)(uint16_t)((uint8_t)wav[i] | (uint8_t)wav[i + 1] << 8);
        best = std::max(best, std::abs(v));
    }
    return best;
}

std::string wait_quiet_capture(const GameDir& dir, double seconds, int level, double timeout) {
    const double end = now_seconds() + timeout;
    for (int i = 0; i < 100000; i++) {
        const std::string wav = read_file(dir.file("sound.wav"));
        // While the header is still being written, the data start can lie past the end of the
        // file; the min makes that zero bytes instead of an unsigned wrap.
        const size_t data = wav.size() - std::min(wav.size(), wav_data_start(wav));
        // One second is 2 * 44100 = 88200 bytes. The cast comes before the doubling, so the span
        // is a whole number of samples.
        const size_t span = 2 * (size_t)(seconds * 44100);
        // A capture shorter than the span is not yet quiet, and testing that first keeps data -
        // span from wrapping.
        if (data >= span && wav_peak(wav, data - span, data) <= level) return wav;
        if (now_seconds() > end) return "";
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return "";
}

bool start_client(const GameDir& dir, const TestServer* server, const std::vector<std::string>& env, Process* client,
                  std::string* window, std::string* why) {
    const std::string address = server_address(server);
    *client = spawn(dir.path, dir.file("cobblefort"), {"-" + address}, env);
    // *client is already set here, so after a failure the caller still holds the process and can
    // stop it.
    if (!wait_log(dir, *client, "Connection to " + address + " successful", 90)) {
        *why = "no connection to " + address;
        return false;
    }
    *window = wait_own_window(*client, 30);
    if (window->empty()) {
        *why = "no window";
        return false;
    }
    return true;
}

bool join_game(const GameDir& dir, TestServer* server, const Process& client, const std::string& window,
               const std::string& weapon_key, std::string* why) {
    // The connection counts as made after its first second: the map may still be arriving.
    if (!wait_log(dir, client, "map data was", 60)) {
        *why = "the map never arrived";
        return false;
    }
    if (!frame_sync(dir, window)) {
        *why = "the program took no screenshot";
        return false;
    }
    key(window, "1");
    // Keeps the two key presses apart: the weapon key must not arrive while the team choice is
    // still open.
    if (!frame_sync(dir, window)) {
        *why = "the program took no screenshot";
        return false;
    }
    key(window, weapon_key);
    if (!testserver_wait_for(server, PACKET_PLAYER_INFO, 20)) {
        *why = "the client did not join";
        return false;
    }
    // The server's answer spawns the player; until then the view is the map's overview, which
    // stands still too. A spawned player tells the server what it holds.
    if (!testserver_wait_for(server, PACKET_HELD_TOOL, 20)) {
        *why = "the player never spawned";
        return false;
    }
    // An image of width 0 means that the view kept changing until the wait ran out.
    if (wait_still(dir, window).width == 0) {
        *why = "the view never came to rest";
        return false;
    }
    return true;
}

bool wait_last_byte(TestServer* server, uint8_t id, size_t offset, uint8_t value, double seconds) {
    const double end = now_seconds() + seconds;
    for (int i = 0; i < 100000; i++) {
        TestServerMessage m;
        // Only the newest message with this id counts, so a match that a later message replaced
        // between two polls goes unseen. The stored length is checked before the byte is read.
        if (testserver_log_last(server, id, &m) && m.stored > offset && m.payload[offset] == value) return true;
        if (now_seconds() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

} // namespace e2e
