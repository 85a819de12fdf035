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
#include "frontend/scanner.h"
#include "grammar.tab.h"

int compile_error_count = 0;

namespace {

// Program-file part of a compile-time position: "<file>: " or nothing.
const char *file_part() {
    return program_file ? program_file : "";
}
const char *file_separator() {
    return program_file ? ": " : "";
}

void count_compile_error() {
    if (++compile_error_count >= compile_error_limit)
        exit_process(2);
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

void report_error(int errnum, const char *format, ...) {
    std::fprintf(stderr, "%s: ", program_name);
    va_list args;
    va_start(args, format);
    write_text_line(errnum, format, args);
    va_end(args);
}

void report_compile_error(const char *format, ...) {
    std::fprintf(stderr, "%s: %s%sline %u: ", program_name, file_part(), file_separator(),
                 token_line);
    va_list args;
    va_start(args, format);
    write_text_line(0, format, args);
    va_end(args);
    count_compile_error();
}

namespace {

struct SyntaxErrorText {
    int token;
    const char *text; // null: the token's own text, left in scratch_buffer
};

constexpr int end_of_input = -1;

const SyntaxErrorText syntax_error_texts[] = {
    {end_of_input, "end of file"},
    {TK_NEWLINE, "end of line"},
    {TK_SEMICOLON, ";"},
    {TK_LBRACE, "{"},
    {TK_RBRACE, "}"},
    {INSERTED_SEMICOLON, "}"},
    {TK_LPAREN, "("},
    {TK_RPAREN, ")"},
    {TK_LBRACKET, "["},
    {TK_RBRACKET, "]"},
    {TK_QUESTION, "?"},
    {TK_COLON, ":"},
    {TK_ASSIGN, "="},
    {TK_ADD_ASSIGN, "+="},
    {TK_SUB_ASSIGN, "-="},
    {TK_MUL_ASSIGN, "*="},
    {TK_DIV_ASSIGN, "/="},
    {TK_MOD_ASSIGN, "%="},
    {TK_POW_ASSIGN, "^="},
    {TK_EQ, "=="},
    {TK_NE, "!="},
    {TK_LT, "<"},
    {TK_LE, "<="},
    {TK_GT, ">"},
    {TK_GE, ">="},
    {TK_PLUS, "+"},
    {TK_MINUS, "-"},
    {TK_TIMES, "*"},
    {TK_DIVIDE, "/"},
    {TK_MODULO, "%"},
    {TK_POWER, "^"},
    {TK_NOT, "!"},
    {TK_COMMA, ","},
    {TK_INPUT_REDIRECT, "<"},
    {TK_DOLLAR, "$"},
    {TK_FIELD, "$"},
    {TK_MATCH_OP, nullptr},
    {TK_INCDEC, nullptr},
    {TK_NUMBER, nullptr},
    {TK_STRING, nullptr},
    {TK_NAME, nullptr},
    {TK_FUNC_NAME, nullptr},
    {TK_BUILTIN, nullptr},
    {TK_OUTPUT_REDIRECT, nullptr},
    {TK_OROR, "||"},
    {TK_ANDAND, "&&"},
    {TK_PIPE, "|"},
    {0, nullptr},
};
static_assert(sizeof syntax_error_texts / sizeof syntax_error_texts[0] == 48,
              "47 pairs and the end");

// The text shown for a token, or null when it has none.
const char *syntax_error_text(int token) {
    for (const SyntaxErrorText *e = syntax_error_texts; e->token; ++e)
        if (e->token == token)
            return e->text ? e->text : scratch_buffer;
    return keyword_text(token);
}

void report_missing(char bracket, const char *near) {
    report_error(0, "%s%sline %u: missing %c near %s", file_part(), file_separator(), token_line,
                 bracket, near);
}

} // namespace

void report_syntax_error() {
    const int token = last_token;
    const char *text = syntax_error_text(token);
    if (text && paren_depth != 0 &&
        (token == end_of_input || token == TK_NEWLINE || token == TK_SEMICOLON ||
         token == INSERTED_SEMICOLON || token == TK_RBRACE)) {
        report_missing(')', text);
        paren_depth = 0;
        count_compile_error();
    } else if (text && brace_depth != 0 &&
               (token == end_of_input || token == TK_BEGIN || token == TK_END)) {
        report_missing('}', text);
        brace_depth = 0;
        count_compile_error();
    } else if (text) {
        report_compile_error("syntax error at or near %s", text);
    } else if (token == TK_REGEX) {
        report_compile_error("syntax error at or near /%s/", scratch_buffer);
    } else if (token == TK_BADNUMBER) {
        report_compile_error("syntax error in decimal constant %s", scratch_buffer);
    } else if (token == TK_BADCHAR) {
        report_unexpected_character();
        count_compile_error();
    } else {
        report_compile_error("syntax error");
    }
}

void report_unexpected_character() {
    unsigned c = static_cast<unsigned>(token_value.ival) & 0xffu;
    std::fprintf(stderr, "%s: %u: ", program_name, token_line);
    if (c > 32 && c < 127)
        std::fprintf(stderr, "unexpected character '%c'\n", static_cast<int>(c));
    else
        std::fprintf(stderr, "unexpected character 0x%02x\n", c);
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
