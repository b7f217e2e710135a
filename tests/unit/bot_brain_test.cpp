// The bots' thinking on small maps made for each question: what they see, where they walk, how
// they fight.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "bot_brain.h"
#include "game/building.h"
#include "generated_map.h"
#include "owned_map.h"
#include "world/mapgen.h"
#include "world/world.h"

namespace {

constexpr int GROUND = 60; // the floor depth of the test islands

// A flat map (water everywhere: its only solid layer is the bottom one) with a square island of
// ground at depth GROUND.
void make_island(OwnedMap& m, int x0, int y0, int x1, int y1) {
    ASSERT_EQ(voxelmap_create(&m, 512, 512, 64, nullptr, 0), 1);
    for (int x = x0; x < x1; x++)
        for (int y = y0; y < y1; y++)
            voxelmap_set(&m, x, y, GROUND, 0x808080);
}

void wall(OwnedMap& m, int x0, int y0, int x1, int y1, int top, int bottom) {
    for (int x = x0; x <= x1; x++)
        for (int y = y0; y <= y1; y++)
            for (int z = top; z <= bottom; z++)
                voxelmap_set(&m, x, y, z, 0x404040);
}

// The search's memory, freed when the test ends (also when an assertion ends it early).
struct OwnedPathWork {
    BotPathWork work;
    OwnedPathWork() { bot_path_work_init(&work); }
    ~OwnedPathWork() { bot_path_work_free(&work); }
};

BotBody standing(float x, float y, int floor = GROUND) {
    return BotBody{x, y, float(floor) - 2.25f, false};
}

// ---- Line of sight ------------------------------------------------------------------------------

TEST(BotSight, LineOfSightFollowsTheBlocks) {
    OwnedMap m;
    make_island(m, 100, 100, 200, 200);
    // A 5-high wall across x = 120 from y = 131 to 149 (its end is a corner at y = 131).
    wall(m, 120, 131, 120, 149, GROUND - 5, GROUND - 1);
    // A 5-high wall across x = 170 from y = 140 to 160 with a one-block hole at y = 150 where a
    // line at depth 57.5 crosses it. A point at depth z lies in the block of depth ceil(z), as the
    // clients place it: program height 63 - z.
    wall(m, 170, 140, 170, 160, GROUND - 5, GROUND - 1);
    voxelmap_remove(&m, 170, 150, 58);
    struct Case {
        const char* what;
        float from[3], to[3];
        bool clear;
    };
    const Case cases[] = {
        {"open field", {110.5f, 110.5f, 57.75f}, {150.5f, 115.5f, 58.35f}, true},
        {"through a wall", {110.5f, 140.5f, 57.75f}, {130.5f, 140.5f, 57.75f}, false},
        {"past the wall's corner", {110.5f, 130.5f, 57.75f}, {130.5f, 130.5f, 57.75f}, true},
        {"behind the wall's corner", {110.5f, 130.5f, 57.75f}, {130.5f, 135.5f, 57.75f}, false},
        {"over the water", {110.5f, 110.5f, 57.75f}, {230.5f, 110.5f, 58.0f}, true},
        {"into the water", {150.5f, 110.5f, 57.75f}, {230.5f, 110.5f, 62.5f}, false},
        {"through the hole", {160.5f, 150.5f, 57.5f}, {180.5f, 150.5f, 57.5f}, true},
        {"beside the hole", {160.5f, 152.5f, 57.5f}, {180.5f, 152.5f, 57.5f}, false},
        {"into the ground", {110.5f, 110.5f, 57.75f}, {150.5f, 110.5f, 61.5f}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(bot_line_clear(&m, c.from, c.to), c.clear) << c.what;
        EXPECT_EQ(bot_line_clear(&m, c.to, c.from), c.clear) << c.what << ", the other way";
    }
}

TEST(BotSight, FieldOfViewAndFogLimitWhatIsSeen) {
    OwnedMap m;
    make_island(m, 0, 0, 512, 512);
    const float eye[3] = {100.5f, 100.5f, 57.75f};
    const float east[2] = {1, 0};
    struct Case {
        const char* what;
        float point[3];
        bool seen;
    };
    const Case cases[] = {
        {"ahead", {140.5f, 100.5f, 58}, true},
        {"just inside the view", {140.5f, 120.5f, 58}, true}, // 26.6 degrees off
        {"beside", {100.5f, 140.5f, 58}, false},
        {"behind", {60.5f, 100.5f, 58}, false},
        {"ahead beyond the fog", {100.5f + BOT_FOG_DISTANCE + 2, 100.5f, 58}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(bot_sees_point(&m, eye, east, 1.2f, c.point), c.seen) << c.what;
}

// The bots' march walks the same cells as the clients' shots: on a generated map, every ray finds
// the same first block and the same distance as the program's own ray march.
TEST(BotSight, RayMarchMatchesTheClientsShots) {
    const std::vector<uint8_t> bytes = generated_vxl(512, 512, 7);
    world_init();
    ASSERT_EQ(world_load(bytes.data(), bytes.size()), 1);
    OwnedMap m;
    ASSERT_EQ(voxelmap_create(&m, 512, 512, 64, bytes.data(), bytes.size()), 1);
    uint64_t rng = 42;
    int hits = 0;
    for (int i = 0; i < 400; i++) {
        const float o[3] = {64 + 384 * bot_random_unit(&rng), 64 + 384 * bot_random_unit(&rng),
                            10 + 40 * bot_random_unit(&rng)};
        float d[3] = {bot_random_unit(&rng) - 0.5f, bot_random_unit(&rng) - 0.5f, bot_random_unit(&rng) - 0.3f};
        const float len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        for (float& c : d)
            c /= len;
        float bot_t = -1;
        const bool bot_hit = bot_ray_block(&m, o, d, &bot_t);
        RayHit hit;
        const bool client_hit =
            ray_march(1, Vec3{o[0], 63.0f - o[2], o[1]}, Vec3{d[0], -d[2], d[1]}, &hit);
        ASSERT_EQ(bot_hit, client_hit) << "ray " << i;
        if (!bot_hit) continue;
        hits++;
        // The distance to the block the client found, by the block's own cube.
        const float c[3] = {float(hit.x) + 0.5f, float(hit.z) + 0.5f, 63.0f - float(hit.y) - 0.5f};
        const float along = (c[0] - o[0]) * d[0] + (c[1] - o[1]) * d[1] + (c[2] - o[2]) * d[2];
        EXPECT_NEAR(bot_t, along, 0.9f) << "ray " << i;
    }
    EXPECT_GT(hits, 100); // the rays did meet the ground
}

// The points a bot aims at and looks for lie in the parts the clients' hit test places there, seen
// from any side, standing or crouching; rays beside or above the body miss.
TEST(BotSight, AimPointsLieInTheBodyPartsTheHitTestPlaces) {
    for (bool crouched : {false, true}) {
        BotBody body = standing(10.5f, 10.5f);
        if (crouched) body = BotBody{10.5f, 10.5f, float(GROUND) - 1.35f, true};
        float chest[3], head[3];
        bot_body_chest(body, chest);
        bot_body_head(body, head);
        EXPECT_LT(head[2], chest[2]) << "the head is above the chest";
        for (float angle : {0.0f, 1.3f, 2.9f, 4.4f}) {
            body.ox = std::cos(angle), body.oy = std::sin(angle);
            struct Case {
                const char* what;
                const float* point;
                float up, side;
                int part;
            };
            const Case cases[] = {
                {"chest", chest, 0, 0, BOT_PART_TORSO},
                {"head", head, 0, 0, BOT_PART_HEAD},
                {"over the head", head, 1.5f, 0, -1},
                {"beside the body", chest, 0, 1.5f, -1},
            };
            for (const Case& c : cases) {
                // From ten blocks off to the south-west, level with the point.
                const float target[3] = {c.point[0] + c.side, c.point[1] - c.side, c.point[2] - c.up};
                const float o[3] = {target[0] - 8, target[1] - 6, target[2]};
                const float d[3] = {0.8f, 0.6f, 0};
                float t = -1;
                int part = bot_body_trace(body, o, d, &t);
                // Seen from the front, the arms held out with the gun cover the chest.
                if (c.part == BOT_PART_TORSO && part == BOT_PART_ARMS) part = BOT_PART_TORSO;
                EXPECT_EQ(part, c.part) << c.what << (crouched ? ", crouching" : "") << ", facing " << angle;
                if (c.part >= 0) {
                    EXPECT_GT(t, 9.0f) << c.what;
                    EXPECT_LT(t, 10.0f) << c.what;
                }
            }
        }
    }
}

// ---- Walking ------------------------------------------------------------------------------------

TEST(BotWalk, FloorsAllowOneStepUpAndBoundedDrops) {
    OwnedMap m;
    make_island(m, 0, 0, 64, 64);
    wall(m, 20, 14, 20, 14, GROUND - 1, GROUND - 1); // one block up
    wall(m, 20, 18, 20, 18, GROUND - 2, GROUND - 1); // two up: a wall
    // A plateau at depth 50 beside columns whose floors lie three (53) and four (54) lower, so that
    // the drops stay above the water.
    wall(m, 40, 10, 40, 10, 50, 61);
    wall(m, 41, 10, 41, 10, 53, 61);
    wall(m, 41, 12, 41, 12, 54, 61);
    wall(m, 30, 30, 30, 30, GROUND - 2, GROUND - 2); // a ceiling two blocks over the floor
    // A wall eight high with a tunnel three blocks high through it.
    wall(m, 32, 30, 32, 30, GROUND - 8, GROUND - 1);
    for (int z = GROUND - 3; z < GROUND; z++)
        voxelmap_remove(&m, 32, 30, z);
    struct Case {
        const char* what;
        int x, y, from, floor;
    };
    const Case cases[] = {
        {"level", 20, 10, GROUND, GROUND},
        {"one up", 20, 14, GROUND, GROUND - 1},
        {"two up is a wall", 20, 18, GROUND, -1},
        {"three down", 41, 10, 50, 53},
        {"four down is a cliff", 41, 12, 50, -1},
        {"water", 100, 100, GROUND, -1},
        {"off the map, west", -1, 10, GROUND, -1},
        {"off the map, south", 10, 512, GROUND, -1},
        {"low ceiling", 30, 30, GROUND, -1},
        {"tunnel", 32, 30, GROUND, GROUND},
    };
    for (const Case& c : cases)
        EXPECT_EQ(bot_floor(&m, c.x, c.y, c.from), c.floor) << c.what;
}

// Every step of a path is one a body can take: neighbours, through open sides, up at most one
// block and down at most BOT_MAX_DROP, never into the water.
void expect_walkable(const VoxelMap* map, const BotPath& p) {
    for (int i = 1; i < p.count; i++) {
        const int dx = p.x[i] - p.x[i - 1], dy = p.y[i] - p.y[i - 1];
        ASSERT_LE(std::abs(dx), 1) << "step " << i;
        ASSERT_LE(std::abs(dy), 1) << "step " << i;
        ASSERT_EQ(bot_floor(map, p.x[i], p.y[i], p.floor[i - 1]), p.floor[i]) << "step " << i;
        ASSERT_LT(p.floor[i], BOT_WATER_DEPTH) << "step " << i;
        if (dx && dy) {
            ASSERT_GE(bot_floor(map, p.x[i - 1] + dx, p.y[i - 1], p.floor[i - 1]), 0) << "corner cut at " << i;
            ASSERT_GE(bot_floor(map, p.x[i - 1], p.y[i - 1] + dy, p.floor[i - 1]), 0) << "corner cut at " << i;
        }
    }
}

TEST(BotWalk, PathGoesAroundWallsAndStopsAtTheWater) {
    OwnedMap m;
    make_island(m, 100, 100, 160, 160);
    // A 2-high wall from y = 100 to 150 at x = 130: the way round is by its end at y = 151.
    wall(m, 130, 100, 130, 150, GROUND - 2, GROUND - 1);
    OwnedPathWork work;
    static BotPath path;
    ASSERT_EQ(bot_path_find(&work.work, &m, 110, 110, GROUND, 150, 110, 0, &path), BOT_PATH_FOUND);
    expect_walkable(&m, path);
    EXPECT_EQ(path.x[0], 110);
    EXPECT_EQ(path.x[path.count - 1], 150);
    int deepest_y = 0;
    for (int i = 0; i < path.count; i++)
        deepest_y = std::max(deepest_y, int(path.y[i]));
    EXPECT_GE(deepest_y, 151) << "the path goes round the wall's end";
    EXPECT_LT(path.count, 110);

    // Closing the gap leaves no way: the island's other half is cut off by the water.
    wall(m, 130, 151, 130, 159, GROUND - 2, GROUND - 1);
    EXPECT_EQ(bot_path_find(&work.work, &m, 110, 110, GROUND, 150, 110, 0, &path), BOT_PATH_NONE);
    EXPECT_EQ(path.count, 0);
    // A budget smaller than the island gives up early instead.
    EXPECT_EQ(bot_path_find(&work.work, &m, 110, 110, GROUND, 150, 110, 200, &path), BOT_PATH_TOO_LONG);
    EXPECT_LE(work.work.expanded, 201);
}

TEST(BotWalk, PathCrossesTheDemoMapBetweenTheBases) {
    const std::vector<uint8_t> bytes = generated_vxl(512, 512, 1);
    OwnedMap m;
    ASSERT_EQ(voxelmap_create(&m, 512, 512, 64, bytes.data(), bytes.size()), 1);
    // Land columns near the two quarters where bases lie; the search starts on the first found.
    auto land_near = [&](int cx, int cy, int* x, int* y) {
        for (int r = 0; r < 64; r++)
            for (int dy = -r; dy <= r; dy++)
                for (int dx = -r; dx <= r; dx++) {
                    const int top = bot_column_top(&m, cx + dx, cy + dy);
                    if (top < BOT_WATER_DEPTH && bot_floor(&m, cx + dx, cy + dy, top) == top) {
                        *x = cx + dx, *y = cy + dy;
                        return true;
                    }
                }
        return false;
    };
    int sx, sy, gx, gy;
    // Far apart on the map's southern land, which one stretch of ground joins.
    ASSERT_TRUE(land_near(40, 448, &sx, &sy));
    ASSERT_TRUE(land_near(480, 448, &gx, &gy));
    OwnedPathWork work;
    static BotPath path;
    ASSERT_EQ(bot_path_find(&work.work, &m, sx, sy, bot_column_top(&m, sx, sy), gx, gy, 0, &path), BOT_PATH_FOUND);
    expect_walkable(&m, path);
    EXPECT_EQ(path.x[path.count - 1], gx);
    EXPECT_EQ(path.y[path.count - 1], gy);
}

// ---- Fighting -----------------------------------------------------------------------------------

struct Fight {
    OwnedMap m;
    BotMind mind;
    BotBody self = standing(100.5f, 100.5f);
    uint64_t rng = 5;
    Fight(int weapon) {
        make_island(m, 0, 0, 512, 512);
        bot_mind_reset(&mind, weapon);
    }
    // Thinks every 1/30 s from `from` to `to`, counting what it did.
    struct Tally {
        int shots = 0, reloads = 0, refills = 0, grenades = 0;
        double first_shot = -1;
        BotIntent last{};
    };
    Tally run(int weapon, BotSkill skill, const BotOther* others, int count, double from, double to) {
        Tally t;
        const float east[2] = {1, 0};
        for (double now = from; now < to; now += 1.0 / 30) {
            BotIntent in;
            bot_mind_think(&mind, &m, self, 0, weapon, skill, east, others, count, now, &rng, &in);
            if (in.fire && t.first_shot < 0) t.first_shot = now;
            t.shots += in.fire;
            t.reloads += in.reload_started;
            t.refills += in.reload_finished;
            t.grenades += in.throw_grenade;
            t.last = in;
        }
        return t;
    }
};

TEST(BotFight, ReactsThenFiresAtTheWeaponsRateAndReloads) {
    struct Case {
        int weapon;
        BotSkill skill;
    };
    for (const Case c : {Case{1, BOT_SKILL_NORMAL}, Case{0, BOT_SKILL_HARD}, Case{2, BOT_SKILL_EASY}}) {
        Fight f(c.weapon);
        const BotOther enemy{40, 1, true, standing(130.5f, 100.5f)};
        const Fight::Tally t = f.run(c.weapon, c.skill, &enemy, 1, 10.0, 13.0);
        const double reaction = bot_skill_values(c.skill).reaction;
        SCOPED_TRACE(c.weapon);
        ASSERT_GT(t.first_shot, 0);
        EXPECT_GE(t.first_shot, 10.0 + reaction - 1e-6);
        EXPECT_LT(t.first_shot, 10.0 + reaction + 0.1);
        // Over the rest of the three seconds: one shot per fire delay, but never more than a magazine.
        const double firing = 13.0 - t.first_shot;
        const int most = std::min(bot_weapon_magazine(c.weapon), int(firing / bot_weapon_delay(c.weapon)) + 1);
        EXPECT_LE(t.shots, most);
        EXPECT_GE(t.shots, std::min(bot_weapon_magazine(c.weapon), int(firing / (bot_weapon_delay(c.weapon) + 1.0 / 30))));
        EXPECT_TRUE(t.last.fighting);
    }

    // The SMG empties its 30 rounds in about 3 s, reloads for 2.5 s, and fires again.
    Fight f(1);
    const BotOther enemy{40, 1, true, standing(130.5f, 100.5f)};
    const Fight::Tally t = f.run(1, BOT_SKILL_HARD, &enemy, 1, 0.0, 8.0);
    EXPECT_EQ(t.reloads, 1);
    EXPECT_EQ(t.refills, 1);
    EXPECT_GT(t.shots, 30);
    EXPECT_EQ(f.mind.reserve, 120 - 30);
}

TEST(BotFight, NoTargetBehindAWallOrOfItsOwnTeam) {
    Fight f(0);
    wall(f.m, 115, 90, 115, 110, GROUND - 5, GROUND - 1);
    const BotOther others[] = {
        {40, 1, true, standing(130.5f, 100.5f)}, // behind the wall
        {41, 0, true, standing(105.5f, 100.5f)}, // a team mate in the open
        {42, 1, false, standing(108.5f, 101.5f)}, // a dead enemy
    };
    const Fight::Tally t = f.run(0, BOT_SKILL_HARD, others, 3, 0.0, 3.0);
    EXPECT_EQ(t.shots, 0);
    EXPECT_FALSE(t.last.fighting);
    EXPECT_EQ(f.mind.target, -1);
}

TEST(BotFight, AimErrorShrinksWhileItKeepsTheTarget) {
    for (BotSkill skill : {BOT_SKILL_EASY, BOT_SKILL_NORMAL, BOT_SKILL_HARD}) {
        Fight f(0);
        const BotOther enemy{40, 1, true, standing(150.5f, 100.5f)};
        float chest[3];
        bot_body_chest(enemy.body, chest);
        float eye[3];
        bot_body_view_origin(f.self, eye);
        const float exact[3] = {chest[0] - eye[0], chest[1] - eye[1], chest[2] - eye[2]};
        const float len = std::sqrt(exact[0] * exact[0] + exact[1] * exact[1] + exact[2] * exact[2]);
        auto error_at = [&](double now) {
            BotIntent in;
            const float east[2] = {1, 0};
            bot_mind_think(&f.mind, &f.m, f.self, 0, 0, skill, east, &enemy, 1, now, &f.rng, &in);
            const float dot = (in.face[0] * exact[0] + in.face[1] * exact[1] + in.face[2] * exact[2]) / len;
            return std::acos(std::min(1.0f, dot));
        };
        // Averaged over several acquisitions, since each draws its own error.
        float early = 0, late = 0;
        for (int k = 0; k < 20; k++) {
            f.mind.target = -1;
            early += error_at(100.0 * k);
            for (double t = 0.1; t < 3.0; t += 0.1)
                error_at(100.0 * k + t);
            late += error_at(100.0 * k + 3.0);
        }
        const BotSkillValues v = bot_skill_values(skill);
        EXPECT_LT(late, early * 0.5f) << bot_skill_name(skill);
        EXPECT_LE(late / 20, v.aim_error_least * 1.5f + 0.003f) << bot_skill_name(skill);
    }
}

TEST(BotFight, GrenadeAtAGroupLandsWhereItIsThrown) {
    Fight f(0);
    const BotOther group[] = {
        {40, 1, true, standing(120.5f, 100.5f)},
        {41, 1, true, standing(121.5f, 102.5f)},
    };
    const Fight::Tally t = f.run(0, BOT_SKILL_HARD, group, 2, 0.0, 40.0);
    EXPECT_GE(t.grenades, 1);
    EXPECT_LE(t.grenades, BOT_GRENADES);

    // A thrown grenade, flown as the server flies it (1/60 s steps), comes down by its aim point.
    const float from[3] = {100.5f, 100.5f, 57.75f};
    for (float distance : {8.0f, 15.0f, 25.0f}) {
        const float to[3] = {100.5f + distance, 100.5f, float(GROUND)};
        float v[3], fuse;
        ASSERT_TRUE(bot_grenade_aim(from, to, v, &fuse)) << distance;
        EXPECT_LE(fuse, 3.0f);
        float p[3] = {from[0], from[1], from[2]};
        for (int step = 0; step < 600 && p[2] < to[2]; step++) {
            v[2] += 1.0f / 60;
            for (int a = 0; a < 3; a++)
                p[a] += v[a] * 32.0f / 60;
        }
        EXPECT_NEAR(p[0], to[0], 1.5f) << distance;
        EXPECT_NEAR(p[1], to[1], 0.5f) << distance;
    }
    const float far_away[3] = {100.5f + 60, 100.5f, float(GROUND)};
    float v[3], fuse;
    EXPECT_FALSE(bot_grenade_aim(from, far_away, v, &fuse));
}

TEST(BotFight, SameSeedSameFight) {
    auto fight = [](uint64_t seed) {
        Fight f(1);
        f.rng = seed;
        const BotOther enemy{40, 1, true, standing(160.5f, 110.5f)};
        std::vector<float> faces;
        const float east[2] = {1, 0};
        for (double now = 0; now < 2; now += 1.0 / 30) {
            BotIntent in;
            bot_mind_think(&f.mind, &f.m, f.self, 0, 1, BOT_SKILL_NORMAL, east, &enemy, 1, now, &f.rng, &in);
            faces.push_back(in.face[0]);
            faces.push_back(in.face[1]);
        }
        return faces;
    };
    EXPECT_EQ(fight(9), fight(9));
    EXPECT_NE(fight(9), fight(10));
}

TEST(BotSkills, NamesParseBackAndBadNamesAreRefused) {
    for (int k = 0; k < BOT_SKILL_COUNT; k++) {
        BotSkill s;
        ASSERT_TRUE(bot_skill_parse(bot_skill_name(BotSkill(k)), &s));
        EXPECT_EQ(s, BotSkill(k));
    }
    BotSkill s;
    for (const char* bad : {"", "Hard", "insane", "normal "})
        EXPECT_FALSE(bot_skill_parse(bad, &s)) << bad;
    // Harder bots react sooner and aim closer.
    EXPECT_GT(bot_skill_values(BOT_SKILL_EASY).reaction, bot_skill_values(BOT_SKILL_NORMAL).reaction);
    EXPECT_GT(bot_skill_values(BOT_SKILL_NORMAL).reaction, bot_skill_values(BOT_SKILL_HARD).reaction);
    EXPECT_GT(bot_skill_values(BOT_SKILL_EASY).aim_error, bot_skill_values(BOT_SKILL_HARD).aim_error);
}

} // namespace
