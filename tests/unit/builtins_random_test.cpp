// srand and rand through their handlers: srand returns the seed it replaces,
// and one seed always gives one sequence.
#include <ctime>
#include <gtest/gtest.h>

#include "builtins/handlers.h"
#include "builtins/random.h"

namespace {

// srand(x) on a stack of {x, count 1}; returns the result.
double srand_with(double x) {
    // The count travels in the first member of the top cell, the one that holds the type in other
    // cells.
    Cell stack[2] = {{C_DOUBLE, 0, nullptr, x}, {1, 0, nullptr, 0}};
    Cell *top = bi_srand(&stack[1]);
    EXPECT_EQ(top, &stack[0]);
    EXPECT_EQ(top->type, C_DOUBLE);
    return top->dval;
}

// With no argument the count cell is the whole stack, so the result replaces it in place.
double srand_without() {
    Cell count{0, 0, nullptr, 0};
    Cell *top = bi_srand(&count);
    EXPECT_EQ(top, &count);
    EXPECT_EQ(top->type, C_DOUBLE);
    return top->dval;
}

double next_rand() {
    // rand takes nothing from the stack and pushes its result one cell above the pointer it is
    // given, so a second cell has to be there.
    Cell stack[2] = {};
    Cell *top = bi_rand(&stack[0]);
    EXPECT_EQ(top, &stack[1]);
    EXPECT_EQ(top->type, C_DOUBLE);
    EXPECT_GE(top->dval, 0);
    EXPECT_LE(top->dval, 1);
    return top->dval;
}

TEST(BuiltinsRandom, SrandReturnsThePreviousSeed) {
    // Setting the seed directly makes the first returned value known whatever ran before.
    seed_random(42);
    EXPECT_EQ(srand_with(5), 42);
    EXPECT_EQ(srand_with(5), 5);
    Cell text{C_STRING, 0, string_from_text("7x"), 0};
    Cell stack[2] = {text, {1, 0, nullptr, 0}};
    // The text "7x" is converted to 7 and stored as a number, while the call still returns the old
    // seed 5.
    EXPECT_EQ(bi_srand(&stack[1])->dval, 5);
    EXPECT_EQ(random_seed.type, C_DOUBLE);
    EXPECT_EQ(random_seed.dval, 7);
}

TEST(BuiltinsRandom, OneSeedGivesOneSequence) {
    srand_with(5);
    double first[4];
    for (double &d : first)
        d = next_rand();
    // A generator stuck on one value would pass the replay below, so two draws must differ.
    EXPECT_NE(first[0], first[1]);
    srand_with(5);
    for (double d : first)
        EXPECT_EQ(next_rand(), d);
    srand_with(6);
    EXPECT_NE(next_rand(), first[0]);
}

TEST(BuiltinsRandom, SrandWithoutArgumentSeedsFromTheClock) {
    srand_with(123);
    // Reading the clock before and after the call brackets the new seed, even if the second
    // changes in between.
    double before = static_cast<double>(std::time(nullptr));
    EXPECT_EQ(srand_without(), 123);
    EXPECT_GE(random_seed.dval, before);
    EXPECT_LE(random_seed.dval, static_cast<double>(std::time(nullptr)));
}

} // namespace
