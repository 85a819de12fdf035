/*
 * Writes a byte string as delimited, escaped text, choosing for each byte the named escape first,
 * then the delimiter's backslash, then the plain or octal form. The length bounds the loop, so a
 * zero byte is printed as \000 and does not end the text.
 */
#include "core/print_quoted.h"

void print_quoted(std::FILE *stream, const char *bytes, std::size_t length, int delimiter) {
    std::putc(delimiter, stream);
    for (std::size_t i = 0; i < length; ++i) {
        // Without the unsigned step a byte such as 0xE9 could turn negative and print more than
        // the three digits \351.
        int c = static_cast<unsigned char>(bytes[i]);
        const char *escape = nullptr;
        switch (c) {
        case '\\':
            escape = "\\\\";
            break;
        case '\b':
            escape = "\\b";
            break;
        case '\t':
            escape = "\\t";
            break;
        case '\n':
            escape = "\\n";
            break;
        case '\v':
            escape = "\\v";
            break;
        case '\f':
            escape = "\\f";
            break;
        case '\r':
            escape = "\\r";
            break;
        }
        if (escape)
            std::fputs(escape, stream);
        else if (c == delimiter)
            std::fprintf(stream, "\\%c", c);
        else if (c >= 32 && c <= 126)
            std::putc(c, stream);
        else
            std::fprintf(stream, "\\%03o", c);
    }
    std::putc(delimiter, stream);
}
