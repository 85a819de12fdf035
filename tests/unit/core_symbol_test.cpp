#include <gtest/gtest.h>

#include <cstring>

#include "core/symbol.h"

TEST(CoreSymbol, FnvHashOfFixedTexts) {
    EXPECT_EQ(fnv_hash(""), 2166136261u);
    EXPECT_EQ(fnv_hash("a"), 3826002220u);
    EXPECT_EQ(fnv_hash_bytes("a\0b", 3), fnv_hash_bytes("a\0b", 3));
    EXPECT_NE(fnv_hash_bytes("a\0b", 3), fnv_hash("a"));
    EXPECT_EQ(fnv_hash_bytes("a", 1), fnv_hash("a"));
}
