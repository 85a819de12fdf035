// Substitution: sub and gsub replace matches of a regular expression in a
// target. The result text is built in one growing buffer that lives for the
// run, so a call allocates only the string it stores.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/cell.h"

struct STATE;

// The text of every non-overlapping match of `machine` in source[0, length)
// replaced by `replacement` (a C_REPL or C_REPLV cell; each match gets its own
// matched text). Matches are leftmost first; an empty match is allowed
// everywhere except right after a non-empty one. Returns the new text (null
// when there was no replacement) and sets *count. In character mode a step
// past an empty match takes a whole character; `known` holds the string
// flags known of the source (STR_ASCII, STR_UTF8 tell that it needs no check).
SharedString *gsub_build(const STATE *machine, const Cell *replacement, const char *source,
                         std::size_t length, int *count, std::uint8_t known = 0);
