// HTTP answers as a server of the browser's endpoints may send them: status line, headers and body
// in any bytes, read by the client's request code from a server of this target's on 127.0.0.1.
// Input: one byte choosing the body limit (a few bytes up to the real one), then the server's
// bytes, after which the server shuts its sending side. The request must end (a closed connection
// cannot leave it waiting), a body reported done must be within the limit, and a failure must say
// why.
#include "format/http.h"
#include "fuzz_util.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

int listener = -1;
char url[64];

void listen_once() {
    if (listener >= 0) return;
    listener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    socklen_t n = sizeof a;
    if (listener < 0 || bind(listener, (sockaddr*)&a, sizeof a) != 0 || listen(listener, 16) != 0 ||
        getsockname(listener, (sockaddr*)&a, &n) != 0)
        fuzz_fail("no listening socket on 127.0.0.1");
    snprintf(url, sizeof url, "http://127.0.0.1:%u/list.json", (unsigned)ntohs(a.sin_port));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_quiet_log();
    if (size == 0) return 0;
    listen_once();
    const size_t limits[] = {HTTP_BODY_LIMIT, 0, 1, 16, 100, 1000, 4096, 65536};
    const size_t limit = limits[data[0] % 8];
    const uint8_t* response = data + 1;
    const size_t length = size - 1;
    http_set_body_limit(limit);
    http_set_timeouts(5, 5);

    HttpRequest* request = http_get(url);
    FUZZ_CHECK(request != nullptr);
    int server = -1;
    size_t sent = 0;
    bool shut = false;
    std::string body;
    HttpStatus status = HTTP_PENDING;
    // Every poll moves the transfer on; once the whole answer is written and the sending side is
    // shut, a few polls end any answer. The bound is far above that.
    for (int poll = 0; poll < 100000 && status == HTTP_PENDING; poll++) {
        if (server < 0) server = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (server >= 0) {
            while (sent < length) {
                const ssize_t n = send(server, response + sent, length - sent, MSG_NOSIGNAL);
                if (n <= 0) break;
                sent += (size_t)n;
            }
            if (sent == length && !shut) {
                shutdown(server, SHUT_WR);
                shut = true;
            }
            // What the client asked is read and dropped, so its sending never waits.
            char asked[4096];
            while (recv(server, asked, sizeof asked, 0) > 0) {
            }
        }
        status = http_poll(request, &body);
    }
    if (getenv("CF_FUZZ_LOG"))
        fprintf(stderr, "status %d, body %zu bytes, error '%s'\n", (int)status, body.size(),
                status == HTTP_FAILED ? http_error(request) : "");
    if (status == HTTP_PENDING) fuzz_fail("the request still waits after the server shut its side");
    if (status == HTTP_DONE) {
        FUZZ_CHECK(body.size() <= limit);
    } else {
        const char* why = http_error(request);
        FUZZ_CHECK(why && why[0]);
    }
    // Reset rather than closed: thousands of connections a second would otherwise fill the
    // loopback's ports with closed ones waiting out their time.
    if (server >= 0) {
        linger hard{1, 0};
        setsockopt(server, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        close(server);
    }
    http_free(request);
    http_set_body_limit(HTTP_BODY_LIMIT);
    return 0;
}
