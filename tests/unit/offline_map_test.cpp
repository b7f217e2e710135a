// A map opened from a file: the local player starts as a spawn online leaves it.
#include "game/camera.h"
#include "game/player.h"
#include "ui/hud.h"
#include "ui/hud_game.h"
#include "ui/hud_browser.h"
#include "world/world.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

TEST(OfflineMap, TheBlockColourStartsAtTheSpawnGreyNotBlack) {
    world_init();
    world_load(nullptr, 0);
    world_set_block(10, 10, 10, 0x00FF00);
    const std::string path = "/tmp/cf_offline_" + std::to_string(getpid()) + ".vxl";
    ASSERT_GT(world_save(path.c_str()), 0u);
    memset(players, 0, sizeof players); // a program that has never been in a game
    local_player_id = 0;
    browser_join(path.c_str(), nullptr);
    unlink(path.c_str());
    ASSERT_EQ(hud_current, &hud_game) << "the map did not open";
    for (int ch = 0; ch < 3; ch++) EXPECT_EQ(players[0].block_color[ch], PLAYER_START_BLOCK_GREY) << "channel " << ch;
    hud_current = nullptr;
    camera_mode = CAMERA_SPECTATOR;
}

} // namespace
