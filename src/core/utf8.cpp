#include "core/utf8.h"

namespace {

bool is_continuation(unsigned char c) {
    return (c & 0xC0) == 0x80;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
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

std::size_t utf8_count(const char *bytes, std::size_t length) {
    const char *p = bytes;
    const char *end = bytes + length;
    std::size_t count = 0;
    while (p < end) {
        p += utf8_char_length(p, end);
        ++count;
    }
    return count;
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
        int d = hex_digit(p[digits]);
        if (d < 0)
            break;
        value = value << 4 | static_cast<std::uint32_t>(d);
        ++digits;
    }
    *code = value;
    return digits;
}
