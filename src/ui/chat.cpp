#include "ui/chat.h"

#include "game/gamestate.h"
#include "game/player.h"

#include <cctype>
#include <cstdio>
#include <cstring>

namespace {

// Offered for completion only; the server interprets what is sent.
constexpr const char* COMMANDS[] = {
    "/help",   "/medkit", "/squad", "/votekick", "/login", "/airstrike",
    "/streak", "/ratio",  "/intel", "/time",     "/admin", "/ping",
};

size_t input_length() {
    return strnlen(chat_lines[0][0], CHAT_LINE_LENGTH - 1);
}

} // namespace

char* chat_input() {
    return chat_lines[0][0];
}

void chat_input_append(const char* text) {
    if (chat_mode == 0 || !text) return;
    char* line = chat_lines[0][0];
    size_t len = input_length();
    while (*text && len < CHAT_INPUT_MAX) {
        line[len++] = *text++;
    }
    line[len] = 0;
}

void chat_open(int mode, const char* text) {
    chat_mode = mode;
    snprintf(chat_lines[0][0], CHAT_INPUT_MAX + 1, "%s", text ? text : "");
}

void chat_input_erase() {
    size_t len = input_length();
    if (len > 0) chat_lines[0][0][len - 1] = 0;
}

int chat_complete_score(const char* word, const char* candidate) {
    int score = 0;
    for (size_t j = 0; word[j] && candidate[j]; j++) {
        if (word[j] == candidate[j]) {
            score += 2;
        } else if (word[j] == '*' ||
                   tolower((unsigned char)word[j]) == tolower((unsigned char)candidate[j])) {
            score += 1;
        } else {
            return 0;
        }
    }
    return score;
}

const char* chat_complete(const char* word) {
    if (!word) return nullptr;
    const char* best = nullptr;
    int best_score = 0;
    // Strictly better only: among equal scores the earliest candidate wins.
    auto consider = [&](const char* candidate) {
        if (!candidate[0]) return;
        int s = chat_complete_score(word, candidate);
        if (s > best_score) {
            best_score = s;
            best = candidate;
        }
    };
    // A name without its terminator inside its record is not offered rather than read past.
    for (int i = 0; i < PLAYERS_MAX; i++) {
        const Player& p = players[i];
        if (p.connected && memchr(p.name, 0, sizeof p.name)) consider(p.name);
    }
    for (const TeamInfo& t : teams) {
        if (memchr(t.name, 0, sizeof t.name)) consider(t.name);
    }
    for (const char* c : COMMANDS)
        consider(c);
    return best;
}

void chat_input_complete() {
    char* line = chat_lines[0][0];
    size_t len = input_length();
    if (len == 0) return;
    const char* blank = strrchr(line, ' ');
    char* word = blank ? (char*)blank + 1 : line;
    const char* candidate = chat_complete(word);
    if (!candidate) return;
    size_t add = strlen(candidate);
    if (len + add >= CHAT_INPUT_MAX) return;
    // The candidate may live in a player record or team name, never in the line itself.
    memmove(word, candidate, add + 1);
}
