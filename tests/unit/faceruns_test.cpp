// Quads sorted into runs by facing: which run a quad belongs to, the grouping as a stable sort that
// keeps every quad with its colours, and when a run may be left out for an eye.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <vector>

#include "render/faceruns.h"
#include "render/tesselator.h"

namespace {

// The quads of one facing run, in their first order, with the run's nearest plane.
struct FaceRun {
    std::vector<uint8_t> vertices, colours;
    int plane;
};
std::vector<FaceRun> runs_of(const Tesselator& t) {
    std::vector<FaceRun> runs(FACE_RUNS);
    for (int k = 0; k < 6; k++)
        runs[k].plane = (k & 1) ? -100000 : 100000;
    for (uint32_t i = 0; i < t.quad_count; i++) {
        const auto* q = static_cast<const int16_t*>(t.vertices) + 12 * i;
        const int k = face_run_of_quad(q);
        const auto* v = reinterpret_cast<const uint8_t*>(q);
        runs[k].vertices.insert(runs[k].vertices.end(), v, v + 24);
        runs[k].colours.insert(runs[k].colours.end(), t.colours + 16 * i, t.colours + 16 * i + 16);
        if (k < 6) runs[k].plane = (k & 1) ? std::max(runs[k].plane, (int)q[k / 2]) : std::min(runs[k].plane, (int)q[k / 2]);
    }
    return runs;
}

} // namespace

namespace {

// The unit square of each facing as the meshers wind it (counter-clockwise seen from outside), then
// the same squares wound the other way, shapes that are not one flat convex quad, and the runs they
// belong to.
struct FacingCase {
    const char* name;
    int16_t q[12];
    int run;
};
const FacingCase facing_cases[] = {
    {"+x", {5, 0, 0, 5, 1, 0, 5, 1, 1, 5, 0, 1}, 0},
    {"-x", {5, 0, 0, 5, 0, 1, 5, 1, 1, 5, 1, 0}, 1},
    {"+y", {0, 7, 0, 0, 7, 1, 1, 7, 1, 1, 7, 0}, 2},
    {"-y", {0, 7, 0, 1, 7, 0, 1, 7, 1, 0, 7, 1}, 3},
    {"+z", {0, 0, 9, 1, 0, 9, 1, 1, 9, 0, 1, 9}, 4},
    {"-z", {0, 0, 9, 0, 1, 9, 1, 1, 9, 1, 0, 9}, 5},
    {"a long rectangle +z", {-3, 2, 40, 12, 2, 40, 12, 5, 40, -3, 5, 40}, 4},
    {"not flat", {0, 0, 0, 1, 0, 0, 1, 1, 1, 0, 1, 0}, FACE_RUN_OTHER},
    {"a line", {0, 0, 0, 1, 0, 0, 2, 0, 0, 3, 0, 0}, FACE_RUN_OTHER},
    {"a point", {4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4}, FACE_RUN_OTHER},
    {"a bow tie", {0, 0, 3, 1, 1, 3, 1, 0, 3, 0, 1, 3}, FACE_RUN_OTHER},
    {"a corner folded in", {0, 0, 3, 4, 0, 3, 1, 1, 3, 0, 4, 3}, FACE_RUN_OTHER},
    {"two corners equal", {0, 0, 3, 1, 0, 3, 1, 0, 3, 0, 1, 3}, FACE_RUN_OTHER},
};

} // namespace

TEST(FaceRuns, AQuadsRunFollowsItsWindingAndOnlyFlatConvexQuadsHaveOne) {
    for (const FacingCase& c : facing_cases)
        EXPECT_EQ(face_run_of_quad(c.q), c.run) << c.name;
}

// The cube faces of the tesselator's own table face the way their names say.
TEST(FaceRuns, TheSharedCubeFacesFallIntoSixDifferentRuns) {
    std::set<int> runs;
    for (int face = 0; face < 6; face++) {
        float corners[12];
        tesselator_cube_face_corners(face, 3.0f, 4.0f, 5.0f, 1.0f, corners);
        int16_t q[12];
        for (int k = 0; k < 12; k++)
            q[k] = (int16_t)corners[k];
        const int run = face_run_of_quad(q);
        ASSERT_LT(run, 6) << "face " << face;
        runs.insert(run);
        // The face's plane is on the side of the cube its run names.
        const int axis = run / 2, plane = q[axis], low = axis == 0 ? 3 : axis == 1 ? 4 : 5;
        EXPECT_EQ(plane, (run & 1) ? low : low + 1) << "face " << face;
    }
    EXPECT_EQ(runs.size(), 6u);
}

// Grouping keeps every quad with its colours, moves none within its run, and describes the runs.
TEST(FaceRuns, GroupingIsAStableSortByRun) {
    Tesselator t;
    tesselator_create(&t, VERTEX_SHORT, 0);
    const int order[] = {6, 11, 0, 4, 2, 0, 3, 7, 5, 1, 4, 6, 2, 5};
    for (size_t i = 0; i < sizeof order / sizeof order[0]; i++) {
        tesselator_set_color(&t, 0xFF000000u | (uint32_t)i);
        int16_t q[12];
        memcpy(q, facing_cases[order[i]].q, sizeof q);
        // Shifted along the quad's axis so that each one is told apart and the planes differ.
        for (int k = 0; k < 4; k++)
            for (int a = 0; a < 3; a++)
                q[3 * k + a] = (int16_t)(q[3 * k + a] + (int16_t)i);
        tesselator_add_short_v(&t, q);
    }
    Tesselator copy;
    tesselator_create(&copy, VERTEX_SHORT, 0);
    for (uint32_t i = 0; i < t.quad_count; i++) {
        memcpy(copy.colour, t.colours + 16 * i, 4);
        tesselator_add_short_v(&copy, static_cast<const int16_t*>(t.vertices) + 12 * i);
    }
    const std::vector<FaceRun> expected = runs_of(t);
    FaceRuns faces;
    face_runs_group(&t, &faces);
    ASSERT_EQ(t.quad_count, copy.quad_count);
    uint32_t at = 0;
    for (int k = 0; k < FACE_RUNS; k++) {
        const uint32_t n = (uint32_t)expected[k].vertices.size() / 24;
        EXPECT_EQ(faces.first[k], at);
        ASSERT_EQ(faces.count[k], n) << "run " << k;
        if (n) {
            EXPECT_EQ(memcmp(static_cast<uint8_t*>(t.vertices) + 24 * at, expected[k].vertices.data(), 24 * n), 0);
            EXPECT_EQ(memcmp(t.colours + 16 * at, expected[k].colours.data(), 16 * n), 0);
            if (k < 6) {
                EXPECT_EQ(faces.plane[k], expected[k].plane) << "run " << k;
            }
        }
        at += n;
    }
    EXPECT_EQ(at, t.quad_count);
    // Each colour still sits with its own quad: colour i was given to quad i of the copy.
    for (uint32_t i = 0; i < t.quad_count; i++) {
        const uint8_t id = t.colours[16 * i];
        ASSERT_LT(id, copy.quad_count);
        EXPECT_EQ(memcmp(static_cast<uint8_t*>(t.vertices) + 24 * i, static_cast<uint8_t*>(copy.vertices) + 24 * id, 24), 0);
    }
    // A second grouping of grouped quads changes nothing.
    std::vector<uint8_t> before(static_cast<uint8_t*>(t.vertices), static_cast<uint8_t*>(t.vertices) + 24 * t.quad_count);
    FaceRuns again;
    face_runs_group(&t, &again);
    EXPECT_EQ(memcmp(t.vertices, before.data(), before.size()), 0);
    EXPECT_EQ(memcmp(&again, &faces, sizeof faces), 0);
    tesselator_free(&t);
    tesselator_free(&copy);
}

// A run is skipped only when the eye is on the back side of every one of its planes by the margin.
TEST(FaceRuns, ARunShowsUnlessTheEyeIsWellBehindAllItsPlanes) {
    FaceRuns f{};
    const int16_t planes[6] = {17, 32, 10, 40, 100, 115}; // +x lowest 17, -x highest 32, ...
    memcpy(f.plane, planes, sizeof planes);
    const float m = FACE_RUN_MARGIN;
    struct Case {
        int run;
        float eye; // along the run's axis; the other two stay at 0
        bool shows;
    };
    const Case cases[] = {
        {0, 17.5f, true},      {0, 17.0f - m + 0.01f, true}, {0, 17.0f - m, false}, {0, -50.0f, false},
        {1, 31.0f, true},      {1, 32.0f + m - 0.01f, true}, {1, 32.0f + m, false}, {1, 500.0f, false},
        {2, 64.0f, true},      {2, 10.0f - m - 0.5f, false}, {3, 0.0f, true},      {3, 40.0f + m + 1.0f, false},
        {4, 99.0f, true},      {4, 90.0f, false},            {5, 116.0f, true},    {5, 120.0f, false},
        {FACE_RUN_OTHER, -1e6f, true},
    };
    for (const Case& c : cases) {
        float eye[3] = {0, 0, 0};
        if (c.run < 6) eye[c.run / 2] = c.eye;
        EXPECT_EQ(face_run_may_show(f, c.run, eye[0], eye[1], eye[2]), c.shows)
            << "run " << c.run << " eye " << c.eye;
    }
}
