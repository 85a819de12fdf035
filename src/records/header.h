// Header names under --header: FIELDS and COL, filled from the first record of each
// main input file.
#pragma once

#include <cstddef>

// Under --header: enters FIELDS and COL in the symbol table as new arrays. Called once
// by the command line before the program is compiled, so only then do they exist.
void header_arrays_init();

// Replaces FIELDS and COL by the names of a header record: FIELDS[i] is the name of
// column i, COL[name] its number (the first column of that name when names repeat).
// The record is split as fields are (CSV rules under CSV input, FS otherwise).
void header_store(const char *record, std::size_t length);
