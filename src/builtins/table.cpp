/*
 * Lists the builtin functions by name and enters them in the symbol table, and holds the
 * replaceable function that turns an address cell into its target cell.
 */
#include "builtins/handlers.h"
#include "core/symbol.h"

// The two numbers are the fewest and most arguments, so strftime takes 0 to 3. The null name must
// stay last because it ends the loop below; the size 27 counts it.
const BuiltinEntry builtin_table[27] = {
    {"index", bi_index, 2, 2},     {"substr", bi_substr, 2, 3},     {"sprintf", bi_sprintf, 1, 255},
    {"sin", bi_sin, 1, 1},         {"cos", bi_cos, 1, 1},           {"atan2", bi_atan2, 2, 2},
    {"exp", bi_exp, 1, 1},         {"log", bi_log, 1, 1},           {"int", bi_int, 1, 1},
    {"sqrt", bi_sqrt, 1, 1},       {"rand", bi_rand, 0, 0},         {"srand", bi_srand, 0, 1},
    {"close", bi_close, 1, 1},     {"system", bi_system, 1, 1},     {"toupper", bi_toupper, 1, 1},
    {"tolower", bi_tolower, 1, 1}, {"fflush", bi_fflush, 0, 1},     {"systime", bi_systime, 0, 0},
    {"mktime", bi_mktime, 1, 1},   {"strftime", bi_strftime, 0, 3}, {"and", bi_and, 2, 255},
    {"or", bi_or, 2, 255},         {"xor", bi_xor, 2, 255},         {"lshift", bi_lshift, 2, 2},
    {"rshift", bi_rshift, 2, 2},   {"compl", bi_compl, 1, 1},       {nullptr, nullptr, 0, 0},
};

void symbol_enter_builtins() {
    for (const BuiltinEntry *b = builtin_table; b->name; ++b) {
        Symbol *s = symbol_insert(b->name);
        s->kind = SYM_BUILTIN;
        // The symbol points into the table itself, whose static storage lasts for the whole run.
        s->builtin = b;
    }
}

namespace {
Cell *plain_target(Cell *address) {
    return static_cast<Cell *>(address->ptr);
}
} // namespace

// Not const, so another function can be installed; until then the cell's own pointer is the
// target.
Cell *(*argument_target)(Cell *address) = plain_target;
