/*
 * Checks the growable list, the entity pool, the blocking ring queue and the hash map through
 * their free functions and public fields. Fixed sequences pin the exact sizes at which storage
 * grows and shrinks, while the seeded random tests apply the same operations to a standard
 * container and compare the two as they go. A container is set up by its init call and released by
 * its free call. The threaded queue tests join their workers before freeing the queue, because
 * those workers hold references to it.
 */
#include "base/hashmap.h"
#include "base/list.h"
#include "base/pool.h"
#include "base/queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <fstream>
#include <random>
#include <string>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

TEST(List, GrowsBySixtyFourElementsAndKeepsContents) {
    List<int> list;
    list_init(list);
    EXPECT_EQ(list.elements, nullptr);
    // The address of element 0 anchors the check that elements 1 to 63 lie right behind it. Adding
    // the 65th may move the storage, so from then on elements are read through list_get, not this
    // pointer.
    int* first = list_add(list, 0);
    for (int i = 1; i < 64; i++)
        EXPECT_EQ(list_add(list, i), first + i) << "the first 64 share one allocation";
    EXPECT_EQ(list.mem_size, 64 * sizeof(int));
    list_add(list, 64);
    EXPECT_EQ(list.mem_size, 128 * sizeof(int));
    ASSERT_EQ(list_count(list), 65);
    for (int i = 0; i < 65; i++)
        EXPECT_EQ(*list_get(list, i), i);

    // A reset empties the list but leaves it one step of 64 elements, 256 bytes with a 4-byte int.
    list_reset(list);
    EXPECT_EQ(list_count(list), 0);
    EXPECT_EQ(list.mem_size, 64 * sizeof(int));
    list_free(list);
}

namespace {
struct Rec {
    int id;
    int ttl;
};

// Returning true makes pool_sweep remove the record. Each visit costs one ttl, so a record added
// with ttl 1 goes in its first sweep and one with ttl 4 in its fourth.
bool tick(Rec* r, std::vector<int>* visited) {
    visited->push_back(r->id);
    return --r->ttl <= 0;
}
} // namespace

TEST(EntityPool, SweepMatchesModelOfMoveLastIntoHole) {
    std::mt19937 rng(7);
    EntityPool<Rec> pool;
    pool_init(pool, 2);
    std::vector<Rec> model;
    for (int round = 0; round < 50; round++) {
        int adds = (int)(rng() % 6);
        for (int i = 0; i < adds; i++) {
            // At most five records are added per round, so round 3 uses ids 30 to 34 and no id
            // repeats. Comparing ids is therefore enough to tell records apart.
            Rec r{round * 10 + i, (int)(rng() % 4) + 1};
            pool_add(pool, r);
            model.push_back(r);
        }
        std::vector<int> visited;
        pool_sweep(pool, tick, &visited);

        // The model: the same algorithm written out over a vector.
        std::vector<int> expect_visited;
        size_t i = 0;
        while (i < model.size()) {
            expect_visited.push_back(model[i].id);
            // The last record fills the hole and i stays put, so the moved record is still visited
            // in this sweep. With A, B, C where only A expires, the visits run A, C, B. If the
            // hole is the last slot, the record is copied onto itself and the pop ends the loop.
            if (--model[i].ttl <= 0) {
                model[i] = model.back();
                model.pop_back();
            } else {
                i++;
            }
        }
        ASSERT_EQ(visited, expect_visited) << "round " << round;
        ASSERT_EQ(pool.count, (int)model.size());
        for (int k = 0; k < pool.count; k++)
            ASSERT_EQ(pool.data[k].id, model[k].id);
    }
    pool_free(pool);
}

TEST(EntityPool, SweepRemovingEverythingVisitsEachRecordOnce) {
    EntityPool<Rec> pool;
    pool_init(pool, 4);
    for (int i = 0; i < 9; i++)
        pool_add(pool, Rec{i, 1});
    EXPECT_GE(pool.capacity, 9);
    std::vector<int> visited;
    pool_sweep(pool, tick, &visited);
    EXPECT_EQ(pool.count, 0);
    EXPECT_EQ(visited.size(), 9u);
    // Removal pulls records in from the end, so the visits run 0, 8, 7 and so on down to 1.
    // Sorting leaves only the question of whether each id came up once.
    std::sort(visited.begin(), visited.end());
    for (int i = 0; i < 9; i++)
        EXPECT_EQ(visited[i], i);
    pool_free(pool);
}

TEST(BlockingQueue, FullRingWithWrappedItemsGrowsAndKeepsOrder) {
    BlockingQueue<int> q;
    ASSERT_TRUE(queue_init(q, 16));
    int next = 0, expect = 0, out;
    // Move the oldest item to slot 5, then fill the ring.
    for (int i = 0; i < 5; i++)
        queue_push(q, next++);
    for (int i = 0; i < 5; i++) {
        queue_pop_wait(q, &out);
        EXPECT_EQ(out, expect++);
    }
    // Values 5 to 20 fill slots 5 to 15 and wrap into 0 to 4. The next push must then grow a ring
    // whose oldest item is not at the start of storage, where a plain enlargement would break the
    // order.
    while (q.count < 16)
        queue_push(q, next++);
    EXPECT_EQ(q.read_index, 5);
    EXPECT_EQ(q.capacity, 16);
    queue_push(q, next++);
    EXPECT_EQ(q.capacity, 32);
    // The wait would block forever on an empty queue, as this thread is also the only producer.
    while (queue_count(q) > 0) {
        queue_pop_wait(q, &out);
        EXPECT_EQ(out, expect++);
    }
    EXPECT_EQ(expect, next);
    queue_free(q);
}

TEST(BlockingQueue, ShrinksByHalfNeverBelowInitialCapacity) {
    BlockingQueue<int> q;
    ASSERT_TRUE(queue_init(q, 16));
    for (int i = 0; i < 64; i++)
        queue_push(q, i);
    EXPECT_EQ(q.capacity, 64);
    int out, popped = 0;
    auto pop_until = [&](int left) {
        while (q.count > left) {
            queue_pop_wait(q, &out);
            EXPECT_EQ(out, popped++);
        }
    };
    // Capacity halves once the count falls to a quarter of it: 16 of 64 gives 32, and 8 of 32
    // gives 16. The stops at 17 and 9 are one item short of that. At 16 the initial capacity is
    // the floor, so draining to zero changes nothing.
    pop_until(17);
    EXPECT_EQ(q.capacity, 64);
    pop_until(16);
    EXPECT_EQ(q.capacity, 32);
    pop_until(9);
    EXPECT_EQ(q.capacity, 32);
    pop_until(8);
    EXPECT_EQ(q.capacity, 16);
    pop_until(0);
    EXPECT_EQ(q.capacity, 16);
    queue_free(q);
}

// Producers that may outlive the queue's set-up (a handler before the collapse worker starts, or
// after it stopped) push to a queue without storage: it must take nothing rather than write into a
// ring of no capacity.
TEST(BlockingQueue, WithoutStorageTakesNothing) {
    BlockingQueue<int> q;
    EXPECT_FALSE(queue_has_storage(q));
    const int items[3] = {1, 2, 3};
    queue_push(q, 7);
    queue_push_many(q, items, 3);
    EXPECT_EQ(queue_count(q), 0);
    int out = 0;
    EXPECT_FALSE(queue_try_pop(q, &out));

    ASSERT_TRUE(queue_init(q, 4));
    EXPECT_TRUE(queue_has_storage(q));
    queue_push_many(q, items, 3);
    EXPECT_EQ(queue_count(q), 3);
    queue_free(q);
    EXPECT_FALSE(queue_has_storage(q));
    // Freeing puts the queue back in its state without storage, so a late push is dropped here
    // too.
    queue_push(q, 9);
    EXPECT_EQ(queue_count(q), 0);
}

TEST(BlockingQueue, RandomPushPopMatchesFifoModel) {
    std::mt19937 rng(3);
    // A capacity of 1 wraps on each item, and 3 catches index arithmetic that only works for
    // powers of two.
    for (int min_cap : {1, 3, 16}) {
        BlockingQueue<int> q;
        ASSERT_TRUE(queue_init(q, min_cap));
        std::deque<int> model;
        int next = 0;
        for (int step = 0; step < 20000; step++) {
            // Phases that favour pushing, then popping, so the ring grows and shrinks repeatedly.
            bool push = ((step / 500) % 2 == 0) ? rng() % 4 != 0 : rng() % 4 == 0;
            // An empty model forces a push, so the pop in the other branch must succeed. Three in
            // four steps follow the phase, which moves the count by about 250 items over 500
            // steps.
            if (push || model.empty()) {
                queue_push(q, next);
                model.push_back(next++);
            } else {
                int out = -1;
                ASSERT_TRUE(queue_try_pop(q, &out));
                ASSERT_EQ(out, model.front()) << "step " << step;
                model.pop_front();
            }
            ASSERT_EQ(q.count, (int)model.size());
            ASSERT_GE(q.capacity, min_cap);
            ASSERT_GE(q.capacity, q.count);
        }
        queue_free(q);
    }
}

TEST(BlockingQueueThreaded, ProducersAndConsumersHandOverEveryItemOnce) {
    BlockingQueue<int> q;
    ASSERT_TRUE(queue_init(q, 4));
    constexpr int producers = 3, per_producer = 2000, consumers = 3;
    std::vector<std::vector<int>> got(consumers);
    std::vector<std::thread> threads;
    for (int c = 0; c < consumers; c++)
        threads.emplace_back([&, c] {
            for (;;) {
                int v;
                queue_pop_wait(q, &v);
                if (v < 0) return;
                // Each consumer writes only its own vector, so no lock is needed; the main thread
                // reads them after the joins.
                got[c].push_back(v);
            }
        });
    std::vector<std::thread> makers;
    for (int p = 0; p < producers; p++)
        makers.emplace_back([&, p] {
            // Values are unique and carry their producer: 4321 / 2000 is 2, so it is item 321 of
            // producer 2.
            for (int i = 0; i < per_producer; i++)
                queue_push(q, p * per_producer + i);
        });
    for (auto& t : makers)
        t.join();
    // The stop markers go in after the producers are joined, so in FIFO order they follow all real
    // items. A consumer leaves after taking one, hence one marker per consumer.
    for (int c = 0; c < consumers; c++)
        queue_push(q, -1);
    for (auto& t : threads)
        t.join();

    std::vector<int> all;
    for (auto& g : got) {
        // Each consumer sees any one producer's items in push order.
        std::vector<int> last(producers, -1);
        for (int v : g) {
            EXPECT_GT(v, last[v / per_producer]);
            last[v / per_producer] = v;
        }
        all.insert(all.end(), g.begin(), g.end());
    }
    // Sorted, the items must be exactly 0 to 5999. The size alone would miss one lost item paired
    // with one duplicate.
    std::sort(all.begin(), all.end());
    ASSERT_EQ(all.size(), (size_t)producers * per_producer);
    for (int i = 0; i < (int)all.size(); i++)
        ASSERT_EQ(all[i], i);
    queue_free(q);
}

TEST(BlockingQueueThreaded, PushManyKeepsOrderAcrossGrowthAndWakesEveryWaiter) {
    BlockingQueue<int> q;
    ASSERT_TRUE(queue_init(q, 16));
    int out;
    for (int i = 0; i < 5; i++)
        queue_push(q, -1);
    for (int i = 0; i < 5; i++)
        queue_pop_wait(q, &out); // the read index now sits at 5
    std::vector<int> items(40);
    for (int i = 0; i < 40; i++)
        items[i] = i;
    // The batch starts at slot 5 and needs two doublings, 16 to 32 to 64, within one call.
    queue_push_many(q, items.data(), 40);
    EXPECT_EQ(q.capacity, 64);
    for (int i = 0; i < 40; i++) {
        ASSERT_TRUE(queue_try_pop(q, &out));
        ASSERT_EQ(out, i);
    }

    // Three consumers asleep in the queue; one batch of three must wake all of them. A consumer is
    // asleep once the kernel shows its thread blocked in the futex call of the wait.
    std::atomic<int> woken{0};
    // Zero means the thread has not yet published its id, and the polling loop below skips it.
    std::atomic<pid_t> tids[3] = {0, 0, 0};
    std::vector<std::thread> consumers;
    for (int c = 0; c < 3; c++)
        consumers.emplace_back([&, c] {
            tids[c] = (pid_t)syscall(SYS_gettid);
            int v;
            queue_pop_wait(q, &v);
            woken++;
        });
    auto blocked_in_futex = [](pid_t tid) {
        std::ifstream f("/proc/self/task/" + std::to_string(tid) + "/syscall");
        long number = -1;
        // The first field is the system call number. A running thread shows a word there instead,
        // so the read fails and it counts as awake.
        return (f >> number) && number == SYS_futex;
    };
    int asleep = 0;
    // The count restarts each round, so all three must be seen asleep in the same pass. The wait
    // gives up after about five seconds.
    for (int i = 0; i < 1000 && asleep < 3; i++) {
        asleep = 0;
        for (const auto& tid : tids) asleep += tid.load() > 0 && blocked_in_futex(tid.load());
        if (asleep < 3) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(asleep, 3) << "the consumers never went to sleep in the queue";
    queue_push_many(q, items.data(), 3);
    for (int i = 0; i < 200 && woken < 3; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(woken.load(), 3);
    // Without these extra items a missed wake-up would leave the joins below hanging instead of
    // reporting a failure.
    for (int i = woken.load(); i < 3; i++)
        queue_push(q, 0); // release any still asleep
    for (auto& t : consumers)
        t.join();
    queue_free(q);
}

TEST(HashMap, DefaultHashReadsBytesAsSignedChars) {
    const unsigned char key[] = {0x41, 0xFF};
    uint32_t h = 5381;
    h = (h * 33) ^ 0x41u;
    // The sign extension flips all 32 bits of h; read as unsigned, the byte would flip only the
    // low eight.
    h = (h * 33) ^ 0xFFFFFFFFu; // 0xFF as a signed char is -1
    EXPECT_EQ(hashmap_default_hash(key, 2), h);
}

TEST(HashMap, PutReplacesGetFindsRemoveShrinks) {
    HashMap<int, double> map;
    ASSERT_NE(hashmap_init(map, 4), nullptr);
    for (int i = 0; i < 100; i++)
        ASSERT_NE(hashmap_put(map, i, i * 0.5), nullptr);
    EXPECT_EQ(map.count, 100);
    EXPECT_EQ(map.bucket_count, 128) << "doubles each time it holds as many entries as buckets";
    hashmap_put(map, 42, -1.0);
    EXPECT_EQ(map.count, 100);
    EXPECT_EQ(*hashmap_get(map, 42), -1.0);
    for (int i = 0; i < 100; i++) {
        if (i != 42) {
            ASSERT_EQ(*hashmap_get(map, i), i * 0.5);
        }
    }
    EXPECT_EQ(hashmap_get(map, 1000), nullptr);

    for (int i = 0; i < 99; i++)
        hashmap_remove(map, i);
    // One entry in 128 buckets shows that removal does not shrink the table while anything is left
    // in it.
    EXPECT_EQ(map.count, 1);
    EXPECT_EQ(map.bucket_count, 128);
    hashmap_remove(map, 12345); // absent: nothing happens
    hashmap_remove(map, 99);
    EXPECT_EQ(map.count, 0);
    EXPECT_EQ(map.bucket_count, 8) << "an emptied map falls back to 8 buckets";
    hashmap_free(map);
}

TEST(HashMap, IntegerMixerAndRemoveIf) {
    HashMap<uint32_t, int> map;
    ASSERT_NE(hashmap_init(map, 16, hashmap_int_hash, hashmap_int_equal), nullptr);
    uint32_t zero = 0, one = 1;
    EXPECT_EQ(hashmap_int_hash(&zero, 4), 0u);
    EXPECT_NE(hashmap_int_hash(&one, 4), 1u);
    for (uint32_t k = 0; k < 40; k++)
        hashmap_put(map, k * 7919u, (int)k);
    // The lambdas capture nothing, which is what lets them convert to plain function pointers.
    // Values 1, 3 up to 39 are odd, so 20 of the 40 entries go.
    bool (*odd)(const uint32_t*, int*, void*) = [](const uint32_t*, int* v, void*) { return *v % 2 == 1; };
    hashmap_remove_if(map, odd, (void*)nullptr);
    EXPECT_EQ(map.count, 20);
    for (uint32_t k = 0; k < 40; k++) {
        int* v = hashmap_get(map, k * 7919u);
        if (k % 2) {
            EXPECT_EQ(v, nullptr);
        } else {
            ASSERT_TRUE(v && *v == (int)k);
        }
    }
    bool (*all)(const uint32_t*, int*, void*) = [](const uint32_t*, int*, void*) { return true; };
    hashmap_remove_if(map, all, (void*)nullptr);
    EXPECT_EQ(map.count, 0);
    // Emptying through the predicate also resets to 8 buckets, even though this map was created
    // with 16.
    EXPECT_EQ(map.bucket_count, 8);
    hashmap_free(map);
}
