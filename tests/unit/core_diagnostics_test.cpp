/*
 * Pins the exact stderr text, error count and exit status of the diagnostic functions. Reporting
 * writes to stderr and may end the process, so those checks run as death tests: the child sets up
 * the global scanner or input position, calls the reporting function, and passes a count or a
 * pass/fail result back as its exit code. Patterns that open with ^ and close with $ must match
 * the whole output, so an extra or missing line fails too. Calls that return are followed by
 * std::exit; those that do not return are recognised by their own status, 2 or 3.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "core/cell.h"
#include "core/diagnostics.h"
#include "core/globals.h"
#include "core/input_position.h"
#include "core/symbol.h"
#include "frontend/scanner.h"
#include "frontend/syntax_error.h"
#include "grammar.tab.h"

namespace {

using ::testing::ExitedWithCode;

// Scanner state as a compile error would find it. Each death test runs in a
// child of its own, whose compile_error_count starts at 0.
void at_token(int token, unsigned line, const char *text = "", const char *file = nullptr) {
    // Everything a message depends on is set anew, so one child can call this twice without the
    // first call leaking into the second.
    scanner.last_token = token;
    scanner.token_line = line;
    scanner.program_file = file;
    // Zero depths keep report_syntax_error on its plain message. A test that wants a "missing"
    // message raises a depth after this call, never before.
    scanner.paren_depth = 0;
    scanner.brace_depth = 0;
    // The text and its terminator have to fit in scratch_buffer, as strcpy checks no length.
    std::strcpy(scanner.scratch_buffer, text);
}

} // namespace

TEST(CoreDiagnosticsDeathTest, CompileErrorShapes) {
    EXPECT_EXIT(
        {
            at_token(TK_TIMES, 1);
            report_syntax_error();
            at_token(TK_TIMES, 1, "", "a.awk");
            report_syntax_error();
            std::exit(compile_error_count == 2 ? 0 : 1);
        },
        ExitedWithCode(0),
        "^kesh: line 1: syntax error at or near \\*\nkesh: a.awk: line 1: syntax error at or near "
        "\\*\n$");
}

TEST(CoreDiagnosticsDeathTest, SyntaxErrorTextsByToken) {
    // The scratch text matters for names, regular expressions and bad numbers, whose spelling
    // varies; the other rows leave it empty and expect a fixed text or none. The messages are
    // regular expressions, so characters such as | and + are escaped.
    const struct {
        int token;
        const char *scratch;
        const char *message;
    } cases[] = {
        {TK_NAME, "foo", "^kesh: line 3: syntax error at or near foo\n$"},
        {TK_NEWLINE, "", "^kesh: line 3: syntax error at or near end of line\n$"},
        {-1, "", "^kesh: line 3: syntax error at or near end of file\n$"},
        {INSERTED_SEMICOLON, "", "^kesh: line 3: syntax error at or near }\n$"},
        {TK_OROR, "", "^kesh: line 3: syntax error at or near \\|\\|\n$"},
        {TK_GETLINE, "", "^kesh: line 3: syntax error at or near getline\n$"},
        {TK_REGEX, "a+b", "^kesh: line 3: syntax error at or near /a\\+b/\n$"},
        {TK_BADNUMBER, "1e", "^kesh: line 3: syntax error in decimal constant 1e\n$"},
        {TK_CONCAT, "", "^kesh: line 3: syntax error\n$"},
    };
    // Each row gets a fresh child, so the exit code, which is the error count, is 1 every time.
    // The streamed token number tells which row failed.
    for (const auto &c : cases) {
        EXPECT_EXIT(
            {
                at_token(c.token, 3, c.scratch);
                report_syntax_error();
                std::exit(compile_error_count);
            },
            ExitedWithCode(1), c.message)
            << c.token;
    }
}

TEST(CoreDiagnosticsDeathTest, MissingBracketMessages) {
    // The depth has to be back at 0 after the report, so the same open parenthesis is not blamed
    // again at the next error.
    EXPECT_EXIT(
        {
            at_token(TK_RBRACE, 1);
            scanner.paren_depth = 1;
            report_syntax_error();
            std::exit(compile_error_count == 1 && scanner.paren_depth == 0 ? 0 : 1);
        },
        ExitedWithCode(0), "^kesh: line 1: missing \\) near }\n$");
    // Two open braces still give one message and one counted error, and the depth drops straight
    // from 2 to 0.
    EXPECT_EXIT(
        {
            at_token(-1, 2, "", "p.awk");
            scanner.brace_depth = 2;
            report_syntax_error();
            std::exit(compile_error_count == 1 && scanner.brace_depth == 0 ? 0 : 1);
        },
        ExitedWithCode(0), "^kesh: p.awk: line 2: missing } near end of file\n$");
    // A closing parenthesis still open does not explain a stray operator.
    EXPECT_EXIT(
        {
            at_token(TK_TIMES, 1);
            scanner.paren_depth = 1;
            report_syntax_error();
            std::exit(scanner.paren_depth);
        },
        ExitedWithCode(1), "^kesh: line 1: syntax error at or near \\*\n$");
}

TEST(CoreDiagnosticsDeathTest, UnexpectedCharacters) {
    // Visible characters appear in quotes and the rest as two hex digits: 200 is 12 * 16 + 8, so
    // 0xc8. The space counts among the hex ones. This message has a bare line number and leaves
    // out the file name even when one is set.
    const struct {
        int byte;
        const char *message;
    } cases[] = {
        {1, "^kesh: 1: unexpected character 0x01\n$"},
        {'@', "^kesh: 1: unexpected character '@'\n$"},
        {200, "^kesh: 1: unexpected character 0xc8\n$"},
        {' ', "^kesh: 1: unexpected character 0x20\n$"},
        {127, "^kesh: 1: unexpected character 0x7f\n$"},
    };
    for (const auto &c : cases) {
        EXPECT_EXIT(
            {
                at_token(TK_BADCHAR, 1, "", "ignored.awk");
                scanner.token_value.ival = c.byte;
                report_syntax_error();
                std::exit(compile_error_count);
            },
            ExitedWithCode(1), c.message);
    }
}

TEST(CoreDiagnosticsDeathTest, FifthCompileErrorEndsTheProcess) {
    // Seven errors are asked for, but the fifth ends the process with status 2, so neither the
    // last two rounds nor exit(0) is reached.
    EXPECT_EXIT(
        {
            at_token(TK_TIMES, 1);
            for (int i = 0; i < 7; ++i)
                report_compile_error("error %d", i + 1);
            std::exit(0);
        },
        ExitedWithCode(2),
        "^kesh: line 1: error 1\n(kesh: line 1: error [2-4]\n){3}kesh: line 1: error 5\n$");
    // Missing brackets and unexpected characters count toward the five.
    EXPECT_EXIT(
        {
            at_token(TK_RBRACE, 1);
            compile_error_count = 4;
            scanner.paren_depth = 1;
            report_syntax_error();
            std::exit(0);
        },
        ExitedWithCode(2), "missing \\) near }\n$");
    // Starting at 4 makes this report the fifth error; were it not counted, the child would reach
    // exit(0) and fail the check.
    EXPECT_EXIT(
        {
            at_token(TK_BADCHAR, 1);
            compile_error_count = 4;
            scanner.token_value.ival = '@';
            report_syntax_error();
            std::exit(0);
        },
        ExitedWithCode(2), "unexpected character '@'\n$");
}

TEST(CoreDiagnosticsDeathTest, IllegalReference) {
    Symbol s{};
    s.name = "A";
    s.kind = SYM_ARRAY;
    EXPECT_EXIT(
        {
            at_token(TK_NAME, 4);
            report_illegal_reference(&s);
            std::exit(0);
        },
        ExitedWithCode(0), "^kesh: line 4: illegal reference to array A\n$");
}

TEST(CoreDiagnosticsDeathTest, ErrorsWithSystemTextAndFatalForms) {
    // A nonzero error number appends the system's text in parentheses, and 0 appends nothing. The
    // pattern takes that text from strerror because its wording depends on the platform.
    EXPECT_EXIT(
        {
            report_error(ENOENT, "cannot open \"%s\"", "nowhere");
            report_error(0, "plain");
            std::exit(0);
        },
        ExitedWithCode(0),
        std::string("^kesh: cannot open \"nowhere\" \\(") + std::strerror(ENOENT) +
            "\\)\nkesh: plain\n$");
    // No std::exit follows here: a death test fails if its statement returns, so this also proves
    // that the call ends the process.
    EXPECT_EXIT(internal_error("bad opcode"), ExitedWithCode(3), "^kesh: bozo: bad opcode\n$");
    EXPECT_EXIT(report_limit_exceeded("eval stack", 1024), ExitedWithCode(2),
                "^kesh: program limit exceeded: eval stack size=1024\n$");
}

TEST(CoreDiagnosticsDeathTest, RunTimeErrorsCarryTheTrailer) {
    // This child never calls set_input_position_source, so the trailer shows an empty name and
    // zero counts.
    EXPECT_EXIT(report_runtime_error("negative field index $%.6g", -1.0), ExitedWithCode(2),
                "^kesh: run time error: negative field index \\$-1\n\tFILENAME=\"\" FNR=0 NR=0\n$");
    EXPECT_EXIT(
        {
            Cell filename{};
            filename.type = C_STRING;
            filename.ptr = string_from_text("data");
            static const std::uint32_t fnr = 2;
            static const std::uint32_t nr = 7;
            set_input_position_source(&filename, &fnr, &nr);
            report_runtime_limit_exceeded("sprintf buffer", 8192);
        },
        ExitedWithCode(2),
        "^kesh: program limit exceeded: sprintf buffer size=8192\n\tFILENAME=\"data\" FNR=2 "
        "NR=7\n$");
    // A numeric FILENAME is turned into text for the trailer: 3 prints as "3".
    EXPECT_EXIT(
        {
            Cell filename{};
            filename.type = C_DOUBLE;
            filename.dval = 3;
            static const std::uint32_t zero = 0;
            set_input_position_source(&filename, &zero, &zero);
            report_runtime_error("x");
        },
        ExitedWithCode(2), "^kesh: run time error: x\n\tFILENAME=\"3\" FNR=0 NR=0\n$");
}

// From 32 on the kinds are sums: 32 marks a local, so 40 is 32 + 8, a local variable, and 48 is 32
// + 16, a local array.
TEST(CoreDiagnostics, TypeToStrTable) {
    const struct {
        int kind;
        const char *text;
    } cases[] = {{0, "untyped variable"}, {1, "keyword"},
                 {2, "builtin"},          {3, "field"},
                 {4, "function"},         {5, "NR"},
                 {6, "ENVIRON"},          {8, "variable"},
                 {16, "array"},           {32, "local untyped variable"},
                 {40, "local variable"},  {48, "local array"}};
    for (const auto &c : cases)
        EXPECT_STREQ(type_to_str(c.kind), c.text);
}

// 7 lies between the listed kinds 6 and 8 and has no text, so it ends as an internal error with
// status 3.
TEST(CoreDiagnosticsDeathTest, TypeToStrRefusesOtherKinds) {
    EXPECT_EXIT(type_to_str(7), ExitedWithCode(3), "^kesh: bozo: type_to_str\n$");
}

TEST(CoreDiagnosticsDeathTest, ConsistencyChecksStayOn) {
    int count = 0;
    // A check compiled out, as assert is under NDEBUG, would let the statement return and fail
    // this test.
    EXPECT_DEATH(KESH_ASSERT(count > 0),
                 "core_diagnostics_test:[0-9]+: .*Assertion `count > 0' failed");
    // A condition that holds must pass quietly; this one runs in the test process itself, not in a
    // child.
    KESH_ASSERT(count == 0);
}
