// The string builtins length, index, substr, match, toupper and tolower.
// Each works on its argument cells in place: the result replaces the first
// argument's cell, and only the bytes a result returns are copied.
#include <cctype>
#include <cstdint>

#include "builtins/handlers.h"
#include "records/array.h"
#include "records/special.h"
#include "regex/cache.h"
#include "regex/regex.h"

namespace {

// The cell holds a string kind: its bytes are usable as they are.
void ensure_text(Cell *c) {
    if (!is_string_kind(c->type))
        to_text(c);
}

void set_number(Cell *c, double d) {
    c->type = C_DOUBLE;
    c->dval = d;
}

// Replaces the cell's string by a string of the same length with every byte
// mapped through `map`; the old string is kept when no byte changes.
Cell *map_bytes(Cell *sp, int (*map)(int)) {
    if (sp->type != C_STRING)
        to_text(sp);
    SharedString *s = cell_string(sp);
    const unsigned char *from = reinterpret_cast<const unsigned char *>(s->str());
    std::uint32_t i = 0;
    while (i < s->len && map(from[i]) == from[i])
        ++i;
    if (i == s->len)
        return sp;
    SharedString *r = string_new(s->len);
    unsigned char *to = reinterpret_cast<unsigned char *>(r->str());
    for (std::uint32_t j = 0; j < s->len; ++j)
        to[j] = static_cast<unsigned char>(map(from[j]));
    string_release(s);
    sp->ptr = r;
    return sp;
}

int upper_byte(int c) {
    return std::toupper(c);
}
int lower_byte(int c) {
    return std::tolower(c);
}

} // namespace

Cell *bi_length(Cell *sp) {
    ensure_text(sp);
    SharedString *s = cell_string(sp);
    double length = s->len;
    string_release(s);
    set_number(sp, length);
    return sp;
}

Cell *bi_alength(Cell *sp) {
    set_number(sp, static_cast<AssocArray *>(sp->ptr)->count);
    return sp;
}

Cell *bi_index(Cell *sp) {
    Cell *s = sp - 1;
    if (s->type != C_STRING || sp->type != C_STRING)
        to_text_pair(s);
    SharedString *text = cell_string(s);
    SharedString *key = cell_string(sp);
    double position = 1;
    if (key->len > 0) {
        const char *found = find_bytes(text->str(), text->len, key->str(), key->len);
        position = found ? static_cast<double>(found - text->str() + 1) : 0;
    }
    string_release(key);
    string_release(text);
    set_number(s, position);
    return s;
}

// substr(s, m [, n]): the bytes at the 1-based positions max(m, 1) through
// min(m + n - 1, length of s), m and n truncated toward zero. Without n the
// result runs to the end of s, whatever m is. The positions are kept in 64
// bits, so a huge m or n is clamped, never wrapped into a small one.
Cell *bi_substr(Cell *sp) {
    int argc = sp->type;
    Cell *s = sp - argc;
    if (s->type != C_STRING)
        to_text(s);
    SharedString *str = cell_string(s);
    if (str->len == 0) {
        for (Cell *c = s + 1; c < sp; ++c)
            cell_release(c);
        return s;
    }
    __int128 length = str->len;
    __int128 first, last;
    if (argc == 2) {
        to_number(s + 1);
        first = double_to_int64(s[1].dval);
        last = length;
    } else {
        to_number_pair(s + 1);
        first = double_to_int64(s[1].dval);
        last = first + double_to_int64(s[2].dval) - 1;
        if (last > length)
            last = length;
    }
    if (first < 1)
        first = 1;
    if (first == 1 && last == length)
        return s;
    SharedString *result = first <= last
                               ? string_from_bytes(str->str() + static_cast<std::size_t>(first - 1),
                                                   static_cast<std::size_t>(last - first + 1))
                               : string_ref(empty_string);
    string_release(str);
    s->ptr = result;
    return s;
}

// match(s, r): RSTART and RLENGTH become numbers; a match at offset k of
// length L gives k + 1 and L, no match 0 and -1. An empty match counts.
Cell *bi_match(Cell *sp) {
    Cell *s = sp - 1;
    if (sp->type != C_RE)
        to_regex(sp);
    ensure_text(s);
    SharedString *text = cell_string(s);
    std::size_t length = 0;
    const char *found =
        REmatch(text->str(), text->len, static_cast<ReCacheEntry *>(sp->ptr)->machine, &length, 0);
    double start = found ? static_cast<double>(found - text->str() + 1) : 0;
    string_release(text);
    cell_release(&RSTART);
    set_number(&RSTART, start);
    cell_release(&RLENGTH);
    set_number(&RLENGTH, found ? static_cast<double>(length) : -1);
    set_number(s, start);
    return s;
}

Cell *bi_toupper(Cell *sp) {
    return map_bytes(sp, upper_byte);
}
Cell *bi_tolower(Cell *sp) {
    return map_bytes(sp, lower_byte);
}
