// Tool switching of the local player (keys, last tool, wheel, the automatic switch away from an
// empty tool) with its timing, and the conditions under which a reload starts.
#include "game/camera.h"
#include "game/gamestate.h"
#include "game/player.h"
#include "game/tools.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// The time the tool code reads once SetUp has put clock_fake into gamestate_now. It moves only
// when a test assigns it, so expected times can be written as exact offsets from it.
float fake_now = 100.0f;
float clock_fake() {
    return fake_now;
}

// Puts the local player into a known state: slot 5, alive, gun in hand, 10 rounds loaded and 50 in
// reserve. That state lives in globals, so the table tests whose rows change it call SetUp again
// for each row.
class Tools : public ::testing::Test {
  protected:
    void SetUp() override {
        gamestate_reset();
        gamestate_now = clock_fake;
        fake_now = 100.0f;
        memset(players, 0, sizeof players);
        // me() indexes players with this id, so it has to be set before the first me() below, and
        // the array has to be cleared before its fields are filled in.
        local_player_id = 5;
        me().connected = me().alive = 1;
        me().held_tool = TOOL_GUN;
        local_previous_tool = TOOL_GUN;
        local_reloading = false;
        local_reload_time = 0.0f;
        camera_mode = CAMERA_FIRST_PERSON;
        local_ammo = 10;
        local_ammo_reserve = 50;
    }
    void TearDown() override { gamestate_now = saved_clock; }

    Player& me() { return players[local_player_id]; }

    // Checks the times a switch made at fake_now leaves behind: use of the tool waits 0.3, and a
    // fire button held during the switch waits 0.8. The 0 expected for a button that is not held
    // is also what SetUp's memset leaves there.
    void expect_switch_timing(bool primary_held, bool secondary_held) {
        EXPECT_FLOAT_EQ(me().tool_lowered_time, fake_now);
        EXPECT_FLOAT_EQ(me().tool_raise_time, fake_now);
        EXPECT_EQ(me().tool_raising, 1);
        EXPECT_FLOAT_EQ(me().tool_use_time, fake_now + 0.3f);
        EXPECT_FLOAT_EQ(me().primary_time, primary_held ? fake_now + 0.8f : 0.0f);
        EXPECT_FLOAT_EQ(me().secondary_time, secondary_held ? fake_now + 0.8f : 0.0f);
    }

    // Taken by the member initialiser, before SetUp installs the fake clock. Taking it inside
    // SetUp would save clock_fake itself as soon as a table test called SetUp a second time, and
    // TearDown would then restore the wrong clock.
    float (*saved_clock)() = gamestate_now;
};

TEST_F(Tools, SelectRemembersThePreviousToolAndHoldsFireBack) {
    me().input_buttons = PLAYER_BUTTON_PRIMARY;
    tool_select(TOOL_BLOCK);
    EXPECT_EQ(me().held_tool, TOOL_BLOCK);
    EXPECT_EQ(local_previous_tool, TOOL_GUN);
    expect_switch_timing(true, false);

    // The same tool again changes nothing: no new timing, the previous tool stays.
    fake_now = 200.0f;
    // The first switch was at 100, so tool_use_time has to stay at 100.3. A switch wrongly
    // repeated at 200 would show as 200.3.
    tool_select(TOOL_BLOCK);
    EXPECT_EQ(local_previous_tool, TOOL_GUN);
    EXPECT_FLOAT_EQ(me().tool_use_time, 100.3f);

    tool_select(7);
    EXPECT_EQ(me().held_tool, TOOL_BLOCK) << "tool numbers above 3 do not exist";
}

TEST_F(Tools, LastToolSwapsBothWays) {
    tool_select(TOOL_SPADE);
    fake_now = 101.0f;
    me().input_buttons = PLAYER_BUTTON_SECONDARY;
    tool_last();
    EXPECT_EQ(me().held_tool, TOOL_GUN);
    EXPECT_EQ(local_previous_tool, TOOL_SPADE);
    expect_switch_timing(false, true);
    // tool_raising is still 1 from the switch just before, yet the previous tool is recorded
    // again. The wheel behaves differently here, see WheelKeepsThePreviousToolWhileRaising.
    tool_last();
    EXPECT_EQ(me().held_tool, TOOL_SPADE);
    EXPECT_EQ(local_previous_tool, TOOL_GUN);
}

// In these rows +1 steps from gun to block, spade, grenade and back to gun, and -1 goes the other
// way. Empty tools are passed over, also two in a row: from the spade with -1, no blocks and no
// ammunition, the target is the grenade. With everything empty it is the spade, which cannot run
// out. A dy of 0 keeps the held tool.
TEST_F(Tools, WheelSkipsAtMostOneEmptyNeighbour) {
    struct Case {
        int held;
        double dy;
        int grenades, blocks, ammo;
        int target;
    } cases[] = {
        {TOOL_SPADE, 1, 3, 50, 60, TOOL_GRENADE},  {TOOL_SPADE, 1, 0, 50, 60, TOOL_GUN},
        {TOOL_SPADE, -1, 3, 50, 60, TOOL_BLOCK},   {TOOL_SPADE, -1, 3, 0, 60, TOOL_GUN},
        {TOOL_SPADE, -1, 3, 0, 0, TOOL_GRENADE},   {TOOL_SPADE, -1, 0, 0, 0, TOOL_SPADE},
        {TOOL_BLOCK, 1, 0, 0, 0, TOOL_SPADE},      {TOOL_BLOCK, -1, 3, 50, 60, TOOL_GUN},
        {TOOL_BLOCK, -1, 3, 50, 0, TOOL_GRENADE},  {TOOL_BLOCK, -1, 0, 50, 0, TOOL_SPADE},
        {TOOL_GUN, 1, 3, 50, 60, TOOL_BLOCK},      {TOOL_GUN, 1, 3, 0, 60, TOOL_SPADE},
        {TOOL_GUN, -1, 3, 50, 60, TOOL_GRENADE},   {TOOL_GUN, -1, 0, 50, 60, TOOL_SPADE},
        {TOOL_GRENADE, 1, 3, 50, 60, TOOL_GUN},    {TOOL_GRENADE, 1, 3, 50, 0, TOOL_BLOCK},
        {TOOL_GRENADE, -1, 3, 50, 60, TOOL_SPADE}, {TOOL_GUN, 0, 3, 50, 60, TOOL_GUN},
    };
    // tool_wheel_target gets the held tool as an argument and returns its answer, so a row needs
    // just the counters and no new SetUp.
    for (const Case& c : cases) {
        local_grenades = (uint8_t)c.grenades;
        local_blocks = (uint8_t)c.blocks;
        // Ammunition counts in the magazine and in the reserve alike.
        local_ammo = (uint8_t)(c.ammo / 2);
        // The reserve takes what the halving left over, so the two sum to c.ammo: 60 becomes 30
        // and 30.
        local_ammo_reserve = (uint8_t)(c.ammo - c.ammo / 2);
        EXPECT_EQ(tool_wheel_target(c.held, c.dy), c.target)
            << "held " << c.held << " dy " << c.dy << " g/b/a " << c.grenades << "/" << c.blocks << "/"
            << c.ammo;
    }
    local_ammo = 1;
    local_ammo_reserve = 0;
    EXPECT_EQ(tool_wheel_target(TOOL_BLOCK, -1), TOOL_GUN) << "one round in the magazine is ammunition";
}

// The previous tool is replaced only when the held one had been fully raised, so spinning the
// wheel past several tools still leaves the last-tool key pointing at the one used before the
// spin.
TEST_F(Tools, WheelKeepsThePreviousToolWhileRaising) {
    tools_on_scroll(1.0); // gun -> block
    EXPECT_EQ(me().held_tool, TOOL_BLOCK);
    EXPECT_EQ(local_previous_tool, TOOL_GUN);
    tools_on_scroll(1.0); // block -> spade while the block is still being raised
    EXPECT_EQ(me().held_tool, TOOL_SPADE);
    EXPECT_EQ(local_previous_tool, TOOL_GUN);
    // No player update runs in this test, so the end of the raise is set by hand. The spade now
    // counts as a tool that was really held and becomes the previous one in the next step.
    me().tool_raising = 0;
    tools_on_scroll(-1.0); // spade -> block
    EXPECT_EQ(me().held_tool, TOOL_BLOCK);
    EXPECT_EQ(local_previous_tool, TOOL_SPADE);

    camera_mode = CAMERA_SPECTATOR;
    tools_on_scroll(-1.0);
    EXPECT_EQ(me().held_tool, TOOL_BLOCK) << "the wheel switches tools in first person only";
}

// The chain is grenade, gun, block, spade, and each step is a full switch that records the tool it
// leaves. A grenade with no ammunition and no blocks behind it therefore ends at the spade with
// the block as previous tool, although neither gun nor block was usable.
TEST_F(Tools, AutoSwitchChainsAwayFromEmptyTools) {
    struct Case {
        int held, grenades, blocks, ammo;
        int held_after, previous_after;
    } cases[] = {
        {TOOL_GRENADE, 0, 50, 10, TOOL_GUN, TOOL_GRENADE}, {TOOL_GRENADE, 0, 50, 0, TOOL_BLOCK, TOOL_GUN},
        {TOOL_GRENADE, 0, 0, 0, TOOL_SPADE, TOOL_BLOCK},   {TOOL_GUN, 3, 0, 0, TOOL_SPADE, TOOL_BLOCK},
        {TOOL_GUN, 3, 50, 0, TOOL_BLOCK, TOOL_GUN},        {TOOL_BLOCK, 3, 0, 10, TOOL_SPADE, TOOL_BLOCK},
        {TOOL_GRENADE, 1, 0, 0, TOOL_GRENADE, TOOL_SPADE}, // not empty: nothing happens
        {TOOL_SPADE, 0, 0, 0, TOOL_SPADE, TOOL_SPADE},
    };
    for (const Case& c : cases) {
        SetUp();
        me().held_tool = (uint8_t)c.held;
        local_previous_tool = TOOL_SPADE;
        local_grenades = (uint8_t)c.grenades;
        local_blocks = (uint8_t)c.blocks;
        // The rounds go into the reserve alone, so the rows that stay at the gun also show that an
        // empty magazine with a reserve is not an empty gun.
        local_ammo = 0;
        local_ammo_reserve = (uint8_t)c.ammo;
        tool_auto_switch();
        EXPECT_EQ(me().held_tool, c.held_after) << "from " << c.held;
        EXPECT_EQ(local_previous_tool, c.previous_after) << "from " << c.held;
        EXPECT_EQ(me().tool_raising, c.held_after != c.held ? 1 : 0) << "from " << c.held;
    }
}

// A tool picked with nothing left in it is taken and then put away by the automatic switch, as
// before; the notice says why. A map opened from a file starts with the guns at 0/0.
TEST_F(Tools, PickingAnEmptyToolSaysWhyItIsPutAway) {
    struct Case {
        const char* name;
        int held, pick;
        int grenades, blocks, magazine, reserve;
        bool last_key; // picked with the last-tool key (the pick is the previous tool)
        const char* notice;
        int held_after;
    } cases[] = {
        {"gun at 0/0", TOOL_SPADE, TOOL_GUN, 0, 50, 0, 0, false, "No ammunition", TOOL_BLOCK},
        {"gun at 0/0, no blocks", TOOL_SPADE, TOOL_GUN, 0, 0, 0, 0, false, "No ammunition", TOOL_SPADE},
        {"gun at 0/0 by the last-tool key", TOOL_BLOCK, TOOL_GUN, 0, 50, 0, 0, true, "No ammunition",
         TOOL_BLOCK},
        {"gun with only a reserve", TOOL_SPADE, TOOL_GUN, 0, 50, 0, 5, false, "", TOOL_GUN},
        {"gun with only a magazine", TOOL_SPADE, TOOL_GUN, 0, 50, 1, 0, false, "", TOOL_GUN},
        {"no grenades", TOOL_SPADE, TOOL_GRENADE, 0, 50, 10, 50, false, "No grenades", TOOL_GUN},
        {"no blocks", TOOL_SPADE, TOOL_BLOCK, 3, 0, 10, 50, false, "No blocks", TOOL_SPADE},
        {"grenades left", TOOL_SPADE, TOOL_GRENADE, 1, 0, 0, 0, false, "", TOOL_GRENADE},
        {"the spade is never empty", TOOL_BLOCK, TOOL_SPADE, 0, 0, 0, 0, false, "", TOOL_SPADE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        me().held_tool = (uint8_t)c.held;
        local_grenades = (uint8_t)c.grenades;
        local_blocks = (uint8_t)c.blocks;
        local_ammo = (uint8_t)c.magazine;
        local_ammo_reserve = (uint8_t)c.reserve;
        if (c.last_key) {
            // Written after SetUp, which sets the previous tool to the gun. tool_last then reaches
            // the pick by swapping, where the other rows name it directly.
            local_previous_tool = (uint8_t)c.pick;
            tool_last();
        } else {
            tool_select(c.pick);
        }
        EXPECT_EQ(me().held_tool, c.pick) << "the pick is taken first";
        if (c.notice[0]) {
            EXPECT_STREQ(notice.text, c.notice);
            EXPECT_EQ(notice.color, 0x0000FFu) << "red";
            EXPECT_FLOAT_EQ(notice.start, fake_now);
            EXPECT_GE(notice.duration, 1.0f) << "long enough to read";
        } else {
            // Rows that do raise a notice come before this one in the table, so this also requires
            // that no old text is left once SetUp and the pick have run.
            EXPECT_STREQ(notice.text, "") << "a tool with something in it needs no word";
        }
        // Run as a separate step so that the pick itself can be checked first. With the gun at 0/0
        // it goes on to the block when there are 50 blocks and to the spade when there are none.
        tool_auto_switch();
        EXPECT_EQ(me().held_tool, c.held_after);
        EXPECT_EQ(local_ammo, c.magazine) << "the counters stay as they are";
        EXPECT_EQ(local_ammo_reserve, c.reserve);
    }
}

TEST_F(Tools, InitPlugsTheAutoSwitchIntoTheLocalUpdate) {
    // Cleared first, so that the pointer found below can only come from tools_init.
    player_tool_auto_switch = nullptr;
    tools_init();
    EXPECT_EQ(player_tool_auto_switch, &tool_auto_switch);
    me().held_tool = TOOL_GRENADE;
    local_grenades = 0;
    // One update is enough: the empty grenade is put away through the hook, and the gun has the 10
    // and 50 rounds from SetUp.
    player_local_update(1.0f / 60.0f);
    EXPECT_EQ(me().held_tool, TOOL_GUN);
    // The hook is a global; left in place, it would switch tools inside updates run by later
    // tests.
    player_tool_auto_switch = nullptr;
}

TEST_F(Tools, ReloadStartsOnlyWithRoundsToMove) {
    struct Case {
        int weapon, magazine, reserve;
        bool running;
        int tool;
        bool starts;
    } cases[] = {
        {0, 3, 50, false, TOOL_GUN, true},    {0, 10, 50, false, TOOL_GUN, false}, // full magazine
        {0, 3, 0, false, TOOL_GUN, false},                                         // empty reserve
        {0, 3, 50, true, TOOL_GUN, false},                                         // a reload runs
        {1, 29, 1, false, TOOL_GUN, true},    {2, 6, 48, false, TOOL_GUN, false},
        {2, 5, 2, false, TOOL_GUN, true},     {3, 0, 50, false, TOOL_GUN, false},  // no such weapon
        {0, 3, 50, false, TOOL_SPADE, false}, {0, 12, 50, false, TOOL_GUN, false}, // overfull
    };
    for (const Case& c : cases) {
        SetUp();
        // Differs from the 100 SetUp assigns, so a reload time of 42 must have been read from the
        // clock during the call. It has to follow SetUp, which would overwrite it.
        fake_now = 42.0f;
        me().weapon = (uint8_t)c.weapon;
        me().held_tool = (uint8_t)c.tool;
        local_ammo = (uint8_t)c.magazine;
        local_ammo_reserve = (uint8_t)c.reserve;
        local_reloading = c.running;
        EXPECT_EQ(weapon_reload_start(), c.starts)
            << "weapon " << c.weapon << " " << c.magazine << "/" << c.reserve;
        // In the row with a reload already running the call returns false, the flag stays set and
        // the start time keeps SetUp's 0, so pressing reload again does not restart the wait.
        EXPECT_EQ(local_reloading, c.starts || c.running);
        EXPECT_FLOAT_EQ(local_reload_time, c.starts ? 42.0f : 0.0f);
        // Starting a reload moves no rounds yet.
        EXPECT_EQ(local_ammo, c.magazine);
        EXPECT_EQ(local_ammo_reserve, c.reserve);
    }
}

} // namespace
