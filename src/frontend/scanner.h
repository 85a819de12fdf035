// The scanner: turns the program text (command-line text or program files)
// into tokens for the parser, one per `next_token` call. Context decides what
// `/`, `>`, `|` and `<` mean; names come back already classified by kind;
// numbers, strings and regular-expression literals come back in run-time form.
#pragma once

#include <cstddef>

#include "core/limits.h"

struct Cell;
struct SharedString;
struct Symbol;
struct FunctionRecord;
struct ReCacheEntry;
struct BuiltinEntry;

// The program files after the first, in command-line order; the option
// processing appends to this list, the scanner takes nodes off its head.
struct ProgramFileNode {
    ProgramFileNode *next;
    const char *name;
};

// What accompanies a token (see next_token).
union TokenValue {
    int ival;   // TK_BADCHAR byte, TK_OUTPUT_REDIRECT kind, TK_MATCH_OP 1/0, TK_INCDEC '+'/'-'
    double *dp; // TK_NUMBER
    SharedString *sp;        // TK_STRING
    ReCacheEntry *re;        // TK_REGEX (none when the expression failed to compile)
    Symbol *sym;             // TK_NAME, TK_DOLLAR_NAME
    FunctionRecord *fbp;     // TK_FUNC_NAME
    const BuiltinEntry *bip; // TK_BUILTIN
    Cell *cp;                // TK_FIELD
};
// last_token right after the scanner inserted a `;` before a `}`.
inline constexpr int INSERTED_SEMICOLON = 4;

// What the scanner shares with the parser, the code generator, the
// syntax-error reporter and the options: where the program text comes from,
// the current token and the context flags the parser sets.
struct ScannerState {
    // The program file being read ("-" is standard input), or none for
    // command-line text; diagnostics show it.
    const char *program_file;
    ProgramFileNode *program_file_list;
    // Receives the text of the current name, number, string or regular
    // expression; it stays there after the token for the syntax-error
    // messages.
    char scratch_buffer[scratch_buffer_size];
    TokenValue token_value;
    int last_token;          // code of the token most recently returned, -1 at end of text
    unsigned token_line = 1; // the line on which the current token began
    // Where the current token's first byte is: its offset in the program text
    // being read (the command-line text or the current program file) and its
    // line. Compile errors find their source line from these.
    std::size_t token_offset;
    unsigned token_offset_line;
    int brace_depth;     // unclosed `{`
    int paren_depth;     // unclosed `(`
    int print_context;   // set by the parser after print/printf
    int getline_context; // set by the parser after the keyword getline
    int nr_referenced;   // the program names NR or FNR
};
extern ScannerState scanner;

// Starts reading: `text` is the command-line program, or none to read
// program_file and then program_file_list. An empty program (only blanks,
// newlines and comments) ends the process with status 0.
void scanner_open(const char *text);

// The next token code, -1 at end of text; token_value and scratch_buffer as
// the token requires.
int next_token();

// Skips blanks, newlines, comments and line continuations ahead of the cursor.
void skip_newlines();

// Copies up to `count` bytes of the program text being read, starting at
// *offset, and returns how many it copied (fewer at the end of the text). A
// program file that is not a regular file can only be read again from the
// bytes still buffered: *offset moves forward to the first of them.
std::size_t read_program_text(std::size_t *offset, char *destination, std::size_t count);

// Releases the source and prepares the character classes for run time.
void scanner_close();

// Gives back a number constant of a TK_NUMBER token whose code is dropped;
// the shared constants 0.0 and 1.0 stay.
void release_number(double *constant);

// "<program>: <token_line>: unexpected character ..." for the byte in
// token_value; the callers count the error.
void report_unexpected_character();

// A new function record {name, no code, size 0, no parameters}, from the
// pools; the name is kept, not copied. The scanner makes one when an untyped
// name is followed by "(", a definition when its name is new.
FunctionRecord *new_function_record(const char *name);

// How many function records the program made. With none, nothing can
// recurse: the interpreter needs no stack of its own.
extern std::size_t function_record_count;
