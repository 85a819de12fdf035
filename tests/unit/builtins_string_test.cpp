// The string builtins on evaluation-stack cells, with the tables of cases
// that fix their edges: empty keys, substr's clamping and truncation, empty
// and failed matches, bytes kept by the case mappings; then the same builtins
// in both modes, byte and character.
#include <clocale>
#include <cstring>
#include <cwctype>
#include <gtest/gtest.h>
#include <string>

#include "builtins/handlers.h"
#include "core/chars.h"
#include "core/globals.h"
#include "core/utf8.h"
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

// The same builtins in both modes: each row has one input and the result of
// byte mode and of character mode side by side. The inputs mix ASCII, valid
// sequences of two to four bytes and invalid sequences, which character mode
// counts as one character per byte and copies unchanged.
// Character mode runs under a UTF-8 character-type locale, for the
// wide-character case mappings.
struct Mode {
    explicit Mode(int chars) {
        character_mode = chars;
        if (chars)
            std::setlocale(LC_CTYPE, "C.UTF-8");
    }
    ~Mode() {
        character_mode = 0;
        std::setlocale(LC_CTYPE, "C");
    }
};

// Invalid sequences: a lone continuation byte, truncated sequences of two,
// three and four bytes, overlong forms, a surrogate, a code point above
// U+10FFFF, and bytes F5-FF.
const std::string invalid[] = {
    "\x80",
    "\xbf",
    "\xc3",
    "\xe2\x82",
    "\xf0\x9f\x98",
    "\xc0\xaf",
    "\xc1\xbf",
    "\xe0\x80\xaf",
    "\xf0\x80\x80\xaf",
    "\xed\xa0\x80",
    "\xf4\x90\x80\x80",
    "\xf5",
    "\xfe",
    "\xff",
};

TEST(BuiltinsChars, LengthCountsCharactersAndEachInvalidByte) {
    struct Row {
        std::string s;
        double bytes, chars;
    } rows[] = {
        {"", 0, 0},
        {"hello", 5, 5},
        {"h\xc3\xa9llo", 6, 5},
        {"\xe2\x82\xac\xf0\x9f\x98\x80", 7, 2},
        {"\xd0\x96\xe4\xb8\xad", 5, 2},
        {"a\x80"
         "b",
         3, 3},
        {"\xc3", 1, 1},
        {"\xc3z", 2, 2},
        {"\xe2\x82"
         "z",
         3, 3},
        {"\xc0\xaf", 2, 2},
        {"\xe0\x80\xaf", 3, 3},
        {"\xed\xa0\x80", 3, 3},
        {"\xf4\x90\x80\x80", 4, 4},
        {"\xf4\x8f\xbf\xbf", 4, 1},
        {"\xf5\xff", 2, 2},
    };
    for (int mode = 0; mode < 2; ++mode) {
        Mode m(mode);
        for (const Row &r : rows) {
            Cell c = text_cell(r.s);
            EXPECT_EQ(bi_length(&c)->dval, mode ? r.chars : r.bytes) << mode << " " << r.s;
        }
    }
}

TEST(BuiltinsChars, SubstrTakesWholeCharactersAndCopiesInvalidBytes) {
    struct Row {
        std::string s;
        double m, n; // n < -1e300: the two-argument form
        std::string bytes, chars;
    } rows[] = {
        {"h\xc3\xa9llo", 2, 1, "\xc3", "\xc3\xa9"},
        {"h\xc3\xa9llo", 3, 2, "\xa9l", "ll"},
        {"h\xc3\xa9llo", 2, -1e308, "\xc3\xa9llo", "\xc3\xa9llo"},
        {"h\xc3\xa9llo", 0, 3, "h\xc3", "h\xc3\xa9"},
        {"h\xc3\xa9llo", 5, 10, "lo", "o"},
        {"h\xc3\xa9llo", 7, 1, "", ""},
        {"\xe2\x82\xac\xf0\x9f\x98\x80!", 2, 1, "\x82", "\xf0\x9f\x98\x80"},
        {"\xe2\x82\xac\xf0\x9f\x98\x80!", 3, -1e308, "\xac\xf0\x9f\x98\x80!", "!"},
        {"a\x80\xc3z\xed\xa0\x80", 2, 3, "\x80\xc3z", "\x80\xc3z"},
        {"a\x80\xc3z\xed\xa0\x80", 5, 2, "\xed\xa0", "\xed\xa0"},
        {"\xf0\x9f\x98\xc3\xa9", 4, 1, "\xc3", "\xc3\xa9"},
    };
    for (int mode = 0; mode < 2; ++mode) {
        Mode m(mode);
        for (const Row &r : rows) {
            bool two = r.n < -1e300;
            Cell stack[4] = {text_cell(r.s), number_cell(r.m), number_cell(r.n), count_cell(3)};
            if (two)
                stack[2] = count_cell(2);
            EXPECT_EQ(take_text(bi_substr(&stack[two ? 2 : 3])), mode ? r.chars : r.bytes)
                << mode << " " << r.s << " " << r.m << ", " << r.n;
        }
    }
}

TEST(BuiltinsChars, IndexCountsCharactersAndFindsOnlyWholeOnes) {
    struct Row {
        std::string s, t;
        double bytes, chars;
    } rows[] = {
        {"h\xc3\xa9llo", "llo", 4, 3},
        {"h\xc3\xa9llo", "\xc3\xa9", 2, 2},
        {"\xe4\xb8\xad\xe6\x96\x87x", "x", 7, 3},
        // A piece of a character is not found in character mode.
        {"h\xc3\xa9llo", "\xa9", 3, 0},
        {"h\xc3\xa9llo", "\xc3", 2, 0},
        {"\xc3\xa9\xa9", "\xa9", 2, 2},
        {"\x80\x80"
         "a",
         "\x80"
         "a",
         2, 2},
        {"\xff\xc3\xa9", "\xc3\xa9", 2, 2},
    };
    for (int mode = 0; mode < 2; ++mode) {
        Mode m(mode);
        for (const Row &r : rows) {
            Cell stack[2] = {text_cell(r.s), text_cell(r.t)};
            EXPECT_EQ(bi_index(&stack[1])->dval, mode ? r.chars : r.bytes)
                << mode << " " << r.s << " / " << r.t;
        }
    }
}

TEST(BuiltinsChars, CaseMappingByLocaleForNonAsciiAndInvalidBytesKept) {
    struct Row {
        std::string s, bytes, chars;
    } rows[] = {
        {"h\xc3\xa9llo", "H\xc3\xa9LLO", "H\xc3\x89LLO"},
        {"\xd0\xb6\xce\xbb", "\xd0\xb6\xce\xbb", "\xd0\x96\xce\x9b"},
        {"a\x80\xc3z\xff", "A\x80\xc3Z\xff", "A\x80\xc3Z\xff"},
        {"\xe4\xb8\xad", "\xe4\xb8\xad", "\xe4\xb8\xad"},
    };
    for (int mode = 0; mode < 2; ++mode) {
        Mode m(mode);
        for (const Row &r : rows) {
            Cell c = text_cell(r.s);
            EXPECT_EQ(take_text(bi_toupper(&c)), mode ? r.chars : r.bytes) << mode << " " << r.s;
        }
    }
}

// The case tables agree with the locale's mapping for every character below
// U+10000 and some beyond, each alone and between an ASCII letter and a
// character of another block (so that a table filled for one block serves
// the next one right).
TEST(BuiltinsString, CaseMappingOfEveryCharacterFollowsTheLocale) {
    Mode m(1);
    std::size_t wrong = 0;
    for (std::uint32_t code = 0x80; code < 0x10500; ++code) {
        if (code >= 0xD800 && code <= 0xDFFF)
            continue;
        for (int upper = 0; upper < 2; ++upper) {
            char in[utf8_max_length], out[utf8_max_length];
            std::string text(in, utf8_encode(code, in));
            auto mapped =
                static_cast<std::uint32_t>(upper ? std::towupper(code) : std::towlower(code));
            std::string expected(out, utf8_encode(mapped, out));
            Cell c = text_cell("a" + text + "\xd0\xaf");
            std::string got = take_text(upper ? bi_toupper(&c) : bi_tolower(&c));
            std::string want = (upper ? "A" : "a") + expected + (upper ? "\xd0\xaf" : "\xd1\x8f");
            wrong += got != want;
        }
    }
    EXPECT_EQ(wrong, 0u);
}

std::size_t walk_count(const std::string &text) {
    std::size_t walk = 0;
    for (const char *p = text.data(); p < text.data() + text.size(); ++walk)
        p += utf8_char_length(p, text.data() + text.size());
    return walk;
}

// Whether every character of a walk is a valid sequence.
bool walk_valid(const std::string &text) {
    const char *end = text.data() + text.size();
    for (const char *p = text.data(); p < end; ++p)
        if (static_cast<unsigned char>(*p) >= 0x80) {
            std::size_t n = utf8_sequence_length(p, end);
            if (n == 0)
                return false;
            p += n - 1;
        }
    return true;
}

// The vector counts agree with the walk when they answer, and answer for
// valid text (the wide one where the processor has AVX2); the checks of
// validity alone agree with the walk.
void expect_fast_counts(const std::string &text, std::size_t walk, bool valid) {
    EXPECT_EQ(walk_valid(text), valid) << text;
    EXPECT_EQ(utf8_valid(text.data(), text.size()), valid) << text;
    if (utf8_wide_count_available()) {
        EXPECT_EQ(utf8_wide_valid(text.data(), text.size()), valid) << text;
    }
    std::size_t fast = 0;
    bool narrow = utf8_narrow_count_if_valid(text.data(), text.size(), &fast);
    if (narrow) {
        EXPECT_EQ(fast, walk) << text;
    }
#ifdef __SSE2__
    if (valid) {
        EXPECT_TRUE(narrow) << text;
    }
#endif
    bool wide = utf8_wide_count_if_valid(text.data(), text.size(), &fast);
    if (wide) {
        EXPECT_EQ(fast, walk) << text;
    }
    if (valid && utf8_wide_count_available()) {
        EXPECT_TRUE(wide) << text;
    }
}

TEST(CoreChars, InvalidSequencesAreOneCharacterPerByte) {
    for (const std::string &s : invalid) {
        EXPECT_EQ(utf8_count(s.data(), s.size()), s.size()) << s;
        std::string framed = "\xc3\xa9" + s + "\xc3\xa9";
        EXPECT_EQ(utf8_count(framed.data(), framed.size()), s.size() + 2) << s;
        expect_fast_counts(framed, s.size() + 2, false);
    }
    // Random mixtures of valid sequences and invalid bytes, of every length
    // around the sixteen- and sixty-four-byte blocks of the fast count, agree
    // with a walk.
    const std::string pieces[] = {"a",
                                  "\xc3\xa9",
                                  "\xe4\xb8\xad",
                                  "\xf0\x9f\x98\x80",
                                  "\xed\x9f\xbf",
                                  "\xee\x80\x80",
                                  "\xf4\x8f\xbf\xbf"};
    std::uint32_t seed = 12345;
    auto next = [&seed](std::uint32_t n) {
        seed = seed * 1103515245 + 12345;
        return (seed >> 16) % n;
    };
    for (int round = 0; round < 4000; ++round) {
        std::string text;
        std::size_t target = next(160);
        while (text.size() < target) {
            if (round % 2 && next(8) == 0) // every other text is valid
                text += invalid[next(std::size(invalid))];
            else
                text += pieces[next(std::size(pieces))];
        }
        std::size_t walk = walk_count(text);
        ASSERT_EQ(utf8_count(text.data(), text.size()), walk) << round;
        expect_fast_counts(text, walk, walk_valid(text));
        if (round % 2 == 0) {
            ASSERT_TRUE(walk_valid(text)) << round;
        }
    }
    // Every four bytes from a set that has each edge of the lead and second
    // byte ranges, at offsets where they cross the 32- and 64-byte blocks.
    const unsigned char edges[] = {0x00, 0x41, 0x7f, 0x80, 0x8f, 0x90, 0x9f, 0xa0, 0xbf,
                                   0xc0, 0xc1, 0xc2, 0xdf, 0xe0, 0xe1, 0xec, 0xed, 0xee,
                                   0xef, 0xf0, 0xf1, 0xf3, 0xf4, 0xf5, 0xff};
    std::string text(70, 'a');
    text += "\xd0\xaf\xd0\xaf\xe4\xb8\xad";
    std::size_t failures = 0;
    for (unsigned char b0 : edges)
        for (unsigned char b1 : edges)
            for (unsigned char b2 : edges)
                for (unsigned char b3 : edges) {
                    for (std::size_t at : {30u, 62u, 73u}) {
                        std::string t = text;
                        t[at] = static_cast<char>(b0);
                        t[at + 1] = static_cast<char>(b1);
                        t[at + 2] = static_cast<char>(b2);
                        t[at + 3] = static_cast<char>(b3);
                        std::size_t walk = walk_count(t), fast;
                        if (utf8_narrow_count_if_valid(t.data(), t.size(), &fast) && fast != walk)
                            ++failures;
                        if (utf8_wide_count_if_valid(t.data(), t.size(), &fast) && fast != walk)
                            ++failures;
                        if (utf8_count(t.data(), t.size()) != walk)
                            ++failures;
                        bool valid = walk_valid(t);
                        if (utf8_valid(t.data(), t.size()) != valid)
                            ++failures;
                        if (utf8_wide_count_available() &&
                            utf8_wide_valid(t.data(), t.size()) != valid)
                            ++failures;
                        // The four bytes alone, and after a few: the short path.
                        std::string alone = t.substr(at - (at % 7), 4 + at % 7);
                        if (utf8_valid(alone.data(), alone.size()) != walk_valid(alone))
                            ++failures;
                    }
                }
    EXPECT_EQ(failures, 0u);
    char out[utf8_max_length];
    EXPECT_EQ(std::string(out, utf8_encode(0xD800, out)), "\xef\xbf\xbd");
    EXPECT_EQ(std::string(out, utf8_encode(0x110000, out)), "\xef\xbf\xbd");
    EXPECT_EQ(std::string(out, utf8_encode(0x10FFFF, out)), "\xf4\x8f\xbf\xbf");
    EXPECT_EQ(std::string(out, utf8_encode(0x7FF, out)), "\xdf\xbf");
}

// The index remembers one position per string: walking forward stays on it,
// walking back or to another string starts again, and a string changed in
// place (or made again at the same address) is not taken for the old one.
// Walking back from the end, one character at a time (the index then steps
// back from the position it remembers), gives the offsets of a walk from the
// start, through valid characters, lone continuation bytes, runs of them
// after a character, and truncated or overlong sequences.
TEST(CoreChars, OffsetsWalkingBackAgreeWithAWalkFromTheStart) {
    const std::string texts[] = {
        "\x80\x80"
        "a\xc3\xa9\x80\xe2\x82"
        "a\xf0\x9f\x98\x80\x80\x80\x80\x80\xe4\xb8\xad",
        "\xc3\xe0\x80\xaf\xed\xa0\x80\xf4\x90\x80\x80\xe4\xb8\xad\xbf\xd0\xaf",
        "\xe4\xb8\xad\xe4\xb8\xad\xe4\xb8\xad\xd0\xaf\xd0\xaf\xf0\x9f\x98\xc3\xa9",
    };
    for (const std::string &text : texts) {
        std::string repeated = text + text + text;
        SharedString *s = string_from_bytes(repeated.data(), repeated.size());
        const char *begin = repeated.data(), *end = begin + repeated.size();
        std::size_t count = string_char_count(s);
        for (std::size_t k = count + 1; k-- > 0;)
            ASSERT_EQ(string_char_offset(s, k),
                      static_cast<std::size_t>(utf8_skip(begin, end, k) - begin))
                << k;
        string_release(s);
    }
}

TEST(CoreChars, OffsetsAgreeWithAWalkFromTheStart) {
    std::string text;
    for (int i = 0; i < 50; ++i)
        text += i % 3 ? "\xd0\xaf" : (i % 5 ? "a" : "\xe4\xb8\xad\x80");
    SharedString *s = string_from_bytes(text.data(), text.size());
    std::size_t count = utf8_count(text.data(), text.size());
    EXPECT_EQ(string_char_count(s), count);
    std::size_t order[] = {0, 1, 2, 10, 11, 3, 40, count - 1, count, count + 5, 7, 0};
    for (std::size_t k : order)
        EXPECT_EQ(string_char_offset(s, k),
                  static_cast<std::size_t>(utf8_skip(text.data(), text.data() + text.size(), k) -
                                           text.data()))
            << k;
    // Changed in place: four bytes that were two characters become four, and
    // the position remembered for character 40 is dropped.
    EXPECT_EQ(string_char_offset(s, 40),
              static_cast<std::size_t>(utf8_skip(text.data(), text.data() + text.size(), 40) -
                                       text.data()));
    std::memcpy(s->str(), "aaaa", 4);
    string_bytes_changed(s);
    std::string changed(s->str(), s->len);
    EXPECT_EQ(string_char_offset(s, 41),
              static_cast<std::size_t>(
                  utf8_skip(changed.data(), changed.data() + changed.size(), 41) - changed.data()));
    EXPECT_EQ(string_char_count(s), count + 2);
    string_release(s);
}

} // namespace

// The ASCII prefix, at every length around the 32- and 128-byte blocks with
// the first byte above ASCII at every place (or none).
TEST(CoreChars, AsciiPrefixStopsAtTheFirstByteAboveAscii) {
    for (std::size_t length = 0; length <= 200; ++length) {
        for (std::size_t high = 0; high <= length; ++high) {
            std::string text(length, 'a');
            if (high < length)
                text[high] = static_cast<char>(0x80 | (high % 0x7F));
            if (high + 1 < length)
                text[length - 1] = '\xff'; // a later one changes nothing
            std::size_t want = high < length ? high : length;
            ASSERT_EQ(ascii_prefix_length(text.data(), length), want) << length << " " << high;
            if (utf8_wide_count_available()) {
                ASSERT_EQ(utf8_wide_ascii_prefix(text.data(), length), want)
                    << length << " " << high;
            }
        }
    }
}
