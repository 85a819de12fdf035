// The output builtins: the print and printf statements, sprintf, close and
// fflush. They take their operands off the evaluation stack and hand the work
// to the format engines and the file table of the io layer.
#include <cerrno>
#include <cstdio>

#include "builtins/handlers.h"
#include "core/cell.h"
#include "core/globals.h"
#include "io/files.h"
#include "io/print.h"
#include "records/field.h"
#include "records/special.h"

namespace {

// Where print and printf write: the redirection's stream or standard output.
// `sp` is the top (the count, or the kind above the name above the count);
// returns the count cell.
Cell *output_target(Cell *sp, FILE **stream) {
    int kind = sp->type;
    if (kind >= 0) {
        if (!standard_output) {
            errno = EBADF;
            write_failure();
        }
        *stream = standard_output;
        return sp;
    }
    Cell *name = sp - 1;
    if (!is_string_kind(name->type))
        to_text(name);
    *stream = static_cast<FILE *>(file_find(cell_string(name), kind));
    cell_release(name);
    return sp - 2;
}

} // namespace

Cell *bi_print(Cell *sp) {
    FILE *stream;
    Cell *count_cell = output_target(sp, &stream);
    int count = count_cell->type;
    Cell *args = count_cell - count;
    if (count == 0) {
        need_field0();
        print_line(&field_bank0[0], &ORS, stream);
        check_stream(stream);
        return args - 1;
    }
    if (csv_output) {
        // CSV output: each item quoted as it needs, joined by commas, OFS unused.
        for (int i = 0; i < count; ++i) {
            if (i)
                putc_unlocked(',', stream);
            print_csv_cell(&args[i], stream);
            cell_release(&args[i]);
        }
    } else {
        print_items(args, count, &OFS, &ORS, stream);
        for (int i = 0; i < count; ++i)
            cell_release(&args[i]);
        check_stream(stream);
        return args - 1;
    }
    print_cell(&ORS, stream);
    check_stream(stream);
    return args - 1;
}

Cell *bi_printf(Cell *sp) {
    FILE *stream;
    Cell *count_cell = output_target(sp, &stream);
    int count = count_cell->type;
    Cell *args = count_cell - count;
    if (!is_string_kind(args->type))
        to_text(args);
    format_to_stream(stream, cell_string(args), count - 1, args + 1);
    for (int i = 0; i < count; ++i)
        cell_release(&args[i]);
    return args - 1;
}

Cell *bi_sprintf(Cell *sp) {
    int count = sp->type;
    Cell *args = sp - count;
    if (args->type != C_STRING)
        to_text(args);
    SharedString *result = format_to_buffer(cell_string(args), count - 1, args + 1);
    for (int i = 0; i < count; ++i)
        cell_release(&args[i]);
    args->type = C_STRING;
    args->ptr = result;
    return args;
}

Cell *bi_close(Cell *sp) {
    if (!is_string_kind(sp->type))
        to_text(sp);
    int result = file_close(cell_string(sp));
    cell_release(sp);
    sp->type = C_DOUBLE;
    sp->dval = result;
    return sp;
}

Cell *bi_fflush(Cell *sp) {
    // The count cell is on top: fflush() flushes standard output only and
    // gives 0 whatever happens; fflush(name) flushes that name's outputs.
    int count = sp->type;
    if (count == 0) {
        flush_standard_output();
        sp->type = C_DOUBLE;
        sp->dval = 0;
        return sp;
    }
    Cell *name = sp - 1;
    if (!is_string_kind(name->type))
        to_text(name);
    int result = file_flush(cell_string(name));
    cell_release(name);
    name->type = C_DOUBLE;
    name->dval = result;
    return name;
}
