// The `-W dump` listing: every finished code block instruction by
// instruction, with its word offset and operands in symbolic form, followed
// by the machines of the regular expressions met on the way.
#pragma once

#include <cstdio>

#include "program/instructions.h"

// Writes the functions (newest first), BEGIN, END and MAIN, then the queued
// regular-expression machines, to standard output.
void write_listing();

// Lists the instruction at `p` of the block starting at `block_start`;
// returns the address of the next instruction.
Instr *list_instruction(Instr *p, Instr *block_start, std::FILE *stream);

// The name an instruction lists under: a builtin call by its builtin's name,
// a print call as "print" or "printf", otherwise the mnemonic.
const char *opcode_name(const Instr *p);
