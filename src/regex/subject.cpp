// Subjects in character mode: the check, the copy with markers and the
// mapping of offsets. See subject.h.
#include "regex/subject.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

// The scratch copy and marks, grown as needed and kept; `busy` while a
// subject uses them, so that a subject made meanwhile gets its own.
struct Scratch {
    char *text = nullptr;
    std::size_t text_capacity = 0;
    std::size_t *marks = nullptr;
    std::size_t mark_capacity = 0;
    bool busy = false;
};
Scratch scratch;

template <class T> T *grow(T *block, std::size_t *capacity, std::size_t wanted) {
    if (wanted <= *capacity)
        return block;
    std::size_t n = *capacity ? *capacity : 256;
    while (n < wanted)
        n *= 2;
    auto *p = static_cast<T *>(std::realloc(block, n * sizeof(T)));
    if (p == nullptr)
        RE_panic("out of memory for a subject in character mode");
    *capacity = n;
    return p;
}

} // namespace

bool re_test_characters(SharedString *s, const STATE *machine) {
    return ReSubject::test_text(s->str(), s->len, machine, s);
}

const char *re_match_characters(SharedString *s, const STATE *machine, std::size_t *match_length) {
    return ReSubject(s).match(machine, 0, match_length, 0);
}

bool re_searched_as_is(const char *text, std::size_t length) {
    return ReSubject::valid(text, length, nullptr);
}

// Whether the text is valid UTF-8; the answer goes into the flags of the
// string, when it is one. A check tells record input to mark its records
// that are ASCII, or valid UTF-8 when this text is not ASCII, which then need
// no check at all.
bool ReSubject::valid(const char *text, std::size_t length, SharedString *string) {
    string_ascii_wanted = true;
    std::size_t ascii = ascii_prefix_length(text, length);
    if (ascii == length) {
        if (string != nullptr)
            string_known_ascii(string);
        return true;
    }
    string_utf8_wanted = true;
    if (string != nullptr)
        string->flags = static_cast<std::uint8_t>(string->flags | STR_ASCII_KNOWN);
    if (!utf8_valid(text + ascii, length - ascii))
        return false;
    if (string != nullptr)
        string->flags = static_cast<std::uint8_t>(string->flags | STR_UTF8);
    return true;
}

void ReSubject::check() {
    unchecked_ = false;
    if (!valid(original_, length_, string_))
        transcode();
}

// A match in the subject as it is is a match in its copy too, unless the
// subject holds an F4 byte (that a marker or a sequence from F4 could take):
// every character the machine takes there starts at a byte that is not a
// continuation byte, so it is the valid sequence the forward walk takes
// there, and ".*" takes any bytes in either. Only a failed search waits for
// the check.
bool ReSubject::test_text(const char *text, std::size_t length, const STATE *machine,
                          SharedString *string) {
    bool searched = std::memchr(text, 0xF4, length) == nullptr;
    if (searched && REtest(text, length, machine) != 0)
        return true;
    if (valid(text, length, string))
        return !searched && REtest(text, length, machine) != 0;
    ReSubject subject(text, length);
    subject.unchecked_ = false;
    subject.transcode();
    return REtest(subject.text_, subject.text_length_, machine) != 0;
}

// Writes the copy: valid sequences as they are, each other byte as its marker.
void ReSubject::transcode() {
    Scratch own;
    owns_ = scratch.busy || kept_;
    Scratch &use = owns_ ? own : scratch;
    if (!owns_)
        scratch.busy = true;
    const char *p = original_;
    const char *end = original_ + length_;
    std::size_t used = 0;
    std::size_t count = 0;
    while (p < end) {
        // The valid sequences up to the next invalid byte.
        std::size_t valid = utf8_valid_prefix(p, end);
        const char *q = p + valid;
        use.text = grow(use.text, &use.text_capacity, used + valid + re_marker_length);
        std::memcpy(use.text + used, p, valid);
        used += valid;
        p = q;
        if (p < end) {
            use.marks = grow(use.marks, &use.mark_capacity, count + 1);
            use.marks[count++] = static_cast<std::size_t>(p - original_);
            re_write_marker(static_cast<unsigned char>(*p), use.text + used);
            used += re_marker_length;
            ++p;
        }
    }
    text_ = use.text;
    text_length_ = used;
    marks_ = use.marks;
    mark_count_ = count;
    if (owns_) {
        own.text = nullptr;
        own.marks = nullptr;
    }
}

void ReSubject::release() {
    if (owns_) {
        std::free(const_cast<char *>(text_));
        std::free(marks_);
    } else {
        scratch.busy = false;
    }
}

// The offset in the copy of the subject's offset: three more bytes for every
// marker before it.
std::size_t ReSubject::to_text(std::size_t offset) const {
    std::size_t before =
        static_cast<std::size_t>(std::lower_bound(marks_, marks_ + mark_count_, offset) - marks_);
    return offset + (re_marker_length - 1) * before;
}

// The subject's offset of an offset in the copy. One inside a marker (never
// the start or end of a match, which lie between characters) goes to the
// start of its byte, or with round_up to its end.
std::size_t ReSubject::to_original(std::size_t offset, bool round_up) const {
    // Marker k starts at marks_[k] + 3k in the copy.
    std::size_t low = 0, high = mark_count_;
    while (low < high) {
        std::size_t mid = low + (high - low) / 2;
        if (marks_[mid] + (re_marker_length - 1) * mid < offset)
            low = mid + 1;
        else
            high = mid;
    }
    // low markers start before offset; the last of them may hold it.
    if (low > 0) {
        std::size_t k = low - 1;
        std::size_t start = marks_[k] + (re_marker_length - 1) * k;
        if (offset < start + re_marker_length)
            return marks_[k] + (round_up ? 1 : 0);
    }
    return offset - (re_marker_length - 1) * low;
}

const char *ReSubject::match_mapped(const STATE *machine, std::size_t from,
                                    std::size_t *match_length, int not_at_line_start) const {
    std::size_t t = to_text(from);
    std::size_t m = 0;
    const char *found = REmatch(text_ + t, text_length_ - t, machine, &m, not_at_line_start);
    if (found == nullptr) {
        *match_length = 0;
        return nullptr;
    }
    std::size_t start = static_cast<std::size_t>(found - text_);
    std::size_t begin = to_original(start, false);
    *match_length = to_original(start + m, true) - begin;
    return original_ + begin;
}

std::size_t ReSubject::separators_mapped(std::size_t from, const STATE *machine,
                                         int not_at_line_start, ReSpan *spans,
                                         std::size_t room) const {
    std::size_t n =
        REseparators(text_, text_length_, to_text(from), machine, not_at_line_start, spans, room);
    for (std::size_t k = 0; k < n; ++k) {
        std::size_t begin = to_original(spans[k].start, false);
        std::size_t end = to_original(spans[k].start + spans[k].length, true);
        spans[k] = ReSpan{begin, end - begin};
    }
    return n;
}
