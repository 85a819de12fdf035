// Splitting a string into pieces by a separator in split form: space (runs of blanks),
// snull (every byte a piece) or re (a regular expression), or by the CSV rules. The
// pieces go straight into the fields or into the cells of an array.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/cell.h"
#include "core/limits.h"

struct ReCacheEntry;
class ReSubject;

// Where a field below FBANK_SIZE lies in the text that was split, and the number of
// the record that text is (records/field.h): the cell is filled from there when the
// field is first read.
struct FieldSpan {
    std::uint32_t offset;
    std::uint32_t length;
    std::uint64_t record;
};

// Where the splits into the fields store them: field i is bank0[i] below FBANK_SIZE and
// far(i) from there on, which refuses an index beyond FIELD_INDEX_LIMIT and adds the
// bank as needed. The field storage (records/field.h) passes its own. When spans is
// not null, a field below FBANK_SIZE whose bytes lie in the text is not copied: its
// place and `record` go to spans[i]; the others are stored in their cells, and so is
// field i where bit i % 64 of `copied` is set (fields the program reads).
struct FieldCells {
    Cell *bank0;
    Cell *(*far)(std::int64_t i);
    FieldSpan *spans;
    std::uint64_t record;
    std::uint64_t copied = 0;
};

// The cells a split into an array fills (records/array.cpp): a pool block of `capacity`
// cells (null when 0), of which the first `used` are in use. Given to the split they
// hold the array's old elements or holes; piece k goes to cells[k] as an mbstrn value,
// an old element there having its string rewritten in place when nothing else holds it
// and the piece fits its block, else released. The block grows (doubling, the old one
// freed) as the pieces need. Handed back, `used` counts the pieces; the old elements
// beyond them are left to the caller. (Small enough to pass in registers.)
struct SplitCells {
    Cell *cells;
    std::uint32_t capacity;
    std::uint32_t used;
};

// Splits a whole text into cells: by a separator in split form (a newline separating
// too when `paragraph` is set; an expression with empty text splits like ""), or by the
// CSV rules when `separator` is null. No piece for an empty text.
SplitCells split_to_cells(const char *text, std::size_t length, const Cell *separator,
                          bool paragraph, SplitCells cells);

// In character mode, whether the text of the split about to be made is known to be valid
// UTF-8 (string_known_utf8), so that a split by an expression checks nothing: set by a
// caller that knows just before the split and cleared just after. Only character mode
// reads it.
extern bool split_text_valid;

// Start of the first non-empty match of the expression in the text, or null (then
// *match_length is 0). An empty match is never a separator.
const char *find_nonempty_match(const char *text, std::size_t length,
                                const ReCacheEntry *expression, std::size_t *match_length,
                                bool not_at_line_start);
// The same in the rest from offset `from` of a subject the caller keeps over many
// searches (regex/subject.h), whose text starts at `text`.
const char *find_nonempty_match_in(ReSubject &subject, const char *text, std::size_t from,
                                   const ReCacheEntry *expression, std::size_t *match_length,
                                   bool not_at_line_start);

// CSV splitting (see csv_split_to in split.cpp for the rules): a record into the fields
// in steps, exactly as split_into_fields does.
// `kept` tells that the text is the record whose masks the record search kept
// (csv_kept_masks of records/csv.h), which then need no scan.
bool csv_split_into_fields(const char *text, std::size_t length, bool kept, std::int64_t *count,
                           std::size_t *offset, std::int64_t limit, const FieldCells &fields);

// Overwrites a string with new bytes when its holder has the only reference and the new
// length needs a block of the same size (so that a short piece never keeps a large
// block); returns whether it did. Reading record after record into the fields then
// mostly takes nothing from the pools.
inline bool rewrite_in_place(SharedString *s, const char *bytes, std::size_t length) {
    if (s->ref_count != 1 || s == empty_string || length == 0 || s->is_view() ||
        string_capacity_for(length) != s->capacity)
        return false;
    s->len = static_cast<std::uint32_t>(length);
    copy_short(s->str(), bytes, length);
    s->str()[length] = 0;
    string_bytes_changed(s);
    return true;
}

// Stores a copy of the bytes in a field cell as an mbstrn value, reusing the cell's
// string block when rewrite_in_place can.
inline void store_field_text(Cell *f, const char *bytes, std::size_t length) {
    if (is_string_kind(f->type)) {
        SharedString *old = cell_string(f);
        if (rewrite_in_place(old, bytes, length)) {
            f->type = C_MBSTRN;
            return;
        }
        string_release(old);
    }
    SharedString *fresh = string_new(length);
    copy_short(fresh->str(), bytes, length);
    f->type = C_MBSTRN;
    f->ptr = fresh;
}

// Splits a record straight into the fields (old strings released or reused) by a
// separator in split form, in steps: it starts at byte *offset of the text with field
// *count + 1 and stops once field `limit` is stored, leaving in *count the last field
// stored and in *offset where the next step starts. Returns true when the text is used
// up, *count then being the number of fields. A step started where the previous one
// stopped finds exactly the fields a single split would. Banks are added as needed.
// In paragraph mode (`paragraph` set) a newline separates fields as well as the
// separator, whatever it is; with the space form it is one of the blanks already.
bool split_into_fields(const char *text, std::size_t length, const Cell *separator, bool paragraph,
                       std::int64_t *count, std::size_t *offset, std::int64_t limit,
                       const FieldCells &fields);

// split_into_fields for a split that leaves every field pending, with limit below
// FBANK_SIZE and a separator of the space form or one byte (outside paragraph mode): the
// split of a program that reads its fields only where they lie in the record (a print
// of fields), made without the general routine's frame. The fields go to
// spans[*count + 1 ..] with `record`. Returns -1, doing nothing, for any other
// separator, else whether the text is used up.
int split_into_spans(const char *text, std::size_t length, const Cell *separator, bool paragraph,
                     std::int64_t *count, std::size_t *offset, std::int64_t limit, FieldSpan *spans,
                     std::uint64_t record);

// The number of fields split_into_fields would find in the text, found without storing
// them.
std::int64_t count_pieces(const char *text, std::size_t length, const Cell *separator,
                          bool paragraph);
