// The search for a CSV record's end by quote parity, written once for the block masks
// of each vector width: csv.cpp instantiates it with 128-bit masks, csv_wide.cpp (built
// for 256-bit vectors) with 256-bit ones. Only those two files include it; everything
// here has internal linkage, so the two builds never meet.
#pragma once

#include <cstddef>
#include <cstdint>

#include "records/csv.h"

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

// The fast search. In a regular record every quote that opens a quoted field starts
// the field (it follows a comma, the record's start, or the closing quote of a doubled
// pair); then "inside quotes" is exactly "after an odd number of quotes", which 64
// bytes at a time is a prefix parity of the quote mask, and the record ends at the
// first newline outside. A quote that would open a field elsewhere is data by the
// lenient rule, which the parity cannot tell: such a record is IRREGULAR and is
// scanned byte by byte instead.
template <class Masks>
ParityResult parity_scan(const char *record, std::size_t length, CsvScan *scan, std::size_t *end) {
    std::size_t i = scan->offset;
    // The masks are kept for the splitter when the search covers the record from its
    // start in one pass; a search resumed after more data came does not keep them.
    CsvKeptMasks &kept = csv_kept_masks;
    kept.usable = i == 0;
    // Whether the byte before the block lets a quote open a field.
    std::uint64_t carry = i == 0 || record[i - 1] == ',' || record[i - 1] == '"';
    for (std::size_t block = 0; i < length; i += 64, ++block) {
        CsvMasks m = Masks::get(record + i, length - i);
        std::uint64_t inside = prefix_parity(m.quotes) ^ (scan->in_quotes ? ~std::uint64_t{0} : 0);
        std::uint64_t outside_newlines = m.newlines & ~inside;
        // The bits before the record's end (all of them when it does not end here).
        std::uint64_t before = outside_newlines
                                   ? (std::uint64_t{1} << __builtin_ctzll(outside_newlines)) - 1
                                   : ~std::uint64_t{0};
        std::uint64_t may_open = (m.commas | m.quotes) << 1 | carry;
        if (m.quotes & inside & ~may_open & before) {
            kept.usable = false;
            return IRREGULAR;
        }
        if (std::uint64_t quoted_newlines = m.newlines & inside & before)
            scan->newlines += static_cast<std::uint64_t>(__builtin_popcountll(quoted_newlines));
        if (block < CSV_KEPT_BLOCKS) {
            kept.separators[block] = m.commas & ~inside & before;
            kept.quotes[block] = m.quotes & before;
            kept.crs[block] = m.crs & before;
        } else {
            kept.usable = false;
        }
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

} // namespace
