// Subjects in character mode: a subject with invalid bytes is searched with
// each of them as its marker, and the matches come back as offsets in the
// subject. The reference is the same search over a valid text in which every
// invalid byte b is the character U+2500 + b, and every \xHH of the expression
// (HH at least 80) is \u01HH-style the same character: offsets are compared
// in characters.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "core/globals.h"
#include "core/utf8.h"
#include "regex/re_engine.h"
#include "regex/regex.h"
#include "regex/subject.h"

namespace {

// Turns character mode on for one test. The destructor also runs when a failed ASSERT leaves the
// test early, so the mode cannot leak into the next one. It sets 0 instead of restoring an earlier
// value, so these guards must not be nested.
struct CharacterMode {
    CharacterMode() { character_mode = 1; }
    ~CharacterMode() { character_mode = 0; }
};

// The subject with each invalid byte as the valid character U+2500 + byte.
std::string stand_in(const std::string &s) {
    std::string out;
    const char *p = s.data(), *end = p + s.size();
    while (p < end) {
        // A length of 0 marks an invalid sequence, and just one byte is consumed for it. A cut-off
        // "\xe2\x82" therefore becomes two characters, U+25E2 and U+2582.
        std::size_t n = static_cast<unsigned char>(*p) < 0x80 ? 1 : utf8_sequence_length(p, end);
        if (n == 0) {
            char e[4];
            out.append(e, utf8_encode(0x2500 + static_cast<unsigned char>(*p), e));
            ++p;
        } else {
            out.append(p, n);
            p += n;
        }
    }
    return out;
}

// The expression with each \xHH (HH >= 80) written as \u of U+2500 + HH.
std::string stand_in_expression(const std::string &e) {
    std::string out;
    for (std::size_t i = 0; i < e.size(); ++i) {
        if (e[i] == '\\' && i + 3 < e.size() && e[i + 1] == 'x' && hex_digit_value(e[i + 2]) >= 8 &&
            hex_digit_value(e[i + 3]) >= 0) {
            char buffer[16];
            std::snprintf(buffer, sizeof buffer, "\\u%04x",
                          0x2500 + hex_digit_value(e[i + 2]) * 16 + hex_digit_value(e[i + 3]));
            out += buffer;
            i += 3;
        } else if (e[i] == '\\' && i + 1 < e.size()) {
            // Other escapes are copied as a pair, so the second half of an escaped backslash is
            // not mistaken for the start of a \x.
            out += e.substr(i, 2);
            ++i;
        } else {
            out += e[i];
        }
    }
    return out;
}

std::size_t chars(const std::string &s, std::size_t bytes) {
    return utf8_count(s.data(), bytes);
}

const char *const expressions[] = {
    ".",
    "a.b",
    "^..$",
    "[^a]",
    "[^é]+",
    "[^ab]*b",
    "\\x80",
    "\\xc3",
    "\\xe2+",
    "[\\x80-\\xff]",
    "[^\\x80-\\xff]+",
    "a\\xff*b",
    "é.",
    ".é|\\xc3",
    "(.|\\xe2)x",
    "x*",
    "[^é\\xe2]$",
    "^.+$",
    "[[:alpha:]]+.",
    "b[^b]?",
};

// Besides stray and cut-off bytes there are an overlong form, a surrogate and a value above
// U+10FFFF. Neighbours can join into a valid character, as "\xc3" followed by "\x80" does, so
// validity is decided on the assembled string.
const char *const pieces[] = {
    "a",    "b",    "x",        "é",        "À",    "中",   "\x80",         "\xbf",
    "\xc3", "\xe2", "\xe2\x82", "\xe0\x80", "\xc0", "\xff", "\xed\xa0\x80", "\xf4\x90\x80\x80"};

} // namespace

TEST(RegexSubject, InvalidBytesMatchLikeCharactersOfTheirOwn) {
    CharacterMode on;
    // The fixed seed makes every run draw the same subjects and starts, so a failure can be
    // repeated.
    std::mt19937 random(17);
    std::vector<STATE *> machines, references;
    for (const char *e : expressions) {
        std::string text = e, reference = stand_in_expression(e);
        machines.push_back(REcompile(text.c_str(), text.size()));
        references.push_back(REcompile(reference.c_str(), reference.size()));
        ASSERT_NE(machines.back(), nullptr) << e;
        ASSERT_NE(references.back(), nullptr) << reference;
    }
    for (int round = 0; round < 3000; ++round) {
        std::string s;
        int n = static_cast<int>(random() % 8);
        for (int k = 0; k < n; ++k)
            s += pieces[random() % (sizeof pieces / sizeof pieces[0])];
        std::string r = stand_in(s);
        ReSubject subject(s.data(), s.size());
        for (std::size_t i = 0; i < machines.size(); ++i) {
            // The extra 1 lets the search start at the very end of the subject. The start is drawn
            // in characters and then turned into a byte offset for each text, so both searches
            // begin at the same character.
            std::size_t from_chars = s.empty() ? 0 : random() % (chars(s, s.size()) + 1);
            std::size_t from = static_cast<std::size_t>(
                utf8_skip(s.data(), s.data() + s.size(), from_chars) - s.data());
            std::size_t rfrom = static_cast<std::size_t>(
                utf8_skip(r.data(), r.data() + r.size(), from_chars) - r.data());
            std::size_t length = 0, rlength = 0;
            // The subject takes the whole string plus an offset, while REmatch gets the advanced
            // pointer and the remaining size. Both are told that a start other than 0 is not a
            // line start.
            const char *found = subject.match(machines[i], from, &length, from != 0);
            const char *expected =
                REmatch(r.data() + rfrom, r.size() - rfrom, references[i], &rlength, from != 0);
            std::string where = std::string("/") + expressions[i] + "/ from " +
                                std::to_string(from_chars) + " on \"" + s + "\"";
            ASSERT_EQ(found != nullptr, expected != nullptr) << where;
            EXPECT_EQ(subject.test(machines[i]), REtest(r.data(), r.size(), references[i]) != 0)
                << where;
            if (!found)
                continue;
            std::size_t at = static_cast<std::size_t>(found - s.data());
            std::size_t rat = static_cast<std::size_t>(expected - r.data());
            EXPECT_EQ(chars(s, at), chars(r, rat)) << where;
            EXPECT_EQ(utf8_count(found, length), utf8_count(expected, rlength)) << where;
            // The match lies between characters of the subject.
            EXPECT_EQ(chars(s, at) + utf8_count(found, length), chars(s, at + length)) << where;
        }
        // Machine 3 is "[^a]". Seven pieces can hold more than eight separators, so the limit of 8
        // is exercised too, and both sides must stop at the same count.
        ReSpan spans[8], rspans[8];
        std::size_t got = subject.separators(0, machines[3], 0, spans, 8);
        std::size_t want = REseparators(r.data(), r.size(), 0, references[3], 0, rspans, 8);
        ASSERT_EQ(got, want) << s;
        for (std::size_t k = 0; k < got; ++k)
            EXPECT_EQ(chars(s, spans[k].start), chars(r, rspans[k].start)) << s;
    }
    for (STATE *m : machines)
        REfree(m);
    for (STATE *m : references)
        REfree(m);
}

TEST(RegexSubject, ValidAndAsciiSubjectsAreSearchedAsTheyAre) {
    CharacterMode on;
    std::string valid = "aé中b";
    ReSubject subject(valid.data(), valid.size());
    STATE *m = REcompile(".", 1);
    std::size_t length = 0;
    // The result points into the caller's own bytes, and the dot takes the whole two-byte é.
    EXPECT_EQ(subject.match(m, 1, &length, 1), valid.data() + 1);
    EXPECT_EQ(length, 2u);
    // A literal invalid byte is a marker: never the inside of a valid character.
    STATE *c3 = REcompile("\\xc3", 4);
    EXPECT_FALSE(subject.test(c3));
    std::size_t plain = 0;
    // The é in the subject contains the byte c3, so a plain byte search would find it wrongly; the
    // expression must not be reported as a plain string.
    EXPECT_EQ(re_plain_string(c3, &plain), nullptr);
    REfree(m);
    REfree(c3);
}

TEST(RegexSubject, AStringKeepsItsCheckAndTwoCopiesLiveAtOnce) {
    CharacterMode on;
    STATE *dot = REcompile("^.b", 3);
    // The literal is split because a hex escape takes every hex digit that follows, and the b
    // would be read as part of it.
    SharedString *valid = string_from_bytes("\xc3\xa9"
                                            "b",
                                            3);
    EXPECT_TRUE(re_test_string(valid, dot));
    std::size_t length = 0;
    EXPECT_EQ(re_match_string(valid, dot, &length), valid->str());
    EXPECT_EQ(length, 3u);
    EXPECT_TRUE(valid->flags & STR_UTF8);
    // Both halves matter: the check has been made, and its answer was that the string is not
    // ASCII.
    EXPECT_TRUE((valid->flags & STR_ASCII_KNOWN) && !(valid->flags & STR_ASCII));
    // The recorded check describes the old bytes, so it has to be dropped once they may have
    // changed.
    string_bytes_changed(valid);
    EXPECT_FALSE(valid->flags & STR_UTF8);
    SharedString *invalid = string_from_bytes("\x80"
                                              "b\xff",
                                              3);
    EXPECT_TRUE(re_test_string(invalid, dot));
    EXPECT_FALSE(invalid->flags & STR_UTF8);
    // While one subject holds the scratch copy, another gets a copy of its own.
    ReSubject first(invalid);
    std::string other_text = "x\xe2"
                             "b";
    ReSubject second(other_text.data(), other_text.size());
    STATE *any_b = REcompile(".b", 2);
    // Searched only after second was built, so a shared copy would show up here as a wrong result.
    EXPECT_EQ(first.match(any_b, 0, &length, 0), invalid->str());
    EXPECT_EQ(length, 2u);
    EXPECT_EQ(second.match(any_b, 0, &length, 0), other_text.data() + 1);
    EXPECT_EQ(length, 2u);
    // From offset 1 only b and the invalid ff remain, and no b has a character before it.
    EXPECT_EQ(first.match(any_b, 1, &length, 1), nullptr);
    string_release(valid);
    string_release(invalid);
    REfree(dot);
    REfree(any_b);
}
