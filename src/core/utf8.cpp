#include "core/utf8.h"

#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace {

bool is_continuation(unsigned char c) {
    return (c & 0xC0) == 0x80;
}

} // namespace

std::size_t utf8_encode(std::uint32_t code, char *out) {
    if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        code = utf8_replacement;
    if (code < 0x80) {
        out[0] = static_cast<char>(code);
        return 1;
    }
    if (code < 0x800) {
        out[0] = static_cast<char>(0xC0 | (code >> 6));
        out[1] = static_cast<char>(0x80 | (code & 0x3F));
        return 2;
    }
    if (code < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (code >> 12));
        out[1] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (code & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (code >> 18));
    out[1] = static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (code & 0x3F));
    return 4;
}

std::size_t utf8_sequence_length(const char *p, const char *end) {
    auto b0 = static_cast<unsigned char>(p[0]);
    if (b0 < 0x80)
        return 1;
    std::size_t avail = static_cast<std::size_t>(end - p);
    // The second byte's range narrows for the leads whose shortest forms,
    // surrogates or limit would otherwise be reachable.
    unsigned char low = 0x80, high = 0xBF;
    std::size_t n;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        n = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        n = 3;
        if (b0 == 0xE0)
            low = 0xA0;
        else if (b0 == 0xED)
            high = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        n = 4;
        if (b0 == 0xF0)
            low = 0x90;
        else if (b0 == 0xF4)
            high = 0x8F;
    } else {
        return 0;
    }
    if (avail < n)
        return 0;
    auto b1 = static_cast<unsigned char>(p[1]);
    if (b1 < low || b1 > high)
        return 0;
    for (std::size_t k = 2; k < n; ++k)
        if (!is_continuation(static_cast<unsigned char>(p[k])))
            return 0;
    return n;
}

std::uint32_t utf8_decode(const char *p, std::size_t length) {
    auto b = [p](std::size_t k) {
        return static_cast<std::uint32_t>(static_cast<unsigned char>(p[k]));
    };
    switch (length) {
    case 1:
        return b(0);
    case 2:
        return (b(0) & 0x1F) << 6 | (b(1) & 0x3F);
    case 3:
        return (b(0) & 0x0F) << 12 | (b(1) & 0x3F) << 6 | (b(2) & 0x3F);
    default:
        return (b(0) & 0x07) << 18 | (b(1) & 0x3F) << 12 | (b(2) & 0x3F) << 6 | (b(3) & 0x3F);
    }
}

namespace {

// The count by walking character by character: right for every text.
std::size_t count_by_walk(const char *bytes, std::size_t length) {
    const char *p = bytes;
    const char *end = bytes + length;
    std::size_t count = 0;
    while (p < end) {
        p += utf8_char_length(p, end);
        ++count;
    }
    return count;
}

#ifdef __SSE2__
// The checks work on bytes with the top bit flipped, so that the signed
// compares of SSE2 order them as unsigned bytes; flipped(b) is the constant
// to compare with for the byte b.
inline __m128i flipped(int b) {
    return _mm_set1_epi8(static_cast<char>(b ^ 0x80));
}
inline __m128i above(__m128i x, int b) {
    return _mm_cmpgt_epi8(x, flipped(b));
}
inline __m128i below(__m128i x, int b) {
    return _mm_cmplt_epi8(x, flipped(b));
}
inline __m128i same(__m128i x, int b) {
    return _mm_cmpeq_epi8(x, flipped(b));
}

// Checks the sixteen flipped bytes x, of which prev are the sixteen before:
// returns a lane set for each byte that breaks the form of valid UTF-8, and
// subtracts one in *continuations for each continuation byte. The bytes
// before the text count as ASCII.
inline __m128i check_block(__m128i x, __m128i prev, __m128i *continuations) {
    __m128i p1 = _mm_or_si128(_mm_slli_si128(x, 1), _mm_srli_si128(prev, 15));
    __m128i p2 = _mm_or_si128(_mm_slli_si128(x, 2), _mm_srli_si128(prev, 14));
    __m128i p3 = _mm_or_si128(_mm_slli_si128(x, 3), _mm_srli_si128(prev, 13));
    // A continuation byte is due where a lead of two, three or four bytes is
    // one, two or three bytes back, and nowhere else.
    __m128i due = _mm_or_si128(_mm_or_si128(above(p1, 0xBF), above(p2, 0xDF)), above(p3, 0xEF));
    __m128i cont = _mm_and_si128(above(x, 0x7F), below(x, 0xC0));
    __m128i error = _mm_xor_si128(due, cont);
    // Bytes never in a sequence: C0, C1 (overlong leads) and F5-FF.
    error = _mm_or_si128(
        error, _mm_or_si128(above(x, 0xF4), _mm_and_si128(above(x, 0xBF), below(x, 0xC2))));
    // The second bytes that some leads narrow: E0 (overlong below A0), ED
    // (surrogates from A0), F0 (overlong below 90), F4 (beyond U+10FFFF from 90).
    __m128i second = _mm_or_si128(_mm_or_si128(_mm_and_si128(same(p1, 0xE0), below(x, 0xA0)),
                                               _mm_and_si128(same(p1, 0xED), above(x, 0x9F))),
                                  _mm_or_si128(_mm_and_si128(same(p1, 0xF0), below(x, 0x90)),
                                               _mm_and_si128(same(p1, 0xF4), above(x, 0x8F))));
    *continuations = _mm_sub_epi8(*continuations, cont);
    return _mm_or_si128(error, second);
}

// The bytes of one lane counter, summed and cleared.
inline std::size_t drain(__m128i *counter) {
    __m128i sums = _mm_sad_epu8(*counter, _mm_setzero_si128());
    *counter = _mm_setzero_si128();
    return static_cast<std::size_t>(_mm_cvtsi128_si32(sums)) +
           static_cast<std::size_t>(_mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
}

inline __m128i load(const char *p) {
    return _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)), flipped(0));
}

#endif

} // namespace

// The count of a text that is valid UTF-8, sixteen bytes at a time: then
// every byte but the continuation bytes starts a character. Returns false
// when the text is not valid (a continuation byte where none is due or
// missing where one is, a byte never in a sequence, an overlong form, a
// surrogate or a code point beyond U+10FFFF), and the walk decides.
bool utf8_narrow_count_if_valid(const char *bytes, std::size_t length, std::size_t *count) {
#ifdef __SSE2__
    const __m128i ascii_flipped = flipped(0); // a block of ASCII bytes before the text
    __m128i prev = ascii_flipped;
    bool prev_ascii = true;
    __m128i error = _mm_setzero_si128();
    __m128i counter = _mm_setzero_si128();
    std::size_t continuations = 0;
    std::size_t at = 0;
    // Sixty-four bytes a step; a step of ASCII after ASCII needs no check.
    // The counter's lanes are drained before they can reach 256.
    unsigned steps = 0;
    for (; at + 64 <= length; at += 64) {
        __m128i a = load(bytes + at), b = load(bytes + at + 16);
        __m128i c = load(bytes + at + 32), d = load(bytes + at + 48);
        // Flipped ASCII bytes have the top bit set.
        __m128i all = _mm_and_si128(_mm_and_si128(a, b), _mm_and_si128(c, d));
        if (_mm_movemask_epi8(all) == 0xFFFF) {
            if (!prev_ascii)
                error = _mm_or_si128(error, check_block(a, prev, &counter));
            prev = d;
            prev_ascii = true;
        } else {
            error = _mm_or_si128(error, check_block(a, prev, &counter));
            error = _mm_or_si128(error, check_block(b, a, &counter));
            error = _mm_or_si128(error, check_block(c, b, &counter));
            error = _mm_or_si128(error, check_block(d, c, &counter));
            prev = d;
            prev_ascii = false;
        }
        if (++steps == 63) {
            if (_mm_movemask_epi8(error))
                return false;
            continuations += drain(&counter);
            steps = 0;
        }
    }
    for (; at + 16 <= length; at += 16) {
        __m128i x = load(bytes + at);
        error = _mm_or_si128(error, check_block(x, prev, &counter));
        prev = x;
    }
    // The last bytes, followed by ASCII: a sequence cut short at the end is
    // then found like any other.
    alignas(16) char tail[16] = {};
    std::memcpy(tail, bytes + at, length - at);
    error = _mm_or_si128(error, check_block(load(tail), prev, &counter));
    if (_mm_movemask_epi8(error))
        return false;
    continuations += drain(&counter);
    *count = length - continuations;
    return true;
#else
    (void)bytes;
    (void)length;
    (void)count;
    return false;
#endif
}

std::size_t utf8_count(const char *bytes, std::size_t length) {
    static const bool wide = utf8_wide_count_available();
    std::size_t count;
    if (wide) {
        if (utf8_wide_count_if_valid(bytes, length, &count))
            return count;
        return count_by_walk(bytes, length);
    }
    if (utf8_narrow_count_if_valid(bytes, length, &count))
        return count;
    return count_by_walk(bytes, length);
}

std::size_t utf8_valid_prefix(const char *p, const char *end) {
    const char *q = p + ascii_prefix_length(p, static_cast<std::size_t>(end - p));
    while (q < end) {
        if (static_cast<unsigned char>(*q) < 0x80) {
            ++q;
            continue;
        }
        std::size_t n = utf8_sequence_length(q, end);
        if (n == 0)
            break;
        q += n;
    }
    return static_cast<std::size_t>(q - p);
}

bool utf8_valid(const char *bytes, std::size_t length) {
    static const bool wide = utf8_wide_count_available();
    if (wide)
        return utf8_wide_valid(bytes, length);
    std::size_t count;
    if (utf8_narrow_count_if_valid(bytes, length, &count))
        return true;
    // Invalid, or no vectors: the walk decides.
    return utf8_valid_prefix(bytes, bytes + length) == length;
}

std::size_t ascii_prefix_length(const char *bytes, std::size_t length) {
    static const bool wide = utf8_wide_count_available();
    if (wide)
        return utf8_wide_ascii_prefix(bytes, length);
    std::size_t at = 0;
#ifdef __SSE2__
    for (; at + 64 <= length; at += 64) {
        const auto *p = reinterpret_cast<const __m128i *>(bytes + at);
        __m128i a = _mm_loadu_si128(p), b = _mm_loadu_si128(p + 1);
        __m128i c = _mm_loadu_si128(p + 2), d = _mm_loadu_si128(p + 3);
        if (_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d))) != 0)
            break;
    }
    for (; at + 16 <= length; at += 16) {
        auto high = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes + at))));
        if (high != 0)
            return at + static_cast<std::size_t>(__builtin_ctz(high));
    }
#endif
    while (at < length && static_cast<unsigned char>(bytes[at]) < 0x80)
        ++at;
    return at;
}

const char *utf8_skip(const char *p, const char *end, std::size_t n) {
    while (n > 0 && p < end) {
        p += utf8_char_length(p, end);
        --n;
    }
    return p;
}

std::size_t read_unicode_digits(const char *p, const char *end, std::uint32_t *code) {
    std::uint32_t value = 0;
    std::size_t digits = 0;
    while (digits < 8 && p + digits < end) {
        int d = hex_digit_value(p[digits]);
        if (d < 0)
            break;
        value = value << 4 | static_cast<std::uint32_t>(d);
        ++digits;
    }
    *code = value;
    return digits;
}
