// The special variables that are plain cells (NR, FNR, ARGC, ARGV, FILENAME,
// OFS, ORS, RLENGTH, RSTART, SUBSEP, BINMODE), which records/variables.h binds
// in the symbol table at start-up. NF, RS, FS, CONVFMT and OFMT live with the
// fields (records/field.h).
#pragma once

#include "core/cell.h"

struct AssocArray;

// The special variables that are plain cells, each with a symbol-table entry
// bound at start-up (NF, RS, FS, CONVFMT and OFMT live with the fields).
extern Cell NR;       // double 0; kind SYM_NR until the program names it
extern Cell FNR;      // double 0; kind SYM_NR until the program names it
extern Cell ARGC;     // the number of ARGV elements, ARGV[0] included
extern Cell FILENAME; // "" until the main input opens a file
extern Cell OFS;      // " "
extern Cell ORS;      // "\n"
extern Cell RLENGTH;  // noinit until match() sets it
extern Cell RSTART;   // noinit until match() sets it
extern Cell SUBSEP;   // the one byte 0x1c
extern Cell BINMODE;  // double 0

// ARGV: ARGV[0] is the program name, ARGV[1..] the operands (mbstrn).
extern AssocArray *ARGV;

// BINMODE bits: binary input, binary output, keep "\n" as both separators.
enum : int {
    BINMODE_INPUT = 1,
    BINMODE_OUTPUT = 2,
    BINMODE_KEEP_NEWLINE = 4,
};
