// cobblefort-testserver: a game server on 127.0.0.1 for playing a map alone. Prints every connect,
// disconnect and client message; Ctrl+C stops it. With --bots N, bots play the match with you;
// lines typed on standard input command them (--help lists the commands). With --hostile KIND it
// misbehaves on purpose, to try a client against what a server can send.
#include "server_lib.h"

#include "base/file.h"

#include <cerrno>
#include <cstdarg>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <unistd.h>

namespace {

// Of this type because a signal handler may write it at a moment when main is reading it.
volatile sig_atomic_t stop_requested = 0;

// Only sets the flag. Stopping the server joins a thread and prints, which a signal handler must
// not do, so main does that after its loop.
void on_stop_signal(int) {
    stop_requested = 1;
}

constexpr const char* USAGE = "usage: cobblefort-testserver --map FILE [--port N] [--bots N] [--bot-skill SKILL]\n"
                              "       [--seed N] [--slow-map S] [--mode ctf|tc] [--respawn S] [--capture-limit N]\n"
                              "       [--hostile KIND [--hostile-seconds S]]\n"
                              "       cobblefort-testserver --replay DEMO [--port N]\n";

// A command line the server cannot run with: what was wrong, then the usage; exit status 2.
__attribute__((format(printf, 1, 2))) int bad_option(const char* format, ...) {
    fprintf(stderr, "cobblefort-testserver: ");
    va_list args;
    va_start(args, format);
    vfprintf(stderr, format, args);
    va_end(args);
    fprintf(stderr, "\n%s", USAGE);
    return 2;
}

int help() {
    printf("%s"
           "A game server on 127.0.0.1 serving the VXL map FILE (512 x 512 x 64) on port N (default %u).\n"
           "  --bots N   N bots (up to %d) join the teams in turn and play: they go for the enemy\n"
           "             intel, fight the enemies they see and dig where no way leads on; they are\n"
           "             sent to every client like real players\n"
           "  --bot-skill %s\n"
           "             how well the bots see, react and aim (default normal)\n"
           "  --seed N   the bots' choices follow from N (default 1): the same seed, the same match\n"
           "  --slow-map S  each client's map arrives spread over S seconds (up to 600), as over a\n"
           "             slow link\n"
           "  --mode ctf|tc  capture the flag (the default) or territory control\n"
           "  --respawn S   seconds from a death to the next spawn (default 5, up to 255)\n"
           "  --capture-limit N  captures that win a round of capture the flag (default 10, 1 to 255)\n"
           "  --hostile %s\n"
           "             misbehave on every connection, to try a client: random or truncated messages of\n"
           "             every id, messages for empty player slots, floods of chat or block edits, a map\n"
           "             that inflates past any map's size, a map start announcing 4 GiB, a disconnect\n"
           "             halfway through the map, or a server that never sends anything\n"
           "  --hostile-seconds S\n"
           "             how long the floods and the random kinds go on (default 3)\n"
           "  --replay DEMO  every client that connects watches the recorded game DEMO (a demo file)\n"
           "             from its start, as a spectator; no map of the server's own is needed\n"
           "\n%s",
           USAGE, unsigned(TESTSERVER_DEFAULT_PORT), TESTSERVER_MAX_BOTS, BOT_SKILL_NAMES, TESTSERVER_HOSTILE_KINDS,
           TESTSERVER_BOT_COMMAND_HELP);
    return 0;
}

// Accepts 0 to most. strtoul takes signs, and wraps a negative number to a large one, so a leading
// sign is refused first. Leaves *count alone on failure, so the caller's default survives.
bool parse_count(const char* text, int most, int* count) {
    if (!*text || *text == '-' || *text == '+') return false;
    char* end = nullptr;
    errno = 0;
    unsigned long v = strtoul(text, &end, 10);
    if (errno || *end || v > (unsigned long)most) return false;
    *count = int(v);
    return true;
}

// Bot commands typed on standard input, gathered into lines. A line longer than the buffer is
// dropped whole; at the end of the input the server goes on without it.
struct CommandInput {
    // Holds 511 characters and the closing zero.
    char line[512];
    // Kept between reads, since one line can arrive in several pieces.
    size_t length = 0;
    bool overlong = false;
    bool open = true;
};

void run_command(TestServer* server, const char* line) {
    char reply[2048];
    // A bare Enter is passed over without a reply.
    if (!line[0]) return;
    bool done = testserver_bot_command(server, line, reply, sizeof reply);
    fprintf(done ? stdout : stderr, "%s\n", reply);
    // Flushed at once so that a reply shows up promptly when the output goes to a pipe or file.
    fflush(done ? stdout : stderr);
}

// Waits up to timeout_ms for input and runs every complete line.
void read_commands(TestServer* server, CommandInput* in, int timeout_ms) {
    // After the end of input poll would report the descriptor ready at once, and main's loop would
    // spin. Sleeping for the same time, 50 ms as main calls it, keeps its pace.
    if (!in->open) {
        usleep(unsigned(timeout_ms) * 1000);
        return;
    }
    pollfd fd{STDIN_FILENO, POLLIN, 0};
    // 0 means the time ran out and -1 an error, such as an interruption by Ctrl+C. Both go back to
    // main's loop, which then looks at the stop flag.
    if (poll(&fd, 1, timeout_ms) <= 0) return;
    char chunk[256];
    ssize_t got = read(STDIN_FILENO, chunk, sizeof chunk);
    if (got <= 0) {
        // An interrupted or empty read is tried again on the next call. A read of 0 bytes, the end
        // of the input, closes it for good.
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) return;
        in->open = false;
        return;
    }
    for (ssize_t i = 0; i < got; i++) {
        if (chunk[i] != '\n') {
            // The + 1 keeps the last byte free for the zero written when the newline comes. With
            // 511 characters stored, the next one only marks the line as overlong.
            if (in->length + 1 < sizeof in->line)
                in->line[in->length++] = chunk[i];
            else
                in->overlong = true;
            continue;
        }
        in->line[in->length] = 0;
        if (in->overlong)
            fprintf(stderr, "command too long (more than %zu characters), ignored\n", sizeof in->line - 1);
        else
            run_command(server, in->line);
        // Both are reset whether the line ran or was dropped, so the next line starts clean.
        in->length = 0;
        in->overlong = false;
    }
}

bool parse_seconds(const char* text, double most, double* seconds) {
    if (!*text || *text == '-' || *text == '+') return false;
    char* end = nullptr;
    errno = 0;
    double v = strtod(text, &end);
    if (errno || *end || !(v >= 0) || v > most) return false;
    *seconds = v;
    return true;
}

bool parse_port(const char* text, uint16_t* port) {
    if (!*text || *text == '-' || *text == '+') return false;
    char* end = nullptr;
    errno = 0;
    unsigned long v = strtoul(text, &end, 10);
    // Port 0 passes, and the system then picks a free port; main prints the one the server really
    // got.
    if (errno || *end || v > 65535) return false;
    *port = uint16_t(v);
    return true;
}

// The file name without folders and extension, as the announced map name.
void map_name_from_path(const char* path, char* out, size_t capacity) {
    const char* base = strrchr(path, '/');
    base = base ? base + 1 : path;
    // The last dot is looked for after the copy, in the folder-free name: "maps/island.v2.vxl"
    // becomes "island.v2".
    snprintf(out, capacity, "%s", base);
    if (char* dot = strrchr(out, '.')) *dot = 0;
}

} // namespace

int main(int argc, char** argv) {
    const char* map_path = nullptr;
    const char* replay_path = nullptr;
    uint16_t port = TESTSERVER_DEFAULT_PORT;
    int bots = 0;
    int slow_map_seconds = 0;
    TestServerHostile hostile = TESTSERVER_HOSTILE_NONE;
    TestServerOptions defaults;
    double hostile_seconds = defaults.hostile_seconds;
    double respawn_seconds = defaults.respawn_seconds;
    int capture_limit = defaults.capture_limit;
    TestServerMode mode = defaults.mode;
    BotSkill skill = defaults.bot_skill;
    int seed = int(defaults.bot_seed);
    for (int i = 1; i < argc; i++) {
        const char* option = argv[i];
        if (strcmp(option, "--help") == 0 || strcmp(option, "-h") == 0) return help();
        const bool known = strcmp(option, "--bots") == 0 || strcmp(option, "--slow-map") == 0 ||
                           strcmp(option, "--map") == 0 || strcmp(option, "--hostile") == 0 ||
                           strcmp(option, "--hostile-seconds") == 0 || strcmp(option, "--port") == 0 ||
                           strcmp(option, "--mode") == 0 || strcmp(option, "--respawn") == 0 ||
                           strcmp(option, "--capture-limit") == 0 || strcmp(option, "--bot-skill") == 0 ||
                           strcmp(option, "--seed") == 0 || strcmp(option, "--replay") == 0;
        if (!known) return bad_option("unknown option '%s'", option);
        if (i + 1 >= argc) return bad_option("%s needs a value", option);
        const char* value = argv[++i];
        if (strcmp(option, "--bots") == 0) {
            if (!parse_count(value, TESTSERVER_MAX_BOTS, &bots))
                return bad_option("--bots takes a count from 0 to %d, not '%s'", TESTSERVER_MAX_BOTS, value);
        } else if (strcmp(option, "--bot-skill") == 0) {
            if (!bot_skill_parse(value, &skill))
                return bad_option("no bot skill '%s' (one of %s)", value, BOT_SKILL_NAMES);
        } else if (strcmp(option, "--seed") == 0) {
            if (!parse_count(value, 2147483647, &seed))
                return bad_option("--seed takes a whole number from 0 to 2147483647, not '%s'", value);
        } else if (strcmp(option, "--slow-map") == 0) {
            if (!parse_count(value, 600, &slow_map_seconds))
                return bad_option("--slow-map takes whole seconds from 0 to 600, not '%s'", value);
        } else if (strcmp(option, "--map") == 0) {
            if (!value[0]) return bad_option("--map needs a file name");
            map_path = value;
        } else if (strcmp(option, "--replay") == 0) {
            if (!value[0]) return bad_option("--replay needs a file name");
            replay_path = value;
        } else if (strcmp(option, "--hostile") == 0) {
            if (!testserver_hostile_parse(value, &hostile))
                return bad_option("no hostile kind '%s' (one of %s)", value, TESTSERVER_HOSTILE_KINDS);
        } else if (strcmp(option, "--hostile-seconds") == 0) {
            if (!parse_seconds(value, 86400, &hostile_seconds))
                return bad_option("--hostile-seconds takes seconds from 0 to 86400, not '%s'", value);
        } else if (strcmp(option, "--port") == 0) {
            if (!parse_port(value, &port))
                return bad_option("--port takes a port from 0 to 65535, not '%s'", value);
        } else if (strcmp(option, "--mode") == 0) {
            if (strcmp(value, "ctf") == 0)
                mode = TESTSERVER_MODE_CTF;
            else if (strcmp(value, "tc") == 0)
                mode = TESTSERVER_MODE_TC;
            else
                return bad_option("--mode takes ctf or tc, not '%s'", value);
        } else if (strcmp(option, "--respawn") == 0) {
            if (!parse_seconds(value, 255, &respawn_seconds))
                return bad_option("--respawn takes seconds from 0 to 255, not '%s'", value);
        } else if (strcmp(option, "--capture-limit") == 0) {
            if (!parse_count(value, 255, &capture_limit) || capture_limit < 1)
                return bad_option("--capture-limit takes a count from 1 to 255, not '%s'", value);
        }
    }
    if (!map_path && !replay_path) return bad_option("--map FILE (or --replay DEMO) is required");

    size_t length = 0;
    char* data = nullptr;
    if (map_path && !(data = file_try_load(map_path, &length))) {
        fprintf(stderr, "cobblefort-testserver: cannot read '%s'\n", map_path);
        return 1;
    }
    size_t replay_length = 0;
    char* replay = nullptr;
    if (replay_path && !(replay = file_try_load(replay_path, &replay_length))) {
        fprintf(stderr, "cobblefort-testserver: cannot read '%s'\n", replay_path);
        free(data);
        return 1;
    }
    char name[64];
    map_name_from_path(map_path ? map_path : replay_path, name, sizeof name);

    TestServerOptions options;
    options.map_data = reinterpret_cast<const uint8_t*>(data);
    options.map_length = length;
    options.replay_data = reinterpret_cast<const uint8_t*>(replay);
    options.replay_length = replay_length;
    options.map_send_seconds = slow_map_seconds;
    options.map_name = name;
    options.port = port;
    options.echo = stdout;
    options.bots = bots;
    options.bots_play = true;
    options.team_offset = TESTSERVER_TEAM_OFFSET_MATCH;
    options.bot_skill = skill;
    options.bot_seed = uint64_t(seed);
    options.hostile = hostile;
    options.hostile_seconds = hostile_seconds;
    options.mode = mode;
    options.respawn_seconds = respawn_seconds;
    options.capture_limit = capture_limit;

    static TestServer server;
    bool started = testserver_start(&server, options);
    free(data);
    free(replay);
    if (!started) {
        fprintf(stderr, "cobblefort-testserver: cannot serve '%s' on 127.0.0.1 port %u\n",
                replay_path ? replay_path : map_path, unsigned(port));
        return 1;
    }

    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    printf("serving %s (%zu bytes, crc32 0x%08X) on 127.0.0.1 port %u; connect with -gsp://127.0.0.1:%u\n",
           name, length, testserver_map_crc(&server), unsigned(testserver_port(&server)),
           unsigned(testserver_port(&server)));
    if (hostile != TESTSERVER_HOSTILE_NONE) printf("hostile: %s\n", testserver_hostile_name(hostile));
    if (replay_path) printf("every client watches the recording %s\n", replay_path);
    if (bots > 0)
        printf("%d bots, player ids %d to %d; type help for their commands\n", bots, TESTSERVER_FIRST_BOT_ID,
               TESTSERVER_FIRST_BOT_ID + bots - 1);
    fflush(stdout);
    CommandInput commands;
    while (!stop_requested)
        read_commands(&server, &commands, 50);
    printf("stopping\n");
    fflush(stdout);
    testserver_stop(&server);
    return 0;
}
