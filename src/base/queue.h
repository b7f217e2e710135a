// BlockingQueue<T>: the FIFO ring that hands work and results between threads. It doubles when
// full and halves when a pop leaves it at most a quarter full, never below its initial capacity.
#pragma once

#include "base/log.h"

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <type_traits>

template <typename T> struct BlockingQueue {
    static_assert(std::is_trivially_copyable_v<T>, "queue items are moved with memcpy");
    int object_size = (int)sizeof(T);
    int min_capacity = 0; // the ring never shrinks below it
    int capacity = 0;
    int count = 0;
    int write_index = 0;
    T* data = nullptr;
    int read_index = 0;
    std::mutex lock;
    std::condition_variable ready; // signalled after each push and each pop
};

// Returns false (and leaves the queue without storage) when the ring cannot be allocated.
template <typename T> bool queue_init(BlockingQueue<T>& q, int capacity) {
    if (capacity < 1) capacity = 1;
    q.data = static_cast<T*>(malloc(sizeof(T) * (size_t)capacity));
    if (!q.data) {
        q.capacity = q.min_capacity = 0;
        return false;
    }
    q.min_capacity = q.capacity = capacity;
    q.count = q.read_index = q.write_index = 0;
    return true;
}

namespace queue_detail {
template <typename T> void pop_locked(BlockingQueue<T>& q, T* out) {
    memcpy(static_cast<void*>(out), q.data + q.read_index, sizeof(T));
    q.count--;
    q.read_index = (q.read_index + 1) % q.capacity;

    if (q.capacity / 2 >= q.min_capacity && q.capacity / 4 >= q.count) {
        int half = q.capacity / 2;
        if (half < q.write_index && q.read_index < q.write_index) {
            memmove(static_cast<void*>(q.data), q.data + q.read_index, sizeof(T) * (size_t)q.count);
            q.read_index = 0;
            q.write_index = q.count;
        } else if (q.write_index < q.read_index) {
            int tail = q.capacity - q.read_index;
            memmove(static_cast<void*>(q.data + half - tail), q.data + q.read_index,
                    sizeof(T) * (size_t)tail);
            q.read_index = half - tail;
        }
        void* p = realloc(q.data, sizeof(T) * (size_t)half);
        if (!p) log_fatal_alloc("queue_pop_wait", __LINE__);
        q.data = static_cast<T*>(p);
        q.capacity = half;
        q.read_index %= half;
        q.write_index %= half;
    }
}
} // namespace queue_detail

namespace queue_detail {
template <typename T> void push_locked(BlockingQueue<T>& q, const T& item) {
    if (q.count == q.capacity) {
        int old = q.capacity;
        void* p = realloc(q.data, sizeof(T) * (size_t)old * 2);
        if (!p) log_fatal_alloc("queue_push", __LINE__);
        q.data = static_cast<T*>(p);
        q.capacity = old * 2;
        if (q.read_index >= q.write_index) {
            // The live items wrap around the old end: move the part from the read index so that it
            // ends at the new end.
            memmove(static_cast<void*>(q.data + q.read_index + old), q.data + q.read_index,
                    sizeof(T) * (size_t)(old - q.read_index));
            q.read_index += old;
        }
    }
    memcpy(static_cast<void*>(q.data + q.write_index), &item, sizeof(T));
    q.count++;
    q.write_index = (q.write_index + 1) % q.capacity;
}
} // namespace queue_detail

// A queue without storage (never set up, or freed) takes nothing: pushes to it are dropped.
template <typename T> void queue_push(BlockingQueue<T>& q, const T& item) {
    std::unique_lock<std::mutex> guard(q.lock);
    if (!q.data) return;
    queue_detail::push_locked(q, item);
    q.ready.notify_one();
}

// Appends items[0..n) in order under one hold of the lock and then wakes every waiter: a batch
// reaches the consumers without each item contending with them for the lock.
template <typename T> void queue_push_many(BlockingQueue<T>& q, const T* items, int n) {
    if (n <= 0) return;
    std::unique_lock<std::mutex> guard(q.lock);
    if (!q.data) return;
    for (int i = 0; i < n; i++)
        queue_detail::push_locked(q, items[i]);
    q.ready.notify_all();
}

// Blocks until an item is there.
template <typename T> void queue_pop_wait(BlockingQueue<T>& q, T* out) {
    std::unique_lock<std::mutex> guard(q.lock);
    q.ready.wait(guard, [&] { return q.count > 0; });
    queue_detail::pop_locked(q, out);
    q.ready.notify_one();
}

// Pops one item when there is one; never blocks.
template <typename T> bool queue_try_pop(BlockingQueue<T>& q, T* out) {
    std::unique_lock<std::mutex> guard(q.lock);
    if (q.count == 0) return false;
    queue_detail::pop_locked(q, out);
    q.ready.notify_one();
    return true;
}

// Whether the queue has its storage; read under the lock, because a consumer's pop may move it.
template <typename T> bool queue_has_storage(BlockingQueue<T>& q) {
    std::lock_guard<std::mutex> guard(q.lock);
    return q.data != nullptr;
}

template <typename T> int queue_count(BlockingQueue<T>& q) {
    std::lock_guard<std::mutex> guard(q.lock);
    return q.count;
}

template <typename T> void queue_free(BlockingQueue<T>& q) {
    std::lock_guard<std::mutex> guard(q.lock);
    free(q.data);
    q.data = nullptr;
    q.capacity = q.count = q.read_index = q.write_index = 0;
}
