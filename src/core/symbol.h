// The symbol table: every name of a program (variables, arrays, functions,
// keywords, builtins, special variables) in one hash table of 53 buckets with
// move-to-front lookup. The scanner finds every name here and picks its token
// from the kind; the parser changes kinds as it learns how a name is used and
// hides globals behind parameters while it compiles a function body.
#pragma once

#include <cstddef>
#include <cstdint>

struct Cell;
struct AssocArray;
struct FunctionRecord;
struct BuiltinEntry;

// Symbol kinds; the local kinds are 32 plus untyped, variable and array.
enum SymbolKind : std::uint8_t {
    SYM_UNTYPED = 0,         // seen, not yet used as variable, array or function
    SYM_KEYWORD = 1,         // value: the keyword's token code
    SYM_BUILTIN = 2,         // value: its builtin_table row
    SYM_FIELD = 3,           // value: the cell of NF, RS, FS, OFMT or CONVFMT
    SYM_FUNCTION = 4,        // value: the function record
    SYM_NR = 5,              // value: the cell of NR or FNR, before the program names it
    SYM_ENVIRON = 6,         // ENVIRON before it is loaded: no value
    SYM_VARIABLE = 8,        // value: the variable's cell
    SYM_ARRAY = 16,          // value: the array
    SYM_LOCAL_UNTYPED = 32,  // value: the parameter's place in the call frame
    SYM_LOCAL_VARIABLE = 40, // the same
    SYM_LOCAL_ARRAY = 48,    // the same
};

struct Symbol {
    const char *name;  // static for start-up names, else a pool copy
    std::uint8_t kind; // SymbolKind
    union {
        Cell *cell;                  // SYM_FIELD, SYM_NR, SYM_VARIABLE
        AssocArray *array;           // SYM_ARRAY
        FunctionRecord *function;    // SYM_FUNCTION
        const BuiltinEntry *builtin; // SYM_BUILTIN
        int token;                   // SYM_KEYWORD
        int offset;                  // the local kinds: index in the call frame
        void *pointer;               // no value yet
    };
};

struct SymbolNode {
    SymbolNode *next;
    Symbol symbol;
};

constexpr unsigned symbol_bucket_count = 53;
extern SymbolNode *symbol_table[symbol_bucket_count];

// 32-bit FNV-1a over a NUL-terminated text, and over exactly n bytes.
constexpr std::uint32_t fnv_offset_basis = 2166136261u;
constexpr std::uint32_t fnv_prime = 16777619u;
inline std::uint32_t fnv_hash(const char *text) {
    std::uint32_t h = fnv_offset_basis;
    for (; *text; ++text)
        h = (h ^ static_cast<unsigned char>(*text)) * fnv_prime;
    return h;
}
inline std::uint32_t fnv_hash_bytes(const char *bytes, std::size_t n) {
    std::uint32_t h = fnv_offset_basis;
    for (std::size_t i = 0; i < n; ++i)
        h = (h ^ static_cast<unsigned char>(bytes[i])) * fnv_prime;
    return h;
}

// A new entry for a static name at the head of its bucket, without looking it
// up; the caller sets kind and value. Start-up only.
Symbol *symbol_insert(const char *static_name);

// The entry of a name (exact, case-sensitive), moved to the head of its
// bucket; a name not yet known gets a new SYM_UNTYPED entry with a copy of it.
Symbol *symbol_find(const char *name);

// Removes the first node with that name from its bucket and returns it, or
// null when there is none.
SymbolNode *symbol_unlink(const char *name);

// Hides the entry of a name (which must be in the table) behind a new
// SYM_LOCAL_UNTYPED entry with the same name, and returns the new entry.
Symbol *symbol_shadow(const char *name);

// Drops every local entry made by symbol_shadow and puts the hidden entries
// back, most recently hidden first.
void symbol_restore();

// The name of the SYM_ARRAY, SYM_VARIABLE or SYM_FIELD entry holding value
// (buckets in order, each from its head), or "unknown".
const char *symbol_name_of(int kind, const void *value);

// "illegal reference to <kind text> <name>" as a compile error.
void report_illegal_reference(const Symbol *symbol);

// The message text of a symbol kind ("untyped variable", "array", ...); any
// other number is an internal error.
const char *type_to_str(int kind);
