// Nothing of one game reaches the next: a game's worth of state is set up as the handlers and the
// local player would leave it, then the map changes by each of the program's own paths (a map
// start from the server, the end of the connection, a map file opened from the browser), and none
// of the first game may remain. A collapse fill the worker began on the old map must not touch the
// new one.
#include "client/client.h"
#include "client/session.h"
#include "game/building.h"
#include "game/camera.h"
#include "game/effects.h"
#include "game/gamestate.h"
#include "game/player.h"
#include "game/tools.h"
#include "game/weapons.h"
#include "net/maptransfer.h"
#include "net/network.h"
#include "ui/hud.h"
#include "ui/hud_browser.h"
#include "world/collapse.h"
#include "world/world.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr uint32_t STONE = 0x808080;

void fill(int x0, int x1, int y0, int y1, int z0, int z1) {
    for (int x = x0; x <= x1; x++)
        for (int y = y0; y <= y1; y++)
            for (int z = z0; z <= z1; z++)
                world_set_block(x, y, z, STONE);
}

int solid_count(int x0, int x1, int y, int z0, int z1) {
    int n = 0;
    for (int x = x0; x <= x1; x++)
        for (int z = z0; z <= z1; z++)
            n += world_is_solid(x, y, z);
    return n;
}

// What a game on a server leaves behind in every module.
void play_a_game() {
    effects_init();
    for (int i = 0; i < 4; i++) {
        Player& p = players[i];
        p.connected = p.alive = 1;
        p.team = (uint8_t)(i & 1);
        p.weapon = 2;
        p.held_tool = TOOL_BLOCK;
        p.block_color[0] = 200;
        p.position = p.eye = Vec3{100.0f + i, 20.0f, 100.0f};
        p.velocity = Vec3{0.3f, 0.1f, 0.0f};
        p.input_keys = PLAYER_KEY_FORWARD | PLAYER_KEY_SPRINT;
        p.input_buttons = PLAYER_BUTTON_PRIMARY;
        p.score = 7;
        snprintf(p.name, sizeof p.name, "Player%c", (char)('0' + i));
    }
    local_player_id = 2;
    snprintf(teams[0].name, sizeof teams[0].name, "Reds");
    snprintf(teams[1].name, sizeof teams[1].name, "Greens");
    game_mode = 1;
    select_menu = 1;
    fog_color[0] = 0.1f;
    ctf.intel_flags = 3;
    ctf.base[0][0] = 123.0f;
    tc.count = 2;
    tc.territory[1].team = 1;
    capture_progress.progress = 0.6f;
    capture_progress.rate = 0.1f;
    local_hp = 12;
    local_grenades = 0;
    grenade_add(0, 5.0f, Vec3{100, 30, 100}, Vec3{0.1f, 0, 0});
    particle_burst(STONE, 100, 30, 100, 2.0f, 0.5f);
    tracer_add(0, Vec3{100, 30, 100}, Vec3{1, 0, 0});
    fill(60, 60, 1, 1, 60, 60);
    weapons_block_damage_add(60, 1, 60, 50, 1.0f);
    weapons_reset();
    weapons_last_shot_time = 3.0f;
    weapons_sent_buttons = PLAYER_BUTTON_PRIMARY;
    weapons_aim_player = 1;
    local_reloading = true;
    local_previous_tool = TOOL_SPADE;
    block_drag_active = true;
    camera_mode = CAMERA_FOLLOW;
    camera_follow = true;
    camera_follow_id = 3;
    // A structure queued for the collapse worker and one that is falling.
    queue_push(collapse_queue, CollapseItem{10, 10, 10, world_map_generation()});
    FallingStructure s{};
    ASSERT_TRUE(hashmap_init(s.blocks, 16, hashmap_int_hash, hashmap_int_equal));
    s.block_count = 1;
    s.generation = world_map_generation();
    pool_add(falling_structures, s);
}

void expect_nothing_of_the_game(const char* how) {
    SCOPED_TRACE(how);
    for (int i = 0; i < PLAYERS_MAX; i++) {
        const Player& p = players[i];
        ASSERT_FALSE(p.connected) << i;
        ASSERT_FALSE(p.alive) << i;
        ASSERT_EQ(p.held_tool, TOOL_GUN) << i;
        ASSERT_EQ(p.block_color[0], PLAYER_START_BLOCK_GREY) << i;
        ASSERT_EQ(p.score, 0) << i;
        ASSERT_EQ(p.input_keys, 0) << i;
        ASSERT_EQ(p.input_buttons, 0) << i;
        ASSERT_EQ(p.velocity.x, 0.0f) << i;
        ASSERT_EQ(p.position.x, 0.0f) << i;
    }
    EXPECT_EQ(ctf.intel_flags, 0);
    EXPECT_EQ(ctf.base[0][0], 0.0f);
    EXPECT_EQ(tc.count, 0);
    EXPECT_EQ(capture_progress.progress, 0.0f);
    EXPECT_EQ(capture_progress.rate, 0.0f);
    EXPECT_EQ(local_hp, 100);
    EXPECT_EQ(local_grenades, 3);
    EXPECT_EQ(pool_count(grenades), 0);
    EXPECT_EQ(pool_count(particles), 0);
    EXPECT_EQ(pool_count(tracers), 0);
    EXPECT_EQ(block_damage.count, 0u);
    EXPECT_EQ(weapons_sent_buttons, 0);
    EXPECT_EQ(weapons_aim_player, -1);
    EXPECT_LT(weapons_last_shot_time, -1e30f);
    EXPECT_FALSE(local_reloading);
    EXPECT_EQ(local_previous_tool, TOOL_GUN);
    EXPECT_FALSE(block_drag_active);
    EXPECT_EQ(camera_mode, CAMERA_OVERVIEW);
    EXPECT_FALSE(camera_follow);
    EXPECT_EQ(queue_count(collapse_queue), 0);
    EXPECT_EQ(pool_count(falling_structures), 0);
}

class SessionReset : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        world_init();
        falling_init();
        if (!collapse_queue.data) {
            ASSERT_TRUE(queue_init(collapse_queue, 16));
        }
        if (!falling_ready_queue.data) {
            ASSERT_TRUE(queue_init(falling_ready_queue, 16));
        }
    }
    void SetUp() override {
        world_load(nullptr, 0);
        client_init();
        browser_map_opened_hook = session_reset_connection;
        // Already on the start screen: the disconnect only resets, no screen is entered.
        hud_current = &hud_browser;
        gamestate_reset();
        player_table_reset_connection();
    }
    void TearDown() override { browser_map_opened_hook = nullptr; }
};

TEST_F(SessionReset, AMapStartEndsTheGameButKeepsTheServersNames) {
    play_a_game();
    ASSERT_NE(map_transfer_hooks.started, nullptr);
    map_transfer_hooks.started();
    expect_nothing_of_the_game("map start");
    // The same server goes on: its team names stay until its state data names them anew, and its
    // players keep their names, teams and weapons until it announces them again.
    EXPECT_STREQ(teams[0].name, "Reds");
    EXPECT_FALSE(teams_named);
    EXPECT_STREQ(players[3].name, "Player3");
    EXPECT_EQ(players[3].team, 1);
    EXPECT_EQ(players[3].weapon, 2);
}

TEST_F(SessionReset, LeavingTheServerOrOpeningAMapFileEndsTheGameAndTheServer) {
    const struct {
        const char* how;
        void (*change)();
    } ways[] = {
        {"disconnect", [] { network_hooks.disconnected(); }},
        {"new connection", [] { network_hooks.connecting(); }},
        {"map file opened", [] { browser_map_opened_hook(); }},
    };
    for (const auto& way : ways) {
        play_a_game();
        way.change();
        expect_nothing_of_the_game(way.how);
        EXPECT_EQ(teams[0].name[0], 0) << way.how;
        EXPECT_EQ(teams[1].name[0], 0) << way.how;
        EXPECT_EQ(game_mode, 0) << way.how;
        EXPECT_EQ(select_menu, 0) << way.how << ": no team menu of the old server";
        EXPECT_EQ(fog_color[0], 0.5f) << way.how << ": the default fog, not the server's";
        for (int i = 0; i < 4; i++) {
            EXPECT_EQ(players[i].name[0], 0) << way.how << " " << i;
            EXPECT_EQ(players[i].team, 0) << way.how << " " << i;
            EXPECT_EQ(players[i].weapon, 0) << way.how << " " << i;
        }
    }
}

TEST(CollapseAcrossMaps, AFillBegunOnTheOldMapNeverReachesTheNewOne) {
    world_init();
    world_load(nullptr, 0);
    // The new map: a slab with a column under it that floats (a map may hold one; only a removal
    // sets a fill off).
    fill(100, 399, 20, 20, 100, 399);
    fill(250, 250, 11, 19, 250, 250);
    char path[] = "/tmp/cf-session-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    ASSERT_GT(world_save(path), 0u);
    FILE* f = fopen(path, "rb");
    ASSERT_NE(f, nullptr);
    std::vector<uint8_t> next(8u << 20);
    next.resize(fread(next.data(), 1, next.size(), f));
    fclose(f);
    remove(path);
    ASSERT_GT(next.size(), 0u);

    // The old map: the same slab and column on a pillar from the ground, whose top goes, so the
    // worker fills the slab and the column from (250, 11, 250).
    fill(250, 250, 1, 10, 250, 250);
    collapse_init();
    world_set_block(250, 10, 250, WORLD_REMOVE_BLOCK);
    collapse_check_around(250, 10, 250);
    ASSERT_EQ(world_load(next.data(), next.size()), 1);
    // A small structure of the new map behind it in the queue: once it has fallen, the worker has
    // finished the old fill too.
    fill(40, 40, 1, 5, 40, 40);
    fill(40, 42, 6, 6, 40, 40);
    world_set_block(40, 3, 40, WORLD_REMOVE_BLOCK);
    collapse_check_around(40, 3, 40);
    int falling = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (falling == 0 && std::chrono::steady_clock::now() < deadline) {
        falling_structures_update(0.0f);
        falling = pool_count(falling_structures);
        if (falling == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(falling, 1) << "only the new map's structure falls";
    uint32_t blocks = 0;
    pool_sweep(falling_structures, +[](FallingStructure* s, uint32_t* n) {
        *n = s->block_count;
        falling_free(s);
        return true;
    }, &blocks);
    EXPECT_EQ(blocks, 2u + 3u);
    EXPECT_EQ(solid_count(100, 399, 20, 100, 399), 300 * 300) << "the new map's slab is whole";
    for (int y = 11; y <= 19; y++)
        EXPECT_TRUE(world_is_solid(250, y, 250)) << "the new map's column at " << y;
    collapse_stop();
}

} // namespace
