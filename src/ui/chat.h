// The chat input line and the leave-game question of the in-game screen, and the completion of
// the word being typed against player names, team names and chat commands.
#pragma once

// chat_mode and quit_question, which movement and the camera read, live with the game state.
#include "game/gamestate.h"

constexpr int CHAT_INPUT_MAX = 128;

// Appends typed characters to the open chat line, keeping it within CHAT_INPUT_MAX characters.
void chat_input_append(const char* text);

// Opens the line (mode 1 all players, 2 own team) with a fresh text.
void chat_open(int mode, const char* text);
// The text of the line (line 0 of channel 0 of the message log).
char* chat_input();
// Removes the last character of the line, if any.
void chat_input_erase();

// How well `word` matches `candidate`, comparing their common length: 2 for an equal character,
// 1 for a "*" or a character equal ignoring case; the first other character makes the score 0.
int chat_complete_score(const char* word, const char* candidate);
// The best candidate for word (connected players' names in slot order, both team names, then
// the chat commands), or nullptr when none scores above 0.
const char* chat_complete(const char* word);
// The TAB key: replaces the last word of the line (after its last blank) by its completion,
// unless the line is empty or the line and the completion together would reach CHAT_INPUT_MAX.
void chat_input_complete();
