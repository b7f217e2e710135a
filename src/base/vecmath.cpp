/*
 * Unpacks Vec3 values and loose floats into the arrays cglm takes, with angles in degrees until
 * the cglm call; vecmath_point_at therefore turns its radian results back into degrees for
 * vecmath_rotate.
 */
#include "base/vecmath.h"

#include <cglm/cglm.h>

#include <cmath>

float vecmath_length(Vec3 a) { return sqrtf(vecmath_dot(a, a)); }

Vec3 vecmath_normalize(Vec3 a) {
    const float len = vecmath_length(a);
    return len > 0.0f ? vecmath_scale(a, 1.0f / len) : a;
}

void vecmath_translate(mat4 m, float x, float y, float z) {
    vec3 v = {x, y, z};
    glm_translate(m, v);
}

void vecmath_rotate(mat4 m, float degrees, float x, float y, float z) {
    vec3 axis = {x, y, z};
    glm_rotate(m, glm_rad(degrees), axis);
}

void vecmath_look_at(mat4 m, Vec3 eye, Vec3 centre, Vec3 up) {
    vec3 e = {eye.x, eye.y, eye.z}, c = {centre.x, centre.y, centre.z}, u = {up.x, up.y, up.z};
    glm_lookat(e, c, u, m);
}

float vecmath_radians(float degrees) { return glm_rad(degrees); }

void vecmath_point_at(mat4 m, float dx, float dy, float dz) {
    const float length = sqrtf(dx * dx + dy * dy + dz * dz);
    if (length > 0.0f) {
        dx /= length;
        dy /= length;
        dz /= length;
    }
    // The model's +x axis ends up facing the direction. For (0, 0, 1), atan2f(1, 0) is 90 degrees,
    // negated because a positive turn about +y takes +x towards -z.
    vecmath_rotate(m, -glm_deg(atan2f(dz, dx)), 0.0f, 1.0f, 0.0f);
    if (dy != 0.0f) {
        // Rounding can push a normalised component a hair past 1, where asin has no answer.
        vecmath_rotate(m, glm_deg(asinf(fminf(1.0f, fmaxf(-1.0f, dy)))), 0.0f, 0.0f, 1.0f);
    }
}
