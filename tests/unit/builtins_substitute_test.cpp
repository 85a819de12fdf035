// gsub_build: every non-overlapping match replaced, leftmost first, with the
// empty-match rule (not right after a non-empty match) and each match
// expanded with its own text.
#include <gtest/gtest.h>
#include <string>

#include "builtins/substitute.h"
#include "regex/cache.h"

namespace {

struct Result {
    std::string text; // "(unchanged)" when nothing was replaced
    int count;
};

// Compiles, builds and releases within one call. Both source texts are released as soon as the
// entry and the replacement cell exist, so neither may depend on the caller's reference.
Result gsub(const char *re, const char *replacement, const std::string &source) {
    SharedString *re_text = string_from_text(re);
    ReCacheEntry *entry = regex_cache_compile(re_text);
    string_release(re_text);
    SharedString *repl_text = string_from_text(replacement);
    Cell repl = make_replacement(repl_text);
    string_release(repl_text);
    // Starts at -1 so that a count left unset cannot pass for the 0 some rows expect.
    int count = -1;
    SharedString *out = gsub_build(entry->machine, &repl, source.data(), source.size(), &count);
    release_replacement(&repl);
    Result r{"(unchanged)", count};
    // A null result means no match. The marker text keeps that apart from a real empty result, as
    // when "a" is replaced by nothing in "aaa".
    if (out) {
        r.text.assign(out->str(), out->len);
        string_release(out);
    }
    return r;
}

// For "b*" on "abc" the empty match before a gives "-", b itself gives "-", the place right after
// b is skipped, and the end gives the third: "-a-c-".
TEST(BuiltinsSubstitute, GsubBuildTable) {
    struct Row {
        const char *re, *replacement, *source, *expected;
        int count;
    } rows[] = {
        {"x*", "-", "abc", "-a-b-c-", 4},
        {"b*", "-", "abc", "-a-c-", 3},
        {"^a", "x", "aaa", "xaa", 1},
        {"a", "[&]", "banana", "b[a]n[a]n[a]", 3},
        {"x*a", "x&", "axa", "xaxxa", 2},
        {"a", "b", "", "(unchanged)", 0},
        {"", "-", "", "-", 1},
        {"z", "y", "abc", "(unchanged)", 0},
        {"[0-9]+", "#", "a12b345c", "a#b#c", 2},
        {"a", "", "aaa", "", 3},
        {"$", "!", "ab", "ab!", 1},
        {"b", "\\&", "abc", "a&c", 1},
        {"b", "\\\\&", "abc", "a\\bc", 1},
        {"b", "&&", "abc", "abbc", 1},
    };
    for (const Row &r : rows) {
        Result got = gsub(r.re, r.replacement, r.source);
        EXPECT_EQ(got.text, r.expected) << r.re << " -> " << r.replacement << " in " << r.source;
        EXPECT_EQ(got.count, r.count) << r.re << " in " << r.source;
    }
}

TEST(BuiltinsSubstitute, LongResultsGrowTheBuffer) {
    std::string source(100000, 'a');
    Result got = gsub("a", "<&>", source);
    EXPECT_EQ(got.count, 100000);
    ASSERT_EQ(got.text.size(), 300000u);
    EXPECT_EQ(got.text.substr(0, 6), "<a><a>");
    // The explicit length keeps both NULs; built from the literal alone, the string would end
    // after "a".
    std::string with_nul("a\0b\0", 4);
    Result nul = gsub("b", "c", with_nul);
    EXPECT_EQ(nul.text, std::string("a\0c\0", 4));
}

} // namespace
