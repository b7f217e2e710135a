// The overlay's pure parts: loading numbers, countdown beeps, chat line ages, scoreboard order,
// minimap marker placement, the traffic graph's scaling, the gun sight's size and the line naming
// the player under the crosshair.
#include "sound/sound.h"
#include "ui/hud_overlay.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// The fraction is received over total and the kilobytes are whole units of 1024 bytes rounded
// down: 980000 / 1024 is 957.03, shown as 957. A total of zero has to give 0 without dividing, and
// a received count past the total is held at it, so 2000000 of 1572864 reads 1536 of 1536 kB and a
// full bar.
TEST(HudLoading, NumbersStayWithinTheAnnouncedTotal) {
    struct Case {
        size_t received, total;
        float progress;
        int received_kb, total_kb;
    };
    const Case cases[] = {
        {5000, 0, 0.0f, 0, 0},                        // nothing announced: the bar stays empty
        {0, 0, 0.0f, 0, 0},
        {0, 1572864, 0.0f, 0, 1536},                  // just started
        {786432, 1572864, 0.5f, 768, 1536},           // half of the estimate
        {980000, 1572864, 980000.0f / 1572864.0f, 957, 1536}, // estimate too large: never full
        {2000000, 1572864, 1.0f, 1536, 1536},         // estimate too small: held at the total
    };
    for (const Case& c : cases) {
        const HudLoading l = hud_loading(c.received, c.total);
        EXPECT_FLOAT_EQ(l.progress, c.progress) << c.received << "/" << c.total;
        EXPECT_LE(l.progress, 1.0f);
        EXPECT_EQ(l.received_kb, c.received_kb) << c.received << "/" << c.total;
        EXPECT_EQ(l.total_kb, c.total_kb) << c.received << "/" << c.total;
    }
}

// The same record goes through all the frames because last_countdown carries the memory between
// calls that keeps a second from beeping again. It starts at 255, which matches none of the values
// 5 to 0 counted here.
TEST(HudCountdown, BeepsOnceForEachOfTheLastThreeSecondsInOrder) {
    DeathRecord d = {};
    d.time = 100.0f;
    d.respawn_seconds = 5;
    d.last_countdown = 255;
    std::vector<int> shown, beeps;
    // Many frames per second: each second value beeps at most once.
    for (int frame = 0; frame <= 600; frame++) {
        const float now = 100.0f + (float)frame / 100.0f;
        // Both start at values the countdown must not produce. A negative beep means no sound on
        // this frame, so it is left out of the list below.
        int n = -1, beep = -2;
        const bool on = hud_countdown(&d, now, &n, &beep);
        // The end is inclusive: at exactly 5.0 s the countdown is still on and shows 0, which is
        // why 0 closes the expected list.
        if (now - 100.0f > 5.0f) {
            EXPECT_FALSE(on) << now;
            continue;
        }
        ASSERT_TRUE(on) << now;
        // Only changes are recorded, so a number that came back after another had replaced it
        // would show up as an extra entry.
        if (shown.empty() || shown.back() != n) shown.push_back(n);
        if (beep >= 0) beeps.push_back(beep);
    }
    EXPECT_EQ(shown, (std::vector<int>{5, 4, 3, 2, 1, 0}));
    EXPECT_EQ(beeps, (std::vector<int>{SOUND_BEEP2, SOUND_BEEP2, SOUND_BEEP1}));
}

// The hidden calls come first on purpose. If one of them wrote last_countdown, the first visible
// call, 0.2 s after the death, could find 3 already announced and lose its beep.
TEST(HudCountdown, NotShownBeforeTheDeathOrAfterTheRespawnTime) {
    DeathRecord d = {};
    d.time = 50.0f;
    d.respawn_seconds = 3;
    d.last_countdown = 255;
    int n = 0, beep = 0;
    EXPECT_FALSE(hud_countdown(&d, 49.0f, &n, &beep));
    EXPECT_FALSE(hud_countdown(&d, 53.5f, &n, &beep));
    EXPECT_EQ(d.last_countdown, 255) << "nothing announced while hidden";
    EXPECT_TRUE(hud_countdown(&d, 50.2f, &n, &beep));
    EXPECT_EQ(n, 3);
    EXPECT_EQ(beep, SOUND_BEEP2);
}

// The limit is exclusive: a line that arrived at 10.0 is visible at 19.9 and gone at 20.0, when
// its age is exactly ten seconds. While typing, age does not count at all.
TEST(HudChat, LinesFadeAfterTenSecondsUnlessTyping) {
    struct Case {
        float arrived, now;
        bool typing, visible;
    };
    const Case cases[] = {
        {10.0f, 10.0f, false, true}, {10.0f, 19.9f, false, true}, {10.0f, 20.0f, false, false},
        {10.0f, 80.0f, false, false}, {10.0f, 80.0f, true, true},  {0.0f, 1000.0f, true, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(hud_chat_line_visible(c.arrived, c.now, c.typing), c.visible)
            << c.arrived << " " << c.now << " " << c.typing;
}

// Slots 1 and 3 tie at 10, and slots 2 and 6 at 7; the lower slot goes first in both pairs, so
// rows don't swap places between frames. Slot 5 has the highest score, 99, and would lead the list
// if connected were ignored.
TEST(HudScoreboard, ConnectedPlayersByScoreHighestFirstTiesInSlotOrder) {
    Player list[8] = {};
    const int scores[8] = {3, 10, 7, 10, 0, 99, 7, 1};
    for (int i = 0; i < 8; i++) {
        list[i].score = scores[i];
        list[i].connected = 1;
    }
    list[5].connected = 0; // gone: its score stays in the slot but it has no row
    int order[8];
    const int n = hud_score_order(list, 8, order);
    // Stops the test on a wrong count, since the entries of order past n are not initialised and
    // the next line reads the first n.
    ASSERT_EQ(n, 7);
    EXPECT_EQ(std::vector<int>(order, order + n), (std::vector<int>{1, 3, 2, 6, 0, 7, 4}));
    // Team 0 takes the left column, team 1 the right one, and spectators sit between them, so the
    // column is not the team number.
    EXPECT_EQ(hud_score_column(0), 0);
    EXPECT_EQ(hud_score_column(1), 2);
    EXPECT_EQ(hud_score_column(TEAM_SPECTATOR), 1);
}

TEST(HudMinimap, ObjectivesClampToTheBorderPlayersOnlyStrictlyInside) {
    // Camera at x 30 near the map's west edge: the window starts at -34, outside the map (no wrap).
    const float corner = 30.0f - 64.0f;
    // The result is relative to the window's corner and held to 0..128: 30 - (-34) = 64 is the
    // middle, and 94 - (-34) = 128 lies just on the far border.
    EXPECT_FLOAT_EQ(hud_minimap_clamp(30.0f, corner), 64.0f);
    EXPECT_FLOAT_EQ(hud_minimap_clamp(-100.0f, corner), 0.0f);
    EXPECT_FLOAT_EQ(hud_minimap_clamp(500.0f, corner), 128.0f);
    EXPECT_FLOAT_EQ(hud_minimap_clamp(94.0f, corner), 128.0f);
    EXPECT_TRUE(hud_minimap_inside(30.0f, 30.0f, corner, corner));
    EXPECT_FALSE(hud_minimap_inside(corner, 30.0f, corner, corner)) << "on the border is outside";
    EXPECT_FALSE(hud_minimap_inside(30.0f, corner + 128.0f, corner, corner));
    EXPECT_FALSE(hud_minimap_inside(500.0f, 30.0f, corner, corner));
}

// Sample i lands in column NET_STATS_SAMPLES - 1 - i. Traffic is scaled by the largest sum of both
// directions: sample 0 has 400 of 4000 bytes, so 160 * 400 / 4000 = 16, of which 12 is incoming.
// Ping has its own fixed scale, 160 u for 4000 ms, so 50 ms gives 2.
TEST(HudTraffic, BarsScaleToTheBusiestSecondOldestFirst) {
    NetStatsSample samples[NET_STATS_SAMPLES] = {};
    samples[0] = {100, 300, 50};    // the second in progress: the last column
    samples[1] = {1000, 3000, 100}; // the busiest: 4000 bytes fill the 160 u
    samples[5] = {2000, 0, 8000};   // a ping past 4 s stops at the top
    samples[39] = {0, 1000, 0};     // the oldest: the first column
    HudTrafficBar bars[NET_STATS_SAMPLES];
    hud_traffic_bars(samples, NET_STATS_SAMPLES, bars);
    struct Case {
        int column;
        float total, in, ping;
    };
    const Case cases[] = {
        {39, 16.0f, 12.0f, 2.0f}, {38, 160.0f, 120.0f, 4.0f}, {34, 80.0f, 0.0f, 160.0f},
        {0, 40.0f, 40.0f, 0.0f},  {20, 0.0f, 0.0f, 0.0f},
    };
    for (const Case& c : cases) {
        EXPECT_FLOAT_EQ(bars[c.column].total, c.total) << "column " << c.column;
        EXPECT_FLOAT_EQ(bars[c.column].in, c.in) << "column " << c.column;
        EXPECT_FLOAT_EQ(bars[c.column].ping, c.ping) << "column " << c.column;
    }
}

// With no bytes in any sample the largest sum is zero, so it can't be used as a divisor. Ping
// doesn't depend on it and is still drawn: 160 * 75 / 4000 = 3.
TEST(HudTraffic, NoTrafficGivesEmptyBarsNotDivisionByZero) {
    NetStatsSample samples[NET_STATS_SAMPLES] = {};
    samples[3].rtt_ms = 75;
    HudTrafficBar bars[NET_STATS_SAMPLES];
    hud_traffic_bars(samples, NET_STATS_SAMPLES, bars);
    for (int i = 0; i < NET_STATS_SAMPLES; i++) {
        EXPECT_EQ(bars[i].total, 0.0f) << i;
        EXPECT_EQ(bars[i].in, 0.0f) << i;
    }
    EXPECT_FLOAT_EQ(bars[NET_STATS_SAMPLES - 1 - 3].ping, 3.0f);
}

// The growth falls in a straight line from 1.25 to 1 over 0.5 s for weapon 0, 0.1 s for weapon 1
// and 1 s for weapon 2. For weapon 2 after 0.75 s that is 1 + 0.25 * (1 - 0.75) = 1.0625. The time
// needs clamping at both ends: the largest float divided by 0.1 overflows to infinity and must
// still give 1.
TEST(HudSight, GrowsAfterAShotAndSettlesByTheWeaponsTime) {
    struct Case {
        int weapon;
        float since_shot, f;
    };
    const Case cases[] = {
        {0, 0.0f, 1.25f},   {0, 0.25f, 1.125f}, {0, 0.5f, 1.0f},    {0, 30.0f, 1.0f},
        {1, 0.0f, 1.25f},   {1, 0.05f, 1.125f}, {1, 0.1f, 1.0f},    {1, 0.25f, 1.0f},
        {2, 0.0f, 1.25f},   {2, 0.5f, 1.125f},  {2, 0.75f, 1.0625f}, {2, 1.0f, 1.0f},
        {0, -2.0f, 1.25f},  // a shot stamped ahead of the clock: as if just fired, never larger
        {1, 3.4028235e38f, 1.0f}, // never shot
    };
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(hud_sight_scale(c.weapon, c.since_shot), c.f) << c.weapon << " " << c.since_shot;
}

// The height is H * f, the width follows from the image's proportions, and y is the top edge,
// counted upwards. At 1280x720 with 1.25 the side is 900, x is (1280 - 900) / 2 = 190 and y is
// (720 + 900) / 2 = 810, above the window's top.
TEST(HudSight, ImageIsCentredWithTheWindowsHeightTimesTheGrowth) {
    struct Case {
        float W, H;
        int iw, ih;
        float f;
        HudRect r;
    };
    const Case cases[] = {
        {800, 600, 1024, 1024, 1.0f, {100, 600, 600, 600}},
        {1280, 720, 1024, 1024, 1.25f, {190, 810, 900, 900}},
        {800, 600, 512, 256, 1.0f, {-200, 600, 1200, 600}}, // wider than the window
    };
    for (const Case& c : cases) {
        HudRect r{};
        ASSERT_TRUE(hud_sight_rect(c.W, c.H, c.iw, c.ih, c.f, &r));
        EXPECT_FLOAT_EQ(r.x, c.r.x);
        EXPECT_FLOAT_EQ(r.y, c.r.y);
        EXPECT_FLOAT_EQ(r.w, c.r.w);
        EXPECT_FLOAT_EQ(r.h, c.r.h);
    }
    HudRect r{};
    // A height of zero would be a divisor when the proportions are worked out, so the call has to
    // refuse it instead of filling the rectangle.
    EXPECT_FALSE(hud_sight_rect(800, 600, 0, 0, 1.0f, &r)) << "an image that did not load";
}

// Players see names on their own team only, while a spectator sees those of both. Part numbers
// outside 0..3 give a null pointer, which callers must check before using the text.
TEST(HudAimName, PartsAndWhoMaySeeTheName) {
    EXPECT_STREQ(hud_body_part_name(0), "torso");
    EXPECT_STREQ(hud_body_part_name(1), "head");
    EXPECT_STREQ(hud_body_part_name(2), "arms");
    EXPECT_STREQ(hud_body_part_name(3), "legs");
    EXPECT_EQ(hud_body_part_name(-1), nullptr) << "nothing aimed at";
    EXPECT_EQ(hud_body_part_name(4), nullptr);
    struct Case {
        uint8_t local, target;
        bool shown;
    };
    const Case cases[] = {{0, 0, true}, {1, 1, true}, {0, 1, false}, {1, 0, false},
                          {TEAM_SPECTATOR, 0, true}, {TEAM_SPECTATOR, 1, true}};
    for (const Case& c : cases)
        EXPECT_EQ(hud_aim_name_shown(c.local, c.target), c.shown) << (int)c.local << " " << (int)c.target;
}

} // namespace

// Seconds are cut, not rounded (65.9 is 1:05), and hours appear only once there are some.
// Negative, NaN and infinite lengths or positions need handling before any conversion to an
// integer, which is undefined for values out of range; 1e30 is held at 999:59:59.
TEST(HudReplay, TimelineTextAndFraction) {
    const struct {
        double position, length;
        const char* text;
    } texts[] = {
        {0, 0, "0:00 / 0:00"},
        {65.9, 600, "1:05 / 10:00"},
        {3725, 7200, "1:02:05 / 2:00:00"},
        {-3, std::nan(""), "0:00 / 0:00"},
        {1e30, INFINITY, "999:59:59 / 0:00"},
    };
    for (const auto& t : texts) {
        char out[48];
        hud_replay_time_text(out, sizeof out, t.position, t.length);
        EXPECT_STREQ(out, t.text) << t.position << " of " << t.length;
    }
    EXPECT_FLOAT_EQ(hud_replay_fraction(150, 600), 0.25f);
    EXPECT_FLOAT_EQ(hud_replay_fraction(700, 600), 1.0f);
    EXPECT_FLOAT_EQ(hud_replay_fraction(-1, 600), 0.0f);
    // A length of zero gives an empty bar; dividing by it would give infinity.
    EXPECT_FLOAT_EQ(hud_replay_fraction(5, 0), 0.0f);
    EXPECT_FLOAT_EQ(hud_replay_fraction(std::nan(""), 600), 0.0f);
}

// Rows keep their full 18 units while they fit: 22 take 396 of the 409 available, but 23 would
// need 414, so from there the step is room / rows. With no rows the step stays 18 and nothing is
// divided by zero.
TEST(HudScoreboard, RowsShrinkSoThatThirtyTwoPlayersATeamFit) {
    const float room = 427.0f - 18.0f; // from the first row's top to the window's bottom edge, less a row
    struct Case {
        int rows;
        float step;
    } cases[] = {{0, 18.0f}, {1, 18.0f}, {22, 18.0f}, {23, 409.0f / 23.0f}, {32, 409.0f / 32.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rows);
        const float step = hud_score_row_step(c.rows, room);
        EXPECT_FLOAT_EQ(step, c.step);
        // The last row's bottom stays inside the window (above y = 0 in units of u).
        if (c.rows > 0) {
            EXPECT_GE(427.0f - step * (float)c.rows, 0.0f);
        }
    }
}
