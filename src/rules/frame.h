// The two frames of block positions. The program frame has x and z horizontal and y up (0 the
// bottom layer); the map and wire frame is (x, z, depth) with the depth counted from the top layer
// (0) down to the bottom one (FRAME_BOTTOM). Velocities and orientations turn the same way, with
// the sign of the vertical flipped instead of the offset.
#pragma once

#include "base/vecmath.h"

#include <cstdint>

// The depth of the bottom layer, and the height of the top one.
constexpr int FRAME_BOTTOM = 63;

// A program-frame height as a wire depth, and back (the same reflection both ways).
constexpr int frame_wire_z(int program_y) { return FRAME_BOTTOM - program_y; }
constexpr int frame_program_y(int wire_z) { return FRAME_BOTTOM - wire_z; }
// Wide forms for coordinates a server sent, which may lie anywhere in the range of int32.
constexpr int64_t frame_wire_z(int64_t program_y) { return FRAME_BOTTOM - program_y; }
constexpr int64_t frame_program_y(int64_t wire_z) { return FRAME_BOTTOM - wire_z; }
constexpr float frame_wire_z(float program_y) { return (float)FRAME_BOTTOM - program_y; }
constexpr float frame_program_y(float wire_z) { return (float)FRAME_BOTTOM - wire_z; }

// A program-frame position (x, y, z) as wire (x, z, depth), and a wire position as the program's.
constexpr Vec3 frame_wire_position(Vec3 p) { return Vec3{p.x, p.z, frame_wire_z(p.y)}; }
constexpr Vec3 frame_program_position(float x, float y, float z) { return Vec3{x, frame_program_y(z), y}; }
// A program-frame direction or velocity as wire axes (x, z, -y), and back.
constexpr Vec3 frame_wire_direction(Vec3 v) { return Vec3{v.x, v.z, -v.y}; }
constexpr Vec3 frame_program_direction(float x, float y, float z) { return Vec3{x, -z, y}; }
