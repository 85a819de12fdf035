// The main input and the walk over ARGV. The walk reads ARGC and ARGV afresh at every
// step, so entries a program adds before the walk reaches them are honoured, and each
// var=value operand is carried out exactly when the walk reaches it.
#include "io/main_input.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "core/cell.h"
#include "core/diagnostics.h"
#include "core/escapes.h"
#include "core/exit.h"
#include "core/input_position.h"
#include "core/symbol.h"
#include "io/files.h"
#include "io/input.h"
#include "records/array.h"
#include "records/field.h"
#include "records/special.h"

InputBuffer *main_input = nullptr;
std::uint32_t record_count = 0;
std::uint32_t file_record_count = 0;

namespace {

// Index of the next ARGV entry to examine; only ever grows.
double argv_index = 1;

double argc_value() {
    Cell c;
    cellcpy(&c, &ARGC);
    to_number(&c);
    return c.dval;
}

void set_string(Cell *c, SharedString *s) {
    cell_release(c);
    c->type = C_STRING;
    c->ptr = s;
}

void set_number(Cell *c, double d) {
    cell_release(c);
    c->type = C_DOUBLE;
    c->dval = d;
}

void main_from_stdin() {
    set_string(&FILENAME, string_from_bytes("-", 1));
    set_number(&FNR, 0);
    file_record_count = 0;
    main_input = input_from_fd(0, true);
}

bool is_name_start(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

bool is_name_char(unsigned char c) {
    return is_name_start(c) || (c >= '0' && c <= '9');
}

} // namespace

void open_main_input() {
    set_input_position_source(&FILENAME, &file_record_count, &record_count);
    if (argc_value() == 1)
        main_from_stdin();
    else
        next_main_input(true);
}

InputBuffer *next_main_input(bool first) {
    if (main_input != nullptr) {
        if (main_input != &exhausted_input)
            input_close(main_input);
        main_input = nullptr;
    }
    while (argv_index < argc_value()) {
        Cell key = {C_DOUBLE, 0, nullptr, argv_index};
        argv_index += 1;
        Cell *element = array_lookup(ARGV, &key, false);
        if (element == nullptr)
            continue;
        Cell name;
        cellcpy(&name, element);
        if (!is_string_kind(name.type))
            to_text(&name);
        SharedString *s = cell_string(&name);
        if (s->len == 0 || command_line_assign(s->str())) {
            cell_release(&name);
            continue;
        }
        main_input = input_open(s->str(), true);
        // Out of descriptors: output files are parked to make room.
        while (main_input == nullptr && (errno == EMFILE || errno == ENFILE) &&
               park_least_recent_output())
            main_input = input_open(s->str(), true);
        if (main_input == nullptr) {
            report_error(errno, "cannot open \"%s\"", s->str());
            exit_process(2);
        }
        set_string(&FILENAME, s); // the copy's reference passes to FILENAME
        set_number(&FNR, 0);
        file_record_count = 0;
        return main_input;
    }
    if (first)
        main_from_stdin();
    else
        main_input = &exhausted_input;
    return main_input;
}

bool command_line_assign(const char *text) {
    const unsigned char *t = reinterpret_cast<const unsigned char *>(text);
    if (!is_name_start(t[0]))
        return false;
    std::size_t n = 1;
    while (is_name_char(t[n]))
        ++n;
    if (t[n] != '=')
        return false;

    std::string name(text, n);
    Symbol *sym = symbol_find(name.c_str());
    Cell field_value;
    Cell *target;
    switch (sym->kind) {
    case SYM_UNTYPED:
        sym->kind = SYM_VARIABLE;
        sym->cell = static_cast<Cell *>(pool_alloc(sizeof(Cell)));
        target = sym->cell;
        break;
    case SYM_VARIABLE:
    case SYM_NR:
        target = sym->cell;
        cell_release(target);
        break;
    case SYM_FIELD:
        target = &field_value;
        break;
    default:
        report_runtime_error("cannot command line assign to %s\n\ttype clash or keyword",
                             name.c_str());
    }

    // The value, with the escapes of string constants processed; it may hold NUL bytes.
    const char *value = text + n + 1;
    std::string bytes(value);
    std::size_t length = bytes.size();
    process_escapes(bytes.data(), &length);
    target->type = C_STRING;
    target->ptr = string_from_bytes(bytes.data(), length);
    classify_numeric_string(target);

    if (target == &field_value) {
        field_assign(sym->cell, &field_value);
        cell_release(&field_value);
    }
    return true;
}

namespace {
// A main stream at its end moves on to the next ARGV file.
const bool successor_installed = (main_input_successor = next_main_input, true);
} // namespace
