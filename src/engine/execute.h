// The interpreter: runs the instruction stream on the evaluation stack. One
// invocation of `execute` runs a code block until `halt`, `stop` or `ret`; user
// functions and the two patterns of a range rule run in nested invocations.
// The program ends inside it, through exit_process, never by returning.
#pragma once

#include <cstddef>

#include "core/cell.h"
#include "program/instructions.h"

struct Program;

// The evaluation stack: 1024 cells; a push that makes the top reach the guard
// (16 cells below the end) is the fatal "eval stack" limit. Handlers may use
// the 16 cells above the guard without checks. The empty stack has its top
// one cell below the first.
inline constexpr int eval_stack_size = 1024;
inline constexpr int eval_stack_guard_index = eval_stack_size - 16;
// A function call whose arguments end at or beyond this cell of a segment
// runs on a fresh segment (its arguments stay in the caller's).
inline constexpr int eval_stack_switch_index = eval_stack_size / 2;
static_assert(eval_stack_switch_index < eval_stack_guard_index,
              "a body starting below the switch has room before the guard");

// The bound on nested invocations (calls and range patterns) when the stack
// the interpreter runs on allows more: deep enough for f(1000000) with room
// to spare, small enough that unbounded recursion ends well before the
// memory of an ordinary machine does (a few hundred bytes per level).
inline constexpr int call_nesting_cap = 2000000;

// The size of the stack the interpreter runs on when main gave it one of its
// own (set before start-up); 0 when it runs on the process stack.
extern std::size_t interpreter_stack_size;

// eval_stack[0] is the first cell; the cell below it exists, so the empty
// top is a valid address.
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
