// Starting and stopping the test server, and its service thread. What the thread does is spread over
// the modules listed in server_common.h.
#include "server_lib.h"

#include "bots.h"
#include "demo_serve.h"
#include "hostile.h"
#include "match.h"
#include "server_common.h"
#include "transport.h"

#include <libdeflate.h>

#include <mutex>

namespace {

// The service thread: each pass carries out what other threads queued, lets every module do what has
// fallen due, handles what arrived, and sends everything at once.
void service_loop(TestServer* s) {
    for (;;) {
        {
            // Held only to read the flag: logging a message or an event during the pass takes the
            // same lock and would deadlock if it were still held.
            std::lock_guard<std::mutex> guard(s->lock);
            if (s->stop_requested) break;
        }
        transport_outgoing_service(s);
        hostile_service(s);
        bots_service(s);
        match_grenades_service(s);
        match_service(s);
        transport_slow_maps_service(s);
        demo_serve_service(s);
        transport_pump(s);
        double now = server_time(s);
        // last_snapshot becomes now, not the time the snapshot was due, so a late pass is not
        // followed by a burst: sent at 2.13 s instead of 2.10, the next goes out at 2.23 at the
        // earliest.
        if (now - s->last_snapshot >= 1.0 / TESTSERVER_SNAPSHOT_HZ) {
            s->last_snapshot = now;
            match_send_snapshots(s);
        }
        transport_kick_service(s, now);
        enet_host_flush(transport_host(s));
    }
    transport_shutdown(s);
}

// Also runs after a start that failed halfway, so the lists and pointers must have been
// initialised first. testserver_stop calls it with s->lock held, so nothing it calls may take that
// lock.
void free_all(TestServer* s) {
    voxelmap_free(&s->map);
    free(s->map_bytes);
    free(s->stream);
    s->map_bytes = s->stream = nullptr;
    for (int i = 0; i < s->script.count; i++)
        free(const_cast<uint8_t*>(list_get(s->script, i)->data));
    list_free(s->script);
    transport_outgoing_free(s);
    list_free(s->log);
    list_free(s->events);
    list_free(s->bot_commands);
    match_free(s);
    bots_free(s);
    demo_serve_free(s);
}

} // namespace

// Call it only on a stopped server: the record is reset without the lock, and assigning to a
// joinable s->thread ends the process. A failed start leaves running false, which makes
// testserver_stop return at once, so each failure path frees what was set up.
bool testserver_start(TestServer* s, const TestServerOptions& options) {
    s->options = options;
    s->running = false;
    s->stop_requested = false;
    s->host = nullptr;
    s->port = 0;
    s->start_clock = server_clock();
    s->last_snapshot = 0;
    s->map = VoxelMap{};
    s->map_bytes = s->stream = nullptr;
    s->map_length = s->stream_length = s->stream_sent = 0;
    memset(s->id_counts, 0, sizeof s->id_counts);
    s->hostile_messages = 0;
    list_init(s->script);
    list_init(s->log);
    list_init(s->events);
    list_init(s->outgoing);
    for (TestServerPeer& p : s->peers) {
        p = TestServerPeer{};
        // A zeroed record would read as state data sent at time 0; negative means not sent yet.
        p.state_sent_time = -1;
    }
    bots_reset(s);
    s->grenade_count = 0;
    s->refused_hits = 0;
    s->last_grenade_step = 0;
    list_init(s->match.lines);
    list_init(s->kill_commands);
    s->replay = nullptr;

    if (options.map_data) {
        if (voxelmap_create(&s->map, MAP_WIDTH, MAP_HEIGHT, MAP_DEPTH, options.map_data,
                            options.map_length) != 1) {
            log_error("testserver: the map is not a 512 x 512 x 64 VXL map");
            free_all(s);
            return false;
        }
        s->map_bytes = server_copy_bytes(options.map_data, options.map_length);
        s->map_length = options.map_length;
    } else {
        voxelmap_create(&s->map, MAP_WIDTH, MAP_HEIGHT, MAP_DEPTH, nullptr, 0);
        VoxelMapBytes bytes{};
        // Clients receive VXL bytes, so the built-in map is encoded to give the same kind of
        // buffer as a supplied one.
        voxelmap_encode(&s->map, &bytes);
        s->map_bytes = server_copy_bytes(bytes.data, bytes.size);
        s->map_length = bytes.size;
        voxelmap_bytes_free(&bytes);
    }
    match_reset(s);
    s->map_crc = uint32_t(libdeflate_crc32(0, s->map_bytes, s->map_length));
    if (!transport_build_stream(s)) {
        log_error("testserver: cannot compress the map");
        free_all(s);
        return false;
    }
    for (int i = 0; i < options.script_count; i++) {
        const TestServerRaw& raw = options.script[i];
        if (!raw.data || raw.length == 0) continue;
        list_add(s->script, TestServerRaw{server_copy_bytes(raw.data, raw.length), raw.length});
    }
    // The caller's script, map and texts may go away after the start, so these options are cleared
    // or pointed at the server's own copies. A null kick_reason stays null, since that means no
    // reason is sent.
    s->options.script = nullptr;
    s->options.script_count = 0;
    s->options.map_data = nullptr;
    snprintf(s->map_name, sizeof s->map_name, "%s", options.map_name ? options.map_name : "");
    s->options.map_name = s->map_name;
    if (options.kick_reason) snprintf(s->kick_reason, sizeof s->kick_reason, "%s", options.kick_reason);
    s->options.kick_reason = options.kick_reason ? s->kick_reason : nullptr;

    if (!demo_serve_load(s)) {
        free_all(s);
        return false;
    }
    if (!transport_open(s, options.port)) {
        free_all(s);
        return false;
    }
    // Set before the bots are added, because adding a bot is refused while the server is not
    // running.
    s->running = true;
    s->thread = std::thread(service_loop, s);
    if (options.bots > 0) testserver_add_bots(s, options.bots);
    return true;
}

void testserver_stop(TestServer* s) {
    {
        std::lock_guard<std::mutex> guard(s->lock);
        if (!s->running) return;
        s->stop_requested = true;
    }
    // The lock is released before joining, as the service thread needs it to see stop_requested.
    // The host is closed and the memory freed only once that thread has ended.
    if (s->thread.joinable()) s->thread.join();
    transport_close(s);
    std::lock_guard<std::mutex> guard(s->lock);
    s->host = nullptr;
    s->running = false;
    free_all(s);
}
