// Values of the language. Every variable, array element, field, constant and
// evaluation-stack slot is a Cell: a typed record holding a number, a shared
// string, both, or a prepared form of a string (compiled expression, splitting
// rule, replacement). Conversions change a Cell in place and release the string
// it no longer needs. Strings are length-counted and shared by reference count,
// so copying a value is a count increment; a shared string is never changed
// (copy-on-write), and the empty string is one static object that is never
// allocated or freed.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/integer.h"
#include "core/pool.h"

// Cell type codes. The numbers are stored in compiled code and shown by the
// program listing, whose names for them are in cell_type_names.
enum CellType : std::int16_t {
    C_NOINIT = 0, // never assigned: both "" and 0
    C_DOUBLE = 1, // dval
    C_STRING = 2, // ptr: counted SharedString
    C_STRNUM = 3, // ptr: counted SharedString that looks numeric; dval its value
    C_MBSTRN = 4, // ptr: counted SharedString from input, not yet classified
    C_RE = 5,     // ptr: compiled expression (a cache entry; not counted)
    C_SPACE = 6,  // splitting rule: runs of blanks
    C_SNULL = 7,  // splitting rule: the empty separator
    C_REPL = 8,   // ptr: counted SharedString, a replacement in simple form
    C_REPLV = 9,  // ptr: replacement piece vector; piece_count its length
};

// "noinit", "double", "string", "strnum", "mbstrn", "re", "space", "snull",
// "repl", "replv", indexed by CellType.
extern const char *const cell_type_names[10];

struct Cell {
    std::int16_t type;         // CellType; an integer cell keeps its integer here
    std::uint16_t piece_count; // C_REPLV only: pieces in the vector
    void *ptr;
    double dval;
};

// Strings. One design serves the whole system: a SharedString is a
// length-counted byte string shared by reference count, with a capacity so
// that its one holder can append in place, an optional form that views the
// bytes of another string (a field inside its record), and a cached
// all-ASCII flag.
//
// Header layout (16 bytes, fixed by the static_asserts below):
//
//   offset  field        meaning
//   0       len          bytes in the string (NULs may be among them)
//   4       ref_count    counted references: cells, stack slots, views, caches
//   8       capacity     owned form: bytes the block holds before its NUL
//           view_offset  view form: where the view starts in its base
//   12      flags        StringFlags below
//   13      reserved     3 bytes, zero; room for further cached properties
//
// The two forms:
//  - Owned (STR_VIEW clear): the bytes follow the header, then one NUL that
//    len does not count. The block is string_block_size(capacity) bytes from
//    the pools, so releasing needs no stored size; len <= capacity.
//  - View (STR_VIEW set): a StringView, the header followed by a counted
//    reference to its base, which is always an owned string (a view of a view
//    refers to the first one's base). The bytes are len bytes of the base from
//    view_offset on; the byte after them is whatever follows in the base, not a
//    NUL. A view is a fixed-size block; it never grows.
//
// Rules that every operation keeps:
//  1. Sharing. A string with ref_count above 1 is shared and is never changed:
//     writers copy (copy-on-write). Only the holder of the single reference to
//     an owned string other than empty_string may change its bytes, length or
//     block in place (string_append, or directly followed by
//     string_bytes_changed). A view is never changed in place.
//  2. Views keep their base. A view holds a reference to its base, so a base
//     with views is shared and, by rule 1, neither written nor moved. A buffer
//     meant for reuse (a record buffer) is reused only at ref_count 1; while
//     views still hold it, the next contents go to a fresh block and the old
//     block lives on until its last view is released.
//  3. NUL. Only the owned form is followed by a NUL. Code that passes the
//     bytes to something that reads up to a NUL (strtod, the C library's
//     formatting, file names, commands, environment) first makes the string
//     owned with string_owned or cell_own_string; code that reads (str(), len)
//     works on both forms. A value kept beyond the current record (array
//     elements, variables, getline var) is stored owned, so that a view does
//     not pin a whole record for a short field.
//  4. Capacity. string_new gives the block the whole of its pool granule
//     (string_capacity_for), so small strings have spare bytes for free.
//     string_append grows an unshared block geometrically (at least doubling)
//     and copies a shared or view string into a fresh block with the same
//     growth, so that n appends cost O(n) in all. A grown block keeps its
//     capacity until it is released; at most half of it is spare after growth.
//  5. The ASCII flag. STR_ASCII_KNOWN set means STR_ASCII says whether every
//     byte is below 0x80; STR_ASCII is never set without STR_ASCII_KNOWN. A
//     maker of a string may set both when it knows (never a guess), or leave
//     them clear. Concatenation and append derive them from both sides
//     (string_concat_flags); every other in-place change of the bytes clears
//     them (string_bytes_changed). string_is_ascii computes the flag once on
//     need and caches it, also in a shared string (a cache, not a change of
//     value). A view has flags of its own, independent of its base's.
//  6. The character position. STR_CHAR_INDEXED set means the character index
//     (core/chars.h) holds a position of this string, in the slot its address
//     selects. Only the index sets it; string_new, views, copies and appends
//     leave it clear, and string_bytes_changed clears it, so a block freed and
//     made again at the same address is never taken for the string it was.
//  7. The UTF-8 flag. STR_UTF8 set means the bytes are valid UTF-8. The check
//     of a subject of the regular expressions in character mode
//     (regex/subject.h) sets it, as a cache (a regex search of the string
//     then needs no check again), and so may a maker that knows (record
//     input); views, copies, concatenations and appends leave it clear, and
//     string_bytes_changed clears it.
//  Each further cached property added to the header states here who keeps it
//  true, and is cleared by string_bytes_changed.
enum StringFlags : std::uint8_t {
    STR_VIEW = 1,         // the view form
    STR_ASCII_KNOWN = 2,  // STR_ASCII is valid
    STR_ASCII = 4,        // every byte is below 0x80
    STR_CHAR_INDEXED = 8, // the character index holds a position of this string
    STR_UTF8 = 16,        // the bytes are known to be valid UTF-8
};

struct SharedString {
    std::uint32_t len;
    std::uint32_t ref_count;
    union {
        std::uint32_t capacity;    // owned form
        std::uint32_t view_offset; // view form
    };
    std::uint8_t flags;
    std::uint8_t reserved[3];

    bool is_view() const { return flags & STR_VIEW; }
    // The first byte: after the header (owned), or in the base (view).
    inline char *str();
    const char *str() const { return const_cast<SharedString *>(this)->str(); }
};
static_assert(sizeof(SharedString) == 16, "the bytes of an owned string follow 16 header bytes");
static_assert(offsetof(SharedString, len) == 0 && offsetof(SharedString, ref_count) == 4 &&
                  offsetof(SharedString, capacity) == 8 && offsetof(SharedString, flags) == 12,
              "the header layout documented above");

// The view form: the header and its base.
struct StringView {
    SharedString header;
    SharedString *base; // owned; one counted reference
};
static_assert(offsetof(StringView, header) == 0, "a view is used through its header");
static_assert(sizeof(StringView) == 24, "a view is one 24-byte pool block");

inline char *SharedString::str() {
    if (flags & STR_VIEW) [[unlikely]]
        return reinterpret_cast<char *>(reinterpret_cast<StringView *>(this)->base + 1) +
               view_offset;
    return reinterpret_cast<char *>(this + 1);
}

// Always noinit: the value pushed for a name that was never given a kind.
extern Cell missing_cell;

// Bytes of the block of an owned string of the given capacity.
constexpr std::size_t string_block_size(std::size_t capacity) {
    return sizeof(SharedString) + capacity + 1;
}

// The capacity string_new gives a string of `length` bytes: the block rounded
// up to the pools' granule, all of it usable.
constexpr std::size_t string_capacity_for(std::size_t length) {
    return (string_block_size(length) + 7) / 8 * 8 - sizeof(SharedString) - 1;
}

// The largest length or capacity a string may have (the fields are 32 bits).
constexpr std::size_t string_length_limit = UINT32_MAX - 32;

// The one string of length 0. Its count starts at 1; it is never freed and
// never changed (it is known to be ASCII). The block is as large as a view so
// that the compiler can see str()'s view branch stay inside it.
struct EmptyStringBlock {
    SharedString header;
    char nul[sizeof(StringView) - sizeof(SharedString)];
};
extern EmptyStringBlock empty_string_block;
inline SharedString *const empty_string = &empty_string_block.header;

// A new owned string of count 1 whose `length` bytes the caller fills (the
// NUL after them is set; flags clear). Length 0 gives empty_string with its
// count raised.
SharedString *string_new(std::size_t length);
// The same with room for at least `capacity` bytes (capacity >= length).
SharedString *string_new_with_capacity(std::size_t length, std::size_t capacity);
// New strings holding a copy; length 0 (or an empty text) gives empty_string.
SharedString *string_from_bytes(const char *bytes, std::size_t length);
SharedString *string_from_text(const char *text);

// A counted string for bytes [offset, offset + length) of base: a new view
// holding a reference to base's owned string, base itself (count raised) when
// that is the whole of it, empty_string for length 0. The range must lie in
// base.
SharedString *string_view(SharedString *base, std::size_t offset, std::size_t length);

// A second counted reference to s.
inline SharedString *string_ref(SharedString *s) {
    ++s->ref_count;
    return s;
}

// Frees a view whose count reached 0, releasing its base.
void string_free_view(SharedString *s);

// Lowers the count; at 0 the block returns to the pools (never empty_string).
inline void string_release(SharedString *s) {
    if (--s->ref_count == 0 && s != empty_string) {
        if (s->flags & STR_VIEW) [[unlikely]]
            string_free_view(s);
        else
            pool_free(s, string_block_size(s->capacity));
    }
}

// Takes over the caller's reference to s and returns an owned string with the
// same bytes: s itself when it is owned, else a copy (the view is released).
SharedString *string_owned(SharedString *s);

// The ASCII flags of the concatenation of a and b.
inline std::uint8_t string_concat_flags(const SharedString *a, const SharedString *b) {
    return a->flags & b->flags & (STR_ASCII_KNOWN | STR_ASCII);
}

// Whether every byte of s is below 0x80; computed on the first call, then
// cached in s's flags.
bool string_scan_ascii(SharedString *s);

// Set once some string's ASCII flag was computed on need (string_scan_ascii,
// the character count): from then on a maker that can learn the flags of
// many strings at once for less (record input) sets them. Until then nothing
// asks, and that work would be wasted.
extern bool string_ascii_wanted;
// Set once a search of the regular expressions in character mode had to check
// a text that is not all ASCII for valid UTF-8 (regex/subject.h): from then on
// record input marks its valid records (STR_UTF8), which it learns for less.
extern bool string_utf8_wanted;
inline bool string_is_ascii(SharedString *s) {
    if (s->flags & STR_ASCII_KNOWN)
        return s->flags & STR_ASCII;
    return string_scan_ascii(s);
}

// Whether s is known to be valid UTF-8 (all ASCII, say): its regex searches in
// character mode need no check.
inline bool string_known_utf8(const SharedString *s) {
    return s->flags & (STR_ASCII | STR_UTF8);
}

// Marks s, whose maker knows that every byte is below 0x80, as ASCII.
inline void string_known_ascii(SharedString *s) {
    s->flags = static_cast<std::uint8_t>(s->flags | STR_ASCII_KNOWN | STR_ASCII);
}

// Drops the cached properties of an unshared owned string whose bytes were
// changed in place.
inline void string_bytes_changed(SharedString *s) {
    s->flags = static_cast<std::uint8_t>(
        s->flags & ~(STR_ASCII_KNOWN | STR_ASCII | STR_CHAR_INDEXED | STR_UTF8));
}

// Takes over the caller's reference to s and returns s with `length` bytes
// appended: in place when s is unshared and owned (growing its block
// geometrically when it is full), else in a fresh block with room to grow (s
// is released). `tail_flags` are the ASCII flags of the appended bytes (0 when
// unknown). The bytes must not lie in s's block unless the caller holds a
// counted reference to the string they belong to (which makes s shared).
SharedString *string_append(SharedString *s, const char *bytes, std::size_t length,
                            std::uint8_t tail_flags);

inline bool is_string_kind(int type) {
    return type >= C_STRING && type <= C_MBSTRN;
}
inline SharedString *cell_string(const Cell *c) {
    return static_cast<SharedString *>(c->ptr);
}

// Releases the string of a string kind; nothing for the other types. Used on
// every Cell that is overwritten or popped.
inline void cell_release(Cell *c) {
    if (is_string_kind(c->type))
        string_release(cell_string(c));
}

// Makes the string of a string-kind cell owned (see string_owned).
inline void cell_own_string(Cell *c) {
    if (is_string_kind(c->type) && cell_string(c)->is_view())
        c->ptr = string_owned(cell_string(c));
}

// The replacement vector copy behind cellcpy of a C_REPLV cell; it belongs to
// the replacement cache.
void copy_replacement(Cell *destination, const Cell *source);

[[noreturn]] void bad_cellcpy();

// Copies source into destination by type, raising string counts. The
// destination's old contents are not released: callers release first.
inline Cell *cellcpy(Cell *destination, const Cell *source) {
    switch (destination->type = source->type) {
    case C_NOINIT:
    case C_SPACE:
    case C_SNULL:
        break;
    case C_DOUBLE:
        destination->dval = source->dval;
        break;
    case C_STRNUM:
        destination->dval = source->dval;
        [[fallthrough]];
    case C_STRING:
    case C_MBSTRN:
    case C_REPL:
        destination->ptr = string_ref(cell_string(source));
        break;
    case C_RE:
        destination->ptr = source->ptr;
        break;
    case C_REPLV:
        copy_replacement(destination, source);
        break;
    default:
        bad_cellcpy();
    }
    return destination;
}

// Conversions in place. to_number leaves a C_DOUBLE, to_text a C_STRING. The
// pair forms convert two adjacent cells (c[0] and c[1]), as the binary
// operators use them on the evaluation stack.
void to_number_slow(Cell *c);
inline void to_number(Cell *c) {
    if (c->type != C_DOUBLE)
        to_number_slow(c);
}
void to_number_pair(Cell *c);
// The number to_number gives for a string of these bytes; text[length] must be a NUL.
double number_of_text(const char *text, std::size_t length);
void to_text(Cell *c);
void to_text_pair(Cell *c);

// Decides whether a cell of a string kind looks numeric: it becomes C_STRNUM
// (with dval set) or C_STRING. Blanks are those of char_class_table now.
void classify_numeric_string(Cell *c);

// These three belong to the expression and replacement cache:
// to_regex: noinit and double cells are converted to text first; the string
// is compiled through the cache and released; the cell becomes C_RE.
void to_regex(Cell *c);
// to_split_form: FS and split's separator in split form: C_SNULL for "",
// C_SPACE for " ", otherwise a C_RE (a single special character literally).
void to_split_form(Cell *c);
// to_replacement: the replacement text of sub and gsub as C_REPL or C_REPLV.
void to_replacement(Cell *c);

// Number to text. Integral values in [-2^63, 2^64] print in full as integers
// ("-0" as "0"); everything else, NaN included, is formatted with `format`
// (CONVFMT for conversions, OFMT for output).
//
// number_to_text writes at most size bytes (NUL included) into buffer and
// returns the length of the whole text, as snprintf does: a result of `size`
// or more means the text was cut. number_to_string returns the whole text
// as a new string, however long the format makes it.
constexpr std::size_t number_text_buffer_size = 260;
std::size_t number_to_text(double d, const char *format, char *buffer, std::size_t size);
SharedString *number_to_string(double d, const char *format);

// The cell whose string is the format in use as CONVFMT. At start a built-in
// "%.6g"; the field storage points it at its CONVFMT cell.
extern const Cell *convfmt_cell;

// Character classes: one class code per byte value, the one definition of
// blanks and digits. The scanner dispatches on it; at run time the number
// conversions, field splitting and the format engine read it.
enum CharClass : unsigned char {
    CC_EOF = 0,        // NUL
    CC_BLANK = 1,      // tab, vertical tab, form feed, carriage return, space
    CC_NEWLINE = 2,    // newline
    CC_SEMICOLON = 3,  // ;
    CC_LBRACE = 5,     // {   (code 4 has no member)
    CC_RBRACE = 6,     // }
    CC_QUESTION = 7,   // ?
    CC_COLON = 8,      // :
    CC_BAR = 9,        // |
    CC_AMPERSAND = 10, // &
    CC_PLUS = 11,      // +
    CC_MINUS = 12,     // -
    CC_STAR = 13,      // *
    CC_SLASH = 14,     // /
    CC_PERCENT = 15,   // %
    CC_CARET = 16,     // ^
    CC_LPAREN = 17,    // (
    CC_RPAREN = 18,    // )
    CC_LBRACKET = 19,  // [
    CC_RBRACKET = 20,  // ]
    CC_LETTER = 21,    // A-Z a-z _
    CC_DIGIT = 22,     // 0-9
    CC_DQUOTE = 23,    // "
    CC_BACKSLASH = 24, // backslash
    CC_HASH = 25,      // #
    CC_EQUAL = 26,     // =
    CC_BANG = 27,      // !
    CC_LESS = 28,      // <
    CC_GREATER = 29,   // >
    CC_COMMA = 30,     // ,
    CC_DOT = 31,       // .
    CC_TILDE = 32,     // ~
    CC_DOLLAR = 33,    // $
    CC_OTHER = 34,     // every other byte
};

extern std::array<unsigned char, 256> char_class_table;

inline bool is_blank_byte(unsigned char c) {
    return char_class_table[c] == CC_BLANK;
}

// Adjusts char_class_table once for run time, after the program is parsed:
// vertical tab, form feed and carriage return stop being blanks; newline
// becomes a blank, except under posix_mode while RS is not in paragraph mode.
void prepare_run_time_classes();

// Whether RS is in paragraph mode; installed by the record-separator code.
// While none is installed RS counts as not in paragraph mode.
extern bool (*rs_in_paragraph_mode)();

// Copies a few bytes without a library call: fields and print items are mostly short.
// Every access stays within the length given.
inline void copy_short(char *to, const char *from, std::size_t n) {
    if (n >= 8 && n <= 16) {
        std::uint64_t a, b;
        std::memcpy(&a, from, 8);
        std::memcpy(&b, from + n - 8, 8);
        std::memcpy(to, &a, 8);
        std::memcpy(to + n - 8, &b, 8);
    } else if (n >= 4 && n < 8) {
        std::uint32_t a, b;
        std::memcpy(&a, from, 4);
        std::memcpy(&b, from + n - 4, 4);
        std::memcpy(to, &a, 4);
        std::memcpy(to + n - 4, &b, 4);
    } else if (n < 4) {
        for (std::size_t i = 0; i < n; ++i)
            to[i] = from[i];
    } else {
        std::memcpy(to, from, n);
    }
}
