/*
 * Gives a server-side bot its sight, its paths and its decisions in a fight. Positions arrive in
 * map coordinates, where x and y are horizontal and z is depth growing downward, and are turned
 * into program coordinates for the shared ray and body tests. bot_mind_think is the centre of the
 * fighting: it picks a target through the sight tests, keeps its memory in a BotMind that
 * bot_mind_reset must have filled, and leaves its decisions in a BotIntent. Path searches stand
 * apart and work in a BotPathWork that has to be initialised first. Random numbers come from a
 * state the caller owns, so equal seeds and inputs give equal behaviour.
 */
#include "bot_brain.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "base/log.h"
#include "rules/body.h"
#include "rules/frame.h"
#include "rules/raymarch.h"

// Written out separately from bot_skill_name, which is what parsing compares with, so a new skill
// has to be added in both.
const char* const BOT_SKILL_NAMES = "easy|normal|hard";

// An unknown value gives an empty string, not null, so the result can go straight into strcmp.
const char* bot_skill_name(BotSkill skill) {
    switch (skill) {
    case BOT_SKILL_EASY:
        return "easy";
    case BOT_SKILL_NORMAL:
        return "normal";
    case BOT_SKILL_HARD:
        return "hard";
    default:
        return "";
    }
}

// The match is exact and case-sensitive. On failure *out keeps its old value.
bool bot_skill_parse(const char* text, BotSkill* out) {
    if (!text) return false;
    for (int k = 0; k < BOT_SKILL_COUNT; k++)
        if (strcmp(text, bot_skill_name(BotSkill(k))) == 0) {
            *out = BotSkill(k);
            return true;
        }
    return false;
}

// The initialisers are positional, so their order must follow the fields of BotSkillValues. Normal
// shares the default branch with unknown values.
BotSkillValues bot_skill_values(BotSkill skill) {
    // An easy bot is slow to react and sprays; a hard one answers in a quarter of a second and
    // settles on a target within half a second. None is perfect: the least error keeps even a hard
    // bot missing now and then at the edge of the fog.
    switch (skill) {
    case BOT_SKILL_EASY:
        return BotSkillValues{1.0, 0.20f, 0.030f, 1.5, 1.6f, 0.05f};
    case BOT_SKILL_HARD:
        return BotSkillValues{0.25, 0.08f, 0.006f, 0.4, 2.2f, 0.25f};
    default:
        return BotSkillValues{0.5, 0.12f, 0.015f, 0.8, 1.9f, 0.12f};
    }
}

// SplitMix64: the state moves on by an odd constant, so it runs through all 2^64 values before
// repeating and any seed works, zero included. The upper half of the mixed value is returned.
uint32_t bot_random(uint64_t* state) {
    uint64_t z = (*state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return uint32_t((z ^ (z >> 31)) >> 32);
}

// Keeps 24 bits, as many as a float holds exactly, so the result lies in [0, 1). The largest is
// 16777215 / 16777216; all 32 bits could round up to 1.0.
float bot_random_unit(uint64_t* state) {
    return float(bot_random(state) >> 8) * (1.0f / 16777216.0f);
}

// ---- Seeing and shooting ---------------------------------------------------------------------------

namespace {

// The server's map as the shared rules read it: program (x, y, z) is map (x, z, 63 - y); above the
// map is air, as on the clients.
bool program_solid(void* user, int x, int y, int z) {
    // Row y = 63 is map depth 0, so y = 64 would otherwise ask for depth -1.
    if (y > BOT_MAP_DEPTH - 1) return false;
    return voxelmap_is_solid(static_cast<const VoxelMap*>(user), x, z, BOT_MAP_DEPTH - 1 - y);
}

MapView view_of(const VoxelMap* map) {
    // MapView carries a plain void pointer, hence the cast; program_solid turns it back to const
    // before reading.
    return MapView{program_solid, const_cast<VoxelMap*>(map)};
}

// For points only. A direction gets the same swap and sign change but not the offset of 63, which
// is why bot_ray_block converts its direction by hand.
void to_program(const float w[3], float p[3]) {
    p[0] = w[0];
    p[1] = float(BOT_MAP_DEPTH - 1) - w[2];
    p[2] = w[1];
}

float horizontal_distance(const float a[3], const float b[3]) {
    return std::hypot(b[0] - a[0], b[1] - a[1]);
}

} // namespace

// The distance counts in lengths of d, so it is in blocks only when d is a unit vector. It is left
// untouched when nothing is hit.
bool bot_ray_block(const VoxelMap* map, const float o[3], const float d[3], float* distance) {
    float po[3], pd[3];
    to_program(o, po);
    pd[0] = d[0], pd[1] = -d[2], pd[2] = d[1];
    RayHit hit;
    if (!raymarch_walk(view_of(map), 1, Vec3{po[0], po[1], po[2]}, Vec3{pd[0], pd[1], pd[2]}, &hit)) return false;
    const float lo[3] = {float(hit.x), float(hit.y), float(hit.z)};
    const float hi[3] = {lo[0] + 1.0f, lo[1] + 1.0f, lo[2] + 1.0f};
    float t;
    // The march found the cell; a ray that only grazes its corner still counts, at the corner.
    if (!body_slab(po, pd, lo, hi, &t)) {
        // Dividing by the direction's length keeps the unit of the normal case: a corner 6 blocks
        // away along a direction of length 2 gives 3. A zero direction gives 0 instead of a
        // division by zero.
        const float dx = lo[0] - po[0], dy = lo[1] - po[1], dz = lo[2] - po[2];
        const float len = std::sqrt(pd[0] * pd[0] + pd[1] * pd[1] + pd[2] * pd[2]);
        t = len > 0 ? std::sqrt(dx * dx + dy * dy + dz * dz) / len : 0.0f;
    }
    *distance = t;
    return true;
}

bool bot_line_clear(const VoxelMap* map, const float a[3], const float b[3]) {
    const float d[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    const float length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    // Coinciding points have no direction to normalise below.
    if (length <= 0.0f) return true;
    // In lengths of a unit direction, so that the march's 128 lengths are 128 blocks: as far as any
    // shot reaches.
    if (length > BOT_SHOT_RANGE) return false;
    const float u[3] = {d[0] / length, d[1] / length, d[2] / length};
    float t;
    if (!bot_ray_block(map, a, u, &t)) return true;
    // A block met at or behind b does not hide it: with b 10 blocks away, a hit at 10.4 still
    // leaves the line clear.
    return t >= length;
}

namespace {

// The pose the clients place a remote body in, from what a snapshot tells of it.
BodyPose pose_of(const BotBody& body) {
    BodyPose pose{};
    pose.eye = frame_program_position(body.x, body.y, body.z);
    pose.view = frame_program_direction(body.ox, body.oy, body.oz);
    // The body turns only about the vertical axis, so the facing is the view with its height
    // removed.
    pose.facing = Vec3{pose.view.x, 0.0f, pose.view.z};
    // Looking straight up or down leaves no horizontal part; any fixed heading is better than a
    // zero vector.
    if (pose.facing.x == 0.0f && pose.facing.z == 0.0f) pose.facing.x = 1.0f;
    pose.crouching = body.crouched;
    return pose;
}

// The wire depth of the middle of a part box hanging from the anchor.
float box_middle_depth(const BotBody& body, const BodyBox& box) {
    const float anchor = body.crouched ? BODY_ANCHOR_CROUCHING : BODY_ANCHOR_STANDING;
    // Sizes and pivots are in voxels. A box 10 high with its pivot at 2 has its middle 3 voxels
    // above the anchor, and BODY_VOXEL scales that to blocks.
    const float middle = (box.size[2] * 0.5f - box.pivot[2]) * BODY_VOXEL;
    // Height above the body's position is subtracted because depth grows downward.
    return body.z - (anchor + middle);
}

} // namespace

// Returns the index of the part that was hit, or -1 with *distance left as it was.
int bot_body_trace(const BotBody& body, const float o[3], const float d[3], float* distance) {
    float po[3];
    to_program(o, po);
    int part = -1;
    float t;
    if (!body_trace(pose_of(body), Vec3{po[0], po[1], po[2]}, Vec3{d[0], -d[2], d[1]}, &part, &t)) return -1;
    *distance = t;
    return part;
}

void bot_body_chest(const BotBody& body, float out[3]) {
    out[0] = body.x, out[1] = body.y;
    out[2] = box_middle_depth(body, body.crouched ? BODY_TORSO_CROUCH_BOX : BODY_TORSO_BOX);
}

// The eye uses the own-view anchors, not the ones the part boxes hang from, so it need not lie in
// the middle of the head box.
void bot_body_view_origin(const BotBody& body, float out[3]) {
    out[0] = body.x, out[1] = body.y;
    out[2] = body.z - (body.crouched ? BODY_OWN_ANCHOR_CROUCHING : BODY_OWN_ANCHOR_STANDING);
}

// The head box is the same in both postures; only its anchor drops when crouching.
void bot_body_head(const BotBody& body, float out[3]) {
    out[0] = body.x, out[1] = body.y;
    out[2] = box_middle_depth(body, BODY_HEAD_BOX);
}

// The cheap tests come first and the ray last. The field of view is the full horizontal angle in
// radians, so 1.6 means 0.8 to either side; height plays no part in it. f need not be normalised.
bool bot_sees_point(const VoxelMap* map, const float e[3], const float f[2], float field_of_view,
                    const float point[3]) {
    const float dx = point[0] - e[0], dy = point[1] - e[1];
    const float h = std::hypot(dx, dy);
    if (h > BOT_FOG_DISTANCE) return false;
    const float fl = std::hypot(f[0], f[1]);
    // Almost straight above or below, the horizontal direction means nothing, so the angle is not
    // tested. A zero facing likewise sees all round.
    if (h > 0.5f && fl > 0.0f) {
        const float cosine = (dx * f[0] + dy * f[1]) / (h * fl);
        if (cosine < std::cos(field_of_view * 0.5f)) return false;
    }
    return bot_line_clear(map, e, point);
}

// ---- Walking ------------------------------------------------------------------------------------

int bot_column_top(const VoxelMap* map, int x, int y) {
    for (int z = 0; z < BOT_MAP_DEPTH; z++)
        if (voxelmap_is_solid(map, x, y, z)) return z;
    // A column of air alone reports the bottom row.
    return BOT_MAP_DEPTH - 1;
}

// Finds the depth of the block a body would stand on after stepping into this column from floor
// depth from. A smaller number is higher ground. It gives -1 outside the map, at a wall, without
// headroom, or where no floor lies within the allowed drop and above the water depth.
int bot_floor(const VoxelMap* map, int x, int y, int from) {
    if (x < 0 || y < 0 || x >= BOT_MAP_SIZE || y >= BOT_MAP_SIZE) return -1;
    // Starts one block higher, the most a jump climbs: from floor 40 it looks at 39, then 40, and
    // on down. If 39 and 38 are both solid, the headroom test below rejects the column as a wall.
    for (int s = std::max(0, from - 1); s <= from + BOT_MAX_DROP && s < BOT_WATER_DEPTH; s++) {
        if (!voxelmap_is_solid(map, x, y, s)) continue;
        // The first solid block from the top of the range is the floor or the wall that stops the body.
        for (int k = 1; k <= BOT_BODY_BLOCKS; k++)
            if (s - k >= 0 && voxelmap_is_solid(map, x, y, s - k)) return -1;
        return s;
    }
    return -1;
}

// The per-column arrays hold one entry for each of the map's columns and are reused by every
// search. Release them with bot_path_work_free.
void bot_path_work_init(BotPathWork* w) {
    const size_t n = size_t(BOT_MAP_SIZE) * BOT_MAP_SIZE;
    w->cost = static_cast<float*>(malloc(n * sizeof(float)));
    w->parent = static_cast<int32_t*>(malloc(n * sizeof(int32_t)));
    w->floor = static_cast<int8_t*>(malloc(n));
    // Must start zeroed: the first search stamps with 2 and 3, so 0 reads as never visited. The
    // other arrays are read only where a stamp shows they were written.
    w->seen = static_cast<uint32_t*>(calloc(n, sizeof(uint32_t)));
    w->heap_capacity = 1 << 16;
    w->heap = static_cast<BotPathWork::Entry*>(malloc(size_t(w->heap_capacity) * sizeof(BotPathWork::Entry)));
    if (!w->cost || !w->parent || !w->floor || !w->seen || !w->heap) CF_ALLOC_FAILED();
    w->search = 0;
    w->heap_count = 0;
}

void bot_path_work_free(BotPathWork* w) {
    free(w->cost);
    free(w->parent);
    free(w->floor);
    free(w->seen);
    free(w->heap);
    *w = BotPathWork{};
}

namespace {

// A binary heap with the smallest rank on top; the parent of entry 5 is entry 2. Larger parents
// slide down into the gap, and the new entry is written once at the end. Growing may move the
// array, so no pointer into it may be held across a push.
void heap_push(BotPathWork* w, float rank, int32_t column) {
    if (w->heap_count == w->heap_capacity) {
        w->heap_capacity *= 2;
        auto* grown = static_cast<BotPathWork::Entry*>(
            realloc(w->heap, size_t(w->heap_capacity) * sizeof(BotPathWork::Entry)));
        if (!grown) CF_ALLOC_FAILED();
        w->heap = grown;
    }
    int i = w->heap_count++;
    while (i > 0) {
        const int up = (i - 1) / 2;
        if (w->heap[up].rank <= rank) break;
        w->heap[i] = w->heap[up];
        i = up;
    }
    w->heap[i] = BotPathWork::Entry{rank, column};
}

// The heap must not be empty. The last entry takes the root's place and sinks, the smaller child
// moving up each time so that no parent outranks its children.
BotPathWork::Entry heap_pop(BotPathWork* w) {
    const BotPathWork::Entry top = w->heap[0];
    const BotPathWork::Entry last = w->heap[--w->heap_count];
    int i = 0;
    for (;;) {
        int c = 2 * i + 1;
        if (c >= w->heap_count) break;
        if (c + 1 < w->heap_count && w->heap[c + 1].rank < w->heap[c].rank) c++;
        if (w->heap[c].rank >= last.rank) break;
        w->heap[i] = w->heap[c];
        i = c;
    }
    if (w->heap_count > 0) w->heap[i] = last;
    return top;
}

// The cost of the shortest eight-way walk over flat, open ground: 3 by 1 gives 3.41. Real steps
// cost at least this much, so the estimate does not exceed the true cost and the search can stop
// when the goal is popped.
float octile(int dx, int dy) {
    dx = std::abs(dx), dy = std::abs(dy);
    return float(std::max(dx, dy)) + 0.41421356f * float(std::min(dx, dy));
}

} // namespace

// An A* search over map columns. A budget of zero or less means no limit. BOT_PATH_TOO_LONG covers
// both a spent budget and a route that does not fit in BotPath; on any failure the path's count
// stays 0.
BotPathResult bot_path_find(BotPathWork* w, const VoxelMap* map, int sx, int sy, int start_floor, int gx, int gy,
                            int budget, BotPath* out) {
    out->count = 0;
    out->next = 0;
    if (sx < 0 || sy < 0 || sx >= BOT_MAP_SIZE || sy >= BOT_MAP_SIZE || gx < 0 || gy < 0 || gx >= BOT_MAP_SIZE ||
        gy >= BOT_MAP_SIZE)
        return BOT_PATH_NONE;
    // Two stamps per search: open (2n) and closed (2n + 1), so nothing is cleared between searches.
    w->search++;
    const uint32_t open = 2 * w->search, closed = open + 1;
    w->heap_count = 0;
    w->expanded = 0;
    const int32_t start = sy * BOT_MAP_SIZE + sx, goal = gy * BOT_MAP_SIZE + gx;
    w->seen[start] = open;
    w->cost[start] = 0;
    w->parent[start] = -1;
    w->floor[start] = int8_t(std::clamp(start_floor, 0, BOT_MAP_DEPTH - 1));
    heap_push(w, octile(gx - sx, gy - sy), start);
    // The four straight steps must come first, as the diagonals read the floors they found.
    // Indices 0 to 3 are +x, -x, +y and -y.
    static constexpr int DX[8] = {1, -1, 0, 0, 1, 1, -1, -1}, DY[8] = {0, 0, 1, -1, 1, -1, 1, -1};
    bool found = false, exhausted = false;
    while (w->heap_count > 0) {
        const BotPathWork::Entry e = heap_pop(w);
        const int32_t c = e.column;
        // A column is pushed again whenever a cheaper way to it turns up, and its older entries
        // stay in the heap. The cheapest is popped first; the later ones are dropped here.
        if (w->seen[c] == closed) continue;
        w->seen[c] = closed;
        // Tested on popping, not on pushing, because only then is the cost of reaching the goal
        // final.
        if (c == goal) {
            found = true;
            break;
        }
        // With a budget of 100 the search gives up on the 101st column. Popping the goal is not
        // counted.
        if (budget > 0 && ++w->expanded > budget) {
            exhausted = true;
            break;
        }
        if (budget <= 0) w->expanded++;
        const int cx = c % BOT_MAP_SIZE, cy = c / BOT_MAP_SIZE, f = w->floor[c];
        int floors[4];
        for (int k = 0; k < 8; k++) {
            const int nx = cx + DX[k], ny = cy + DY[k];
            int nf;
            if (k < 4) {
                nf = bot_floor(map, nx, ny, f);
                floors[k] = nf;
            } else {
                // A diagonal only past two open sides.
                const int side_x = DX[k] > 0 ? 0 : 1, side_y = DY[k] > 0 ? 2 : 3;
                // Step 5 goes to +x and -y, so it needs floors 0 and 3. Without this a body would
                // cut through the corner of a wall.
                if (floors[side_x] < 0 || floors[side_y] < 0) continue;
                nf = bot_floor(map, nx, ny, f);
            }
            if (nf < 0) continue;
            const int32_t n = ny * BOT_MAP_SIZE + nx;
            if (w->seen[n] == closed) continue;
            float step = k < 4 ? 1.0f : 1.41421356f;
            // The extras are only ever added, which keeps octile a lower bound. A straight jump
            // costs 1.5 and a straight drop of three blocks 1.3.
            if (nf < f) step += 0.5f;                 // a jump
            if (nf > f) step += 0.1f * float(nf - f); // a drop, a little slower to recover from
            const float cost = w->cost[c] + step;
            if (w->seen[n] == open && w->cost[n] <= cost) continue;
            w->seen[n] = open;
            w->cost[n] = cost;
            w->parent[n] = c;
            // Each column remembers one floor, that of the cheapest way found so far, and its
            // neighbours are judged from it.
            w->floor[n] = int8_t(nf);
            heap_push(w, cost + octile(gx - nx, gy - ny), n);
        }
    }
    if (!found) return exhausted ? BOT_PATH_TOO_LONG : BOT_PATH_NONE;
    int length = 0;
    // Counts before writing anything, so a long route cannot run past the arrays in BotPath. The
    // start's parent of -1 ends the chain.
    for (int32_t c = goal; c >= 0; c = w->parent[c])
        if (++length > BOT_PATH_MAX) return BOT_PATH_TOO_LONG;
    out->count = length;
    // The parents lead from goal to start, so the arrays are filled from the back.
    int i = length - 1;
    for (int32_t c = goal; c >= 0; c = w->parent[c], i--) {
        out->x[i] = int16_t(c % BOT_MAP_SIZE);
        out->y[i] = int16_t(c / BOT_MAP_SIZE);
        out->floor[i] = w->floor[c];
    }
    // Entry 0 is the column the body already stands in, so walking begins at entry 1 unless start
    // and goal are the same.
    out->next = length > 1 ? 1 : 0;
    return BOT_PATH_FOUND;
}

// ---- Fighting -----------------------------------------------------------------------------------

namespace {

// Rounds in a full magazine and in reserve, pellets per shot, seconds between shots, and the
// spread that bot_shot_direction applies.
struct WeaponValues {
    int magazine, reserve, pellets;
    double delay;
    float spread;
};
// An unknown weapon has no rounds at all, so a mind reset with it neither fires nor reloads.
WeaponValues weapon_values(int weapon) {
    switch (weapon) {
    case 0:
        return WeaponValues{10, 50, 1, 0.5, 0.006f};
    case 1:
        return WeaponValues{30, 120, 1, 0.1, 0.012f};
    case 2:
        return WeaponValues{6, 48, 8, 1.0, 0.024f};
    default:
        return WeaponValues{0, 0, 0, 0.0, 0.0f};
    }
}

} // namespace

int bot_weapon_magazine(int weapon) {
    return weapon_values(weapon).magazine;
}
int bot_weapon_reserve(int weapon) {
    return weapon_values(weapon).reserve;
}
double bot_weapon_delay(int weapon) {
    return weapon_values(weapon).delay;
}
int bot_weapon_pellets(int weapon) {
    return weapon_values(weapon).pellets;
}
float bot_weapon_spread(int weapon) {
    return weapon_values(weapon).spread;
}

// Only rounds that fit and are in reserve count. Weapon 2 loads one at a time: 4 of 6 with enough
// in reserve takes 2 * 0.5 = 1 second. The others take 2.5 seconds whatever is missing. Zero means
// there is nothing to load.
double bot_weapon_reload_seconds(int weapon, int magazine, int reserve) {
    const int room = std::min(reserve, bot_weapon_magazine(weapon) - magazine);
    if (room <= 0) return 0;
    return weapon == 2 ? 0.5 * room : 2.5;
}

// Tries 301 throwing angles from low to high and takes the first that lands close enough. When
// none does, velocity and fuse are left unset.
bool bot_grenade_aim(const float from[3], const float to[3], float velocity[3], float* fuse) {
    const float dx = to[0] - from[0], dy = to[1] - from[1], dz = to[2] - from[2];
    const float d = std::hypot(dx, dy);
    // Very near points are refused because the sideways direction comes from dividing by d.
    if (d < 0.5f || d > BOT_GRENADE_REACH) return false;
    // The server's flight: per 1/60 s the depth speed grows by 1/60 and the grenade moves 32/60 of
    // its speed, so over t seconds it covers 32 v t sideways and 32 (vz t + t^2 / 2) down. The lowest
    // arc that meets the point is taken.
    const float s = BOT_GRENADE_SPEED;
    for (int k = 0; k <= 300; k++) {
        const float angle = -0.5f + 1.8f * float(k) / 300.0f; // from a little downward to steeply up
        const float h = s * std::cos(angle), up = s * std::sin(angle);
        if (h <= 0.01f) continue;
        const float t = d / (32.0f * h);
        // With a sideways speed of 1, a target 16 blocks off is reached in 0.5 seconds; thrown
        // level, the grenade has then fallen 32 * 0.125 = 4 blocks.
        const float drop = 32.0f * (-up * t + 0.5f * t * t);
        // The angles are sampled, so an exact hit is unlikely; 0.4 of a block is close enough.
        if (std::fabs(drop - dz) < 0.4f) {
            velocity[0] = h * dx / d;
            velocity[1] = h * dy / d;
            velocity[2] = -up;
            *fuse = std::min(3.0f, t + 0.1f);
            return true;
        }
    }
    return false;
}

void bot_mind_reset(BotMind* m, int weapon) {
    *m = BotMind{};
    // Ids count from 0, so -1 stands for no target.
    m->target = -1;
    m->magazine = bot_weapon_magazine(weapon);
    m->reserve = bot_weapon_reserve(weapon);
    m->grenades = BOT_GRENADES;
}

namespace {

float rand_signed(uint64_t* rng) {
    return bot_random_unit(rng) * 2.0f - 1.0f;
}

// The head is tried when the chest is hidden, so a body behind low cover is still noticed.
bool sees(const VoxelMap* map, const float e[3], const float f[2], float fov, const BotBody& body) {
    float p[3];
    bot_body_chest(body, p);
    if (bot_sees_point(map, e, f, fov, p)) return true;
    bot_body_head(body, p);
    return bot_sees_point(map, e, f, fov, p);
}

} // namespace

// One decision step: finish a reload, choose a target, aim, then throw or shoot. now is in seconds
// and must not run backward between calls. The mind's ammunition is counted down here, so the
// caller has to carry out each intent exactly once.
void bot_mind_think(BotMind* m, const VoxelMap* map, const BotBody& self, int team, int weapon, BotSkill skill,
                    const float facing[2], const BotOther* others, int count, double now, uint64_t* rng,
                    BotIntent* out) {
    *out = BotIntent{};
    const BotSkillValues v = bot_skill_values(skill);
    float eye[3];
    bot_body_view_origin(self, eye);

    // A reload under way ends when its time is up.
    if (m->reload_until > 0 && now >= m->reload_until) {
        // Recomputed when the reload ends, so the magazine never goes above full nor the reserve
        // below zero.
        const int room = std::min(m->reserve, bot_weapon_magazine(weapon) - m->magazine);
        m->magazine += std::max(0, room);
        m->reserve -= std::max(0, room);
        m->reload_until = 0;
        out->reload_finished = true;
    }

    // The target: the one it fights while it still sees it (a moment out of sight is forgiven), else
    // the nearest enemy it sees. While fighting it looks at the target, so its field of view follows.
    const BotOther* target = nullptr;
    float nearest = 3.4e38f;
    for (int i = 0; i < count; i++) {
        const BotOther& o = others[i];
        if (!o.alive || o.team == team || (o.team != 0 && o.team != 1)) continue;
        const float at[3] = {o.body.x, o.body.y, o.body.z};
        const float d = horizontal_distance(eye, at);
        if (d > BOT_FOG_DISTANCE) continue;
        // Left until last because it may walk two rays through the map.
        if (!sees(map, eye, facing, v.field_of_view, o.body)) continue;
        if (o.id == m->target) {
            target = &o;
            break;
        }
        if (d < nearest) {
            nearest = d;
            target = &o;
        }
    }
    // A new target restarts the reaction time and draws a fresh aiming error, half as large
    // vertically as sideways.
    if (target && target->id != m->target) {
        m->target = target->id;
        m->target_since = now;
        m->offset_yaw = rand_signed(rng);
        m->offset_pitch = rand_signed(rng) * 0.5f;
    }
    if (target) m->last_seen = now;
    // Within these 0.75 seconds a target that reappears keeps its target_since, so the bot need
    // not react and settle its aim anew.
    if (!target && m->target >= 0 && now - m->last_seen > 0.75) m->target = -1;

    if (!target) {
        // Between fights an emptied magazine is filled again.
        if (m->reload_until == 0 && m->magazine < bot_weapon_magazine(weapon) && m->reserve > 0) {
            m->reload_until = now + bot_weapon_reload_seconds(weapon, m->magazine, m->reserve);
            out->reload_started = true;
        }
        return;
    }

    out->fighting = true;
    float aim[3];
    bot_body_chest(target->body, aim);
    const float dx = aim[0] - eye[0], dy = aim[1] - eye[1], dz = aim[2] - eye[2];
    const float h = std::hypot(dx, dy);
    const double held = now - m->target_since;
    // The error decays exponentially towards its least value. From 0.12 with a least of 0.015, one
    // aim_settle leaves 0.015 + 0.105 * 0.37, about 0.054 radians, before the offsets scale it.
    const float error = v.aim_error_least + (v.aim_error - v.aim_error_least) * float(std::exp(-held / v.aim_settle));
    const float yaw = std::atan2(dy, dx) + error * m->offset_yaw;
    const float pitch = std::atan2(-dz, h) + error * m->offset_pitch; // up is positive
    out->face[0] = std::cos(pitch) * std::cos(yaw);
    out->face[1] = std::cos(pitch) * std::sin(yaw);
    out->face[2] = -std::sin(pitch);

    // In a fight only an empty magazine is refilled; topping up waits until no target is in view.
    if (m->magazine == 0 && m->reload_until == 0 && m->reserve > 0) {
        m->reload_until = now + bot_weapon_reload_seconds(weapon, m->magazine, m->reserve);
        out->reload_started = true;
    }
    // The aim is already set, so the bot turns towards its target while its reaction time still
    // runs.
    if (held < v.reaction) return;

    // A grenade for a group: the target with another enemy close by, within a throw.
    if (m->grenades > 0 && now >= m->next_grenade && h >= BOT_GRENADE_NEAREST && h <= BOT_GRENADE_REACH) {
        // The target counts itself, so a group of two means one more enemy near it.
        int group = 0;
        for (int i = 0; i < count; i++) {
            const BotOther& o = others[i];
            if (!o.alive || o.team == team || o.team > 1) continue;
            if (std::hypot(o.body.x - target->body.x, o.body.y - target->body.y) <= BOT_GRENADE_GROUP) group++;
        }
        // Tried once a second; the chance is the skill's.
        m->next_grenade = now + 1.0;
        // Drops from the body's position to the ground under it, which is less far when crouching.
        const float feet[3] = {target->body.x, target->body.y, target->body.z + (target->body.crouched ? 1.35f : 2.25f)};
        // The random draw happens only for a group, and the arc is searched only after the draw
        // succeeds. A failed try still waits out the second set above.
        if (group >= 2 && bot_random_unit(rng) < v.grenade_chance &&
            bot_grenade_aim(eye, feet, out->grenade_velocity, &out->grenade_fuse)) {
            out->throw_grenade = true;
            m->grenades--;
            m->next_grenade = now + 5.0;
            return;
        }
    }

    if (m->reload_until == 0 && m->magazine > 0 && now - m->last_shot >= bot_weapon_delay(weapon)) {
        out->fire = true;
        m->magazine--;
        m->last_shot = now;
        // The error wanders a little from shot to shot.
        m->offset_yaw = std::clamp(m->offset_yaw * 0.7f + 0.3f * rand_signed(rng), -1.0f, 1.0f);
        m->offset_pitch = std::clamp(m->offset_pitch * 0.7f + 0.15f * rand_signed(rng), -0.5f, 0.5f);
    }
}

// Subtracting two uniform draws favours small deviations over large ones. Each axis strays by less
// than twice the spread, so 0.024 stays under 0.048 before the result is brought back to unit
// length. One call takes six draws and gives one direction.
void bot_shot_direction(const float face[3], int weapon, uint64_t* rng, float out[3]) {
    const float spread = bot_weapon_spread(weapon);
    for (int a = 0; a < 3; a++)
        out[a] = face[a] + spread * 2.0f * (bot_random_unit(rng) - bot_random_unit(rng));
    const float len = std::sqrt(out[0] * out[0] + out[1] * out[1] + out[2] * out[2]);
    if (len > 0)
        for (int a = 0; a < 3; a++)
            out[a] /= len;
}
