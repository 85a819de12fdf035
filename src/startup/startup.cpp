// The start-up sequence and the special variables it binds.
#include "startup/startup.h"

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "builtins/handlers.h"
#include "builtins/random.h"
#include "core/diagnostics.h"
#include "core/exit.h"
#include "core/globals.h"
#include "core/symbol.h"
#include "engine/execute.h"
#include "frontend/code.h"
#include "frontend/keywords.h"
#include "io/files.h"
#include "records/array.h"
#include "records/field.h"
#include "startup/options.h"

Cell NR;
Cell FNR;
Cell ARGC;
Cell FILENAME;
Cell OFS;
Cell ORS;
Cell RLENGTH;
Cell RSTART;
Cell SUBSEP;
Cell BINMODE;
AssocArray *ARGV = nullptr;

namespace {

void set_program_name(const char *argv0) {
    const char *slash = std::strrchr(argv0, '/');
    program_name = slash ? slash + 1 : argv0;
}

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

// "KESHBINMODE" sets the initial BINMODE; the options may change it again.
void binary_mode_from_environment() {
    const char *setting = std::getenv("KESHBINMODE");
    if (setting)
        set_binary_mode(static_cast<int>(option_number(setting)));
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

void initialise(int argc, char **argv) {
    // Every exit from here on finishes the command pipes and checks the last
    // flush of the output streams, the usage and version texts included.
    exit_set_hooks(close_command_pipes, flush_output_at_exit);
    set_program_name(argc > 0 ? argv[0] : "kesh");
    bind_special_variables();
    symbol_enter_builtins();
    seed_random_from_clock();
    symbol_enter_keywords();
    field_init();
    binary_mode_from_environment();
    process_command_line(argc, argv);
    init_main_code();
    file_table_init();
    standard_output_init();
    execute_init();
}

void set_binary_mode(int flags) {
    bool text = !(flags & BINMODE_KEEP_NEWLINE);
    Cell rs;
    if (text && (flags & BINMODE_INPUT))
        set_text(&rs, "\r\n", 2);
    else
        set_text(&rs, "\n", 1);
    field_assign(&RS, &rs);
    cell_release(&rs);
    if (text && (flags & BINMODE_OUTPUT))
        assign_text(&ORS, "\r\n", 2);
    else
        assign_text(&ORS, "\n", 1);
    cell_release(&BINMODE);
    set_number(&BINMODE, flags);
    binary_mode_flags = flags;
}

void load_environ(AssocArray *array) {
    for (char **entry = environ; *entry; entry++) {
        const char *equals = std::strchr(*entry, '=');
        if (!equals)
            continue;
        Cell key;
        set_text(&key, *entry, static_cast<std::size_t>(equals - *entry));
        Cell *element = array_lookup(array, &key, true);
        cell_release(&key);
        cell_release(element);
        element->type = C_MBSTRN;
        element->ptr = string_from_text(equals + 1);
    }
}

void adopt_numeric_locale() {
    decimal_point_char = 0;
    if (std::setlocale(LC_NUMERIC, "")) {
        const char *point = std::localeconv()->decimal_point;
        if (point && point[0] && !point[1])
            decimal_point_char = point[0];
        else
            std::setlocale(LC_NUMERIC, "C");
    }
    if (decimal_point_char == '.')
        decimal_point_char = 0;
}
