// The interpreter on hand-built instruction streams: jump distances, the
// deferred length rewriting, the stack limits and the internal errors for
// states a correct compiler never produces.
#include <gtest/gtest.h>

#include <vector>

#include "builtins/handlers.h"
#include "core/cell.h"
#include "core/pool.h"
#include "core/symbol.h"
#include "engine/execute.h"
#include "records/array.h"
#include "records/field.h"

namespace {

double one = 1;
double two = 2;
double three = 3;

class EngineExecute : public ::testing::Test {
  protected:
    void SetUp() override {
        if (fbankv == nullptr)
            field_init();
    }
    // Runs code on the empty stack; the first value it pushed is returned.
    static Cell run(std::vector<Instr> code) {
        execute(code.data(), eval_stack - 1, nullptr);
        return eval_stack[0];
    }
};

TEST_F(EngineExecute, JumpDistancesCountFromTheOperandWord) {
    // jmp 1 continues with the word after its operand.
    Cell r = run({op::jmp, 1, op::pushd, &two, op::halt});
    EXPECT_EQ(r.type, C_DOUBLE);
    EXPECT_EQ(r.dval, 2);
    // jmp 3 skips the two words of the pushd 2.
    r = run({op::jmp, 3, op::pushd, &two, op::pushd, &three, op::halt});
    EXPECT_EQ(r.dval, 3);
    // A backward jz ... falls through when the value is true.
    r = run({op::pushd, &one, op::jz, 3, op::pushd, &three, op::halt});
    EXPECT_EQ(r.dval, 3);
}

TEST_F(EngineExecute, ShortCircuitJumpsKeepTheirValue) {
    double zero = 0;
    // ljz on 0 jumps and leaves the 0; add then sees 0 + 2.
    Cell r =
        run({op::pushd, &two, op::pushd, &zero, op::ljz, 3, op::pushd, &three, op::add, op::halt});
    EXPECT_EQ(r.dval, 2);
    // ljnz on 0 pops it and goes on.
    r = run({op::pushd, &two, op::pushd, &zero, op::ljnz, 3, op::pushd, &three, op::add, op::halt});
    EXPECT_EQ(r.dval, 5);
}

TEST_F(EngineExecute, DeferredLengthIsRewrittenOnFirstRun) {
    Symbol array_name{"later_array", SYM_ARRAY, {}};
    array_name.array = array_new();
    Cell key{C_DOUBLE, 0, nullptr, 7};
    array_lookup(array_name.array, &key, true);
    std::vector<Instr> code = {op::defer_alen, &array_name, op::_BUILTIN, bi_length, op::halt};
    for (int pass = 0; pass < 2; ++pass) {
        execute(code.data(), eval_stack - 1, nullptr);
        EXPECT_EQ(eval_stack[0].dval, 1);
        EXPECT_EQ(code[0].op, op::a_pusha);
        EXPECT_EQ(code[1].array, array_name.array);
        EXPECT_EQ(code[3].fn, bi_alength);
    }
    array_empty(array_name.array);
    pool_free(array_name.array, sizeof(AssocArray));

    Symbol untyped{"never_typed", SYM_UNTYPED, {}};
    std::vector<Instr> code2 = {op::defer_alen, &untyped, op::_BUILTIN, bi_length, op::halt};
    execute(code2.data(), eval_stack - 1, nullptr);
    EXPECT_EQ(eval_stack[0].dval, 0);
    EXPECT_EQ(code2[0].op, op::pushi);
    EXPECT_EQ(code2[1].cp, &missing_cell);

    Symbol function{"f", SYM_FUNCTION, {}};
    std::vector<Instr> code3 = {op::defer_alen, &function, op::_BUILTIN, bi_length, op::halt};
    EXPECT_EXIT(execute(code3.data(), eval_stack - 1, nullptr), ::testing::ExitedWithCode(3),
                "bozo: execute A_LENGTH");
}

TEST_F(EngineExecute, LimitsAndImpossibleStates) {
    EXPECT_EXIT(run({Instr(opcode_count)}), ::testing::ExitedWithCode(3), "kesh: bozo: bad opcode");
    // Pushing forever: the guard stops it at 1008 cells.
    EXPECT_EXIT(run({op::pushd, &one, op::jmp, -3}), ::testing::ExitedWithCode(2),
                "^kesh: program limit exceeded: eval stack size=1024\n$");
    EXPECT_EXIT(run({op::pop, op::halt}), ::testing::ExitedWithCode(3),
                "bozo: eval stack underflow");

    static Cell re{C_RE, 0, nullptr, 0};
    EXPECT_EXIT(run({op::pushc, &re, op::not_, op::halt}), ::testing::ExitedWithCode(3),
                "bozo: bad type on eval stack");
    EXPECT_EXIT(run({op::pushc, &re, op::pushc, &re, op::eq, op::halt}),
                ::testing::ExitedWithCode(3), "bozo: bad cell type passed to compare");
    EXPECT_EXIT(run({op::pushc, &re, op::jz, 1, op::halt}), ::testing::ExitedWithCode(3),
                "bozo: bad cell type in call to test");
}

} // namespace
