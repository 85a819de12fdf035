// CSV record ends and quoting.
#include "records/csv.h"

#include <cstring>

namespace {

// Bit j set when an odd number of bits 0 .. j are set.
inline std::uint64_t prefix_parity(std::uint64_t x) {
    x ^= x << 1;
    x ^= x << 2;
    x ^= x << 4;
    x ^= x << 8;
    x ^= x << 16;
    x ^= x << 32;
    return x;
}

enum ParityResult { END_FOUND, NO_END, IRREGULAR };

// The fast search. In a regular record every quote that opens a quoted field starts
// the field (it follows a comma, the record's start, or the closing quote of a doubled
// pair); then "inside quotes" is exactly "after an odd number of quotes", which 64
// bytes at a time is a prefix parity of the quote mask, and the record ends at the
// first newline outside. A quote that would open a field elsewhere is data by the
// lenient rule, which the parity cannot tell: such a record is IRREGULAR and is
// scanned byte by byte instead.
ParityResult parity_scan(const char *record, std::size_t length, CsvScan *scan, std::size_t *end) {
    std::size_t i = scan->offset;
    // Whether the byte before the block lets a quote open a field.
    std::uint64_t carry = i == 0 || record[i - 1] == ',' || record[i - 1] == '"';
    for (; i < length; i += 64) {
        CsvMasks m = csv_block_masks<CSV_RECORD_MASKS>(record + i, length - i);
        std::uint64_t inside = prefix_parity(m.quotes) ^ (scan->in_quotes ? ~std::uint64_t{0} : 0);
        std::uint64_t outside_newlines = m.newlines & ~inside;
        // The bits before the record's end (all of them when it does not end here).
        std::uint64_t before = outside_newlines
                                   ? (std::uint64_t{1} << __builtin_ctzll(outside_newlines)) - 1
                                   : ~std::uint64_t{0};
        std::uint64_t may_open = (m.commas | m.quotes) << 1 | carry;
        if (m.quotes & inside & ~may_open & before)
            return IRREGULAR;
        if (std::uint64_t quoted_newlines = m.newlines & inside & before)
            scan->newlines += static_cast<std::uint64_t>(__builtin_popcountll(quoted_newlines));
        if (outside_newlines) {
            *end = i + static_cast<std::size_t>(__builtin_ctzll(outside_newlines));
            scan->offset = *end;
            return END_FOUND;
        }
        scan->in_quotes = inside >> 63;
        carry = (m.commas | m.quotes) >> 63;
    }
    scan->offset = length;
    return NO_END;
}

// The byte-by-byte search, by the rules themselves: outside quotes a newline ends the
// record and a quote opens a quoted field when it starts a field (after a comma or at
// the record's start; elsewhere it is data); inside quotes a quote closes the field
// unless another follows, and newlines are data.
bool exact_scan(const char *record, std::size_t length, bool at_eof, CsvScan *scan,
                std::size_t *end) {
    for (std::size_t k = scan->offset; k < length; ++k) {
        char c = record[k];
        if (!scan->in_quotes) {
            if (c == '\n') {
                *end = scan->offset = k;
                return true;
            }
            if (c == '"' && (k == 0 || record[k - 1] == ',')) {
                scan->in_quotes = true;
                scan->open_newlines = scan->newlines;
            }
            continue;
        }
        if (c == '\n') {
            ++scan->newlines;
        } else if (c == '"') {
            if (k + 1 == length && !at_eof) {
                scan->offset = k; // the byte after it decides
                return false;
            }
            if (k + 1 < length && record[k + 1] == '"')
                ++k;
            else
                scan->in_quotes = false;
        }
    }
    scan->offset = length;
    return false;
}

} // namespace

bool csv_find_record_end(const char *record, std::size_t length, bool at_eof, CsvScan *scan,
                         std::size_t *end) {
    if (!scan->exact) {
        ParityResult r = parity_scan(record, length, scan, end);
        if (r == END_FOUND)
            return true;
        // At the end of input inside quotes, the exact scan finds where the quote opened.
        if (r == NO_END && !(at_eof && scan->in_quotes))
            return false;
        *scan = CsvScan{};
        scan->exact = true;
    }
    return exact_scan(record, length, at_eof, scan, end);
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
