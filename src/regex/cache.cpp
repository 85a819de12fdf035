// The expression cache, the replacement cache, and the conversions of cells
// into expressions, split forms and replacements.
#include "regex/cache.h"

#include <cstdint>
#include <cstring>

#include "core/diagnostics.h"
#include "core/globals.h"
#include "core/pool.h"

namespace {

ReCacheEntry *expression_list; // most recently used first

bool same_text(const SharedString *a, const SharedString *b) {
    return a->len == b->len && std::memcmp(a->str(), b->str(), a->len) == 0;
}

// ---- replacement vectors ---------------------------------------------------
//
// A `replv` vector is one pool block: the piece count in its first word, then
// the piece pointers. The count is kept there because a text of many "&"s can
// have more pieces than the cell's 16-bit piece count holds.

std::size_t vector_bytes(std::size_t count) {
    return (count + 1) * sizeof(void *);
}

SharedString **vector_new(std::size_t count) {
    void *block = pool_alloc(vector_bytes(count));
    *static_cast<std::size_t *>(block) = count;
    return reinterpret_cast<SharedString **>(static_cast<std::size_t *>(block) + 1);
}

std::size_t *vector_block(SharedString *const *pieces) {
    return reinterpret_cast<std::size_t *>(const_cast<SharedString **>(pieces)) - 1;
}

void vector_free(SharedString **pieces) {
    std::size_t *block = vector_block(pieces);
    pool_free(block, vector_bytes(*block));
}

void set_replv(Cell *c, SharedString **pieces, std::size_t count) {
    c->type = C_REPLV;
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
    ReplacementNode *next;
    SharedString *source;
    Cell replacement;
};
ReplacementNode *replacement_list; // most recently used first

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
    ReCacheEntry *entry = regex_cache_compile(text);
    string_release(text);
    c->type = C_RE;
    c->ptr = entry;
}

SharedString *text_of(Cell *c) {
    if (!is_string_kind(c->type))
        to_text(c);
    return cell_string(c);
}

} // namespace

ReCacheEntry *regex_cache_compile(SharedString *text) {
    for (ReCacheEntry **link = &expression_list; *link; link = &(*link)->next) {
        ReCacheEntry *entry = *link;
        if (!same_text(entry->source, text))
            continue;
        if (link != &expression_list) {
            *link = entry->next;
            entry->next = expression_list;
            expression_list = entry;
        }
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
    auto *entry = static_cast<ReCacheEntry *>(pool_alloc(sizeof(ReCacheEntry)));
    *entry = ReCacheEntry{machine, text->len == 0, string_ref(text), expression_list};
    expression_list = entry;
    return entry;
}

const SharedString *regex_source_text(const ReCacheEntry *entry) {
    return entry->source;
}

SharedString *const *replacement_pieces(const Cell *replacement) {
    return static_cast<SharedString *const *>(replacement->ptr);
}

std::size_t replacement_piece_count(const Cell *replacement) {
    return *vector_block(replacement_pieces(replacement));
}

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
            while (q < end && *q == '\\')
                ++q;
            gather[gathered++] = '\\';
            if (q == end || *q != '&')
                gather[gathered++] = '\\';
        } else {
            gather[gathered++] = c;
        }
    }
    if (gathered || count == 0)
        end_literal();

    Cell result{};
    if (count == 1 && scratch_pieces[0]) {
        result.type = C_REPL;
        result.ptr = scratch_pieces[0];
        return result;
    }
    SharedString **pieces = vector_new(count);
    std::memcpy(pieces, scratch_pieces, count * sizeof *pieces);
    set_replv(&result, pieces, count);
    return result;
}

const Cell *replacement_cache(SharedString *text) {
    for (ReplacementNode **link = &replacement_list; *link; link = &(*link)->next) {
        ReplacementNode *node = *link;
        if (!same_text(node->source, text))
            continue;
        if (link != &replacement_list) {
            *link = node->next;
            node->next = replacement_list;
            replacement_list = node;
        }
        return &node->replacement;
    }
    auto *node = static_cast<ReplacementNode *>(pool_alloc(sizeof(ReplacementNode)));
    *node = ReplacementNode{replacement_list, string_ref(text), make_replacement(text)};
    replacement_list = node;
    return &node->replacement;
}

const SharedString *replacement_source_text(const Cell *replacement) {
    for (const ReplacementNode *node = replacement_list; node; node = node->next)
        if (same_replacement(&node->replacement, replacement))
            return node->source;
    return nullptr;
}

void copy_replacement(Cell *destination, const Cell *source) {
    std::size_t count = replacement_piece_count(source);
    SharedString *const *from = replacement_pieces(source);
    SharedString **pieces = vector_new(count);
    for (std::size_t i = 0; i < count; ++i)
        pieces[i] = from[i] ? string_ref(from[i]) : nullptr;
    set_replv(destination, pieces, count);
}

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

void expand_replacement(Cell *copy, const char *matched, std::size_t matched_length) {
    std::size_t count = replacement_piece_count(copy);
    auto **pieces = static_cast<SharedString **>(copy->ptr);
    std::size_t total = 0;
    for (std::size_t i = 0; i < count; ++i)
        total += pieces[i] ? pieces[i]->len : matched_length;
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
    string_release(text);
}
