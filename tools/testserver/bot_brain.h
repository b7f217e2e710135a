// The thinking of the test server's bots, apart from the server that carries it out: what a bot can
// see, where it can walk, and what it does about an enemy. Everything here is a pure function of the
// map, the bot's own record and what it is shown of the others; the bots module turns the intent it
// hands back into the same messages a real player's client sends.
//
// Positions are in wire axes: x and y horizontal (0..511), z the depth from the top layer (0) down
// to the bottom (63), a player's position at its eye. Line of sight and shots walk the blocks with
// the ray march the clients' shots use, in the program frame (x, 63 - z, y), so a bot never sees or
// hits through a block that would stop a player's bullet.
#pragma once

#include <cstddef>
#include <cstdint>

#include "voxelmap/voxelmap.h"

enum BotSkill {
    BOT_SKILL_EASY = 0,
    BOT_SKILL_NORMAL = 1,
    BOT_SKILL_HARD = 2,
    BOT_SKILL_COUNT,
};
// "easy|normal|hard", for a command line's help.
extern const char* const BOT_SKILL_NAMES;
const char* bot_skill_name(BotSkill skill);
bool bot_skill_parse(const char* text, BotSkill* out);

// How well a bot of a skill fights.
struct BotSkillValues {
    double reaction;        // seconds from first sight of an enemy to the first shot
    float aim_error;        // radians off the target when it is first seen
    float aim_error_least;  // radians it keeps however long it aims
    double aim_settle;      // seconds over which the error falls to a third (1/e) of what is left
    float field_of_view;    // full horizontal angle it sees in, radians
    float grenade_chance;   // chance per second of throwing at a group it sees
};
BotSkillValues bot_skill_values(BotSkill skill);

// The bots' own generator (splitmix64), so that a seed gives the same match on every machine.
uint32_t bot_random(uint64_t* state);
float bot_random_unit(uint64_t* state); // in [0, 1)

// ---- Seeing and shooting ---------------------------------------------------------------------------

constexpr float BOT_FOG_DISTANCE = 128.0f; // nothing is seen or hit farther off (horizontally)
constexpr float BOT_SHOT_RANGE = 128.0f;

// The distance along o + t d (d of any length; t counts in lengths of d) at which the ray enters the
// first solid block of the ray march; false when the walk meets none within 128 lengths.
bool bot_ray_block(const VoxelMap* map, const float o[3], const float d[3], float* distance);
// True when nothing solid lies on the straight line from a to b (both excluded as points: a block
// whose surface the line enters beyond b does not count).
bool bot_line_clear(const VoxelMap* map, const float a[3], const float b[3]);

// A body for the hit test: its eye position, stance and view direction (wire axes, any length).
struct BotBody {
    float x, y, z;
    bool crouched;
    float ox = 1, oy = 0, oz = 0;
};
// Parts as hit reports name them.
enum BotPart { BOT_PART_TORSO = 0, BOT_PART_HEAD = 1, BOT_PART_ARMS = 2, BOT_PART_LEGS = 3 };
// The nearest body part along o + t d (d a unit vector), with its distance; -1 when it misses. The
// body's boxes are placed as every client places a remote player's (the shared body rules), from
// the eye, the stance and the view.
int bot_body_trace(const BotBody& body, const float o[3], const float d[3], float* distance);

// A point of an enemy the bot aims at and tests for sight: the middle of its torso box and of its
// head box.
void bot_body_chest(const BotBody& body, float out[3]);
// Where a player's shots and sight start: its view origin, above the eye as the clients put it.
void bot_body_view_origin(const BotBody& body, float out[3]);
void bot_body_head(const BotBody& body, float out[3]);

// Whether an observer at eye e facing f (horizontal, any length) sees the point: within the fog,
// inside the horizontal field of view, and along a clear line.
bool bot_sees_point(const VoxelMap* map, const float e[3], const float f[2], float field_of_view,
                    const float point[3]);

// ---- Walking ------------------------------------------------------------------------------------

constexpr int BOT_MAP_SIZE = 512;
constexpr int BOT_MAP_DEPTH = 64;
constexpr int BOT_MAX_DROP = 3;     // deepest drop a bot walks down, in blocks
constexpr int BOT_WATER_DEPTH = 62; // a floor this deep or deeper is water, never walked on
// A standing body needs this many free blocks above its floor.
constexpr int BOT_BODY_BLOCKS = 3;

// The floor a body whose feet stand on floor `from` (the depth of the block under it) finds in
// column (x, y): one block up at the most (a jump), down at most BOT_MAX_DROP, with room for the
// body above it and not in the water; -1 when there is none (a wall, a cliff, water, off the map).
int bot_floor(const VoxelMap* map, int x, int y, int from);
// The top solid block of a column (63 for an empty column: the bottom layer is indestructible).
int bot_column_top(const VoxelMap* map, int x, int y);

constexpr int BOT_PATH_MAX = 2048; // columns of one path

struct BotPath {
    int count;    // columns, the start first; 0 for none
    int next;     // the column being walked to
    int16_t x[BOT_PATH_MAX], y[BOT_PATH_MAX];
    int8_t floor[BOT_PATH_MAX];
};

// The search's scratch memory, one per server (the arrays cover the whole map), reused by every
// search so that a search allocates nothing.
struct BotPathWork {
    float* cost = nullptr;     // cost so far per column
    int32_t* parent = nullptr; // column index of the predecessor, -1 none
    int8_t* floor = nullptr;   // floor reached in each column
    uint32_t* seen = nullptr;  // the search number that last touched the column
    uint32_t search = 0;
    struct Entry {
        float rank;
        int32_t column;
    };
    Entry* heap = nullptr;
    int heap_count = 0, heap_capacity = 0;
    int expanded = 0; // columns expanded by the last search
};
void bot_path_work_init(BotPathWork* work);
void bot_path_work_free(BotPathWork* work);

enum BotPathResult {
    BOT_PATH_FOUND = 0,
    BOT_PATH_NONE = 1,     // the goal cannot be reached from the start
    BOT_PATH_TOO_LONG = 2, // more columns than BOT_PATH_MAX, or the expansion budget ran out
};
// A path of columns from the start (standing on floor start_floor) to the goal column, over the
// floors bot_floor allows between neighbours (the eight neighbours; a diagonal only when both
// sides are open, as the body is 0.9 wide). A step up costs a little more than a level one. At most
// `budget` columns are expanded (0: the whole map). `out` holds the path on BOT_PATH_FOUND.
BotPathResult bot_path_find(BotPathWork* work, const VoxelMap* map, int start_x, int start_y, int start_floor,
                            int goal_x, int goal_y, int budget, BotPath* out);

// ---- Fighting -----------------------------------------------------------------------------------

// Weapon values as the clients use them (0 rifle, 1 SMG, 2 shotgun; 0 for any other number).
int bot_weapon_magazine(int weapon);
int bot_weapon_reserve(int weapon);
double bot_weapon_delay(int weapon);
int bot_weapon_pellets(int weapon);
float bot_weapon_spread(int weapon);
// Seconds a reload from `magazine` takes: 2.5 s, or 0.5 s a shell for the shotgun.
double bot_weapon_reload_seconds(int weapon, int magazine, int reserve);

constexpr int BOT_GRENADES = 3;
constexpr float BOT_GRENADE_SPEED = 1.0f;     // blocks per 1/32 s, as a player's throw
constexpr float BOT_GRENADE_REACH = 28.0f;    // farthest horizontal throw it tries
constexpr float BOT_GRENADE_NEAREST = 6.0f;   // nearer than this it would be in the blast itself
constexpr float BOT_GRENADE_GROUP = 4.0f;     // enemies this close to each other are a group

// A grenade throw that lands at a point: velocity (blocks per 1/32 s, wire axes) and a fuse that ends
// as it gets there. False when the point is out of reach for a throw of BOT_GRENADE_SPEED.
bool bot_grenade_aim(const float from[3], const float to[3], float velocity[3], float* fuse);

// What a bot is shown of another player.
struct BotOther {
    int id;
    int team;
    bool alive;
    BotBody body;
};

// The fighting state a bot keeps between thoughts.
struct BotMind {
    int target;             // player id it is fighting, -1 none
    double target_since;    // when it first saw that target
    double last_seen;       // when it last saw it
    float offset_yaw, offset_pitch; // the current aim error, radians
    double last_shot;       // when it last fired
    int magazine, reserve;
    double reload_until;    // a reload runs until then; 0 none
    int grenades;
    double next_grenade;    // no grenade before then
};
void bot_mind_reset(BotMind* mind, int weapon);

// What a bot wants to do after a thought.
struct BotIntent {
    bool fighting;          // it has a target and stands to fight it
    float face[3];          // where it looks (unit, wire axes)
    bool fire;              // fires one shot (all pellets) now
    bool reload_started;    // a reload began (tell the clients)
    bool reload_finished;   // the magazine was filled
    bool throw_grenade;
    float grenade_velocity[3];
    float grenade_fuse;
};

// One thought at time `now`: picks or keeps a target among the enemies it sees, turns toward it
// with its aim error, and fires at its weapon's rate once its reaction time has passed; reloads an
// empty magazine; throws a grenade at a group now and then.
void bot_mind_think(BotMind* mind, const VoxelMap* map, const BotBody& self, int team, int weapon, BotSkill skill,
                    const float facing[2], const BotOther* others, int other_count, double now, uint64_t* rng,
                    BotIntent* out);

// The direction of one pellet of a shot along `face` with the weapon's spread.
void bot_shot_direction(const float face[3], int weapon, uint64_t* rng, float out[3]);
