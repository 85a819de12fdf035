// Escape sequences of string literals and command-line assignments: \n \t \f
// \b \r \a \v \\ \" stand for one byte, \ddd for up to three octal digits,
// \xh and \xhh for hexadecimal, \u with 1-8 hexadecimal digits for the UTF-8
// encoding of that code point (U+FFFD beyond U+10FFFF and for surrogates);
// any other backslash stays as written.
#pragma once

#include <cstddef>

// Rewrites the escape sequences of text[0, *length) in place (the result is
// never longer), sets *length to the new length and ends the text with a NUL.
void rewrite_escapes(char *text, std::size_t *length);

// Rewrites the escape sequences of a NUL-terminated text in place; the new
// length (the text may now hold NUL bytes) goes to *length; returns text.
char *process_escapes(char *text, std::size_t *length);
