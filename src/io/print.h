// Formatted output: the print statement (values joined by OFS, ended by ORS,
// numbers in integer form or by OFMT), the printf statement and the sprintf
// builtin. printf and sprintf share one set of conversion rules and have two
// engines: format_to_stream writes straight to a stream, format_to_buffer
// builds its result in sprintf_buffer, which it owns and grows as a result
// needs, so a sprintf result may be of any length. Numbers are
// formatted by the C library on a prepared conversion text; %c and %s are
// written by the engines themselves, so strings may hold NUL bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "core/limits.h"

struct Cell;
struct SharedString;

// Writes one value: nothing for noinit; a number as an integer when it is
// integral within [-2^63, 2^64], else by OFMT; a string kind by its counted
// length. Any other type is an internal error.
void print_cell(const Cell *cell, FILE *stream);

// The items of a print statement joined by ofs and followed by ors, each as print_cell
// writes it.
void print_items(const Cell *items, int count, const Cell *ofs, const Cell *ors, FILE *stream);

// The f_print instruction: print $a, $b, ... (count fields, their numbers 16 bits each
// in `packed`, lowest first) to standard output, as the print statement prints the
// fields' values. A field still pending in $0 is written from there, without a copy.
void print_fields(int count, std::uintptr_t packed);

// print_cell of the record, then of ors: the line of a print statement without items.
void print_line(const Cell *record, const Cell *ors, FILE *stream);

// Writes one print item under CSV output: as print_cell does, but quoted (its quotes
// doubled) when it holds a comma, a quote, a CR or an LF, or begins or ends with a space
// or a tab. Integers never need quotes.
void print_csv_cell(const Cell *cell, FILE *stream);

// After output to a stream: a set error indicator is the fatal "write
// failure" (io/files.h).
void check_stream(FILE *stream);

// The format engines: `arguments` points at the first of `count` cells, the
// values after the format. Conversions change the argument cells in place;
// releasing them is the caller's. Errors name the format and "printf" or
// "sprintf" and end the run with status 2.
void format_to_stream(FILE *stream, const SharedString *format, int count, Cell *arguments);
// The result as a new string of the bytes written (NUL bytes included).
SharedString *format_to_buffer(const SharedString *format, int count, Cell *arguments);

// The buffer sprintf (and strftime) format into: at start a static buffer of
// sprintf_default_size bytes; `-W sprintf=N` with N above that replaces it by
// a pool block of N bytes. A sprintf result that does not fit moves it to a
// block at least twice as large; a block above 1 MiB (and above the size
// asked for) goes back after that result.
extern char *sprintf_buffer;
extern char *sprintf_buffer_end;

// A buffer of `size` bytes in place of the current one when size is above
// sprintf_default_size; a smaller size changes nothing.
void sprintf_buffer_reserve(std::size_t size);

// Back to the static buffer and the default size, the pool block (if any)
// released.
void sprintf_buffer_reset();
