/*
 * Exercises the symbol table from its hash function up to the entries made from the keyword and
 * builtin tables. The tests share one process-wide table that is not emptied between them, so the
 * names they invent carry a core_test_ prefix to stay apart from real ones. Lookups change the
 * table: symbol_find creates an absent name and moves a present one to the head of its bucket.
 * Checks on chain order therefore read the bucket directly and depend on the exact sequence of
 * finds before them.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "builtins/handlers.h"
#include "core/cell.h"
#include "core/symbol.h"
#include "frontend/keywords.h"
#include "grammar.tab.h"

namespace {

// Reads the chain without symbol_find, which would itself reorder the bucket being inspected.
SymbolNode *bucket_head(const char *name) {
    return symbol_table[fnv_hash(name) % symbol_bucket_count];
}

} // namespace

TEST(CoreSymbol, FnvHashOfFixedTexts) {
    // With no bytes to mix in, the result is the FNV starting value. For "a" it is (2166136261 ^
    // 97) * 16777619 modulo 2^32, which is 3826002220: xor first, then multiply.
    EXPECT_EQ(fnv_hash(""), 2166136261u);
    EXPECT_EQ(fnv_hash("a"), 3826002220u);
    EXPECT_EQ(fnv_hash_bytes("", 0), 2166136261u);
    EXPECT_EQ(fnv_hash_bytes("a", 1), 3826002220u);
    // Bytes above 127 are taken unsigned, and a NUL inside counts.
    EXPECT_EQ(fnv_hash("\xff"), (2166136261u ^ 0xffu) * 16777619u);
    EXPECT_NE(fnv_hash_bytes("a\0b", 3), fnv_hash("a"));
}

TEST(CoreSymbol, FindIsExactAndMovesToFront) {
    Symbol *nr = symbol_find("core_test_NR");
    EXPECT_EQ(nr->kind, SYM_UNTYPED);
    EXPECT_STREQ(nr->name, "core_test_NR");
    nr->kind = SYM_VARIABLE;
    EXPECT_EQ(symbol_find("core_test_NR"), nr);
    Symbol *lower = symbol_find("core_test_nr");
    EXPECT_NE(lower, nr);
    EXPECT_EQ(lower->kind, SYM_UNTYPED);

    // Names of one bucket: the one found last is at the head.
    std::string names[3];
    int found = 0;
    unsigned bucket = fnv_hash("core_test_NR") % symbol_bucket_count;
    // Tries suffixes until three names share the bucket of core_test_NR. Only hashes are compared,
    // so rejected names never enter the table.
    for (int i = 0; found < 3; ++i) {
        std::string name = "core_test_b" + std::to_string(i);
        if (fnv_hash(name.c_str()) % symbol_bucket_count == bucket)
            names[found++] = name;
    }
    Symbol *first = symbol_find(names[0].c_str());
    symbol_find(names[1].c_str());
    symbol_find(names[2].c_str());
    // names[0] went in first and the other two were placed ahead of it, so it is off the head
    // until the next find brings it back.
    EXPECT_NE(&bucket_head(names[0].c_str())->symbol, first);
    EXPECT_EQ(symbol_find(names[0].c_str()), first);
    EXPECT_EQ(&bucket_head(names[0].c_str())->symbol, first);
    EXPECT_EQ(symbol_find("core_test_NR"), nr);
    EXPECT_EQ(&bucket_head(names[0].c_str())->symbol, nr);
}

TEST(CoreSymbol, FindCopiesTheNameItIsGiven) {
    char name[] = "core_test_copy";
    Symbol *s = symbol_find(name);
    name[0] = 'X';
    EXPECT_STREQ(s->name, "core_test_copy");
    EXPECT_EQ(symbol_find("core_test_copy"), s);
}

TEST(CoreSymbol, ShadowHidesAGlobalUntilRestore) {
    Cell value{};
    Symbol *x = symbol_find("core_test_x");
    x->kind = SYM_VARIABLE;
    x->cell = &value;
    Symbol *y = symbol_find("core_test_y");

    Symbol *local_x = symbol_shadow("core_test_x");
    Symbol *local_y = symbol_shadow("core_test_y");
    EXPECT_EQ(local_x->kind, SYM_LOCAL_UNTYPED);
    // Compares pointers, not text: the shadow entry shares the name storage of the entry it hides.
    EXPECT_EQ(local_x->name, x->name);
    EXPECT_EQ(symbol_find("core_test_x"), local_x);
    EXPECT_EQ(symbol_find("core_test_y"), local_y);
    local_x->kind = SYM_LOCAL_VARIABLE;
    local_x->offset = 0;

    // One call undoes both shadows, the one that was given a kind and offset and the one left
    // untyped.
    symbol_restore();
    EXPECT_EQ(symbol_find("core_test_x"), x);
    EXPECT_EQ(x->kind, SYM_VARIABLE);
    EXPECT_EQ(x->cell, &value);
    EXPECT_EQ(symbol_find("core_test_y"), y);
    EXPECT_EQ(y->kind, SYM_UNTYPED);
    // Only one entry of each name is left.
    int entries = 0;
    // Other names can share this chain, so matching entries are counted by text.
    for (SymbolNode *node = bucket_head("core_test_x"); node; node = node->next)
        entries += std::strcmp(node->symbol.name, "core_test_x") == 0;
    EXPECT_EQ(entries, 1);
}

TEST(CoreSymbol, NameOfAValue) {
    Cell cell{};
    Symbol *v = symbol_find("core_test_named");
    v->kind = SYM_VARIABLE;
    v->cell = &cell;
    // Both the kind and the address must match; the same cell asked for under another kind is
    // "unknown".
    EXPECT_STREQ(symbol_name_of(SYM_VARIABLE, &cell), "core_test_named");
    EXPECT_STREQ(symbol_name_of(SYM_ARRAY, &cell), "unknown");
    EXPECT_STREQ(symbol_name_of(SYM_FUNCTION, &cell), "unknown");
    Cell other{};
    EXPECT_STREQ(symbol_name_of(SYM_VARIABLE, &other), "unknown");
}

TEST(CoreSymbol, KeywordTableHoldsTheGrammarTokens) {
    int rows = 0;
    // An empty spelling ends the table, so the count excludes that row.
    while (keyword_table[rows].spelling[0])
        ++rows;
    EXPECT_EQ(rows, 24);
    EXPECT_STREQ(keyword_table[0].spelling, "BEGIN");
    // The literal token numbers here and below tie the table to the numbering in grammar.tab.h, so
    // a renumbered grammar fails here.
    EXPECT_EQ(keyword_table[0].token, 325);
    EXPECT_STREQ(keyword_text(TK_GETLINE), "getline");
    EXPECT_STREQ(keyword_text(331), "function");
    EXPECT_STREQ(keyword_text(TK_WHILE), "while");
    EXPECT_EQ(keyword_text(TK_NAME), nullptr);
    EXPECT_EQ(keyword_text(0), nullptr);
}

TEST(CoreSymbol, BuiltinTableOrderAndCounts) {
    const char *names[] = {"index",  "substr",   "sprintf", "sin",     "cos",    "atan2",
                           "exp",    "log",      "int",     "sqrt",    "rand",   "srand",
                           "close",  "system",   "toupper", "tolower", "fflush", "systime",
                           "mktime", "strftime", "and",     "or",      "xor",    "lshift",
                           "rshift", "compl"};
    for (int i = 0; i < 26; ++i)
        EXPECT_STREQ(builtin_table[i].name, names[i]);
    EXPECT_EQ(builtin_table[26].name, nullptr);
    // Rows are picked by their position in names: 1 is substr, 2 sprintf, 10 rand, 19 strftime and
    // 20 and. Inserting a row shifts these checks.
    EXPECT_EQ(builtin_table[2].handler, &bi_sprintf);
    EXPECT_EQ(builtin_table[2].max_args, 255);
    EXPECT_EQ(builtin_table[1].min_args, 2);
    EXPECT_EQ(builtin_table[1].max_args, 3);
    EXPECT_EQ(builtin_table[19].min_args, 0);
    EXPECT_EQ(builtin_table[19].max_args, 3);
    EXPECT_EQ(builtin_table[10].max_args, 0);
    EXPECT_EQ(builtin_table[20].min_args, 2); // and
    EXPECT_EQ(builtin_table[20].max_args, 255);
}

TEST(CoreSymbol, EnteringTheTablesMakesKeywordAndBuiltinEntries) {
    symbol_enter_builtins();
    symbol_enter_keywords();
    Symbol *getline = symbol_find("getline");
    EXPECT_EQ(getline->kind, SYM_KEYWORD);
    EXPECT_EQ(getline->token, TK_GETLINE);
    Symbol *substr = symbol_find("substr");
    EXPECT_EQ(substr->kind, SYM_BUILTIN);
    // The entry points at the table row itself, not at a copy.
    EXPECT_EQ(substr->builtin, &builtin_table[1]);
    EXPECT_EQ(substr->name, builtin_table[1].name); // static names are not copied
}
