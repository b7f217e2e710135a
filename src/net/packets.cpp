/*
 * Translates message payloads, without the id byte, into structs and back, and holds a constant
 * table describing what is known about each of the 256 message ids. A decoder wraps the input in a
 * ByteReader, takes the fields in wire order and returns whether the bytes sufficed; an encoder
 * mirrors that order through a ByteWriter and returns the byte count or -1. Both helpers remember
 * their first failure, so a long run of fields needs one check at the end. A change of layout has
 * to be made in the decoder, the encoder and the table's minimum length together. No call leaves
 * state behind, so calls may come in any order.
 */
#include "net/packets.h"

#include "base/log.h"

#include <bit>
#include <climits>
#include <cstdio>
#include <cstring>

namespace {

// Reads little-endian fields from a payload. A read past the end yields zeros and marks the reader
// failed, so a decoder that forgot a length check still cannot leave the buffer.
struct ByteReader {
    // Borrowed pointer into the caller's payload. It may be null when `remaining` is 0, so it must
    // not be dereferenced before the length check.
    const uint8_t* cursor;
    size_t remaining;
    // Goes from true to false once and is never set back, which is why decoders can test it after
    // the last read instead of after each one.
    bool ok = true;

    uint8_t u8() {
        if (remaining < 1) return fail();
        remaining--;
        return *cursor++;
    }
    int8_t i8() { return static_cast<int8_t>(u8()); }
    // All or nothing: with three bytes left the result is 0 and those three bytes are given up
    // too, because fail() empties the reader.
    uint32_t u32() {
        if (remaining < 4) return fail();
        // The bytes 01 02 03 04 give 0x04030201 on any host. Each byte is widened to uint32_t
        // before its shift; shifted as a plain int, a top byte of 0x80 or more would reach the
        // sign bit.
        uint32_t v = uint32_t(cursor[0]) | uint32_t(cursor[1]) << 8 | uint32_t(cursor[2]) << 16 |
                     uint32_t(cursor[3]) << 24;
        cursor += 4;
        remaining -= 4;
        return v;
    }
    int32_t i32() { return static_cast<int32_t>(u32()); }
    // Reinterprets the 32 bits without converting them: 00 00 80 3F on the wire is 1.0. NaN and
    // infinity pass through unchanged, so range checks are up to whoever uses the value.
    float f32() { return std::bit_cast<float>(u32()); }
    // Colours travel blue first. Reading them in red, green, blue order would swap the outer two
    // channels.
    PacketColor color() {
        PacketColor c;
        c.blue = u8();
        c.green = u8();
        c.red = u8();
        return c;
    }
    void bytes(uint8_t* dst, size_t n) {
        if (remaining < n) {
            // The destination is cleared even on failure, so a short payload never leaves old or
            // uninitialised bytes in the output struct.
            memset(dst, 0, n);
            fail();
            return;
        }
        memcpy(dst, cursor, n);
        cursor += n;
        remaining -= n;
    }
    void skip(size_t n) {
        if (remaining < n) {
            fail();
            return;
        }
        cursor += n;
        remaining -= n;
    }
    // A text of at most `field` bytes on the wire, ending at its NUL, at the end of the field or at the
    // end of the payload, whichever comes first; at most `keep` characters of it are stored, always
    // terminated. The whole field (or what is left of the payload) is consumed.
    void text(char* dst, size_t keep, size_t field) {
        // `dst` must have room for keep + 1 characters because of the terminator. A field shorter
        // than announced is accepted: text() never marks the reader failed, so callers that need
        // the fixed part check `ok` separately.
        size_t avail = remaining < field ? remaining : field;
        size_t n = 0;
        while (n < avail && cursor[n] != 0)
            n++;
        // The search for the NUL covers the whole field, the copy does not: 40 characters with a
        // `keep` of 16 store 16 and a terminator.
        size_t stored = n < keep ? n : keep;
        // With nothing to store the copy is skipped, since `cursor` can be null for an empty
        // payload.
        if (stored > 0) memcpy(dst, cursor, stored);
        dst[stored] = 0;
        // Advances by the field's size and not by the text's length. A four-letter text in a
        // ten-byte field still moves ten bytes, so the next field is read from its proper offset.
        cursor += avail;
        remaining -= avail;
    }
    // Emptying `remaining` makes each later field read fail as well, so a small field cannot
    // succeed after a larger one was cut short. The zero it returns serves as the result of both
    // u8() and u32().
    uint8_t fail() {
        ok = false;
        remaining = 0;
        return 0;
    }
};

// Writes little-endian fields into a bounded buffer. A write that does not fit marks the writer failed
// and writes nothing more; the encoder then reports -1.
struct ByteWriter {
    uint8_t* cursor;
    size_t remaining;
    // Bytes stored so far; it becomes the encoder's return value, so it has to move together with
    // `cursor` and `remaining` in advance().
    size_t written = 0;
    bool ok = true;

    // Every write asks here first. Failure is permanent: if a four-byte field does not fit in
    // three remaining bytes, a later one-byte field is refused too, so the output never has a hole
    // in the middle.
    bool room(size_t n) {
        if (!ok || remaining < n) {
            ok = false;
            return false;
        }
        return true;
    }
    // Checks nothing itself; call it only after room(n) has returned true, or `remaining` wraps
    // around.
    void advance(size_t n) {
        cursor += n;
        remaining -= n;
        written += n;
    }
    void u8(uint8_t v) {
        if (!room(1)) return;
        cursor[0] = v;
        advance(1);
    }
    void i8(int8_t v) { u8(static_cast<uint8_t>(v)); }
    // Writes the lowest byte first, the exact reverse of ByteReader::u32(). The shifts make the
    // result independent of the host's byte order.
    void u32(uint32_t v) {
        if (!room(4)) return;
        cursor[0] = uint8_t(v);
        cursor[1] = uint8_t(v >> 8);
        cursor[2] = uint8_t(v >> 16);
        cursor[3] = uint8_t(v >> 24);
        advance(4);
    }
    void i32(int32_t v) { u32(static_cast<uint32_t>(v)); }
    void f32(float v) { u32(std::bit_cast<uint32_t>(v)); }
    void color(const PacketColor& c) {
        u8(c.blue);
        u8(c.green);
        u8(c.red);
    }
    void bytes(const uint8_t* src, size_t n) {
        // An empty write returns before the buffer or `src` is touched, so a null `src` with
        // length 0 is fine and does not count as a failure.
        if (n == 0 || !room(n)) return;
        memcpy(cursor, src, n);
        advance(n);
    }
    // The text up to its NUL, at most max_chars of it, then a NUL when `terminate` is set.
    void text(const char* s, size_t max_chars, bool terminate) {
        // strnlen stops at max_chars, so a char array filled to that limit without a NUL is not
        // read beyond it.
        size_t n = strnlen(s, max_chars);
        bytes(reinterpret_cast<const uint8_t*>(s), n);
        if (terminate) u8(0);
    }
    // A fixed field of `field` bytes: the text, then zeros to the field's end.
    void text_field(const char* s, size_t field) {
        // A text that fills the field gets no terminator: in a ten-byte field, four letters are
        // followed by six zeros, ten letters by none. The receiver must rely on the field's size.
        size_t n = strnlen(s, field);
        bytes(reinterpret_cast<const uint8_t*>(s), n);
        for (size_t i = n; i < field; i++)
            u8(0);
    }
    // Zero is a valid result, meaning an empty payload; only -1 is failure. After a failure the
    // buffer can hold the fields that did fit, so its contents must not be sent.
    int result() const { return ok && written <= size_t(INT_MAX) ? int(written) : -1; }
};

ByteReader reader(const uint8_t* data, size_t length) {
    // A null pointer is only ever paired with length 0 by well-behaved callers; treat it as empty anyway.
    return ByteReader{data, data ? length : 0};
}

// A null buffer counts as capacity 0, so the first non-empty field fails and the encoder returns
// -1 instead of writing through the pointer.
ByteWriter writer(uint8_t* out, size_t capacity) {
    return ByteWriter{out, out ? capacity : 0};
}

// ---- The id table ------------------------------------------------------------------------------

struct IdTable {
    PacketIdInfo entries[256];
};

// The row for ids nobody has described. Its name is a real string, so packet_name() can be printed
// for any id without a null check.
constexpr PacketIdInfo unknown_id = {false, false, false, 0, "unknown", nullptr, 0};

// Fills every row with the unknown entry first, then overwrites the described ones. The lengths
// leave out the id byte: three floats are 12. For a payload of varying size, the length is the
// part that must be present, such as the 11 bytes before the name in PacketPlayerInfo.
constexpr IdTable make_id_table() {
    IdTable t{};
    for (PacketIdInfo& e : t.entries)
        e = unknown_id;
    // `name` and `min` describe what is received. The last two arguments are for ids that mean
    // something else when sent: the id of PacketHealth (10 bytes in) carries PacketHitReport (2
    // bytes) out. Setting an id twice silently keeps the later row.
    auto set = [&](int id, bool received, bool fixed, uint16_t min, const char* name,
                   const char* sent_name = nullptr, uint16_t sent_length = 0) {
        t.entries[id] = PacketIdInfo{true, received, fixed, min, name, sent_name, sent_length};
    };
    set(PACKET_LOCAL_POSITION, true, true, 12, "PacketLocalPosition");
    set(PACKET_LOCAL_ORIENTATION, true, true, 12, "PacketLocalOrientation");
    set(PACKET_PLAYER_SNAPSHOT, true, false, 24, "PacketPlayerSnapshot");
    set(PACKET_KEY_STATE, true, true, 2, "PacketKeyState");
    set(PACKET_FIRE_STATE, true, true, 2, "PacketFireState");
    set(PACKET_HEALTH, true, true, 10, "PacketHealth", "PacketHitReport", 2);
    set(PACKET_GRENADE_THROW, true, true, 29, "PacketGrenadeThrow");
    set(PACKET_HELD_TOOL, true, true, 2, "PacketHeldTool");
    set(PACKET_BLOCK_COLOR, true, true, 4, "PacketBlockColor");
    set(PACKET_PLAYER_INFO, true, false, 11, "PacketPlayerInfo");
    set(PACKET_SHORT_PLAYER_DATA, true, true, 0, "PacketShortPlayerData");
    set(PACKET_OBJECT_POSITION, true, true, 14, "PacketObjectPosition");
    set(PACKET_PLAYER_SPAWN, true, false, 15, "PacketPlayerSpawn");
    set(PACKET_BLOCK_EDIT, true, true, 14, "PacketBlockEdit");
    set(PACKET_BUILD_LINE, true, true, 25, "PacketBuildLine");
    set(PACKET_STATE_DATA, true, false, 31, "PacketStateData");
    set(PACKET_PLAYER_KILLED, true, true, 4, "PacketPlayerKilled");
    set(PACKET_CHAT, true, false, 2, "PacketChat");
    set(PACKET_MAP_START, true, false, 4, "PacketMapStart");
    set(PACKET_MAP_CHUNK, true, false, 0, "PacketMapChunk");
    set(PACKET_PLAYER_GONE, true, true, 1, "PacketPlayerGone");
    set(PACKET_TERRITORY_TAKEN, true, true, 3, "PacketTerritoryTaken");
    set(PACKET_CAPTURE_PROGRESS, true, true, 7, "PacketCaptureProgress");
    set(PACKET_INTEL_SCORED, true, true, 2, "PacketIntelScored");
    set(PACKET_INTEL_TAKEN, true, true, 1, "PacketIntelTaken");
    set(PACKET_INTEL_DROPPED, true, true, 13, "PacketIntelDropped");
    set(PACKET_REFILL, true, true, 0, "PacketRefill");
    set(PACKET_FOG_TINT, true, true, 4, "PacketFogTint");
    set(PACKET_AMMO_RELOAD, true, true, 3, "PacketAmmoReload");
    set(PACKET_TEAM_CHANGE, false, true, 2, "PacketTeamChange");
    set(PACKET_CHANGE_WEAPON, true, true, 2, "PacketChangeWeapon");
    set(PACKET_ECHO_REQUEST, true, false, 0, "PacketEchoRequest", "PacketMapCacheHit", 1);
    set(PACKET_ECHO_REPLY, false, false, 0, "PacketEchoReply");
    set(PACKET_CLIENT_INFO_REQUEST, true, true, 0, "PacketClientInfoRequest");
    set(PACKET_CLIENT_INFO, false, false, 4, "PacketClientInfo");
    set(PACKET_EXTENSION_LIST, true, false, 1, "PacketExtensionList");
    set(PACKET_PLAYER_STATS, true, true, 11, "PacketPlayerStats");
    return t;
}

// Being constexpr, the table is built by the compiler. It is ready before any static initialiser
// runs, and an id outside 0..255 in make_id_table() stops the build instead of writing past the
// array.
constexpr IdTable id_table = make_id_table();

constexpr const char* operating_system_name() {
#if defined(__linux__)
    return "Linux";
#elif defined(_WIN32)
    return "Windows";
#elif defined(__APPLE__)
    return "macOS";
#elif defined(__FreeBSD__)
    return "FreeBSD";
#else
    return "Unknown";
#endif
}

#ifndef CF_BUILD_ID
// Used when the build defines no id. It has to stay seven hex digits, the form build_id()
// promises.
#define CF_BUILD_ID "0000000"
#endif

// Seven hex digits whatever the build system handed us (a longer hash is cut, anything else zeroed).
void build_id(char out[8]) {
    const char* id = CF_BUILD_ID;
    // Requires seven readable characters before the loop and the copy touch them. A four-character
    // id fails here and ends up as seven zeros.
    bool hex = strnlen(id, 7) == 7;
    // `hex` is part of the loop condition, so the first bad character ends the search and keeps
    // the verdict; without that, a good seventh digit would overwrite an earlier failure.
    for (int i = 0; hex && i < 7; i++) {
        char c = id[i];
        hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    }
    // Copies exactly seven bytes from either source: a 40-digit hash keeps its first seven digits,
    // while "abc12-d" is replaced as a whole.
    memcpy(out, hex ? id : "0000000", 7);
    out[7] = 0;
}

} // namespace

const PacketIdInfo& packet_info(uint8_t id) {
    // No range check is needed because a uint8_t cannot exceed the 256 entries. The reference
    // points into the constant table and stays valid for the whole run.
    return id_table.entries[id];
}
const char* packet_name(uint8_t id) {
    return id_table.entries[id].name;
}
bool packet_known(uint8_t id) {
    return id_table.entries[id].known;
}
// Returns 0 both for unknown ids and for known ids whose payload may be empty; packet_known()
// tells the two apart.
size_t packet_min_length(uint8_t id) {
    return id_table.entries[id].min_length;
}

// The length this particular message needs, which can depend on its contents. The result may
// exceed `length`, and the comparison is left to the caller. The cases follow the decoders' own
// checks, so a change in one belongs in the other.
size_t packet_required_length(uint8_t id, const uint8_t* data, size_t length) {
    size_t min = packet_min_length(id);
    if (!data) return min;
    switch (id) {
    case PACKET_STATE_DATA:
        // Guards the read of data[30]. The mode byte sits there after one id byte, three colours
        // of three bytes and two names of ten: 1 + 9 + 20 = 30.
        if (length < PACKET_STATE_HEADER_LENGTH) return min;
        if (data[30] == 0) return PACKET_STATE_HEADER_LENGTH + PACKET_CTF_BLOCK_LENGTH;
        if (data[30] == 1) return PACKET_STATE_HEADER_LENGTH + PACKET_TC_BLOCK_LENGTH;
        // Other modes have no block after the header, and packet_decode_StateData() likewise
        // accepts them with the header alone.
        return min;
    case PACKET_EXTENSION_LIST:
        // One count byte, then two bytes for each extension: a count of 3 needs 7 bytes. An empty
        // message is measured against the table's minimum because there is no count to read.
        return length < 1 ? min : 1 + 2 * size_t(data[0]);
    // A length of 4 is complete. Lengths 5 to 7 ask for 8 and so come out as too short, while 8 or
    // more is enough because the name after the CRC may be empty.
    case PACKET_MAP_START:
        // Anything beyond the size announces the CRC, which then has to be there whole.
        return length > 4 ? 8 : min;
    default:
        return min;
    }
}

void packet_warn_short(uint8_t id, size_t length) {
    // The length is capped before it becomes an int, since a huge size_t would otherwise be logged
    // as a negative or meaningless number.
    log_warn("Packet id %i too short, length: %i", int(id), int(length > size_t(INT_MAX) ? INT_MAX : length));
}

// ---- Fixed layouts -----------------------------------------------------------------------------

bool packet_decode_LocalPosition(const uint8_t* data, size_t length, PacketLocalPosition* out) {
    // The pattern of the fixed decoders: fields are stored as they are read, so `out` is modified
    // even when the result is false. Seven bytes would give a real x, zero for y and z, and false.
    // Bytes beyond the last field are ignored.
    ByteReader r = reader(data, length);
    out->x = r.f32();
    out->y = r.f32();
    out->z = r.f32();
    return r.ok;
}

// The pattern of the encoders: the count returned, 12 here, covers the payload without the id
// byte, which the caller adds when sending.
int packet_encode_LocalPosition(const PacketLocalPosition& in, uint8_t* out, size_t capacity) {
    ByteWriter w = writer(out, capacity);
    w.f32(in.x);
    w.f32(in.y);
    w.f32(in.z);
    return w.result();
}

bool packet_decode_LocalOrientation(const uint8_t* data, size_t length, PacketLocalOrientation* out) {
    ByteReader r = reader(data, length);
    out->ox = r.f32();
    out->oy = r.f32();
    out->oz = r.f32();
    return r.ok;
}

int packet_encode_LocalOrientation(const PacketLocalOrientation& in, uint8_t* out, size_t capacity) {
    ByteWriter w = writer(out, capacity);
    w.f32(in.ox);
    w.f32(in.oy);
    w.f32(in.oz);
    return w.result();
}

bool packet_decode_PlayerSnapshot(const uint8_t* data, size_t length, PacketPlayerSnapshot* out) {
    ByteReader r = reader(data, length);
    // Takes the reader's view of the length, so a null pointer with a non-zero length counts as
    // empty and is refused below.
    length = r.remaining;
    // The 24-byte form wins when a length fits both (600 bytes are 25 entries of 24).
    size_t size;
    // The message names no entry size, so it is inferred from divisibility: 48 bytes are two
    // entries of 24, 50 bytes are two of 25, and 49 bytes fit neither. The lower bounds keep an
    // empty message from passing as a multiple of both.
    if (length >= 24 && length % 24 == 0)
        size = 24;
    else if (length >= 25 && length % 25 == 0)
        size = 25;
    else
        return false;
    size_t n = length / size;
    // The player table has 256 slots; entries beyond that cannot name a player the 24-byte form
    // could reach, and in the 25-byte form they can only repeat ids already sent.
    if (n > PACKET_MAX_SNAPSHOT_ENTRIES) n = PACKET_MAX_SNAPSHOT_ENTRIES;
    // The form is kept beside the entries, so packet_encode_PlayerSnapshot() can write the same
    // layout again.
    out->entry_size = uint8_t(size);
    out->count = uint16_t(n);
    for (size_t i = 0; i < n; i++) {
        PacketSnapshotEntry& e = out->entries[i];
        // Only the long form carries an id. In the short form the position is the id, so entry 5
        // is player 5 and the sender cannot leave a player out.
        e.player_id = size == 25 ? r.u8() : uint8_t(i);
        e.x = r.f32();
        e.y = r.f32();
        e.z = r.f32();
        e.ox = r.f32();
        e.oy = r.f32();
        e.oz = r.f32();
    }
    return r.ok;
}

int packet_encode_PlayerSnapshot(const PacketPlayerSnapshot& in, uint8_t* out, size_t capacity) {
    // Checked before the loop because `count` indexes the entries array; a larger value would read
    // past its end.
    if (in.count > PACKET_MAX_SNAPSHOT_ENTRIES) return -1;
    if (in.entry_size != 24 && in.entry_size != 25) return -1;
    // 25-byte entries in a multiple of 24 would be read back as the other form.
    if (in.entry_size == 25 && in.count % 24 == 0) return -1;
    ByteWriter w = writer(out, capacity);
    // Asks for the whole message at once, so a buffer that is too small is refused before the
    // first entry is written.
    if (!w.room(size_t(in.count) * in.entry_size)) return -1;
    for (size_t i = 0; i < in.count; i++) {
        const PacketSnapshotEntry& e = in.entries[i];
        // In the short form player_id is dropped, so the caller has to place each player at the
        // index equal to their id or the receiver will assign the positions to others.
        if (in.entry_size == 25) w.u8(e.player_id);
        w.f32(e.x);
        w.f32(e.y);
        w.f32(e.z);
        w.f32(e.ox);
        w.f32(e.oy);
        w.f32(e.oz);
    }
    return w.result();
}

bool packet_decode_KeyState(const uint8_t* data, size_t length, PacketKeyState* out) {
    ByteReader r = reader(data, length);
    out->player_id = r.u8();
    out->key_bits = r.u8();
    return r.ok;
}

int packet_encode_KeyState(const PacketKeyState& in, uint8_t* out, size_t capacity) {
    ByteWriter w = writer(out, capacity);
    w.u8(in.player_id);
    w.u8(in.key_bits);
    return w.result();
}

bool packet_decode_FireState(const uint8_t* data, size_t length, PacketFireState* out) {
    ByteReader r = reader(data, length);
    out->player_id = r.u8();
    out->fire_bits = r.u8();
    return r.ok;
}

int packet_encode_FireState(const PacketFireState& in, uint8_t* out, size_t capacity) {
    ByteWriter w = writer(out, capacity);
    w.u8(in.player_id);
    w.u8(in.fire_bits);
    return w.result();
}

// The receiving meaning of this id. What the client sends under the same id is the two-byte
// PacketHitReport, so the direction decides which decoder or encoder applies.
bool packet_decode_Health(const uint8_t* data, size_t length, PacketHealth* out) {
    ByteReader r = reader(data, length);
    out->health = r.u8();
    out->damage_type = r.u8();
    out->source_x = r.f32();
    out->source_y = r.f32();
    return r.ok;
}

int packet_encode_Health(const PacketHealth& in, uint8_t* out, size_t capacity) {
    ByteWriter w = writer(out, capacity);
    w.u8(in.health);
    w.u8(in.damage_type);
    w.f32(in.source_x);
    w.f32(in.source_y);
    return w.result();
}

// Shares its id with PacketHealth but not its layout. Because PacketHealth is longer, its payload
// would also decode here without an error, giving health as the player id.
bool packet_decode_HitReport(const uint8_t* data, size_t length, PacketHitReport* out) {
    ByteReader r = reader(data, length);
    out->player_id = r.u8();
    out->hit_type = r.u8();
    return r.ok;
}

int packet_encode_HitReport(const PacketHitReport& in, uint8_t* out, size_t capacity) {
    ByteWriter w = writer(out, capacity);
    w.u8(in.player_id);
    w.u8(in.hit_type);
    return w.result();
}

bool packet_decode_GrenadeThrow(const uint8_t* data, size_t length, PacketGrenadeThrow* out) {
    ByteReader r = reader(data, length);
    out->player_id = r.u8();
    out->fuse = r.f32();
    out->x = r.f32();
    out->y = r.f32();
    out->z = r.f32();
    out->vx = r.f32();
    out->vy = r.f32();
    out->vz = r.f32();
    return r.ok;
}

int packet_encode_GrenadeThrow(const PacketGrenadeThrow& in, uint8_t* out, size_t capacity) {
    ByteWriter w = writer(out, capacity);
    w.u8(in.player_id);
    w.f32(in.fuse);
    w.f32(in.x);
    w.f32(in.y);
    w.f32(in.z);
    w.f32(in.vx);
    w.f32(in.vy);
    w.f32(in.vz);
    return w.result();
}

bool packet_decode_HeldTool(const uint8_t* data, size_t length, PacketHeldTool* out) {
    ByteReader r = reader(data, length);
    out->player_id = r.u8();
    out->tool = r.u8();
    return r.ok;
}

int packet_encode_HeldTool(const PacketHeldTool& in, uint8_t* out, size_t capacity) {
    ByteWriter w = writer(out, capacity);
    w.u8(in.player_id);
    w.u8(in.tool);
    return w.result();
}

bool packet_decode_BlockColor(const uint8_t* data, size_t length, PacketBlockColor* out) {
    ByteReader r = reader(data, length);
    out->player_id = r.u8();
    // The wire order is blue, green, red: a red of 10, green of 20 and blue of 30 arrive as 30,
    // 20, 10.
    out->color = r.color();
    return r.ok;
}

int packet_encode_BlockColor(const PacketBlockColor& in, uint8_t* out, size_t capacity) {
    ByteWriter w = writer(out, capacity);
    w.u8(in.player_id);
    w.color(in.color);
    return w.result();
}

bool packet_decode_PlayerInfo(const uint8_t* data, size_t length, PacketPlayerInfo* out) {
    ByteReader r = reader(data, length);
    out->player_id = r.u8();
    out->team = r.u8();
    out->weapon = r.u8();
    out->held_tool = r.u8();
    out->score = r.i32();
    out->color = r.color();
    // Checked before the name because text() accepts an empty rest. The fixed part is 4 + 4 + 3 =
    // 11 bytes, and with fewer the name in `out` is left as it was.
    if (!r.ok) return false;
    // The name runs to its NUL or to the end of the message. Sending no name at all is valid and
    // gives an empty string.
    r.text(out->name, PACKET_NAME_CHARS, r.remaining);
    return true;
}

int packet_encode_PlayerInfo(const PacketPlayerInfo& in, uint8_t* out, size_t capacity) {
    ByteWriter w = writer(out, capacity);
    w.u8(in.player_id);
    w.u8(in.team);
    w.u8(in.weapon);
    w.u8(in.held_tool);
    w.i32(in.score);
    w.color(in.color);
    // A longer name is cut at PACKET_NAME_CHARS and the NUL comes on top, so the largest payload
    // is 11 + PACKET_NAME_CHARS + 1 bytes.
    w.text(in.name, PACKET_NAME_CHARS, true);
    return w.result();
}

// The message has no fields, so any length is accepted and `out` is not touched.
bool packet_decode_ShortPlayerData(const uint8_t*, size_t, PacketShortPlayerData*) {
    return true;
}

// Success with an empty payload, even for a null buffer; a caller must not take this 0 for a
// failure.
int packet_encode_ShortPlayerData(const PacketShortPlayerData&, uint8_t*, size_t) {
    return 0;
}

bool packet_decode_ObjectPosition(const uint8_t* data, size_t length, PacketObjectPosition* out) {
    ByteReader r = reader(data, length);
    out->object_id = r.u8();
    out->team = r.u8();
    out->x = r.f32();
    out->y = r.f32();
    out->z = r.f32();
    return r.ok;
}

int packet_encode_ObjectPosition(const PacketObjectPosition& in, uint8_t* out, size_t capacity) {
    ByteWriter w = writer(out, capacity);
    w.u8(in.object_id);
    w.u8(in.team);
    w.f32(in.x);
    w.f32(in.y);
    w.f32(in.z);
    return w.result();
}

bool packet_decode_PlayerSpawn(const uint8_t* data, size_t length, PacketPlayerSpawn* out) {
    ByteReader r = reader(data, length);
    out->player_id = r.u8();
    out->weapon = r.u8();
    // Signed here, so the byte 0xFF becomes -1. PacketPlayerInfo reads its team byte unsigned,
    // where the same byte is 255.
    out->team = r.i8();
    out->x = r.f32();
    out->y = r.f32();
    out->z = r.f32();
    if (!r.ok) return false;
    r.text(out->name, PACKET_NAME_CHARS, r.remaining);
    return true;
}

int packet_encode_PlayerSpawn(const PacketPlayerSpawn& in, uint8_t* out, size_t capacity) {
    ByteWriter w = writer(out, capacity);
    w.u8(in.player_id);
    w.u8(in.weapon);
    w.i8(in.team);
    w.f32(in.x);
    w.f32(in.y);
    w.f32(in.z);
    w.text(in.name, PACKET_NAME_CHARS, true);
    return w.result();
}

bool packet_decode_BlockEdit(const uint8_t* data, size_t length, PacketBlockEdit* out) {
    ByteReader r = reader(data, length);
    out->player_id = r.u8();
    out->action = r.u8();
    // The coordinates are signed and passed on as sent. Whether they lie inside the map has to be
    // checked before they index anything.
    out->x = r.i32();
    out->y = r.i32();
    out->z = r.i32();
    return r.ok;
}

int packet_encode_BlockEdit(const PacketBlockEdit& in, uint8_t* out, size_t capacity) {
    ByteWriter w = writer(out, capacity);
    w.u8(in.player_id);
    w.u8(in.action);
    w.i32(in.x);
    w.i32(in.y);
    w.i32(in.z);
    return w.result();
}

bool packet_decode_BuildLine(const uint8_t* data, size_t length, PacketBuildLine* out) {
    ByteReader r = reader(data, length);
    out->player_id = r.u8();
    out->start_x = r.i32();
    out->start_y = r.i32();
    out->start_z = r.i32();
    out->end_x = r.i32();
    out->end_y = r.i32();
    out->end_z = r.i32();
    return r.ok;
}

int packet_encode_BuildLine(const PacketBuildLine& in, uint8_t* out, size_t capacity) {
    ByteWriter w = writer(out, capacity);
    w.u8(in.player_id);
    w.i32(in.start_x);
    w.i32(in.start_y);
    w.i32(in.start_z);
    w.i32(in.end_x);
    w.i32(in.end_y);
    w.i32(in.end_z);
    return w.result();
}

// ---- State data --------------------------------------------------------------------------------

uint8_t packet_intel_carrier(const uint8_t intel[12]) {
    // The twelve bytes hold either a carrier's id in the first byte or a position as three floats.
    // Nothing in them says which, so the caller must know before choosing this or
    // packet_intel_position().
    return intel[0];
}

void packet_intel_position(const uint8_t intel[12], float* x, float* y, float* z) {
    // Twelve bytes are exactly three floats, so the reads cannot run short and `ok` needs no
    // check. On a record that holds a carrier the result is a meaningless position.
    ByteReader r = reader(intel, 12);
    *x = r.f32();
    *y = r.f32();
    *z = r.f32();
}

void packet_intel_set_position(uint8_t intel[12], float x, float y, float z) {
    ByteWriter w = writer(intel, 12);
    w.f32(x);
    w.f32(y);
    w.f32(z);
}

void packet_intel_set_carrier(uint8_t intel[12], uint8_t player_id) {
    // Clears all twelve bytes first, so the remains of an earlier position do not go out behind
    // the carrier's id.
    memset(intel, 0, 12);
    intel[0] = player_id;
}

bool packet_decode_StateData(const uint8_t* data, size_t length, PacketStateData* out) {
    ByteReader r = reader(data, length);
    // Refuses a short header before anything is stored, so in this case `out` keeps its old
    // contents. Failures further down leave the header fields already changed.
    if (r.remaining < PACKET_STATE_HEADER_LENGTH) return false;
    out->player_id = r.u8();
    out->fog_color = r.color();
    out->team_color[0] = r.color();
    out->team_color[1] = r.color();
    // Team names fill their ten bytes and need not end in a NUL.
    r.text(out->team_name[0], PACKET_TEAM_NAME_CHARS, PACKET_TEAM_NAME_CHARS);
    r.text(out->team_name[1], PACKET_TEAM_NAME_CHARS, PACKET_TEAM_NAME_CHARS);
    out->game_mode = r.u8();
    // Both mode blocks are reset whatever the mode is, so a struct used for an earlier message
    // does not keep scores or territories of the previous game.
    out->ctf = PacketCtfState{};
    out->tc = PacketTcState{};
    // A mode other than 0 or 1 reads nothing more and succeeds with both blocks at their defaults.
    if (out->game_mode == 0) {
        if (r.remaining < PACKET_CTF_BLOCK_LENGTH) return false;
        PacketCtfState& c = out->ctf;
        c.score[0] = r.u8();
        c.score[1] = r.u8();
        c.capture_limit = r.u8();
        c.intel_flags = r.u8();
        // Copied raw because the bytes can be an id or a position; packet_intel_carrier() and
        // packet_intel_position() interpret them later.
        r.bytes(c.intel[0], 12);
        r.bytes(c.intel[1], 12);
        for (auto& base : c.base)
            for (float& v : base)
                v = r.f32();
    } else if (out->game_mode == 1) {
        if (r.remaining < PACKET_TC_BLOCK_LENGTH) return false;
        PacketTcState& t = out->tc;
        t.count = r.u8();
        // Handlers index the sixteen entries by a territory number below the count.
        if (t.count > PACKET_TC_TERRITORIES) t.count = PACKET_TC_TERRITORIES;
        // Reads all the entries and not just `count` of them, because the block has a fixed size.
        // Entries at or beyond the count are filled but carry no promise of being meaningful.
        for (PacketTcTerritory& e : t.territory) {
            e.x = r.f32();
            e.y = r.f32();
            e.z = r.f32();
            e.team = r.u8();
        }
    }
    return r.ok;
}

int packet_encode_StateData(const PacketStateData& in, uint8_t* out, size_t capacity) {
    ByteWriter w = writer(out, capacity);
    w.u8(in.player_id);
    w.color(in.fog_color);
    w.color(in.team_color[0]);
    w.color(in.team_color[1]);
    // Fixed fields, unlike the names of players: the mode byte must land at offset 30 however
    // short the team names are.
    w.text_field(in.team_name[0], PACKET_TEAM_NAME_CHARS);
    w.text_field(in.team_name[1], PACKET_TEAM_NAME_CHARS);
    w.u8(in.game_mode);
    if (in.game_mode == 0) {
        const PacketCtfState& c = in.ctf;
        w.u8(c.score[0]);
        w.u8(c.score[1]);
        w.u8(c.capture_limit);
        w.u8(c.intel_flags);
        w.bytes(c.intel[0], 12);
        w.bytes(c.intel[1], 12);
        for (const auto& base : c.base)
            for (float v : base)
                w.f32(v);
    } else if (in.game_mode == 1) {
        const PacketTcState& t = in.tc;
        // The count is written as given, without the limit the decoder applies, so the caller
        // should keep it within PACKET_TC_TERRITORIES.
        w.u8(t.count);
        // Unused entries are written too, since the receiver expects the full block whatever the
        // count says.
        for (const PacketTcTerritory& e : t.territory) {
            w.f32(e.x);
            w.f32(e.y);
            w.f32(e.z);
            w.u8(e.team);
        }
    }
    return w.result();
}

// ---- Game events -------------------------------------------------------------------------------

bool packet_decode_PlayerKilled(const uint8_t* data, size_t length, PacketPlayerKilled* out) {
    ByteReader r = reader(data, length);
    out->victim_id = r.u8();
    out->killer_id = r.u8();
    out->kill_type = r.u8();
    out->respawn_seconds = r.u8();
    return r.ok;
}

int packet_encode_PlayerKilled(const PacketPlayerKilled& in, uint8_t* out, size_t capacity) {
    ByteWriter w = writer(out, capacity);
    w.u8(in.victim_id);
    w.u8(in.killer_id);
    w.u8(in.kill_type);
    w.u8(in.respawn_seconds);
    return w.result();
}

bool packet_decode_Chat(const uint8_t* data, size_t length, PacketChat* out) {
    ByteReader r = reader(data, length);
    out->player_id = r.u8();
    out->chat_type = r.u8();
    // Both leading bytes must be there, but the text may be empty. On failure the old text stays
    // in `out`.
    if (!r.ok) return false;
    r.text(out->text, PACKET_CHAT_CHARS, r.remaining);
    return true;
}

int packet_encode_Chat(const PacketChat& in, uint8_t* out, size_t capacity) {
    ByteWriter w = writer(out, capacity);
    w.u8(in.player_id);
    w.u8(in.chat_type);
    w.text(in.text, PACKET_CHAT_CHARS, true);
    return w.result();
}

// ---- Map transfer ------------------------------------------------------------------------------

bool packet_decode_MapStart(const uint8_t* data, size_t length, PacketMapStart* out) {
    ByteReader r = reader(data, length);
    out->map_size = r.u32();
    // The optional fields get defaults before the first return, so the short form and a failed
    // decode do not leave values from an earlier map.
    out->has_crc = false;
    out->crc = 0;
    out->name[0] = 0;
    if (!r.ok) return false;
    if (r.remaining == 0) return true;
    // Bytes after the size mean the long form; a CRC cut short is not a short form.
    out->has_crc = true;
    out->crc = r.u32();
    // Six bytes, for example, hold a size and half a CRC: the result is false although has_crc is
    // already true, so has_crc means nothing unless the decode succeeded.
    if (!r.ok) return false;
    r.text(out->name, PACKET_MAP_NAME_CHARS, r.remaining);
    return true;
}

int packet_encode_MapStart(const PacketMapStart& in, uint8_t* out, size_t capacity) {
    ByteWriter w = writer(out, capacity);
    w.u32(in.map_size);
    // The name travels only behind a CRC. Without has_crc the message is four bytes and a name set
    // in the struct is silently left out.
    if (in.has_crc) {
        w.u32(in.crc);
        w.text(in.name, PACKET_MAP_NAME_CHARS, true);
    }
    return w.result();
}

bool packet_decode_MapChunk(const uint8_t* data, size_t length, PacketMapChunk* out) {
    ByteReader r = reader(data, length);
    // No copy is made: `data` points into the received payload and is valid only as long as that
    // buffer. Use it or copy it before the message is released.
    out->data = r.cursor;
    out->length = r.remaining;
    return true;
}

int packet_encode_MapChunk(const PacketMapChunk& in, uint8_t* out, size_t capacity) {
    ByteWriter w = writer(out, capacity);
    // A length without data would make the copy read from null, so it is refused. Null with length
    // 0 is an empty chunk and gives 0.
    if (in.length > 0 && !in.data) return -1;
    w.bytes(in.data, in.length);
    return w.result();
}

// ---- Players and objectives --------------------------------------------------------------------

bool packet_decode_PlayerGone(const uint8_t* data, size_t length, PacketPlayerGone* out) {
    ByteReader r = reader(data, length);
    out->player_id = r.u8();
    return r.ok;
}

int packet_encode_PlayerGone(const PacketPlayerGone& in, uint8_t* out, size_t capacity) {
    ByteWriter w = writer(out, capacity);
    w.u8(in.player_id);
    return w.result();
}

bool packet_decode_TerritoryTaken(const uint8_t* data, size_t length, PacketTerritoryTaken* out) {
    ByteReader r = reader(data, length);
    out->territory = r.u8();
    out->game_won = r.u8();
    out->team = r.u8();
    return r.ok;
}

int packet_encode_TerritoryTaken(const PacketTerritoryTaken& in, uint8_t* out, size_t capacity) {
    ByteWriter w = writer(out, capacity);
    w.u8(in.territory);
    w.u8(in.game_won);
    w.u8(in.team);
    return w.result();
}

bool packet_decode_CaptureProgress(const uint8_t* data, size_t length, PacketCaptureProgress* out) {
    ByteReader r = reader(data, length);
    out->territory = r.u8();
    out->team = r.u8();
    // Signed, so capture can run in either direction: the byte 0xFE is a rate of -2.
    out->rate = r.i8();
    out->progress = r.f32();
    return r.ok;
}

int packet_encode_CaptureProgress(const PacketCaptureProgress& in, uint8_t* out, size_t capacity) {
    ByteWriter w = writer(out, capacity);
    w.u8(in.territory);
    w.u8(in.team);
    w.i8(in.rate);
    w.f32(in.progress);
    return w.result();
}

bool packet_decode_IntelScored(const uint8_t* data, size_t length, PacketIntelScored* out) {
    ByteReader r = reader(data, length);
    out->player_id = r.u8();
    out->game_won = r.u8();
    return r.ok;
}

int packet_encode_IntelScored(const PacketIntelScored& in, uint8_t* out, size_t capacity) {
    ByteWriter w = writer(out, capacity);
    w.u8(in.player_id);
    w.u8(in.game_won);
    return w.result();
}

bool packet_decode_IntelTaken(const uint8_t* data, size_t length, PacketIntelTaken* out) {
    ByteReader r = reader(data, length);
    out->player_id = r.u8();
    return r.ok;
}

int packet_encode_IntelTaken(const PacketIntelTaken& in, uint8_t* out, size_t capacity) {
    ByteWriter w = writer(out, capacity);
    w.u8(in.player_id);
    return w.result();
}

bool packet_decode_IntelDropped(const uint8_t* data, size_t length, PacketIntelDropped* out) {
    ByteReader r = reader(data, length);
    out->player_id = r.u8();
    out->x = r.f32();
    out->y = r.f32();
    out->z = r.f32();
    return r.ok;
}

int packet_encode_IntelDropped(const PacketIntelDropped& in, uint8_t* out, size_t capacity) {
    ByteWriter w = writer(out, capacity);
    w.u8(in.player_id);
    w.f32(in.x);
    w.f32(in.y);
    w.f32(in.z);
    return w.result();
}

bool packet_decode_Refill(const uint8_t*, size_t, PacketRefill*) {
    return true;
}

int packet_encode_Refill(const PacketRefill&, uint8_t*, size_t) {
    return 0;
}

bool packet_decode_FogTint(const uint8_t* data, size_t length, PacketFogTint* out) {
    ByteReader r = reader(data, length);
    // The first byte is not used but still has to be present; it brings the payload to the table's
    // four bytes and puts the colour at offset 1.
    r.skip(1);
    out->color = r.color();
    return r.ok;
}

int packet_encode_FogTint(const PacketFogTint& in, uint8_t* out, size_t capacity) {
    ByteWriter w = writer(out, capacity);
    // Fills the byte the decoder skips. Without it the three colour bytes would be one short and
    // shifted.
    w.u8(0);
    w.color(in.color);
    return w.result();
}

bool packet_decode_AmmoReload(const uint8_t* data, size_t length, PacketAmmoReload* out) {
    ByteReader r = reader(data, length);
    out->player_id = r.u8();
    out->magazine = r.u8();
    out->reserve = r.u8();
    return r.ok;
}

int packet_encode_AmmoReload(const PacketAmmoReload& in, uint8_t* out, size_t capacity) {
    ByteWriter w = writer(out, capacity);
    w.u8(in.player_id);
    w.u8(in.magazine);
    w.u8(in.reserve);
    return w.result();
}

bool packet_decode_TeamChange(const uint8_t* data, size_t length, PacketTeamChange* out) {
    ByteReader r = reader(data, length);
    out->player_id = r.u8();
    out->team = r.u8();
    return r.ok;
}

int packet_encode_TeamChange(const PacketTeamChange& in, uint8_t* out, size_t capacity) {
    ByteWriter w = writer(out, capacity);
    w.u8(in.player_id);
    w.u8(in.team);
    return w.result();
}

bool packet_decode_ChangeWeapon(const uint8_t* data, size_t length, PacketChangeWeapon* out) {
    ByteReader r = reader(data, length);
    out->player_id = r.u8();
    out->weapon = r.u8();
    return r.ok;
}

int packet_encode_ChangeWeapon(const PacketChangeWeapon& in, uint8_t* out, size_t capacity) {
    ByteWriter w = writer(out, capacity);
    w.u8(in.player_id);
    w.u8(in.weapon);
    return w.result();
}

// ---- Protocol queries --------------------------------------------------------------------------

bool packet_decode_EchoRequest(const uint8_t* data, size_t length, PacketEchoRequest* out) {
    ByteReader r = reader(data, length);
    // A view into the received bytes, not a copy, and of any length including zero. An answer that
    // echoes it must be encoded while the request's buffer still exists.
    out->data = r.cursor;
    out->length = r.remaining;
    return true;
}

int packet_encode_EchoRequest(const PacketEchoRequest& in, uint8_t* out, size_t capacity) {
    ByteWriter w = writer(out, capacity);
    if (in.length > 0 && !in.data) return -1;
    w.bytes(in.data, in.length);
    return w.result();
}

// The sending meaning of the id that PacketEchoRequest has when received, so the id alone does not
// select between the two.
bool packet_decode_MapCacheHit(const uint8_t* data, size_t length, PacketMapCacheHit* out) {
    ByteReader r = reader(data, length);
    out->cached = r.u8();
    return r.ok;
}

int packet_encode_MapCacheHit(const PacketMapCacheHit& in, uint8_t* out, size_t capacity) {
    ByteWriter w = writer(out, capacity);
    w.u8(in.cached);
    return w.result();
}

bool packet_decode_EchoReply(const uint8_t* data, size_t length, PacketEchoReply* out) {
    ByteReader r = reader(data, length);
    out->data = r.cursor;
    out->length = r.remaining;
    return true;
}

int packet_encode_EchoReply(const PacketEchoReply& in, uint8_t* out, size_t capacity) {
    ByteWriter w = writer(out, capacity);
    if (in.length > 0 && !in.data) return -1;
    // The bytes are copied with memcpy, so `out` must not overlap `in.data`; encode the reply into
    // a separate buffer and not over the request it points to.
    w.bytes(in.data, in.length);
    return w.result();
}

bool packet_decode_ClientInfoRequest(const uint8_t*, size_t, PacketClientInfoRequest*) {
    return true;
}

int packet_encode_ClientInfoRequest(const PacketClientInfoRequest&, uint8_t*, size_t) {
    return 0;
}

bool packet_decode_ClientInfo(const uint8_t* data, size_t length, PacketClientInfo* out) {
    ByteReader r = reader(data, length);
    out->identifier = r.u8();
    out->version_major = r.u8();
    out->version_minor = r.u8();
    out->version_revision = r.u8();
    // The four leading bytes are required, the text is optional and ends with the payload.
    if (!r.ok) return false;
    r.text(out->system, PACKET_SYSTEM_TEXT_CHARS, r.remaining);
    return true;
}

int packet_encode_ClientInfo(const PacketClientInfo& in, uint8_t* out, size_t capacity) {
    ByteWriter w = writer(out, capacity);
    w.u8(in.identifier);
    w.u8(in.version_major);
    w.u8(in.version_minor);
    w.u8(in.version_revision);
    // Written without a NUL, unlike names and chat, so the message length marks the end of the
    // text. The decoder stops at the payload's end and terminates its own copy.
    w.text(in.system, PACKET_SYSTEM_TEXT_CHARS, false);
    return w.result();
}

void packet_client_info_make(PacketClientInfo* out) {
    out->identifier = 0x43;
    out->version_major = 0;
    out->version_minor = 1;
    out->version_revision = 5;
    // Seven digits and the terminator, exactly what build_id() writes.
    char id[8];
    build_id(id);
    // The size limit cuts an overlong text and still terminates it. On Linux with no build id
    // defined the text ends in "(Linux) 0000000".
    snprintf(out->system, sizeof out->system, "Cobblefort (%s) %s", operating_system_name(), id);
}

bool packet_decode_ExtensionList(const uint8_t* data, size_t length, PacketExtensionList* out) {
    ByteReader r = reader(data, length);
    out->count = r.u8();
    // The whole list must be there before an entry is stored: a count of 3 needs 6 more bytes, and
    // with 5 the message is refused although two entries would be readable. `count` has been
    // changed by then.
    if (!r.ok || r.remaining < 2 * size_t(out->count)) return false;
    for (int i = 0; i < out->count; i++) {
        out->extensions[i].id = r.u8();
        out->extensions[i].version = r.u8();
    }
    return r.ok;
}

int packet_encode_ExtensionList(const PacketExtensionList& in, uint8_t* out, size_t capacity) {
    ByteWriter w = writer(out, capacity);
    w.u8(in.count);
    for (int i = 0; i < in.count; i++) {
        w.u8(in.extensions[i].id);
        w.u8(in.extensions[i].version);
    }
    return w.result();
}

void packet_extension_list_make(PacketExtensionList* out) {
    // 0x00 brings PacketPlayerStats; 0xC0 and above change no layouts, only what we understand.
    static constexpr PacketExtension ours[] = {{0x00, 1}, {0xC0, 1}, {0xC1, 1}, {0xC2, 1}};
    // Derived from the array, 4 at present, so a new entry in `ours` is announced without further
    // edits. The cast limits the list to 255 entries.
    out->count = uint8_t(sizeof ours / sizeof ours[0]);
    for (int i = 0; i < out->count; i++)
        out->extensions[i] = ours[i];
}

// Seven single bytes and a four-byte score make the table's 11. sub_type is passed on unchecked,
// so the handler has to look at it before trusting the other fields.
bool packet_decode_PlayerStats(const uint8_t* data, size_t length, PacketPlayerStats* out) {
    ByteReader r = reader(data, length);
    out->sub_type = r.u8();
    out->player_id = r.u8();
    out->health = r.u8();
    out->blocks = r.u8();
    out->grenades = r.u8();
    out->magazine = r.u8();
    out->reserve = r.u8();
    out->score = r.i32();
    return r.ok;
}

int packet_encode_PlayerStats(const PacketPlayerStats& in, uint8_t* out, size_t capacity) {
    ByteWriter w = writer(out, capacity);
    w.u8(in.sub_type);
    w.u8(in.player_id);
    w.u8(in.health);
    w.u8(in.blocks);
    w.u8(in.grenades);
    w.u8(in.magazine);
    w.u8(in.reserve);
    w.i32(in.score);
    return w.result();
}
