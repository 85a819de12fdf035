// Splitting into the split buffer. The buffer is a chain of fixed blocks so that a long
// split never reallocates; the first block is static and reused by every split, further
// blocks come from the pools and go back as soon as their pieces have been moved out.
#include "records/split.h"

#include "core/diagnostics.h"
#include "records/array.h"
#include "records/field.h"
#include "regex/cache.h"
#include "regex/regex.h"

namespace {

struct SplitBlock {
    SharedString *slot[SPLIT_BLOCK_SLOTS];
    SplitBlock *next;
};

SplitBlock first_block;
// Where the next piece goes while a split runs.
SplitBlock *fill_block = &first_block;
std::size_t fill_slot = 0;
// Where the next piece is taken from while the pieces are moved out.
SplitBlock *take_block = &first_block;
std::size_t take_slot = 0;

void start_split() {
    fill_block = &first_block;
    fill_slot = 0;
}

void add_piece(const char *bytes, std::size_t length) {
    if (fill_slot == SPLIT_BLOCK_SLOTS) {
        if (fill_block->next == nullptr) {
            SplitBlock *b = static_cast<SplitBlock *>(pool_alloc(sizeof(SplitBlock)));
            b->next = nullptr;
            fill_block->next = b;
        }
        fill_block = fill_block->next;
        fill_slot = 0;
    }
    fill_block->slot[fill_slot++] = string_from_bytes(bytes, length);
}

void start_taking() {
    take_block = &first_block;
    take_slot = 0;
}

// The next piece in order; its reference passes to the caller.
SharedString *take_piece() {
    if (take_slot == SPLIT_BLOCK_SLOTS) {
        take_block = take_block->next;
        take_slot = 0;
    }
    return take_block->slot[take_slot++];
}

// Returns every block but the first to the pools.
void release_extra_blocks() {
    SplitBlock *b = first_block.next;
    first_block.next = nullptr;
    while (b != nullptr) {
        SplitBlock *next = b->next;
        pool_free(b, sizeof(SplitBlock));
        b = next;
    }
}

const STATE *machine_of(const ReCacheEntry *expression) { return expression->machine; }

} // namespace

std::size_t space_split(const char *text, std::size_t length) {
    start_split();
    const unsigned char *p = reinterpret_cast<const unsigned char *>(text);
    const unsigned char *end = p + length;
    std::size_t count = 0;
    for (;;) {
        while (p < end && is_blank_byte(*p))
            ++p;
        if (p == end)
            break;
        const unsigned char *start = p;
        while (p < end && !is_blank_byte(*p))
            ++p;
        add_piece(reinterpret_cast<const char *>(start), static_cast<std::size_t>(p - start));
        ++count;
    }
    return count;
}

std::size_t null_split(const char *text, std::size_t length) {
    start_split();
    for (std::size_t i = 0; i < length; ++i)
        add_piece(text + i, 1);
    return length;
}

std::size_t re_split(const char *text, std::size_t length, const ReCacheEntry *expression) {
    start_split();
    if (length == 0)
        return 0;
    const char *p = text;
    const char *end = text + length;
    bool not_at_line_start = false;
    std::size_t count = 0;
    for (;;) {
        ++count;
        if (p == end) {
            add_piece(p, 0); // the text ended with a separator
            break;
        }
        std::size_t m = 0;
        const char *q = find_nonempty_match(p, static_cast<std::size_t>(end - p), expression, &m,
                                            not_at_line_start);
        if (q == nullptr) {
            add_piece(p, static_cast<std::size_t>(end - p));
            break;
        }
        add_piece(p, static_cast<std::size_t>(q - p));
        p = q + m;
        not_at_line_start = true;
    }
    return count;
}

const char *find_nonempty_match(const char *text, std::size_t length,
                                const ReCacheEntry *expression, std::size_t *match_length,
                                bool not_at_line_start) {
    const STATE *machine = machine_of(expression);
    const char *end = text + length;
    const char *q = REmatch(text, length, machine, match_length, not_at_line_start);
    while (q != nullptr && *match_length == 0) {
        if (q >= end) {
            q = nullptr;
            break;
        }
        const char *from = q + 1;
        q = REmatch(from, static_cast<std::size_t>(end - from), machine, match_length, 1);
    }
    if (q == nullptr)
        *match_length = 0;
    return q;
}

void split_to_fields(std::size_t count) {
    start_taking();
    for (std::size_t i = 1; i <= count; ++i) {
        Cell *f = i < static_cast<std::size_t>(FBANK_SIZE)
                      ? &field_bank0[i]
                      : &fbankv[i >> FBANK_SHIFT][i & (FBANK_SIZE - 1)];
        cell_release(f);
        f->type = C_MBSTRN;
        f->ptr = take_piece();
    }
    release_extra_blocks();
}

void split_pieces_to_cells(Cell *cells, std::size_t count) {
    start_taking();
    for (std::size_t k = 0; k < count; ++k) {
        cells[k].type = C_MBSTRN;
        cells[k].ptr = take_piece();
    }
    release_extra_blocks();
}

void split_to_array(AssocArray *array, std::size_t count) { array_fill_from_split(array, count); }

Cell *bi_split(Cell *sp) {
    Cell *text = sp - 2;
    Cell *array = sp - 1;
    Cell *separator = sp;
    if (separator->type != C_SPACE && separator->type != C_SNULL && separator->type != C_RE)
        to_split_form(separator);
    if (text->type == C_NOINIT || text->type == C_DOUBLE)
        to_text(text);
    const SharedString *s = cell_string(text);
    std::size_t count = 0;
    if (s->len != 0) {
        switch (separator->type) {
        case C_SNULL:
            count = null_split(s->str(), s->len);
            break;
        case C_SPACE:
            count = space_split(s->str(), s->len);
            break;
        case C_RE: {
            const ReCacheEntry *e = static_cast<const ReCacheEntry *>(separator->ptr);
            count = e->is_empty ? null_split(s->str(), s->len) : re_split(s->str(), s->len, e);
            break;
        }
        default:
            internal_error("bad splitting cell in bi_split");
        }
    }
    cell_release(text);
    text->type = C_DOUBLE;
    text->dval = static_cast<double>(count);
    split_to_array(static_cast<AssocArray *>(array->ptr), count);
    return text;
}
