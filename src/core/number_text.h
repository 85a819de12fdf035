// Decimal text to number and number to text, with fast paths that give exactly the C
// library's results: decimal text read by std::from_chars (correctly rounded, as strtod
// is), "%.6g" and integers written without the C library's formatter. Wherever a fast
// path could differ (another decimal point, a result near the ends of the range, a
// range error) the C library does the work, so callers see strtod's and snprintf's
// answers, errno included.
#pragma once

#include <cstddef>
#include <cstdint>

// strtod restricted to decimal numbers: leading white space, an optional sign, then
// digits with an optional fraction and exponent. Hexadecimal numbers, infinities and
// NaNs are not read (no AWK number is written as one, and a word such as "info" or
// "0x1f" in the input must not turn into inf or 31). `end` is the end of the text
// (a NUL or a byte that cannot continue a number lies there or before it). Sets *stop
// where the number ends (text when there is none) and errno to ERANGE as strtod does.
double decimal_strtod(const char *text, const char *end, char **stop);

// The text of an integer, written backwards so that it ends at `end`; returns where it
// starts. integer_text_room bytes hold any 64-bit magnitude with its sign.
constexpr std::size_t integer_text_room = 21; // "-9223372036854775808", 18446744073709551615
char *integer_text(std::uint64_t magnitude, bool negative, char *end);

// Writes d as snprintf's "%.6g" would when that can be done without the C library
// (a finite d); returns the length, or 0 when the caller must use the library. The
// buffer holds at least g6_text_room bytes; no NUL is written.
constexpr std::size_t g6_text_room = 16; // "-1.23457e+308"
std::size_t g6_text(double d, char *buffer);
