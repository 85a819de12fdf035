#include "core/symbol.h"

#include <cstring>

#include "core/diagnostics.h"
#include "core/pool.h"
#include "grammar.tab.h"

SymbolNode *symbol_table[symbol_bucket_count];

namespace {

// Nodes hidden by symbol_shadow, most recent first, linked through next.
SymbolNode *shadow_save_list = nullptr;

unsigned bucket_of(const char *name) {
    return fnv_hash(name) % symbol_bucket_count;
}

Symbol *push_new_node(const char *name, unsigned bucket, std::uint8_t kind) {
    auto *node = static_cast<SymbolNode *>(pool_alloc(sizeof(SymbolNode)));
    node->symbol.name = name;
    node->symbol.kind = kind;
    node->symbol.pointer = nullptr;
    node->next = symbol_table[bucket];
    symbol_table[bucket] = node;
    return &node->symbol;
}

SymbolNode *unlink_from(unsigned bucket, const char *name) {
    for (SymbolNode **link = &symbol_table[bucket]; *link; link = &(*link)->next) {
        SymbolNode *node = *link;
        if (std::strcmp(node->symbol.name, name) == 0) {
            *link = node->next;
            return node;
        }
    }
    return nullptr;
}

} // namespace

Symbol *symbol_insert(const char *static_name) {
    return push_new_node(static_name, bucket_of(static_name), SYM_UNTYPED);
}

Symbol *symbol_find(const char *name) {
    unsigned bucket = bucket_of(name);
    SymbolNode *head = symbol_table[bucket];
    if (head && std::strcmp(head->symbol.name, name) == 0)
        return &head->symbol;
    if (head) {
        for (SymbolNode *prev = head, *node = head->next; node; prev = node, node = node->next) {
            if (std::strcmp(node->symbol.name, name) == 0) {
                prev->next = node->next;
                node->next = head;
                symbol_table[bucket] = node;
                return &node->symbol;
            }
        }
    }
    std::size_t size = std::strlen(name) + 1;
    char *copy = static_cast<char *>(pool_alloc(size));
    std::memcpy(copy, name, size);
    return push_new_node(copy, bucket, SYM_UNTYPED);
}

SymbolNode *symbol_unlink(const char *name) {
    return unlink_from(bucket_of(name), name);
}

Symbol *symbol_shadow(const char *name) {
    unsigned bucket = bucket_of(name);
    SymbolNode *global = unlink_from(bucket, name);
    KESH_ASSERT(global != nullptr);
    global->next = shadow_save_list;
    shadow_save_list = global;
    return push_new_node(global->symbol.name, bucket, SYM_LOCAL_UNTYPED);
}

void symbol_restore() {
    while (SymbolNode *saved = shadow_save_list) {
        shadow_save_list = saved->next;
        unsigned bucket = bucket_of(saved->symbol.name);
        if (SymbolNode *local = unlink_from(bucket, saved->symbol.name))
            pool_free(local, sizeof(SymbolNode));
        saved->next = symbol_table[bucket];
        symbol_table[bucket] = saved;
    }
}

const char *symbol_name_of(int kind, const void *value) {
    if (kind != SYM_ARRAY && kind != SYM_VARIABLE && kind != SYM_FIELD)
        return "unknown";
    for (SymbolNode *head : symbol_table) {
        for (SymbolNode *node = head; node; node = node->next) {
            const Symbol &s = node->symbol;
            if (s.kind != kind)
                continue;
            const void *held = kind == SYM_ARRAY ? static_cast<const void *>(s.array)
                                                 : static_cast<const void *>(s.cell);
            if (held == value)
                return s.name;
        }
    }
    return "unknown";
}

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

const BuiltinEntry builtin_table[21] = {
    {"index", bi_index, 2, 2},     {"substr", bi_substr, 2, 3},     {"sprintf", bi_sprintf, 1, 255},
    {"sin", bi_sin, 1, 1},         {"cos", bi_cos, 1, 1},           {"atan2", bi_atan2, 2, 2},
    {"exp", bi_exp, 1, 1},         {"log", bi_log, 1, 1},           {"int", bi_int, 1, 1},
    {"sqrt", bi_sqrt, 1, 1},       {"rand", bi_rand, 0, 0},         {"srand", bi_srand, 0, 1},
    {"close", bi_close, 1, 1},     {"system", bi_system, 1, 1},     {"toupper", bi_toupper, 1, 1},
    {"tolower", bi_tolower, 1, 1}, {"fflush", bi_fflush, 0, 1},     {"systime", bi_systime, 0, 0},
    {"mktime", bi_mktime, 1, 1},   {"strftime", bi_strftime, 0, 3}, {nullptr, nullptr, 0, 0},
};

void symbol_enter_builtins() {
    for (const BuiltinEntry *b = builtin_table; b->name; ++b) {
        Symbol *s = symbol_insert(b->name);
        s->kind = SYM_BUILTIN;
        s->builtin = b;
    }
}

void symbol_enter_keywords() {
    for (const KeywordEntry *k = keyword_table; k->spelling[0]; ++k) {
        Symbol *s = symbol_insert(k->spelling);
        s->kind = SYM_KEYWORD;
        s->token = k->token;
    }
}
