// List<T>: a growable array of trivially copyable elements that grows by 64 elements at a time.
#pragma once

#include "base/log.h"

#include <cstdlib>
#include <cstring>
#include <type_traits>

template <typename T> struct List {
    static_assert(std::is_trivially_copyable_v<T>, "List elements are moved with realloc");
    T* elements = nullptr; // none until the first add
    int count = 0;
    int object_size = 0; // 0: never set up
    size_t mem_size = 0; // bytes allocated
};

template <typename T> void list_init(List<T>& list) {
    list.elements = nullptr;
    list.count = 0;
    list.object_size = (int)sizeof(T);
    list.mem_size = 0;
}

template <typename T> T* list_add(List<T>& list, const T& item) {
    size_t need = sizeof(T) * (size_t)(list.count + 1);
    if (list.mem_size < need) {
        size_t grown = list.mem_size + 64 * sizeof(T);
        void* p = realloc(list.elements, grown);
        if (!p) log_fatal_alloc("list_add", __LINE__);
        list.elements = static_cast<T*>(p);
        list.mem_size = grown;
    }
    T* slot = list.elements + list.count;
    memcpy(static_cast<void*>(slot), &item, sizeof(T));
    list.count++;
    return slot;
}

template <typename T> T* list_get(const List<T>& list, int i) { return list.elements + i; }

template <typename T> int list_count(const List<T>& list) { return list.count; }

// Count 0 and storage reallocated to exactly 64 elements.
template <typename T> void list_reset(List<T>& list) {
    list.count = 0;
    void* p = realloc(list.elements, 64 * sizeof(T));
    if (!p) log_fatal_alloc("list_reset", __LINE__);
    list.elements = static_cast<T*>(p);
    list.mem_size = 64 * sizeof(T);
    list.object_size = (int)sizeof(T);
}

// list_reset when the list was set up before, list_init otherwise.
template <typename T> void list_clear(List<T>& list) {
    if (list.object_size != 0)
        list_reset(list);
    else
        list_init(list);
}

template <typename T> void list_free(List<T>& list) {
    free(list.elements);
    list.elements = nullptr;
    list.count = 0;
    list.mem_size = 0;
}
