#include "render/scene.h"

#include "options/config.h"
#include "game/camera.h"
#include "game/gamestate.h"
#include "render/chunk.h"
#include "render/matrix.h"
#include "render/texture.h"
#include "world/world.h"

#include <GL/glew.h>
#include <cmath>

bool world_fog_active = false;

static bool never_loading() { return false; }
bool (*scene_map_loading)() = never_loading;
bool (*scene_shows_world)() = nullptr;

namespace {

void fog_setup() {
    float r = options.render_distance;
    if (options.smooth_fog) {
        glEnable(GL_LIGHTING);
        glEnable(GL_LIGHT1);
        glEnable(GL_COLOR_MATERIAL);
        glColorMaterial(GL_FRONT, GL_DIFFUSE);
        const float ambient[4] = {fog_color[0], fog_color[1], fog_color[2], 1.0f};
        glLightModelfv(GL_LIGHT_MODEL_AMBIENT, ambient);
        const float position[4] = {camera_position.x, r * 4.0f, camera_position.z, 1.0f};
        const float direction[3] = {0.0f, -1.0f, 0.0f};
        const float diffuse[4] = {1.0f, 1.0f, 1.0f, 1.0f};
        const float light_ambient[4] = {-fog_color[0], -fog_color[1], -fog_color[2], 1.0f};
        glLightfv(GL_LIGHT1, GL_POSITION, position);
        glLightfv(GL_LIGHT1, GL_SPOT_DIRECTION, direction);
        glLightfv(GL_LIGHT1, GL_DIFFUSE, diffuse);
        glLightfv(GL_LIGHT1, GL_AMBIENT, light_ambient);
        glLightf(GL_LIGHT1, GL_SPOT_CUTOFF, 14.6304455f);
        glLightf(GL_LIGHT1, GL_SPOT_EXPONENT, 128.0f);
        glNormal3f(0.0f, 1.0f, 0.0f);
    } else {
        // The fog texture covers the square of side 2r centred on the camera, so the fog grows
        // with horizontal distance.
        glActiveTexture(GL_TEXTURE1);
        glEnable(GL_TEXTURE_2D);
        glBindTexture(GL_TEXTURE_2D, texture_fog.texture_id);
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_BLEND);
        glTexEnvfv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_COLOR, fog_color);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        const float s_plane[4] = {0.0f, 0.0f, 1.0f / (2 * r), -camera_position.z / (2 * r) + 0.5f};
        const float t_plane[4] = {1.0f / (2 * r), 0.0f, 0.0f, -camera_position.x / (2 * r) + 0.5f};
        glTexGeni(GL_S, GL_TEXTURE_GEN_MODE, GL_EYE_LINEAR);
        glTexGeni(GL_T, GL_TEXTURE_GEN_MODE, GL_EYE_LINEAR);
        glTexGenfv(GL_S, GL_EYE_PLANE, s_plane);
        glTexGenfv(GL_T, GL_EYE_PLANE, t_plane);
        glEnable(GL_TEXTURE_GEN_S);
        glEnable(GL_TEXTURE_GEN_T);
        glActiveTexture(GL_TEXTURE0);
    }
    world_fog_active = true;
}

void fog_teardown() {
    if (options.smooth_fog) {
        glDisable(GL_COLOR_MATERIAL);
        glDisable(GL_LIGHT1);
        glDisable(GL_LIGHTING);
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
    if (options.smooth_fog) glDisable(GL_FOG);
}

} // namespace

void world_render() {
    glShadeModel(options.ambient_occlusion ? GL_SMOOTH : GL_FLAT);
    matrix_upload();
    chunk_draw_visible();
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
}

void world_render_frame() {
    bool loading = scene_map_loading();
    if (loading)
        glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    else
        glClearColor(fog_color[0], fog_color[1], fog_color[2], 1.0f);
    if (!scene_shows_world || !scene_shows_world()) return;

    glEnable(GL_DEPTH_TEST);
    glDepthRange(0.0, 1.0);
    chunk_update_all();
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);

    matrix_setup_world(camera_view_angle(), options.xres, options.yres, options.render_distance, camera_apply_to);
    // A directional light in world space: its position is given right after the view upload.
    const float light[4] = {0.0f, -1.0f, 1.0f, 0.0f};
    glLightfv(GL_LIGHT0, GL_POSITION, light);
    if (loading) return;

    fog_setup();
    world_render();
    if (world_is_solid((int)floorf(camera_position.x), (int)floorf(camera_position.y),
                       (int)floorf(camera_position.z)))
        glClear(GL_COLOR_BUFFER_BIT);
    fog_teardown();
}
