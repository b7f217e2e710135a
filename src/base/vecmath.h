// Vector and matrix arithmetic shared by the game rules, the game and the drawing: the Vec3 record
// and the model-transform steps (translate, rotate in degrees, turn to face a direction) over cglm,
// so that a hit test places a body exactly as the drawing does.
#pragma once

#include <cglm/types.h>

struct Vec3 {
    float x, y, z;
};

inline Vec3 vecmath_add(Vec3 a, Vec3 b) { return Vec3{a.x + b.x, a.y + b.y, a.z + b.z}; }
inline Vec3 vecmath_sub(Vec3 a, Vec3 b) { return Vec3{a.x - b.x, a.y - b.y, a.z - b.z}; }
inline Vec3 vecmath_scale(Vec3 a, float k) { return Vec3{a.x * k, a.y * k, a.z * k}; }
inline float vecmath_dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
float vecmath_length(Vec3 a);
// a / |a|; a itself when it has no length.
Vec3 vecmath_normalize(Vec3 a);

// m = m * T(x, y, z).
void vecmath_translate(mat4 m, float x, float y, float z);
// m = m * R(degrees about (x, y, z)).
void vecmath_rotate(mat4 m, float degrees, float x, float y, float z);
// m = the view from eye towards centre with up as the upward direction (replaces m).
void vecmath_look_at(mat4 m, Vec3 eye, Vec3 centre, Vec3 up);
// Degrees as radians, as every angle the drawing and the camera convert.
float vecmath_radians(float degrees);
// Turns the model frame to face (dx, dy, dz): yaw about the vertical, then pitch about the model's
// z axis. Any length; none leaves the yaw at 0.
void vecmath_point_at(mat4 m, float dx, float dy, float dz);
