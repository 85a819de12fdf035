// The matchers: REtest's answer and REmatch's leftmost-longest match over
// tables of expressions and subjects, anchors, NUL bytes and loops.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "regex_test_support.h"

using regex_test::compile;

namespace {

// Offsets are computed as a pointer difference from the start of the subject, so a real match is
// at 0 or above and -1 cannot collide with one.
constexpr long none = -1;

struct Case {
    std::string expression;
    std::string subject;
    long offset; // of REmatch's match, none for no match
    long length;
};

// Runs one row through both matchers. REtest takes no line-start argument, so its answer is
// compared with REmatch's only when the flag is zero. A failed ASSERT_NE returns from this helper
// alone, and the caller's loop goes on to the next row.
void check(const Case &c, int not_at_line_start = 0) {
    const STATE *m = compile(c.expression);
    ASSERT_NE(m, nullptr) << c.expression;
    // Seeded with a value that no row expects, so REmatch has to store a length itself: 0 for an
    // empty match, and 0 for a miss as well.
    std::size_t length = 99;
    const char *found = REmatch(c.subject.data(), c.subject.size(), m, &length, not_at_line_start);
    long offset = found ? found - c.subject.data() : none;
    EXPECT_EQ(offset, c.offset) << "/" << c.expression << "/ on \"" << c.subject << "\"";
    EXPECT_EQ(static_cast<long>(length), found ? c.length : 0)
        << "/" << c.expression << "/ on \"" << c.subject << "\"";
    if (!not_at_line_start) {
        EXPECT_EQ(REtest(c.subject.data(), c.subject.size(), m), found ? 1 : 0)
            << "/" << c.expression << "/ on \"" << c.subject << "\"";
    }
}

// Built with the count constructor because a "\0" literal converted to std::string would stop at
// its first NUL and give an empty string.
const std::string nul(1, '\0');

} // namespace

TEST(RegexMatch, FindsTheLeftmostThenLongestMatch) {
    // For "(a|ab)(c|bcd)" on "abcd", taking ab then c covers 3 bytes, but a then bcd covers 4, so
    // 4 is expected. Leftmost comes before longest: "x*" on "axb" is the empty match at 0. A
    // reversed range stands for its own three characters, so "[z-a]+" on "b-za" matches "-za" at
    // 1.
    const Case cases[] = {
        {"x*", "axb", 0, 0},
        {"a|ab", "abc", 0, 2},
        {"(a|ab)(c|bcd)", "abcd", 0, 4},
        {"b*", "bbb", 0, 3},
        {"b.*", "abcb", 1, 3},
        {"(ab|cd){1,2}", "abcdab", 0, 4},
        {"", "abc", 0, 0},
        {"", "", 0, 0},
        {"abc", "xxabcabc", 2, 3},
        {"c", "abc", 2, 1},
        {"zz", "abc", none, 0},
        {"[0-9]+", "ab123c45", 2, 3},
        {"[^a-c]", "abcd", 3, 1},
        {"a.c", "xxabcabc", 2, 3},
        {".", "", none, 0},
        {".*", "abc", 0, 3},
        {".+", "abc", 0, 3},
        {"x.+", "x", none, 0},
        {"a.*b", "xaxbxbx", 1, 5},
        {"(foo|bar|baz)+", "xxbazfoo!", 2, 6},
        {"a?b", "xab", 1, 2},
        {"ab?", "xab", 1, 2},
        {"(a*)(b)", "aab", 0, 3},
        {"a**b", "aab", 0, 3},
        {"a)b", "xa)b", 1, 3},
        {"\\.\\*x?", "a.*x", 1, 3},
        {"[]a]+", "x]a]", 1, 3},
        {"[z-a]+", "b-za", 1, 3},
        {"x|y|z", "aaz", 2, 1},
        {"(a|b)*c", "abababd", none, 0},
        {"(a|b)*c", "ababcd", 0, 5},
        {"x.*y", "x1x2x3y", 0, 7},
        {"x.*y", "xxxx", none, 0},
        {"x.*y|.*z.*y", "xz-y", 0, 4},
        {"x[0-9].*y|x.*[0-9]y", "xx1y", 0, 4},
    };
    for (const Case &c : cases)
        check(c);
}

TEST(RegexMatch, AnchorsHoldOnlyAtTheEndsOfTheSubject) {
    // A match of "$" alone is empty and sits one past the last byte, hence offset 3 in "abc". A
    // trailing newline or NUL counts as an ordinary byte, so "a$" fails in front of either.
    const Case cases[] = {
        {"^a", "ab", 0, 1},      {"^a", "ba", none, 0},
        {"^a", "b\na", none, 0}, // no line handling
        {"a$", "ba", 1, 1},      {"a$", "ab", none, 0},
        {"a$", "a\n", none, 0},  {"a$", "a" + nul, none, 0},
        {"^$", "", 0, 0},        {"^$", "x", none, 0},
        {"$", "abc", 3, 0},      {"($)", "abc", 3, 0},
        {"a$|b", "ab", 1, 1},    {"a$|b", "ba", 0, 1},
        {"a$b", "ab", none, 0},  {"[ab]$", "xab", 2, 1},
        {".$", "xyz", 2, 1},     {"^.*$", "xyz", 0, 3},
        {"^abc$", "abc", 0, 3},  {"^abc$", "abcd", none, 0},
        {"x^", "x", none, 0},    {"(^a|b)", "ab", 0, 1},
        {"a|^b", "cb", none, 0},
    };
    for (const Case &c : cases)
        check(c);
}

TEST(RegexMatch, CaretNeverMatchesAfterTheLineStart) {
    // With the flag set, a caret fails even at offset 0, but the other alternatives stay usable:
    // "^a|b" on "ab" skips the a and finds b at 1.
    const Case cases[] = {
        {"^a", "ab", none, 0}, {"^", "ab", none, 0}, {"^a|b", "ab", 1, 1},
        {"^$", "", none, 0},   {"a", "ab", 0, 1},
    };
    for (const Case &c : cases)
        check(c, 1);
}

TEST(RegexMatch, NulBytesAreOrdinaryAndTheLengthBoundsTheSubject) {
    // The doubled backslashes leave the octal escape for the expression compiler to decode,
    // whereas nul puts the raw byte in the subject. The class from \001 to \177 leaves NUL out, so
    // its match in nul + "abc" starts at 1.
    const Case cases[] = {
        {"b", "a" + nul + "b", 2, 1},
        {"[^a]", "a" + nul, 1, 1},
        {"\\0", "x" + nul + "y", 1, 1},
        {"a.b", "a" + nul + "b", 0, 3},
        {"x\\0*y", "x" + nul + nul + "y", 0, 4},
        {"b$", "a" + nul + "b", 2, 1},
        {"[\\001-\\177]+", nul + "abc", 1, 3},
        {"y", "x" + nul + "y" + nul, 2, 1},
    };
    for (const Case &c : cases)
        check(c);
    // Bytes past the given length are never looked at.
    const STATE *m = compile("c");
    std::size_t length;
    EXPECT_EQ(REtest("abc", 2, m), 0);
    EXPECT_EQ(REmatch("abc", 2, m, &length, 0), nullptr);
    // Here "$" holds at the given length 2, although the literal goes on with c.
    EXPECT_EQ(REtest("abc", 2, compile("b$")), 1);
}

TEST(RegexMatch, LoopsThatCanMatchEmptyEnd) {
    // In "(a*)+$" on "aab" the b blocks the starts at 0, 1 and 2, because the a's never reach the
    // end. That leaves the empty match at 3.
    const Case cases[] = {
        {"(a|b*)*", "abba", 0, 4}, {"(a|b*)*", "c", 0, 0},  {"(a*)*b", "aaac", none, 0},
        {"(a*)+$", "aab", 3, 0},   {"(x?)*y", "xxy", 0, 3}, {"((a*)*|b)*c", "aabac", 0, 5},
    };
    for (const Case &c : cases)
        check(c);
}

TEST(RegexMatch, IntervalsCountRepetitionsExactly) {
    // In "xababxababc" the first x is followed by two copies of ab and then another x instead of
    // c, so the match has to start at 5. Braces that do not form an interval, as in "a{x}" and
    // "a{1,2,3}", match as literal text.
    const Case cases[] = {
        {"^[0-9]{2,4}$", "123", 0, 3},
        {"^[0-9]{2,4}$", "1", none, 0},
        {"^[0-9]{2,4}$", "12345", none, 0},
        {"^(a|b){2,3}$", "a", none, 0},
        {"^(a|b){2,3}$", "ab", 0, 2},
        {"^(a|b){2,3}$", "abab", none, 0},
        {"x(ab){0,2}c", "xababxababc", 5, 6},
        {"a{3}", "aaaa", 0, 3},
        {"a{3}", "aa", none, 0},
        {"(ab){2}", "xababab", 1, 4},
        {"a{2,}", "baaaa", 1, 4},
        {"a{2,}", "ba", none, 0},
        {"a{0}b", "ab", 1, 1},
        {"a{,2}", "aaa", 0, 2},
        {"^a{0}$", "", 0, 0},
        {"x(ab){0}y", "xaby xy", 5, 2},
        {"(ab|cd){1,2}", "abcdab", 0, 4},
        {"(a|ab)(c|bcd){1,2}d", "abcdd", 0, 5},
        {"a{x}", "a{x}", 0, 4},
        {"a{1,2,3}", "a{1,2,3}", 0, 8},
        {"[0-9]{3}-[0-9]{4}", "call 555-1234 now", 5, 8},
        {"^a+{2}$", "aaa", 0, 3}, // the pending + applies before the interval
        {"^(ab)?{2}$", "ab", 0, 2},
    };
    for (const Case &c : cases)
        check(c);
}

TEST(RegexMatch, PlainStringsAreReportedAndSearchedDirectly) {
    std::size_t length = 0;
    // An escaped dot is a literal byte, so the reported string is the four bytes "ab.c" without
    // the backslash. Anchors, alternation and a null machine each give a null result.
    const char *bytes = re_plain_string(compile("ab\\.c"), &length);
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(std::string(bytes, length), "ab.c");
    EXPECT_EQ(re_plain_string(compile("ab$"), &length), nullptr);
    EXPECT_EQ(re_plain_string(compile("^ab"), &length), nullptr);
    EXPECT_EQ(re_plain_string(compile("a|b"), &length), nullptr);
    EXPECT_EQ(re_plain_string(nullptr, &length), nullptr);

    // The byte scan at every alignment and every needle position, against a
    // straightforward search.
    std::string hay;
    // Without i / 13 the letters would repeat every five bytes; the extra term shifts the cycle by
    // one after each 13. Only a to e occur, which guarantees that "zz" and needles ending in q are
    // absent.
    for (int i = 0; i < 300; ++i)
        hay += static_cast<char>('a' + (i * 7 + i / 13) % 5);
    for (std::size_t n = 1; n <= 20; ++n)
        for (std::size_t at = 0; at + n <= hay.size(); at += 17) {
            std::string needle = hay.substr(at, n);
            const char *found = find_bytes(hay.data(), hay.size(), needle.data(), n);
            ASSERT_NE(found, nullptr);
            // The needle may also occur before the place it was cut from, so the reference is
            // hay.find and not at.
            EXPECT_EQ(static_cast<std::size_t>(found - hay.data()), hay.find(needle)) << needle;
        }
    EXPECT_EQ(find_bytes(hay.data(), hay.size(), "zz", 2), nullptr);
    EXPECT_EQ(find_bytes("ab", 2, "abc", 3), nullptr);
    // Each of the first 40 x's matches the needle's first byte but is followed by another x; only
    // the x at 40 has the y after it.
    std::string tail = std::string(40, 'x') + "xy";
    EXPECT_EQ(find_bytes(tail.data(), tail.size(), "xy", 2), tail.data() + 40);

    // Every hay length up to a few vector steps, each in a block of its own so that a
    // read past its end is seen, with needles found near the end, found only past it,
    // or found nowhere: the last, overlapping step must neither miss nor invent one.
    for (std::size_t size = 0; size <= 140; ++size) {
        std::unique_ptr<char[]> block(new char[size == 0 ? 1 : size]);
        std::memcpy(block.get(), hay.data(), size);
        const std::string prefix(hay, 0, size);
        for (std::size_t n : {2, 3, 5, 9, 17, 33})
            for (std::size_t at = size > n + 40 ? size - n - 40 : 0; at + n <= hay.size();
                 at += at + n < size + 3 ? 1 : 50) {
                std::string needle = hay.substr(at, n);
                needle.back() = at % 3 ? needle.back() : 'q'; // now and then found nowhere
                const char *found = find_bytes(block.get(), size, needle.data(), n);
                const std::size_t want = prefix.find(needle);
                // A null result is mapped to npos, so hits and misses go through the same
                // comparison with prefix.find.
                EXPECT_EQ(found ? static_cast<std::size_t>(found - block.get()) : std::string::npos,
                          want)
                    << "needle " << needle << " in " << size << " bytes";
            }
    }
}

TEST(RegexMatch, MeetingTheBestMatchAgainStillLetsAnEarlierStartWin) {
    // On "cabaab" the third alternative of the first row takes "ca" at 0, which must beat the
    // single a at 1. On "ccaaac" the starred group matches empty at 0, and the longer run of a's
    // further on must not replace it.
    const Case cases[] = {
        {"(a)|a|([^a].)", "cabaab", 0, 2},
        {"(a|[ab]a)*", "ccaaac", 0, 0},
        {"b|(b)|a|a[^a]|[^a]$", "ab", 0, 2},
        {"c|c|..+|ab|cb$", "bacaaa", 0, 6},
    };
    for (const Case &c : cases)
        check(c);
    // Overlapping alternatives in a loop: every path from the start meets
    // the same best match, and the search stops there instead of trying
    // each of the 2^3000 ways.
    std::string subject = std::string(3000, 'a') + "b";
    check({"(a|a)*", subject, 0, 3000});
    // The letters a to f belong to both alternatives, so the 40 letters before the exclamation
    // mark can be split in 2^40 ways; the match covers all 41 bytes.
    check({"([a-z]|[a-f])*!", "deadbeefdeadbeefdeadbeefdeadbeefdeadbeef!", 0, 41});
}

TEST(RegexMatch, DeepBacktrackingGrowsTheStacks) {
    std::string subject(3000, 'a');
    // There is no c in the subject, so every start has to exhaust its choices before the search
    // can report a miss.
    check({"(a|b)*c", subject, none, 0});
    check({"(a|b)*$", subject, 0, 3000});
    check({"a*a*a*b", subject + "b", 0, 3001});
}

TEST(RegexMatch, FloatingClassesFindTheirFirstMemberAtEveryAlignment) {
    // Sets of one to three ranges, their complements, and sets of more
    // ranges, which take another path through the scan.
    const char *classes[] = {
        "[0-9]",         "[^0-9]",        "[a-zA-Z0-9]",    "[[:space:]]",  "[^,]",
        "[x]",           "[\\001-\\377]", "[^\\001-\\377]", "[a-cx-z0-4;]", "[^a-cx-z0-4;]",
        "[\\200-\\377]", "[^a]",          "[^a;x]",         "[^ab;x]",
    };
    std::string subject;
    // 37 is odd, so each block of 256 bytes holds every byte value once, NUL included, and i / 256
    // shifts the values from block to block.
    for (int i = 0; i < 600; ++i)
        subject += static_cast<char>((i * 37 + i / 256) % 256);
    // A run of 100 non-members for "[^,]" makes the scan travel far before its first hit, the x at
    // 100.
    std::string sparse(100, ',');
    sparse += "x9 ,";
    for (const char *expression : classes) {
        const STATE *m = compile(expression);
        // Must come before the lambda is used, since it reads data.bitmap, the member that goes
        // with this type.
        ASSERT_EQ(m->type, M_CLASS) << expression;
        // One bit per byte value, lowest bit first: '9' is 57, so its bit is number 1 of
        // bitmap[7].
        auto member = [&](unsigned char c) { return (m->data.bitmap[c >> 3] >> (c & 7)) & 1; };
        for (const std::string &text : {subject, sparse}) {
            // The step is odd, so over the 600-byte subject the starts run through every remainder
            // modulo 32.
            for (std::size_t from = 0; from < text.size(); from += 7) {
                std::size_t expected = from;
                while (expected < text.size() &&
                       !member(static_cast<unsigned char>(text[expected])))
                    ++expected;
                std::size_t length = 0;
                const char *found = REmatch(text.data() + from, text.size() - from, m, &length, 0);
                if (expected == text.size()) {
                    EXPECT_EQ(found, nullptr) << expression << " from " << from;
                } else {
                    ASSERT_NE(found, nullptr) << expression << " from " << from;
                    EXPECT_EQ(static_cast<std::size_t>(found - text.data()), expected)
                        << expression << " from " << from;
                }
            }
        }
    }
}
