#include "bots.h"

#include "match.h"
#include "transport.h"

#include <algorithm>
#include <cerrno>
#include <cmath>

namespace {

constexpr float BOT_EYE_STANDING = 2.25f;  // a standing body's feet lie this far below the eye
constexpr float BOT_EYE_CROUCHING = 1.35f; // a crouching one's
constexpr double BOT_LONGEST_STEP = 0.25;  // seconds walked at most in one step, after a stall
constexpr uint8_t KEY_FORWARD = 0x01, KEY_CROUCH = 0x20;
// A snapshot names every id up to the last bot's, in the 24-byte form, within the buffer of
// transport_send_record.
static_assert(TESTSERVER_FIRST_BOT_ID + TESTSERVER_MAX_BOTS <= PACKET_MAX_SNAPSHOT_ENTRIES &&
                  1 + 24 * (TESTSERVER_FIRST_BOT_ID + TESTSERVER_MAX_BOTS) <= 2048,
              "the bots' ids fit one snapshot");

TestServerPeer& bot_player(TestServer* s, int id) {
    return s->bot_players[id - TESTSERVER_FIRST_BOT_ID];
}
TestServerBot& bot_of(TestServer* s, int id) {
    return s->bots[id - TESTSERVER_FIRST_BOT_ID];
}

// The top solid voxel of a column (the water layer at the latest).
int bot_ground_depth(TestServer* s, TestServerBot& b, float x, float y) {
    const int cx = std::clamp(int(x), 0, MAP_WIDTH - 1), cy = std::clamp(int(y), 0, MAP_HEIGHT - 1);
    if (cx == b.ground_x && cy == b.ground_y) return b.ground_depth;
    int depth = MAP_DEPTH - 1;
    {
        std::lock_guard<std::mutex> guard(s->lock);
        for (int z = 0; z < MAP_DEPTH; z++)
            if (voxelmap_is_solid(&s->map, cx, cy, z)) {
                depth = z;
                break;
            }
    }
    b.ground_x = cx, b.ground_y = cy, b.ground_depth = depth;
    return depth;
}

// Puts the bot where its walk has brought it, standing on the ground and facing along the leg.
void bot_place(TestServer* s, TestServerBot& b, TestServerPeer& p) {
    const int n = b.plan.path_count;
    const float* from = b.plan.path[b.leg];
    const float* to = b.plan.path[(b.leg + 1) % n];
    const float dx = to[0] - from[0], dy = to[1] - from[1];
    const float length = std::sqrt(dx * dx + dy * dy);
    const float t = length > 0 ? std::min(1.0f, b.along / length) : 0.0f;
    p.x = from[0] + dx * t;
    p.y = from[1] + dy * t;
    p.z = b.placed ? b.place_z
                   : float(bot_ground_depth(s, b, p.x, p.y)) - (b.crouched ? BOT_EYE_CROUCHING : BOT_EYE_STANDING);
    if (length > 0) {
        p.ox = dx / length;
        p.oy = dy / length;
        p.oz = 0;
    }
}

// Tells the clients the bot's keys when they changed: walking forward while alive, and the crouch.
void bot_send_keys(TestServer* s, int id, TestServerBot& b, TestServerPeer& p) {
    // A bot whose path has no length stands: clients would otherwise walk it forward between
    // snapshots.
    bool walks = false;
    for (int i = 0; i < b.plan.path_count && !walks; i++) {
        const float* a = b.plan.path[i];
        const float* c = b.plan.path[(i + 1) % b.plan.path_count];
        walks = a[0] != c[0] || a[1] != c[1];
    }
    const uint8_t move = walks ? KEY_FORWARD : 0;
    const uint8_t keys = p.alive ? uint8_t(move | (b.crouched ? KEY_CROUCH : 0)) : 0;
    p.keys = keys;
    if (keys == b.keys_sent) return;
    b.keys_sent = keys;
    transport_broadcast_record(s, -1, PACKET_KEY_STATE, PacketKeyState{uint8_t(id), keys},
                               packet_encode_KeyState);
}

// A square around the team's spawn, a different size for each bot so that they do not walk in step.
void bot_default_path(TestServer* s, int id, TestServerBot& b) {
    float x, y, z;
    {
        std::lock_guard<std::mutex> guard(s->lock);
        testserver_spawn_point(&s->map, b.plan.team == SPECTATOR ? -1 : b.plan.team, &x, &y, &z, s->options.team_offset);
    }
    const float r = 4.0f + 2.0f * float((id - TESTSERVER_FIRST_BOT_ID) % 4);
    const float corners[4][2] = {{x - r, y - r}, {x + r, y - r}, {x + r, y + r}, {x - r, y + r}};
    b.plan.path_count = 4;
    for (int i = 0; i < 4; i++) {
        b.plan.path[i][0] = std::clamp(corners[i][0], 1.0f, float(MAP_WIDTH - 1));
        b.plan.path[i][1] = std::clamp(corners[i][1], 1.0f, float(MAP_HEIGHT - 1));
    }
}

// A playing bot appears by its team's spawn, a little apart from its team mates, standing on the
// ground, with a full magazine and its grenades.
void bot_spawn_playing(TestServer* s, int id) {
    TestServerBot& b = bot_of(s, id);
    TestServerPeer& p = bot_player(s, id);
    const int k = id - TESTSERVER_FIRST_BOT_ID;
    float x, y, z;
    {
        std::lock_guard<std::mutex> guard(s->lock);
        testserver_spawn_point(&s->map, b.plan.team, &x, &y, &z, s->options.team_offset);
    }
    const int cx = std::clamp(int(x) + (k % 5) - 2, 0, MAP_WIDTH - 1);
    const int cy = std::clamp(int(y) + (k / 5 % 5) - 2, 0, MAP_HEIGHT - 1);
    int floor = bot_column_top(&s->map, cx, cy);
    if (floor < BOT_WATER_DEPTH) {
        x = float(cx) + 0.5f, y = float(cy) + 0.5f;
    } else {
        floor = bot_column_top(&s->map, int(x), int(y));
    }
    b.floor = floor;
    p.x = x, p.y = y;
    p.z = float(floor) - BOT_EYE_STANDING;
    bot_mind_reset(&b.mind, p.weapon);
    b.has_path = false;
    b.next_plan = 0;
    b.failed_plans = 0;
    b.fire_sent = 0;
    match_announce_spawn(s, id, p);
}

// The bot appears at the start of its path, as any player appears: by a spawn to everyone.
void bot_spawn(TestServer* s, int id) {
    TestServerBot& b = bot_of(s, id);
    TestServerPeer& p = bot_player(s, id);
    b.leg = 0;
    b.along = 0;
    b.crouched = false;
    b.keys_sent = 0;
    if (b.plan.plays) {
        bot_spawn_playing(s, id);
        return;
    }
    bot_place(s, b, p);
    match_announce_spawn(s, id, p);
    bot_place(s, b, p); // faces along the path again; the clients learn it from the next snapshot
    bot_send_keys(s, id, b, p);
}

void bot_join(TestServer* s, int id) {
    TestServerBot& b = bot_of(s, id);
    TestServerPeer& p = bot_player(s, id);
    if (b.joined) return;
    if (b.plan.path_count < 2) bot_default_path(s, id, b);
    b.ground_x = b.ground_y = -1;
    p = TestServerPeer{};
    p.state_sent_time = -1;
    p.team = b.plan.team;
    p.weapon = b.plan.weapon;
    p.color_blue = p.color_green = p.color_red = 111;
    static_assert(sizeof p.name == sizeof b.name, "both hold a name of 16 characters");
    memcpy(p.name, b.name, sizeof p.name);
    b.joined = true;
    if (b.plan.plays) {
        if (!b.path) {
            b.path = static_cast<BotPath*>(malloc(sizeof(BotPath)));
            if (!b.path) CF_ALLOC_FAILED();
        }
        b.path->count = 0;
        // Each bot its own sequence from the match's seed.
        b.rng = s->options.bot_seed * 0x9E3779B97F4A7C15ull + uint64_t(id);
    }
    bot_spawn(s, id);
}

void bot_walk(TestServer* s, int id, double seconds) {
    TestServerBot& b = bot_of(s, id);
    TestServerPeer& p = bot_player(s, id);
    if (!b.joined || !p.alive) return;
    float distance = float(seconds) * (b.crouched ? TESTSERVER_BOT_CROUCH_SPEED : TESTSERVER_BOT_WALK_SPEED);
    const int n = b.plan.path_count;
    // Each pass ends a leg or the walk; a step is far shorter than a round of the path.
    for (int pass = 0; pass <= n && distance > 0; pass++) {
        const float* from = b.plan.path[b.leg];
        const float* to = b.plan.path[(b.leg + 1) % n];
        const float length = std::hypot(to[0] - from[0], to[1] - from[1]);
        if (b.along + distance < length) {
            b.along += distance;
            break;
        }
        distance -= std::max(0.0f, length - b.along);
        b.leg = (b.leg + 1) % n;
        b.along = 0;
    }
    bot_place(s, b, p);
}


// ---- Playing bots -----------------------------------------------------------------------------------

constexpr double BOT_PLAN_SECONDS = 6.0;    // a way is planned again at least this often
constexpr double BOT_STUCK_SECONDS = 1.5;   // no block of progress for this long: plan again
constexpr int BOT_PLAN_BUDGET = 200000;     // columns a search may expand (the map has 262144)
constexpr double BOT_DIG_SECONDS = 0.6;     // between two spade strokes
constexpr float BOT_ARRIVED = 1.5f;         // this near its goal it turns for the next one
constexpr uint8_t FIRE_PRIMARY = 0x01;

// The column a playing bot heads for. Capture the flag: the enemy's intel where it lies, or its own
// base while it (or a team mate) carries that intel. Territory control: the nearest territory its
// team does not hold, else the nearest one it holds.
void bot_goal(TestServer* s, const TestServerBot& b, const TestServerPeer& p, float out[2]) {
    if (b.plan.has_goal) {
        out[0] = b.plan.goal[0], out[1] = b.plan.goal[1];
        return;
    }
    const int own = b.plan.team, enemy = 1 - own;
    const TestServerMatch& m = s->match;
    if (s->options.mode == TESTSERVER_MODE_TC && m.territory_count > 0) {
        int best = -1;
        float nearest = 3.4e38f;
        for (int pass = 0; pass < 2 && best < 0; pass++)
            for (int k = 0; k < m.territory_count; k++) {
                const TestServerTerritory& t = m.territories[k];
                if ((pass == 0) == (t.team == own)) continue;
                const float d = std::hypot(t.x - p.x, t.y - p.y);
                if (d < nearest) nearest = d, best = k;
            }
        out[0] = m.territories[best].x, out[1] = m.territories[best].y;
        return;
    }
    const int carrier = m.intel[enemy].carrier;
    const TestServerPeer* c = carrier >= 0 ? match_player(s, carrier) : nullptr;
    if (c && c->team == own) {
        out[0] = m.base[own][0], out[1] = m.base[own][1];
        return;
    }
    out[0] = m.intel[enemy].at[0], out[1] = m.intel[enemy].at[1];
}

void bot_set_fire(TestServer* s, int id, TestServerBot& b, uint8_t bits) {
    // The server's record of its fire state, as a client's fire state message writes it.
    bot_player(s, id).fire = bits;
    if (b.fire_sent == bits) return;
    b.fire_sent = bits;
    transport_broadcast_record(s, -1, PACKET_FIRE_STATE, PacketFireState{uint8_t(id), bits}, packet_encode_FireState);
}

void bot_set_tool(TestServer* s, int id, TestServerPeer& p, uint8_t tool) {
    if (p.tool == tool) return;
    p.tool = tool;
    transport_broadcast_record(s, -1, PACKET_HELD_TOOL, PacketHeldTool{uint8_t(id), tool}, packet_encode_HeldTool);
}

void bot_set_keys(TestServer* s, int id, TestServerBot& b, TestServerPeer& p, uint8_t keys) {
    p.keys = keys;
    if (keys == b.keys_sent) return;
    b.keys_sent = keys;
    transport_broadcast_record(s, -1, PACKET_KEY_STATE, PacketKeyState{uint8_t(id), keys}, packet_encode_KeyState);
}

// Everyone in the game a bot may fight or must not shoot through: connections' players and bots.
int bot_gather_others(TestServer* s, int self, BotOther* out) {
    int n = 0;
    for (int id = 0; id < TESTSERVER_FIRST_BOT_ID + TESTSERVER_MAX_BOTS; id++) {
        if (id == self) continue;
        const TestServerPeer* p = match_player(s, id);
        if (!p || !p->joined || !p->alive || p->kicked) continue;
        out[n++] = BotOther{id, p->team == SPECTATOR ? -1 : int(p->team), true,
                            BotBody{p->x, p->y, p->z, (p->keys & KEY_CROUCH) != 0, p->ox, p->oy, p->oz}};
    }
    return n;
}

// One shot of the bot along `face`: every pellet walks the blocks as a client's shot does and hits
// the nearest body before them; the hits go through the match's rules as hit reports would.
void bot_shoot(TestServer* s, int id, TestServerBot& b, const TestServerPeer& p, const float face[3],
               const BotOther* others, int count) {
    float eye[3];
    bot_body_view_origin(BotBody{p.x, p.y, p.z, b.crouched}, eye);
    for (int k = 0; k < bot_weapon_pellets(p.weapon); k++) {
        float d[3];
        bot_shot_direction(face, p.weapon, &b.rng, d);
        float block = BOT_SHOT_RANGE;
        float t;
        if (bot_ray_block(&s->map, eye, d, &t)) block = std::min(block, t);
        int target = -1, part = -1;
        float nearest = block;
        for (int i = 0; i < count; i++) {
            const BotOther& o = others[i];
            if (o.team < 0 || std::hypot(o.body.x - p.x, o.body.y - p.y) >= BOT_SHOT_RANGE) continue;
            const int hit = bot_body_trace(o.body, eye, d, &t);
            if (hit >= 0 && t < nearest) {
                nearest = t;
                target = o.id;
                part = hit;
            }
        }
        if (target >= 0) match_hit(s, id, target, uint8_t(part));
    }
}

// Plans the way from where the bot stands to its goal.
void bot_plan(TestServer* s, TestServerBot& b, const TestServerPeer& p, double now) {
    bot_goal(s, b, p, b.goal);
    if (!s->path_work.cost) bot_path_work_init(&s->path_work);
    const BotPathResult r = bot_path_find(&s->path_work, &s->map, int(p.x), int(p.y), b.floor, int(b.goal[0]),
                                          int(b.goal[1]), BOT_PLAN_BUDGET, b.path);
    b.has_path = r == BOT_PATH_FOUND;
    b.failed_plans = b.has_path ? 0 : b.failed_plans + 1;
    b.next_plan = now + BOT_PLAN_SECONDS;
    b.progress_at = now;
    b.progress_left = 3.4e38f;
}

// With no way to the goal the bot goes straight for it and digs through what stands in its way: a
// wall of the next column at body height goes by spade strokes (as a player's heavy stroke: three
// blocks); a cliff or the water stops it, and it waits for the next plan.
bool bot_dig_ahead(TestServer* s, int id, TestServerBot& b, TestServerPeer& p, double now, int* nx, int* ny) {
    const float dx = b.goal[0] - p.x, dy = b.goal[1] - p.y;
    const float d = std::hypot(dx, dy);
    if (d < 0.5f) return false;
    *nx = int(p.x + dx / d), *ny = int(p.y + dy / d);
    if (*nx == int(p.x) && *ny == int(p.y)) {
        *nx = int(p.x + 1.5f * dx / d);
        *ny = int(p.y + 1.5f * dy / d);
    }
    if (bot_floor(&s->map, *nx, *ny, b.floor) >= 0) return true; // open: walk on
    if (*nx < 0 || *ny < 0 || *nx >= MAP_WIDTH || *ny >= MAP_HEIGHT) return false;
    // Solid at body height ahead: a wall to dig through. Nothing solid there: a drop or water.
    bool wall = false;
    for (int k = 0; k <= BOT_BODY_BLOCKS; k++)
        wall = wall || (b.floor - k >= 0 && voxelmap_is_solid(&s->map, *nx, *ny, b.floor - k) && k > 0);
    if (!wall || now < b.next_dig) return false;
    b.next_dig = now + BOT_DIG_SECONDS;
    bot_set_tool(s, id, p, 0);
    // The stroke's middle block at the height of the body's middle: it takes the three above the floor.
    match_block_edit(s, id, PacketBlockEdit{uint8_t(id), 2, *nx, *ny, b.floor - 2});
    return false;
}

void bot_play(TestServer* s, int id, double seconds, double now) {
    TestServerBot& b = bot_of(s, id);
    TestServerPeer& p = bot_player(s, id);
    if (!b.joined || !p.alive || b.plan.team == SPECTATOR) return;
    BotOther others[TESTSERVER_FIRST_BOT_ID + TESTSERVER_MAX_BOTS];
    const int count = bot_gather_others(s, id, others);
    const BotBody self{p.x, p.y, p.z, b.crouched};
    const float facing[2] = {p.ox, p.oy};
    BotIntent in;
    bot_mind_think(&b.mind, &s->map, self, b.plan.team, p.weapon, b.plan.skill, facing, others, count, now, &b.rng,
                   &in);
    if (in.reload_started)
        transport_broadcast_record(s, -1, PACKET_AMMO_RELOAD,
                                   PacketAmmoReload{uint8_t(id), uint8_t(b.mind.magazine), uint8_t(b.mind.reserve)},
                                   packet_encode_AmmoReload);
    if (in.fighting) {
        // It stands to fight, facing its aim: the clients turn it by the snapshots and replay its
        // shots while the fire bit is on.
        bot_set_keys(s, id, b, p, b.crouched ? KEY_CROUCH : 0);
        bot_set_tool(s, id, p, 2);
        p.ox = in.face[0], p.oy = in.face[1], p.oz = in.face[2];
        if (in.throw_grenade) {
            // From where it aimed the throw: its view origin.
            float from[3];
            bot_body_view_origin(self, from);
            PacketGrenadeThrow g{uint8_t(id), in.grenade_fuse, from[0], from[1], from[2],
                                 in.grenade_velocity[0], in.grenade_velocity[1], in.grenade_velocity[2]};
            match_grenade_thrown(s, id, g);
        }
        const bool shooting = b.mind.reload_until == 0 && b.mind.magazine + (in.fire ? 1 : 0) > 0;
        bot_set_fire(s, id, b, shooting ? FIRE_PRIMARY : 0);
        if (in.fire) bot_shoot(s, id, b, p, in.face, others, count);
        b.progress_at = now; // standing to fight is no lack of progress
        return;
    }
    bot_set_fire(s, id, b, 0);

    // Walking to the goal, planned again when the goal moved (the intel was taken, dropped or
    // brought home; a territory changed hands).
    float goal[2];
    bot_goal(s, b, p, goal);
    const bool arrived = std::hypot(goal[0] - p.x, goal[1] - p.y) < BOT_ARRIVED;
    if (arrived) {
        // At the goal it waits for the match to move it on (a pickup, a capture, a territory taken).
        bot_set_keys(s, id, b, p, 0);
        return;
    }
    if (std::hypot(goal[0] - b.goal[0], goal[1] - b.goal[1]) > 3.0f) b.next_plan = 0;
    if (now >= b.next_plan || (b.has_path && b.path->next >= b.path->count)) bot_plan(s, b, p, now);
    int tx, ty;
    if (b.has_path) {
        tx = b.path->x[b.path->next], ty = b.path->y[b.path->next];
    } else if (!bot_dig_ahead(s, id, b, p, now, &tx, &ty)) {
        bot_set_keys(s, id, b, p, 0);
        return;
    }
    bot_set_tool(s, id, p, 2);
    const float cx = float(tx) + 0.5f, cy = float(ty) + 0.5f;
    const float dx = cx - p.x, dy = cy - p.y;
    const float left = std::hypot(dx, dy);
    if (left + 1.0f < b.progress_left) {
        b.progress_left = left;
        b.progress_at = now;
    } else if (now - b.progress_at > BOT_STUCK_SECONDS) {
        bot_plan(s, b, p, now);
        return;
    }
    float step = float(seconds) * (b.crouched ? TESTSERVER_BOT_CROUCH_SPEED : TESTSERVER_BOT_WALK_SPEED);
    float nx = p.x, ny = p.y;
    if (left > 0.001f) {
        const float k = std::min(1.0f, step / left);
        nx = p.x + dx * k, ny = p.y + dy * k;
        p.ox = dx / left, p.oy = dy / left, p.oz = 0;
    }
    // The column it steps into must take its body at its floor, or it stays where it is (the map
    // changed under the plan): never into a wall, never off the map.
    if (int(nx) != int(p.x) || int(ny) != int(p.y)) {
        const int f = bot_floor(&s->map, int(nx), int(ny), b.floor);
        if (f < 0) {
            bot_set_keys(s, id, b, p, 0);
            b.next_plan = 0;
            return;
        }
        b.floor = f;
    } else {
        // The floor under it may have been shot away.
        const int f = bot_floor(&s->map, int(p.x), int(p.y), b.floor);
        if (f >= 0) b.floor = f;
    }
    p.x = nx, p.y = ny;
    p.z = float(b.floor) - (b.crouched ? BOT_EYE_CROUCHING : BOT_EYE_STANDING);
    if (b.has_path && left <= step + 0.05f && b.path->next < b.path->count) b.path->next++;
    bot_set_keys(s, id, b, p, uint8_t(KEY_FORWARD | (b.crouched ? KEY_CROUCH : 0)));
}

void bot_run(TestServer* s, const TestServerBotCommand& c) {
    TestServerBot& b = bot_of(s, c.id);
    TestServerPeer& p = bot_player(s, c.id);
    if (c.action == TESTSERVER_BOT_JOIN) {
        bot_join(s, c.id);
        return;
    }
    if (!b.joined) return;
    const uint8_t id8 = uint8_t(c.id);
    switch (c.action) {
    case TESTSERVER_BOT_CROUCH:
    case TESTSERVER_BOT_STAND:
        b.crouched = c.action == TESTSERVER_BOT_CROUCH;
        if (p.alive) bot_place(s, b, p);
        bot_send_keys(s, c.id, b, p);
        break;
    case TESTSERVER_BOT_TOOL:
        p.tool = uint8_t(c.value);
        transport_broadcast_record(s, -1, PACKET_HELD_TOOL, PacketHeldTool{id8, p.tool},
                                   packet_encode_HeldTool);
        break;
    case TESTSERVER_BOT_WEAPON:
        p.weapon = uint8_t(c.value);
        match_announce_kill(s, c.id, c.id, 6, 0);
        bot_spawn(s, c.id);
        break;
    case TESTSERVER_BOT_CHAT: {
        PacketChat m{};
        m.player_id = id8;
        m.chat_type = uint8_t(c.value);
        snprintf(m.text, sizeof m.text, "%s", c.text);
        match_relay_chat(s, p.team, m);
        break;
    }
    case TESTSERVER_BOT_KILL:
        if (!p.alive) break;
        // It stays dead until told to respawn. The clients drop a dead player's keys themselves.
        match_kill(s, c.id, c.value < 0 ? c.id : c.value, uint8_t(c.value2), false);
        b.keys_sent = 0;
        b.fire_sent = 0;
        break;
    case TESTSERVER_BOT_RESPAWN:
        bot_spawn(s, c.id);
        break;
    case TESTSERVER_BOT_PLACE:
        // A path of one point: the bot stands there, facing where it faced.
        b.plan.path_count = 2;
        for (int k = 0; k < 2; k++) {
            b.plan.path[k][0] = c.at[0];
            b.plan.path[k][1] = c.at[1];
        }
        b.leg = 0;
        b.along = 0;
        b.placed = true;
        b.place_z = c.at[2];
        if (p.alive) bot_place(s, b, p);
        bot_send_keys(s, c.id, b, p);
        break;
    default:
        break;
    }
}

// Hands a command to the service thread; false for an id that is no bot of a running server.
bool bots_queue(TestServer* s, int id, TestServerBotAction action, int value = 0, int value2 = 0,
                const char* text = nullptr) {
    if (id < TESTSERVER_FIRST_BOT_ID || id >= TESTSERVER_FIRST_BOT_ID + TESTSERVER_MAX_BOTS) return false;
    TestServerBotCommand c{};
    c.id = id;
    c.action = action;
    c.value = value;
    c.value2 = value2;
    if (text) snprintf(c.text, sizeof c.text, "%s", text);
    std::lock_guard<std::mutex> guard(s->lock);
    if (!s->running || !s->bots[id - TESTSERVER_FIRST_BOT_ID].used) return false;
    list_add(s->bot_commands, c);
    return true;
}

} // namespace

void bots_reset(TestServer* s) {
    for (int k = 0; k < TESTSERVER_MAX_BOTS; k++) {
        s->bots[k] = TestServerBot{};
        s->bot_players[k] = TestServerPeer{};
        s->bot_players[k].state_sent_time = -1;
    }
    list_init(s->bot_commands);
    s->last_bot_step = 0;
    s->path_work = BotPathWork{};
}

// Carries out the commands given since the last call, then walks the bots on at their own rate.
void bots_service(TestServer* s) {
    List<TestServerBotCommand> work;
    list_init(work);
    {
        std::lock_guard<std::mutex> guard(s->lock);
        std::swap(work, s->bot_commands);
    }
    for (int k = 0; k < work.count; k++)
        bot_run(s, *list_get(work, k));
    list_free(work);

    const double now = server_time(s);
    for (int k = 0; k < TESTSERVER_MAX_BOTS; k++) {
        TestServerBot& b = s->bots[k];
        if (b.joined && b.respawn_at > 0 && now >= b.respawn_at && !s->bot_players[k].alive) {
            b.respawn_at = 0;
            bot_spawn(s, TESTSERVER_FIRST_BOT_ID + k);
        }
    }
    const double seconds = now - s->last_bot_step;
    if (seconds < 1.0 / TESTSERVER_BOT_HZ) return;
    s->last_bot_step = now;
    for (int k = 0; k < TESTSERVER_MAX_BOTS; k++) {
        // A slot's plan is written under the lock until its join was carried out here.
        if (!s->bots[k].joined) continue;
        if (s->bots[k].plan.plays)
            bot_play(s, TESTSERVER_FIRST_BOT_ID + k, std::min(seconds, BOT_LONGEST_STEP), now);
        else
            bot_walk(s, TESTSERVER_FIRST_BOT_ID + k, std::min(seconds, BOT_LONGEST_STEP));
    }
}

void bots_free(TestServer* s) {
    for (TestServerBot& b : s->bots) {
        free(b.path);
        b.path = nullptr;
    }
    bot_path_work_free(&s->path_work);
}

void bots_describe(TestServer* s, ENetPeer* to) {
    for (int k = 0; k < TESTSERVER_MAX_BOTS; k++)
        if (s->bots[k].joined && s->bot_players[k].alive)
            match_describe_player(to, TESTSERVER_FIRST_BOT_ID + k, s->bot_players[k]);
}

void bots_killed(TestServer* s, int id) {
    TestServerBot& b = bot_of(s, id);
    b.keys_sent = 0;
    b.fire_sent = 0;
    // A respawn time of 0 still waits for the next pass, so the kill reaches the clients first.
    b.respawn_at = server_time(s) + std::max(1e-3, s->options.respawn_seconds);
}

void bots_round_start(TestServer* s) {
    for (int k = 0; k < TESTSERVER_MAX_BOTS; k++)
        if (s->bots[k].joined) {
            s->bots[k].respawn_at = 0;
            bot_spawn(s, TESTSERVER_FIRST_BOT_ID + k);
        }
}

// ---- Calls from any thread ---------------------------------------------------------------------

int testserver_add_bot(TestServer* s, const TestServerBotOptions& options) {
    int id = -1;
    {
        std::lock_guard<std::mutex> guard(s->lock);
        if (!s->running) return -1;
        for (int k = 0; k < TESTSERVER_MAX_BOTS && id < 0; k++) {
            TestServerBot& b = s->bots[k];
            if (b.used) continue;
            // Only what the join reads: the rest of the record is the service thread's.
            b.used = true;
            b.plan = options;
            b.plan.team = (options.team == 0 || options.team == 1) ? options.team : SPECTATOR;
            b.plan.weapon = options.weapon <= 2 ? options.weapon : 0;
            b.plan.skill = options.skill >= 0 && options.skill < BOT_SKILL_COUNT ? options.skill : BOT_SKILL_NORMAL;
            b.plan.path_count = std::clamp(options.path_count, 0, TESTSERVER_BOT_PATH_POINTS);
            for (int i = 0; i < b.plan.path_count; i++)
                for (int a = 0; a < 2; a++)
                    b.plan.path[i][a] = std::clamp(options.path[i][a], 0.0f, float(MAP_WIDTH - 1));
            for (int a = 0; a < 2; a++)
                b.plan.goal[a] = std::clamp(options.goal[a], 0.0f, float(MAP_WIDTH - 1));
            if (options.name && options.name[0])
                snprintf(b.name, sizeof b.name, "%s", options.name);
            else
                snprintf(b.name, sizeof b.name, "Bot%d", k + 1);
            b.plan.name = b.name;
            id = TESTSERVER_FIRST_BOT_ID + k;
        }
    }
    if (id >= 0) bots_queue(s, id, TESTSERVER_BOT_JOIN);
    return id;
}

int testserver_add_bots(TestServer* s, int count) {
    int added = 0;
    for (int i = 0; i < count && i < TESTSERVER_MAX_BOTS; i++) {
        TestServerBotOptions options;
        options.team = uint8_t(i % 2);
        options.plays = s->options.bots_play;
        options.skill = s->options.bot_skill;
        // The weapons in turn, so that a match has all three.
        if (options.plays) options.weapon = uint8_t(i / 2 % 3);
        if (testserver_add_bot(s, options) < 0) break;
        added++;
    }
    return added;
}

bool testserver_bot_crouch(TestServer* s, int id, bool crouched) {
    return bots_queue(s, id, crouched ? TESTSERVER_BOT_CROUCH : TESTSERVER_BOT_STAND);
}

bool testserver_bot_tool(TestServer* s, int id, uint8_t tool) {
    return tool <= 3 && bots_queue(s, id, TESTSERVER_BOT_TOOL, tool);
}

bool testserver_bot_weapon(TestServer* s, int id, uint8_t weapon) {
    return weapon <= 2 && bots_queue(s, id, TESTSERVER_BOT_WEAPON, weapon);
}

bool testserver_bot_chat(TestServer* s, int id, const char* text, uint8_t chat_type) {
    return text && chat_type <= 1 && bots_queue(s, id, TESTSERVER_BOT_CHAT, chat_type, 0, text);
}

bool testserver_bot_kill(TestServer* s, int id, int killer_id, uint8_t kill_type) {
    return killer_id >= -1 && killer_id <= 255 && kill_type <= 6 &&
           bots_queue(s, id, TESTSERVER_BOT_KILL, killer_id, kill_type);
}

bool testserver_bot_respawn(TestServer* s, int id) {
    return bots_queue(s, id, TESTSERVER_BOT_RESPAWN);
}

bool testserver_bot_place(TestServer* s, int id, float x, float y, float z) {
    // Positions as the protocol accepts them for players.
    for (float v : {x, y, z})
        if (!std::isfinite(v) || std::fabs(v) > 65536.0f) return false;
    if (id < TESTSERVER_FIRST_BOT_ID || id >= TESTSERVER_FIRST_BOT_ID + TESTSERVER_MAX_BOTS) return false;
    TestServerBotCommand c{};
    c.id = id;
    c.action = TESTSERVER_BOT_PLACE;
    c.at[0] = x, c.at[1] = y, c.at[2] = z;
    std::lock_guard<std::mutex> guard(s->lock);
    if (!s->running || !s->bots[id - TESTSERVER_FIRST_BOT_ID].used) return false;
    list_add(s->bot_commands, c);
    return true;
}

const char* const TESTSERVER_BOT_COMMAND_HELP =
    "Bot commands, one a line on standard input (ID is a bot's player id, 32 and up):\n"
    "  add [TEAM [NAME]]        a bot joins team 0, 1 or 255 (spectators) and walks around its spawn\n"
    "  crouch ID, stand ID      crouching slows the walk\n"
    "  tool ID TOOL             0 spade, 1 block, 2 gun, 3 grenade\n"
    "  weapon ID WEAPON         0 rifle, 1 SMG, 2 shotgun; the bot dies and respawns, as players do\n"
    "  chat ID TEXT             a line to everyone; teamchat ID TEXT to the bot's team\n"
    "  kill ID [KILLER [TYPE]]  the bot dies (by its own hand unless KILLER is given; TYPE 0 weapon,\n"
    "                           1 headshot, 2 spade, 3 grenade, 4 fall (the default), 5 team, 6 weapon)\n"
    "  respawn ID               the bot spawns again at the start of its path\n"
    "  place ID X Y Z           the bot stands still at X Y with its eye at depth Z, in the axes\n"
    "                           the log prints player positions in\n";

namespace {

// The next blank-separated word of a command line; false at the end of the line.
bool next_word(const char** at, char* out, size_t capacity) {
    const char* p = *at;
    while (*p == ' ' || *p == '\t')
        p++;
    size_t n = 0;
    while (*p && *p != ' ' && *p != '\t' && *p != '\r' && *p != '\n') {
        if (n + 1 < capacity) out[n++] = *p;
        p++;
    }
    out[n] = 0;
    *at = p;
    return n > 0;
}

// A whole decimal number within [low, high].
bool word_number(const char* word, long low, long high, long* out) {
    if (!word[0]) return false;
    char* end = nullptr;
    errno = 0;
    const long v = strtol(word, &end, 10);
    if (errno || *end || v < low || v > high) return false;
    *out = v;
    return true;
}

} // namespace

bool testserver_bot_command(TestServer* s, const char* line, char* reply, size_t capacity) {
    const char* at = line ? line : "";
    char command[16], word[64];
    if (!next_word(&at, command, sizeof command)) {
        snprintf(reply, capacity, "empty command; type help for the list");
        return false;
    }
    if (strcmp(command, "help") == 0) {
        snprintf(reply, capacity, "%s", TESTSERVER_BOT_COMMAND_HELP);
        return true;
    }
    if (strcmp(command, "add") == 0) {
        TestServerBotOptions options;
        long team = 0;
        if (next_word(&at, word, sizeof word) &&
            (!word_number(word, 0, 255, &team) || (team != 0 && team != 1 && team != SPECTATOR))) {
            snprintf(reply, capacity, "add: the team is 0, 1 or 255, not '%s'", word);
            return false;
        }
        char name[17] = "";
        next_word(&at, name, sizeof name);
        options.team = uint8_t(team);
        options.name = name;
        const int id = testserver_add_bot(s, options);
        if (id < 0) {
            snprintf(reply, capacity, "add: no bot slot is free");
            return false;
        }
        snprintf(reply, capacity, "bot %d is joining team %ld", id, team);
        return true;
    }

    if (strcmp(command, "place") == 0) {
        long id = 0;
        if (!next_word(&at, word, sizeof word) ||
            !word_number(word, TESTSERVER_FIRST_BOT_ID, TESTSERVER_FIRST_BOT_ID + TESTSERVER_MAX_BOTS - 1, &id)) {
            snprintf(reply, capacity, "place: give a bot's id (%d to %d)", TESTSERVER_FIRST_BOT_ID,
                     TESTSERVER_FIRST_BOT_ID + TESTSERVER_MAX_BOTS - 1);
            return false;
        }
        float v[3];
        for (float& c : v) {
            char* end = nullptr;
            if (!next_word(&at, word, sizeof word) || ((c = strtof(word, &end)), *end) || !std::isfinite(c) ||
                std::fabs(c) > 65536.0f) {
                snprintf(reply, capacity, "place: give X Y Z, numbers within +-65536");
                return false;
            }
        }
        if (!testserver_bot_place(s, int(id), v[0], v[1], v[2])) {
            snprintf(reply, capacity, "place: there is no bot %ld", id);
            return false;
        }
        snprintf(reply, capacity, "place %ld: queued", id);
        return true;
    }

    struct Known {
        const char* name;
        int arguments; // numbers after the id; -1: a text follows
    };
    static const Known known[] = {{"crouch", 0}, {"stand", 0},     {"tool", 1}, {"weapon", 1},
                                  {"chat", -1},  {"teamchat", -1}, {"kill", 2}, {"respawn", 0}};
    const Known* k = nullptr;
    for (const Known& candidate : known)
        if (strcmp(command, candidate.name) == 0) k = &candidate;
    if (!k) {
        snprintf(reply, capacity, "unknown command '%s'; type help for the list", command);
        return false;
    }
    long id = 0;
    if (!next_word(&at, word, sizeof word) ||
        !word_number(word, TESTSERVER_FIRST_BOT_ID, TESTSERVER_FIRST_BOT_ID + TESTSERVER_MAX_BOTS - 1, &id)) {
        snprintf(reply, capacity, "%s: give a bot's id (%d to %d)", command, TESTSERVER_FIRST_BOT_ID,
                 TESTSERVER_FIRST_BOT_ID + TESTSERVER_MAX_BOTS - 1);
        return false;
    }
    long numbers[2] = {-1, 4}; // kill: by its own hand, a fall
    const long lows[2] = {k->arguments == 2 ? -1 : 0, 0};
    const long highs[2] = {strcmp(command, "tool") == 0 ? 3 : k->arguments == 2 ? 255 : 2, 6};
    for (int i = 0; i < k->arguments; i++) {
        if (!next_word(&at, word, sizeof word)) {
            if (k->arguments == 2) break; // the killer and the type may be left out
            snprintf(reply, capacity, "%s: a number is missing", command);
            return false;
        }
        if (!word_number(word, lows[i], highs[i], &numbers[i])) {
            snprintf(reply, capacity, "%s: '%s' is not a number from %ld to %ld", command, word, lows[i],
                     highs[i]);
            return false;
        }
    }
    while (*at == ' ' || *at == '\t')
        at++;
    char text[256];
    snprintf(text, sizeof text, "%s", at);
    text[strcspn(text, "\r\n")] = 0;
    if (k->arguments < 0 && !text[0]) {
        snprintf(reply, capacity, "%s: the text is missing", command);
        return false;
    }

    const int bot = int(id);
    bool done = false;
    if (strcmp(command, "crouch") == 0 || strcmp(command, "stand") == 0)
        done = testserver_bot_crouch(s, bot, command[0] == 'c');
    else if (strcmp(command, "tool") == 0)
        done = testserver_bot_tool(s, bot, uint8_t(numbers[0]));
    else if (strcmp(command, "weapon") == 0)
        done = testserver_bot_weapon(s, bot, uint8_t(numbers[0]));
    else if (k->arguments < 0)
        done = testserver_bot_chat(s, bot, text, command[0] == 't' ? 1 : 0);
    else if (strcmp(command, "kill") == 0)
        done = testserver_bot_kill(s, bot, int(numbers[0]), uint8_t(numbers[1]));
    else
        done = testserver_bot_respawn(s, bot);
    if (!done) {
        snprintf(reply, capacity, "%s: there is no bot %d", command, bot);
        return false;
    }
    snprintf(reply, capacity, "%s %d: queued", command, bot);
    return true;
}
