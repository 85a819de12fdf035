// Pieces shared by the expression scanner, the compiler and the matchers, and
// nothing else: the tokens, the one-operand machines under construction, the
// compile's abort, and the matchers' stacks.
#pragma once

#include <cstddef>
#include <cstdint>

#include "regex/regex.h"

// Tokens of the expression scanner. The numbers index the compiler's
// precedence table (T_EOS ... T_RP) and double as byte classes.
enum ReToken : int {
    T_EOS = 0,        // end of text
    T_OR = 1,         // |
    T_CAT = 2,        // inserted between two operands
    T_STAR = 3,       // *
    T_PLUS = 4,       // +
    T_Q = 5,          // ?
    T_LP = 6,         // (
    T_RP = 7,         // )
    T_LB = 8,         // { opening a valid interval (class only, never returned)
    T_INTERVAL = 9,   // a whole {n,m}; also the class of }
    T_START = 10,     // ^ (operand M_START)
    T_END = 11,       // $ (operand M_END)
    T_ANY = 12,       // . (operand M_ANY)
    T_CLASS = 13,     // bracket expression (operand M_CLASS)
    T_BACKSLASH = 14, // class of the backslash
    T_CHAR = 15,      // class of every other byte
    T_STR = 16,       // literal string (operand M_STR)
    T_U = 17,         // .* (operand M_U)
};

// A machine under construction: a separately allocated block whose last
// STATE is `stop`, an M_ACCEPT; k = stop - start STATEs come before it.
struct Machine {
    STATE *start;
    STATE *stop;
};

// A shared class bitmap as the scanner interns it: the 32 bytes a STATE's
// data.bitmap points at, followed by the set described as at most three
// ranges of bytes, for the matchers' block scan. kind 1: the members are the
// ranges; kind 2: the members are the bytes outside them; kind 0: the set
// needs more ranges, and only the bitmap is used.
struct ClassBitmap {
    unsigned char bits[32];
    unsigned char kind;
    unsigned char range_count;
    unsigned char low[3];
    unsigned char high[3];
};
static_assert(offsetof(ClassBitmap, bits) == 0,
              "a STATE points at the bits, which begin the record");

// The largest signed 64-bit value: an interval without an upper bound.
constexpr std::int64_t RE_UNBOUNDED = INT64_MAX;

// Aborts the compile in progress with error `number` (1-7): control returns
// to REcompile, which frees what the compile still holds.
[[noreturn]] void re_abort(int number);

// Scanner: RE_lex_start resets it for a new text; RE_lex returns the next
// token and stores an operand's machine in *slot. After T_INTERVAL the bounds
// are in interval_min and interval_max. re_text_done tells whether the text
// is exhausted.
void RE_lex_start(const char *text, std::size_t length);
int RE_lex(Machine *slot);
bool re_text_done();
extern std::int64_t interval_min;
extern std::int64_t interval_max;

// Allocation for the compile: failure aborts with error 5.
void *re_malloc(std::size_t size);

// A one-operand machine of `type` with its M_ACCEPT.
Machine new_operand(std::int32_t type);

// Frees a machine's block and the strings of its M_STR STATEs.
void machine_free(Machine m);
