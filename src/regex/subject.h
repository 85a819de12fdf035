// Subjects as the matchers read them. In character mode a byte that does not
// start a valid UTF-8 sequence is a character by itself. The compiler writes
// such a byte of an expression as its marker, the four-byte form of the code
// point 0x110000 + the byte (F4 90 82-83 xx, beyond Unicode), and "." and
// negated bracket expressions take markers as characters. A subject that is
// neither ASCII nor valid UTF-8 is searched in a copy in which each such byte
// is its marker (F4 90 is itself invalid, so no copy holds a marker of its
// own); matches found there are mapped back to offsets in the subject, so
// whatever is built from them uses the subject's own bytes. ASCII, valid
// UTF-8 and every subject in byte mode are searched as they are.
//
// Every search of a subject by a program (~, patterns, match, sub, gsub,
// split, FS, RS) goes through here: a subject is checked at most once, when
// it is first searched, however many searches follow, and a string keeps
// the answer in its flags (STR_UTF8), so that a string known to be ASCII or
// valid UTF-8 is never checked. The copy lives in a scratch buffer kept from
// subject to subject, so the common case takes nothing from the allocator.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/cell.h"
#include "core/globals.h"
#include "core/utf8.h"
#include "regex/regex.h"

// The marker of an invalid byte (0x80-0xFF) and the code points markers use.
constexpr std::uint32_t re_marker_base = 0x110000;
constexpr std::uint32_t re_marker_last = 0x1100FF;
constexpr std::size_t re_marker_length = 4;
inline void re_write_marker(unsigned char byte, char *out) {
    out[0] = static_cast<char>(0xF4);
    out[1] = static_cast<char>(0x90);
    out[2] = static_cast<char>(0x80 | (byte >> 6));
    out[3] = static_cast<char>(0x80 | (byte & 0x3F));
}

class ReSubject;

// Whether a subject of text[0, length) is searched as it is in character
// mode (it is valid UTF-8), so that REtest, REmatch and REseparators on it
// give the answers; when not, a ReSubject is needed.
bool re_searched_as_is(const char *text, std::size_t length);

// Whether the machine matches somewhere in the string's text (REtest), and
// its leftmost-longest match there (REmatch from the start): as they are in
// byte mode and for a string known to be ASCII or valid UTF-8, else through
// a ReSubject.
bool re_test_characters(SharedString *s, const STATE *machine);
const char *re_match_characters(SharedString *s, const STATE *machine, std::size_t *match_length);
inline bool re_test_string(SharedString *s, const STATE *machine) {
    if (!character_mode || (s->flags & (STR_ASCII | STR_UTF8))) [[likely]]
        return REtest(s->str(), s->len, machine) != 0;
    return re_test_characters(s, machine);
}
inline const char *re_match_string(SharedString *s, const STATE *machine,
                                   std::size_t *match_length) {
    if (!character_mode || (s->flags & (STR_ASCII | STR_UTF8))) [[likely]]
        return REmatch(s->str(), s->len, machine, match_length, 0);
    return re_match_characters(s, machine, match_length);
}

class ReSubject {
  public:
    // The subject text[0, length). `valid` is true when the caller knows
    // the text is valid UTF-8 (all ASCII, say). The bytes must stay as they
    // are while the subject is used. A subject kept for long (over many
    // calls, while other subjects come and go) is made with `kept`: its copy
    // is its own.
    ReSubject(const char *text, std::size_t length, bool valid = false, bool kept = false)
        : kept_(kept) {
        plain(text, length);
        if (character_mode && !valid && length != 0) [[unlikely]]
            unchecked_ = true;
    }
    // A string's subject: none is checked when its flags tell, and the check
    // of any other, when one is made, is kept in its flags.
    explicit ReSubject(SharedString *s) {
        plain(s->str(), s->len);
        if (character_mode && s->len != 0 && !(s->flags & (STR_ASCII | STR_UTF8))) [[unlikely]] {
            unchecked_ = true;
            string_ = s;
        }
    }
    ~ReSubject() {
        if (marks_ != nullptr) [[unlikely]]
            release();
    }
    ReSubject(const ReSubject &) = delete;
    ReSubject &operator=(const ReSubject &) = delete;

    // Whether the machine matches somewhere in the subject (REtest).
    bool test(const STATE *machine) {
        if (unchecked_) [[unlikely]]
            return test_text(original_, length_, machine, string_);
        return REtest(text_, text_length_, machine) != 0;
    }
    // The leftmost-longest match in the subject from offset `from` on
    // (REmatch of the rest): its start in the subject, or nullptr.
    const char *match(const STATE *machine, std::size_t from, std::size_t *match_length,
                      int not_at_line_start) {
        if (unchecked_) [[unlikely]]
            check();
        if (marks_ == nullptr) [[likely]]
            return REmatch(text_ + from, text_length_ - from, machine, match_length,
                           not_at_line_start);
        return match_mapped(machine, from, match_length, not_at_line_start);
    }
    // The separators of a split from offset `from` on (REseparators), as
    // offsets in the subject.
    std::size_t separators(std::size_t from, const STATE *machine, int not_at_line_start,
                           ReSpan *spans, std::size_t room) {
        if (unchecked_) [[unlikely]]
            check();
        if (marks_ == nullptr) [[likely]]
            return REseparators(text_, text_length_, from, machine, not_at_line_start, spans, room);
        return separators_mapped(from, machine, not_at_line_start, spans, room);
    }
    std::size_t length() const { return length_; }
    // The bytes the matchers read, after the check: the subject, or its copy
    // (for the tests).
    const char *searched_text(std::size_t *length) {
        if (unchecked_)
            check();
        *length = text_length_;
        return text_;
    }
    // The byte length of the character at offset k (< length), for a step
    // past an empty match: one byte in byte mode, else the character as the
    // forward walk finds it.
    std::size_t step(std::size_t k) const {
        if (!character_mode)
            return 1;
        return utf8_char_length(original_ + k, original_ + length_);
    }

  private:
    void plain(const char *text, std::size_t length) {
        original_ = text_ = text;
        length_ = text_length_ = length;
    }
    friend bool re_test_characters(SharedString *s, const STATE *machine);
    friend bool re_searched_as_is(const char *text, std::size_t length);
    static bool valid(const char *text, std::size_t length, SharedString *string);
    static bool test_text(const char *text, std::size_t length, const STATE *machine,
                          SharedString *string);
    void check();
    void transcode();
    void release();
    std::size_t to_text(std::size_t offset) const;
    std::size_t to_original(std::size_t offset, bool round_up) const;
    const char *match_mapped(const STATE *machine, std::size_t from, std::size_t *match_length,
                             int not_at_line_start) const;
    std::size_t separators_mapped(std::size_t from, const STATE *machine, int not_at_line_start,
                                  ReSpan *spans, std::size_t room) const;

    const char *original_;
    std::size_t length_;
    const char *text_; // what the matchers read: original_, or the copy
    std::size_t text_length_;
    SharedString *string_ = nullptr; // the string whose flags keep the check, if any
    bool unchecked_ = false;         // character mode, not known to be ASCII or valid
    std::size_t *marks_ = nullptr;   // the offsets in the subject of its invalid bytes
    std::size_t mark_count_ = 0;
    bool owns_ = false; // the copy and marks are this subject's own, not the scratch
    bool kept_ = false; // made to be kept: the copy is to be its own
};
