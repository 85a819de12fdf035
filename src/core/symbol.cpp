/*
 * Keeps names in hashed chains and lets a local entry stand in for a global one for a while.
 * Lookups create what they do not find and move hits to the front, so chain order changes even on
 * reads. Shadowing moves the global node from its chain to a save list, and symbol_restore
 * reverses that. Nodes are relinked and not copied, so a pointer to a global's Symbol stays good
 * throughout.
 */
#include "core/symbol.h"

#include <cstring>

#include "core/diagnostics.h"
#include "core/pool.h"

SymbolNode *symbol_table[symbol_bucket_count];

namespace {

// Nodes hidden by symbol_shadow, most recent first, linked through next.
SymbolNode *shadow_save_list = nullptr;

unsigned bucket_of(const char *name) {
    return fnv_hash(name) % symbol_bucket_count;
}

// Stores the name pointer as it is, so the text must outlive the node. Duplicates are not checked:
// a second node of the same name would simply be found first.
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
    // link points at whichever pointer leads to the node, the bucket head or a next field, so
    // removing the first node needs no special case.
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
        // A hit behind the head is cut out and put in front: A, B, C becomes C, A, B after finding
        // C. prev is needed to close the gap.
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
    // The local node borrows the global's name text, which is why symbol_restore frees the node
    // alone. Shadowing one name twice saves the first local too, and undoing in reverse order then
    // frees both locals and brings back the global.
    return push_new_node(global->symbol.name, bucket, SYM_LOCAL_UNTYPED);
}

void symbol_restore() {
    while (SymbolNode *saved = shadow_save_list) {
        // The list must advance first, because saved->next is reused below as the bucket link.
        shadow_save_list = saved->next;
        unsigned bucket = bucket_of(saved->symbol.name);
        // The local has to go before saved is linked in; afterwards the search by name would meet
        // saved first and free the wrong node. Pointers returned by symbol_shadow are dead from
        // here on.
        if (SymbolNode *local = unlink_from(bucket, saved->symbol.name))
            pool_free(local, sizeof(SymbolNode));
        saved->next = symbol_table[bucket];
        symbol_table[bucket] = saved;
    }
}

const char *symbol_name_of(int kind, const void *value) {
    if (kind != SYM_ARRAY && kind != SYM_VARIABLE && kind != SYM_FIELD)
        return "unknown";
    // Searches by the address held, not by content, and sees only linked nodes: a global that is
    // currently shadowed yields "unknown".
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

void report_illegal_reference(const Symbol *symbol) {
    report_compile_error("illegal reference to %s %s", type_to_str(symbol->kind), symbol->name);
}

const char *type_to_str(int kind) {
    switch (kind) {
    case SYM_UNTYPED:
        return "untyped variable";
    case SYM_KEYWORD:
        return "keyword";
    case SYM_BUILTIN:
        return "builtin";
    case SYM_FIELD:
        return "field";
    case SYM_FUNCTION:
        return "function";
    case SYM_NR:
        return "NR";
    case SYM_ENVIRON:
        return "ENVIRON";
    case SYM_VARIABLE:
        return "variable";
    case SYM_ARRAY:
        return "array";
    case SYM_LOCAL_UNTYPED:
        return "local untyped variable";
    case SYM_LOCAL_VARIABLE:
        return "local variable";
    case SYM_LOCAL_ARRAY:
        return "local array";
    default:
        internal_error("type_to_str");
    }
}
