// split(s, A [, sep]): the string split by the separator in split form (or by
// the CSV rules under CSV input) straight into the elements of A.
#include "records/split.h"
#include "builtins/handlers.h"
#include "core/cell.h"
#include "core/diagnostics.h"
#include "core/globals.h"
#include "records/array.h"
#include "records/field.h"

namespace {

// split(s, A, sep) with the separator on top; in paragraph mode a newline separates too.
Cell *split_to_array_by(Cell *sp, bool paragraph) {
    Cell *text = sp - 2;
    Cell *array = sp - 1;
    Cell *separator = sp;
    if (separator->type != C_SPACE && separator->type != C_SNULL && separator->type != C_RE) {
        to_split_form(separator);
        if (separator->type != C_SPACE && separator->type != C_SNULL && separator->type != C_RE)
            internal_error("bad splitting cell in bi_split");
    }
    if (text->type == C_NOINIT || text->type == C_DOUBLE)
        to_text(text);
    const SharedString *s = cell_string(text);
    if (character_mode) [[unlikely]]
        split_text_valid = string_known_utf8(s);
    std::size_t count =
        array_split(static_cast<AssocArray *>(array->ptr), s->str(), s->len, separator, paragraph);
    split_text_valid = false;
    cell_release(text);
    text->type = C_DOUBLE;
    text->dval = static_cast<double>(count);
    return text;
}

} // namespace

Cell *bi_split(Cell *sp) {
    return split_to_array_by(sp, false);
}

Cell *bi_split_fs(Cell *sp) {
    return split_to_array_by(sp, rs_shadow.kind == RS_PARAGRAPH);
}

Cell *bi_csv_split(Cell *sp) {
    Cell *text = sp - 2;
    Cell *array = sp - 1;
    cell_release(sp); // the separator FS, which CSV input does not use
    if (text->type == C_NOINIT || text->type == C_DOUBLE)
        to_text(text);
    const SharedString *s = cell_string(text);
    std::size_t count =
        array_split(static_cast<AssocArray *>(array->ptr), s->str(), s->len, nullptr, false);
    cell_release(text);
    text->type = C_DOUBLE;
    text->dval = static_cast<double>(count);
    return text;
}
