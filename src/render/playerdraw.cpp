/*
 * Places a player's models on the shared matrix_model stack, and works out small display values
 * such as tag scale, recoil and tool bar layout. player_render sets the lighting, adds a name tag
 * for a free spectator camera, then draws either the dead body or the living parts. Living parts
 * hang from one anchor above or below the eye: head, arms and tool follow the full view direction,
 * torso, legs and intel its level part. Arms and tool share one matrix, so what moves the arms
 * carries on to the tool.
 */
#include "render/playerdraw.h"

#include "options/config.h"
#include "game/building.h"
#include "game/camera.h"
#include "game/gamestate.h"
#include "render/font.h"
#include "render/kv6.h"
#include "render/matrix.h"
#include "rules/body.h"

#include <GL/glew.h>
#include <cmath>

namespace {

// Keeps the sign of v: 2.25 gives 0.25, -2.25 gives -0.25.
float frac(float v) {
    return v - truncf(v);
}

bool crouching(const Player* p) {
    return p->input_keys & PLAYER_KEY_CROUCH;
}

// The drawing orientation without its vertical part (not normalised; pointAt normalises).
Vec3 facing(const Player* p) {
    Vec3 f = p->orientation_smoothed;
    // A smoothed direction pointing straight up or down has no heading left once flattened, so the
    // unsmoothed one supplies it.
    if (f.x == 0.0f && f.z == 0.0f) f = p->orientation;
    return Vec3{f.x, 0.0f, f.z};
}

void point_at(Vec3 v) {
    matrix_pointAt(v.x, v.y, v.z);
}

// The upload has to come right before the render, since the callers keep changing matrix_model
// between models.
void draw(Kv6Model* m, int team) {
    matrix_upload();
    kv6_render(m, team);
}

// Index of the intel this player carries, or -1. The flag bit is tested first, so a stale holder
// id in intel[k][0] does not count.
int carried_intel(int id) {
    if (game_mode != 0 || id < 0) return -1;
    for (int k = 0; k < 2; k++)
        if ((ctf.intel_flags >> k & 1) && ctf.intel[k][0] == (uint8_t)id) return k;
    return -1;
}

} // namespace

float playerdraw_name_tag_scale(float distance) {
    // Nearer than this the tag keeps the size it has on the screen there, so a camera next to a
    // player does not see the name across the whole view.
    constexpr float full_size_distance = 8.0f;
    // Written as a negated comparison so that NaN gives 0 along with zero and negative distances.
    if (!(distance > 0.0f)) return 0.0f;
    // At distance 4 the scale is 0.5 and at 8 it reaches 1, so scale over distance stays at 1/8
    // throughout the near range.
    return distance < full_size_distance ? distance / full_size_distance : 1.0f;
}

namespace {

void name_tag(const Player* p) {
    const float lift = crouching(p) ? 1.05f : 1.1f;
    const float tx = p->position.x, ty = p->eye.y + lift + 1.25f, tz = p->position.z;
    const float dx = tx - camera_position.x, dy = ty - camera_position.y, dz = tz - camera_position.z;
    const float scale = 0.010869565f * playerdraw_name_tag_scale(sqrtf(dx * dx + dy * dy + dz * dz));
    // Leaving before the push keeps the matrix stack balanced.
    if (scale <= 0.0f) return;
    matrix_push(matrix_model);
    matrix_translate(matrix_model, tx, ty, tz);
    // The two turns undo the camera's yaw and pitch, converted from radians to degrees, so the
    // text faces the viewer; at a camera_rot_x of half pi the pitch turn is about zero.
    matrix_rotate(matrix_model, camera_rot_y / 3.1415f * 180.0f + 180.0f, 0.0f, 1.0f, 0.0f);
    matrix_rotate(matrix_model, -camera_rot_x / 3.1415f * 180.0f + 90.0f, 1.0f, 0.0f, 0.0f);
    matrix_scale(matrix_model, scale, scale, scale);
    matrix_upload();
    const uint8_t* c = teams[p->team].color;
    glColor3ub(c[0], c[1], c[2]);
    glEnable(GL_ALPHA_TEST);
    glAlphaFunc(GL_GREATER, 0.5f);
    // Without the depth test the name shows through whatever is already drawn in front of it.
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    // Names travel one byte per character.
    char name[4 * sizeof p->name];
    font_latin1_to_utf8(p->name, name, sizeof name);
    font_render(-font_length(name, 64.0f) * 0.5f, 0.0f, 64.0f, name);
    // These states are set to fixed values, not restored to what they were: after a tag, culling
    // and depth test are on, alpha test is off and the colour is white.
    glEnable(GL_CULL_FACE);
    glEnable(GL_DEPTH_TEST);
    glDisable(GL_ALPHA_TEST);
    glColor3f(1.0f, 1.0f, 1.0f);
    matrix_pop(matrix_model);
}

void dead_body(const Player* p, float now) {
    matrix_push(matrix_model);
    float y = p->position.y + 0.25f;
    // Low down and not rising, the body bobs: the sine term runs from -0.2 to 0, so y moves
    // between 0.05 and 0.25 above the position.
    if (p->velocity.y < 0.05f && p->position.y < 1.5f) y += (sinf(now * 1.5f) - 1.0f) * 0.1f;
    matrix_translate(matrix_model, p->position.x, y, p->position.z);
    point_at(facing(p));
    matrix_rotate(matrix_model, 90.0f, 0.0f, 1.0f, 0.0f);
    draw(&model_playerdead, p->team);
    matrix_pop(matrix_model);
}

// Expects matrix_model to be pushed and already moved to the body anchor; it changes that matrix
// and leaves the pop to the caller.
void intel_on_back(const Player* p, Vec3 f, int intel_team) {
    const bool c = crouching(p);
    const Kv6Model& torso = c ? model_playertorsoc : model_playertorso;
    const float k = c ? 0.125f : 0.25f;
    // Aims along the level direction at right angles to f, in place of the aim and quarter turn
    // used for the other parts: f = (1, 0, 0) gives (0, 0, 1).
    matrix_pointAt(-f.z, 0.0f, f.x);
    // Offsets are counted in torso voxels and then scaled. Half the width difference centres the
    // intel: widths of 10 and 4 shift it by 3 voxels.
    matrix_translate(matrix_model, torso.scale * ((float)(torso.xsiz - model_intel.xsiz) * 0.5f),
                     -torso.scale * (torso.zpiv - (float)torso.zsiz * 0.5f + (float)model_intel.zsiz * k),
                     torso.scale * (torso.ypiv + model_intel.ypiv));
    // Has to follow the translation, or s would stretch the offset too. Scales of 0.1 for the
    // torso and 0.05 for the intel give 2; a non-positive intel scale falls back to 1.
    const float s = model_intel.scale > 0.0f ? torso.scale / model_intel.scale : 1.0f;
    matrix_scale(matrix_model, s, s, s);
    if (c) matrix_rotate(matrix_model, -45.0f, 1.0f, 0.0f, 0.0f);
    draw(&model_intel, intel_team);
}

} // namespace

// Time the recoil in player_render takes to die away, by weapon number; unknown numbers give 0.
float weapon_fire_interval(int weapon) {
    static constexpr float table[3] = {0.5f, 0.1f, 1.0f};
    return weapon >= 0 && weapon < 3 ? table[weapon] : 0.0f;
}

float weapon_recoil_distance(int weapon) {
    static constexpr float table[3] = {0.3f, 0.125f, 0.75f};
    return weapon >= 0 && weapon < 3 ? table[weapon] : 0.0f;
}

// Fills out with the tools that have something left and returns how many; entries past that count
// are untouched. Positions come from the tool number, not the output index, so an empty tool
// leaves a gap: without blocks, tools 0, 2 and 3 sit at -2.25, 0.75 and 2.25.
int tool_bar_slots(int held_tool, int blocks, int ammo, int grenades, ToolBarSlot out[4]) {
    const bool shown[4] = {true, blocks > 0, ammo > 0, grenades > 0};
    int n = 0;
    for (int k = 0; k < 4; k++) {
        if (!shown[k]) continue;
        const bool held = k == held_tool;
        out[n++] = ToolBarSlot{k, -2.25f + (float)k * 1.5f, held ? -2.0f : -1.5f, held ? 1.5f : 1.0f};
    }
    return n;
}

// Not purely drawing: it also writes the player's casing origin and direction when a gun is held,
// and the colour of the shared block model when a block is.
void player_render(Player* p, int id) {
    const float now = gamestate_now();
    const bool local = id >= 0 && id == local_player_id;
    const bool own_view = local && camera_mode == CAMERA_FIRST_PERSON;
    const int team = p->team;

    // floorf rather than a plain cast, so that -0.5 falls in block -1 and not in block 0.
    kv6_lighting((int)floorf(p->position.x), (int)floorf(p->position.y), (int)floorf(p->position.z));

    // Comes before the alive test, so dead players are tagged as well.
    if (camera_mode == CAMERA_SPECTATOR && !camera_follow && p->team != TEAM_SPECTATOR && id >= 0 &&
        p->team < 2)
        name_tag(p);

    if (!p->alive) {
        if (local && camera_mode == CAMERA_DEATH) return;
        dead_body(p, now);
        return;
    }

    const bool c = crouching(p);
    const float h = local ? (c ? BODY_OWN_ANCHOR_CROUCHING : BODY_OWN_ANCHOR_STANDING)
                          : (c ? BODY_ANCHOR_CROUCHING : BODY_ANCHOR_STANDING);
    const Vec3 A = {p->eye.x, p->eye.y + h, p->eye.z};
    const Vec3 f = facing(p);
    // Unlike facing, this falls back only when the whole smoothed vector is zero, because a
    // vertical direction is still usable for the head and arms.
    const Vec3 o = p->orientation_smoothed.x == 0.0f && p->orientation_smoothed.y == 0.0f &&
                           p->orientation_smoothed.z == 0.0f
                       ? p->orientation
                       : p->orientation_smoothed;

    if (!own_view) {
        matrix_push(matrix_model);
        matrix_translate(matrix_model, A.x, A.y, A.z);
        point_at(o);
        matrix_rotate(matrix_model, 90.0f, 0.0f, 1.0f, 0.0f);
        draw(&model_playerhead, team);
        matrix_pop(matrix_model);

        matrix_push(matrix_model);
        matrix_translate(matrix_model, A.x, A.y, A.z);
        point_at(f);
        matrix_rotate(matrix_model, 90.0f, 0.0f, 1.0f, 0.0f);
        draw(c ? &model_playertorsoc : &model_playertorso, team);
        matrix_pop(matrix_model);

        const int intel = carried_intel(id);
        if (intel >= 0) {
            matrix_push(matrix_model);
            matrix_translate(matrix_model, A.x, A.y, A.z);
            intel_on_back(p, f, intel);
            matrix_pop(matrix_model);
        }

        // The legs hang where the hit test places their boxes, whatever the model files hold.
        Kv6Model* leg = c ? &model_playerlegc : &model_playerleg;
        // Both legs use the same offset and swing with opposite signs: a swing.x of 20 turns one
        // by 20 degrees and the other by -20.
        const float side = body_leg_side();
        // Negative, because the hips lie below the anchor; the crouching offsets are fractions of
        // this same length.
        const float v = -body_torso_height();
        const LegSwing swing = player_leg_swing(p, now);
        for (int k = 0; k < 2; k++) {
            const float sign = k == 0 ? 1.0f : -1.0f;
            matrix_push(matrix_model);
            matrix_translate(matrix_model, A.x, A.y, A.z);
            point_at(f);
            matrix_rotate(matrix_model, 90.0f, 0.0f, 1.0f, 0.0f);
            matrix_translate(matrix_model, sign * side, c ? BODY_CROUCH_HIP_DOWN * v : v,
                             c ? BODY_CROUCH_HIP_FORWARD * v : 0.0f);
            matrix_rotate(matrix_model, sign * swing.x, 1.0f, 0.0f, 0.0f);
            matrix_rotate(matrix_model, sign * swing.z, 0.0f, 0.0f, 1.0f);
            draw(leg, team);
            matrix_pop(matrix_model);
        }
    }

    // Arms and the held tool.
    matrix_push(matrix_model);
    matrix_translate(matrix_model, A.x, A.y, A.z);
    if (!own_view) matrix_translate(matrix_model, 0.0f, c ? -BODY_ARMS_DROP_CROUCHING : -BODY_ARMS_DROP_STANDING, 0.0f);
    point_at(o);
    matrix_rotate(matrix_model, 90.0f, 0.0f, 1.0f, 0.0f);
    const bool raising = now - p->tool_raise_time < 0.5f;
    const SpadeSwing swing =
        spade_swing(p->spade_use_type, now - p->spade_use_time, own_view, p->input_buttons);
    if (own_view) {
        matrix_translate(matrix_model, 0.0f, -0.2f, -0.2f);
        const float speed = sqrtf(p->velocity.x * p->velocity.x + p->velocity.z * p->velocity.z);
        // The sway repeats once per unit of time and grows with level speed, so a player standing
        // still has none.
        matrix_translate(matrix_model, 0.0f, 0.0f, tri_wave(frac(now)) * 0.1f * 4.0f * speed);
        if (p->held_tool == TOOL_GUN) {
            // The kick is greatest at the shot and fades linearly: weapon 0 starts 0.3 back and is
            // 0.225 back after 0.125. The elapsed < T test also keeps the division away from the
            // zero interval of an unknown weapon.
            const float T = weapon_fire_interval(p->weapon);
            const float elapsed = now - p->gun_shoot_time;
            if (elapsed < T && local_ammo > 0)
                matrix_translate(matrix_model, 0.0f, 0.0f,
                                 -(T - elapsed) / T * weapon_recoil_distance(p->weapon));
        }
        if (p->held_tool == TOOL_SPADE && p->spade_use_type == 2) {
            const float e = now - p->spade_use_time;
            // A thrust out and back that meets at its peak: 0 at 0.4, 0.4 at 0.55, 0.8 at 0.7, and
            // 0 again at 1.0.
            if (e > 0.4f && e <= 0.7f)
                matrix_translate(matrix_model, 0.0f, 0.0f, (e - 0.4f) / 0.3f * 0.8f);
            else if (e > 0.7f && e <= 1.0f)
                matrix_translate(matrix_model, 0.0f, 0.0f, (0.3f - (e - 0.7f)) / 0.3f * 0.8f);
        }
        if (p->held_tool == TOOL_GRENADE && (p->input_buttons & PLAYER_BUTTON_PRIMARY)) {
            const float w = (now - p->primary_time) * 1.3f;
            // The arm moves further for as long as the button is held; the test ignores a
            // primary_time later than now.
            if (w > 0.0f) matrix_translate(matrix_model, -w, w, 0.0f);
        }
    }
    if ((p->input_keys & PLAYER_KEY_SPRINT) && !c) matrix_rotate(matrix_model, BODY_SPRINT_ARMS_TILT, 1.0f, 0.0f, 0.0f);
    // Falls from 45 degrees at the start to 0 at 0.5, just when raising ends, so the arms do not
    // jump.
    if (raising) matrix_rotate(matrix_model, 45.0f - (now - p->tool_raise_time) * 90.0f, 1.0f, 0.0f, 0.0f);
    // Seen from outside, arms and spade swing together through the shared matrix. In the own view
    // only the spade swings, further down.
    if (p->held_tool == TOOL_SPADE && !raising && !own_view) {
        matrix_rotate(matrix_model, swing.x, 1.0f, 0.0f, 0.0f);
        matrix_rotate(matrix_model, swing.y, 0.0f, 1.0f, 0.0f);
    }
    // Hiding the arms skips just their model; the transforms above still place the tool.
    if (!own_view || options.show_player_arms) draw(&model_playerarms, team);

    matrix_translate(matrix_model, -0.34f, 0.0f, 1.0f);
    switch (p->held_tool) {
    case TOOL_SPADE:
        if (own_view && !raising) {
            // Moving by grip, turning and moving back makes the spade swing about that point
            // instead of its origin: zpiv 10 and zsiz 18 put it at -0.4.
            const float grip = (model_spade.zpiv - (float)model_spade.zsiz) * 0.05f;
            matrix_translate(matrix_model, 0.0f, grip, 0.0f);
            matrix_rotate(matrix_model, swing.x, 1.0f, 0.0f, 0.0f);
            matrix_rotate(matrix_model, swing.y, 0.0f, 1.0f, 0.0f);
            matrix_translate(matrix_model, 0.0f, -grip, 0.0f);
        }
        draw(&model_spade, team);
        break;
    case TOOL_BLOCK:
        model_block.red = (float)p->block_color[0] / 255.0f;
        model_block.green = (float)p->block_color[1] / 255.0f;
        model_block.blue = (float)p->block_color[2] / 255.0f;
        draw(&model_block, team);
        break;
    case TOOL_GUN: {
        // The gun is left out in the own view while the secondary button is held, but the casing
        // values below are still updated.
        if (!(own_view && (p->input_buttons & PLAYER_BUTTON_SECONDARY))) {
            Kv6Model* gun = p->weapon == 1 ? &model_smg : p->weapon == 2 ? &model_shotgun : &model_semi;
            draw(gun, team);
        }
        // Two points one unit apart along the gun's x axis go through the final matrix, so the
        // casing follows recoil, tilt and raising. The direction runs from the second to the
        // first, towards the gun's -x.
        vec4 p1 = {0.1f, 0.0f, -0.3f, 1.0f}, p2 = {1.1f, 0.0f, -0.3f, 1.0f};
        matrix_vector(matrix_model, p1);
        matrix_vector(matrix_model, p2);
        // If either w is zero the player keeps the previous casing values.
        if (p1[3] != 0.0f && p2[3] != 0.0f) {
            const Vec3 a = {p1[0] / p1[3], p1[1] / p1[3], p1[2] / p1[3]};
            const Vec3 b = {p2[0] / p2[3], p2[1] / p2[3], p2[2] / p2[3]};
            p->casing_origin = a;
            p->casing_direction = Vec3{a.x - b.x, a.y - b.y, a.z - b.z};
        }
        break;
    }
    case TOOL_GRENADE:
        draw(&model_grenade, team);
        break;
    default:
        break;
    }
    matrix_pop(matrix_model);
}
