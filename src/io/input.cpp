// Record input. Block mode reads the descriptor in large blocks into one growing buffer
// and cuts records out of it in place; line mode reads one line per record so that a
// terminal's line is delivered as soon as it is typed.
#include "io/input.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "core/diagnostics.h"
#include "core/exit.h"
#include "core/globals.h"
#include "core/pool.h"
#include "core/utf8.h"
#include "records/csv.h"
#include "records/field.h"
#include "records/header.h"
#include "records/split.h"
#include "regex/cache.h"
#include "regex/regex.h"
#include "regex/subject.h"

namespace {

// The buffers of exhausted_input and of released streams: one NUL byte each, never freed.
char exhausted_byte[1] = {0};
char released_byte[1] = {0};

bool is_static_buffer(const char *p) {
    return p == exhausted_byte || p == released_byte;
}

// A new base of `size` bytes, with the NUL after them.
SharedString *new_base(std::size_t size) {
    SharedString *s = string_new(size);
    s->str()[0] = 0;
    return s;
}

bool base_shared(const InputBuffer *in) {
    return in->base != nullptr && in->base->ref_count > 1;
}

// Whether views still hold the base when its bytes are to be written again. The record
// in $0 is most often the one view: $0 then takes a copy of its record, which is cheaper
// than going on in another block (and keeps one block in the caches, not two).
bool base_in_use(const InputBuffer *in) {
    if (!base_shared(in))
        return false;
    field0_leave_base(in->base);
    return base_shared(in);
}

// Block mode, the base shared with views of records handed out: the stream moves to
// another block of the same size (the spare when nothing holds it any more, else a new
// one), starting with the n bytes at `keep`, and keeps the old block as its spare.
void move_to_free_block(InputBuffer *in, const char *keep, std::size_t n) {
    SharedString *fresh;
    if (in->spare != nullptr && in->spare->ref_count == 1 && in->spare->capacity >= in->size) {
        fresh = in->spare;
    } else {
        if (in->spare != nullptr)
            string_release(in->spare);
        fresh = new_base(in->size);
    }
    std::memcpy(fresh->str(), keep, n);
    in->spare = in->base;
    in->base = fresh;
    in->buffer = fresh->str();
    in->flags |= IB_DATA_MOVED;
}

// A buffer full of one record doubles, so that a long record costs time linear in its
// length also where a resize copies the block.
std::size_t grown_size(std::size_t size) {
    return 2 * size;
}

// Reads up to `want` bytes to `destination` and marks the end of the data: a file has
// ended at a short read; a pipe delivers what has arrived, so it has ended only at a read
// of nothing. A read error is fatal.
std::uint64_t read_serials = 0;

std::size_t fill_buffer(InputBuffer *in, char *destination, std::size_t want) {
    in->ascii_from = in->ascii_to = nullptr;
    in->utf8_from = in->utf8_to = nullptr;
    in->utf8_walk = false;
    in->read_serial = ++read_serials;
    if (!(in->flags & IB_PIPE)) {
        std::size_t got = read_fully(in->descriptor, destination, want);
        if (got < want)
            in->flags |= IB_AT_EOF;
        return got;
    }
    for (;;) {
        ssize_t r = read(in->descriptor, destination, want);
        if (r > 0)
            return static_cast<std::size_t>(r);
        if (r == 0) {
            in->flags |= IB_AT_EOF;
            return 0;
        }
        if (errno != EINTR) {
            report_error(errno, "read error");
            exit_process(2);
        }
    }
}

// Block mode: the buffer holds one incomplete record that fills it. Grow it and read on
// into the new room; position moves to the (possibly new) buffer start.
void input_enlarge(InputBuffer *in) {
    std::size_t old_size = in->size;
    std::size_t used = static_cast<std::size_t>(in->end - in->buffer);
    // A record, like every string, is at most string_length_limit bytes.
    std::size_t new_size = std::min(grown_size(old_size), string_length_limit);
    if (new_size <= old_size)
        out_of_memory();
    if (base_in_use(in)) {
        // Views hold the old block: the record moves to a new one.
        SharedString *bigger = new_base(new_size);
        std::memcpy(bigger->str(), in->buffer, used);
        string_release(in->base);
        in->base = bigger;
    } else {
        in->base = static_cast<SharedString *>(pool_resize(
            in->base, string_block_size(in->base->capacity), string_block_size(new_size)));
        in->base->len = in->base->capacity = static_cast<std::uint32_t>(new_size);
        in->base->str()[new_size] = 0;
    }
    in->buffer = in->base->str();
    in->size = new_size;
    std::size_t got = fill_buffer(in, in->buffer + used, new_size - used);
    in->position = in->buffer;
    in->end = in->buffer + used + got;
}

// First occurrence of a key of k >= 2 bytes in n bytes; NUL bytes allowed on both sides.
const char *find_literal(const char *text, std::size_t n, const char *key, std::size_t k) {
    if (n < k)
        return nullptr;
    const char *last = text + (n - k); // the last place a whole key can start
    const char *p = text;
    while (p <= last) {
        p = static_cast<const char *>(
            std::memchr(p, key[0], static_cast<std::size_t>(last - p) + 1));
        if (p == nullptr)
            return nullptr;
        if (std::memcmp(p + 1, key + 1, k - 1) == 0)
            return p;
        ++p;
    }
    return nullptr;
}

// What a regular-expression separator can look like, read off its machine, so that a
// search that found nothing need not be repeated over the same bytes when more data
// arrives: the bytes any match may hold, the bytes a match may start with, and the
// longest match when there is a bound. Every answer errs towards "could match".
struct SeparatorShape {
    bool in_match[256];
    bool can_start[256];
    bool any_byte_in_match; // in_match holds every byte
    bool any_byte_starts;   // can_start holds every byte
    bool bounded;           // no loop: no match is longer than `longest`
    std::size_t longest;
};

int machine_base_op(const STATE *s) {
    int type = s->type >= AT_END_FLAG ? s->type - AT_END_FLAG : s->type;
    return type % FLOAT_FLAG;
}

void add_bytes(bool *set, const STATE *s, bool first_only) {
    switch (machine_base_op(s)) {
    case M_STR:
        if (s->len <= 0)
            return;
        for (std::int32_t k = 0; k < (first_only ? 1 : s->len); ++k)
            set[static_cast<unsigned char>(s->data.str[k])] = true;
        return;
    case M_CLASS:
        for (int c = 0; c < 256; ++c)
            if (s->data.bitmap[c >> 3] & (1 << (c & 7)))
                set[c] = true;
        return;
    default: // M_ANY, M_U and anything unknown: every byte
        for (int c = 0; c < 256; ++c)
            set[c] = true;
    }
}

bool consumes(int op) {
    return op == M_STR || op == M_CLASS || op == M_ANY || op == M_U;
}

void separator_shape(const STATE *machine, SeparatorShape *shape) {
    *shape = SeparatorShape{};
    std::size_t count = 0;
    while (machine_base_op(&machine[count]) != M_ACCEPT)
        ++count;
    shape->bounded = true;
    for (std::size_t i = 0; i < count; ++i) {
        const STATE *s = &machine[i];
        int op = machine_base_op(s);
        if (consumes(op))
            add_bytes(shape->in_match, s, false);
        bool jumps = op == M_1J || op == M_2JA || op == M_2JB || op == M_2JC;
        if (op == M_U || op == M_2JC || (jumps && s->data.jump <= 0) || op > M_ACCEPT)
            shape->bounded = false;
    }
    // The longest path to the accepting state; with only forward jumps the states are in
    // order already.
    if (shape->bounded) {
        std::vector<std::int64_t> reach(count + 1, -1);
        reach[0] = 0;
        for (std::size_t i = 0; i < count; ++i) {
            if (reach[i] < 0)
                continue;
            const STATE *s = &machine[i];
            int op = machine_base_op(s);
            std::int64_t w = op == M_STR ? s->len : consumes(op) ? 1 : 0;
            auto relax = [&](std::size_t j, std::int64_t d) {
                if (j <= count && d > reach[j])
                    reach[j] = d;
            };
            if (op != M_1J)
                relax(i + 1, reach[i] + w);
            if (op == M_1J || op == M_2JA || op == M_2JB)
                relax(i + static_cast<std::size_t>(s->data.jump), reach[i]);
        }
        shape->longest = reach[count] < 0 ? 0 : static_cast<std::size_t>(reach[count]);
    }
    // The first bytes: the consuming states reached from the start without consuming.
    std::vector<bool> seen(count + 1, false);
    std::vector<std::size_t> todo{0};
    while (!todo.empty()) {
        std::size_t i = todo.back();
        todo.pop_back();
        if (i >= count || seen[i])
            continue;
        seen[i] = true;
        const STATE *s = &machine[i];
        int op = machine_base_op(s);
        if (consumes(op)) {
            add_bytes(shape->can_start, s, true);
            if (op == M_U) // ".*" may also match nothing
                todo.push_back(i + 1);
            continue;
        }
        if (op != M_1J)
            todo.push_back(i + 1);
        if (op == M_1J || op == M_2JA || op == M_2JB || op == M_2JC)
            todo.push_back(i + static_cast<std::size_t>(static_cast<std::ptrdiff_t>(s->data.jump)));
    }
    // In character mode a subject's invalid byte is searched as its marker, whose
    // bytes are not the byte: any byte above ASCII may then be part of a match.
    if (character_mode) {
        for (bool *set : {shape->in_match, shape->can_start}) {
            bool high = false;
            for (int c = 0x80; c < 256; ++c)
                high |= set[c];
            for (int c = 0x80; high && c < 256; ++c)
                set[c] = true;
        }
    }
    shape->any_byte_in_match = shape->any_byte_starts = true;
    for (int c = 0; c < 256; ++c) {
        shape->any_byte_in_match &= shape->in_match[c];
        shape->any_byte_starts &= shape->can_start[c];
    }
}

// The search state of a record that runs over several fills under an expression RS:
// offsets from the record start.
struct RegexResume {
    std::size_t earliest = 0; // no separator can start before this
    std::size_t tail = 0;     // [tail, checked) holds only bytes a match may contain
    std::size_t checked = 0;  // data examined so far
};

// After a search of [p, p + avail) found no separator (or only one reaching the end of
// the data, starting at `candidate`), the earliest place a separator could still start
// once more data arrives. A match starting earlier would either lie wholly in the data
// searched (and have been found) or run past its end, so it starts within the tail of
// bytes a match may hold, no further back than the longest match, at a byte a match
// may start with.
std::size_t regex_resume(const char *p, std::size_t avail, std::size_t candidate, RegexResume *r) {
    SeparatorShape shape;
    separator_shape(static_cast<const ReCacheEntry *>(rs_shadow.ptr)->machine, &shape);
    std::size_t lower = r->earliest;
    if (shape.bounded && avail > shape.longest)
        lower = std::max(lower, avail - shape.longest);
    if (!shape.any_byte_in_match) {
        std::size_t stop = std::max(lower, r->checked);
        std::size_t j = avail;
        while (j > stop && shape.in_match[static_cast<unsigned char>(p[j - 1])])
            --j;
        r->tail = j > stop ? j : std::max(r->tail, lower);
        lower = std::max(lower, r->tail);
    }
    r->checked = avail;
    if (!shape.any_byte_starts)
        while (lower < avail && !shape.can_start[static_cast<unsigned char>(p[lower])])
            ++lower;
    // A search must not start inside a character: back to the byte that starts
    // the one holding lower (a byte that is not a continuation byte, at most
    // three back; with none, the byte at lower is a character by itself).
    if (character_mode && lower < avail) {
        for (std::size_t back = 0; back <= 3 && back <= lower; ++back) {
            if ((static_cast<unsigned char>(p[lower - back]) & 0xC0) != 0x80) {
                lower -= back;
                break;
            }
        }
    }
    r->earliest = std::min(lower, candidate);
    return r->earliest;
}

// In character mode the data of a buffer are checked (and copied with their invalid bytes
// as markers, when there are any) once per read, not once per record: one subject from
// the first search start after the read to the end of the data serves every search
// after it that starts in it, until the next read.
struct KeptSubject {
    const InputBuffer *in = nullptr;
    std::uint64_t read_serial = 0;
    const char *buffer = nullptr;
    const char *start = nullptr;
    const char *end = nullptr;
    std::unique_ptr<ReSubject> subject;
};
KeptSubject kept;

const char *find_in_kept_subject(const InputBuffer *in, const char *start,
                                 const ReCacheEntry *expression, std::size_t *match_length,
                                 bool not_at_line_start) {
    if (!kept.subject || kept.in != in || kept.read_serial != in->read_serial ||
        kept.buffer != in->buffer || kept.end != in->end || start < kept.start) {
        kept.subject.reset();
        kept.subject = std::make_unique<ReSubject>(start, static_cast<std::size_t>(in->end - start),
                                                   false, true);
        kept.in = in;
        kept.read_serial = in->read_serial;
        kept.buffer = in->buffer;
        kept.start = start;
        kept.end = in->end;
    }
    return find_nonempty_match_in(*kept.subject, kept.start,
                                  static_cast<std::size_t>(start - kept.start), expression,
                                  match_length, not_at_line_start);
}

// Searches [from + scanned, end) for the separator in rs_shadow. On success returns its
// start and sets *match_length. No separator starts in the first `scanned` bytes from
// `from`. An expression match that reaches the end of the data before the end of input
// might grow: it is not taken, and *candidate is set to its offset from `from`.
char *find_separator(InputBuffer *in, char *from, std::size_t scanned, std::size_t *match_length,
                     std::size_t *candidate) {
    std::size_t avail = static_cast<std::size_t>(in->end - from);
    switch (rs_shadow.kind) {
    case RS_CHAR: {
        void *q = std::memchr(from + scanned, rs_shadow.byte, avail - scanned);
        *match_length = 1;
        return static_cast<char *>(q);
    }
    case RS_STRING: {
        const SharedString *key = static_cast<const SharedString *>(rs_shadow.ptr);
        const char *q = find_literal(from + scanned, avail - scanned, key->str(), key->len);
        *match_length = key->len;
        return const_cast<char *>(q);
    }
    case RS_REGEX:
    case RS_PARAGRAPH: {
        char *start = from + scanned;
        bool not_at_line_start = start != in->buffer || (in->flags & IB_DATA_MOVED) != 0;
        std::size_t m = 0;
        const auto *expression = static_cast<ReCacheEntry *>(rs_shadow.ptr);
        const char *q =
            character_mode
                ? find_in_kept_subject(in, start, expression, &m, not_at_line_start)
                : find_nonempty_match(start, avail - scanned, expression, &m, not_at_line_start);
        if (q == nullptr)
            return nullptr;
        // A match reaching the end of the data read so far might grow with more data.
        if (q + m == in->end && (in->flags & IB_AT_EOF) == 0) {
            *candidate = static_cast<std::size_t>(q - from);
            return nullptr;
        }
        *match_length = m;
        return const_cast<char *>(q);
    }
    default:
        internal_error("type of rs_shadow");
    }
}

// How much of a fruitless search of the avail bytes at p need not be repeated after more
// data arrives.
std::size_t searched_without_match(const char *p, std::size_t avail, std::size_t candidate,
                                   RegexResume *resume) {
    switch (rs_shadow.kind) {
    case RS_CHAR:
        return avail;
    case RS_STRING: {
        std::size_t k = static_cast<const SharedString *>(rs_shadow.ptr)->len;
        return avail >= k ? avail - (k - 1) : 0;
    }
    default:
        return regex_resume(p, avail, candidate, resume);
    }
}

void set_empty_at_eof(InputBuffer *in) {
    in->flags |= IB_AT_EOF;
    if (!is_static_buffer(in->buffer) && in->buffer != nullptr && in->size > 0 && !base_shared(in))
        in->buffer[0] = 0;
    in->position = in->end = in->buffer;
}

// Line mode: one line per record, read with a reader that reports the line's length so
// that NUL bytes inside a line are kept.
char *read_line_record(InputBuffer *in, std::size_t *length) {
    char *line = in->buffer;
    std::size_t capacity = in->size;
    errno = 0;
    ssize_t n = getline(&line, &capacity, in->line_stream);
    in->read_serial = ++read_serials;
    in->buffer = line;
    in->size = capacity;
    if (n < 0) {
        if (std::ferror(in->line_stream) && errno != 0) {
            report_error(errno, "read error");
            exit_process(2);
        }
        return nullptr;
    }
    std::size_t len = static_cast<std::size_t>(n);
    if (len > 0 && line[len - 1] == '\n')
        line[--len] = 0;
    in->position = in->end = line + len;
    *length = len;
    return line;
}

// Block mode: the record that starts at p runs past the data read so far. Steps 8 and
// 9: when it starts the buffer, the room after it is filled, or the buffer grows when
// it is full; otherwise the record moves to the buffer start and the rest of the buffer
// is filled. Returns where the record now starts.
char *read_more(InputBuffer *in, char *p) {
    if (p == in->buffer) {
        // A pipe may have delivered less than the buffer holds: read on into the room.
        std::size_t room = in->size - static_cast<std::size_t>(in->end - in->buffer);
        if (room > 0) {
            in->end += fill_buffer(in, in->end, room);
            return p;
        }
        input_enlarge(in);
        return in->buffer;
    }
    std::size_t avail = static_cast<std::size_t>(in->end - p);
    in->flags |= IB_DATA_MOVED;
    if (base_in_use(in))
        move_to_free_block(in, p, avail);
    else
        std::memmove(in->buffer, p, avail);
    std::size_t got = fill_buffer(in, in->buffer + avail, in->size - avail);
    in->end = in->buffer + avail + got;
    return in->position = in->buffer;
}

// The warning for a quoted field still open at the end of input; `line` is where its
// quote is, counted from 1.
void warn_unclosed_quote(const InputBuffer *in, std::uint64_t line) {
    const char *name = in->name              ? in->name
                       : in->descriptor == 0 ? "standard input"
                                             : "command output";
    report_error(0, "unterminated quoted field at end of input (%s, line %llu)", name,
                 static_cast<unsigned long long>(line));
}

// A record found by csv_find_record_end ends at record[end]; the newline, and a CR
// before it, are dropped. Returns the record's length.
std::size_t csv_record_length(InputBuffer *in, char *record, std::size_t end, const CsvScan &scan) {
    in->lines += 1 + scan.newlines;
    if (end > 0 && record[end - 1] == '\r')
        --end;
    record[end] = 0;
    return end;
}

// The last record of a CSV stream, without a newline: all the data that is left.
std::size_t csv_last_record(InputBuffer *in, std::size_t avail, const CsvScan &scan) {
    if (scan.in_quotes)
        warn_unclosed_quote(in, in->lines + 1 + scan.open_newlines);
    in->lines += scan.newlines;
    return avail;
}

// Block mode under CSV input: the record that starts at in->position.
char *csv_cut_record(InputBuffer *in, std::size_t *length) {
    char *p = in->position;
    CsvScan scan;
    for (;;) {
        std::size_t avail = static_cast<std::size_t>(in->end - p);
        bool at_eof = (in->flags & IB_AT_EOF) != 0;
        std::size_t end = 0;
        if (csv_find_record_end(p, avail, at_eof, &scan, &end)) {
            in->position = p + end + 1;
            *length = csv_record_length(in, p, end, scan);
            return p;
        }
        if (at_eof) {
            in->position = in->end;
            *in->end = 0;
            *length = csv_last_record(in, avail, scan);
            return p;
        }
        p = read_more(in, p);
    }
}

// Drops a UTF-8 byte-order mark at the start of the n bytes at p; returns the bytes
// skipped.
std::size_t byte_order_mark(const char *p, std::size_t n) {
    return n >= 3 && std::memcmp(p, "\xEF\xBB\xBF", 3) == 0 ? 3 : 0;
}

// Line mode under CSV input: lines are read until one ends the record outside quotes.
char *csv_read_line_record(InputBuffer *in, std::size_t *length) {
    std::size_t used = 0;
    CsvScan scan;
    for (;;) {
        char *line = nullptr;
        std::size_t capacity = 0;
        errno = 0;
        ssize_t n = used == 0 ? getline(&in->buffer, &in->size, in->line_stream)
                              : getline(&line, &capacity, in->line_stream);
        if (n < 0 && std::ferror(in->line_stream) && errno != 0) {
            std::free(line);
            report_error(errno, "read error");
            exit_process(2);
        }
        bool at_eof = n < 0;
        if (at_eof) {
            std::free(line);
            if (used == 0)
                return nullptr;
        } else if (used == 0) {
            used = static_cast<std::size_t>(n);
            if (in->flags & IB_AT_START) {
                in->flags &= ~IB_AT_START;
                std::size_t skip = byte_order_mark(in->buffer, used);
                std::memmove(in->buffer, in->buffer + skip, used - skip + 1);
                used -= skip;
            }
        } else {
            std::size_t grown = used + static_cast<std::size_t>(n) + 1;
            if (grown > in->size) {
                char *bigger = static_cast<char *>(std::realloc(in->buffer, grown));
                if (bigger == nullptr) {
                    std::free(line);
                    report_error(0, "out of memory reading a record");
                    exit_process(2);
                }
                in->buffer = bigger;
                in->size = grown;
            }
            std::memcpy(in->buffer + used, line, static_cast<std::size_t>(n) + 1);
            used += static_cast<std::size_t>(n);
            std::free(line);
        }
        in->position = in->end = in->buffer + used;
        std::size_t end = 0;
        if (csv_find_record_end(in->buffer, used, at_eof, &scan, &end)) {
            *length = csv_record_length(in, in->buffer, end, scan);
            return in->buffer;
        }
        if (at_eof) {
            *length = csv_last_record(in, used, scan);
            return in->buffer;
        }
    }
}

} // namespace

InputBuffer exhausted_input = {
    0,       nullptr, exhausted_byte, exhausted_byte, exhausted_byte, 1,       IB_AT_EOF, 0,
    nullptr, nullptr, nullptr,        nullptr,        nullptr,        nullptr, nullptr,   false,
    0};

std::uint8_t input_record_flags = 0;

int descriptor_above_standard(int descriptor) {
    if (descriptor < 0 || descriptor > 2)
        return descriptor;
    int moved = fcntl(descriptor, F_DUPFD_CLOEXEC, 3);
    int saved = errno;
    close(descriptor);
    errno = saved;
    return moved;
}

std::size_t read_fully(int descriptor, char *destination, std::size_t count) {
    std::size_t total = 0;
    while (total < count) {
        ssize_t r = read(descriptor, destination + total, count - total);
        if (r == 0)
            break;
        if (r < 0) {
            if (errno == EINTR)
                continue;
            report_error(errno, "read error");
            exit_process(2);
        }
        total += static_cast<std::size_t>(r);
    }
    return total;
}

InputBuffer *input_from_fd(int descriptor, bool is_main) {
    InputBuffer *in = static_cast<InputBuffer *>(pool_alloc(sizeof(InputBuffer)));
    in->descriptor = descriptor;
    in->flags = IB_AT_START | (is_main ? IB_IS_MAIN : 0) | (is_main && csv_header ? IB_HEADER : 0);
    in->line_stream = nullptr;
    in->lines = 0;
    in->name = nullptr;
    in->base = in->spare = nullptr;
    in->ascii_from = in->ascii_to = nullptr;
    in->utf8_from = in->utf8_to = nullptr;
    in->utf8_walk = false;
    in->read_serial = ++read_serials;
    // CSV records end at newlines whatever RS is.
    bool newline_rs = csv_input || (rs_shadow.kind == RS_CHAR && rs_shadow.byte == '\n');
    if (interactive_mode || (newline_rs && isatty(descriptor))) {
        FILE *stream = descriptor == 0 ? stdin : fdopen(descriptor, "r");
        if (stream == nullptr) {
            int e = errno;
            pool_free(in, sizeof(InputBuffer));
            report_error(e, "fdopen failed");
            exit_process(2);
        }
        // The line reader owns its buffer; it is allocated on the first line.
        in->line_stream = stream;
        in->buffer = nullptr;
        in->size = 0;
        in->position = in->end = nullptr;
        return in;
    }
    in->size = INPUT_BUFFER_SIZE;
    in->base = new_base(in->size);
    in->buffer = in->base->str();
    in->position = in->end = in->buffer;
    return in;
}

InputBuffer *input_open(const char *name, bool is_main) {
    if (std::strcmp(name, "-") == 0 || std::strcmp(name, "/dev/stdin") == 0) {
        // A closed standard input is unreadable like any file that cannot be opened.
        if (!is_main && fcntl(0, F_GETFD) < 0)
            return nullptr;
        return input_from_fd(0, is_main);
    }
    int fd = descriptor_above_standard(open(name, O_RDONLY | O_CLOEXEC));
    if (fd < 0)
        return nullptr;
    // A directory opens but cannot be read: refuse it like any unreadable file.
    struct stat status;
    if (fstat(fd, &status) == 0 && S_ISDIR(status.st_mode)) {
        close(fd);
        errno = EISDIR;
        return nullptr;
    }
    InputBuffer *in = input_from_fd(fd, is_main);
    std::size_t size = std::strlen(name) + 1;
    in->name = static_cast<char *>(pool_alloc(size));
    std::memcpy(in->name, name, size);
    return in;
}

InputBuffer *(*main_input_successor)(bool first) = nullptr;

namespace {

// The length of the longest valid UTF-8 at p, within the data read so far less a
// sequence the end of the data cuts short (the rest of it may come with the next read).
[[gnu::noinline]] std::size_t valid_utf8_prefix(InputBuffer *in, const char *p) {
    const char *cut = in->end;
    for (std::size_t back = 1; back <= 3 && in->end - back >= p; ++back) {
        auto c = static_cast<unsigned char>(in->end[-back]);
        if (c < 0x80)
            break;
        if (c >= 0xC0) {
            if ((c >= 0xF0 ? 4u : c >= 0xE0 ? 3u : 2u) > back)
                cut = in->end - back;
            break;
        }
    }
    std::size_t n = static_cast<std::size_t>(cut - p);
    if (!in->utf8_walk && utf8_valid(p, n))
        return n;
    // Bytes that are not valid UTF-8 lie ahead: from now on until the next read the runs
    // are walked, each byte once, instead of checked whole.
    in->utf8_walk = true;
    return utf8_valid_prefix(p, cut);
}

// Character mode, once strings' ASCII flags are asked for: sets input_record_flags
// for the record of `length` bytes at p in the buffer. The run of ASCII known from
// an earlier record serves while the record lies in it; else the buffer is scanned
// from p to its first byte above ASCII, so that each byte is scanned at most once
// per read. A record that is not all ASCII is found valid UTF-8 the same way, once
// regex searches ask, from a run of valid bytes.
// note_ascii once regex searches ask for valid UTF-8, for a record that is not known to
// be all ASCII: a record in the valid run is valid, which is what the searches ask, and
// the ASCII run is not looked for; else that run as note_ascii finds it, then the valid
// run from the record on.
[[gnu::noinline]] void note_utf8(InputBuffer *in, char *p, std::size_t length) {
    if (in->utf8_from != nullptr && p >= in->utf8_from && p + length <= in->utf8_to) {
        input_record_flags = STR_UTF8;
        return;
    }
    if (in->ascii_from == nullptr || p < in->ascii_from || p > in->ascii_to) {
        in->ascii_from = p;
        in->ascii_to = p + ascii_prefix_length(p, static_cast<std::size_t>(in->end - p));
    }
    if (p + length <= in->ascii_to) {
        input_record_flags = STR_ASCII_KNOWN | STR_ASCII;
        return;
    }
    if (in->utf8_from == nullptr || p < in->utf8_from || p > in->utf8_to) {
        in->utf8_from = p;
        in->utf8_to = p + valid_utf8_prefix(in, p);
    }
    input_record_flags = p + length <= in->utf8_to ? STR_UTF8 : 0;
}

[[gnu::always_inline]] inline void note_ascii(InputBuffer *in, char *p, std::size_t length) {
    // Until then (and always in byte mode) input_record_flags stays 0: one test.
    if (!string_ascii_wanted)
        return;
    bool ascii;
    // Mostly the record starts in the run already known.
    if (in->ascii_from != nullptr && p >= in->ascii_from && p <= in->ascii_to) {
        ascii = p + length <= in->ascii_to;
    } else if (!character_mode) {
        input_record_flags = 0;
        return;
    } else if (string_utf8_wanted) [[unlikely]] {
        note_utf8(in, p, length);
        return;
    } else {
        in->ascii_from = p;
        in->ascii_to = p + ascii_prefix_length(p, static_cast<std::size_t>(in->end - p));
        ascii = p + length <= in->ascii_to;
    }
    if (ascii || !string_utf8_wanted) [[likely]] {
        input_record_flags = ascii ? STR_ASCII_KNOWN | STR_ASCII : 0;
        return;
    }
    note_utf8(in, p, length);
}

// The next record of *stream; a main stream may move on to the next file, and *stream
// is then the stream the record came from.
char *read_record(InputBuffer **stream, std::size_t *length) {
    InputBuffer *&in = *stream;
    for (;;) {
        // Step 1: data already in the buffer. In paragraph mode the newlines before a
        // record are skipped: at the start of a stream, and also when RS has become
        // empty while input remains, so that blank lines never make an empty record.
        if (in->position < in->end) {
            if (csv_input || rs_shadow.kind != RS_PARAGRAPH)
                break;
            while (in->position < in->end && *in->position == '\n')
                ++in->position;
            if (in->position < in->end)
                break;
            continue;
        }
        // Step 2: the stream has ended.
        if (in->flags & IB_AT_EOF) {
            if (in->flags & IB_IS_MAIN) {
                in = main_input_successor(false);
                continue;
            }
            *length = 0;
            return nullptr;
        }
        // Step 3: line mode.
        if (in->line_stream != nullptr) {
            char *line =
                csv_input ? csv_read_line_record(in, length) : read_line_record(in, length);
            if (line != nullptr)
                return line;
            set_empty_at_eof(in);
            continue;
        }
        // Step 4: block mode, a fresh fill of the whole buffer.
        if (base_in_use(in))
            move_to_free_block(in, in->buffer, 0);
        std::size_t n = fill_buffer(in, in->buffer, in->size);
        if (n == 0) {
            set_empty_at_eof(in);
            continue;
        }
        in->end = in->buffer + n;
        in->position = in->buffer;
        // A byte-order mark at the start of a CSV stream is skipped; a pipe may deliver
        // it in pieces.
        if ((in->flags & IB_AT_START) && csv_input) {
            while (n < 3 && !(in->flags & IB_AT_EOF) &&
                   std::memcmp(in->buffer, "\xEF\xBB\xBF", n) == 0)
                n += fill_buffer(in, in->buffer + n, in->size - n);
            in->end = in->buffer + n;
            in->position += byte_order_mark(in->position, n);
        }
        in->flags &= ~IB_AT_START;
    }
    if (csv_input)
        return csv_cut_record(in, length);

    char *p = in->position;
    std::size_t scanned = 0;
    RegexResume resume;
    for (;;) {
        // Steps 5 and 6: a separator in the data read so far.
        std::size_t m = 0;
        std::size_t candidate = SIZE_MAX;
        char *q = find_separator(in, p, scanned, &m, &candidate);
        if (q != nullptr) {
            *q = 0;
            *length = static_cast<std::size_t>(q - p);
            in->position = q + m;
            note_ascii(in, p, *length);
            return p;
        }
        std::size_t avail = static_cast<std::size_t>(in->end - p);
        // Step 7: the rest of the data is the last record.
        if (in->flags & IB_AT_EOF) {
            std::size_t len = avail;
            in->position = in->end;
            if (rs_shadow.kind == RS_PARAGRAPH && len > 0 && p[len - 1] == '\n') {
                --len;
                --in->position;
                --in->end;
            }
            *in->end = 0;
            *length = len;
            note_ascii(in, p, len);
            return p;
        }
        scanned = searched_without_match(p, avail, candidate, &resume);
        p = read_more(in, p);
    }
}

} // namespace

namespace {

// The number of bytes equal to c among the n at p.
std::size_t count_byte(const char *p, std::size_t n, unsigned char c) {
    std::size_t total = 0;
#ifdef __SSE2__
    const __m128i key = _mm_set1_epi8(static_cast<char>(c));
    while (n >= 16) {
        // Each lane counts up to 255 matches before the lanes are summed.
        std::size_t blocks = std::min<std::size_t>(n / 16, 255);
        __m128i lanes = _mm_setzero_si128();
        for (std::size_t b = 0; b < blocks; ++b, p += 16)
            lanes = _mm_sub_epi8(
                lanes, _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)), key));
        __m128i sums = _mm_sad_epu8(lanes, _mm_setzero_si128());
        total += static_cast<std::size_t>(_mm_cvtsi128_si32(sums)) +
                 static_cast<std::size_t>(_mm_extract_epi16(sums, 4));
        n -= blocks * 16;
    }
#endif
    for (; n > 0; --n)
        total += static_cast<unsigned char>(*p++) == c;
    return total;
}

// Every case but the common one, kept out of line so that the common one stays short.
[[gnu::noinline]] char *read_record_with_header(InputBuffer *in, std::size_t *length) {
    for (;;) {
        input_record_flags = 0;
        char *record = read_record(&in, length);
        if (record == nullptr || (in->flags & IB_HEADER) == 0)
            return record;
        in->flags &= ~IB_HEADER;
        header_store(record, *length);
    }
}

} // namespace

bool input_count_records(InputBuffer *in, std::uint64_t *count, char **last,
                         std::size_t *last_length) {
    if (in->line_stream != nullptr || csv_input || rs_shadow.kind != RS_CHAR ||
        (in->flags & IB_HEADER) != 0 || is_static_buffer(in->buffer))
        return false;
    const unsigned char separator = rs_shadow.byte;
    std::uint64_t n = 0;
    char *p = in->position;   // the start of a record not known to be complete
    std::size_t scanned = 0;  // bytes from p known to hold no separator
    char *complete = nullptr; // the last complete record, which ends at p - 1
    for (;;) {
        std::size_t avail = static_cast<std::size_t>(in->end - p);
        if (avail > scanned) {
            char *from = p + scanned;
            std::size_t rest = avail - scanned;
            const char *last_separator = static_cast<const char *>(memrchr(from, separator, rest));
            if (last_separator != nullptr) {
                std::size_t k =
                    count_byte(from, static_cast<std::size_t>(last_separator - from), separator);
                n += k + 1;
                // With one separator the complete record began at p, else after the one
                // before it.
                complete = k == 0 ? p
                                  : static_cast<char *>(
                                        memrchr(from, separator,
                                                static_cast<std::size_t>(last_separator - from))) +
                                        1;
                p = const_cast<char *>(last_separator) + 1;
                avail = static_cast<std::size_t>(in->end - p);
            }
            scanned = avail;
        }
        if (in->flags & IB_AT_EOF)
            break;
        // The last complete record stays in the buffer, for $0 at the end.
        char *keep = complete != nullptr ? complete : p;
        std::size_t p_offset = static_cast<std::size_t>(p - keep);
        keep = read_more(in, keep);
        in->flags &= ~IB_AT_START;
        if (complete != nullptr)
            complete = keep;
        p = keep + p_offset;
    }
    if (p < in->end) { // the last record has no separator after it
        ++n;
        *last = p;
        *last_length = static_cast<std::size_t>(in->end - p);
    } else {
        *last = complete;
        *last_length = complete != nullptr ? static_cast<std::size_t>(p - 1 - complete) : 0;
    }
    in->position = in->end;
    *count = n;
    return true;
}

char *input_read_record(InputBuffer *in, std::size_t *length) {
    // The common case first: a one-byte separator within the data read already.
    if (rs_shadow.kind == RS_CHAR && in->position < in->end && !csv_input &&
        (in->flags & IB_HEADER) == 0) {
        char *p = in->position;
        auto *q = static_cast<char *>(
            std::memchr(p, rs_shadow.byte, static_cast<std::size_t>(in->end - p)));
        if (q != nullptr) {
            *q = 0;
            *length = static_cast<std::size_t>(q - p);
            in->position = q + 1;
            note_ascii(in, p, *length);
            return p;
        }
    }
    return read_record_with_header(in, length);
}

void input_release(InputBuffer *in) {
    if (is_static_buffer(in->buffer))
        return;
    if (in->line_stream != nullptr) {
        std::free(in->buffer);
        if (in->descriptor != 0)
            std::fclose(in->line_stream);
        in->line_stream = nullptr;
    } else {
        // Records still viewed keep their block alive.
        string_release(in->base);
        if (in->spare != nullptr)
            string_release(in->spare);
        in->base = in->spare = nullptr;
        if (in->descriptor != 0)
            close(in->descriptor);
    }
    if (in->name != nullptr) {
        pool_free(in->name, std::strlen(in->name) + 1);
        in->name = nullptr;
    }
    in->flags |= IB_AT_EOF;
    in->buffer = in->position = in->end = released_byte;
    in->size = 1;
}

void input_close(InputBuffer *in) {
    input_release(in);
    pool_free(in, sizeof(InputBuffer));
}
