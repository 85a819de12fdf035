// Splitting into cells and the builtin split: space, null and expression separators,
// empty matches, and splits of thousands of pieces.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "builtins/handlers.h"
#include "records/array.h"
#include "records/field.h"
#include "records/split.h"
#include "regex/cache.h"

namespace {

using Pieces = std::vector<std::string>;

// The pieces of a split into fresh cells by the separator (null for the CSV rules).
Pieces split_by(const char *text, std::size_t length, const Cell *separator) {
    SplitCells cells = split_to_cells(text, length, separator, false, {nullptr, 0, 0});
    Pieces out;
    for (std::uint32_t k = 0; k < cells.used; ++k) {
        Cell &c = cells.cells[k];
        EXPECT_EQ(c.type, C_MBSTRN);
        // The piece is copied by its length while the cell still holds it, so null bytes survive
        // and the release on the next line cannot cut the text away.
        out.emplace_back(cell_string(&c)->str(), cell_string(&c)->len);
        cell_release(&c);
    }
    // The block is given back by its capacity, not by the number of cells used. A split without a
    // block is skipped.
    if (cells.cells != nullptr)
        pool_free(cells.cells, cells.capacity * sizeof(Cell));
    return out;
}

Pieces space_split(const char *text, std::size_t length) {
    const Cell space = {C_SPACE, 0, nullptr, 0.0};
    return split_by(text, length, &space);
}

Pieces null_split(const char *text, std::size_t length) {
    const Cell null = {C_SNULL, 0, nullptr, 0.0};
    return split_by(text, length, &null);
}

Pieces split_re(const std::string &text, const std::string &re) {
    // to_regex changes the cell in place, so it has to run before the cell serves as separator.
    Cell sep = {C_STRING, 0, string_from_bytes(re.data(), re.size()), 0.0};
    to_regex(&sep);
    return split_by(text.data(), text.size(), &sep);
}

// split(text, A, sep) through the builtin's stack interface; returns A[1..n].
Pieces split_builtin(const std::string &text, Cell sep, double *count) {
    AssocArray *a = array_new();
    Cell stack[3] = {{C_STRING, 0, string_from_bytes(text.data(), text.size()), 0.0},
                     {C_NOINIT, 0, a, 0.0},
                     sep};
    // The builtin gets a pointer to the topmost of three cells (text, array, separator) and leaves
    // its count in the lowest, so the stack shrinks by two.
    Cell *top = bi_split(&stack[2]);
    EXPECT_EQ(top, &stack[0]);
    EXPECT_EQ(top->type, C_DOUBLE);
    *count = top->dval;
    Pieces out;
    // Reading by the keys 1 to count gives the pieces in order, however the array stores them, and
    // shows that the numbering has no holes.
    for (std::uint32_t k = 1; k <= a->count; ++k) {
        Cell key = {C_DOUBLE, 0, nullptr, static_cast<double>(k)};
        Cell *e = array_lookup(a, &key, false);
        EXPECT_NE(e, nullptr);
        out.emplace_back(cell_string(e)->str(), cell_string(e)->len);
    }
    // The elements go first, since emptying needs the array head that the next line frees.
    array_empty(a);
    pool_free(a, sizeof(AssocArray));
    return out;
}

// The cell stays a C_STRING, so bi_split itself has to choose the split form, unlike in split_re.
Cell text_separator(const std::string &s) {
    return Cell{C_STRING, 0, string_from_bytes(s.data(), s.size()), 0.0};
}

TEST(RecordsSplit, SpaceSplitting) {
    // Blanks at either end give no empty pieces, and a run of blanks counts as one separator.
    EXPECT_EQ(space_split("  a  b  ", 8), (Pieces{"a", "b"}));
    EXPECT_EQ(space_split(" \t  ", 4), Pieces{});
    EXPECT_EQ(space_split("x\ty z", 5), (Pieces{"x", "y", "z"}));
    // A null byte is part of a word here, so the five bytes give a three-byte piece and "c".
    EXPECT_EQ(space_split("a\0b c", 5), (Pieces{std::string("a\0b", 3), "c"}));
}

// Words of every length across the 64-byte steps of the scan, against a plain reading
// of the blank class, for whatever bytes the class holds at the moment.
TEST(RecordsSplit, SpaceSplittingMatchesTheBlankClass) {
    const char alphabet[] = {'a', 'b', ' ', '\t', '\n', '\v', '\f', '\r', '\0', '\xff'};
    // The fixed seed and the wrapping unsigned arithmetic give the same texts in every run.
    unsigned seed = 12345;
    for (int round = 0; round < 2000; ++round) {
        std::string text;
        std::size_t n = round % 300;
        for (std::size_t i = 0; i < n; ++i) {
            seed = seed * 1103515245 + 12345;
            // Mostly word bytes, so that words of many lengths occur.
            unsigned r = (seed >> 16) % 40;
            // Values 0 to 29 give "a" or "b"; 30 to 39 reach each of the ten entries once. For
            // example, 33 gives alphabet[3], the tab.
            text += r < 30 ? alphabet[r % 2] : alphabet[r % 10];
        }
        Pieces want;
        std::string word;
        for (char c : text) {
            // The table is read here rather than a fixed list of blanks, so the expected words
            // follow its present contents.
            if (char_class_table[static_cast<unsigned char>(c)] == CC_BLANK) {
                if (!word.empty())
                    want.push_back(word);
                word.clear();
            } else {
                word += c;
            }
        }
        if (!word.empty())
            want.push_back(word);
        ASSERT_EQ(space_split(text.data(), text.size()), want) << round;
    }
}

TEST(RecordsSplit, NullSplittingGivesEveryByte) {
    EXPECT_EQ(null_split("ab\0", 3), (Pieces{"a", "b", std::string(1, '\0')}));
    EXPECT_EQ(null_split("", 0), Pieces{});
}

TEST(RecordsSplit, ExpressionSplitting) {
    EXPECT_EQ(split_re("a:b:", ":"), (Pieces{"a", "b", ""}));
    EXPECT_EQ(split_re(":a", ":"), (Pieces{"", "a"}));
    // An empty text has no pieces at all, whereas a separator at the end of a text leaves an empty
    // last piece.
    EXPECT_EQ(split_re("", ":"), Pieces{});
    EXPECT_EQ(split_re("a1b22c", "[0-9]+"), (Pieces{"a", "b", "c"}));
    EXPECT_EQ(split_re("abc", "x*"), (Pieces{"abc"}));
    EXPECT_EQ(split_re("axxbc", "x*"), (Pieces{"a", "bc"}));
    // "^a" matches just at the start of the text: it and the X after it give two empty pieces,
    // while the later "a" remains a piece.
    EXPECT_EQ(split_re("aXaXb", "^a|X"), (Pieces{"", "", "a", "b"}));
    EXPECT_EQ(split_re("ab", "^a"), (Pieces{"", "b"}));
    EXPECT_EQ(split_re("bab", "^a"), (Pieces{"bab"}));
}

TEST(RecordsSplit, FindNonemptyMatchSkipsEmptyMatches) {
    Cell sep = text_separator("b*");
    to_regex(&sep);
    const ReCacheEntry *e = static_cast<ReCacheEntry *>(sep.ptr);
    std::size_t m = 99;
    const char *text = "aabbc";
    // "b*" matches emptily at offsets 0 and 1; these are passed over for "bb" at offset 2.
    EXPECT_EQ(find_nonempty_match(text, 5, e, &m, false), text + 2);
    EXPECT_EQ(m, 2u);
    // Without a nonempty match the result is null and the length is set to 0, replacing the 2 from
    // before.
    EXPECT_EQ(find_nonempty_match("aac", 3, e, &m, false), nullptr);
    EXPECT_EQ(m, 0u);
}

TEST(RecordsSplit, BuiltinSplitBySeparatorForm) {
    double n;
    EXPECT_EQ(split_builtin("", text_separator(":"), &n), Pieces{});
    EXPECT_EQ(n, 0);
    EXPECT_EQ(split_builtin("abc", text_separator(""), &n), (Pieces{"a", "b", "c"}));
    EXPECT_EQ(n, 3);
    // A single "." separates as a plain character; as an expression it would match every byte.
    EXPECT_EQ(split_builtin("a.b", text_separator("."), &n), (Pieces{"a", "b"}));
    EXPECT_EQ(split_builtin(" x  y ", text_separator(" "), &n), (Pieces{"x", "y"}));
    Cell empty_re = text_separator("");
    to_regex(&empty_re);
    EXPECT_EQ(split_builtin("xyz", empty_re, &n), (Pieces{"x", "y", "z"}));
    EXPECT_EQ(split_builtin("a1b22c", text_separator("[0-9]+"), &n), (Pieces{"a", "b", "c"}));
    // A numeric separator works through its text, so 1 splits at each "1".
    Cell number = {C_DOUBLE, 0, nullptr, 1};
    EXPECT_EQ(split_builtin("a1b1c", number, &n), (Pieces{"a", "b", "c"}));
}

TEST(RecordsSplit, ThousandsOfPieces) {
    auto piece = [](int i) { return std::string(1, 'p').append(std::to_string(i)); };
    std::string text;
    for (int i = 0; i < 5000; ++i)
        text.append(piece(i)).append(1, ',');
    double n;
    Pieces got = split_builtin(text, text_separator(","), &n);
    // Each of the 5000 pieces ends in a comma, so one empty piece follows the last. The count must
    // hold before got is indexed.
    ASSERT_EQ(n, 5001);
    ASSERT_EQ(got.size(), 5001u);
    for (int i = 0; i < 5000; ++i)
        ASSERT_EQ(got[i], piece(i));
    EXPECT_EQ(got[5000], "");
    // A small split afterwards is intact.
    EXPECT_EQ(split_builtin("q r", text_separator(" "), &n), (Pieces{"q", "r"}));
}

} // namespace
