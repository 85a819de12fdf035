// sub and gsub. See substitute.h.
#include "builtins/substitute.h"

#include <cstring>

#include "builtins/handlers.h"
#include "core/utf8.h"
#include "records/field.h"
#include "regex/cache.h"
#include "regex/regex.h"
#include "regex/subject.h"

namespace {

// The growing output of one substitution. The block is kept from call to
// call and only grows (by doubling), so after the first few records a
// substitution takes nothing from the allocator but its result string.
struct Output {
    char *bytes = nullptr;
    std::size_t capacity = 0;
    std::size_t used = 0;

    void reserve(std::size_t more) {
        if (used + more <= capacity)
            return;
        std::size_t wanted = capacity ? capacity : 256;
        while (wanted < used + more)
            wanted *= 2;
        bytes =
            static_cast<char *>(bytes ? pool_resize(bytes, capacity, wanted) : pool_alloc(wanted));
        capacity = wanted;
    }
    void append(const char *p, std::size_t n) {
        if (n == 0)
            return;
        reserve(n);
        std::memcpy(bytes + used, p, n);
        used += n;
    }
};

Output output;

// Appends the replacement for one match: a C_REPL's text, or the pieces of a
// C_REPLV with each matched-text piece (a null piece) replaced by the match.
void append_replacement(const Cell *replacement, const char *match, std::size_t match_length) {
    if (replacement->type == C_REPL) {
        const SharedString *s = cell_string(replacement);
        output.append(s->str(), s->len);
        return;
    }
    SharedString *const *pieces = replacement_pieces(replacement);
    std::size_t count = replacement_piece_count(replacement);
    for (std::size_t i = 0; i < count; ++i) {
        if (pieces[i])
            output.append(pieces[i]->str(), pieces[i]->len);
        else
            output.append(match, match_length);
    }
}

const STATE *machine_of(const Cell *re) {
    return static_cast<const ReCacheEntry *>(re->ptr)->machine;
}

// Prepares the expression and replacement cells and takes the target's text:
// returns a counted reference to it.
SharedString *prepare(Cell *sp) {
    Cell *re = sp - 2;
    Cell *replacement = sp - 1;
    if (re->type != C_RE)
        to_regex(re);
    if (replacement->type != C_REPL && replacement->type != C_REPLV)
        to_replacement(replacement);
    Cell copy;
    need_field_cell(static_cast<Cell *>(sp->ptr)); // a field may still be pending
    cellcpy(&copy, static_cast<Cell *>(sp->ptr));
    if (!is_string_kind(copy.type))
        to_text(&copy);
    return cell_string(&copy);
}

// Stores the new text in the target (through field_assign for a field) and
// leaves the count as the result in the first argument's cell.
Cell *finish(Cell *sp, SharedString *text, SharedString *result, int count) {
    if (result) {
        Cell value{C_STRING, 0, result, 0};
        assign_maybe_field(static_cast<Cell *>(sp->ptr), &value);
        string_release(result);
    }
    string_release(text);
    release_replacement(sp - 1);
    Cell *top = sp - 2;
    top->type = C_DOUBLE;
    top->dval = count;
    return top;
}

// The loop of gsub_build over the matches that search(from, not_at_line_start,
// &match_length) finds in source (REmatch's way, from an offset), stepping past
// an empty match by step(k) bytes.
template <class Search, class Step>
SharedString *gsub_loop(const Cell *replacement, const char *source, std::size_t length, int *count,
                        Search &&search, Step &&step) {
    constexpr std::size_t none = static_cast<std::size_t>(-1);
    output.used = 0;
    *count = 0;
    std::size_t i = 0;
    std::size_t skip = none; // where an empty match is not allowed
    while (i <= length) {
        std::size_t match_length = 0;
        const char *found = search(i, i > 0, &match_length);
        if (!found) {
            output.append(source + i, length - i);
            break;
        }
        std::size_t k = static_cast<std::size_t>(found - source);
        if (k > i) {
            output.append(source + i, k - i);
            skip = none;
        }
        if (match_length > 0 || k != skip) {
            ++*count;
            append_replacement(replacement, found, match_length);
        }
        if (match_length > 0) {
            i = skip = k + match_length;
        } else {
            std::size_t n = k < length ? step(k) : 1;
            if (k < length)
                output.append(source + k, n);
            i = k + n;
            skip = none;
        }
    }
    return *count ? string_from_bytes(output.bytes, output.used) : nullptr;
}

} // namespace

SharedString *gsub_build(const STATE *machine, const Cell *replacement, const char *source,
                         std::size_t length, int *count, std::uint8_t known) {
    auto as_is = [&](std::size_t from, int not_at_line_start, std::size_t *match_length) {
        return REmatch(source + from, length - from, machine, match_length, not_at_line_start);
    };
    if (!character_mode || (known & STR_ASCII)) [[likely]]
        return gsub_loop(replacement, source, length, count, as_is,
                         [](std::size_t) -> std::size_t { return 1; });
    // In character mode an empty match is passed over by a whole character.
    auto step = [&](std::size_t k) { return utf8_char_length(source + k, source + length); };
    if ((known & STR_UTF8) || re_searched_as_is(source, length))
        return gsub_loop(replacement, source, length, count, as_is, step);
    ReSubject subject(source, length);
    return gsub_loop(
        replacement, source, length, count,
        [&](std::size_t from, int not_at_line_start, std::size_t *match_length) {
            return subject.match(machine, from, match_length, not_at_line_start);
        },
        step);
}

// sub(r, s, target): the first match, empty or not, is replaced.
Cell *bi_sub(Cell *sp) {
    SharedString *text = prepare(sp);
    std::size_t match_length = 0;
    const char *found = re_match_string(text, machine_of(sp - 2), &match_length);
    if (!found)
        return finish(sp, text, nullptr, 0);
    std::size_t k = static_cast<std::size_t>(found - text->str());
    output.used = 0;
    output.append(text->str(), k);
    append_replacement(sp - 1, found, match_length);
    output.append(found + match_length, text->len - k - match_length);
    return finish(sp, text, string_from_bytes(output.bytes, output.used), 1);
}

Cell *bi_gsub(Cell *sp) {
    SharedString *text = prepare(sp);
    int count = 0;
    SharedString *result =
        gsub_build(machine_of(sp - 2), sp - 1, text->str(), text->len, &count, text->flags);
    return finish(sp, text, result, count);
}
