// CSV record ends and quoting.
#include "records/csv.h"
#include "records/csv_parity.h"

#include <cstring>

namespace {

// The block masks for the parity search where the target has no wider vectors.
struct NarrowMasks {
    static CsvMasks get(const char *p, std::size_t available) {
        return csv_block_masks<CSV_RECORD_MASKS>(p, available);
    }
};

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

CsvKeptMasks csv_kept_masks;

bool csv_find_record_end(const char *record, std::size_t length, bool at_eof, CsvScan *scan,
                         std::size_t *end) {
    if (scan->offset == 0 && !scan->exact)
        ++csv_kept_masks.generation;
    if (!scan->exact) {
        // The 256-bit search where the processor has it (records/csv_wide.cpp).
        static const bool wide = csv_wide_scan_available();
        ParityResult r = wide ? csv_wide_parity_scan(record, length, scan, end)
                              : parity_scan<NarrowMasks>(record, length, scan, end);
        if (r == END_FOUND)
            return true;
        // At the end of input inside quotes, the exact scan finds where the quote opened.
        if (r == NO_END && !(at_eof && scan->in_quotes))
            return false;
        *scan = CsvScan{};
        scan->exact = true;
        csv_kept_masks.usable = false;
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
