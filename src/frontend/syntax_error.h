// The syntax-error reporter of the parser: the message for the token at which
// the parse failed ("syntax error at or near ...", "missing ) near ...").
#pragma once

// The parser's error callback: chooses the message from the current token.
void report_syntax_error();
