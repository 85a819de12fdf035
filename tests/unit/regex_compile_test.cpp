// The expression scanner and compiler: tokens, machine shapes (checked
// through their listings), class members, escapes, intervals and every error.
#include <gtest/gtest.h>

#include <string>

#include "core/globals.h"
#include "regex/re_internal.h"
#include "regex_test_support.h"

using regex_test::compile;
using regex_test::error_of;
using regex_test::listing_of;

namespace {

// Scans text and returns the tokens up to T_EOS; operand machines are freed.
std::vector<int> tokens_of(const std::string &text) {
    std::vector<int> tokens;
    // The scanner keeps its position between calls, so it must be started on the text before the
    // first RE_lex.
    RE_lex_start(text.data(), text.size());
    for (;;) {
        // A fresh slot in each pass keeps a token without a machine from showing the previous one,
        // which has already been freed.
        Machine slot{nullptr, nullptr};
        int t = RE_lex(&slot);
        if (slot.start)
            machine_free(slot);
        if (t == T_EOS)
            return tokens;
        tokens.push_back(t);
    }
}

// The destructor turns intervals on again even when a failed ASSERT leaves the test early. It sets
// 1 rather than the earlier value, so nesting two of these would switch the mode on too soon.
struct IntervalModeOff {
    IntervalModeOff() { re_interval_mode = 0; }
    ~IntervalModeOff() { re_interval_mode = 1; }
};

} // namespace

TEST(RegexCompile, ListsTheMachineOfAStarThenAnchoredString) {
    // The first jump passes over the loop when there is no "a". The loop's own jump goes back to
    // 001, not 002, so the position is saved anew in each pass. The "$" adds no instruction but
    // marks the string before it.
    EXPECT_EQ(listing_of("a*b$"), "000 .\tM_2JA\t004\n"
                                  "001 .\tM_SAVE_POS\n"
                                  "002 .\tM_STR\t\"a\"\n"
                                  "003 .\tM_2JC\t001\n"
                                  "004 .\tM_STR\t\"b\"\t$\n"
                                  "005 .\tM_ACCEPT\n");
}

TEST(RegexCompile, ListsEveryOperationAndOperand) {
    // The jump at 000 leads to the second alternative at 004, and the first one ends with a jump
    // to the common end at 007. The class prints "]" before "a" because members are listed in byte
    // order.
    EXPECT_EQ(listing_of("^x|.[a\\]]?"), "000 .\tM_2JA\t004\n"
                                         "001 .\tM_START\n"
                                         "002 .\tM_STR\t\"x\"\n"
                                         "003 .\tM_1J\t007\n"
                                         "004 .\tM_ANY\n"
                                         "005 .\tM_2JB\t007\n"
                                         "006 .\tM_CLASS\t[\\]a]\n"
                                         "007 .\tM_ACCEPT\n");
    // A "+" loop has no jump in front, since its operand must match once. Here "$" follows the
    // loop's jump instead of a string, so it becomes an M_END of its own.
    EXPECT_EQ(listing_of("a.*b+$"), "000 .\tM_STR\t\"a\"\n"
                                    "001 .\tM_U\n"
                                    "002 .\tM_SAVE_POS\n"
                                    "003 .\tM_STR\t\"b\"\n"
                                    "004 .\tM_2JC\t002\n"
                                    "005 .\tM_END\n"
                                    "006 .\tM_ACCEPT\n");
    // Strings go through the listing's quoting; class members below 32 and
    // from 128 are octal.
    EXPECT_EQ(listing_of("\\t\"\\\\\\310"),
              "000 .\tM_STR\t\"\\t\\\"\\\\\\310\"\n001 .\tM_ACCEPT\n");
    EXPECT_EQ(listing_of("[\\001\\200[]"), "000 .\tM_CLASS\t[\\001\\[\\200]\n001 .\tM_ACCEPT\n");
}

TEST(RegexCompile, StringsGiveTheirLastByteToARepetition) {
    struct Case {
        const char *expression, *same_as;
    };
    // A repetition takes just the last byte of a string, so "abc+" equals "ab(c+)". Repetitions
    // stacked on a star add nothing. A ")" without a "(" and a lone "}" are ordinary characters.
    const Case cases[] = {
        {"ab*", "a(b*)"},           {"abc+", "ab(c+)"}, {"\\.\\*x?", "(\\.\\*)(x?)"},
        {"abc{2}", "ab(c{2})"},     {"(a)", "a"},       {"a|b|c", "(a|b)|c"},
        {"ab|cd*", "(ab)|(c(d*))"}, {"a**", "a*"},      {"a*+", "a*"},
        {"(a))", "a(\\))"},         {"a)b", "a(\\)b)"}, {"}", "\\}"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(listing_of(c.expression), listing_of(c.same_as)) << c.expression;
}

TEST(RegexCompile, DotPlusIsAnyThenDotStar) {
    // The two characters ".+" come out as three tokens, so the scanner has to hold the rest back
    // between calls.
    EXPECT_EQ(tokens_of(".+"), (std::vector<int>{T_ANY, T_CAT, T_U}));
    EXPECT_EQ(tokens_of(".*"), (std::vector<int>{T_U}));
    // A "$" right after an operand is absorbed into it and gives no token; after "(" there is
    // nothing to absorb it, so T_END appears.
    EXPECT_EQ(tokens_of("a$|b"), (std::vector<int>{T_STR, T_OR, T_STR}));
    EXPECT_EQ(tokens_of("($)"), (std::vector<int>{T_LP, T_END, T_RP}));
    EXPECT_EQ(listing_of("x.+"), listing_of("x..*"));
}

TEST(RegexCompile, AnAbortedCompileLeavesNoHalfOfDotPlusPending) {
    // 63 "(" fill the operator stack just as the T_CAT between the two halves
    // of ".+" arrives.
    EXPECT_EQ(error_of(std::string(63, '(') + ".+"), 5);
    // A held-back token surviving the failed compile would turn up at the front of this one and
    // change its listing.
    EXPECT_EQ(listing_of("x.+"), listing_of("x..*"));
}

TEST(RegexCompile, DollarFoldsIntoTheOperandBeforeIt) {
    EXPECT_EQ(listing_of("^$"), "000 .\tM_START\t$\n001 .\tM_ACCEPT\n");
    EXPECT_EQ(listing_of("($)"), "000 .\tM_END\n001 .\tM_ACCEPT\n");
    // The "$" is folded in even in the middle of an expression, and it keeps "a" and "b" from
    // becoming one string.
    EXPECT_EQ(listing_of("a$b"), "000 .\tM_STR\t\"a\"\t$\n001 .\tM_STR\t\"b\"\n002 .\tM_ACCEPT\n");
}

TEST(RegexCompile, EscapesDecodeToBytes) {
    struct Case {
        std::string expression, bytes;
    };
    // "\x" takes one or two hex digits and without any is a plain "x". Octal values are cut to a
    // byte: 477 is 319, and 319 - 256 = 63 is "?". A backslash at the very end stands for itself.
    const Case cases[] = {
        {"\\x41", "A"},
        {"\\x4", "\x04"},
        {"\\xg", "xg"},
        {"\\101", "A"},
        {"\\0", std::string(1, '\0')},
        {"a\\", "a\\"},
        {"\\n\\t\\a", "\n\t\a"},
        {"\\477", "?"},
        {"\\/", "/"},
    };
    for (const Case &c : cases) {
        std::size_t length = 0;
        const char *bytes = re_plain_string(compile(c.expression), &length);
        ASSERT_NE(bytes, nullptr) << c.expression;
        EXPECT_EQ(std::string(bytes, length), c.bytes) << c.expression;
    }
}

TEST(RegexCompile, BracketExpressionsHoldTheirMembers) {
    struct Case {
        const char *expression, *members;
    };
    // A "]" in first place is a member, and so is a "-" at either end. The backwards range "[z-a]"
    // is taken as three separate members, and in "[a-c-e]" the second "-" is literal because a
    // range has just ended. Overlapping classes simply merge.
    const Case cases[] = {
        {"[]a]", "\\]a"},
        {"[a-]", "-a"},
        {"[-a]", "-a"},
        {"[z-a]", "-az"},
        {"[[:digit:]x]", "0123456789x"},
        {"[a-c-e]", "-abce"},
        {"[[:blank:]]", "\\011 "},
        {"[\\]]", "\\]"},
        {"[[:upper:][:xdigit:]]", "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdef"},
        {"[\\x41-\\x43]", "ABC"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(listing_of(c.expression),
                  std::string("000 .\tM_CLASS\t[") + c.members + "]\n001 .\tM_ACCEPT\n")
            << c.expression;
    // The "]" after "^" is again a member, so it is missing from the negated set, while the lowest
    // and highest bytes, 0 and 255, are in it.
    std::string negated = listing_of("[^]a]");
    EXPECT_EQ(negated.find("\\]"), std::string::npos);
    EXPECT_NE(negated.find("\\000"), std::string::npos);
    EXPECT_NE(negated.find("\\377"), std::string::npos);
    // Equal sets share one bitmap.
    EXPECT_EQ(compile("[ab]")->data.bitmap, compile("[ba]")->data.bitmap);
}

TEST(RegexCompile, IntervalsAreBuiltFromCopiesOptionalsAndLoops) {
    struct Case {
        const char *expression, *same_as;
    };
    // A count becomes that many copies, and an open upper end puts "+" on the last copy: "a{2,}"
    // is "aa+". A count of 0 removes the operand together with the concatenation or alternation
    // that joined it, so "x|a{0}" is just "x".
    const Case cases[] = {
        {"a{0}b", "b"},      {"a{0,1}", "a?"},      {"a{1,}", "a+"},  {"a{0,}", "a*"},
        {"a{3}", "a(a)(a)"}, {"(ab){2}", "ab(ab)"}, {"a{2,}", "aa+"}, {"x(ab){0}y", "x(y)"},
        {"(ab){0}x", "x"},   {"x|a{0}", "x"},       {"xa{0}", "x"},   {"a{1}", "a"},
        {"a{,}", "a{0}"},    {"b*{1,}", "b*"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(listing_of(c.expression), listing_of(c.same_as)) << c.expression;
    // Nested optionals all jump to the common end; no loop carries a bound.
    EXPECT_EQ(listing_of("a{1,3}"), "000 .\tM_STR\t\"a\"\n"
                                    "001 .\tM_2JB\t005\n"
                                    "002 .\tM_STR\t\"a\"\n"
                                    "003 .\tM_2JB\t005\n"
                                    "004 .\tM_STR\t\"a\"\n"
                                    "005 .\tM_ACCEPT\n");
}

TEST(RegexCompile, RemovalsThatLeaveNothingMatchTheEmptyString) {
    const char *lone_accept = "000 .\tM_ACCEPT\n";
    EXPECT_EQ(listing_of(""), lone_accept);
    EXPECT_EQ(listing_of("a{0}"), lone_accept);
    EXPECT_EQ(listing_of("a{0}b{0}"), lone_accept);
    EXPECT_EQ(listing_of("(ab){0}"), lone_accept);
}

TEST(RegexCompile, WithIntervalsOffBracesAreOrdinary) {
    // The object must live to the end of the test, because the mode is consulted whenever an
    // expression is compiled.
    IntervalModeOff off;
    std::size_t length = 0;
    const char *bytes = re_plain_string(compile("a{2}"), &length);
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(std::string(bytes, length), "a{2}");
    // With braces ordinary, the "*" belongs to the "}" alone, not to "b" or the whole brace text.
    EXPECT_EQ(listing_of("ab{2,}*"), listing_of("ab\\{2,(\\}*)"));
}

TEST(RegexCompile, EveryMalformedExpressionEndsInItsError) {
    struct Case {
        std::string expression;
        int error;
    };
    // Error 0 marks expressions that must compile. The 20-digit count must be refused rather than
    // wrap round to a small number. Nested counts multiply: 1000 * 1000 * 5 asks for five million
    // copies although each count is within bounds. "(a{0})" fails because it leaves a group empty,
    // while "a{0}" alone is accepted.
    const Case cases[] = {
        {")", 0},
        {"a)", 0},
        {"(a", 2},
        {"((a)", 2},
        {"[abc", 3},
        {"[[:digits:]]", 3},
        {"[[:alpha]", 3},
        {"[", 3},
        {"[]", 3},
        {"[^]", 3},
        {"[a\\", 3},
        {"[[:alpha:]", 3},
        {"[[:foo:]]", 3},
        {"[[:a:b:]]", 3},
        {"[[:[:alpha:]:]]", 3},
        {"*a", 4},
        {"+a", 4},
        {"|a", 4},
        {"a|", 4},
        {"|ab", 4},
        {"x(|ab*c)", 4},
        {"ab|cd|", 4},
        {"(ab)(cd|)", 4},
        {"(x)(*a)", 4},
        {"x|*a", 4},
        {"a(+b)", 4},
        {"a(?)", 4},
        {"a||b", 4},
        {"(a|)", 4},
        {"(a{0})", 4},
        {"a(", 2},
        {"()", 4},
        {"?", 4},
        {"{2}", 4},
        {"(|a)", 4},
        {"a|{2}", 4},
        {"({2})", 4},
        {"a{1001}", 5},
        {"a{2,1001}", 5},
        {"a{1001,}", 5},
        {"a{99999999999999999999}", 5},
        {"((.){1000}){1000}{5}", 5},
        {"(.{1000}){1000}([a]{1000}){1000}(.{1000}){1000}([b]{1000}){1000}(.{1000}){1000}", 5},
        {"^*", 6},
        {"^+", 6},
        {"x|^*", 6},
        {"a{}", 7},
        {"a{3,1}", 7},
        {"a{,x", 0},
    };
    for (const Case &c : cases) {
        if (c.error == 0) {
            EXPECT_NE(compile(c.expression), nullptr) << c.expression;
            continue;
        }
        EXPECT_EQ(error_of(c.expression), c.error) << c.expression;
    }
    // These are the accepted neighbours of errors above: "^" may be optional though not repeated,
    // 1000 is the largest count, and 100 * 1000 nested copies still fit.
    EXPECT_NE(compile("^?"), nullptr);
    EXPECT_NE(compile("a{1000}"), nullptr);
    EXPECT_NE(compile("(a{100}){1000}"), nullptr);
}

TEST(RegexCompile, ErrorMessagesMatchTheirNumbers) {
    const char *messages[] = {
        "missing '('",
        "missing ')'",
        "bad class -- [], [^] or [",
        "missing operand",
        "resource exhaustion -- regular expression too large",
        "syntax error ^* or ^+",
        "bad interval expression",
    };
    // Entry n - 1 provokes error n. The first is null because no expression gives error 1, so the
    // loop starts at 2.
    const char *expressions[] = {nullptr, "(", "[", "*", "a{5000}", "^*", "a{}"};
    for (int n = 2; n <= 7; ++n) {
        // REerror reads the number the failed compile left behind, so the compile has to come
        // first.
        ASSERT_EQ(error_of(expressions[n - 1]), n);
        EXPECT_STREQ(REerror(), messages[n - 1]);
    }
    // Error 1 comes from the table: a ")" meeting the bottom marker, which
    // the scanner never lets through; the message stays defined for it.
    re_error_number = 1;
    EXPECT_STREQ(REerror(), messages[0]);
}

TEST(RegexCompile, DeepNestingExhaustsTheParserStacks) {
    // Each level "a(" leaves a concatenation and a group open: 31 levels fill
    // the 64-entry operator stack, a 32nd does not fit.
    auto nested = [](int levels) {
        std::string text;
        for (int i = 0; i < levels; ++i)
            text += "a(";
        // The "b" fills the innermost group, which would otherwise fail as empty with error 4. Two
        // levels give "a(a(b))".
        return text + "b" + std::string(static_cast<std::size_t>(levels), ')');
    };
    EXPECT_NE(compile(nested(31)), nullptr);
    EXPECT_EQ(error_of(nested(32)), 5);
    EXPECT_EQ(error_of(nested(40)), 5);
    // Groups without a concatenation between them take less room per level, yet 64 of them still
    // exceed the stack.
    EXPECT_EQ(error_of(std::string(64, '(') + "a" + std::string(64, ')')), 5);
}
