// A player on the test server digs out the pillar of a bridge with the spade (real mouse button):
// the bridge leaves the map on both sides and falls as one body (the screenshots before, during and
// after), the debris and bounce sounds reach OpenAL's capture (each told by its own waveform), and
// the map the client saves with its map key equals the server's copy block for block.
#include "e2e/e2e_game.h"
#include "e2e/e2e_util.h"
#include "e2e/sound_match.h"
#include "net/packets.h"
#include "server_lib.h"
#include "voxelmap/voxelmap.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

namespace {

using e2e::now_seconds;
using e2e::sleep_seconds;
using e2e::program_log;
using e2e::wait_log;
using e2e::wait_own_window;

class DigE2e : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(e2e::serve_demo_map(dir, &map, &options)) << "the game folder has no demo map";
        ASSERT_TRUE(testserver_start(&server, options));
        sound_env = e2e::capture_sound(dir);
    }
    void TearDown() override {
        e2e::stop(client);
        if (HasFailure()) {
            e2e::print_log_tail(dir, client);
        }
        testserver_stop(&server);
    }

    void join() {
        std::string why;
        ASSERT_TRUE(e2e::start_client(dir, &server, {"ASAN_OPTIONS=detect_leaks=0", sound_env}, &client, &window, &why))
            << why;
        ASSERT_TRUE(e2e::join_game(dir, &server, client, window, "1", &why)) << why;
        testserver_spawn_point(&server.map, 0, &spawn_x, &spawn_y, &spawn_z);
    }

    // A screenshot taken at once (the sequence of a fall cannot wait).
    e2e::Image shot_now() {
        e2e::Image img = e2e::shot_now(dir, window);
        EXPECT_GT(img.width, 0u) << "F5 wrote no screenshot";
        return img;
    }

    // A block set on the server's copy and on every client (wire axes), in the grey (111, 111, 111)
    // that the clients give the server player (id 255).
    void build(int x, int y, int z) {
        {
            std::lock_guard<std::mutex> guard(server.lock);
            voxelmap_set(&server.map, x, y, z, 0x6F6F6F);
        }
        uint8_t message[32];
        message[0] = PACKET_BLOCK_EDIT;
        const int n = packet_encode_BlockEdit(PacketBlockEdit{255, 0, x, y, z}, message + 1, sizeof message - 1);
        ASSERT_GT(n, 0);
        testserver_send(&server, -1, message, (size_t)n + 1);
    }
    bool server_solid(int x, int y, int z) {
        std::lock_guard<std::mutex> guard(server.lock);
        return voxelmap_is_solid(&server.map, x, y, z);
    }

    e2e::GameDir dir;
    std::string map, sound_env;
    TestServerOptions options;
    TestServer server{};
    e2e::Process client;
    std::string window;
    float spawn_x = 0, spawn_y = 0, spawn_z = 0;
};

long changed_pixels(const e2e::Image& a, const e2e::Image& b, unsigned y0, unsigned y1) {
    long n = 0;
    for (unsigned y = y0; y < y1 && y < a.height && y < b.height; y++)
        for (unsigned x = 0; x < a.width && x < b.width; x++) {
            const unsigned char *p = a.at(x, y), *q = b.at(x, y);
            n += std::abs(p[0] - q[0]) + std::abs(p[1] - q[1]) + std::abs(p[2] - q[2]) > 40;
        }
    return n;
}

TEST_F(DigE2e, DiggingOutThePillarBringsTheBridgeDownOnBothSides) {
    join();
    if (HasFatalFailure()) return;
    // Wire axes: x, y horizontal, z depth (down). The player looks along +x at eye depth wz.
    const int wx = (int)floorf(spawn_x) + 3, wy = (int)floorf(spawn_y), wz = (int)floorf(spawn_z);
    const int deck = wz - 4;
    for (int x = wx - 1; x <= wx + 7; x++)
        for (int y = wy - 1; y <= wy + 1; y++)
            for (int z = deck - 1; z <= wz + 1; z++)
                ASSERT_FALSE(server_solid(x, y, z)) << "the demo map is not open ahead of the spawn at " << x << ","
                                                     << y << "," << z;
    int ground = wz + 2;
    while (ground < 63 && !server_solid(wx, wy, ground)) ground++;
    for (int z = deck; z < ground; z++) build(wx, wy, z); // the pillar
    for (int x = wx + 1; x <= wx + 6; x++) build(x, wy, deck); // the deck, resting only on it
    // The built blocks drawn and the spade raised: the view stands still again.
    ASSERT_TRUE(e2e::frame_sync(dir, window));
    e2e::key(window, "1"); // the spade
    e2e::Image before = e2e::wait_still(dir, window);
    ASSERT_GT(before.width, 0u) << "the view never came to rest with the spade";

    // The sounds of the building and of the spade's raise have died away.
    const std::string wav_before = e2e::wait_quiet_capture(dir, 1.0, 400);
    ASSERT_FALSE(wav_before.empty()) << "the capture never got quiet";
    const size_t mark = wav_before.size() - e2e::wav_data_start(wav_before);
    // Light swings 0.2 s apart: the second completes the block at the crosshair.
    e2e::run("xdotool mousedown 1");
    for (int k = 0; k < 30 && testserver_count(&server, PACKET_BLOCK_EDIT) == 0; k++) sleep_seconds(0.05);
    e2e::run("xdotool mouseup 1");
    ASSERT_GE(testserver_count(&server, PACKET_BLOCK_EDIT), 1) << "no destroy report";
    TestServerMessage edit;
    ASSERT_TRUE(testserver_log_last(&server, PACKET_BLOCK_EDIT, &edit));
    PacketBlockEdit e;
    ASSERT_TRUE(packet_decode_BlockEdit(edit.payload, edit.stored, &e));
    EXPECT_EQ(e.action, 1);
    EXPECT_EQ(e.x, wx);
    EXPECT_EQ(e.y, wy);
    ASSERT_GT(e.z, deck) << "the spade hit the deck, not the pillar";
    ASSERT_LT(e.z, ground);
    e2e::Image falling = shot_now();
    // The server let everything above the dug block go; what stands under it stays.
    for (int k = 0; k < 100 && server_solid(wx, wy, deck); k++) sleep_seconds(0.05);
    for (int z = deck; z <= e.z; z++) EXPECT_FALSE(server_solid(wx, wy, z)) << "pillar depth " << z;
    for (int x = wx + 1; x <= wx + 6; x++) EXPECT_FALSE(server_solid(x, wy, deck)) << "deck x " << x;
    for (int z = e.z + 1; z < ground; z++) EXPECT_TRUE(server_solid(wx, wy, z)) << "stump depth " << z;

    // It tumbles and bounces for some seconds (each bounce keeps 0.85 of the speed) and breaks
    // into fragments once a landing is slow enough.
    sleep_seconds(2.5); // a moment of the tumble, not a wait for anything
    e2e::Image tumbling = shot_now();
    // Broken up and its fragments gone: the view stands still again.
    e2e::Image after = e2e::wait_still(dir, window, 30);
    ASSERT_GT(tumbling.width, 0u);
    ASSERT_GT(falling.width, 0u);
    ASSERT_GT(after.width, 0u);
    // The deck and the upper pillar fill the upper half of the view before and are gone after.
    const long gone = changed_pixels(before, after, 0, after.height / 2);
    EXPECT_GT(gone, 2000) << "the bridge is still on the screen";
    // In between it was on its way down: that frame differs from both ends.
    EXPECT_GT(changed_pixels(falling, after, 0, after.height), 200) << "nothing was falling";
    EXPECT_GT(changed_pixels(tumbling, after, 0, after.height), 200) << "nothing was tumbling";

    // The debris sound as it went and the bounces as it landed: louder than the quiet before.
    const std::string wav_after = e2e::read_file(dir.file("sound.wav"));
    const int quiet = e2e::wav_peak(wav_after, mark > 44100 ? mark - 44100 : 0, mark);
    const int loud = e2e::wav_peak(wav_after, mark + 2 * 44100 / 10, wav_after.size());
    EXPECT_GT(loud, 2000) << "no debris or bounce sound in the capture";
    EXPECT_GT(loud, 4 * quiet);
    // Each of the two samples by its own waveform: the debris as the body leaves the map, then the
    // bounces as it lands. The hit and swing sounds of the spade around them match neither.
    const e2e::Pcm capture = e2e::wav_pcm16(wav_after);
    const e2e::Pcm debris = e2e::wav_pcm16(e2e::read_file(dir.file("wav/debris.wav")));
    const e2e::Pcm bounce = e2e::wav_pcm16(e2e::read_file(dir.file("wav/bounce.wav")));
    ASSERT_GT(capture.rate, 0);
    ASSERT_FALSE(debris.samples.empty());
    ASSERT_FALSE(bounce.samples.empty());
    ASSERT_LT(e2e::best_match(debris, bounce, 0, 10, 1.0f).score, 0.3) << "the two samples are alike";
    const double from = (double)mark / 2 / capture.rate, to = (double)capture.samples.size() / capture.rate;
    const e2e::Match fell = e2e::best_match(capture, debris, from, to);
    const e2e::Match landed = e2e::best_match(capture, bounce, from, to);
    EXPECT_GT(fell.score, 0.7) << "no debris sound in the capture (best match " << fell.score << ")";
    EXPECT_GT(landed.score, 0.7) << "no bounce sound in the capture (best match " << landed.score << ")";
    EXPECT_GT(landed.time, fell.time) << "a bounce before the fall";

    // The map the client saves equals the server's copy.
    const std::string saved = e2e::save_map(dir, client, window);
    ASSERT_FALSE(saved.empty()) << "F9 saved no map";
    const std::string client_bytes = e2e::read_file(saved);
    const std::string server_path = dir.file("server.vxl");
    {
        std::lock_guard<std::mutex> guard(server.lock);
        ASSERT_GT(voxelmap_write_file(&server.map, server_path.c_str()), 0u);
    }
    const std::string server_bytes = e2e::read_file(server_path);
    VoxelMap a{}, b{};
    ASSERT_TRUE(voxelmap_create(&a, 512, 512, 64, reinterpret_cast<const uint8_t*>(client_bytes.data()),
                                client_bytes.size()));
    ASSERT_TRUE(voxelmap_create(&b, 512, 512, 64, reinterpret_cast<const uint8_t*>(server_bytes.data()),
                                server_bytes.size()));
    long differ = 0;
    for (int x = 0; x < 512; x++)
        for (int y = 0; y < 512; y++)
            for (int z = 0; z < 64; z++) {
                const bool sa = voxelmap_is_solid(&a, x, y, z), sb = voxelmap_is_solid(&b, x, y, z);
                const bool d = sa != sb || (sa && voxelmap_get_color(&a, x, y, z) != voxelmap_get_color(&b, x, y, z));
                if (d && differ < 5)
                    ADD_FAILURE() << "at " << x << "," << y << "," << z << ": client " << sa << " "
                                  << voxelmap_get_color(&a, x, y, z) << ", server " << sb << " "
                                  << voxelmap_get_color(&b, x, y, z);
                differ += d;
            }
    voxelmap_free(&a);
    voxelmap_free(&b);
    EXPECT_EQ(differ, 0) << "the client's and the server's maps differ";
    EXPECT_TRUE(e2e::running(client));
}

} // namespace
