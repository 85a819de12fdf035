// The bit builtins and, or, xor, lshift, rshift and compl. Each argument is truncated
// toward zero and taken as an unsigned 64-bit integer (2^64 and above as 2^64 - 1); a
// value below zero has no such form and stops the program. The results are numbers, so
// compl complements only the low 53 bits, the ones a number holds exactly.
#include <cmath>
#include <cstdint>

#include "builtins/handlers.h"
#include "core/diagnostics.h"

namespace {

constexpr std::uint64_t low_53_bits = (std::uint64_t{1} << 53) - 1;

std::uint64_t bits_of(Cell *c, const char *name, int number) {
    to_number(c);
    double d = std::trunc(c->dval);
    if (d < 0)
        report_runtime_error("%s: argument %d is negative (%.17g)", name, number, d);
    return double_to_uint64(d);
}

Cell *result(Cell *c, std::uint64_t value) {
    c->type = C_DOUBLE;
    c->dval = static_cast<double>(value);
    return c;
}

// and, or and xor: two or more arguments with their count on top.
template <class Combine> Cell *fold(Cell *sp, const char *name, Combine combine) {
    int count = sp->type;
    Cell *args = sp - count;
    std::uint64_t value = bits_of(args, name, 1);
    for (int i = 1; i < count; ++i)
        value = combine(value, bits_of(args + i, name, i + 1));
    return result(args, value);
}

// A shift by 64 places or more leaves nothing.
Cell *shift(Cell *sp, const char *name, bool left) {
    Cell *a = sp - 1;
    std::uint64_t value = bits_of(a, name, 1);
    std::uint64_t places = bits_of(sp, name, 2);
    if (places >= 64)
        return result(a, 0);
    return result(a, left ? value << places : value >> places);
}

} // namespace

Cell *bi_and(Cell *sp) {
    return fold(sp, "and", [](std::uint64_t a, std::uint64_t b) { return a & b; });
}
Cell *bi_or(Cell *sp) {
    return fold(sp, "or", [](std::uint64_t a, std::uint64_t b) { return a | b; });
}
Cell *bi_xor(Cell *sp) {
    return fold(sp, "xor", [](std::uint64_t a, std::uint64_t b) { return a ^ b; });
}
Cell *bi_lshift(Cell *sp) {
    return shift(sp, "lshift", true);
}
Cell *bi_rshift(Cell *sp) {
    return shift(sp, "rshift", false);
}
Cell *bi_compl(Cell *sp) {
    return result(sp, ~bits_of(sp, "compl", 1) & low_53_bits);
}
