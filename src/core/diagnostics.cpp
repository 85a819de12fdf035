// Consistency checks stay active in every build: the C library's assertion
// report is declared here whatever NDEBUG says.
#undef NDEBUG
#include <assert.h>

#include "core/diagnostics.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/cell.h"
#include "core/exit.h"
#include "core/globals.h"
#include "core/symbol.h"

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

Cell *trailer_filename = nullptr;
const std::uint32_t *trailer_file_record_count = nullptr;
const std::uint32_t *trailer_record_count = nullptr;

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

void report_illegal_reference(const Symbol *symbol) {
    report_compile_error("illegal reference to %s %s", type_to_str(symbol->kind), symbol->name);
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

void set_input_position_source(Cell *filename, const std::uint32_t *file_record_count,
                               const std::uint32_t *record_count) {
    trailer_filename = filename;
    trailer_file_record_count = file_record_count;
    trailer_record_count = record_count;
}

void input_position_trailer() {
    // A FILENAME that holds no string is shown as its text, formatted into a
    // local buffer: the trailer may be reporting exhausted memory.
    char number[number_text_buffer_size];
    const char *filename = "";
    if (trailer_filename) {
        if (is_string_kind(trailer_filename->type)) {
            filename = cell_string(trailer_filename)->str();
        } else if (trailer_filename->type == C_DOUBLE) {
            number_to_text(trailer_filename->dval, cell_string(convfmt_cell)->str(), number,
                           sizeof number);
            filename = number;
        }
    }
    std::fprintf(stderr, "\tFILENAME=\"%s\" FNR=%u NR=%u\n", filename,
                 trailer_file_record_count ? static_cast<unsigned>(*trailer_file_record_count) : 0u,
                 trailer_record_count ? static_cast<unsigned>(*trailer_record_count) : 0u);
}

const char *type_to_str(int kind) {
    switch (kind) {
    case SYM_UNTYPED:
        return "untyped variable";
    case SYM_KEYWORD:
        return "keyword";
    case SYM_BUILTIN:
        return "builtin";
    case SYM_FIELD:
        return "field";
    case SYM_FUNCTION:
        return "function";
    case SYM_NR:
        return "NR";
    case SYM_ENVIRON:
        return "ENVIRON";
    case SYM_VARIABLE:
        return "variable";
    case SYM_ARRAY:
        return "array";
    case SYM_LOCAL_UNTYPED:
        return "local untyped variable";
    case SYM_LOCAL_VARIABLE:
        return "local variable";
    case SYM_LOCAL_ARRAY:
        return "local array";
    default:
        internal_error("type_to_str");
    }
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
