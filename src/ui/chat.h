// The chat input line and the leave-game question of the in-game screen.
#pragma once

constexpr int CHAT_INPUT_MAX = 128;

extern int chat_mode;       // 0 closed, 1 open for all players, 2 open for the own team
extern bool quit_question;  // the leave-game question is shown

// Appends typed characters to the open chat line, keeping it within CHAT_INPUT_MAX characters.
void chat_input_append(const char* text);
