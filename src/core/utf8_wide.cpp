// The count of valid UTF-8 with 256-bit vectors. This file alone is built for
// AVX2 (see CMakeLists.txt); utf8_count calls it only when the processor has
// AVX2, and it includes nothing that other files build differently.
//
// Each byte is checked against the one before it by three table lookups, on
// the high and low half of the previous byte and the high half of this one;
// each table gives the kinds of fault that its half allows, so that a kind
// present in all three is a fault of the pair. A continuation byte after a
// continuation byte is due exactly where a lead of three or four bytes is two
// or three bytes back, which is checked apart.
#include "core/utf8.h"

#if defined(__AVX2__)
#include <cstring>
#include <immintrin.h>

namespace {

// The kinds of fault of a pair (previous byte, this byte).
constexpr char too_short = 1;       // a lead not followed by a continuation
constexpr char too_long = 2;        // a continuation after ASCII
constexpr char overlong_3 = 4;      // E0 80-9F
constexpr char too_large = 8;       // F4 90-BF, F5-FF 90-BF
constexpr char surrogate = 16;      // ED A0-BF
constexpr char overlong_2 = 32;     // C0, C1 followed by a continuation
constexpr char large_or_over4 = 64; // F5-FF 80-8F, and F0 80-8F (overlong)
constexpr char two_conts = -128;    // a continuation after a continuation
constexpr char carry = too_short | too_long | two_conts;

inline __m256i table(char t0, char t1, char t2, char t3, char t4, char t5, char t6, char t7,
                     char t8, char t9, char t10, char t11, char t12, char t13, char t14, char t15) {
    return _mm256_setr_epi8(t0, t1, t2, t3, t4, t5, t6, t7, t8, t9, t10, t11, t12, t13, t14, t15,
                            t0, t1, t2, t3, t4, t5, t6, t7, t8, t9, t10, t11, t12, t13, t14, t15);
}

inline __m256i high_half(__m256i v) {
    return _mm256_and_si256(_mm256_srli_epi16(v, 4), _mm256_set1_epi8(0x0F));
}

// The faults of the 32 bytes x, whose 32 predecessors are prev; subtracts one
// in *continuations for each continuation byte.
inline __m256i check(__m256i x, __m256i prev, __m256i *continuations) {
    __m256i joined = _mm256_permute2x128_si256(prev, x, 0x21);
    __m256i p1 = _mm256_alignr_epi8(x, joined, 15);
    __m256i p2 = _mm256_alignr_epi8(x, joined, 14);
    __m256i p3 = _mm256_alignr_epi8(x, joined, 13);
    const __m256i first_high =
        table(too_long, too_long, too_long, too_long, too_long, too_long, too_long, too_long,
              two_conts, two_conts, two_conts, two_conts, too_short | overlong_2, too_short,
              too_short | overlong_3 | surrogate, too_short | too_large | large_or_over4);
    const __m256i first_low =
        table(carry | overlong_3 | overlong_2 | large_or_over4, carry | overlong_2, carry, carry,
              carry | too_large, carry | too_large | large_or_over4,
              carry | too_large | large_or_over4, carry | too_large | large_or_over4,
              carry | too_large | large_or_over4, carry | too_large | large_or_over4,
              carry | too_large | large_or_over4, carry | too_large | large_or_over4,
              carry | too_large | large_or_over4, carry | too_large | large_or_over4 | surrogate,
              carry | too_large | large_or_over4, carry | too_large | large_or_over4);
    constexpr char cont_any = too_long | overlong_2 | two_conts;
    const __m256i second_high =
        table(too_short, too_short, too_short, too_short, too_short, too_short, too_short,
              too_short, cont_any | overlong_3 | large_or_over4, cont_any | overlong_3 | too_large,
              cont_any | surrogate | too_large, cont_any | surrogate | too_large, too_short,
              too_short, too_short, too_short);
    __m256i faults = _mm256_and_si256(
        _mm256_and_si256(
            _mm256_shuffle_epi8(first_high, high_half(p1)),
            _mm256_shuffle_epi8(first_low, _mm256_and_si256(p1, _mm256_set1_epi8(0x0F)))),
        _mm256_shuffle_epi8(second_high, high_half(x)));
    // Two or three bytes after a lead of three or four bytes, a continuation
    // after a continuation is due; elsewhere it is a fault.
    __m256i due = _mm256_or_si256(_mm256_subs_epu8(p2, _mm256_set1_epi8(static_cast<char>(0xDF))),
                                  _mm256_subs_epu8(p3, _mm256_set1_epi8(static_cast<char>(0xEF))));
    due = _mm256_and_si256(_mm256_cmpgt_epi8(due, _mm256_setzero_si256()),
                           _mm256_set1_epi8(two_conts));
    // Continuation bytes are 80-BF, the signed bytes below -64.
    __m256i cont = _mm256_cmpgt_epi8(_mm256_set1_epi8(-64), x);
    *continuations = _mm256_sub_epi8(*continuations, cont);
    return _mm256_xor_si256(faults, due);
}

inline std::size_t drain(__m256i *counter) {
    __m256i sums = _mm256_sad_epu8(*counter, _mm256_setzero_si256());
    *counter = _mm256_setzero_si256();
    __m128i both = _mm_add_epi64(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1));
    return static_cast<std::size_t>(_mm_cvtsi128_si64(both)) +
           static_cast<std::size_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(both, both)));
}

inline __m256i load(const char *p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
}

} // namespace

std::size_t utf8_wide_ascii_prefix(const char *bytes, std::size_t length) {
    const __m256i high = _mm256_set1_epi8(static_cast<char>(0x80));
    std::size_t at = 0;
    for (; at + 128 <= length; at += 128) {
        __m256i any =
            _mm256_or_si256(_mm256_or_si256(load(bytes + at), load(bytes + at + 32)),
                            _mm256_or_si256(load(bytes + at + 64), load(bytes + at + 96)));
        if (!_mm256_testz_si256(any, high))
            break;
    }
    for (; at + 32 <= length; at += 32) {
        auto mask = static_cast<unsigned>(_mm256_movemask_epi8(load(bytes + at)));
        if (mask != 0)
            return at + static_cast<std::size_t>(__builtin_ctz(mask));
    }
    // The last 32 bytes, overlapping the ASCII already seen.
    if (at < length && length >= 32) {
        auto mask = static_cast<unsigned>(_mm256_movemask_epi8(load(bytes + length - 32)));
        return mask == 0 ? length : length - 32 + static_cast<std::size_t>(__builtin_ctz(mask));
    }
    while (at < length && static_cast<unsigned char>(bytes[at]) < 0x80)
        ++at;
    return at;
}

bool utf8_wide_count_available() {
    return __builtin_cpu_supports("avx2");
}

bool utf8_wide_count_if_valid(const char *bytes, std::size_t length, std::size_t *count) {
    __m256i prev = _mm256_setzero_si256(); // ASCII before the text
    bool prev_ascii = true;
    __m256i error = _mm256_setzero_si256();
    __m256i counter = _mm256_setzero_si256();
    std::size_t continuations = 0;
    std::size_t at = 0;
    // Sixty-four bytes a step; a step of ASCII after ASCII needs no check.
    // The counter's lanes are drained before they can reach 256.
    unsigned steps = 0;
    for (; at + 64 <= length; at += 64) {
        __m256i a = load(bytes + at), b = load(bytes + at + 32);
        if (_mm256_movemask_epi8(_mm256_or_si256(a, b)) == 0) {
            if (!prev_ascii)
                error = _mm256_or_si256(error, check(a, prev, &counter));
            prev_ascii = true;
        } else {
            error = _mm256_or_si256(error, check(a, prev, &counter));
            error = _mm256_or_si256(error, check(b, a, &counter));
            prev_ascii = false;
        }
        prev = b;
        if (++steps == 127) {
            if (!_mm256_testz_si256(error, error))
                return false;
            continuations += drain(&counter);
            steps = 0;
        }
    }
    // The last 0-63 bytes, followed by ASCII within the same 64: a sequence
    // cut short at the end is then found like any other.
    alignas(32) char tail[64] = {};
    std::memcpy(tail, bytes + at, length - at);
    __m256i a = load(tail), b = load(tail + 32);
    error = _mm256_or_si256(error, check(a, prev, &counter));
    error = _mm256_or_si256(error, check(b, a, &counter));
    if (!_mm256_testz_si256(error, error))
        return false;
    continuations += drain(&counter);
    *count = length - continuations;
    return true;
}

bool utf8_wide_valid(const char *bytes, std::size_t length) {
    const __m256i ascii = _mm256_setzero_si256();
    __m256i error = ascii;
    __m256i unused = ascii; // the count of continuation bytes, not wanted here
    if (length < 64) {
        // ASCII before and after the text: a sequence cut short at the end
        // meets ASCII like any other.
        alignas(32) char block[96] = {};
        std::memcpy(block + 32, bytes, length);
        __m256i a = load(block + 32), b = load(block + 64);
        error = _mm256_or_si256(check(a, ascii, &unused), check(b, a, &unused));
        return _mm256_testz_si256(error, error);
    }
    __m256i prev = ascii;
    bool prev_ascii = true;
    std::size_t at = 0;
    for (; at + 32 <= length; at += 32) {
        __m256i x = load(bytes + at);
        bool x_ascii = _mm256_movemask_epi8(x) == 0;
        if (!(x_ascii && prev_ascii))
            error = _mm256_or_si256(error, check(x, prev, &unused));
        prev = x;
        prev_ascii = x_ascii;
    }
    // The last 32 bytes again, after the 32 before them (length >= 64).
    if (at < length)
        error = _mm256_or_si256(
            error, check(load(bytes + length - 32), load(bytes + length - 64), &unused));
    if (!_mm256_testz_si256(error, error))
        return false;
    // A lead among the last three bytes must have all its continuations there.
    for (std::size_t k = 1; k <= 3; ++k) {
        auto c = static_cast<unsigned char>(bytes[length - k]);
        if (c < 0x80)
            return true;
        if (c >= 0xC0)
            return (c >= 0xF0 ? 4u : c >= 0xE0 ? 3u : 2u) <= k;
    }
    return true;
}

#else

bool utf8_wide_valid(const char *, std::size_t) {
    return false;
}

std::size_t utf8_wide_ascii_prefix(const char *, std::size_t) {
    return 0;
}

bool utf8_wide_count_available() {
    return false;
}

bool utf8_wide_count_if_valid(const char *, std::size_t, std::size_t *) {
    return false;
}

#endif
