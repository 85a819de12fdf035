// Code buffers for the one-pass code generator: growable blocks of
// instruction words for BEGIN, the main rules, END and each function body,
// relative jumps with a stack of forward jumps waiting for their target,
// break/continue bookkeeping per loop, and moving a stretch of fresh code to
// a later place (loop conditions and increments run after the body).
//
// Every remembered position is an offset from the block's base, never an
// address: a block moves when it grows.
#pragma once

#include <cstddef>

#include "core/limits.h"

#include "program/instructions.h"
#include "program/program.h"

// A block of instruction words: first word, one past the last, the point at
// which emit_op_arg grows the block (limit - CODEWARN), the next free word.
struct CodeBlock {
    Instr *base;
    Instr *limit;
    Instr *warn;
    Instr *ptr;
};

// What is being compiled.
enum : int { SCOPE_MAIN = 0, SCOPE_BEGIN = 1, SCOPE_END = 2, SCOPE_FUNCTION = 3 };

// The state of the code buffer that the code generator, the grammar and the
// call bookkeeping share.
struct CodeBuffer {
    // The active block. Switching blocks copies the four addresses between it
    // and the record of the block left or entered.
    CodeBlock block;
    CodeBlock *main_code;
    int scope;                       // SCOPE_...
    FunctionRecord *active_function; // the function whose body is compiled, or none
    int save_level;                  // +1 per code_save, -1 per code_restore
};
extern CodeBuffer code_buffer;

// Kinds of loop_stack nodes.
enum : int { LOOP_MARKER = 0, LOOP_BREAK = 'B', LOOP_CONTINUE = 'C' };

// The result of finish_code: the program the compiler produced.
extern Program program;

// Stores one word at code_block.ptr without a space check.
inline void emit_op(Instr cell) {
    *code_buffer.block.ptr++ = cell;
}
// Stores an opcode and its operand, growing the block first when needed.
void emit_op_arg(int opcode, Instr operand);
// Grows the active block by CODE_BLOCK_WORDS words.
void code_grow();

// The current position, in words from the active block's base.
inline std::ptrdiff_t code_offset() {
    return code_buffer.block.ptr - code_buffer.block.base;
}
// The address of an offset of the active block.
inline Instr *code_address(std::ptrdiff_t offset) {
    return code_buffer.block.base + offset;
}

// The current position of the active block as an int offset, and its address.
inline int here() {
    return static_cast<int>(code_offset());
}
inline Instr *at(int offset) {
    return code_address(offset);
}

// A one-word instruction, and one more operand word after an instruction.
// Both make room first (as emit_op_arg does), so that no run of one-word
// emissions can overrun the block's margin.
void emit_single(int opcode);
void emit_word(Instr word);
// `pushint n` as two words.
void emit_pushint(int n);

// Emits a jump: backward to `target`, or with no target a forward jump whose
// operand is pushed for patch_jump. Nothing happens after a compile error.
void emit_jump(int opcode, Instr *target);
// Points the most recent pending forward jump at `target`.
void patch_jump(Instr *target);

// Marks the start of a loop's break/continue list.
void loop_begin();
// Records a pending break (LOOP_BREAK) or continue (LOOP_CONTINUE) whose jmp
// operand is at `operand`; LOOP_MARKER with none starts a loop.
void loop_exit_add(int kind, Instr *operand);
// Patches the breaks and continues of the innermost loop and drops its marker.
void loop_end(Instr *break_target, Instr *continue_target);

// The call bookkeeping (function.h) installs these: code_save records, while
// calls are pending, where a stretch came from, and code_restore has the
// recorded positions of the calls inside it moved with it.
struct CallMoveHooks {
    bool (*calls_pending)();
    void (*relocate)(int scope, int level, const FunctionRecord *function,
                     std::ptrdiff_t old_offset, std::size_t length, std::ptrdiff_t distance);
};
extern CallMoveHooks call_moves;

// Takes `count` words from `start` out of the block (the caller then sets
// ptr back to start) and keeps them for code_restore. After a compile error
// they are still kept (so the constants they name stay held), but never put
// back.
void code_save(Instr *start, std::size_t count, int scope_at_save, FunctionRecord *function);
// Inserts the most recently saved stretch at `destination` and returns its
// word count (the caller advances ptr by it); 0 after a compile error.
std::size_t code_restore(Instr *destination);

// Start-up: creates main_code, makes it active and emits omain.
void init_main_code();
// Makes the BEGIN (1) or END (2) block active, creating it on first use.
void enter_begin_end(int which);
// Starts the code of a function body: the active block is saved into
// main_code and a new block becomes active.
void start_function_code();
// Returns from a BEGIN, END or function block to the main code; the block of
// a function body that was never finished (a syntax error) is released.
void leave_scope();
// Shrinks a block to its used size (in bytes to *size) and returns the first
// word's new address. The record is released; for code_block itself (a
// function body) the active block is left empty instead.
Instr *shrink_code(CodeBlock *record, std::size_t *size);
// Terminates the three program blocks and fixes where execution starts.
void finish_code();
