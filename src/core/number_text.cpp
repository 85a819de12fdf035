#include "core/number_text.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <system_error>

#include "core/globals.h"

namespace {

// Results of from_chars in this range are the results of strtod with no range error:
// outside it strtod may report underflow or overflow, and it is asked instead.
constexpr double smallest_sure = 0x1p-1021;
constexpr double largest_sure = 0x1p1023;

constexpr double exact_powers_of_ten[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                          1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                          1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// Digits with an optional fraction and no exponent, at most 15 significant digits in
// all: the digits as an integer are exact in a double and so is the power of ten that
// divides them, so one correctly rounded division gives what strtod gives. Returns
// where the number ends, or null when the text needs the general reader.
const char *short_decimal(const char *p, const char *end, double *value) {
    std::uint64_t digits = 0;
    int significant = 0;
    int scale = 0;
    bool any = false;
    for (; p < end && static_cast<unsigned char>(*p - '0') < 10; ++p) {
        digits = digits * 10 + static_cast<unsigned>(*p - '0');
        significant += digits != 0;
        any = true;
    }
    if (p < end && *p == '.') {
        for (++p; p < end && static_cast<unsigned char>(*p - '0') < 10; ++p) {
            digits = digits * 10 + static_cast<unsigned>(*p - '0');
            significant += digits != 0;
            ++scale;
            any = true;
        }
    }
    if (!any || significant > 15 || scale > 22 || (p < end && (*p == 'e' || *p == 'E')))
        return nullptr;
    *value = static_cast<double>(digits) / exact_powers_of_ten[scale];
    return p;
}

} // namespace

double decimal_strtod(const char *text, const char *end, char **stop) {
    const char *p = text;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
        ++p;
    bool negative = *p == '-';
    if (*p == '+' || *p == '-')
        ++p;
    bool digit = *p >= '0' && *p <= '9';
    if (!digit && *p != '.' && (decimal_point_char == 0 || *p != decimal_point_char)) {
        *stop = const_cast<char *>(text);
        return 0.0;
    }
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        *stop = const_cast<char *>(p + 1);
        return negative ? -0.0 : 0.0;
    }
    if (decimal_point_char == 0 && p < end) {
        double v;
        // A zero result is left to strtod, which keeps the sign of "-0.0" the same way.
        if (const char *last = short_decimal(p, end, &v); last && v != 0) {
            *stop = const_cast<char *>(last);
            return negative ? -v : v;
        }
        auto [last, ec] = std::from_chars(p, end, v, std::chars_format::general);
        if (ec == std::errc() && v >= smallest_sure && v <= largest_sure) {
            *stop = const_cast<char *>(last);
            return negative ? -v : v;
        }
    }
    return std::strtod(text, stop);
}

char *integer_text(std::uint64_t magnitude, bool negative, char *end) {
    char *p = end;
    do {
        *--p = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude);
    if (negative)
        *--p = '-';
    return p;
}

std::size_t g6_text(double d, char *buffer) {
    if (!std::isfinite(d))
        return 0;
    // to_chars with a precision is defined as printf's %.*g in the C locale.
    auto [last, ec] =
        std::to_chars(buffer, buffer + g6_text_room, d, std::chars_format::general, 6);
    if (ec != std::errc())
        return 0;
    return static_cast<std::size_t>(last - buffer);
}
