// The backtracking matchers kesh used before its automata, kept as a test
// oracle: the unit tests and the fuzz target compare the automata against
// them. Not part of the kesh binary.
#pragma once

#include <cstddef>

#include "regex/regex.h"

// As REtest and REmatch.
int REtest_backtrack(const char *subject, std::size_t length, const STATE *machine);
const char *REmatch_backtrack(const char *subject, std::size_t length, const STATE *machine,
                              std::size_t *match_length, int not_at_line_start);

// With a limit set (0: none), a match that takes more steps gives up and
// sets backtrack_gave_up; its answer is then meaningless. The fuzz target
// uses it, since these matchers are exponential on some expressions.
inline long backtrack_step_limit = 0;
inline bool backtrack_gave_up = false;
