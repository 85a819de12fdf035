// CSV records: finding where a record ends in input (a newline outside a quoted field)
// and the quoting of output items and rebuilt records. Fields are split by
// csv_split_into_fields (records/split.h), header names kept by records/header.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "records/csv_masks.h"

// Where a search for the end of a CSV record stands; it resumes after more data
// arrives. All offsets count from the start of the record.
struct CsvScan {
    std::size_t offset = 0;          // the next byte to examine
    bool in_quotes = false;          // inside a quoted field
    std::uint64_t newlines = 0;      // newlines inside quoted fields so far
    std::uint64_t open_newlines = 0; // newlines before the quote that opened the field
    bool exact = false;              // scanning byte by byte: the record is irregular
};

// What the search for a record's end learnt about the last record it found in one pass
// over a regular record (quotes open fields only where fields start): by 64-byte block
// from the record's start, its separators (the commas outside quotes), quotes and CRs.
// Splitting that record again needs no scan of its own: the fields lie between the
// separators. `generation` tells one record from the next.
constexpr std::size_t CSV_KEPT_BLOCKS = 16;
struct CsvKeptMasks {
    std::uint64_t generation = 0; // advanced for every record searched
    bool usable = false;          // the masks below describe that record
    std::uint64_t separators[CSV_KEPT_BLOCKS];
    std::uint64_t quotes[CSV_KEPT_BLOCKS];
    std::uint64_t crs[CSV_KEPT_BLOCKS];
};
extern CsvKeptMasks csv_kept_masks;

// The outcome of the fast search for a record's end (records/csv_parity.h).
enum ParityResult : int {
    END_FOUND, // the record ends at *end
    NO_END,    // no end in the data so far
    IRREGULAR, // a quote the lenient rule makes data: the record needs the exact search
};

// The fast search built for 256-bit vectors (csv_wide.cpp), and whether the processor
// runs it. Without such a build the first is never called and the second is false.
bool csv_wide_scan_available();
ParityResult csv_wide_parity_scan(const char *record, std::size_t length, CsvScan *scan,
                                  std::size_t *end);

// Searches the `length` bytes of a record for its end: the first newline outside a
// quoted field. Returns true with *end at that newline (a CR before it is part of the
// terminator, not of the record; the caller drops it). Returns false when the data
// holds no end yet: more data is needed, or at end of input the record is all of it
// (scan->in_quotes then tells that a quoted field was left open). `at_eof` tells that
// no more data will come, so a quote as the last byte closes its field.
bool csv_find_record_end(const char *record, std::size_t length, bool at_eof, CsvScan *scan,
                         std::size_t *end);

// True when a CSV item must be quoted: it holds a comma, a quote, a CR or an LF, or
// begins or ends with a space or a tab.
bool csv_needs_quotes(const char *bytes, std::size_t length);

// The most bytes csv_quote_into writes for `length` bytes.
constexpr std::size_t csv_quoted_room(std::size_t length) {
    return 2 * length + 2;
}

// Writes the item at `out`, quoted (its quotes doubled) when csv_needs_quotes says so,
// as it is otherwise; returns the bytes written.
std::size_t csv_quote_into(char *out, const char *bytes, std::size_t length);
