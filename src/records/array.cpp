// Associative arrays: the three shapes (empty, split vector, hash table of
// entries in one arena with an integer and a text index), their conversions,
// rebuilding and deletion.
#include "records/array.h"

#include <bit>
#include <cinttypes>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/diagnostics.h"
#include "core/pool.h"
#include "core/symbol.h"
#include "records/special.h"
#include "records/split.h"

namespace {

// A subscript after classification: an integer, or text given by its bytes.
// `owned` is a counted string holding the text when there is one; with
// `temporary` set it was made for this lookup and is released afterwards.
struct ArrayKey {
    bool is_int;
    int64_t int_key;
    const char *text;
    uint32_t length;
    SharedString *owned;
    bool temporary;
};

// A number used as a subscript is formatted here with CONVFMT; a format that
// makes a longer text gets a string of its own.
constexpr std::size_t ARRAY_NUMBER_TEXT_SIZE = 256;

// Decimal text of an integer key, as the keys of integer entries are shown.
constexpr std::size_t INT_KEY_TEXT_SIZE = 24;
uint32_t int_key_text(int64_t i, char *buffer) {
    char digits[INT_KEY_TEXT_SIZE];
    uint64_t u = i < 0 ? 0 - static_cast<uint64_t>(i) : static_cast<uint64_t>(i);
    uint32_t n = 0;
    do {
        digits[n++] = static_cast<char>('0' + u % 10);
        u /= 10;
    } while (u);
    uint32_t length = 0;
    if (i < 0)
        buffer[length++] = '-';
    while (n > 0)
        buffer[length++] = digits[--n];
    buffer[length] = '\0';
    return length;
}
// The type of a vector cell whose element was deleted: no value type, no
// string to release.
constexpr std::int16_t ARRAY_HOLE = -2;
static_assert(ARRAY_HOLE < C_NOINIT, "a hole is no value");

Cell *vector_of(const AssocArray *array) {
    return static_cast<Cell *>(array->table);
}
ArrayEntry *entries_of(const AssocArray *array) {
    return static_cast<ArrayEntry *>(array->table);
}

// The hash of an integer key: the key itself for keys that fit 32 bits
// (see ARRAY_INT_PROBE_LIMIT), its high half scrambled into it otherwise.
uint32_t int_hash(int64_t i) {
    auto u = static_cast<uint64_t>(i);
    return static_cast<uint32_t>(u) ^ (static_cast<uint32_t>(u >> 32) * 0x9E3779B1u);
}

// Where the probe sequence of a hash starts: the top bits of the hash after
// a multiplication, so that hashes that differ only in their high bits (or
// low bits) still spread over the slots; an integer key at its own value
// unless the array scatters them.
uint32_t scattered_slot(const AssocArray *array, uint32_t hash) {
    return (hash * 0x9E3779B1u) >> array->slot_shift;
}
uint32_t int_slot(const AssocArray *array, uint32_t hash) {
    return array->int_scatter ? scattered_slot(array, hash) : hash & array->slot_mask;
}

SharedString *entry_string(const ArrayEntry *e) {
    SharedString *s;
    std::memcpy(&s, e->key_bytes, sizeof s);
    return s;
}

bool entry_has_text(const ArrayEntry *e) {
    return e->key_form == ARRAY_KEY_INLINE || e->key_form == ARRAY_KEY_STRING;
}

// Gives an entry its text key: short texts are copied in, a longer one is
// `owned` when given (shared; not a view, whose base may be a whole record,
// nor a block much larger than its text), else a copy.
void entry_set_text(ArrayEntry *e, const char *text, uint32_t length, SharedString *owned) {
    if (length <= ARRAY_INLINE_KEY) {
        std::memset(e->key_bytes, 0, ARRAY_INLINE_KEY); // see TextProbe
        std::memcpy(e->key_bytes, text, length);
        e->key_length = static_cast<uint8_t>(length);
        e->key_form = ARRAY_KEY_INLINE;
        return;
    }
    SharedString *s;
    if (owned && !owned->is_view() && owned->capacity <= 2 * std::size_t{owned->len} + 16)
        s = string_ref(owned);
    else
        s = string_from_bytes(text, length);
    std::memcpy(e->key_bytes, &s, sizeof s);
    e->key_form = ARRAY_KEY_STRING;
}

// The entry's text key as a counted string.
SharedString *entry_key_string(const ArrayEntry *e) {
    if (e->key_form == ARRAY_KEY_STRING)
        return string_ref(entry_string(e));
    if (e->key_form == ARRAY_KEY_INLINE)
        return string_from_bytes(e->key_bytes, e->key_length);
    char text[INT_KEY_TEXT_SIZE];
    return string_from_bytes(text, int_key_text(e->int_key, text));
}

void index_clear(ArraySlot *index, uint32_t slots) {
    std::memset(index, 0xff, std::size_t{slots} * sizeof(ArraySlot)); // all ARRAY_SLOT_EMPTY
}
ArraySlot *index_new(uint32_t slots) {
    auto *index = static_cast<ArraySlot *>(pool_alloc(std::size_t{slots} * sizeof(ArraySlot)));
    index_clear(index, slots);
    return index;
}
void index_free(ArraySlot *index, uint32_t slots) {
    if (index)
        pool_free(index, std::size_t{slots} * sizeof(ArraySlot));
}

// The indexes use linear probing in the Robin Hood manner: along a probe
// sequence the slots' displacements from their home slots never fall by
// more than one per step, so that a search stops at the first slot whose
// key is nearer its home than the search is (the key is absent), and a
// deletion shifts the slots after it back instead of leaving a mark.
uint32_t home_slot(const AssocArray *array, bool by_int, uint32_t hash) {
    return by_int ? int_slot(array, hash) : scattered_slot(array, hash);
}
uint32_t displacement(const AssocArray *array, bool by_int, uint32_t s, uint32_t hash) {
    return (s - home_slot(array, by_int, hash)) & array->slot_mask;
}

// Puts `carry` at slot s of its probe sequence, where a search for it
// stopped, moving the slots from there that are nearer their homes one
// further on; returns the largest displacement given to any of them.
uint32_t index_place(const AssocArray *array, ArraySlot *index, bool by_int, uint32_t s,
                     ArraySlot carry) {
    uint32_t d = displacement(array, by_int, s, carry.hash);
    uint32_t longest = d;
    while (index[s].entry != ARRAY_SLOT_EMPTY) {
        uint32_t resident = displacement(array, by_int, s, index[s].hash);
        if (resident < d) {
            std::swap(carry, index[s]);
            longest = d > longest ? d : longest;
            d = resident;
        }
        s = (s + 1) & array->slot_mask;
        d++;
    }
    index[s] = carry;
    return d > longest ? d : longest;
}

// Adds entry `position` (its key is known to be absent).
uint32_t index_insert(const AssocArray *array, ArraySlot *index, bool by_int, uint32_t hash,
                      uint32_t position) {
    return index_place(array, index, by_int, home_slot(array, by_int, hash),
                       ArraySlot{position, hash});
}

// Takes out the slot of entry `position`, shifting the slots after it back.
void index_remove(const AssocArray *array, ArraySlot *index, bool by_int, uint32_t hash,
                  uint32_t position) {
    uint32_t s = home_slot(array, by_int, hash);
    while (index[s].entry != position)
        s = (s + 1) & array->slot_mask;
    for (;;) {
        uint32_t next = (s + 1) & array->slot_mask;
        if (index[next].entry == ARRAY_SLOT_EMPTY ||
            displacement(array, by_int, next, index[next].hash) == 0) {
            index[s].entry = ARRAY_SLOT_EMPTY;
            return;
        }
        index[s] = index[next];
        s = next;
    }
}

// A text key looked up: its bytes and hash and, for a short key, the 16
// bytes from `key_bytes` on of an entry that holds it inline (the text
// zero-padded, its length, ARRAY_KEY_INLINE) as two words, so that an entry
// is compared, and a short key hashed, as two words.
struct TextProbe {
    const char *text;
    uint32_t length;
    uint32_t hash;
    uint64_t words[2];
};
static_assert(offsetof(ArrayEntry, key_length) == offsetof(ArrayEntry, key_bytes) + 14 &&
                  offsetof(ArrayEntry, key_form) == offsetof(ArrayEntry, key_bytes) + 15,
              "an inline key, its length and its form are 16 contiguous bytes");

uint64_t load_bytes(const char *p, std::size_t n) {
    uint64_t v = 0;
    std::memcpy(&v, p, n);
    return v;
}

// The hash of a short key's two words (a long key's is fnv_hash_bytes).
uint32_t short_key_hash(const uint64_t words[2]) {
    uint64_t h = (words[0] ^ (words[1] * 0x9E3779B97F4A7C15u)) * 0xC2B2AE3D27D4EB4Fu;
    return static_cast<uint32_t>(h >> 32);
}

TextProbe text_probe(const char *text, uint32_t length) {
    TextProbe p{text, length, 0, {0, 0}};
    if (length > ARRAY_INLINE_KEY) {
        p.hash = fnv_hash_bytes(text, length);
        return p;
    }
    uint64_t tail = uint64_t{length} << 48 | uint64_t{ARRAY_KEY_INLINE} << 56;
    if constexpr (std::endian::native == std::endian::little) {
        // Whole words read from within the text (overlapping where it is
        // short), never past its end.
        if (length > 8) {
            p.words[0] = load_bytes(text, 8);
            p.words[1] = load_bytes(text + length - 8, 8) >> ((16 - length) * 8) | tail;
        } else if (length == 8) {
            p.words[0] = load_bytes(text, 8);
            p.words[1] = tail;
        } else if (length >= 4) {
            p.words[0] = load_bytes(text, 4) | load_bytes(text + length - 4, 4)
                                                   << ((length - 4) * 8);
            p.words[1] = tail;
        } else {
            uint64_t w = 0;
            if (length > 0)
                w = load_bytes(text, 1) | load_bytes(text + length / 2, 1) << (length / 2 * 8) |
                    load_bytes(text + length - 1, 1) << ((length - 1) * 8);
            p.words[0] = w;
            p.words[1] = tail;
        }
    } else {
        char bytes[16] = {};
        std::memcpy(bytes, text, length);
        bytes[14] = static_cast<char>(length);
        bytes[15] = static_cast<char>(ARRAY_KEY_INLINE);
        std::memcpy(p.words, bytes, sizeof bytes);
    }
    p.hash = short_key_hash(p.words);
    return p;
}

// The two words from an entry's key_bytes on.
void entry_key_words(const ArrayEntry *e, uint64_t words[2]) {
    std::memcpy(words, reinterpret_cast<const char *>(e) + offsetof(ArrayEntry, key_bytes),
                2 * sizeof(uint64_t));
}

uint32_t text_hash_of(const ArrayEntry *e) {
    if (e->key_form == ARRAY_KEY_INLINE) {
        uint64_t words[2];
        entry_key_words(e, words);
        return short_key_hash(words);
    }
    SharedString *s = entry_string(e);
    return fnv_hash_bytes(s->str(), s->len);
}

void set_slots(AssocArray *array, uint32_t slots) {
    array->slot_mask = slots - 1;
    array->slot_shift = static_cast<uint8_t>(32 - std::countr_zero(slots));
}

// The slots for a table of `live` entries after a rebuild: four times as
// many, so that a full table without deletions doubles.
uint32_t slots_for(uint32_t live) {
    uint32_t slots = ARRAY_START_SLOTS;
    while (slots / 4 < live) {
        if (slots >= (1u << 30))
            out_of_memory();
        slots *= 2;
    }
    return slots;
}

// Turns an empty array into a new, empty table.
void table_start(AssocArray *array, uint16_t form) {
    set_slots(array, ARRAY_START_SLOTS);
    array->threshold = ARRAY_START_SLOTS / 2;
    array->table = pool_alloc(array->threshold * sizeof(ArrayEntry));
    array->used = 0;
    array->form = form;
    array->int_index = form & ARRAY_INT_INDEX ? index_new(ARRAY_START_SLOTS) : nullptr;
    array->text_index = form & ARRAY_TEXT_INDEX ? index_new(ARRAY_START_SLOTS) : nullptr;
}

// Fills the empty integer index from the entries. Keys that collide too much
// at their own values make the array scatter them, and the index is filled
// again.
void build_int_index(AssocArray *array) {
    const ArrayEntry *e = entries_of(array);
    for (uint32_t k = 0; k < array->used; k++) {
        if (e[k].int_key == ARRAY_NO_INT_KEY)
            continue;
        uint32_t hash = int_hash(e[k].int_key);
        if (index_insert(array, array->int_index, true, hash, k) > ARRAY_INT_PROBE_LIMIT &&
            !array->int_scatter) {
            array->int_scatter = 1;
            index_clear(array->int_index, array->slot_mask + 1);
            k = UINT32_MAX; // from the start (the loop's ++ makes it 0)
        }
    }
}

// Fills the empty text index: from the slots of the old one (of the same
// entries at the same positions, with their hashes), which it frees, or,
// without one, from the entries.
void build_text_index(AssocArray *array, ArraySlot *old_index, uint32_t old_slots) {
    ArraySlot *index = array->text_index;
    if (old_index) {
        for (uint32_t s = 0; s < old_slots; s++) {
            const ArraySlot &slot = old_index[s];
            if (slot.entry != ARRAY_SLOT_EMPTY)
                index_insert(array, index, false, slot.hash, slot.entry);
        }
        index_free(old_index, old_slots);
        return;
    }
    const ArrayEntry *e = entries_of(array);
    for (uint32_t k = 0; k < array->used; k++) {
        if (e[k].key_form == ARRAY_KEY_DELETED)
            continue;
        uint32_t hash = text_hash_of(&e[k]);
        index_insert(array, index, false, hash, k);
    }
}

// Rebuilds a full table: the arena drops its deleted entries and holds half
// of `slots_for(count)`; the indexes are made anew at that size.
void table_rebuild(AssocArray *array) {
    uint32_t slots = slots_for(array->count);
    ArrayEntry *e = entries_of(array);
    bool dropped = array->used != array->count;
    bool moved = dropped;
    if (dropped) {
        uint32_t live = 0;
        for (uint32_t k = 0; k < array->used; k++)
            if (e[k].key_form != ARRAY_KEY_DELETED)
                e[live++] = e[k];
        array->used = live;
    }
    uint32_t allocated = slots / 2;
    if (allocated != array->threshold) {
        auto *resized = static_cast<ArrayEntry *>(
            pool_resize(e, std::size_t{array->threshold} * sizeof(ArrayEntry),
                        std::size_t{allocated} * sizeof(ArrayEntry)));
        moved |= resized != e;
        array->table = resized;
        array->threshold = allocated;
    }
    if (moved)
        ++array_generation;
    uint32_t old_slots = array->slot_mask + 1;
    ArraySlot *old_int = array->int_index, *old_text = array->text_index;
    set_slots(array, slots);
    if (old_int) {
        index_free(old_int, old_slots);
        array->int_index = index_new(slots);
        build_int_index(array);
    }
    if (old_text) {
        array->text_index = index_new(slots);
        // Positions changed when deleted entries were dropped.
        if (dropped) {
            index_free(old_text, old_slots);
            old_text = nullptr;
        }
        build_text_index(array, old_text, old_slots);
    }
}

// A new entry at the end of the arena (rebuilding a full table first), its
// value noinit and without keys; the caller gives it its keys and indexes it.
uint32_t entry_new(AssocArray *array) {
    if (array->used == array->threshold)
        table_rebuild(array);
    uint32_t position = array->used++;
    ArrayEntry *e = &entries_of(array)[position];
    e->value.type = C_NOINIT;
    e->int_key = ARRAY_NO_INT_KEY;
    e->key_form = ARRAY_KEY_NONE;
    e->key_length = 0;
    ++array->count;
    return position;
}

// A split vector becomes a table of integer entries with room for more; the
// cells move into the entries (element addresses taken before are stale).
void split_to_table(AssocArray *array) {
    Cell *cells = vector_of(array);
    uint32_t allocated = array->threshold;
    uint32_t length = array->used;
    uint32_t count = array->count;
    uint32_t slots = ARRAY_START_SLOTS;
    while (slots / 2 <= count) {
        if (slots >= (1u << 30))
            out_of_memory();
        slots *= 2;
    }
    set_slots(array, slots);
    array->threshold = slots / 2;
    auto *e = static_cast<ArrayEntry *>(pool_alloc(array->threshold * sizeof(ArrayEntry)));
    array->table = e;
    array->int_index = index_new(slots);
    array->text_index = nullptr;
    array->form = ARRAY_INT_INDEX;
    uint32_t n = 0;
    for (uint32_t k = 0; k < length; k++) {
        if (cells[k].type == ARRAY_HOLE)
            continue;
        e[n].value = cells[k];
        e[n].int_key = k + 1;
        e[n].key_form = ARRAY_KEY_NONE;
        e[n].key_length = 0;
        n++;
    }
    array->used = n;
    build_int_index(array);
    pool_free(cells, std::size_t{allocated} * sizeof(Cell));
    ++array_generation;
}

// The dense form for integer keys that fill 1..used: the vector grows
// geometrically as the next key is created (A[NR] = $0, A[++n] = x), so
// that such an array is plain indexing. A move of the vector gives up the
// old cells: element addresses taken before are looked up again.
constexpr uint32_t ARRAY_VECTOR_START = 8;

// Deleting an element of a vector leaves a hole (the vector shortens when
// its last elements are holes); a vector with fewer elements than a quarter
// of its length becomes a table.
Cell *vector_create_in_hole(AssocArray *array, Cell *hole) {
    hole->type = C_NOINIT;
    ++array->count;
    return hole;
}

Cell *vector_start(AssocArray *array) {
    auto *cells = static_cast<Cell *>(pool_alloc(ARRAY_VECTOR_START * sizeof(Cell)));
    array->table = cells;
    array->threshold = ARRAY_VECTOR_START;
    array->form = ARRAY_SPLIT;
    array->count = 1;
    array->used = 1;
    cells[0].type = C_NOINIT;
    return &cells[0];
}

Cell *vector_append(AssocArray *array) {
    Cell *cells = vector_of(array);
    if (array->used == array->threshold) {
        uint32_t allocated = array->threshold <= UINT32_MAX / 2 ? array->threshold * 2 : UINT32_MAX;
        auto *moved = static_cast<Cell *>(pool_resize(cells, array->threshold * sizeof(Cell),
                                                      std::size_t{allocated} * sizeof(Cell)));
        if (moved != cells)
            ++array_generation;
        cells = moved;
        array->table = cells;
        array->threshold = allocated;
    }
    Cell *element = &cells[array->used++];
    ++array->count;
    element->type = C_NOINIT;
    return element;
}

// Gives every entry that lacks one its decimal text key and builds the text
// index; an empty array just becomes a table with a text index.
void add_text_keys(AssocArray *array) {
    if (array->form == ARRAY_EMPTY) {
        table_start(array, ARRAY_TEXT_INDEX);
        return;
    }
    if (array->form == ARRAY_SPLIT)
        split_to_table(array);
    ArrayEntry *e = entries_of(array);
    array->text_index = index_new(array->slot_mask + 1);
    for (uint32_t k = 0; k < array->used; k++) {
        if (e[k].key_form == ARRAY_KEY_NONE) {
            char text[INT_KEY_TEXT_SIZE];
            entry_set_text(&e[k], text, int_key_text(e[k].int_key, text), nullptr);
        }
    }
    build_text_index(array, nullptr, 0);
    array->form |= ARRAY_TEXT_INDEX;
}

// The slot of an index for a key: the one that holds it (`is_key` says of an
// entry with the same hash whether it has the key), or (not found) the slot
// where the search stopped, where index_place puts the key.
template <typename IsKey>
[[gnu::always_inline]] inline ArraySlot *find_slot(const AssocArray *array, ArraySlot *index,
                                                   bool by_int, uint32_t hash, IsKey is_key,
                                                   bool *found) {
    const ArrayEntry *e = entries_of(array);
    for (uint32_t s = home_slot(array, by_int, hash), d = 0;; s = (s + 1) & array->slot_mask, d++) {
        ArraySlot *slot = &index[s];
        if (slot->entry == ARRAY_SLOT_EMPTY || displacement(array, by_int, s, slot->hash) < d) {
            *found = false;
            return slot;
        }
        if (slot->hash == hash && is_key(e[slot->entry])) {
            *found = true;
            return slot;
        }
    }
}

ArraySlot *find_text_slot(const AssocArray *array, const TextProbe &p, bool *found) {
    if (p.length <= ARRAY_INLINE_KEY) {
        auto is_key = [&p](const ArrayEntry &e) {
            uint64_t words[2];
            entry_key_words(&e, words);
            return words[0] == p.words[0] && words[1] == p.words[1];
        };
        return find_slot(array, array->text_index, false, p.hash, is_key, found);
    }
    auto is_key = [&p](const ArrayEntry &e) {
        if (e.key_form != ARRAY_KEY_STRING)
            return false;
        const SharedString *s = entry_string(&e);
        return s->len == p.length && std::memcmp(s->str(), p.text, p.length) == 0;
    };
    return find_slot(array, array->text_index, false, p.hash, is_key, found);
}

ArraySlot *find_int_slot(const AssocArray *array, int64_t i, uint32_t hash, bool *found) {
    auto is_key = [i](const ArrayEntry &e) { return e.int_key == i; };
    return find_slot(array, array->int_index, true, hash, is_key, found);
}

// The entry for a text key, or ARRAY_SLOT_EMPTY. With `create`, an absent
// key gets a new entry (sharing `key.owned` when it can).
uint32_t find_by_text(AssocArray *array, const ArrayKey &key, bool create) {
    if (!(array->form & ARRAY_TEXT_INDEX))
        add_text_keys(array);
    TextProbe probe = text_probe(key.text, key.length);
    if (probe.length <= ARRAY_INLINE_KEY) {
        // Most short keys are found at their first slot.
        const ArraySlot &first = array->text_index[scattered_slot(array, probe.hash)];
        if (first.entry != ARRAY_SLOT_EMPTY && first.hash == probe.hash) {
            uint64_t words[2];
            entry_key_words(&entries_of(array)[first.entry], words);
            if (words[0] == probe.words[0] && words[1] == probe.words[1])
                return first.entry;
        }
    }
    bool found;
    ArraySlot *slot = find_text_slot(array, probe, &found);
    if (found)
        return slot->entry;
    if (!create)
        return ARRAY_SLOT_EMPTY;
    if (array->used == array->threshold) {
        table_rebuild(array);
        slot = find_text_slot(array, probe, &found);
    }
    uint32_t position = entry_new(array);
    entry_set_text(&entries_of(array)[position], key.text, key.length, key.owned);
    index_place(array, array->text_index, false, static_cast<uint32_t>(slot - array->text_index),
                ArraySlot{position, probe.hash});
    return position;
}

// The entry for an integer key (found by its text form when the array has
// text keys; that entry then gains the integer key), or ARRAY_SLOT_EMPTY.
uint32_t find_by_int(AssocArray *array, int64_t i, bool create) {
    if (!(array->form & ARRAY_INT_INDEX)) {
        array->int_index = index_new(array->slot_mask + 1);
        array->form |= ARRAY_INT_INDEX;
    }
    uint32_t h = int_hash(i);
    // Keys made in sequence are found at their first slot.
    const ArraySlot &first = array->int_index[int_slot(array, h)];
    if (first.entry != ARRAY_SLOT_EMPTY && entries_of(array)[first.entry].int_key == i)
        return first.entry;
    bool found;
    ArraySlot *slot = find_int_slot(array, i, h, &found);
    if (found)
        return slot->entry;
    uint32_t position;
    if (array->form & ARRAY_TEXT_INDEX) {
        char text[INT_KEY_TEXT_SIZE];
        ArrayKey key{false, 0, text, int_key_text(i, text), nullptr, false};
        position = find_by_text(array, key, create);
        if (position == ARRAY_SLOT_EMPTY)
            return position;
        // The table may have been rebuilt while the text entry was created.
        slot = find_int_slot(array, i, h, &found);
    } else {
        if (!create)
            return ARRAY_SLOT_EMPTY;
        if (array->used == array->threshold) {
            table_rebuild(array);
            slot = find_int_slot(array, i, h, &found);
        }
        position = entry_new(array);
    }
    entries_of(array)[position].int_key = i;
    uint32_t longest =
        index_place(array, array->int_index, true, static_cast<uint32_t>(slot - array->int_index),
                    ArraySlot{position, h});
    if (longest > ARRAY_INT_PROBE_LIMIT && !array->int_scatter) {
        array->int_scatter = 1;
        index_clear(array->int_index, array->slot_mask + 1);
        build_int_index(array);
    }
    return position;
}

// A text that is the decimal form of an integer key, as int_key_text writes
// it (no sign but '-', no leading zero, no "-0"; at most 18 digits here), is
// the same element as that key: it is looked up as the integer, so that
// `A[$1]` with numbers in $1 keeps a vector a vector and needs no text index.
bool text_is_int_key(const char *text, uint32_t length, int64_t *value) {
    const char *p = text;
    const char *end = text + length;
    bool negative = p != end && *p == '-';
    p += negative;
    std::ptrdiff_t digits = end - p;
    if (digits < 1 || digits > 18 || (*p == '0' && (digits > 1 || negative)))
        return false;
    int64_t v = 0;
    for (; p != end; ++p) {
        auto digit = static_cast<unsigned>(static_cast<unsigned char>(*p) - '0');
        if (digit > 9)
            return false;
        v = v * 10 + digit;
    }
    *value = negative ? -v : v;
    return true;
}

ArrayKey classify_key(const Cell *key, char *number_text) {
    switch (key->type) {
    case C_NOINIT:
        return ArrayKey{false, 0, "", 0, nullptr, false};
    case C_DOUBLE: {
        double d = key->dval;
        if (array_number_is_int_key(d))
            return ArrayKey{true, static_cast<int64_t>(d), nullptr, 0, nullptr, false};
        const char *format = cell_string(convfmt_cell)->str();
        std::size_t n = number_to_text(d, format, number_text, ARRAY_NUMBER_TEXT_SIZE);
        if (n < ARRAY_NUMBER_TEXT_SIZE)
            return ArrayKey{false, 0, number_text, static_cast<uint32_t>(n), nullptr, false};
        SharedString *s = number_to_string(d, format);
        return ArrayKey{false, 0, s->str(), s->len, s, true};
    }
    case C_STRING:
    case C_STRNUM:
    case C_MBSTRN: {
        auto *s = static_cast<SharedString *>(key->ptr);
        int64_t i;
        if (text_is_int_key(s->str(), s->len, &i))
            return ArrayKey{true, i, nullptr, 0, nullptr, false};
        return ArrayKey{false, 0, s->str(), s->len, s, false};
    }
    default:
        internal_error("bad cell type as array subscript");
    }
}

// Gives up an entry's key and value; it stays in the arena, marked deleted,
// until the next rebuild.
void entry_destroy(ArrayEntry *e) {
    if (e->key_form == ARRAY_KEY_STRING)
        string_release(entry_string(e));
    cell_release(&e->value);
    e->key_form = ARRAY_KEY_DELETED;
    e->int_key = ARRAY_NO_INT_KEY;
}

int compare_keys(const void *a, const void *b) {
    const SharedString *x = *static_cast<SharedString *const *>(a);
    const SharedString *y = *static_cast<SharedString *const *>(b);
    uint32_t n = x->len < y->len ? x->len : y->len;
    int c = std::memcmp(x->str(), y->str(), n);
    if (c != 0)
        return c;
    return (x->len > y->len) - (x->len < y->len);
}

} // namespace

std::uint64_t array_generation = 0;

AssocArray *array_new() {
    auto *array = static_cast<AssocArray *>(pool_alloc(sizeof(AssocArray)));
    *array = AssocArray{};
    return array;
}

Cell *array_lookup(AssocArray *array, const Cell *key, bool create) {
    if (array->count == 0 && !create)
        return nullptr;
    char number_text[ARRAY_NUMBER_TEXT_SIZE];
    ArrayKey k = classify_key(key, number_text);
    uint32_t position;
    if (!k.is_int) {
        position = find_by_text(array, k, create);
        if (k.temporary)
            string_release(k.owned);
    } else {
        int64_t i = k.int_key;
        if (array->form == ARRAY_SPLIT) {
            if (i >= 1 && static_cast<uint64_t>(i) <= array->used) {
                Cell *element = &vector_of(array)[i - 1];
                if (element->type != ARRAY_HOLE) [[likely]]
                    return element;
                return create ? vector_create_in_hole(array, element) : nullptr;
            }
            if (!create)
                return nullptr;
            if (static_cast<uint64_t>(i) == array->used + 1ull && array->used < UINT32_MAX)
                return vector_append(array);
            split_to_table(array);
        } else if (array->form == ARRAY_EMPTY) {
            if (i == 1 && create)
                return vector_start(array);
            table_start(array, ARRAY_INT_INDEX);
        }
        position = find_by_int(array, i, create);
    }
    return position == ARRAY_SLOT_EMPTY ? nullptr : &entries_of(array)[position].value;
}

void array_remove(AssocArray *array, const Cell *key) {
    if (array->count == 0)
        return;
    char number_text[ARRAY_NUMBER_TEXT_SIZE];
    ArrayKey k = classify_key(key, number_text);
    uint32_t position;
    if (k.is_int) {
        if (array->form == ARRAY_SPLIT) {
            if (k.int_key < 1 || static_cast<uint64_t>(k.int_key) > array->used)
                return;
            Cell *cells = vector_of(array);
            Cell *element = &cells[k.int_key - 1];
            if (element->type == ARRAY_HOLE)
                return;
            ++array_generation;
            cell_release(element);
            element->type = ARRAY_HOLE;
            if (--array->count == 0) {
                array_empty(array);
                return;
            }
            while (cells[array->used - 1].type == ARRAY_HOLE)
                --array->used;
            if (array->count < array->used / 4)
                split_to_table(array);
            return;
        }
        position = find_by_int(array, k.int_key, false);
    } else {
        position = find_by_text(array, k, false);
        if (k.temporary)
            string_release(k.owned);
    }
    if (position == ARRAY_SLOT_EMPTY)
        return;
    ArrayEntry *e = &entries_of(array)[position];
    if (e->int_key != ARRAY_NO_INT_KEY && array->int_index)
        index_remove(array, array->int_index, true, int_hash(e->int_key), position);
    if (entry_has_text(e) && array->text_index)
        index_remove(array, array->text_index, false, text_hash_of(e), position);
    ++array_generation;
    entry_destroy(e);
    if (--array->count == 0)
        array_empty(array);
}

void array_empty(AssocArray *array) {
    if (array->form != ARRAY_EMPTY)
        ++array_generation;
    if (array->form == ARRAY_SPLIT) {
        Cell *cells = vector_of(array);
        for (uint32_t k = 0; k < array->used; k++)
            cell_release(&cells[k]); // nothing for a hole
        pool_free(cells, array->threshold * sizeof(Cell));
    } else if (array->form != ARRAY_EMPTY) {
        ArrayEntry *e = entries_of(array);
        for (uint32_t k = 0; k < array->used; k++)
            if (e[k].key_form != ARRAY_KEY_DELETED)
                entry_destroy(&e[k]);
        pool_free(e, std::size_t{array->threshold} * sizeof(ArrayEntry));
        index_free(array->int_index, array->slot_mask + 1);
        index_free(array->text_index, array->slot_mask + 1);
    }
    *array = AssocArray{};
}

std::size_t array_split(AssocArray *array, const char *text, std::size_t length,
                        const Cell *separator, bool paragraph) {
    ++array_generation;
    SplitCells old = {nullptr, 0, 0};
    if (array->form == ARRAY_SPLIT) {
        // The split runs no program code, so the array is not seen while its cells
        // are out.
        old = {vector_of(array), array->threshold, array->used};
        *array = AssocArray{};
    } else {
        array_empty(array);
    }
    SplitCells now = split_to_cells(text, length, separator, paragraph, old);
    for (uint32_t k = now.used; k < old.used; k++)
        cell_release(&now.cells[k]); // nothing for a hole
    if (now.used == 0) {
        if (now.cells != nullptr)
            pool_free(now.cells, std::size_t{now.capacity} * sizeof(Cell));
        return 0;
    }
    if (now.capacity > old.capacity && now.capacity - now.used > now.used / 4 + 8) {
        // The block grew by doubling in this split and has much to spare: cut it to
        // a little room beyond the pieces, as for a split of one large text.
        uint32_t allocated = (now.used & ~3u) + 4;
        auto *cells = static_cast<Cell *>(pool_alloc(allocated * sizeof(Cell)));
        std::memcpy(cells, now.cells, std::size_t{now.used} * sizeof(Cell));
        pool_free(now.cells, std::size_t{now.capacity} * sizeof(Cell));
        now.cells = cells;
        now.capacity = allocated;
    }
    array->table = now.cells;
    array->threshold = now.capacity;
    array->form = ARRAY_SPLIT;
    array->count = now.used;
    array->used = now.used;
    return now.used;
}

SharedString **array_key_list(AssocArray *array, uint32_t *count) {
    *count = array->count;
    if (array->count == 0)
        return nullptr;
    auto **keys = static_cast<SharedString **>(pool_alloc(array->count * sizeof(SharedString *)));
    uint32_t n = 0;
    if (array->form == ARRAY_SPLIT) {
        // 1..used in ascending order; WHINY_USERS sorts them by bytes as
        // it does any array's keys.
        const Cell *cells = vector_of(array);
        for (uint32_t k = 1; k <= array->used; k++) {
            if (cells[k - 1].type == ARRAY_HOLE)
                continue;
            char text[INT_KEY_TEXT_SIZE];
            keys[n++] = string_from_bytes(text, int_key_text(k, text));
        }
        if (std::getenv("WHINY_USERS"))
            std::qsort(keys, n, sizeof(SharedString *), compare_keys);
        return keys;
    }
    const ArrayEntry *e = entries_of(array);
    for (uint32_t k = 0; k < array->used; k++)
        if (e[k].key_form != ARRAY_KEY_DELETED)
            keys[n++] = entry_key_string(&e[k]);
    if (std::getenv("WHINY_USERS"))
        std::qsort(keys, n, sizeof(SharedString *), compare_keys);
    return keys;
}

void array_key_list_release(SharedString **keys, uint32_t count) {
    if (!keys)
        return;
    for (uint32_t k = 0; k < count; k++)
        string_release(keys[k]);
    pool_free(keys, count * sizeof(SharedString *));
}

Cell *array_cat(Cell *top, int cnt) {
    KESH_ASSERT(cnt > 0);
    Cell subsep;
    cellcpy(&subsep, &SUBSEP);
    to_text(&subsep);
    auto *sep = static_cast<SharedString *>(subsep.ptr);
    Cell *first = top - (cnt - 1);
    std::size_t total = static_cast<std::size_t>(cnt - 1) * sep->len;
    for (Cell *c = first; c <= top; c++) {
        if (c->type < C_STRING)
            to_text(c);
        total += static_cast<SharedString *>(c->ptr)->len;
    }
    SharedString *joined = string_new(total);
    char *out = joined->str();
    for (Cell *c = first; c <= top; c++) {
        auto *piece = static_cast<SharedString *>(c->ptr);
        if (c != first) {
            std::memcpy(out, sep->str(), sep->len);
            out += sep->len;
        }
        std::memcpy(out, piece->str(), piece->len);
        out += piece->len;
        string_release(piece);
    }
    string_release(sep);
    first->type = C_STRING;
    first->ptr = joined;
    return first;
}
