// Associative arrays: the three shapes (empty, split vector, hash table with
// integer and text chains), their conversions, doubling and deletion.
#include "records/array.h"

#include <cinttypes>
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

// Decimal text of an integer key, as the keys of integer nodes are shown.
constexpr std::size_t INT_KEY_TEXT_SIZE = 24;
uint32_t int_key_text(int64_t i, char *buffer) {
    return static_cast<uint32_t>(std::snprintf(buffer, INT_KEY_TEXT_SIZE, "%" PRId64, i));
}

ArrayBucket *buckets_of(const AssocArray *array) {
    return static_cast<ArrayBucket *>(array->table);
}
Cell *vector_of(const AssocArray *array) {
    return static_cast<Cell *>(array->table);
}

ArrayNode *node_new() {
    return static_cast<ArrayNode *>(pool_alloc(sizeof(ArrayNode)));
}
void node_free(ArrayNode *node) {
    pool_free(node, sizeof(ArrayNode));
}

ArrayBucket *bucket_vector_new(uint32_t buckets) {
    auto *b = static_cast<ArrayBucket *>(pool_alloc(buckets * sizeof(ArrayBucket)));
    std::memset(b, 0, buckets * sizeof(ArrayBucket));
    return b;
}

// Turns an empty array into a new hash table of 64 buckets.
void table_start(AssocArray *array, uint16_t form) {
    array->table = bucket_vector_new(ARRAY_START_BUCKETS);
    array->threshold = ARRAY_START_BUCKETS * ARRAY_MAX_AVERAGE_CHAIN;
    array->bucket_mask = ARRAY_START_BUCKETS - 1;
    array->form = form;
}

// Doubles the bucket vector; each old chain is split in one pass into the
// nodes that stay (bucket j) and those that move (bucket j + old buckets),
// both keeping their order.
void table_double(AssocArray *array) {
    uint32_t old_buckets = array->bucket_mask + 1;
    uint32_t new_buckets = old_buckets * 2;
    auto *b = static_cast<ArrayBucket *>(pool_resize(
        array->table, old_buckets * sizeof(ArrayBucket), new_buckets * sizeof(ArrayBucket)));
    std::memset(b + old_buckets, 0, old_buckets * sizeof(ArrayBucket));
    uint32_t mask = new_buckets - 1;
    for (uint32_t j = 0; j < old_buckets; j++) {
        if (array->form & ARRAY_TEXT_CHAINS) {
            ArrayNode **stay = &b[j].text_chain;
            ArrayNode **move = &b[j + old_buckets].text_chain;
            for (ArrayNode *p = b[j].text_chain; p; p = p->next_by_text) {
                if ((p->text_hash & mask) == j) {
                    *stay = p;
                    stay = &p->next_by_text;
                } else {
                    *move = p;
                    move = &p->next_by_text;
                }
            }
            *stay = nullptr;
            *move = nullptr;
        }
        if (array->form & ARRAY_INT_CHAINS) {
            ArrayNode **stay = &b[j].int_chain;
            ArrayNode **move = &b[j + old_buckets].int_chain;
            for (ArrayNode *p = b[j].int_chain; p; p = p->next_by_int) {
                if ((static_cast<uint64_t>(p->int_key) & mask) == j) {
                    *stay = p;
                    stay = &p->next_by_int;
                } else {
                    *move = p;
                    move = &p->next_by_int;
                }
            }
            *stay = nullptr;
            *move = nullptr;
        }
    }
    array->table = b;
    array->bucket_mask = mask;
    array->threshold = new_buckets * ARRAY_MAX_AVERAGE_CHAIN;
}

void count_one_more(AssocArray *array) {
    if (++array->count > array->threshold)
        table_double(array);
}

uint32_t int_bucket(const AssocArray *array, int64_t i) {
    return static_cast<uint32_t>(static_cast<uint64_t>(i) & array->bucket_mask);
}

// A split vector becomes a hash table of integer nodes, sized so that its
// count does not exceed the threshold. The elements stay in the vector, which
// the table keeps until it is emptied.
void split_to_table(AssocArray *array) {
    KESH_ASSERT(array->split_cells == nullptr);
    Cell *cells = vector_of(array);
    uint32_t allocated = array->threshold;
    uint32_t buckets = ARRAY_START_BUCKETS;
    while (buckets * ARRAY_MAX_AVERAGE_CHAIN < array->count)
        buckets *= 2;
    array->table = bucket_vector_new(buckets);
    array->bucket_mask = buckets - 1;
    array->threshold = buckets * ARRAY_MAX_AVERAGE_CHAIN;
    array->form = ARRAY_INT_CHAINS;
    ArrayBucket *b = buckets_of(array);
    for (uint32_t k = 1; k <= array->count; k++) {
        ArrayNode *node = node_new();
        node->text_key = nullptr;
        node->text_hash = 0;
        node->next_by_text = nullptr;
        node->int_key = k;
        node->in_split_cells = 1;
        ArrayBucket &bucket = b[int_bucket(array, k)];
        node->next_by_int = bucket.int_chain;
        bucket.int_chain = node;
    }
    array->split_cells = cells;
    array->split_cells_allocated = allocated;
}

// The dense form for integer keys that fill 1..count: the vector grows
// geometrically as the next key is created (A[NR] = $0, A[++n] = x), so
// that such an array is plain indexing. A move of the vector gives up the
// old cells: element addresses taken before are looked up again.
constexpr uint32_t ARRAY_VECTOR_START = 8;

Cell *vector_start(AssocArray *array) {
    auto *cells = static_cast<Cell *>(pool_alloc(ARRAY_VECTOR_START * sizeof(Cell)));
    array->table = cells;
    array->threshold = ARRAY_VECTOR_START;
    array->form = ARRAY_SPLIT;
    array->count = 1;
    cells[0].type = C_NOINIT;
    return &cells[0];
}

Cell *vector_append(AssocArray *array) {
    Cell *cells = vector_of(array);
    if (array->count == array->threshold) {
        uint32_t allocated = array->threshold <= UINT32_MAX / 2 ? array->threshold * 2 : UINT32_MAX;
        auto *moved = static_cast<Cell *>(pool_resize(cells, array->threshold * sizeof(Cell),
                                                      std::size_t{allocated} * sizeof(Cell)));
        if (moved != cells)
            ++array_generation;
        cells = moved;
        array->table = cells;
        array->threshold = allocated;
    }
    Cell *element = &cells[array->count++];
    element->type = C_NOINIT;
    return element;
}

void node_set_text_key(ArrayNode *node, SharedString *text) {
    node->text_key = text;
    node->text_hash = fnv_hash_bytes(text->str(), text->len);
}

// Gives every integer node its decimal text key and puts it on a text chain;
// an empty array just becomes a table with text chains.
void add_text_keys(AssocArray *array) {
    if (array->form == ARRAY_EMPTY) {
        table_start(array, ARRAY_TEXT_CHAINS);
        return;
    }
    if (array->form == ARRAY_SPLIT)
        split_to_table(array);
    ArrayBucket *b = buckets_of(array);
    for (uint32_t j = 0; j <= array->bucket_mask; j++) {
        for (ArrayNode *p = b[j].int_chain; p; p = p->next_by_int) {
            char text[INT_KEY_TEXT_SIZE];
            uint32_t n = int_key_text(p->int_key, text);
            node_set_text_key(p, string_from_bytes(text, n));
            ArrayBucket &bucket = b[p->text_hash & array->bucket_mask];
            p->next_by_text = bucket.text_chain;
            bucket.text_chain = p;
        }
    }
    array->form |= ARRAY_TEXT_CHAINS;
}

// Searches the text chain for the key, moving a found node to the front. With
// `create`, an absent key gets a new node (taking `key.owned` when given).
ArrayNode *find_by_text(AssocArray *array, const ArrayKey &key, bool create) {
    if (!(array->form & ARRAY_TEXT_CHAINS))
        add_text_keys(array);
    uint32_t h = fnv_hash_bytes(key.text, key.length);
    ArrayNode **head = &buckets_of(array)[h & array->bucket_mask].text_chain;
    ArrayNode *prev = nullptr;
    for (ArrayNode *p = *head; p; prev = p, p = p->next_by_text) {
        if (p->text_hash == h && p->text_key->len == key.length &&
            std::memcmp(p->text_key->str(), key.text, key.length) == 0) {
            if (prev) {
                prev->next_by_text = p->next_by_text;
                p->next_by_text = *head;
                *head = p;
            }
            return p;
        }
    }
    if (!create)
        return nullptr;
    ArrayNode *node = node_new();
    if (key.owned) {
        string_ref(key.owned);
        node->text_key = key.owned;
    } else {
        node->text_key = string_from_bytes(key.text, key.length);
    }
    node->text_hash = h;
    node->int_key = ARRAY_NO_INT_KEY;
    node->next_by_int = nullptr;
    node->value.type = C_NOINIT;
    node->in_split_cells = 0;
    node->next_by_text = *head;
    *head = node;
    count_one_more(array);
    return node;
}

// Searches the integer chain (and, when text keys exist, the text form of
// the key, which then gains the integer key). Found nodes move to the front.
ArrayNode *find_by_int(AssocArray *array, int64_t i, bool create) {
    ArrayNode **head = &buckets_of(array)[int_bucket(array, i)].int_chain;
    ArrayNode *prev = nullptr;
    for (ArrayNode *p = *head; p; prev = p, p = p->next_by_int) {
        if (p->int_key == i) {
            if (prev) {
                prev->next_by_int = p->next_by_int;
                p->next_by_int = *head;
                *head = p;
            }
            return p;
        }
    }
    ArrayNode *node;
    if (array->form & ARRAY_TEXT_CHAINS) {
        char text[INT_KEY_TEXT_SIZE];
        ArrayKey key{false, 0, text, int_key_text(i, text), nullptr, false};
        node = find_by_text(array, key, create);
        if (!node)
            return nullptr;
        // The table may have doubled while the text node was created.
        head = &buckets_of(array)[int_bucket(array, i)].int_chain;
    } else {
        if (!create)
            return nullptr;
        node = node_new();
        node->text_key = nullptr;
        node->text_hash = 0;
        node->next_by_text = nullptr;
        node->value.type = C_NOINIT;
        node->in_split_cells = 0;
        node->int_key = i;
        node->next_by_int = nullptr;
        count_one_more(array);
        head = &buckets_of(array)[int_bucket(array, i)].int_chain;
    }
    node->int_key = i;
    node->next_by_int = *head;
    *head = node;
    array->form |= ARRAY_INT_CHAINS;
    return node;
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
        return ArrayKey{false, 0, s->str(), s->len, s, false};
    }
    default:
        internal_error("bad cell type as array subscript");
    }
}

void unlink_by_text(AssocArray *array, ArrayNode *node) {
    ArrayNode **p = &buckets_of(array)[node->text_hash & array->bucket_mask].text_chain;
    while (*p != node)
        p = &(*p)->next_by_text;
    *p = node->next_by_text;
}

void unlink_by_int(AssocArray *array, ArrayNode *node) {
    ArrayNode **p = &buckets_of(array)[int_bucket(array, node->int_key)].int_chain;
    while (*p != node)
        p = &(*p)->next_by_int;
    *p = node->next_by_int;
}

// The element a node stands for.
Cell *node_cell(const AssocArray *array, ArrayNode *node) {
    return node->in_split_cells ? &array->split_cells[node->int_key - 1] : &node->value;
}

void node_destroy(const AssocArray *array, ArrayNode *node) {
    if (node->text_key)
        string_release(node->text_key);
    cell_release(node_cell(array, node));
    node_free(node);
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
    if (!k.is_int) {
        ArrayNode *node = find_by_text(array, k, create);
        if (k.temporary)
            string_release(k.owned);
        return node ? node_cell(array, node) : nullptr;
    }
    int64_t i = k.int_key;
    if (array->form == ARRAY_SPLIT) {
        if (i >= 1 && static_cast<uint64_t>(i) <= array->count)
            return &vector_of(array)[i - 1];
        if (!create)
            return nullptr;
        if (static_cast<uint64_t>(i) == array->count + 1ull && array->count < UINT32_MAX)
            return vector_append(array);
        split_to_table(array);
    } else if (array->form == ARRAY_EMPTY) {
        if (i == 1 && create)
            return vector_start(array);
        table_start(array, ARRAY_INT_CHAINS);
    }
    ArrayNode *node = find_by_int(array, i, create);
    return node ? node_cell(array, node) : nullptr;
}

void array_remove(AssocArray *array, const Cell *key) {
    if (array->count == 0)
        return;
    char number_text[ARRAY_NUMBER_TEXT_SIZE];
    ArrayKey k = classify_key(key, number_text);
    ArrayNode *node;
    if (k.is_int) {
        if (array->form == ARRAY_SPLIT) {
            if (k.int_key < 1 || static_cast<uint64_t>(k.int_key) > array->count)
                return;
            split_to_table(array);
        }
        node = find_by_int(array, k.int_key, false);
        if (!node)
            return;
        ArrayBucket &bucket = buckets_of(array)[int_bucket(array, k.int_key)];
        bucket.int_chain = node->next_by_int;
        if (node->text_key)
            unlink_by_text(array, node);
    } else {
        node = find_by_text(array, k, false);
        if (k.temporary)
            string_release(k.owned);
        if (!node)
            return;
        buckets_of(array)[node->text_hash & array->bucket_mask].text_chain = node->next_by_text;
        if (node->int_key != ARRAY_NO_INT_KEY)
            unlink_by_int(array, node);
    }
    ++array_generation;
    node_destroy(array, node);
    if (--array->count == 0)
        array_empty(array);
}

void array_empty(AssocArray *array) {
    if (array->form != ARRAY_EMPTY)
        ++array_generation;
    if (array->form == ARRAY_SPLIT) {
        Cell *cells = vector_of(array);
        for (uint32_t k = 0; k < array->count; k++)
            cell_release(&cells[k]);
        pool_free(cells, array->threshold * sizeof(Cell));
    } else if (array->form != ARRAY_EMPTY) {
        ArrayBucket *b = buckets_of(array);
        bool by_text = array->form & ARRAY_TEXT_CHAINS;
        for (uint32_t j = 0; j <= array->bucket_mask; j++) {
            ArrayNode *p = by_text ? b[j].text_chain : b[j].int_chain;
            while (p) {
                ArrayNode *next = by_text ? p->next_by_text : p->next_by_int;
                node_destroy(array, p);
                p = next;
            }
        }
        pool_free(b, (array->bucket_mask + 1) * sizeof(ArrayBucket));
        if (array->split_cells)
            pool_free(array->split_cells, array->split_cells_allocated * sizeof(Cell));
    }
    *array = AssocArray{};
}

void array_fill_from_split(AssocArray *array, std::size_t count) {
    ++array_generation;
    if (count == 0) {
        array_empty(array);
        split_pieces_to_cells(nullptr, 0);
        return;
    }
    Cell *cells;
    if (array->form == ARRAY_SPLIT && array->threshold >= count) {
        cells = vector_of(array);
        for (uint32_t k = 0; k < array->count; k++)
            cell_release(&cells[k]);
    } else {
        array_empty(array);
        // Room to spare, so that a later split of about the same size reuses it.
        uint32_t allocated = (static_cast<uint32_t>(count) & ~3u) + 4;
        cells = static_cast<Cell *>(pool_alloc(allocated * sizeof(Cell)));
        array->table = cells;
        array->threshold = allocated;
        array->form = ARRAY_SPLIT;
    }
    split_pieces_to_cells(cells, count);
    array->count = static_cast<uint32_t>(count);
}

SharedString **array_key_list(AssocArray *array, uint32_t *count) {
    *count = array->count;
    if (array->count == 0)
        return nullptr;
    auto **keys = static_cast<SharedString **>(pool_alloc(array->count * sizeof(SharedString *)));
    uint32_t n = 0;
    if (array->form == ARRAY_SPLIT) {
        // 1..count in ascending order; WHINY_USERS sorts them by bytes as
        // it does any array's keys.
        for (uint32_t k = 1; k <= array->count; k++) {
            char text[INT_KEY_TEXT_SIZE];
            keys[n++] = string_from_bytes(text, int_key_text(k, text));
        }
        if (std::getenv("WHINY_USERS"))
            std::qsort(keys, n, sizeof(SharedString *), compare_keys);
        return keys;
    }
    if (!(array->form & ARRAY_TEXT_CHAINS))
        add_text_keys(array);
    ArrayBucket *b = buckets_of(array);
    for (uint32_t j = 0; j <= array->bucket_mask; j++) {
        for (ArrayNode *p = b[j].text_chain; p; p = p->next_by_text) {
            string_ref(p->text_key);
            keys[n++] = p->text_key;
        }
    }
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
