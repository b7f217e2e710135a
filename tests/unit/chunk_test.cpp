// The chunk module's bookkeeping without workers: which chunks a block change marks, the dirty set
// turned into work, the rebuild order, the worker count rule, the newest-result rule of the uploads
// and their time budget, and a job's result against the meshers run on their own. Nothing consumes the work queue here, so
// the tests read it back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <set>
#include <tuple>
#include <utility>
#include <vector>

#include "options/config.h"
#include "generated_map.h"
#include "render/chunk.h"
#include "render/mesher.h"
#include "world/world.h"

namespace {

using ChunkId = std::pair<int, int>; // (cx, cz)

std::vector<ChunkWork> drain_work() {
    std::vector<ChunkWork> out;
    ChunkWork w;
    while (queue_try_pop(chunk_work_queue, &w))
        out.push_back(w);
    return out;
}

class ChunkQueue : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        world_init();
        chunk_init_with_workers(0);
    }
    void SetUp() override {
        options.ambient_occlusion = 0;
        chunk_queue_dirty();
        drain_work();
        chunk_take_results(nullptr, nullptr);
        for (auto& row : chunk_table)
            for (Chunk& c : row) {
                c.shown_job = 0;
                c.created = 0;
            }
    }
    // The budget holds back only chunks that already show a mesh of the current map.
    static void shown(int cz) {
        for (Chunk& c : chunk_table[cz])
            c.created = 1;
    }
    void TearDown() override { options.ambient_occlusion = 0; }

    // The chunks queued after the given marks, checked for consistent work items.
    static std::vector<ChunkId> queued() {
        chunk_queue_dirty();
        std::vector<ChunkId> out;
        for (const ChunkWork& w : drain_work()) {
            EXPECT_EQ(w.chunk, &chunk_table[w.cz][w.cx]);
            EXPECT_EQ(w.chunk->x, w.cx);
            EXPECT_EQ(w.chunk->z, w.cz);
            out.push_back({w.cx, w.cz});
        }
        return out;
    }
};

struct MarkCase {
    int x, z;
    bool ambient_occlusion;
    std::set<ChunkId> chunks;
};

const MarkCase kMarks[] = {
    {8, 8, false, {{0, 0}}},
    {100, 77, true, {{6, 4}}},
    // Borders mark the neighbour across them, across the map's wrap too.
    {0, 100, false, {{0, 6}, {31, 6}}},
    {511, 100, false, {{31, 6}, {0, 6}}},
    {100, 0, false, {{6, 0}, {6, 31}}},
    {100, 511, false, {{6, 31}, {6, 0}}},
    {16, 40, false, {{1, 2}, {0, 2}}},
    {31, 40, false, {{1, 2}, {2, 2}}},
    // Corners: the diagonal only with ambient occlusion, and never across the map's edge.
    {15, 15, false, {{0, 0}, {1, 0}, {0, 1}}},
    {15, 15, true, {{0, 0}, {1, 0}, {0, 1}, {1, 1}}},
    {16, 31, true, {{1, 1}, {0, 1}, {1, 2}, {0, 2}}},
    {0, 0, true, {{0, 0}, {31, 0}, {0, 31}}},
    {511, 511, true, {{31, 31}, {0, 31}, {31, 0}}},
    {0, 31, true, {{0, 1}, {31, 1}, {0, 2}}},
    {511, 0, true, {{31, 0}, {0, 0}, {31, 31}}},
    // Outside the map nothing is marked.
    {-1, 5, true, {}},
    {512, 5, true, {}},
    {5, 512, true, {}},
};

TEST_F(ChunkQueue, BlockUpdatesMarkTheChunkAndItsBorderNeighbours) {
    for (const MarkCase& c : kMarks) {
        options.ambient_occlusion = c.ambient_occlusion;
        // A changed setting reaches the meshing side with the rebuild that applying it starts.
        chunk_rebuild_all();
        drain_work();
        chunk_block_update(c.x, 7, c.z);
        std::vector<ChunkId> got = queued();
        EXPECT_EQ(got.size(), c.chunks.size()) << c.x << "," << c.z << " ao " << c.ambient_occlusion;
        EXPECT_EQ(std::set<ChunkId>(got.begin(), got.end()), c.chunks)
            << c.x << "," << c.z << " ao " << c.ambient_occlusion;
    }
}

TEST_F(ChunkQueue, WorldEditsReachTheDirtySetThroughTheHook) {
    world_set_block(0, 5, 300, 0x000000C8);
    EXPECT_EQ((std::set<ChunkId>{{0, 18}, {31, 18}}), [] {
        auto q = queued();
        return std::set<ChunkId>(q.begin(), q.end());
    }());
    world_set_block(0, 5, 300, WORLD_REMOVE_BLOCK);
    EXPECT_EQ(queued().size(), 2u);
}

TEST_F(ChunkQueue, TenEditsInOneFrameQueueTheChunkOnce) {
    for (int i = 0; i < 10; i++)
        chunk_block_update(50 + i % 5, 3, 70 + i / 5);
    EXPECT_EQ(queued(), (std::vector<ChunkId>{{3, 4}}));
    // The set is empty afterwards, so the next frame queues nothing.
    EXPECT_TRUE(queued().empty());
}

TEST_F(ChunkQueue, FlushingReturnsTheSetToItsInitialBuckets) {
    for (int cz = 0; cz < 20; cz++)
        for (int cx = 0; cx < 20; cx++)
            chunk_block_update(16 * cx + 8, 0, 16 * cz + 8);
    {
        std::lock_guard<std::mutex> guard(chunk_dirty_lock);
        EXPECT_EQ(chunk_dirty.count, 400);
        EXPECT_GT(chunk_dirty.bucket_count, CHUNK_DIRTY_BUCKETS);
    }
    EXPECT_EQ(queued().size(), 400u);
    std::lock_guard<std::mutex> guard(chunk_dirty_lock);
    EXPECT_EQ(chunk_dirty.count, 0);
    EXPECT_EQ(chunk_dirty.bucket_count, CHUNK_DIRTY_BUCKETS);
}

TEST_F(ChunkQueue, RebuildDropsQueuedWorkAndQueuesRingsAroundTheCentre) {
    chunk_block_update(8, 0, 8);
    chunk_queue_dirty();
    ASSERT_EQ(queue_count(chunk_work_queue), 1);
    chunk_rebuild_all();
    std::vector<ChunkWork> work = drain_work();
    ASSERT_EQ(work.size(), 1024u + 64u);

    // Ring 1 is the 2 x 2 square at the centre, each chunk once as a row item and once as a column item.
    const ChunkId first[8] = {{15, 15}, {15, 16}, {15, 15}, {16, 15}, {16, 15}, {16, 16}, {15, 16}, {16, 16}};
    for (int i = 0; i < 8; i++)
        EXPECT_EQ(ChunkId(work[i].cx, work[i].cz), first[i]) << i;
    // The outermost ring ends at the corners of the map.
    const ChunkId last[4] = {{31, 0}, {31, 31}, {0, 31}, {31, 31}};
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(ChunkId(work[1084 + i].cx, work[1084 + i].cz), last[i]) << i;

    int times[32][32] = {};
    int ring_of_previous = 0;
    for (const ChunkWork& w : work) {
        ASSERT_EQ(w.chunk, &chunk_table[w.cz][w.cx]);
        times[w.cz][w.cx]++;
        // Rings never go back inwards.
        int ring = std::max({16 - w.cx, w.cx - 15, 16 - w.cz, w.cz - 15});
        EXPECT_GE(ring, ring_of_previous);
        ring_of_previous = ring;
    }
    for (int cz = 0; cz < 32; cz++)
        for (int cx = 0; cx < 32; cx++) {
            int k = std::max({16 - cx, cx - 15, 16 - cz, cz - 15});
            bool corner = (cx == 16 - k || cx == 15 + k) && (cz == 16 - k || cz == 15 + k);
            EXPECT_EQ(times[cz][cx], corner ? 2 : 1) << cx << "," << cz;
        }
}

TEST(ChunkWorkerCount, FollowsTheProcessorCount) {
    const std::pair<int, int> cases[] = {{0, 1}, {1, 1},  {2, 1},   {3, 1},   {4, 2},   {5, 2},
                                         {8, 4}, {15, 7}, {31, 15}, {32, 16}, {64, 16}, {256, 16}};
    for (auto [processors, workers] : cases)
        EXPECT_EQ(chunk_worker_count(processors), workers) << processors;
}

// Results made by hand, each tagged by the number of quads it carries.
ChunkResult fake_result(int cx, int cz, int tag) {
    ChunkResult r{};
    r.chunk = &chunk_table[cz][cx];
    r.max_height = tag;
    tesselator_create(&r.tesselator, VERTEX_SHORT, 0);
    for (int q = 0; q < tag; q++)
        tesselator_add_short(&r.tesselator, 0, 0, 0, 0, 1, 0, 1, 1, 0, 1, 0, 0);
    r.pixels = static_cast<uint8_t*>(calloc(16 * 16 * 4, 1));
    return r;
}

struct Uploads {
    std::vector<std::pair<ChunkId, int>> seen; // chunk and tag, in upload order
};

void record_upload(const ChunkResult* r, void* user) {
    auto* u = static_cast<Uploads*>(user);
    ASSERT_EQ(r->tesselator.quad_count, (uint32_t)r->max_height);
    ASSERT_NE(r->pixels, nullptr);
    u->seen.push_back({{r->chunk->x, r->chunk->z}, r->max_height});
}

TEST_F(ChunkQueue, OnlyTheNewestResultOfAChunkIsUploadedAndEveryOneIsFreed) {
    // Oldest first: A, B, A again, C, B again (results made by hand all carry job 0, so the later
    // arrival is the newer). A chunk still marked updated from an earlier frame is uploaded again.
    // The uploads go in the order the winners arrived, so that results a budget leaves waiting
    // keep their turn.
    chunk_table[0][2].updated = 1;
    for (auto [cx, cz, tag] : {std::tuple{1, 0, 1}, {2, 0, 2}, {1, 0, 3}, {3, 0, 4}, {2, 0, 5}})
        queue_push(chunk_result_queue, fake_result(cx, cz, tag));
    Uploads u;
    EXPECT_EQ(chunk_take_results(record_upload, &u), 5);
    const std::vector<std::pair<ChunkId, int>> want = {{{1, 0}, 3}, {{3, 0}, 4}, {{2, 0}, 5}};
    EXPECT_EQ(u.seen, want);
    EXPECT_EQ(queue_count(chunk_result_queue), 0);
    // Nothing left: nothing uploaded, and a null callback only frees.
    EXPECT_EQ(chunk_take_results(record_upload, &u), 0);
    queue_push(chunk_result_queue, fake_result(4, 4, 2));
    EXPECT_EQ(chunk_take_results(nullptr, nullptr), 1);
}

ChunkResult fake_job(int cx, int cz, uint64_t job) {
    ChunkResult r = fake_result(cx, cz, (int)job);
    r.job = job;
    return r;
}

TEST_F(ChunkQueue, JobsAreNumberedInTheOrderTheyAreQueued) {
    chunk_rebuild_all();
    world_set_block(88, 1, 120, 0x00C80000);
    chunk_queue_dirty();
    const std::vector<ChunkWork> work = drain_work();
    ASSERT_EQ(work.size(), 1024u + 64u + 1u);
    for (size_t i = 1; i < work.size(); i++)
        ASSERT_EQ(work[i].job, work[i - 1].job + 1) << i;
    EXPECT_EQ(work.back().chunk, &chunk_table[7][5]);
}

// A budget of nothing uploads one result per call: the rest wait, oldest first, and every one
// arrives.
TEST_F(ChunkQueue, UploadsBeyondTheBudgetWaitForTheNextCallsInOrder) {
    shown(3);
    shown(4);
    for (int i = 1; i <= 6; i++)
        queue_push(chunk_result_queue, fake_job(i, 3, (uint64_t)i));
    Uploads u;
    EXPECT_EQ(chunk_take_results_within(0.0, record_upload, &u), 6);
    EXPECT_EQ(chunk_waiting(), 5);
    for (int call = 0; call < 5; call++)
        EXPECT_EQ(chunk_take_results_within(0.0, record_upload, &u), 0);
    EXPECT_EQ(chunk_waiting(), 0);
    const std::vector<std::pair<ChunkId, int>> want = {{{1, 3}, 1}, {{2, 3}, 2}, {{3, 3}, 3},
                                                       {{4, 3}, 4}, {{5, 3}, 5}, {{6, 3}, 6}};
    EXPECT_EQ(u.seen, want);
    // Results that arrive while others wait queue up behind them.
    queue_push(chunk_result_queue, fake_job(1, 4, 7));
    queue_push(chunk_result_queue, fake_job(2, 4, 8));
    EXPECT_EQ(chunk_take_results_within(0.0, record_upload, &u), 2);
    queue_push(chunk_result_queue, fake_job(3, 4, 9));
    EXPECT_EQ(chunk_take_results(record_upload, &u), 1);
    EXPECT_EQ(chunk_waiting(), 0);
    const std::vector<std::pair<ChunkId, int>> then = {{{1, 4}, 7}, {{2, 4}, 8}, {{3, 4}, 9}};
    const std::vector<std::pair<ChunkId, int>> later(u.seen.begin() + 6, u.seen.end());
    EXPECT_EQ(later, then);
}

// What ends on screen when results of one chunk cross each other: pushes of (chunk, job) and calls
// with no budget (0) or an unlimited one (-1), and the uploads they make, as (chunk, job).
struct CrossingCase {
    const char* what;
    std::vector<std::tuple<int, int, int>> steps; // cx, cz, job; cx -1: a call, cz 0 or -1 its budget
    std::vector<std::pair<ChunkId, int>> uploads;
};

TEST_F(ChunkQueue, ANewerJobAlwaysWinsOverAWaitingOrALateOlderOne) {
    const CrossingCase cases[] = {
        {"a newer result replaces a waiting one",
         {{1, 9, 1}, {2, 9, 2}, {-1, 0, 0}, {2, 9, 3}, {-1, -1, 0}},
         {{{1, 9}, 1}, {{2, 9}, 3}}},
        {"an older job that finishes last is dropped, in one call and in a later one",
         {{3, 9, 5}, {3, 9, 4}, {-1, -1, 0}, {3, 9, 2}, {-1, -1, 0}},
         {{{3, 9}, 5}}},
        {"an older job arriving while the newer one waits is dropped",
         {{4, 9, 7}, {5, 9, 8}, {-1, 0, 0}, {5, 9, 6}, {-1, -1, 0}},
         {{{4, 9}, 7}, {{5, 9}, 8}}},
        {"a waiting result is uploaded when no newer one came",
         {{6, 9, 10}, {7, 9, 11}, {-1, 0, 0}, {6, 9, 12}, {-1, 0, 0}, {-1, 0, 0}},
         {{{6, 9}, 10}, {{7, 9}, 11}, {{6, 9}, 12}}},
    };
    shown(9);
    for (const CrossingCase& c : cases) {
        SCOPED_TRACE(c.what);
        Uploads u;
        for (auto [cx, cz, job] : c.steps) {
            if (cx >= 0)
                queue_push(chunk_result_queue, fake_job(cx, cz, (uint64_t)job));
            else
                chunk_take_results_within(cz == 0 ? 0.0 : INFINITY, record_upload, &u);
        }
        EXPECT_EQ(u.seen, c.uploads);
        EXPECT_EQ(chunk_waiting(), 0);
        EXPECT_EQ(queue_count(chunk_result_queue), 0);
    }
}

// A job hands over the meshers' own output: the per-block mesher writes straight into the result,
// the greedy one into a scratch tesselator that is copied. Every 37th chunk of a generated map is
// checked, chunks on the wrap seam among them, from both kinds of snapshot.
TEST_F(ChunkQueue, AJobHoldsExactlyWhatTheMeshersGive) {
    const std::vector<uint8_t> vxl = generated_vxl(512, 512, 2);
    ASSERT_EQ(world_load(vxl.data(), vxl.size()), 1);
    struct Setting {
        bool greedy, ambient_occlusion;
    };
    for (Setting setting : {Setting{false, false}, Setting{false, true}, Setting{true, false}}) {
        for (int c = 0; c < 1024; c += 37) {
            const int cx = c % 32, cz = c / 32;
            SCOPED_TRACE(testing::Message() << "chunk " << cx << "," << cz << " greedy " << setting.greedy
                                            << " ao " << setting.ambient_occlusion);
            int x0, y0;
            uint32_t w, h;
            mesher_narrow_box(cx, cz, &x0, &y0, &w, &h);
            VoxelSnapshotNarrow snapshot;
            ASSERT_EQ(voxelmap_snapshot_narrow(&world_map, &snapshot, 16 * cx, 16 * cz, x0, y0, w, h), 1);
            MesherInput in;
            ASSERT_TRUE(mesher_input_from_narrow(&in, &snapshot, cx, cz));
            Tesselator t;
            tesselator_create(&t, VERTEX_SHORT, 0);
            const int height = setting.greedy ? mesher_greedy(&in, &t)
                                              : mesher_per_block(&in, setting.ambient_occlusion, &t);
            uint8_t pixels[16 * 16 * 4];
            mesher_overview(&in, pixels);

            for (bool narrow : {true, false}) {
                ChunkResult r;
                chunk_build(cx, cz, setting.greedy, setting.ambient_occlusion, narrow, &r);
                EXPECT_EQ(r.chunk, &chunk_table[cz][cx]);
                EXPECT_EQ(r.max_height, height);
                ASSERT_EQ(r.tesselator.quad_count, t.quad_count);
                EXPECT_EQ(r.tesselator.quad_space, t.quad_count);
                EXPECT_EQ(memcmp(r.tesselator.vertices, t.vertices, 24 * (size_t)t.quad_count), 0);
                EXPECT_EQ(memcmp(r.tesselator.colours, t.colours, 16 * (size_t)t.quad_count), 0);
                EXPECT_EQ(memcmp(r.pixels, pixels, sizeof pixels), 0);
                chunk_result_free(&r);
            }
            tesselator_free(&t);
            voxelmap_snapshot_narrow_free(&snapshot);
        }
    }
}

// The per-block result is allocated with room for six quads a block and the mesher writes into the
// middle of it. Given less room, the mesh still comes out whole, in a block laid out like any other
// and freed like any other (the sanitizer sees a realloc of the interior pointer otherwise).
TEST_F(ChunkQueue, AResultWithTooLittleRoomStillHoldsTheWholeMesh) {
    const std::vector<uint8_t> vxl = generated_vxl(512, 512, 3);
    ASSERT_EQ(world_load(vxl.data(), vxl.size()), 1);
    for (bool ambient_occlusion : {false, true})
        for (int c : {0, 31, 500, 1023}) {
            const int cx = c % 32, cz = c / 32;
            int x0, y0;
            uint32_t w, h;
            mesher_narrow_box(cx, cz, &x0, &y0, &w, &h);
            VoxelSnapshotNarrow snapshot;
            ASSERT_EQ(voxelmap_snapshot_narrow(&world_map, &snapshot, 16 * cx, 16 * cz, x0, y0, w, h), 1);
            MesherInput in;
            ASSERT_TRUE(mesher_input_from_narrow(&in, &snapshot, cx, cz));
            Tesselator t;
            tesselator_create(&t, VERTEX_SHORT, 0);
            const int height = mesher_per_block(&in, ambient_occlusion, &t);
            uint8_t pixels[16 * 16 * 4];
            mesher_overview(&in, pixels);
            ASSERT_GT(t.quad_count, 2u) << "a generated chunk shows faces";

            const size_t bound = 6 * (size_t)in.count;
            for (size_t room : {(size_t)0, (size_t)1, (size_t)t.quad_count / 2, bound}) {
                SCOPED_TRACE(testing::Message() << "chunk " << cx << "," << cz << " ao " << ambient_occlusion
                                                << " room " << room);
                ChunkResult r;
                EXPECT_EQ(chunk_mesh_per_block(in, ambient_occlusion, room, &r), room == bound);
                EXPECT_EQ(r.max_height, height);
                ASSERT_EQ(r.tesselator.quad_count, t.quad_count);
                EXPECT_EQ(r.tesselator.quad_space, t.quad_count);
                ASSERT_NE(r.storage, nullptr);
                EXPECT_EQ(r.pixels, r.storage);
                EXPECT_EQ(static_cast<uint8_t*>(r.tesselator.vertices), r.pixels + sizeof pixels);
                EXPECT_EQ(memcmp(r.tesselator.vertices, t.vertices, 24 * (size_t)t.quad_count), 0);
                EXPECT_EQ(memcmp(r.tesselator.colours, t.colours, 16 * (size_t)t.quad_count), 0);
                EXPECT_EQ(memcmp(r.pixels, pixels, sizeof pixels), 0);
                chunk_result_free(&r);
            }
            tesselator_free(&t);
            voxelmap_snapshot_narrow_free(&snapshot);
        }
}

// After a map replacement a chunk that shows a mesh of the map before, or none, is uploaded at once
// whatever the budget; once it shows the new map, its later results keep to the budget again. (Last
// in the file: the replacement holds for the rest of the process.)
TEST_F(ChunkQueue, TheNewMapIsUploadedWhateverTheBudget) {
    shown(2);
    chunk_table[2][5].created = 0; // a hole: no mesh at all
    chunk_map_replaced();
    const std::vector<ChunkWork> arrival = drain_work();
    ASSERT_EQ(arrival.size(), 1024u + 64u);
    std::vector<ChunkWork> row; // the first job of each chunk of row 2
    for (const ChunkWork& w : arrival)
        if (w.cz == 2 && std::none_of(row.begin(), row.end(), [&](const ChunkWork& r) { return r.cx == w.cx; }))
            row.push_back(w);
    ASSERT_EQ(row.size(), 32u);
    Uploads u;
    for (const ChunkWork& w : row) {
        ChunkResult r = fake_result(w.cx, w.cz, 1);
        r.job = w.job;
        queue_push(chunk_result_queue, r);
    }
    EXPECT_EQ(chunk_take_results_within(0.0, record_upload, &u), 32);
    EXPECT_EQ(u.seen.size(), 32u);
    EXPECT_EQ(chunk_waiting(), 0);
    // Edits of chunks that now show the new map.
    const uint64_t later = arrival.back().job + 1;
    for (int cx = 0; cx < 3; cx++) {
        ChunkResult r = fake_result(cx, 2, 2);
        r.job = later + (uint64_t)cx;
        queue_push(chunk_result_queue, r);
    }
    EXPECT_EQ(chunk_take_results_within(0.0, record_upload, &u), 3);
    EXPECT_EQ(u.seen.size(), 33u);
    EXPECT_EQ(chunk_waiting(), 2);
    chunk_take_results(record_upload, &u);
    EXPECT_EQ(u.seen.size(), 35u);
}

} // namespace
