// CSV record ends, quoting and header names.
#include "records/csv.h"

#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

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

// Bit j of *quotes (*newlines) is set when byte j of the (at most 64) bytes at p is a
// quote (a newline); `available` bytes may be read, and bits past them stay clear.
void block_masks(const char *p, std::size_t available, std::uint64_t *quotes,
                 std::uint64_t *newlines) {
    alignas(16) char tail[64];
    if (available < 64) {
        std::memset(tail, 0, sizeof tail);
        std::memcpy(tail, p, available);
        p = tail;
    }
    std::uint64_t q = 0, l = 0;
#ifdef __SSE2__
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i newline = _mm_set1_epi8('\n');
    for (int j = 0; j < 64; j += 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + j));
        q |= static_cast<std::uint64_t>(
                 static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, quote))))
             << j;
        l |= static_cast<std::uint64_t>(
                 static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, newline))))
             << j;
    }
#else
    for (int j = 0; j < 64; ++j) {
        q |= static_cast<std::uint64_t>(p[j] == '"') << j;
        l |= static_cast<std::uint64_t>(p[j] == '\n') << j;
    }
#endif
    *quotes = q;
    *newlines = l;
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
    // The record is scanned 64 bytes at a time for quotes and newlines; only those bytes
    // are looked at one by one. Outside quotes a newline ends the record and a quote
    // opens a quoted field when it starts a field (after a comma or at the record's
    // start; elsewhere it is data). Inside quotes a quote closes the field unless
    // another follows, and newlines are data.
    std::size_t skip_to = 0; // a doubled quote's second half is not an event
    for (std::size_t i = scan->offset; i < length; i += 64) {
        std::uint64_t quotes, newlines;
        block_masks(record + i, length - i, &quotes, &newlines);
        for (std::uint64_t events = quotes | newlines; events != 0; events &= events - 1) {
            std::size_t k = i + static_cast<std::size_t>(__builtin_ctzll(events));
            if (k < skip_to)
                continue;
            bool quote = record[k] == '"';
            if (!scan->in_quotes) {
                if (!quote) {
                    *end = k;
                    scan->offset = k;
                    return true;
                }
                if (k == 0 || record[k - 1] == ',') {
                    scan->in_quotes = true;
                    scan->open_newlines = scan->newlines;
                }
                continue;
            }
            if (!quote) {
                ++scan->newlines;
                continue;
            }
            if (k + 1 == length && !at_eof) {
                scan->offset = k; // the byte after it decides
                return false;
            }
            if (k + 1 < length && record[k + 1] == '"')
                skip_to = k + 2;
            else
                scan->in_quotes = false;
        }
    }
    scan->offset = length;
    return false;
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
