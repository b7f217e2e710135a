#include "ui/chat.h"

#include "game/gamestate.h"

#include <cstring>

int chat_mode = 0;
bool quit_question = false;

void chat_input_append(const char* text) {
    if (chat_mode == 0 || !text) return;
    char* line = chat_lines[0][0];
    size_t len = strnlen(line, CHAT_LINE_LENGTH - 1);
    while (*text && len < CHAT_INPUT_MAX) {
        line[len++] = *text++;
    }
    line[len] = 0;
}
