// Completion of the chat word against player names, team names and the chat commands, and the
// line edits that go with it (TAB completion within the 128-character line, erasing, opening).
#include "game/gamestate.h"
#include "game/player.h"
#include "ui/chat.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

class Chat : public ::testing::Test {
  protected:
    void SetUp() override {
        gamestate_reset();
        memset(players, 0, sizeof players);
        strcpy(teams[0].name, "Blue");
        strcpy(teams[1].name, "Green");
        players[3].connected = 1;
        strcpy(players[3].name, "Deuce");
        // Gone players are not offered.
        strcpy(players[4].name, "Zed");
        chat_mode = 0;
    }

    std::string complete_line(const char* text) {
        chat_open(1, text);
        chat_input_complete();
        return chat_input();
    }
};

TEST_F(Chat, ScoresCountExactTwiceAndLooseOnce) {
    struct Case {
        const char* word;
        const char* candidate;
        int score;
    } cases[] = {
        {"/HELP", "/help", 6}, // 2 for the slash, 1 for each letter equal ignoring case
        {"/*elp", "/help", 9}, // the star counts 1
        {"/help", "/help", 10},  {"/vo", "/votekick", 6}, // only the common length is compared
        {"/timer", "/time", 10},                          // a shorter candidate scores on its own length
        {"/hx", "/help", 0},                              // one differing character spoils the whole word
        {"x/help", "/help", 0},  {"", "/help", 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(chat_complete_score(c.word, c.candidate), c.score) << c.word << " against " << c.candidate;
    }
}

TEST_F(Chat, CompletesToTheBestCandidate) {
    struct Case {
        const char* word;
        const char* expected; // nullptr: no completion
    } cases[] = {
        {"/HELP", "/help"},     {"/*elp", "/help"}, {"/vo", "/votekick"},
        {"/AIR", "/airstrike"}, {"de", "Deuce"}, // a connected player's name
        {"gr", "Green"},                         // a team name
        {"Zed", nullptr},                        // the name of a slot that is not connected
        {"qqq", nullptr},                        // no candidate starts with q
        {"/timer", "/time"},                     // the completion may shorten the word
        {"/hx", nullptr},       {"", nullptr},
    };
    for (const Case& c : cases) {
        const char* got = chat_complete(c.word);
        if (c.expected)
            EXPECT_STREQ(got, c.expected) << c.word;
        else
            EXPECT_EQ(got, nullptr) << c.word << " gave " << got;
    }
}

TEST_F(Chat, TabReplacesTheLastWordOnly) {
    EXPECT_EQ(complete_line("/vo"), "/votekick");
    EXPECT_EQ(complete_line("hi /vo"), "hi /votekick");
    EXPECT_EQ(complete_line("ask de"), "ask Deuce");
    // No candidate starts like the word: the line stays as typed.
    EXPECT_EQ(complete_line("hi qqq"), "hi qqq");
    // After a trailing blank the word is empty and nothing matches.
    EXPECT_EQ(complete_line("/vo "), "/vo ");
    EXPECT_EQ(complete_line(""), "");
}

TEST_F(Chat, TabNeverMakesTheLineReach128Characters) {
    // The rule adds the candidate's length to the whole line: 118 + 9 stays below 128.
    std::string fits = std::string(114, 'a') + " /vo";
    ASSERT_EQ(fits.size(), 118u);
    EXPECT_EQ(complete_line(fits.c_str()), std::string(114, 'a') + " /votekick");

    std::string too_long = std::string(115, 'a') + " /vo";
    EXPECT_EQ(complete_line(too_long.c_str()), too_long);
}

TEST_F(Chat, OpeningResetsTheLineAndTypingStopsAt128) {
    chat_open(1, "old");
    chat_open(2, "");
    EXPECT_EQ(chat_mode, 2);
    EXPECT_STREQ(chat_input(), "");
    chat_open(1, "/");
    EXPECT_STREQ(chat_input(), "/");

    std::string many(200, 'x');
    chat_input_append(many.c_str());
    EXPECT_EQ(strlen(chat_input()), (size_t)CHAT_INPUT_MAX);

    chat_input_erase();
    EXPECT_EQ(strlen(chat_input()), (size_t)CHAT_INPUT_MAX - 1);
    chat_open(1, "");
    chat_input_erase(); // nothing to erase
    EXPECT_STREQ(chat_input(), "");

    chat_mode = 0;
    chat_input_append("late");
    EXPECT_STREQ(chat_input(), "") << "a closed line takes no characters";
}

} // namespace
