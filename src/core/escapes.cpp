/*
 * Decodes backslash escapes inside the caller's buffer, with a read cursor that the write cursor
 * never passes. process_escapes measures a NUL-terminated text and leaves the decoding to
 * rewrite_escapes, which tries one-byte letters, octal, hexadecimal and Unicode in that order.
 */
#include "core/escapes.h"

#include <cstdint>
#include <cstring>

#include "core/utf8.h"

namespace {

bool is_octal_digit(char c) {
    return c >= '0' && c <= '7';
}

// The escape letters that stand for one byte each.
char escaped_byte(char c) {
    // No escape here yields NUL, so 0 can mean "not one of these letters"; \0 is decoded as octal.
    switch (c) {
    case 'n':
        return '\n';
    case 't':
        return '\t';
    case 'f':
        return '\f';
    case 'b':
        return '\b';
    case 'r':
        return '\r';
    case 'a':
        return '\a';
    case 'v':
        return '\v';
    case '\\':
        return '\\';
    case '"':
        return '"';
    default:
        return 0;
    }
}

} // namespace

// text[*length] must be writable: when nothing shrinks, the closing NUL lands there.
void rewrite_escapes(char *text, std::size_t *length) {
    const char *in = text;
    const char *end = text + *length;
    char *out = text;
    std::size_t digits;
    while (in < end) {
        // A backslash in the last place is copied as it is, so in[1] below stays inside the text.
        if (*in != '\\' || in + 1 == end) {
            *out++ = *in++;
            continue;
        }
        char c = in[1];
        if (char byte = escaped_byte(c)) {
            *out++ = byte;
            in += 2;
        } else if (is_octal_digit(c)) {
            int value = 0;
            in += 1;
            // "\1012" gives 'A' and then a plain '2'; "\400" is 256, which the mask turns into 0.
            for (int i = 0; i < 3 && in < end && is_octal_digit(*in); ++i)
                value = value * 8 + (*in++ - '0');
            *out++ = static_cast<char>(value & 0xff);
        } else if (c == 'x' && in + 2 < end && hex_digit_value(in[2]) >= 0) {
            int value = hex_digit_value(in[2]);
            in += 3;
            // At most two digits are taken: "\x414" gives 'A' and then '4'.
            if (in < end && hex_digit_value(*in) >= 0)
                value = value * 16 + hex_digit_value(*in++);
            *out++ = static_cast<char>(value);
        } else if (std::uint32_t code;
                   c == 'u' && (digits = read_unicode_digits(in + 2, end, &code))) {
            // The encoding is never longer than the escape: "\u" and d digits
            // give at most d + 1 bytes. The digits are read before it is written.
            in += 2 + digits;
            out += utf8_encode(code, out);
        } else {
            *out++ = *in++;
            *out++ = *in++;
        }
    }
    *out = '\0';
    *length = static_cast<std::size_t>(out - text);
}

char *process_escapes(char *text, std::size_t *length) {
    *length = std::strlen(text);
    rewrite_escapes(text, length);
    return text;
}
