// Effects of the command line that show only once a program runs: the flags,
// the random seed, the sprintf buffer, the program source and ARGV/ARGC.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <vector>

#include "builtins/random.h"
#include "core/globals.h"
#include "core/symbol.h"
#include "frontend/scanner.h"
#include "io/print.h"
#include "records/array.h"
#include "records/field.h"
#include "records/special.h"
#include "startup/options.h"

namespace {

// The first values of the generator after seeding it directly with srandom.
std::vector<long> sequence_after_srandom(unsigned seed) {
    // Restarts the C library's generator and then draws from it, so a test must call this before
    // the code that is expected to seed it, or the draws would disturb the state being checked.
    srandom(seed);
    std::vector<long> v;
    for (int k = 0; k < 5; k++)
        v.push_back(random());
    return v;
}

// Draws without seeding, so the values show which seed the last seeding call left in the
// generator.
std::vector<long> next_values() {
    std::vector<long> v;
    for (int k = 0; k < 5; k++)
        v.push_back(random());
    return v;
}

// Parsing leaves its results in globals, so the fixture clears the ones these tests touch before
// and after each test. Within one test nothing is cleared between parse calls unless the test
// calls reset itself, and several checks depend on that carry-over.
class StartupOptionsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The field set-up runs only while fbankv is still null, so later tests in the same
        // process do not repeat it.
        if (fbankv == nullptr)
            field_init();
        reset();
    }
    void TearDown() override { reset(); }

    static void reset() {
        scanner.program_file = nullptr;
        while (scanner.program_file_list) {
            // The link is read before the node is returned to the pool, as the node may not be
            // touched after that.
            ProgramFileNode *next = scanner.program_file_list->next;
            pool_free(scanner.program_file_list, sizeof(ProgramFileNode));
            scanner.program_file_list = next;
        }
        sprintf_buffer_reset();
        dump_mode = interactive_mode = posix_mode = 0;
        // Unlike the other flags this one starts at 1, because the traditional option turns it
        // off.
        re_interval_mode = 1;
        unsetenv("KESH_LONG_OPTIONS");
    }

    // Runs the command line "kesh args...".
    CommandLineResult parse(std::initializer_list<const char *> args) {
        argv_storage.assign(1, "kesh");
        for (const char *a : args)
            argv_storage.emplace_back(a);
        argv_pointers.clear();
        // Pointers are collected only once all strings are stored: a growing vector may move its
        // strings, which would leave earlier pointers dangling.
        for (std::string &s : argv_storage)
            argv_pointers.push_back(s.data());
        // As in main, the list ends with a null pointer that the argument count leaves out.
        argv_pointers.push_back(nullptr);
        return parse_command_line(static_cast<int>(argv_storage.size()), argv_pointers.data());
    }

    static std::string text(const Cell &c) {
        const SharedString *s = cell_string(&c);
        return std::string(s->str(), s->len);
    }

    // Looks up by number without creating, so asking for a missing element neither adds it nor
    // changes ARGV's count.
    static std::string argv_element(double k) {
        Cell key{};
        key.type = C_DOUBLE;
        key.dval = k;
        Cell *c = array_lookup(ARGV, &key, false);
        if (!c)
            return "<absent>";
        const SharedString *s = cell_string(c);
        return std::string(s->str(), s->len);
    }

    // The first program file is held apart from the list of later ones, so both are joined here to
    // give command-line order.
    static std::vector<std::string> program_files() {
        std::vector<std::string> names;
        if (scanner.program_file)
            names.emplace_back(scanner.program_file);
        for (ProgramFileNode *n = scanner.program_file_list; n; n = n->next)
            names.emplace_back(n->name);
        return names;
    }

    // These are members so that the strings outlive the parse call; anything that points into them
    // is good only until the next call refills them.
    std::vector<std::string> argv_storage;
    std::vector<char *> argv_pointers;
};

TEST_F(StartupOptionsTest, RandomSeedFromAnOptionNumber) {
    // The expected draws are taken first, since the parse below has to reseed the generator
    // itself. The text 0x10 is read as hexadecimal, giving 16.
    const std::vector<long> expected = sequence_after_srandom(16);
    parse({"-W", "random=0x10", "prog"});
    EXPECT_EQ(random_seed.type, C_DOUBLE);
    EXPECT_EQ(random_seed.dval, 16);
    EXPECT_EQ(next_values(), expected);

    const std::vector<long> expected8 = sequence_after_srandom(8);
    parse({"--r", "010", "prog"}); // ambiguous, random is taken; octal
    EXPECT_EQ(random_seed.dval, 8);
    EXPECT_EQ(next_values(), expected8);
}

// Seeding takes the seed modulo 2^64 with its sign, truncated, low 32 bits.
TEST_F(StartupOptionsTest, SeedingUsesTheLowBitsOfTheTruncatedSeed) {
    struct {
        double seed;
        unsigned bits;
    } const rows[] = {
        {5.9, 5},
        {-1, 0xffffffffu},
        {4294967296.0 + 7, 7},
        {18446744073709551616.0 + 4096, 4096}, // 2^64 + 4096 is exact in a double
        {1e300, static_cast<unsigned>(
                    static_cast<std::uint64_t>(std::fmod(1e300, 18446744073709551616.0)))},
        {std::nan(""), 0},
        {INFINITY, 0},
    };
    // Examples: 5.9 truncates to 5, and 2^32 + 7 keeps only 7. Near 1e300 adjacent doubles lie far
    // more than 2^64 apart, so that value is a multiple of 2^64 and its remainder is 0.
    for (const auto &row : rows) {
        const std::vector<long> expected = sequence_after_srandom(row.bits);
        seed_random(row.seed);
        EXPECT_EQ(next_values(), expected) << row.seed;
        // NaN never equals itself, so the stored seed can be compared only for the other rows. It
        // is stored as given, for example 5.9 and not 5.
        if (!std::isnan(row.seed)) {
            EXPECT_EQ(random_seed.dval, row.seed);
        }
    }
}

TEST_F(StartupOptionsTest, SprintfBufferGrowsOnlyBeyondTheDefaultBuffer) {
    char *const default_buffer = sprintf_buffer;
    EXPECT_EQ(sprintf_buffer_end - sprintf_buffer, 8192);
    parse({"-W", "sprintf=100", "prog"});
    // Sizes up to and including the default 8192 keep the same buffer; only a larger one, such as
    // 20000 below, replaces it.
    EXPECT_EQ(sprintf_buffer, default_buffer);
    parse({"-W", "sprintf=8192", "prog"});
    EXPECT_EQ(sprintf_buffer, default_buffer);
    parse({"-W", "sprintf", "20000", "prog"});
    EXPECT_NE(sprintf_buffer, default_buffer);
    EXPECT_EQ(sprintf_buffer_end - sprintf_buffer, 20000);
    // The comma ends the number and starts the next option name, so one argument sets both the
    // buffer size and the dump flag.
    parse({"-Wsprintf=30000,dump", "prog"});
    EXPECT_EQ(sprintf_buffer_end - sprintf_buffer, 30000);
    EXPECT_EQ(dump_mode, 1);
    // The whole buffer is writable.
    sprintf_buffer[0] = 'a';
    // Index 29999 is the last byte of a 30000-byte buffer.
    sprintf_buffer[29999] = 'z';
}

TEST_F(StartupOptionsTest, FlagsFromWListsAndLetters) {
    CommandLineResult r = parse({"-W", "dump,posix", "prog"});
    EXPECT_EQ(dump_mode, 1);
    EXPECT_EQ(posix_mode, 1);
    EXPECT_STREQ(r.program_text, "prog");

    parse({"-Wtraditional", "prog"});
    // The flag was still 1 from the parse before, so this shows that the traditional option
    // cancels posix mode.
    EXPECT_EQ(posix_mode, 0);
    EXPECT_EQ(re_interval_mode, 0);
    // -r consumes nothing: the next argument is still the program.
    r = parse({"-W", "t", "-r", "BEGIN { }"});
    EXPECT_EQ(re_interval_mode, 1);
    EXPECT_STREQ(r.program_text, "BEGIN { }");

    // Each of these lines first turns intervals off with -W t; otherwise the 1 left by the
    // previous parse would satisfy the check even if the second option did nothing.
    parse({"-W", "t", "-rxyz", "prog"});
    EXPECT_EQ(re_interval_mode, 1);
    parse({"-W", "t", "--re-interval", "prog"});
    EXPECT_EQ(re_interval_mode, 1);

    parse({"-W", "posix_space", "prog"});
    EXPECT_EQ(posix_mode, 1);
    // The dump flag has been 1 since the first parse of this test, so without a reset the last
    // check would prove nothing.
    reset();
    parse({"-W", "dump=1", "prog"});
    EXPECT_EQ(dump_mode, 1);
}

TEST_F(StartupOptionsTest, IgnoredLongOptionsHaveNoEffect) {
    setenv("KESH_LONG_OPTIONS", "w", 1);
    CommandLineResult r = parse({"--posix", "--dump", "prog"});
    EXPECT_EQ(posix_mode, 0);
    EXPECT_EQ(dump_mode, 0);
    EXPECT_STREQ(r.program_text, "prog");
    setenv("KESH_LONG_OPTIONS", "always", 1);
    // With this setting an unknown long name is passed over and the option after it still takes
    // effect, in contrast to the first half, where even known names are ignored.
    parse({"--nosuch", "--posix", "prog"});
    EXPECT_EQ(posix_mode, 1);
}

TEST_F(StartupOptionsTest, ExecTakesTheProgramFileAndEndsOptions) {
    for (const char *form : {"-W", "--exec"}) {
        // Clears the program file recorded by the previous round, which would otherwise show up in
        // the list compared below.
        reset();
        CommandLineResult r = std::string(form) == "-W"
                                  ? parse({"-W", "exec", "prog.awk", "a", "-W", "dump"})
                                  : parse({"--exec", "prog.awk", "a", "-W", "dump"});
        EXPECT_EQ(r.program_text, nullptr);
        EXPECT_EQ(program_files(), std::vector<std::string>{"prog.awk"});
        EXPECT_EQ(dump_mode, 0) << "options after exec are operands";
        EXPECT_EQ(argv_element(0), "kesh");
        EXPECT_EQ(argv_element(1), "a");
        EXPECT_EQ(argv_element(2), "-W");
        EXPECT_EQ(argv_element(3), "dump");
        EXPECT_EQ(ARGC.type, C_DOUBLE);
        // The count covers kesh, a, -W and dump; the program file is not among the operands.
        EXPECT_EQ(ARGC.dval, 4);
    }
    reset();
    parse({"-Wexec=prog.awk", "x"});
    EXPECT_EQ(program_files(), std::vector<std::string>{"prog.awk"});
    EXPECT_EQ(argv_element(1), "x");
    EXPECT_EQ(ARGC.dval, 2);
}

TEST_F(StartupOptionsTest, ProgramFilesInOrderAndDashAsOperand) {
    // A dash right after -f names a program file, while a dash standing alone is an operand and
    // ends the options, so it lands in ARGV before data.
    CommandLineResult r = parse({"-f", "a.awk", "-fb.awk", "-f", "-", "-", "data"});
    EXPECT_EQ(r.program_text, nullptr);
    EXPECT_EQ(program_files(), (std::vector<std::string>{"a.awk", "b.awk", "-"}));
    EXPECT_EQ(argv_element(1), "-");
    EXPECT_EQ(argv_element(2), "data");
    EXPECT_EQ(argv_element(3), "<absent>");
    EXPECT_EQ(ARGC.dval, 3);
}

TEST_F(StartupOptionsTest, ProgramTextIsHandedOverUnchanged) {
    CommandLineResult r = parse({"--", "BEGIN { print 'hi' \"it's\" }", "x", "-v"});
    EXPECT_STREQ(r.program_text, "BEGIN { print 'hi' \"it's\" }");
    // This is an index into the full command line: 0 is kesh, 1 the double dash, 2 the program and
    // 3 the first operand. The -v comes after the program, so it is plain data.
    EXPECT_EQ(r.first_operand, 3);
    EXPECT_EQ(argv_element(0), "kesh");
    EXPECT_EQ(argv_element(1), "x");
    EXPECT_EQ(argv_element(2), "-v");
    EXPECT_EQ(ARGC.dval, 3);
}

TEST_F(StartupOptionsTest, ArgvHoldsOperandsAsInputStrings) {
    parse({"{ }", "12", "a=1"});
    Cell key{};
    key.type = C_DOUBLE;
    key.dval = 1;
    Cell *first = array_lookup(ARGV, &key, false);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->type, C_MBSTRN);
    key.dval = 0;
    // Element 0 is a plain string, unlike the operands, whose type is the same as that of the
    // values loaded from the environment.
    EXPECT_EQ(array_lookup(ARGV, &key, false)->type, C_STRING);
    // The three are kesh, 12 and a=1: the program text is left out, and an operand that looks like
    // an assignment is still stored as an element.
    EXPECT_EQ(ARGV->count, 3u);
}

TEST_F(StartupOptionsTest, OptionLookupAbbreviationsAndForms) {
    struct {
        const char *word;
        OptionForm form;
        int code;
    } const rows[] = {
        {"version", W_OPTION, OPT_VERSION},
        {"VERSION", W_OPTION, OPT_VERSION},
        {"v", W_OPTION, OPT_VERSION},
        {"vers", LONG_OPTION, OPT_VERSION},
        {"s=20000", W_OPTION, OPT_SPRINTF},
        {"sp,dump", W_OPTION, OPT_SPRINTF},
        {"h", W_OPTION, OPT_HELP},
        {"u", W_OPTION, OPT_USAGE},
        {"re-interval", W_OPTION, OPT_NOT_FOUND},
        {"re-interval", LONG_OPTION, OPT_RE_INTERVAL},
        {"re", LONG_OPTION, OPT_RE_INTERVAL},
        {"r", LONG_OPTION, OPT_RANDOM},
        {"r", W_OPTION, OPT_RANDOM},
        {"lint", LONG_OPTION, OPT_NO_EFFECT},
        {"lint", W_OPTION, OPT_NOT_FOUND},
        {"posix_s", W_OPTION, OPT_POSIX},
        {"posix_s", LONG_OPTION, OPT_NOT_FOUND},
        {"compat", W_OPTION, OPT_NOT_FOUND},
        {"versionx", W_OPTION, OPT_NOT_FOUND},
        {"", W_OPTION, OPT_NOT_FOUND},
        {"=3", LONG_OPTION, OPT_NOT_FOUND},
    };
    // The rows show that letter case is ignored, that an equals sign or comma ends the name, and
    // that an empty name matches nothing. Some names exist in one form only: re-interval is found
    // as a long option but not after -W.
    for (const auto &row : rows) {
        int index = option_lookup(row.word, row.form);
        int code = index < 0 ? OPT_NOT_FOUND : option_table[index].code;
        EXPECT_EQ(code, row.code) << row.word << (row.form == W_OPTION ? " after -W" : " as --");
    }
    // "lint" is an exact name and wins over its longer relative "lint-old".
    EXPECT_STREQ(option_table[option_lookup("lint", LONG_OPTION)].name, "lint");
    EXPECT_STREQ(option_table[option_lookup("LINT", LONG_OPTION)].name, "lint");
}

// -v assigns at once, before the program is parsed; the value's escapes are
// processed and it is classified.
TEST_F(StartupOptionsTest, AssignmentIsMadeWhenTheOptionIsMet) {
    // The second value reaches the parser as a, backslash, t, b, and its middle two characters
    // become one tab.
    parse({"-v", "startup_v=3", "-vstartup_w=a\\tb", "prog"});
    Symbol *v = symbol_find("startup_v");
    ASSERT_EQ(v->kind, SYM_VARIABLE);
    EXPECT_EQ(v->cell->type, C_STRNUM);
    EXPECT_EQ(v->cell->dval, 3);
    Symbol *w = symbol_find("startup_w");
    ASSERT_EQ(w->kind, SYM_VARIABLE);
    EXPECT_EQ(w->cell->type, C_STRING);
    EXPECT_EQ(text(*w->cell), "a\tb");
    // A field-kind variable goes through the field rules.
    parse({"-v", "CONVFMT=%.2f", "prog"});
    EXPECT_EQ(text(CONVFMT), "%.2f");
    // Puts the usual format back, because reset does not touch CONVFMT and later tests share the
    // cell.
    parse({"-v", "CONVFMT=%.6g", "prog"});
}

TEST_F(StartupOptionsTest, FieldSeparatorHasItsEscapesProcessed) {
    parse({"-F", "\\t", "prog"});
    EXPECT_EQ(FS.type, C_STRING);
    EXPECT_EQ(text(FS), "\t");
    EXPECT_EQ(fs_shadow.type, C_RE);
    parse({"-F", " ", "prog"});
    EXPECT_EQ(text(FS), " ");
    // A single space gets a splitting type of its own, whereas the tab above was turned into a
    // regular expression.
    EXPECT_EQ(fs_shadow.type, C_SPACE);
    // Both escapes give the letter A: hexadecimal 41 is 4 * 16 + 1 = 65, and octal 101 is 64 + 1 =
    // 65.
    parse({"-F\\x41\\101", "prog"});
    EXPECT_EQ(text(FS), "AA");
    // FS is not covered by reset, so the single space is restored here for the tests that follow.
    parse({"-F", " ", "prog"});
}

// Each BINMODE value sets both separators; bit 4 keeps them "\n".
TEST_F(StartupOptionsTest, BinaryModeSetsBothSeparators) {
    struct {
        const char *option;
        const char *rs;
        const char *ors;
        int flags;
    } const rows[] = {
        {"-Wbinmode=1", "\r\n", "\n", 1},   {"-Wbinmode=2", "\n", "\r\n", 2},
        {"-Wbinmode=3", "\r\n", "\r\n", 3}, {"-Wbinmode=5", "\n", "\n", 5},
        {"-Wbinmode=0x7", "\n", "\n", 7},   {"-Wbinmode=0", "\n", "\n", 0},
    };
    // Bit 1 selects the carriage-return form for RS and bit 2 for ORS, so 3 changes both, while 5
    // is 4 + 1 and leaves both as newlines. The row with 0 comes last, which leaves the shared
    // separators and flags in their plain state.
    for (const auto &row : rows) {
        parse({row.option, "prog"});
        EXPECT_EQ(text(RS), row.rs) << row.option;
        EXPECT_EQ(text(ORS), row.ors) << row.option;
        EXPECT_EQ(BINMODE.type, C_DOUBLE);
        EXPECT_EQ(BINMODE.dval, row.flags) << row.option;
        // The mode is kept twice, as the program's variable and as an integer, and the two must
        // agree.
        EXPECT_EQ(binary_mode_flags, row.flags) << row.option;
    }
}

} // namespace
