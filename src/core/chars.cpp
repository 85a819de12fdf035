#include "core/chars.h"

#include <cstdint>

#include "core/utf8.h"

namespace {

// One remembered string: a character position and its byte offset, and the
// count of all its characters once known. The slot is chosen by the string's
// address, so a string has one place to look; the STR_CHAR_INDEXED flag of the
// string says whether what is there is its own.
struct CharSlot {
    const SharedString *string;
    std::uint32_t char_pos;
    std::uint32_t byte_pos;
    std::uint32_t count; // count_unknown until computed
};
constexpr std::uint32_t count_unknown = UINT32_MAX;
constexpr std::size_t slot_count = 16;
CharSlot slots[slot_count];

CharSlot &slot_of(SharedString *s) {
    CharSlot &slot = slots[(reinterpret_cast<std::uintptr_t>(s) >> 3) % slot_count];
    if (!(s->flags & STR_CHAR_INDEXED) || slot.string != s) {
        // The string the slot held keeps its flag, but no longer finds itself here.
        slot = CharSlot{s, 0, 0, count_unknown};
        s->flags = static_cast<std::uint8_t>(s->flags | STR_CHAR_INDEXED);
    }
    return slot;
}

// The length of the character that ends at p, a character boundary after
// bytes. Every byte that is not a continuation byte starts a character, so
// the character is the valid sequence that starts at the nearest such byte
// within the last four and ends at p, or else the continuation byte before
// p, which is then a character by itself.
std::size_t previous_char_length(const char *bytes, const char *p, const char *end) {
    auto before = static_cast<std::size_t>(p - bytes);
    for (std::size_t back = 1; back <= utf8_max_length && back <= before; ++back) {
        auto c = static_cast<unsigned char>(p[-static_cast<std::ptrdiff_t>(back)]);
        if ((c & 0xC0) != 0x80)
            return utf8_sequence_length(p - back, end) == back ? back : 1;
    }
    return 1;
}

} // namespace

std::size_t string_char_count(SharedString *s) {
    // An ASCII flag not yet known is not computed here: the count itself is
    // one pass, as fast on ASCII as the scan would be.
    if ((s->flags & (STR_ASCII_KNOWN | STR_ASCII)) == (STR_ASCII_KNOWN | STR_ASCII))
        return s->len;
    string_ascii_wanted = true;
    CharSlot &slot = slot_of(s);
    if (slot.count == count_unknown) {
        const char *bytes = s->str();
        slot.count = static_cast<std::uint32_t>(
            slot.char_pos + utf8_count(bytes + slot.byte_pos, s->len - slot.byte_pos));
    }
    return slot.count;
}

std::size_t string_char_offset(SharedString *s, std::size_t k) {
    if (string_is_ascii(s))
        return k < s->len ? k : s->len;
    CharSlot &slot = slot_of(s);
    if (slot.count != count_unknown && k >= slot.count)
        return s->len;
    const char *bytes = s->str();
    const char *end = bytes + s->len;
    std::size_t from_char = 0;
    const char *p = bytes;
    if (k >= slot.char_pos) {
        from_char = slot.char_pos;
        p = bytes + slot.byte_pos;
    } else if (slot.char_pos - k < k) {
        // Nearer the remembered position than the start: walk back from it.
        from_char = slot.char_pos;
        p = bytes + slot.byte_pos;
        while (from_char > k) {
            p -= previous_char_length(bytes, p, end);
            --from_char;
        }
    }
    while (from_char < k && p < end) {
        p += utf8_char_length(p, end);
        ++from_char;
    }
    if (p == end)
        slot.count = static_cast<std::uint32_t>(from_char);
    slot.char_pos = static_cast<std::uint32_t>(from_char);
    slot.byte_pos = static_cast<std::uint32_t>(p - bytes);
    return slot.byte_pos;
}
