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
// Bit i set when byte i of v is below `bound` (unsigned): the top bits are
// flipped so that the signed compare orders the bytes as unsigned.
inline unsigned below(__m128i v, int bound) {
    const __m128i flip = _mm_set1_epi8(static_cast<char>(0x80));
    return static_cast<unsigned>(_mm_movemask_epi8(
        _mm_cmplt_epi8(_mm_xor_si128(v, flip), _mm_set1_epi8(static_cast<char>(bound ^ 0x80)))));
}
// The set bits of a 16-bit mask, without the library call that a popcount
// becomes on processors without the instruction.
inline std::size_t bit_count(unsigned x) {
    x = x - ((x >> 1) & 0x5555);
    x = (x & 0x3333) + ((x >> 2) & 0x3333);
    x = (x + (x >> 4)) & 0x0F0F;
    return (x + (x >> 8)) & 0x1F;
}

inline unsigned equal(__m128i v, int byte) {
    return static_cast<unsigned>(
        _mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(byte)))));
}

// The count of a text that is valid UTF-8, sixteen bytes at a time: then
// every byte but the continuation bytes starts a character. Returns false
// when the text is not valid (a continuation byte where none is due or
// missing where one is, a byte never in a sequence, an overlong form, a
// surrogate or a code point beyond U+10FFFF), and the walk decides.
bool count_if_valid(const char *bytes, std::size_t length, std::size_t *count) {
    std::size_t starts = 0;
    unsigned carry = 0;   // continuation bytes due at the start of the block
    unsigned special = 0; // the previous block's last byte: 1 E0, 2 ED, 4 F0, 8 F4
    for (std::size_t at = 0; at < length; at += 16) {
        // A last block of n < 16 bytes is the text's last sixteen bytes, its
        // masks shifted so that bit 0 is the first byte not yet seen; a text
        // shorter than that is copied into a zeroed block.
        std::size_t n = length - at < 16 ? length - at : 16;
        unsigned shift = 0;
        __m128i v;
        if (n == 16) {
            v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes + at));
        } else if (length >= 16) {
            v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes + length - 16));
            shift = static_cast<unsigned>(16 - n);
        } else {
            alignas(16) char tail[16] = {};
            std::memcpy(tail, bytes + at, n);
            v = _mm_load_si128(reinterpret_cast<const __m128i *>(tail));
        }
        unsigned all = (1u << n) - 1;
        unsigned ascii = ((static_cast<unsigned>(_mm_movemask_epi8(v)) ^ 0xFFFF) >> shift) & all;
        if (ascii == all && carry == 0) {
            starts += n;
            special = 0;
            continue;
        }
        unsigned lt_c0 = below(v, 0xC0) >> shift;
        unsigned cont = lt_c0 & ~ascii & all;
        unsigned lead2 = ~lt_c0 & all;
        unsigned lead3 = ~(below(v, 0xE0) >> shift) & all;
        unsigned lead4 = ~(below(v, 0xF0) >> shift) & all;
        unsigned bad =
            ((~(below(v, 0xF5) >> shift)) | ((equal(v, 0xC0) | equal(v, 0xC1)) >> shift)) & all;
        unsigned due = (lead2 << 1) | (lead3 << 2) | (lead4 << 3);
        if (((due | carry) & all) != cont || bad)
            return false;
        carry = (due | carry) >> n;
        if (lead3 | (special != 0)) {
            unsigned e0 = equal(v, 0xE0) >> shift, ed = equal(v, 0xED) >> shift;
            unsigned f0 = equal(v, 0xF0) >> shift, f4 = equal(v, 0xF4) >> shift;
            unsigned lt_a0 = below(v, 0xA0) >> shift, lt_90 = below(v, 0x90) >> shift;
            unsigned wrong = (((e0 << 1) | (special & 1)) & lt_a0) |
                             (((ed << 1) | (special >> 1 & 1)) & ~lt_a0) |
                             (((f0 << 1) | (special >> 2 & 1)) & lt_90) |
                             (((f4 << 1) | (special >> 3 & 1)) & ~lt_90);
            if (wrong & all)
                return false;
            unsigned last = static_cast<unsigned>(n - 1);
            special = (e0 >> last & 1) | (ed >> last & 1) << 1 | (f0 >> last & 1) << 2 |
                      (f4 >> last & 1) << 3;
        }
        starts += bit_count(~cont & all);
    }
    if (carry)
        return false;
    *count = starts;
    return true;
}
#endif

} // namespace

std::size_t utf8_count(const char *bytes, std::size_t length) {
#ifdef __SSE2__
    std::size_t count;
    if (count_if_valid(bytes, length, &count))
        return count;
#endif
    return count_by_walk(bytes, length);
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
