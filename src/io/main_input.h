// The main input: the concatenation of the files named in ARGV[1] .. ARGV[ARGC-1], or
// standard input when none is named. ARGV entries of the form var=value are assignments,
// carried out when the walk reaches them. Keeps FILENAME, FNR and the record counters of
// the error trailer in step with the file being read.
#pragma once

#include <cstdint>

struct InputBuffer;

// The main input's stream; null until the main input is first needed.
extern InputBuffer *main_input;

// Records read so far in all and in the current main file, kept beside NR and FNR for
// the input-position trailer of run-time errors (an assignment to NR or FNR does not
// change them). The main loop and getline count; a new main file resets the second.
extern std::uint32_t record_count;
extern std::uint32_t file_record_count;

// Opens the main input: applies BINMODE, then standard input when ARGC is 1, otherwise
// the first walk over ARGV. Called by the main loop and by plain getline.
void open_main_input();

// Closes the current main input and continues the walk over ARGV. With first set and no
// file found, standard input; otherwise exhausted_input when the walk is over.
InputBuffer *next_main_input(bool first);

// A command-line assignment var=value (ARGV operands and -v). Returns false, changing
// nothing, when the text is not of that form. The value's escapes are processed and it
// is classified as a string or a numeric string at once.
bool command_line_assign(const char *text);
