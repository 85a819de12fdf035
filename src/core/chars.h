// Character positions in strings, for character mode: how many characters a
// string holds and where its k-th character starts. An all-ASCII string
// answers from its length at no cost. For the others a small index remembers,
// per string, the last character position asked for and its byte offset, so
// that a walk through a string by increasing or decreasing positions
// (substr(s, i, 1) for i = 1, 2, ... or back from the end) is linear in all,
// and the character count once computed.
#pragma once

#include <cstddef>

#include "core/cell.h"

// The number of characters of s.
std::size_t string_char_count(SharedString *s);

// The byte offset at which character k (0-based) of s starts; s->len when s
// has k characters or fewer.
std::size_t string_char_offset(SharedString *s, std::size_t k);
