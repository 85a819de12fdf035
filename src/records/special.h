// The special variables that are plain cells (NR, FNR, ARGC, ARGV, FILENAME,
// OFS, ORS, RLENGTH, RSTART, SUBSEP, BINMODE), bound in the symbol table at
// start-up; the binary-mode switch behind BINMODE; the loading of ENVIRON.
// NF, RS, FS, CONVFMT and OFMT live with the fields (records/field.h).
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

// Binds the special variables of the table above (symbol kinds and initial
// values); ENVIRON gets the deferred kind and no array yet.
void bind_special_variables();

// Applies a BINMODE value: RS becomes "\r\n" for text-mode binary input, else
// "\n"; ORS "\r\n" for text-mode binary output, else "\n"; BINMODE the number.
// On Linux text and binary streams are the same, so only the separators and
// the recorded flags change.
void set_binary_mode(int flags);

// Fills `array` from the process environment, in the platform's order:
// "NAME=VALUE" becomes the text key NAME with the mbstrn value VALUE (split at
// the first "="); entries without "=" are skipped. The scanner calls it the
// first time the program names ENVIRON, after making the symbol an array.
void load_environ(AssocArray *array);
