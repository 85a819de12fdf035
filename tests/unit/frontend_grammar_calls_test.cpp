// The bookkeeping of calls to user functions that the listing cannot show
// directly: which pending calls follow a stretch of code that was moved, and
// the argument count check.
#include <gtest/gtest.h>

#include "core/diagnostics.h"
#include "core/symbol.h"
#include "frontend/code.h"
#include "frontend/function.h"
#include "frontend/scanner.h"

namespace {

class FrontendGrammarCalls : public testing::Test {
  protected:
    // Three arguments at the given offsets, the last one first in the list.
    CallArg args_[3][3];
    PendingCall calls_[3];
    FunctionRecord caller_a_{"a", nullptr, 0, 0, nullptr, nullptr, 0};
    FunctionRecord caller_b_{"b", nullptr, 0, 0, nullptr, nullptr, 0};
    FunctionRecord callee_{"callee", nullptr, 0, 2, nullptr, nullptr, 0};

    void make_call(int i, int call_scope, int level, FunctionRecord *caller,
                   std::ptrdiff_t last_offset) {
        for (int k = 0; k < 3; ++k)
            args_[i][k] = CallArg{k < 2 ? &args_[i][k + 1] : nullptr,
                                  SYM_UNTYPED,
                                  2 - k,
                                  last_offset - 2 * k,
                                  1,
                                  nullptr,
                                  nullptr};
        calls_[i] = PendingCall{i < 2 ? &calls_[i + 1] : nullptr,
                                &callee_,
                                call_scope,
                                level,
                                caller,
                                nullptr,
                                &args_[i][0],
                                false,
                                false};
    }
    void TearDown() override { pending_calls = nullptr; }
};

TEST_F(FrontendGrammarCalls, MovedStretchCarriesOnlyItsOwnCalls) {
    make_call(0, SCOPE_MAIN, 1, nullptr, 20); // inside [16, 24), code_buffer.scope and level agree
    make_call(1, SCOPE_MAIN, 0, nullptr, 20); // same place, another save level
    make_call(2, SCOPE_MAIN, 1, nullptr, 30); // same level, outside the stretch
    pending_calls = &calls_[0];
    relocate_calls(SCOPE_MAIN, 1, nullptr, 16, 8, 5);
    EXPECT_EQ(args_[0][0].offset, 25);
    EXPECT_EQ(args_[0][1].offset, 23);
    EXPECT_EQ(args_[0][2].offset, 21);
    EXPECT_EQ(args_[1][0].offset, 20);
    EXPECT_EQ(args_[2][0].offset, 30);
}

TEST_F(FrontendGrammarCalls, StretchBoundsAreHalfOpen) {
    make_call(0, SCOPE_BEGIN, 0, nullptr, 16); // first cell of the stretch
    make_call(1, SCOPE_BEGIN, 0, nullptr, 24); // one past its end
    make_call(2, SCOPE_END, 0, nullptr, 16);   // another block
    pending_calls = &calls_[0];
    relocate_calls(SCOPE_BEGIN, 0, nullptr, 16, 8, -3);
    EXPECT_EQ(args_[0][0].offset, 13);
    EXPECT_EQ(args_[1][0].offset, 24);
    EXPECT_EQ(args_[2][0].offset, 16);
}

TEST_F(FrontendGrammarCalls, FunctionBodiesAreToldApartByTheirFunction) {
    make_call(0, SCOPE_FUNCTION, 2, &caller_a_, 10);
    make_call(1, SCOPE_FUNCTION, 2, &caller_b_, 10);
    make_call(2, SCOPE_MAIN, 2, nullptr, 10);
    pending_calls = &calls_[0];
    relocate_calls(SCOPE_FUNCTION, 2, &caller_b_, 8, 4, 7);
    EXPECT_EQ(args_[0][0].offset, 10);
    EXPECT_EQ(args_[1][0].offset, 17);
    EXPECT_EQ(args_[1][2].offset, 13);
    EXPECT_EQ(args_[2][0].offset, 10);
}

TEST_F(FrontendGrammarCalls, ArgumentCountMayNotExceedTheParameters) {
    int errors_before = compile_error_count;
    compile_error_count = 0;
    make_call(0, SCOPE_MAIN, 0, nullptr, 10);
    EXPECT_TRUE(check_arg_count(&callee_, &args_[0][1])); // two arguments for two parameters
    EXPECT_EQ(compile_error_count, 0);
    testing::internal::CaptureStderr();
    args_[0][0].line = 7;
    EXPECT_FALSE(check_arg_count(&callee_, &args_[0][0])); // three
    std::string message = testing::internal::GetCapturedStderr();
    EXPECT_NE(message.find("line 7: too many arguments in call to callee"), std::string::npos)
        << message;
    EXPECT_EQ(scanner.token_line, 7u);
    EXPECT_EQ(compile_error_count, 1);
    compile_error_count = errors_before;
}

} // namespace
