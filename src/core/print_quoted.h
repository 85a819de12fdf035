// The listing's string printer: a byte string between delimiters, with every
// byte that is not printable ASCII shown as an escape, so that the listing of
// any string or expression is one readable line.
#pragma once

#include <cstddef>
#include <cstdio>

// Writes delimiter, the bytes, delimiter. A backslash is doubled; backspace,
// tab, newline, vertical tab, form feed and carriage return are written as
// \b \t \n \v \f \r; the delimiter as a backslash and itself; other bytes from
// 32 to 126 as themselves; the rest as a backslash and three octal digits.
void print_quoted(std::FILE *stream, const char *bytes, std::size_t length, int delimiter);
