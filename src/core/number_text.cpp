#include "core/number_text.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <system_error>

#include "core/globals.h"

namespace {

// Results of from_chars in this range are the results of strtod with no range error:
// outside it strtod may report underflow or overflow, and it is asked instead.
constexpr double smallest_sure = 0x1p-1021;
constexpr double largest_sure = 0x1p1023;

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
