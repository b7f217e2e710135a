// The camera: what the player sees and where the listener stands. Five modes (map overview, the
// local player's eyes, a free-flying spectator, a third-person view behind a teammate, and the
// short death view), the mouse look, the motion of every mode, the view transform handed to the
// renderer and the field of view with its aiming zoom. Program frame throughout. Main thread only.
#pragma once

#include "game/player.h"

#include <cglm/types.h>

enum CameraMode {
    CAMERA_OVERVIEW = 0,
    CAMERA_FIRST_PERSON = 1,
    CAMERA_SPECTATOR = 2,
    CAMERA_FOLLOW = 3,
    CAMERA_DEATH = 4,
};

// Mode, follow and motion are per map (camera_reset); the angles and the position per program.
extern int camera_mode;              // starts CAMERA_SPECTATOR
extern Vec3 camera_position;         // starts (256, 60, 256)
extern float camera_rot_x;           // pitch from straight up, 0.005..3.14 (1.5708 level); starts 1.79
// The pitch range of camera_rot_x, kept by every turn (mouse and recoil) through camera_clamp_pitch.
constexpr float CAMERA_PITCH_MIN = 0.005f;
constexpr float CAMERA_PITCH_MAX = 3.14f;
inline void camera_clamp_pitch() {
    if (camera_rot_x < CAMERA_PITCH_MIN) camera_rot_x = CAMERA_PITCH_MIN;
    if (camera_rot_x > CAMERA_PITCH_MAX) camera_rot_x = CAMERA_PITCH_MAX;
}
extern float camera_rot_y;           // yaw, 0..6.283; starts 2.04
extern Vec3 camera_velocity;         // motion of what the camera rides on (the sound listener)
extern bool camera_follow;           // spectator and follow modes look through the followed eyes
extern int camera_follow_id;         // followed slot, 0..255
extern float camera_follow_distance; // current distance of the third-person view
extern Vec3 camera_fly_step;         // the spectator's displacement per step
extern Vec3 camera_death_velocity;   // blocks per second of the death view

// Per map: the overview of a map not yet joined, following nobody, nothing moving the view. The
// angles and the position stay where the player left them.
void camera_reset();

// The view direction (sin ry sin rx, cos rx, cos ry sin rx) of the camera angles.
Vec3 camera_direction();

// Mouse look from a cursor position in window pixels (the cursor callback).
void camera_mouse(double x, double y);
// Forgets the remembered cursor position: called whenever the cursor is captured again, since a
// captured cursor reports positions that have nothing to do with where the free one was.
void camera_mouse_forget();
// Moves the camera for the current mode (every variable step).
void camera_update(float dt);

// The view of the current mode, computed without touching any matrix: either the map overview
// (a quarter turn about x, then a translation by -eye) or a look from eye toward centre.
struct CameraView {
    bool overview;
    Vec3 eye;
    Vec3 centre;
    Vec3 up;
};
CameraView camera_view();
// Applies camera_view() to a view matrix that starts as identity: the world projection's
// apply_view callback, which the scene hands to matrix_setup_world each frame before drawing.
void camera_apply_to(mat4 view);
// Vertical field of view in radians: the aiming zoom while the viewed player aims, else the
// `camera_fov` setting.
float camera_view_angle();
// The rule behind it: the fixed aiming value 0.8228485 while aiming, else camera_fov_degrees in
// radians.
float camera_world_fov(float camera_fov_degrees, bool aiming);

// The first connected slot of the teammate rule, trying from `start` (included when
// `include_start`) in steps of `step` (+1 or -1), wrapping within 0..255, at most 512 tries;
// `start` itself when none qualifies. Teammates share the local player's team; a spectating local
// player may follow anyone who is not spectating.
int camera_find_teammate(int start, int step, bool include_start);
// Moves the followed slot one teammate forward (+1) or backward (-1) and restarts the follow
// distance; in spectator mode it also turns on looking through the followed player's eyes.
void camera_next_teammate(int step);
// Follows the connected, alive teammate nearest to the camera other than the current one.
void camera_follow_nearest();
