// Faces of a voxel mesh sorted by the way they face. A mesh of axis-aligned quads (a model's cube
// faces) keeps its quads in runs of one facing each; with back faces culled, a run whose every face
// turns away from the eye cannot show, so a draw may leave it out and hand GL far fewer quads for the
// same picture. Grouping runs on any thread; the drawing calls are main thread only (GL).
#pragma once

#include "render/tesselator.h"

#include <cstdint>

// The quads lie in seven runs, one after the other: those facing +x, -x, +y, -y, +z, -z, then
// any quad of no single axis-aligned facing (the model builder makes none). Within a run the quads
// keep their order. A run of faces that all turn away from the eye cannot show with back
// faces culled, so drawing skips it (face_run_may_show).
constexpr int FACE_RUNS = 7;
constexpr int FACE_RUN_OTHER = 6;
struct FaceRuns {
    uint32_t first[FACE_RUNS]; // first quad of each run
    uint32_t count[FACE_RUNS]; // quads of each run
    // The run's plane nearest to being seen: the lowest coordinate of a run facing a positive axis,
    // the highest of one facing a negative axis.
    int16_t plane[6];
};

// The run (0..6) of one quad of 12 int16 coordinates: 2 * axis for a flat, convex quad whose
// counter-clockwise side faces the positive axis (x 0, y 1, z 2), 2 * axis + 1 for the negative one,
// FACE_RUN_OTHER for anything else.
int face_run_of_quad(const int16_t coordinates[12]);
// Reorders a VERTEX_SHORT tesselator's quads (and colours and normals) into the runs, stable within each, and
// describes them in faces.
void face_runs_group(Tesselator* t, FaceRuns* faces);
// Whether any quad of the run may face the eye (x, y, z in the mesh's own coordinates): false only
// when every face of the run lies at least FACE_RUN_MARGIN behind the eye's side of its plane, so
// that rounding in the rasterizer cannot turn one of them around.
constexpr float FACE_RUN_MARGIN = 2.0f;
bool face_run_may_show(const FaceRuns& faces, int run, float x, float y, float z);
// Drawing skips the runs that face away (true, the default) or draws every quad (false). Both draw
// the same pixels while back faces are culled; the switch exists to show that and to measure it.
extern bool face_runs_skip_hidden;
// Back faces are culled with counter-clockwise fronts, as the program sets GL up.
bool back_faces_culled();
// The eye in the coordinates of matrix_model, when the projection is a plain perspective and view
// times model only turns, moves and scales alike along every axis: then a face shows exactly when
// the eye lies on its front side. False otherwise (nothing may then be skipped).
bool eye_in_model(float eye[3]);
// Draws a short-quad mesh laid out in the runs `faces` describes, leaving out the runs that face
// away from eye (in the mesh's coordinates); a null eye, or runs that do not cover the mesh, draw
// all of it. Returns the quads drawn.
uint32_t face_runs_draw(const GpuMesh* mesh, const FaceRuns& faces, const float* eye);

