// Fields and the field-kind special variables. $0 is stored as read; it is split only
// when a field or NF is first needed, and rebuilt with OFS when it is next read after a
// field or NF is assigned, so that several assignments cost one rebuild.
#include "records/field.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/diagnostics.h"
#include "core/globals.h"
#include "core/number_format.h"
#include "core/symbol.h"
#include "records/csv.h"
#include "records/special.h"
#include "records/split.h"
#include "regex/cache.h"
#include "regex/regex.h"

Cell field_bank0[FBANK_SIZE + 5];
Cell **fbankv = nullptr;
std::int64_t max_field = FBANK_SIZE - 1;
std::int64_t nf = 0;
std::int64_t fields_ready = 0;
bool field0_stale = false;
RsShadow rs_shadow = {RS_CHAR, '\n', nullptr};
FieldSpan field_spans[FBANK_SIZE];
// Starts above 0, the number of no record, which the spans hold at start.
std::uint64_t field0_record = 1;
Cell fs_shadow = {C_SPACE, 0, nullptr, 0.0};

namespace {

// Number of bank pointers fbankv has room for.
std::size_t fbankv_capacity = 0;

// The numbers of the banks after bank 0 that exist, in the order they were added. The
// banks are sparse: a reference to a far field adds only the bank that holds it, so
// finding the bank of a cell walks this list rather than fbankv.
std::int64_t *bank_numbers = nullptr;
std::size_t bank_count = 0;
std::size_t bank_numbers_capacity = 0;

// What a field in a bank that does not exist reads as: the empty string. Every cell of
// a bank starts so when the bank is added, so a missing bank stands for 1024 empty
// fields.
Cell missing_field = {C_STRING, 0, nullptr, 0.0};

// "%.6g": the format in use while CONVFMT or OFMT holds a number. Held for the whole
// run, so the cells point at it without counting.
SharedString *default_format = nullptr;

Cell &field0 = field_bank0[0];

// Under CSV input: the generation of the kept record masks (records/csv.h) that
// describe $0, when $0 is the record as the record search found it; 0 otherwise.
std::uint64_t field0_kept_generation = 0;

// Where in the text of $0 the next step of a split made in part starts.
std::size_t split_resume = 0;

// The highest field a step of a split has been asked for. Programs tend to read the same
// fields of every record, so each first step goes at least this far: a record whose
// fields are read one after another is then split in one step, not in one per field.
std::int64_t split_high_water = 0;

// OFS and CONVFMT as they were at the last assignment to a field or NF (counted), for
// the rebuild of $0 that the assignment put off.
SharedString *join_ofs = nullptr;
SharedString *join_convfmt = nullptr;

// Bit i (1 .. 63) set once field i, left pending by a split, has been read: a split
// made to read fields copies such fields into their cells at once and leaves the
// others pending, so that the fields before the one read are not copied in vain.
std::uint64_t fields_read = 0;

// The number of fields of the unsplit record once counted, or -1.
std::int64_t counted_nf = -1;
// Whether the record in $0 was split completely, and whether the one before it was.
bool record_split = false;
bool previous_record_split = false;

inline bool is_pending(std::int64_t i) {
    return field_spans[i].record == field0_record;
}

inline void clear_pending(std::int64_t i) {
    field_spans[i].record = 0;
}

// Fills the pending fields among from .. to.
void fill_pending_fields(std::int64_t from, std::int64_t to) {
    if (to >= FBANK_SIZE)
        to = FBANK_SIZE - 1;
    for (std::int64_t i = from; i <= to; ++i)
        if (is_pending(i))
            fill_field(i);
}

// The split state of a record not split at all.
void reset_split() {
    nf = -1;
    fields_ready = 0;
    split_resume = 0;
    field0_stale = false;
    counted_nf = -1;
    field0_kept_generation = 0;
}

// $0 changed: its fields are stale until the next reference splits it; the places of
// the pending ones mean nothing any more.
void mark_unsplit() {
    reset_split();
    ++field0_record;
    previous_record_split = record_split;
    record_split = false;
}

void keep_setting(SharedString **kept, SharedString *now) {
    if (*kept == now) {
        string_release(now);
        return;
    }
    if (*kept)
        string_release(*kept);
    *kept = now;
}

// A field or NF was assigned: $0 is rebuilt when next read, with OFS and CONVFMT as
// they are now.
void mark_field0_stale() {
    field0_stale = true;
    if (is_string_kind(OFS.type)) {
        keep_setting(&join_ofs, string_ref(cell_string(&OFS)));
    } else {
        Cell ofs;
        cellcpy(&ofs, &OFS);
        to_text(&ofs);
        keep_setting(&join_ofs, cell_string(&ofs));
    }
    keep_setting(&join_convfmt, string_ref(cell_string(&CONVFMT)));
}

void set_empty(Cell *c) {
    c->type = C_STRING;
    c->ptr = string_ref(empty_string);
}

// Bank j, or null when it does not exist.
inline Cell *bank_at(std::int64_t j) {
    return static_cast<std::size_t>(j) < fbankv_capacity ? fbankv[j] : nullptr;
}

// Calls visit(cells, first, last) for each run of fields first .. last (1 <= from <= to)
// that lies in one bank, in order; cells points at the cell of field first, or is null
// when the bank does not exist (its fields are all the empty string).
template <class Visit>
inline void for_each_bank_run(std::int64_t from, std::int64_t to, Visit visit) {
    while (from <= to) {
        std::int64_t j = from >> FBANK_SHIFT;
        std::int64_t last = ((j + 1) << FBANK_SHIFT) - 1;
        if (last > to)
            last = to;
        Cell *bank = bank_at(j);
        visit(bank ? bank + (from & (FBANK_SIZE - 1)) : nullptr, from, last);
        from = last + 1;
    }
}

bool in_bank0(const Cell *c) {
    return c >= field_bank0 && c < field_bank0 + FBANK_SIZE + 5;
}

bool in_bank(const Cell *c, const Cell *bank) {
    return c >= bank && c < bank + FBANK_SIZE;
}

bool paragraph_mode() {
    return rs_shadow.kind == RS_PARAGRAPH;
}

// Fields nf+1 .. last become the empty string (their old strings released). The banks
// that do not exist hold nothing but empty fields already and are not added.
void clear_fields_after_nf(std::int64_t last) {
    std::int64_t top = max_field < last ? max_field : last;
    for_each_bank_run(nf + 1, top, [](Cell *cells, std::int64_t first, std::int64_t end) {
        if (cells == nullptr)
            return;
        for (std::int64_t i = first; i <= end; ++i, ++cells) {
            if (i < FBANK_SIZE)
                clear_pending(i);
            cell_release(cells);
            set_empty(cells);
        }
    });
}

// CONVFMT and OFMT: the value is kept; a number makes "%.6g" the format in use, a text
// is checked, and CONVFMT is tried on a sample number.
void assign_format(Cell *target, Cell *value, const char *name) {
    cell_release(target);
    cellcpy(target, value);
    if (target->type == C_NOINIT || target->type == C_DOUBLE) {
        target->ptr = default_format;
        return;
    }
    const SharedString *s = cell_string(target);
    if (!scan_format(s->str(), s->len).valid)
        report_runtime_error("illegal format assigned to %s: %s", name, s->str());
    if (target == &CONVFMT) {
        char trial[256];
        if (apply_format(s->str(), s->len, 3.1459, trial, sizeof trial) >= 256)
            report_runtime_error("CONVFMT assigned unusable value");
    }
}

void assign_nf(Cell *value) {
    cell_release(&NF);
    cellcpy(&NF, value);
    Cell count;
    cellcpy(&count, value);
    to_number(&count);
    std::int64_t n = double_to_int64(count.dval);
    if (n < 0)
        report_runtime_error("negative value assigned to NF");
    check_field_index(n);
    if (n > nf)
        clear_fields_after_nf(n);
    else
        fill_pending_fields(n + 1, nf); // the cells beyond NF keep their values, unseen
    nf = n;
    mark_field0_stale();
}

// The text of a field for joining: its own string, or a temporary made from a number
// (by CONVFMT) or from an uninitialised value; `temporary` tells the caller to release.
SharedString *field_text(Cell *f, bool *temporary) {
    *temporary = false;
    switch (f->type) {
    case C_STRING:
    case C_STRNUM:
    case C_MBSTRN:
        return cell_string(f);
    case C_DOUBLE: {
        Cell copy;
        cellcpy(&copy, f);
        to_text(&copy);
        *temporary = true;
        return cell_string(&copy);
    }
    default:
        return empty_string;
    }
}

// Writes n copies of the separator at out; returns the end.
char *put_separators(char *out, const SharedString *sep, std::size_t n) {
    if (sep->len == 1) {
        std::memset(out, sep->str()[0], n);
        return out + n;
    }
    for (std::size_t k = 0; k < n; ++k, out += sep->len)
        std::memcpy(out, sep->str(), sep->len);
    return out;
}

// The block of the last $0 that a rebuild replaced, when nothing else held it: kept for
// the next rebuild, so that record after record is read into one block and joined into
// the other rather than into a block from malloc each time.
SharedString *spare_record = nullptr;

// An unshared owned string of `length` bytes (filled by the caller) for a rebuilt $0.
SharedString *record_block(std::size_t length) {
    SharedString *s = spare_record;
    if (s != nullptr && length > 0 && length <= s->capacity &&
        s->capacity <= 2 * string_capacity_for(length)) {
        spare_record = nullptr;
        s->len = static_cast<std::uint32_t>(length);
        s->str()[length] = 0;
        string_bytes_changed(s);
        return s;
    }
    return string_new(length);
}

// Releases the string of the $0 that a rebuild or a new record replaces, keeping its
// block as the spare when this was its last reference.
void retire_record() {
    if (!is_string_kind(field0.type))
        return;
    SharedString *s = cell_string(&field0);
    if (s->ref_count == 1 && s != empty_string && !s->is_view()) {
        if (spare_record != nullptr)
            string_release(spare_record);
        spare_record = s;
        return;
    }
    string_release(s);
}

// The common rebuild: $1 .. $nf all in bank 0, joined without taking references to
// the strings (nothing can release them meanwhile) and with short copies inline; up to
// a few numbers among them are formatted on the stack (by the CONVFMT in use). False,
// with nothing done, when more fields are numbers or a number's text is long.
[[gnu::always_inline]] inline bool join_fields_directly(const SharedString *sep) {
    constexpr int most_numbers = 8;
    struct NumberText {
        char text[number_text_buffer_size];
        std::size_t length;
    } numbers[most_numbers];
    int number_count = 0;
    const char *convfmt = cell_string(convfmt_cell)->str();
    // Kept in locals: the compiler cannot tell that the stores below leave them alone.
    const std::int64_t count = nf;
    const std::uint64_t record_number = field0_record;
    std::size_t total = static_cast<std::size_t>(count - 1) * sep->len;
    for (std::int64_t i = 1; i <= count; ++i) {
        Cell *f = &field_bank0[i];
        if (field_spans[i].record == record_number) {
            total += field_spans[i].length;
        } else if (is_string_kind(f->type)) {
            total += cell_string(f)->len;
        } else if (f->type == C_DOUBLE) {
            if (number_count == most_numbers)
                return false;
            NumberText &n = numbers[number_count++];
            n.length = number_to_text(f->dval, convfmt, n.text, sizeof n.text);
            if (n.length >= sizeof n.text)
                return false; // a text longer than the buffer (a wide CONVFMT)
            total += n.length;
        }
    }
    SharedString *joined = record_block(total);
    char *out = joined->str();
    const char *sep_bytes = sep->str();
    std::size_t sep_len = sep->len;
    // Pending fields are copied from the old $0 and stay pending, at their places in
    // the new one.
    const char *record = is_string_kind(field0.type) ? cell_string(&field0)->str() : nullptr;
    int next_number = 0;
    for (std::int64_t i = 1; i <= count; ++i) {
        if (i != 1) {
            if (sep_len == 1)
                *out = *sep_bytes;
            else
                std::memcpy(out, sep_bytes, sep_len);
            out += sep_len;
        }
        if (field_spans[i].record == record_number) {
            FieldSpan &span = field_spans[i];
            copy_short(out, record + span.offset, span.length);
            span.offset = static_cast<std::uint32_t>(out - joined->str());
            out += span.length;
            continue;
        }
        const Cell *f = &field_bank0[i];
        if (f->type == C_DOUBLE) {
            const NumberText &n = numbers[next_number++];
            copy_short(out, n.text, n.length);
            out += n.length;
            continue;
        }
        const SharedString *t = is_string_kind(f->type) ? cell_string(f) : empty_string;
        copy_short(out, t->str(), t->len);
        out += t->len;
    }
    retire_record();
    field0.type = C_STRING;
    field0.ptr = joined;
    return true;
}

// Temporaries of rebuild_field0, kept between calls so that a rebuild of numeric fields
// allocates no vector.
SharedString **join_texts = nullptr;
std::size_t join_capacity = 0;

// Under CSV output a rebuilt $0 is a CSV record: each field quoted as print quotes
// its items, joined by commas (OFS is not used). The record is built in a buffer kept
// between rebuilds.
char *csv_join = nullptr;
std::size_t csv_join_capacity = 0;

void rebuild_field0_csv() {
    fill_pending_fields(1, nf);
    std::size_t used = 0;
    // Room for `extra` more bytes after the `used` ones.
    auto reserve = [&used](std::size_t extra) {
        if (used + extra <= csv_join_capacity)
            return;
        std::size_t cap = std::max<std::size_t>(used + extra, 2 * csv_join_capacity);
        char *grown = static_cast<char *>(pool_alloc(cap));
        if (csv_join != nullptr) {
            std::memcpy(grown, csv_join, used);
            pool_free(csv_join, csv_join_capacity);
        }
        csv_join = grown;
        csv_join_capacity = cap;
    };
    for (std::int64_t i = 1; i <= nf; ++i) {
        bool temporary;
        SharedString *t = field_text(const_cast<Cell *>(field_read_cell(i)), &temporary);
        reserve(csv_quoted_room(t->len) + 1);
        if (i != 1)
            csv_join[used++] = ',';
        used += csv_quote_into(csv_join + used, t->str(), t->len);
        if (temporary)
            string_release(t);
    }
    cell_release(&field0);
    field0.type = C_STRING;
    field0.ptr = string_from_bytes(csv_join, used);
}

} // namespace

void field_init() {
    fbankv_capacity = FBANKV_CHUNK;
    fbankv = static_cast<Cell **>(pool_alloc(fbankv_capacity * sizeof(Cell *)));
    std::memset(fbankv, 0, fbankv_capacity * sizeof(Cell *));
    fbankv[0] = field_bank0;
    max_field = FBANK_SIZE - 1;
    missing_field.ptr = empty_string;

    set_empty(&field0);
    nf = 0;
    NF.type = C_DOUBLE;
    NF.dval = 0.0;
    RS.type = C_STRING;
    RS.ptr = string_from_bytes("\n", 1);
    FS.type = C_STRING;
    FS.ptr = string_from_bytes(" ", 1);
    default_format = string_from_text("%.6g");
    OFMT.type = C_STRING;
    OFMT.ptr = string_ref(default_format);
    CONVFMT.type = C_STRING;
    CONVFMT.ptr = string_ref(default_format);
    rs_shadow = {RS_CHAR, '\n', nullptr};
    fs_shadow.type = C_SPACE;
    convfmt_cell = &CONVFMT;
    rs_in_paragraph_mode = paragraph_mode;

    static const char *const names[] = {"NF", "RS", "FS", "CONVFMT", "OFMT"};
    for (int k = 0; k < 5; ++k) {
        Symbol *s = symbol_insert(names[k]);
        s->kind = SYM_FIELD;
        s->cell = &field_bank0[NF_FIELD + k];
    }
}

namespace {

// Adds the bank of field i, which does not exist yet, and returns the cell. Kept out of
// slow_field_ptr, which a split calls for every field from $1024 on, so that the common
// case there stays a few instructions.
[[gnu::noinline]] Cell *add_bank(std::int64_t i) {
    std::int64_t j = i >> FBANK_SHIFT;
    std::size_t chunks = static_cast<std::size_t>(((i + 1) >> 20) + 1);
    if (chunks * FBANKV_CHUNK > fbankv_capacity) {
        std::size_t old_bytes = fbankv_capacity * sizeof(Cell *);
        std::size_t new_bytes = chunks * FBANKV_CHUNK * sizeof(Cell *);
        fbankv = static_cast<Cell **>(pool_resize(fbankv, old_bytes, new_bytes));
        std::memset(reinterpret_cast<char *>(fbankv) + old_bytes, 0, new_bytes - old_bytes);
        fbankv_capacity = chunks * FBANKV_CHUNK;
    }
    if (bank_count == bank_numbers_capacity) {
        std::size_t old_bytes = bank_numbers_capacity * sizeof(std::int64_t);
        std::size_t new_bytes = bank_numbers_capacity ? 2 * old_bytes : 64 * sizeof(std::int64_t);
        bank_numbers = static_cast<std::int64_t *>(
            bank_numbers ? pool_resize(bank_numbers, old_bytes, new_bytes) : pool_alloc(new_bytes));
        bank_numbers_capacity = new_bytes / sizeof(std::int64_t);
    }
    // Only this bank is added; each of its cells is an empty field, like the fields of
    // the banks still missing.
    Cell *bank = static_cast<Cell *>(pool_alloc(FBANK_SIZE * sizeof(Cell)));
    for (int k = 0; k < FBANK_SIZE; ++k)
        bank[k] = Cell{C_STRING, 0, string_ref(empty_string), 0.0};
    fbankv[j] = bank;
    bank_numbers[bank_count++] = j;
    if (((j + 1) << FBANK_SHIFT) - 1 > max_field)
        max_field = ((j + 1) << FBANK_SHIFT) - 1;
    return &bank[i & (FBANK_SIZE - 1)];
}

} // namespace

Cell *slow_field_ptr(std::int64_t i) {
    if (Cell *bank = bank_at(i >> FBANK_SHIFT))
        return &bank[i & (FBANK_SIZE - 1)];
    return add_bank(i);
}

const Cell *slow_field_read_cell(std::int64_t i) {
    Cell *bank = bank_at(i >> FBANK_SHIFT);
    return bank ? &bank[i & (FBANK_SIZE - 1)] : &missing_field;
}

void check_field_index(std::int64_t i) {
    if (i <= FIELD_INDEX_LIMIT)
        return;
    if (in_runtime)
        report_runtime_limit_exceeded("field index", static_cast<unsigned>(FIELD_INDEX_LIMIT));
    report_limit_exceeded("field index", static_cast<unsigned>(FIELD_INDEX_LIMIT));
}

namespace {

// The number of the bank after bank 0 that holds the cell, or -1 when none does.
std::int64_t bank_of(const Cell *cell) {
    for (std::size_t k = 0; k < bank_count; ++k)
        if (in_bank(cell, fbankv[bank_numbers[k]]))
            return bank_numbers[k];
    return -1;
}

} // namespace

std::int64_t field_index(const Cell *cell) {
    if (in_bank0(cell))
        return cell - field_bank0;
    std::int64_t j = bank_of(cell);
    if (j < 0)
        internal_error("field_index of a cell that is not a field");
    return (j << FBANK_SHIFT) + (cell - fbankv[j]);
}

bool is_field_cell(const Cell *cell) {
    return in_bank0(cell) || bank_of(cell) >= 0;
}

namespace {

// A field from $1024 on, for the split: the index checked, its bank added if needed.
Cell *far_field_cell(std::int64_t i) {
    check_field_index(i);
    return slow_field_ptr(i);
}

} // namespace

void split_field0() {
    split_field0_to(INT64_MAX);
}

void split_field0_pending() {
    split_field0_to(INT64_MAX, true);
}

void pending_field_number(std::int64_t i, Cell *out) {
    const FieldSpan &span = field_spans[i];
    char text[64];
    if (span.length < sizeof text) {
        std::memcpy(text, cell_string(&field0)->str() + span.offset, span.length);
        text[span.length] = 0;
        out->type = C_DOUBLE;
        out->dval = number_of_text(text, span.length);
        return;
    }
    fill_field(i);
    cellcpy(out, &field_bank0[i]);
    to_number(out);
}

void fill_field(std::int64_t i) {
    clear_pending(i);
    KESH_ASSERT(is_string_kind(field0.type));
    const FieldSpan &span = field_spans[i];
    store_field_text(&field_bank0[i], cell_string(&field0)->str() + span.offset, span.length);
}

void fill_read_field(std::int64_t i) {
    if (i < 64)
        fields_read |= std::uint64_t{1} << i;
    fill_field(i);
}

namespace {

// The end of a step of a split: the fields split so far, or the whole record.
inline void split_step_done(bool done, std::int64_t count) {
    if (!done) {
        fields_ready = count;
        return;
    }
    reset_split();
    record_split = true;
    nf = count;
    cell_release(&NF);
    NF.type = C_DOUBLE;
    NF.dval = static_cast<double>(count);
}

} // namespace

void split_field0_to(std::int64_t i, bool pending) {
    // A step made to read fields, where no field was ever read through its cell (a
    // program that prints fields, say): the fields are only noted as pending, by the
    // splitter's short form where it has one.
    if (fields_read == 0 && i < FBANK_SIZE && !csv_input && is_string_kind(field0.type)) {
        std::int64_t limit = std::max(i, split_high_water);
        if (limit < FBANK_SIZE) {
            // (The mark is raised as the general step below would raise it.)
            split_high_water = limit;
            const SharedString *s = cell_string(&field0);
            std::int64_t count = fields_ready;
            int done = s->len == 0 ? 1
                                   : split_into_spans(s->str(), s->len, &fs_shadow,
                                                      paragraph_mode(), &count, &split_resume,
                                                      limit, field_spans, field0_record);
            if (done >= 0) {
                split_step_done(done != 0, count);
                return;
            }
        }
    }
    // A $0 holding a number or nothing is split from a temporary text, so all at once; a
    // split in steps reads $0's own string, which stays as it is until $0 changes.
    Cell copy;
    const SharedString *s;
    bool converted = field0.type == C_NOINIT || field0.type == C_DOUBLE;
    if (converted) {
        cellcpy(&copy, &field0);
        to_text(&copy);
        s = cell_string(&copy);
        i = INT64_MAX;
    } else {
        s = cell_string(&field0);
    }
    // A complete split (for NF or an assignment: i is INT64_MAX) leaves the mark alone.
    if (i != INT64_MAX)
        i = split_high_water = std::max(i, split_high_water);
    std::int64_t count = fields_ready;
    // Only a split of $0's own string can leave the fields pending; a split of a
    // temporary text (of a $0 that holds a number) stores them all, and so does a
    // complete split made to read fields (NF, a loop over the fields). One made to read
    // a field copies the fields read before and leaves the others pending.
    const bool leave_pending = !converted && (pending || i != INT64_MAX);
    const FieldCells field_cells = {field_bank0, far_field_cell,
                                    leave_pending ? field_spans : nullptr, field0_record,
                                    pending ? 0 : fields_read};
    if (character_mode) [[unlikely]]
        split_text_valid = string_known_utf8(s);
    // CSV input splits by its own rules; FS is not consulted.
    bool done = s->len == 0 ||
                (csv_input ? csv_split_into_fields(s->str(), s->len,
                                                   !converted && field0_kept_generation ==
                                                                     csv_kept_masks.generation,
                                                   &count, &split_resume, i, field_cells)
                           : split_into_fields(s->str(), s->len, &fs_shadow, paragraph_mode(),
                                               &count, &split_resume, i, field_cells));
    split_text_valid = false;
    if (converted)
        cell_release(&copy);
    split_step_done(done, count);
}

std::int64_t record_field_count() {
    if (nf >= 0)
        return nf;
    if (counted_nf < 0) {
        // A program that split the last record completely (a loop over the fields)
        // will split this one as well: it is split at once, sparing the count a second
        // pass. Others count.
        if (fields_ready > 0 || !is_string_kind(field0.type) || csv_input ||
            previous_record_split) {
            split_field0();
            return nf;
        }
        const SharedString *s = cell_string(&field0);
        if (character_mode) [[unlikely]]
            split_text_valid = string_known_utf8(s);
        counted_nf = s->len == 0 ? 0 : count_pieces(s->str(), s->len, &fs_shadow, paragraph_mode());
        split_text_valid = false;
    }
    return counted_nf;
}

void set_field0(const char *text, std::size_t length, std::uint8_t known) {
    mark_unsplit();
    if (csv_input && csv_kept_masks.usable)
        field0_kept_generation = csv_kept_masks.generation;
    if (is_string_kind(field0.type)) {
        // Records vary in length: the block of the last one is kept while it has room
        // and is at most twice the size the new record would get, so that reading
        // record after record mostly takes nothing from the pools (or from malloc, for
        // records over 100 bytes or so).
        SharedString *s = cell_string(&field0);
        if (s->ref_count == 1 && s != empty_string && !s->is_view() && length > 0 &&
            length <= s->capacity && s->capacity <= 2 * string_capacity_for(length)) {
            std::memcpy(s->str(), text, length);
            s->str()[length] = 0;
            s->len = static_cast<std::uint32_t>(length);
            string_bytes_changed(s);
            s->flags = static_cast<std::uint8_t>(s->flags | known);
            field0.type = C_MBSTRN;
            return;
        }
    }
    cell_release(&field0);
    if (length == 0) {
        set_empty(&field0);
    } else {
        field0.type = C_MBSTRN;
        field0.ptr = string_from_bytes(text, length);
        cell_string(&field0)->flags =
            static_cast<std::uint8_t>(cell_string(&field0)->flags | known);
    }
}

namespace {

// The rest of set_field0_view: $0 gets a view of its own (or the empty string), out of
// line so that the usual case takes no frame.
[[gnu::noinline]] void set_field0_new_view(SharedString *base, std::size_t offset,
                                           std::size_t length, std::uint8_t known) {
    // A rebuilt record's block is kept for the next rebuild.
    retire_record();
    if (length == 0) {
        set_empty(&field0);
        return;
    }
    field0.type = C_MBSTRN;
    field0.ptr = string_view(base, offset, length);
    cell_string(&field0)->flags = static_cast<std::uint8_t>(cell_string(&field0)->flags | known);
}

} // namespace

void set_field0_view(SharedString *base, const char *text, std::size_t length, std::uint8_t known) {
    mark_unsplit();
    if (csv_input && csv_kept_masks.usable)
        field0_kept_generation = csv_kept_masks.generation;
    std::size_t offset = static_cast<std::size_t>(text - base->str());
    if (is_string_kind(field0.type) && length > 0) {
        // As set_field0 reuses its block, a view of the same buffer that only $0 holds
        // is pointed at the new record; its cached properties go (string_bytes_changed).
        // A record's own properties found at input (an all-ASCII flag, say) belong here.
        SharedString *s = cell_string(&field0);
        if (s->ref_count == 1 && s->is_view() && reinterpret_cast<StringView *>(s)->base == base) {
            s->len = static_cast<std::uint32_t>(length);
            s->view_offset = static_cast<std::uint32_t>(offset);
            string_bytes_changed(s);
            s->flags = static_cast<std::uint8_t>(s->flags | known);
            field0.type = C_MBSTRN;
            return;
        }
    }
    set_field0_new_view(base, offset, length, known);
}

void field0_leave_base(const SharedString *base) {
    if (!is_string_kind(field0.type))
        return;
    SharedString *s = cell_string(&field0);
    if (s->is_view() && reinterpret_cast<StringView *>(s)->base == base)
        field0.ptr = string_owned(s);
}

void field_assign(Cell *target, Cell *value) {
    if (target == &field0) {
        cell_release(&field0);
        cellcpy(&field0, value);
        mark_unsplit();
        return;
    }
    if (nf < 0)
        split_field0_pending();
    // The five specials are told by their place after $1023 in bank 0; the fields
    // $1024 .. $1028 of the next bank have the same numbers but are plain fields.
    bool special = in_bank0(target) && target >= &NF;
    std::int64_t i = in_bank0(target) ? target - field_bank0 : field_index(target);
    switch (special ? i : 0) {
    case NF_FIELD:
        assign_nf(value);
        return;
    case RS_FIELD:
        cell_release(&RS);
        cellcpy(&RS, value);
        set_rs_shadow();
        return;
    case FS_FIELD:
        cell_release(&FS);
        cellcpy(&FS, value);
        // The shadow holds its expression pinned in the cache.
        if (fs_shadow.type == C_RE)
            regex_unpin(static_cast<ReCacheEntry *>(fs_shadow.ptr));
        cellcpy(&fs_shadow, &FS);
        to_split_form(&fs_shadow);
        if (fs_shadow.type == C_RE)
            regex_pin(static_cast<ReCacheEntry *>(fs_shadow.ptr));
        return;
    case CONVFMT_FIELD:
        assign_format(&CONVFMT, value, "CONVFMT");
        return;
    case OFMT_FIELD:
        assign_format(&OFMT, value, "OFMT");
        return;
    default:
        break;
    }
    if (i < FBANK_SIZE)
        clear_pending(i);
    cell_release(target);
    cellcpy(target, value);
    if (i > nf) {
        clear_fields_after_nf(i - 1);
        nf = i;
        cell_release(&NF);
        NF.type = C_DOUBLE;
        NF.dval = static_cast<double>(i);
    }
    mark_field0_stale();
}

void assign_maybe_field(Cell *target, Cell *value) {
    if (is_field_cell(target)) {
        field_assign(target, value);
        return;
    }
    cell_release(target);
    cellcpy(target, value);
}

void rebuild_field0() {
    field0_stale = false;
    if (csv_output) {
        // Numbers among the fields are converted by the CONVFMT of the assignment.
        const Cell convfmt = {C_STRING, 0, join_convfmt, 0.0};
        const Cell *convfmt_now = convfmt_cell;
        convfmt_cell = &convfmt;
        rebuild_field0_csv();
        convfmt_cell = convfmt_now;
        return;
    }
    if (nf <= 1) {
        fill_pending_fields(1, nf);
        cell_release(&field0);
        if (nf == 0)
            set_empty(&field0);
        else
            cellcpy(&field0, &field_bank0[1]);
        return;
    }
    const SharedString *sep = join_ofs;
    // Numbers among the fields are converted by the CONVFMT of the assignment.
    const Cell convfmt = {C_STRING, 0, join_convfmt, 0.0};
    const Cell *convfmt_now = convfmt_cell;
    convfmt_cell = &convfmt;
    if (nf < FBANK_SIZE && join_fields_directly(sep)) {
        convfmt_cell = convfmt_now;
        return;
    }
    fill_pending_fields(1, nf);
    cell_release(&field0);

    // Texts of the fields in the banks that exist; numbers and uninitialised fields get
    // temporaries, marked by a raised count that the release below gives back. A
    // missing bank adds only its separators.
    std::size_t present = static_cast<std::size_t>(nf);
    if (nf >= FBANK_SIZE) {
        present = 0;
        for_each_bank_run(1, nf, [&present](Cell *cells, std::int64_t first, std::int64_t last) {
            if (cells != nullptr)
                present += static_cast<std::size_t>(last - first + 1);
        });
    }
    if (present > join_capacity) {
        std::size_t cap = present < 64 ? 64 : present;
        if (join_texts != nullptr)
            pool_free(join_texts, join_capacity * sizeof(SharedString *));
        join_texts = static_cast<SharedString **>(pool_alloc(cap * sizeof(SharedString *)));
        join_capacity = cap;
    }
    std::size_t total = static_cast<std::size_t>(nf - 1) * sep->len;
    SharedString **text = join_texts;
    for_each_bank_run(1, nf, [&text, &total](Cell *cells, std::int64_t first, std::int64_t last) {
        if (cells == nullptr)
            return;
        for (std::int64_t i = first; i <= last; ++i, ++cells) {
            bool temporary;
            SharedString *t = field_text(cells, &temporary);
            *text++ = temporary ? t : string_ref(t);
            total += t->len;
        }
    });
    SharedString *joined = string_new(total);
    char *out = joined->str();
    text = join_texts;
    for_each_bank_run(
        1, nf, [&text, &out, sep](Cell *cells, std::int64_t first, std::int64_t last) {
            if (cells == nullptr) {
                out = put_separators(out, sep, static_cast<std::size_t>(last - first + 1));
                return;
            }
            for (std::int64_t i = first; i <= last; ++i, ++text) {
                if (i != 1) {
                    std::memcpy(out, sep->str(), sep->len);
                    out += sep->len;
                }
                std::memcpy(out, (*text)->str(), (*text)->len);
                out += (*text)->len;
                string_release(*text);
            }
        });
    convfmt_cell = convfmt_now;
    field0.type = C_STRING;
    field0.ptr = joined;
}

void set_rs_shadow() {
    if (posix_mode && in_runtime)
        char_class_table[static_cast<unsigned char>('\n')] = CC_OTHER;
    if (rs_shadow.kind == RS_STRING)
        string_release(static_cast<SharedString *>(rs_shadow.ptr));
    // The shadow holds its expression pinned in the cache.
    if (rs_shadow.kind == RS_REGEX || rs_shadow.kind == RS_PARAGRAPH)
        regex_unpin(static_cast<ReCacheEntry *>(rs_shadow.ptr));
    Cell c;
    cellcpy(&c, &RS);
    to_split_form(&c);
    switch (c.type) {
    case C_RE: {
        if (c.ptr == nullptr) {
            // The expression did not compile before run time; that error already ends
            // the run after compilation, so records are never read with it.
            rs_shadow = {RS_CHAR, '\n', nullptr};
            break;
        }
        std::size_t n = 0;
        const char *plain = re_plain_string(static_cast<const ReCacheEntry *>(c.ptr)->machine, &n);
        if (plain != nullptr && n == 1) {
            rs_shadow = {RS_CHAR, static_cast<unsigned char>(plain[0]), nullptr};
        } else if (plain != nullptr) {
            rs_shadow = {RS_STRING, 0, string_from_bytes(plain, n)};
        } else {
            rs_shadow = {RS_REGEX, 0, c.ptr};
            regex_pin(static_cast<ReCacheEntry *>(c.ptr));
        }
        break;
    }
    case C_SPACE:
        rs_shadow = {RS_CHAR, ' ', nullptr};
        break;
    case C_SNULL: {
        SharedString *text = string_from_bytes("\n\n+", 3);
        rs_shadow = {RS_PARAGRAPH, 0, regex_cache_compile(text)};
        regex_pin(static_cast<ReCacheEntry *>(rs_shadow.ptr));
        string_release(text);
        if (in_runtime)
            char_class_table[static_cast<unsigned char>('\n')] = CC_BLANK;
        break;
    }
    default:
        internal_error("bad cell in set_rs_shadow");
    }
}
