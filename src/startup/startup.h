// Start-up: the fixed initialisation sequence of every layer, "KESHBINMODE",
// the character mode, and the numeric locale adopted before the program runs.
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

// Entry-point step after the character-type locale is set from the
// environment: character mode is on when its codeset is UTF-8.
void choose_character_mode();

// -W utf8: character mode whatever the locale. A character-type locale that is
// not UTF-8 is replaced by C.UTF-8 when the system has it, so that case mapping
// and the character classes know the non-ASCII characters.
void adopt_utf8_character_mode();
