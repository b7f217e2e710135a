#include "format/http.h"
#include "net/ping.h"
#include "server_lib.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <enet/enet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Guards both lists below, which collect fills while a test is polling them.
std::mutex results_lock;
std::vector<ServerEntry> lan_results;
std::vector<std::string> ping_results;

// Other test programs may run at the same time with LAN servers of their own on 127.0.0.1: only
// the answers from the ports a test opened count.
std::vector<ServerEntry> lan_results_from(std::vector<int> ports) {
    // Reads lan_results without locking, so the caller must hold results_lock. Entries keep their
    // order of arrival, and repeated answers stay repeated, which lets the size checks notice
    // them. The number in the identifier is 127 + 1 * 16777216.
    std::vector<ServerEntry> out;
    for (const ServerEntry& e : lan_results)
        for (int p : ports)
            if (std::string(e.identifier) == "gsp://16777343:" + std::to_string(p)) out.push_back(e);
    return out;
}

// Serves both kinds of request: a LAN answer is taken from e, a ping answer from identifier, and
// either may be null. Both are copied, so the pointers need not outlive the call.
void collect(const ServerEntry* e, float, const char* identifier) {
    std::lock_guard<std::mutex> guard(results_lock);
    if (e) lan_results.push_back(*e);
    if (identifier) ping_results.push_back(identifier);
}

// A UDP socket on 127.0.0.1 answering each datagram with reply (when not empty).
struct Responder {
    int fd = -1;
    int port = 0; // where it listens
    std::thread thread;
    std::atomic<bool> done{false};
    // Counts datagrams even when no reply is sent, so a silent responder can still show how often
    // it was asked.
    std::atomic<int> received{0};
};

// Binds the responder to port, or with port 0 to one the system picks, so that two runs of these
// tests on one machine never meet; false (nothing left open) when the port is taken.
bool responder_start(Responder* r, int port, std::string reply) {
    r->fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (r->fd < 0) return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    if (bind(r->fd, (sockaddr*)&a, sizeof a) != 0 || getsockname(r->fd, (sockaddr*)&a, &length) != 0) {
        close(r->fd);
        r->fd = -1;
        return false;
    }
    r->port = ntohs(a.sin_port);
    timeval tv{0, 50000};
    setsockopt(r->fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    r->thread = std::thread([r, reply] {
        char buf[64];
        while (!r->done) {
            sockaddr_in from{};
            socklen_t len = sizeof from;
            ssize_t n = recvfrom(r->fd, buf, sizeof buf, 0, (sockaddr*)&from, &len);
            if (n <= 0) continue;
            r->received++;
            if (!reply.empty()) sendto(r->fd, reply.data(), reply.size(), 0, (sockaddr*)&from, len);
        }
    });
    return true;
}

// The LAN query goes to the fixed LAN ports, where another run on this machine may already serve:
// the responder takes the first one still free, counting up from the first port or down from the
// last.
bool lan_responder_start(Responder* r, std::string reply, bool from_last = false) {
    for (int i = 0; i <= LAN_PORT_LAST - LAN_PORT_FIRST; i++)
        if (responder_start(r, from_last ? LAN_PORT_LAST - i : LAN_PORT_FIRST + i, reply)) return true;
    return false;
}

// The socket is closed only after the join, because the thread uses it until it leaves its loop.
void responder_stop(Responder* r) {
    r->done = true;
    if (r->thread.joinable()) r->thread.join();
    close(r->fd);
}

// Checks every 10 ms, so 5 seconds means up to 500 checks, then once more for the result.
// Predicates that lock results_lock need the caller not to hold it.
template <typename F> bool wait_for(F done, double seconds) {
    for (int i = 0; i < (int)(seconds * 100) && !done(); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return done();
}

class PingThreads : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(enet_initialize(), 0);
        // Shorter than the program's windows, long enough for a loaded machine to answer in one.
        ping_set_windows(1.0, 1.5);
        ASSERT_TRUE(ping_start());
        // The lists are global and would otherwise still hold the answers of the test before.
        std::lock_guard<std::mutex> guard(results_lock);
        lan_results.clear();
        ping_results.clear();
    }
    void TearDown() override {
        // Also runs after a test that has already called ping_stop itself, so a second call has to
        // be harmless.
        ping_stop();
        enet_deinitialize();
    }
};

} // namespace

// Two servers on two LAN ports of 127.0.0.1 both answer; a plain-text answer is ignored.
TEST_F(PingThreads, LanServersOnTwoPorts) {
    Responder a, b, text;
    ASSERT_TRUE(lan_responder_start(&a, "{\"name\":\"one\",\"players_current\":2,\"players_max\":8}"));
    ASSERT_TRUE(lan_responder_start(&b, "\xEF\xBB\xBF{\"name\":\"two\",\"map\":\"m\"}"));
    ASSERT_TRUE(lan_responder_start(&text, "hello there", true));
    lan_request("127.0.0.1", collect);
    EXPECT_TRUE(wait_for(
        [&] {
            std::lock_guard<std::mutex> g(results_lock);
            return lan_results_from({a.port, b.port}).size() >= 2;
        },
        5));
    EXPECT_TRUE(wait_for([&] { return text.received > 0; }, 5));
    ping_stop(); // waits for the window to end (stops it)
    responder_stop(&a);
    responder_stop(&b);
    responder_stop(&text);
    std::lock_guard<std::mutex> guard(results_lock);
    const std::vector<ServerEntry> mine = lan_results_from({a.port, b.port, text.port});
    ASSERT_EQ(mine.size(), 2u);
    std::vector<std::string> ids, names;
    for (const ServerEntry& e : mine) {
        EXPECT_STREQ(e.country, "LAN");
        EXPECT_GE(e.ping, 0);
        ids.push_back(e.identifier);
        names.push_back(e.name);
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"one", "two"}));
    // 127.0.0.1 as one number, first octet in the lowest byte; a's port is below b's.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids[0], "gsp://16777343:" + std::to_string(a.port));
    EXPECT_EQ(ids[1], "gsp://16777343:" + std::to_string(b.port));
}

// A server that answers "HI" is reported; one that never answers gets the first send and three
// resends and no report; a "HI" from a host that was not pinged is ignored.
TEST_F(PingThreads, AnswersTimeoutsAndStrangers) {
    Responder good, silent, stranger;
    ASSERT_TRUE(responder_start(&good, 0, "HI"));
    ASSERT_TRUE(responder_start(&silent, 0, ""));
    ASSERT_TRUE(responder_start(&stranger, 0, ""));
    PingTargets* t = ping_targets_create();
    ASSERT_TRUE(ping_targets_add(t, "127.0.0.1", good.port, "gsp://good"));
    ASSERT_TRUE(ping_targets_add(t, "127.0.0.1", silent.port, "gsp://silent"));
    EXPECT_FALSE(ping_targets_add(t, "127.0.0.1", 0, "gsp://no-port"));
    EXPECT_FALSE(ping_targets_add(t, "", stranger.port, "gsp://no-host"));
    ping_request(t, collect);
    EXPECT_TRUE(wait_for([&] { return silent.received >= 4; }, 10));
    ping_stop();
    EXPECT_EQ(silent.received, 4);
    EXPECT_GE(good.received, 1); // once, unless a loaded machine answered after a window
    EXPECT_EQ(stranger.received, 0);
    responder_stop(&good);
    responder_stop(&silent);
    responder_stop(&stranger);
    std::lock_guard<std::mutex> guard(results_lock);
    EXPECT_EQ(ping_results, (std::vector<std::string>{"gsp://good"}));
}

// A server listed by host name is resolved on the ping thread and pinged like a numeric one
// (localhost is the machine's own resolver entry, 127.0.0.1).
TEST_F(PingThreads, AServerListedByNameIsPinged) {
    Responder named;
    ASSERT_TRUE(responder_start(&named, 0, "HI"));
    const std::string id = "gsp://localhost:" + std::to_string(named.port);
    PingTargets* t = ping_targets_create();
    ASSERT_TRUE(ping_targets_add(t, "localhost", named.port, id.c_str()));
    ping_request(t, collect);
    EXPECT_TRUE(wait_for(
        [] {
            std::lock_guard<std::mutex> g(results_lock);
            return !ping_results.empty();
        },
        10));
    ping_stop();
    responder_stop(&named);
    std::lock_guard<std::mutex> guard(results_lock);
    EXPECT_EQ(ping_results, (std::vector<std::string>{id}));
    EXPECT_GE(named.received, 1);
}

// The test server answers the ping and the LAN query on its game port, and keeps serving ENet.
// Its port is the first LAN port from the sixth on that is free on this machine.
TEST_F(PingThreads, TestServerAnswersPingAndLan) {
    TestServer server;
    TestServerOptions o;
    o.map_name = "flatland";
    bool started = false;
    for (int i = 0; i <= LAN_PORT_LAST - LAN_PORT_FIRST && !started; i++) {
        o.port = (uint16_t)(LAN_PORT_FIRST + (5 + i) % (LAN_PORT_LAST - LAN_PORT_FIRST + 1));
        started = testserver_start(&server, o);
    }
    ASSERT_TRUE(started) << "every LAN port is taken";
    PingTargets* t = ping_targets_create();
    ASSERT_TRUE(ping_targets_add(t, "127.0.0.1", o.port, "gsp://127.0.0.1:32887x"));
    ping_request(t, collect);
    lan_request("127.0.0.1", collect);
    const int port = o.port;
    EXPECT_TRUE(wait_for(
        [port] {
            std::lock_guard<std::mutex> g(results_lock);
            return !lan_results_from({port}).empty() && !ping_results.empty();
        },
        5));
    ping_stop();
    testserver_stop(&server);
    std::lock_guard<std::mutex> guard(results_lock);
    ASSERT_EQ(ping_results.size(), 1u);
    const std::vector<ServerEntry> mine = lan_results_from({port});
    ASSERT_EQ(mine.size(), 1u);
    EXPECT_STREQ(mine[0].name, "Cobblefort test server");
    EXPECT_STREQ(mine[0].map, "flatland");
    EXPECT_EQ(mine[0].players_max, 32);
}

// ---- HTTP -------------------------------------------------------------------------------------

namespace {

// One-connection HTTP server on 127.0.0.1: records the request, sends reply (or nothing, when
// hang is set, until the test ends).
struct HttpServer {
    int fd = -1;
    int port = 0;
    std::thread thread;
    // Written by the server thread without a lock, so read it only after http_server_stop has
    // joined that thread.
    std::string request;
    std::atomic<bool> done{false};
};

void http_server_start(HttpServer* s, std::string reply, bool hang) {
    s->fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port in a is still 0, so the system picks a free one and getsockname tells which.
    bind(s->fd, (sockaddr*)&a, sizeof a);
    socklen_t len = sizeof a;
    getsockname(s->fd, (sockaddr*)&a, &len);
    s->port = ntohs(a.sin_port);
    // Listening starts before the thread does, so a client can connect as soon as this function
    // returns, even if accept has not been reached.
    listen(s->fd, 1);
    s->thread = std::thread([s, reply, hang] {
        int c = accept(s->fd, nullptr, nullptr);
        if (c < 0) return;
        char buf[1024];
        // The request may arrive in several pieces; the blank line ends it, as a GET has no body.
        while (s->request.find("\r\n\r\n") == std::string::npos) {
            ssize_t n = recv(c, buf, sizeof buf, 0);
            if (n <= 0) break;
            s->request.append(buf, (size_t)n);
        }
        if (!hang) {
            size_t off = 0;
            while (off < reply.size()) {
                // send may take only part of a long reply, so off moves on by what was taken.
                // MSG_NOSIGNAL turns a connection closed early by the client into an error instead
                // of a signal that would end the test program.
                ssize_t n = send(c, reply.data() + off, reply.size() - off, MSG_NOSIGNAL);
                if (n <= 0) break;
                off += (size_t)n;
            }
        }
        // Holds the connection open without a word for up to 1000 * 10 ms = 10 seconds, or until
        // http_server_stop sets done.
        for (int i = 0; hang && i < 1000 && !s->done; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // The replies carry no Content-Length, so closing the connection is what marks the end of
        // the body.
        close(c);
    });
}

void http_server_stop(HttpServer* s) {
    s->done = true;
    // Wakes a thread still waiting in accept because no client came; the join would otherwise
    // hang.
    shutdown(s->fd, SHUT_RDWR);
    if (s->thread.joinable()) s->thread.join();
    close(s->fd);
}

// Polls for about 1000 * 5 ms = 5 seconds. A request that is still not finished comes back as
// HTTP_PENDING, which none of the tests expect.
HttpStatus run(HttpRequest* r, std::string* body) {
    HttpStatus st = HTTP_PENDING;
    for (int i = 0; i < 1000 && st == HTTP_PENDING; i++) {
        st = http_poll(r, body);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return st;
}

} // namespace

// A status other than 200 fails even with a body, the redirect is not followed, and a body 10
// bytes over the limit fails as a whole.
TEST(Http, ExactRequestStatusAndBody) {
    struct Case {
        std::string reply;
        HttpStatus status;
        std::string body;
    } cases[] = {
        {"HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\nv0.1.5", HTTP_DONE, "v0.1.5"},
        {"HTTP/1.0 404 Not Found\r\n\r\nmissing", HTTP_FAILED, ""},
        {"HTTP/1.0 301 Moved\r\nLocation: http://127.0.0.1:1/\r\n\r\n", HTTP_FAILED, ""},
        {"HTTP/1.0 200 OK\r\n\r\n" + std::string(HTTP_BODY_LIMIT + 10, 'x'), HTTP_FAILED, ""},
    };
    for (const Case& c : cases) {
        HttpServer s;
        http_server_start(&s, c.reply, false);
        const std::string url = "http://127.0.0.1:" + std::to_string(s.port) + "/qx/version/";
        HttpRequest* r = http_get(url.c_str());
        ASSERT_NE(r, nullptr);
        std::string body;
        EXPECT_EQ(run(r, &body), c.status) << c.reply.substr(0, 40);
        if (c.status == HTTP_DONE) {
            EXPECT_EQ(body, c.body);
        }
        http_free(r);
        http_server_stop(&s);
        // Compared after the stop, when the request text is complete. The Host line must include
        // the port.
        EXPECT_EQ(s.request, "GET /qx/version/ HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(s.port) + "\r\n\r\n");
    }
    // Other schemes and an empty address are refused at once with null, so there is no request to
    // free.
    EXPECT_EQ(http_get("https://127.0.0.1/x"), nullptr);
    EXPECT_EQ(http_get("ftp://127.0.0.1/x"), nullptr);
    EXPECT_EQ(http_get(""), nullptr);
}

TEST(Http, ServerThatNeverAnswersTimesOut) {
    HttpServer s;
    http_server_start(&s, "", true);
    // Set before the request starts, and well below the 5 seconds that run() waits, so the failure
    // comes from the client's own timeout.
    http_set_timeouts(1, 1);
    const std::string url = "http://127.0.0.1:" + std::to_string(s.port) + "/serverlist.json";
    HttpRequest* r = http_get(url.c_str());
    ASSERT_NE(r, nullptr);
    std::string body;
    EXPECT_EQ(run(r, &body), HTTP_FAILED);
    // The error text belongs to the request, so it is read before http_free.
    EXPECT_NE(std::string(http_error(r)), "");
    http_free(r);
    http_set_timeouts(20, 5);
    http_server_stop(&s);
}

// With a limit of 8, a body of 8 bytes passes and one of 9 fails; an empty body is a success too.
TEST(Http, LoweredBodyLimitHoldsAtItsEdge) {
    struct Case {
        std::string body;
        HttpStatus status;
    } cases[] = {{"12345678", HTTP_DONE}, {"123456789", HTTP_FAILED}, {"", HTTP_DONE}};
    http_set_body_limit(8);
    for (const Case& c : cases) {
        HttpServer s;
        http_server_start(&s, "HTTP/1.0 200 OK\r\n\r\n" + c.body, false);
        const std::string url = "http://127.0.0.1:" + std::to_string(s.port) + "/news.json";
        HttpRequest* r = http_get(url.c_str());
        ASSERT_NE(r, nullptr);
        std::string body;
        EXPECT_EQ(run(r, &body), c.status) << c.body;
        if (c.status == HTTP_DONE) {
            EXPECT_EQ(body, c.body);
        } else {
            EXPECT_EQ(std::string(http_error(r)), "body larger than 8 bytes, cut off");
        }
        http_free(r);
        http_server_stop(&s);
    }
    // Back to the normal limit, or later requests in the same program would fail above 8 bytes.
    http_set_body_limit(HTTP_BODY_LIMIT);
}

TEST(LanReply, FieldsOfAJsonObjectOnly) {
    ServerEntry e;
    const std::string reply = R"({"name":"Lan game","game_mode":"ctf","map":"hallway","players_current":3,)"
                              R"("players_max":1e20,"identifier":"ignored"})";
    ASSERT_TRUE(lan_parse_reply(reply.data(), reply.size(), &e));
    EXPECT_STREQ(e.name, "Lan game");
    EXPECT_STREQ(e.game_mode, "ctf");
    EXPECT_STREQ(e.map, "hallway");
    EXPECT_EQ(e.players_current, 3);
    // 1e20 does not fit an int and is held at the largest one.
    EXPECT_EQ(e.players_max, INT_MAX);
    // The identifier in the reply is not taken over, so a server can't choose its own.
    EXPECT_STREQ(e.identifier, "");
    // An array, a bare string, an object cut short and an empty reply are all refused.
    for (const char* bad : {"[1]", "\"x\"", "{", ""})
        EXPECT_FALSE(lan_parse_reply(bad, strlen(bad), &e)) << bad;
    // "HI" and its terminator, over at most the first three bytes.
    EXPECT_TRUE(ping_reply_is_hi("HI", 3));
    EXPECT_TRUE(ping_reply_is_hi("HI\0more", 7));
    // Two bytes are enough, but a third one, if present, must be zero: "HI!" fails below, while
    // text after the zero does no harm.
    EXPECT_TRUE(ping_reply_is_hi("HI", 2));
    EXPECT_FALSE(ping_reply_is_hi("HI!", 3));
    EXPECT_FALSE(ping_reply_is_hi("HO", 2));
}
