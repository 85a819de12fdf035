// split(s, A [, sep]): the string split by the separator in split form (or by
// the CSV rules under CSV input) into the split buffer, whose pieces then
// become the elements of A.
#include "records/split.h"
#include "builtins/handlers.h"
#include "core/cell.h"
#include "core/diagnostics.h"
#include "records/array.h"
#include "records/field.h"
#include "regex/cache.h"

namespace {

// split(s, A, sep) with the separator on top; in paragraph mode a newline separates too.
Cell *split_to_array_by(Cell *sp, bool paragraph) {
    Cell *text = sp - 2;
    Cell *array = sp - 1;
    Cell *separator = sp;
    if (separator->type != C_SPACE && separator->type != C_SNULL && separator->type != C_RE)
        to_split_form(separator);
    if (text->type == C_NOINIT || text->type == C_DOUBLE)
        to_text(text);
    const SharedString *s = cell_string(text);
    std::size_t count = 0;
    if (s->len != 0) {
        switch (separator->type) {
        case C_SNULL:
        case C_SPACE:
        case C_RE: {
            // An expression whose source text is empty splits like "".
            Cell null_separator = {C_SNULL, 0, nullptr, 0.0};
            if (separator->type == C_RE &&
                static_cast<const ReCacheEntry *>(separator->ptr)->is_empty)
                separator = &null_separator;
            count = split_to_pieces(s->str(), s->len, separator, paragraph);
            break;
        }
        default:
            internal_error("bad splitting cell in bi_split");
        }
    }
    cell_release(text);
    text->type = C_DOUBLE;
    text->dval = static_cast<double>(count);
    array_fill_from_split(static_cast<AssocArray *>(array->ptr), count);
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
    std::size_t count = csv_split(s->str(), s->len);
    cell_release(text);
    text->type = C_DOUBLE;
    text->dval = static_cast<double>(count);
    array_fill_from_split(static_cast<AssocArray *>(array->ptr), count);
    return text;
}
