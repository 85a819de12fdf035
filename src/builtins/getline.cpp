// getline in its three forms: from the main input (plain), from a file and
// from a command. The record goes to the target the front end passed by
// reference ($0 when no variable is named); the result is 1 for a record, 0 at
// the end of the input and -1 when the file or command could not be opened.
#include "builtins/handlers.h"
#include "core/diagnostics.h"
#include "io/files.h"
#include "io/input.h"
#include "io/main_input.h"
#include "records/field.h"
#include "records/special.h"

namespace {

// An empty record is the string "", any other a maybe-string, so that a
// record that looks like a number compares as one.
void store_record(Cell *target, const char *record, std::size_t length) {
    Cell value = length == 0 ? Cell{C_STRING, 0, string_ref(empty_string), 0}
                             : Cell{C_MBSTRN, 0, string_from_bytes(record, length), 0};
    assign_maybe_field(target, &value);
    cell_release(&value);
}

void advance_counter(Cell *c) {
    to_number(c);
    c->dval += 1;
}

// getline and getline var: NR and FNR count the record.
double read_main(Cell *target) {
    if (!main_input)
        open_main_input();
    std::size_t length = 0;
    const char *record = input_read_record(main_input, &length);
    if (!record)
        return 0;
    advance_counter(&NR);
    advance_counter(&FNR);
    ++record_count;
    ++file_record_count;
    store_record(target, record, length);
    return 1;
}

// getline < file and command | getline: a stream at its end is released but
// stays in the file table, so it keeps giving 0 until it is closed.
double read_stream(Cell *name, int kind, Cell *target) {
    if (!is_string_kind(name->type))
        to_text(name);
    SharedString *text = cell_string(name);
    InputBuffer *stream = static_cast<InputBuffer *>(file_find(text, kind));
    string_release(text);
    if (!stream)
        return -1;
    std::size_t length = 0;
    const char *record = input_read_record(stream, &length);
    if (!record) {
        input_release(stream);
        return 0;
    }
    store_record(target, record, length);
    return 1;
}

} // namespace

Cell *bi_getline(Cell *sp) {
    Cell *result;
    double value;
    switch (sp->type) {
    case 0: // target reference; kind
        result = sp - 1;
        value = read_main(static_cast<Cell *>(result->ptr));
        break;
    case IN_FILE: // target reference; file name; kind
        result = sp - 2;
        // The file name was computed after the target's address was taken.
        value = read_stream(sp - 1, IN_FILE, argument_target(result));
        break;
    case IN_COMMAND: // command; target reference; kind
        result = sp - 2;
        value = read_stream(result, IN_COMMAND, static_cast<Cell *>(sp[-1].ptr));
        break;
    default:
        internal_error("type in bi_getline");
    }
    result->type = C_DOUBLE;
    result->dval = value;
    return result;
}
