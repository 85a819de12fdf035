// Postfix operators stacked on one operand compile as the single operator
// they amount to, and match as before.
#include <gtest/gtest.h>

#include <string>

#include "regex_test_support.h"

using regex_test::compile;
using regex_test::listing_of;

TEST(RegexPostfix, StackedOperatorsCompileAsTheOneTheyAmountTo) {
    struct Case {
        const char *expression;
        const char *same_as;
    };
    const Case cases[] = {
        {"(ab)**", "(ab)*"},
        {"(ab)+*", "(ab)*"},
        {"(ab)?*", "(ab)*"},
        {"(ab)*+", "(ab)*"},
        {"(ab)?+", "(ab)*"},
        {"(ab)++", "(ab)+"},
        {"(ab)*?", "(ab)*"},
        {"(ab)+?", "(ab)*"},
        {"(ab)??", "(ab)?"},
        {"((ab)?)+*?", "(ab)*"},
        {"a??", "a?"},
        {"a+?", "a*"},
        {"a?+", "a*"},
        {"(a|bc)+?", "(a|bc)*"},
        {"(ab){1,}*", "(ab)*"},
        {"(ab){0,3}?", "(ab){0,3}"},
        {"((ab)?){1,}?", "(ab)*"},
        {"x(y*)?z", "xy*z"},
        {"a*{499}", "a*"},
        {"(ab)*{2,5}", "(ab)*"},
        {"(ab)+?{3,}", "(ab)*"},
        {"(a?b?)?", "a?b?"},
        {"(a?b?){2,4}", "(a?b?){4}"},
        {"(a?b?){1,}", "(a?b?)*"},
        {"(.*)?", ".*"},
        {"^?a", "a"},
        {"(^|$)*b", "b"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(listing_of(c.expression), listing_of(c.same_as)) << c.expression;
}

TEST(RegexPostfix, OperatorsOnDifferentOperandsStay) {
    // A loop followed by more, or a group whose first part alone is starred,
    // is not a starred group.
    const char *const distinct[][2] = {
        {"(a*b)*", "(a*b)"},    {"(a*b*)*", "a*b*"},   {"(a+b)?", "a*b"},     {"(a?b)+", "(a?b)*"},
        {"(ab){2,}*", "(ab)*"}, {"(a|b*)*", "(a|b)*"}, {"(ab)+{3}", "(ab)+"}, {"(ab)?{3}", "(ab)?"},
        {"a*{0}b", "a*b"},      {"(a$)?", "a$"},       {"(^a?)?", "^a?"},     {"(a?b)?", "a?b"},
    };
    for (const auto &pair : distinct)
        EXPECT_NE(listing_of(pair[0]), listing_of(pair[1])) << pair[0];
}

TEST(RegexPostfix, CollapsedOperatorsMatchAsWritten) {
    struct Case {
        const char *expression;
        std::string subject;
        long offset; // -1: no match
        long length;
    };
    const Case cases[] = {
        {"x(ab)+?y", "xy", 0, 2},
        {"x(ab)+?y", "xababy", 0, 6},
        {"(ab)?+c", "zababc", 1, 5},
        {"(ab)*?", "abab", 0, 4},
        {"a??b", "aab", 1, 2},
        {"(a|bc)+?d", "abcad", 0, 5},
        {"x(ab)++y", "xy", -1, 0},
        {"((ab)?)+*?$", "abx", 3, 0},
        {"(ab){1,}*c", "c", 0, 1},
        {"q[0-9]+**r", "q12r", 0, 4},
        {"q[0-9]+**r", "qr", 0, 2},
        {"(a*)?(b+)?c", "aabbc", 0, 5},
        {"xa*{3,4}y", "xaaaay", 0, 6},
        {"xa*{3,4}y", "xy", 0, 2},
        {"xa*{0}y", "xay", -1, 0},
        {"x(a?b?)?y", "xy", 0, 2},
        {"x(a?b?){2,3}y", "xababy", 0, 6},
        {"x(a?b?){2,3}y", "xabababay", -1, 0},
        {"(^a?)?b", "cb", 1, 1},
        {"(a?b?){2,}c", "abbac", 0, 5},
        {"a(^$)?b", "cab", 1, 2},
        {"x^?{64}$?y", "axy", 1, 2},
    };
    for (const Case &c : cases) {
        const STATE *m = compile(c.expression);
        ASSERT_NE(m, nullptr) << c.expression;
        std::size_t length = 0;
        const char *found = REmatch(c.subject.data(), c.subject.size(), m, &length, 0);
        EXPECT_EQ(found ? found - c.subject.data() : -1, c.offset)
            << c.expression << " on " << c.subject;
        EXPECT_EQ(found ? static_cast<long>(length) : 0, c.length)
            << c.expression << " on " << c.subject;
        EXPECT_EQ(REtest(c.subject.data(), c.subject.size(), m), found ? 1 : 0) << c.expression;
    }
}

TEST(RegexPostfix, StackedOperatorsUnderIntervalsFailQuickly) {
    // Each of these once tried every way of matching nothing at every level:
    // 2^32 ways for the first, far more for the second, on every start for
    // the third, every share of the a's among 499 copies for the fourth, and
    // for the last two 2^64 ways of matching nothing, even on an empty subject.
    const char *const expressions[] = {"af??{32}f?bb", "[xy]*?{998}!",   ".+(a***?*)+*c",
                                       "a*{499}b",     "(f?{64})?{64}b", "a?^?{64}f?b"};
    const std::string subject = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
    for (const char *e : expressions) {
        const STATE *m = compile(e);
        ASSERT_NE(m, nullptr) << e;
        EXPECT_EQ(REtest(subject.data(), subject.size(), m), 0) << e;
        EXPECT_EQ(REtest("", 0, m), 0) << e;
    }
}
