// The string builtins length, index, substr, match, toupper and tolower.
// Each works on its argument cells in place: the result replaces the first
// argument's cell, and only the bytes a result returns are copied. In
// character mode positions and lengths count characters; an all-ASCII string
// takes the byte path, where a character is a byte.
#include <cctype>
#include <cstdint>
#include <cstring>
#include <cwctype>

#include "builtins/handlers.h"
#include "core/chars.h"
#include "core/globals.h"
#include "core/utf8.h"
#include "records/array.h"
#include "records/special.h"
#include "regex/cache.h"
#include "regex/regex.h"
#include "regex/subject.h"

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

std::wint_t upper_wide(std::wint_t c) {
    return std::towupper(c);
}
std::wint_t lower_wide(std::wint_t c) {
    return std::towlower(c);
}

int upper_byte(int c) {
    return std::toupper(c);
}
int lower_byte(int c) {
    return std::tolower(c);
}

// Case mapping in character mode, by tables: ASCII by a fixed table, the
// characters below U+10000 by the locale's wide-character mapping kept per
// character, filled a block of 64 code points at a time on first use (a
// block whose characters all map to themselves, as most of CJK do, is only
// marked so). Characters beyond keep calling the mapping.
struct MappedChar {
    char bytes[4];
    unsigned char length;
    bool same; // the character maps to itself
};
struct CaseTable {
    bool ascii_ready;
    unsigned char ascii[128];
    unsigned char block_state[1024]; // 0 not filled, 1 all map to themselves, 2 filled
    MappedChar chars[65536];
};
CaseTable upper_table, lower_table;

constexpr unsigned char block_unfilled = 0, block_same = 1, block_filled = 2;

// The mapping of code, or code itself when it maps to nothing that has an
// encoding.
std::uint32_t wide_mapping(std::wint_t (*wide_map)(std::wint_t), std::uint32_t code) {
    auto mapped = static_cast<std::uint32_t>(wide_map(code));
    if (mapped > 0x10FFFF || (mapped >= 0xD800 && mapped <= 0xDFFF))
        return code;
    return mapped;
}

void fill_block(CaseTable &table, std::wint_t (*wide_map)(std::wint_t), std::uint32_t block) {
    bool all_same = true;
    for (std::uint32_t code = block * 64; code < block * 64 + 64; ++code) {
        std::uint32_t mapped =
            code >= 0xD800 && code <= 0xDFFF ? code : wide_mapping(wide_map, code);
        MappedChar &m = table.chars[code];
        m.length = static_cast<unsigned char>(utf8_encode(mapped, m.bytes));
        m.same = mapped == code;
        all_same &= m.same;
    }
    table.block_state[block] = all_same ? block_same : block_filled;
}

// The code point of a valid sequence of two or three bytes at p, with its
// length in *length; 0 when p starts none (ASCII, four bytes, invalid).
inline std::uint32_t short_sequence(const unsigned char *p, const unsigned char *end,
                                    std::size_t *length) {
    unsigned b0 = p[0];
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        if (end - p < 2 || (p[1] & 0xC0) != 0x80)
            return 0;
        *length = 2;
        return (b0 & 0x1F) << 6 | (p[1] & 0x3F);
    }
    if (b0 >= 0xE0 && b0 <= 0xEF) {
        if (end - p < 3 || (p[1] & 0xC0) != 0x80 || (p[2] & 0xC0) != 0x80 ||
            (b0 == 0xE0 && p[1] < 0xA0) || (b0 == 0xED && p[1] > 0x9F))
            return 0;
        *length = 3;
        return (b0 & 0x0F) << 12 | (p[1] & 0x3F) << 6 | (p[2] & 0x3F);
    }
    return 0;
}

// Character mode's case mapping of a string that is not all ASCII: ASCII by
// the table, other characters by the locale's wide-character mapping (kept
// when the mapping has no encoding), invalid bytes unchanged.
Cell *map_chars(Cell *sp, int (*map)(int), CaseTable &table, std::wint_t (*wide_map)(std::wint_t)) {
    if (!table.ascii_ready) {
        for (int c = 0; c < 128; ++c) {
            int m = map(c);
            table.ascii[c] = static_cast<unsigned char>(m >= 0 && m < 128 ? m : c);
        }
        table.ascii_ready = true;
    }
    SharedString *s = cell_string(sp);
    const auto *from = reinterpret_cast<const unsigned char *>(s->str());
    const unsigned char *end = from + s->len;
    // ASCII maps to ASCII, and no character's mapping is longer by more than
    // half (2 bytes to 3), so this room is enough, with 4 bytes to spare for
    // the whole-word copies of mapped characters; a character that would not
    // fit (only near the length limit) is kept as it is.
    std::size_t room = static_cast<std::size_t>(s->len) + s->len / 2 + 4;
    if (room > string_length_limit)
        room = string_length_limit;
    SharedString *r = string_new_with_capacity(0, room);
    auto *to = reinterpret_cast<unsigned char *>(r->str());
    std::size_t n = 0;
    bool changed = false;
    for (const unsigned char *p = from; p < end;) {
        if (*p < 0x80) {
            // A run of ASCII.
            do {
                unsigned char m = table.ascii[*p];
                changed |= m != *p;
                to[n++] = m;
                ++p;
            } while (p < end && *p < 0x80);
            continue;
        }
        std::size_t length = 0;
        std::uint32_t code = short_sequence(p, end, &length);
        if (code != 0 && n + utf8_max_length <= room) {
            std::uint32_t block = code >> 6;
            if (table.block_state[block] == block_unfilled)
                fill_block(table, wide_map, block);
            const MappedChar &m = table.chars[code];
            if (table.block_state[block] == block_same || m.same) {
                std::memcpy(to + n, p, length);
                n += length;
            } else {
                std::memcpy(to + n, m.bytes, 4);
                n += m.length;
                changed = true;
            }
            p += length;
            continue;
        }
        // Four bytes, an invalid byte, or too little room.
        const auto *c = reinterpret_cast<const char *>(p);
        length = utf8_sequence_length(c, reinterpret_cast<const char *>(end));
        std::uint32_t code4 = length ? utf8_decode(c, length) : 0;
        std::uint32_t mapped = length ? wide_mapping(wide_map, code4) : 0;
        if (length == 0 || mapped == code4 || n + utf8_max_length > room) {
            std::size_t k = length ? length : 1;
            if (n + k > room)
                break;
            std::memcpy(to + n, p, k);
            n += k;
            p += k;
            continue;
        }
        n += utf8_encode(mapped, reinterpret_cast<char *>(to + n));
        p += length;
        changed = true;
    }
    if (!changed) {
        string_release(r);
        return sp;
    }
    r->len = static_cast<std::uint32_t>(n);
    to[n] = 0;
    string_release(s);
    sp->ptr = r;
    return sp;
}

// index in character mode: the 1-based character position of the first
// occurrence of key that begins and ends at character boundaries of text, or 0.
std::size_t char_index(SharedString *text, SharedString *key) {
    const char *bytes = text->str();
    const char *end = bytes + text->len;
    const char *boundary = bytes; // the start of character `chars`
    std::size_t chars = 0;
    const char *from = bytes;
    while (const char *found =
               find_bytes(from, static_cast<std::size_t>(end - from), key->str(), key->len)) {
        while (boundary < found) {
            boundary += utf8_char_length(boundary, end);
            ++chars;
        }
        if (boundary == found) {
            const char *after = found;
            while (after < found + key->len)
                after += utf8_char_length(after, end);
            if (after == found + key->len)
                return chars + 1;
            from = found + utf8_char_length(found, end);
        } else {
            from = boundary;
        }
        if (from >= end)
            break;
    }
    return 0;
}

// toupper and tolower: bytes through the table, or in character mode
// characters when the string is not all ASCII.
Cell *map_case(Cell *sp, int (*map)(int), CaseTable &table, std::wint_t (*wide_map)(std::wint_t)) {
    if (sp->type != C_STRING)
        to_text(sp);
    if (character_mode && !string_is_ascii(cell_string(sp)))
        return map_chars(sp, map, table, wide_map);
    return map_bytes(sp, map);
}

} // namespace

Cell *bi_length(Cell *sp) {
    ensure_text(sp);
    SharedString *s = cell_string(sp);
    bool count = character_mode &&
                 (s->flags & (STR_ASCII_KNOWN | STR_ASCII)) != (STR_ASCII_KNOWN | STR_ASCII);
    double length = count ? static_cast<double>(string_char_count(s)) : s->len;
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
        if (character_mode && !(string_is_ascii(text) && string_is_ascii(key)))
            position = static_cast<double>(char_index(text, key));
        else {
            const char *found = find_bytes(text->str(), text->len, key->str(), key->len);
            position = found ? static_cast<double>(found - text->str() + 1) : 0;
        }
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
    if (character_mode && !string_is_ascii(str) && first <= last) {
        // Positions are characters: the bytes from the start of character
        // first - 1 (0-based) to the start of character last.
        std::size_t begin = string_char_offset(str, static_cast<std::size_t>(first - 1));
        std::size_t stop = argc == 2 ? str->len
                           : last >= length
                               ? str->len
                               : string_char_offset(str, static_cast<std::size_t>(last));
        if (begin == 0 && stop == str->len)
            return s;
        SharedString *result = string_from_bytes(str->str() + begin, stop - begin);
        string_release(str);
        s->ptr = result;
        return s;
    }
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
        re_match_string(text, static_cast<ReCacheEntry *>(sp->ptr)->machine, &length);
    double start = found ? static_cast<double>(found - text->str() + 1) : 0;
    if (found && character_mode && !string_is_ascii(text)) {
        start = static_cast<double>(utf8_count(text->str(), found - text->str()) + 1);
        length = utf8_count(found, length);
    }
    string_release(text);
    cell_release(&RSTART);
    set_number(&RSTART, start);
    cell_release(&RLENGTH);
    set_number(&RLENGTH, found ? static_cast<double>(length) : -1);
    set_number(s, start);
    return s;
}

Cell *bi_toupper(Cell *sp) {
    return map_case(sp, upper_byte, upper_table, upper_wide);
}
Cell *bi_tolower(Cell *sp) {
    return map_case(sp, lower_byte, lower_table, lower_wide);
}
