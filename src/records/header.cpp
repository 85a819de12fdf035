// The header names of --header: the first record of each main input file fills
// FIELDS[1..n] with the column names and COL[name] with their numbers. The two arrays
// exist only under --header.
#include "records/header.h"

#include "core/cell.h"
#include "core/globals.h"
#include "core/symbol.h"
#include "records/array.h"
#include "records/field.h"
#include "records/split.h"
#include "regex/cache.h"

namespace {

AssocArray *header_fields = nullptr;  // FIELDS
AssocArray *header_columns = nullptr; // COL

AssocArray *new_array_symbol(const char *name) {
    Symbol *symbol = symbol_insert(name);
    symbol->kind = SYM_ARRAY;
    symbol->array = array_new();
    return symbol->array;
}

// The header split into the split buffer, as the fields of a record would be.
std::size_t split_header(const char *record, std::size_t length) {
    if (csv_input)
        return csv_split(record, length);
    if (length == 0)
        return 0;
    switch (fs_shadow.type) {
    case C_SPACE:
        return space_split(record, length);
    case C_SNULL:
        return null_split(record, length);
    default: {
        const ReCacheEntry *e = static_cast<const ReCacheEntry *>(fs_shadow.ptr);
        return e->is_empty ? null_split(record, length) : re_split(record, length, e);
    }
    }
}

} // namespace

void header_arrays_init() {
    header_fields = new_array_symbol("FIELDS");
    header_columns = new_array_symbol("COL");
}

void header_store(const char *record, std::size_t length) {
    std::size_t count = split_header(record, length);
    array_fill_from_split(header_fields, count);
    array_empty(header_columns);
    Cell key;
    for (std::size_t i = 1; i <= count; ++i) {
        key.type = C_DOUBLE;
        key.dval = static_cast<double>(i);
        Cell name;
        cellcpy(&name, array_lookup(header_fields, &key, false));
        Cell *column = array_lookup(header_columns, &name, true);
        if (column->type == C_NOINIT) {
            column->type = C_DOUBLE;
            column->dval = static_cast<double>(i);
        }
        cell_release(&name);
    }
}
