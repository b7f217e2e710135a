/*
 * Turns client messages into stored records with a one-line text, and connection changes into
 * events, then lets tests poll, wait for or dump them. The writers append under s->lock, signal
 * s->changed after releasing it and print to the echo stream last; the readers take the same lock
 * and copy records out, so a caller holds no pointer into a list that may grow. The waits rest on
 * totals since the server started, not on what arrives after the call. Rendering uses no server
 * state and needs no lock.
 */
#include "message_log.h"

#include "net/packets.h"

#include <algorithm>
#include <mutex>

namespace {

// Bounds memory during a flood: a record holds a 512-byte payload buffer and 320 bytes of text, so
// a full log takes more than 166 MB. The oldest messages are the ones kept.
constexpr int LOG_LIMIT = 200000; // messages kept; counting goes on beyond it

// The caller must hold s->lock: testserver_wait_event runs this inside its wait, where taking the
// non-recursive mutex again would deadlock. The whole list is scanned at each wake-up.
int count_events(TestServer* s, TestServerEventKind kind) {
    int n = 0;
    for (int i = 0; i < s->events.count; i++)
        n += list_get(s->events, i)->kind == kind;
    return n;
}

const char* client_name(uint8_t id) {
    const PacketIdInfo& info = packet_info(id);
    return info.sent_name ? info.sent_name : info.name;
}

} // namespace

void message_log_event(TestServer* s, TestServerEventKind kind, int slot, uint32_t data) {
    TestServerEvent e{server_time(s), kind, slot, data};
    {
        std::lock_guard<std::mutex> guard(s->lock);
        list_add(s->events, e);
    }
    s->changed.notify_all();
    if (s->options.echo) {
        const char* what = kind == TESTSERVER_EVENT_CONNECT      ? "connected, protocol"
                           : kind == TESTSERVER_EVENT_DISCONNECT ? "disconnected, data"
                                                                 : "kicked, code";
        fprintf(s->options.echo, "%9.3f player %d %s %u\n", e.time, slot, what, data);
        fflush(s->options.echo);
    }
}

// data must hold at least the id byte: with length 0, length - 1 would wrap to a huge payload
// size. The record is built in full, rendering included, before the lock is taken.
void message_log_add(TestServer* s, int slot, const uint8_t* data, size_t length) {
    TestServerMessage m;
    m.time = server_time(s);
    m.peer = slot;
    m.id = data[0];
    m.length = length - 1;
    // Only the kept copy is cut: a payload of 600 bytes gives length 600 and stored 512. Rendering
    // below reads the caller's full data, so its text does not depend on the cut.
    m.stored = std::min(m.length, TESTSERVER_LOG_PAYLOAD);
    memset(m.payload, 0, sizeof m.payload);
    memcpy(m.payload, data + 1, m.stored);
    testserver_render(m.id, data + 1, m.length, m.text, sizeof m.text);
    {
        std::lock_guard<std::mutex> guard(s->lock);
        // Counted whether or not the log has room, so the waits and testserver_count still work
        // once it is full.
        s->id_counts[m.id]++;
        if (s->log.count < LOG_LIMIT) list_add(s->log, m);
    }
    s->changed.notify_all();
    if (s->options.echo) {
        fprintf(s->options.echo, "%9.3f player %d: %s\n", m.time, slot, m.text);
        fflush(s->options.echo);
    }
}

bool testserver_wait_for(TestServer* s, uint8_t packet_id, double timeout_seconds) {
    return testserver_wait_for_count(s, packet_id, 1, timeout_seconds);
}

// The count is a total since the start, so earlier messages can satisfy the wait at once. To wait
// for a further one, read testserver_count first and ask for one more: with 3 so far, pass 4.
bool testserver_wait_for_count(TestServer* s, uint8_t packet_id, int count, double timeout_seconds) {
    std::unique_lock<std::mutex> guard(s->lock);
    auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_seconds);
    // The predicate is checked before sleeping and after each wake-up, with the lock held, so a
    // signal for another id or a spurious wake-up only resumes the wait. At the deadline the
    // result is the predicate's last value.
    return s->changed.wait_until(guard, until, [&] { return s->id_counts[packet_id] >= count; });
}

int testserver_count(TestServer* s, uint8_t packet_id) {
    std::lock_guard<std::mutex> guard(s->lock);
    return s->id_counts[packet_id];
}

bool testserver_wait_event(TestServer* s, TestServerEventKind kind, int count, double timeout_seconds) {
    std::unique_lock<std::mutex> guard(s->lock);
    auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_seconds);
    return s->changed.wait_until(guard, until, [&] { return count_events(s, kind) >= count; });
}

int testserver_log_count(TestServer* s) {
    std::lock_guard<std::mutex> guard(s->lock);
    return s->log.count;
}

// An index out of range leaves out untouched. A valid index keeps naming the same message while
// the server runs, because messages are only appended.
bool testserver_log_get(TestServer* s, int index, TestServerMessage* out) {
    std::lock_guard<std::mutex> guard(s->lock);
    if (index < 0 || index >= s->log.count) return false;
    *out = *list_get(s->log, index);
    return true;
}

bool testserver_log_last(TestServer* s, uint8_t packet_id, TestServerMessage* out) {
    std::lock_guard<std::mutex> guard(s->lock);
    for (int i = s->log.count - 1; i >= 0; i--) {
        if (list_get(s->log, i)->id != packet_id) continue;
        *out = *list_get(s->log, i);
        return true;
    }
    return false;
}

int testserver_event_count(TestServer* s) {
    std::lock_guard<std::mutex> guard(s->lock);
    return s->events.count;
}

bool testserver_event_get(TestServer* s, int index, TestServerEvent* out) {
    std::lock_guard<std::mutex> guard(s->lock);
    if (index < 0 || index >= s->events.count) return false;
    *out = *list_get(s->events, index);
    return true;
}

// Prints the events first and the messages after them, each in the order recorded, not merged by
// time. The lock is held throughout, so the service thread waits at its next log entry until the
// dump is done.
void testserver_log_dump(TestServer* s, FILE* out) {
    std::lock_guard<std::mutex> guard(s->lock);
    for (int i = 0; i < s->events.count; i++) {
        const TestServerEvent& e = *list_get(s->events, i);
        fprintf(out, "%9.3f player %d event %d data %u\n", e.time, e.peer, int(e.kind), e.data);
    }
    for (int i = 0; i < s->log.count; i++) {
        const TestServerMessage& m = *list_get(s->log, i);
        fprintf(out, "%9.3f player %d: %s\n", m.time, m.peer, m.text);
    }
}

// ---- Rendering ------------------------------------------------------------------------------------

void testserver_render(uint8_t id, const uint8_t* payload, size_t length, char* out, size_t capacity) {
    // snprintf returns the length the text would have had, so a result of capacity or more means
    // the header alone filled the buffer. Past this check room is at least 1, which the size
    // arithmetic below relies on.
    int used = snprintf(out, capacity, "[%u] %s (%zu bytes)", unsigned(id), client_name(id), length);
    if (used < 0 || size_t(used) >= capacity) return;
    char* rest = out + used;
    size_t room = capacity - size_t(used);
    bool ok = true;
    switch (id) {
    case PACKET_LOCAL_POSITION: {
        PacketLocalPosition m;
        // The fields are printed only after a successful decode, so a rejected payload's m is not
        // read. The other cases with a decoder follow the same pattern.
        if ((ok = packet_decode_LocalPosition(payload, length, &m)))
            snprintf(rest, room, " x %.3f y %.3f z %.3f", m.x, m.y, m.z);
        break;
    }
    case PACKET_LOCAL_ORIENTATION: {
        PacketLocalOrientation m;
        if ((ok = packet_decode_LocalOrientation(payload, length, &m)))
            snprintf(rest, room, " ox %.3f oy %.3f oz %.3f", m.ox, m.oy, m.oz);
        break;
    }
    case PACKET_KEY_STATE: {
        PacketKeyState m;
        if ((ok = packet_decode_KeyState(payload, length, &m)))
            snprintf(rest, room, " player %u keys 0x%02X", m.player_id, m.key_bits);
        break;
    }
    case PACKET_FIRE_STATE: {
        PacketFireState m;
        if ((ok = packet_decode_FireState(payload, length, &m)))
            snprintf(rest, room, " player %u fire 0x%02X", m.player_id, m.fire_bits);
        break;
    }
    case PACKET_HIT_REPORT: {
        PacketHitReport m;
        if ((ok = packet_decode_HitReport(payload, length, &m)))
            snprintf(rest, room, " hit player %u type %u", m.player_id, m.hit_type);
        break;
    }
    case PACKET_GRENADE_THROW: {
        PacketGrenadeThrow m;
        if ((ok = packet_decode_GrenadeThrow(payload, length, &m)))
            snprintf(rest, room, " player %u fuse %.2f at %.2f %.2f %.2f velocity %.2f %.2f %.2f",
                     m.player_id, m.fuse, m.x, m.y, m.z, m.vx, m.vy, m.vz);
        break;
    }
    case PACKET_HELD_TOOL: {
        PacketHeldTool m;
        if ((ok = packet_decode_HeldTool(payload, length, &m)))
            snprintf(rest, room, " player %u tool %u", m.player_id, m.tool);
        break;
    }
    case PACKET_BLOCK_COLOR: {
        PacketBlockColor m;
        if ((ok = packet_decode_BlockColor(payload, length, &m)))
            snprintf(rest, room, " player %u red %u green %u blue %u", m.player_id, m.color.red,
                     m.color.green, m.color.blue);
        break;
    }
    case PACKET_PLAYER_INFO: {
        PacketPlayerInfo m;
        if ((ok = packet_decode_PlayerInfo(payload, length, &m)))
            snprintf(rest, room,
                     " player %u team %u weapon %u tool %u score %d red %u green %u blue %u name \"%s\"",
                     m.player_id, m.team, m.weapon, m.held_tool, int(m.score), m.color.red, m.color.green,
                     m.color.blue, m.name);
        break;
    }
    case PACKET_BLOCK_EDIT: {
        PacketBlockEdit m;
        if ((ok = packet_decode_BlockEdit(payload, length, &m)))
            snprintf(rest, room, " player %u action %u at %d %d %d", m.player_id, m.action, int(m.x),
                     int(m.y), int(m.z));
        break;
    }
    case PACKET_BUILD_LINE: {
        PacketBuildLine m;
        if ((ok = packet_decode_BuildLine(payload, length, &m)))
            snprintf(rest, room, " player %u from %d %d %d to %d %d %d", m.player_id, int(m.start_x),
                     int(m.start_y), int(m.start_z), int(m.end_x), int(m.end_y), int(m.end_z));
        break;
    }
    case PACKET_CHAT: {
        PacketChat m;
        if ((ok = packet_decode_Chat(payload, length, &m)))
            snprintf(rest, room, " player %u type %u \"%s\"", m.player_id, m.chat_type, m.text);
        break;
    }
    case PACKET_AMMO_RELOAD: {
        PacketAmmoReload m;
        if ((ok = packet_decode_AmmoReload(payload, length, &m)))
            snprintf(rest, room, " player %u magazine %u reserve %u", m.player_id, m.magazine, m.reserve);
        break;
    }
    case PACKET_TEAM_CHANGE: {
        PacketTeamChange m;
        if ((ok = packet_decode_TeamChange(payload, length, &m)))
            snprintf(rest, room, " player %u team %u", m.player_id, m.team);
        break;
    }
    case PACKET_CHANGE_WEAPON: {
        PacketChangeWeapon m;
        if ((ok = packet_decode_ChangeWeapon(payload, length, &m)))
            snprintf(rest, room, " player %u weapon %u", m.player_id, m.weapon);
        break;
    }
    case PACKET_MAP_CACHE_HIT: {
        PacketMapCacheHit m;
        if ((ok = packet_decode_MapCacheHit(payload, length, &m)))
            snprintf(rest, room, " cached %u", m.cached);
        break;
    }
    case PACKET_CLIENT_INFO: {
        PacketClientInfo m;
        if ((ok = packet_decode_ClientInfo(payload, length, &m)))
            snprintf(rest, room, " identifier 0x%02X version %u.%u.%u system \"%s\"", m.identifier,
                     m.version_major, m.version_minor, m.version_revision, m.system);
        break;
    }
    case PACKET_EXTENSION_LIST: {
        PacketExtensionList m;
        if ((ok = packet_decode_ExtensionList(payload, length, &m))) {
            // n is the length wanted so far, which can pass room when the text is cut. The loop
            // then has to stop, or room - n would wrap to a huge size: with room 20, the 14
            // characters of " 3 extensions:" and 8 for one extension make 22, and no second one is
            // written.
            int n = snprintf(rest, room, " %u extensions:", m.count);
            for (int i = 0; i < m.count && n >= 0 && size_t(n) < room; i++)
                n += snprintf(rest + n, room - size_t(n), " 0x%02X v%u", m.extensions[i].id,
                              m.extensions[i].version);
        }
        break;
    }
    default: {
        // Echo replies and anything unexpected: the first bytes in hex.
        int n = 0;
        // Each byte takes three characters and the terminator one, hence the 4: a byte that would
        // not fit whole is left out. Sixteen bytes make 48 characters.
        for (size_t i = 0; i < length && i < 16 && size_t(n) + 4 < room; i++)
            n += snprintf(rest + n, room - size_t(n), " %02X", payload[i]);
        break;
    }
    }
    // Written at rest, where the fields would have stood, so the header with the id and the byte
    // count stays in front.
    if (!ok) snprintf(rest, room, " too short");
}
