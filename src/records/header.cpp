// The header names of --header: the first record of each main input file fills
// FIELDS[1..n] with the column names and COL[name] with their numbers. The two arrays
// exist only under --header.
#include "records/header.h"

#include "core/cell.h"
#include "core/globals.h"
#include "core/symbol.h"
#include "records/array.h"
#include "records/field.h"

namespace {

AssocArray *header_fields = nullptr;  // FIELDS
AssocArray *header_columns = nullptr; // COL

AssocArray *new_array_symbol(const char *name) {
    Symbol *symbol = symbol_insert(name);
    symbol->kind = SYM_ARRAY;
    symbol->array = array_new();
    return symbol->array;
}

} // namespace

void header_arrays_init() {
    header_fields = new_array_symbol("FIELDS");
    header_columns = new_array_symbol("COL");
}

void header_store(const char *record, std::size_t length) {
    // Split as the fields of a record would be.
    std::size_t count =
        array_split(header_fields, record, length, csv_input ? nullptr : &fs_shadow, false);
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
