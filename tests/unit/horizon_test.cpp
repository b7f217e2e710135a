// The horizon test against a wall of ground between the eye and a box, with lines of sight over it,
// through a gap in it and below a cave cut through it.
#include <gtest/gtest.h>

#include "render/horizon.h"

#include <memory>
#include <vector>

namespace {

// Ground solid from layer 0 up to below `height` everywhere, and a wall across x = 100..103 up to
// below `wall`, with a gap of air through its full height at z 250..252 when asked, and a cave (air in
// layers cave_lo..cave_hi) through it at z 200..300.
struct Scene {
    int height = 10;
    int wall = 40;
    bool gap = false;
    int cave_lo = -1, cave_hi = -1;
};

uint64_t solid_below(int h) {
    return h >= 64 ? ~0ull : (1ull << h) - 1;
}

std::unique_ptr<HorizonGround> build(const Scene& s) {
    auto g = std::make_unique<HorizonGround>();
    horizon_ground_clear(g.get());
    uint64_t columns[256];
    for (int cz = 0; cz < 32; cz++)
        for (int cx = 0; cx < 32; cx++) {
            for (int j = 0; j < 16; j++)
                for (int i = 0; i < 16; i++) {
                    const int x = 16 * cx + i, z = 16 * cz + j;
                    uint64_t c = solid_below(s.height);
                    if (x >= 100 && x <= 103) {
                        c = solid_below(s.wall);
                        if (s.gap && z >= 250 && z <= 252) c = solid_below(s.height);
                        if (s.cave_lo >= 0 && z >= 200 && z <= 300)
                            for (int y = s.cave_lo; y <= s.cave_hi; y++)
                                c &= ~(1ull << y);
                    }
                    columns[16 * j + i] = c;
                }
            horizon_ground_set(g.get(), 16 * cx, 16 * cz, columns);
        }
    return g;
}

TEST(Horizon, AWallHidesWhatLiesBelowItsTopAndNothingElse) {
    struct Case {
        const char* name;
        Scene scene;
        float eye_y;
        float bottom, top; // of the box behind the wall, x 140..156, z 244..260
        bool hidden;
    };
    const Case cases[] = {
        {"below the wall's top", {}, 20.0f, 10.0f, 30.0f, true},
        {"reaching above the line over the wall", {}, 20.0f, 10.0f, 60.0f, false},
        {"seen from high above the wall", {}, 60.0f, 10.0f, 20.0f, false},
        {"through a gap in the wall", {10, 40, true}, 20.0f, 10.0f, 30.0f, false},
        {"through a cave across the lines", {10, 40, false, 12, 25}, 20.0f, 10.0f, 30.0f, false},
        {"over a cave that lies below the lines", {10, 40, false, 11, 12}, 25.0f, 24.0f, 30.0f, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const auto ground = build(k.scene);
        Horizon h{};
        horizon_begin(&h, ground.get(), 60.0f, k.eye_y, 252.0f, 200.0f);
        EXPECT_EQ(horizon_hides(&h, 140.0f, 244.0f, 156.0f, 260.0f, k.bottom, k.top), k.hidden);
    }
}

// The eye right against the box, or no ground known, hides nothing; the wall hides a box behind it
// across the map's wrap too.
TEST(Horizon, NothingHidesTooCloseOrWithoutGroundAndTheWrapCounts) {
    const auto ground = build(Scene{});
    Horizon h{};
    horizon_begin(&h, ground.get(), 139.5f, 20.0f, 252.0f, 200.0f);
    EXPECT_FALSE(horizon_hides(&h, 140.0f, 244.0f, 156.0f, 260.0f, 10.0f, 11.0f));
    auto empty = std::make_unique<HorizonGround>();
    horizon_ground_clear(empty.get());
    horizon_begin(&h, empty.get(), 60.0f, 20.0f, 252.0f, 200.0f);
    EXPECT_FALSE(horizon_hides(&h, 140.0f, 244.0f, 156.0f, 260.0f, 10.0f, 30.0f));
    // The wall at x 100..103 is also at 612..615 in the copy beyond the map's edge.
    horizon_begin(&h, ground.get(), 572.0f, 20.0f, 252.0f, 200.0f);
    EXPECT_TRUE(horizon_hides(&h, 652.0f, 244.0f, 668.0f, 260.0f, 10.0f, 30.0f));
}

} // namespace
