// A compiled program as the interpreter runs it: the three code blocks with
// their sizes, where the main loop restarts and where execution begins, and
// the function records that `call` names. The frontend fills a Program; the
// engine runs one; startup hands it from the one to the other. Declarations
// only: this layer has no code.
#pragma once

#include <cstddef>

#include "program/instructions.h"

// The value of a symbol of kind function and the operand of `call`.
struct FunctionRecord {
    const char *name;
    Instr *code;      // none until the body is compiled
    std::size_t size; // code size in bytes
    unsigned char param_count;
    unsigned char *param_kinds; // one kind per parameter (32, 40 or 48); none without parameters
    // Where the first call was met, for the report of a function never defined: the
    // program file (none for a program text on the command line) and its line; line 0
    // before any call and once the report is made.
    const char *first_call_file;
    unsigned first_call_line;
};

// The finished program blocks (none when absent), each ended by halt; the
// sizes are in bytes. The interpreter releases BEGIN and the main code when
// it no longer needs them.
struct Program {
    Instr *begin_start;
    Instr *main_start;
    Instr *end_start;
    std::size_t begin_size;
    std::size_t main_size;
    std::size_t end_size;
    Instr *main_loop_address; // the ol_gl / ol_gl_nr of the main code
    Instr *execution_start;   // BEGIN when present, else the main code
    // The function records the program made (functions defined or called).
    // With none, nothing can recurse: the interpreter needs no stack of its own.
    std::size_t function_count;
};
