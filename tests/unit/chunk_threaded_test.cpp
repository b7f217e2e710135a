// The real worker pool on a generated map: every queued chunk comes back with the mesh its job
// describes, the settings reach the workers, the newest of two results of a chunk wins, frames with
// an upload budget lose no chunk and end with the last edit, and block edits on the main thread
// while the workers copy the map are safe.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "options/config.h"
#include "generated_map.h"
#include "render/chunk.h"
#include "voxelmap/voxelmap.h"
#include "world/world.h"

namespace {

constexpr double kWaitSeconds = 240; // generous for sanitizer builds on a busy machine

class ChunkWorkers : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        world_init();
        chunk_init();
    }
    void SetUp() override {
        options.greedy_meshing = 0;
        options.ambient_occlusion = 0;
        chunk_narrow_snapshot = true;
        ASSERT_TRUE(chunk_wait_idle(kWaitSeconds));
        chunk_take_results(nullptr, nullptr);
    }
    void TearDown() override {
        options.greedy_meshing = 0;
        options.ambient_occlusion = 0;
        chunk_narrow_snapshot = true;
    }
};

bool same_mesh(const ChunkResult& a, const ChunkResult& b) {
    const uint32_t n = a.tesselator.quad_count;
    return a.max_height == b.max_height && n == b.tesselator.quad_count &&
           memcmp(a.tesselator.vertices, b.tesselator.vertices, 24 * (size_t)n) == 0 &&
           memcmp(a.tesselator.colours, b.tesselator.colours, 16 * (size_t)n) == 0 &&
           memcmp(a.pixels, b.pixels, 16 * 16 * 4) == 0;
}

struct Check {
    bool greedy, ambient_occlusion;
    int uploads[32][32];
    int mismatches;
    int checked_against_whole;
};

// Each result the pool produced equals the job rebuilt here, on this thread; every eighth one is
// also rebuilt from a whole-bitmap snapshot.
void check_upload(const ChunkResult* r, void* user) {
    auto* c = static_cast<Check*>(user);
    const int cx = r->chunk->x, cz = r->chunk->z;
    c->uploads[cz][cx]++;
    ChunkResult again;
    chunk_build(cx, cz, c->greedy, c->ambient_occlusion, true, &again);
    if (!same_mesh(*r, again)) c->mismatches++;
    chunk_result_free(&again);
    if ((cx + 32 * cz) % 8 == 0) {
        chunk_build(cx, cz, c->greedy, c->ambient_occlusion, false, &again);
        if (!same_mesh(*r, again)) c->mismatches++;
        chunk_result_free(&again);
        c->checked_against_whole++;
    }
}

TEST_F(ChunkWorkers, EveryChunkOfARebuildArrivesWithTheMeshOfItsJob) {
    std::vector<uint8_t> vxl = generated_vxl(512, 512, 3);
    ASSERT_EQ(world_load(vxl.data(), vxl.size()), 1);
    for (auto [greedy, ao] : {std::pair{false, false}, std::pair{false, true}, std::pair{true, false}}) {
        options.greedy_meshing = greedy;
        options.ambient_occlusion = ao;
        chunk_rebuild_all();
        ASSERT_TRUE(chunk_wait_idle(kWaitSeconds));
        EXPECT_EQ(chunk_pending(), 0);
        Check check{};
        check.greedy = greedy;
        check.ambient_occlusion = ao;
        // Ring corners are queued twice; only one of each pair is uploaded.
        EXPECT_EQ(chunk_take_results(check_upload, &check), 1024 + 64);
        for (int cz = 0; cz < 32; cz++)
            for (int cx = 0; cx < 32; cx++)
                ASSERT_EQ(check.uploads[cz][cx], 1) << cx << "," << cz;
        EXPECT_EQ(check.mismatches, 0) << "greedy " << greedy << " ao " << ao;
        EXPECT_EQ(check.checked_against_whole, 128);
    }
}

struct Seen {
    int count = 0;
    std::vector<uint8_t> colours;
};

void keep_colours(const ChunkResult* r, void* user) {
    auto* s = static_cast<Seen*>(user);
    if (r->chunk->x != 5 || r->chunk->z != 7) return;
    s->count++;
    s->colours.assign(r->tesselator.colours, r->tesselator.colours + 16 * (size_t)r->tesselator.quad_count);
}

bool has_colour(const std::vector<uint8_t>& colours, uint8_t r, uint8_t g, uint8_t b) {
    for (size_t i = 0; i + 3 < colours.size(); i += 4)
        if (colours[i] == r && colours[i + 1] == g && colours[i + 2] == b) return true;
    return false;
}

TEST_F(ChunkWorkers, TheNewerOfTwoResultsOfAChunkWins) {
    ASSERT_EQ(world_load(nullptr, 0), 1);
    // Block (88, 1, 120) lies inside chunk (5, 7), away from its borders. Program colours are
    // 0x00BBGGRR: first red, then blue; the top face is fully lit.
    world_set_block(88, 1, 120, 0x000000C8);
    chunk_queue_dirty();
    ASSERT_TRUE(chunk_wait_idle(kWaitSeconds));
    world_set_block(88, 1, 120, 0x00C80000);
    chunk_queue_dirty();
    ASSERT_TRUE(chunk_wait_idle(kWaitSeconds));
    ASSERT_EQ(queue_count(chunk_result_queue), 2);
    Seen seen;
    EXPECT_EQ(chunk_take_results(keep_colours, &seen), 2);
    EXPECT_EQ(seen.count, 1);
    EXPECT_TRUE(has_colour(seen.colours, 0, 0, 200));
    EXPECT_FALSE(has_colour(seen.colours, 200, 0, 0));
}

struct Frames {
    int most_waiting;
    int uploads[32][32];
    Seen edited; // chunk (5, 7): how often, and its last mesh
};

void count_upload(const ChunkResult* r, void* user) {
    auto* f = static_cast<Frames*>(user);
    f->uploads[r->chunk->z][r->chunk->x]++;
    keep_colours(r, &f->edited);
}

// Frames with a budget of nothing (one upload each) while a rebuild runs and a block is edited in
// the middle of it: no chunk is left out, and the edited chunk ends with the edited mesh, whatever
// order the workers finish in.
TEST_F(ChunkWorkers, ABlockEditDuringAPendingRebuildEndsWithTheEditedMesh) {
    ASSERT_EQ(world_load(nullptr, 0), 1);
    // As if every chunk showed a mesh of this map already: the budget holds back only those.
    for (auto& row : chunk_table)
        for (Chunk& c : row)
            c.created = 1;
    world_set_block(88, 1, 120, 0x000000C8);
    chunk_queue_dirty();
    chunk_rebuild_all();
    Frames frames{};
    for (int frame = 0; frame < 8; frame++)
        chunk_take_results_within(0.0, count_upload, &frames);
    world_set_block(88, 1, 120, 0x00C80000);
    chunk_queue_dirty();
    // Every call uploads one result, so 4 x 1089 calls are far more than the jobs queued.
    for (int frame = 0; frame < 4 * 1089 && (chunk_pending() > 0 || chunk_waiting() > 0 ||
                                             queue_count(chunk_result_queue) > 0);
         frame++) {
        chunk_take_results_within(0.0, count_upload, &frames);
        frames.most_waiting = std::max(frames.most_waiting, chunk_waiting());
        if (chunk_waiting() == 0) chunk_wait_idle(0.01);
    }
    ASSERT_TRUE(chunk_wait_idle(kWaitSeconds));
    chunk_take_results(count_upload, &frames);
    EXPECT_EQ(chunk_waiting(), 0);
    for (int cz = 0; cz < 32; cz++)
        for (int cx = 0; cx < 32; cx++)
            ASSERT_GE(frames.uploads[cz][cx], 1) << cx << "," << cz;
    ASSERT_GE(frames.edited.count, 1);
    EXPECT_TRUE(has_colour(frames.edited.colours, 0, 0, 200));
    EXPECT_FALSE(has_colour(frames.edited.colours, 200, 0, 0));
    EXPECT_GT(frames.most_waiting, 0) << "the budget never held a result back";
    for (auto& row : chunk_table)
        for (Chunk& c : row)
            c.created = 0;
}

TEST_F(ChunkWorkers, EditsAndFramesWhileTheWorkersCopyTheMap) {
    std::vector<uint8_t> vxl = generated_vxl(512, 512, 5);
    ASSERT_EQ(world_load(vxl.data(), vxl.size()), 1);
    options.ambient_occlusion = 1;
    chunk_rebuild_all();
    // The main loop's pattern: edits, a flush at the end of the frame, uploads at the start of the
    // next, all while the rebuild is still being meshed.
    uint32_t seed = 77;
    auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
    for (int frame = 0; frame < 40; frame++) {
        for (int e = 0; e < 12; e++) {
            int x = (int)(next() % 512), y = 1 + (int)(next() % 60), z = (int)(next() % 512);
            world_set_block(x, y, z, e % 3 ? 0x00336699 : WORLD_REMOVE_BLOCK);
        }
        chunk_queue_dirty();
        chunk_take_results(nullptr, nullptr);
        if (frame == 20) {
            // A map replacement in the middle of it all.
            ASSERT_EQ(world_load(vxl.data(), vxl.size()), 1);
            chunk_rebuild_all();
        }
    }
    ASSERT_TRUE(chunk_wait_idle(kWaitSeconds));
    chunk_take_results(nullptr, nullptr);
    // Once quiet, a rebuild reflects the final map everywhere.
    chunk_rebuild_all();
    ASSERT_TRUE(chunk_wait_idle(kWaitSeconds));
    Check check{};
    check.ambient_occlusion = true;
    chunk_take_results(check_upload, &check);
    EXPECT_EQ(check.mismatches, 0);
}

} // namespace
