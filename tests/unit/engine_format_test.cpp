// The format engines of printf and sprintf, print_cell's number rules, and
// the interpreter's truth test and comparison by type pair.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/cell.h"
#include "engine/execute.h"
#include "io/print.h"
#include "records/field.h"
#include "startup/options.h"

namespace {

using namespace std::string_literals;

Cell number(double d) {
    Cell c{};
    c.type = C_DOUBLE;
    c.dval = d;
    return c;
}

// Only C_STRNUM gets its dval here, because that type means the text is already known to be
// numeric. C_MBSTRN is left for the tested code to classify. Building from data and size keeps
// embedded NULs. The cell owns its string until cell_release or compare gives it up.
Cell text(const std::string &s, std::int16_t type = C_STRING) {
    Cell c{};
    c.type = type;
    c.ptr = string_from_bytes(s.data(), s.size());
    if (type == C_STRNUM)
        c.dval = std::strtod(s.c_str(), nullptr);
    return c;
}

// A zeroed cell acts as a value never assigned: it prints as nothing, tests false, and compares
// equal to both 0 and "".
Cell noinit() {
    return Cell{};
}

// Goes by len, since the result may contain NUL bytes.
std::string bytes_of(const SharedString *s) {
    return std::string(s->str(), s->len);
}

class EngineFormat : public ::testing::Test {
  protected:
    void SetUp() override {
        if (fbankv == nullptr)
            field_init();
    }

    // sprintf(format, args...) as the buffer engine builds it.
    static std::string sprintf_of(const std::string &format, std::vector<Cell> args) {
        SharedString *f = string_from_bytes(format.data(), format.size());
        SharedString *r = format_to_buffer(f, static_cast<int>(args.size()), args.data());
        // Copied out before the release below drops the string.
        std::string out = bytes_of(r);
        string_release(r);
        string_release(f);
        // The vector holds plain copies of the cells that share their string pointers. The helper
        // releases them, so a caller must pass cells it will not use again.
        for (Cell &c : args)
            cell_release(&c);
        return out;
    }

    // printf(format, args...) as the stream engine writes it.
    static std::string printf_of(const std::string &format, std::vector<Cell> args) {
        char *data = nullptr;
        std::size_t size = 0;
        FILE *stream = open_memstream(&data, &size);
        SharedString *f = string_from_bytes(format.data(), format.size());
        format_to_stream(stream, f, static_cast<int>(args.size()), args.data());
        // Closing the stream brings data and size up to date; they must not be read before this.
        // The buffer then belongs to the caller and is freed below.
        std::fclose(stream);
        std::string out(data, size);
        std::free(data);
        string_release(f);
        for (Cell &c : args)
            cell_release(&c);
        return out;
    }

    // Takes over the cell's string and releases it after printing.
    static std::string printed(Cell c) {
        char *data = nullptr;
        std::size_t size = 0;
        FILE *stream = open_memstream(&data, &size);
        print_cell(&c, stream);
        std::fclose(stream);
        std::string out(data, size);
        std::free(data);
        cell_release(&c);
        return out;
    }
};

// args is a function rather than a vector because each helper releases the cells it is given;
// calling it once per engine yields a fresh set. format and expected are std::string so that cases
// can hold NUL bytes.
struct FormatCase {
    std::string format;
    std::vector<Cell> (*args)();
    std::string expected;
};

TEST_F(EngineFormat, ConversionsInBothEngines) {
    // The first cases use 2^63, one more than the largest signed 64-bit integer. %d and %lld print
    // it exactly, while %i stops at 9223372036854775807.
    const FormatCase cases[] = {
        {"%d", [] { return std::vector<Cell>{number(std::ldexp(1, 63))}; }, "9223372036854775808"},
        {"%lld", [] { return std::vector<Cell>{number(std::ldexp(1, 63))}; },
         "9223372036854775808"},
        {"%i", [] { return std::vector<Cell>{number(std::ldexp(1, 63))}; }, "9223372036854775807"},
        {"%d", [] { return std::vector<Cell>{number(-1)}; }, "-1"},
        // Beyond the 64-bit range %d and %i give the exact digits, flags applied.
        {"%d|%i|%24d|%-22i|%+d|%024d|%.22d|%*d|%hd",
         [] {
             // Ten arguments serve nine conversions, because %*d takes two. The digits of 2^64
             // fill 20 places, so %24d adds four spaces, %024d puts three zeros after the minus
             // sign, and %.22d adds two zeros. The star width of -22 means left adjustment in 22
             // places, hence two trailing spaces.
             double big = std::ldexp(1, 64);
             return std::vector<Cell>{number(big), number(-1e19), number(big), number(-big),
                                      number(big), number(-big),  number(big), number(-22),
                                      number(big), number(big)};
         },
         "18446744073709551616|-10000000000000000000|    18446744073709551616|"
         "-18446744073709551616 |+18446744073709551616|-00018446744073709551616|"
         "0018446744073709551616|18446744073709551616  |65535"},
        {"%d", [] { return std::vector<Cell>{number(-3.9)}; }, "-3"},
        {"%5d|%-5d|%05d",
         [] {
             return std::vector<Cell>{number(42), number(42), number(42)};
         },
         "   42|42   |00042"},
        {"%x %X %o %u",
         [] {
             return std::vector<Cell>{number(255), number(255), number(8), number(7)};
         },
         "ff FF 10 7"},
        {"%x", [] { return std::vector<Cell>{number(-1)}; }, "ffffffffffffffff"},
        {"%u", [] { return std::vector<Cell>{number(-1)}; }, "18446744073709551615"},
        {"%o", [] { return std::vector<Cell>{number(-8)}; }, "1777777777777777777770"},
        {"%#x %+d % d",
         [] {
             return std::vector<Cell>{number(255), number(5), number(5)};
         },
         "0xff +5  5"},
        {"%hhd %hd %hx",
         [] {
             // The length modifiers cut the value down: 255 as a signed char is -1, and 65537 is
             // 65536 + 1, so its low 16 bits are 1.
             return std::vector<Cell>{number(255), number(65537), number(65537)};
         },
         "-1 1 1"},
        {"%*d|%-*d|",
         [] {
             // A negative star width turns into the minus flag, so -4 pads 7 on the right to four
             // places. In the second conversion the flag is already there and 3 is the plain
             // width.
             return std::vector<Cell>{number(-4), number(7), number(3), number(1)};
         },
         "7   |1  |"},
        {"%.*f",
         [] {
             return std::vector<Cell>{number(2), number(3.14159)};
         },
         "3.14"},
        {"%5.1f|%e|%G",
         [] {
             return std::vector<Cell>{number(3.14159), number(1234.5), number(1e-10)};
         },
         "  3.1|1.234500e+03|1E-10"},
        {"%5.2s|", [] { return std::vector<Cell>{text("abc")}; }, "   ab|"},
        {"%-4c|", [] { return std::vector<Cell>{text("xyz")}; }, "x   |"},
        {"% s|", [] { return std::vector<Cell>{text("")}; }, " |"},
        {"% 3s|", [] { return std::vector<Cell>{text("")}; }, "    |"},
        {"%.*s",
         [] {
             // A negative star precision counts as none given, so the string is not cut.
             return std::vector<Cell>{number(-1), text("abc")};
         },
         "abc"},
        {"%*s|",
         [] {
             return std::vector<Cell>{number(-3), text("a")};
         },
         "a  |"},
        {"%'5s|", [] { return std::vector<Cell>{text("a")}; }, "a|"},
        {"%%%d", [] { return std::vector<Cell>{number(5)}; }, "%5"},
        {"%s|%s|%s",
         [] {
             // Numbers under %s become text first: 1e6 is written as an integer, not in exponent
             // form, and the unassigned cell gives an empty string.
             return std::vector<Cell>{number(0.1), number(1e6), noinit()};
         },
         "0.1|1000000|"},
        {"%d", [] { return std::vector<Cell>{text("3x")}; }, "3"},
        {"%c%c",
         [] {
             // Only the low byte of a number counts, so 321 gives character 65, "A". The C_MBSTRN
             // text "66" looks numeric and is therefore taken as character code 66, "B", unlike
             // "x9" below, which gives its first character.
             return std::vector<Cell>{number(256 + 65), text("66", C_MBSTRN)};
         },
         "AB"},
        {"%c", [] { return std::vector<Cell>{text("x9", C_MBSTRN)}; }, "x"},
        {"[%c]", [] { return std::vector<Cell>{noinit()}; }, "[\0]"s},
        {"[%c]", [] { return std::vector<Cell>{text("")}; }, "[\0]"s},
        {"%s|", [] { return std::vector<Cell>{text("a\0b"s)}; }, "a\0b|"s},
        {"left over %d",
         [] {
             // Surplus arguments are ignored. In the next case the format ends at its NUL, so the
             // %d behind it is never reached.
             return std::vector<Cell>{number(1), number(2)};
         },
         "left over 1"},
        {"cut\0%d"s, [] { return std::vector<Cell>{number(1)}; }, "cut"},
    };
    for (const FormatCase &c : cases) {
        EXPECT_EQ(sprintf_of(c.format, c.args()), c.expected) << "sprintf " << c.format;
        EXPECT_EQ(printf_of(c.format, c.args()), c.expected) << "printf " << c.format;
    }
}

TEST_F(EngineFormat, PercentCOfANumericStringDiffersBetweenPrintfAndSprintf) {
    // For a plain C_STRING of digits, sprintf takes 65 as a character code while printf writes the
    // first character. This is why the shared table has no such case.
    EXPECT_EQ(sprintf_of("%c", {text("65")}), "A");
    EXPECT_EQ(printf_of("%c", {text("65")}), "6");
    EXPECT_EQ(sprintf_of("%c", {text("65", C_STRNUM)}), "A");
}

TEST_F(EngineFormat, ErrorsNameTheConversionAndTheFormat) {
    EXPECT_EXIT(sprintf_of("%d %d", {number(1)}), ::testing::ExitedWithCode(2),
                "run time error: not enough arguments passed to sprintf\\(\"%d %d\"\\)");
    // The star uses up the only argument as the width, leaving none for the value.
    EXPECT_EXIT(printf_of("%*d", {number(1)}), ::testing::ExitedWithCode(2),
                "not enough arguments passed to printf\\(\"%\\*d\"\\)");
    EXPECT_EXIT(sprintf_of("%ls", {text("a")}), ::testing::ExitedWithCode(2),
                "improper conversion\\(number 1\\) in sprintf\\(\"%ls\"\\)");
    EXPECT_EXIT(printf_of("%F", {number(1)}), ::testing::ExitedWithCode(2),
                "improper conversion\\(number 1\\) in printf\\(\"%F\"\\)");
    // %% counts as conversion 1, so the unknown %q is reported as number 2.
    EXPECT_EXIT(sprintf_of("%%%q", {number(1)}), ::testing::ExitedWithCode(2),
                "improper conversion\\(number 2\\) in sprintf");
    EXPECT_EXIT(sprintf_of("ab%", {number(1)}), ::testing::ExitedWithCode(2),
                "improper conversion\\(number 1\\) in sprintf");
    // Built in steps: g++ 12 sees a false overlap in "%" + std::string(...).
    std::string long_spec(300, '0');
    // Builds a percent sign, 300 zeros and "5d". The syntax is that of a zero-padded %5d, but a
    // specification of this length is refused as improper.
    long_spec.insert(0, 1, '%');
    long_spec.append("5d");
    EXPECT_EXIT(sprintf_of(long_spec, {number(1)}), ::testing::ExitedWithCode(2),
                "improper conversion\\(number 1\\)");
}

TEST_F(EngineFormat, SprintfGrowsItsBufferAsTheResultNeeds) {
    // The distance between the two pointers is the current capacity. The last check of this test
    // compares against it, so the buffer must still have its default size here.
    std::size_t size = static_cast<std::size_t>(sprintf_buffer_end - sprintf_buffer);
    std::string fits(size - 1, 'x');
    EXPECT_EQ(sprintf_of("%s", {text(fits)}), fits);
    EXPECT_EQ(static_cast<std::size_t>(sprintf_buffer_end - sprintf_buffer), size);
    // Past the end by a string, by spaces and by a number that crosses it.
    EXPECT_EQ(sprintf_of("%s", {text(fits + "yz")}), fits + "yz");
    // Two characters too many must at least double the buffer, not grow it by just the shortage.
    EXPECT_GE(static_cast<std::size_t>(sprintf_buffer_end - sprintf_buffer), 2 * size);
    std::string spaced = sprintf_of("%20000s", {text("e")});
    EXPECT_EQ(spaced, std::string(19999, ' ') + "e");
    // pad + pad has 2 * size - 6 characters, and the six digits bring the result to exactly 2 *
    // size, the edge of a buffer that has doubled once.
    std::string pad(size - 3, '-');
    EXPECT_EQ(sprintf_of("%s%d", {text(pad + pad), number(123456)}), pad + pad + "123456");
    // A result above 1 MiB gives its buffer back; the default size returns.
    EXPECT_EQ(sprintf_of("%2000000d", {number(7)}).size(), 2000000u);
    EXPECT_EQ(static_cast<std::size_t>(sprintf_buffer_end - sprintf_buffer), size);
}

TEST_F(EngineFormat, PrintCellUsesIntegersWhereExactElseOfmt) {
    // A six-digit %g would turn this into 1e+06; an integral value in range skips that format.
    EXPECT_EQ(printed(number(1e6)), "1000000");
    EXPECT_EQ(printed(number(0.1)), "0.1");
    EXPECT_EQ(printed(number(1e19)), "10000000000000000000");
    EXPECT_EQ(printed(number(std::ldexp(1, 64))), "18446744073709551616");
    // Integral too, but beyond the range written as an integer, so the general number format
    // applies, whereas 2^64 above still gets all its digits.
    EXPECT_EQ(printed(number(1e30)), "1e+30");
    // Negative zero loses its sign on the integer path.
    EXPECT_EQ(printed(number(-0.0)), "0");
    EXPECT_EQ(printed(number(-std::ldexp(1, 63))), "-9223372036854775808");
    EXPECT_EQ(printed(number(123456789.5)), "1.23457e+08");
    EXPECT_EQ(printed(noinit()), "");
    EXPECT_EQ(printed(text("a\0b"s, C_MBSTRN)), "a\0b"s);
    Cell re{};
    // A regular expression has no printed form; reaching print_cell with one is an internal error,
    // exit code 3.
    re.type = C_RE;
    EXPECT_EXIT(printed(re), ::testing::ExitedWithCode(3), "bozo: bad cell passed to print_cell");
}

TEST_F(EngineFormat, TruthOfEveryType) {
    // NaN is true because it is not equal to zero. A plain string is true unless it is empty, so
    // "0" is true, while the same text as C_STRNUM goes by its value. C_MBSTRN is classified
    // first: " 0 " is the number 0 despite the blanks, but "0x" and "." are not numbers and count
    // as non-empty strings.
    struct {
        Cell cell;
        int expected;
    } cases[] = {
        {noinit(), 0},
        {number(0), 0},
        {number(-0.0), 0},
        {number(NAN), 1},
        {number(2), 1},
        {text(""), 0},
        {text("0"), 1},
        {text("0", C_STRNUM), 0},
        {text(" 0 ", C_MBSTRN), 0},
        {text("0x", C_MBSTRN), 1},
        {text(".", C_MBSTRN), 1},
    };
    for (auto &c : cases) {
        EXPECT_EQ(test(&c.cell), c.expected);
        // Unlike compare, test leaves the string with its caller.
        cell_release(&c.cell);
    }
}

TEST_F(EngineFormat, ComparisonByTypePair) {
    // expected is the exact result, so compare must return -1, 0 or 1 and not merely a value of
    // the right sign. NaN yields -1 on either side, which means swapping the operands does not
    // always flip the result.
    struct {
        Cell a, b;
        int expected;
    } cases[] = {
        {noinit(), noinit(), 0},
        {number(10), number(9), 1},
        {number(NAN), number(1), -1},
        {number(1), number(NAN), -1},
        {noinit(), number(0), 0},
        {number(10), text("9"), -1}, // as strings: "10" < "9"
        {noinit(), text(""), 0},
        {text("10", C_STRNUM), number(9), 1},  // as numbers
        {text("10", C_MBSTRN), number(9), 1},  // classified first: a number
        {text("10", C_STRNUM), text("9"), -1}, // strnum with string: strings
        {text(" 12 ", C_MBSTRN), text("12", C_MBSTRN), 0},
        {text("1e999", C_MBSTRN), text("2", C_MBSTRN), -1}, // a string: "1e999" < "2"
        {text("abc"), text("abd"), -1},
        {text("ab"), text("abc"), -1},
        {text("a\0c"s), text("a\0b"s), 1},
        {text("\xff"), text("a"), 1}, // bytes compare unsigned
    };
    for (auto &c : cases) {
        // compare gets one pointer and reads the right operand from the cell after it, so the two
        // must be adjacent.
        Cell pair[2] = {c.a, c.b};
        EXPECT_EQ(compare(pair), c.expected); // compare consumes both strings
    }
}

} // namespace

// The conversions the engines write without the C library (integers with flags and a
// width, e f g E G of finite numbers) give snprintf's text on a large table of flags,
// widths, precisions and values; the others still go to the C library.
TEST_F(EngineFormat, NumberConversionsMatchTheCLibraryOnATable) {
    // Chosen for hard rounding. 0.5, 1.5, 2.5, 0.125 and 0.375 are exact in binary and give true
    // ties: %.0f makes 2 of both 1.5 and 2.5. 999999.5 under %g carries into a seventh digit and
    // becomes 1e+06. 5e-324 is the smallest positive double.
    std::vector<double> values = {0.0,         -0.0,        0.5,           -0.5,   1.5,
                                  2.5,         0.125,       0.375,         1e15,   1e16,
                                  1e-300,      5e-324,      1e300,         -1e300, 999999.5,
                                  9.9999995e5, 0.000123456, 123456789.123, 1e21,   1e22};
    // A fixed seed repeats the same values on each run with the same C library, so a failure can
    // be reproduced.
    std::srand(14);
    for (int i = 0; i < 150; ++i) {
        double mantissa = static_cast<double>(std::rand()) / RAND_MAX * 20 - 10;
        // Spreads values from -10 to 10 over powers of two from -70 to 69. The next line adds
        // values between -1000 and 1000 with three decimals, which makes 320 values with the fixed
        // ones.
        values.push_back(std::ldexp(mantissa, std::rand() % 140 - 70));
        values.push_back(static_cast<double>(std::rand() % 2000001 - 1000000) / 1000);
    }
    int failures = 0;
    // The floating-point part alone makes 2000 specifications times 320 values, or 640000
    // comparisons. Each mismatch is counted but only the first ten are reported, and the final
    // check on failures covers the rest.
    auto check = [&](const std::string &spec, const std::string &want, double d) {
        std::string got = sprintf_of(spec, {number(d)});
        if (got != want && ++failures <= 10)
            ADD_FAILURE() << spec << " of " << d << ": \"" << got << "\", C library \"" << want
                          << '"';
    };
    const char *flags[] = {"", "-", "+", " ", "0", "-0", "+0", " 0", "+-", "#"};
    const char *widths[] = {"", "1", "8", "25"};
    const char *precisions[] = {"", ".", ".0", ".1", ".2", ".6", ".12", ".17", ".30", ".45"};
    // The longest text is %.45f of -1e300: a sign, 301 digits, the point and 45 decimals, 348
    // characters in all.
    char want[512];
    for (const char *flag : flags)
        for (const char *width : widths) {
            for (const char *precision : precisions)
                for (char letter : {'f', 'e', 'g', 'E', 'G'}) {
                    std::string spec = "%"s + flag + width + precision + letter;
                    for (double d : values) {
                        std::snprintf(want, sizeof want, spec.c_str(), d);
                        check(spec, want, d);
                    }
                }
            for (char letter : {'d', 'i', 'u'}) {
                std::string spec = "%"s + flag + width + letter;
                // The C library needs ll to read a long long, whereas the engine takes a double
                // cell and is given the bare letter.
                std::string c_spec = "%"s + flag + width + "ll" + letter;
                for (double d : values) {
                    // Casting a double outside the long long range, such as 1e300, is undefined,
                    // so large values are left out well below the limit of about 9.2e18. Negative
                    // values are skipped for %u only; -0.0 is not below zero and stays in.
                    if (std::fabs(d) >= 1e18 || (letter == 'u' && d < 0))
                        continue;
                    // The cast drops the fraction toward zero, which is also what the engine does:
                    // -3.9 gives -3.
                    std::snprintf(want, sizeof want, c_spec.c_str(), static_cast<long long>(d));
                    check(spec, want, d);
                }
            }
        }
    // Infinities and NaN have no digits to produce. The wanted text comes from snprintf itself, so
    // the test does not depend on how the library spells or pads them.
    for (double d : {HUGE_VAL, -HUGE_VAL, std::nan("")}) {
        for (const char *spec : {"%f", "%8.2e", "%-+10g", "%05G"}) {
            std::snprintf(want, sizeof want, spec, d);
            check(spec, want, d);
        }
    }
    EXPECT_EQ(failures, 0);
}
