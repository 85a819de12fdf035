// The keyword table: the 24 reserved words of the language and the token codes
// the scanner returns for them. The symbol table holds them as SYM_KEYWORD
// entries, so a keyword is found by the same lookup as every other name.
#pragma once

#include <cstdint>

struct KeywordEntry {
    char spelling[12]; // up to 11 characters; empty in the last row
    std::int16_t token;
};

// The 24 keywords and their token codes, ended by an empty spelling.
extern const KeywordEntry keyword_table[25];

// The spelling of a keyword token code, or null for any other code.
const char *keyword_text(int token);

// Start-up: every keyword_table row becomes a SYM_KEYWORD entry, in table order.
void symbol_enter_keywords();
