/*
 * One table ties each reserved word to its token code and is read both ways: at start-up its rows
 * go into the symbol table, and a linear scan turns a token code back into its word. Both loops
 * stop at the empty spelling, so that row must stay last.
 */
#include "frontend/keywords.h"

#include "core/symbol.h"
#include "grammar.tab.h"

// The size includes the ending row; a new word raises it here and in the header.
const KeywordEntry keyword_table[25] = {
    {"BEGIN", TK_BEGIN},
    {"END", TK_END},
    {"break", TK_BREAK},
    {"continue", TK_CONTINUE},
    {"delete", TK_DELETE},
    {"do", TK_DO},
    {"else", TK_ELSE},
    {"exit", TK_EXIT},
    {"for", TK_FOR},
    {"function", TK_FUNCTION},
    {"getline", TK_GETLINE},
    {"gsub", TK_GSUB},
    {"if", TK_IF},
    {"in", TK_IN},
    {"length", TK_LENGTH},
    {"match", TK_MATCH},
    {"next", TK_NEXT},
    {"nextfile", TK_NEXTFILE},
    {"print", TK_PRINT},
    {"printf", TK_PRINTF},
    {"return", TK_RETURN},
    {"split", TK_SPLIT},
    {"sub", TK_SUB},
    {"while", TK_WHILE},
    {"", 0},
};

const char *keyword_text(int token) {
    for (const KeywordEntry *k = keyword_table; k->spelling[0]; ++k)
        if (k->token == token)
            return k->spelling;
    return nullptr;
}

void symbol_enter_keywords() {
    for (const KeywordEntry *k = keyword_table; k->spelling[0]; ++k) {
        Symbol *s = symbol_insert(k->spelling);
        s->kind = SYM_KEYWORD;
        s->token = k->token;
    }
}
