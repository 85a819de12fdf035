// The numeric builtins on evaluation-stack cells: arguments of any type are
// converted in place and the result replaces the first argument.
#include <cmath>
#include <gtest/gtest.h>

#include "builtins/handlers.h"

namespace {

Cell text_cell(const char *text) {
    return Cell{C_STRING, 0, string_from_text(text), 0};
}
Cell number_cell(double d) {
    return Cell{C_DOUBLE, 0, nullptr, d};
}

// The argument is taken by value, so the handler overwrites this copy and not the caller's cell.
// With one argument in and one result out, the top of the stack does not move.
double call1(BuiltinHandler h, Cell arg) {
    Cell *top = h(&arg);
    EXPECT_EQ(top, &arg);
    EXPECT_EQ(top->type, C_DOUBLE);
    return top->dval;
}

// The value 1e300 is beyond every integer type, so truncation has to stay in floating point. Text
// counts by its leading number, as "4x" gives 4, and an unset cell counts as 0.
TEST(BuiltinsNumeric, IntTruncatesTowardZeroWithoutRangeLimit) {
    struct Row {
        Cell arg;
        double expected;
    } rows[] = {
        {number_cell(3.9), 3},
        {number_cell(-3.9), -3},
        {text_cell("4x"), 4},
        {number_cell(-0.5), -0.0},
        {number_cell(1e300), 1e300},
        {text_cell(" -7.99 "), -7},
        {Cell{C_NOINIT, 0, nullptr, 0}, 0},
    };
    for (Row &r : rows)
        EXPECT_EQ(call1(bi_int, r.arg), r.expected);
    // The table cannot check this, because -0.0 and 0.0 compare equal.
    EXPECT_TRUE(std::signbit(call1(bi_int, number_cell(-0.5))));
}

TEST(BuiltinsNumeric, LibraryFunctionsOnConvertedArguments) {
    EXPECT_DOUBLE_EQ(call1(bi_sqrt, text_cell("16")), 4);
    EXPECT_DOUBLE_EQ(call1(bi_exp, number_cell(0)), 1);
    EXPECT_DOUBLE_EQ(call1(bi_log, number_cell(M_E)), 1);
    EXPECT_DOUBLE_EQ(call1(bi_sin, number_cell(0)), 0);
    EXPECT_DOUBLE_EQ(call1(bi_cos, number_cell(0)), 1);
    EXPECT_TRUE(std::isnan(call1(bi_log, number_cell(-1))));
    EXPECT_TRUE(std::isinf(call1(bi_exp, number_cell(1e6))));
}

TEST(BuiltinsNumeric, Atan2TakesYThenX) {
    // y is pushed first and x lies on top. For y = 1 and x = -1 the angle is 3π/4; swapped
    // arguments would give -π/4.
    Cell stack[2] = {text_cell("1"), number_cell(-1)};
    Cell *top = bi_atan2(&stack[1]);
    ASSERT_EQ(top, &stack[0]);
    EXPECT_EQ(top->type, C_DOUBLE);
    EXPECT_DOUBLE_EQ(top->dval, 3 * M_PI / 4);
}

} // namespace
