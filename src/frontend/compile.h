// The compile driver: parses the whole program text, emitting code as it
// goes, then finishes the code blocks and checks the calls of user functions.
// Any compile error ends the process with status 2; under -W dump the listing
// is written and the process ends with status 0.
#pragma once

struct Program;

// Runs the parser over the scanner's tokens: 0 accepted, 1 a syntax error
// with no way out, 2 the parser stack overflowed.
int parse_program();

// Called once at start-up after the options are read and the scanner is
// open; returns the program, ready to run.
Program *compile_program();
