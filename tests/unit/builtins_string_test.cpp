// The string builtins on evaluation-stack cells, with the tables of cases
// that fix their edges: empty keys, substr's clamping and truncation, empty
// and failed matches, bytes kept by the case mappings.
#include <cstring>
#include <gtest/gtest.h>
#include <string>

#include "builtins/handlers.h"
#include "records/special.h"

namespace {

Cell text_cell(const std::string &text) {
    return Cell{C_STRING, 0, string_from_bytes(text.data(), text.size()), 0};
}
Cell number_cell(double d) {
    return Cell{C_DOUBLE, 0, nullptr, d};
}
Cell count_cell(int n) {
    return Cell{static_cast<std::int16_t>(n), 0, nullptr, 0};
}

// Takes the string result out of a cell and releases it.
std::string take_text(Cell *c) {
    EXPECT_EQ(c->type, C_STRING);
    SharedString *s = cell_string(c);
    std::string r(s->str(), s->len);
    string_release(s);
    return r;
}

TEST(BuiltinsString, IndexFindsTheFirstOccurrenceAndEmptyKeysAtOne) {
    struct Row {
        std::string s, t;
        double expected;
    } rows[] = {
        {"abc", "", 1},      {"", "", 1},
        {"abc", "c", 3},     {"abc", "abcd", 0},
        {"abcabc", "ca", 3}, {"", "a", 0},
        {"aab", "ab", 2},    {std::string("a\0b\0c", 5), std::string("\0c", 2), 4},
    };
    for (const Row &r : rows) {
        Cell stack[2] = {text_cell(r.s), text_cell(r.t)};
        Cell *top = bi_index(&stack[1]);
        ASSERT_EQ(top, &stack[0]);
        EXPECT_EQ(top->type, C_DOUBLE);
        EXPECT_EQ(top->dval, r.expected) << r.s << " / " << r.t;
    }
    Cell numbers[2] = {number_cell(31415), number_cell(14)};
    EXPECT_EQ(bi_index(&numbers[1])->dval, 2);
}

TEST(BuiltinsString, SubstrClampsAndTruncates) {
    struct Row {
        double m, n; // n < -1e300: the two-argument form
        const char *expected;
    } rows[] = {
        {2, -1e308, "ello"}, {0, -1e308, "hello"},  {-1, -1e308, "hello"}, {6, -1e308, ""},
        {0, 2, "h"},         {-1, 3, "h"},          {1.9, 2.9, "he"},      {5, 10, "o"},
        {2, -1, ""},         {1, 5, "hello"},       {-1e300, 1e300, ""},   {3, 4294967296.0, "llo"},
        {1e300, 1, ""},      {-5, -1e308, "hello"},
    };
    for (const Row &r : rows) {
        bool two = r.n < -1e300;
        Cell stack[4] = {text_cell("hello"), number_cell(r.m), number_cell(r.n), count_cell(3)};
        if (two)
            stack[2] = count_cell(2);
        Cell *top = bi_substr(&stack[two ? 2 : 3]);
        ASSERT_EQ(top, &stack[0]);
        EXPECT_EQ(take_text(top), r.expected) << r.m << ", " << r.n;
    }
}

TEST(BuiltinsString, SubstrConvertsItsArguments) {
    Cell stack[4] = {number_cell(12345), text_cell("2"), text_cell("3x"), count_cell(3)};
    EXPECT_EQ(take_text(bi_substr(&stack[3])), "234");
    Cell empty[3] = {text_cell(""), text_cell("1"), count_cell(2)};
    EXPECT_EQ(take_text(bi_substr(&empty[2])), "");
}

TEST(BuiltinsString, MatchSetsRstartAndRlength) {
    struct Row {
        const char *s, *re;
        double result, rlength;
    } rows[] = {
        {"aaa", "a*", 1, 3},   {"abc", "x*", 1, 0}, {"abc", "z", 0, -1},
        {"xabbc", "b+", 3, 2}, {"", "^$", 1, 0},    {"abc", "c$", 3, 1},
    };
    for (const Row &r : rows) {
        Cell stack[2] = {text_cell(r.s), text_cell(r.re)};
        Cell *top = bi_match(&stack[1]);
        ASSERT_EQ(top, &stack[0]);
        EXPECT_EQ(top->type, C_DOUBLE);
        EXPECT_EQ(top->dval, r.result) << r.s << " ~ " << r.re;
        EXPECT_EQ(RSTART.type, C_DOUBLE);
        EXPECT_EQ(RSTART.dval, r.result);
        EXPECT_EQ(RLENGTH.type, C_DOUBLE);
        EXPECT_EQ(RLENGTH.dval, r.rlength);
    }
}

TEST(BuiltinsString, LengthOfTextAndOfNumbers) {
    Cell a = number_cell(12.0);
    EXPECT_EQ(bi_length(&a)->dval, 2);
    Cell b = number_cell(0.1);
    EXPECT_EQ(bi_length(&b)->dval, 3);
    Cell c = text_cell(std::string("a\0b", 3));
    EXPECT_EQ(bi_length(&c)->dval, 3);
    Cell d{C_NOINIT, 0, nullptr, 0};
    EXPECT_EQ(bi_length(&d)->dval, 0);
}

TEST(BuiltinsString, CaseMappingKeepsEveryByte) {
    Cell a = text_cell(std::string("aB\0z9", 5));
    EXPECT_EQ(take_text(bi_toupper(&a)), std::string("AB\0Z9", 5));
    Cell b = text_cell(std::string("aB\0z9", 5));
    EXPECT_EQ(take_text(bi_tolower(&b)), std::string("ab\0z9", 5));
    Cell c = number_cell(1e6);
    EXPECT_EQ(take_text(bi_toupper(&c)), "1000000");
}

} // namespace
