#include "core/cell.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "core/diagnostics.h"
#include "core/globals.h"
#include "core/integer.h"
#include "core/number_format.h"
#include "core/number_text.h"

const char *const cell_type_names[10] = {"noinit", "double", "string", "strnum", "mbstrn",
                                         "re",     "space",  "snull",  "repl",   "replv"};

Cell missing_cell{C_NOINIT, 0, nullptr, 0.0};

EmptyStringBlock empty_string_block = {{0, 1, {0}, STR_ASCII_KNOWN | STR_ASCII, {}}, {}};

namespace {

// The format in use before the field storage installs CONVFMT.
struct DefaultFormatBlock {
    SharedString header;
    char text[5];
};
DefaultFormatBlock default_convfmt_block = {{4, 1, {4}, STR_ASCII_KNOWN | STR_ASCII, {}}, "%.6g"};
const Cell default_convfmt_cell = {C_STRING, 0, &default_convfmt_block.header, 0.0};

constexpr double two_to_63 = 9223372036854775808.0;
constexpr double two_to_64 = 18446744073709551616.0;

} // namespace

const Cell *convfmt_cell = &default_convfmt_cell;

SharedString *string_new_with_capacity(std::size_t length, std::size_t capacity) {
    if (length == 0 && capacity == 0)
        return string_ref(empty_string);
    // The length and capacity fields are 32 bits; a longer string cannot be
    // represented.
    if (capacity > string_length_limit)
        out_of_memory();
    capacity = string_capacity_for(capacity);
    auto *s = static_cast<SharedString *>(pool_alloc(string_block_size(capacity)));
    s->len = static_cast<std::uint32_t>(length);
    s->ref_count = 1;
    s->capacity = static_cast<std::uint32_t>(capacity);
    s->flags = 0;
    s->reserved[0] = s->reserved[1] = s->reserved[2] = 0;
    s->str()[length] = 0;
    return s;
}

SharedString *string_new(std::size_t length) {
    return string_new_with_capacity(length, length);
}

SharedString *string_from_bytes(const char *bytes, std::size_t length) {
    SharedString *s = string_new(length);
    if (length)
        std::memcpy(s->str(), bytes, length);
    return s;
}

SharedString *string_from_text(const char *text) {
    return string_from_bytes(text, std::strlen(text));
}

SharedString *string_view(SharedString *base, std::size_t offset, std::size_t length) {
    if (length == 0)
        return string_ref(empty_string);
    if (base->is_view()) {
        offset += base->view_offset;
        base = reinterpret_cast<StringView *>(base)->base;
    }
    if (offset == 0 && length == base->len)
        return string_ref(base);
    auto *v = static_cast<StringView *>(pool_alloc(sizeof(StringView)));
    v->header.len = static_cast<std::uint32_t>(length);
    v->header.ref_count = 1;
    v->header.view_offset = static_cast<std::uint32_t>(offset);
    v->header.flags = STR_VIEW;
    v->header.reserved[0] = v->header.reserved[1] = v->header.reserved[2] = 0;
    v->base = string_ref(base);
    return &v->header;
}

void string_free_view(SharedString *s) {
    SharedString *base = reinterpret_cast<StringView *>(s)->base;
    pool_free(s, sizeof(StringView));
    string_release(base);
}

SharedString *string_owned(SharedString *s) {
    if (!s->is_view())
        return s;
    SharedString *copy = string_from_bytes(s->str(), s->len);
    copy->flags = static_cast<std::uint8_t>(s->flags & (STR_ASCII_KNOWN | STR_ASCII));
    string_release(s);
    return copy;
}

bool string_ascii_wanted = false;
bool string_utf8_wanted = false;

bool string_scan_ascii(SharedString *s) {
    string_ascii_wanted = true;
    const unsigned char *p = reinterpret_cast<const unsigned char *>(s->str());
    std::size_t n = s->len;
    // Any byte with its top bit set makes the top bits of what is ORed
    // together nonzero. The last block overlaps the one before it, so a short
    // string takes a few loads and no loop over single bytes.
    std::uint64_t high = 0;
    std::uint64_t a, b;
    if (n >= 16) {
#ifdef __SSE2__
        __m128i any = _mm_setzero_si128();
        for (std::size_t i = 0; i + 16 <= n; i += 16)
            any = _mm_or_si128(any, _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i)));
        any = _mm_or_si128(any, _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + n - 16)));
        high = static_cast<std::uint64_t>(_mm_movemask_epi8(any)) ? 0x80 : 0;
#else
        for (std::size_t i = 0; i + 8 <= n; i += 8) {
            std::memcpy(&a, p + i, 8);
            high |= a;
        }
        std::memcpy(&a, p + n - 8, 8);
        high |= a;
#endif
    } else if (n >= 8) {
        std::memcpy(&a, p, 8);
        std::memcpy(&b, p + n - 8, 8);
        high = a | b;
    } else if (n >= 4) {
        std::uint32_t x, y;
        std::memcpy(&x, p, 4);
        std::memcpy(&y, p + n - 4, 4);
        high = x | y;
    } else {
        for (std::size_t i = 0; i < n; ++i)
            high |= p[i];
    }
    bool ascii = (high & 0x8080808080808080u) == 0;
    if (s != empty_string)
        s->flags = static_cast<std::uint8_t>(s->flags | STR_ASCII_KNOWN | (ascii ? STR_ASCII : 0));
    return ascii;
}

SharedString *string_append(SharedString *s, const char *bytes, std::size_t length,
                            std::uint8_t tail_flags) {
    if (length == 0)
        return s;
    std::size_t old_length = s->len;
    if (length > string_length_limit - old_length)
        out_of_memory();
    std::size_t new_length = old_length + length;
    std::uint8_t flags =
        static_cast<std::uint8_t>(s->flags & tail_flags & (STR_ASCII_KNOWN | STR_ASCII));
    if (s->ref_count == 1 && !s->is_view() && s != empty_string) {
        if (new_length > s->capacity) {
            // Geometric growth: at least double, so that a run of appends
            // moves each byte a bounded number of times.
            std::size_t grown = 2 * static_cast<std::size_t>(s->capacity);
            if (grown < new_length)
                grown = new_length;
            if (grown > string_length_limit)
                grown = string_length_limit;
            grown = string_capacity_for(grown);
            s = static_cast<SharedString *>(
                pool_resize(s, string_block_size(s->capacity), string_block_size(grown)));
            s->capacity = static_cast<std::uint32_t>(grown);
        }
    } else {
        // Shared, a view or the empty string: copy into a block with room
        // for the appends that are likely to follow.
        std::size_t room = 2 * new_length < string_length_limit ? 2 * new_length : new_length;
        SharedString *fresh = string_new_with_capacity(new_length, old_length ? room : new_length);
        std::memcpy(fresh->str(), s->str(), old_length);
        string_release(s);
        s = fresh;
    }
    std::memcpy(s->str() + old_length, bytes, length);
    s->len = static_cast<std::uint32_t>(new_length);
    s->str()[new_length] = 0;
    s->flags = flags;
    return s;
}

void bad_cellcpy() {
    internal_error("bad cell passed to cellcpy()");
}

namespace {

constexpr std::size_t integer_text_size = integer_text_room;

// The integer text of d when d is integral in [-2^63, 2^64], else null.
const char *exact_integer_text(double d, char (&digits)[integer_text_size]) {
    char *end = digits + integer_text_size;
    if (d >= two_to_63) {
        // 2^64 itself has no 64-bit value; the clamped one would be one too low.
        if (d == two_to_64) {
            static constexpr char two_to_64_text[] = "18446744073709551616";
            char *start = end - (sizeof two_to_64_text - 1);
            std::memcpy(start, two_to_64_text, sizeof two_to_64_text - 1);
            return start;
        }
        std::uint64_t u = double_to_uint64(d);
        return static_cast<double>(u) == d ? integer_text(u, false, end) : nullptr;
    }
    // A NaN converts to 0, which does not compare equal to it.
    std::int64_t i = double_to_int64(d);
    if (static_cast<double>(i) != d)
        return nullptr;
    std::uint64_t magnitude =
        i < 0 ? 0 - static_cast<std::uint64_t>(i) : static_cast<std::uint64_t>(i);
    return integer_text(magnitude, i < 0, end);
}

} // namespace

std::size_t number_to_text(double d, const char *format, char *buffer, std::size_t size) {
    char digits[integer_text_size];
    if (const char *text = exact_integer_text(d, digits)) {
        std::size_t n = static_cast<std::size_t>(digits + integer_text_size - text);
        if (size) {
            std::size_t kept = n < size ? n : size - 1;
            std::memcpy(buffer, text, kept);
            buffer[kept] = 0;
        }
        return n;
    }
    // The default CONVFMT and OFMT without the C library's formatter.
    if (format[0] == '%' && format[1] == '.' && format[2] == '6' && format[3] == 'g' &&
        format[4] == 0 && size > g6_text_room) {
        if (std::size_t n = g6_text(d, buffer)) {
            buffer[n] = 0;
            return n;
        }
    }
    // The format is CONVFMT or OFMT; format_number hands its one conversion
    // the argument type it reads.
    std::size_t n = format_number(d, format, buffer, size);
    if (n == 0 && size)
        buffer[0] = 0; // also when the C library refused the format
    return n;
}

SharedString *number_to_string(double d, const char *format) {
    char digits[integer_text_size];
    if (const char *text = exact_integer_text(d, digits))
        return string_from_bytes(text, static_cast<std::size_t>(digits + integer_text_size - text));
    char buffer[number_text_buffer_size];
    std::size_t n = number_to_text(d, format, buffer, sizeof buffer);
    if (n < sizeof buffer)
        return string_from_bytes(buffer, n);
    // Longer than the usual buffer: format again straight into the string.
    SharedString *s = string_new(n);
    number_to_text(d, format, s->str(), n + 1);
    return s;
}

namespace {

// Reads a plain decimal number of at most 15 digits, with an optional sign and, where
// the decimal point is ".", an optional fraction, at p. The digits as an integer are
// exact in a double and so is the power of ten that divides them, so the result (one
// correctly rounded division) equals what the C library's strtod gives, without its
// cost. Returns where the number ends, or null when the text needs strtod: no digits,
// more digits, an exponent or a hexadecimal prefix after them.
const char *plain_integer(const char *p, double *value) {
    static constexpr double powers_of_ten[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                               1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    bool negative = *p == '-';
    if (negative || *p == '+')
        ++p;
    const char *digits = p;
    std::uint64_t v = 0;
    while (static_cast<unsigned char>(*p - '0') < 10 && p - digits < 16)
        v = v * 10 + static_cast<unsigned>(*p++ - '0');
    std::ptrdiff_t n = p - digits;
    std::ptrdiff_t scale = 0;
    if (*p == '.' && !decimal_point_char && n < 16) {
        const char *fraction = ++p;
        while (static_cast<unsigned char>(*p - '0') < 10 && n + (p - fraction) < 16)
            v = v * 10 + static_cast<unsigned>(*p++ - '0');
        scale = p - fraction;
        n += scale;
        if (static_cast<unsigned char>(*p - '0') < 10)
            return nullptr; // more digits than an exact integer holds
    }
    char next = *p;
    if (n == 0 || n > 15 || next == '.' || next == 'e' || next == 'E' || next == 'x' ||
        next == 'X' || (decimal_point_char && next == decimal_point_char))
        return nullptr;
    double d = static_cast<double>(v) / powers_of_ten[scale];
    *value = negative ? -d : d;
    return p;
}

} // namespace

double number_of_text(const char *text, std::size_t length) {
    const char *p = text;
    while (*p == ' ' || *p == '\t')
        ++p;
    double d;
    if (plain_integer(p, &d))
        return d;
    errno = 0;
    char *stop;
    return decimal_strtod(text, text + length, &stop);
}

void to_number_slow(Cell *c) {
    switch (c->type) {
    case C_NOINIT:
        c->dval = 0.0;
        break;
    case C_DOUBLE:
        return;
    case C_STRING:
    case C_MBSTRN: {
        SharedString *s = cell_string(c);
        c->dval = number_of_text(s->str(), s->len);
        string_release(s);
        break;
    }
    case C_STRNUM:
        string_release(cell_string(c));
        break;
    default:
        internal_error("cast on bad type");
    }
    c->type = C_DOUBLE;
}

void to_number_pair(Cell *c) {
    to_number(c);
    to_number(c + 1);
}

void to_text(Cell *c) {
    switch (c->type) {
    case C_NOINIT:
        c->ptr = string_ref(empty_string);
        break;
    case C_DOUBLE:
        c->ptr = number_to_string(c->dval, cell_string(convfmt_cell)->str());
        break;
    case C_STRING:
        return;
    case C_STRNUM:
    case C_MBSTRN:
        break;
    default:
        internal_error("bad type on cast");
    }
    c->type = C_STRING;
}

void to_text_pair(Cell *c) {
    to_text(c);
    to_text(c + 1);
}

void classify_numeric_string(Cell *c) {
    c->type = C_STRING;
    const SharedString *s = cell_string(c);
    const char *text = s->str();
    const unsigned char *first = reinterpret_cast<const unsigned char *>(text);
    const unsigned char *end = first + s->len;
    while (first < end && is_blank_byte(*first))
        ++first;
    if (first == end)
        return;
    while (is_blank_byte(end[-1]))
        --end;
    unsigned char last = end[-1];
    if (char_class_table[last] != CC_DIGIT && last != '.')
        return;
    unsigned char lead = *first;
    if (char_class_table[lead] != CC_DIGIT && lead != '.' && lead != '+' && lead != '-')
        return;
    const char *number = reinterpret_cast<const char *>(first);
    const char *stop = plain_integer(number, &c->dval);
    if (!stop) {
        char *strtod_stop;
        errno = 0;
        c->dval = decimal_strtod(number, reinterpret_cast<const char *>(end), &strtod_stop);
        if (errno == ERANGE)
            return;
        stop = strtod_stop;
    }
    if (reinterpret_cast<const unsigned char *>(stop) == end)
        c->type = C_STRNUM;
}

namespace {

constexpr std::array<unsigned char, 256> compile_time_classes() {
    std::array<unsigned char, 256> t{};
    for (auto &entry : t)
        entry = CC_OTHER;
    t[0] = CC_EOF;
    for (unsigned char c : {'\t', '\v', '\f', '\r', ' '})
        t[c] = CC_BLANK;
    t['\n'] = CC_NEWLINE;
    t[';'] = CC_SEMICOLON;
    t['{'] = CC_LBRACE;
    t['}'] = CC_RBRACE;
    t['?'] = CC_QUESTION;
    t[':'] = CC_COLON;
    t['|'] = CC_BAR;
    t['&'] = CC_AMPERSAND;
    t['+'] = CC_PLUS;
    t['-'] = CC_MINUS;
    t['*'] = CC_STAR;
    t['/'] = CC_SLASH;
    t['%'] = CC_PERCENT;
    t['^'] = CC_CARET;
    t['('] = CC_LPAREN;
    t[')'] = CC_RPAREN;
    t['['] = CC_LBRACKET;
    t[']'] = CC_RBRACKET;
    for (int c = 'A'; c <= 'Z'; ++c)
        t[c] = CC_LETTER;
    for (int c = 'a'; c <= 'z'; ++c)
        t[c] = CC_LETTER;
    t['_'] = CC_LETTER;
    for (int c = '0'; c <= '9'; ++c)
        t[c] = CC_DIGIT;
    t['"'] = CC_DQUOTE;
    t['\\'] = CC_BACKSLASH;
    t['#'] = CC_HASH;
    t['='] = CC_EQUAL;
    t['!'] = CC_BANG;
    t['<'] = CC_LESS;
    t['>'] = CC_GREATER;
    t[','] = CC_COMMA;
    t['.'] = CC_DOT;
    t['~'] = CC_TILDE;
    t['$'] = CC_DOLLAR;
    return t;
}

} // namespace

constinit std::array<unsigned char, 256> char_class_table = compile_time_classes();

bool (*rs_in_paragraph_mode)() = nullptr;

void prepare_run_time_classes() {
    char_class_table['\v'] = CC_OTHER;
    char_class_table['\f'] = CC_OTHER;
    char_class_table['\r'] = CC_OTHER;
    bool paragraph = rs_in_paragraph_mode && rs_in_paragraph_mode();
    char_class_table['\n'] = posix_mode && !paragraph ? CC_OTHER : CC_BLANK;
}
