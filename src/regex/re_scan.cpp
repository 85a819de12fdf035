// The expression scanner: one token per call of RE_lex, with the implicit
// concatenation inserted, escapes decoded, bracket expressions turned into
// shared 32-byte class bitmaps, intervals read, and a "$" that follows an
// operand folded into it. In character mode "." and bracket expressions that
// reach beyond ASCII become small machines of byte classes that match the
// UTF-8 sequences of their characters, so the matchers stay byte-based. There
// a byte that does not start a valid sequence, in the text or from an escape,
// stands for its marker (regex/subject.h), the form such a byte of a subject
// takes when the subject is searched.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>
#include <wctype.h>

#include "core/exit.h"
#include "core/globals.h"
#include "core/utf8.h"
#include "regex/re_internal.h"
#include "regex/subject.h"

namespace {

// Byte classes: the token number of each operator byte, T_CHAR for the rest.
constexpr struct ByteClasses {
    unsigned char of[256];
    constexpr void set(const char *bytes, unsigned char token) {
        for (; *bytes; ++bytes)
            of[static_cast<unsigned char>(*bytes)] = token;
    }
    constexpr ByteClasses() : of() {
        for (unsigned char &c : of)
            c = T_CHAR;
        set("|", T_OR);
        set("*", T_STAR);
        set("+", T_PLUS);
        set("?", T_Q);
        set("(", T_LP);
        set(")", T_RP);
        set("{", T_LB);
        set("}", T_INTERVAL);
        set("^", T_START);
        set("$", T_END);
        set(".", T_ANY);
        set("[", T_CLASS);
        set("\\", T_BACKSLASH);
    }
} byte_class;

// Scanner state, reset by RE_lex_start.
const char *cursor;
const char *text_end;
int prev_token;
int open_paren_count;
// The first half of ".+" (an M_ANY) has been returned; the next "." read is
// the M_U of the second half.
int dot_plus_pending;

bool is_digit(int c) {
    return c >= '0' && c <= '9';
}
bool is_octal(int c) {
    return c >= '0' && c <= '7';
}

// Decodes the escape whose backslash ends just before *p; advances *p past
// it. The text end stands for the terminating NUL: a trailing backslash is
// itself.
int decode_escape(const char **p) {
    const char *q = *p;
    if (q >= text_end)
        return '\\';
    int c = static_cast<unsigned char>(*q);
    if (is_octal(c)) {
        int value = 0;
        for (int digits = 0; digits < 3 && q < text_end && is_octal(*q); ++digits, ++q)
            value = value * 8 + (*q - '0');
        *p = q;
        return value & 0xff;
    }
    if (c == 'x' && q + 1 < text_end && hex_digit_value(static_cast<unsigned char>(q[1])) >= 0) {
        int value = hex_digit_value(static_cast<unsigned char>(q[1]));
        q += 2;
        if (q < text_end && hex_digit_value(static_cast<unsigned char>(*q)) >= 0)
            value = value * 16 + hex_digit_value(static_cast<unsigned char>(*q++));
        *p = q;
        return value;
    }
    *p = q + 1;
    switch (c) {
    case 'a':
        return 7;
    case 'b':
        return 8;
    case 'f':
        return 12;
    case 'n':
        return 10;
    case 'r':
        return 13;
    case 't':
        return 9;
    case 'v':
        return 11;
    default:
        return c;
    }
}

// A "\\u" escape whose backslash ends just before *p: advances *p past its
// digits, sets *code and returns true; false (nothing read) when *p is not a
// "u" followed by a hexadecimal digit.
bool decode_unicode_escape(const char **p, std::uint32_t *code) {
    const char *q = *p;
    if (q >= text_end || *q != 'u')
        return false;
    std::size_t digits = read_unicode_digits(q + 1, text_end, code);
    if (digits == 0)
        return false;
    *p = q + 1 + digits;
    return true;
}

// Whether the bytes after the "{" at p, up to the first "}", are digits with
// at most one comma.
bool opens_interval(const char *p) {
    int commas = 0;
    for (++p; p < text_end; ++p) {
        if (*p == '}')
            return true;
        if (*p == ',') {
            if (++commas > 1)
                return false;
        } else if (!is_digit(*p)) {
            return false;
        }
    }
    return false;
}

std::int64_t read_decimal() {
    std::uint64_t value = 0; // wraps on overflow, as unsigned arithmetic does
    while (cursor < text_end && is_digit(*cursor))
        value = value * 10 + static_cast<unsigned>(*cursor++ - '0');
    return static_cast<std::int64_t>(value);
}

// Reads an interval; the cursor is just after its "{", which opens_interval
// accepted, so a "}" lies ahead.
void read_interval() {
    interval_min = interval_max = 0;
    if (cursor >= text_end || (!is_digit(*cursor) && *cursor != ','))
        re_abort(7);
    if (*cursor != ',') {
        interval_min = read_decimal();
        if (*cursor == '}') {
            interval_max = interval_min;
            ++cursor;
            return;
        }
        if (*cursor != ',')
            re_abort(7);
        if (cursor[1] == '}') {
            interval_max = RE_UNBOUNDED;
            cursor += 2;
            return;
        }
    }
    ++cursor; // the comma
    interval_max = read_decimal();
    if (*cursor != '}' || interval_max < interval_min)
        re_abort(7);
    ++cursor;
}

// ---- class bitmaps ---------------------------------------------------------

using Bitmap = unsigned char[32];

void bitmap_add(Bitmap bits, int c) {
    bits[c >> 3] |= static_cast<unsigned char>(1u << (c & 7));
}

// Every distinct bitmap built so far; all machines share them.
ClassBitmap **class_bitmaps;
std::size_t class_bitmap_count;
std::size_t class_bitmap_room;

bool bitmap_has(const Bitmap bits, int c) {
    return (bits[c >> 3] >> (c & 7)) & 1;
}

// Describes the set as at most three ranges of members (kind 1) or of
// non-members (kind 2), when it can be.
void describe_ranges(ClassBitmap &cb) {
    for (unsigned char kind = 1; kind <= 2; ++kind) {
        bool member_wanted = kind == 1;
        int count = 0;
        for (int c = 0; c < 256 && count <= 3; ++c) {
            if (bitmap_has(cb.bits, c) != member_wanted)
                continue;
            int high = c;
            while (high < 255 && bitmap_has(cb.bits, high + 1) == member_wanted)
                ++high;
            if (count < 3) {
                cb.low[count] = static_cast<unsigned char>(c);
                cb.high[count] = static_cast<unsigned char>(high);
            }
            ++count;
            c = high;
        }
        if (count <= 3) {
            cb.kind = kind;
            cb.range_count = static_cast<unsigned char>(count);
            return;
        }
    }
    cb.kind = 0;
    cb.range_count = 0;
}

const unsigned char *intern_bitmap(const Bitmap bits) {
    for (std::size_t i = 0; i < class_bitmap_count; ++i)
        if (std::memcmp(class_bitmaps[i]->bits, bits, sizeof(Bitmap)) == 0)
            return class_bitmaps[i]->bits;
    if (class_bitmap_count == class_bitmap_room) {
        void *grown = std::realloc(class_bitmaps, (class_bitmap_room + 6) * sizeof *class_bitmaps);
        if (!grown)
            re_abort(5);
        class_bitmaps = static_cast<ClassBitmap **>(grown);
        class_bitmap_room += 6;
    }
    auto *copy = static_cast<ClassBitmap *>(re_malloc(sizeof(ClassBitmap)));
    std::memcpy(copy->bits, bits, sizeof(Bitmap));
    describe_ranges(*copy);
    class_bitmaps[class_bitmap_count++] = copy;
    return copy->bits;
}

// ---- POSIX classes ---------------------------------------------------------

bool c_upper(int c) {
    return c >= 'A' && c <= 'Z';
}
bool c_lower(int c) {
    return c >= 'a' && c <= 'z';
}
bool c_alpha(int c) {
    return c_upper(c) || c_lower(c);
}
bool c_alnum(int c) {
    return c_alpha(c) || is_digit(c);
}
bool c_blank(int c) {
    return c == ' ' || c == '\t';
}
bool c_cntrl(int c) {
    return c < 32 || c == 127;
}
bool c_graph(int c) {
    return c >= 33 && c <= 126;
}
bool c_print(int c) {
    return c >= 32 && c <= 126;
}
bool c_punct(int c) {
    return c_graph(c) && !c_alnum(c);
}
bool c_space(int c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}
bool c_xdigit(int c) {
    return hex_digit_value(c) >= 0;
}

// The classes of the C locale; bytes 128-255 belong to none. `runs` holds the
// maximal runs of members as (low, high) pairs ending with low -1, built on
// first use.
struct PosixClass {
    const char *name;
    int length;
    bool (*member)(int);
    short runs[16][2];
    bool built;
};

// A range of code points, both ends included.
struct CodeRange {
    std::uint32_t low, high;
};

// The members above ASCII of each POSIX class in the character-type locale,
// as maximal ranges, built on first use in character mode (one pass over
// every code point), indexed like posix_class_table.
std::vector<CodeRange> wide_runs[12];
bool wide_built[12];

const std::vector<CodeRange> &wide_runs_of(int index, const char *name) {
    if (!wide_built[index]) {
        wctype_t type = wctype(name);
        std::vector<CodeRange> &runs = wide_runs[index];
        for (std::uint32_t c = 0x80; c <= 0x10FFFF; ++c) {
            if (c == 0xD800)
                c = 0xE000;
            if (!type || !iswctype(static_cast<wint_t>(c), type))
                continue;
            if (!runs.empty() && runs.back().high + 1 == c)
                runs.back().high = c;
            else
                runs.push_back(CodeRange{c, c});
        }
        wide_built[index] = true;
    }
    return wide_runs[index];
}
PosixClass posix_class_table[] = {
    {"alnum", 5, c_alnum, {}, false},  {"alpha", 5, c_alpha, {}, false},
    {"blank", 5, c_blank, {}, false},  {"cntrl", 5, c_cntrl, {}, false},
    {"digit", 5, is_digit, {}, false}, {"graph", 5, c_graph, {}, false},
    {"lower", 5, c_lower, {}, false},  {"print", 5, c_print, {}, false},
    {"punct", 5, c_punct, {}, false},  {"space", 5, c_space, {}, false},
    {"upper", 5, c_upper, {}, false},  {"xdigit", 6, c_xdigit, {}, false},
};

void build_runs(PosixClass &pc) {
    int n = 0;
    for (int c = 0; c < 128; ++c) {
        if (!pc.member(c))
            continue;
        int high = c;
        while (high + 1 < 128 && pc.member(high + 1))
            ++high;
        pc.runs[n][0] = static_cast<short>(c);
        pc.runs[n][1] = static_cast<short>(high);
        ++n;
        c = high;
    }
    pc.runs[n][0] = -1;
    pc.built = true;
}

// p is on "[:" inside the bracket expression that closes at `close`: adds the
// class's members and returns the position after its ":]". With `wide` (in
// character mode) the members above ASCII go there as code point ranges.
const char *add_posix_class(Bitmap bits, const char *p, const char *close,
                            std::vector<CodeRange> *wide) {
    const char *name = p + 2;
    const char *colon =
        static_cast<const char *>(std::memchr(name, ':', static_cast<std::size_t>(close - name)));
    if (!colon || colon[1] != ']')
        re_abort(3); // colon < close, so colon[1] is readable
    long length = colon - name;
    if (length == 5 || length == 6)
        for (PosixClass &pc : posix_class_table) {
            if (pc.length != length ||
                std::memcmp(pc.name, name, static_cast<std::size_t>(length)) != 0)
                continue;
            if (!pc.built)
                build_runs(pc);
            for (int r = 0; pc.runs[r][0] >= 0; ++r)
                for (int c = pc.runs[r][0]; c <= pc.runs[r][1]; ++c)
                    bitmap_add(bits, c);
            if (wide) {
                const auto &runs = wide_runs_of(static_cast<int>(&pc - posix_class_table), pc.name);
                wide->insert(wide->end(), runs.begin(), runs.end());
            }
            return colon + 2;
        }
    re_abort(3);
}

bool opens_posix_class(const char *p, const char *limit) {
    return p + 1 < limit && p[0] == '[' && p[1] == ':';
}

// The closing "]" of the bracket expression whose "[" is at open.
const char *find_bracket_close(const char *open) {
    const char *p = open + 1;
    if (p < text_end && *p == '[' && !opens_posix_class(p, text_end)) {
        ++p;
    } else if (p < text_end && *p == ']') {
        ++p;
    } else if (p < text_end && *p == '^' && p + 1 < text_end &&
               ((p[1] == '[' && !opens_posix_class(p + 1, text_end)) || p[1] == ']')) {
        p += 2;
    }
    int depth = 0;
    for (;;) {
        if (p >= text_end)
            re_abort(3);
        if (opens_posix_class(p, text_end)) {
            if (++depth > 1)
                re_abort(3);
            p += 2;
        } else if (*p == ']') {
            if (depth == 0)
                return p;
            if (p[-1] != ':')
                re_abort(3);
            --depth;
            ++p;
        } else if (*p == '\\') {
            p += 2;
        } else {
            ++p;
        }
    }
}

// One member written in a bracket expression: a byte, or a code point
// (written as "\\u", or in character mode a character of the text).
struct ClassMember {
    std::uint32_t value;
    bool code_point;
};

// Reads the member at *p (an escape, a character or a byte) and advances *p
// past it.
ClassMember read_class_member(const char **p, const char *close) {
    if (**p != '\\') {
        if (character_mode) {
            std::size_t n = utf8_sequence_length(*p, close);
            if (n > 1) {
                std::uint32_t code = utf8_decode(*p, n);
                *p += n;
                return ClassMember{code, true};
            }
        }
        return ClassMember{static_cast<unsigned char>(*(*p)++), false};
    }
    ++*p;
    std::uint32_t code;
    if (decode_unicode_escape(p, &code))
        return ClassMember{code, code >= 0x80};
    return ClassMember{static_cast<std::uint32_t>(decode_escape(p)), false};
}

// Adds the bytes of the encoding of a code point, each a member.
void bitmap_add_encoding(Bitmap bits, std::uint32_t code) {
    char encoding[utf8_max_length];
    std::size_t n = utf8_encode(code, encoding);
    for (std::size_t k = 0; k < n; ++k)
        bitmap_add(bits, static_cast<unsigned char>(encoding[k]));
}

// ---- character mode: code points as byte sequences -------------------------

// A sequence of byte ranges: the encodings of a range of code points whose
// bytes vary independently, one range per byte.
struct ByteSeq {
    unsigned char length;
    unsigned char low[utf8_max_length];
    unsigned char high[utf8_max_length];
};

bool seq_less(const ByteSeq &a, const ByteSeq &b) {
    for (std::size_t k = 0; k < a.length && k < b.length; ++k) {
        if (a.low[k] != b.low[k])
            return a.low[k] < b.low[k];
        if (a.high[k] != b.high[k])
            return a.high[k] < b.high[k];
    }
    return a.length < b.length;
}

// The four-byte form of a code point up to 0x1FFFFF, markers included; the
// encoding of any other.
std::size_t encode_code(std::uint32_t code, char *out) {
    if (code <= 0x10FFFF)
        return utf8_encode(code, out);
    out[0] = static_cast<char>(0xF0 | (code >> 18));
    out[1] = static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (code & 0x3F));
    return 4;
}

// Splits the code points [low, high] (above ASCII, no surrogates) into byte
// sequences: first where the encoded length changes, then wherever a
// trailing group of continuation bytes does not run through all its values.
void split_code_range(std::uint32_t low, std::uint32_t high, std::vector<ByteSeq> &out) {
    for (std::uint32_t edge : {0x7FFu, 0xFFFFu}) {
        if (low <= edge && high > edge) {
            split_code_range(low, edge, out);
            split_code_range(edge + 1, high, out);
            return;
        }
    }
    char a[utf8_max_length], b[utf8_max_length];
    std::size_t n = encode_code(low, a);
    encode_code(high, b);
    for (std::size_t i = 1; i < n; ++i) {
        std::uint32_t m = (1u << (6 * i)) - 1;
        if ((low & ~m) != (high & ~m)) {
            if ((low & m) != 0) {
                split_code_range(low, low | m, out);
                split_code_range((low | m) + 1, high, out);
                return;
            }
            if ((high & m) != m) {
                split_code_range(low, (high & ~m) - 1, out);
                split_code_range(high & ~m, high, out);
                return;
            }
        }
    }
    ByteSeq seq{static_cast<unsigned char>(n), {}, {}};
    for (std::size_t k = 0; k < n && k < utf8_max_length; ++k) {
        seq.low[k] = static_cast<unsigned char>(a[k]);
        seq.high[k] = static_cast<unsigned char>(b[k]);
    }
    out.push_back(seq);
}

// The code points of the ranges (sorted, merged, surrogates removed) as byte
// sequences, sorted so that sequences with the same leading ranges are
// together.
std::vector<ByteSeq> byte_sequences(std::vector<CodeRange> ranges) {
    std::sort(ranges.begin(), ranges.end(),
              [](const CodeRange &x, const CodeRange &y) { return x.low < y.low; });
    std::vector<CodeRange> merged;
    for (const CodeRange &r : ranges) {
        if (!merged.empty() && r.low <= merged.back().high + 1) {
            if (r.high > merged.back().high)
                merged.back().high = r.high;
        } else {
            merged.push_back(r);
        }
    }
    std::vector<ByteSeq> seqs;
    for (CodeRange r : merged) {
        if (r.low < 0x80)
            r.low = 0x80;
        if (r.high > re_marker_last)
            r.high = re_marker_last;
        if (r.low > r.high)
            continue;
        if (r.low < 0xD800 && r.high > 0xDFFF) {
            split_code_range(r.low, 0xD7FF, seqs);
            split_code_range(0xE000, r.high, seqs);
        } else if (r.low >= 0xD800 && r.high <= 0xDFFF) {
            continue;
        } else {
            split_code_range(r.low < 0xD800 || r.low > 0xDFFF ? r.low : 0xE000,
                             r.high < 0xD800 || r.high > 0xDFFF ? r.high : 0xD7FF, seqs);
        }
    }
    std::sort(seqs.begin(), seqs.end(), seq_less);
    return seqs;
}

// The complement of sorted, merged ranges within [0x80, re_marker_last]: the
// characters above ASCII and the markers.
std::vector<CodeRange> complement(std::vector<CodeRange> ranges) {
    std::sort(ranges.begin(), ranges.end(),
              [](const CodeRange &x, const CodeRange &y) { return x.low < y.low; });
    std::vector<CodeRange> out;
    std::uint32_t next = 0x80;
    for (const CodeRange &r : ranges) {
        if (r.high < next)
            continue;
        if (r.low > next)
            out.push_back(CodeRange{next, r.low - 1});
        next = r.high + 1;
    }
    if (next <= re_marker_last)
        out.push_back(CodeRange{next, re_marker_last});
    return out;
}

STATE class_state(const Bitmap bits) {
    STATE s{M_CLASS, 0, {nullptr}};
    s.data.bitmap = intern_bitmap(bits);
    return s;
}

void bitmap_add_range(Bitmap bits, int low, int high) {
    for (int c = low; c <= high; ++c)
        bitmap_add(bits, c);
}

// Appends to out the alternation of the alternatives (each a run of STATEs
// without M_ACCEPT), the first tried first.
void emit_alternation(std::vector<std::vector<STATE>> &alternatives, std::vector<STATE> &out) {
    std::size_t total = 0;
    for (const auto &alt : alternatives)
        total += alt.size() + 2;
    std::size_t end = out.size() + total - 2; // where the last alternative ends
    for (std::size_t i = 0; i < alternatives.size(); ++i) {
        const auto &alt = alternatives[i];
        bool last = i + 1 == alternatives.size();
        if (!last) {
            STATE fork{M_2JA, 0, {nullptr}};
            fork.data.jump = static_cast<std::int32_t>(alt.size() + 2);
            out.push_back(fork);
        }
        out.insert(out.end(), alt.begin(), alt.end());
        if (!last) {
            STATE jump{M_1J, 0, {nullptr}};
            jump.data.jump = static_cast<std::int32_t>(end - out.size());
            out.push_back(jump);
        }
    }
}

// Appends the STATEs that match one of seqs[begin, end), which share their
// first `depth` ranges and are all longer. Sequences that end at this depth
// share one class; the others are grouped by their range here, each group a
// class followed by the machine of what follows.
void emit_sequences(const std::vector<ByteSeq> &seqs, std::size_t begin, std::size_t end,
                    std::size_t depth, std::vector<STATE> &out) {
    if (depth >= utf8_max_length)
        return; // never: no sequence is longer
    std::vector<std::vector<STATE>> alternatives;
    Bitmap ending = {};
    bool any_ending = false;
    for (std::size_t i = begin; i < end;) {
        const ByteSeq &s = seqs[i];
        if (s.length == depth + 1) {
            bitmap_add_range(ending, s.low[depth], s.high[depth]);
            any_ending = true;
            ++i;
            continue;
        }
        std::size_t j = i + 1;
        while (j < end && seqs[j].length > depth + 1 && seqs[j].low[depth] == s.low[depth] &&
               seqs[j].high[depth] == s.high[depth])
            ++j;
        Bitmap first = {};
        bitmap_add_range(first, s.low[depth], s.high[depth]);
        std::vector<STATE> alt{class_state(first)};
        emit_sequences(seqs, i, j, depth + 1, alt);
        alternatives.push_back(std::move(alt));
        i = j;
    }
    if (any_ending)
        alternatives.insert(alternatives.begin(), std::vector<STATE>{class_state(ending)});
    emit_alternation(alternatives, out);
}

// The machine of a character-mode class: one byte from `single` (ASCII and
// bytes that are characters by themselves) or one of the code points.
Machine class_machine(const Bitmap single, const std::vector<CodeRange> &wide) {
    std::vector<ByteSeq> seqs = byte_sequences(wide);
    std::vector<STATE> states;
    bool any_single = false;
    for (int k = 0; k < 32; ++k)
        any_single |= single[k] != 0;
    if (seqs.empty()) {
        states.push_back(class_state(single));
    } else {
        std::vector<std::vector<STATE>> alternatives;
        if (any_single)
            alternatives.push_back({class_state(single)});
        std::vector<STATE> multi;
        emit_sequences(seqs, 0, seqs.size(), 0, multi);
        alternatives.push_back(std::move(multi));
        emit_alternation(alternatives, states);
    }
    if (states.size() + 1 > (1u << 22))
        re_abort(5);
    auto *block = static_cast<STATE *>(re_malloc((states.size() + 1) * sizeof(STATE)));
    std::memcpy(block, states.data(), states.size() * sizeof(STATE));
    block[states.size()] = STATE{M_ACCEPT, 0, {nullptr}};
    return Machine{block, block + states.size()};
}

// The bytes that are a character by themselves in character mode: ASCII. The
// bytes above ASCII are matched only as parts of whole sequences (an invalid
// byte of a subject is searched as its marker), so that a search never takes
// the tail of a character for a character.
void add_single_characters(Bitmap bits) {
    bitmap_add_range(bits, 0x00, 0x7F);
}

// "." in character mode: any one character, an invalid byte's marker included.
Machine any_char_machine() {
    Bitmap single = {};
    add_single_characters(single);
    return class_machine(single, std::vector<CodeRange>{CodeRange{0x80, re_marker_last}});
}

// In character mode, the bytes low..high of a bracket expression: the ASCII
// ones in bits, the others as the range of their markers.
void add_byte_range(Bitmap bits, std::vector<CodeRange> &wide, int low, int high) {
    if (low < 0x80)
        bitmap_add_range(bits, low, high < 0x7F ? high : 0x7F);
    if (high >= 0x80)
        wide.push_back(
            CodeRange{re_marker_base + static_cast<std::uint32_t>(low < 0x80 ? 0x80 : low),
                      re_marker_base + static_cast<std::uint32_t>(high)});
}

// Reads the bracket expression at the cursor into slot: a shared bitmap in an
// M_CLASS, or in character mode, when it reaches beyond ASCII or is negated,
// a machine of the UTF-8 sequences of its members. In byte mode a code point
// above ASCII stands for the bytes of its encoding, and cannot bound a range
// (its "-" is then a member). Returns whether the operand is one M_CLASS.
bool read_class(Machine *slot) {
    const char *close = find_bracket_close(cursor);
    Bitmap bits = {};
    std::vector<CodeRange> wide;
    std::vector<CodeRange> *wide_out = character_mode ? &wide : nullptr;
    const char *p = cursor + 1;
    bool negated = *p == '^';
    if (negated)
        ++p;
    // The previous single member that may start a range: a byte, or in
    // character mode a code point; -1 for none.
    std::int64_t prev = -1;
    bool prev_code = false;
    while (p < close) {
        int c = static_cast<unsigned char>(*p);
        if (opens_posix_class(p, close)) {
            p = add_posix_class(bits, p, close, wide_out);
            prev = -1;
        } else if (c == '-' && prev >= 0 && p + 1 != close) {
            const char *end_start = ++p;
            ClassMember last = read_class_member(&p, close);
            bool as_codes = character_mode && (prev_code || last.code_point);
            bool same_kind =
                as_codes ? (prev_code || prev < 0x80) && (last.code_point || last.value < 0x80)
                         : !last.code_point;
            if (same_kind && static_cast<std::int64_t>(last.value) >= prev) {
                if (as_codes) {
                    std::uint32_t low = static_cast<std::uint32_t>(prev);
                    if (low < 0x80)
                        bitmap_add_range(bits, static_cast<int>(low),
                                         static_cast<int>(last.value < 0x7F ? last.value : 0x7F));
                    if (last.value >= 0x80)
                        wide.push_back(CodeRange{low < 0x80 ? 0x80 : low, last.value});
                } else if (character_mode) {
                    add_byte_range(bits, wide, static_cast<int>(prev),
                                   static_cast<int>(last.value));
                } else {
                    bitmap_add_range(bits, static_cast<int>(prev), static_cast<int>(last.value));
                }
                prev = -1;
            } else {
                bitmap_add(bits, '-');
                prev = '-';
                prev_code = false;
                p = end_start;
            }
        } else {
            ClassMember m = read_class_member(&p, close);
            if (m.code_point && character_mode) {
                wide.push_back(CodeRange{m.value, m.value});
                prev = m.value;
                prev_code = true;
            } else if (m.code_point) {
                bitmap_add_encoding(bits, m.value);
                prev = -1;
            } else {
                if (character_mode)
                    add_byte_range(bits, wide, static_cast<int>(m.value),
                                   static_cast<int>(m.value));
                else
                    bitmap_add(bits, static_cast<int>(m.value));
                prev = m.value;
                prev_code = false;
            }
        }
    }
    cursor = close + 1;
    if (character_mode && (negated || !wide.empty())) {
        Bitmap single = {};
        if (negated) {
            add_single_characters(single);
            for (int k = 0; k < 32; ++k)
                single[k] = static_cast<unsigned char>(single[k] & ~bits[k]);
            wide = complement(std::move(wide));
        } else {
            std::memcpy(single, bits, sizeof(Bitmap));
        }
        *slot = class_machine(single, wide);
        return false;
    }
    if (negated)
        for (unsigned char &byte : bits)
            byte = static_cast<unsigned char>(~byte);
    *slot = new_operand(M_CLASS);
    slot->start->data.bitmap = intern_bitmap(bits);
    return true;
}

// Rewrites bytes[0, len) in place, each byte that does not start a valid
// sequence as its marker; the room for that lies after len. Returns the new
// length.
std::size_t mark_invalid_bytes(char *bytes, std::size_t len) {
    // The characters are found from the front; the rewrite goes from the back,
    // so that nothing is overwritten before it is read.
    std::vector<bool> invalid(len, false);
    std::size_t count = 0;
    for (std::size_t i = 0; i < len; i += utf8_char_length(bytes + i, bytes + len)) {
        if (static_cast<unsigned char>(bytes[i]) >= 0x80 &&
            utf8_sequence_length(bytes + i, bytes + len) == 0) {
            invalid[i] = true;
            ++count;
        }
    }
    std::size_t marked = len + count * (re_marker_length - 1);
    std::size_t out = marked;
    for (std::size_t i = len; count != 0 && i-- > 0;) {
        if (invalid[i]) {
            out -= re_marker_length;
            re_write_marker(static_cast<unsigned char>(bytes[i]), bytes + out);
            --count;
        } else {
            bytes[--out] = bytes[i];
        }
    }
    return marked;
}

// Reads a literal string whose first byte is at the cursor (a backslash
// there starts with an escape) into the M_STR of slot.
void read_string(Machine *slot) {
    // In character mode every byte may become a four-byte marker.
    std::size_t room = static_cast<std::size_t>(text_end - cursor) * (character_mode ? 4 : 1) + 1;
    *slot = new_operand(M_STR);
    char *bytes = static_cast<char *>(re_malloc(room));
    slot->start->data.str = bytes;
    std::size_t len = 0;
    // The last piece (a byte, an escape, or in character mode a character),
    // which a following repetition operator takes for itself.
    const char *last_start = cursor;
    std::size_t last_len = 0;
    std::size_t pieces = 0;
    for (;;) {
        last_start = cursor;
        last_len = len;
        ++pieces;
        std::uint32_t code;
        if (*cursor == '\\') {
            ++cursor;
            if (decode_unicode_escape(&cursor, &code))
                len += utf8_encode(code, bytes + len);
            else
                bytes[len++] = static_cast<char>(decode_escape(&cursor));
        } else if (character_mode) {
            std::size_t n = utf8_char_length(cursor, text_end);
            std::memcpy(bytes + len, cursor, n);
            len += n;
            cursor += n;
        } else {
            bytes[len++] = *cursor++;
        }
        if (cursor >= text_end)
            break;
        int c = byte_class.of[static_cast<unsigned char>(*cursor)];
        bool more = c == T_CHAR || c == T_BACKSLASH ||
                    (!re_interval_mode && (c == T_LB || c == T_INTERVAL));
        if (!more)
            break;
    }
    if (pieces > 1 && cursor < text_end &&
        (*cursor == '*' || *cursor == '+' || *cursor == '?' ||
         (*cursor == '{' && re_interval_mode))) {
        cursor = last_start;
        len = last_len;
    }
    if (character_mode)
        len = mark_invalid_bytes(bytes, len);
    bytes[len] = 0;
    // The buffer was sized for the rest of the text; keep only the string.
    if (void *fitted = std::realloc(bytes, len + 1))
        slot->start->data.str = static_cast<char *>(fitted);
    slot->start->len = static_cast<std::int32_t>(len);
}

// Folds a "$" at the cursor into the operand just read.
void fold_end(Machine *slot) {
    if (cursor < text_end && *cursor == '$') {
        slot->start->type += AT_END_FLAG;
        ++cursor;
    }
}

} // namespace

std::int64_t interval_min;
std::int64_t interval_max;

void *re_malloc(std::size_t size) {
    void *p = std::malloc(size);
    if (!p)
        re_abort(5);
    return p;
}

Machine new_operand(std::int32_t type) {
    auto *block = static_cast<STATE *>(re_malloc(2 * sizeof(STATE)));
    block[0] = STATE{type, 0, {nullptr}};
    block[1] = STATE{M_ACCEPT, 0, {nullptr}};
    return Machine{block, block + 1};
}

void machine_free(Machine m) {
    for (STATE *s = m.start; s <= m.stop; ++s)
        if (s->type % AT_END_FLAG == M_STR)
            std::free(s->data.str);
    std::free(m.start);
}

void RE_lex_start(const char *text, std::size_t length) {
    cursor = text;
    text_end = text + length;
    prev_token = -1;
    open_paren_count = 0;
    interval_min = interval_max = 0;
    // A compile aborted between the two halves of ".+" must not leave the
    // second half pending for the next expression.
    dot_plus_pending = 0;
}

bool re_text_done() {
    return cursor >= text_end;
}

int RE_lex(Machine *slot) {
    if (cursor >= text_end)
        return T_EOS;
    int c = byte_class.of[static_cast<unsigned char>(*cursor)];
    if (re_interval_mode) {
        if (c == T_LB && !opens_interval(cursor))
            c = T_CHAR;
    } else if (c == T_LB || c == T_INTERVAL) {
        c = T_CHAR;
    }

    switch (c) {
    case T_OR:
        ++cursor;
        return prev_token = T_OR;
    case T_STAR:
    case T_PLUS:
        if (prev_token == T_START)
            re_abort(6);
        ++cursor;
        return prev_token = c;
    case T_Q:
        ++cursor;
        return prev_token = T_Q;
    case T_LP:
        switch (prev_token) {
        case T_STAR:
        case T_PLUS:
        case T_Q:
        case T_RP:
        case T_INTERVAL:
        case T_START:
        case T_END:
        case T_ANY:
        case T_CLASS:
        case T_STR:
        case T_U:
            return prev_token = T_CAT;
        }
        ++open_paren_count;
        ++cursor;
        return prev_token = T_LP;
    case T_RP:
        if (open_paren_count == 0) {
            c = T_CHAR;
            break;
        }
        --open_paren_count;
        ++cursor;
        return prev_token = T_RP;
    case T_LB:
        prev_token = T_LB;
        ++cursor;
        read_interval();
        return prev_token = T_INTERVAL;
    }

    // An operand: it may start only after an operator that expects one.
    if (prev_token != -1 && prev_token != T_OR && prev_token != T_CAT && prev_token != T_LP)
        return prev_token = T_CAT;

    switch (c) {
    case T_START:
        ++cursor;
        *slot = new_operand(M_START);
        prev_token = T_START;
        break;
    case T_END:
        ++cursor;
        *slot = new_operand(M_END);
        return prev_token = T_END;
    case T_ANY:
        ++cursor;
        if (cursor < text_end && *cursor == '*') {
            ++cursor;
            *slot = new_operand(M_U);
            return prev_token = T_U;
        }
        if (cursor < text_end && *cursor == '+') {
            if (dot_plus_pending) {
                ++cursor;
                *slot = new_operand(M_U);
                dot_plus_pending = 0;
                return prev_token = T_U;
            }
            dot_plus_pending = 1;
            --cursor;
            *slot = character_mode ? any_char_machine() : new_operand(M_ANY);
            return prev_token = T_ANY;
        }
        prev_token = T_ANY;
        if (character_mode) {
            // A machine of several STATEs: a "$" after it stays an M_END.
            *slot = any_char_machine();
            return prev_token;
        }
        *slot = new_operand(M_ANY);
        break;
    case T_CLASS:
        prev_token = T_CLASS;
        if (!read_class(slot))
            return prev_token;
        break;
    case T_BACKSLASH:
    case T_INTERVAL:
    case T_CHAR:
        read_string(slot);
        prev_token = T_STR;
        break;
    default:
        RE_panic("bad switch in RE_lex");
    }
    fold_end(slot);
    return prev_token;
}

void RE_panic(const char *format, ...) {
    std::fflush(stdout);
    std::fputs("REcompile() - panic:  ", stderr);
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fputc('\n', stderr);
    exit_process(100);
}
