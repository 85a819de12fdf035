#include "core/number_format.h"

#include <cstdio>
#include <cstring>

#include "core/integer.h"
#include "core/pool.h"

FormatConversion scan_format(const char *text, std::size_t length) {
    FormatConversion fc = {true, 0, 0, 0};
    std::size_t i = 0;
    while (i < length) {
        if (text[i] != '%') {
            ++i;
            continue;
        }
        if (fc.letter != 0)
            return {false, 0, 0, 0}; // a second conversion
        ++i;
        while (i < length && std::strchr(" #'+-0", text[i]) != nullptr && text[i] != 0)
            ++i;
        if (i < length && text[i] == '*')
            return {false, 0, 0, 0};
        while (i < length && text[i] >= '0' && text[i] <= '9')
            ++i;
        if (i < length && text[i] == '.') {
            ++i;
            if (i < length && text[i] == '*')
                return {false, 0, 0, 0};
            while (i < length && text[i] >= '0' && text[i] <= '9')
                ++i;
        }
        fc.position = i;
        if (i < length && (text[i] == 'l' || text[i] == 'h')) {
            fc.modifier = 1;
            ++i;
        }
        if (i >= length || text[i] == 0 || std::strchr("EGXcdefgiosux", text[i]) == nullptr)
            return {false, 0, 0, 0};
        fc.letter = text[i];
        ++i;
    }
    return fc;
}

// Applies a checked format to a number (text is NUL-terminated at text[length]), giving
// the conversion the argument it reads: d and i take the number as a signed 64-bit
// integer, o u x X as an unsigned one, c its low 8 bits, s its "%.6g" text; the floating
// conversions take it as it is.
std::size_t apply_format(const char *text, std::size_t length, double d, char *buffer,
                         std::size_t size) {
    FormatConversion fc = scan_format(text, length);
    int r;
    if (fc.modifier == 0 && (fc.letter == 0 || std::strchr("eEfgG", fc.letter) != nullptr)) {
        r = std::snprintf(buffer, size, text, d);
        return r < 0 ? 0 : static_cast<std::size_t>(r);
    }
    // The format again with the length modifier its argument needs: "ll" for the
    // integers, none for the others.
    char local[300];
    char *format = local;
    std::size_t need = length + 3;
    if (need > sizeof local)
        format = static_cast<char *>(pool_alloc(need));
    std::memcpy(format, text, fc.position);
    std::size_t n = fc.position;
    if (std::strchr("dioxXu", fc.letter) != nullptr) {
        format[n++] = 'l';
        format[n++] = 'l';
    }
    std::size_t rest = fc.position + fc.modifier;
    std::memcpy(format + n, text + rest, length - rest);
    n += length - rest;
    format[n] = 0;
    switch (fc.letter) {
    case 'd':
    case 'i':
        r = std::snprintf(buffer, size, format, static_cast<long long>(double_to_int64(d)));
        break;
    case 'o':
    case 'u':
    case 'x':
    case 'X':
        r = std::snprintf(buffer, size, format,
                          static_cast<unsigned long long>(double_to_uint64(d)));
        break;
    case 'c':
        r = std::snprintf(buffer, size, format,
                          static_cast<int>(static_cast<unsigned char>(double_to_int64(d) & 0xff)));
        break;
    case 's': {
        char number[64];
        std::snprintf(number, sizeof number, "%.6g", d);
        r = std::snprintf(buffer, size, format, number);
        break;
    }
    default:
        r = std::snprintf(buffer, size, format, d);
        break;
    }
    if (format != local)
        pool_free(format, need);
    return r < 0 ? 0 : static_cast<std::size_t>(r);
}

std::size_t format_number(double d, const char *format, char *buffer, std::size_t size) {
    return apply_format(format, std::strlen(format), d, buffer, size);
}
