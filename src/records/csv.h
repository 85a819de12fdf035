// CSV records: finding where a record ends in input (a newline outside a quoted field),
// the quoting of output items and rebuilt records, and the header names FIELDS and COL
// that the first record of each main input file fills under --header. Fields are split
// by csv_split_into_fields (records/split.h).
#pragma once

#include <cstddef>
#include <cstdint>

// Where a search for the end of a CSV record stands; it resumes after more data
// arrives. All offsets count from the start of the record.
struct CsvScan {
    std::size_t offset = 0;          // the next byte to examine
    bool in_quotes = false;          // inside a quoted field
    std::uint64_t newlines = 0;      // newlines inside quoted fields so far
    std::uint64_t open_newlines = 0; // newlines before the quote that opened the field
};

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

// Under --header: enters FIELDS and COL in the symbol table as new arrays. Called once
// by the command line before the program is compiled, so only then do they exist.
void header_arrays_init();

// Replaces FIELDS and COL by the names of a header record: FIELDS[i] is the name of
// column i, COL[name] its number (the first column of that name when names repeat).
// The record is split as fields are (CSV rules under CSV input, FS otherwise).
void header_store(const char *record, std::size_t length);
