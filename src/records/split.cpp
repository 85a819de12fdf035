// The split routines, each written once over a sink that takes the pieces: the fields
// (stored, or noted as spans of the record), the cells of an array, or a count.
#include "records/split.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>
#include <type_traits>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "core/diagnostics.h"
#include "core/globals.h"
#include "core/utf8.h"
#include "records/csv.h"
#include "regex/cache.h"
#include "regex/regex.h"
#include "regex/subject.h"

namespace {

const STATE *machine_of(const ReCacheEntry *expression) {
    return expression->machine;
}

// Whether an old element's string may be overwritten by a piece of `length` bytes: only
// the element holds it, it is owned, and its block fits the piece with at most the
// piece's length and 64 bytes to spare. Pieces at one place of records in turn vary in
// length, so blocks of exactly the size needed would be given up and taken again often.
// Reuse never makes the array hold more than it held, and the bound keeps a short piece
// from holding on to a large block. (One branch for all the tests: which of them fails
// varies from piece to piece.)
inline bool fits_element(const SharedString *s, std::size_t length) {
    return (s->ref_count == 1) & (s != empty_string) & ((s->flags & STR_VIEW) == 0) &
           (length - 1 < s->capacity) & (s->capacity <= 2 * length + 64);
}

// Copies a piece of 1 or more bytes and its NUL into an owned string block of `capacity`
// (whose capacity + 1 bytes are a whole number of 8-byte granules, see
// string_capacity_for). A piece of up to 32 bytes is copied as two 16-byte words, the
// second overlapping the first, or one 8-byte word when the block is the smallest, so
// that the lengths of the pieces, which vary all the time, cost no mispredicted branch.
// Bytes past the piece are written inside the block only; no read passes `end`.
inline void copy_piece(char *to, std::size_t capacity, const char *from, std::size_t length,
                       const char *end) {
    if (length <= 32 && end - from >= 16) {
        if (capacity >= 15) {
            std::size_t last = (length > 16 ? length : 16) - 16;
            unsigned char a[16], b[16];
            std::memcpy(a, from, 16);
            std::memcpy(b, from + last, 16);
            std::memcpy(to, a, 16);
            std::memcpy(to + last, b, 16);
        } else {
            std::memcpy(to, from, 8); // length <= capacity = 7
        }
    } else {
        copy_short(to, from, length);
    }
    to[length] = 0;
}

// Where the split routines put their pieces: the cells of an array (for split), the
// fields $1, $2, ... (for $0), or nowhere (a count). Each counts its pieces; add returns
// false when the split is to stop after this piece.

// The cells of an array (SplitCells in split.h). The pieces lie in the text, which ends
// at `end`, but for those given to add_copy.
struct CellSink {
    Cell *cells;
    std::size_t capacity;
    std::size_t reusable; // the old elements
    const char *end;
    std::size_t count = 0;

    CellSink(SplitCells old, const char *text_end)
        : cells(old.cells), capacity(old.capacity), reusable(old.used), end(text_end) {}

    // A block twice as large (8 cells at first) with the cells so far moved to it. A
    // function of values, so that the sink's fields can stay in registers.
    struct Grown {
        Cell *cells;
        std::size_t capacity;
    };
    [[gnu::noinline]] static Grown grown(Cell *cells, std::size_t capacity, std::size_t count) {
        constexpr std::size_t first_capacity = 8;
        std::size_t more = capacity == 0 ? first_capacity : capacity * 2;
        if (more > UINT32_MAX)
            out_of_memory();
        auto *fresh = static_cast<Cell *>(pool_alloc(more * sizeof(Cell)));
        if (count != 0)
            std::memcpy(fresh, cells, count * sizeof(Cell)); // every old element is below count
        if (cells != nullptr)
            pool_free(cells, capacity * sizeof(Cell));
        return {fresh, more};
    }

    [[gnu::always_inline]] bool store(const char *bytes, std::size_t length, const char *limit) {
        if (count == capacity) [[unlikely]] {
            Grown g = grown(cells, capacity, count);
            cells = g.cells;
            capacity = g.capacity;
        }
        Cell *c = &cells[count++];
        if (count <= reusable && is_string_kind(c->type)) {
            SharedString *old = cell_string(c);
            if (fits_element(old, length)) {
                old->len = static_cast<std::uint32_t>(length);
                copy_piece(reinterpret_cast<char *>(old + 1), old->capacity, bytes, length, limit);
                string_bytes_changed(old);
                c->type = C_MBSTRN;
                return true;
            }
            string_release(old);
        }
        c->type = C_MBSTRN;
        if (length == 0) {
            c->ptr = string_ref(empty_string);
            return true;
        }
        SharedString *fresh = string_new(length);
        copy_piece(reinterpret_cast<char *>(fresh + 1), fresh->capacity, bytes, length, limit);
        c->ptr = fresh;
        return true;
    }
    bool add(const char *bytes, std::size_t length) { return store(bytes, length, end); }
    bool add_copy(const char *bytes, std::size_t length) {
        return store(bytes, length, bytes + length);
    }

    SplitCells finish() const {
        return {cells, static_cast<std::uint32_t>(capacity), static_cast<std::uint32_t>(count)};
    }
};

// Counts the pieces without storing them.
struct CountSink {
    std::int64_t count = 0;

    bool add(const char *, std::size_t) {
        ++count;
        return true;
    }
    bool add_copy(const char *, std::size_t) { return add(nullptr, 0); }
};

// How a field sink stores the fields: every one in its cell; or, below FBANK_SIZE, only
// noted in the spans (records/field.h), pending; or pending but for those that the
// program reads (the bits of `copied`, by field number modulo 64).
enum class FieldStore { copy, pending, mixed };

// Stores the fields as `Store` says; those beyond the spans are always copied. add
// takes bytes of the text, add_copy bytes elsewhere (a CSV field without its quotes),
// which are copied.
template <FieldStore Store> struct FieldSink {
    std::int64_t count; // the last field stored
    std::int64_t limit; // the field after which the split stops
    Cell *bank0;        // where they are stored (FieldCells)
    Cell *(*far)(std::int64_t i);
    FieldSpan *spans;
    std::uint64_t record;
    const char *text;     // the text split, where the spans count from
    std::uint64_t copied; // with Store mixed: the fields stored in their cells all the same

    [[gnu::always_inline]] bool add(const char *bytes, std::size_t length) {
        ++count;
        if constexpr (Store != FieldStore::copy) {
            if (count < FBANK_SIZE &&
                (Store == FieldStore::pending || (copied >> (count & 63) & 1) == 0)) {
                spans[count] = {static_cast<std::uint32_t>(bytes - text),
                                static_cast<std::uint32_t>(length), record};
                return count < limit;
            }
        }
        store_field_text(count < FBANK_SIZE ? &bank0[count] : far(count), bytes, length);
        return count < limit;
    }

    bool add_copy(const char *bytes, std::size_t length) {
        ++count;
        store_field_text(count < FBANK_SIZE ? &bank0[count] : far(count), bytes, length);
        return count < limit;
    }
};

// Notes every field in the spans; the limit is below FBANK_SIZE (split_into_spans).
struct SpanSink {
    std::int64_t count; // the last field noted
    std::int64_t limit; // the field after which the split stops
    FieldSpan *spans;
    std::uint64_t record;
    const char *text; // the text split, where the spans count from

    [[gnu::always_inline]] bool add(const char *bytes, std::size_t length) {
        ++count;
        spans[count] = {static_cast<std::uint32_t>(bytes - text),
                        static_cast<std::uint32_t>(length), record};
        return count < limit;
    }
};

template <class Sink> constexpr bool is_field_sink = false;
template <FieldStore Store> constexpr bool is_field_sink<FieldSink<Store>> = true;

// Space splitting. Every byte of the blank class is a tab, newline, vertical tab, form
// feed, carriage return or space, so the blanks of the moment are found once per split
// among those six, and the text is then scanned 64 bytes at a time: a bit mask of the
// blanks gives the starts and ends of the words without a branch per byte.
#ifdef __SSE2__
struct BlankSet {
    __m128i bytes[6];
    int count = 0;

    BlankSet() {
        for (unsigned char c : {' ', '\t', '\n', '\v', '\f', '\r'})
            if (char_class_table[c] == CC_BLANK)
                bytes[count++] = _mm_set1_epi8(static_cast<char>(c));
        for (int k = count; k > 0 && k < 3; ++k)
            bytes[k] = bytes[0];
    }

    // mask16 for a set of one to three blanks (the usual space, tab and newline), the
    // set padded to three by repeating the first: without a branch per blank.
    std::uint64_t mask16_of_three(const unsigned char *p) const {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        __m128i m = _mm_or_si128(_mm_cmpeq_epi8(v, bytes[0]), _mm_cmpeq_epi8(v, bytes[1]));
        m = _mm_or_si128(m, _mm_cmpeq_epi8(v, bytes[2]));
        return static_cast<std::uint32_t>(_mm_movemask_epi8(m));
    }

    // Bit i set when byte i of the 16 at p is a blank.
    std::uint64_t mask16(const unsigned char *p) const {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        __m128i m = _mm_setzero_si128();
        for (int k = 0; k < count; ++k)
            m = _mm_or_si128(m, _mm_cmpeq_epi8(v, bytes[k]));
        return static_cast<std::uint32_t>(_mm_movemask_epi8(m));
    }

    std::uint64_t mask64(const unsigned char *p) const {
        return mask16(p) | mask16(p + 16) << 16 | mask16(p + 32) << 32 | mask16(p + 48) << 48;
    }
};

// The blank set of the moment, made again only when the classes of the six bytes
// change (the classes of tab .. carriage return lie in one 8-byte word of the table).
BlankSet blank_set;
std::uint64_t blank_set_classes = ~std::uint64_t{0};
unsigned char blank_set_space_class = 0xff;

[[gnu::noinline]] const BlankSet &remake_blank_set(std::uint64_t classes, unsigned char space) {
    blank_set = BlankSet();
    blank_set_classes = classes;
    blank_set_space_class = space;
    return blank_set;
}

[[gnu::always_inline]] inline const BlankSet &blanks_in_place() {
    std::uint64_t classes;
    std::memcpy(&classes, &char_class_table[8], sizeof classes);
    unsigned char space = char_class_table[static_cast<unsigned char>(' ')];
    if (classes != blank_set_classes || space != blank_set_space_class) [[unlikely]]
        return remake_blank_set(classes, space);
    return blank_set;
}

// The same as a call, for the general splitter.
[[gnu::noinline]] const BlankSet &current_blanks() {
    return blanks_in_place();
}

// The split routines start at byte *offset of the text, and when the sink asks them to
// stop they leave there the offset to resume from. They return true when the text is
// used up. A space split stops at the blank ending a word, a regular-expression split
// after the separator ending a piece, so that resuming needs no other state.
// The blank mask of the last n bytes of a text (n < 64) at base: no read passes the
// text, its last few bytes are copied; the bytes after the text count as blanks.
template <class Mask16>
[[gnu::always_inline]] inline std::uint64_t last_blank_mask(const unsigned char *base,
                                                            std::size_t n, Mask16 mask16) {
    std::uint64_t blank = ~std::uint64_t{0} << n;
    std::size_t j = 0;
    for (; j + 16 <= n; j += 16)
        blank |= mask16(base + j) << j;
    if (j < n) {
        unsigned char last[16] = {};
        std::memcpy(last, base + j, n - j);
        blank |= (mask16(last) << j) & ~(~std::uint64_t{0} << n);
    }
    return blank;
}

// Hands the sink the words that end among the events (word starts and ends, bits of
// the block at base), `word` holding the start of the word in progress. When the sink
// asks to stop, *offset is set and the split's result returned (0 or 1); else -1.
template <class Sink>
[[gnu::always_inline]] inline int add_words(std::uint64_t events, const unsigned char *base,
                                            const char *&word, Sink &sink, const char *text,
                                            std::size_t length, std::size_t *offset) {
    for (; events != 0; events &= events - 1) {
        const char *at = reinterpret_cast<const char *>(base) + __builtin_ctzll(events);
        if (word == nullptr) {
            word = at;
        } else {
            bool more = sink.add(word, static_cast<std::size_t>(at - word));
            word = nullptr;
            if (!more) {
                *offset = static_cast<std::size_t>(at - text);
                return *offset == length;
            }
        }
    }
    return -1;
}

template <class Sink>
bool space_split_to(const char *text, std::size_t length, std::size_t *offset, Sink &sink) {
    const BlankSet &blanks = current_blanks();
    const unsigned char *base = reinterpret_cast<const unsigned char *>(text) + *offset;
    const unsigned char *end = reinterpret_cast<const unsigned char *>(text) + length;
    const char *word = nullptr;       // start of the word in progress, if any
    std::uint64_t previous_blank = 1; // the start counts as preceded by a blank
    for (; base < end; base += 64) {
        std::uint64_t blank;
        if (end - base >= 64) {
            blank = blanks.mask64(base);
        } else {
            // The last part. No read passes the text: its last few bytes are copied;
            // the bytes after the text count as blanks.
            std::size_t n = static_cast<std::size_t>(end - base);
            blank = ~std::uint64_t{0} << n;
            std::size_t j = 0;
            for (; j + 16 <= n; j += 16)
                blank |= blanks.mask16(base + j) << j;
            if (j < n) {
                unsigned char last[16] = {};
                std::memcpy(last, base + j, n - j);
                blank |= (blanks.mask16(last) << j) & ~(~std::uint64_t{0} << n);
            }
        }
        std::uint64_t shifted = blank << 1 | previous_blank;
        std::uint64_t starts = ~blank & shifted;
        std::uint64_t ends = blank & ~shifted;
        previous_blank = blank >> 63;
        if (int done = add_words(starts | ends, base, word, sink, text, length, offset); done >= 0)
            return done != 0;
    }
    if (word != nullptr)
        sink.add(word, static_cast<std::size_t>(reinterpret_cast<const char *>(end) - word));
    return true;
}

// space_split_to for splits that tend to stop within the first words of a record: the
// first block is 32 bytes, the later ones 64, and a set of one to three blanks is
// compared without a branch per blank.
template <class Sink>
bool space_split_short_to(const char *text, std::size_t length, std::size_t *offset, Sink &sink) {
    const BlankSet &blanks = blanks_in_place();
    if (blanks.count == 0 || blanks.count > 3)
        return space_split_to(text, length, offset, sink);
    auto mask16 = [&blanks](const unsigned char *p) { return blanks.mask16_of_three(p); };
    const unsigned char *base = reinterpret_cast<const unsigned char *>(text) + *offset;
    const unsigned char *end = reinterpret_cast<const unsigned char *>(text) + length;
    const char *word = nullptr;
    // The first block: 32 bytes (bits 32 on not blank), or what is left of the text when
    // less (bits from its end on blank). Each word runs from the first byte not blank to
    // the next blank; one that reaches the end of the block goes on in the next.
    std::size_t n = static_cast<std::size_t>(end - base);
    std::uint64_t blank =
        n < 32 ? last_blank_mask(base, n, mask16) : mask16(base) | mask16(base + 16) << 16;
    for (std::uint64_t rest = ~blank & 0xffffffff; rest != 0;) {
        int start = __builtin_ctzll(rest);
        std::uint64_t stop = blank & ~std::uint64_t{0} << start;
        if (stop == 0) {
            word = reinterpret_cast<const char *>(base) + start;
            break;
        }
        int after = __builtin_ctzll(stop);
        if (!sink.add(reinterpret_cast<const char *>(base) + start,
                      static_cast<std::size_t>(after - start))) {
            *offset = static_cast<std::size_t>(reinterpret_cast<const char *>(base) + after - text);
            return *offset == length;
        }
        rest &= ~std::uint64_t{0} << after;
    }
    // Later blocks: word starts and ends are the bytes whose blankness differs from the
    // byte before.
    std::uint64_t previous_blank = blank >> 31 & 1;
    for (base += 32; base < end; base += 64) {
        n = static_cast<std::size_t>(end - base);
        blank = n < 64 ? last_blank_mask(base, n, mask16)
                       : mask16(base) | mask16(base + 16) << 16 | mask16(base + 32) << 32 |
                             mask16(base + 48) << 48;
        std::uint64_t shifted = blank << 1 | previous_blank;
        previous_blank = blank >> 63;
        if (int done = add_words(blank ^ shifted, base, word, sink, text, length, offset);
            done >= 0)
            return done != 0;
    }
    if (word != nullptr)
        sink.add(word, static_cast<std::size_t>(reinterpret_cast<const char *>(end) - word));
    return true;
}
#else
template <class Sink>
bool space_split_to(const char *text, std::size_t length, std::size_t *offset, Sink &sink) {
    const unsigned char *p = reinterpret_cast<const unsigned char *>(text) + *offset;
    const unsigned char *end = reinterpret_cast<const unsigned char *>(text) + length;
    for (;;) {
        while (p < end && char_class_table[*p] == CC_BLANK)
            ++p;
        if (p == end)
            return true;
        const unsigned char *start = p;
        while (p < end && char_class_table[*p] != CC_BLANK)
            ++p;
        if (!sink.add(reinterpret_cast<const char *>(start), static_cast<std::size_t>(p - start))) {
            *offset = static_cast<std::size_t>(reinterpret_cast<const char *>(p) - text);
            return p == end;
        }
    }
}

template <class Sink>
bool space_split_short_to(const char *text, std::size_t length, std::size_t *offset, Sink &sink) {
    return space_split_to(text, length, offset, sink);
}
#endif

// The empty separator: every character is a piece (in byte mode every byte). In
// paragraph mode (skip_newlines) a newline separates pieces and is none itself.
template <class Sink>
bool null_split_to(const char *text, std::size_t length, std::size_t *offset, Sink &sink,
                   bool skip_newlines = false) {
    const char *end = text + length;
    for (std::size_t i = *offset; i < length;) {
        if (skip_newlines && text[i] == '\n') {
            ++i;
            continue;
        }
        std::size_t n = character_mode ? utf8_char_length(text + i, end) : 1;
        i += n;
        if (!sink.add(text + i - n, n)) {
            *offset = i;
            return i == length;
        }
    }
    return true;
}

// One-byte splitting: every occurrence of the byte ends a piece, as the expression of
// that one literal byte would, found 64 bytes at a time by comparison masks (or by
// memchr) rather than the matcher. Like a regular-expression split it stops after the
// separator ending a piece.
template <class Sink>
bool byte_split_to(const char *text, std::size_t length, std::size_t *offset, char byte,
                   Sink &sink) {
    if (length == 0)
        return true;
    const char *p = text + *offset; // start of the piece in progress
    const char *end = text + length;
#ifdef __SSE2__
    const __m128i wanted = _mm_set1_epi8(byte);
    // Bit i set when byte i of the 16 at q is the separator.
    auto mask16 = [wanted](const unsigned char *q) -> std::uint64_t {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(q));
        return static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, wanted)));
    };
    const unsigned char *last_end = reinterpret_cast<const unsigned char *>(end);
    for (const unsigned char *base = reinterpret_cast<const unsigned char *>(p); base < last_end;
         base += 64) {
        std::size_t n = static_cast<std::size_t>(last_end - base);
        std::uint64_t hits;
        if (n >= 64) {
            hits = mask16(base) | mask16(base + 16) << 16 | mask16(base + 32) << 32 |
                   mask16(base + 48) << 48;
        } else {
            // The last part: no read passes the text, its last few bytes are copied.
            hits = 0;
            std::size_t j = 0;
            for (; j + 16 <= n; j += 16)
                hits |= mask16(base + j) << j;
            if (j < n) {
                unsigned char rest[16] = {};
                std::memcpy(rest, base + j, n - j);
                hits |= (mask16(rest) << j) & ~(~std::uint64_t{0} << n);
            }
        }
        for (; hits != 0; hits &= hits - 1) {
            const char *q = reinterpret_cast<const char *>(base) + __builtin_ctzll(hits);
            bool more = sink.add(p, static_cast<std::size_t>(q - p));
            p = q + 1;
            if (!more) {
                *offset = static_cast<std::size_t>(p - text);
                return false;
            }
        }
    }
    // The last piece, empty when the text ended with a separator.
    sink.add(p, static_cast<std::size_t>(end - p));
    return true;
#else
    for (;;) {
        if (p == end) {
            sink.add(p, 0); // the text ended with a separator
            return true;
        }
        const char *q =
            static_cast<const char *>(std::memchr(p, byte, static_cast<std::size_t>(end - p)));
        if (q == nullptr) {
            sink.add(p, static_cast<std::size_t>(end - p));
            return true;
        }
        bool more = sink.add(p, static_cast<std::size_t>(q - p));
        p = q + 1;
        if (!more) {
            *offset = static_cast<std::size_t>(p - text);
            return false;
        }
    }
#endif
}

// The byte an expression stands for when its text is one literal byte: a single byte
// that is not special, or a backslash before a special character (the form a lone
// special character in FS or split's separator is compiled in). -1 otherwise.
constexpr std::array<bool, 256> special_bytes() {
    std::array<bool, 256> t{};
    for (unsigned char c : std::string_view("^$.*+?|[](){}"))
        t[c] = true;
    return t;
}
constexpr std::array<bool, 256> is_special = special_bytes();

[[gnu::always_inline]] inline int single_byte_of(const ReCacheEntry *expression) {
    const SharedString *s = expression->source;
    const unsigned char *t = reinterpret_cast<const unsigned char *>(s->str());
    // In character mode a byte above ASCII is the tail of a character or an invalid
    // byte; only the expression's search tells which.
    if (s->len == 1 && t[0] != 0 && t[0] != '\\' && !is_special[t[0]])
        return t[0] < 0x80 || !character_mode ? t[0] : -1;
    if (s->len == 2 && t[0] == '\\' && is_special[t[1]])
        return t[1];
    return -1;
}

// REseparators in character mode: through the subject of the text, checked (and copied
// when it is not valid UTF-8) once per batch. Kept apart, so that the common splits
// stay as small as they were.
[[gnu::noinline]] std::size_t separators_in_characters(const char *text, std::size_t length,
                                                       std::size_t from, const STATE *machine,
                                                       int not_at_line_start, ReSpan *spans,
                                                       std::size_t room) {
    ReSubject subject(text, length);
    return subject.separators(from, machine, not_at_line_start, spans, room);
}

template <class Sink>
bool re_split_to(const char *text, std::size_t length, std::size_t *offset,
                 const ReCacheEntry *expression, Sink &sink) {
    if (length == 0)
        return true;
    const STATE *machine = machine_of(expression);
    std::size_t p = *offset;
    // Only the first piece starts at the start of the text.
    int not_at_line_start = p != 0;
    // The separators are found a batch at a time; the first batches are small when the
    // split may stop after a few fields, so that it does not search the whole record.
    ReSpan spans[64];
    std::size_t room = is_field_sink<Sink> ? 4 : sizeof spans / sizeof spans[0];
    for (;;) {
        std::size_t n =
            character_mode && !split_text_valid
                ? separators_in_characters(text, length, p, machine, not_at_line_start, spans, room)
                : REseparators(text, length, p, machine, not_at_line_start, spans, room);
        for (std::size_t k = 0; k < n; ++k) {
            bool more = sink.add(text + p, spans[k].start - p);
            p = spans[k].start + spans[k].length;
            if (!more) {
                *offset = p;
                return false;
            }
        }
        if (n < room) {
            // The last piece, empty when the text ended with a separator.
            sink.add(text + p, length - p);
            return true;
        }
        not_at_line_start = 1;
        room = std::min<std::size_t>(room * 2, sizeof spans / sizeof spans[0]);
    }
}

// Paragraph mode: a newline separates the pieces as well as the separator. Null
// splitting then makes a piece of every byte but the newlines.
template <class Sink>
bool null_split_lines_to(const char *text, std::size_t length, std::size_t *offset, Sink &sink) {
    return null_split_to(text, length, offset, sink, true);
}

// Regular-expression splitting in paragraph mode: a piece ends at the nearer of the next
// newline and the next match; a match that starts at the newline wins, being at least as
// long, as the longest match of the expression or a newline would. Each search is kept
// while its result lies ahead, so a record of many lines is not searched again for every
// line; a match found from an earlier start is still the first one from a later start
// up to it, since no "^" can match after the first piece.
template <class Sink>
bool re_split_lines_to(const char *text, std::size_t length, std::size_t *offset,
                       const ReCacheEntry *expression, Sink &sink) {
    if (length == 0)
        return true;
    const char *p = text + *offset;
    const char *end = text + length;
    bool not_at_line_start = *offset != 0;
    const char *match = nullptr;
    std::size_t match_length = 0;
    bool match_searched = false;
    const char *newline = nullptr;
    bool newline_searched = false;
    for (;;) {
        if (p == end) {
            sink.add(p, 0); // the text ended with a separator
            return true;
        }
        std::size_t rest = static_cast<std::size_t>(end - p);
        if (!match_searched || (match != nullptr && match < p)) {
            match = find_nonempty_match(p, rest, expression, &match_length, not_at_line_start);
            match_searched = true;
        }
        if (!newline_searched || (newline != nullptr && newline < p)) {
            newline = static_cast<const char *>(std::memchr(p, '\n', rest));
            newline_searched = true;
        }
        const char *q;
        std::size_t m;
        if (match != nullptr && (newline == nullptr || match <= newline)) {
            q = match;
            m = match_length;
        } else if (newline != nullptr) {
            q = newline;
            m = 1;
        } else {
            sink.add(p, rest);
            return true;
        }
        bool more = sink.add(p, static_cast<std::size_t>(q - p));
        p = q + m;
        not_at_line_start = true;
        if (!more) {
            *offset = static_cast<std::size_t>(p - text);
            return false;
        }
    }
}

// The text of a quoted field without its quotes, for fields that hold a doubled quote
// or a CR LF (the others are stored straight from the record). Grows as needed and is
// kept between splits.
char *unquote_buffer = nullptr;
std::size_t unquote_capacity = 0;

char *unquote_room(std::size_t n) {
    if (n > unquote_capacity) {
        std::size_t cap = n < 256 ? 256 : n;
        if (unquote_buffer != nullptr)
            pool_free(unquote_buffer, unquote_capacity);
        unquote_buffer = static_cast<char *>(pool_alloc(cap));
        unquote_capacity = cap;
    }
    return unquote_buffer;
}

// The masks of a CSV text, 64 bytes at a time, each block computed once when first
// needed: the next comma, quote or CR at or after a position is a bit search.
struct CsvCursor {
    const char *text;
    std::size_t length;
    std::size_t base = SIZE_MAX; // start of the block whose masks are held
    CsvMasks masks = {};

    // The first byte in [from, to) whose bit is set in the mask chosen by `which`, or
    // `to` when there is none (to <= length).
    std::size_t next(std::size_t from, std::uint64_t CsvMasks::*which, std::size_t to) {
        while (from < to) {
            std::size_t block = from & ~std::size_t{63};
            if (block != base) {
                base = block;
                masks = csv_block_masks<CSV_FIELD_MASKS>(text + block, length - block);
            }
            std::uint64_t bits = (masks.*which) >> (from - block);
            if (bits != 0) {
                std::size_t at = from + static_cast<std::size_t>(__builtin_ctzll(bits));
                return at < to ? at : to;
            }
            from = block + 64;
        }
        return to;
    }

    std::size_t next(std::size_t from, std::uint64_t CsvMasks::*which) {
        return next(from, which, length);
    }
};

// CSV splitting: fields are separated by commas; a field that starts with a quote runs
// to the next quote not followed by another, "" inside it standing for one quote and
// CR LF for LF; whatever follows the closing quote up to the next comma is appended as
// it is. A quote anywhere else is data. The splitter stops once the sink has the field
// it asked for, so the fields after it are neither found nor unquoted. It stops at the
// start of the next field, and the empty field after a final comma is found by the step
// that starts at the end of the text.
template <class Sink>
bool csv_split_to(const char *text, std::size_t length, std::size_t *offset, Sink &sink) {
    CsvCursor cursor{text, length};
    std::size_t p = *offset;
    for (;;) {
        std::size_t comma;
        bool more;
        if (p < length && text[p] == '"') {
            // The closing quote: the next quote not followed by another.
            std::size_t open = p + 1;
            std::size_t close = open;
            bool rewrite = false;
            for (;;) {
                close = cursor.next(close, &CsvMasks::quotes);
                if (close + 1 < length && text[close + 1] == '"') {
                    rewrite = true;
                    close += 2;
                    continue;
                }
                break; // the closing quote, or the end of an unterminated field
            }
            std::size_t after = close < length ? close + 1 : length;
            comma = cursor.next(after, &CsvMasks::commas);
            if (!rewrite && cursor.next(open, &CsvMasks::crs, close) < close)
                rewrite = true;
            if (!rewrite && after == comma) {
                more = sink.add(text + open, close - open);
            } else {
                std::size_t tail = comma - after;
                char *out = unquote_room(close - open + tail);
                std::size_t n = 0;
                for (std::size_t r = open; r < close; ++r) {
                    if (text[r] == '"')
                        ++r; // the first of a doubled quote; the second is copied
                    else if (text[r] == '\r' && r + 1 < close && text[r + 1] == '\n')
                        continue;
                    out[n++] = text[r];
                }
                std::memcpy(out + n, text + after, tail);
                more = sink.add_copy(out, n + tail);
            }
            if (comma == length)
                return true;
        } else {
            comma = cursor.next(p, &CsvMasks::commas);
            more = sink.add(text + p, comma - p);
            if (comma == length)
                return true;
        }
        p = comma + 1;
        if (!more) {
            *offset = p;
            return false;
        }
    }
}

// One split by a separator in split form; in paragraph mode a newline separates too (the
// space form has the newline among its blanks already).
template <class Sink>
[[gnu::always_inline]] inline bool split_to(const char *text, std::size_t length,
                                            std::size_t *offset, const Cell *separator,
                                            bool paragraph, Sink &sink) {
    switch (separator->type) {
    case C_SNULL:
        return paragraph ? null_split_lines_to(text, length, offset, sink)
                         : null_split_to(text, length, offset, sink);
    case C_SPACE:
        return space_split_to(text, length, offset, sink);
    default: {
        const ReCacheEntry *e = static_cast<const ReCacheEntry *>(separator->ptr);
        if (paragraph)
            return re_split_lines_to(text, length, offset, e, sink);
        int byte = single_byte_of(e);
        return byte >= 0 ? byte_split_to(text, length, offset, static_cast<char>(byte), sink)
                         : re_split_to(text, length, offset, e, sink);
    }
    }
}

// Bits from..to-1 (to - from <= 64... any span) of a kept mask: the first set one at or
// after `from` and before `to`, or `to`.
std::size_t kept_next(const std::uint64_t *mask, std::size_t from, std::size_t to) {
    while (from < to) {
        std::size_t block = from >> 6;
        std::uint64_t bits = mask[block] >> (from & 63);
        if (bits != 0) {
            std::size_t at = from + static_cast<std::size_t>(__builtin_ctzll(bits));
            return at < to ? at : to;
        }
        from = (block + 1) << 6;
    }
    return to;
}

// The number of set bits of a kept mask among from..to-1.
std::size_t kept_count(const std::uint64_t *mask, std::size_t from, std::size_t to) {
    std::size_t n = 0;
    while (from < to) {
        std::size_t block = from >> 6;
        std::size_t stop = std::min(to, (block + 1) << 6);
        std::uint64_t bits = mask[block] >> (from & 63);
        std::size_t width = stop - from;
        if (width < 64)
            bits &= (std::uint64_t{1} << width) - 1;
        n += static_cast<std::size_t>(__builtin_popcountll(bits));
        from = stop;
    }
    return n;
}

// CSV splitting of the record whose masks the record search kept (records/csv.h): the
// separators are known, so each field is the text between two of them. A quoted field
// with exactly its two quotes, the second ending it, and no CR is its inside as it is;
// any other is rewritten by the rules of csv_split_to.
template <class Sink>
bool csv_split_kept_to(const char *text, std::size_t length, std::size_t *offset, Sink &sink) {
    const CsvKeptMasks &kept = csv_kept_masks;
    std::size_t p = *offset;
    for (;;) {
        std::size_t separator = kept_next(kept.separators, p, length);
        bool more;
        if (p < separator && text[p] == '"') {
            std::size_t open = p + 1;
            if (kept_count(kept.quotes, p, separator) == 2 && text[separator - 1] == '"' &&
                kept_next(kept.crs, open, separator) == separator) {
                more = sink.add(text + open, separator - 1 - open);
            } else {
                char *out = unquote_room(separator - open);
                std::size_t n = 0;
                std::size_t r = open;
                for (; r < separator; ++r) {
                    if (text[r] == '"') {
                        if (r + 1 < separator && text[r + 1] == '"') {
                            out[n++] = '"';
                            ++r;
                            continue;
                        }
                        ++r; // the closing quote; the rest is kept as it is
                        break;
                    }
                    if (text[r] == '\r' && r + 1 < separator && text[r + 1] == '\n')
                        continue;
                    out[n++] = text[r];
                }
                std::memcpy(out + n, text + r, separator - r);
                more = sink.add_copy(out, n + (separator - r));
            }
        } else {
            more = sink.add(text + p, separator - p);
        }
        if (separator == length)
            return true;
        p = separator + 1;
        if (!more) {
            *offset = p;
            return false;
        }
    }
}

// Runs split(sink) with the field sink that `fields` asks for, and leaves in *count the
// last field stored.
// Runs split(sink) with the field sink that `fields` asks for, and leaves in *count the
// last field stored.
template <class Split>
[[gnu::always_inline]] inline bool split_with_field_sink(const char *text, std::int64_t *count,
                                                         std::int64_t limit,
                                                         const FieldCells &fields, Split split) {
    auto run = [&](auto &&sink) {
        bool done = split(sink);
        *count = sink.count;
        return done;
    };
    if (fields.spans == nullptr)
        return run(FieldSink<FieldStore::copy>{*count, limit, fields.bank0, fields.far, nullptr, 0,
                                               text, 0});
    if (fields.copied == 0)
        return run(FieldSink<FieldStore::pending>{*count, limit, fields.bank0, fields.far,
                                                  fields.spans, fields.record, text, 0});
    return run(FieldSink<FieldStore::mixed>{*count, limit, fields.bank0, fields.far, fields.spans,
                                            fields.record, text, fields.copied});
}

} // namespace

bool csv_split_into_fields(const char *text, std::size_t length, bool kept, std::int64_t *count,
                           std::size_t *offset, std::int64_t limit, const FieldCells &fields) {
    return split_with_field_sink(text, count, limit, fields, [&](auto &sink) {
        return kept ? csv_split_kept_to(text, length, offset, sink)
                    : csv_split_to(text, length, offset, sink);
    });
}

bool split_into_fields(const char *text, std::size_t length, const Cell *separator, bool paragraph,
                       std::int64_t *count, std::size_t *offset, std::int64_t limit,
                       const FieldCells &fields) {
    return split_with_field_sink(text, count, limit, fields, [&](auto &sink) {
        return split_to(text, length, offset, separator, paragraph, sink);
    });
}

int split_into_spans(const char *text, std::size_t length, const Cell *separator, bool paragraph,
                     std::int64_t *count, std::size_t *offset, std::int64_t limit, FieldSpan *spans,
                     std::uint64_t record) {
    SpanSink sink{*count, limit, spans, record, text};
    bool done;
    if (separator->type == C_SPACE) {
        done = space_split_short_to(text, length, offset, sink);
    } else {
        if (separator->type != C_RE || paragraph)
            return -1;
        int byte = single_byte_of(static_cast<const ReCacheEntry *>(separator->ptr));
        if (byte < 0)
            return -1;
        done = byte_split_to(text, length, offset, static_cast<char>(byte), sink);
    }
    *count = sink.count;
    return done;
}

std::int64_t count_pieces(const char *text, std::size_t length, const Cell *separator,
                          bool paragraph) {
    CountSink sink;
    std::size_t offset = 0;
    split_to(text, length, &offset, separator, paragraph, sink);
    return sink.count;
}

bool split_text_valid = false;

const char *find_nonempty_match(const char *text, std::size_t length,
                                const ReCacheEntry *expression, std::size_t *match_length,
                                bool not_at_line_start) {
    const STATE *machine = machine_of(expression);
    const char *end = text + length;
    if (character_mode) [[unlikely]] {
        ReSubject subject(text, length);
        return find_nonempty_match_in(subject, text, 0, expression, match_length,
                                      not_at_line_start);
    }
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

const char *find_nonempty_match_in(ReSubject &subject, const char *text, std::size_t from,
                                   const ReCacheEntry *expression, std::size_t *match_length,
                                   bool not_at_line_start) {
    const STATE *machine = machine_of(expression);
    std::size_t length = subject.length();
    const char *q = subject.match(machine, from, match_length, not_at_line_start);
    // An empty match is passed over by a whole character.
    while (q != nullptr && *match_length == 0) {
        std::size_t k = static_cast<std::size_t>(q - text);
        q = k < length ? subject.match(machine, k + subject.step(k), match_length, 1) : nullptr;
    }
    if (q == nullptr)
        *match_length = 0;
    return q;
}

// Flattened, so that the sink is a local of this function alone and its fields can
// live in registers through the loops.
[[gnu::flatten]] SplitCells split_to_cells(const char *text, std::size_t length,
                                           const Cell *separator, bool paragraph,
                                           SplitCells cells) {
    CellSink sink(cells, text + length);
    if (length == 0)
        return sink.finish();
    std::size_t offset = 0;
    if (separator == nullptr) {
        csv_split_to(text, length, &offset, sink);
    } else {
        // An expression whose text is empty splits like "".
        const Cell null_separator = {C_SNULL, 0, nullptr, 0.0};
        if (separator->type == C_RE && static_cast<const ReCacheEntry *>(separator->ptr)->is_empty)
            separator = &null_separator;
        split_to(text, length, &offset, separator, paragraph, sink);
    }
    return sink.finish();
}
