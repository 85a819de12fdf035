// The command line: single-letter options (-f, -F, -v, --, -r), -W lists and
// long options looked up in one option table, the usage text and the version
// banner, and ARGV/ARGC. Every option takes effect the moment it is met.
#pragma once

#include <cstddef>
#include <cstdio>

// Actions of the option table, selected by number.
enum OptionCode : int {
    OPT_NOT_FOUND = 0,
    OPT_VERSION = 1,
    OPT_BINMODE = 2,
    OPT_DUMP = 3,
    OPT_EXEC = 4,
    OPT_HELP = 5,
    OPT_INTERACTIVE = 6,
    OPT_POSIX = 7,
    OPT_RANDOM = 8,
    OPT_RE_INTERVAL = 9,
    OPT_SPRINTF = 10,
    OPT_TRADITIONAL = 11,
    OPT_USAGE = 12,
    OPT_NO_EFFECT = 13,
    OPT_CSV = 14,
    OPT_CSV_OUTPUT = 15,
    OPT_HEADER = 16,
    OPT_BYTES = 17,
    OPT_UTF8 = 18,
};

struct OptionEntry {
    int code;         // OptionCode
    int form;         // 0 or 1: after -W and as a long option; 2: long option only
    bool takes_value; // a missing inline value is taken from the next argument
    const char *name; // at most 19 characters
    int shortest;     // the fewest letters an abbreviation needs to name this entry
};

// The words that were there first have distinct first letters among the -W forms, so
// one letter names each of them; a word added later shares a first letter with one of
// them and needs at least two, so that every one-letter abbreviation keeps its meaning.
constexpr int option_count = 20;
extern const OptionEntry option_table[option_count];

// How an option word was resolved.
enum OptionForm : int {
    W_OPTION = 0,    // an item of a -W list
    LONG_OPTION = 1, // --name or --name=value
};

// Looks up the word at `text` (it ends at NUL or "=", for -W also at ",") in
// option_table: an exact match wins (so "csv" is not an abbreviation of
// "csv-output"), otherwise the first entry the word abbreviates (letter case
// ignored, at least the entry's `shortest` letters); later candidates draw the
// ambiguity warning. A -W word that abbreviates "POSIX_SPACE" is taken as posix with a
// deprecation warning. Returns the entry's index, or -1 when nothing matches.
int option_lookup(const char *text, OptionForm form);

// Reads an option number: a C long in base 0 (decimal, 0x hexadecimal, 0
// octal) followed by the end of the text or a ",". Anything else, an empty
// text or a number out of range, ends the process with "invalid numeric
// option" and status 2.
long option_number(const char *value);

// Where the program text comes from, as the command line decided it.
struct CommandLineResult {
    const char *program_text; // the program argument, or null when program files are read
    int first_operand;        // index of the first argument that goes to ARGV
};

// Walks the arguments, applying every option as it is met, decides where the
// program comes from, and builds ARGV and ARGC. Ends the process for usage,
// version, the cases without a program, and every fatal option error.
CommandLineResult parse_command_line(int argc, char **argv);

// parse_command_line, then the scanner is opened on the program. Returns only
// when there is a program to compile.
void process_command_line(int argc, char **argv);

// The rows of the usage text, and the version banner with the compiled
// limits, written to `stream`.
void write_usage(std::FILE *stream);
void write_version(std::FILE *stream);
