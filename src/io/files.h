// The table of open files and commands. Every redirection names its target by
// a string; the table maps (name, kind) to an open stream, opening it on first
// use and keeping it until `close`, `fflush` or the end of the run acts on it.
// Lookups walk the list with move-to-front, so a program that alternates
// between a few targets finds each at or near the head.
#pragma once

#include <cstdint>
#include <cstdio>
#include <sys/types.h>

struct SharedString;
struct InputBuffer;

// Redirection kinds, as the code generator puts them in the instruction
// stream and the interpreter passes them on the evaluation stack.
enum RedirectionKind : int {
    OUT_FILE = -1,    // print > name: file opened for writing (truncated)
    OUT_APPEND = -2,  // print >> name: file opened for appending
    OUT_COMMAND = -3, // print | command: a pipe to the command's standard input
    IN_COMMAND = -4,  // command | getline: a pipe from the command's standard output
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
    bool reopenable;    // an output file on a regular file, which may be parked
    bool parked;        // closed to free its descriptor; reopened to append when written
    pid_t pid;          // command kinds: the process id of the command's shell
    void *stream;       // FILE* for the output kinds, InputBuffer* for the input kinds;
                        // null when closed or parked
    char *buffer;       // output kinds: the stream's buffer when it is ours to free, or null
};

// The list, most recently used entry first.
extern FileEntry *file_table;

// Start-up: "/dev/stdin" (no stream), "/dev/stdout" and "/dev/stderr" (the
// process's own streams), in that order from the head.
void file_table_init();

// Start-up, right after file_table_init: standard output gets full buffering
// when it is not a terminal, unless -W interactive made it unbuffered.
void standard_output_init();

// The stream for a redirection, opened on first use: a FILE* for the output
// kinds, an InputBuffer* for the input kinds. An output target that cannot be
// opened is fatal ("cannot open \"%s\" for output", status 2); an input
// target gives null, unless too many files are open, which is fatal.
//
// When an open fails for want of descriptors, the least recently used output
// file on a regular file is parked (flushed and closed, its entry kept) and the
// open is tried again, as long as there is one to park. A parked file is
// reopened in append mode when it is next written to, so it ends up holding
// exactly what was printed to it. Commands, terminals, pipes and the standard
// streams are never parked.
void *file_find(SharedString *name, int kind);

// Parks the least recently used output file that may be parked; false when
// there is none. For other opens that ran out of descriptors (the main input).
bool park_least_recent_output();

// Opens a file with fopen and the mode, close-on-exec: unbuffered on a
// terminal, otherwise fully buffered with 64 KB, the buffer stored in *buffer
// (free it with pool_free after fclose). Null when fopen fails.
FILE *open_output_file(const char *name, const char *mode, char **buffer);

// Full buffering with a 64 KB buffer: `buffer` when not null, else one from the
// pools, which is returned for the caller to free after fclose (null otherwise).
// Failure is fatal.
char *set_full_buffering(FILE *stream, char *buffer);

// `close(name)`: closes every entry of that name. The result is that of the
// last one closed (0 for files; for commands, the command's status once it
// has ended, as wait_command gives it: kesh waits for it), or -1 when no entry
// has the name.
int file_close(SharedString *name);

// `fflush(name)`: flushes every output entry of that name (every output when
// the name is empty). -1 when there is none or a flush failed, else 0.
int file_flush(SharedString *name);

// Flushes every output entry (standard output, files and output commands); -1
// if any flush failed, else 0. Run before every command starts and before
// `system`, so that what was written so far comes first.
int flush_all_output();

// Flushes one stream; a failure is reported as "unexpected write error" and
// returned as -1, the run goes on (a broken pipe ends kesh as end_by_broken_pipe
// says).
int flush_stream(FILE *stream);

// On every exit path: flushes standard output, then flushes and closes every
// output command's pipe and waits for the command, in the table's order, then
// closes every input command's pipe and waits for it. A failed write is
// reported as "write failure" and makes flush_output_at_exit fail. Each entry
// is finished at most once, also when the process is ended while this runs.
void close_command_pipes();

// `fflush()`: flushes standard output. A broken pipe ends kesh as
// end_by_broken_pipe says; another failure stays in the stream's error
// indicator for the next write or the last flush to report.
void flush_standard_output();

// A stream's error indicator is set after output: "write failure" with the
// system error, status 2 (a broken pipe ends kesh as end_by_broken_pipe says).
[[noreturn]] void write_failure();

// EPIPE on a stream other than an output command's, while kesh ignores
// SIGPIPE for its commands: the reader of standard output (or of a file such
// as a FIFO) has gone. The output commands' buffers are flushed to them and
// kesh ends by SIGPIPE, quietly, as it would have without the commands.
[[noreturn]] void end_by_broken_pipe();

// The final flush of the exit path: standard output and every output file,
// each checked. Returns false when any of them failed ("write failure" has
// then been reported with the system error).
bool flush_output_at_exit();

// Standard output as `print` without redirection writes it, or null after
// the program closed "/dev/stdout".
extern FILE *standard_output;
