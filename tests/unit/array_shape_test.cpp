// Associative arrays: key classification, the three shapes and the
// conversions between them, doubling, deletion, key lists and SUBSEP joins.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "core/cell.h"
#include "records/array.h"
#include "records/special.h"
#include "records/split.h"

namespace {

Cell number(double d) {
    Cell c{};
    c.type = C_DOUBLE;
    c.dval = d;
    return c;
}

// A string key cell; the test keeps it until it releases it.
struct TextKey {
    Cell cell{};
    explicit TextKey(const std::string &s, int16_t type = C_STRING) {
        cell.type = type;
        cell.ptr = string_from_bytes(s.data(), s.size());
        if (type == C_STRNUM)
            cell.dval = std::strtod(s.c_str(), nullptr);
    }
    ~TextKey() { cell_release(&cell); }
    TextKey(const TextKey &) = delete;
    TextKey &operator=(const TextKey &) = delete;
};

// prefix followed by the decimal text of k.
std::string tag(const char *prefix, long k) {
    std::string s(prefix);
    s += std::to_string(k);
    return s;
}

std::string text_of(const SharedString *s) {
    return std::string(s->str(), s->len);
}

// Makes `format` the CONVFMT in use for its lifetime.
struct ScopedConvfmt {
    const Cell *saved = convfmt_cell;
    Cell format{};
    explicit ScopedConvfmt(const char *text) {
        format.type = C_STRING;
        format.ptr = string_from_text(text);
        convfmt_cell = &format;
    }
    ~ScopedConvfmt() {
        convfmt_cell = saved;
        cell_release(&format);
    }
    ScopedConvfmt(const ScopedConvfmt &) = delete;
    ScopedConvfmt &operator=(const ScopedConvfmt &) = delete;
};

void set_number(Cell *c, double d) {
    cell_release(c);
    c->type = C_DOUBLE;
    c->dval = d;
}

std::vector<std::string> keys_of(AssocArray *a) {
    uint32_t n = 0;
    SharedString **keys = array_key_list(a, &n);
    std::vector<std::string> out;
    for (uint32_t k = 0; k < n; k++)
        out.push_back(text_of(keys[k]));
    array_key_list_release(keys, n);
    return out;
}

// A split vector of n elements "v1" .. "vn", built as the split builtin leaves
// it: `threshold` cells with the elements first.
void make_split_vector(AssocArray *a, uint32_t n) {
    array_empty(a);
    uint32_t allocated = (n & ~3u) + 4;
    auto *cells = static_cast<Cell *>(pool_alloc(allocated * sizeof(Cell)));
    for (uint32_t k = 0; k < n; k++) {
        std::string v = tag("v", k + 1);
        cells[k].type = C_MBSTRN;
        cells[k].ptr = string_from_bytes(v.data(), v.size());
    }
    *a = AssocArray{};
    a->table = cells;
    a->count = n;
    a->used = n;
    a->threshold = allocated;
    a->form = ARRAY_SPLIT;
}

class ArrayTest : public ::testing::Test {
  protected:
    void SetUp() override {
        a = array_new();
        unsetenv("WHINY_USERS");
    }
    void TearDown() override {
        array_empty(a);
        pool_free(a, sizeof(AssocArray));
        unsetenv("WHINY_USERS");
    }
    Cell *at(double d, bool create = true) {
        Cell k = number(d);
        return array_lookup(a, &k, create);
    }
    Cell *at(const std::string &s, bool create = true) {
        TextKey k(s);
        return array_lookup(a, &k.cell, create);
    }
    void remove(double d) {
        Cell k = number(d);
        array_remove(a, &k);
    }
    void remove(const std::string &s) {
        TextKey k(s);
        array_remove(a, &k.cell);
    }
    AssocArray *a = nullptr;
};

TEST_F(ArrayTest, IntegerAndTextFormsOfOneKeyAreOneElement) {
    set_number(at(1), 10);
    ASSERT_EQ(a->form, ARRAY_SPLIT); // key 1 starts a dense vector
    // The decimal text of an integer is that integer: the vector stays.
    Cell *by_text = at("1");
    EXPECT_EQ(by_text->type, C_DOUBLE);
    EXPECT_EQ(by_text->dval, 10);
    set_number(at("2"), 20);
    EXPECT_EQ(a->count, 2u);
    EXPECT_EQ(a->form, ARRAY_SPLIT);
    EXPECT_EQ(at(2, false)->dval, 20);
    // Texts that are not such a decimal form are text, each a different
    // element; the first one gives the array text keys.
    for (const char *text : {"01", "-0", "+1", "1.0", "1 "})
        EXPECT_EQ(at(text)->type, C_NOINIT) << text;
    EXPECT_EQ(a->count, 7u);
    EXPECT_EQ(a->form, ARRAY_INT_INDEX | ARRAY_TEXT_INDEX);
    EXPECT_EQ(at(0, false), nullptr) << "-0 is not 0";
    set_number(at("-7"), -70);
    EXPECT_EQ(at(-7)->dval, -70);
    EXPECT_EQ(at("2", false)->dval, 20);
    EXPECT_EQ(a->count, 8u);
    // 19 digits are looked up as text; the element is still the integer's.
    set_number(at(1e18), 18);
    EXPECT_EQ(at("1000000000000000000", false)->dval, 18);
    set_number(at("2000000000000000000"), 19);
    EXPECT_EQ(at(2e18, false)->dval, 19);
    EXPECT_EQ(a->count, 10u);
    // A numeric-looking string is still its text.
    TextKey strnum(" 1", C_STRNUM);
    EXPECT_EQ(array_lookup(a, &strnum.cell, true)->type, C_NOINIT);
    TextKey field("3", C_STRNUM);
    set_number(array_lookup(a, &field.cell, true), 30);
    EXPECT_EQ(at(3, false)->dval, 30);
    EXPECT_EQ(a->count, 12u);
}

TEST_F(ArrayTest, NonIntegralNumbersAreKeyedByConvfmt) {
    set_number(at(0.5), 1);
    EXPECT_EQ(at("0.5", false)->dval, 1);
    {
        ScopedConvfmt two_places("%.2f");
        set_number(at(0.5), 2);
        EXPECT_EQ(at("0.50", false)->dval, 2);
        // Integral values never use the format.
        set_number(at(3), 3);
        EXPECT_EQ(at("3", false)->dval, 3);
    }
    EXPECT_EQ(a->count, 3u);
}

TEST_F(ArrayTest, LongConvfmtTextIsNotCut) {
    ScopedConvfmt wide("%.300f");
    set_number(at(0.25), 1);
    set_number(at(0.75), 2);
    EXPECT_EQ(a->count, 2u);
    std::vector<std::string> keys = keys_of(a);
    ASSERT_EQ(keys.size(), 2u);
    for (const std::string &k : keys)
        EXPECT_EQ(k.size(), 302u);
}

TEST_F(ArrayTest, NaNAndOutOfRangeNumbersAreKeyedByTheirText) {
    double nan = std::nan("");
    set_number(at(nan), 1);
    set_number(at(nan), 2);
    EXPECT_EQ(a->count, 1u);
    EXPECT_EQ(at(0, false), nullptr);
    set_number(at(0), 3);
    EXPECT_EQ(a->count, 2u);
    EXPECT_EQ(at(nan, false)->dval, 2);

    const double two63 = 9223372036854775808.0;
    set_number(at(two63), 4);
    EXPECT_EQ(at("9223372036854775808", false)->dval, 4);
    EXPECT_EQ(at("9223372036854775807", false), nullptr);
    set_number(at(-two63), 5);
    EXPECT_EQ(at("-9223372036854775808", false)->dval, 5);
    set_number(at(9223372036854774784.0), 6); // the largest double below 2^63
    EXPECT_EQ(at("9223372036854774784", false)->dval, 6);
    EXPECT_EQ(a->count, 5u);
    remove(-two63);
    remove(nan);
    EXPECT_EQ(a->count, 3u);
    EXPECT_EQ(at(0, false)->dval, 3);
}

TEST_F(ArrayTest, NoinitKeyIsTheEmptyText) {
    Cell empty{};
    empty.type = C_NOINIT;
    set_number(array_lookup(a, &empty, true), 9);
    EXPECT_EQ(at("", false)->dval, 9);
}

TEST_F(ArrayTest, LookupWithoutCreateChangesNothing) {
    EXPECT_EQ(at(1, false), nullptr);
    EXPECT_EQ(at("x", false), nullptr);
    EXPECT_EQ(a->form, ARRAY_EMPTY);
    EXPECT_EQ(a->table, nullptr);
    at(1);
    EXPECT_EQ(at(2, false), nullptr);
    EXPECT_EQ(at("x", false), nullptr);
    EXPECT_EQ(a->count, 1u);
    EXPECT_EQ(at("x")->type, C_NOINIT);
    EXPECT_EQ(a->count, 2u);
}

TEST_F(ArrayTest, SplitVectorAnswersItsKeysWithoutConverting) {
    make_split_vector(a, 3);
    Cell *second = at(2, false);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(text_of(cell_string(second)), "v2");
    EXPECT_EQ(at(4, false), nullptr);
    EXPECT_EQ(at(0, false), nullptr);
    EXPECT_EQ(a->form, ARRAY_SPLIT);
}

TEST_F(ArrayTest, NewKeyOutsideTheVectorTurnsItIntoATable) {
    make_split_vector(a, 3);
    set_number(at(5), 5);
    EXPECT_EQ(a->form, ARRAY_INT_INDEX);
    EXPECT_EQ(a->count, 4u);
    EXPECT_EQ(a->slot_mask + 1, ARRAY_START_SLOTS);
    EXPECT_EQ(text_of(cell_string(at(2, false))), "v2");
    EXPECT_EQ(text_of(cell_string(at("3", false))), "v3");
    EXPECT_EQ(at(4, false), nullptr);
}

// Keys 1, 2, 3, ... created in turn keep the array a vector that grows by
// doubling; a move of the vector makes element addresses stale.
TEST_F(ArrayTest, TheNextKeyGrowsTheVector) {
    set_number(at(1), 1);
    ASSERT_EQ(a->form, ARRAY_SPLIT);
    std::uint64_t generation = array_generation;
    void *vector = a->table;
    int moves = 0;
    for (uint32_t k = 2; k <= 100000; k++) {
        set_number(at(k), k);
        if (a->table != vector) {
            ++moves;
            vector = a->table;
        }
    }
    EXPECT_EQ(a->form, ARRAY_SPLIT);
    EXPECT_EQ(a->count, 100000u);
    EXPECT_LE(moves, 15);
    EXPECT_GE(a->threshold, a->count);
    EXPECT_LT(a->threshold, 2 * a->count);
    if (moves > 0) {
        EXPECT_GT(array_generation, generation);
    }
    for (uint32_t k = 1; k <= 100000; k++)
        ASSERT_EQ(at(k, false)->dval, k);
    EXPECT_EQ(at(0, false), nullptr);
    EXPECT_EQ(at(100001, false), nullptr);
    EXPECT_EQ(a->form, ARRAY_SPLIT);
    // The keys in order, without a table.
    EXPECT_EQ(keys_of(a).size(), 100000u);
    EXPECT_EQ(a->form, ARRAY_SPLIT);
}

// `A[1] = A[n + 1] ""` takes the address of A[1] before the right side
// creates A[n + 1] and turns the vector into a table: the cells move into the
// table's entries, so the conversion makes addresses stale (the interpreter
// looks them up again) and the values go with their keys.
TEST_F(ArrayTest, ConvertingAVectorMakesElementAddressesStale) {
    make_split_vector(a, 3);
    set_number(at(1), 11);
    std::uint64_t generation = array_generation;
    at(5);
    ASSERT_EQ(a->form, ARRAY_INT_INDEX);
    EXPECT_GT(array_generation, generation);
    generation = array_generation;
    at("x");
    ASSERT_EQ(a->form, ARRAY_INT_INDEX | ARRAY_TEXT_INDEX);
    EXPECT_EQ(at(1, false)->dval, 11);
    EXPECT_EQ(text_of(cell_string(at("3", false))), "v3");
    // Deleting and re-creating an element gives a new, empty one.
    remove(1);
    EXPECT_GT(array_generation, generation);
    EXPECT_EQ(at(1, false), nullptr);
    EXPECT_EQ(at("1")->type, C_NOINIT);
    EXPECT_EQ(a->count, 5u);
}

TEST_F(ArrayTest, TextKeyOnAVectorConvertsItWithTextKeys) {
    make_split_vector(a, 3);
    at("x");
    EXPECT_EQ(a->form, ARRAY_INT_INDEX | ARRAY_TEXT_INDEX);
    EXPECT_EQ(a->count, 4u);
    EXPECT_EQ(text_of(cell_string(at("1", false))), "v1");
    EXPECT_EQ(text_of(cell_string(at(3, false))), "v3");
}

// Deleting an element of a vector leaves a hole: the vector stays, and
// shortens when its last elements are holes. Keys in holes are absent until
// created again.
TEST_F(ArrayTest, DeletingFromAVectorLeavesHolesAndLastDeletionEmpties) {
    make_split_vector(a, 5);
    remove(6);
    remove(0);
    EXPECT_EQ(a->count, 5u); // keys outside 1..5 delete nothing
    std::uint64_t generation = array_generation;
    remove(2);
    EXPECT_GT(array_generation, generation);
    remove(4);
    remove(2); // a hole again: nothing
    EXPECT_EQ(a->form, ARRAY_SPLIT);
    EXPECT_EQ(a->count, 3u);
    EXPECT_EQ(a->used, 5u);
    EXPECT_EQ(at(2, false), nullptr);
    EXPECT_EQ(at(4, false), nullptr);
    EXPECT_EQ(keys_of(a), (std::vector<std::string>{"1", "3", "5"}));
    EXPECT_EQ(at(2)->type, C_NOINIT); // created in its hole
    EXPECT_EQ(a->count, 4u);
    EXPECT_EQ(a->form, ARRAY_SPLIT);
    remove(5);
    EXPECT_EQ(a->used, 3u) << "the trailing hole of 4 goes with 5";
    set_number(at(4), 44); // the next key again
    EXPECT_EQ(a->form, ARRAY_SPLIT);
    EXPECT_EQ(a->count, 4u);
    EXPECT_EQ(keys_of(a), (std::vector<std::string>{"1", "2", "3", "4"}));
    // A text key turns it into a table with the same elements.
    remove(1);
    at("x");
    EXPECT_EQ(a->form, ARRAY_INT_INDEX | ARRAY_TEXT_INDEX);
    EXPECT_EQ(at(1, false), nullptr);
    EXPECT_EQ(text_of(cell_string(at(3, false))), "v3");
    EXPECT_EQ(at("4", false)->dval, 44);
    EXPECT_EQ(a->count, 4u);
    for (const char *k : {"x", "2", "3", "4"})
        remove(k);
    EXPECT_EQ(a->form, ARRAY_EMPTY);
    EXPECT_EQ(a->table, nullptr);
    EXPECT_EQ(a->threshold, 0u);
    EXPECT_EQ(a->int_index, nullptr);

    make_split_vector(a, 2);
    remove(1);
    remove(2);
    EXPECT_EQ(a->form, ARRAY_EMPTY);
    EXPECT_EQ(a->table, nullptr);
}

// A vector with fewer elements than a quarter of its length becomes a table
// (deleting from the front, as a queue does).
TEST_F(ArrayTest, MostlyHolesTurnAVectorIntoATable) {
    make_split_vector(a, 100);
    for (int k = 1; k <= 75; k++) {
        remove(k);
        ASSERT_EQ(a->form, ARRAY_SPLIT) << k;
    }
    remove(76);
    EXPECT_EQ(a->form, ARRAY_INT_INDEX);
    EXPECT_EQ(a->count, 24u);
    EXPECT_EQ(at(76, false), nullptr);
    for (uint32_t k = 77; k <= 100; k++)
        ASSERT_EQ(text_of(cell_string(at(k, false))), tag("v", k));
    EXPECT_EQ(keys_of(a).front(), "77");
}

TEST_F(ArrayTest, LargeVectorConvertsIntoATableBigEnoughForIt) {
    make_split_vector(a, 1000);
    at(0);
    EXPECT_EQ(a->count, 1001u);
    EXPECT_EQ(a->slot_mask + 1, 2048u);
    EXPECT_EQ(a->threshold, 1024u);
    for (uint32_t k = 1; k <= 1000; k++) {
        Cell *c = at(k, false);
        ASSERT_NE(c, nullptr) << k;
        ASSERT_EQ(text_of(cell_string(c)), tag("v", k));
    }
}

const Cell space = {C_SPACE, 0, nullptr, 0.0};

// The split builtin's path: the pieces become a split vector, refilled in place.
TEST_F(ArrayTest, FillFromSplitMakesAVectorAndReusesIt) {
    set_number(at("old"), 1);
    std::string text = "a b c";
    array_split(a, text.data(), text.size(), &space, false);
    ASSERT_EQ(a->form, ARRAY_SPLIT);
    EXPECT_EQ(a->count, 3u);
    EXPECT_EQ(a->threshold, 8u) << "the first block of a split";
    EXPECT_EQ(at(3, false)->type, C_MBSTRN);
    EXPECT_EQ(text_of(cell_string(at(3, false))), "c");
    void *vector = a->table;

    text = "x y";
    array_split(a, text.data(), text.size(), &space, false);
    EXPECT_EQ(a->table, vector) << "a vector with room is reused";
    EXPECT_EQ(a->count, 2u);
    EXPECT_EQ(at(3, false), nullptr);
    EXPECT_EQ(text_of(cell_string(at(2, false))), "y");

    text = "1 2 3 4 5";
    array_split(a, text.data(), text.size(), &space, false);
    EXPECT_EQ(a->count, 5u);
    EXPECT_EQ(a->threshold, 8u);
    // A text lookup, even one that creates nothing, gives the array text keys.
    EXPECT_EQ(at("old", false), nullptr);
    EXPECT_EQ(a->form, ARRAY_INT_INDEX | ARRAY_TEXT_INDEX);
    EXPECT_EQ(text_of(cell_string(at("5", false))), "5");

    text = "   ";
    array_split(a, text.data(), text.size(), &space, false);
    EXPECT_EQ(a->form, ARRAY_EMPTY);
    EXPECT_EQ(a->table, nullptr);
}

// Refilling keeps the strings that only the array holds and that fit the new pieces;
// a string held elsewhere too keeps its value, and a short piece does not keep a
// large block.
TEST_F(ArrayTest, FillFromSplitRewritesUnsharedStringsInPlace) {
    std::string text = "alpha beta " + std::string(100, 'g') + " delta";
    array_split(a, text.data(), text.size(), &space, false);
    SharedString *first = cell_string(at(1, false));
    SharedString *second = cell_string(at(2, false));
    SharedString *third = cell_string(at(3, false));
    Cell held;
    cellcpy(&held, at(2, false)); // a copy elsewhere: the string is shared

    text = "omega psi z";
    array_split(a, text.data(), text.size(), &space, false);
    EXPECT_EQ(a->count, 3u);
    EXPECT_EQ(cell_string(at(1, false)), first) << "rewritten in place";
    EXPECT_EQ(text_of(first), "omega");
    EXPECT_EQ(first->str()[5], '\0');
    EXPECT_NE(cell_string(at(2, false)), second);
    EXPECT_EQ(text_of(cell_string(at(2, false))), "psi");
    EXPECT_EQ(text_of(cell_string(&held)), "beta");
    EXPECT_NE(cell_string(at(3, false)), third) << "a 1-byte piece in a 100-byte block";
    EXPECT_EQ(text_of(cell_string(at(3, false))), "z");
    EXPECT_EQ(at(4, false), nullptr);
    cell_release(&held);
}

TEST_F(ArrayTest, FillFromSplitOfThousandsOfPieces) {
    std::string text;
    for (int k = 1; k <= 5000; k++)
        text += tag(k == 1 ? "" : " ", k);
    array_split(a, text.data(), text.size(), &space, false);
    ASSERT_EQ(a->count, 5000u);
    EXPECT_EQ(a->threshold, 5004u);
    for (uint32_t k = 1; k <= 5000; k++)
        ASSERT_EQ(text_of(cell_string(at(k, false))), tag("", k));
    at(5001); // the next key: still a vector
    EXPECT_EQ(a->form, ARRAY_SPLIT);
    at(6000);
    EXPECT_EQ(a->form, ARRAY_INT_INDEX);
    EXPECT_EQ(a->slot_mask + 1, 16384u);
    EXPECT_EQ(text_of(cell_string(at(4097, false))), "4097");
}

struct GrowthCase {
    const char *what;
    bool text_keys;
};

class ArrayGrowthTest : public ArrayTest, public ::testing::WithParamInterface<GrowthCase> {};

// 16 slots hold 8 entries; the 9th rebuilds with 32, the 17th with 64. The
// integer keys are 3, 6, 9, ... so that they make a table, not a vector.
TEST_P(ArrayGrowthTest, DoublesWhenTheArenaIsFull) {
    bool text = GetParam().text_keys;
    struct Step {
        uint32_t count;
        uint32_t slots;
    };
    const Step steps[] = {{1, 16}, {8, 16}, {9, 32}, {16, 32}, {17, 64}, {33, 128}, {5000, 16384}};
    uint32_t inserted = 0;
    for (const Step &s : steps) {
        while (inserted < s.count) {
            inserted++;
            Cell *c = text ? at(tag("k", inserted)) : at(3.0 * inserted);
            set_number(c, inserted);
        }
        EXPECT_EQ(a->count, s.count);
        EXPECT_EQ(a->slot_mask + 1, s.slots) << "after " << s.count;
        EXPECT_EQ(a->threshold, s.slots / 2);
    }
    for (uint32_t k = 1; k <= inserted; k++) {
        Cell *c = text ? at(tag("k", k), false) : at(3.0 * k, false);
        ASSERT_NE(c, nullptr) << k;
        ASSERT_EQ(c->dval, k);
    }
}

INSTANTIATE_TEST_SUITE_P(ArrayGrowth, ArrayGrowthTest,
                         ::testing::Values(GrowthCase{"integer", false}, GrowthCase{"text", true}),
                         [](const auto &test_info) { return std::string(test_info.param.what); });

// Integer keys in sequence sit at their own values; keys with a common
// stride collide there, and the array scatters them instead (keeping every
// element, found and deleted as before).
TEST_F(ArrayTest, StridedIntegerKeysAreScattered) {
    for (int k = 0; k < 10000; k++)
        set_number(at(k), k);
    EXPECT_EQ(a->int_scatter, 0);
    array_empty(a);
    const double stride = 65536;
    for (int k = 0; k < 3000; k++)
        set_number(at(k * stride), k);
    EXPECT_EQ(a->int_scatter, 1);
    for (int k = 0; k < 3000; k += 2)
        remove(k * stride);
    EXPECT_EQ(a->count, 1500u);
    for (int k = 0; k < 3000; k++) {
        Cell *c = at(k * stride, false);
        ASSERT_EQ(c != nullptr, k % 2 == 1) << k;
        if (c) {
            ASSERT_EQ(c->dval, k);
        }
    }
    EXPECT_EQ(at(std::to_string(65536 * 2999), false)->dval, 2999);
    array_empty(a);
    EXPECT_EQ(a->int_scatter, 0);
}

TEST_F(ArrayTest, KeyListShowsIntegerKeysAsDecimalText) {
    for (int k : {-3, 0, 42})
        at(k);
    at("x");
    std::vector<std::string> keys = keys_of(a);
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(keys, (std::vector<std::string>{"-3", "0", "42", "x"}));
}

TEST_F(ArrayTest, KeyListOfAnEmptyArrayIsNone) {
    uint32_t n = 7;
    EXPECT_EQ(array_key_list(a, &n), nullptr);
    EXPECT_EQ(n, 0u);
}

TEST_F(ArrayTest, WhinyUsersSortsKeysByBytes) {
    for (int k = 1; k <= 12; k++)
        at(k);
    at("b");
    at("B");
    TextKey with_nul(std::string("a\0z", 3));
    array_lookup(a, &with_nul.cell, true);
    at("a");
    setenv("WHINY_USERS", "", 1);
    std::vector<std::string> keys = keys_of(a);
    const std::vector<std::string> expected = {"1", "10", "11", "12", "2",
                                               "3", "4",  "5",  "6",  "7",
                                               "8", "9",  "B",  "a",  std::string("a\0z", 3),
                                               "b"};
    EXPECT_EQ(keys, expected);
}

// A table lists its keys in the order they were created, across rebuilds and
// deletions; a key deleted and created again goes to the end.
TEST_F(ArrayTest, KeyListOfATableIsInCreationOrder) {
    std::vector<std::string> expected;
    for (int k = 0; k < 100; k++) {
        std::string key = k % 3 ? tag("k", k) : tag("a key longer than fourteen bytes ", k);
        at(key);
        expected.push_back(key);
    }
    at(-7);
    expected.push_back("-7");
    remove("k1");
    expected.erase(expected.begin() + 1);
    at("k1");
    expected.push_back("k1");
    EXPECT_EQ(keys_of(a), expected);
}

// Keys created and deleted in turn (a queue) reuse the table: deleted entries
// are dropped when the arena fills, so it never grows past a few live keys.
TEST_F(ArrayTest, DeletedEntriesAreDroppedWhenTheArenaFills) {
    for (int k = 0; k < 100000; k++) {
        set_number(at(tag("q", k)), k);
        set_number(at(2.0 * k + 1), k);
        if (k >= 3) {
            remove(tag("q", k - 3));
            remove(2.0 * (k - 3) + 1);
        }
    }
    EXPECT_EQ(a->count, 6u);
    EXPECT_LE(a->slot_mask + 1, 64u);
    EXPECT_EQ(keys_of(a), (std::vector<std::string>{"q99997", "199995", "q99998", "199997",
                                                    "q99999", "199999"}));
    EXPECT_EQ(at("q99998", false)->dval, 99998);
    EXPECT_EQ(at(199999, false)->dval, 99999);
    EXPECT_EQ(at("q99996", false), nullptr);
}

TEST_F(ArrayTest, KeyListIsASnapshot) {
    for (int k = 1; k <= 5; k++)
        at(k);
    uint32_t n = 0;
    SharedString **keys = array_key_list(a, &n);
    array_empty(a);
    ASSERT_EQ(n, 5u);
    std::vector<std::string> seen;
    for (uint32_t k = 0; k < n; k++)
        seen.push_back(text_of(keys[k]));
    array_key_list_release(keys, n);
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<std::string>{"1", "2", "3", "4", "5"}));
}

// Random operations on integer, text and fractional keys, checked against a
// map from key text to value after every step.
TEST_F(ArrayTest, AgreesWithAModelUnderRandomOperations) {
    std::mt19937 rng(12345);
    std::map<std::string, double> model;
    auto key_text = [](int kind, int v) {
        switch (kind) {
        case 0:
            return tag("", v);
        case 1:
            return tag("t", v);
        case 3: // longer than an entry holds inline
            return tag("a key of some length ", v);
        default:
            return tag("", v).append(".5");
        }
    };
    for (int step = 0; step < 20000; step++) {
        int kind = static_cast<int>(rng() % 4);
        int v = static_cast<int>(rng() % 600) - 50;
        std::string text = key_text(kind, v);
        bool as_number = (kind == 0 || kind == 2) && rng() % 2;
        double d = kind == 2 ? (v < 0 ? v - 0.5 : v + 0.5) : v;
        unsigned op = rng() % 10;
        if (step == 10000) {
            array_empty(a);
            model.clear();
        } else if (op < 6) {
            Cell *c = as_number ? at(d) : at(text);
            set_number(c, step);
            model[text] = step;
        } else if (op < 9) {
            if (as_number)
                remove(d);
            else
                remove(text);
            model.erase(text);
        } else {
            Cell *c = as_number ? at(d, false) : at(text, false);
            auto it = model.find(text);
            ASSERT_EQ(c != nullptr, it != model.end()) << text;
            if (c) {
                ASSERT_EQ(c->dval, it->second) << text;
            }
        }
        ASSERT_EQ(a->count, model.size()) << "step " << step;
        if (model.empty()) {
            ASSERT_EQ(a->form, ARRAY_EMPTY);
        }
    }
    std::vector<std::string> keys = keys_of(a);
    std::sort(keys.begin(), keys.end());
    std::vector<std::string> expected;
    for (const auto &kv : model)
        expected.push_back(kv.first);
    EXPECT_EQ(keys, expected);
}

// Random deletions, creations and lookups on a vector of keys 1..200,
// checked against a map: holes, shortening, filling holes again and the
// conversion to a table when few elements are left.
TEST_F(ArrayTest, VectorWithHolesAgreesWithAModel) {
    std::mt19937 rng(777);
    std::map<int, double> model;
    for (int k = 1; k <= 200; k++) {
        set_number(at(k), k);
        model[k] = k;
    }
    bool converted = false;
    for (int step = 0; step < 20000; step++) {
        int k = 1 + static_cast<int>(rng() % 200);
        unsigned op = rng() % 10;
        if (op < 5) {
            remove(k);
            model.erase(k);
        } else if (op < 7) {
            set_number(at(k), step);
            model[k] = step;
        } else {
            Cell *c = at(k, false);
            auto it = model.find(k);
            ASSERT_EQ(c != nullptr, it != model.end()) << k;
            if (c) {
                ASSERT_EQ(c->dval, it->second) << k;
            }
        }
        ASSERT_EQ(a->count, model.size()) << "step " << step;
        converted |= a->form != ARRAY_SPLIT;
    }
    EXPECT_TRUE(converted) << "the run reaches the conversion to a table";
    std::vector<std::string> keys = keys_of(a), expected;
    std::sort(keys.begin(), keys.end());
    for (const auto &kv : model)
        expected.push_back(std::to_string(kv.first));
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(keys, expected);
}

class ArrayCatTest : public ::testing::Test {
  protected:
    void SetUp() override {
        saved = SUBSEP;
        SUBSEP.type = C_STRING;
        SUBSEP.ptr = string_from_text("\034");
    }
    void TearDown() override {
        cell_release(&SUBSEP);
        SUBSEP = saved;
    }
    Cell saved{};
};

TEST_F(ArrayCatTest, JoinsWithSubsepIntoTheFirstCell) {
    Cell stack[3];
    stack[0] = number(1);
    stack[1].type = C_STRING;
    stack[1].ptr = string_from_text("2");
    stack[2].type = C_NOINIT;
    Cell *top = array_cat(&stack[2], 3);
    ASSERT_EQ(top, &stack[0]);
    ASSERT_EQ(top->type, C_STRING);
    EXPECT_EQ(text_of(cell_string(top)), std::string("1\0342\034", 4));
    cell_release(top);
}

TEST_F(ArrayCatTest, UsesTheCurrentSubsepAndOneCellIsItsText) {
    cell_release(&SUBSEP);
    SUBSEP = number(0.5);
    Cell stack[2] = {number(3), number(4)};
    array_cat(&stack[1], 2);
    EXPECT_EQ(text_of(cell_string(&stack[0])), "30.54");
    cell_release(&stack[0]);
    Cell one = number(2.25);
    array_cat(&one, 1);
    EXPECT_EQ(text_of(cell_string(&one)), "2.25");
    cell_release(&one);
}

} // namespace
