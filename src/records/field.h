// The current record $0, its fields $1, $2, ... and the special variables whose
// assignment has side effects: NF, RS, FS, CONVFMT and OFMT. Reading a record only
// stores $0; the first reference to a field or to NF splits it. Assigning a field or NF
// leaves $0 out of date until it is next read, when it is rebuilt with the OFS and
// CONVFMT in force at the last such assignment (so with the text the assignment would
// have given it at once); assigning $0 leaves the fields stale until needed.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/cell.h"
#include "core/limits.h"
#include "records/split.h"

// Positions of the five field-kind special variables, directly after $1023 in bank 0.
// field_assign identifies its target by them.
enum FieldPosition : int {
    NF_FIELD = FBANK_SIZE,
    RS_FIELD = FBANK_SIZE + 1,
    FS_FIELD = FBANK_SIZE + 2,
    CONVFMT_FIELD = FBANK_SIZE + 3,
    OFMT_FIELD = FBANK_SIZE + 4,
};

// Bank 0: $0 .. $1023, then NF, RS, FS, CONVFMT, OFMT.
extern Cell field_bank0[FBANK_SIZE + 5];

inline constexpr Cell &NF = field_bank0[NF_FIELD];
inline constexpr Cell &RS = field_bank0[RS_FIELD];
inline constexpr Cell &FS = field_bank0[FS_FIELD];
inline constexpr Cell &CONVFMT = field_bank0[CONVFMT_FIELD];
inline constexpr Cell &OFMT = field_bank0[OFMT_FIELD];

// Bank pointers. The banks are sparse: only a bank that holds a field referenced by its
// cell exists; a null entry stands for 1024 fields that all hold the empty string.
extern Cell **fbankv;
// The highest field number that has a cell: the last field of the highest bank (1023 at
// start).
extern std::int64_t max_field;
// Number of fields of the current record, or -1 while $0 is set but not yet wholly split.
extern std::int64_t nf;
// While nf is -1, the fields $1 .. $fields_ready of the current record are split already:
// a record is split only as far as the fields read so far, and NF is known only once the
// split has reached its end.
extern std::int64_t fields_ready;

// Record separator kinds of rs_shadow.
enum RsKind : int {
    RS_CHAR = 1,      // a single byte
    RS_STRING = 2,    // a literal string of two or more bytes (ptr: counted SharedString)
    RS_REGEX = 3,     // a regular expression (ptr: its cache entry)
    RS_PARAGRAPH = 4, // RS is empty: records separated by "\n\n+" (ptr: its cache entry)
};

// RS prepared for record input.
struct RsShadow {
    int kind;           // RsKind
    unsigned char byte; // RS_CHAR: the separator byte
    void *ptr;          // RS_STRING: SharedString; RS_REGEX, RS_PARAGRAPH: ReCacheEntry
};
extern RsShadow rs_shadow;

// FS in split form (space, snull or re), used when $0 is split.
extern Cell fs_shadow;

// Builds the banks, sets the initial values and enters NF, RS, FS, CONVFMT and OFMT in
// the symbol table with kind "field". Called once at start-up.
void field_init();

// Makes sure the bank of field i (i >= 1024) exists and returns the cell; the banks
// below it are not added.
Cell *slow_field_ptr(std::int64_t i);

// The cell of field i (0 <= i <= FIELD_INDEX_LIMIT).
inline Cell *field_cell(std::int64_t i) {
    return i < FBANK_SIZE ? &field_bank0[i] : slow_field_ptr(i);
}

// The cell to read field i (i >= 1024) from, adding no bank: the field's own cell, or a
// shared empty string when its bank does not exist.
const Cell *slow_field_read_cell(std::int64_t i);

// The cell to read field i (0 <= i <= FIELD_INDEX_LIMIT) from, adding no bank.
inline const Cell *field_read_cell(std::int64_t i) {
    return i < FBANK_SIZE ? &field_bank0[i] : slow_field_read_cell(i);
}

// Refuses a field number from 2^31 up: "program limit exceeded: field index
// size=2147483647", with the input-position trailer while the program runs.
void check_field_index(std::int64_t i);

// The field number of a field cell (0 for $0), found by locating its bank.
std::int64_t field_index(const Cell *cell);

// True when the cell is a field cell: in bank 0 (with the five special cells) or in any
// other bank.
bool is_field_cell(const Cell *cell);

// Splits $0 into fields by fs_shadow, completing a split made in part. Callers split
// only when nf is -1. The fields are copied into their cells, as a program that
// needs them all tends to read them.
void split_field0();

// The same for an assignment to a field or NF: the fields are left pending (see
// field_spans), as such a program tends to change a few fields and print the record,
// which then needs only the text of the others.
void split_field0_pending();

// Splits $0 at least as far as field i (further steps resume where the last one ended);
// the split is complete, with nf set, when the record has at most i fields. Callers
// split only when nf is -1. With `pending` set the fields are left pending.
void split_field0_to(std::int64_t i, bool pending = false);

// True while $0 is out of date after an assignment to a field or NF (the split is then
// complete: nf >= 0). Whatever reads $0 calls need_field0 first.
extern bool field0_stale;

// Rebuilds $0 from $1 .. $nf joined by the OFS of the last field or NF assignment.
void rebuild_field0();

// Makes $0 readable.
inline void need_field0() {
    if (field0_stale)
        rebuild_field0();
}

// Makes field i (i >= 0) of the current record readable: afterwards either the split is
// complete or $i is among the fields split so far. Field i is beyond the record when
// nf >= 0 && i > nf.
inline void need_field(std::int64_t i) {
    if (nf < 0) {
        if (i > fields_ready)
            split_field0_to(i);
    } else if (i == 0) {
        need_field0();
    }
}

// Fields of the current record whose text is still only in $0. A split notes where
// each field below FBANK_SIZE lies in $0 (field_spans[i]), leaving the cell as it was;
// the cell gets its own copy of the text when the field is first read or taken by
// address (need_field_value, need_field_cell), so fields never read are never copied.
// Field i is pending while field_spans[i].record is field0_record, the number of the
// text $0 holds: every change of $0 gives it a new number, so every pending field goes
// at once, and the rebuild of $0 moves the places of the pending ones into the new
// text. Only fields i <= nf (or i <= fields_ready while the split is in part) are ever
// pending.
extern FieldSpan field_spans[FBANK_SIZE];
extern std::uint64_t field0_record;

// Fills the cell of pending field i from $0; it is pending no more.
void fill_field(std::int64_t i);

// The same for a field the program reads: the splits of later records copy it at once
// (if i is below 64) rather than leave it pending.
void fill_read_field(std::int64_t i);

// Makes the cell of field i (after need_field) hold its value.
inline void need_field_value(std::int64_t i) {
    if (i < FBANK_SIZE && field_spans[i].record == field0_record)
        fill_read_field(i);
}

// The same for a field cell given by address (any cell may be passed; only pending
// fields of bank 0 are filled).
inline void need_field_cell(const Cell *c) {
    std::uintptr_t offset =
        reinterpret_cast<std::uintptr_t>(c) - reinterpret_cast<std::uintptr_t>(field_bank0);
    if (offset < FBANK_SIZE * sizeof(Cell))
        need_field_value(static_cast<std::int64_t>(offset / sizeof(Cell)));
}

// A pending field's value as a number, read from its text in $0 (the cell is left
// pending unless the text is long): the number to_number would give the filled cell.
void pending_field_number(std::int64_t i, Cell *out);

// The value of field cell c (after need_field) as a number in *out (a C_DOUBLE); a
// pending field of bank 0 is read without filling its cell.
inline void field_number_value(const Cell *c, Cell *out) {
    std::uintptr_t offset =
        reinterpret_cast<std::uintptr_t>(c) - reinterpret_cast<std::uintptr_t>(field_bank0);
    if (offset < FBANK_SIZE * sizeof(Cell)) {
        std::int64_t i = static_cast<std::int64_t>(offset / sizeof(Cell));
        if (field_spans[i].record == field0_record) {
            pending_field_number(i, out);
            return;
        }
    }
    cellcpy(out, c);
    to_number(out);
}

// The number of fields of the current record. A record not split at all is counted
// without storing its fields (a program that reads only NF splits nothing); the count
// is kept until $0 changes.
std::int64_t record_field_count();

// Stores a new record (a copy of the bytes) as $0, unsplit; `known` holds the string
// flags known of the bytes (STR_ASCII_KNOWN | STR_ASCII when they are all ASCII,
// STR_UTF8 when they are valid UTF-8), 0 for none.
void set_field0(const char *text, std::size_t length, std::uint8_t known = 0);

// The same without a copy: $0 becomes a view of the record's bytes inside base (an owned
// string, such as an input buffer, whose bytes stay as they are while views hold it).
// The bytes are followed by a NUL in base; `known` as for set_field0.
void set_field0_view(SharedString *base, const char *text, std::size_t length,
                     std::uint8_t known = 0);

// When $0 is a view into base, it takes its own copy of the same bytes (nothing else
// changes), so that base may be written again once nothing else views it.
void field0_leave_base(const SharedString *base);

// Assignment to a cell of kind "field": $0, a field, or one of the five specials.
void field_assign(Cell *target, Cell *value);

// Assignment to a target that may or may not be a field cell (getline var, sub, gsub).
void assign_maybe_field(Cell *target, Cell *value);

// Recomputes rs_shadow from RS.
void set_rs_shadow();
