// The interpreter: runs the instruction stream on the evaluation stack. One
// invocation of `execute` runs a code block until `halt`, `stop` or `ret`; user
// functions and the two patterns of a range rule run in nested invocations.
// The program ends inside it, through exit_process, never by returning.
#pragma once

#include "core/cell.h"
#include "engine/instructions.h"

// The evaluation stack: 1024 cells; a push that makes the top reach the guard
// (16 cells below the end) is the fatal "eval stack" limit. Handlers may use
// the 16 cells above the guard without checks. The empty stack has its top
// one cell below the first.
inline constexpr int eval_stack_size = 1024;
inline constexpr int eval_stack_guard_index = eval_stack_size - 16;

// eval_stack[0] is the first cell; the cell below it exists, so the empty
// top is a valid address.
extern Cell *const eval_stack;

// Always noinit: the value pushed for a name that was never given a kind.
extern Cell missing_cell;

// Start-up: fixes the bound on nested invocations from the process's stack
// limit, so that recursion that keeps nothing on the evaluation stack ends
// with "function call nesting" instead of overflowing the process stack.
void execute_init();

// The cell that an address cell on the stack names. An array element is
// looked up again when some array gave up element cells after the address
// was taken (the code between them deleted or refilled the array).
Cell *address_target(Cell *address);

// Runs code from `cdp` with the stack top `sp`; `frame_base` is the first
// argument cell inside a function, else null.
void execute(Instr *cdp, Cell *sp, Cell *frame_base);

// 1 if the value is true, else 0. The cell keeps its string.
int test(Cell *cell);

// Compares the adjacent cells a[0] and a[1]: -1, 0 or 1, by the types of both
// (numbers, or strings byte by byte). Consumes both operands' strings.
int compare(Cell *a);
