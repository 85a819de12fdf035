// Regular expressions: the compiler from expression text (bytes with a length,
// NUL bytes allowed) to a machine of STATE instructions, and the matchers
// that run it in time linear in the subject (automata built from the machine
// on first use, see re_engine.h). Machines are single contiguous blocks with
// relative jumps; the expression cache keeps them while they are used and
// frees them with REfree. The compiler and the matchers use malloc directly,
// not the pools.
//
// The language is POSIX extended regular expressions on bytes: every byte
// value is a character, there are no lines, matching is case-sensitive.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// Machine operations. A matcher dispatches on type + FLOAT_FLAG while the
// floating flag is on (the next consuming STATE may match anywhere further
// on), so the cases are 0-11 plain, 12-23 floating, 24-27 with AT_END_FLAG,
// 36-39 with both.
enum MachineOp : std::int32_t {
    M_STR = 0,      // match the len bytes of data.str
    M_CLASS = 1,    // match one byte that is in the bitmap data.bitmap
    M_ANY = 2,      // match any one byte
    M_START = 3,    // the position must be the start of the subject
    M_END = 4,      // the position must be the end of the subject
    M_U = 5,        // ".*": the next operand may be found anywhere further on
    M_1J = 6,       // jump by data.jump
    M_2JA = 7,      // continue with the next STATE; on failure resume at the jump target
    M_2JB = 8,      // continue at the jump target; on failure resume with the next STATE
    M_SAVE_POS = 9, // remember the position for the loop that follows
    M_2JC = 10,     // end of a loop body: leave the loop or jump back to its M_SAVE_POS
    M_ACCEPT = 11,  // the machine has matched
};

// Added to M_STR, M_CLASS, M_ANY or M_START when a "$" was folded into it: the
// operand must end at the end of the subject.
constexpr std::int32_t AT_END_FLAG = 24;
// Added to the type while dispatching with the floating flag on.
constexpr std::int32_t FLOAT_FLAG = 12;

// One instruction. Jump distances count STATEs from the jumping STATE, so a
// block can be copied anywhere without fix-ups.
struct STATE {
    std::int32_t type; // MachineOp, plus AT_END_FLAG
    std::int32_t len;  // M_STR: number of bytes
    union {
        char *str;                   // M_STR: own NUL-terminated copy of the bytes
        const unsigned char *bitmap; // M_CLASS: 32 shared bytes, bit c & 7 of byte c >> 3
        std::int32_t jump;           // M_1J, M_2JA, M_2JB, M_2JC: signed distance
    } data;
};
static_assert(sizeof(STATE) == 16, "machines are scanned often: keep a STATE at two words");

// Compiles text[0, length) (text[length] must be a NUL). Returns the machine,
// or nullptr with re_error_number set (1-7) when the expression is in error;
// nothing of an aborted compile stays allocated. Not re-entrant.
STATE *REcompile(const char *text, std::size_t length);

// The number of the last compile error, 1-7, and its message.
extern int re_error_number;
const char *REerror();

// 1 when the machine matches somewhere in subject[0, length), else 0.
int REtest(const char *subject, std::size_t length, const STATE *machine);

// The leftmost match and, among those that start there, the longest the
// search meets: returns its start (nullptr for none) and sets *match_length
// (0 first). With not_at_line_start set, "^" never matches.
const char *REmatch(const char *subject, std::size_t length, const STATE *machine,
                    std::size_t *match_length, int not_at_line_start);

// A match found by REseparators: its offset in the subject and its length.
struct ReSpan {
    std::size_t start;
    std::size_t length;
};

// The separators of a split, many per call: the first non-empty match in subject[from,
// length), then the first from where it ended, and so on, each the match REmatch gives
// for the rest of the subject (an empty one is passed over by searching again from the
// byte after it; "^" can match only in the first search, at from, and only when
// not_at_line_start is 0). Stores up to `room` of them in spans and returns how many:
// fewer than room when there are no more.
std::size_t REseparators(const char *subject, std::size_t length, std::size_t from,
                         const STATE *machine, int not_at_line_start, ReSpan *spans,
                         std::size_t room);

// When the machine is exactly one plain string (no anchors), returns its
// bytes and sets *length; otherwise nullptr. A null machine gives nullptr, and
// in character mode so does a string that holds a marker (regex/subject.h).
const char *re_plain_string(const STATE *machine, std::size_t *length);

// Finds the first occurrence of needle[0, needle_length) in hay[0,
// hay_length), or nullptr. needle_length >= 1. The byte scan behind the plain
// strings and floating M_STR searches, for anyone with a fixed string.
const char *find_bytes(const char *hay, std::size_t hay_length, const char *needle,
                       std::size_t needle_length);

// The listing of a machine: one line per STATE up to its M_ACCEPT.
void print_machine(const STATE *machine, std::FILE *stream);
// The operation's name ("M_STR" ...), AT_END_FLAG ignored.
const char *machine_op_name(const STATE *state);

// The engine's own fatal path: flushes standard output, writes
// "REcompile() - panic:  " and the formatted message to standard error, and
// ends the process with status 100.
[[noreturn]] void RE_panic(const char *format, ...) __attribute__((format(printf, 1, 2)));
