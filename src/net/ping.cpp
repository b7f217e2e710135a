/*
 * Measures round trips to a set of game servers and finds servers on the local network, with one
 * thread, queue and socket for each job. Callers push requests, and each thread takes them one at
 * a time and reports by calling the request's result function on that thread. A target set belongs
 * to its request once queued and is freed by whoever takes it off the queue. Ending relies on two
 * signals: the shared stopping flag cuts a wait short, and a queued stop request wakes an idle
 * thread and ends its loop.
 */
#include "net/ping.h"

#include "base/log.h"
#include "base/queue.h"
#include "format/json.h"

#include <enet/enet.h>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

namespace {

// Serves both queues: a ping uses targets, a LAN query uses lan_address and leaves targets null. A
// nonzero stop ends the thread that pops it.
struct PingRequest {
    PingTargets* targets;
    ServerListResult result;
    char lan_address[64];
    int stop;
};

BlockingQueue<PingRequest> ping_queue;
BlockingQueue<PingRequest> lan_queue;
// Start and stop touch the sockets only while neither thread runs; in between, each socket is used
// by its own thread alone, so no lock is needed.
ENetSocket ping_socket = ENET_SOCKET_NULL;
ENetSocket lan_socket = ENET_SOCKET_NULL;
std::thread ping_thread;
std::thread lan_thread;
std::atomic<bool> stopping{false};
// Atomic because the threads read them while another thread may set them. The value is loaded as a
// window begins, so a change does not alter one under way.
std::atomic<double> ping_window{2.5};
std::atomic<double> lan_window{8.0};

// A steady clock, so setting the system time cannot distort a round trip or a deadline. Only
// differences between two readings mean anything.
double now_seconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

uint64_t target_key(uint32_t host, uint16_t port) {
    return (uint64_t)host << 16 | port;
}

void free_targets(PingTargets* t) {
    if (!t) return;
    hashmap_free(*t);
    delete t;
}

// Waits up to until for a datagram; its length (cut to the buffer), or -1 when none came. A stop
// request ends the wait early.
int receive_until(ENetSocket s, double until, ENetAddress* from, char* data, size_t size) {
    for (;;) {
        if (stopping) return -1;
        // Rounded up below, any time left waits at least 1 ms: 0.0004 s gives ceil(0.4) = 1, while
        // 2.5 s is cut to a 100 ms slice.
        double left = until - now_seconds();
        if (left <= 0) return -1;
        // Slices of at most 100 ms so that a stop is noticed.
        enet_uint32 ms = (enet_uint32)std::ceil((left < 0.1 ? left : 0.1) * 1000.0);
        enet_uint32 condition = ENET_SOCKET_WAIT_RECEIVE;
        // An error, like an empty slice, goes back to the top, where the stop flag and the
        // deadline are checked again.
        if (enet_socket_wait(s, &condition, ms) < 0) continue;
        if (!(condition & ENET_SOCKET_WAIT_RECEIVE)) continue;
        ENetBuffer buffer;
        buffer.data = data;
        buffer.dataLength = size;
        int n = enet_socket_receive(s, from, &buffer, 1);
        // Receive errors count as an empty receive.
        if (n > 0) return n;
    }
}

void send_hello(PingTarget* t) {
    ENetAddress a;
    a.host = t->host;
    a.port = t->port;
    ENetBuffer b;
    b.data = (void*)"HELLO";
    b.dataLength = 5;
    enet_socket_send(ping_socket, &a, &b, 1);
    // Stamped on each send, so the reported time counts from the latest HELLO to this target.
    t->sent = now_seconds();
}

void visit_send(const uint64_t*, PingTarget* t, int*) {
    send_hello(t);
}

struct Resend {
    int round;
};
void visit_resend(const uint64_t*, PingTarget* t, Resend* r) {
    log_warn("Ping timeout on %s, retrying (%i)", t->identifier, r->round);
    send_hello(t);
}

void collect_named(const uint64_t* key, PingTarget* t, std::vector<uint64_t>* keys) {
    if (t->host_name[0]) keys->push_back(*key);
}

// Servers listed by name get their address here, on the ping thread: a slow lookup delays only
// the pings. One that does not resolve is dropped with a warning.
void resolve_names(PingTargets* targets) {
    // Keys are gathered first because the loop below removes and inserts entries, which must not
    // happen during a walk over the map.
    std::vector<uint64_t> keys;
    hashmap_for_each(*targets, collect_named, &keys);
    for (uint64_t key : keys) {
        if (stopping) return;
        PingTarget* found = hashmap_get(*targets, key);
        if (!found) continue;
        // A copy, since the entry is removed before the lookup and goes back under its address
        // key, the one replies are matched by.
        PingTarget t = *found;
        hashmap_remove(*targets, key);
        ENetAddress a{};
        if (enet_address_set_host(&a, t.host_name) != 0) {
            log_warn("Could not resolve %s for %s: no ping", t.host_name, t.identifier);
            continue;
        }
        t.host = a.host;
        // An empty name marks the target as resolved.
        t.host_name[0] = 0;
        hashmap_put(*targets, target_key(t.host, t.port), t);
    }
}

void handle_ping(PingRequest& req) {
    PingTargets* targets = req.targets;
    resolve_names(targets);
    int unused = 0;
    hashmap_for_each(*targets, visit_send, &unused);
    char data[512];
    // A server that stays silent costs three windows, 7.5 s at the default 2.5, and requests
    // queued behind this one wait that long.
    for (int r = 0; r < 3 && targets->count > 0 && !stopping; r++) {
        const double until = now_seconds() + ping_window.load();
        while (targets->count > 0) {
            ENetAddress from;
            int n = receive_until(ping_socket, until, &from, data, sizeof data);
            if (n < 0) break;
            if (!ping_reply_is_hi(data, (size_t)n)) continue;
            const uint64_t key = target_key(from.host, from.port);
            PingTarget* t = hashmap_get(*targets, key);
            if (!t) continue; // not a server we pinged
            // Reported before the removal, because the identifier lies inside the map entry. The
            // receiver must copy it if it needs it after the call.
            if (req.result) req.result(nullptr, (float)(now_seconds() - t->sent), t->identifier);
            hashmap_remove(*targets, key);
        }
        if (targets->count == 0 || stopping) break;
        // The first repeat is sent without a log line; later ones are logged with their round
        // number.
        if (r == 0) {
            hashmap_for_each(*targets, visit_send, &unused);
        } else {
            Resend resend{r};
            hashmap_for_each(*targets, visit_resend, &resend);
        }
    }
    if (targets->count > 0 && !stopping) log_warn("Some servers did not reply to ping requests");
    free_targets(targets);
}

void handle_lan(PingRequest& req) {
    // Taken before the first send, so every answer is timed from the start of the query, whichever
    // port it came from.
    const double start = now_seconds();
    ENetAddress to;
    if (enet_address_set_host_ip(&to, req.lan_address) != 0) {
        log_error("lan_address '%s' is not a numeric IPv4 address: no LAN query sent", req.lan_address);
        return;
    }
    for (int port = LAN_PORT_FIRST; port <= LAN_PORT_LAST; port++) {
        to.port = (enet_uint16)port;
        ENetBuffer b;
        b.data = (void*)"HELLOLAN";
        b.dataLength = 8;
        enet_socket_send(lan_socket, &to, &b, 1);
    }
    const double until = start + lan_window.load();
    bool any = false;
    char data[513];
    // How many servers will answer is unknown, so the whole window is used. Answers are not
    // compared, so a server that replies twice is reported twice.
    for (;;) {
        ENetAddress from;
        int n = receive_until(lan_socket, until, &from, data, sizeof data - 1);
        if (n < 0) break;
        ServerEntry e;
        if (!lan_parse_reply(data, (size_t)n, &e)) continue;
        // Country, ping and identifier are set after parsing, which clears the whole entry.
        snprintf(e.country, sizeof e.country, "LAN");
        const double seconds = now_seconds() - start;
        e.ping = (int)std::lround(seconds * 1000.0);
        snprintf(e.identifier, sizeof e.identifier, "gsp://%u:%u", (unsigned)from.host, (unsigned)from.port);
        any = true;
        if (req.result) req.result(&e, (float)seconds, nullptr);
    }
    if (!any && !stopping) log_info("No local servers found");
}

void ping_main() {
    for (;;) {
        PingRequest req;
        // Blocks without a time limit, so setting the stopping flag alone would not wake an idle
        // thread.
        queue_pop_wait(ping_queue, &req);
        if (req.stop) return;
        handle_ping(req);
    }
}

void lan_main() {
    for (;;) {
        PingRequest req;
        queue_pop_wait(lan_queue, &req);
        if (req.stop) return;
        handle_lan(req);
    }
}

// Empties a queue from the caller's side. A request a thread has already popped is unaffected; for
// the dropped ones the result function is not called.
void drop(BlockingQueue<PingRequest>& q) {
    PingRequest req;
    while (queue_try_pop(q, &req)) {
        // A stop request is never dropped: put it back and leave the rest.
        if (req.stop) {
            queue_push(q, req);
            return;
        }
        free_targets(req.targets);
    }
}

} // namespace

bool ping_reply_is_hi(const char* data, size_t length) {
    // A bare "HI" of two bytes passes, as does "HI" with a zero byte and anything after it; "HIT"
    // fails on the third byte.
    const size_t cmp = length < 3 ? length : 3;
    return memcmp(data, "HI", cmp) == 0;
}

bool lan_parse_reply(const char* data, size_t length, ServerEntry* out) {
    JsonValue j;
    // On failure the entry is left untouched.
    if (!json_parse(data, length, &j) || j.kind != JSON_OBJECT) return false;
    memset(out, 0, sizeof *out);
    json_text(j, "name", out->name, sizeof out->name);
    json_text(j, "game_mode", out->game_mode, sizeof out->game_mode);
    json_text(j, "map", out->map, sizeof out->map);
    out->players_current = json_int(j, "players_current");
    out->players_max = json_int(j, "players_max");
    return true;
}

void ping_set_windows(double ping, double lan) {
    ping_window = ping;
    lan_window = lan;
}

bool ping_start() {
    // A joinable thread serves as the running mark here and in the calls below. It is read without
    // a lock, so these calls must not overlap a start or stop on another thread.
    if (ping_thread.joinable()) return true;
    ping_socket = enet_socket_create(ENET_SOCKET_TYPE_DATAGRAM);
    lan_socket = enet_socket_create(ENET_SOCKET_TYPE_DATAGRAM);
    if (ping_socket == ENET_SOCKET_NULL || lan_socket == ENET_SOCKET_NULL) {
        log_error("Could not create the ping and LAN sockets: no pings and no LAN servers");
        if (ping_socket != ENET_SOCKET_NULL) enet_socket_destroy(ping_socket);
        if (lan_socket != ENET_SOCKET_NULL) enet_socket_destroy(lan_socket);
        ping_socket = lan_socket = ENET_SOCKET_NULL;
        return false;
    }
    // A wait can report data that is then gone; a blocking receive would hang there, past the
    // deadline and deaf to a stop.
    enet_socket_set_option(ping_socket, ENET_SOCKOPT_NONBLOCK, 1);
    enet_socket_set_option(lan_socket, ENET_SOCKOPT_NONBLOCK, 1);
    enet_socket_set_option(lan_socket, ENET_SOCKOPT_BROADCAST, 1);
    if (!queue_init(ping_queue, 4) || !queue_init(lan_queue, 4)) log_fatal_alloc("ping_start", __LINE__);
    // An earlier stop leaves this true; it must be cleared before the threads start, or every wait
    // would end at once.
    stopping = false;
    ping_thread = std::thread(ping_main);
    lan_thread = std::thread(lan_main);
    return true;
}

void ping_stop() {
    if (!ping_thread.joinable()) return;
    // Set first, so a thread in the middle of a window leaves it and comes back to its queue for
    // the stop request.
    stopping = true;
    drop(ping_queue);
    drop(lan_queue);
    PingRequest stop;
    memset(&stop, 0, sizeof stop);
    stop.stop = 1;
    queue_push(ping_queue, stop);
    queue_push(lan_queue, stop);
    // A name lookup under way cannot be interrupted, so this may wait for it. Sockets and queues
    // go only after both joins, as the threads use them until then.
    ping_thread.join();
    lan_thread.join();
    enet_socket_destroy(ping_socket);
    enet_socket_destroy(lan_socket);
    ping_socket = lan_socket = ENET_SOCKET_NULL;
    queue_free(ping_queue);
    queue_free(lan_queue);
}

PingTargets* ping_targets_create() {
    PingTargets* t = new PingTargets;
    if (!hashmap_init(*t, 64)) log_fatal_alloc("ping_targets_create", __LINE__);
    return t;
}

bool ping_targets_add(PingTargets* targets, const char* host, int port, const char* identifier) {
    if (!targets || !host || !host[0] || port < 1 || port > 65535) return false;
    PingTarget t{};
    t.port = (uint16_t)port;
    snprintf(t.identifier, sizeof t.identifier, "%s", identifier ? identifier : "");
    ENetAddress a;
    // Numeric text is tried first, as it needs no lookup. The same address and port added twice
    // share one key.
    if (enet_address_set_host_ip(&a, host) == 0) {
        t.host = a.host;
        hashmap_put(*targets, target_key(t.host, t.port), t);
        return true;
    }
    // Refused rather than cut: a shortened name would be looked up as a different host. The limit
    // is 63 characters.
    if (strlen(host) >= sizeof t.host_name) return false;
    snprintf(t.host_name, sizeof t.host_name, "%s", host);
    // Kept apart from every address key (those fit in 48 bits) until the thread resolves it.
    const uint64_t key = (uint64_t)1 << 63 | (uint64_t)targets->count;
    hashmap_put(*targets, key, t);
    return true;
}

// Takes the set over in either case: with no thread running it is freed here and nothing is
// reported.
void ping_request(PingTargets* targets, ServerListResult result) {
    if (!ping_thread.joinable()) {
        free_targets(targets);
        return;
    }
    PingRequest req;
    memset(&req, 0, sizeof req);
    req.targets = targets;
    req.result = result;
    queue_push(ping_queue, req);
}

void lan_request(const char* lan_address, ServerListResult result) {
    if (!lan_thread.joinable()) return;
    PingRequest req;
    memset(&req, 0, sizeof req);
    req.result = result;
    // Copied into the request, so the caller's string need not outlive the call.
    snprintf(req.lan_address, sizeof req.lan_address, "%s", lan_address ? lan_address : "");
    queue_push(lan_queue, req);
}

// Work already under way runs on, so its results can still arrive after this returns.
void ping_drop_pending() {
    if (!ping_thread.joinable()) return;
    drop(ping_queue);
    drop(lan_queue);
}
