// Associative arrays of the language: keys map to Cells. Integer-valued
// subscripts are kept apart from text subscripts, so that the common case
// (A[1], A[i]) never formats or hashes text unless the array also holds text
// keys (a text that is the decimal form of an integer is that integer). An
// array is empty, a dense vector (keys 1..n, as `split` makes
// them and as creating key 1, then each next key, builds them), or a hash
// table whose entries carry an integer key, a text key or both.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/cell.h"

// `AssocArray::form`: 0 empty, 4 split vector, else a set of the index bits.
enum : uint16_t {
    ARRAY_EMPTY = 0,
    ARRAY_INT_INDEX = 1,  // the integer index is in use
    ARRAY_TEXT_INDEX = 2, // the text index is in use; every entry has a text key
    ARRAY_SPLIT = 4,      // `table` is a vector of `threshold` cells, keys 1..used (dense)
};

// Marks a table entry that has no integer key.
constexpr int64_t ARRAY_NO_INT_KEY = INT64_MIN;

// Text keys of up to this many bytes are kept in the entry itself.
constexpr uint32_t ARRAY_INLINE_KEY = 14;

// `ArrayEntry::key_form`.
enum : uint8_t {
    ARRAY_KEY_NONE = 0,   // no text key (an integer key only)
    ARRAY_KEY_INLINE = 1, // key_length bytes in key_bytes
    ARRAY_KEY_STRING = 2, // key_bytes holds a counted SharedString pointer
    ARRAY_KEY_DELETED = 3 // a deleted entry, waiting for the arena to be compacted
};

// One element of a hash table. The entries of a table lie in one arena in
// the order they were created (the order `for (k in A)` lists them), so that
// an element costs no allocation of its own; the indexes refer to them by
// position.
struct ArrayEntry {
    Cell value;
    int64_t int_key;                  // ARRAY_NO_INT_KEY when absent
    char key_bytes[ARRAY_INLINE_KEY]; // the inline key, or the string pointer (memcpy)
    uint8_t key_length;               // ARRAY_KEY_INLINE: bytes in key_bytes
    uint8_t key_form;                 // ARRAY_KEY_*
};
static_assert(sizeof(ArrayEntry) == 48, "an entry is six words");

// A slot of an index (open addressing, linear probing kept in Robin Hood
// order, see array.cpp): the position of an
// entry in the arena and the hash of its key, so that a probe compares
// hashes without touching the entry.
struct ArraySlot {
    uint32_t entry; // ARRAY_SLOT_EMPTY or an arena position
    uint32_t hash;
};
constexpr uint32_t ARRAY_SLOT_EMPTY = UINT32_MAX;

// A table has `slot_mask + 1` slots in each index in use and an arena of
// half as many entries (`threshold`); `used` counts the arena's entries,
// deleted ones included, so that at least half of every index is empty. When
// the arena is full the table is rebuilt: deleted entries are dropped and
// the indexes are sized for four times the live count (a full table without
// deletions doubles). A rebuild may move the entries: it advances
// `array_generation`.
struct AssocArray {
    void *table;         // Cell vector (split), ArrayEntry arena (table), or null
    uint32_t count;      // number of elements
    uint32_t threshold;  // split: cells allocated; table: entries the arena holds
    uint32_t used;       // table: entries in the arena, deleted ones included; split:
                         // cells in use, keys 1..used (deleted keys are holes)
    uint32_t slot_mask;  // table: slots - 1
    uint16_t form;       // ARRAY_EMPTY, ARRAY_SPLIT or index bits
    uint8_t slot_shift;  // table: 32 - log2(slots), for the position of a hash
    uint8_t int_scatter; // table: integer keys are placed by a scrambled hash
    ArraySlot *int_index;
    ArraySlot *text_index;
};

// A new table has this many slots (and an arena of half as many entries).
constexpr uint32_t ARRAY_START_SLOTS = 16;

// Integer keys are placed at their own value modulo the slots, so that keys
// made in sequence (0, 1, 2, ... or from any start) sit in sequence and need
// no probing. When keys collide so much that one ends up more than this many
// slots from its home (keys with a common stride), the array places its
// integer keys by a scrambled hash from then on.
constexpr uint32_t ARRAY_INT_PROBE_LIMIT = 32;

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
// created element is noinit. The returned cell stays valid until the next
// insertion or deletion in the array: either may move the elements, and
// advances array_generation when it does.
Cell *array_lookup(AssocArray *array, const Cell *key, bool create);

// Deletes the element for `key` if present; the last deletion empties the array.
void array_remove(AssocArray *array, const Cell *key);

// Deletes every element; the array becomes empty (all fields 0). Element
// addresses handed out before are no longer valid.
void array_empty(AssocArray *array);

// Replaces the whole contents by the pieces of the text split as
// split_to_cells (records/split.h) splits it (`separator` null for the CSV
// rules), as elements 1..n, mbstrn cells; returns n. The result is a split
// vector (no entries, no hashing). A split vector refilled keeps its cells and
// rewrites in place the strings that only it holds, so that splitting record
// after record into one array mostly takes nothing from the pools. The text
// may be an element's: the caller holds a reference to it.
std::size_t array_split(AssocArray *array, const char *text, std::size_t length,
                        const Cell *separator, bool paragraph);

// The keys as a new vector of `count` counted strings (null when the array is
// empty), for `for (k in A)`. Integer keys appear as their decimal text. With
// WHINY_USERS set in the environment the keys are in byte order, otherwise in
// ascending order for a dense vector and in the order the keys were created
// for a table. The caller releases with
// `array_key_list_release`.
SharedString **array_key_list(AssocArray *array, uint32_t *count);
void array_key_list_release(SharedString **keys, uint32_t count);

// Joins the n cells ending at `top` (n >= 1) with SUBSEP into one string; the
// first of them receives the result and is returned (the new stack top).
Cell *array_cat(Cell *top, int n);
