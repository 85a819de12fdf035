// The fast number conversions against the C library on large tables: every text read
// must give strtod's bits, stop position and range error; every "%.6g" text must be
// snprintf's, byte for byte.
#include <gtest/gtest.h>

#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/cell.h"
#include "core/number_text.h"

namespace {

// Comparing bits tells -0.0 from 0.0, which == treats as equal. memcpy is the defined way to reach
// them.
std::uint64_t bits_of(double d) {
    std::uint64_t u;
    std::memcpy(&u, &d, sizeof u);
    return u;
}

// Random bits can form an infinity or a NaN, so callers filter the result with isfinite.
double from_bits(std::uint64_t u) {
    double d;
    std::memcpy(&d, &u, sizeof d);
    return d;
}

// Counts mismatches between decimal_strtod and strtod, reporting the first few.
struct ParseChecker {
    // Counts every mismatch, though only the first ten are printed; tests expect 0 at the end.
    int failures = 0;
    // Lets a test prove that its filters left enough texts to check.
    long checked = 0;

    // Both functions read the same buffer, so their stop pointers can be compared directly. errno
    // is cleared before each call because a successful conversion leaves an old ERANGE in place.
    void check(const std::string &text) {
        ++checked;
        const char *t = text.c_str();
        char *want_stop;
        errno = 0;
        double want = std::strtod(t, &want_stop);
        bool want_range = errno == ERANGE;
        char *got_stop;
        errno = 0;
        double got = decimal_strtod(t, t + text.size(), &got_stop);
        bool got_range = errno == ERANGE;
        if (bits_of(got) != bits_of(want) || got_stop != want_stop || got_range != want_range) {
            if (++failures <= 10)
                ADD_FAILURE() << '"' << text << "\": got " << got << " stop " << (got_stop - t)
                              << " range " << got_range << ", strtod " << want << " stop "
                              << (want_stop - t) << " range " << want_range;
        }
    }
};

// The longest format used here, "%.20e", needs at most 28 characters, so 64 is ample.
std::string printed(const char *format, double d) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format, d);
    return buffer;
}

// The exact decimal text of the point halfway between d and the next double up, with
// the digits cut to `keep` significant digits when keep > 0 (just below halfway when
// the cut drops anything). A long double holds the halfway point exactly.
std::string halfway(double d, int keep) {
    // With d as m units in its last place, the sum is 2m + 1 units, which takes 54 bits and fits a
    // 64-bit significand. d must be below DBL_MAX, or the next double up is infinity.
    long double mid = (static_cast<long double>(d) + std::nextafter(d, HUGE_VAL)) / 2;
    char buffer[1200];
    // A halfway point between doubles has fewer than 800 significant digits, so 1100 after the
    // point print it in full.
    std::snprintf(buffer, sizeof buffer, "%.1100Le", mid);
    std::string s = buffer;
    if (keep > 0) {
        std::size_t e = s.find('e');
        std::string mantissa = s.substr(0, e);
        // The extra 1 is for the decimal point; d must not be negative, since a sign would take a
        // digit's place. For d = 1 and keep = 17 the mantissa becomes 1.0000000000000001, and the
        // exponent is put back after it.
        if (static_cast<int>(mantissa.size()) > keep + 1)
            mantissa.resize(static_cast<std::size_t>(keep + 1));
        s = mantissa.append(s, e, std::string::npos);
    }
    return s;
}

} // namespace

TEST(CoreNumberText, ParseEdgeCasesAsStrtod) {
    ParseChecker c;
    // The list needs no expected values, as strtod supplies them. It covers signed zeros,
    // unfinished numbers and exponents, both ends of the range, and ties: 9007199254740993 is 2^53
    // + 1, halfway between two doubles, and goes to the even one, 9007199254740992.
    for (const char *text : {"0",
                             "0.0",
                             "-0",
                             "-0.0",
                             "+0",
                             "00012",
                             "12",
                             " 12",
                             "\t\n 12 ",
                             "+.5",
                             "-.5",
                             "5.",
                             ".",
                             "-",
                             "+",
                             "",
                             "e5",
                             "1e",
                             "1e+",
                             "1e-",
                             "1.5e-3x",
                             "1.5E3",
                             "1,5",
                             "12abc",
                             "1e308",
                             "1.7976931348623157e308",
                             "1.7976931348623158e308",
                             "1.797693134862315807937e308",
                             "1.7976931348623159e308",
                             "1e309",
                             "-1e309",
                             "2.2250738585072011e-308",
                             "2.2250738585072014e-308",
                             "2.225073858507201136e-308",
                             "4.9406564584124654e-324",
                             "2.4703282292062327e-324",
                             "2.4703282292062328e-324",
                             "1e-320",
                             "-1e-320",
                             "1e-400",
                             "0e-400",
                             "0e999",
                             "9007199254740993",
                             "9007199254740992.5",
                             "1.00000000000000011102230246251565404236316680908203125",
                             "1.00000000000000011102230246251565404236316680908203124",
                             "123456789012345678901234",
                             "0.1",
                             "0.2",
                             "0.3",
                             "1.234",
                             "3.14159265358979323846",
                             "1e22",
                             "1e23",
                             "8.5e-5"})
        c.check(text);
    // The same digits overflow as an integer and give about 0.78 after "0.". With e-1300 they come
    // to about 7.8e-301, an ordinary double, so the digit count and the exponent must be combined
    // before the range is judged.
    std::string long_digits(1000, '7');
    c.check(long_digits);
    c.check(std::string("0.").append(long_digits));
    c.check(std::string(long_digits).append("e-1300"));
    EXPECT_EQ(c.failures, 0);
    // Hexadecimal text is not read as a number, unlike strtod.
    char *stop;
    // strtod would read 26 here, so this case cannot go through ParseChecker. Only the leading 0
    // is taken, and the stop lies on the x.
    const char *hex = "0x1A";
    EXPECT_EQ(decimal_strtod(hex, hex + 4, &stop), 0.0);
    EXPECT_EQ(stop, hex + 1);
}

TEST(CoreNumberText, ParseRandomDecimalsAsStrtod) {
    // The fixed seed gives the same texts on every run, so a failure can be repeated.
    std::mt19937_64 rng(14);
    ParseChecker c;
    char buffer[128];
    for (int i = 0; i < 300000; ++i) {
        // Up to 22 digits, past the 19 that always fit in an unsigned 64-bit integer.
        int digits = 1 + static_cast<int>(rng() % 22);
        // The point goes before digit `dot`, or nowhere when dot > digits.
        int dot = static_cast<int>(rng() % static_cast<unsigned>(digits + 2));
        std::string text = rng() % 4 == 0 ? "-" : "";
        // Runs one step beyond the last digit so that the point can also come at the end. With 3
        // digits, dot 0 gives ".123", 3 gives "123." and 4 gives no point.
        for (int k = 0; k <= digits; ++k) {
            if (k == dot)
                text += '.';
            if (k < digits)
                text += static_cast<char>('0' + rng() % 10);
        }
        // A quarter of the texts get no exponent, a quarter one from -20 to 19, and half one from
        // -350 to 349, which passes both ends of the range of double.
        switch (rng() % 4) {
        case 0:
            break;
        case 1:
            std::snprintf(buffer, sizeof buffer, "e%d", static_cast<int>(rng() % 40) - 20);
            text += buffer;
            break;
        default:
            std::snprintf(buffer, sizeof buffer, "e%d", static_cast<int>(rng() % 700) - 350);
            text += buffer;
            break;
        }
        // The trailing letter makes the stop position fall before the end of the text.
        if (rng() % 8 == 0)
            text += "x";
        c.check(text);
    }
    EXPECT_EQ(c.failures, 0);
}

TEST(CoreNumberText, ParsePrintedDoublesAsStrtod) {
    std::mt19937_64 rng(41);
    ParseChecker c;
    for (int i = 0; i < 200000; ++i) {
        // Any finite double, a subnormal one each tenth time.
        std::uint64_t bits = rng();
        // Clears the eleven exponent bits and keeps the sign and the fraction.
        if (i % 10 == 0)
            bits &= 0x800fffffffffffffu;
        double d = from_bits(bits);
        if (!std::isfinite(d))
            continue;
        // 17 digits identify the double exactly, while the shorter formats give texts close to it
        // and "%.20e" gives more digits than are needed.
        for (const char *format : {"%.17g", "%.15g", "%.6g", "%.20e"})
            c.check(printed(format, d));
    }
    EXPECT_EQ(c.failures, 0);
}

#if LDBL_MANT_DIG >= 64
TEST(CoreNumberText, ParseHalfwayCasesAsStrtod) {
    std::mt19937_64 rng(7);
    ParseChecker c;
    // Chosen where the spacing or the kind of double changes; DBL_MIN - DBL_TRUE_MIN is the
    // largest subnormal, so its halfway point lies between a subnormal and a normal.
    std::vector<double> values = {
        1.0,        0.1, 1e22, 9007199254740992.0, DBL_MIN, DBL_TRUE_MIN, DBL_MIN - DBL_TRUE_MIN,
        2 * DBL_MIN};
    for (int i = 0; i < 20000; ++i) {
        // Clears the sign, because halfway counts characters of an unsigned mantissa; negative
        // texts are made below by adding the "-".
        std::uint64_t bits = rng() & 0x7fffffffffffffffu;
        if (i % 4 == 0)
            bits &= 0x001fffffffffffffu; // subnormals and the smallest normals
        double d = from_bits(bits);
        // DBL_MAX is left out because it has no finite double above it.
        if (std::isfinite(d) && d < DBL_MAX)
            values.push_back(d);
    }
    for (double d : values) {
        c.check(halfway(d, 0));  // exactly halfway: ties go to the even neighbour
        c.check(halfway(d, 17)); // cut short, just below halfway
        c.check(halfway(d, 25));
        c.check(std::string("-").append(halfway(d, 0)));
    }
    // Each value gives four checks, so more than 20000 values are needed. With 8 fixed and 20000
    // drawn, at most 7 draws may be filtered out; a new seed or a stricter filter can miss this
    // floor.
    EXPECT_GT(c.checked, 80000);
    EXPECT_EQ(c.failures, 0);
}
#endif

TEST(CoreNumberText, G6TextAsSnprintf) {
    std::mt19937_64 rng(6);
    // Includes the points where the notation changes: 0.0001 stays fixed but 1e-5 does not, and
    // 999999.5 rounds up to 1e+06 while 999999.4 gives 999999.
    std::vector<double> values = {0.0,      -0.0,     1e-5,    0.0001,   0.00012345650000000,
                                  999999.5, 999999.4, 9999995, 1e100,    -1e-100,
                                  DBL_MAX,  DBL_MIN,  5e-324,  123456.5, 0.1,
                                  1.5,      2.5,      -2.5,    1e15,     1e16};
    // Random bits mostly give very large or very small values, hence the second value each round.
    // Its subtraction wraps as unsigned, and the cast makes it negative again: a remainder of 3
    // gives -9999997.
    for (int i = 0; i < 300000; ++i) {
        std::uint64_t bits = rng();
        double d = from_bits(bits);
        if (std::isfinite(d))
            values.push_back(d);
        // Values of ordinary size, with few digits, where ties in the sixth digit occur.
        values.push_back(
            static_cast<double>(static_cast<std::int64_t>(rng() % 20000001) - 10000000) /
            std::pow(10.0, static_cast<double>(rng() % 12)));
    }
    int failures = 0;
    for (double d : values) {
        char want[64];
        std::snprintf(want, sizeof want, "%.6g", d);
        char got[g6_text_room];
        // The result is measured by the returned length, so the comparison does not rely on a
        // terminator.
        std::size_t n = g6_text(d, got);
        if (n != std::strlen(want) || std::memcmp(got, want, n) != 0) {
            if (++failures <= 10)
                ADD_FAILURE() << "%.6g of " << printed("%.17g", d) << ": got \""
                              << std::string(got, n) << "\", snprintf \"" << want << '"';
        }
        // number_to_text takes the fast path for the default format.
        char text[number_text_buffer_size];
        std::size_t length = number_to_text(d, "%.6g", text, sizeof text);
        double integral;
        // Only values with a fraction are compared; the text number_to_text gives whole numbers is
        // not checked here.
        if (std::modf(d, &integral) != 0.0 &&
            (length != std::strlen(want) || std::strcmp(text, want)))
            if (++failures <= 10)
                ADD_FAILURE() << "number_to_text of " << printed("%.17g", d) << ": " << text;
    }
    EXPECT_EQ(failures, 0);
    char out[g6_text_room];
    // Length 0 means that no text was made, so a caller has to handle infinities and NaN in
    // another way.
    EXPECT_EQ(g6_text(HUGE_VAL, out), 0u);
    EXPECT_EQ(g6_text(std::nan(""), out), 0u);
}
