// The block-line walk that build lines (received and dragged out) share.
#include "rules/blockline.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

std::vector<MapBlock> walk(MapBlock start, MapBlock end) {
    MapBlock out[BLOCK_LINE_MAX + 8];
    const int n = block_line(start, end, out);
    EXPECT_GE(n, 1);
    EXPECT_LE(n, BLOCK_LINE_MAX);
    return std::vector<MapBlock>(out, out + (n < 0 ? 0 : n));
}

bool same(const std::vector<MapBlock>& got, const std::vector<MapBlock>& want) {
    if (got.size() != want.size()) return false;
    for (size_t i = 0; i < got.size(); i++)
        if (got[i].x != want[i].x || got[i].y != want[i].y || got[i].z != want[i].z) return false;
    return true;
}

struct LineCase {
    const char* title;
    MapBlock start, end;
    std::vector<MapBlock> blocks;
};

TEST(BlockLine, WalksTheTable) {
    const LineCase cases[] = {
        {"one block", {7, 8, 9}, {7, 8, 9}, {{7, 8, 9}}},
        {"along x", {0, 0, 0}, {3, 0, 0}, {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}}},
        {"backwards along x", {5, 5, 5}, {3, 5, 5}, {{5, 5, 5}, {4, 5, 5}, {3, 5, 5}}},
        {"down the depth axis", {1, 1, 0}, {1, 1, 2}, {{1, 1, 0}, {1, 1, 1}, {1, 1, 2}}},
        // Equal counters: y moves before x.
        {"x-y diagonal", {0, 0, 0}, {2, 2, 0}, {{0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 2, 0}, {2, 2, 0}}},
        // Equal counters: z moves before x.
        {"x-z diagonal", {0, 0, 0}, {1, 0, 1}, {{0, 0, 0}, {0, 0, 1}, {1, 0, 1}}},
        // The step past the map's edge ends the line without that block.
        {"leaves the map in x", {510, 5, 5}, {600, 5, 5}, {{510, 5, 5}, {511, 5, 5}}},
        {"leaves the map upward", {9, 9, 1}, {9, 9, -4}, {{9, 9, 1}, {9, 9, 0}}},
    };
    for (const LineCase& c : cases)
        EXPECT_TRUE(same(walk(c.start, c.end), c.blocks)) << c.title;
}

TEST(BlockLine, StopsAtSixtyFourBlocks) {
    const std::vector<MapBlock> line = walk({0, 10, 10}, {200, 10, 10});
    ASSERT_EQ(line.size(), (size_t)BLOCK_LINE_MAX);
    EXPECT_EQ(line.back().x, BLOCK_LINE_MAX - 1);
}

TEST(BlockLine, FarCoordinatesOfAMessageWalkExactly) {
    // Coordinates no map holds, as a message may carry them: the walk stays exact and bounded.
    const std::vector<MapBlock> line = walk({0, 0, 0}, {2147483647, 2147483647, 63});
    ASSERT_EQ(line.size(), (size_t)BLOCK_LINE_MAX);
    for (size_t i = 1; i < line.size(); i++) {
        const int64_t moved =
            (line[i].x - line[i - 1].x) + (line[i].y - line[i - 1].y) + (line[i].z - line[i - 1].z);
        EXPECT_EQ(moved, 1) << "one axis, one block per step at " << i;
    }
}

} // namespace
