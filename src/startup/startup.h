// Start-up: the fixed initialisation sequence of every layer and
// "KESHBINMODE" (startup/locale.h adopts the locales).
#pragma once

// The start-up sequence, in its fixed order: the exit hooks, program name, special variables,
// builtins and the random seed, keywords, fields, "KESHBINMODE", the command
// line (which opens the scanner on the program), the main code block and the
// table of open files. Returns only when there is a program to compile.
void initialise(int argc, char **argv);
