/*
 * Checks the packet decoders, encoders and id table against payloads built by hand, by length
 * rules and by random input. A Codec hides a record's type behind closures, so one table can drive
 * every record; a LayoutCase pairs wire bytes with a record and is run through that table in both
 * directions. Records are compared through the text that describe() makes of them, which puts the
 * differing field into the failure message. Decoding starts from a record filled with a non-zero
 * pattern, and most table-driven checks use heap blocks of exact size, so forgotten fields and
 * out-of-bounds access show up. The last test reuses the same codecs for seeded random payloads.
 */
#include "net/packets.h"

#include "base/log.h"
#include "test_util.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

using ByteVec = std::vector<uint8_t>;

// Builds expected payloads independently of the catalogue's own writer.
struct Bytes {
    // The bytes gathered so far, in wire order. Each appending method returns *this, so a payload
    // reads as one chain from its first byte to its last.
    ByteVec v;
    Bytes& u8(unsigned x) {
        v.push_back(uint8_t(x));
        return *this;
    }
    // Lowest byte first, whatever the byte order of the host: 0x00123456 is appended as 56 34 12
    // 00. i32() and f32() end here too, so this one loop sets the order for all 32-bit fields.
    Bytes& u32(uint32_t x) {
        for (int i = 0; i < 4; i++)
            v.push_back(uint8_t(x >> (8 * i)));
        return *this;
    }
    // The cast keeps the two's complement bits, so -7 becomes F9 FF FF FF.
    Bytes& i32(int32_t x) { return u32(uint32_t(x)); }
    Bytes& f32(float f) {
        uint32_t u;
        // Copies the bit pattern. A cast to uint32_t would convert the value instead, turning 0.5f
        // into 0.
        memcpy(&u, &f, 4);
        return u32(u);
    }
    // A caller whose layout carries the NUL adds it with u8(0), and one with padded text uses
    // zeros(). This keeps terminated, padded and cut texts distinct in the expected bytes.
    Bytes& str(const char* s) { // without its NUL
        while (*s)
            v.push_back(uint8_t(*s++));
        return *this;
    }
    Bytes& zeros(size_t n) {
        v.insert(v.end(), n, 0);
        return *this;
    }
    Bytes& fill(size_t n, uint8_t b) {
        v.insert(v.end(), n, b);
        return *this;
    }
    Bytes& raw(std::initializer_list<uint8_t> b) {
        v.insert(v.end(), b);
        return *this;
    }
    // Lets a finished chain be passed wherever a ByteVec is wanted. It copies, so the builder can
    // still be extended afterwards.
    operator ByteVec() const { return v; }
};

// The attribute makes the compiler check each argument against the format. It needs this separate
// declaration because GCC does not take it after the parameter list of a definition.
std::string fmt(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string fmt(const char* format, ...) {
    char buf[1024];
    va_list args;
    va_start(args, format);
    // Output beyond 1023 characters is cut without notice, and two records that differ only past
    // the cut would then look equal. Descriptions that can grow long, such as snapshots and hex
    // dumps, are therefore appended piece by piece to a std::string.
    vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    return buf;
}

// A decoded text: must end within its buffer.
std::string text(const char* buf, size_t size) {
    // strnlen stops at size, so a buffer without a NUL is never read past its end. A result equal
    // to size means that no NUL was found, because a text that fits has its NUL at index size - 1
    // at the latest.
    size_t n = strnlen(buf, size);
    if (n == size) {
        ADD_FAILURE() << "text not terminated within its " << size << "-byte buffer";
        return std::string(buf, size) + "<unterminated>";
    }
    // The quotes make an empty text and trailing spaces visible. They also add two characters to
    // the length, which the client identity test has to allow for.
    return "\"" + std::string(buf, n) + "\"";
}
// The field must be a real array, since sizeof on a pointer would give the pointer's size. The
// temporary string lives until the end of the full expression, which is long enough for a fmt()
// call but not for a stored pointer.
#define TEXT(field) text(field, sizeof(field)).c_str()

std::string hex(const uint8_t* data, size_t length) {
    std::string s;
    for (size_t i = 0; i < length; i++)
        s += fmt("%02x", data[i]);
    return s;
}

// Printed in wire order, blue first, so swapped channels show: bytes 11 22 33 give bgr(17,34,51).
std::string col(const PacketColor& c) {
    return fmt("bgr(%d,%d,%d)", c.blue, c.green, c.red);
}

// Every field of every record as text, so that a mismatch shows which field differs.
std::string describe(const PacketLocalPosition& p) {
    // Nine significant digits tell any two different finite floats apart, so equal text means
    // equal values here and in the other float fields. Text also lets a NaN from random bytes
    // match itself, which == on floats would not.
    return fmt("pos %.9g %.9g %.9g", p.x, p.y, p.z);
}
std::string describe(const PacketLocalOrientation& p) {
    return fmt("ori %.9g %.9g %.9g", p.ox, p.oy, p.oz);
}
std::string describe(const PacketPlayerSnapshot& p) {
    std::string s = fmt("snapshot size=%d count=%d", p.entry_size, p.count);
    // Checked before the loop, which would otherwise read beyond the entries array if a decoder
    // let too large a count through.
    if (p.count > PACKET_MAX_SNAPSHOT_ENTRIES) {
        ADD_FAILURE() << "snapshot count " << p.count << " beyond the player table";
        return s;
    }
    for (int i = 0; i < p.count; i++) {
        const PacketSnapshotEntry& e = p.entries[i];
        s += fmt(" [%d %.9g %.9g %.9g %.9g %.9g %.9g]", e.player_id, e.x, e.y, e.z, e.ox, e.oy, e.oz);
    }
    return s;
}
std::string describe(const PacketKeyState& p) {
    return fmt("keys %d %d", p.player_id, p.key_bits);
}
std::string describe(const PacketFireState& p) {
    return fmt("fire %d %d", p.player_id, p.fire_bits);
}
std::string describe(const PacketHealth& p) {
    return fmt("health %d %d %.9g %.9g", p.health, p.damage_type, p.source_x, p.source_y);
}
std::string describe(const PacketHitReport& p) {
    return fmt("hit %d %d", p.player_id, p.hit_type);
}
std::string describe(const PacketGrenadeThrow& p) {
    return fmt("grenade %d %.9g %.9g %.9g %.9g %.9g %.9g %.9g", p.player_id, p.fuse, p.x, p.y, p.z, p.vx,
               p.vy, p.vz);
}
std::string describe(const PacketHeldTool& p) {
    return fmt("tool %d %d", p.player_id, p.tool);
}
std::string describe(const PacketBlockColor& p) {
    return fmt("color %d %s", p.player_id, col(p.color).c_str());
}
std::string describe(const PacketPlayerInfo& p) {
    return fmt("info %d team=%d weapon=%d tool=%d score=%d %s %s", p.player_id, p.team, p.weapon, p.held_tool,
               p.score, col(p.color).c_str(), TEXT(p.name));
}
std::string describe(const PacketShortPlayerData&) {
    return "short player data";
}
std::string describe(const PacketObjectPosition& p) {
    return fmt("object %d %d %.9g %.9g %.9g", p.object_id, p.team, p.x, p.y, p.z);
}
std::string describe(const PacketPlayerSpawn& p) {
    return fmt("spawn %d weapon=%d team=%d %.9g %.9g %.9g %s", p.player_id, p.weapon, p.team, p.x, p.y, p.z,
               TEXT(p.name));
}
std::string describe(const PacketBlockEdit& p) {
    return fmt("edit %d %d %d %d %d", p.player_id, p.action, p.x, p.y, p.z);
}
std::string describe(const PacketBuildLine& p) {
    return fmt("line %d %d %d %d %d %d %d", p.player_id, p.start_x, p.start_y, p.start_z, p.end_x, p.end_y,
               p.end_z);
}
std::string describe(const PacketStateData& p) {
    std::string s = fmt("state %d fog=%s t0=%s t1=%s %s %s mode=%d", p.player_id, col(p.fog_color).c_str(),
                        col(p.team_color[0]).c_str(), col(p.team_color[1]).c_str(), TEXT(p.team_name[0]),
                        TEXT(p.team_name[1]), p.game_mode);
    // Only the block that belongs to the mode is printed. Under any other mode the blocks may hold
    // the fill pattern or leftovers from ctf_state(), and comparing them would report differences
    // that do not matter.
    if (p.game_mode == 0) {
        const PacketCtfState& c = p.ctf;
        s += fmt(" ctf %d %d %d %d %s %s", c.score[0], c.score[1], c.capture_limit, c.intel_flags,
                 hex(c.intel[0], 12).c_str(), hex(c.intel[1], 12).c_str());
        for (auto& b : c.base)
            s += fmt(" base(%.9g %.9g %.9g)", b[0], b[1], b[2]);
    } else if (p.game_mode == 1) {
        if (p.tc.count > PACKET_TC_TERRITORIES) ADD_FAILURE() << "territory count " << int(p.tc.count);
        s += fmt(" tc %d", p.tc.count);
        // Walks all the territories, not just the first count of them, because the wire carries
        // them all. A wrong value behind the count still shows as a difference.
        for (auto& t : p.tc.territory)
            s += fmt(" (%.9g %.9g %.9g %d)", t.x, t.y, t.z, t.team);
    }
    return s;
}
std::string describe(const PacketPlayerKilled& p) {
    return fmt("killed %d by %d type=%d respawn=%d", p.victim_id, p.killer_id, p.kill_type,
               p.respawn_seconds);
}
std::string describe(const PacketChat& p) {
    return fmt("chat %d %d %s", p.player_id, p.chat_type, TEXT(p.text));
}
std::string describe(const PacketMapStart& p) {
    // In the short form the crc and name stay out of the text, so whatever the decoder leaves in
    // them is not compared.
    if (!p.has_crc) return fmt("map start %u", p.map_size);
    return fmt("map start %u crc=%08x %s", p.map_size, p.crc, TEXT(p.name));
}
std::string describe(const PacketMapChunk& p) {
    // The data pointer is a view into the payload, so the payload must still be alive when this
    // runs. The echo records work the same way.
    return "chunk " + hex(p.data, p.length);
}
std::string describe(const PacketPlayerGone& p) {
    return fmt("gone %d", p.player_id);
}
std::string describe(const PacketTerritoryTaken& p) {
    return fmt("territory %d won=%d team=%d", p.territory, p.game_won, p.team);
}
std::string describe(const PacketCaptureProgress& p) {
    return fmt("progress %d team=%d rate=%d %.9g", p.territory, p.team, p.rate, p.progress);
}
std::string describe(const PacketIntelScored& p) {
    return fmt("scored %d won=%d", p.player_id, p.game_won);
}
std::string describe(const PacketIntelTaken& p) {
    return fmt("taken %d", p.player_id);
}
std::string describe(const PacketIntelDropped& p) {
    return fmt("dropped %d %.9g %.9g %.9g", p.player_id, p.x, p.y, p.z);
}
std::string describe(const PacketRefill&) {
    return "refill";
}
std::string describe(const PacketFogTint& p) {
    return "fog " + col(p.color);
}
std::string describe(const PacketAmmoReload& p) {
    return fmt("reload %d %d %d", p.player_id, p.magazine, p.reserve);
}
std::string describe(const PacketTeamChange& p) {
    return fmt("team change %d %d", p.player_id, p.team);
}
std::string describe(const PacketChangeWeapon& p) {
    return fmt("weapon change %d %d", p.player_id, p.weapon);
}
std::string describe(const PacketEchoRequest& p) {
    return "echo " + hex(p.data, p.length);
}
std::string describe(const PacketMapCacheHit& p) {
    return fmt("cache hit %d", p.cached);
}
std::string describe(const PacketEchoReply& p) {
    return "echo reply " + hex(p.data, p.length);
}
std::string describe(const PacketClientInfoRequest&) {
    return "client info request";
}
std::string describe(const PacketClientInfo& p) {
    return fmt("client info %02x %d.%d.%d %s", p.identifier, p.version_major, p.version_minor,
               p.version_revision, TEXT(p.system));
}
std::string describe(const PacketExtensionList& p) {
    std::string s = fmt("extensions %d", p.count);
    // The count comes from a single byte, so at most 255 pairs are read from the record.
    for (int i = 0; i < p.count; i++)
        s += fmt(" %02x/%d", p.extensions[i].id, p.extensions[i].version);
    return s;
}
std::string describe(const PacketPlayerStats& p) {
    return fmt("stats sub=%d %d hp=%d blocks=%d gren=%d mag=%d res=%d score=%d", p.sub_type, p.player_id,
               p.health, p.blocks, p.grenades, p.magazine, p.reserve, p.score);
}

// A decoder returns false when it refuses the payload. An encoder takes the capacity of its output
// and returns the number of bytes written, or -1 when it refuses.
template <typename T> using Decoder = bool (*)(const uint8_t*, size_t, T*);
template <typename T> using Encoder = int (*)(const T&, uint8_t*, size_t);

// The payload in a heap block of exactly its size, so that ASan reports any read past its end.
std::unique_ptr<uint8_t[]> exact_copy(const uint8_t* data, size_t length) {
    std::unique_ptr<uint8_t[]> p(new uint8_t[length]);
    // An empty vector may hand over a null pointer, and memcpy must not be given one even for zero
    // bytes. The zero-length block itself is still a valid non-null pointer.
    if (length) memcpy(p.get(), data, length);
    return p;
}

// Decodes into a record pre-filled with a pattern, so that fields the decoder forgot stand out.
template <typename T> bool decode_fresh(Decoder<T> decode, const uint8_t* data, size_t length, T* out) {
    // The pattern has no zero byte, so a text that the decoder left without a NUL is caught by
    // text() instead of ending by luck. The cast marks the raw write over a class type as
    // intended.
    memset(static_cast<void*>(out), 0xA5, sizeof(T));
    return decode(data, length, out);
}

// One record type with its decoder and encoder, type-erased so tables can mix records.
struct Codec {
    // Not unique in the table: ids 5 and 31 each have two codecs, one for each record they can
    // carry.
    uint8_t id;
    // The key codec_for() searches by. It has to match the names in the packet id table exactly,
    // as several tests look codecs up through that table.
    const char* record;
    bool fixed;           // one length; trailing bytes are ignored
    size_t layout_length; // the fixed length, or the shortest payload the layout accepts
    size_t fuzz_length;   // the largest payload worth trying: twice this is fuzzed
    // Decodes and describes; false when the decoder refused.
    std::function<bool(const uint8_t*, size_t, std::string*)> decode;
    // Decodes; if accepted, checks that the record encodes back to a payload that decodes to the same
    // record (the decoder's normal form is a fixed point).
    std::function<void(const uint8_t*, size_t)> reencode;
};

template <typename T>
Codec codec(uint8_t id, const char* record, bool fixed, size_t layout_length, size_t fuzz_length,
            Decoder<T> dec, Encoder<T> enc) {
    // The closures below capture the function pointers by value, so the Codec can be copied into
    // the table and used long after this call has returned.
    Codec c;
    c.id = id;
    c.record = record;
    c.fixed = fixed;
    c.layout_length = layout_length;
    c.fuzz_length = fuzz_length;
    // Views in a decoded record point into the payload, so the copy outlives every use of the record.
    c.decode = [dec](const uint8_t* data, size_t length, std::string* out) {
        auto copy = exact_copy(data, length);
        auto rec = std::make_unique<T>();
        // On refusal *out keeps its old value, so callers must look at the result before they use
        // the text.
        if (!decode_fresh(dec, copy.get(), length, rec.get())) return false;
        *out = describe(*rec);
        return true;
    };
    c.reencode = [dec, enc, record](const uint8_t* data, size_t length) {
        auto copy = exact_copy(data, length);
        auto rec = std::make_unique<T>();
        // A refused payload ends the check without a failure. Whether refusing was right is for
        // the caller to decide.
        if (!decode_fresh(dec, copy.get(), length, rec.get())) return;
        std::string first = describe(*rec);
        // The encoding can be longer than the payload it came from. A player info of 14 bytes
        // ending in "Bob" without a NUL encodes to 15, because the encoder adds the NUL.
        std::vector<uint8_t> buf(length + 64);
        int n = enc(*rec, buf.data(), buf.size());
        // A fatal assertion returns from this lambda only, so the calling test goes on with its
        // next payload. It also requires the lambda to return void.
        ASSERT_GE(n, 0) << record << " accepted " << length << " bytes but does not encode back";
        auto again = std::make_unique<T>();
        ASSERT_TRUE(decode_fresh(dec, buf.data(), size_t(n), again.get())) << record;
        // Compares descriptions and not bytes, since trailing bytes and missing NULs legitimately
        // disappear on the first pass. From the normal form onward nothing may change.
        EXPECT_EQ(describe(*again), first) << record << " from " << hex(data, length);
    };
    return c;
}

// Record type, name string, decoder and encoder all derive from the one Name, so an entry cannot
// mix the functions of two records.
#define CODEC(id, Name, fixed, layout, fuzz)                                                                 \
    codec<Packet##Name>(id, "Packet" #Name, fixed, layout, fuzz, packet_decode_##Name, packet_encode_##Name)

// Every record, both forms of ids 5 and 31 included.
const std::vector<Codec>& codecs() {
    // Built once, on the first call, and constant afterwards. References and pointers to its
    // elements stay valid for the whole run, which codec_for() and the fuzz test rely on.
    static const std::vector<Codec> all = {
        CODEC(0, LocalPosition, true, 12, 12),    CODEC(1, LocalOrientation, true, 12, 12),
        CODEC(2, PlayerSnapshot, false, 24, 650), CODEC(3, KeyState, true, 2, 2),
        CODEC(4, FireState, true, 2, 2),          CODEC(5, Health, true, 10, 10),
        CODEC(5, HitReport, true, 2, 2),          CODEC(6, GrenadeThrow, true, 29, 29),
        CODEC(7, HeldTool, true, 2, 2),           CODEC(8, BlockColor, true, 4, 4),
        CODEC(9, PlayerInfo, false, 11, 40),      CODEC(10, ShortPlayerData, true, 0, 16),
        CODEC(11, ObjectPosition, true, 14, 14),  CODEC(12, PlayerSpawn, false, 15, 40),
        CODEC(13, BlockEdit, true, 14, 14),       CODEC(14, BuildLine, true, 25, 25),
        CODEC(15, StateData, false, 31, 240),     CODEC(16, PlayerKilled, true, 4, 4),
        CODEC(17, Chat, false, 2, 300),           CODEC(18, MapStart, false, 4, 80),
        CODEC(19, MapChunk, false, 0, 64),        CODEC(20, PlayerGone, true, 1, 1),
        CODEC(21, TerritoryTaken, true, 3, 3),    CODEC(22, CaptureProgress, true, 7, 7),
        CODEC(23, IntelScored, true, 2, 2),       CODEC(24, IntelTaken, true, 1, 1),
        CODEC(25, IntelDropped, true, 13, 13),    CODEC(26, Refill, true, 0, 16),
        CODEC(27, FogTint, true, 4, 4),           CODEC(28, AmmoReload, true, 3, 3),
        CODEC(29, TeamChange, true, 2, 2),        CODEC(30, ChangeWeapon, true, 2, 2),
        CODEC(31, EchoRequest, false, 0, 64),     CODEC(31, MapCacheHit, true, 1, 1),
        CODEC(32, EchoReply, false, 0, 64),       CODEC(33, ClientInfoRequest, true, 0, 16),
        CODEC(34, ClientInfo, false, 4, 80),      CODEC(60, ExtensionList, false, 1, 520),
        CODEC(64, PlayerStats, true, 11, 11),
    };
    return all;
}

// Looks up by record name and not by id, because an id can stand for two records. The search is
// linear, which is cheap for a table this small.
const Codec& codec_for(const char* record) {
    for (const Codec& c : codecs())
        if (strcmp(c.record, record) == 0) return c;
    // A reference must be returned even when nothing matches, hence the static. Its functions are
    // empty, so calling decode on it throws std::bad_function_call, on top of the failure already
    // recorded.
    static Codec none{};
    ADD_FAILURE() << "no codec for " << record;
    return none;
}

// One layout example: the payload and the record it stands for.
struct LayoutCase {
    std::string label;
    const char* record;
    ByteVec bytes;
    std::string expected; // describe() of the record
    // Encodes the record the case was built from. The record's type is hidden in the closure, so
    // cases of different types fit into one vector.
    std::function<int(uint8_t*, size_t)> encode;
};

template <typename T>
LayoutCase layout(std::string label, const char* record, Encoder<T> enc, ByteVec bytes, T expected) {
    LayoutCase c;
    c.label = std::move(label);
    c.record = record;
    c.bytes = std::move(bytes);
    c.expected = describe(expected);
    // Captures the record by value, but a pointer inside it is copied as a pointer. Data that a
    // chunk or echo record points to must therefore outlive the case.
    c.encode = [enc, expected](uint8_t* out, size_t capacity) { return enc(expected, out, capacity); };
    return c;
}

// The record comes last as variadic arguments because the preprocessor splits a braced list at its
// commas. {12, 0x91} is joined again to form PacketKeyState{12, 0x91}, while a parenthesised
// (snapshot_24(2)) becomes a copy of that value.
#define LAYOUT(label, Name, bytes, ...)                                                                      \
    layout<Packet##Name>(label, "Packet" #Name, packet_encode_##Name, bytes, Packet##Name __VA_ARGS__)

// Has static storage because the chunk and echo records keep a pointer to it, and their encoders
// run after layout_cases() has returned.
const uint8_t echo_bytes[] = {9, 0, 255, 17, 42};

PacketStateData ctf_state() {
    PacketStateData s{};
    s.player_id = 7;
    s.fog_color = {0x10, 0x20, 0x30};
    s.team_color[0] = {0x01, 0x02, 0x03};
    s.team_color[1] = {0xA1, 0xA2, 0xA3};
    strcpy(s.team_name[0], "Blue");
    strcpy(s.team_name[1], "Green");
    s.game_mode = 0;
    s.ctf.score[0] = 3;
    s.ctf.score[1] = 9;
    s.ctf.capture_limit = 10;
    s.ctf.intel_flags = 2;
    // The two slots take the two forms an intel slot can have: a position for the first, a carrier
    // for the second. On the wire both fill 12 bytes, either three floats or one carrier byte
    // followed by 11 zeros.
    packet_intel_set_position(s.ctf.intel[0], 10.5f, 20.25f, 30.0f);
    packet_intel_set_carrier(s.ctf.intel[1], 33);
    s.ctf.base[0][0] = 1.0f;
    s.ctf.base[0][1] = 2.0f;
    s.ctf.base[0][2] = 3.0f;
    s.ctf.base[1][0] = 500.0f;
    s.ctf.base[1][1] = 501.0f;
    s.ctf.base[1][2] = 62.0f;
    return s;
}

// Must be kept in step with ctf_state(). The header is 1 + 9 + 10 + 10 + 1 = 31 bytes with the
// mode at index 30, and the block adds 4 + 2 * 12 + 6 * 4 = 52, which makes 83.
ByteVec ctf_state_bytes() {
    return Bytes()
        .u8(7)
        .raw({0x10, 0x20, 0x30, 0x01, 0x02, 0x03, 0xA1, 0xA2, 0xA3})
        .str("Blue")
        .zeros(6)
        .str("Green")
        .zeros(5)
        .u8(0)
        .raw({3, 9, 10, 2})
        .f32(10.5f)
        .f32(20.25f)
        .f32(30.0f)
        .u8(33)
        .zeros(11)
        .f32(1.0f)
        .f32(2.0f)
        .f32(3.0f)
        .f32(500.0f)
        .f32(501.0f)
        .f32(62.0f);
}

PacketStateData tc_state() {
    PacketStateData s{};
    s.player_id = 200;
    s.fog_color = {1, 2, 3};
    s.team_color[0] = {4, 5, 6};
    s.team_color[1] = {7, 8, 9};
    strcpy(s.team_name[0], "Attackers");      // 9 characters
    // The NUL in the record comes from the zeroed s, as only the ten visible characters are
    // copied.
    memcpy(s.team_name[1], "Defenders!", 10); // all ten bytes, no NUL on the wire
    s.game_mode = 1;
    // Smaller than the number of entries filled below, so a codec that handled only the first
    // three would fail the comparison.
    s.tc.count = 3;
    // Each entry gets its own coordinates, so a swapped or skipped one shows. The team runs 0, 1,
    // 255, 1, 0, 255 for k from 0 to 5, which covers both teams and the value 255.
    for (int k = 0; k < 16; k++)
        s.tc.territory[k] = {float(k) * 32.0f, float(k) + 0.5f, 60.0f - float(k),
                             uint8_t(k % 3 == 2 ? 255 : k % 2)};
    return s;
}

// Must be kept in step with tc_state(). After the 31 header bytes come the count at index 31 and
// 16 entries of 13 bytes each: 31 + 1 + 208 = 240.
ByteVec tc_state_bytes() {
    Bytes b;
    b.u8(200).raw({1, 2, 3, 4, 5, 6, 7, 8, 9}).str("Attackers").zeros(1).str("Defenders!").u8(1).u8(3);
    for (int k = 0; k < 16; k++)
        b.f32(float(k) * 32.0f).f32(float(k) + 0.5f).f32(60.0f - float(k)).u8(k % 3 == 2 ? 255 : k % 2);
    return b;
}

// This form has no player id on the wire, so an entry's index is its id. n must not exceed the
// size of the entries table.
PacketPlayerSnapshot snapshot_24(int n) {
    PacketPlayerSnapshot s{};
    s.entry_size = 24;
    s.count = uint16_t(n);
    for (int i = 0; i < n; i++)
        s.entries[i] = {uint8_t(i), float(i), 1.5f, -2.0f * float(i), 0.0f, 1.0f, -0.25f};
    return s;
}

// Holds no table, so it can also build payloads with more entries than a record takes, such as the
// 257 used further down.
ByteVec snapshot_24_bytes(int n) {
    Bytes b;
    for (int i = 0; i < n; i++)
        b.f32(float(i)).f32(1.5f).f32(-2.0f * float(i)).f32(0.0f).f32(1.0f).f32(-0.25f);
    return b;
}

// The ids run downwards in steps of three, 255, 252, 249 and so on, so a decoder that used the
// index instead of the id byte would be caught.
PacketPlayerSnapshot snapshot_25(int n) {
    PacketPlayerSnapshot s{};
    s.entry_size = 25;
    s.count = uint16_t(n);
    for (int i = 0; i < n; i++)
        s.entries[i] = {uint8_t(255 - 3 * i), 100.0f + float(i), 200.0f, 30.0f, 0.6f, -0.8f, 0.0f};
    return s;
}

ByteVec snapshot_25_bytes(int n) {
    Bytes b;
    for (int i = 0; i < n; i++)
        b.u8(255 - 3 * i).f32(100.0f + float(i)).f32(200.0f).f32(30.0f).f32(0.6f).f32(-0.8f).f32(0.0f);
    return b;
}

// The version comes from the same macros as the matching payload in layout_cases(), so that case
// holds for any version.
PacketClientInfo client_info(const char* system) {
    PacketClientInfo c{};
    c.identifier = 0x43;
    c.version_major = CF_VERSION_MAJOR;
    c.version_minor = CF_VERSION_MINOR;
    c.version_revision = CF_VERSION_PATCH;
    strcpy(c.system, system);
    return c;
}

// Layouts in both directions: these bytes decode to this record, and the record encodes to them.
std::vector<LayoutCase> layout_cases() {
    std::vector<LayoutCase> v;
    // Literal bytes pin the byte order: 1.0f is 0x3F800000, -2.0f 0xC0000000, 0.5f 0x3F000000.
    v.push_back(LAYOUT("position, literal bytes", LocalPosition,
                       ByteVec({0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x00, 0xC0, 0x00, 0x00, 0x00, 0x3F}),
                       {1.0f, -2.0f, 0.5f}));
    v.push_back(
        LAYOUT("orientation", LocalOrientation, Bytes().f32(0.6f).f32(-0.8f).f32(0.0f), {0.6f, -0.8f, 0.0f}));
    v.push_back(LAYOUT("snapshot of 2 x 24", PlayerSnapshot, snapshot_24_bytes(2), (snapshot_24(2))));
    v.push_back(LAYOUT("snapshot of 2 x 25", PlayerSnapshot, snapshot_25_bytes(2), (snapshot_25(2))));
    v.push_back(LAYOUT("key state", KeyState, ByteVec({12, 0x91}), {12, 0x91}));
    v.push_back(LAYOUT("fire state", FireState, ByteVec({255, 0x03}), {255, 0x03}));
    v.push_back(
        LAYOUT("health", Health, Bytes().u8(73).u8(1).f32(256.5f).f32(-1.0f), {73, 1, 256.5f, -1.0f}));
    v.push_back(LAYOUT("hit report", HitReport, ByteVec({44, 1}), {44, 1}));
    v.push_back(LAYOUT("grenade throw", GrenadeThrow,
                       Bytes().u8(3).f32(2.5f).f32(10).f32(20).f32(30).f32(0.5f).f32(-0.5f).f32(0.125f),
                       {3, 2.5f, 10, 20, 30, 0.5f, -0.5f, 0.125f}));
    v.push_back(LAYOUT("held tool", HeldTool, ByteVec({8, 3}), {8, 3}));
    v.push_back(LAYOUT("block colour: blue, green, red on the wire", BlockColor,
                       ByteVec({5, 0x11, 0x22, 0x33}), {5, {0x11, 0x22, 0x33}}));
    v.push_back(LAYOUT("player info, five-letter name", PlayerInfo,
                       Bytes().raw({4, 1, 2, 2}).i32(-7).raw({0xB0, 0xC0, 0xD0}).str("Deuce").u8(0),
                       {4, 1, 2, 2, -7, {0xB0, 0xC0, 0xD0}, "Deuce"}));
    // Sixteen characters plus the NUL is the longest name that comes through whole. Team 255 stays
    // 255 in this record, while the spawn record reads the same byte as -1.
    v.push_back(LAYOUT("player info, spectator, sixteen characters", PlayerInfo,
                       Bytes().raw({250, 255, 0, 2}).i32(123456).raw({1, 2, 3}).str("ABCDEFGHIJKLMNOP").u8(0),
                       {250, 255, 0, 2, 123456, {1, 2, 3}, "ABCDEFGHIJKLMNOP"}));
    v.push_back(LAYOUT("short player data", ShortPlayerData, ByteVec(), {}));
    v.push_back(LAYOUT("object position", ObjectPosition, Bytes().u8(2).u8(1).f32(1.25f).f32(2).f32(62),
                       {2, 1, 1.25f, 2, 62}));
    // The weapon byte comes before the team byte, the other way round from player info. The values
    // 2 and 255 differ, so swapping them would show.
    v.push_back(LAYOUT("player spawn: weapon before team", PlayerSpawn,
                       Bytes().u8(9).u8(2).u8(255).f32(100).f32(200).f32(3.5f).str("Mo").u8(0),
                       {9, 2, -1, 100, 200, 3.5f, "Mo"}));
    // Written out by hand and not through Bytes: -1 is four FF bytes, and 0x01020304 appears as 04
    // 03 02 01.
    v.push_back(LAYOUT("block edit, literal signed coordinates", BlockEdit,
                       ByteVec({1, 3, 0xFF, 0xFF, 0xFF, 0xFF, 0x04, 0x03, 0x02, 0x01, 0x3F, 0, 0, 0}),
                       {1, 3, -1, 0x01020304, 63}));
    v.push_back(LAYOUT("build line", BuildLine, Bytes().u8(6).i32(1).i32(2).i32(3).i32(511).i32(-5).i32(63),
                       {6, 1, 2, 3, 511, -5, 63}));
    v.push_back(layout<PacketStateData>("state data, capture the flag (83 bytes)", "PacketStateData",
                                        packet_encode_StateData, ctf_state_bytes(), ctf_state()));
    v.push_back(layout<PacketStateData>("state data, territory control (240 bytes)", "PacketStateData",
                                        packet_encode_StateData, tc_state_bytes(), tc_state()));
    {
        // The record still holds a filled capture-the-flag block, but with a mode that has none
        // the encoder must stop after the 31-byte header.
        PacketStateData s = ctf_state();
        s.game_mode = 7;
        ByteVec b = ctf_state_bytes();
        b.resize(31);
        b[30] = 7;
        v.push_back(layout<PacketStateData>("state data, unknown mode: header only", "PacketStateData",
                                            packet_encode_StateData, b, s));
    }
    v.push_back(LAYOUT("player killed", PlayerKilled, ByteVec({1, 2, 6, 5}), {1, 2, 6, 5}));
    v.push_back(
        LAYOUT("chat with its NUL", Chat, Bytes().u8(3).u8(1).str("hello team").u8(0), {3, 1, "hello team"}));
    // An empty text still costs its NUL, so the payload has three bytes and not two.
    v.push_back(LAYOUT("chat, empty text", Chat, ByteVec({3, 0, 0}), {3, 0, ""}));
    v.push_back(
        LAYOUT("map start, short form", MapStart, Bytes().u32(0x00123456), {0x00123456, false, 0, ""}));
    // The crc is little-endian like every other 32-bit field: 0D 0C 0B 0A reads as 0x0A0B0C0D.
    v.push_back(LAYOUT("map start with crc and name", MapStart,
                       Bytes().u32(1500000).raw({0x0D, 0x0C, 0x0B, 0x0A}).str("hallway").u8(0),
                       {1500000, true, 0x0A0B0C0D, "hallway"}));
    v.push_back(LAYOUT("map chunk", MapChunk, ByteVec(echo_bytes, echo_bytes + 5), {echo_bytes, 5}));
    // A null pointer with length 0 has to be accepted by the encoder, which then writes nothing
    // and returns 0.
    v.push_back(LAYOUT("map chunk, empty", MapChunk, ByteVec(), {nullptr, 0}));
    v.push_back(LAYOUT("player gone", PlayerGone, ByteVec({77}), {77}));
    v.push_back(LAYOUT("territory taken", TerritoryTaken, ByteVec({15, 1, 0}), {15, 1, 0}));
    // The rate is a signed byte, so FE decodes to -2 and not to 254.
    v.push_back(LAYOUT("capture progress, negative rate", CaptureProgress,
                       Bytes().u8(2).u8(1).u8(0xFE).f32(0.75f), {2, 1, -2, 0.75f}));
    v.push_back(LAYOUT("intel scored", IntelScored, ByteVec({31, 1}), {31, 1}));
    v.push_back(LAYOUT("intel taken", IntelTaken, ByteVec({31}), {31}));
    v.push_back(LAYOUT("intel dropped", IntelDropped, Bytes().u8(31).f32(5).f32(6).f32(7), {31, 5, 6, 7}));
    v.push_back(LAYOUT("refill", Refill, ByteVec(), {}));
    // One byte comes ahead of the colour on the wire and has no field in the record. The encoder
    // must write it as 0.
    v.push_back(LAYOUT("fog tint", FogTint, ByteVec({0, 0x40, 0x80, 0xC0}), {{0x40, 0x80, 0xC0}}));
    v.push_back(LAYOUT("ammo reload", AmmoReload, ByteVec({2, 10, 50}), {2, 10, 50}));
    v.push_back(LAYOUT("team change", TeamChange, ByteVec({2, 255}), {2, 255}));
    v.push_back(LAYOUT("change weapon", ChangeWeapon, ByteVec({2, 1}), {2, 1}));
    v.push_back(LAYOUT("echo request", EchoRequest, ByteVec(echo_bytes, echo_bytes + 5), {echo_bytes, 5}));
    v.push_back(LAYOUT("map cache hit", MapCacheHit, ByteVec({1}), {1}));
    v.push_back(LAYOUT("echo reply", EchoReply, ByteVec(echo_bytes, echo_bytes + 5), {echo_bytes, 5}));
    v.push_back(LAYOUT("client info request", ClientInfoRequest, ByteVec(), {}));
    v.push_back(layout<PacketClientInfo>("client info: text to the end, no NUL", "PacketClientInfo",
                                         packet_encode_ClientInfo,
                                         Bytes().raw({0x43, CF_VERSION_MAJOR, CF_VERSION_MINOR, CF_VERSION_PATCH}).str("Cobblefort (Linux) 1a2b3c4"),
                                         client_info("Cobblefort (Linux) 1a2b3c4")));
    {
        PacketExtensionList e{};
        e.count = 2;
        e.extensions[0] = {0x00, 1};
        e.extensions[1] = {0xC1, 3};
        v.push_back(layout<PacketExtensionList>("extension list", "PacketExtensionList",
                                                packet_encode_ExtensionList, ByteVec({2, 0x00, 1, 0xC1, 3}),
                                                e));
        e.count = 0;
        v.push_back(layout<PacketExtensionList>("extension list, empty", "PacketExtensionList",
                                                packet_encode_ExtensionList, ByteVec({0}), e));
    }
    v.push_back(LAYOUT("player stats", PlayerStats, Bytes().raw({0, 12, 80, 40, 2, 7, 21}).i32(-3),
                       {0, 12, 80, 40, 2, 7, 21, -3}));
    return v;
}

struct PacketLayouts : ::testing::Test {
    // GoogleTest makes a new fixture object for each test, so every test starts from its own
    // unmodified cases.
    std::vector<LayoutCase> cases = layout_cases();
};

} // namespace

TEST_F(PacketLayouts, BytesDecodeToTheRecordAndTheRecordEncodesToTheBytes) {
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(c.label);
        const Codec& k = codec_for(c.record);
        std::string got;
        // Fatal, because a refused payload leaves nothing in got that would be worth comparing.
        ASSERT_TRUE(k.decode(c.bytes.data(), c.bytes.size(), &got));
        EXPECT_EQ(got, c.expected);
        // Exactly sized output, so a write past the payload is an ASan report.
        std::unique_ptr<uint8_t[]> out(new uint8_t[c.bytes.size()]);
        int n = c.encode(out.get(), c.bytes.size());
        ASSERT_EQ(n, int(c.bytes.size()));
        // As hex strings, a mismatch prints both payloads in full.
        EXPECT_EQ(hex(out.get(), size_t(n)), hex(c.bytes.data(), c.bytes.size()));
    }
}

TEST_F(PacketLayouts, EncodersRefuseOneByteTooLittleRoom) {
    for (const LayoutCase& c : cases) {
        // For an empty payload, size() - 1 would wrap round to a huge allocation, and there is no
        // smaller room to try.
        if (c.bytes.empty()) continue;
        SCOPED_TRACE(c.label);
        std::unique_ptr<uint8_t[]> out(new uint8_t[c.bytes.size() - 1]);
        EXPECT_EQ(c.encode(out.get(), c.bytes.size() - 1), -1);
        // With no room at all the encoder must refuse before it touches the null pointer.
        EXPECT_EQ(c.encode(nullptr, 0), -1);
    }
}

TEST_F(PacketLayouts, EveryRecordOfEveryIdHasAnExample) {
    // Records are collected by name, so that an id used for two records needs an example of each.
    std::set<std::string> covered;
    for (const LayoutCase& c : cases)
        covered.insert(c.record);
    for (int id = 0; id < 256; id++) {
        const PacketIdInfo& info = packet_info(uint8_t(id));
        if (!info.known) continue;
        EXPECT_TRUE(covered.count(info.name)) << id << " " << info.name;
        // Set only for ids whose sent record differs from the received one, and null otherwise.
        if (info.sent_name) {
            EXPECT_TRUE(covered.count(info.sent_name)) << id << " " << info.sent_name;
        }
    }
    for (const Codec& k : codecs())
        EXPECT_TRUE(covered.count(k.record)) << k.record;
}

TEST_F(PacketLayouts, FixedLayoutsHaveTheLengthOfTheIdTable) {
    for (const LayoutCase& c : cases) {
        const Codec& k = codec_for(c.record);
        if (!k.fixed) continue;
        SCOPED_TRACE(c.label);
        const PacketIdInfo& info = packet_info(k.id);
        // Picks which of the id's two lengths applies. For id 5 the received health record has 10
        // bytes, checked against min_length, and the sent hit report has 2, checked against
        // sent_length.
        bool sent_form = info.sent_name && strcmp(info.sent_name, c.record) == 0;
        EXPECT_EQ(c.bytes.size(), sent_form ? info.sent_length : info.min_length);
        EXPECT_EQ(k.layout_length, c.bytes.size());
    }
}

TEST_F(PacketLayouts, EveryShorterLengthIsRejected) {
    for (const LayoutCase& c : cases) {
        const Codec& k = codec_for(c.record);
        SCOPED_TRACE(c.label);
        const PacketIdInfo& info = packet_info(k.id);
        // packet_required_length() speaks for the received record of an id. A record that is only
        // sent under that id is held to its codec's layout length alone.
        bool received_form = strcmp(info.name, c.record) == 0;
        for (size_t len = 0; len < c.bytes.size(); len++) {
            auto copy = exact_copy(c.bytes.data(), len);
            std::string got;
            bool short_by_table = received_form && len < packet_required_length(k.id, copy.get(), len);
            // Refusal is demanded only where a rule calls for it. Capture-the-flag state fails
            // below 31 bytes by layout and from 31 to 82 because its mode asks for 83, whereas a
            // chat cut in the middle of its text may still decode.
            if (len < k.layout_length || short_by_table) {
                EXPECT_FALSE(k.decode(copy.get(), len, &got)) << "length " << len << " gave " << got;
            }
        }
    }
}

TEST_F(PacketLayouts, FixedLayoutsIgnoreTrailingBytes) {
    for (const LayoutCase& c : cases) {
        const Codec& k = codec_for(c.record);
        if (!k.fixed) continue;
        SCOPED_TRACE(c.label);
        ByteVec longer = c.bytes;
        // The extra bytes are all non-zero, so reading one of them into a field would change the
        // description.
        for (int i = 0; i < 9; i++)
            longer.push_back(uint8_t(0xE0 + i));
        std::string got;
        ASSERT_TRUE(k.decode(longer.data(), longer.size(), &got));
        EXPECT_EQ(got, c.expected);
    }
}

// Covers layouts whose length is not fixed. Texts end at their NUL and counted lists at their
// count, and extra bytes behind them are dropped. A snapshot has neither, so its length must
// divide evenly: 2 * 24 + 3 = 51 fits neither 24 nor 25 and is refused.
TEST(PacketVariableLayouts, TrailingBytesAsTheLayoutSays) {
    struct Case {
        const char* label;
        const char* record;
        ByteVec bytes;
        bool accepted;
        std::string expected;
    } cases[] = {
        {"name ends at its NUL", "PacketPlayerInfo",
         Bytes().raw({1, 0, 0, 2}).i32(0).raw({0, 0, 0}).str("Al").u8(0).str("junk"), true,
         "info 1 team=0 weapon=0 tool=2 score=0 bgr(0,0,0) \"Al\""},
        {"spawn name ends at its NUL", "PacketPlayerSpawn",
         Bytes().raw({1, 0, 1}).f32(0).f32(0).f32(0).str("Zed").u8(0).raw({'x', 0, 'y'}), true,
         "spawn 1 weapon=0 team=1 0 0 0 \"Zed\""},
        {"chat ends at its NUL", "PacketChat", Bytes().u8(5).u8(0).str("hi").u8(0).str("there"), true,
         "chat 5 0 \"hi\""},
        {"map name ends at its NUL", "PacketMapStart", Bytes().u32(9).u32(1).str("pit").u8(0).str("zz"), true,
         "map start 9 crc=00000001 \"pit\""},
        {"extension pairs beyond the count are ignored", "PacketExtensionList",
         ByteVec({1, 0xC0, 1, 0xC1, 1, 7}), true, "extensions 1 c0/1"},
        {"capture-the-flag state with territory-sized payload", "PacketStateData",
         [] {
             ByteVec b = ctf_state_bytes();
             // Grows the 83 bytes to the length of a territory payload. The mode byte must choose
             // the block, not the length.
             b.resize(240, 0xEE);
             return b;
         }(),
         true, describe(ctf_state())},
        {"unknown mode reads no block", "PacketStateData",
         [] {
             ByteVec b = ctf_state_bytes();
             // Changes nothing but the mode, so the capture-the-flag bytes are still there and
             // have to be ignored.
             b[30] = 2;
             return b;
         }(),
         true,
         [] {
             PacketStateData s = ctf_state();
             s.game_mode = 2;
             return describe(s);
         }()},
        {"snapshot with 3 stray bytes is ignored", "PacketPlayerSnapshot",
         Bytes(Bytes{snapshot_24_bytes(2)}).zeros(3), false, ""},
        {"client info text runs to the end of the payload", "PacketClientInfo",
         Bytes().raw({0x43, 0, 1, 5}).str("abc").u8(0).str("def"), true, "client info 43 0.1.5 \"abc\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::string got;
        bool ok = codec_for(c.record).decode(c.bytes.data(), c.bytes.size(), &got);
        ASSERT_EQ(ok, c.accepted) << got;
        if (ok) {
            EXPECT_EQ(got, c.expected);
        }
    }
}

TEST(PacketTexts, UnterminatedTextsAreCutAndTerminated) {
    // Each of these is longer than its field can hold: a name is cut to 16 characters, a chat text
    // to 255 and a map name to 63.
    std::string long_name(40, 'n');
    std::string long_chat(300, 'c');
    std::string long_map(70, 'm');
    struct Case {
        const char* label;
        const char* record;
        ByteVec bytes;
        std::string expected;
    } cases[] = {
        {"name at the end without NUL", "PacketPlayerInfo",
         Bytes().raw({1, 0, 0, 2}).i32(0).raw({0, 0, 0}).str("Bob"),
         "info 1 team=0 weapon=0 tool=2 score=0 bgr(0,0,0) \"Bob\""},
        {"no name at all", "PacketPlayerInfo", Bytes().raw({1, 0, 0, 2}).i32(0).raw({0, 0, 0}),
         "info 1 team=0 weapon=0 tool=2 score=0 bgr(0,0,0) \"\""},
        {"name longer than sixteen", "PacketPlayerInfo",
         Bytes().raw({1, 0, 0, 2}).i32(0).raw({0, 0, 0}).str(long_name.c_str()),
         "info 1 team=0 weapon=0 tool=2 score=0 bgr(0,0,0) \"nnnnnnnnnnnnnnnn\""},
        {"spawn name of exactly sixteen without NUL", "PacketPlayerSpawn",
         Bytes().raw({1, 0, 0}).f32(0).f32(0).f32(0).str("0123456789abcdef"),
         "spawn 1 weapon=0 team=0 0 0 0 \"0123456789abcdef\""},
        {"server chat without NUL", "PacketChat", Bytes().u8(255).u8(2).str("Kicked for spam"),
         "chat 255 2 \"Kicked for spam\""},
        {"chat longer than a line", "PacketChat", Bytes().u8(1).u8(0).str(long_chat.c_str()),
         "chat 1 0 \"" + long_chat.substr(0, 255) + "\""},
        {"map name without NUL, longer than 63", "PacketMapStart",
         Bytes().u32(1).u32(2).str(long_map.c_str()),
         "map start 1 crc=00000002 \"" + long_map.substr(0, 63) + "\""},
        {"map start with crc but no name", "PacketMapStart", Bytes().u32(1).u32(2),
         "map start 1 crc=00000002 \"\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::string got;
        ASSERT_TRUE(codec_for(c.record).decode(c.bytes.data(), c.bytes.size(), &got));
        EXPECT_EQ(got, c.expected); // describe() also fails on a text without NUL in its buffer
    }
}

TEST(PacketTexts, TeamNamesFillingAllTenBytesAreTerminated) {
    PacketStateData s;
    ByteVec b = tc_state_bytes();
    // With the record pre-filled, the NUL behind "Defenders!" can only come from the decoder, as
    // the wire has none.
    ASSERT_TRUE(decode_fresh(packet_decode_StateData, b.data(), b.size(), &s));
    EXPECT_STREQ(s.team_name[0], "Attackers");
    EXPECT_STREQ(s.team_name[1], "Defenders!");
}

TEST(PacketEncoding, PlayerInfoJoinRequestCarriesTheNameWithItsNul) {
    PacketPlayerInfo p{};
    p.player_id = 3;
    p.team = 1;
    p.weapon = 2;
    p.held_tool = 2;
    strcpy(p.name, "Deuce");
    uint8_t out[64];
    int n = packet_encode_PlayerInfo(p, out, sizeof out);
    // Eleven bytes of fixed fields, five letters and the NUL. The name therefore starts at index
    // 11 and the NUL sits at 16.
    ASSERT_EQ(n, 17);
    EXPECT_EQ(out[16], 0);
    EXPECT_EQ(memcmp(out + 11, "Deuce", 5), 0);
}

TEST(PacketEncoding, ClientChatIsTextLengthPlusThree) {
    PacketChat c{};
    c.player_id = 4;
    c.chat_type = 1;
    strcpy(c.text, "gg");
    uint8_t out[16];
    ASSERT_EQ(packet_encode_Chat(c, out, sizeof out), 5);
    // Player 4, type 1, two letters g (67) and the NUL: two bytes ahead of the text and one behind
    // it.
    EXPECT_EQ(hex(out, 5), "0401676700");
}

// A snapshot does not say which form it has, so the decoder works it out from the length. 600 is a
// multiple of both 24 and 25, and the 24-byte form is preferred. 625 fits only 25.
TEST(PacketSnapshot, FormChosenByLength) {
    {
        SCOPED_TRACE("600 bytes: 25 entries of 24, the first form wins");
        ByteVec b = snapshot_24_bytes(25);
        ASSERT_EQ(b.size(), 600u);
        std::string got;
        ASSERT_TRUE(codec_for("PacketPlayerSnapshot").decode(b.data(), b.size(), &got));
        EXPECT_EQ(got, describe(snapshot_24(25)));
    }
    {
        SCOPED_TRACE("625 bytes: 25 entries of 25");
        ByteVec b = snapshot_25_bytes(25);
        ASSERT_EQ(b.size(), 625u);
        std::string got;
        ASSERT_TRUE(codec_for("PacketPlayerSnapshot").decode(b.data(), b.size(), &got));
        EXPECT_EQ(got, describe(snapshot_25(25)));
    }
    // None of these is a non-zero multiple of 24 or 25. They include an empty payload, one shorter
    // than an entry, and one byte more than each length accepted above.
    for (size_t len : {0u, 1u, 23u, 30u, 49u, 601u, 626u}) {
        SCOPED_TRACE(len);
        ByteVec b(len, 0x11);
        std::string got;
        EXPECT_FALSE(codec_for("PacketPlayerSnapshot").decode(b.data(), b.size(), &got)) << got;
    }
}

TEST(PacketSnapshot, AtMostOneEntryPerPlayerSlot) {
    // One entry more than there are player ids. The decoder must accept the 6168 bytes but keep
    // only the first 256 entries, since another would land beyond the table.
    ByteVec b = snapshot_24_bytes(257);
    PacketPlayerSnapshot s;
    ASSERT_TRUE(decode_fresh(packet_decode_PlayerSnapshot, b.data(), b.size(), &s));
    EXPECT_EQ(s.count, 256);
    EXPECT_EQ(s.entries[255].player_id, 255);
    EXPECT_EQ(s.entries[255].x, 255.0f);
}

TEST(PacketSnapshot, EncoderRefusesForms_TheReaderWouldMisread) {
    // Large enough for each snapshot below, so a result of -1 comes from the form and not from
    // lack of room.
    uint8_t out[8000];
    // 24 entries of 25 bytes are 600 bytes, which read back as 25 entries of 24.
    EXPECT_EQ(packet_encode_PlayerSnapshot(snapshot_25(24), out, sizeof out), -1);
    // 23 * 25 = 575 is no multiple of 24, so this one reads back unambiguously and is allowed.
    EXPECT_EQ(packet_encode_PlayerSnapshot(snapshot_25(23), out, sizeof out), 575);
    PacketPlayerSnapshot bad = snapshot_24(2);
    bad.entry_size = 26;
    EXPECT_EQ(packet_encode_PlayerSnapshot(bad, out, sizeof out), -1);
    bad = snapshot_24(2);
    // The record has no entry 257, so the encoder must refuse before it reads the entries.
    bad.count = 257;
    EXPECT_EQ(packet_encode_PlayerSnapshot(bad, out, sizeof out), -1);
}

TEST(PacketStateDataBlocks, ModeBlockMustBeWhole) {
    struct Case {
        const char* label;
        ByteVec bytes;
        size_t required;
    } cases[] = {
        {"capture the flag", ctf_state_bytes(), 83},
        {"territory control", tc_state_bytes(), 240},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ASSERT_EQ(c.bytes.size(), c.required);
        // 31 is the first length at which the mode byte at index 30 can be read. From there on the
        // full length is required, and even one missing byte at the end means refusal.
        for (size_t len = 31; len < c.required; len++) {
            auto copy = exact_copy(c.bytes.data(), len);
            EXPECT_EQ(packet_required_length(PACKET_STATE_DATA, copy.get(), len), c.required);
            PacketStateData s;
            EXPECT_FALSE(packet_decode_StateData(copy.get(), len, &s)) << len;
        }
    }
}

TEST(PacketStateDataBlocks, TerritoryCountIsCutToTheSixteenEntries) {
    ByteVec b = tc_state_bytes();
    // Index 31 is the territory count, right behind the mode byte. The count is cut to 16 and the
    // payload still accepted, with the last entry intact.
    b[31] = 200;
    PacketStateData s;
    ASSERT_TRUE(decode_fresh(packet_decode_StateData, b.data(), b.size(), &s));
    EXPECT_EQ(s.tc.count, 16);
    EXPECT_EQ(s.tc.territory[15].x, 15 * 32.0f);
}

TEST(PacketStateDataBlocks, IntelSlotReadings) {
    PacketStateData s;
    ByteVec b = ctf_state_bytes();
    ASSERT_TRUE(decode_fresh(packet_decode_StateData, b.data(), b.size(), &s));
    float x, y, z;
    // Nothing in the slot itself tells its two forms apart, so the caller must already know
    // whether to ask for the position or the carrier.
    packet_intel_position(s.ctf.intel[0], &x, &y, &z);
    EXPECT_EQ(x, 10.5f);
    EXPECT_EQ(y, 20.25f);
    EXPECT_EQ(z, 30.0f);
    EXPECT_EQ(packet_intel_carrier(s.ctf.intel[1]), 33);
}

// Here the required length depends on the bytes already present. An extension list needs 1 + 2 *
// count, so 255 pairs need 511 and 510 are refused. A map start needs 4 bytes, but 8 as soon as
// anything follows the size. A state header too short to show its mode asks for 31.
TEST(PacketLengths, ContentDependentRequirements) {
    struct Case {
        const char* label;
        uint8_t id;
        ByteVec bytes;
        size_t required;
        bool accepted;
    } cases[] = {
        {"extension list announcing 2 pairs in 4 bytes", PACKET_EXTENSION_LIST, ByteVec({2, 0, 1, 0xC0}), 5,
         false},
        {"extension list with count 0", PACKET_EXTENSION_LIST, ByteVec({0}), 1, true},
        {"extension list with 255 pairs missing one byte", PACKET_EXTENSION_LIST,
         Bytes().u8(255).fill(509, 1), 511, false},
        {"map start with a cut crc", PACKET_MAP_START, ByteVec({1, 0, 0, 0, 9, 9}), 8, false},
        {"map start of exactly 4", PACKET_MAP_START, ByteVec({1, 0, 0, 0}), 4, true},
        {"state data header cut", PACKET_STATE_DATA, ByteVec(20, 0), 31, false},
        {"state data of unknown mode", PACKET_STATE_DATA, Bytes().zeros(30).u8(9), 31, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        auto copy = exact_copy(c.bytes.data(), c.bytes.size());
        EXPECT_EQ(packet_required_length(c.id, copy.get(), c.bytes.size()), c.required);
        std::string got;
        // packet_name() gives the received record of the id, the one that the required length
        // applies to.
        EXPECT_EQ(codec_for(packet_name(c.id)).decode(copy.get(), c.bytes.size(), &got), c.accepted) << got;
    }
}

TEST(PacketIdTable, KnownIdsNamesAndHandlers) {
    std::set<int> known, received;
    for (int id = 0; id <= 34; id++)
        known.insert(id);
    known.insert(60);
    known.insert(64);
    // Of the known ids, 29, 32 and 34 stay out of this set. Adding an id to the table means
    // extending these lists as well.
    for (int id = 0; id <= 28; id++)
        received.insert(id);
    for (int id : {30, 31, 33, 60, 64})
        received.insert(id);
    for (int id = 0; id < 256; id++) {
        SCOPED_TRACE(id);
        const PacketIdInfo& info = packet_info(uint8_t(id));
        EXPECT_EQ(info.known, known.count(id) == 1);
        EXPECT_EQ(packet_known(uint8_t(id)), info.known);
        EXPECT_EQ(info.received, received.count(id) == 1);
        ASSERT_NE(info.name, nullptr);
        EXPECT_STREQ(packet_name(uint8_t(id)), info.name);
        EXPECT_EQ(packet_min_length(uint8_t(id)), info.min_length);
        // An unknown id still has a usable name and a length of 0, so callers can log it without a
        // null check.
        if (!info.known) {
            EXPECT_STREQ(info.name, "unknown");
            EXPECT_EQ(info.min_length, 0);
        }
    }
    EXPECT_STREQ(packet_name(5), "PacketHealth");
    EXPECT_STREQ(packet_info(5).sent_name, "PacketHitReport");
    EXPECT_STREQ(packet_name(31), "PacketEchoRequest");
    EXPECT_STREQ(packet_info(31).sent_name, "PacketMapCacheHit");
    EXPECT_STREQ(packet_name(60), "PacketExtensionList");
    EXPECT_STREQ(packet_name(64), "PacketPlayerStats");
    // Every id's name is the record its codec decodes.
    for (int id = 0; id < 256; id++) {
        const PacketIdInfo& info = packet_info(uint8_t(id));
        if (!info.known) continue;
        // Ties the id table to the codecs: a renamed record, a moved id or a changed minimum
        // length has to be made in both places.
        const Codec& k = codec_for(info.name);
        EXPECT_EQ(k.id, id) << info.name;
        EXPECT_EQ(k.layout_length, info.min_length) << info.name;
        EXPECT_EQ(k.fixed, info.fixed) << info.name;
    }
}

TEST(PacketShortWarning, NamesIdAndLength) {
    // Must exist before the warning is issued, because it collects the log output that the checks
    // below read.
    LogCapture capture(LOG_INFO);
    packet_warn_short(PACKET_BLOCK_EDIT, 5);
    const std::string line = capture.text();
    EXPECT_NE(line.find("WARN"), std::string::npos) << line;
    EXPECT_NE(line.find("Packet id 13 too short, length: 5"), std::string::npos) << line;
}

TEST(PacketClientIdentity, ClientInfoNamesOurSystemAndBuild) {
    PacketClientInfo info;
    // The record starts out dirty, so each field checked below must have been set by the call, and
    // the text must have been given its NUL.
    memset(&info, 0xA5, sizeof info);
    packet_client_info_make(&info);
    EXPECT_EQ(info.identifier, 0x43);
    // The project's version.
    EXPECT_EQ(info.version_major, CF_VERSION_MAJOR);
    EXPECT_EQ(info.version_minor, CF_VERSION_MINOR);
    EXPECT_EQ(info.version_revision, CF_VERSION_PATCH);
    std::string system = text(info.system, sizeof info.system);
    // 26 characters of text plus the two quotes. The opening quote shifts everything by one: the
    // fixed part fills indices 0 to 19, the build id 20 to 26, and the closing quote is at 27.
    ASSERT_EQ(system.size(), 28u) << system; // quoted by text()
    EXPECT_EQ(system.substr(0, 20), "\"Cobblefort (Linux) ");
    EXPECT_EQ(system.back(), '"');
    for (int i = 20; i < 27; i++)
        EXPECT_TRUE(isxdigit(static_cast<unsigned char>(system[i]))) << system;
    EXPECT_EQ(system.substr(20, 7), std::string(CF_BUILD_ID).substr(0, 7));

    uint8_t out[128];
    int n = packet_encode_ClientInfo(info, out, sizeof out);
    // Four bytes of identifier and version, then the bare text. Its NUL is not sent.
    ASSERT_EQ(n, 4 + 26);
    // Written as literal digits for identifier 43 and version 0.1.5, so a change of version has to
    // be made here too.
    EXPECT_EQ(hex(out, 4), "43000105");
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out + 4), 26), system.substr(1, 26));
}

TEST(PacketClientIdentity, ExtensionListReply) {
    PacketExtensionList list;
    memset(&list, 0xA5, sizeof list);
    packet_extension_list_make(&list);
    uint8_t out[16];
    int n = packet_encode_ExtensionList(list, out, sizeof out);
    ASSERT_EQ(n, 9);
    // A count of 4 and then four pairs of id and version, 1 + 4 * 2 = 9 bytes. The pairs are 00,
    // C0, C1 and C2, each at version 1, and their order counts.
    EXPECT_EQ(hex(out, 9), "040001c001c101c201");
}

// Random payloads of every length for every id: each decoder either refuses or yields a record whose
// texts are terminated and which survives encoding and decoding again. The payload sits in a heap block
// of exactly its size, so any read past it is an ASan report.
TEST(PacketFuzz, EveryIdEveryLengthStaysInBounds) {
    // A fixed seed gives the same payloads on every run, so a failure can be repeated. Adding a
    // codec or changing a fuzz length shifts the random bytes of everything that follows.
    std::mt19937 rng(20240611);
    // A list for each id, because two records can share one. The pointers refer to the static
    // table and stay valid.
    std::vector<const Codec*> by_id[256];
    for (const Codec& k : codecs())
        by_id[k.id].push_back(&k);
    for (int id = 0; id < 256; id++) {
        size_t layout = 32; // unknown ids: only the length queries run
        for (const Codec* k : by_id[id])
            layout = std::max(layout, k->fuzz_length);
        // Goes to twice the largest useful length, so that overlong payloads are tried as well as
        // short ones. Unknown ids run from 0 to 64.
        for (size_t len = 0; len <= 2 * layout; len++) {
            for (int trial = 0; trial < 3; trial++) {
                std::unique_ptr<uint8_t[]> buf(new uint8_t[len]);
                // Small values hit modes 0 and 1, small counts and early NULs; the rest is any byte.
                for (size_t i = 0; i < len; i++)
                    buf[i] = uint8_t(trial == 0 ? rng() % 3 : rng());
                size_t required = packet_required_length(uint8_t(id), buf.get(), len);
                // The bytes can only raise the requirement above the table's minimum. Code that
                // checks the minimum first depends on this.
                EXPECT_GE(required, packet_min_length(uint8_t(id)));
                for (const Codec* k : by_id[id]) {
                    SCOPED_TRACE(std::string(k->record) + " length " + std::to_string(len));
                    std::string got;
                    bool ok = k->decode(buf.get(), len, &got);
                    // The same two rules as in EveryShorterLengthIsRejected: the codec's own
                    // minimum applies to each record, the content-dependent length only to the
                    // received one. A longer payload may still be refused, for example a snapshot
                    // of 30 bytes.
                    bool short_form = len < k->layout_length ||
                                      (strcmp(packet_name(uint8_t(id)), k->record) == 0 && len < required);
                    if (short_form) {
                        EXPECT_FALSE(ok) << got;
                    }
                    // Called whether or not decode accepted the payload, as it decodes again
                    // itself and returns quietly on refusal.
                    k->reencode(buf.get(), len);
                }
            }
        }
    }
}
