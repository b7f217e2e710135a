// EntityPool<T>: short-lived world records (grenades, particles, tracers, sound sources) under one
// mutex. Removal moves the last record into the hole, so records do not keep their order.
#pragma once

#include "base/log.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <type_traits>

template <typename T> struct EntityPool {
    static_assert(std::is_trivially_copyable_v<T>, "pool records are moved with memcpy");
    T* data = nullptr;
    int count = 0;
    int capacity = 0;
    int object_size = (int)sizeof(T);
    std::mutex lock; // held for every add and for a whole sweep
};

template <typename T> void pool_init(EntityPool<T>& pool, int capacity) {
    if (capacity < 1) capacity = 1;
    pool.data = static_cast<T*>(malloc(sizeof(T) * (size_t)capacity));
    if (!pool.data) log_fatal_alloc("pool_init", __LINE__);
    pool.count = 0;
    pool.capacity = capacity;
}

template <typename T> void pool_add(EntityPool<T>& pool, const T& record) {
    std::lock_guard<std::mutex> guard(pool.lock);
    if (pool.count == pool.capacity) {
        void* p = realloc(pool.data, sizeof(T) * (size_t)pool.capacity * 2);
        if (!p) log_fatal_alloc("pool_add", __LINE__);
        pool.data = static_cast<T*>(p);
        pool.capacity *= 2;
    }
    memcpy(static_cast<void*>(pool.data + pool.count), &record, sizeof(T));
    pool.count++;
}

// Calls update(record, argument) for every live record; a true result removes the record and the
// record moved into its place is updated in this same sweep. Update must not add to this pool.
template <typename T, typename A>
void pool_sweep(EntityPool<T>& pool, bool (*update)(T* record, A* argument), A* argument) {
    std::lock_guard<std::mutex> guard(pool.lock);
    int i = 0;
    while (i < pool.count) {
        if (update(pool.data + i, argument)) {
            if (pool.count > 1) memcpy(static_cast<void*>(pool.data + i), pool.data + pool.count - 1, sizeof(T));
            pool.count--;
        } else {
            i++;
        }
    }
}

template <typename T> int pool_count(EntityPool<T>& pool) {
    std::lock_guard<std::mutex> guard(pool.lock);
    return pool.count;
}

template <typename T> void pool_clear(EntityPool<T>& pool) {
    std::lock_guard<std::mutex> guard(pool.lock);
    pool.count = 0;
}

template <typename T> void pool_free(EntityPool<T>& pool) {
    std::lock_guard<std::mutex> guard(pool.lock);
    free(pool.data);
    pool.data = nullptr;
    pool.count = pool.capacity = 0;
}
