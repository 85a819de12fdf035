// Values of the language. Every variable, array element, field, constant and
// evaluation-stack slot is a Cell: a typed record holding a number, a shared
// string, both, or a prepared form of a string (compiled expression, splitting
// rule, replacement). Conversions change a Cell in place and release the string
// it no longer needs. Strings are immutable, length-counted and shared by
// reference count, so copying a value is a count increment, and the empty
// string is one static object that is never allocated or freed.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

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

// An immutable byte string: length, reference count, the bytes, one NUL that
// is not counted. Bytes may include NUL; len is authoritative. Each string is
// one pool block of string_block_size(len) bytes, so freeing needs no stored
// size.
struct SharedString {
    std::uint32_t len;
    std::uint32_t ref_count;

    char *str() { return reinterpret_cast<char *>(this + 1); }
    const char *str() const { return reinterpret_cast<const char *>(this + 1); }
};
static_assert(sizeof(SharedString) == 8, "the bytes follow the two counts directly");

constexpr std::size_t string_block_size(std::size_t len) {
    return sizeof(SharedString) + len + 1;
}

// The one string of length 0. Its count starts at 1; it is never freed.
struct EmptyStringBlock {
    SharedString header;
    char nul;
};
extern EmptyStringBlock empty_string_block;
inline SharedString *const empty_string = &empty_string_block.header;

// A new string of count 1 whose `length` bytes the caller fills (the NUL after
// them is set). Length 0 gives empty_string with its count raised.
SharedString *string_new(std::size_t length);
// New strings holding a copy; length 0 (or an empty text) gives empty_string.
SharedString *string_from_bytes(const char *bytes, std::size_t length);
SharedString *string_from_text(const char *text);

// A second counted reference to s.
inline SharedString *string_ref(SharedString *s) {
    ++s->ref_count;
    return s;
}

// Lowers the count; at 0 the block returns to the pools (never empty_string).
inline void string_release(SharedString *s) {
    if (--s->ref_count == 0 && s != empty_string)
        pool_free(s, string_block_size(s->len));
}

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

// Truncation toward zero, clamped: d >= 2^63 gives 2^63-1, d < -2^63 gives
// -(2^63-1); a NaN gives 0.
std::int64_t double_to_int64(double d);
// For d >= 0, truncation toward zero; d >= 2^64 gives 2^64-1; a NaN gives 0.
std::uint64_t double_to_uint64(double d);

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
