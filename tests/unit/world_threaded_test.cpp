// Readers query the map and take chunk snapshots on several threads while one thread edits it
// through world_set_block; every reader must see whole edits only.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <vector>

#include "voxelmap/voxelmap.h"
#include "world/world.h"

namespace {

std::atomic<int> changes{0};
void count_change(int, int, int) {
    changes.fetch_add(1, std::memory_order_relaxed);
}

constexpr uint32_t kWallColor = 0x00336699; // program frame

TEST(WorldThreaded, ReadersSeeWholeEditsWhileOneThreadWrites) {
    world_init();
    world_load(nullptr, 0);
    changes = 0;
    world_block_changed_hook = count_change;

    constexpr int kWrites = 3000;
    std::atomic<bool> done{false};
    std::atomic<int> bad{0};

    // The writer builds and tears down a wall in chunk (2, 3), program x 32..47, z 48..63.
    std::thread writer([&] {
        for (int i = 0; i < kWrites; i++) {
            int x = 32 + i % 16, y = 1 + (i / 16) % 4, z = 48 + (i / 64) % 16;
            world_set_block(x, y, z, (i / 1024) % 2 ? WORLD_REMOVE_BLOCK : kWallColor);
        }
        done = true;
    });

    std::vector<std::thread> readers;
    for (int r = 0; r < 4; r++) {
        readers.emplace_back([&, r] {
            uint32_t seed = 12345u + (uint32_t)r;
            auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
            for (int i = 0; i < 4000; i++) {
                int x = 32 + (int)(next() % 16), y = (int)(next() % 6), z = 48 + (int)(next() % 16);
                uint32_t c = world_get_color(x, y, z);
                // Air, the wall's colour, the ground, or a voxel uncovered by a removal.
                if (c != 0 && c != kWallColor && c != 0x00284067u) bad++;
                if (y == 0 && !world_is_solid(x, y, z)) bad++;
                if (i % 200 == 0) {
                    VoxelSnapshot s;
                    {
                        std::shared_lock lock(world_map_lock);
                        voxelmap_snapshot(&world_map, &s, 32, 48);
                    }
                    // In a consistent copy every exposed solid voxel of the chunk has its colour.
                    for (int sx = 33; sx < 47; sx++)
                        for (int sz = 49; sz < 63; sz++)
                            for (int my = 58; my < 64; my++) {
                                if (!voxelmap_snapshot_is_solid(&s, sx, sz, my)) continue;
                                bool exposed = !voxelmap_snapshot_is_solid(&s, sx, sz, my - 1) ||
                                               !voxelmap_snapshot_is_solid(&s, sx + 1, sz, my) ||
                                               !voxelmap_snapshot_is_solid(&s, sx - 1, sz, my) ||
                                               !voxelmap_snapshot_is_solid(&s, sx, sz + 1, my) ||
                                               !voxelmap_snapshot_is_solid(&s, sx, sz - 1, my);
                                if (exposed && voxelmap_snapshot_get_color(&s, sx, sz, my) == 0) bad++;
                            }
                    voxelmap_snapshot_free(&s);
                }
                if (done && i > 1000) break;
            }
        });
    }
    writer.join();
    for (std::thread& t : readers)
        t.join();
    world_block_changed_hook = nullptr;

    EXPECT_EQ(bad.load(), 0);
    EXPECT_EQ(changes.load(), kWrites);
    // The last pass (writes 2048..2999) set the wall again.
    EXPECT_TRUE(world_is_solid(32 + 2999 % 16, 1 + (2999 / 16) % 4, 48 + (2999 / 64) % 16));
    EXPECT_EQ(world_get_color(32, 1, 48), kWallColor);
}

} // namespace
