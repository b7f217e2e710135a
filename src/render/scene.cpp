/*
 * Draws the 3D part of a frame with fixed-function GL, from the clear colour to the fog tear-down.
 * world_render_frame loads the view first, because the fog and the lights are placed through it,
 * and then runs the drawing passes in a fixed order. In world_render, sweeps over the effect pools
 * call one callback per record: cubes gather in a shared tesselator that is drawn after the sweep,
 * while voxel models are drawn at once under matrix_model. The passes share matrix_model and the
 * GL state, so a pass sets its own matrix and puts back the depth, blend and array state it
 * changed. Until scene_init has run, world_render stops after the map.
 */
#include "render/scene.h"

#include "options/config.h"
#include "game/building.h"
#include "game/camera.h"
#include "game/effects.h"
#include "game/gamestate.h"
#include "game/tools.h"
#include "render/chunk.h"
#include "render/faceruns.h"
#include "render/kv6.h"
#include "render/matrix.h"
#include "render/playerdraw.h"
#include "render/tesselator.h"
#include "render/texture.h"
#include "world/falling.h"
#include "world/world.h"

#include <GL/glew.h>
#include <cmath>
#include <cstdlib>
#include <cstring>

bool world_fog_active = false;

static bool never_loading() {
    return false;
}
// Starts at a real function, so world_render_frame can call it without a null check; a replacement
// must not be null either.
bool (*scene_map_loading)() = never_loading;
static bool never_shows_world() {
    return false;
}
bool (*scene_shows_world)() = never_shows_world;
bool scene_draws_first_person = false;

namespace {

// Counterpart of the calloc in falling_render. The GL objects go first, since their names are lost
// once the struct is freed.
void release_falling_gpu(void* gpu) {
    GpuMesh* mesh = static_cast<GpuMesh*>(gpu);
    gpu_mesh_destroy(mesh);
    free(mesh);
}

// The cubes of the effects (debris, smoke, flash, dust, damage marks) leave out the faces turned
// away from the eye, which GL would cull anyway: set for each world body while back faces are
// culled and the eye is known, with the eye in world coordinates.
bool cubes_skip_turned_away = false;
// Filled by eye_in_model in world_render, and meaningful only while cubes_skip_turned_away is
// true.
float cube_eye[3];
// How far behind a face's plane the eye must lie for the face to be left out, so that rounding in
// the rasteriser cannot turn it towards the eye.
constexpr float CUBE_FACE_MARGIN = 0.05f;

// Appends the faces of the cube [x, x + size]^3 that may face the eye (all of them when nothing
// is skipped). Faces as tesselator_add_cube_face numbers them: -X, +X, -Y, +Y, -Z, +Z.
void add_cube(Tesselator* t, float x, float y, float z, float size) {
    const float lo[3] = {x, y, z};
    for (int face = 0; face < 6; face++) {
        if (cubes_skip_turned_away) {
            // Even faces lie on the low side of their axis, odd ones on the high side. For a cube
            // of size 1 at y = 10, face 3 (+Y) has its plane at 11: an eye at y = 10.5 drops it,
            // while one at 10.97 is within the margin and keeps it.
            const int axis = face / 2;
            const float plane = face & 1 ? lo[axis] + size : lo[axis];
            const float eye = cube_eye[axis];
            // A face towards -axis shows to an eye below its plane, one towards +axis above it.
            if (face & 1 ? eye < plane - CUBE_FACE_MARGIN : eye > plane + CUBE_FACE_MARGIN) continue;
        }
        tesselator_add_cube_face(t, face, x, y, z, size);
    }
}

// Height is left out, so render-distance cuts form a vertical cylinder around the camera. Callers
// compare with a squared distance, which saves the root.
float horizontal_distance_sq(float x, float z) {
    const float dx = x - camera_position.x, dz = z - camera_position.z;
    return dx * dx + dz * dz;
}

Kv6Model* casing_model(int kind) {
    switch (kind) {
    case 1:
        return &model_smgcasing;
    case 2:
        return &model_shotguncasing;
    default:
        return &model_semicasing;
    }
}

Kv6Model* tracer_model(int weapon) {
    switch (weapon) {
    case 1:
        return &model_smgtracer;
    case 2:
        return &model_shotguntracer;
    default:
        return &model_semitracer;
    }
}

// Wire positions (x, y, z with z down) stand at (x, 64 - z, y).
void objective_model(Kv6Model* model, const float wire[3], int team) {
    // Wire (10, 20, 60) becomes x 10, y 4, z 20.
    const float x = wire[0], y = 64.0f - wire[2], z = wire[1];
    matrix_push(matrix_model);
    matrix_translate(matrix_model, x, y, z);
    kv6_lighting((int)x, (int)y, (int)z);
    matrix_upload();
    kv6_render(model, team);
    matrix_pop(matrix_model);
}

void objectives_render() {
    if (game_mode == 0) {
        for (int k = 0; k < 2; k++) {
            // A set bit k leaves intel k out: with flags 2, intel 0 is drawn and intel 1 is not.
            if (!(ctf.intel_flags >> k & 1)) {
                float pos[3];
                memcpy(pos, ctf.intel[k], sizeof pos);
                objective_model(&model_intel, pos, k);
            }
            // A base whose wire x and y are both 0 is skipped; one positive coordinate is enough
            // to draw it.
            if (ctf.base[k][0] > 0.0f || ctf.base[k][1] > 0.0f) objective_model(&model_cp, ctf.base[k], k);
        }
    } else {
        // Bounds the loop at 16 whatever count says.
        const int n = tc.count < 16 ? tc.count : 16;
        for (int i = 0; i < n; i++) {
            const float pos[3] = {tc.territory[i].x, tc.territory[i].y, tc.territory[i].z};
            objective_model(&model_cp, pos, tc.territory[i].team > 2 ? 2 : tc.territory[i].team);
        }
    }
}

// The 12 edges of the unit cube at each previewed cell, last cell first.
void block_outline_render() {
    BuildPreview preview;
    if (!build_preview(&preview) || preview.count <= 0) return;
    // Room for 24 line ends (12 edges of two) per cell, so preview.count must not exceed
    // BUILD_PREVIEW_MAX. The arrays are static, which keeps them off the stack but makes the
    // function non-reentrant.
    static int16_t lines[BUILD_PREVIEW_MAX * 24 * 3];
    static uint8_t colours[BUILD_PREVIEW_MAX * 24 * 4];
    int n = 0;
    // Without a depth test, later lines paint over earlier ones. Going backwards draws cell 0
    // last, so an edge shared by an affordable and an unaffordable cell ends up white.
    for (int i = preview.count - 1; i >= 0; i--) {
        const int16_t x = (int16_t)preview.cells[i][0], y = (int16_t)preview.cells[i][1],
                      z = (int16_t)preview.cells[i][2];
        // With 5 cells previewed and 3 blocks available, cells 0 to 2 are white and cells 3 and 4
        // red.
        const bool affordable = i + 1 <= preview.available;
        static constexpr int8_t edges[12][2][3] = {
            {{0, 0, 0}, {1, 0, 0}}, {{0, 0, 1}, {1, 0, 1}}, {{0, 1, 0}, {1, 1, 0}}, {{0, 1, 1}, {1, 1, 1}},
            {{0, 0, 0}, {0, 1, 0}}, {{1, 0, 0}, {1, 1, 0}}, {{0, 0, 1}, {0, 1, 1}}, {{1, 0, 1}, {1, 1, 1}},
            {{0, 0, 0}, {0, 0, 1}}, {{1, 0, 0}, {1, 0, 1}}, {{0, 1, 0}, {0, 1, 1}}, {{1, 1, 0}, {1, 1, 1}},
        };
        for (const auto& e : edges) {
            for (const auto& c : e) {
                lines[n * 3 + 0] = (int16_t)(x + c[0]);
                lines[n * 3 + 1] = (int16_t)(y + c[1]);
                lines[n * 3 + 2] = (int16_t)(z + c[2]);
                colours[n * 4 + 0] = 255;
                colours[n * 4 + 1] = affordable ? 255 : 0;
                colours[n * 4 + 2] = affordable ? 255 : 0;
                colours[n * 4 + 3] = 255;
                n++;
            }
        }
    }
    matrix_identity(matrix_model);
    matrix_upload();
    glLineWidth(1.0f);
    // The outline shows through blocks standing in front of it and leaves no trace in the depth
    // buffer for the passes that follow.
    glDisable(GL_DEPTH_TEST);
    glDepthMask(GL_FALSE);
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_COLOR_ARRAY);
    glVertexPointer(3, GL_SHORT, 0, lines);
    glColorPointer(4, GL_UNSIGNED_BYTE, 0, colours);
    glDrawArrays(GL_LINES, 0, n);
    glDisableClientState(GL_COLOR_ARRAY);
    glDisableClientState(GL_VERTEX_ARRAY);
    glDepthMask(GL_TRUE);
    glEnable(GL_DEPTH_TEST);
    // GL leaves the current colour undefined after drawing with a colour array, so it is set again
    // for code that relies on it.
    glColor3f(1.0f, 1.0f, 1.0f);
}

// Draws the local player in third person too, which is why players_render skips that slot.
void view_model_render() {
    if (!scene_draws_first_person || local_player_id < 0 || local_player_id >= PLAYERS_MAX) return;
    Player* p = &players[local_player_id];
    if (!p->connected || tool_view_model_hidden(gamestate_now())) return;
    // The player's eye height is swapped for local_view_height during the draw and put back at the
    // end. A return added in between would leave the record changed.
    const float eye_y = p->eye.y;
    p->eye.y = local_view_height;
    const bool first_person = camera_mode == CAMERA_FIRST_PERSON;
    // Squeezes the model into the nearest twentieth of the depth range, so a wall right before the
    // camera does not cut into the held tool.
    if (first_person) glDepthRange(0.0, 0.05);
    matrix_push(matrix_projection);
    // The shift sits in the projection, so it is unaffected by what player_render does to
    // matrix_model. The projection is uploaded again after the pop, or the later passes would be
    // shifted too.
    matrix_translate(matrix_projection, 0.0f, -0.25f, 0.0f);
    matrix_upload_p();
    matrix_identity(matrix_model);
    player_render(p, local_player_id);
    matrix_pop(matrix_projection);
    matrix_upload_p();
    glDepthRange(0.0, 1.0);
    p->eye.y = eye_y;
}

void players_render() {
    // Two blocks of slack, so a player whose centre is just past the render distance does not
    // vanish while part of the body is still within it.
    const float reach = options.render_distance + 2.0f;
    for (int i = 0; i < PLAYERS_MAX; i++) {
        Player* p = &players[i];
        if (!p->connected || p->team == TEAM_SPECTATOR || i == local_player_id) continue;
        if (!camera_box_in_frustum(p->position.x, p->position.y, p->position.z, 1.0f, 2.0f)) continue;
        if (horizontal_distance_sq(p->position.x, p->position.z) > reach * reach) continue;
        // player_render builds on the current matrix, so without this reset one player's transform
        // would carry into the next.
        matrix_identity(matrix_model);
        player_render(p, i);
    }
}

// The first draw of a structure moves its arrays into a GPU mesh; later frames just draw that
// mesh. Returning false keeps the record in the pool.
bool falling_render(FallingStructure* s, void*) {
    if (!s->gpu && s->vertices && s->colours) {
        GpuMesh* mesh = static_cast<GpuMesh*>(calloc(1, sizeof(GpuMesh)));
        if (!mesh) CF_ALLOC_FAILED();
        mesh->has_normal = 0;
        mesh->has_color = 1;
        gpu_mesh_create(mesh);
        gpu_mesh_update(mesh, s->quad_count * 4, GPU_MESH_FLOAT_QUADS, s->colours, s->vertices, nullptr);
        // GL has copied the arrays by the time gpu_mesh_update returns, on either of its paths.
        // Nulling the pointers stops a second upload or a second free.
        free(s->vertices);
        free(s->colours);
        s->vertices = nullptr;
        s->colours = nullptr;
        s->gpu = mesh;
    }
    if (!s->gpu) return false;
    matrix_identity(matrix_model);
    // The last call acts on the vertices first: the body turns about its own origin by rotation_y,
    // then rotation_x, and is then moved into place.
    matrix_translate(matrix_model, s->position[0], s->position[1], s->position[2]);
    matrix_rotate(matrix_model, s->rotation_x, 1.0f, 0.0f, 0.0f);
    matrix_rotate(matrix_model, s->rotation_y, 0.0f, 1.0f, 0.0f);
    matrix_upload();
    // Depth first, then colour: the translucent faces of one body hide each other's insides.
    glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
    gpu_mesh_draw(static_cast<GpuMesh*>(s->gpu), GPU_MESH_FLOAT_QUADS);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    // Passes at exactly the depth laid down by the first draw, so the depth function must accept
    // equality; with GL_LESS nothing would show.
    gpu_mesh_draw(static_cast<GpuMesh*>(s->gpu), GPU_MESH_FLOAT_QUADS);
    return false;
}

void falling_structures_render() {
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    matrix_push(matrix_model);
    if (falling_structures.data) pool_sweep(falling_structures, falling_render, (void*)nullptr);
    matrix_pop(matrix_model);
    matrix_upload();
    glDisable(GL_BLEND);
}

// Fades the scene into fog_color with horizontal distance, either by a spotlight from above or by
// a texture on unit 1. Call it while the view is the loaded modelview matrix: GL applies that
// matrix to the light position and the texture planes at the moment they are set.
void fog_setup() {
    float r = options.render_distance;
    if (options.smooth_fog) {
        glEnable(GL_LIGHTING);
        glEnable(GL_LIGHT1);
        glEnable(GL_COLOR_MATERIAL);
        glColorMaterial(GL_FRONT, GL_DIFFUSE);
        const float ambient[4] = {fog_color[0], fog_color[1], fog_color[2], 1.0f};
        glLightModelfv(GL_LIGHT_MODEL_AMBIENT, ambient);
        // The light hangs 4r up and points straight down. Its 14.63 degree cone has a radius of
        // about 0.261 times the drop, so with r = 128 it reaches 512 * 0.261 = 134 blocks at y =
        // 0, just past the render distance.
        const float position[4] = {camera_position.x, r * 4.0f, camera_position.z, 1.0f};
        const float direction[3] = {0.0f, -1.0f, 0.0f};
        const float diffuse[4] = {1.0f, 1.0f, 1.0f, 1.0f};
        // Negative on purpose: at the middle of the cone it cancels the fog-coloured scene
        // ambient, leaving the surface's own colour. Towards the rim the spot term fades and the
        // fog colour takes over.
        const float light_ambient[4] = {-fog_color[0], -fog_color[1], -fog_color[2], 1.0f};
        glLightfv(GL_LIGHT1, GL_POSITION, position);
        glLightfv(GL_LIGHT1, GL_SPOT_DIRECTION, direction);
        glLightfv(GL_LIGHT1, GL_DIFFUSE, diffuse);
        glLightfv(GL_LIGHT1, GL_AMBIENT, light_ambient);
        glLightf(GL_LIGHT1, GL_SPOT_CUTOFF, 14.6304455f);
        glLightf(GL_LIGHT1, GL_SPOT_EXPONENT, 128.0f);
        // Geometry drawn without a normal array uses this current normal; pointing it up makes it
        // face the light.
        glNormal3f(0.0f, 1.0f, 0.0f);
    } else {
        // The fog texture covers the square of side 2r centred on the camera, so the fog grows
        // with horizontal distance.
        glActiveTexture(GL_TEXTURE1);
        glEnable(GL_TEXTURE_2D);
        glBindTexture(GL_TEXTURE_2D, texture_fog.texture_id);
        // GL_BLEND mixes by texel: 0 keeps the surface colour and 1 gives pure fog_color.
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_BLEND);
        glTexEnvfv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_COLOR, fog_color);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        // With r = 128 and the camera at z = 100, s is 0.5 at z = 100, 1 at z = 228 and 0 at z =
        // -28. Past that the clamp repeats the edge texel, where wrapping would bring clear air
        // back.
        const float s_plane[4] = {0.0f, 0.0f, 1.0f / (2 * r), -camera_position.z / (2 * r) + 0.5f};
        const float t_plane[4] = {1.0f / (2 * r), 0.0f, 0.0f, -camera_position.x / (2 * r) + 0.5f};
        glTexGeni(GL_S, GL_TEXTURE_GEN_MODE, GL_EYE_LINEAR);
        glTexGeni(GL_T, GL_TEXTURE_GEN_MODE, GL_EYE_LINEAR);
        // GL multiplies an eye plane by the inverse of the modelview matrix loaded now, which is
        // what lets the planes be written in world coordinates. They stay right when models load
        // their own matrices later.
        glTexGenfv(GL_S, GL_EYE_PLANE, s_plane);
        glTexGenfv(GL_T, GL_EYE_PLANE, t_plane);
        glEnable(GL_TEXTURE_GEN_S);
        glEnable(GL_TEXTURE_GEN_T);
        glActiveTexture(GL_TEXTURE0);
    }
    world_fog_active = true;
}

// Undoes the branch fog_setup took, so options.smooth_fog must keep its value between the two
// calls.
void fog_teardown() {
    if (options.smooth_fog) {
        glDisable(GL_COLOR_MATERIAL);
        glDisable(GL_LIGHT1);
        glDisable(GL_LIGHTING);
        // GL's default scene ambient.
        const float ambient[4] = {0.2f, 0.2f, 0.2f, 1.0f};
        glLightModelfv(GL_LIGHT_MODEL_AMBIENT, ambient);
    } else {
        glActiveTexture(GL_TEXTURE1);
        glDisable(GL_TEXTURE_GEN_S);
        glDisable(GL_TEXTURE_GEN_T);
        glBindTexture(GL_TEXTURE_2D, 0);
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
        glDisable(GL_TEXTURE_2D);
        glActiveTexture(GL_TEXTURE0);
    }
    world_fog_active = false;
    // GL_FOG is switched on by world_render, not by fog_setup. It ends here so that the view
    // model, the players and the falling structures are still drawn under it.
    if (options.smooth_fog) glDisable(GL_FOG);
}

} // namespace

void scene_init() {
    effects_init();
    falling_init();
    falling_gpu_release = release_falling_gpu;
}

bool particle_render(Particle* p, void*) {
    if (horizontal_distance_sq(p->position.x, p->position.z) >
        options.render_distance * options.render_distance)
        return false;
    const float age = gamestate_now() - p->created;
    if (particle_is_cube(p->kind)) {
        const float h = particle_draw_half_edge(p, age);
        if (h <= 0.0f) return false;
        // The top byte is alpha, so the cube is opaque whatever the stored colour holds there.
        tesselator_set_color(&particle_tesselator, p->color | 0xFF000000u);
        add_cube(&particle_tesselator, p->position.x - h, p->position.y - h, p->position.z - h, 2.0f * h);
        return false;
    }
    // Flattens a casing's tilt over half a second: u is 1 at age 0, 0.5 at 0.25 s and 0 from 0.5 s
    // on, when the casing lies level. The clamp keeps it from tilting the other way.
    float u = 1.0f - age * 2.0f;
    if (u < 0.0f) u = 0.0f;
    // No push is needed, since world_render resets the matrix after this sweep.
    matrix_identity(matrix_model);
    matrix_translate(matrix_model, p->position.x, p->position.y, p->position.z);
    matrix_pointAt(p->orientation.x, p->orientation.y * u, p->orientation.z);
    matrix_rotate(matrix_model, 90.0f, 0.0f, 1.0f, 0.0f);
    matrix_upload();
    kv6_render(casing_model(p->kind), 255);
    return false;
}

bool tracer_render(Tracer* t, void*) {
    matrix_push(matrix_model);
    matrix_translate(matrix_model, t->current.x, t->current.y, t->current.z);
    matrix_pointAt(t->velocity.x, t->velocity.y, t->velocity.z);
    matrix_rotate(matrix_model, 90.0f, 0.0f, 1.0f, 0.0f);
    matrix_upload();
    kv6_render(tracer_model(t->weapon), 255);
    matrix_pop(matrix_model);
    return false;
}

bool grenade_render(Grenade* g, void*) {
    matrix_push(matrix_model);
    matrix_translate(matrix_model, g->position.x,
                     g->position.y +
                         (2.0f * (float)model_grenade.zsiz + model_grenade.zpiv) * model_grenade.scale,
                     g->position.z);
    // A grenade slower than 0.05 along all three axes counts as resting and is drawn unturned.
    // Otherwise it makes two turns a second about the horizontal axis square to its path: flying
    // along +x, that axis is +z and it rolls forwards.
    if (fabsf(g->velocity.x) > 0.05f || fabsf(g->velocity.y) > 0.05f || fabsf(g->velocity.z) > 0.05f)
        matrix_rotate(matrix_model, gamestate_now() * -720.0f, -g->velocity.z, 0.0f, g->velocity.x);
    matrix_upload();
    // floorf rather than a plain cast, which would put -0.5 in cell 0 instead of -1.
    kv6_lighting((int)floorf(g->position.x), (int)floorf(g->position.y), (int)floorf(g->position.z));
    kv6_render(&model_grenade, g->team);
    matrix_pop(matrix_model);
    return false;
}

bool block_damage_render(const uint32_t* key, BlockDamage* entry, Tesselator* t) {
    const int x = blockkey_x(*key), y = blockkey_y(*key), z = blockkey_z(*key);
    if (block_damage_expired(*entry, gamestate_now(), world_is_solid(x, y, z))) return true;
    // Black with the damage as alpha, so blending darkens the block beneath.
    tesselator_set_color(t, (uint32_t)block_damage_alpha(entry->damage) << 24);
    add_cube(t, (float)x, (float)y, (float)z, 1.0f);
    return false;
}

void world_render() {
    // Ambient occlusion varies between the corners of a face, so it needs colours interpolated.
    glShadeModel(options.ambient_occlusion ? GL_SMOOTH : GL_FLAT);
    matrix_upload();
    chunk_draw_visible();
    // Enabled after the chunks, which therefore get just the fog of fog_setup; the effects and
    // models drawn later get this one as well. At 100 blocks the factor is exp(-(0.015 * 100)^2),
    // so about a tenth of the own colour remains.
    if (options.smooth_fog) {
        glFogi(GL_FOG_MODE, GL_EXP2);
        glFogf(GL_FOG_DENSITY, 0.015f);
        glFogfv(GL_FOG_COLOR, fog_color);
        glEnable(GL_FOG);
    }
    glShadeModel(GL_FLAT);
    const float half[4] = {0.5f, 0.5f, 0.5f, 1.0f};
    glLightfv(GL_LIGHT0, GL_AMBIENT, half);
    glLightfv(GL_LIGHT0, GL_DIFFUSE, half);
    if (!particles.data) return; // scene_init has not run: nothing to draw beyond the map

    matrix_identity(matrix_model);
    // Needs the identity set just above: model space is then world space, the space the cubes are
    // given in.
    cubes_skip_turned_away = face_runs_skip_hidden && back_faces_culled() && eye_in_model(cube_eye);
    tesselator_clear(&particle_tesselator);
    pool_sweep(particles, particle_render, (void*)nullptr);
    // The sweep may have left a casing's transform behind, while the gathered cubes are in world
    // coordinates.
    matrix_identity(matrix_model);
    matrix_upload();
    tesselator_draw(&particle_tesselator);

    pool_sweep(tracers, tracer_render, (void*)nullptr);
    pool_sweep(grenades, grenade_render, (void*)nullptr);

    matrix_identity(matrix_model);
    matrix_upload();
    // Without greedy meshing a mark has the same corners as the block's face, so its depth matches
    // exactly. Merged faces have other corners and their depths round differently, so there the
    // marks are pulled towards the eye instead.
    if (options.greedy_meshing) {
        glEnable(GL_POLYGON_OFFSET_FILL);
        glPolygonOffset(0.0f, -100.0f);
    } else {
        glDepthFunc(GL_EQUAL);
    }
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    tesselator_clear(&damage_tesselator);
    // One pass both appends the live marks and removes the entries for which the callback returns
    // true.
    hashmap_remove_if(block_damage, block_damage_render, &damage_tesselator);
    tesselator_draw(&damage_tesselator);
    glDisable(GL_BLEND);
    if (options.greedy_meshing) {
        glPolygonOffset(0.0f, 0.0f);
        glDisable(GL_POLYGON_OFFSET_FILL);
    } else {
        glDepthFunc(GL_LEQUAL);
    }

    // cube_eye is good for this pass alone; with the flag off, a callback used elsewhere appends
    // all six faces.
    cubes_skip_turned_away = false;
    objectives_render();
}

void world_render_frame() {
    bool loading = scene_map_loading();
    if (loading)
        glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    else
        glClearColor(fog_color[0], fog_color[1], fog_color[2], 1.0f);
    if (!scene_shows_world()) return;

    glEnable(GL_DEPTH_TEST);
    glDepthRange(0.0, 1.0);
    // A frame that draws the world leaves what does not fit its small budget to the next frames;
    // the loading screen has nothing else to do.
    chunk_update_within(loading ? INFINITY : chunk_upload_budget_seconds);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);

    matrix_setup_world(camera_view_angle(), options.xres, options.yres, options.render_distance,
                       camera_apply_to);
    // A directional light in world space: its position is given right after the view upload.
    const float light[4] = {0.0f, -1.0f, 1.0f, 0.0f};
    glLightfv(GL_LIGHT0, GL_POSITION, light);
    // The projection, view and light are set by now, but a loading frame stays at its black clear.
    if (loading) return;

    fog_setup();
    world_render();
    block_outline_render();
    view_model_render();
    players_render();
    falling_structures_render();
    matrix_identity(matrix_model);
    matrix_upload();
    // With the camera inside a solid block, the colours drawn so far are wiped to the fog colour,
    // which hides the view through the map from within.
    if (world_is_solid((int)floorf(camera_position.x), (int)floorf(camera_position.y),
                       (int)floorf(camera_position.z)))
        glClear(GL_COLOR_BUFFER_BIT);
    fog_teardown();
}
