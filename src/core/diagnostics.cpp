// Consistency checks stay active in every build: the C library's assertion
// report is declared here whatever NDEBUG says.
#undef NDEBUG
#include <assert.h>

#include "core/diagnostics.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/exit.h"
#include "core/globals.h"

int compile_error_count = 0;

namespace {

// Where a compile error's position comes from; installed by the scanner.
const char *const *compile_file = nullptr;
const unsigned *compile_line = nullptr;
void (*compile_context_writer)() = nullptr;

// Program-file part of a compile-time position: "<file>: " or nothing.
const char *file_part() {
    return compile_file && *compile_file ? *compile_file : "";
}
const char *file_separator() {
    return compile_file && *compile_file ? ": " : "";
}

// The writer of the input-position trailer; installed with the position
// source (core/input_position.h).
void (*trailer_writer)() = nullptr;

// The formatted text, then " (<system text>)" when errnum > 0, then a newline.
void write_text_line(int errnum, const char *format, va_list args) {
    std::vfprintf(stderr, format, args);
    if (errnum > 0)
        std::fprintf(stderr, " (%s)", std::strerror(errnum));
    std::fputc('\n', stderr);
}

} // namespace

void count_compile_error() {
    if (++compile_error_count >= compile_error_limit)
        exit_process(2);
}

void set_compile_position_source(const char *const *file, const unsigned *line) {
    compile_file = file;
    compile_line = line;
}

void set_compile_context_writer(void (*writer)()) {
    compile_context_writer = writer;
}

void write_compile_context() {
    if (compile_context_writer)
        compile_context_writer();
}

void report_error(int errnum, const char *format, ...) {
    std::fprintf(stderr, "%s: ", program_name);
    va_list args;
    va_start(args, format);
    write_text_line(errnum, format, args);
    va_end(args);
}

void report_compile_error(const char *format, ...) {
    std::fprintf(stderr, "%s: %s%sline %u: ", program_name, file_part(), file_separator(),
                 compile_line ? *compile_line : 0u);
    va_list args;
    va_start(args, format);
    write_text_line(0, format, args);
    va_end(args);
    write_compile_context();
    count_compile_error();
}

void internal_error(const char *text) {
    report_error(0, "bozo: %s", text);
    exit_process(3);
}

void report_limit_exceeded(const char *what, unsigned size) {
    report_error(0, "program limit exceeded: %s size=%u", what, size);
    exit_process(2);
}

void report_runtime_error(const char *format, ...) {
    std::fprintf(stderr, "%s: run time error: ", program_name);
    va_list args;
    va_start(args, format);
    write_text_line(0, format, args);
    va_end(args);
    input_position_trailer();
    exit_process(2);
}

void report_runtime_limit_exceeded(const char *what, unsigned size) {
    report_error(0, "program limit exceeded: %s size=%u", what, size);
    input_position_trailer();
    exit_process(2);
}

void set_input_position_writer(void (*writer)()) {
    trailer_writer = writer;
}

void write_input_position(const char *filename, unsigned file_record_count, unsigned record_count) {
    std::fprintf(stderr, "\tFILENAME=\"%s\" FNR=%u NR=%u\n", filename, file_record_count,
                 record_count);
}

void input_position_trailer() {
    if (trailer_writer)
        trailer_writer();
    else
        write_input_position("", 0, 0);
}

void consistency_check_failed(const char *expression, const char *file, unsigned line,
                              const char *function) {
    // The message names the source file without its directory or extension
    // ("execute", "array", "field").
    char name[64];
    const char *base = std::strrchr(file, '/');
    base = base ? base + 1 : file;
    std::size_t length = std::strcspn(base, ".");
    if (length >= sizeof name)
        length = sizeof name - 1;
    std::memcpy(name, base, length);
    name[length] = 0;
    __assert_fail(expression, name, line, function);
}
