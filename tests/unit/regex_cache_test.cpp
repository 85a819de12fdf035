// The expression cache, the conversions into expressions, split forms and
// replacements, and the preparation and expansion of replacement strings.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/diagnostics.h"
#include "core/globals.h"
#include "regex_test_support.h"

namespace {

// Each call makes a string with a reference for the caller, who passes it on in a cell or gives it
// up with string_release.
SharedString *text(const std::string &s) {
    return string_from_bytes(s.data(), s.size());
}

Cell string_cell(const std::string &s) {
    Cell c{};
    c.type = C_STRING;
    c.ptr = text(s);
    return c;
}

std::string bytes_of(const SharedString *s) {
    return std::string(s->str(), s->len);
}

// A replacement as its pieces, "&" standing for a matched-text piece.
std::vector<std::string> pieces_of(const Cell &r) {
    // A C_REPL cell holds one string, a C_REPLV cell a vector in which a null piece stands for the
    // matched text. A literal "&" and a matched-text piece both come out as "&" here, so callers
    // compare the type as well.
    if (r.type == C_REPL)
        return {bytes_of(cell_string(&r))};
    std::vector<std::string> out;
    SharedString *const *pieces = replacement_pieces(&r);
    for (std::size_t i = 0; i < replacement_piece_count(&r); ++i)
        out.push_back(pieces[i] ? bytes_of(pieces[i]) : "&");
    return out;
}

} // namespace

TEST(RegexCache, CompilesEachTextOnce) {
    // Two separate strings with the same bytes show that the cache compares contents, not
    // pointers. Compiling another text in between shows that the hit does not depend on being the
    // latest entry.
    SharedString *a = text("ca+che");
    SharedString *b = text("ca+che");
    ReCacheEntry *first = regex_cache_compile(a);
    ReCacheEntry *other = regex_cache_compile(text("other"));
    EXPECT_EQ(regex_cache_compile(b), first);
    EXPECT_NE(other, first);
    EXPECT_EQ(bytes_of(regex_source_text(first)), "ca+che");
    EXPECT_EQ(first->is_empty, 0);
    EXPECT_EQ(regex_cache_compile(text(""))->is_empty, 1);
    string_release(a);
    string_release(b);

    // A hundred texts keep a hundred machines.
    std::vector<ReCacheEntry *> entries;
    for (int i = 0; i < 100; ++i) {
        SharedString *s = text("a+" + std::to_string(i));
        entries.push_back(regex_cache_compile(s));
        string_release(s);
    }
    // The strings of the first loop have been released, so each lookup works with a newly made
    // string and must still find the entry recorded under the same index.
    for (int i = 0; i < 100; ++i) {
        SharedString *s = text("a+" + std::to_string(i));
        EXPECT_EQ(regex_cache_compile(s), entries[static_cast<std::size_t>(i)]);
        string_release(s);
    }
}

TEST(RegexCache, ReportsAnExpressionInErrorBeforeRunTime) {
    // The count is global and is put back at the end, so the error provoked here does not carry
    // over into later tests.
    int errors = compile_error_count;
    testing::internal::CaptureStderr();
    SharedString *s = text("(");
    // With in_runtime at 0 a bad expression is counted and reported, and the caller gets null;
    // with in_runtime at 1 the same text ends the process, as the death test below shows.
    EXPECT_EQ(regex_cache_compile(s), nullptr);
    string_release(s);
    std::string message = testing::internal::GetCapturedStderr();
    EXPECT_EQ(compile_error_count, errors + 1);
    EXPECT_NE(message.find("regular expression compile failed (missing ')')\n(\n"),
              std::string::npos)
        << message;
    compile_error_count = errors;
}

// The statement runs in a child process, so setting in_runtime does not affect the other tests.
// The expected output is itself a pattern, hence the escaped parentheses.
TEST(RegexCacheDeathTest, AnExpressionInErrorAtRunTimeEndsTheRun) {
    EXPECT_EXIT(
        {
            in_runtime = 1;
            Cell c = string_cell("(");
            to_regex(&c);
        },
        testing::ExitedWithCode(2),
        "run time error: regular expression compile failed \\(missing '\\)'\\)\n\\(\n");
}

TEST(RegexCache, ConvertsCellsToExpressions) {
    Cell c = string_cell("b+");
    to_regex(&c);
    ASSERT_EQ(c.type, C_RE);
    auto *entry = static_cast<ReCacheEntry *>(c.ptr);
    EXPECT_EQ(REtest("abbc", 4, entry->machine), 1);

    // A number is converted through its text, so 12 becomes the expression "12".
    Cell number{};
    number.type = C_DOUBLE;
    number.dval = 12;
    to_regex(&number);
    ASSERT_EQ(number.type, C_RE);
    EXPECT_EQ(bytes_of(regex_source_text(static_cast<ReCacheEntry *>(number.ptr))), "12");
}

TEST(RegexCache, ConvertsSeparatorsToTheirSplitForm) {
    struct Case {
        std::string separator;
        int type;
        const char *matches; // a subject the expression must match
        const char *rejects; // and one it must not
    };
    // One-character separators such as "|", "." and "{" stand for themselves, though they are
    // operators in an expression. Longer ones are read as expressions: "[,;]" splits at either
    // character. The empty string and the single space get types of their own, without a machine.
    const Case cases[] = {
        {"", C_SNULL, nullptr, nullptr}, {" ", C_SPACE, nullptr, nullptr},
        {"|", C_RE, "a|b", "ab"},        {".", C_RE, "a.b", "ab"},
        {"{", C_RE, "a{b", "ab"},        {"\\", C_RE, "a\\b", "ab"},
        {"ab", C_RE, "xaby", "xa"},      {"[,;]", C_RE, "a;b", "ab"},
        {"\t", C_RE, "a\tb", "a b"},
    };
    for (const Case &c : cases) {
        Cell cell = string_cell(c.separator);
        to_split_form(&cell);
        ASSERT_EQ(cell.type, c.type) << c.separator;
        // The two special forms have null subjects and no machine, so they must leave before
        // strlen and the cast.
        if (c.type != C_RE)
            continue;
        const STATE *m = static_cast<ReCacheEntry *>(cell.ptr)->machine;
        EXPECT_EQ(REtest(c.matches, std::strlen(c.matches), m), 1) << c.separator;
        EXPECT_EQ(REtest(c.rejects, std::strlen(c.rejects), m), 0) << c.separator;
    }
    // A string of one null byte is not the empty string: it becomes an expression matching that
    // byte, not C_SNULL. It is checked by length because strlen would stop at once.
    Cell nul = string_cell(std::string(1, '\0'));
    to_split_form(&nul);
    ASSERT_EQ(nul.type, C_RE);
    std::size_t length = 0;
    const char *plain = re_plain_string(static_cast<ReCacheEntry *>(nul.ptr)->machine, &length);
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(std::string(plain, length), std::string(1, '\0'));
}

TEST(RegexReplacement, PreparesAmpersandsAndBackslashes) {
    struct Case {
        std::string text;
        int type;
        std::vector<std::string> pieces;
    };
    // Backslashes count just when they run directly into an "&": each pair becomes one backslash,
    // and an odd one left over makes the "&" literal. Three before "&" therefore give the plain
    // text backslash and "&", while four give two backslashes and then the matched text.
    // Elsewhere, as before "n" or at the end, they stay as written.
    const Case cases[] = {
        {"x&y", C_REPLV, {"x", "&", "y"}}, {"\\&", C_REPL, {"&"}},
        {"\\\\&", C_REPLV, {"\\", "&"}},   {"\\\\n", C_REPL, {"\\\\n"}},
        {"\\\\\\&", C_REPL, {"\\&"}},      {"\\\\\\\\&", C_REPLV, {"\\\\", "&"}},
        {"&&", C_REPLV, {"&", "&"}},       {"", C_REPL, {""}},
        {"plain", C_REPL, {"plain"}},      {"a\\b\\", C_REPL, {"a\\b\\"}},
        {"&x\\&", C_REPLV, {"&", "x&"}},   {"\\\\x&", C_REPLV, {"\\\\x", "&"}},
    };
    for (const Case &c : cases) {
        SharedString *s = text(c.text);
        Cell r = make_replacement(s);
        // The caller's reference goes before the checks, so the replacement must hold what it
        // needs by itself.
        string_release(s);
        EXPECT_EQ(r.type, c.type) << c.text;
        EXPECT_EQ(pieces_of(r), c.pieces) << c.text;
        if (r.type == C_REPLV) {
            EXPECT_EQ(r.piece_count, c.pieces.size());
        }
        release_replacement(&r);
    }
}

TEST(RegexReplacement, CachesCopiesAndExpands) {
    Cell cell = string_cell("<&|&>");
    to_replacement(&cell);
    ASSERT_EQ(cell.type, C_REPLV);
    SharedString *source = text("<&|&>");
    // The lookup uses a new string with the same bytes, so it has to find the entry by content.
    const Cell *cached = replacement_cache(source);
    string_release(source);
    ASSERT_EQ(cached->type, C_REPLV);
    EXPECT_NE(cell.ptr, cached->ptr);                                       // a vector of its own
    EXPECT_EQ(replacement_pieces(&cell)[0], replacement_pieces(cached)[0]); // with the same pieces
    ASSERT_NE(replacement_source_text(cached), nullptr);
    EXPECT_EQ(bytes_of(replacement_source_text(cached)), "<&|&>");
    EXPECT_EQ(bytes_of(replacement_source_text(&cell)), "<&|&>"); // the copy shares the pieces

    // Every match expands its own fresh copy.
    for (const std::string matched : {"ab", "", "xyz"}) {
        Cell copy{};
        // Expansion turns the cell it is given into a single C_REPL string, so it works on a copy
        // and leaves the pieces in cell for the next match. With "ab" the result is "<ab|ab>", and
        // with an empty match "<|>".
        cellcpy(&copy, &cell);
        expand_replacement(&copy, matched.data(), matched.size());
        ASSERT_EQ(copy.type, C_REPL);
        EXPECT_EQ(bytes_of(cell_string(&copy)), "<" + matched + "|" + matched + ">");
        release_replacement(&copy);
    }
    release_replacement(&cell);

    Cell simple = string_cell("just text");
    to_replacement(&simple);
    ASSERT_EQ(simple.type, C_REPL);
    ASSERT_NE(replacement_source_text(&simple), nullptr);
    EXPECT_EQ(bytes_of(replacement_source_text(&simple)), "just text");
    release_replacement(&simple);

    // This cell is built by hand and its string did not come from the cache, so there is no source
    // text to find and the answer is null.
    Cell unknown{};
    unknown.type = C_REPL;
    unknown.ptr = text("never cached");
    EXPECT_EQ(replacement_source_text(&unknown), nullptr);
    release_replacement(&unknown);
}

TEST(RegexReplacement, HoldsMorePiecesThanTheCellCountCanShow) {
    std::string many(70000, '&');
    SharedString *s = text(many + "x");
    Cell r = make_replacement(s);
    string_release(s);
    ASSERT_EQ(r.type, C_REPLV);
    // The count comes from replacement_piece_count rather than the cell's own field: 70000
    // matched-text pieces and the "x" make 70001.
    EXPECT_EQ(replacement_piece_count(&r), 70001u);
    Cell copy{};
    cellcpy(&copy, &r);
    expand_replacement(&copy, "ab", 2);
    // Each matched-text piece becomes the two bytes "ab", so the length is 2 * 70000 + 1.
    EXPECT_EQ(cell_string(&copy)->len, 140001u);
    release_replacement(&copy);
    release_replacement(&r);
}

// At run time the caches keep at most their bounds: the least recently used
// unpinned entries go, while pinned ones, those made before the run and the
// last few returned stay and keep working.
TEST(RegexCache, StaysWithinItsBoundsAndKeepsPinnedEntries) {
    // The cache takes its own reference to each text.
    auto compiled = [](const std::string &s) {
        SharedString *t = text(s);
        ReCacheEntry *e = regex_cache_compile(t);
        string_release(t);
        return e;
    };
    // This is compiled while in_runtime is still 0, which exempts the entry from eviction without
    // a pin.
    ReCacheEntry *before_run = compiled("made[0-9]before");
    in_runtime = 1;
    regex_cache_set_limits(50, std::size_t{64} << 20);
    ReCacheEntry *pinned = compiled("pinned-[a-c]+");
    regex_pin(pinned);
    ReCacheEntry *first = compiled("first");
    // Entries made before the run stay, those of earlier tests included, so the start may already
    // exceed 50. The checks therefore allow the larger of 50 and start + 4: a start of 120 would
    // permit 124.
    const std::size_t start = regex_cache_entries();
    for (int i = 0; i < 1000; ++i) {
        ReCacheEntry *e = compiled("dyn" + std::to_string(i) + "[xy]*");
        const std::string subject = "a dyn" + std::to_string(i) + "xyx";
        EXPECT_EQ(REtest(subject.data(), subject.size(), e->machine), 1);
        EXPECT_LE(regex_cache_entries(),
                  std::max<std::size_t>(start + 4, 50)); // 4 kept as last returned
    }
    for (int i = 0; i < 1000; ++i) {
        Cell r = string_cell("<&" + std::to_string(i) + ">");
        to_replacement(&r);
        // The cell's share is released at once, so what remains afterwards is what the cache
        // itself keeps.
        release_replacement(&r);
        EXPECT_LE(replacement_cache_entries(), std::size_t{60});
    }
    const std::string p = "xx pinned-abca";
    EXPECT_EQ(REtest(p.data(), p.size(), pinned->machine), 1);
    const std::string b = "made7before";
    EXPECT_EQ(REtest(b.data(), b.size(), before_run->machine), 1);
    // Getting the same pointer back shows that the entry is still in the cache, not merely that
    // its machine still works.
    EXPECT_EQ(compiled("pinned-[a-c]+"), pinned);
    EXPECT_EQ(compiled("made[0-9]before"), before_run);
    // "first" went long ago; compiling it again gives a working entry.
    (void)first;
    ReCacheEntry *again = compiled("first");
    EXPECT_EQ(REtest("xfirst", 6, again->machine), 1);
    // Unpinned, the entry can go like any other.
    regex_unpin(pinned);
    for (int i = 0; i < 100; ++i)
        compiled("more" + std::to_string(i));
    EXPECT_LE(regex_cache_entries(), std::max<std::size_t>(start + 4, 50));
    // The limits and in_runtime are global. Were in_runtime left at 1, a later test with a bad
    // expression would end the whole process instead of getting its error.
    regex_cache_set_limits(2048, std::size_t{64} << 20);
    in_runtime = 0;
}
