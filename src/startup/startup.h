// Start-up: the fixed initialisation sequence of every layer, "KESHBINMODE",
// and the numeric locale adopted before the program runs.
#pragma once

// The start-up sequence, in its fixed order: the exit hooks, program name, special variables,
// builtins and the random seed, keywords, fields, "KESHBINMODE", the command
// line (which opens the scanner on the program), the main code block and the
// table of open files. Returns only when there is a program to compile.
void initialise(int argc, char **argv);

// Entry-point step after start-up: the numeric locale of the environment is
// adopted when its decimal point is one byte (otherwise "C" stays), and
// decimal_point_char remembers that byte unless it is ".".
void adopt_numeric_locale();
