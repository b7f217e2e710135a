// The shared set-up of the game-logic tests (digging, weapons, effects): an empty map whose bottom
// layer is solid, the game state reset, a clock the test sets (fake_now), no players, the effect
// pools and the block damage cleared, and every sound, hit report, block edit and build line
// recorded instead of played or sent. What the fixture replaced is put back after each test.
#pragma once

#include "game/digging.h"
#include "game/effects.h"
#include "game/gamestate.h"
#include "game/weapons.h"
#include "world/world.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace game_world {

constexpr uint32_t STONE = 0x808080;

// What the game layer sent through weapons_net and dig_net, in order.
struct Sent {
    int kind; // 0 hit report, 1 block edit, 2 build line
    int v[6];
};

inline float fake_now = 100.0f;
inline std::vector<Sent> sent;
inline std::vector<int> sounds;

inline float clock_fake() { return fake_now; }
inline bool record_local(int sample) {
    sounds.push_back(sample);
    return true;
}
inline bool record_at(int sample, float, float, float) {
    sounds.push_back(sample);
    return true;
}
inline bool record_player(int sample, int) {
    sounds.push_back(sample);
    return true;
}
inline void record_hit(int target, int part) { sent.push_back(Sent{0, {target, part}}); }
inline void record_edit(int action, int x, int y, int z) { sent.push_back(Sent{1, {action, x, y, z}}); }
inline void record_line(int x1, int y1, int z1, int x2, int y2, int z2) {
    sent.push_back(Sent{2, {x1, y1, z1, x2, y2, z2}});
}

inline int count_sound(int sample) {
    int n = 0;
    for (int s : sounds) n += s == sample;
    return n;
}

// Solid blocks of one colour over the inclusive box.
inline void fill(int x0, int x1, int y0, int y1, int z0, int z1, uint32_t color = STONE) {
    for (int x = x0; x <= x1; x++)
        for (int y = y0; y <= y1; y++)
            for (int z = z0; z <= z1; z++) world_set_block(x, y, z, color);
}

class GameWorld : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        world_init();
        effects_init();
    }
    void SetUp() override {
        world_load(nullptr, 0); // only the bottom layer is solid
        gamestate_reset();
        saved_clock = gamestate_now;
        saved_weapon_net = weapons_net;
        saved_dig_net = dig_net;
        saved_sound_local = effects_sound_local;
        saved_sound_at = effects_sound_at;
        saved_sound_player = effects_sound_player;
        gamestate_now = clock_fake;
        fake_now = 100.0f;
        memset(players, 0, sizeof players);
        weapons_net = WeaponNet{};
        weapons_net.hit_report = record_hit;
        dig_net = DigNet{record_edit, record_line};
        effects_sound_local = record_local;
        effects_sound_at = record_at;
        effects_sound_player = record_player;
        sent.clear();
        sounds.clear();
        hashmap_remove_if(block_damage, +[](const uint32_t*, BlockDamage*, int*) { return true; }, (int*)nullptr);
        pool_clear(particles);
        pool_clear(tracers);
        pool_clear(grenades);
    }
    void TearDown() override {
        gamestate_now = saved_clock;
        weapons_net = saved_weapon_net;
        dig_net = saved_dig_net;
        effects_sound_local = saved_sound_local;
        effects_sound_at = saved_sound_at;
        effects_sound_player = saved_sound_player;
    }

  private:
    float (*saved_clock)() = nullptr;
    WeaponNet saved_weapon_net{};
    DigNet saved_dig_net{};
    bool (*saved_sound_local)(int) = nullptr;
    bool (*saved_sound_at)(int, float, float, float) = nullptr;
    bool (*saved_sound_player)(int, int) = nullptr;
};

} // namespace game_world
