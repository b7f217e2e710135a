// The packet catalogue: the byte layout of every message of the game protocol, as plain records with a
// pure decoder and encoder each, and the table of packet ids.
//
// A message is one ENet packet: the id byte, then the payload. Everything here works on the payload only.
// Payloads are little-endian, unaligned and unpadded; positions, directions and colours are kept exactly
// as they travel (server axes: x, y horizontal, z down; colours as blue, green, red bytes). Turning them
// into the program's frame is the receiving handler's job.
//
// Decoders: packet_decode_<Name>(data, length, &record) -> true when the payload holds the layout. They
// never read outside [data, data + length), fail on a payload shorter than the layout, ignore bytes
// after the layout, and always leave decoded texts NUL-terminated within their buffers. On failure the
// record's contents are unspecified.
//
// Encoders: packet_encode_<Name>(record, out, capacity) -> the number of payload bytes written (0 is a
// valid length for the messages without payload), or -1 when the payload does not fit in capacity or
// the record cannot be put on the wire (nothing useful is written then).
//
// Handlers check lengths like this:
//     PacketBlockEdit edit;
//     if (!packet_decode_BlockEdit(data, length, &edit)) {
//         if (length < packet_required_length(PACKET_BLOCK_EDIT, data, length))
//             packet_warn_short(PACKET_BLOCK_EDIT, length);
//         return;
//     }
#pragma once

#include <cstddef>
#include <cstdint>

enum PacketId : uint8_t {
    PACKET_LOCAL_POSITION = 0,
    PACKET_LOCAL_ORIENTATION = 1,
    PACKET_PLAYER_SNAPSHOT = 2,
    PACKET_KEY_STATE = 3,
    PACKET_FIRE_STATE = 4,
    PACKET_HEALTH = 5,     // from the server
    PACKET_HIT_REPORT = 5, // from the client
    PACKET_GRENADE_THROW = 6,
    PACKET_HELD_TOOL = 7,
    PACKET_BLOCK_COLOR = 8,
    PACKET_PLAYER_INFO = 9,
    PACKET_SHORT_PLAYER_DATA = 10,
    PACKET_OBJECT_POSITION = 11,
    PACKET_PLAYER_SPAWN = 12,
    PACKET_BLOCK_EDIT = 13,
    PACKET_BUILD_LINE = 14,
    PACKET_STATE_DATA = 15,
    PACKET_PLAYER_KILLED = 16,
    PACKET_CHAT = 17,
    PACKET_MAP_START = 18,
    PACKET_MAP_CHUNK = 19,
    PACKET_PLAYER_GONE = 20,
    PACKET_TERRITORY_TAKEN = 21,
    PACKET_CAPTURE_PROGRESS = 22,
    PACKET_INTEL_SCORED = 23,
    PACKET_INTEL_TAKEN = 24,
    PACKET_INTEL_DROPPED = 25,
    PACKET_REFILL = 26,
    PACKET_FOG_TINT = 27,
    PACKET_AMMO_RELOAD = 28,
    PACKET_TEAM_CHANGE = 29,
    PACKET_CHANGE_WEAPON = 30,
    PACKET_ECHO_REQUEST = 31,  // from the server
    PACKET_MAP_CACHE_HIT = 31, // from the client
    PACKET_ECHO_REPLY = 32,
    PACKET_CLIENT_INFO_REQUEST = 33,
    PACKET_CLIENT_INFO = 34,
    PACKET_EXTENSION_LIST = 60,
    PACKET_PLAYER_STATS = 64,
};

// ---- The id table -------------------------------------------------------------------------------

struct PacketIdInfo {
    bool known;            // the id belongs to the protocol
    bool received;         // the client has a receive handler for it
    bool fixed;            // the layout has one length; longer payloads carry trailing bytes that are ignored
    uint16_t min_length;   // shortest payload of the layout named by `name`
    const char* name;      // the record read from the server, or the one sent when only the client sends it
    const char* sent_name; // the record the client sends under this id when it differs from `name`
    uint16_t sent_length;  // its payload length (the sent form of ids 5 and 31 has one length)
};

// Every id 0..255; unknown ids give a record with known = false and the name "unknown".
const PacketIdInfo& packet_info(uint8_t id);
const char* packet_name(uint8_t id);
bool packet_known(uint8_t id);
// Shortest payload the received layout of the id can have (0 for unknown ids and free-form payloads).
size_t packet_min_length(uint8_t id);
// Length the payload must reach, judged from the leading bytes that are present: the mode block of
// PacketStateData, the pairs announced by PacketExtensionList, the name part of the long
// PacketMapStart. Never below packet_min_length(id).
size_t packet_required_length(uint8_t id, const uint8_t* data, size_t length);
// WARN "Packet id %i too short, length: %i" for a received payload that was dropped as too short.
void packet_warn_short(uint8_t id, size_t length);

// ---- Common pieces ------------------------------------------------------------------------------

struct PacketColor {
    uint8_t blue, green, red; // wire order
};

constexpr int PACKET_NAME_CHARS = 16;      // player names in PacketPlayerInfo and PacketPlayerSpawn
constexpr int PACKET_TEAM_NAME_CHARS = 10; // team names in PacketStateData
constexpr int PACKET_MAP_NAME_CHARS = 63;  // map name in PacketMapStart
constexpr int PACKET_CHAT_CHARS = 255;     // what a chat line can ever show of a message
constexpr int PACKET_SYSTEM_TEXT_CHARS = 63;
constexpr int PACKET_MAX_SNAPSHOT_ENTRIES = 256;
constexpr int PACKET_TC_TERRITORIES = 16;

// ---- Records, in id order -----------------------------------------------------------------------

// 0, 12 bytes, both directions.
struct PacketLocalPosition {
    float x, y, z;
};

// 1, 12 bytes, both directions: a unit view vector.
struct PacketLocalOrientation {
    float ox, oy, oz;
};

// 2, server to client: n x 24 bytes (entry i is player i) or n x 25 bytes (each entry names its player).
struct PacketSnapshotEntry {
    uint8_t player_id; // the slot index in the 24-byte form
    float x, y, z;
    float ox, oy, oz;
};
struct PacketPlayerSnapshot {
    uint8_t entry_size; // 24 or 25: the form
    uint16_t count;     // entries used, at most 256
    PacketSnapshotEntry entries[PACKET_MAX_SNAPSHOT_ENTRIES];
};

// 3, 2 bytes, both directions. Bit 0 forward, 1 backward, 2 left, 3 right, 4 jump, 5 crouch, 6 sneak,
// 7 sprint.
struct PacketKeyState {
    uint8_t player_id;
    uint8_t key_bits;
};

// 4, 2 bytes, both directions. Bit 0 primary, bit 1 secondary.
struct PacketFireState {
    uint8_t player_id;
    uint8_t fire_bits;
};

// 5 from the server, 10 bytes read.
struct PacketHealth {
    uint8_t health;
    uint8_t damage_type; // 1: hurt sound and damage indicator
    float source_x, source_y;
};

// 5 from the client, 2 bytes.
struct PacketHitReport {
    uint8_t player_id; // the player hit
    uint8_t hit_type;  // 0 torso, 1 head, 2 arms, 3 legs, 4 melee
};

// 6, 29 bytes, both directions.
struct PacketGrenadeThrow {
    uint8_t player_id;
    float fuse; // seconds left
    float x, y, z;
    float vx, vy, vz;
};

// 7, 2 bytes, both directions.
struct PacketHeldTool {
    uint8_t player_id;
    uint8_t tool; // 0 spade, 1 block, 2 gun, 3 grenade
};

// 8, 4 bytes, both directions.
struct PacketBlockColor {
    uint8_t player_id;
    PacketColor color;
};

// 9, 11 + name bytes, both directions. The client's join request; its payload is 12 + the name's length.
struct PacketPlayerInfo {
    uint8_t player_id;
    uint8_t team; // 255 spectators
    uint8_t weapon;
    uint8_t held_tool;
    int32_t score;
    PacketColor color;
    char name[PACKET_NAME_CHARS + 1];
};

// 10, server to client: not read.
struct PacketShortPlayerData {};

// 11, 14 bytes, server to client.
struct PacketObjectPosition {
    uint8_t object_id; // intel/base number, or the territory index
    uint8_t team;
    float x, y, z;
};

// 12, 15 + name bytes, server to client. Weapon precedes team here.
struct PacketPlayerSpawn {
    uint8_t player_id;
    uint8_t weapon;
    int8_t team;
    float x, y, z;
    char name[PACKET_NAME_CHARS + 1];
};

// 13, 14 bytes, both directions.
struct PacketBlockEdit {
    uint8_t player_id;
    uint8_t action; // 0 build, 1 destroy, 2 spade (three in a column), 3 grenade (3 x 3 x 3)
    int32_t x, y, z;
};

// 14, 25 bytes, both directions.
struct PacketBuildLine {
    uint8_t player_id;
    int32_t start_x, start_y, start_z;
    int32_t end_x, end_y, end_z;
};

// 15, server to client: 31 bytes of header, then the mode's block (52 bytes for capture the flag, 209
// for territory control). A game mode other than 0 or 1 carries no block that is read.
struct PacketCtfState {
    uint8_t score[2];
    uint8_t capture_limit;
    uint8_t intel_flags; // bit k: team k's intel is carried
    // Team k's intel as it travels: the carrier's id in byte 0 when carried, else f32 x, y, z.
    uint8_t intel[2][12];
    float base[2][3];
};
struct PacketTcTerritory {
    float x, y, z;
    uint8_t team;
};
struct PacketTcState {
    uint8_t count; // at most 16: the decoder cuts a larger count to the 16 entries that exist
    PacketTcTerritory territory[PACKET_TC_TERRITORIES];
};
struct PacketStateData {
    uint8_t player_id; // the local player's id
    PacketColor fog_color;
    PacketColor team_color[2];
    char team_name[2][PACKET_TEAM_NAME_CHARS + 1];
    uint8_t game_mode; // 0 capture the flag (ctf valid), 1 territory control (tc valid)
    PacketCtfState ctf;
    PacketTcState tc;
};
constexpr size_t PACKET_STATE_HEADER_LENGTH = 31;
constexpr size_t PACKET_CTF_BLOCK_LENGTH = 52;
constexpr size_t PACKET_TC_BLOCK_LENGTH = 209;

// The two readings of an intel slot of PacketCtfState.
uint8_t packet_intel_carrier(const uint8_t intel[12]);
void packet_intel_position(const uint8_t intel[12], float* x, float* y, float* z);
void packet_intel_set_position(uint8_t intel[12], float x, float y, float z);
void packet_intel_set_carrier(uint8_t intel[12], uint8_t player_id);

// 16, 4 bytes, server to client.
struct PacketPlayerKilled {
    uint8_t victim_id;
    uint8_t killer_id;
    uint8_t kill_type; // 0 weapon, 1 headshot, 2 spade, 3 grenade, 4 fall, 5 team change, 6 weapon change
    uint8_t respawn_seconds;
};

// 17, 2 + text bytes, both directions. From the server the text runs to its NUL or to the end of the
// payload; only its first 255 bytes are kept, which is all a chat line can show. The client sends the
// text with its NUL (payload = text length + 3).
struct PacketChat {
    uint8_t player_id;
    uint8_t chat_type; // 0 all, 1 team, 2 system, 3..6 big notices
    char text[PACKET_CHAT_CHARS + 1];
};

// 18, server to client: 4 bytes (short form), or 8 + name bytes.
struct PacketMapStart {
    uint32_t map_size; // compressed bytes
    bool has_crc;      // long form: crc and name present
    uint32_t crc;
    char name[PACKET_MAP_NAME_CHARS + 1];
};

// 19, server to client: the next bytes of the zlib stream. The view points into the decoded payload.
struct PacketMapChunk {
    const uint8_t* data;
    size_t length;
};

// 20, 1 byte.
struct PacketPlayerGone {
    uint8_t player_id;
};

// 21, 3 bytes.
struct PacketTerritoryTaken {
    uint8_t territory;
    uint8_t game_won;
    uint8_t team; // new owner
};

// 22, 7 bytes.
struct PacketCaptureProgress {
    uint8_t territory;
    uint8_t team; // capturing team
    int8_t rate;
    float progress; // 0..1 as sent; clamping is the handler's
};

// 23, 2 bytes.
struct PacketIntelScored {
    uint8_t player_id;
    uint8_t game_won;
};

// 24, 1 byte.
struct PacketIntelTaken {
    uint8_t player_id;
};

// 25, 13 bytes.
struct PacketIntelDropped {
    uint8_t player_id;
    float x, y, z;
};

// 26, no payload read.
struct PacketRefill {};

// 27, 4 bytes; byte 0 is not read (and sent as 0).
struct PacketFogTint {
    PacketColor color;
};

// 28, 3 bytes, both directions.
struct PacketAmmoReload {
    uint8_t player_id;
    uint8_t magazine;
    uint8_t reserve;
};

// 29, 2 bytes, client to server.
struct PacketTeamChange {
    uint8_t player_id;
    uint8_t team;
};

// 30, 2 bytes, both directions.
struct PacketChangeWeapon {
    uint8_t player_id;
    uint8_t weapon;
};

// 31 from the server: any payload; a view into it.
struct PacketEchoRequest {
    const uint8_t* data;
    size_t length;
};

// 31 from the client, 1 byte.
struct PacketMapCacheHit {
    uint8_t cached; // 1 when the announced map was found in the cache
};

// 32, client to server: a byte-for-byte copy of the request.
struct PacketEchoReply {
    const uint8_t* data;
    size_t length;
};

// 33, server to client: not read.
struct PacketClientInfoRequest {};

// 34, client to server: 4 + text bytes, the text without NUL to the end of the payload.
struct PacketClientInfo {
    uint8_t identifier;
    uint8_t version_major;
    uint8_t version_minor;
    uint8_t version_revision;
    char system[PACKET_SYSTEM_TEXT_CHARS + 1];
};
// Our own identity: identifier 0x43, version 0.1.5, and the system text "Cobblefort (<os>) <build>" with
// the operating system this client was built for and the seven hex digits of the build.
void packet_client_info_make(PacketClientInfo* out);

// 60, both directions: 1 + 2n bytes.
struct PacketExtension {
    uint8_t id;
    uint8_t version;
};
struct PacketExtensionList {
    uint8_t count;
    PacketExtension extensions[255];
};
// The list the client answers with: 0x00, 0xC0, 0xC1 and 0xC2, each of version 1.
void packet_extension_list_make(PacketExtensionList* out);

// 64, server to client, at least 11 bytes.
struct PacketPlayerStats {
    uint8_t sub_type; // only 0 is meant for us; the handler ignores others
    uint8_t player_id;
    uint8_t health;
    uint8_t blocks;
    uint8_t grenades;
    uint8_t magazine;
    uint8_t reserve;
    int32_t score;
};

// ---- Decoders and encoders ----------------------------------------------------------------------

bool packet_decode_LocalPosition(const uint8_t* data, size_t length, PacketLocalPosition* out);
int packet_encode_LocalPosition(const PacketLocalPosition& in, uint8_t* out, size_t capacity);
bool packet_decode_LocalOrientation(const uint8_t* data, size_t length, PacketLocalOrientation* out);
int packet_encode_LocalOrientation(const PacketLocalOrientation& in, uint8_t* out, size_t capacity);
bool packet_decode_PlayerSnapshot(const uint8_t* data, size_t length, PacketPlayerSnapshot* out);
int packet_encode_PlayerSnapshot(const PacketPlayerSnapshot& in, uint8_t* out, size_t capacity);
bool packet_decode_KeyState(const uint8_t* data, size_t length, PacketKeyState* out);
int packet_encode_KeyState(const PacketKeyState& in, uint8_t* out, size_t capacity);
bool packet_decode_FireState(const uint8_t* data, size_t length, PacketFireState* out);
int packet_encode_FireState(const PacketFireState& in, uint8_t* out, size_t capacity);
bool packet_decode_Health(const uint8_t* data, size_t length, PacketHealth* out);
int packet_encode_Health(const PacketHealth& in, uint8_t* out, size_t capacity);
bool packet_decode_HitReport(const uint8_t* data, size_t length, PacketHitReport* out);
int packet_encode_HitReport(const PacketHitReport& in, uint8_t* out, size_t capacity);
bool packet_decode_GrenadeThrow(const uint8_t* data, size_t length, PacketGrenadeThrow* out);
int packet_encode_GrenadeThrow(const PacketGrenadeThrow& in, uint8_t* out, size_t capacity);
bool packet_decode_HeldTool(const uint8_t* data, size_t length, PacketHeldTool* out);
int packet_encode_HeldTool(const PacketHeldTool& in, uint8_t* out, size_t capacity);
bool packet_decode_BlockColor(const uint8_t* data, size_t length, PacketBlockColor* out);
int packet_encode_BlockColor(const PacketBlockColor& in, uint8_t* out, size_t capacity);
bool packet_decode_PlayerInfo(const uint8_t* data, size_t length, PacketPlayerInfo* out);
int packet_encode_PlayerInfo(const PacketPlayerInfo& in, uint8_t* out, size_t capacity);
bool packet_decode_ShortPlayerData(const uint8_t* data, size_t length, PacketShortPlayerData* out);
int packet_encode_ShortPlayerData(const PacketShortPlayerData& in, uint8_t* out, size_t capacity);
bool packet_decode_ObjectPosition(const uint8_t* data, size_t length, PacketObjectPosition* out);
int packet_encode_ObjectPosition(const PacketObjectPosition& in, uint8_t* out, size_t capacity);
bool packet_decode_PlayerSpawn(const uint8_t* data, size_t length, PacketPlayerSpawn* out);
int packet_encode_PlayerSpawn(const PacketPlayerSpawn& in, uint8_t* out, size_t capacity);
bool packet_decode_BlockEdit(const uint8_t* data, size_t length, PacketBlockEdit* out);
int packet_encode_BlockEdit(const PacketBlockEdit& in, uint8_t* out, size_t capacity);
bool packet_decode_BuildLine(const uint8_t* data, size_t length, PacketBuildLine* out);
int packet_encode_BuildLine(const PacketBuildLine& in, uint8_t* out, size_t capacity);
bool packet_decode_StateData(const uint8_t* data, size_t length, PacketStateData* out);
int packet_encode_StateData(const PacketStateData& in, uint8_t* out, size_t capacity);
bool packet_decode_PlayerKilled(const uint8_t* data, size_t length, PacketPlayerKilled* out);
int packet_encode_PlayerKilled(const PacketPlayerKilled& in, uint8_t* out, size_t capacity);
bool packet_decode_Chat(const uint8_t* data, size_t length, PacketChat* out);
int packet_encode_Chat(const PacketChat& in, uint8_t* out, size_t capacity);
bool packet_decode_MapStart(const uint8_t* data, size_t length, PacketMapStart* out);
int packet_encode_MapStart(const PacketMapStart& in, uint8_t* out, size_t capacity);
bool packet_decode_MapChunk(const uint8_t* data, size_t length, PacketMapChunk* out);
int packet_encode_MapChunk(const PacketMapChunk& in, uint8_t* out, size_t capacity);
bool packet_decode_PlayerGone(const uint8_t* data, size_t length, PacketPlayerGone* out);
int packet_encode_PlayerGone(const PacketPlayerGone& in, uint8_t* out, size_t capacity);
bool packet_decode_TerritoryTaken(const uint8_t* data, size_t length, PacketTerritoryTaken* out);
int packet_encode_TerritoryTaken(const PacketTerritoryTaken& in, uint8_t* out, size_t capacity);
bool packet_decode_CaptureProgress(const uint8_t* data, size_t length, PacketCaptureProgress* out);
int packet_encode_CaptureProgress(const PacketCaptureProgress& in, uint8_t* out, size_t capacity);
bool packet_decode_IntelScored(const uint8_t* data, size_t length, PacketIntelScored* out);
int packet_encode_IntelScored(const PacketIntelScored& in, uint8_t* out, size_t capacity);
bool packet_decode_IntelTaken(const uint8_t* data, size_t length, PacketIntelTaken* out);
int packet_encode_IntelTaken(const PacketIntelTaken& in, uint8_t* out, size_t capacity);
bool packet_decode_IntelDropped(const uint8_t* data, size_t length, PacketIntelDropped* out);
int packet_encode_IntelDropped(const PacketIntelDropped& in, uint8_t* out, size_t capacity);
bool packet_decode_Refill(const uint8_t* data, size_t length, PacketRefill* out);
int packet_encode_Refill(const PacketRefill& in, uint8_t* out, size_t capacity);
bool packet_decode_FogTint(const uint8_t* data, size_t length, PacketFogTint* out);
int packet_encode_FogTint(const PacketFogTint& in, uint8_t* out, size_t capacity);
bool packet_decode_AmmoReload(const uint8_t* data, size_t length, PacketAmmoReload* out);
int packet_encode_AmmoReload(const PacketAmmoReload& in, uint8_t* out, size_t capacity);
bool packet_decode_TeamChange(const uint8_t* data, size_t length, PacketTeamChange* out);
int packet_encode_TeamChange(const PacketTeamChange& in, uint8_t* out, size_t capacity);
bool packet_decode_ChangeWeapon(const uint8_t* data, size_t length, PacketChangeWeapon* out);
int packet_encode_ChangeWeapon(const PacketChangeWeapon& in, uint8_t* out, size_t capacity);
bool packet_decode_EchoRequest(const uint8_t* data, size_t length, PacketEchoRequest* out);
int packet_encode_EchoRequest(const PacketEchoRequest& in, uint8_t* out, size_t capacity);
bool packet_decode_MapCacheHit(const uint8_t* data, size_t length, PacketMapCacheHit* out);
int packet_encode_MapCacheHit(const PacketMapCacheHit& in, uint8_t* out, size_t capacity);
bool packet_decode_EchoReply(const uint8_t* data, size_t length, PacketEchoReply* out);
int packet_encode_EchoReply(const PacketEchoReply& in, uint8_t* out, size_t capacity);
bool packet_decode_ClientInfoRequest(const uint8_t* data, size_t length, PacketClientInfoRequest* out);
int packet_encode_ClientInfoRequest(const PacketClientInfoRequest& in, uint8_t* out, size_t capacity);
bool packet_decode_ClientInfo(const uint8_t* data, size_t length, PacketClientInfo* out);
int packet_encode_ClientInfo(const PacketClientInfo& in, uint8_t* out, size_t capacity);
bool packet_decode_ExtensionList(const uint8_t* data, size_t length, PacketExtensionList* out);
int packet_encode_ExtensionList(const PacketExtensionList& in, uint8_t* out, size_t capacity);
bool packet_decode_PlayerStats(const uint8_t* data, size_t length, PacketPlayerStats* out);
int packet_encode_PlayerStats(const PacketPlayerStats& in, uint8_t* out, size_t capacity);
