// The special variables bound at start-up, the ENVIRON copy of the
// environment, and the numeric-locale step of the entry point.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <unistd.h>

#include "core/globals.h"
#include "core/symbol.h"
#include "records/array.h"
#include "records/special.h"
#include "records/variables.h"
#include "startup/locale.h"
#include "startup/startup.h"

namespace {

// Checks what start-up leaves behind, and the small helper here turns a cell into text by its
// stored length for the comparisons. One test empties the special variables' cells, binds them,
// and compares each symbol's kind, cell and first value. The environment tests fill a fresh array
// from environ through a fixture, which lets a test point environ at its own list and puts the
// pointer back afterwards. The last test adopts the numeric locale with LC_ALL set to C.
std::string text(const Cell *c) {
    const SharedString *s = cell_string(c);
    return std::string(s->str(), s->len);
}

TEST(StartupSpecialVariables, BoundWithTheirKindsAndInitialValues) {
    // Other tests may have given these cells values; start-up binds them once,
    // on cells that hold nothing.
    for (Cell *c : {&NR, &FNR, &ARGC, &FILENAME, &OFS, &ORS, &RLENGTH, &RSTART, &SUBSEP, &BINMODE})
        cell_release(c);
    bind_special_variables();
    struct {
        const char *name;
        int kind;
        Cell *cell;
    } const rows[] = {
        {"NR", SYM_NR, &NR},
        {"FNR", SYM_NR, &FNR},
        {"ARGC", SYM_VARIABLE, &ARGC},
        {"FILENAME", SYM_VARIABLE, &FILENAME},
        {"OFS", SYM_VARIABLE, &OFS},
        {"ORS", SYM_VARIABLE, &ORS},
        {"RLENGTH", SYM_VARIABLE, &RLENGTH},
        {"RSTART", SYM_VARIABLE, &RSTART},
        {"SUBSEP", SYM_VARIABLE, &SUBSEP},
        {"BINMODE", SYM_VARIABLE, &BINMODE},
    };
    for (const auto &row : rows) {
        Symbol *s = symbol_find(row.name);
        EXPECT_EQ(s->kind, row.kind) << row.name;
        // Pointers are compared here: the symbol must refer to the global cell itself, since a
        // copy with equal contents would drift apart from it.
        EXPECT_EQ(s->cell, row.cell) << row.name;
    }
    EXPECT_EQ(symbol_find("ENVIRON")->kind, SYM_ENVIRON);

    EXPECT_EQ(NR.type, C_DOUBLE);
    EXPECT_EQ(NR.dval, 0);
    EXPECT_EQ(FNR.type, C_DOUBLE);
    EXPECT_EQ(BINMODE.type, C_DOUBLE);
    EXPECT_EQ(BINMODE.dval, 0);
    EXPECT_EQ(FILENAME.type, C_STRING);
    EXPECT_EQ(cell_string(&FILENAME), empty_string);
    EXPECT_EQ(text(&OFS), " ");
    EXPECT_EQ(text(&ORS), "\n");
    EXPECT_EQ(text(&SUBSEP), "\034");
    EXPECT_EQ(RLENGTH.type, C_NOINIT);
    EXPECT_EQ(RSTART.type, C_NOINIT);
}

class StartupEnviron : public ::testing::Test {
  protected:
    void SetUp() override {
        saved = environ;
        array = array_new();
    }
    void TearDown() override {
        // The pointer goes back first because a test's fake list is a local array that no longer
        // exists at this point.
        environ = saved;
        // The elements go before the header, which is still needed to reach them.
        array_empty(array);
        pool_free(array, sizeof(AssocArray));
    }
    // Looks up without creating, so a missing key gives null and leaves the array's count as it
    // was. The key cell is released here, while the returned cell still belongs to the array.
    const Cell *get(const char *key) {
        Cell k{};
        k.type = C_STRING;
        k.ptr = string_from_text(key);
        Cell *c = array_lookup(array, &k, false);
        cell_release(&k);
        return c;
    }
    char **saved = nullptr;
    AssocArray *array = nullptr;
};

TEST_F(StartupEnviron, SplitsEntriesAtTheirFirstEquals) {
    char a[] = "A=B=C", noequals[] = "NOEQUALS", empty_name[] = "=x",
         empty_value[] = "E=", twice[] = "A=again";
    char *fake[] = {a, noequals, empty_name, empty_value, twice, nullptr};
    environ = fake;
    load_environ(array);
    // Five entries leave three elements, A, E and the empty name: the entry without an equals sign
    // is skipped, and the second A replaces the value of the first.
    EXPECT_EQ(array->count, 3u);
    ASSERT_NE(get("A"), nullptr);
    EXPECT_EQ(get("A")->type, C_MBSTRN);
    EXPECT_EQ(text(get("A")), "again"); // a later entry of the same name wins
    EXPECT_EQ(get("NOEQUALS"), nullptr);
    EXPECT_EQ(text(get("")), "x");
    EXPECT_EQ(text(get("E")), "");
}

TEST_F(StartupEnviron, CopiesTheProcessEnvironment) {
    setenv("STARTUP_ENVIRON_TEST", "B=C", 1);
    load_environ(array);
    ASSERT_NE(get("STARTUP_ENVIRON_TEST"), nullptr);
    // The full entry is STARTUP_ENVIRON_TEST=B=C, so the value keeps its own equals sign.
    EXPECT_EQ(text(get("STARTUP_ENVIRON_TEST")), "B=C");
    if (const char *path = std::getenv("PATH")) {
        EXPECT_EQ(text(get("PATH")), path);
    }
    unsetenv("STARTUP_ENVIRON_TEST");
}

TEST(StartupLocale, CLocaleKeepsTheDotAndNoDecimalChar) {
    setenv("LC_ALL", "C", 1);
    adopt_numeric_locale();
    // The C locale's decimal point is a dot, and that case is recorded as 0, not as the dot
    // character.
    EXPECT_EQ(decimal_point_char, 0);
    unsetenv("LC_ALL");
}

} // namespace
