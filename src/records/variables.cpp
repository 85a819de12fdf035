// The binding of the special variables in the symbol table, the binary-mode
// switch behind BINMODE and the copy of the environment behind ENVIRON.
#include "records/variables.h"

#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "core/globals.h"
#include "core/symbol.h"
#include "records/array.h"
#include "records/field.h"
#include "records/special.h"

namespace {

// Ties special variable names to their cells in the symbol table, gives those cells starting
// values, applies the BINMODE flags and turns the process environment into array elements.
// set_number and set_text overwrite a cell without releasing what it held, so they fit only a
// fresh or just released cell, while assign_text releases first. bind_special_variables uses the
// plain setters and so expects cells that own nothing yet.
void set_number(Cell *c, double d) {
    c->type = C_DOUBLE;
    c->dval = d;
}

void set_text(Cell *c, const char *text, std::size_t length) {
    c->type = C_STRING;
    c->ptr = string_from_bytes(text, length);
}

// Replaces the value of a plain special variable by a string.
void assign_text(Cell *c, const char *text, std::size_t length) {
    cell_release(c);
    set_text(c, text, length);
}

void bind(const char *name, SymbolKind kind, Cell *cell) {
    Symbol *symbol = symbol_insert(name);
    symbol->kind = kind;
    symbol->cell = cell;
}

} // namespace

void bind_special_variables() {
    bind("NR", SYM_NR, &NR);
    bind("FNR", SYM_NR, &FNR);
    bind("ARGC", SYM_VARIABLE, &ARGC);
    bind("FILENAME", SYM_VARIABLE, &FILENAME);
    bind("OFS", SYM_VARIABLE, &OFS);
    bind("ORS", SYM_VARIABLE, &ORS);
    bind("RLENGTH", SYM_VARIABLE, &RLENGTH);
    bind("RSTART", SYM_VARIABLE, &RSTART);
    bind("SUBSEP", SYM_VARIABLE, &SUBSEP);
    bind("BINMODE", SYM_VARIABLE, &BINMODE);
    Symbol *environ_symbol = symbol_insert("ENVIRON");
    environ_symbol->kind = SYM_ENVIRON;
    environ_symbol->pointer = nullptr;

    set_text(&FILENAME, "", 0);
    set_text(&OFS, " ", 1);
    set_text(&ORS, "\n", 1);
    set_text(&SUBSEP, "\034", 1);
    set_number(&NR, 0);
    set_number(&FNR, 0);
    set_number(&BINMODE, 0);
    RLENGTH.type = C_NOINIT;
    RSTART.type = C_NOINIT;
    ARGC.type = C_NOINIT;
}

void set_binary_mode(int flags) {
    // When BINMODE_KEEP_NEWLINE is set, both separators become "\n" whatever the input and output
    // bits say.
    bool text = !(flags & BINMODE_KEEP_NEWLINE);
    Cell rs;
    if (text && (flags & BINMODE_INPUT))
        set_text(&rs, "\r\n", 2);
    else
        set_text(&rs, "\n", 1);
    field_assign(&RS, &rs);
    // The local cell owns the string set_text made, so its reference is dropped here.
    cell_release(&rs);
    if (text && (flags & BINMODE_OUTPUT))
        assign_text(&ORS, "\r\n", 2);
    else
        assign_text(&ORS, "\n", 1);
    // The old value may be a string, so it is released before the number overwrites it.
    cell_release(&BINMODE);
    set_number(&BINMODE, flags);
    binary_mode_flags = flags;
}

void load_environ(AssocArray *array) {
    for (char **entry = environ; *entry; entry++) {
        // "A=b=c" gives the key "A" and the value "b=c".
        const char *equals = std::strchr(*entry, '=');
        if (!equals)
            continue;
        Cell key;
        set_text(&key, *entry, static_cast<std::size_t>(equals - *entry));
        Cell *element = array_lookup(array, &key, true);
        cell_release(&key);
        // The element's old value is released before being overwritten, so when a name occurs
        // twice the later entry wins.
        cell_release(element);
        element->type = C_MBSTRN;
        element->ptr = string_from_text(equals + 1);
    }
}
