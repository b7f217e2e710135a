#include "hostile.h"

#include "message_log.h"
#include "transport.h"

#include "net/maptransfer.h"

#include <libdeflate.h>

#include <algorithm>

namespace {

// A small generator of our own, so that a seed gives the same messages on every machine.
uint32_t next_random(uint64_t* state) {
    uint64_t z = (*state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return uint32_t((z ^ (z >> 31)) >> 16);
}

void random_bytes(uint64_t* state, uint8_t* out, size_t length) {
    for (size_t i = 0; i < length; i++)
        out[i] = uint8_t(next_random(state));
}

constexpr size_t HOSTILE_LONGEST = 600; // longest random payload: past every fixed layout
constexpr int HOSTILE_BURST = 64;       // messages at most in one pass of the service loop

// A player id no connection and no bot holds.
uint8_t empty_slot(TestServer* s, uint64_t* rng) {
    for (;;) {
        const int id = int(next_random(rng) & 255);
        if (id < TESTSERVER_MAX_PEERS && s->peers[id].enet_peer) continue;
        const int bot = id - TESTSERVER_FIRST_BOT_ID;
        if (bot >= 0 && bot < TESTSERVER_MAX_BOTS && s->bots[bot].used) continue;
        return uint8_t(id);
    }
}

// The messages that carry a player id in their first byte (and are not the ones that fill a slot).
constexpr uint8_t PLAYER_MESSAGES[] = {
    PACKET_KEY_STATE,     PACKET_FIRE_STATE,  PACKET_GRENADE_THROW, PACKET_HELD_TOOL,
    PACKET_BLOCK_COLOR,   PACKET_BLOCK_EDIT,  PACKET_BUILD_LINE,    PACKET_PLAYER_KILLED,
    PACKET_CHAT,          PACKET_PLAYER_GONE, PACKET_INTEL_SCORED,  PACKET_INTEL_TAKEN,
    PACKET_INTEL_DROPPED, PACKET_AMMO_RELOAD, PACKET_CHANGE_WEAPON, PACKET_PLAYER_SNAPSHOT,
    PACKET_PLAYER_STATS,
};

// One message of the kind into out (id byte first); returns its length, 0 for none.
size_t hostile_message(TestServer* s, TestServerPeer& p, uint8_t* out) {
    uint64_t* rng = &p.rng;
    switch (s->options.hostile) {
    case TESTSERVER_HOSTILE_RANDOM: {
        // Every id in turn, with a random length; the map start and the state data are kept for the end.
        uint8_t id;
        do {
            id = uint8_t(p.round_id);
            p.round_id = (p.round_id + 1) & 255;
        } while (id == PACKET_MAP_START || id == PACKET_STATE_DATA);
        out[0] = id;
        // Mostly short, where the layouts are; now and then long.
        size_t length =
            next_random(rng) % 8 == 0 ? next_random(rng) % HOSTILE_LONGEST : next_random(rng) % 40;
        random_bytes(rng, out + 1, length);
        return length + 1;
    }
    case TESTSERVER_HOSTILE_TRUNCATED: {
        // Each id at every length below what it needs, judged from a full random payload.
        for (int guard = 0; guard < 512; guard++) {
            const uint8_t id = uint8_t(p.round_id);
            uint8_t full[HOSTILE_LONGEST];
            random_bytes(rng, full, sizeof full);
            size_t need = packet_required_length(id, full, sizeof full);
            if (need > HOSTILE_LONGEST) need = HOSTILE_LONGEST;
            if (id == PACKET_STATE_DATA || p.round_cut >= int(need)) {
                p.round_id = (p.round_id + 1) & 255;
                p.round_cut = 0;
                continue;
            }
            const size_t length = size_t(p.round_cut++);
            // A prefix that is a whole message of its own (the short map start) is no cut.
            if (packet_required_length(id, full, length) <= length) continue;
            out[0] = id;
            memcpy(out + 1, full, length);
            return length + 1;
        }
        return 0;
    }
    case TESTSERVER_HOSTILE_EMPTY_SLOTS: {
        const uint8_t id = PLAYER_MESSAGES[next_random(rng) % sizeof PLAYER_MESSAGES];
        out[0] = id;
        uint8_t* payload = out + 1;
        size_t length = packet_min_length(id);
        if (id == PACKET_CHAT) length = 2 + 1 + next_random(rng) % 200;
        if (id == PACKET_PLAYER_SNAPSHOT) length = 25 * (1 + next_random(rng) % 8);
        random_bytes(rng, payload, length);
        if (id == PACKET_CHAT) {
            payload[1] = uint8_t(next_random(rng) % 2); // everyone or the team: a line said by the player
            for (size_t i = 2; i < length; i++)
                payload[i] = uint8_t(' ' + next_random(rng) % 95);
        }
        if (id == PACKET_PLAYER_SNAPSHOT) {
            for (size_t at = 0; at < length; at += 25)
                payload[at] = empty_slot(s, rng);
        } else if (id == PACKET_PLAYER_STATS) {
            payload[0] = 0;
            payload[1] = empty_slot(s, rng);
        } else {
            payload[0] = empty_slot(s, rng);
        }
        if (id == PACKET_PLAYER_KILLED) payload[1] = empty_slot(s, rng);
        return length + 1;
    }
    case TESTSERVER_HOSTILE_CHAT_FLOOD: {
        PacketChat chat{};
        chat.player_id = uint8_t(next_random(rng) & 255);
        chat.chat_type = uint8_t(next_random(rng) % 7);
        // A server's reason text would replace the disconnect's own reason, which the test reads.
        if (chat.chat_type == 2 && chat.player_id == SERVER_PLAYER) chat.chat_type = 0;
        for (int i = 0; i < PACKET_CHAT_CHARS; i++)
            chat.text[i] = char(1 + next_random(rng) % 255);
        chat.text[PACKET_CHAT_CHARS] = 0;
        out[0] = PACKET_CHAT;
        const int n = packet_encode_Chat(chat, out + 1, 1024);
        return n > 0 ? size_t(n) + 1 : 0;
    }
    case TESTSERVER_HOSTILE_WORLD_FLOOD: {
        // Edits inside the map, by anyone; a tenth are build lines from one end of it to the other.
        uint8_t owner;
        random_bytes(rng, &owner, 1);
        if (next_random(rng) % 10 == 0) {
            PacketBuildLine line{};
            line.player_id = owner;
            line.start_x = int32_t(next_random(rng) % MAP_WIDTH);
            line.start_y = int32_t(next_random(rng) % MAP_HEIGHT);
            line.start_z = int32_t(next_random(rng) % MAP_DEPTH);
            line.end_x = int32_t(next_random(rng) % MAP_WIDTH);
            line.end_y = int32_t(next_random(rng) % MAP_HEIGHT);
            line.end_z = int32_t(next_random(rng) % MAP_DEPTH);
            out[0] = PACKET_BUILD_LINE;
            const int n = packet_encode_BuildLine(line, out + 1, 1024);
            return n > 0 ? size_t(n) + 1 : 0;
        }
        PacketBlockEdit edit{};
        edit.player_id = owner;
        edit.action = uint8_t(next_random(rng) % 4);
        edit.x = int32_t(next_random(rng) % MAP_WIDTH);
        edit.y = int32_t(next_random(rng) % MAP_HEIGHT);
        edit.z = int32_t(next_random(rng) % MAP_DEPTH);
        out[0] = PACKET_BLOCK_EDIT;
        const int n = packet_encode_BlockEdit(edit, out + 1, 1024);
        return n > 0 ? size_t(n) + 1 : 0;
    }
    default:
        return 0;
    }
}

// The last word of the random and truncated kinds: what a map transfer cannot be made of.
void hostile_finish(TestServer* s, int slot, TestServerPeer& p) {
    uint8_t buffer[HOSTILE_LONGEST + 1];
    ENetPeer* peer = transport_peer(s, slot);
    if (s->options.hostile == TESTSERVER_HOSTILE_RANDOM) {
        buffer[0] = PACKET_MAP_START;
        const size_t start = 4 + next_random(&p.rng) % 64;
        random_bytes(&p.rng, buffer + 1, start);
        transport_send_raw(peer, buffer, start + 1);
        buffer[0] = PACKET_STATE_DATA;
        const size_t state = next_random(&p.rng) % HOSTILE_LONGEST;
        random_bytes(&p.rng, buffer + 1, state);
        transport_send_raw(peer, buffer, state + 1);
        s->hostile_messages += 2;
    } else if (s->options.hostile == TESTSERVER_HOSTILE_TRUNCATED) {
        // A whole map start, so that a transfer is under way, and then its state data cut short.
        PacketMapStart start{};
        start.map_size = uint32_t(s->stream_length);
        transport_send_record(peer, PACKET_MAP_START, start, packet_encode_MapStart);
        buffer[0] = PACKET_STATE_DATA;
        const size_t state = PACKET_STATE_HEADER_LENGTH + next_random(&p.rng) % PACKET_CTF_BLOCK_LENGTH;
        random_bytes(&p.rng, buffer + 1, state);
        buffer[1 + PACKET_STATE_HEADER_LENGTH - 1] = 0; // capture the flag, whose block is cut short
        transport_send_raw(peer, buffer, state + 1);
        s->hostile_messages += 2;
    }
    p.hostile_finished = true;
}

bool hostile_floods(TestServerHostile kind) {
    return kind == TESTSERVER_HOSTILE_RANDOM || kind == TESTSERVER_HOSTILE_TRUNCATED ||
           kind == TESTSERVER_HOSTILE_EMPTY_SLOTS || kind == TESTSERVER_HOSTILE_CHAT_FLOOD ||
           kind == TESTSERVER_HOSTILE_WORLD_FLOOD;
}

// Half the stream, at an even pace, then the disconnect before the rest and the state data.
void cut_transfer_service(TestServer* s, int slot, TestServerPeer& p, double now) {
    const double elapsed = now - p.connect_time;
    const size_t half = s->stream_length / 2;
    const double share = std::min(1.0, elapsed / TESTSERVER_CUT_SECONDS);
    const size_t due = size_t(double(half) * share);
    while (p.stream_at < due) {
        const size_t n = std::min({TESTSERVER_CHUNK_BYTES, due - p.stream_at, half - p.stream_at});
        if (n == 0) break;
        uint8_t buffer[TESTSERVER_CHUNK_BYTES + 1];
        buffer[0] = PACKET_MAP_CHUNK;
        memcpy(buffer + 1, s->stream + p.stream_at, n);
        transport_send_raw(transport_peer(s, slot), buffer, n + 1);
        p.stream_at += n;
        s->hostile_messages++;
    }
    if (elapsed >= TESTSERVER_CUT_SECONDS) {
        // "later": the chunks already queued go out first.
        enet_peer_disconnect_later(transport_peer(s, slot), 5);
        p.kicked = true;
        p.hostile_finished = true;
        message_log_event(s, TESTSERVER_EVENT_KICK, slot, 5);
    }
}

} // namespace

void hostile_service(TestServer* s) {
    const TestServerHostile kind = s->options.hostile;
    if (kind == TESTSERVER_HOSTILE_NONE) return;
    const double now = server_time(s);
    for (int i = 0; i < TESTSERVER_MAX_PEERS; i++) {
        TestServerPeer& p = s->peers[i];
        if (!p.enet_peer || p.kicked || p.hostile_finished) continue;
        if (kind == TESTSERVER_HOSTILE_CUT_TRANSFER) {
            cut_transfer_service(s, i, p, now);
            continue;
        }
        if (!hostile_floods(kind) || p.state_sent_time < 0) continue;
        const double elapsed = now - p.state_sent_time;
        if (elapsed >= s->options.hostile_seconds) {
            hostile_finish(s, i, p);
            continue;
        }
        const double due = elapsed * TESTSERVER_HOSTILE_RATE;
        for (int n = 0; n < HOSTILE_BURST && p.hostile_sent < due; n++, p.hostile_sent += 1) {
            uint8_t buffer[1100];
            const size_t length = hostile_message(s, p, buffer);
            if (length == 0) break;
            transport_send_raw(transport_peer(s, i), buffer, length);
            s->hostile_messages++;
        }
    }
}

bool hostile_take_connection(TestServer* s, int slot) {
    if (s->options.hostile == TESTSERVER_HOSTILE_SILENT) return true;
    if (s->options.hostile != TESTSERVER_HOSTILE_CUT_TRANSFER) return false;
    PacketMapStart start{};
    start.map_size = uint32_t(s->stream_length);
    start.has_crc = true;
    start.crc = s->map_crc;
    snprintf(start.name, sizeof start.name, "%s", s->options.map_name ? s->options.map_name : "");
    transport_send_record(transport_peer(s, slot), PACKET_MAP_START, start, packet_encode_MapStart);
    return true;
}

uint32_t hostile_announced_map_size(const TestServer* s, uint32_t real_size) {
    return s->options.hostile == TESTSERVER_HOSTILE_HUGE_START ? 0xFFFFFFFFu : real_size;
}

// Zero bytes past the largest map the client takes: deflate packs them some thousand to one, so the
// stream stays small while its inflated size passes the client's cap.
bool hostile_build_inflate_bomb(TestServer* s) {
    const size_t length = map_transfer_max_map_bytes() + 8 * 1024 * 1024;
    // calloc'd pages that are only read stay unbacked: the server itself does not pay for the size.
    auto* zeros = static_cast<uint8_t*>(calloc(length, 1));
    libdeflate_compressor* c = libdeflate_alloc_compressor(1);
    if (!zeros || !c) CF_ALLOC_FAILED();
    const size_t bound = libdeflate_zlib_compress_bound(c, length);
    free(s->stream);
    s->stream = static_cast<uint8_t*>(malloc(bound));
    if (!s->stream) CF_ALLOC_FAILED();
    s->stream_length = libdeflate_zlib_compress(c, zeros, length, s->stream, bound);
    s->stream_sent = s->stream_length;
    s->map_crc = uint32_t(libdeflate_crc32(0, zeros, length));
    libdeflate_free_compressor(c);
    free(zeros);
    return s->stream_length > 0;
}

const char* const TESTSERVER_HOSTILE_KINDS =
    "random|truncated|empty-slots|chat-flood|world-flood|inflate-bomb|huge-start|cut-transfer|silent";

const char* testserver_hostile_name(TestServerHostile kind) {
    static const char* const names[TESTSERVER_HOSTILE_KIND_COUNT] = {
        "",           "random",       "truncated", "empty-slots", "chat-flood", "world-flood", "inflate-bomb",
        "huge-start", "cut-transfer", "silent",
    };
    return kind >= 0 && kind < TESTSERVER_HOSTILE_KIND_COUNT ? names[kind] : "";
}

bool testserver_hostile_parse(const char* text, TestServerHostile* out) {
    if (!text || !*text) return false;
    for (int k = TESTSERVER_HOSTILE_RANDOM; k < TESTSERVER_HOSTILE_KIND_COUNT; k++)
        if (strcmp(text, testserver_hostile_name(TestServerHostile(k))) == 0) {
            *out = TestServerHostile(k);
            return true;
        }
    return false;
}

size_t testserver_hostile_messages(TestServer* s) {
    return s->hostile_messages.load();
}
