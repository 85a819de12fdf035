// Number formatting by CONVFMT and OFMT: the check a format text must pass to be
// assigned to them, and the conversion of a number by such a text, each
// conversion given the argument type it reads.
#pragma once

#include <cstddef>

// The conversion of a CONVFMT or OFMT text, as the format check finds it.
struct FormatConversion {
    bool valid;
    char letter;          // 0 when the text has no conversion
    std::size_t position; // offset of the conversion's length modifier or letter
    std::size_t modifier; // length of the modifier ("l" or "h"), 0 or 1
};

// Finds the one conversion of a format text (at most one; no '*'; a letter of
// "EGXcdefgiosux" with an optional "l" or "h" before it).
FormatConversion scan_format(const char *text, std::size_t length);

// Applies a checked format to a number (text is NUL-terminated at text[length]), giving
// the conversion the argument it reads: d and i take the number as a signed 64-bit
// integer, o u x X as an unsigned one, c its low 8 bits, s its "%.6g" text; the floating
// conversions take it as it is. Returns the whole length, as snprintf does.
std::size_t apply_format(const char *text, std::size_t length, double d, char *buffer,
                         std::size_t size);

// Formats d with the text of CONVFMT or OFMT (a format that passed the check made when
// they are assigned): at most size bytes, NUL included, into buffer; returns the whole
// length as snprintf does. The one conversion receives the argument it reads: d and i
// the number as a signed 64-bit integer, o u x X as an unsigned one (a negative number
// as its two's complement), c its low 8 bits, s its "%.6g" text; e f g E G the double.
std::size_t format_number(double d, const char *format, char *buffer, std::size_t size);
