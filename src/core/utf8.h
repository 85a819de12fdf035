// UTF-8 sequences as character mode reads them. A character is a valid
// sequence of 1-4 bytes (shortest form, no surrogates, at most U+10FFFF); a
// byte that does not start one is a character by itself. Nothing here fails,
// and no byte is lost or replaced: every text splits into characters exactly.
#pragma once

#include <cstddef>
#include <cstdint>

// The character that stands for a code point that has no encoding.
constexpr std::uint32_t utf8_replacement = 0xFFFD;

// The longest encoding.
constexpr std::size_t utf8_max_length = 4;

// Writes the encoding of `code` to out (1-4 bytes) and returns its length. A
// code above U+10FFFF or a surrogate (U+D800-U+DFFF) gives U+FFFD.
std::size_t utf8_encode(std::uint32_t code, char *out);

// The length of the valid sequence that starts at p (p < end), or 0 when the
// byte at p starts none. Valid for any p, ASCII included (1).
std::size_t utf8_sequence_length(const char *p, const char *end);

// Bytes of the character at p (p < end): the sequence, or the one byte.
inline std::size_t utf8_char_length(const char *p, const char *end) {
    if (static_cast<unsigned char>(*p) < 0x80)
        return 1;
    std::size_t n = utf8_sequence_length(p, end);
    return n ? n : 1;
}

// The code point of the valid sequence of `length` bytes at p.
std::uint32_t utf8_decode(const char *p, std::size_t length);

// The number of characters in bytes[0, length).
std::size_t utf8_count(const char *bytes, std::size_t length);

// The count of bytes[0, length) when they are valid UTF-8 (every byte but
// the continuation bytes starts a character), false when they are not: with
// 128-bit vectors (false without SSE2), and with 256-bit vectors
// (utf8_wide.cpp; false when the processor lacks AVX2, which
// utf8_wide_count_available says). utf8_count takes the widest there is.
bool utf8_narrow_count_if_valid(const char *bytes, std::size_t length, std::size_t *count);
bool utf8_wide_count_available();
bool utf8_wide_count_if_valid(const char *bytes, std::size_t length, std::size_t *count);

// The length of the longest valid UTF-8 at p before end: where a walk over
// the characters meets the first byte that does not start a valid sequence.
std::size_t utf8_valid_prefix(const char *p, const char *end);

// Whether bytes[0, length) are valid UTF-8, without the count: with 256-bit
// vectors (false without AVX2), and the widest there is, or a walk.
bool utf8_wide_valid(const char *bytes, std::size_t length);
bool utf8_valid(const char *bytes, std::size_t length);

// ascii_prefix_length with 256-bit vectors, where utf8_wide_count_available.
std::size_t utf8_wide_ascii_prefix(const char *bytes, std::size_t length);

// The number of bytes below 0x80 at the start of bytes[0, length).
std::size_t ascii_prefix_length(const char *bytes, std::size_t length);

// The position after the first n characters of [p, end), or end when there
// are fewer.
const char *utf8_skip(const char *p, const char *end, std::size_t n);

// The value of a hexadecimal digit, or -1 for any other byte.
inline int hex_digit_value(int c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The code of a "\u" escape: p is just after the "u", at most 8 hexadecimal
// digits are read. Returns the number of digits (0 when none follows, and then
// nothing is an escape) and sets *code.
std::size_t read_unicode_digits(const char *p, const char *end, std::uint32_t *code);
