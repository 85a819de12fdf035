// Associative arrays of the language: keys map to Cells. Integer-valued
// subscripts are kept apart from text subscripts, so that the common case
// (A[1], A[i]) never formats or hashes text unless the array also holds text
// keys. An array is empty, a dense vector (keys 1..count, as `split` makes
// them and as creating key 1, then each next key, builds them), or a hash
// table whose nodes carry an integer key, a text key or both.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/cell.h"

// `AssocArray::form`: 0 empty, 4 split vector, else a set of the chain bits.
enum : uint16_t {
    ARRAY_EMPTY = 0,
    ARRAY_INT_CHAINS = 1,  // the integer chains are in use
    ARRAY_TEXT_CHAINS = 2, // the text chains are in use; every node has a text key
    ARRAY_SPLIT = 4,       // `table` is a vector of `threshold` cells, keys 1..count (dense)
};

// Marks a hash-table node that has no integer key.
constexpr int64_t ARRAY_NO_INT_KEY = INT64_MIN;

// One element of a hash table; taken from the pools.
struct ArrayNode {
    ArrayNode *next_by_text; // link in its text chain
    ArrayNode *next_by_int;  // link in its integer chain
    SharedString *text_key;  // counted, or null
    uint32_t text_hash;      // fnv_hash_bytes of text_key
    uint32_t in_split_cells; // 1: the element is split_cells[int_key - 1], not value
    int64_t int_key;         // ARRAY_NO_INT_KEY when absent
    Cell value;
};
static_assert(sizeof(ArrayNode) == 64, "a node fills one 8-granule pool block");

// The two chain heads of one bucket.
struct ArrayBucket {
    ArrayNode *text_chain;
    ArrayNode *int_chain;
};

// When a split vector becomes a hash table its cells stay where they are and
// the nodes of keys 1..count refer to them: an element address handed out
// before the conversion (the target of `A[1] = A[n + 1] ""`) stays valid.
// The vector is freed when the array is emptied.
struct AssocArray {
    void *table;          // Cell vector (split), ArrayBucket vector (table), or null
    uint32_t count;       // number of elements
    uint32_t threshold;   // split: cells allocated; table: count above which it doubles
    uint32_t bucket_mask; // table: buckets - 1
    uint16_t form;        // ARRAY_EMPTY, ARRAY_SPLIT or chain bits
    Cell *split_cells;    // table: the vector it was converted from, or null
    uint32_t split_cells_allocated;
};

// A new hash table starts with this many buckets; a table doubles when its
// count exceeds 2 nodes per bucket on average, so that a lookup rarely
// follows more than a node or two (each one a cache miss).
constexpr uint32_t ARRAY_START_BUCKETS = 64;
constexpr uint32_t ARRAY_MAX_AVERAGE_CHAIN = 2;

// A new, empty array from the pools (all fields 0).
AssocArray *array_new();

// Advances whenever any array gives up element cells (a deletion, emptying,
// refilling by split). An element address taken while it had another value
// may point at freed memory and must be looked up again.
extern std::uint64_t array_generation;

// Integral numbers strictly inside the signed 64-bit range are integer keys.
// Every other number (fractions, NaN, infinities, values from 2^63 on, and
// -2^63 itself, whose integer would be the no-integer-key mark) is keyed by
// its text under the CONVFMT of the moment, the text it converts to as a string.
inline bool array_number_is_int_key(double d) {
    constexpr double two_pow_63 = 9223372036854775808.0;
    return d > -two_pow_63 && d < two_pow_63 && static_cast<double>(static_cast<int64_t>(d)) == d;
}

// The element for `key`, or null when it is absent and `create` is false. A
// created element is noinit. The returned cell stays valid until the array
// changes shape (an insertion or deletion may move split-vector elements).
Cell *array_lookup(AssocArray *array, const Cell *key, bool create);

// Deletes the element for `key` if present; the last deletion empties the array.
void array_remove(AssocArray *array, const Cell *key);

// Deletes every element; the array becomes empty (all fields 0). Element
// addresses handed out before are no longer valid.
void array_empty(AssocArray *array);

// Replaces the whole contents by the `count` pieces of the split buffer as
// elements 1..count, each an mbstrn cell taking over the piece's reference.
// The result is a split vector (no nodes, no hashing).
void array_fill_from_split(AssocArray *array, std::size_t count);

// The keys as a new vector of `count` counted strings (null when the array is
// empty), for `for (k in A)`. Integer keys appear as their decimal text. With
// WHINY_USERS set in the environment the keys are in byte order, otherwise in
// ascending order for a dense vector and in bucket order for a table. The caller releases with
// `array_key_list_release`.
SharedString **array_key_list(AssocArray *array, uint32_t *count);
void array_key_list_release(SharedString **keys, uint32_t count);

// Joins the n cells ending at `top` (n >= 1) with SUBSEP into one string; the
// first of them receives the result and is returned (the new stack top).
Cell *array_cat(Cell *top, int n);
