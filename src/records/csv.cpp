// CSV record ends, quoting and header names.
#include "records/csv.h"

#include <cstring>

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

std::uint64_t count_newlines(const char *p, std::size_t n) {
    std::uint64_t count = 0;
    const char *end = p + n;
    while ((p = static_cast<const char *>(
                std::memchr(p, '\n', static_cast<std::size_t>(end - p)))) != nullptr) {
        ++count;
        ++p;
    }
    return count;
}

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

bool csv_find_record_end(const char *record, std::size_t length, bool at_eof, CsvScan *scan,
                         std::size_t *end) {
    std::size_t i = scan->offset;
    for (;;) {
        if (scan->in_quotes) {
            // The closing quote: the next quote not followed by another.
            const char *q = static_cast<const char *>(std::memchr(record + i, '"', length - i));
            std::size_t stop = q ? static_cast<std::size_t>(q - record) : length;
            scan->newlines += count_newlines(record + i, stop - i);
            if (q == nullptr) {
                scan->offset = length;
                return false;
            }
            if (stop + 1 == length && !at_eof) {
                scan->offset = stop; // the byte after it decides
                return false;
            }
            if (stop + 1 < length && record[stop + 1] == '"') {
                i = stop + 2;
                continue;
            }
            scan->in_quotes = false;
            i = stop + 1;
            continue;
        }
        // Outside quotes the first newline ends the record, unless a quote that starts
        // a field comes before it. A quote elsewhere is data.
        const char *nl = static_cast<const char *>(std::memchr(record + i, '\n', length - i));
        std::size_t limit = nl ? static_cast<std::size_t>(nl - record) : length;
        std::size_t j = i;
        bool opened = false;
        while (j < limit) {
            const char *q = static_cast<const char *>(std::memchr(record + j, '"', limit - j));
            if (q == nullptr)
                break;
            std::size_t k = static_cast<std::size_t>(q - record);
            if (k == 0 || record[k - 1] == ',') {
                scan->in_quotes = true;
                scan->open_newlines = scan->newlines;
                i = k + 1;
                opened = true;
                break;
            }
            j = k + 1;
        }
        if (opened)
            continue;
        scan->offset = limit;
        if (nl == nullptr)
            return false;
        *end = limit;
        return true;
    }
}

bool csv_needs_quotes(const char *bytes, std::size_t length) {
    if (length == 0)
        return false;
    auto blank = [](char c) { return c == ' ' || c == '\t'; };
    if (blank(bytes[0]) || blank(bytes[length - 1]))
        return true;
    for (std::size_t i = 0; i < length; ++i) {
        char c = bytes[i];
        if (c == ',' || c == '"' || c == '\n' || c == '\r')
            return true;
    }
    return false;
}

std::size_t csv_quote_into(char *out, const char *bytes, std::size_t length) {
    if (!csv_needs_quotes(bytes, length)) {
        std::memcpy(out, bytes, length);
        return length;
    }
    std::size_t n = 0;
    out[n++] = '"';
    for (std::size_t i = 0; i < length; ++i) {
        if (bytes[i] == '"')
            out[n++] = '"';
        out[n++] = bytes[i];
    }
    out[n++] = '"';
    return n;
}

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
