/*
 * Checks the conversions of cells between numbers and text, the marking of input text as numeric,
 * and the reference-counted strings that cells point to. Helpers build a cell by hand, a
 * conversion rewrites it in place, and the test compares the type, value or bytes left behind
 * before it releases the string. CONVFMT, the character classes and the count of the empty string
 * are shared by the whole process, so tests that alter them put them back, with a guard object or
 * by balancing references. Number reading is compared with strtod on chosen and generated texts.
 * Death tests cover the errors that end the process.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/cell.h"
#include "core/globals.h"

namespace {

// The length is explicit so that the bytes may include NULs. The cell owns the one reference made
// here, and it must be released or handed to a conversion that gives it up.
Cell bytes_cell(const char *bytes, std::size_t n, std::int16_t type = C_STRING) {
    Cell c{};
    c.type = type;
    c.ptr = string_from_bytes(bytes, n);
    return c;
}
// Measures with strlen, so a text with a NUL inside has to go through bytes_cell.
Cell string_cell(const char *text, std::int16_t type = C_STRING) {
    return bytes_cell(text, std::strlen(text), type);
}
Cell number_cell(double d) {
    Cell c{};
    c.type = C_DOUBLE;
    c.dval = d;
    return c;
}
// Reads by length, so NULs inside the text are kept; the cell's reference stays as it was.
std::string text_of(const Cell &c) {
    return {cell_string(&c)->str(), cell_string(&c)->len};
}

// Uses whatever CONVFMT is installed at the time. The bytes are copied out before the release,
// which may free the string to_text made.
std::string converted(double d) {
    Cell c = number_cell(d);
    to_text(&c);
    EXPECT_EQ(c.type, C_STRING);
    std::string s = text_of(c);
    cell_release(&c);
    return s;
}

// Installs a CONVFMT for one test and puts the previous one back.
class ConversionFormat {
  public:
    // convfmt_cell is a pointer, so it refers into this object until the destructor runs; the old
    // pointer is saved first.
    explicit ConversionFormat(const char *format) : saved_(convfmt_cell) {
        cell_ = string_cell(format);
        convfmt_cell = &cell_;
    }
    // The pointer goes back before the cell is released, so convfmt_cell never refers to a
    // released format.
    ~ConversionFormat() {
        convfmt_cell = saved_;
        cell_release(&cell_);
    }

  private:
    const Cell *saved_;
    Cell cell_;
};

// Restores the character classes a test changed.
class SavedClasses {
  public:
    // Copies the whole table by value, because prepare_run_time_classes rewrites it in place,
    // along with the two settings that affect its result.
    SavedClasses() : saved_(char_class_table), posix_(posix_mode), hook_(rs_in_paragraph_mode) {}
    // Puts the table back directly. Calling prepare_run_time_classes again would not do, since it
    // never restores the compile-time classes, where newline is CC_NEWLINE.
    ~SavedClasses() {
        char_class_table = saved_;
        posix_mode = posix_;
        rs_in_paragraph_mode = hook_;
    }

  private:
    std::array<unsigned char, 256> saved_;
    int posix_;
    bool (*hook_)();
};

} // namespace

TEST(CoreCell, NumberToTextUsesIntegerFormWhereExact) {
    const double two63 = std::ldexp(1.0, 63);
    const double two64 = std::ldexp(1.0, 64);
    // Integers are written in full up to 2^64, while 1e20 and 2^65 take the six-digit form. On the
    // negative side -2^63 is still written in full, but the next double below it,
    // -9223372036854777856, becomes -9.22337e+18. Minus zero loses its sign.
    const struct {
        double value;
        const char *text;
    } cases[] = {
        {0.1 + 0.2, "0.3"},
        {std::ldexp(1.0, 53), "9007199254740992"},
        {1e18, "1000000000000000000"},
        {two63, "9223372036854775808"},
        {1e19, "10000000000000000000"},
        {two64, "18446744073709551616"}, // has no 64-bit value; written exactly
        {1e20, "1e+20"},
        {2 * two64, "3.68935e+19"},
        {-two63, "-9223372036854775808"},
        {std::nextafter(-two63, -1e300), "-9.22337e+18"},
        {-0.0, "0"},
        {-7, "-7"},
        {1e6, "1000000"},
        {0.5, "0.5"},
        {HUGE_VAL, "inf"},
        {-HUGE_VAL, "-inf"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(converted(c.value), c.text) << c.text;
    // The C library chooses the spelling of NaN, sign included, so the expected text is made by
    // snprintf here.
    char expected[64];
    std::snprintf(expected, sizeof expected, "%.6g", std::nan(""));
    EXPECT_EQ(converted(std::nan("")), expected);
}

// Under "%.2f" the value 3 would read "3.00"; it gives "3" because integers do not go through the
// format.
TEST(CoreCell, NumberToTextFollowsConvfmtOnlyForNonIntegers) {
    ConversionFormat format("%.2f");
    EXPECT_EQ(converted(3.14159), "3.14");
    EXPECT_EQ(converted(3), "3");
}

// printf reads an int for %d and an unsigned int for %x, so passing the double itself would be
// undefined. The number is truncated first: 3.7 gives 3, -2.5 gives -2 and 255.5 gives 255, which
// is ff. All three inputs have fractions, since an integer would skip the format.
TEST(CoreCell, NumberToTextGivesTheFormatTheArgumentItReads) {
    {
        ConversionFormat format("%d");
        EXPECT_EQ(converted(3.7), "3");
        EXPECT_EQ(converted(-2.5), "-2");
    }
    {
        ConversionFormat format("<%x>");
        EXPECT_EQ(converted(255.5), "<ff>");
    }
}

TEST(CoreCell, NumberToTextNeverOverrunsWhateverTheFormat) {
    {
        // The width forces a result far longer than a number usually needs: 395 blanks, then the
        // five characters of "1.500".
        ConversionFormat format("%400.3f");
        std::string s = converted(1.5);
        EXPECT_EQ(s.size(), 400u);
        EXPECT_EQ(s.substr(395), "1.500");
    }
    char small[8];
    std::memset(small, 'z', sizeof small);
    // Only 4 of the 8 bytes are offered, so "123" and its NUL fill them and small[4] must keep its
    // 'z'. The 9 also shows the integer form was used, as %.6g would give the 11 characters of
    // "1.23457e+08".
    std::size_t n = number_to_text(123456789.0, "%.6g", small, 4);
    EXPECT_EQ(n, 9u); // the whole text's length, as snprintf reports it
    EXPECT_STREQ(small, "123");
    EXPECT_EQ(small[4], 'z');
}

// The lower clamp is not the lowest value: -2^63 fits exactly and gives INT64_MIN, while anything
// below it gives -INT64_MAX, one higher. NaN becomes 0 and fractions are cut toward zero.
TEST(CoreCell, DoubleToIntegerClampsAndTruncates) {
    const double two63 = std::ldexp(1.0, 63);
    EXPECT_EQ(double_to_int64(std::nan("")), 0);
    EXPECT_EQ(double_to_int64(two63), INT64_MAX);
    EXPECT_EQ(double_to_int64(HUGE_VAL), INT64_MAX);
    EXPECT_EQ(double_to_int64(-two63), INT64_MIN);
    EXPECT_EQ(double_to_int64(-1e30), -INT64_MAX);
    EXPECT_EQ(double_to_int64(-HUGE_VAL), -INT64_MAX);
    EXPECT_EQ(double_to_int64(-3.9), -3);
    EXPECT_EQ(double_to_int64(3.9), 3);

    // The unsigned range reaches twice as far: 2^63 comes through unchanged here though the signed
    // form clamps it, and 2^64 is the first power of two to clamp.
    EXPECT_EQ(double_to_uint64(std::nan("")), 0u);
    EXPECT_EQ(double_to_uint64(std::ldexp(1.0, 64)), UINT64_MAX);
    EXPECT_EQ(double_to_uint64(1e30), UINT64_MAX);
    EXPECT_EQ(double_to_uint64(two63), 9223372036854775808u);
    EXPECT_EQ(double_to_uint64(3.9), 3u);
    EXPECT_EQ(double_to_uint64(-1), UINT64_MAX); // two's complement of -1
}

TEST(CoreCell, ClassifyNumericStringExamples) {
    // Apart from blanks at either end, the whole text must be one decimal number. Hexadecimal,
    // "inf" and "nan" are refused though strtod takes them, and so are values out of range at
    // either end, such as 1e999 and 1e-999.
    const struct {
        const char *text;
        bool numeric;
        double value;
    } cases[] = {
        {" 12 ", true, 12}, {"1e3", true, 1000}, {"+.5", true, 0.5},   {"-3", true, -3},
        {"\t7\t", true, 7}, {"5.", true, 5},     {"0x1A", false, 0},   {".", false, 0},
        {"inf", false, 0},  {"nan", false, 0},   {"12abc", false, 0},  {"", false, 0},
        {"  ", false, 0},   {"1e999", false, 0}, {"1e-999", false, 0}, {"1 2", false, 0},
        {"e5", false, 0},   {"\v3\r", true, 3},
    };
    for (const auto &c : cases) {
        // The type a cell had before does not matter: even one already marked C_STRNUM goes back
        // to C_STRING when its text is no number.
        for (std::int16_t type : {C_STRING, C_MBSTRN, C_STRNUM}) {
            Cell cell = string_cell(c.text, type);
            classify_numeric_string(&cell);
            EXPECT_EQ(cell.type, c.numeric ? C_STRNUM : C_STRING) << '"' << c.text << '"';
            if (c.numeric) {
                EXPECT_EQ(cell.dval, c.value) << c.text;
            }
            // Classifying sets the type and value only; the text keeps its blanks, so " 12 " still
            // prints as it was read.
            EXPECT_EQ(text_of(cell), c.text);
            cell_release(&cell);
        }
    }
}

TEST(CoreCell, ClassifyStopsAtEmbeddedNul) {
    // \000 is a complete octal escape, so the bytes are '1', NUL, '2'. A reader that trusted the
    // NUL as the end would take this for the number 1.
    Cell a = bytes_cell("1\0002", 3);
    classify_numeric_string(&a);
    EXPECT_EQ(a.type, C_STRING);
    cell_release(&a);
    // The length of 3 counts the NUL as part of the text, and a NUL is not a blank that could be
    // trimmed.
    Cell b = bytes_cell("12\0", 3);
    classify_numeric_string(&b);
    EXPECT_EQ(b.type, C_STRING);
    cell_release(&b);
}

TEST(CoreCell, RunTimeClassesChangeTheBlanks) {
    // Must come before the first change, so that later tests find the compile-time classes again
    // even when an assertion here fails.
    SavedClasses saved;
    Cell trailing_newline = string_cell("12\n", C_MBSTRN);
    classify_numeric_string(&trailing_newline);
    EXPECT_EQ(trailing_newline.type, C_STRING); // newline is no blank while compiling

    posix_mode = 0;
    // Outside POSIX mode newline becomes a blank, while vertical tab, form feed and carriage
    // return stop being blanks.
    prepare_run_time_classes();
    EXPECT_EQ(char_class_table['\n'], CC_BLANK);
    EXPECT_EQ(char_class_table['\v'], CC_OTHER);
    EXPECT_EQ(char_class_table['\f'], CC_OTHER);
    EXPECT_EQ(char_class_table['\r'], CC_OTHER);
    EXPECT_EQ(char_class_table[' '], CC_BLANK);
    EXPECT_EQ(char_class_table['\t'], CC_BLANK);
    // The failed classification changed only the type, so setting it back lets the same cell be
    // tried under the new classes.
    trailing_newline.type = C_MBSTRN;
    classify_numeric_string(&trailing_newline);
    EXPECT_EQ(trailing_newline.type, C_STRNUM);
    // The compile-time classes would trim this carriage return and find 12; now it is an ordinary
    // byte and the text stays a string.
    Cell carriage_return = string_cell("12\r", C_MBSTRN);
    classify_numeric_string(&carriage_return);
    EXPECT_EQ(carriage_return.type, C_STRING);
    cell_release(&carriage_return);
    cell_release(&trailing_newline);

    // In POSIX mode newline is a blank only when the paragraph-mode hook says so, hence the two
    // calls with the hook changed between them.
    posix_mode = 1;
    prepare_run_time_classes();
    EXPECT_EQ(char_class_table['\n'], CC_OTHER);
    rs_in_paragraph_mode = [] { return true; };
    prepare_run_time_classes();
    EXPECT_EQ(char_class_table['\n'], CC_BLANK);
}

TEST(CoreCell, CompileTimeClassesCoverEveryByte) {
    EXPECT_EQ(char_class_table[0], CC_EOF);
    for (unsigned char c : {'\t', '\v', '\f', '\r', ' '})
        EXPECT_EQ(char_class_table[c], CC_BLANK);
    EXPECT_EQ(char_class_table['\n'], CC_NEWLINE);
    const char *punctuation = ";{}?:|&+-*/%^()[]\"\\#=!<>,.~$";
    // Each entry is the class of the character at the same index in punctuation, so the two lists
    // must be changed together; both have 28 entries.
    const CharClass classes[] = {
        CC_SEMICOLON, CC_LBRACE,   CC_RBRACE,   CC_QUESTION, CC_COLON,     CC_BAR,   CC_AMPERSAND,
        CC_PLUS,      CC_MINUS,    CC_STAR,     CC_SLASH,    CC_PERCENT,   CC_CARET, CC_LPAREN,
        CC_RPAREN,    CC_LBRACKET, CC_RBRACKET, CC_DQUOTE,   CC_BACKSLASH, CC_HASH,  CC_EQUAL,
        CC_BANG,      CC_LESS,     CC_GREATER,  CC_COMMA,    CC_DOT,       CC_TILDE, CC_DOLLAR};
    for (std::size_t i = 0; punctuation[i]; ++i)
        EXPECT_EQ(char_class_table[static_cast<unsigned char>(punctuation[i])], classes[i])
            << punctuation[i];
    EXPECT_EQ(char_class_table['_'], CC_LETTER);
    EXPECT_EQ(char_class_table['Q'], CC_LETTER);
    EXPECT_EQ(char_class_table['z'], CC_LETTER);
    EXPECT_EQ(char_class_table['0'], CC_DIGIT);
    EXPECT_EQ(char_class_table['9'], CC_DIGIT);
    // Counting over the whole table catches a byte that was given a class by mistake and that no
    // check above names. The expected sum is 158.
    int other = 0;
    for (int c = 0; c < 256; ++c)
        other += char_class_table[c] == CC_OTHER;
    // 0x01-0x08, 0x0e-0x1f, ' @ ` 0x7f and 0x80-0xff
    EXPECT_EQ(other, 8 + 18 + 3 + 1 + 128);
    // The loop variable is unsigned because plain char may be signed, and '\xff' would then index
    // the table at -1.
    for (unsigned char c : {'\'', '@', '`', '\x7f', '\x80', '\xff', '\x01'})
        EXPECT_EQ(char_class_table[c], CC_OTHER);
}

TEST(CoreCell, ToNumberConvertsAndReleases) {
    Cell s = string_cell("  3.5xyz");
    // The extra reference keeps the string alive past to_number, so that its count can be seen to
    // fall from 2 to 1.
    SharedString *held = string_ref(cell_string(&s));
    to_number(&s);
    EXPECT_EQ(s.type, C_DOUBLE);
    EXPECT_EQ(s.dval, 3.5);
    EXPECT_EQ(held->ref_count, 1u); // the cell's reference was dropped
    string_release(held);

    // The value overflows to infinity and is kept, whereas classify_numeric_string refuses the
    // same text.
    Cell huge = string_cell("1e999");
    to_number(&huge); // a range error is not consulted
    EXPECT_EQ(huge.dval, HUGE_VAL);

    Cell none{};
    to_number(&none);
    EXPECT_EQ(none.type, C_DOUBLE);
    EXPECT_EQ(none.dval, 0);

    Cell sn = string_cell(" 12 ", C_MBSTRN);
    classify_numeric_string(&sn);
    // A plain struct copy adds no reference: pair[0] takes over the string of sn, which must not
    // be released again.
    Cell pair[2] = {sn, string_cell("abc", C_MBSTRN)};
    to_number_pair(pair);
    EXPECT_EQ(pair[0].type, C_DOUBLE);
    EXPECT_EQ(pair[0].dval, 12);
    EXPECT_EQ(pair[1].type, C_DOUBLE);
    EXPECT_EQ(pair[1].dval, 0);
}

TEST(CoreCell, ToTextKeepsOrMakesStrings) {
    // The empty string is shared by the whole process, so its count is compared with an earlier
    // reading and not with a fixed number.
    std::uint32_t before = empty_string->ref_count;
    Cell none{};
    to_text(&none);
    EXPECT_EQ(none.type, C_STRING);
    EXPECT_EQ(none.ptr, empty_string);
    EXPECT_EQ(empty_string->ref_count, before + 1);
    cell_release(&none);
    EXPECT_EQ(empty_string->ref_count, before);

    Cell sn = string_cell("42", C_STRNUM);
    // Remembered to show that a C_STRNUM cell turns into C_STRING by its type alone, keeping the
    // same string block.
    void *same = sn.ptr;
    Cell pair[2] = {sn, number_cell(2.5)};
    to_text_pair(pair);
    EXPECT_EQ(pair[0].type, C_STRING);
    EXPECT_EQ(pair[0].ptr, same);
    EXPECT_EQ(text_of(pair[1]), "2.5");
    cell_release(&pair[0]);
    cell_release(&pair[1]);
}

// Goes by the length, so it also works for views, whose bytes need not be followed by a NUL.
std::string bytes_of(const SharedString *s) {
    return {s->str(), s->len};
}

TEST(CoreCell, NewStringsTakeTheWholeGranuleAsCapacity) {
    // (16 + len + 1) rounded up to 8, less header and NUL.
    struct Row {
        std::size_t length, capacity;
    } rows[] = {{1, 7}, {7, 7}, {8, 15}, {15, 15}, {16, 23}, {200, 207}};
    // For length 8 the sum is 25, rounded up to 32, and 32 less 17 leaves 15. Length 7 gives
    // exactly 24, so its capacity equals its length.
    for (const Row &row : rows) {
        EXPECT_EQ(string_capacity_for(row.length), row.capacity) << row.length;
        std::string text(row.length, 'x');
        SharedString *s = string_from_bytes(text.data(), text.size());
        EXPECT_EQ(s->capacity, row.capacity);
        EXPECT_FALSE(s->is_view());
        EXPECT_EQ(s->str()[row.length], 0);
        string_release(s);
    }
    // The length and the room are set apart: 2 bytes in use, with the capacity a string of 100
    // would get, 120 - 17 = 103.
    SharedString *roomy = string_new_with_capacity(2, 100);
    EXPECT_EQ(roomy->len, 2u);
    EXPECT_EQ(roomy->capacity, string_capacity_for(100));
    string_release(roomy);
}

TEST(CoreCell, AppendIsInPlaceWhenUnsharedAndCopiesWhenShared) {
    SharedString *s = string_from_text("ab");
    // string_append uses up the caller's reference and returns the one to go on with. "ab" has a
    // capacity of 7, so five bytes fit where they are.
    SharedString *same = string_append(s, "cde", 3, 0);
    EXPECT_EQ(same, s); // room in the granule: no new block
    EXPECT_EQ(bytes_of(same), "abcde");
    EXPECT_EQ(same->str()[5], 0);

    // Growth at least doubles the capacity and keeps the bytes.
    std::uint32_t capacity = same->capacity;
    // A tail as long as the capacity cannot fit behind the five bytes already there, so this
    // append has to grow the string.
    std::string tail(capacity, 'y');
    s = string_append(same, tail.data(), tail.size(), 0);
    EXPECT_GE(s->capacity, 2 * capacity);
    EXPECT_EQ(bytes_of(s), "abcde" + tail);

    // Shared: the other holder keeps the old value.
    SharedString *other = string_ref(s);
    // Of the two references the append gives up one, so the old string is left with other alone
    // and the new one starts with a count of 1.
    SharedString *appended = string_append(s, "!", 1, 0);
    EXPECT_NE(appended, other);
    EXPECT_EQ(bytes_of(other), "abcde" + tail);
    EXPECT_EQ(bytes_of(appended), "abcde" + tail + "!");
    EXPECT_EQ(other->ref_count, 1u);
    EXPECT_EQ(appended->ref_count, 1u);
    EXPECT_GT(appended->capacity, appended->len); // room for the appends to come

    // Appending a string to itself through a second reference.
    SharedString *twice = string_append(string_ref(other), other->str(), other->len, 0);
    EXPECT_EQ(bytes_of(twice), bytes_of(other) + bytes_of(other));
    string_release(twice);
    string_release(other);
    string_release(appended);

    // The empty string is never written: a fresh block is made.
    SharedString *fresh = string_append(string_ref(empty_string), "z", 1, 0);
    EXPECT_NE(fresh, empty_string);
    EXPECT_EQ(bytes_of(fresh), "z");
    EXPECT_EQ(empty_string->str()[0], 0);
    string_release(fresh);
    // Appending nothing returns the empty string itself, still with the reference taken here,
    // which the next line gives back.
    EXPECT_EQ(string_append(string_ref(empty_string), "", 0, 0), empty_string);
    string_release(empty_string);
}

TEST(CoreCell, ManyAppendsGrowGeometrically) {
    SharedString *s = string_ref(empty_string);
    int moves = 0;
    for (int i = 0; i < 100000; ++i) {
        SharedString *before = s;
        std::uint32_t capacity = s->capacity;
        s = string_append(s, "x", 1, STR_ASCII_KNOWN | STR_ASCII);
        // A block may grow without moving, so a changed capacity counts as well as a changed
        // address. Doubling from 7 passes 100000 after 14 steps, which leaves some slack under 20.
        moves += s != before || s->capacity != capacity;
    }
    EXPECT_EQ(s->len, 100000u);
    EXPECT_EQ(std::string(s->str(), s->len), std::string(100000, 'x'));
    EXPECT_LE(moves, 20); // log2(100000) blocks, not one per append
    string_release(s);
}

TEST(CoreCell, ViewsShowTheirBaseAndKeepItAlive) {
    SharedString *record = string_from_text("alpha beta gamma");
    SharedString *beta = string_view(record, 6, 4);
    EXPECT_TRUE(beta->is_view());
    EXPECT_EQ(bytes_of(beta), "beta");
    EXPECT_EQ(record->ref_count, 2u); // the view holds its base

    // A view of a view refers to the first base; the whole string is the base.
    SharedString *eta = string_view(beta, 1, 3);
    EXPECT_EQ(bytes_of(eta), "eta");
    EXPECT_EQ(record->ref_count, 3u);
    // Asking for the full range adds a reference to the record and makes no view, so it needs its
    // own release.
    SharedString *whole = string_view(record, 0, record->len);
    EXPECT_EQ(whole, record);
    string_release(whole);
    EXPECT_EQ(string_view(record, 3, 0), empty_string);
    string_release(empty_string);

    // The base is shared while views exist, so an append copies it.
    SharedString *held = string_ref(record);
    SharedString *longer = string_append(record, "!", 1, 0);
    EXPECT_NE(longer, held);
    EXPECT_EQ(bytes_of(beta), "beta");
    string_release(longer);
    record = held;

    // Appending to a view makes an owned string of its own.
    SharedString *betas = string_append(string_ref(beta), "s", 1, 0);
    EXPECT_FALSE(betas->is_view());
    EXPECT_EQ(bytes_of(betas), "betas");
    EXPECT_EQ(betas->str()[5], 0);
    string_release(betas);

    // string_owned copies a view (with a NUL) and leaves an owned string as it is.
    SharedString *owned = string_owned(eta);
    EXPECT_FALSE(owned->is_view());
    EXPECT_EQ(bytes_of(owned), "eta");
    EXPECT_EQ(owned->str()[3], 0);
    EXPECT_EQ(string_owned(owned), owned);
    string_release(owned);

    // The cell takes over beta. cell_own_string swaps it for an owned copy and drops the view,
    // which brings the record's count down to 1.
    Cell c{};
    c.type = C_MBSTRN;
    c.ptr = beta;
    cell_own_string(&c);
    EXPECT_FALSE(cell_string(&c)->is_view());
    EXPECT_EQ(text_of(c), "beta");
    EXPECT_EQ(record->ref_count, 1u); // every view released
    cell_release(&c);
    string_release(record);
}

TEST(CoreCell, TheAsciiFlagIsComputedOnceAndCarriedThroughAppends) {
    SharedString *plain = string_from_text("plain text");
    SharedString *accented = string_from_text("caf\xc3\xa9 au lait, longer than a word");
    EXPECT_FALSE(plain->flags & STR_ASCII_KNOWN); // unknown until needed
    EXPECT_TRUE(string_is_ascii(plain));
    // Two bits give three states: STR_ASCII_KNOWN says the bytes were examined and STR_ASCII holds
    // the answer. Known without ASCII, as for the accented text, means there is a high byte.
    EXPECT_EQ(plain->flags & (STR_ASCII_KNOWN | STR_ASCII), STR_ASCII_KNOWN | STR_ASCII);
    EXPECT_FALSE(string_is_ascii(accented));
    EXPECT_EQ(accented->flags & (STR_ASCII_KNOWN | STR_ASCII), STR_ASCII_KNOWN);
    EXPECT_TRUE(string_is_ascii(empty_string));
    // A high byte only in the tail after the last whole word.
    SharedString *tail_high = string_from_text("12345678\x80");
    EXPECT_FALSE(string_is_ascii(tail_high));
    string_release(tail_high);
    // Every length around the block sizes of the scan, with one high byte at
    // each position in turn, and none.
    for (std::size_t n = 1; n <= 40; ++n) {
        std::string text(n, 'a');
        SharedString *low = string_from_bytes(text.data(), n);
        EXPECT_TRUE(string_is_ascii(low)) << n;
        string_release(low);
        for (std::size_t k = 0; k < n; ++k) {
            std::string high = text;
            high[k] = '\xc3';
            SharedString *h = string_from_bytes(high.data(), n);
            EXPECT_FALSE(string_is_ascii(h)) << n << " " << k;
            string_release(h);
        }
    }

    // The result is ASCII only when both parts are, and a part with unknown flags leaves it
    // unknown.
    EXPECT_EQ(string_concat_flags(plain, plain), STR_ASCII_KNOWN | STR_ASCII);
    EXPECT_EQ(string_concat_flags(plain, accented), STR_ASCII_KNOWN);
    SharedString *unknown = string_from_text("?");
    EXPECT_EQ(string_concat_flags(plain, unknown), 0);

    // The append takes over plain, which is why plain is not released at the end.
    SharedString *s = string_append(plain, "!", 1, STR_ASCII_KNOWN | STR_ASCII);
    EXPECT_EQ(s->flags & (STR_ASCII_KNOWN | STR_ASCII), STR_ASCII_KNOWN | STR_ASCII);
    s = string_append(s, accented->str(), accented->len, accented->flags);
    EXPECT_EQ(s->flags & (STR_ASCII_KNOWN | STR_ASCII), STR_ASCII_KNOWN);
    // Flags of 0 mean the tail was not examined, so even a string known to have a high byte goes
    // back to unknown.
    s = string_append(s, "x", 1, 0); // unknown tail: unknown result
    EXPECT_FALSE(s->flags & STR_ASCII_KNOWN);
    EXPECT_FALSE(string_is_ascii(s));
    // Both bits are dropped, since after a write in place the old answer may no longer hold.
    string_bytes_changed(s);
    EXPECT_FALSE(s->flags & (STR_ASCII_KNOWN | STR_ASCII));

    // A view has its own flag.
    SharedString *view = string_view(s, 0, 5);
    EXPECT_TRUE(string_is_ascii(view));
    EXPECT_FALSE(string_is_ascii(s));
    string_release(view);
    string_release(s);
    string_release(accented);
    string_release(unknown);
}

TEST(CoreCell, StringsAreSharedAndTheEmptyStringIsNeverFreed) {
    EXPECT_EQ(string_new(0), empty_string);
    EXPECT_EQ(string_from_text(""), empty_string);
    EXPECT_EQ(string_from_bytes("abc", 0), empty_string);
    // These three releases pay back the references returned by the three calls above, keeping the
    // shared count balanced.
    string_release(empty_string);
    string_release(empty_string);
    string_release(empty_string);

    SharedString *s = string_from_bytes("a\0b", 3);
    EXPECT_EQ(s->len, 3u);
    EXPECT_EQ(s->ref_count, 1u);
    // Compares four bytes: the literal's own closing NUL is the fourth.
    EXPECT_EQ(std::memcmp(s->str(), "a\0b", 4), 0); // NUL after the bytes too

    Cell a{};
    a.type = C_STRNUM;
    a.ptr = s;
    a.dval = 7;
    Cell b{};
    // Copying adds a reference, so each cell is released on its own and the string goes with the
    // second release.
    cellcpy(&b, &a);
    EXPECT_EQ(b.type, C_STRNUM);
    EXPECT_EQ(b.ptr, s);
    EXPECT_EQ(b.dval, 7);
    EXPECT_EQ(s->ref_count, 2u);
    cell_release(&a);
    EXPECT_EQ(s->ref_count, 1u);
    cell_release(&b);

    // Dropping the last reference to empty_string leaves it usable.
    std::uint32_t count = empty_string->ref_count;
    for (std::uint32_t i = 0; i < count; ++i)
        string_release(empty_string);
    EXPECT_EQ(empty_string->ref_count, 0u);
    EXPECT_EQ(empty_string->str()[0], 0);
    for (std::uint32_t i = 0; i < count; ++i)
        string_ref(empty_string);
}

TEST(CoreCell, CellcpyCopiesByType) {
    // Any address will do as the pointer of a C_RE cell, since cellcpy copies it without looking
    // behind it.
    int machine = 0;
    Cell re{};
    re.type = C_RE;
    re.ptr = &machine;
    Cell copy{};
    cellcpy(&copy, &re);
    EXPECT_EQ(copy.type, C_RE);
    EXPECT_EQ(copy.ptr, &machine);

    for (std::int16_t type : {C_NOINIT, C_SPACE, C_SNULL}) {
        Cell c{};
        c.type = type;
        copy.ptr = &machine;
        cellcpy(&copy, &c);
        EXPECT_EQ(copy.type, type);
    }
    // A C_REPL cell holds a string too, so its copy shares it and raises the count to 2.
    Cell repl = string_cell("&x", C_REPL);
    cellcpy(&copy, &repl);
    EXPECT_EQ(cell_string(&repl)->ref_count, 2u);
    string_release(cell_string(&copy)); // cell_release leaves non-string kinds alone
    string_release(cell_string(&repl));
}

TEST(CoreCellDeathTest, BadTypesAreInternalErrors) {
    Cell bad{};
    // 42 is no type code. EXPECT_EXIT runs each statement in a child process, so the exit leaves
    // this process and the cell intact for the next check.
    bad.type = 42;
    Cell dest{};
    EXPECT_EXIT(cellcpy(&dest, &bad), ::testing::ExitedWithCode(3),
                "^kesh: bozo: bad cell passed to cellcpy\\(\\)\n$");
    EXPECT_EXIT(to_number(&bad), ::testing::ExitedWithCode(3), "^kesh: bozo: cast on bad type\n$");
    // C_RE is a valid type that cellcpy accepts, but it has no text form, so to_text ends with its
    // own message.
    bad.type = C_RE;
    EXPECT_EXIT(to_text(&bad), ::testing::ExitedWithCode(3), "^kesh: bozo: bad type on cast\n$");
}

TEST(CoreCell, TypeNamesFollowTheCodes) {
    // The names are indexed by type code, so a code that is added or moved needs the same change
    // in the table.
    EXPECT_STREQ(cell_type_names[C_NOINIT], "noinit");
    EXPECT_STREQ(cell_type_names[C_MBSTRN], "mbstrn");
    EXPECT_STREQ(cell_type_names[C_REPLV], "replv");
    // With 64-bit pointers this is 8 bytes for the type and small fields, 8 for the pointer and 8
    // for the double.
    EXPECT_EQ(sizeof(Cell), 24u);
}

TEST(CoreCellDeathTest, AStringBeyondItsLengthFieldIsOutOfMemory) {
    // The length is 32 bits: a longer string is refused, not truncated.
    EXPECT_EXIT(string_new(std::size_t{1} << 32), ::testing::ExitedWithCode(2), "out of memory\n$");
}

namespace {

// The conversions as the C library alone makes them, to compare against;
// numbers are decimal only, so the text is cut at any hexadecimal "x".
std::string decimal_part(const std::string &text) {
    // "0x1A" becomes "0", where strtod alone would read 26. With no x, find_first_of returns npos
    // and the whole text is kept.
    return text.substr(0, text.find_first_of("xX"));
}

double strtod_value(const std::string &text) {
    return std::strtod(decimal_part(text).c_str(), nullptr);
}

// Restates the numeric rule on top of strtod: trim the blanks of the current class table, check
// the outer characters, then require the conversion to use everything between. The value means
// something only when the result is true.
bool strtod_numeric(const std::string &text, double *value) {
    std::size_t first = 0, end = text.size();
    while (first < end && is_blank_byte(static_cast<unsigned char>(text[first])))
        ++first;
    if (first == end)
        return false;
    // Needs no lower bound, because the byte at first is known not to be a blank.
    while (is_blank_byte(static_cast<unsigned char>(text[end - 1])))
        --end;
    // Checking both outer characters refuses "inf" and "nan", which strtod would accept, and texts
    // such as "1-".
    unsigned char last = static_cast<unsigned char>(text[end - 1]);
    unsigned char lead = static_cast<unsigned char>(text[first]);
    if ((char_class_table[last] != CC_DIGIT && last != '.') ||
        (char_class_table[lead] != CC_DIGIT && lead != '.' && lead != '+' && lead != '-'))
        return false;
    std::string decimal = decimal_part(text);
    char *stop;
    // strtod sets errno on a range error but never clears it, so an older ERANGE would spoil the
    // test below.
    errno = 0;
    *value = std::strtod(decimal.c_str() + first, &stop);
    // The sizes differ when an x was cut off, so hexadecimal is refused. The stop position catches
    // "1.2.3", where the conversion ends before the second point.
    return errno != ERANGE && decimal.size() == text.size() && stop == decimal.c_str() + end;
}

void expect_same_as_strtod(const std::string &text) {
    Cell n = bytes_cell(text.data(), text.size());
    to_number(&n);
    double expected = strtod_value(text);
    // Comparing the bytes tells -0 from 0, which == would treat as equal.
    EXPECT_EQ(std::memcmp(&n.dval, &expected, sizeof expected), 0)
        << '"' << text << "\" gave " << n.dval << ", strtod " << expected;

    // A new cell is needed, because to_number has released the string of the first.
    Cell m = bytes_cell(text.data(), text.size(), C_MBSTRN);
    classify_numeric_string(&m);
    double value = 0;
    bool numeric = strtod_numeric(text, &value);
    EXPECT_EQ(m.type, numeric ? C_STRNUM : C_STRING) << '"' << text << '"';
    if (numeric) {
        EXPECT_EQ(std::memcmp(&m.dval, &value, sizeof value), 0) << '"' << text << '"';
    }
    cell_release(&m);
}

} // namespace

TEST(CoreCell, NumberReadingAgreesWithTheCLibrary) {
    // The digit strings lie on both sides of 15 digits. 9007199254740993 is 2^53 + 1, which no
    // double holds, so it also checks the rounding.
    const char *cases[] = {
        "0", "-0", "+5", "  7", "\t-8", "\n9", "0x1A", "00x1", "12e3", "12.", "12.5", "+", "-",
        "--1", "1-", "123456789012345", "1234567890123456", "999999999999999", "9007199254740993",
        "12abc", "1 2", " 42 ", "4711\t", "1E2", "0X10", ".5", "-.5e1",
        // decimals read without strtod up to 15 digits in all
        "0.1", "-0.0", "123.456", "0.000000000000001", "99999999999999.9", "999999999999999.9",
        "0.3000000000000004", "3.14159265358979", "1.2.3", "7.e3", "+.25", "00000000000000.5"};
    for (const char *text : cases)
        expect_same_as_strtod(text);
}

TEST(CoreCell, NumberReadingAgreesWithTheCLibraryOnRandomTexts) {
    const char alphabet[] = "0123456789+-.eExX \t";
    // The fixed seed gives the same texts on every run, so a failure can be repeated.
    unsigned state = 12345;
    for (int i = 0; i < 20000; ++i) {
        std::string text;
        // Takes the upper 16 bits, since the low bits of such a generator repeat quickly. Lengths
        // run from 0 to 19, so empty texts are tried too.
        int length = static_cast<int>((state = state * 1103515245u + 12345u) >> 16) % 20;
        for (int k = 0; k < length; ++k) {
            state = state * 1103515245u + 12345u;
            // The - 1 leaves out the alphabet's closing NUL.
            text += alphabet[(state >> 16) % (sizeof alphabet - 1)];
        }
        expect_same_as_strtod(text);
        // Stops at the first text that fails, so that one fault does not print thousands of
        // messages.
        if (HasFailure())
            break;
    }
}
