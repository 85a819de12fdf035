// The table of open files and commands. Every redirection names its target by
// a string; the table maps (name, kind) to an open stream, opening it on first
// use and keeping it until `close`, `fflush` or the end of the run acts on it.
// Lookups walk the list with move-to-front, so a program that alternates
// between a few targets finds each at or near the head.
#pragma once

#include <cstdint>
#include <cstdio>

struct SharedString;
struct InputBuffer;

// Redirection kinds, as the code generator puts them in the instruction
// stream and the interpreter passes them on the evaluation stack.
enum RedirectionKind : int {
    OUT_FILE = -1,    // print > name: file opened for writing (truncated)
    OUT_APPEND = -2,  // print >> name: file opened for appending
    OUT_COMMAND = -3, // print | command: temporary file, command run at close
    IN_COMMAND = -4,  // command | getline: command run at open into a temporary file
    IN_FILE = -5,     // getline < name
};

// The output kinds are OUT_COMMAND .. OUT_FILE; OUT_FILE and OUT_APPEND share
// one stream for one name.
inline bool is_output_kind(int kind) {
    return kind >= OUT_COMMAND && kind < 0;
}
inline bool is_output_file_kind(int kind) {
    return kind >= OUT_APPEND && kind < 0;
}

struct FileEntry {
    FileEntry *next;
    SharedString *name; // counted reference; null only for the start-up "/dev/stdin"
    std::int16_t kind;  // RedirectionKind
    int command_number; // command kinds: the number of its temporary file
    int exit_status;    // IN_COMMAND: the command's status, collected when it ran
    void *stream;       // FILE* for the output kinds, InputBuffer* for the input kinds
};

// The list, most recently used entry first.
extern FileEntry *file_table;

// Start-up: "/dev/stdin" (no stream), "/dev/stdout" and "/dev/stderr" (the
// process's own streams), in that order from the head.
void file_table_init();

// Start-up, right after file_table_init: standard output gets full buffering
// when it is not a terminal (also after -W interactive made it unbuffered).
void standard_output_init();

// The stream for a redirection, opened on first use: a FILE* for the output
// kinds, an InputBuffer* for the input kinds. An output target that cannot be
// opened is fatal ("cannot open \"%s\" for output", status 2); an input
// target gives null, unless too many files are open, which is fatal.
void *file_find(SharedString *name, int kind);

// Opens a file with fopen and the mode: unbuffered on a terminal, otherwise
// fully buffered with 8192 bytes. Null when fopen fails.
FILE *open_output_file(const char *name, const char *mode);

// Full buffering with an 8192-byte buffer; failure is fatal.
void set_full_buffering(FILE *stream);

// `close(name)`: closes every entry of that name. The result is that of the
// last one closed (0 for files, the command's status for commands), or -1
// when no entry has the name.
int file_close(SharedString *name);

// `fflush(name)`: flushes every output entry of that name (every output when
// the name is empty). -1 when there is none or a flush failed, else 0.
int file_flush(SharedString *name);

// Flushes every output entry; -1 if any flush failed, else 0. Run before every
// command so that its output so far reaches its files first.
int flush_all_output();

// Flushes one stream; a failure is reported as "unexpected write error" and
// returned as -1, the run goes on.
int flush_stream(FILE *stream);

// On every exit path: removes the temporary files of input commands, then
// closes every output command's file and runs the command on it. Each entry
// is finished at most once, also when a failure here ends the process.
void close_command_pipes();

// A stream's error indicator is set after output: "write failure" with the
// system error, status 2.
[[noreturn]] void write_failure();

// The final flush of the exit path: standard output and every output file,
// each checked. Returns false when any of them failed ("write failure" has
// then been reported with the system error).
bool flush_output_at_exit();

// Standard output as `print` without redirection writes it, or null after
// the program closed "/dev/stdout".
extern FILE *standard_output;
