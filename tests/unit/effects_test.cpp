// Grenades, particles and tracers on a small built map: bounces with and without their sound, the
// explosion on land and under water, particle lifetimes and resting, tracer lifetimes, and records
// at or beyond the map edge.
#include "game/effects.h"
#include "test_util.h"
#include "game/gamestate.h"
#include "game/weapons.h"
#include "sound/sound.h"
#include "world/world.h"
#include "game_world.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <cstring>
#include <limits>
#include <vector>

namespace {

using namespace game_world;

// One frame at 60 per second. The tests move fake_now by this step themselves before calling an
// update, so the clock and the step length agree. Expected speeds are computed from it too.
constexpr float DT = 1.0f / 60.0f;

using Effects = GameWorld;

// A server can send grenades without end, with fuses of a day: the pool stays bounded, keeps the
// newest, no fuse outlives the bound, and each limit is logged once.
TEST_F(Effects, GrenadesFromAServerAreBoundedInNumberAndFuse) {
    LogCapture log(LOG_INFO);
    for (int i = 0; i < 3 * GRENADES_MAX; i++) {
        // Creation times one second apart tell the grenades apart later: number i is created at
        // 100 + i. No tick runs inside the loop, so only the pool's limit can remove one.
        fake_now = 100.0f + (float)i;
        grenade_add(0, 100000.0f, Vec3{256.0f, 60.0f, 256.0f}, Vec3{0.0f, 0.0f, 0.0f});
    }
    ASSERT_EQ(pool_count(grenades), GRENADES_MAX);
    float oldest = 1e30f;
    for (int i = 0; i < grenades.count; i++) {
        EXPECT_LE(grenades.data[i].fuse, GRENADE_FUSE_MAX);
        oldest = std::min(oldest, grenades.data[i].created);
    }
    // With three times the limit added, the survivors are numbers 2 * GRENADES_MAX and up, so the
    // oldest was created at 100 + 2 * GRENADES_MAX. Whole numbers this small are exact in a float,
    // so plain equality works.
    EXPECT_EQ(oldest, 100.0f + (float)(2 * GRENADES_MAX)) << "not the newest were kept";
    const std::string text = log.text();
    // Counts how often a phrase occurs in the captured log by searching again from one past the
    // last find. The phrases are parts of the log messages, so rewording a message breaks the two
    // checks below.
    auto count = [&](const char* what) {
        int n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
        return n;
    };
    EXPECT_EQ(count("replaces the oldest"), 1) << text;
    EXPECT_EQ(count("is cut to"), 1) << text;
    // The bounded fuse ends every one of them.
    fake_now += GRENADE_FUSE_MAX + 1.0f;
    // The clock stood at the newest grenade's creation time before the jump, so even that one is
    // past its bounded fuse. A single tick has to remove the whole pool.
    grenades_tick();
    EXPECT_EQ(pool_count(grenades), 0);
}

TEST_F(Effects, GrenadeBouncesOffAWallWithASoundOnlyWhenFast) {
    // A wall one block thick with its near face at x = 51, wide and high enough around (y 10.5, z
    // 50.5) that the grenade can only meet that face.
    for (int x = 0; x < 3; x++)
        for (int y = 5; y < 15; y++) world_set_block(51, y, 49 + x, STONE);
    // A step moves a grenade by velocity * 32 * DT. At 0.5 that is about 0.27, from 50.9 to 51.17;
    // at 0.09 it is about 0.048, so the slow one must start at 50.995 to reach the wall at all.
    struct Case {
        float x, vx;
        bool sound;
    } cases[] = {{50.9f, 0.5f, true}, {50.995f, 0.09f, false}};
    for (const Case& c : cases) {
        sounds.clear();
        Grenade g{0, 3.0f, fake_now, Vec3{c.x, 10.5f, 50.5f}, Vec3{c.vx, 0.0f, 0.0f}};
        EXPECT_FALSE(grenade_step(&g, fake_now, DT));
        EXPECT_FLOAT_EQ(g.position.x, c.x); // it stays where it was
        // Only the axis that hit is reversed, but all of the velocity is damped: 0.5 becomes
        // -0.18, while the downward speed checked next keeps its sign.
        EXPECT_FLOAT_EQ(g.velocity.x, -c.vx * 0.36f);
        EXPECT_FLOAT_EQ(g.velocity.y, -DT * 0.36f); // gravity of the step, damped too
        EXPECT_EQ(sounds.size(), c.sound ? 1u : 0u);
        if (c.sound) {
            EXPECT_EQ(sounds[0], SOUND_GRENADEBOUNCE);
        }
    }
    // In the open it falls: one step of gravity and a move.
    Grenade g{0, 3.0f, fake_now, Vec3{100.5f, 30.5f, 100.5f}, Vec3{0.1f, 0.0f, 0.0f}};
    EXPECT_FALSE(grenade_step(&g, fake_now, DT));
    EXPECT_FLOAT_EQ(g.velocity.y, -DT);
    EXPECT_NEAR(g.position.x, 100.5f + 0.1f * 32.0f * DT, 1e-4f);
    EXPECT_LT(g.position.y, 30.5f);
}

// The explosion's flash is gone within a blink, its smoke rises and swells for longer and then
// goes; a shot's dust, lighter than the block, starts in the cell the shot came through and fades.
TEST_F(Effects, FlashSmokeAndDustLiveAndMoveByTheirOwnRules) {
    explosion_flash_and_smoke(Vec3{200.5f, 30.0f, 200.5f});
    block_dust(0x204060u, 100, 20, 100);
    const float start = fake_now;
    // The extremes start far out of range so that the first particle found replaces them. With no
    // particle of the kind, half stays 0.
    struct Seen {
        int count = 0;
        float lowest = 1e30f, highest = -1e30f, half = 0.0f;
    };
    // Gathers the count, height range and largest drawn half edge of one kind. The drawn size
    // depends on age, so the time is passed in and each particle's creation time taken off.
    auto look = [](uint8_t kind, float now) {
        Seen s;
        for (int i = 0; i < particles.count; i++) {
            const Particle& p = particles.data[i];
            if (p.kind != kind) continue;
            EXPECT_TRUE(particle_is_cube(p.kind));
            s.count++;
            s.lowest = std::min(s.lowest, p.position.y);
            s.highest = std::max(s.highest, p.position.y);
            s.half = std::max(s.half, particle_draw_half_edge(&p, now - p.created));
        }
        return s;
    };
    const Seen smoke0 = look(PARTICLE_SMOKE, fake_now), dust0 = look(PARTICLE_DUST, fake_now);
    ASSERT_EQ(look(PARTICLE_FLASH, fake_now).count, 1);
    // Without any smoke or dust the extremes would keep their starting values and the comparisons
    // further down would mean nothing, so the test stops here.
    ASSERT_GT(smoke0.count, 0);
    ASSERT_GT(dust0.count, 0);
    EXPECT_GE(dust0.lowest, 20.0f);
    EXPECT_LE(dust0.highest, 21.0f);
    for (int i = 0; i < particles.count; i++)
        if (particles.data[i].kind == PARTICLE_DUST) {
            const uint32_t c = particles.data[i].color;
            // The block's colour has 0x60 in its lowest byte and 0x20 in its third. The shift
            // below binds tighter than the mask, so it picks out that third byte.
            EXPECT_GT(c & 0xFF, 0x60u);
            EXPECT_GT(c >> 16 & 0xFF, 0x20u) << "not lighter than the block";
        }
    for (int i = 0; i < 30; i++) { // half a second
        fake_now += DT;
        particles_update(DT);
    }
    EXPECT_EQ(look(PARTICLE_FLASH, fake_now).count, 0) << "the flash outlived a blink";
    const Seen smoke1 = look(PARTICLE_SMOKE, fake_now);
    EXPECT_EQ(smoke1.count, smoke0.count);
    EXPECT_GT(smoke1.lowest, smoke0.lowest) << "the smoke did not rise";
    EXPECT_GT(smoke1.half, smoke0.half) << "the smoke did not swell";
    // Holds whether the dust has merely shrunk or has already gone, since an empty look gives a
    // half edge of 0.
    EXPECT_LT(look(PARTICLE_DUST, fake_now).half, dust0.half);
    // The loop ends by the clock and not by the pool becoming empty, so an effect that never dies
    // fails the check below instead of hanging the test.
    while (fake_now - start < SMOKE_SECONDS + 0.1f) {
        fake_now += DT;
        particles_update(DT);
    }
    EXPECT_EQ(pool_count(particles), 0) << "an effect outlived its time";
}

TEST_F(Effects, ExplosionSoundAndParticlesOnLandAndUnderWater) {
    struct Case {
        float y;
        int sound;
        bool sea_floor;
    } cases[] = {{20.0f, SOUND_EXPLODE, false}, {0.5f, SOUND_WATEREXPLODE, true}};
    for (const Case& c : cases) {
        sounds.clear();
        pool_clear(particles);
        // Created a second ago with a fuse of half a second, so the first step explodes it and
        // returns true. The grenade is a local one, outside the pool.
        Grenade g{1, 0.5f, fake_now - 1.0f, Vec3{200.5f, c.y, 200.5f}, Vec3{0, 0, 0}};
        EXPECT_TRUE(grenade_step(&g, fake_now, DT));
        ASSERT_EQ(sounds.size(), 1u);
        EXPECT_EQ(sounds[0], c.sound);
        int flashes = 0, smoke = 0, debris = 0;
        for (int i = 0; i < particles.count; i++) {
            flashes += particles.data[i].kind == PARTICLE_FLASH;
            smoke += particles.data[i].kind == PARTICLE_SMOKE;
            debris += particles.data[i].kind == PARTICLE_DEBRIS;
        }
        ASSERT_EQ(debris, 64);
        EXPECT_EQ(flashes, 1);
        EXPECT_GE(smoke, 8);
        // The three kinds add up to the whole pool, so the explosion left no particle of another
        // kind.
        EXPECT_EQ(pool_count(particles), debris + flashes + smoke);
        // At y = 0.5 the debris takes the colour of the column's bottom block; at y = 20 it is a
        // fixed grey.
        const uint32_t colour = c.sea_floor ? world_get_color(200, 0, 200) : 0x505050u;
        for (int i = 0; i < particles.count; i++) {
            const Particle& p = particles.data[i];
            if (p.kind != PARTICLE_DEBRIS) continue;
            EXPECT_EQ(p.color, colour);
            EXPECT_EQ(p.kind, PARTICLE_DEBRIS);
            EXPECT_FLOAT_EQ(p.position.y, c.y + 1.5f);
            EXPECT_GE(p.size, 0.1f);
            EXPECT_LE(p.size, 0.5f);
            // The sideways limit applies to the length of x and z together, not to each axis, and
            // the small allowance covers float rounding.
            const float horizontal = sqrtf(p.velocity.x * p.velocity.x + p.velocity.z * p.velocity.z);
            EXPECT_LE(horizontal, 20.0f + 1e-3f);
            EXPECT_LE(fabsf(p.velocity.y), 30.0f + 1e-3f);
        }
    }
    // The pool's own step removes the exploded grenade.
    grenade_add(0, 0.0f, Vec3{100.5f, 30.0f, 100.5f}, Vec3{0, 0, 0});
    fake_now += 0.1f;
    grenades_tick();
    EXPECT_EQ(pool_count(grenades), 0);
}

TEST_F(Effects, GrenadesAtOrBeyondTheMapEdgeAndGarbageFromAServer) {
    const float inf = std::numeric_limits<float>::infinity();
    // Two grenades are accepted: this one, a hundredth of a block inside the edge and heading out
    // on both axes, and the next, already outside. The three with a NaN, infinite or huge value
    // are refused, hence the count of 2.
    grenade_add(0, 3.0f, Vec3{511.99f, 30.0f, 0.01f}, Vec3{2.0f, 0.0f, -2.0f});
    grenade_add(0, 3.0f, Vec3{-40.0f, 70.0f, 600.0f}, Vec3{-1.0f, 1.0f, 1.0f});
    grenade_add(0, 3.0f, Vec3{NAN, 30.0f, 10.0f}, Vec3{0, 0, 0});
    grenade_add(0, 3.0f, Vec3{10.0f, 30.0f, 10.0f}, Vec3{inf, 0, 0});
    grenade_add(0, 1e30f, Vec3{1e30f, 30.0f, 10.0f}, Vec3{0, 0, 0});
    EXPECT_EQ(pool_count(grenades), 2);
    // 200 steps are about 3.33 s, just past the 3 s fuses.
    for (int i = 0; i < 200; i++) {
        fake_now += DT;
        grenades_tick();
    }
    EXPECT_EQ(pool_count(grenades), 0); // both went off at their fuse
}

TEST_F(Effects, ParticlesShrinkAwayInTime) {
    // The ages bracket the end of life closely: a particle of size 0.4 goes between 1.94 and 1.96
    // s, one of 0.1 between 1.79 and 1.81 s, so larger ones last longer.
    struct Case {
        float size, age;
        bool removed;
    } cases[] = {{0.4f, 1.94f, false}, {0.4f, 1.96f, true}, {0.1f, 1.79f, false},
                 {0.1f, 1.81f, true},  {0.25f, 0.0f, false}};
    for (const Case& c : cases) {
        Particle p{};
        p.position = Vec3{100.5f, 30.5f, 100.5f};
        p.size = c.size;
        p.created = fake_now - c.age;
        p.kind = PARTICLE_DEBRIS;
        EXPECT_EQ(particle_step(&p, fake_now, DT), c.removed) << c.size << " " << c.age;
    }
}

TEST_F(Effects, AParticleOnABlockStopsFallingAndTouchingZeroesSlowComponents) {
    // The block's top is at y = 11, so the first two cases start just above it and the third two
    // blocks up.
    world_set_block(100, 10, 100, STONE);
    struct Case {
        float y, vx, vy;
        float expect_vx, expect_vy; // NAN: only the sign is checked (below)
        bool moved_down;
    } cases[] = {
        {11.05f, 0.05f, 0.0f, 0.05f * (0.413432f * DT * DT - 0.916185f * DT + 1.0f), 0.0f, false}, // resting
        {11.02f, 0.05f, -2.0f, 0.0f, NAN, false}, // lands: bounces up, the slow sideways part stops
        {13.0f, 0.05f, 0.0f, NAN, NAN, true},     // in the air it falls
    };
    for (const Case& c : cases) {
        Particle p{};
        p.position = Vec3{100.5f, c.y, 100.5f};
        p.velocity = Vec3{c.vx, c.vy, 0.0f};
        p.size = 0.2f;
        p.created = fake_now;
        p.kind = PARTICLE_DEBRIS;
        EXPECT_FALSE(particle_step(&p, fake_now, DT));
        if (!std::isnan(c.expect_vx)) {
            EXPECT_FLOAT_EQ(p.velocity.x, c.expect_vx) << c.y;
        }
        if (!std::isnan(c.expect_vy)) {
            EXPECT_FLOAT_EQ(p.velocity.y, c.expect_vy) << c.y;
        } else if (c.moved_down) {
            EXPECT_LT(p.velocity.y, 0.0f);
            EXPECT_LT(p.position.y, c.y);
        } else {
            // The fall of 2 turns into a rise of about 1.2, and the drag factor, about 0.985 for
            // this step, takes it to roughly 1.18. The bound of 1 leaves room for that.
            EXPECT_GT(p.velocity.y, 1.0f); // reflected at 0.6 and damped
            EXPECT_FLOAT_EQ(p.position.y, c.y);
        }
    }
}

TEST_F(Effects, SpawnsFillThePoolWithTheirCountsAndKinds) {
    particle_burst(0x0000FF, 10.5f, 20.5f, 30.5f, 3.5f, 0.4f);
    EXPECT_EQ(pool_count(particles), 8);
    block_fragments(0x00FF00, 10.5f, 20.5f, 30.5f);
    EXPECT_EQ(pool_count(particles), 12);
    casing_add(2, Vec3{1, 2, 3}, Vec3{0, 3.5f, 0}, Vec3{1, 0, 0});
    ASSERT_EQ(pool_count(particles), 13);
    // New particles go to the end, so the casing follows the 8 of the burst and the 4 fragments.
    // The reference stays good because nothing is added after it.
    const Particle& c = particles.data[12];
    EXPECT_EQ(c.kind, 2);
    EXPECT_EQ(c.color, 0xFFFFu);
    EXPECT_FLOAT_EQ(c.size, 0.1f);
    for (int i = 0; i < 12; i++) {
        EXPECT_EQ(particles.data[i].kind, PARTICLE_DEBRIS);
        // The first 8 come from the burst and keep to the size it was given; the 4 fragments have
        // their own smaller limit.
        EXPECT_LE(particles.data[i].size, i < 8 ? 0.4f : 0.25f);
    }
}

TEST_F(Effects, TracersEndAtTheirHitWithASoundOrSilentlyAfterHalfASecond) {
    for (int y = 0; y < 40; y++) world_set_block(120, y, 100, STONE);
    // Hits the wall 19.5 blocks ahead at 8 blocks per 1/32 s: 256 blocks per second.
    tracer_add(0, Vec3{100.5f, 30.5f, 100.5f}, Vec3{8.0f, 0.0f, 0.0f});
    ASSERT_EQ(pool_count(tracers), 1);
    EXPECT_EQ(tracers.data[0].hit.type, 1);
    // The tracer starts 2 blocks along its direction from the given point, not at the point
    // itself.
    EXPECT_FLOAT_EQ(tracers.data[0].start.x, 102.5f);
    // Into the open sky: no hit.
    tracer_add(1, Vec3{100.5f, 30.5f, 100.5f}, Vec3{0.0f, 8.0f, 0.0f});
    EXPECT_EQ(tracers.data[1].hit.type, 0);
    int frames = 0;
    // Runs until either tracer ends; the frame limit keeps a tracer that never ends from hanging
    // the test.
    while (pool_count(tracers) == 2 && frames < 100) {
        fake_now += DT;
        tracers_update(DT);
        frames++;
    }
    // 19.5 blocks at 256 per second take about 0.076 s, under 5 frames, so 7 leaves some slack.
    EXPECT_LE(frames, 7);
    ASSERT_EQ(sounds.size(), 1u);
    EXPECT_EQ(sounds[0], SOUND_IMPACT);
    while (pool_count(tracers) == 1 && frames < 100) {
        fake_now += DT;
        tracers_update(DT);
        frames++;
    }
    // The clock ran on through both loops, so this is the age of the tracer that missed. It may
    // overrun half a second by up to two frames, as it is only removed in an update.
    EXPECT_GE(fake_now - 100.0f, 0.5f);
    EXPECT_LE(fake_now - 100.0f, 0.5f + 2 * DT);
    EXPECT_EQ(sounds.size(), 1u); // nothing for the miss
}

} // namespace
