// The numeric builtins sin, cos, atan2, exp, log, sqrt and int. Each converts
// its arguments to numbers in place and leaves the C library's result in the
// first argument's cell; domain and range errors give what the library gives.
#include <cmath>

#include "builtins/handlers.h"

namespace {

Cell *apply(Cell *sp, double (*f)(double)) {
    to_number(sp);
    sp->dval = f(sp->dval);
    return sp;
}

// Truncation toward zero, not limited to any integer range.
double truncate(double x) {
    return x >= 0 ? std::floor(x) : std::ceil(x);
}

} // namespace

Cell *bi_sin(Cell *sp) {
    return apply(sp, [](double x) { return std::sin(x); });
}
Cell *bi_cos(Cell *sp) {
    return apply(sp, [](double x) { return std::cos(x); });
}
Cell *bi_exp(Cell *sp) {
    return apply(sp, [](double x) { return std::exp(x); });
}
Cell *bi_log(Cell *sp) {
    return apply(sp, [](double x) { return std::log(x); });
}
Cell *bi_sqrt(Cell *sp) {
    return apply(sp, [](double x) { return std::sqrt(x); });
}
Cell *bi_int(Cell *sp) {
    return apply(sp, truncate);
}

Cell *bi_atan2(Cell *sp) {
    Cell *y = sp - 1;
    if (y->type != C_DOUBLE || sp->type != C_DOUBLE)
        to_number_pair(y);
    y->dval = std::atan2(y->dval, sp->dval);
    return y;
}
