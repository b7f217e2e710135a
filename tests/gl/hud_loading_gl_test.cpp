// The loading screen drawn with GL and read back while a map arrives: the yellow part of the bar
// follows the bytes received against the announced total, stops at the total when the server
// announced too little, and stays empty when it announced nothing.
#include "gl_fixture.h"

#include "options/config.h"
#include "net/maptransfer.h"
#include "net/packets.h"
#include "render/font.h"
#include "render/matrix.h"
#include "ui/hud.h"
#include "ui/hud_game.h"

#include <vector>

using gl_fixture::kHeight;
using gl_fixture::kWidth;

namespace {

bool yellow(gl_fixture::Pixel p) { return p.r > 200 && p.g > 200 && p.b < 120; }
bool grey(gl_fixture::Pixel p) { return p.r > 50 && p.r < 90 && p.g > 50 && p.g < 90 && p.b > 50 && p.b < 90; }

class HudLoadingGl : public GlTest {
  protected:
    void SetUp() override {
        GlTest::SetUp();
        if (HasFatalFailure()) return;
        options_set_defaults(&options);
        options.xres = kWidth;
        options.yres = kHeight;
        font_init();
        hud_current = &hud_game;
    }
    void TearDown() override {
        map_transfer_reset();
        GlTest::TearDown();
    }
    void arrive(uint32_t announced, size_t received) {
        PacketMapStart start{};
        start.map_size = announced;
        uint8_t payload[128];
        const int n = packet_encode_MapStart(start, payload, sizeof payload);
        ASSERT_GT(n, 0);
        read_PacketMapStart(payload, (size_t)n);
        ASSERT_TRUE(map_transfer_active());
        std::vector<uint8_t> bytes(received, 0x78);
        if (received > 0) read_PacketMapChunk(bytes.data(), bytes.size());
        matrix_setup_2d(kWidth, kHeight);
        hud_render_overlay();
    }
};

// The bar is 440 u wide centred, with its top at 0.25 H and 20 u high; row 10 lies inside it and
// below the splash picture, columns 20 and 45 at 13 % and 87 % of it.
TEST_F(HudLoadingGl, BarFollowsTheBytesAndStopsAtTheAnnouncedTotal) {
    struct Case {
        uint32_t announced;
        size_t received;
        bool left_yellow, right_yellow;
    };
    const Case cases[] = {
        {1572864, 980000, true, false},  // an estimate too large: the bar never fills
        {1572864, 2000000, true, true},  // too small: held full, not drawn past the end
        {0, 5000, false, false},         // nothing announced: empty
    };
    for (const Case& c : cases) {
        gl_fixture::reset_state();
        arrive(c.announced, c.received);
        if (HasFatalFailure()) return;
        const gl_fixture::Pixel left = gl_fixture::pixel_at(20, 10), right = gl_fixture::pixel_at(45, 10);
        EXPECT_EQ(yellow(left), c.left_yellow) << c.announced << " " << c.received;
        EXPECT_EQ(yellow(right), c.right_yellow) << c.announced << " " << c.received;
        EXPECT_EQ(grey(left), !c.left_yellow) << c.announced << " " << c.received;
        EXPECT_EQ(grey(right), !c.right_yellow) << c.announced << " " << c.received;
        // Nothing of the bar beyond its right end (the splash's blank texture is white, not yellow).
        EXPECT_FALSE(yellow(gl_fixture::pixel_at(55, 10)));
        map_transfer_reset();
    }
}

} // namespace
