// Every message about a problem goes through these entry points. They fix the
// shapes (program name, then the position, then the text), count compile
// errors, and choose the exit status: 2 for errors, 3 for internal errors.
// Everything goes to standard error; the entry points that end the process do
// so through exit_process after the message is complete.
#pragma once

#include <cstdint>

#include "core/limits.h"

#define KESH_PRINTF_LIKE(format_index, first_arg)                                                  \
    __attribute__((format(printf, format_index, first_arg)))

// Compile errors reported so far (syntax errors, missing brackets and
// unexpected characters included); the fifth ends the process with status 2.
extern int compile_error_count;

// "<program>: <text>", then " (<system text>)" when errnum > 0, then a
// newline. Does not end the process.
void report_error(int errnum, const char *format, ...) KESH_PRINTF_LIKE(2, 3);

// "<program>: [<file>: ]line <line>: <text>"; counts the error and ends
// the process with status 2 at the fifth.
void report_compile_error(const char *format, ...) KESH_PRINTF_LIKE(1, 2);

// Counts one compile error whose message is already written; the fifth ends
// the process with status 2.
void count_compile_error();

// Where report_compile_error finds the program file being read (none for the
// command-line text) and the line of the current token; installed by the
// scanner. Until then the position is "line 0".
void set_compile_position_source(const char *const *file, const unsigned *line);

// Where a compile error was found, shown after its message by the writer that
// the front end installs while it reads the program (none: nothing is shown).
void set_compile_context_writer(void (*writer)());
void write_compile_context();

// "bozo: <text>", then exit with status 3.
[[noreturn]] void internal_error(const char *text);

// "program limit exceeded: <what> size=<size>", then exit with status 2.
[[noreturn]] void report_limit_exceeded(const char *what, unsigned size);

// "<program>: run time error: <text>", the input-position trailer, exit 2.
[[noreturn]] void report_runtime_error(const char *format, ...) KESH_PRINTF_LIKE(1, 2);

// As report_limit_exceeded, with the input-position trailer.
[[noreturn]] void report_runtime_limit_exceeded(const char *what, unsigned size);

// "\tFILENAME=\"<FILENAME>\" FNR=<n> NR=<n>" and a newline.
void input_position_trailer();

// Writes the trailer line for these values.
void write_input_position(const char *filename, unsigned file_record_count, unsigned record_count);

// Installs the function that writes the trailer from the current input
// position (core/input_position.h does so). Until then the trailer shows an
// empty FILENAME and zero counts.
void set_input_position_writer(void (*writer)());

// Consistency checks that stay active in every build. A failure names the
// expression, the function and the source file and line, and aborts.
[[noreturn]] void consistency_check_failed(const char *expression, const char *file, unsigned line,
                                           const char *function);
#define KESH_ASSERT(expression)                                                                    \
    ((expression) ? static_cast<void>(0)                                                           \
                  : consistency_check_failed(#expression, __FILE__, __LINE__, __func__))
