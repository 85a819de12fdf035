// The matching engine behind REtest and REmatch: the compiled machine
// translated into a small program of byte-consuming and empty-width
// instructions, byte classes over it, a lazy DFA per direction and search
// kind with a memory budget, and a Pike VM (NFA simulation) over the same
// program for when the DFA keeps flushing. Nothing here backtracks, so every
// search is linear in the subject for a given expression.
#pragma once

#include <cstddef>

#include "regex/regex.h"

// The engine's own search, with the choice of method exposed for the tests
// and the fuzz target: automatic (DFA, falling back to the NFA), the NFA
// only, or the DFA with a tiny budget so that flushing and the fallback are
// exercised.
enum class ReMethod { automatic, nfa_only, small_budget };

int re_engine_test(const char *subject, std::size_t length, const STATE *machine, ReMethod method);
const char *re_engine_match(const char *subject, std::size_t length, const STATE *machine,
                            std::size_t *match_length, int not_at_line_start, ReMethod method);

// Bytes the engine holds for the machine now (program, DFA states), 0 when
// it has not been built yet.
std::size_t re_engine_bytes(const STATE *machine);

// Bytes held by the engines of all machines together.
std::size_t re_engine_total_bytes();

// Bytes of a machine: its STATEs and its strings.
std::size_t re_machine_bytes(const STATE *machine);

// Frees a machine made by REcompile and everything the engine built for it.
void REfree(STATE *machine);

// The fixed-string search of find_bytes with 256-bit vectors (find_wide.cpp), for
// needle_length = last + 1 >= 2 and at least 32 starts (hay_length - last): false and
// nothing when the processor lacks AVX2, which find_wide_available says.
bool find_wide_available();
const char *find_bytes_wide(const char *hay, std::size_t starts, const char *needle,
                            std::size_t last);
