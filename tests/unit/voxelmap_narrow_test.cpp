// The narrow snapshot: a private copy of a box of columns (wrapping at the map's edges) and one
// chunk's entries, answering like the map itself inside the box.
#include <gtest/gtest.h>

#include <cstring>

#include "voxelmap/voxelmap.h"
#include "world/mapgen.h"

namespace {

struct Shape {
    uint32_t width, height, depth;
    int x0, y0;
    uint32_t box_width, box_height;
    int chunk_x, chunk_y;
};

// Full-size maps take the word-copy path, a depth that is not a multiple of 32 the bit-copy path;
// boxes overhang every edge, or fill the whole map.
const Shape kShapes[] = {
    {512, 512, 64, -1, -9, 18, 26, 0, 0},       {512, 512, 64, 495, 503, 18, 26, 500, 511},
    {512, 512, 64, 200, 300, 18, 26, 210, 310}, {48, 40, 20, -7, 30, 20, 17, 3, 39},
    {48, 40, 20, 0, 0, 48, 40, 47, 0},
};

class NarrowShape : public ::testing::TestWithParam<Shape> {};

TEST_P(NarrowShape, AnswersLikeTheMapInsideTheBoxAndSolidOutside) {
    const Shape& s = GetParam();
    VoxelMap map;
    ASSERT_EQ(voxelmap_create(&map, s.width, s.height, s.depth, nullptr, 0), 1);
    mapgen_generate(&map, 9);
    VoxelSnapshotNarrow narrow;
    ASSERT_EQ(
        voxelmap_snapshot_narrow(&map, &narrow, s.chunk_x, s.chunk_y, s.x0, s.y0, s.box_width, s.box_height),
        1);
    int solid = 0, air = 0;
    for (int j = 0; j < (int)s.box_height; j++)
        for (int i = 0; i < (int)s.box_width; i++)
            for (int z = 0; z < (int)s.depth; z++) {
                const int x = s.x0 + i, y = s.y0 + j;
                const bool want = voxelmap_is_solid(&map, x, y, z);
                ASSERT_EQ(voxelmap_snapshot_narrow_is_solid(&narrow, x, y, z), want)
                    << x << "," << y << "," << z;
                // The same column named from the other side of the seam.
                ASSERT_EQ(voxelmap_snapshot_narrow_is_solid(&narrow, x + (int)s.width, y - (int)s.height, z),
                          want);
                (want ? solid : air)++;
            }
    EXPECT_GT(solid, 0);
    EXPECT_GT(air, 0);
    // Above and below the map, and columns outside a box narrower than the map, are solid.
    EXPECT_TRUE(voxelmap_snapshot_narrow_is_solid(&narrow, s.x0, s.y0, -1));
    EXPECT_TRUE(voxelmap_snapshot_narrow_is_solid(&narrow, s.x0, s.y0, (int)s.depth));
    if (s.box_width < s.width) {
        for (int z = 0; z < (int)s.depth; z++)
            EXPECT_TRUE(voxelmap_snapshot_narrow_is_solid(&narrow, s.x0 + (int)s.box_width, s.y0, z));
    }

    // The entries are the chunk's, and answer its colours.
    const VoxelMapChunk& chunk =
        map.chunks[(size_t)(s.chunk_y / 16) * ((s.width + 15) / 16) + (size_t)(s.chunk_x / 16)];
    ASSERT_EQ(narrow.count, chunk.count);
    EXPECT_EQ(memcmp(narrow.entries, chunk.entries, chunk.count * sizeof(VoxelEntry)), 0);
    for (uint32_t n = 0; n < chunk.count; n += 7) {
        const uint32_t key = chunk.entries[n].key;
        EXPECT_EQ(voxelmap_snapshot_narrow_get_color(&narrow, (int)(key >> 8 & 0xFFF), (int)(key >> 20),
                                                     (int)(key & 0xFF)),
                  chunk.entries[n].color & 0xFFFFFF);
    }

    // A private copy: clearing the map afterwards changes nothing in it.
    const bool before = voxelmap_snapshot_narrow_is_solid(&narrow, s.x0, s.y0, (int)s.depth - 1);
    for (int z = 0; z < (int)s.depth; z++)
        voxelmap_set_solid_raw(&map, (uint32_t)((s.x0 % (int)s.width + (int)s.width) % (int)s.width),
                               (uint32_t)((s.y0 % (int)s.height + (int)s.height) % (int)s.height),
                               (uint32_t)z, false);
    EXPECT_EQ(voxelmap_snapshot_narrow_is_solid(&narrow, s.x0, s.y0, (int)s.depth - 1), before);

    voxelmap_snapshot_narrow_free(&narrow);
    EXPECT_EQ(narrow.solid, nullptr);
    voxelmap_free(&map);
}

INSTANTIATE_TEST_SUITE_P(Shapes, NarrowShape, ::testing::ValuesIn(kShapes));

TEST(NarrowSnapshot, RefusesColumnsOutsideTheMapAndEmptyOrOversizedBoxes) {
    VoxelMap map;
    ASSERT_EQ(voxelmap_create(&map, 64, 64, 64, nullptr, 0), 1);
    VoxelSnapshotNarrow s;
    const struct {
        int x, y, x0, y0;
        uint32_t w, h;
    } bad[] = {{-1, 0, 0, 0, 4, 4}, {0, 64, 0, 0, 4, 4}, {0, 0, 0, 0, 0, 4},
               {0, 0, 0, 0, 4, 0},  {0, 0, 0, 0, 65, 4}, {0, 0, 0, 0, 4, 65}};
    for (const auto& b : bad) {
        EXPECT_EQ(voxelmap_snapshot_narrow(&map, &s, b.x, b.y, b.x0, b.y0, b.w, b.h), 0);
        EXPECT_EQ(s.solid, nullptr);
        EXPECT_EQ(s.entries, nullptr);
        // An empty snapshot answers "solid" and "no colour" and frees cleanly.
        EXPECT_TRUE(voxelmap_snapshot_narrow_is_solid(&s, 0, 0, 0));
        EXPECT_EQ(voxelmap_snapshot_narrow_get_color(&s, 0, 0, 63), 0u);
        voxelmap_snapshot_narrow_free(&s);
    }
    EXPECT_EQ(voxelmap_snapshot_narrow(nullptr, &s, 0, 0, 0, 0, 4, 4), 0);
    voxelmap_free(&map);
}

} // namespace
