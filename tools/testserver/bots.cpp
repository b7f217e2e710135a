#include "bots.h"

#include "match.h"
#include "transport.h"

#include <algorithm>
#include <cerrno>
#include <cmath>

namespace {

constexpr float BOT_EYE_STANDING = 2.25f;  // a standing body's feet lie this far below the eye
constexpr float BOT_EYE_CROUCHING = 1.35f; // a crouching one's
constexpr double BOT_LONGEST_STEP = 0.25;  // seconds walked at most in one step, after a stall
constexpr uint8_t KEY_FORWARD = 0x01, KEY_CROUCH = 0x20;
// A snapshot names every id up to the last bot's, in the 24-byte form, within the buffer of
// transport_send_record.
static_assert(TESTSERVER_FIRST_BOT_ID + TESTSERVER_MAX_BOTS <= PACKET_MAX_SNAPSHOT_ENTRIES &&
                  1 + 24 * (TESTSERVER_FIRST_BOT_ID + TESTSERVER_MAX_BOTS) <= 2048,
              "the bots' ids fit one snapshot");

TestServerPeer& bot_player(TestServer* s, int id) {
    return s->bot_players[id - TESTSERVER_FIRST_BOT_ID];
}
TestServerBot& bot_of(TestServer* s, int id) {
    return s->bots[id - TESTSERVER_FIRST_BOT_ID];
}

// The top solid voxel of a column (the water layer at the latest).
int bot_ground_depth(TestServer* s, TestServerBot& b, float x, float y) {
    const int cx = std::clamp(int(x), 0, MAP_WIDTH - 1), cy = std::clamp(int(y), 0, MAP_HEIGHT - 1);
    if (cx == b.ground_x && cy == b.ground_y) return b.ground_depth;
    int depth = MAP_DEPTH - 1;
    {
        std::lock_guard<std::mutex> guard(s->lock);
        for (int z = 0; z < MAP_DEPTH; z++)
            if (voxelmap_is_solid(&s->map, cx, cy, z)) {
                depth = z;
                break;
            }
    }
    b.ground_x = cx, b.ground_y = cy, b.ground_depth = depth;
    return depth;
}

// Puts the bot where its walk has brought it, standing on the ground and facing along the leg.
void bot_place(TestServer* s, TestServerBot& b, TestServerPeer& p) {
    const int n = b.plan.path_count;
    const float* from = b.plan.path[b.leg];
    const float* to = b.plan.path[(b.leg + 1) % n];
    const float dx = to[0] - from[0], dy = to[1] - from[1];
    const float length = std::sqrt(dx * dx + dy * dy);
    const float t = length > 0 ? std::min(1.0f, b.along / length) : 0.0f;
    p.x = from[0] + dx * t;
    p.y = from[1] + dy * t;
    p.z = b.placed ? b.place_z
                   : float(bot_ground_depth(s, b, p.x, p.y)) - (b.crouched ? BOT_EYE_CROUCHING : BOT_EYE_STANDING);
    if (length > 0) {
        p.ox = dx / length;
        p.oy = dy / length;
        p.oz = 0;
    }
}

// Tells the clients the bot's keys when they changed: walking forward while alive, and the crouch.
void bot_send_keys(TestServer* s, int id, TestServerBot& b, TestServerPeer& p) {
    // A bot whose path has no length stands: clients would otherwise walk it forward between
    // snapshots.
    bool walks = false;
    for (int i = 0; i < b.plan.path_count && !walks; i++) {
        const float* a = b.plan.path[i];
        const float* c = b.plan.path[(i + 1) % b.plan.path_count];
        walks = a[0] != c[0] || a[1] != c[1];
    }
    const uint8_t move = walks ? KEY_FORWARD : 0;
    const uint8_t keys = p.alive ? uint8_t(move | (b.crouched ? KEY_CROUCH : 0)) : 0;
    p.keys = keys;
    if (keys == b.keys_sent) return;
    b.keys_sent = keys;
    transport_broadcast_record(s, -1, PACKET_KEY_STATE, PacketKeyState{uint8_t(id), keys},
                               packet_encode_KeyState);
}

// A square around the team's spawn, a different size for each bot so that they do not walk in step.
void bot_default_path(TestServer* s, int id, TestServerBot& b) {
    float x, y, z;
    {
        std::lock_guard<std::mutex> guard(s->lock);
        testserver_spawn_point(&s->map, b.plan.team == SPECTATOR ? -1 : b.plan.team, &x, &y, &z);
    }
    const float r = 4.0f + 2.0f * float((id - TESTSERVER_FIRST_BOT_ID) % 4);
    const float corners[4][2] = {{x - r, y - r}, {x + r, y - r}, {x + r, y + r}, {x - r, y + r}};
    b.plan.path_count = 4;
    for (int i = 0; i < 4; i++) {
        b.plan.path[i][0] = std::clamp(corners[i][0], 1.0f, float(MAP_WIDTH - 1));
        b.plan.path[i][1] = std::clamp(corners[i][1], 1.0f, float(MAP_HEIGHT - 1));
    }
}

// The bot appears at the start of its path, as any player appears: by a spawn to everyone.
void bot_spawn(TestServer* s, int id) {
    TestServerBot& b = bot_of(s, id);
    TestServerPeer& p = bot_player(s, id);
    b.leg = 0;
    b.along = 0;
    b.crouched = false;
    b.keys_sent = 0;
    bot_place(s, b, p);
    match_announce_spawn(s, id, p);
    bot_place(s, b, p); // faces along the path again; the clients learn it from the next snapshot
    bot_send_keys(s, id, b, p);
}

void bot_join(TestServer* s, int id) {
    TestServerBot& b = bot_of(s, id);
    TestServerPeer& p = bot_player(s, id);
    if (b.joined) return;
    if (b.plan.path_count < 2) bot_default_path(s, id, b);
    b.ground_x = b.ground_y = -1;
    p = TestServerPeer{};
    p.state_sent_time = -1;
    p.team = b.plan.team;
    p.weapon = b.plan.weapon;
    p.color_blue = p.color_green = p.color_red = 111;
    static_assert(sizeof p.name == sizeof b.name, "both hold a name of 16 characters");
    memcpy(p.name, b.name, sizeof p.name);
    b.joined = true;
    bot_spawn(s, id);
}

void bot_walk(TestServer* s, int id, double seconds) {
    TestServerBot& b = bot_of(s, id);
    TestServerPeer& p = bot_player(s, id);
    if (!b.joined || !p.alive) return;
    float distance = float(seconds) * (b.crouched ? TESTSERVER_BOT_CROUCH_SPEED : TESTSERVER_BOT_WALK_SPEED);
    const int n = b.plan.path_count;
    // Each pass ends a leg or the walk; a step is far shorter than a round of the path.
    for (int pass = 0; pass <= n && distance > 0; pass++) {
        const float* from = b.plan.path[b.leg];
        const float* to = b.plan.path[(b.leg + 1) % n];
        const float length = std::hypot(to[0] - from[0], to[1] - from[1]);
        if (b.along + distance < length) {
            b.along += distance;
            break;
        }
        distance -= std::max(0.0f, length - b.along);
        b.leg = (b.leg + 1) % n;
        b.along = 0;
    }
    bot_place(s, b, p);
}

void bot_run(TestServer* s, const TestServerBotCommand& c) {
    TestServerBot& b = bot_of(s, c.id);
    TestServerPeer& p = bot_player(s, c.id);
    if (c.action == TESTSERVER_BOT_JOIN) {
        bot_join(s, c.id);
        return;
    }
    if (!b.joined) return;
    const uint8_t id8 = uint8_t(c.id);
    switch (c.action) {
    case TESTSERVER_BOT_CROUCH:
    case TESTSERVER_BOT_STAND:
        b.crouched = c.action == TESTSERVER_BOT_CROUCH;
        if (p.alive) bot_place(s, b, p);
        bot_send_keys(s, c.id, b, p);
        break;
    case TESTSERVER_BOT_TOOL:
        p.tool = uint8_t(c.value);
        transport_broadcast_record(s, -1, PACKET_HELD_TOOL, PacketHeldTool{id8, p.tool},
                                   packet_encode_HeldTool);
        break;
    case TESTSERVER_BOT_WEAPON:
        p.weapon = uint8_t(c.value);
        match_announce_kill(s, c.id, c.id, 6, 0);
        bot_spawn(s, c.id);
        break;
    case TESTSERVER_BOT_CHAT: {
        PacketChat m{};
        m.player_id = id8;
        m.chat_type = uint8_t(c.value);
        snprintf(m.text, sizeof m.text, "%s", c.text);
        match_relay_chat(s, p.team, m);
        break;
    }
    case TESTSERVER_BOT_KILL:
        if (!p.alive) break;
        // It stays dead until told to respawn. The clients drop a dead player's keys themselves.
        match_kill(s, c.id, c.value < 0 ? c.id : c.value, uint8_t(c.value2), false);
        b.keys_sent = 0;
        break;
    case TESTSERVER_BOT_RESPAWN:
        bot_spawn(s, c.id);
        break;
    case TESTSERVER_BOT_PLACE:
        // A path of one point: the bot stands there, facing where it faced.
        b.plan.path_count = 2;
        for (int k = 0; k < 2; k++) {
            b.plan.path[k][0] = c.at[0];
            b.plan.path[k][1] = c.at[1];
        }
        b.leg = 0;
        b.along = 0;
        b.placed = true;
        b.place_z = c.at[2];
        if (p.alive) bot_place(s, b, p);
        bot_send_keys(s, c.id, b, p);
        break;
    default:
        break;
    }
}

// Hands a command to the service thread; false for an id that is no bot of a running server.
bool bots_queue(TestServer* s, int id, TestServerBotAction action, int value = 0, int value2 = 0,
                const char* text = nullptr) {
    if (id < TESTSERVER_FIRST_BOT_ID || id >= TESTSERVER_FIRST_BOT_ID + TESTSERVER_MAX_BOTS) return false;
    TestServerBotCommand c{};
    c.id = id;
    c.action = action;
    c.value = value;
    c.value2 = value2;
    if (text) snprintf(c.text, sizeof c.text, "%s", text);
    std::lock_guard<std::mutex> guard(s->lock);
    if (!s->running || !s->bots[id - TESTSERVER_FIRST_BOT_ID].used) return false;
    list_add(s->bot_commands, c);
    return true;
}

} // namespace

void bots_reset(TestServer* s) {
    for (int k = 0; k < TESTSERVER_MAX_BOTS; k++) {
        s->bots[k] = TestServerBot{};
        s->bot_players[k] = TestServerPeer{};
        s->bot_players[k].state_sent_time = -1;
    }
    list_init(s->bot_commands);
    s->last_bot_step = 0;
}

// Carries out the commands given since the last call, then walks the bots on at their own rate.
void bots_service(TestServer* s) {
    List<TestServerBotCommand> work;
    list_init(work);
    {
        std::lock_guard<std::mutex> guard(s->lock);
        std::swap(work, s->bot_commands);
    }
    for (int k = 0; k < work.count; k++)
        bot_run(s, *list_get(work, k));
    list_free(work);

    const double now = server_time(s);
    for (int k = 0; k < TESTSERVER_MAX_BOTS; k++) {
        TestServerBot& b = s->bots[k];
        if (b.joined && b.respawn_at > 0 && now >= b.respawn_at && !s->bot_players[k].alive) {
            b.respawn_at = 0;
            bot_spawn(s, TESTSERVER_FIRST_BOT_ID + k);
        }
    }
    const double seconds = now - s->last_bot_step;
    if (seconds < 1.0 / TESTSERVER_BOT_HZ) return;
    s->last_bot_step = now;
    for (int k = 0; k < TESTSERVER_MAX_BOTS; k++)
        bot_walk(s, TESTSERVER_FIRST_BOT_ID + k, std::min(seconds, BOT_LONGEST_STEP));
}

void bots_describe(TestServer* s, ENetPeer* to) {
    for (int k = 0; k < TESTSERVER_MAX_BOTS; k++)
        if (s->bots[k].joined && s->bot_players[k].alive)
            match_describe_player(to, TESTSERVER_FIRST_BOT_ID + k, s->bot_players[k]);
}

void bots_killed(TestServer* s, int id) {
    TestServerBot& b = bot_of(s, id);
    b.keys_sent = 0;
    // A respawn time of 0 still waits for the next pass, so the kill reaches the clients first.
    b.respawn_at = server_time(s) + std::max(1e-3, s->options.respawn_seconds);
}

void bots_round_start(TestServer* s) {
    for (int k = 0; k < TESTSERVER_MAX_BOTS; k++)
        if (s->bots[k].joined) {
            s->bots[k].respawn_at = 0;
            bot_spawn(s, TESTSERVER_FIRST_BOT_ID + k);
        }
}

// ---- Calls from any thread ---------------------------------------------------------------------

int testserver_add_bot(TestServer* s, const TestServerBotOptions& options) {
    int id = -1;
    {
        std::lock_guard<std::mutex> guard(s->lock);
        if (!s->running) return -1;
        for (int k = 0; k < TESTSERVER_MAX_BOTS && id < 0; k++) {
            TestServerBot& b = s->bots[k];
            if (b.used) continue;
            // Only what the join reads: the rest of the record is the service thread's.
            b.used = true;
            b.plan = options;
            b.plan.team = (options.team == 0 || options.team == 1) ? options.team : SPECTATOR;
            b.plan.weapon = options.weapon <= 2 ? options.weapon : 0;
            b.plan.path_count = std::clamp(options.path_count, 0, TESTSERVER_BOT_PATH_POINTS);
            for (int i = 0; i < b.plan.path_count; i++)
                for (int a = 0; a < 2; a++)
                    b.plan.path[i][a] = std::clamp(options.path[i][a], 0.0f, float(MAP_WIDTH - 1));
            if (options.name && options.name[0])
                snprintf(b.name, sizeof b.name, "%s", options.name);
            else
                snprintf(b.name, sizeof b.name, "Bot%d", k + 1);
            b.plan.name = b.name;
            id = TESTSERVER_FIRST_BOT_ID + k;
        }
    }
    if (id >= 0) bots_queue(s, id, TESTSERVER_BOT_JOIN);
    return id;
}

int testserver_add_bots(TestServer* s, int count) {
    int added = 0;
    for (int i = 0; i < count && i < TESTSERVER_MAX_BOTS; i++) {
        TestServerBotOptions options;
        options.team = uint8_t(i % 2);
        if (testserver_add_bot(s, options) < 0) break;
        added++;
    }
    return added;
}

bool testserver_bot_crouch(TestServer* s, int id, bool crouched) {
    return bots_queue(s, id, crouched ? TESTSERVER_BOT_CROUCH : TESTSERVER_BOT_STAND);
}

bool testserver_bot_tool(TestServer* s, int id, uint8_t tool) {
    return tool <= 3 && bots_queue(s, id, TESTSERVER_BOT_TOOL, tool);
}

bool testserver_bot_weapon(TestServer* s, int id, uint8_t weapon) {
    return weapon <= 2 && bots_queue(s, id, TESTSERVER_BOT_WEAPON, weapon);
}

bool testserver_bot_chat(TestServer* s, int id, const char* text, uint8_t chat_type) {
    return text && chat_type <= 1 && bots_queue(s, id, TESTSERVER_BOT_CHAT, chat_type, 0, text);
}

bool testserver_bot_kill(TestServer* s, int id, int killer_id, uint8_t kill_type) {
    return killer_id >= -1 && killer_id <= 255 && kill_type <= 6 &&
           bots_queue(s, id, TESTSERVER_BOT_KILL, killer_id, kill_type);
}

bool testserver_bot_respawn(TestServer* s, int id) {
    return bots_queue(s, id, TESTSERVER_BOT_RESPAWN);
}

bool testserver_bot_place(TestServer* s, int id, float x, float y, float z) {
    // Positions as the protocol accepts them for players.
    for (float v : {x, y, z})
        if (!std::isfinite(v) || std::fabs(v) > 65536.0f) return false;
    if (id < TESTSERVER_FIRST_BOT_ID || id >= TESTSERVER_FIRST_BOT_ID + TESTSERVER_MAX_BOTS) return false;
    TestServerBotCommand c{};
    c.id = id;
    c.action = TESTSERVER_BOT_PLACE;
    c.at[0] = x, c.at[1] = y, c.at[2] = z;
    std::lock_guard<std::mutex> guard(s->lock);
    if (!s->running || !s->bots[id - TESTSERVER_FIRST_BOT_ID].used) return false;
    list_add(s->bot_commands, c);
    return true;
}

const char* const TESTSERVER_BOT_COMMAND_HELP =
    "Bot commands, one a line on standard input (ID is a bot's player id, 32 and up):\n"
    "  add [TEAM [NAME]]        a bot joins team 0, 1 or 255 (spectators) and walks around its spawn\n"
    "  crouch ID, stand ID      crouching slows the walk\n"
    "  tool ID TOOL             0 spade, 1 block, 2 gun, 3 grenade\n"
    "  weapon ID WEAPON         0 rifle, 1 SMG, 2 shotgun; the bot dies and respawns, as players do\n"
    "  chat ID TEXT             a line to everyone; teamchat ID TEXT to the bot's team\n"
    "  kill ID [KILLER [TYPE]]  the bot dies (by its own hand unless KILLER is given; TYPE 0 weapon,\n"
    "                           1 headshot, 2 spade, 3 grenade, 4 fall (the default), 5 team, 6 weapon)\n"
    "  respawn ID               the bot spawns again at the start of its path\n"
    "  place ID X Y Z           the bot stands still at X Y with its eye at depth Z, in the axes\n"
    "                           the log prints player positions in\n";

namespace {

// The next blank-separated word of a command line; false at the end of the line.
bool next_word(const char** at, char* out, size_t capacity) {
    const char* p = *at;
    while (*p == ' ' || *p == '\t')
        p++;
    size_t n = 0;
    while (*p && *p != ' ' && *p != '\t' && *p != '\r' && *p != '\n') {
        if (n + 1 < capacity) out[n++] = *p;
        p++;
    }
    out[n] = 0;
    *at = p;
    return n > 0;
}

// A whole decimal number within [low, high].
bool word_number(const char* word, long low, long high, long* out) {
    if (!word[0]) return false;
    char* end = nullptr;
    errno = 0;
    const long v = strtol(word, &end, 10);
    if (errno || *end || v < low || v > high) return false;
    *out = v;
    return true;
}

} // namespace

bool testserver_bot_command(TestServer* s, const char* line, char* reply, size_t capacity) {
    const char* at = line ? line : "";
    char command[16], word[64];
    if (!next_word(&at, command, sizeof command)) {
        snprintf(reply, capacity, "empty command; type help for the list");
        return false;
    }
    if (strcmp(command, "help") == 0) {
        snprintf(reply, capacity, "%s", TESTSERVER_BOT_COMMAND_HELP);
        return true;
    }
    if (strcmp(command, "add") == 0) {
        TestServerBotOptions options;
        long team = 0;
        if (next_word(&at, word, sizeof word) &&
            (!word_number(word, 0, 255, &team) || (team != 0 && team != 1 && team != SPECTATOR))) {
            snprintf(reply, capacity, "add: the team is 0, 1 or 255, not '%s'", word);
            return false;
        }
        char name[17] = "";
        next_word(&at, name, sizeof name);
        options.team = uint8_t(team);
        options.name = name;
        const int id = testserver_add_bot(s, options);
        if (id < 0) {
            snprintf(reply, capacity, "add: no bot slot is free");
            return false;
        }
        snprintf(reply, capacity, "bot %d is joining team %ld", id, team);
        return true;
    }

    if (strcmp(command, "place") == 0) {
        long id = 0;
        if (!next_word(&at, word, sizeof word) ||
            !word_number(word, TESTSERVER_FIRST_BOT_ID, TESTSERVER_FIRST_BOT_ID + TESTSERVER_MAX_BOTS - 1, &id)) {
            snprintf(reply, capacity, "place: give a bot's id (%d to %d)", TESTSERVER_FIRST_BOT_ID,
                     TESTSERVER_FIRST_BOT_ID + TESTSERVER_MAX_BOTS - 1);
            return false;
        }
        float v[3];
        for (float& c : v) {
            char* end = nullptr;
            if (!next_word(&at, word, sizeof word) || ((c = strtof(word, &end)), *end) || !std::isfinite(c) ||
                std::fabs(c) > 65536.0f) {
                snprintf(reply, capacity, "place: give X Y Z, numbers within +-65536");
                return false;
            }
        }
        if (!testserver_bot_place(s, int(id), v[0], v[1], v[2])) {
            snprintf(reply, capacity, "place: there is no bot %ld", id);
            return false;
        }
        snprintf(reply, capacity, "place %ld: queued", id);
        return true;
    }

    struct Known {
        const char* name;
        int arguments; // numbers after the id; -1: a text follows
    };
    static const Known known[] = {{"crouch", 0}, {"stand", 0},     {"tool", 1}, {"weapon", 1},
                                  {"chat", -1},  {"teamchat", -1}, {"kill", 2}, {"respawn", 0}};
    const Known* k = nullptr;
    for (const Known& candidate : known)
        if (strcmp(command, candidate.name) == 0) k = &candidate;
    if (!k) {
        snprintf(reply, capacity, "unknown command '%s'; type help for the list", command);
        return false;
    }
    long id = 0;
    if (!next_word(&at, word, sizeof word) ||
        !word_number(word, TESTSERVER_FIRST_BOT_ID, TESTSERVER_FIRST_BOT_ID + TESTSERVER_MAX_BOTS - 1, &id)) {
        snprintf(reply, capacity, "%s: give a bot's id (%d to %d)", command, TESTSERVER_FIRST_BOT_ID,
                 TESTSERVER_FIRST_BOT_ID + TESTSERVER_MAX_BOTS - 1);
        return false;
    }
    long numbers[2] = {-1, 4}; // kill: by its own hand, a fall
    const long lows[2] = {k->arguments == 2 ? -1 : 0, 0};
    const long highs[2] = {strcmp(command, "tool") == 0 ? 3 : k->arguments == 2 ? 255 : 2, 6};
    for (int i = 0; i < k->arguments; i++) {
        if (!next_word(&at, word, sizeof word)) {
            if (k->arguments == 2) break; // the killer and the type may be left out
            snprintf(reply, capacity, "%s: a number is missing", command);
            return false;
        }
        if (!word_number(word, lows[i], highs[i], &numbers[i])) {
            snprintf(reply, capacity, "%s: '%s' is not a number from %ld to %ld", command, word, lows[i],
                     highs[i]);
            return false;
        }
    }
    while (*at == ' ' || *at == '\t')
        at++;
    char text[256];
    snprintf(text, sizeof text, "%s", at);
    text[strcspn(text, "\r\n")] = 0;
    if (k->arguments < 0 && !text[0]) {
        snprintf(reply, capacity, "%s: the text is missing", command);
        return false;
    }

    const int bot = int(id);
    bool done = false;
    if (strcmp(command, "crouch") == 0 || strcmp(command, "stand") == 0)
        done = testserver_bot_crouch(s, bot, command[0] == 'c');
    else if (strcmp(command, "tool") == 0)
        done = testserver_bot_tool(s, bot, uint8_t(numbers[0]));
    else if (strcmp(command, "weapon") == 0)
        done = testserver_bot_weapon(s, bot, uint8_t(numbers[0]));
    else if (k->arguments < 0)
        done = testserver_bot_chat(s, bot, text, command[0] == 't' ? 1 : 0);
    else if (strcmp(command, "kill") == 0)
        done = testserver_bot_kill(s, bot, int(numbers[0]), uint8_t(numbers[1]));
    else
        done = testserver_bot_respawn(s, bot);
    if (!done) {
        snprintf(reply, capacity, "%s: there is no bot %d", command, bot);
        return false;
    }
    snprintf(reply, capacity, "%s %d: queued", command, bot);
    return true;
}
