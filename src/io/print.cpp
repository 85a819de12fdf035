#include "io/print.h"

#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <system_error>

#include "core/cell.h"
#include "core/diagnostics.h"
#include "core/globals.h"
#include "core/number_text.h"
#include "core/pool.h"
#include "core/utf8.h"
#include "io/files.h"
#include "records/csv.h"
#include "records/field.h"
#include "records/special.h"

namespace {
char sprintf_default_buffer[sprintf_default_size];
} // namespace

char *sprintf_buffer = sprintf_default_buffer;
char *sprintf_buffer_end = sprintf_default_buffer + sprintf_default_size;

namespace {
// The size -W sprintf asked for (or the default): what the buffer goes back
// to after a result much larger than it.
std::size_t sprintf_initial_size = sprintf_default_size;
} // namespace

void sprintf_buffer_reserve(std::size_t size) {
    if (size <= sprintf_default_size)
        return;
    sprintf_initial_size = size;
    char *buffer = static_cast<char *>(pool_alloc(size));
    if (sprintf_buffer != sprintf_default_buffer)
        pool_free(sprintf_buffer, static_cast<std::size_t>(sprintf_buffer_end - sprintf_buffer));
    sprintf_buffer = buffer;
    sprintf_buffer_end = buffer + size;
}

namespace {

// A buffer kept after growing may be this large; above it the memory goes
// back once the result is made.
constexpr std::size_t sprintf_kept_size = std::size_t{1} << 20;

// Moves the first `used` bytes into a buffer with room for `more` bytes
// after them and a terminator: at least twice the size, so that one long
// result is copied a bounded number of times.
void sprintf_buffer_grow(std::size_t used, std::size_t more) {
    std::size_t size = static_cast<std::size_t>(sprintf_buffer_end - sprintf_buffer);
    if (more > string_length_limit - used)
        out_of_memory(); // no string could hold the result
    std::size_t wanted = used + more + 1;
    std::size_t new_size = size * 2 > wanted ? size * 2 : wanted;
    char *buffer = static_cast<char *>(pool_alloc(new_size));
    std::memcpy(buffer, sprintf_buffer, used);
    if (sprintf_buffer != sprintf_default_buffer)
        pool_free(sprintf_buffer, size);
    sprintf_buffer = buffer;
    sprintf_buffer_end = buffer + new_size;
}

} // namespace

void sprintf_buffer_reset() {
    sprintf_initial_size = sprintf_default_size;
    if (sprintf_buffer != sprintf_default_buffer)
        pool_free(sprintf_buffer, static_cast<std::size_t>(sprintf_buffer_end - sprintf_buffer));
    sprintf_buffer = sprintf_default_buffer;
    sprintf_buffer_end = sprintf_default_buffer + sprintf_default_size;
}

namespace {

constexpr double two_to_63 = 9223372036854775808.0;
constexpr double two_to_64 = 18446744073709551616.0;

// Room for the digits of any 64-bit integer and its sign.
constexpr std::size_t decimal_room = 24;

// Writes an integer: the common case of print, without a trip through the C
// library's formatter.
void put_integer(std::int64_t i, FILE *stream) {
    char digits[decimal_room];
    std::uint64_t u = i < 0 ? 0 - static_cast<std::uint64_t>(i) : static_cast<std::uint64_t>(i);
    char *p = integer_text(u, i < 0, digits + decimal_room);
    fwrite_unlocked(p, 1, static_cast<std::size_t>(digits + decimal_room - p), stream);
}

// The stream's own way, for a stream without room: fwrite flushes as its mode asks.
[[gnu::noinline]] void put_bytes_through_stdio(const char *bytes, std::size_t length,
                                               FILE *stream) {
    if (length == 1)
        putc_unlocked(*bytes, stream);
    else
        fwrite_unlocked(bytes, 1, length, stream);
}

inline void put_bytes(const char *bytes, std::size_t length, FILE *stream) {
    // An unbuffered stream has no buffer at all before its first write.
    if (length == 0)
        return;
#ifdef __GLIBC__
    // Straight into the stream's buffer while it has room, as putc does. A line-buffered
    // or unbuffered stream never shows room past its write pointer, so its output still
    // goes through fwrite and is flushed as its mode asks.
    std::ptrdiff_t room = stream->_IO_write_end - stream->_IO_write_ptr;
    if (room >= static_cast<std::ptrdiff_t>(length)) {
        copy_short(stream->_IO_write_ptr, bytes, length);
        stream->_IO_write_ptr += length;
        return;
    }
#endif
    put_bytes_through_stdio(bytes, length, stream);
}

void put_number(double d, FILE *stream) {
    if (d < two_to_63 && d >= -two_to_63) {
        std::int64_t i = static_cast<std::int64_t>(d);
        if (static_cast<double>(i) == d) {
            put_integer(i, stream);
            return;
        }
    }
    char text[number_text_buffer_size];
    const char *format = cell_string(&OFMT)->str();
    std::size_t length = number_to_text(d, format, text, sizeof text);
    if (length < sizeof text) {
        put_bytes(text, length, stream);
        return;
    }
    SharedString *whole = number_to_string(d, format);
    put_bytes(whole->str(), whole->len, stream);
    string_release(whole);
}

// ---- The format engines ----

// Output of format_to_stream: straight to the stream.
struct StreamSink {
    FILE *stream;

    void bytes(const char *p, std::size_t n) { put_bytes(p, n, stream); }
    void spaces(std::size_t n) {
        static constexpr char blanks[] = "                                ";
        constexpr std::size_t chunk = sizeof blanks - 1;
        for (; n > chunk; n -= chunk)
            put_bytes(blanks, chunk, stream);
        put_bytes(blanks, n, stream);
    }
    template <class... Args> void number(const char *spec, Args... args) {
        std::fprintf(stream, spec, args...);
    }
};

// Output of format_to_buffer: into sprintf_buffer, one byte always kept for
// the terminator; the buffer grows when a result does not fit.
struct BufferSink {
    char *position = sprintf_buffer;
    char *limit = sprintf_buffer_end - 1;

    void grow(std::size_t n) {
        std::size_t used = static_cast<std::size_t>(position - sprintf_buffer);
        sprintf_buffer_grow(used, n);
        position = sprintf_buffer + used;
        limit = sprintf_buffer_end - 1;
    }
    void room(std::size_t n) {
        if (n > static_cast<std::size_t>(limit - position))
            grow(n);
    }
    void bytes(const char *p, std::size_t n) {
        room(n);
        std::memcpy(position, p, n);
        position += n;
    }
    void spaces(std::size_t n) {
        room(n);
        std::memset(position, ' ', n);
        position += n;
    }
    template <class... Args> void number(const char *spec, Args... args) {
        std::size_t available = static_cast<std::size_t>(limit - position);
        int n = std::snprintf(position, available + 1, spec, args...);
        if (n >= 0 && static_cast<std::size_t>(n) > available) {
            grow(static_cast<std::size_t>(n));
            n = std::snprintf(position, static_cast<std::size_t>(n) + 1, spec, args...);
        }
        if (n < 0) // the C library refused the conversion (a width beyond its range)
            report_runtime_limit_exceeded(
                "sprintf buffer", static_cast<unsigned>(sprintf_buffer_end - sprintf_buffer));
        position += n;
    }
};

inline bool is_digit(char c) {
    return char_class_table[static_cast<unsigned char>(c)] == CC_DIGIT;
}

// Flags, width and precision of %c and %s as the engine applies them.
struct TextSpec {
    bool space = false;
    bool left = false;
    long long width = 0;      // 0: none
    long long precision = -1; // negative: none
};

// A run of digits as a number; any value above INT_MAX reads as INT_MAX + 1.
long long read_digits(const char *&s) {
    constexpr long long above_int = static_cast<long long>(INT_MAX) + 1;
    long long n = 0;
    while (is_digit(*s)) {
        if (n < above_int)
            n = n * 10 + (*s - '0');
        ++s;
    }
    return n < above_int ? n : above_int;
}

// Reads a %c or %s conversion again (the text after "%"); the "*" values
// were taken from the arguments already, in order. An apostrophe among the
// flags ends the reading: no width or precision is applied then. A negative
// width means left-justified.
TextSpec parse_text_spec(const char *s, const int *stars) {
    TextSpec spec;
    for (;; ++s) {
        if (*s == ' ')
            spec.space = true;
        else if (*s == '-')
            spec.left = true;
        else if (*s != '0' && *s != '+' && *s != '#')
            break;
    }
    if (*s == '\'')
        return spec;
    if (*s == '*') {
        spec.width = *stars++;
        ++s;
        if (spec.width < 0) {
            spec.left = true;
            spec.width = -spec.width;
        }
    } else {
        spec.width = read_digits(s);
    }
    if (*s == '.') {
        ++s;
        spec.precision = *s == '*' ? *stars : read_digits(s);
    }
    return spec;
}

// Writes the text with the width and precision of spec. With `in_chars` (character
// mode, a text not all ASCII) both count characters instead of bytes.
template <class Sink>
void put_padded(Sink &out, const TextSpec &spec, const char *bytes, std::size_t n,
                bool in_chars = false) {
    if (spec.space && n == 0)
        out.spaces(1);
    std::size_t shown = n; // characters (bytes) written
    if (in_chars) {
        if (spec.precision >= 0)
            n = static_cast<std::size_t>(
                utf8_skip(bytes, bytes + n, static_cast<std::size_t>(spec.precision)) - bytes);
        shown = spec.width > 0 ? utf8_count(bytes, n) : n;
    } else if (spec.precision >= 0 && static_cast<std::size_t>(spec.precision) < n) {
        shown = n = static_cast<std::size_t>(spec.precision);
    }
    std::size_t pad = spec.width > 0 && static_cast<std::size_t>(spec.width) > shown
                          ? static_cast<std::size_t>(spec.width) - shown
                          : 0;
    if (!spec.left)
        out.spaces(pad);
    out.bytes(bytes, n);
    if (spec.left)
        out.spaces(pad);
}

// The code of %c's numeric argument as one byte, or in character mode as the
// UTF-8 encoding of that code point (U+FFFD when it has none); returns the length.
std::size_t char_of_number(double d, char *out) {
    std::int64_t code = double_to_int64(d);
    if (!character_mode) {
        out[0] = static_cast<char>(code & 0xff);
        return 1;
    }
    return utf8_encode(
        code < 0 || code > 0x10FFFF ? utf8_replacement : static_cast<std::uint32_t>(code), out);
}

// The first byte of a string, or in character mode its first character (an
// empty string gives its NUL); returns the length.
std::size_t char_of_string(const SharedString *s, char *out) {
    const char *bytes = s->str();
    std::size_t n = character_mode && s->len ? utf8_char_length(bytes, bytes + s->len) : 1;
    std::memcpy(out, bytes, n);
    return n;
}

// The argument of %c: its bytes go to out (at most utf8_max_length), their
// length is returned.
std::size_t char_argument(Cell *arg, bool in_sprintf, char *out) {
    switch (arg->type) {
    case C_NOINIT:
        out[0] = 0;
        return 1;
    case C_DOUBLE:
    case C_STRNUM:
        return char_of_number(arg->dval, out);
    case C_STRING:
        if (!in_sprintf)
            return char_of_string(cell_string(arg), out);
        classify_numeric_string(arg);
        break;
    case C_MBSTRN:
        classify_numeric_string(arg);
        break;
    default:
        internal_error("printf %c");
    }
    if (arg->type == C_STRNUM)
        return char_of_number(arg->dval, out);
    return char_of_string(cell_string(arg), out);
}

// Writes n copies of a byte.
template <class Sink> void put_repeated(Sink &out, char byte, std::size_t n) {
    char block[64];
    std::memset(block, byte, sizeof block);
    while (n > 0) {
        std::size_t k = n < sizeof block ? n : sizeof block;
        out.bytes(block, k);
        n -= k;
    }
}

// %d or %i of an integral value outside [-2^63, 2^64), which no 64-bit integer holds:
// its exact decimal digits, with the flags, width and precision of the conversion (the
// text after "%"; the "*" values were taken already) applied as the C library applies
// them to an integer.
template <class Sink>
[[gnu::noinline]] void put_wide_integer(Sink &out, const char *s, const int *stars, double d) {
    bool left = false, plus = false, space = false, zero = false;
    for (;; ++s) {
        if (*s == '-')
            left = true;
        else if (*s == '+')
            plus = true;
        else if (*s == ' ')
            space = true;
        else if (*s == '0')
            zero = true;
        else if (*s != '#' && *s != '\'')
            break;
    }
    long long width = 0;
    if (*s == '*') {
        width = *stars++;
        ++s;
        if (width < 0) {
            left = true;
            width = -width;
        }
    } else {
        width = read_digits(s);
    }
    long long precision = -1;
    if (*s == '.') {
        ++s;
        precision = *s == '*' ? *stars : read_digits(s);
    }
    char digits[400]; // the largest double has 309 digits
    int n = std::snprintf(digits, sizeof digits, "%.0f", d < 0 ? -d : d);
    std::size_t length = n > 0 ? static_cast<std::size_t>(n) : 0;
    char sign = d < 0 ? '-' : plus ? '+' : space ? ' ' : '\0';
    std::size_t leading_zeros = precision > static_cast<long long>(length)
                                    ? static_cast<std::size_t>(precision) - length
                                    : 0;
    std::size_t total = (sign ? 1 : 0) + leading_zeros + length;
    std::size_t pad =
        width > static_cast<long long>(total) ? static_cast<std::size_t>(width) - total : 0;
    // The 0 flag pads with zeros after the sign, unless left-justified or a precision
    // is given.
    if (zero && !left && precision < 0) {
        leading_zeros += pad;
        pad = 0;
    }
    if (!left)
        out.spaces(pad);
    if (sign)
        out.bytes(&sign, 1);
    put_repeated(out, '0', leading_zeros);
    out.bytes(digits, length);
    if (left)
        out.spaces(pad);
}

// A numeric conversion the engines write themselves: flags among "-+ 0", a width
// of digits and, for the floating conversions, a precision of digits. Anything
// else ("#", "'", "*", a width or precision beyond the limits) is left to the C
// library.
struct NumberSpec {
    bool left = false;
    bool plus = false;
    bool space = false;
    bool zero = false;
    int width = 0;
    int precision = -1; // negative: none
};

constexpr int fast_width_limit = 128;
constexpr int fast_precision_limit = 40;

// Reads the conversion text between "%" and the length modifiers or letter.
bool simple_number_spec(const char *s, const char *end, NumberSpec *spec) {
    for (;; ++s) {
        if (*s == '-')
            spec->left = true;
        else if (*s == '+')
            spec->plus = true;
        else if (*s == ' ')
            spec->space = true;
        else if (*s == '0')
            spec->zero = true;
        else
            break;
    }
    for (; s < end && is_digit(*s); ++s) {
        spec->width = spec->width * 10 + (*s - '0');
        if (spec->width > fast_width_limit)
            return false;
    }
    if (s < end && *s == '.') {
        spec->precision = 0;
        for (++s; s < end && is_digit(*s); ++s) {
            spec->precision = spec->precision * 10 + (*s - '0');
            if (spec->precision > fast_precision_limit)
                return false;
        }
    }
    return s == end;
}

// Writes a sign (0 for none) and text as printf pads them to the conversion's width:
// spaces before, zeros after the sign with "0", spaces after with "-".
template <class Sink>
void put_number_text(Sink &out, const NumberSpec &spec, char sign, const char *text,
                     std::size_t n) {
    char buffer[fast_width_limit + 2 * fast_precision_limit + 32];
    std::size_t length = n + (sign != 0);
    std::size_t pad = static_cast<std::size_t>(spec.width) > length
                          ? static_cast<std::size_t>(spec.width) - length
                          : 0;
    char *p = buffer;
    if (!spec.left && !spec.zero) {
        std::memset(p, ' ', pad);
        p += pad;
    }
    if (sign)
        *p++ = sign;
    if (!spec.left && spec.zero) {
        std::memset(p, '0', pad);
        p += pad;
    }
    std::memcpy(p, text, n);
    p += n;
    if (spec.left) {
        std::memset(p, ' ', pad);
        p += pad;
    }
    out.bytes(buffer, static_cast<std::size_t>(p - buffer));
}

// e f g E G of a finite number through to_chars, which is defined to give
// printf's digits; returns false when the C library must do it.
template <class Sink>
bool put_floating(Sink &out, const char *start, const char *letter, double d) {
    NumberSpec spec;
    if (!std::isfinite(d) || !simple_number_spec(start + 1, letter, &spec))
        return false;
    char sign = std::signbit(d) ? '-' : spec.plus ? '+' : spec.space ? ' ' : '\0';
    char c = *letter;
    std::chars_format form = c == 'f'               ? std::chars_format::fixed
                             : c == 'e' || c == 'E' ? std::chars_format::scientific
                                                    : std::chars_format::general;
    char text[fast_precision_limit + 32];
    auto [last, ec] = std::to_chars(text, text + sizeof text, std::fabs(d), form,
                                    spec.precision < 0 ? 6 : spec.precision);
    if (ec != std::errc())
        return false; // a fixed number too long for the buffer
    std::size_t n = static_cast<std::size_t>(last - text);
    if (c == 'E' || c == 'G') {
        for (std::size_t k = 0; k < n; ++k)
            if (text[k] == 'e')
                text[k] = 'E';
    }
    put_number_text(out, spec, sign, text, n);
    return true;
}

// Numeric conversions are copied, "%" through the letter, before the C
// library formats them; integer ones with their length modifiers replaced by
// "ll" (a 64-bit value) or kept as "h" or "hh". A conversion whose copy would
// be longer than this is refused as improper.
constexpr std::size_t max_spec_length = 255;

// A format is parsed into pieces once: runs of text, "%%", and conversions with the
// kinds of their width and precision and their length modifiers. The pieces are parsed in chunks of
// a fixed size, and the formats that fit in one chunk are cached by the identity of their string,
// which the cache holds a reference to (so the string cannot change or be freed while cached): a
// printf in a loop parses its format once and takes nothing from the pools.
enum PieceKind : std::uint8_t {
    PIECE_TEXT = 0,       // bytes start .. end of the format
    PIECE_PERCENT = 1,    // "%%"
    PIECE_CONVERSION = 2, // "%" at start through its letter (end is after the letter)
};

// A width or precision as the conversion gives it.
enum SizeKind : std::uint8_t {
    SIZE_PLAIN = 0,    // none, or digits below 2^31
    SIZE_STAR = 1,     // "*": taken from the arguments
    SIZE_TOO_WIDE = 2, // digits of 2^31 or more: the conversion stops the program
};

struct FormatPiece {
    std::uint32_t start;
    std::uint32_t end;
    std::uint32_t modifiers;  // conversions: where the length modifiers start
    std::uint32_t letter;     // conversions: where the letter is (the NUL when none)
    std::uint32_t conversion; // conversions and "%%": the number counted from 1
    std::uint8_t kind;        // PieceKind
    std::uint8_t width;       // conversions: SizeKind
    std::uint8_t precision;   // conversions: SizeKind
    std::uint8_t longs;       // "l" modifiers
    std::uint8_t shorts;      // "h" modifiers
};

constexpr std::size_t pieces_per_chunk = 16;

struct FormatChunk {
    FormatPiece pieces[pieces_per_chunk];
    std::size_t count;
    bool done;                     // the format ends after these pieces
    std::uint32_t next;            // otherwise where the next chunk starts
    std::uint32_t next_conversion; // and the number of the conversions before it
};

void add_piece(FormatChunk *chunk, const FormatPiece &piece) {
    chunk->pieces[chunk->count++] = piece;
}

void parse_format_chunk(const char *text, std::uint32_t offset, std::uint32_t conversion,
                        FormatChunk *chunk) {
    chunk->count = 0;
    chunk->done = false;
    const char *p = text + offset;
    auto at = [text](const char *q) { return static_cast<std::uint32_t>(q - text); };
    while (chunk->count < pieces_per_chunk) {
        const char *run_end = p;
        while (*run_end && *run_end != '%')
            ++run_end;
        if (run_end != p) {
            add_piece(chunk, {at(p), at(run_end), 0, 0, 0, PIECE_TEXT, 0, 0, 0, 0});
            p = run_end;
        }
        if (!*run_end) {
            chunk->done = true;
            return;
        }
        if (chunk->count == pieces_per_chunk)
            break;
        ++conversion;
        if (p[1] == '%') {
            add_piece(chunk, {at(p), at(p + 2), 0, 0, conversion, PIECE_PERCENT, 0, 0, 0, 0});
            p += 2;
            continue;
        }
        const char *s = p + 1;
        while (*s == '-' || *s == '+' || *s == ' ' || *s == '#' || *s == '0' || *s == '\'')
            ++s;
        auto size_kind = [&s]() -> std::uint8_t {
            if (*s == '*') {
                ++s;
                return SIZE_STAR;
            }
            return read_digits(s) > INT_MAX ? SIZE_TOO_WIDE : SIZE_PLAIN;
        };
        std::uint8_t width = size_kind();
        std::uint8_t precision = SIZE_PLAIN;
        if (*s == '.') {
            ++s;
            precision = size_kind();
        }
        const char *modifiers = s;
        std::uint8_t longs = 0;
        std::uint8_t shorts = 0;
        // The counts are kept up to 2, all the conversions tell apart.
        for (; *s == 'l' || *s == 'h'; ++s) {
            std::uint8_t &n = *s == 'l' ? longs : shorts;
            if (n < 2)
                ++n;
        }
        const char *end = *s ? s + 1 : s;
        add_piece(chunk, {at(p), at(end), at(modifiers), at(s), conversion, PIECE_CONVERSION, width,
                          precision, longs, shorts});
        p = end;
    }
    chunk->next = at(p);
    chunk->next_conversion = conversion;
}

struct CachedFormat {
    SharedString *format; // counted, or null
    FormatChunk chunk;
};
constexpr std::size_t format_cache_size = 8;
CachedFormat format_cache[format_cache_size];

// The first chunk of the format: cached when the whole format fits in it, else parsed
// into `local`.
const FormatChunk *cached_first_chunk(const SharedString *format, FormatChunk *local) {
    auto key = reinterpret_cast<std::uintptr_t>(format);
    CachedFormat &slot = format_cache[(key >> 4) % format_cache_size];
    if (slot.format == format)
        return &slot.chunk;
    parse_format_chunk(format->str(), 0, 0, local);
    if (!local->done)
        return local;
    if (slot.format)
        string_release(slot.format);
    // Holding a reference is a cache, not a change of the string.
    slot.format = string_ref(const_cast<SharedString *>(format));
    slot.chunk = *local;
    return &slot.chunk;
}

struct Engine {
    const SharedString *format;
    const char *caller; // "printf" or "sprintf"
    bool in_sprintf;

    [[noreturn]] void not_enough() const {
        report_runtime_error("not enough arguments passed to %s(\"%s\")", caller, format->str());
    }
    [[noreturn]] void too_wide(int number) const {
        report_runtime_error("width or precision of 2^31 or more in conversion(number %d) of "
                             "%s(\"%s\")",
                             number, caller, format->str());
    }
    [[noreturn]] void improper(int number) const {
        report_runtime_error("improper conversion(number %d) in %s(\"%s\")", number, caller,
                             format->str());
    }

    template <class Sink> void run(Sink &out, int count, Cell *arg) const {
        const char *text = format->str();
        FormatChunk local;
        const FormatChunk *chunk = cached_first_chunk(format, &local);
        for (;;) {
            for (std::size_t k = 0; k < chunk->count; ++k) {
                const FormatPiece &piece = chunk->pieces[k];
                if (piece.kind == PIECE_TEXT)
                    out.bytes(text + piece.start, piece.end - piece.start);
                else if (piece.kind == PIECE_PERCENT)
                    out.bytes("%", 1);
                else
                    convert(out, piece, count, arg);
            }
            if (chunk->done)
                return;
            parse_format_chunk(text, chunk->next, chunk->next_conversion, &local);
            chunk = &local;
        }
    }

    // One conversion: its "*" values and its argument taken from the arguments.
    template <class Sink>
    void convert(Sink &out, const FormatPiece &piece, int &count, Cell *&arg) const {
        const char *text = format->str();
        const char *run_end = text + piece.start;
        const char *p = text + piece.end;
        int conversion = static_cast<int>(piece.conversion);
        // Widths and precisions are ints for the C library; one of 2^31 or more
        // would make it write nothing at all, so it stops the program instead.
        int stars[2];
        int star_count = 0;
        auto take_star = [&](bool precision) {
            if (count == 0)
                not_enough();
            to_number(arg);
            std::int64_t v = double_to_int64(arg->dval);
            if (precision && v < 0)
                v = -1; // no precision
            if (v > INT_MAX || v < -INT_MAX)
                too_wide(conversion);
            stars[star_count++] = static_cast<int>(v);
            ++arg;
            --count;
        };
        if (piece.width == SIZE_STAR)
            take_star(false);
        else if (piece.width == SIZE_TOO_WIDE)
            too_wide(conversion);
        if (piece.precision == SIZE_STAR)
            take_star(true);
        else if (piece.precision == SIZE_TOO_WIDE)
            too_wide(conversion);
        if (count == 0)
            not_enough();
        const char *modifiers = text + piece.modifiers;
        int longs = piece.longs;
        int shorts = piece.shorts;
        const char *letter = text + piece.letter;
        switch (*letter) {
        case 'c':
        case 's': {
            if (longs || shorts)
                improper(conversion);
            TextSpec spec = parse_text_spec(run_end + 1, stars);
            if (*letter == 'c') {
                char bytes[utf8_max_length];
                std::size_t n = char_argument(arg, in_sprintf, bytes);
                put_padded(out, spec, bytes, n, n > 1);
            } else {
                if (!is_string_kind(arg->type))
                    to_text(arg);
                SharedString *string = cell_string(arg);
                put_padded(out, spec, string->str(), string->len,
                           character_mode && !string_is_ascii(string));
            }
            break;
        }
        case 'd':
        case 'i':
        case 'o':
        case 'x':
        case 'X':
        case 'u':
            integer(out, conversion, run_end, modifiers, shorts, *letter, stars, star_count, arg);
            break;
        case 'e':
        case 'f':
        case 'g':
        case 'E':
        case 'G': {
            if (longs || shorts)
                improper(conversion);
            std::size_t length = static_cast<std::size_t>(p - run_end);
            if (length > max_spec_length)
                improper(conversion);
            to_number(arg);
            if (star_count == 0 && put_floating(out, run_end, letter, arg->dval))
                break;
            char spec[max_spec_length + 1];
            std::memcpy(spec, run_end, length);
            spec[length] = 0;
            with_stars(out, spec, stars, star_count, arg->dval);
            break;
        }
        default:
            improper(conversion);
        }
        ++arg;
        --count;
    }

    template <class Sink, class Value>
    static void with_stars(Sink &out, const char *spec, const int *stars, int star_count, Value v) {
        if (star_count == 0)
            out.number(spec, v);
        else if (star_count == 1)
            out.number(spec, stars[0], v);
        else
            out.number(spec, stars[0], stars[1], v);
    }

    template <class Sink>
    void integer(Sink &out, int conversion, const char *start, const char *modifiers, int shorts,
                 char letter, const int *stars, int star_count, Cell *arg) const {
        to_number(arg);
        double d = arg->dval;
        if (!(d < two_to_64 && d >= -two_to_63) && (letter == 'd' || letter == 'i') &&
            shorts == 0 && std::isfinite(d)) {
            put_wide_integer(out, start + 1, stars, d);
            return;
        }
        bool is_unsigned = letter != 'd' && letter != 'i';
        std::uint64_t u;
        if (letter == 'd' && d >= two_to_63) {
            is_unsigned = true;
            letter = 'u';
            u = double_to_uint64(d);
        } else if (is_unsigned && d >= 0) {
            u = double_to_uint64(d);
        } else {
            // Signed conversions, and the two's complement of a negative
            // number under o, u, x and X.
            u = static_cast<std::uint64_t>(double_to_int64(d));
        }

        std::size_t head = static_cast<std::size_t>(modifiers - start);
        const char *mods = shorts >= 2 ? "hh" : shorts == 1 ? "h" : "ll";
        std::size_t mods_length = std::strlen(mods);
        if (head + mods_length + 1 > max_spec_length)
            improper(conversion);
        NumberSpec fast;
        if (shorts == 0 && star_count == 0 && (letter == 'd' || letter == 'i' || letter == 'u') &&
            simple_number_spec(start + 1, modifiers, &fast) && fast.precision < 0) {
            // %d, %i or %u with flags and a width (lengths aside): the digits directly.
            char digits[decimal_room];
            bool negative = !is_unsigned && static_cast<std::int64_t>(u) < 0;
            char *p = integer_text(negative ? 0 - u : u, false, digits + decimal_room);
            char sign = is_unsigned  ? '\0'
                        : negative   ? '-'
                        : fast.plus  ? '+'
                        : fast.space ? ' '
                                     : '\0';
            put_number_text(out, fast, sign, p,
                            static_cast<std::size_t>(digits + decimal_room - p));
            return;
        }
        char spec[max_spec_length + 1];
        std::memcpy(spec, start, head);
        std::memcpy(spec + head, mods, mods_length);
        spec[head + mods_length] = letter;
        spec[head + mods_length + 1] = 0;

        if (shorts) {
            int reduced = static_cast<int>(shorts >= 2 ? (u & 0xff) : (u & 0xffff));
            with_stars(out, spec, stars, star_count, reduced);
        } else if (is_unsigned) {
            with_stars(out, spec, stars, star_count, static_cast<unsigned long long>(u));
        } else {
            with_stars(out, spec, stars, star_count, static_cast<long long>(u));
        }
    }
};

} // namespace

void check_stream(FILE *stream) {
    if (ferror_unlocked(stream))
        write_failure();
}

void print_cell(const Cell *cell, FILE *stream) {
    switch (cell->type) {
    case C_NOINIT:
        return;
    case C_DOUBLE:
        put_number(cell->dval, stream);
        return;
    case C_STRING:
    case C_STRNUM:
    case C_MBSTRN: {
        const SharedString *s = cell_string(cell);
        put_bytes(s->str(), s->len, stream);
        return;
    }
    default:
        internal_error("bad cell passed to print_cell");
    }
}

namespace {

// print_cell with the string kinds, nearly every print item, written in place.
inline void print_item(const Cell *cell, FILE *stream) {
    if (is_string_kind(cell->type)) {
        const SharedString *s = cell_string(cell);
        put_bytes(s->str(), s->len, stream);
    } else {
        print_cell(cell, stream);
    }
}

} // namespace

void print_items(const Cell *items, int count, const Cell *ofs, const Cell *ors, FILE *stream) {
    for (int i = 0; i < count; ++i) {
        if (i)
            print_item(ofs, stream);
        print_item(&items[i], stream);
    }
    print_item(ors, stream);
}

namespace {

// print_fields of one field still pending in $0 with a one-byte ORS, where the stream's
// buffer has room for the line: written in place, as put_bytes and putc would. Returns
// false, having written nothing, otherwise.
inline bool put_pending_field(std::int64_t k) {
#ifdef __GLIBC__
    FILE *stream = standard_output;
    if (stream == nullptr || csv_output || !is_string_kind(ORS.type))
        return false;
    need_field(k);
    const SharedString *end = cell_string(&ORS);
    if (k >= FBANK_SIZE || field_spans[k].record != field0_record || end->len != 1)
        return false;
    const FieldSpan &span = field_spans[k];
    char *out = stream->_IO_write_ptr;
    if (stream->_IO_write_end - out <= static_cast<std::ptrdiff_t>(span.length))
        return false;
    copy_short(out, cell_string(&field_bank0[0])->str() + span.offset, span.length);
    out[span.length] = *end->str();
    stream->_IO_write_ptr = out + span.length + 1;
    if (ferror_unlocked(stream))
        write_failure();
    return true;
#else
    (void)k;
    return false;
#endif
}

// The same for several fields (made readable by need_field), OFS of one byte between
// them: the line goes into the buffer with one test of room when every field is
// pending in $0.
inline bool put_pending_fields(const std::int64_t *fields, int count, FILE *stream) {
#ifdef __GLIBC__
    if (csv_output || !is_string_kind(ORS.type) || !is_string_kind(OFS.type))
        return false;
    const SharedString *sep = cell_string(&OFS);
    const SharedString *end = cell_string(&ORS);
    if (sep->len != 1 || end->len != 1)
        return false;
    std::size_t total = static_cast<std::size_t>(count);
    for (int i = 0; i < count; ++i) {
        std::int64_t k = fields[i];
        if (k >= FBANK_SIZE || field_spans[k].record != field0_record)
            return false;
        total += field_spans[k].length;
    }
    char *out = stream->_IO_write_ptr;
    if (stream->_IO_write_end - out <= static_cast<std::ptrdiff_t>(total))
        return false;
    const char *record = cell_string(&field_bank0[0])->str();
    for (int i = 0; i < count; ++i) {
        const FieldSpan &span = field_spans[fields[i]];
        copy_short(out, record + span.offset, span.length);
        out += span.length;
        *out++ = *sep->str();
    }
    out[-1] = *end->str();
    stream->_IO_write_ptr = out;
    return true;
#else
    (void)fields;
    (void)count;
    (void)stream;
    return false;
#endif
}

} // namespace

void print_fields(int count, std::uintptr_t packed) {
    if (count == 1 && put_pending_field(static_cast<std::int64_t>(packed)))
        return;
    std::int64_t fields[4];
    for (int i = 0; i < count; ++i) {
        fields[i] = static_cast<std::int64_t>(packed >> (16 * i) & 0xffff);
        need_field(fields[i]);
    }
    FILE *stream = standard_output;
    if (!stream) {
        errno = EBADF;
        write_failure();
    }
    if (put_pending_fields(fields, count, stream)) {
        if (ferror_unlocked(stream))
            write_failure();
        return;
    }
    for (int i = 0; i < count; ++i) {
        std::int64_t k = fields[i];
        if (csv_output) {
            if (i)
                putc_unlocked(',', stream);
            if (nf >= 0 && k > nf) {
                const Cell empty = {C_STRING, 0, empty_string, 0.0};
                print_csv_cell(&empty, stream);
            } else {
                need_field_value(k);
                print_csv_cell(field_read_cell(k), stream);
            }
            continue;
        }
        if (i)
            print_item(&OFS, stream);
        if (nf >= 0 && k > nf)
            continue; // the empty string
        if (k < FBANK_SIZE && field_spans[k].record == field0_record) {
            const FieldSpan &span = field_spans[k];
            put_bytes(cell_string(&field_bank0[0])->str() + span.offset, span.length, stream);
        } else {
            print_item(field_read_cell(k), stream);
        }
    }
#ifdef __GLIBC__
    // Mostly a newline, put in place as putc would (as put_bytes, only with room).
    const SharedString *end = is_string_kind(ORS.type) ? cell_string(&ORS) : nullptr;
    if (end != nullptr && end->len == 1 && stream->_IO_write_ptr < stream->_IO_write_end)
        *stream->_IO_write_ptr++ = *end->str();
    else
#endif
        print_item(&ORS, stream);
    if (ferror_unlocked(stream))
        write_failure();
}

void print_line(const Cell *record, const Cell *ors, FILE *stream) {
#ifdef __GLIBC__
    // A record and an ORS that are strings go straight into the stream's buffer together
    // when it has room for both, as put_bytes does for each.
    if (is_string_kind(record->type) && is_string_kind(ors->type)) {
        const SharedString *r = cell_string(record);
        const SharedString *o = cell_string(ors);
        std::size_t length = r->len;
        std::ptrdiff_t room = stream->_IO_write_end - stream->_IO_write_ptr;
        if (length > 0 && o->len == 1 && room > static_cast<std::ptrdiff_t>(length)) {
            char *out = stream->_IO_write_ptr;
            std::memcpy(out, r->str(), length);
            out[length] = *o->str();
            stream->_IO_write_ptr = out + length + 1;
            return;
        }
    }
#endif
    print_cell(record, stream);
    print_cell(ors, stream);
}

void print_csv_cell(const Cell *cell, FILE *stream) {
    if (cell->type == C_NOINIT)
        return;
    if (cell->type == C_DOUBLE) {
        double d = cell->dval;
        if (d < two_to_63 && d >= -two_to_63 &&
            static_cast<double>(static_cast<std::int64_t>(d)) == d) {
            put_integer(static_cast<std::int64_t>(d), stream);
            return;
        }
        SharedString *text = number_to_string(d, cell_string(&OFMT)->str());
        Cell item{C_STRING, 0, text, 0.0};
        print_csv_cell(&item, stream);
        string_release(text);
        return;
    }
    const SharedString *s = cell_string(cell);
    if (!csv_needs_quotes(s->str(), s->len)) {
        put_bytes(s->str(), s->len, stream);
        return;
    }
    put_bytes("\"", 1, stream);
    const char *p = s->str();
    const char *end = p + s->len;
    while (const char *q =
               static_cast<const char *>(std::memchr(p, '"', static_cast<std::size_t>(end - p)))) {
        put_bytes(p, static_cast<std::size_t>(q + 1 - p), stream);
        put_bytes("\"", 1, stream); // the quote doubled
        p = q + 1;
    }
    put_bytes(p, static_cast<std::size_t>(end - p), stream);
    put_bytes("\"", 1, stream);
}

void format_to_stream(FILE *stream, const SharedString *format, int count, Cell *arguments) {
    StreamSink out{stream};
    Engine{format, "printf", false}.run(out, count, arguments);
    check_stream(stream);
}

SharedString *format_to_buffer(const SharedString *format, int count, Cell *arguments) {
    BufferSink out;
    Engine{format, "sprintf", true}.run(out, count, arguments);
    SharedString *result =
        string_from_bytes(sprintf_buffer, static_cast<std::size_t>(out.position - sprintf_buffer));
    std::size_t size = static_cast<std::size_t>(sprintf_buffer_end - sprintf_buffer);
    if (size > sprintf_kept_size && size > sprintf_initial_size) {
        std::size_t initial = sprintf_initial_size;
        sprintf_buffer_reset();
        sprintf_buffer_reserve(initial);
    }
    return result;
}
