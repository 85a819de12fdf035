// The syntax-error reporter of the parser: the message for the token at which
// the parse failed ("syntax error at or near ...", "missing ) near ...") and
// the message for a byte that starts no token.
#pragma once

// The parser's error callback: chooses the message from the current token.
void report_syntax_error();

// "<program>: <token_line>: unexpected character ..." for the byte in
// token_value; the callers count the error.
void report_unexpected_character();
