// The automata behind REtest and REmatch: every method (lazy DFA, DFA with a
// budget so small that it flushes and falls back to the NFA, NFA alone)
// against a brute-force leftmost-longest reference and, on a table of
// expressions, the old backtracking matchers; random expressions over long
// subjects; and the engine's memory staying within its budget.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "oracle/re_backtrack.h"
#include "oracle/re_reference.h"
#include "regex/re_engine.h"
#include "regex_test_support.h"

using regex_test::compile;

namespace {

struct Answer {
    long offset; // -1 for no match
    std::size_t length;
    int found;
};

Answer automata(const STATE *m, const std::string &subject, int not_bol, ReMethod method) {
    std::size_t length = 0;
    const char *s = re_engine_match(subject.data(), subject.size(), m, &length, not_bol, method);
    return Answer{s ? s - subject.data() : -1, length,
                  re_engine_test(subject.data(), subject.size(), m, method)};
}

// Compares every method with the reference and, with_old, with the
// backtracking matchers (where they finish).
void agree(const STATE *m, const std::string &expression, const std::string &subject,
           bool with_old) {
    for (int not_bol = 0; not_bol < 2; ++not_bol) {
        backtrack_step_limit = 2000000;
        std::size_t old_length = 0;
        const char *old =
            REmatch_backtrack(subject.data(), subject.size(), m, &old_length, not_bol);
        bool old_done = !backtrack_gave_up;
        int old_found = REtest_backtrack(subject.data(), subject.size(), m);
        old_done = old_done && !backtrack_gave_up;
        backtrack_step_limit = 0;
        std::size_t ref_start = 0, ref_length = 0;
        bool ref_found = regex_reference::leftmost_longest(m, subject.data(), subject.size(),
                                                           not_bol, &ref_start, &ref_length);
        Answer reference{ref_found ? static_cast<long>(ref_start) : -1, ref_length,
                         not_bol ? REtest_backtrack(subject.data(), subject.size(), m) : ref_found};
        for (ReMethod method : {ReMethod::automatic, ReMethod::small_budget, ReMethod::nfa_only}) {
            Answer a = automata(m, subject, not_bol, method);
            EXPECT_EQ(a.offset, reference.offset) << "/" << expression << "/ on " << subject;
            EXPECT_EQ(a.length, reference.length) << "/" << expression << "/ on " << subject;
            EXPECT_EQ(a.found, reference.found) << "/" << expression << "/ on " << subject;
        }
        if (with_old && old_done) {
            EXPECT_EQ(reference.offset, old ? old - subject.data() : -1)
                << "/" << expression << "/ on " << subject << " not_bol " << not_bol;
            EXPECT_EQ(reference.length, old_length) << "/" << expression << "/ on " << subject;
            EXPECT_EQ(reference.found, old_found) << "/" << expression << "/ on " << subject;
        }
    }
}

} // namespace

TEST(RegexEngine, AgreesWithTheBacktrackingMatchers) {
    const std::string nul(1, '\0');
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"^a|b$", "cab"},
        {"^a|b$", "acb"},
        {"(^a|b)c", "xbc"},
        {"(a|^)b", "b"},
        {"(a|^)b", "xb"},
        {"x(a|$)", "x"},
        {"x($|y)z", "xz"},
        {"a$|^$", ""},
        {"$^", ""},
        {"(^a|b)*c", "abc"},
        {"(a*)*b", "aaab"},
        {"(a|aa)*c", "aaaaac"},
        {"[Ee]rror|[Ww]arn", "a Warning, an error"},
        {"[0-9]+ms", "took 12ms"},
        {"GET .*api.*items", "GET /api/v1/items?x"},
        {"a" + nul + "b", "xa" + nul + "b"},
        {"[\x80-\xff]+", "ab\xc3\xa9\xff!"},
        {".", "\xff"},
        {"(ab|cd|ef|gh)+x", "abcdefghx"},
        {"a.*b|c", "xcaab"},
        {"abcd|c", "xxabcd"},
        {"(a|ab)(c|bcd)(d*)", "abcd"},
        {"x*", "aaa"},
        {"(b?)?", "b"},
        {"(a+)+b", "aaaaaaaaaaaaaaaaaaaaaac"},
        {"[a-z]+$", "ab1cd"},
        {"a{2,3}", "aaaa"},
        {"(a|b){3}c", "ababc"},
        // A state that stays itself long enough skips to the bytes that
        // leave it; a matching one must count every byte it skipped.
        {"a[^[]+", "a" + std::string(40, 'x') + "[x"},
        {"(ab|a)x*y", "zab" + std::string(100, 'x') + "y"},
    };
    for (const auto &[expression, subject] : cases) {
        const STATE *m = compile(expression);
        ASSERT_NE(m, nullptr) << expression;
        agree(m, expression, subject, true);
    }
}

TEST(RegexEngine, RandomExpressionsOverLongSubjects) {
    std::mt19937 random(12);
    int compiled = 0;
    const char atoms[][6] = {"a", "b", "ab",    ".",  "[ab]", "[^a]",
                             "^", "$", "(a|b)", "a*", "b+",   "c?"};
    const char ops[][3] = {"", "*", "+", "?", "|"};
    for (int round = 0; round < 300; ++round) {
        std::string expression;
        int parts = 1 + static_cast<int>(random() % 6);
        for (int i = 0; i < parts; ++i) {
            expression += atoms[random() % std::size(atoms)];
            std::string op = ops[random() % std::size(ops)];
            if (op == "|" && i + 1 == parts)
                op = "";
            expression += op;
        }
        if (random() % 3 == 0)
            expression = "(" + expression + ")*" + atoms[random() % 3];
        std::string subject;
        std::size_t length = random() % 2 ? random() % 20 : random() % 1500;
        for (std::size_t i = 0; i < length; ++i)
            subject += "abc"[random() % 3];
        STATE *m = REcompile(expression.data(), expression.size());
        if (!m)
            continue; // "^*" and the like are errors
        ++compiled;
        agree(m, expression, subject, false);
        REfree(m);
    }
    EXPECT_GT(compiled, 200);
}

TEST(RegexEngine, LargeAutomataStayWithinTheBudget) {
    // (a|b)*a(a|b){12} needs thousands of DFA states: with the small budget
    // the DFA flushes and gives the match to the NFA, and the answer stays.
    const STATE *m = compile("(a|b)*a(a|b){12}c");
    ASSERT_NE(m, nullptr);
    std::mt19937 random(3);
    std::string subject;
    for (int i = 0; i < 20000; ++i)
        subject += "ab"[random() % 2];
    subject += "c";
    Answer nfa = automata(m, subject, 0, ReMethod::nfa_only);
    Answer small = automata(m, subject, 0, ReMethod::small_budget);
    EXPECT_EQ(small.offset, nfa.offset);
    EXPECT_EQ(small.length, nfa.length);
    EXPECT_EQ(nfa.offset, 0);
    EXPECT_EQ(nfa.length, subject.size());
    EXPECT_LT(re_engine_bytes(m), std::size_t{64} << 10);
    Answer full = automata(m, subject, 0, ReMethod::automatic);
    EXPECT_EQ(full.offset, nfa.offset);
    EXPECT_EQ(full.length, nfa.length);
    EXPECT_LT(re_engine_bytes(m), std::size_t{20} << 20);
}

namespace {

// REseparators called again and again with `room` spans at a time, as a split does.
std::vector<ReSpan> separators_in_batches(const STATE *m, const std::string &subject,
                                          std::size_t from, int not_bol, std::size_t room) {
    std::vector<ReSpan> out;
    std::vector<ReSpan> spans(room);
    std::size_t p = from;
    for (;;) {
        std::size_t n =
            REseparators(subject.data(), subject.size(), p, m, not_bol, spans.data(), room);
        EXPECT_LE(n, room);
        out.insert(out.end(), spans.begin(), spans.begin() + static_cast<std::ptrdiff_t>(n));
        if (n < room)
            return out;
        p = spans[n - 1].start + spans[n - 1].length;
        not_bol = 1;
    }
}

} // namespace

TEST(RegexEngine, SeparatorsInBatchesAreTheMatchesOneByOne) {
    // Simple forms by ranges (one to four, one byte) and by table, plain strings, and
    // expressions through the automata, with anchors and empty matches.
    const std::vector<std::string> expressions = {
        "[ /]+", "[\\/.]+",  "[,;]",      "/",     "[ac-eg-ik-m]+", "[a-z0-9_.-]+",
        ".+",    "ab",       "x",         "a*",    "^a|b",          "b|$",
        "x*y?",  "[0-9]+ms", "(ab|a)x*y", "[^ ]+", "a[^[]+",        "[\x80-\xff]+"};
    const char alphabet[] = " /.,;abxy0123m\x80\xff";
    std::mt19937 random(41);
    std::vector<std::string> subjects = {"",
                                         "a",
                                         "/",
                                         " / ",
                                         std::string(40, ' '),
                                         std::string(15, 'a') + "/" + std::string(17, ' '),
                                         "abc/def.ghi/jkl.mno/pqr stu/vwx.yz0/" +
                                             std::string(33, '/')};
    for (int i = 0; i < 60; ++i) {
        std::string s;
        std::size_t length = random() % 2 ? random() % 24 : random() % 300;
        // Long stretches of one byte make runs and gaps that cross the 16-byte blocks.
        while (s.size() < length)
            s.append(1 + random() % (random() % 4 ? 2 : 40),
                     alphabet[random() % (sizeof alphabet - 1)]);
        subjects.push_back(s);
    }
    for (const std::string &expression : expressions) {
        const STATE *m = compile(expression);
        ASSERT_NE(m, nullptr) << expression;
        for (const std::string &subject : subjects)
            for (std::size_t from : {std::size_t{0}, subject.size() / 3})
                for (int not_bol = 0; not_bol < 2; ++not_bol) {
                    std::vector<ReSpan> want = regex_reference::separators_one_by_one(
                        m, subject.data(), subject.size(), from, not_bol);
                    for (std::size_t room : {std::size_t{1}, std::size_t{3}, std::size_t{64}}) {
                        std::vector<ReSpan> got =
                            separators_in_batches(m, subject, from, not_bol, room);
                        ASSERT_EQ(got.size(), want.size())
                            << "/" << expression << "/ on \"" << subject << "\" from " << from;
                        for (std::size_t k = 0; k < got.size(); ++k) {
                            EXPECT_EQ(got[k].start, want[k].start) << "/" << expression << "/";
                            EXPECT_EQ(got[k].length, want[k].length) << "/" << expression << "/";
                        }
                    }
                }
    }
}

TEST(RegexEngine, LeadScansFindMatchesAtEveryPositionNearTheEnd) {
    // Lead bytes as ranges, with the bytes after them as ranges too, scanned sixteen
    // positions at a time with the last step overlapping: matches at every position of
    // subjects up to a few steps long, among near misses ("e" and "er" everywhere).
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"[Ee]rror|[Ww]arn", "Error"}, {"[Ee]rror|[Ww]arn", "warn"}, {"[ab]c", "bc"},
        {"[a-c][x-z]+", "cz"},         {"[ae]r|[^a-z]q", "er"},      {"[ae]r|[^a-z]q", "%q"},
    };
    for (const auto &[expression, match] : cases) {
        const STATE *m = compile(expression);
        ASSERT_NE(m, nullptr) << expression;
        for (std::size_t size = 0; size <= 40; ++size) {
            std::string filler;
            for (std::size_t i = 0; i < size; ++i)
                filler += "eerawzc"[i % 7];
            agree(m, expression, filler, false);
            for (std::size_t at = 0; at <= size; ++at)
                agree(m, expression, filler.substr(0, at) + match + filler.substr(at), false);
        }
    }
}

TEST(RegexEngine, PairedScansFindMatchesOnEitherSideOfTheMiddle) {
    // Where almost any byte can begin a match, a long subject is tested as two halves
    // at once once the transitions are made: a match in either half, across the
    // middle, at the very end, or only in the first half's threads that run past the
    // middle. Each subject is tested again warm by agree's second round.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"alpha|bravo|zulu|[c-y]qk", "bravo"},
        {"alpha|bravo|zulu|[c-y]qk", "eqk"},
        {"[a-z]z(b|$)", "qz"},
        {".b", "xb"},
        {"[^x]y[^y]*q", "ayzzzzq"},
    };
    const std::string fillers[] = {"alphxbravzulcqj", "zya", "acac\x80\xff"};
    for (const auto &[expression, match] : cases) {
        const STATE *m = compile(expression);
        ASSERT_NE(m, nullptr) << expression;
        for (const std::string &cycle : fillers)
            for (std::size_t size : {31, 32, 33, 64, 101}) {
                std::string filler;
                for (std::size_t i = 0; i < size; ++i)
                    filler += cycle[i % cycle.size()];
                agree(m, expression, filler, false);
                for (std::size_t at = 0; at <= size; ++at)
                    agree(m, expression, filler.substr(0, at) + match + filler.substr(at), false);
            }
    }
}
