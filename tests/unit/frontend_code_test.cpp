// Code blocks: growth with relative jumps, the forward-jump stack, break and
// continue lists, moved stretches, and how finish_code closes the blocks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/diagnostics.h"
#include "core/pool.h"
#include "frontend/code.h"
#include "frontend/scanner.h"

namespace {

// Drives the code emitter by hand and checks the exact words it leaves. A test writes into the
// global code_buffer, which starts out as the main block, and enter_begin_end or
// start_function_code switches to another block until leave_scope. finish_code then hands the
// finished blocks to the global program, from which the fixture frees them. Positions are kept as
// offsets and turned into pointers with code_address, because a block may be replaced when it
// grows.
class FrontendCode : public testing::Test {
  protected:
    void SetUp() override {
        compile_error_count = 0;
        // This count decides whether main ends in ol_gl_nr or ol_gl, so a value left over from
        // EndOnlyKeepsTheMainLoop would change the words that other tests expect.
        scanner.nr_referenced = 0;
        init_main_code();
    }
    void TearDown() override {
        if (code_buffer.main_code) { // not finished by the test itself
            leave_scope();
            finish_code();
        }
        if (program.begin_start)
            pool_free(program.begin_start, program.begin_size);
        if (program.main_start)
            pool_free(program.main_start, program.main_size);
        if (program.end_start)
            pool_free(program.end_start, program.end_size);
        // program outlives the test, so a stale pointer here would be freed again by the next
        // TearDown. main_loop_address points into the main block and goes with it.
        program.begin_start = program.main_start = program.end_start = program.execution_start =
            program.main_loop_address = nullptr;
        compile_error_count = 0;
    }
    // The opcode words of a finished block up to and including its halt.
    static std::vector<std::intptr_t> words(const Instr *block, std::size_t size) {
        std::vector<std::intptr_t> out;
        for (std::size_t i = 0; i < size / sizeof(Instr); ++i)
            out.push_back(block[i].op);
        return out;
    }
    // Where a jump whose operand is at `operand` lands, as an offset.
    static std::ptrdiff_t target_of(const Instr *operand) {
        // A jump holds the distance from its operand word, not from its opcode: an operand at
        // offset 5 that holds 2 lands at 7.
        return operand - code_buffer.block.base + operand->op;
    }
};

TEST_F(FrontendCode, GrowsByBlocksAndKeepsBackwardJumpsRelative) {
    enter_begin_end(SCOPE_BEGIN);
    code_buffer.scope = SCOPE_BEGIN;
    std::ptrdiff_t top = code_offset();
    loop_begin();
    for (int i = 0; i < 700; ++i)
        emit_op_arg(op::pushint, i);
    EXPECT_EQ(code_buffer.block.limit - code_buffer.block.base, 1536);
    EXPECT_EQ(code_buffer.block.warn, code_buffer.block.limit - CODEWARN);
    // The break is recorded before its jump is emitted, so ptr + 1 is where the operand is going
    // to be: opcode at 1400, operand at 1401. The backward jump follows at 1402 and 1403.
    loop_exit_add(LOOP_BREAK, code_buffer.block.ptr + 1);
    emit_op_arg(op::jmp, 0);
    emit_jump(op::jmp, code_address(top));
    std::ptrdiff_t back = code_offset() - 1;
    loop_end(code_buffer.block.ptr, code_address(top));
    EXPECT_EQ(target_of(code_address(back)), top);
    EXPECT_EQ(target_of(code_address(back - 2)), code_offset());
    EXPECT_EQ(code_address(1399)->op, 699);
    leave_scope();
    finish_code();
    ASSERT_NE(program.begin_start, nullptr);
    EXPECT_EQ(program.main_start, nullptr); // only omain: released
    EXPECT_EQ(program.execution_start, program.begin_start);
    // 1400 words of pushes, 4 for the two jumps, then the exit0 and halt that finish_code appends.
    EXPECT_EQ(program.begin_size, (1400 + 4 + 2) * sizeof(Instr));
    EXPECT_EQ(program.begin_start[1404].op, op::exit0);
    EXPECT_EQ(program.begin_start[1405].op, op::halt);
}

// A null target leaves the operand open and stacks it, and patch_jump fills the one stacked last.
// Offset 0 holds the omain of the main block, so the first jump starts at 1.
TEST_F(FrontendCode, ForwardJumpsArePatchedLastFirst) {
    emit_jump(op::jz, nullptr);        // operand at 2
    emit_op(op::pop);                  // 3
    emit_jump(op::jmp, nullptr);       // operand at 5
    emit_op(op::pop);                  // 6
    patch_jump(code_buffer.block.ptr); // the jmp, to 7
    emit_op(op::pop);                  // 7
    patch_jump(code_buffer.block.ptr); // the jz, to 8
    EXPECT_EQ(target_of(code_address(5)), 7);
    EXPECT_EQ(target_of(code_address(2)), 8);
}

TEST_F(FrontendCode, BreakAndContinueGoToTheirLoopsTargets) {
    loop_begin();
    loop_exit_add(LOOP_CONTINUE, code_buffer.block.ptr + 1); // outer continue, operand 2
    emit_op_arg(op::jmp, 0);
    loop_begin();
    loop_exit_add(LOOP_BREAK, code_buffer.block.ptr + 1); // inner break, operand 4
    emit_op_arg(op::jmp, 0);
    loop_exit_add(LOOP_CONTINUE, code_buffer.block.ptr + 1); // inner continue, operand 6
    emit_op_arg(op::jmp, 0);
    // loop_end takes the break target first, then the continue target, and settles the innermost
    // loop. Operand 4 gets 20 - 4 = 16 and operand 6 gets 10 - 6 = 4, while operand 2 waits for
    // the outer loop.
    loop_end(code_address(20), code_address(10));
    loop_exit_add(LOOP_BREAK, code_buffer.block.ptr + 1); // outer break, operand 8
    emit_op_arg(op::jmp, 0);
    loop_end(code_address(40), code_address(30));
    EXPECT_EQ(target_of(code_address(4)), 20);
    EXPECT_EQ(target_of(code_address(6)), 10);
    EXPECT_EQ(target_of(code_address(2)), 30);
    EXPECT_EQ(target_of(code_address(8)), 40);
}

TEST_F(FrontendCode, BreakOutsideALoopIsReported) {
    testing::internal::CaptureStderr();
    loop_exit_add(LOOP_BREAK, code_buffer.block.ptr + 1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(compile_error_count, 1);
    EXPECT_NE(err.find("line 1: break statement outside of loop\n"), std::string::npos) << err;
    // After an error the jump bookkeeping does nothing.
    std::ptrdiff_t before = code_offset();
    emit_jump(op::jmp, nullptr);
    EXPECT_EQ(code_offset(), before);
    code_save(code_buffer.block.base, 1, code_buffer.scope, nullptr);
    EXPECT_EQ(code_restore(code_buffer.block.ptr), 0u);
    // The level is lowered by hand here. In the regular case code_restore does it, as the next
    // test shows.
    --code_buffer.save_level;
}

TEST_F(FrontendCode, SavedStretchComesBackAfterTheBody) {
    std::ptrdiff_t start = code_offset();
    emit_op_arg(op::pushint, 7); // the "condition"
    emit_op(op::test);
    std::size_t count = static_cast<std::size_t>(code_offset() - start);
    int level = code_buffer.save_level;
    code_save(code_address(start), count, code_buffer.scope, nullptr);
    EXPECT_EQ(code_buffer.save_level, level + 1);
    // Rewinding ptr lets the body overwrite the stretch, so code_save has to come first. The 3
    // saved words then follow the single pop, from start + 1 on.
    code_buffer.block.ptr = code_address(start);
    emit_op(op::pop); // the "body"
    std::size_t n = code_restore(code_buffer.block.ptr);
    code_buffer.block.ptr += n;
    EXPECT_EQ(n, 3u);
    EXPECT_EQ(code_buffer.save_level, level);
    EXPECT_EQ(code_address(start)->op, op::pop);
    EXPECT_EQ(code_address(start + 1)->op, op::pushint);
    EXPECT_EQ(code_address(start + 2)->op, 7);
    EXPECT_EQ(code_address(start + 3)->op, op::test);
}

TEST_F(FrontendCode, RestoreGrowsTheBlockWhenNeeded) {
    std::ptrdiff_t start = code_offset();
    for (int i = 0; i < 200; ++i)
        emit_op_arg(op::pushint, i);
    code_save(code_address(start), 400, code_buffer.scope, nullptr);
    code_buffer.block.ptr = code_address(start);
    for (int i = 0; i < 240; ++i)
        emit_op(op::pop);
    // Main code starts at offset 1, so the result needs 1 + 240 + 400 = 641 words. ptr is read
    // again after the call because growth may have moved the block.
    std::size_t n = code_restore(code_buffer.block.ptr);
    code_buffer.block.ptr += n;
    EXPECT_EQ(n, 400u);
    EXPECT_GE(code_buffer.block.limit - code_buffer.block.base, 1024);
    EXPECT_LT(code_buffer.block.ptr, code_buffer.block.warn);
    EXPECT_EQ(code_address(start + 240 + 399)->op, 199);
}

TEST_F(FrontendCode, EndOnlyKeepsTheMainLoop) {
    scanner.nr_referenced = 1;
    enter_begin_end(SCOPE_END);
    code_buffer.scope = SCOPE_END;
    emit_op(op::pop);
    leave_scope();
    finish_code();
    ASSERT_NE(program.main_start, nullptr);
    // The END block needs the input to be read, so main is kept although it holds no rule.
    EXPECT_EQ(words(program.main_start, program.main_size),
              (std::vector<std::intptr_t>{op::omain, op::ol_gl_nr, op::halt}));
    EXPECT_EQ(program.main_loop_address, program.main_start + 1);
    EXPECT_EQ(program.execution_start, program.main_start);
    EXPECT_EQ(words(program.end_start, program.end_size),
              (std::vector<std::intptr_t>{op::pop, op::exit0, op::halt}));
    EXPECT_EQ(program.begin_start, nullptr);
}

TEST_F(FrontendCode, BeginBeforeMainRulesJumpsToMain) {
    enter_begin_end(SCOPE_BEGIN);
    code_buffer.scope = SCOPE_BEGIN;
    emit_op(op::pop);
    leave_scope();
    emit_op(op::pop);             // a main rule
    enter_begin_end(SCOPE_BEGIN); // a second BEGIN continues the first
    code_buffer.scope = SCOPE_BEGIN;
    emit_op(op::test);
    leave_scope();
    finish_code();
    // Both BEGIN pieces end up in one block, and because main code exists it ends in jmain instead
    // of exit0.
    EXPECT_EQ(words(program.begin_start, program.begin_size),
              (std::vector<std::intptr_t>{op::pop, op::test, op::jmain, op::halt}));
    EXPECT_EQ(words(program.main_start, program.main_size),
              (std::vector<std::intptr_t>{op::omain, op::pop, op::ol_gl, op::halt}));
    EXPECT_EQ(program.main_loop_address, program.main_start + 2);
    EXPECT_EQ(program.execution_start, program.begin_start);
}

TEST_F(FrontendCode, NoBlocksStartsAtExit) {
    start_function_code(); // a function body only
    code_buffer.scope = SCOPE_FUNCTION;
    emit_op(op::ret0);
    emit_op(op::halt);
    std::size_t size;
    Instr *body = shrink_code(&code_buffer.block, &size);
    EXPECT_EQ(size, 2 * sizeof(Instr));
    leave_scope();
    finish_code();
    EXPECT_EQ(program.main_start, nullptr);
    EXPECT_EQ(program.end_start, nullptr);
    ASSERT_NE(program.begin_start, nullptr);
    // With no BEGIN, main rule or END, finish_code still supplies a begin block, so that
    // execution_start has somewhere to point.
    EXPECT_EQ(words(program.begin_start, program.begin_size),
              (std::vector<std::intptr_t>{op::exit0, op::halt}));
    EXPECT_EQ(program.execution_start, program.begin_start);
    pool_free(body, size);
}

} // namespace
