// HashMap<K, V>: separate chaining with heap copies of keys and values. Doubles its buckets when it
// holds as many entries as buckets; falls back to 8 buckets when a removal empties it.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <type_traits>

// h = 5381; h = (h * 33) ^ b for every byte b read as a signed char.
uint32_t hashmap_default_hash(const void* key, int key_size);
// 0 when the key_size bytes are equal.
int hashmap_default_equal(const void* a, const void* b, int key_size);
// The mixer for 4-byte integer keys (block positions of the damage table).
uint32_t hashmap_int_hash(const void* key, int key_size);
// Returns 0 for a match, like memcmp. This and hashmap_int_hash ignore key_size and read exactly
// four bytes, so K must be at least that large.
int hashmap_int_equal(const void* a, const void* b, int key_size);

// Each node owns its key and value as separate malloc blocks. Rehashing relinks nodes without
// moving those blocks, so value pointers stay valid until the entry is removed.
template <typename K, typename V> struct HashMapNode {
    K* key;
    V* value;
    HashMapNode* next;
};

// Null buckets mean an uninitialised or freed map, which the functions below treat as empty.
template <typename K, typename V> struct HashMap {
    static_assert(std::is_trivially_copyable_v<K> && std::is_trivially_copyable_v<V>,
                  "keys and values are copied bytewise");
    int count = 0;
    int bucket_count = 0;
    int key_size = (int)sizeof(K);
    int value_size = (int)sizeof(V);
    HashMapNode<K, V>** buckets = nullptr;
    // Keys that compare equal must hash alike. The default pair works on all sizeof(K) bytes,
    // padding included, so padding in a key must be set consistently.
    uint32_t (*hash)(const void* key, int key_size) = hashmap_default_hash;
    int (*equal)(const void* a, const void* b, int key_size) = hashmap_default_equal;
};

// Must come before the first put. It overwrites buckets without freeing them, so a map in use has
// to go through hashmap_free first. Returns nullptr when the allocation fails.
template <typename K, typename V>
HashMap<K, V>* hashmap_init(HashMap<K, V>& map, int capacity,
                            uint32_t (*hash)(const void*, int) = hashmap_default_hash,
                            int (*equal)(const void*, const void*, int) = hashmap_default_equal) {
    // bucket_of divides by the bucket count, which therefore must not be 0.
    if (capacity < 1) capacity = 1;
    map.buckets = static_cast<HashMapNode<K, V>**>(calloc((size_t)capacity, sizeof(HashMapNode<K, V>*)));
    if (!map.buckets) return nullptr;
    map.bucket_count = capacity;
    map.count = 0;
    map.hash = hash;
    map.equal = equal;
    return &map;
}

namespace hashmap_detail {
template <typename K, typename V> uint32_t bucket_of(const HashMap<K, V>& map, const K& key) {
    return map.hash(&key, map.key_size) % (uint32_t)map.bucket_count;
}

template <typename K, typename V> void rehash(HashMap<K, V>& map, int n) {
    if (n <= 7) {
        if (map.bucket_count <= 8) return;
        n = 8;
    }
    auto** fresh = static_cast<HashMapNode<K, V>**>(calloc((size_t)n, sizeof(HashMapNode<K, V>*)));
    if (!fresh) return; // keep the old, still valid table
    for (int b = 0; b < map.bucket_count; b++) {
        HashMapNode<K, V>* node = map.buckets[b];
        while (node) {
            // Saved first, because relinking the node overwrites its next pointer.
            HashMapNode<K, V>* next = node->next;
            // The bucket depends on the table size: hash 13 sits in bucket 5 of 8 but in bucket 13
            // of 16.
            uint32_t i = map.hash(node->key, map.key_size) % (uint32_t)n;
            node->next = fresh[i];
            fresh[i] = node;
            node = next;
        }
    }
    free(map.buckets);
    map.buckets = fresh;
    map.bucket_count = n;
}

template <typename K, typename V> void free_node(HashMapNode<K, V>* node) {
    free(node->key);
    free(node->value);
    free(node);
}
} // namespace hashmap_detail

// Returns the stored value (replaced when the key exists), or nullptr when an allocation failed.
template <typename K, typename V> V* hashmap_put(HashMap<K, V>& map, const K& key, const V& value) {
    if (!map.buckets) return nullptr;
    // Growing has to precede bucket_of, whose result is valid only for the current bucket count.
    if (map.count == map.bucket_count) hashmap_detail::rehash(map, map.bucket_count * 2);
    uint32_t b = hashmap_detail::bucket_of(map, key);
    for (HashMapNode<K, V>* n = map.buckets[b]; n; n = n->next) {
        if (map.equal(n->key, &key, map.key_size) == 0) {
            // Overwrites in place, so pointers handed out earlier for this key see the new value.
            memcpy(static_cast<void*>(n->value), &value, sizeof(V));
            return n->value;
        }
    }
    auto* node = static_cast<HashMapNode<K, V>*>(malloc(sizeof(HashMapNode<K, V>)));
    K* k = static_cast<K*>(malloc(sizeof(K)));
    V* v = static_cast<V*>(malloc(sizeof(V)));
    // Any of the three may have failed; free accepts null, and the map has not been changed yet.
    if (!node || !k || !v) {
        free(node);
        free(k);
        free(v);
        return nullptr;
    }
    memcpy(static_cast<void*>(k), &key, sizeof(K));
    memcpy(static_cast<void*>(v), &value, sizeof(V));
    node->key = k;
    node->value = v;
    node->next = map.buckets[b];
    map.buckets[b] = node;
    map.count++;
    return v;
}

template <typename K, typename V> V* hashmap_get(const HashMap<K, V>& map, const K& key) {
    if (!map.buckets) return nullptr;
    for (HashMapNode<K, V>* n = map.buckets[hashmap_detail::bucket_of(map, key)]; n; n = n->next)
        if (map.equal(n->key, &key, map.key_size) == 0) return n->value;
    return nullptr;
}

template <typename K, typename V> void hashmap_remove(HashMap<K, V>& map, const K& key) {
    if (!map.buckets) return;
    // Points at the link that leads to the node, so that unlinking the head of a chain needs no
    // special case.
    HashMapNode<K, V>** link = &map.buckets[hashmap_detail::bucket_of(map, key)];
    while (*link) {
        HashMapNode<K, V>* n = *link;
        if (map.equal(n->key, &key, map.key_size) == 0) {
            *link = n->next;
            hashmap_detail::free_node(n);
            map.count--;
            // An emptied map gives up a large table: 1024 buckets shrink to 8.
            if (map.count == 0) hashmap_detail::rehash(map, 8);
            return;
        }
        link = &n->next;
    }
}

// Removes every entry for which predicate(key, value, user) returns true.
template <typename K, typename V, typename U>
void hashmap_remove_if(HashMap<K, V>& map, bool (*predicate)(const K* key, V* value, U* user), U* user) {
    if (!map.buckets) return;
    for (int b = 0; b < map.bucket_count; b++) {
        HashMapNode<K, V>** link = &map.buckets[b];
        while (*link) {
            HashMapNode<K, V>* n = *link;
            // The predicate may modify the value, but must not add or remove entries, since the
            // walk holds a pointer into the chain.
            if (predicate(n->key, n->value, user)) {
                *link = n->next;
                hashmap_detail::free_node(n);
                map.count--;
            } else {
                link = &n->next;
            }
        }
    }
    // Waits until the walk is over, because rehash frees the bucket array being walked.
    if (map.count == 0) hashmap_detail::rehash(map, 8);
}

// Calls visit(key, value, user) for every entry, in bucket order.
template <typename K, typename V, typename U>
void hashmap_for_each(const HashMap<K, V>& map, void (*visit)(const K* key, V* value, U* user), U* user) {
    // The next link is read after visit returns, so visit must not remove its entry; changing the
    // value is fine.
    if (!map.buckets) return;
    for (int b = 0; b < map.bucket_count; b++)
        for (HashMapNode<K, V>* n = map.buckets[b]; n; n = n->next) visit(n->key, n->value, user);
}

// Releases all nodes and the table, and invalidates every value pointer. A second call does
// nothing, and hashmap_init can set the map up again.
template <typename K, typename V> void hashmap_free(HashMap<K, V>& map) {
    if (!map.buckets) return;
    for (int b = 0; b < map.bucket_count; b++) {
        HashMapNode<K, V>* n = map.buckets[b];
        while (n) {
            // Read before free_node releases the node that holds it.
            HashMapNode<K, V>* next = n->next;
            hashmap_detail::free_node(n);
            n = next;
        }
    }
    free(map.buckets);
    map.buckets = nullptr;
    map.bucket_count = map.count = 0;
}
