// The expression cache and the replacement strings. Expression texts are
// compiled once and found again by a hash table; `re` cells point at cache
// entries. The replacement text of sub and gsub is prepared once per distinct
// text into a `repl` (one string to insert) or a `replv` (pieces, some
// standing for the matched text). Entries, nodes and vectors come from the
// pools.
//
// Both caches are bounded in entries and bytes, the least recently used
// going first, so that a program that builds a new expression per record
// runs in bounded memory. Only unreferenced entries go: an entry made before
// the run (the program's own expressions and replacements) is pinned for
// good, the FS and RS shadows pin theirs while they hold them, and the few
// entries returned last are kept, since an instruction that converted a
// value into an expression uses it before it converts another.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "core/cell.h"
#include "regex/regex.h"

struct ReCacheEntry {
    STATE *machine;       // first, so an entry can be read as its machine
    int is_empty;         // 1 when the text has length 0 (split uses null splitting)
    SharedString *source; // the text, counted
    std::uint32_t hash;   // of the text
    std::uint32_t pins;   // references that keep the entry; a permanent pin never goes
    ReCacheEntry *chain;  // next in the hash bucket
    ReCacheEntry *newer;  // the LRU list of unpinned entries, most recent first
    ReCacheEntry *older;
    std::size_t bytes; // machine and text
};

// Pins an entry while the caller holds it (the FS and RS shadows), and
// releases such a pin. nullptr is ignored.
void regex_pin(ReCacheEntry *entry);
void regex_unpin(ReCacheEntry *entry);

// The bounds of both caches (entries, and bytes counting the matchers'
// automata for the expression cache), the present counts, for the tests.
void regex_cache_set_limits(std::size_t entries, std::size_t bytes);
std::size_t regex_cache_entries();
std::size_t replacement_cache_entries();

// The entry for the text, compiling it on first use (a reference to text is
// taken then). An expression in error is a run-time error while the program
// runs; before that it is a compile error and the answer is nullptr.
ReCacheEntry *regex_cache_compile(SharedString *text);

// To be called when the character mode changes (only while options are read): the
// entry returned last may have been compiled in the other mode.
void regex_cache_mode_changed();

// The text an entry was compiled from (for the listing).
const SharedString *regex_source_text(const ReCacheEntry *entry);

// The pieces of a `replv`: a counted SharedString each, nullptr for a piece
// that stands for the matched text.
SharedString *const *replacement_pieces(const Cell *replacement);
std::size_t replacement_piece_count(const Cell *replacement);

// The replacement cell for text, not cached. "&" stands for the matched text;
// backslash "&" is a literal "&"; a backslash pair before a run that holds an
// "&" is one backslash, any other backslash stays as it is.
Cell make_replacement(const SharedString *text);

// The cached replacement for text, made on first use (a reference to text is
// taken then). The cache owns the cell: copy it with cellcpy.
const Cell *replacement_cache(SharedString *text);

// The source text of a cached replacement (by identity of its string or its
// pieces), or nullptr.
const SharedString *replacement_source_text(const Cell *replacement);

// Releases what a replacement cell holds: the string of a `repl`; the pieces
// and the vector of a `replv`.
void release_replacement(Cell *replacement);

// Turns a `replv` copy into a `repl` whose string is the pieces joined, every
// matched-text piece replaced by matched[0, matched_length). The copy's
// pieces are released and its vector freed.
void expand_replacement(Cell *copy, const char *matched, std::size_t matched_length);
