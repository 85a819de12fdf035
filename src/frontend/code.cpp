// Code buffers, jumps, loop exits and moved stretches of code.
#include "frontend/code.h"

#include <cstring>

#include "core/diagnostics.h"
#include "core/pool.h"
#include "frontend/scanner.h"

// While a block is active, these addresses are the current ones and the copy in its record goes
// stale as code is emitted or the block grows. A record must therefore be refreshed from here
// before it is read again.
CodeBuffer code_buffer;

Program program;
CallMoveHooks call_moves = {nullptr, nullptr};

namespace {

CodeBlock *begin_code; // none until the first BEGIN
CodeBlock *end_code;   // none until the first END

// A pending forward jump: the offset of its operand word.
struct JumpNode {
    JumpNode *next;
    std::ptrdiff_t offset;
};

// A loop marker, or a pending break/continue with the offset of its operand.
struct LoopNode {
    LoopNode *next;
    int kind;
    // 0 for a marker, whose offset loop_end doesn't read.
    std::ptrdiff_t offset;
};

// A stretch of code taken out by code_save. scope is -1 when no call record
// was pending at the time, so nothing needs relocating when it comes back.
struct SaveNode {
    SaveNode *next;
    Instr *copy;
    std::size_t count;
    int scope;
    // save_level before this save raised it, so nested saves get distinct levels.
    int level;
    FunctionRecord *function;
    std::ptrdiff_t offset;
};

// All three are last in, first out: the innermost construct must be patched or restored first.
// Their offsets count from the base of the block that was active when the node was pushed, so that
// block must be active again when the node is popped.
JumpNode *jump_stack;
LoopNode *loop_stack;
SaveNode *save_stack;

constexpr std::size_t word_bytes = sizeof(Instr);

void block_new(CodeBlock *block) {
    block->base = static_cast<Instr *>(pool_alloc(CODE_BLOCK_WORDS * word_bytes));
    block->limit = block->base + CODE_BLOCK_WORDS;
    // The CODEWARN words from here to limit leave room for emit_op, which checks nothing.
    block->warn = block->limit - CODEWARN;
    block->ptr = block->base;
}

std::size_t block_bytes(const CodeBlock &block) {
    return static_cast<std::size_t>(block.limit - block.base) * word_bytes;
}

CodeBlock *record_new() {
    CodeBlock *record = static_cast<CodeBlock *>(pool_alloc(sizeof(CodeBlock)));
    block_new(record);
    return record;
}

void record_release(CodeBlock *record) {
    pool_free(record->base, block_bytes(*record));
    pool_free(record, sizeof(CodeBlock));
}

} // namespace

// Any raw address into the block may be invalid after this call; callers keep offsets across it.
// The test against limit catches unchecked emissions that have already run past the end.
void code_grow() {
    std::ptrdiff_t offset = code_offset();
    if (code_buffer.block.ptr > code_buffer.block.limit)
        internal_error("CODEWARN is too small");
    std::size_t old_bytes = block_bytes(code_buffer.block);
    std::size_t new_bytes = old_bytes + CODE_BLOCK_WORDS * word_bytes;
    code_buffer.block.base =
        static_cast<Instr *>(pool_resize(code_buffer.block.base, old_bytes, new_bytes));
    code_buffer.block.limit = code_buffer.block.base + new_bytes / word_bytes;
    code_buffer.block.warn = code_buffer.block.limit - CODEWARN;
    code_buffer.block.ptr = code_buffer.block.base + offset;
}

void emit_op_arg(int opcode, Instr operand) {
    // After the two words ptr is still below warn. With warn at word 100, ptr 97 goes on to 99
    // without growing, while ptr 98 grows first.
    if (code_buffer.block.ptr + 2 >= code_buffer.block.warn)
        code_grow();
    code_buffer.block.ptr[0] = opcode;
    code_buffer.block.ptr[1] = operand;
    code_buffer.block.ptr += 2;
}

void emit_jump(int opcode, Instr *target) {
    if (compile_error_count > 0)
        return;
    if (target) {
        // The block may move while growing: keep the target as an offset.
        std::ptrdiff_t target_offset = target - code_buffer.block.base;
        std::ptrdiff_t operand_offset = code_offset() + 1;
        // The distance counts from the operand word itself, not from the opcode or the next
        // instruction. A jump emitted at offset 20 to target 10 has its operand at 21 and stores
        // -11. Being relative, it stays valid when the whole block moves.
        emit_op_arg(opcode, Instr(target_offset - operand_offset));
        return;
    }
    JumpNode *node = static_cast<JumpNode *>(pool_alloc(sizeof(JumpNode)));
    node->next = jump_stack;
    node->offset = code_offset() + 1;
    jump_stack = node;
    emit_op_arg(opcode, 0);
}

void patch_jump(Instr *target) {
    // After an error emit_jump records nothing, so the stack may no longer match the calls made
    // here.
    if (compile_error_count > 0)
        return;
    JumpNode *node = jump_stack;
    if (!node)
        internal_error("patch_jump with no pending jump");
    jump_stack = node->next;
    Instr *operand = code_buffer.block.base + node->offset;
    // An operand at offset 21 with its target at offset 30 gets 9. The target must be an address
    // in the block as it stands now, taken after any growth.
    operand->op = target - operand;
    pool_free(node, sizeof(JumpNode));
}

void loop_begin() {
    loop_exit_add(LOOP_MARKER, nullptr);
}

void loop_exit_add(int kind, Instr *operand) {
    if (compile_error_count > 0)
        return;
    // A loop's marker lies beneath its exits until loop_end removes it, so an empty stack means
    // that no loop is open.
    if (kind != LOOP_MARKER && !loop_stack) {
        report_compile_error("%s statement outside of loop",
                             kind == LOOP_BREAK ? "break" : "continue");
        return;
    }
    LoopNode *node = static_cast<LoopNode *>(pool_alloc(sizeof(LoopNode)));
    node->next = loop_stack;
    node->kind = kind;
    node->offset = operand ? operand - code_buffer.block.base : 0;
    loop_stack = node;
}

void loop_end(Instr *break_target, Instr *continue_target) {
    if (compile_error_count > 0)
        return;
    // Stops at the first marker, leaving the exits of enclosing loops pending below it.
    for (;;) {
        LoopNode *node = loop_stack;
        if (!node)
            internal_error("loop_end with no loop marker");
        loop_stack = node->next;
        int kind = node->kind;
        if (kind != LOOP_MARKER) {
            Instr *operand = code_buffer.block.base + node->offset;
            operand->op = (kind == LOOP_BREAK ? break_target : continue_target) - operand;
        }
        pool_free(node, sizeof(LoopNode));
        if (kind == LOOP_MARKER)
            return;
    }
}

// After a compile error the stretch is still taken out and kept, though
// code_restore no longer puts anything back: the constants its instructions
// name (strings, expressions) stay held by something until the process ends.
void code_save(Instr *start, std::size_t count, int scope_at_save, FunctionRecord *function) {
    SaveNode *node = static_cast<SaveNode *>(pool_alloc(sizeof(SaveNode)));
    node->next = save_stack;
    // An empty stretch still gets a node, with no copy, so that each save pairs with one restore.
    node->copy = nullptr;
    if (count > 0) {
        node->copy = static_cast<Instr *>(pool_alloc(count * word_bytes));
        std::memcpy(node->copy, start, count * word_bytes);
    }
    node->count = count;
    node->offset = start - code_buffer.block.base;
    // Without the hooks installed, or with no call pending, the scope of -1 makes code_restore
    // skip relocate.
    if (call_moves.calls_pending && call_moves.calls_pending()) {
        node->scope = scope_at_save;
        node->level = code_buffer.save_level;
        node->function = function;
    } else {
        node->scope = -1;
        node->level = 0;
        node->function = nullptr;
    }
    save_stack = node;
    ++code_buffer.save_level;
}

// The words overwrite what is at the destination; nothing is shifted and ptr stays put. Jumps
// within the stretch remain valid because they are relative, but offsets still waiting in
// jump_stack or loop_stack are not adjusted.
std::size_t code_restore(Instr *destination) {
    if (compile_error_count > 0)
        return 0;
    SaveNode *node = save_stack;
    if (!node)
        internal_error("code_restore with nothing saved");
    save_stack = node->next;
    std::size_t count = node->count;
    std::ptrdiff_t destination_offset = destination - code_buffer.block.base;
    // One growth adds a fixed number of words, which a long stretch can exceed, hence the loop.
    // The destination is recomputed from its offset each time because the base may change.
    while (code_buffer.block.base + destination_offset + count >= code_buffer.block.warn)
        code_grow();
    if (count > 0) {
        std::memcpy(code_buffer.block.base + destination_offset, node->copy, count * word_bytes);
        pool_free(node->copy, count * word_bytes);
    }
    // The last argument is the signed distance moved: a stretch saved from offset 40 and restored
    // at 65 gives 25.
    if (node->scope != -1)
        call_moves.relocate(node->scope, node->level, node->function, node->offset, count,
                            destination_offset - node->offset);
    pool_free(node, sizeof(SaveNode));
    --code_buffer.save_level;
    return count;
}

void emit_word(Instr word) {
    if (code_buffer.block.ptr >= code_buffer.block.warn)
        code_grow();
    emit_op(word);
}

void emit_single(int opcode) {
    emit_word(opcode);
}

void emit_pushint(int n) {
    if (code_buffer.block.ptr + 2 >= code_buffer.block.warn)
        code_grow();
    emit_op(op::pushint);
    emit_op(n);
}

void init_main_code() {
    code_buffer.main_code = record_new();
    code_buffer.block = *code_buffer.main_code;
    // This word makes the main block's length 1 before any rule is compiled, which finish_code
    // relies on to detect a program without main code.
    emit_op(op::omain);
}

void enter_begin_end(int which) {
    *code_buffer.main_code = code_buffer.block;
    // A later block of the same kind resumes at the saved ptr, so its code follows that of the
    // earlier ones.
    CodeBlock *&record = which == SCOPE_BEGIN ? begin_code : end_code;
    if (!record)
        record = record_new();
    code_buffer.block = *record;
}

void start_function_code() {
    *code_buffer.main_code = code_buffer.block;
    // No record exists for this block: code_buffer.block alone holds it until shrink_code hands it
    // over or leave_scope frees it.
    block_new(&code_buffer.block);
}

void leave_scope() {
    // The active block must be stored before main_code is copied over it. For a function, a null
    // base means that shrink_code has already taken the body.
    if (code_buffer.scope == SCOPE_BEGIN)
        *begin_code = code_buffer.block;
    else if (code_buffer.scope == SCOPE_END)
        *end_code = code_buffer.block;
    else if (code_buffer.scope == SCOPE_FUNCTION && code_buffer.block.base)
        // A function item broken by a syntax error: its body was never
        // finished into the function record, so nothing else holds it.
        pool_free(code_buffer.block.base, block_bytes(code_buffer.block));
    // In the main scope the active block is newer than the main_code copy, so reloading it would
    // lose code.
    if (code_buffer.scope != SCOPE_MAIN)
        code_buffer.block = *code_buffer.main_code;
    code_buffer.active_function = nullptr;
    code_buffer.scope = SCOPE_MAIN;
}

// The record's ptr must be current, since it decides how much is kept. Afterwards the record is
// gone or emptied, and only the returned address is valid.
Instr *shrink_code(CodeBlock *record, std::size_t *size) {
    std::size_t used = static_cast<std::size_t>(record->ptr - record->base) * word_bytes;
    Instr *start = static_cast<Instr *>(pool_resize(record->base, block_bytes(*record), used));
    *size = used;
    if (record == &code_buffer.block)
        code_buffer.block = CodeBlock{}; // a function body: the caller's record now holds it
    else
        pool_free(record, sizeof(CodeBlock));
    return start;
}

void finish_code() {
    // An END block needs the main loop even when there are no rules. Otherwise an offset of 1
    // means that only omain was emitted.
    if (end_code || code_offset() > 1) {
        std::ptrdiff_t loop_offset = code_offset();
        emit_op(scanner.nr_referenced ? op::ol_gl_nr : op::ol_gl);
        emit_op(op::halt);
        *code_buffer.main_code = code_buffer.block;
        program.main_start = shrink_code(code_buffer.main_code, &program.main_size);
        // Computed from the offset after shrinking, which may have moved the code.
        program.main_loop_address = program.main_start + loop_offset;
        program.execution_start = program.main_start;
    } else {
        record_release(code_buffer.main_code);
    }
    code_buffer.main_code = nullptr;

    if (end_code) {
        code_buffer.block = *end_code;
        emit_op(op::exit0);
        emit_op(op::halt);
        *end_code = code_buffer.block;
        program.end_start = shrink_code(end_code, &program.end_size);
        end_code = nullptr;
    }

    if (begin_code) {
        code_buffer.block = *begin_code;
        // The main code has to be finished before this point, because main_start decides whether
        // BEGIN goes on to it or exits.
        emit_op(program.main_start ? op::jmain : op::exit0);
        emit_op(op::halt);
        *begin_code = code_buffer.block;
        program.begin_start = shrink_code(begin_code, &program.begin_size);
        begin_code = nullptr;
        program.execution_start = program.begin_start;
    }

    // Reached only with no BEGIN, main or END code: a two-word program that just exits.
    if (!program.execution_start) {
        program.begin_size = 2 * word_bytes;
        program.begin_start = static_cast<Instr *>(pool_alloc(program.begin_size));
        program.begin_start[0] = op::exit0;
        program.begin_start[1] = op::halt;
        program.execution_start = program.begin_start;
    }
    code_buffer.block = CodeBlock{};
}
