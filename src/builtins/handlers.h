// The builtin handlers. Every handler follows one calling protocol: it receives
// the evaluation-stack top and returns the new top. The arguments lie on the
// stack in order, first argument lowest; for a builtin whose minimum and
// maximum argument counts differ, one more cell above them holds the actual
// count in its type field. The result replaces the first argument's cell,
// which becomes the new top; every other argument cell is released.
#pragma once

#include <cstdint>

#include "core/cell.h"
#include "program/instructions.h" // BuiltinHandler, the operand of _BUILTIN

// A row of the builtin table: the name, the handler and the argument counts
// the parser checks a call against.
struct BuiltinEntry {
    const char *name;
    BuiltinHandler handler;
    std::uint8_t min_args;
    std::uint8_t max_args;
};

// The 20 builtin functions with their argument counts, ended by an empty row.
extern const BuiltinEntry builtin_table[27];

// Start-up: every builtin_table row becomes a SYM_BUILTIN entry, in table order.
void symbol_enter_builtins();

// The cell that an address argument names. The interpreter installs its
// address_target here (engine/execute.h), which looks an array element up
// again when the array gave up cells after the address was taken; until then
// the address cell's pointer is taken as it is.
extern Cell *(*argument_target)(Cell *address);

// Rows of the builtin table, in its order.
Cell *bi_index(Cell *sp);    // index(s, t)
Cell *bi_substr(Cell *sp);   // substr(s, m [, n])
Cell *bi_sprintf(Cell *sp);  // sprintf(format, ...)
Cell *bi_sin(Cell *sp);      // sin(x)
Cell *bi_cos(Cell *sp);      // cos(x)
Cell *bi_atan2(Cell *sp);    // atan2(y, x)
Cell *bi_exp(Cell *sp);      // exp(x)
Cell *bi_log(Cell *sp);      // log(x)
Cell *bi_int(Cell *sp);      // int(x)
Cell *bi_sqrt(Cell *sp);     // sqrt(x)
Cell *bi_rand(Cell *sp);     // rand(): pushes its result
Cell *bi_srand(Cell *sp);    // srand([x])
Cell *bi_close(Cell *sp);    // close(name)
Cell *bi_system(Cell *sp);   // system(command)
Cell *bi_toupper(Cell *sp);  // toupper(s)
Cell *bi_tolower(Cell *sp);  // tolower(s)
Cell *bi_fflush(Cell *sp);   // fflush([name])
Cell *bi_systime(Cell *sp);  // systime(): pushes its result
Cell *bi_mktime(Cell *sp);   // mktime(spec)
Cell *bi_strftime(Cell *sp); // strftime([format [, time [, utc]]])
Cell *bi_and(Cell *sp);      // and(a, b, ...)
Cell *bi_or(Cell *sp);       // or(a, b, ...)
Cell *bi_xor(Cell *sp);      // xor(a, b, ...)
Cell *bi_lshift(Cell *sp);   // lshift(a, n)
Cell *bi_rshift(Cell *sp);   // rshift(a, n)
Cell *bi_compl(Cell *sp);    // compl(a)

// Keywords with grammar of their own, compiled into calls of these handlers.
Cell *bi_split(Cell *sp);     // split(s, A, sep)
Cell *bi_split_fs(Cell *sp);  // split(s, A): by FS, and by newlines too in paragraph mode
Cell *bi_csv_split(Cell *sp); // split(s, A) under CSV input
Cell *bi_length(Cell *sp);    // length(value)
Cell *bi_alength(Cell *sp);   // length(array)
Cell *bi_match(Cell *sp);     // match(s, r)
Cell *bi_getline(Cell *sp);   // the three forms of getline; the kind is on top
Cell *bi_sub(Cell *sp);       // sub(r, s, target reference)
Cell *bi_gsub(Cell *sp);      // gsub(r, s, target reference)

// The print and printf statements (the _PRINT instruction): the top cell's
// type field holds the argument count, or a negative redirection kind with
// the target name below it and the count below that.
Cell *bi_print(Cell *sp);
Cell *bi_printf(Cell *sp);
