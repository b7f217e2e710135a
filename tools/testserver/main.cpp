// cobblefort-testserver: a game server on 127.0.0.1 for playing a map alone. Prints every connect,
// disconnect and client message; Ctrl+C stops it.
#include "server_lib.h"

#include "base/file.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

volatile sig_atomic_t stop_requested = 0;

void on_stop_signal(int) {
    stop_requested = 1;
}

int usage() {
    fprintf(stderr, "usage: cobblefort-testserver --map FILE [--port N]\n");
    return 2;
}

bool parse_port(const char* text, uint16_t* port) {
    if (!*text || *text == '-' || *text == '+') return false;
    char* end = nullptr;
    errno = 0;
    unsigned long v = strtoul(text, &end, 10);
    if (errno || *end || v > 65535) return false;
    *port = uint16_t(v);
    return true;
}

// The file name without folders and extension, as the announced map name.
void map_name_from_path(const char* path, char* out, size_t capacity) {
    const char* base = strrchr(path, '/');
    base = base ? base + 1 : path;
    snprintf(out, capacity, "%s", base);
    if (char* dot = strrchr(out, '.')) *dot = 0;
}

} // namespace

int main(int argc, char** argv) {
    const char* map_path = nullptr;
    uint16_t port = TESTSERVER_DEFAULT_PORT;
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--map") == 0 && i + 1 < argc && argv[i + 1][0]) {
            map_path = argv[++i];
        } else if (strcmp(argv[i], "--port") == 0 && i + 1 < argc) {
            if (!parse_port(argv[++i], &port)) return usage();
        } else {
            return usage();
        }
    }
    if (!map_path) return usage();

    size_t length = 0;
    char* data = file_try_load(map_path, &length);
    if (!data) {
        fprintf(stderr, "cobblefort-testserver: cannot read '%s'\n", map_path);
        return 1;
    }
    char name[64];
    map_name_from_path(map_path, name, sizeof name);

    TestServerOptions options;
    options.map_data = reinterpret_cast<const uint8_t*>(data);
    options.map_length = length;
    options.map_name = name;
    options.port = port;
    options.echo = stdout;

    static TestServer server;
    bool started = testserver_start(&server, options);
    free(data);
    if (!started) {
        fprintf(stderr, "cobblefort-testserver: cannot serve '%s' on 127.0.0.1 port %u\n", map_path,
                unsigned(port));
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
    fflush(stdout);
    while (!stop_requested)
        usleep(50 * 1000);
    printf("stopping\n");
    fflush(stdout);
    testserver_stop(&server);
    return 0;
}
