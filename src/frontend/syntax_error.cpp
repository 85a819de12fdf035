// The parser's error messages: the text shown for the token where the parse
// failed, and the missing-bracket forms that reset the scanner's depth counts.
#include "frontend/syntax_error.h"

#include <cstdio>

#include "core/diagnostics.h"
#include "core/globals.h"
#include "frontend/keywords.h"
#include "frontend/scanner.h"
#include "grammar.tab.h"

namespace {

// Program-file part of a compile-time position: "<file>: " or nothing.
const char *file_part() {
    // The two helpers go together as the %s%s before "line": both give an empty string when
    // scanner.program_file is null, so the message then starts at "line" and no null reaches the
    // format.
    return scanner.program_file ? scanner.program_file : "";
}
const char *file_separator() {
    return scanner.program_file ? ": " : "";
}

} // namespace

namespace {

struct SyntaxErrorText {
    int token;
    const char *text; // null: the token's own text, left in scanner.scratch_buffer
};

constexpr int end_of_input = -1;

// Searched in order up to the row whose token is 0. End of input is -1, not 0, so its row can
// stand first without ending the search.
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
    {TK_POW_ASSIGN, nullptr}, // "^=" or "**="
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
    {TK_POWER, nullptr}, // "^" or "**"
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
            return e->text ? e->text : scanner.scratch_buffer;
    // Tokens without a row are looked up as keywords. A null result matters to
    // report_syntax_error, which reaches its TK_REGEX, TK_BADNUMBER and TK_BADCHAR branches only
    // then.
    return keyword_text(token);
}

// Prints the message only: the caller still has to write the source context, clear the depth count
// and count the error.
void report_missing(char bracket, const char *near) {
    report_error(0, "%s%sline %u: missing %c near %s", file_part(), file_separator(),
                 scanner.token_line, bracket, near);
}

} // namespace

// The first case that fits wins, and parentheses are tested before braces: at end of input with
// both depths at 1, only the missing ) is reported and brace_depth stays 1.
void report_syntax_error() {
    const int token = scanner.last_token;
    const char *text = syntax_error_text(token);
    // These tokens end a statement or the program, so an open parenthesis is the likelier mistake.
    // In any other place the token itself is reported.
    if (text && scanner.paren_depth != 0 &&
        (token == end_of_input || token == TK_NEWLINE || token == TK_SEMICOLON ||
         token == INSERTED_SEMICOLON || token == TK_RBRACE)) {
        report_missing(')', text);
        write_compile_context();
        // Left at 1, the count would turn a later syntax error at a newline into a second report
        // of the same parenthesis.
        scanner.paren_depth = 0;
        count_compile_error();
    } else if (text && scanner.brace_depth != 0 &&
               (token == end_of_input || token == TK_BEGIN || token == TK_END)) {
        report_missing('}', text);
        write_compile_context();
        scanner.brace_depth = 0;
        count_compile_error();
    } else if (text) {
        report_compile_error("syntax error at or near %s", text);
    } else if (token == TK_REGEX) {
        report_compile_error("syntax error at or near /%s/", scanner.scratch_buffer);
    } else if (token == TK_BADNUMBER) {
        report_compile_error("syntax error in decimal constant %s", scanner.scratch_buffer);
    } else if (token == TK_BADCHAR) {
        report_unexpected_character();
        write_compile_context();
        count_compile_error();
    } else {
        report_compile_error("syntax error");
    }
}
