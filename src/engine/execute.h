// The interpreter: runs the instruction stream on the evaluation stack. One
// invocation of `execute` runs a code block until `halt`, `stop` or `ret`; user
// functions and the two patterns of a range rule run in nested invocations.
// The program ends inside it, through exit_process, never by returning.
#pragma once

#include <cstddef>

#include "core/cell.h"
#include "core/limits.h"
#include "program/instructions.h"

struct Program;

// The size of the stack the interpreter runs on when main gave it one of its
// own (set before start-up); 0 when it runs on the process stack.
extern std::size_t interpreter_stack_size;

// The evaluation stack of eval_stack_size cells (core/limits.h), with its
// guard. eval_stack[0] is the first cell; the cell below it exists, so the
// empty top (one cell below the first) is a valid address.
extern Cell *const eval_stack;

// Start-up: fixes the stack budget of nested invocations from
// interpreter_stack_size, or else from the process's stack limit; the bound
// follows from it and the stack one level uses (at most call_nesting_cap),
// so that unbounded recursion ends with "function call nesting" instead of
// overflowing the stack. Called again when interpreter_stack_size changes
// before the program runs.
void execute_init();

// The cell that an address cell on the stack names. An array element is
// looked up again when some array gave up element cells after the address
// was taken (the code between them deleted or refilled the array).
Cell *address_target(Cell *address);

// Runs a compiled program from its execution start on the empty stack; the
// interpreter releases BEGIN and the main code as it leaves them. Ends the
// process; never returns.
void run_program(Program *program);

// Runs code from `cdp` with the stack top `sp`; `frame_base` is the first
// argument cell inside a function, else null.
void execute(Instr *cdp, Cell *sp, Cell *frame_base);

// 1 if the value is true, else 0. The cell keeps its string.
int test(Cell *cell);

// Compares the adjacent cells a[0] and a[1]: -1, 0 or 1, by the types of both
// (numbers, or strings byte by byte). Consumes both operands' strings.
int compare(Cell *a);
