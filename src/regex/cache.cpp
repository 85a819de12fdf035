// The expression cache, the replacement cache, and the conversions of cells
// into expressions, split forms and replacements.
#include "regex/cache.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/diagnostics.h"
#include "core/globals.h"
#include "core/pool.h"
#include "regex/re_engine.h"

namespace {

// Turns the text of cells into compiled expressions, split forms and replacements, and keeps the
// results in two tables keyed by source text. to_regex and to_split_form go through
// regex_cache_compile and leave a pointer to the shared entry in the cell, while to_replacement
// copies what replacement_cache returns. A lookup tries the node returned last, then the hash
// chain, and builds a new node on a miss. Both tables evict the least recently used node, but
// nodes made while in_runtime is false are pinned for good. Expressions are evicted after the new
// entry is inserted, replacements before the new node is built.
bool same_text(const SharedString *a, const SharedString *b) {
    return a == b || (a->len == b->len && std::memcmp(a->str(), b->str(), a->len) == 0);
}

// The upper half is folded into the lower at the end, so that the low bits, which choose the
// bucket, depend on both halves.
std::uint32_t hash_text(const SharedString *text) {
    std::uint64_t h = 1469598103934665603ull;
    const auto *p = reinterpret_cast<const unsigned char *>(text->str());
    for (std::uint32_t i = 0; i < text->len; ++i) {
        h ^= p[i];
        h *= 1099511628211ull;
    }
    return static_cast<std::uint32_t>(h ^ (h >> 32));
}

// A pin count that is never raised or lowered: a node carrying it never enters the recency list,
// so take_oldest cannot reach it.
constexpr std::uint32_t permanent = UINT32_MAX;

// Mixed into an expression's hash in character mode (never 0, so the two modes' entries
// for one text never share a key).
constexpr std::uint32_t character_mode_salt = 0x9e3779b9u;

// A hash table of nodes keyed by their source text, with the unpinned nodes
// on a list from most to least recently used. Node has source, hash, pins,
// bytes, chain, newer and older.
template <class Node> struct LruTable {
    // The bucket count is 0 or a power of two, which lets hash & (bucket_count - 1) choose the
    // bucket.
    Node **buckets = nullptr;
    std::size_t bucket_count = 0;
    std::size_t count = 0;
    // The sum of the bytes of the nodes in the table. A node's own figure must not change while it
    // is inserted, since take_oldest subtracts what insert added.
    std::size_t bytes = 0;
    Node *newest = nullptr;
    Node *oldest = nullptr;
    Node *last = nullptr; // the one-entry fast path: the node returned last
    // The nodes returned most recently, kept from eviction (see cache.h).
    static constexpr int kept = 4;
    // A ring filled by touch. One node can occupy several slots, so fewer than four different
    // nodes may be protected.
    Node *recent[kept] = {};
    int recent_next = 0;
    std::size_t max_count;
    std::size_t max_bytes;

    LruTable(std::size_t entries, std::size_t byte_limit)
        : max_count(entries), max_bytes(byte_limit) {}

    // Comparing the stored hash first avoids most text comparisons. Recency is left alone: the
    // caller calls touch on a hit.
    Node *find(const SharedString *text, std::uint32_t hash) {
        if (!bucket_count)
            return nullptr;
        for (Node *n = buckets[hash & (bucket_count - 1)]; n; n = n->chain)
            if (n->hash == hash && same_text(n->source, text))
                return n;
        return nullptr;
    }

    // The node must be on the list: for one that is not, both links are null and the list's ends
    // would be cleared.
    void unlink(Node *n) {
        (n->newer ? n->newer->older : newest) = n->older;
        (n->older ? n->older->newer : oldest) = n->newer;
        n->newer = n->older = nullptr;
    }

    void push_newest(Node *n) {
        n->older = newest;
        n->newer = nullptr;
        (newest ? newest->newer : oldest) = n;
        newest = n;
    }

    // Pinned nodes are off the list, so they are not moved, but they still become the last node
    // and take a slot in the ring.
    void touch(Node *n) {
        if (!n->pins && newest != n) {
            unlink(n);
            push_newest(n);
        }
        last = n;
        recent[recent_next] = n;
        recent_next = (recent_next + 1) % kept;
    }

    // Starts at 64 buckets and doubles. The nodes themselves stay where they are, so pointers to
    // them remain valid.
    void grow() {
        std::size_t size = bucket_count ? bucket_count * 2 : 64;
        auto **grown = static_cast<Node **>(std::calloc(size, sizeof(Node *)));
        if (!grown)
            out_of_memory();
        for (std::size_t i = 0; i < bucket_count; ++i)
            for (Node *n = buckets[i], *next; n; n = next) {
                // The chain link is about to be overwritten, so the next node is read first.
                next = n->chain;
                Node *&head = grown[n->hash & (size - 1)];
                n->chain = head;
                head = n;
            }
        std::free(buckets);
        buckets = grown;
        bucket_count = size;
    }

    void insert(Node *n) {
        // Growing before the node is linked keeps the average chain at one node or less: the 65th
        // node takes the table from 64 to 128 buckets.
        if (count + 1 > bucket_count)
            grow();
        Node *&head = buckets[n->hash & (bucket_count - 1)];
        n->chain = head;
        head = n;
        ++count;
        bytes += n->bytes;
        if (!n->pins)
            push_newest(n);
        // An unpinned node is already the newest here, so this only records it as last and recent,
        // which shields it from the eviction that may follow.
        touch(n);
    }

    bool is_recent(const Node *n) const {
        for (const Node *r : recent)
            if (r == n)
                return true;
        return false;
    }

    // Takes the least recently used evictable node out of the table, or
    // returns nullptr when none may go.
    Node *take_oldest() {
        // Searches from the oldest end and steps over recent nodes, so the pointers in the ring
        // never refer to a node that was taken out.
        Node *n = oldest;
        while (n && is_recent(n))
            n = n->newer;
        if (!n)
            return nullptr;
        unlink(n);
        Node **link = &buckets[n->hash & (bucket_count - 1)];
        while (*link != n)
            link = &(*link)->chain;
        *link = n->chain;
        --count;
        bytes -= n->bytes;
        if (last == n)
            last = nullptr;
        return n;
    }
};

// The expression cache's bytes also count the automata the matchers built.
LruTable<ReCacheEntry> expressions(2048, std::size_t{64} << 20);

// The entry must already be out of the table. It owns its machine and one reference to its source
// text.
void free_entry(ReCacheEntry *entry) {
    REfree(entry->machine);
    string_release(entry->source);
    pool_free(entry, sizeof(ReCacheEntry));
}

// Both limits are soft: when only pinned or recent entries are left, the loop gives up and the
// cache stays above them.
void bound_expressions() {
    while (expressions.count > expressions.max_count ||
           expressions.bytes + re_engine_total_bytes() > expressions.max_bytes) {
        ReCacheEntry *victim = expressions.take_oldest();
        if (!victim)
            return;
        free_entry(victim);
    }
}

// ---- replacement vectors ---------------------------------------------------
//
// A `replv` vector is one pool block: the piece count in its first word, then
// the piece pointers. The count is kept there because a text of many "&"s can
// have more pieces than the cell's 16-bit piece count holds.

std::size_t vector_bytes(std::size_t count) {
    // One extra word holds the count, so with 8-byte pointers three pieces take (3 + 1) * 8 = 32
    // bytes.
    return (count + 1) * sizeof(void *);
}

SharedString **vector_new(std::size_t count) {
    void *block = pool_alloc(vector_bytes(count));
    *static_cast<std::size_t *>(block) = count;
    // Callers get the address just past the count. vector_block steps back one word to find the
    // start of the block, which is what must be freed.
    return reinterpret_cast<SharedString **>(static_cast<std::size_t *>(block) + 1);
}

std::size_t *vector_block(SharedString *const *pieces) {
    return reinterpret_cast<std::size_t *>(const_cast<SharedString **>(pieces)) - 1;
}

// Frees the block only. References held by the pieces must be released or handed over beforehand.
void vector_free(SharedString **pieces) {
    std::size_t *block = vector_block(pieces);
    pool_free(block, vector_bytes(*block));
}

void set_replv(Cell *c, SharedString **pieces, std::size_t count) {
    c->type = C_REPLV;
    // The cell's count is capped, so 70000 pieces are recorded as 65535. Code that walks the
    // pieces takes the count from replacement_piece_count.
    c->piece_count = static_cast<std::uint16_t>(count > UINT16_MAX ? UINT16_MAX : count);
    c->ptr = pieces;
}

// The scratch of make_replacement: gathered bytes and the pieces so far.
char *gather;
std::size_t gather_room;
SharedString **scratch_pieces;
std::size_t scratch_room;

// A block of `size` bytes in place of *block (of `old_size` bytes, none when
// 0); the contents need not survive.
void *regrow(void *block, std::size_t old_size, std::size_t size) {
    if (old_size)
        pool_free(block, old_size);
    return pool_alloc(size);
}

// Each byte of the text adds at most one gathered byte and one piece, and an empty text still
// makes one piece, so length + 1 of each is enough and make_replacement needs no bounds checks.
void reserve_scratch(std::size_t length) {
    if (gather_room < length + 1) {
        gather = static_cast<char *>(regrow(gather, gather_room, length + 1));
        gather_room = length + 1;
    }
    if (scratch_room < length + 1) {
        std::size_t room = length + 1 + 256;
        scratch_pieces = static_cast<SharedString **>(regrow(
            scratch_pieces, scratch_room * sizeof *scratch_pieces, room * sizeof *scratch_pieces));
        scratch_room = room;
    }
}

struct ReplacementNode {
    SharedString *source;
    Cell replacement;
    std::uint32_t hash;
    std::uint32_t pins;
    ReplacementNode *chain;
    ReplacementNode *newer;
    ReplacementNode *older;
    std::size_t bytes;
};

// Cached replacements are copied out (cellcpy), so a node can go whenever
// it is not in use for the copy being made.
LruTable<ReplacementNode> replacements(1024, std::size_t{16} << 20);

// Compares string pointers, not bytes. This recognises copies because copy_replacement shares the
// strings of its source.
bool same_replacement(const Cell *a, const Cell *b) {
    if (a->type != b->type)
        return false;
    if (a->type == C_REPL)
        return a->ptr == b->ptr;
    std::size_t count = replacement_piece_count(a);
    return count == replacement_piece_count(b) &&
           std::memcmp(replacement_pieces(a), replacement_pieces(b),
                       count * sizeof(SharedString *)) == 0;
}

// The cell's string becomes the compiled expression of its text.
void compile_cell(Cell *c, SharedString *text) {
    // The cell's reference to the text is given up after compiling, as the cache entry holds its
    // own. If compiling yields null, the cell becomes C_RE with a null pointer, which regex_pin
    // and regex_unpin accept.
    ReCacheEntry *entry = regex_cache_compile(text);
    string_release(text);
    c->type = C_RE;
    c->ptr = entry;
}

// Returns the cell's own string without adding a reference, so a caller that overwrites the cell
// must release it.
SharedString *text_of(Cell *c) {
    if (!is_string_kind(c->type))
        to_text(c);
    return cell_string(c);
}

} // namespace

ReCacheEntry *regex_cache_compile(SharedString *text) {
    ReCacheEntry *last = expressions.last;
    if (last && same_text(last->source, text))
        return last;
    // The same text compiles differently in character and byte mode, so the mode is
    // part of the key.
    const std::uint32_t hash = hash_text(text) ^ (character_mode ? character_mode_salt : 0);
    if (ReCacheEntry *entry = expressions.find(text, hash)) {
        expressions.touch(entry);
        return entry;
    }
    STATE *machine = REcompile(text->str(), text->len);
    if (!machine) {
        if (in_runtime)
            report_runtime_error("regular expression compile failed (%s)\n%s", REerror(),
                                 text->str());
        report_compile_error("regular expression compile failed (%s)\n%s", REerror(), text->str());
        return nullptr;
    }
    // The entry takes over the machine and holds its own reference to the source text, so the
    // caller keeps its reference to text.
    auto *entry = static_cast<ReCacheEntry *>(pool_alloc(sizeof(ReCacheEntry)));
    *entry = ReCacheEntry{machine,
                          text->len == 0,
                          string_owned(string_ref(text)), // not a view of a whole record
                          hash,
                          in_runtime ? 0 : permanent,
                          nullptr,
                          nullptr,
                          nullptr,
                          re_machine_bytes(machine) + string_block_size(text->len)};
    // Inserted before the limits are applied: as the most recent node the new entry cannot be
    // evicted, so the pointer returned is valid.
    expressions.insert(entry);
    bound_expressions();
    return entry;
}

void regex_pin(ReCacheEntry *entry) {
    if (!entry || entry->pins == permanent)
        return;
    // The first pin takes the entry off the recency list and the last unpin puts it back as the
    // newest, so the two calls must balance.
    if (entry->pins++ == 0)
        expressions.unlink(entry);
}

void regex_unpin(ReCacheEntry *entry) {
    if (!entry || entry->pins == permanent)
        return;
    if (--entry->pins == 0)
        expressions.push_newest(entry);
}

// Nothing is evicted here. Lower limits take effect when a later lookup misses.
void regex_cache_set_limits(std::size_t entries, std::size_t bytes) {
    expressions.max_count = replacements.max_count = entries;
    expressions.max_bytes = replacements.max_bytes = bytes;
}

std::size_t regex_cache_entries() {
    return expressions.count;
}

std::size_t replacement_cache_entries() {
    return replacements.count;
}

const SharedString *regex_source_text(const ReCacheEntry *entry) {
    return entry->source;
}

SharedString *const *replacement_pieces(const Cell *replacement) {
    return static_cast<SharedString *const *>(replacement->ptr);
}

std::size_t replacement_piece_count(const Cell *replacement) {
    // Only for a C_REPLV cell: a C_REPL cell points to a string, which has no count word in front
    // of it.
    return *vector_block(replacement_pieces(replacement));
}

// Gathers literal bytes and closes a piece at each bare "&", which is stored as a null piece:
// "a&b" becomes "a", null, "b". The result owns its strings and, if there is one, its vector.
Cell make_replacement(const SharedString *text) {
    const char *p = text->str();
    const char *end = p + text->len;
    reserve_scratch(text->len);
    std::size_t gathered = 0, count = 0;
    auto end_literal = [&] {
        scratch_pieces[count++] = string_from_bytes(gather, gathered);
        gathered = 0;
    };
    while (p < end) {
        char c = *p++;
        if (c == '&') {
            // Empty literals are not stored, so "&&" gives just two null pieces.
            if (gathered)
                end_literal();
            scratch_pieces[count++] = nullptr;
        } else if (c == '\\' && p < end && *p == '&') {
            gather[gathered++] = '&';
            ++p;
        } else if (c == '\\' && p < end && *p == '\\') {
            ++p;
            // A pair before a run of backslashes and "&"s that holds an "&"
            // is one backslash; before anything else it stays a pair.
            const char *q = p;
            // This only looks ahead; the bytes are handled by later rounds. Three backslashes and
            // "&" give one backslash here, then the remaining backslash and "&" give a literal
            // "&". Two backslashes before "x" both stay.
            while (q < end && *q == '\\')
                ++q;
            gather[gathered++] = '\\';
            if (q == end || *q != '&')
                gather[gathered++] = '\\';
        } else {
            // A single backslash before any other character, or at the very end, is kept as an
            // ordinary byte.
            gather[gathered++] = c;
        }
    }
    // An empty text still yields one empty literal, so the result is a C_REPL string and not a
    // vector without pieces.
    if (gathered || count == 0)
        end_literal();

    Cell result{};
    if (count == 1 && scratch_pieces[0]) {
        result.type = C_REPL;
        result.ptr = scratch_pieces[0];
        return result;
    }
    SharedString **pieces = vector_new(count);
    // The references move from the scratch array to the vector, so the pieces left in the scratch
    // must not be released.
    std::memcpy(pieces, scratch_pieces, count * sizeof *pieces);
    set_replv(&result, pieces, count);
    return result;
}

std::size_t replacement_bytes(const Cell *c) {
    if (c->type == C_REPL)
        return string_block_size(cell_string(c)->len);
    std::size_t count = replacement_piece_count(c), bytes = vector_bytes(count);
    for (std::size_t i = 0; i < count; ++i)
        if (replacement_pieces(c)[i])
            bytes += string_block_size(replacement_pieces(c)[i]->len);
    return bytes;
}

// The result points into the cache node and may go away after later calls evict that node, so it
// has to be copied if it is to be kept or changed.
const Cell *replacement_cache(SharedString *text) {
    ReplacementNode *last = replacements.last;
    if (last && same_text(last->source, text))
        return &last->replacement;
    const std::uint32_t hash = hash_text(text);
    if (ReplacementNode *node = replacements.find(text, hash)) {
        replacements.touch(node);
        return &node->replacement;
    }
    // Room is made for one more node, but its size is not yet known, so the byte total can pass
    // the limit by that node until the next miss.
    while (replacements.count + 1 > replacements.max_count ||
           replacements.bytes > replacements.max_bytes) {
        ReplacementNode *victim = replacements.take_oldest();
        if (!victim)
            break;
        release_replacement(&victim->replacement);
        string_release(victim->source);
        pool_free(victim, sizeof(ReplacementNode));
    }
    auto *node = static_cast<ReplacementNode *>(pool_alloc(sizeof(ReplacementNode)));
    *node = ReplacementNode{string_owned(string_ref(text)), // not a view of a whole record
                            make_replacement(text),
                            hash,
                            in_runtime ? 0 : permanent,
                            nullptr,
                            nullptr,
                            nullptr,
                            0};
    // The size depends on the finished replacement, and it must be set before insert adds it to
    // the table's total.
    node->bytes = replacement_bytes(&node->replacement) + string_block_size(text->len);
    replacements.insert(node);
    return &node->replacement;
}

// Scans the whole table, since the pieces say nothing of the hash. Null means that no cached node
// has these pieces, for example after its eviction.
const SharedString *replacement_source_text(const Cell *replacement) {
    for (std::size_t i = 0; i < replacements.bucket_count; ++i)
        for (const ReplacementNode *node = replacements.buckets[i]; node; node = node->chain)
            if (same_replacement(&node->replacement, replacement))
                return node->source;
    return nullptr;
}

// Takes a C_REPLV source. The copy gets its own vector but shares the strings, so expanding or
// releasing it leaves the source intact.
void copy_replacement(Cell *destination, const Cell *source) {
    std::size_t count = replacement_piece_count(source);
    SharedString *const *from = replacement_pieces(source);
    SharedString **pieces = vector_new(count);
    for (std::size_t i = 0; i < count; ++i)
        pieces[i] = from[i] ? string_ref(from[i]) : nullptr;
    set_replv(destination, pieces, count);
}

// Drops what the cell owns but leaves its type and pointer as they were, so the cell must be
// overwritten before it is used again.
void release_replacement(Cell *replacement) {
    if (replacement->type == C_REPL) {
        string_release(cell_string(replacement));
        return;
    }
    std::size_t count = replacement_piece_count(replacement);
    auto **pieces = static_cast<SharedString **>(replacement->ptr);
    for (std::size_t i = 0; i < count; ++i)
        if (pieces[i])
            string_release(pieces[i]);
    vector_free(pieces);
}

// Uses up the copy's vector and piece references and leaves one joined string. With pieces "<",
// null, ">" and the match "ab", the total is 1 + 2 + 1 = 4 and the result is "<ab>".
void expand_replacement(Cell *copy, const char *matched, std::size_t matched_length) {
    std::size_t count = replacement_piece_count(copy);
    auto **pieces = static_cast<SharedString **>(copy->ptr);
    std::size_t total = 0;
    for (std::size_t i = 0; i < count; ++i)
        total += pieces[i] ? pieces[i]->len : matched_length;
    // String lengths are 32 bits wide, so a longer result cannot be represented.
    if (total > UINT32_MAX)
        out_of_memory();
    SharedString *joined = string_new(total);
    char *out = joined->str();
    for (std::size_t i = 0; i < count; ++i) {
        if (pieces[i]) {
            std::memcpy(out, pieces[i]->str(), pieces[i]->len);
            out += pieces[i]->len;
            string_release(pieces[i]);
        } else {
            std::memcpy(out, matched, matched_length);
            out += matched_length;
        }
    }
    vector_free(pieces);
    copy->type = C_REPL;
    copy->ptr = joined;
}

void to_regex(Cell *c) {
    compile_cell(c, text_of(c));
}

// Empty text and a single space become types of their own without a compiled expression.
// Everything else ends up in compile_cell, which takes over the reference to the text.
void to_split_form(Cell *c) {
    SharedString *text = text_of(c);
    if (text->len == 0) {
        string_release(text);
        c->type = C_SNULL;
        return;
    }
    if (text->len == 1) {
        char only = text->str()[0];
        if (only == ' ') {
            string_release(text);
            c->type = C_SPACE;
            return;
        }
        // strchr also matches the terminating zero, so a separator that is a zero byte has to be
        // excluded first. "|" becomes a backslash followed by "|".
        if (only && std::strchr("^$.*+?|[](){}", only)) {
            // A lone special character separates literally.
            const char escaped[2] = {'\\', only};
            string_release(text);
            text = string_from_bytes(escaped, 2);
        }
    }
    compile_cell(c, text);
}

void to_replacement(Cell *c) {
    SharedString *text = text_of(c);
    cellcpy(c, replacement_cache(text));
    // Released last, because the lookup reads the text and the cell no longer points to it once
    // overwritten.
    string_release(text);
}

// The fast path in regex_cache_compile compares only the text, not the mode, so it must be cleared
// or it could return an entry compiled for the other mode. Entries of both modes can stay in the
// table, as their hashes differ.
void regex_cache_mode_changed() {
    expressions.last = nullptr;
}
