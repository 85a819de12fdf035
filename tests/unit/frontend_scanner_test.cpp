// Token streams of the scanner: context-dependent operators, numbers,
// strings, regular-expression literals, names by kind, the parameter filter,
// line counting and program files read in several buffers.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "builtins/handlers.h"
#include "core/cell.h"
#include "core/diagnostics.h"
#include "core/escapes.h"
#include "core/pool.h"
#include "core/symbol.h"
#include "frontend/function.h"
#include "frontend/keywords.h"
#include "frontend/scanner.h"
#include "grammar.tab.h"
#include "records/field.h"
#include "records/special.h"
#include "records/variables.h"
#include "regex/cache.h"

namespace {

// Runs the scanner on short program texts and small files and checks the tokens, values, line
// numbers and messages that come out. scan and scan_files reset the error count, open the source
// with scanner_open and hand over to collect, which pulls tokens from next_token until -1 and
// copies what they carry. The scanner, the error count and the symbol table are global, so names
// entered by one scan are still known in the next, and some tests rely on that. The special
// variables, builtins, keywords and fields must be set up before the first scan.
void ensure_symbols() {
    static bool done = false;
    if (done)
        return;
    done = true;
    bind_special_variables();
    symbol_enter_builtins();
    symbol_enter_keywords();
    field_init();
}

// For strings, and for numbers other than 0 and 1, the pointer in value is stale once collect
// returns. Tests may compare such a pointer but must read number and bytes for the contents.
struct Token {
    int code;
    TokenValue value;
    std::string text; // scanner.scratch_buffer after the token
    unsigned line;
    double number;     // TK_NUMBER
    std::string bytes; // TK_STRING
};

// Collects the tokens up to the end of the text, with the print and getline
// contexts set as the parser sets them after their keywords. What the tokens
// carry is copied out and released, as the parser would by using it.
std::vector<Token> collect() {
    std::vector<Token> tokens;
    for (;;) {
        int code = next_token();
        if (code == -1)
            break;
        // No parser runs here, so the flags are set by hand. Without them the > after print would
        // come out as TK_GT and the < after getline as TK_LT.
        if (code == TK_PRINT || code == TK_PRINTF)
            scanner.print_context = 1;
        if (code == TK_GETLINE)
            scanner.getline_context = 1;
        Token t{code, scanner.token_value, scanner.scratch_buffer, scanner.token_line, 0.0, {}};
        if (code == TK_NUMBER)
            t.number = *scanner.token_value.dp;
        if (code == TK_STRING)
            t.bytes.assign(scanner.token_value.sp->str(), scanner.token_value.sp->len);
        tokens.push_back(t);
    }
    std::vector<double *> released;
    // Freeing waits until the whole text is scanned. Otherwise the block of the first 2 in "2 2"
    // could be handed out again for the second, and the test that expects two addresses would
    // fail.
    for (const Token &t : tokens) {
        if (t.code == TK_STRING)
            string_release(t.value.sp);
        // 0 and 1 are shared constants; every other number is its own block.
        if (t.code == TK_NUMBER && t.number != 0.0 && t.number != 1.0)
            pool_free(t.value.dp, sizeof(double));
    }
    return tokens;
}

std::vector<Token> scan(const char *program) {
    ensure_symbols();
    compile_error_count = 0;
    scanner_open(program);
    return collect();
}

std::vector<int> codes(const std::vector<Token> &tokens) {
    std::vector<int> out;
    for (const Token &t : tokens)
        out.push_back(t.code);
    return out;
}

struct StreamCase {
    const char *program;
    std::vector<int> expected;
};

TEST(FrontendScanner, TokenStreams) {
    // A missing semicolon before } is supplied, so the first two programs give the same tokens. A
    // slash divides after something that can be an operand: a name, ++, ], ) or a field. Newlines
    // vanish after &&, ||, a comma and a semicolon, but not after ?. In a print statement the
    // first > is a redirection and the next one a comparison, and inside parentheses > is a
    // comparison as well. The longest operator wins, so b***c is ** and then *.
    const StreamCase cases[] = {
        {"{ x = 1 }", {TK_LBRACE, TK_NAME, TK_ASSIGN, TK_NUMBER, TK_SEMICOLON, TK_RBRACE}},
        {"{ x = 1; }", {TK_LBRACE, TK_NAME, TK_ASSIGN, TK_NUMBER, TK_SEMICOLON, TK_RBRACE}},
        {"{}", {TK_LBRACE, TK_SEMICOLON, TK_RBRACE}},
        {"a / b / c", {TK_NAME, TK_DIVIDE, TK_NAME, TK_DIVIDE, TK_NAME, TK_NEWLINE}},
        {"n++ / 2", {TK_NAME, TK_INCDEC, TK_DIVIDE, TK_NUMBER, TK_NEWLINE}},
        {"a[i] / 2",
         {TK_NAME, TK_LBRACKET, TK_NAME, TK_RBRACKET, TK_DIVIDE, TK_NUMBER, TK_NEWLINE}},
        {"$1 / 2", {TK_FIELD, TK_DIVIDE, TK_NUMBER, TK_NEWLINE}},
        {"(a) / 2", {TK_LPAREN, TK_NAME, TK_RPAREN, TK_DIVIDE, TK_NUMBER, TK_NEWLINE}},
        {"a /= 2", {TK_NAME, TK_DIV_ASSIGN, TK_NUMBER, TK_NEWLINE}},
        {"a+=1;b-=2;c*=3;d%=4;e^=5",
         {TK_NAME,       TK_ADD_ASSIGN, TK_NUMBER,     TK_SEMICOLON,  TK_NAME,
          TK_SUB_ASSIGN, TK_NUMBER,     TK_SEMICOLON,  TK_NAME,       TK_MUL_ASSIGN,
          TK_NUMBER,     TK_SEMICOLON,  TK_NAME,       TK_MOD_ASSIGN, TK_NUMBER,
          TK_SEMICOLON,  TK_NAME,       TK_POW_ASSIGN, TK_NUMBER,     TK_NEWLINE}},
        {"a**b", {TK_NAME, TK_POWER, TK_NAME, TK_NEWLINE}},
        {"a**=b", {TK_NAME, TK_POW_ASSIGN, TK_NAME, TK_NEWLINE}},
        {"a* *b***c",
         {TK_NAME, TK_TIMES, TK_TIMES, TK_NAME, TK_POWER, TK_TIMES, TK_NAME, TK_NEWLINE}},
        {"a==b!=c<=d>=e<f>g!h",
         {TK_NAME, TK_EQ, TK_NAME, TK_NE, TK_NAME, TK_LE, TK_NAME, TK_GE, TK_NAME, TK_LT, TK_NAME,
          TK_GT, TK_NAME, TK_NOT, TK_NAME, TK_NEWLINE}},
        {"a ? b : c", {TK_NAME, TK_QUESTION, TK_NAME, TK_COLON, TK_NAME, TK_NEWLINE}},
        {"a ~ b !~ c", {TK_NAME, TK_MATCH_OP, TK_NAME, TK_MATCH_OP, TK_NAME, TK_NEWLINE}},
        {"a &&\n\n b || \n c", {TK_NAME, TK_ANDAND, TK_NAME, TK_OROR, TK_NAME, TK_NEWLINE}},
        {"a | b", {TK_NAME, TK_PIPE, TK_NAME, TK_NEWLINE}},
        {"a & b", {TK_NAME, TK_BADCHAR, TK_NAME, TK_NEWLINE}},
        {"a,\n b;\n\n c", {TK_NAME, TK_COMMA, TK_NAME, TK_SEMICOLON, TK_NAME, TK_NEWLINE}},
        {"a ?\n b", {TK_NAME, TK_QUESTION, TK_NEWLINE, TK_NAME, TK_NEWLINE}},
        {"a # comment\n\n# more\nb", {TK_NAME, TK_NEWLINE, TK_NAME, TK_NEWLINE}},
        {"x = 1 \\\n + 2", {TK_NAME, TK_ASSIGN, TK_NUMBER, TK_PLUS, TK_NUMBER, TK_NEWLINE}},
        {"a \\ b", {TK_NAME, TK_BADCHAR, TK_NAME, TK_NEWLINE}},
        {"print 1 > \"out\"", {TK_PRINT, TK_NUMBER, TK_OUTPUT_REDIRECT, TK_STRING, TK_NEWLINE}},
        {"print (1 > 2)",
         {TK_PRINT, TK_LPAREN, TK_NUMBER, TK_GT, TK_NUMBER, TK_RPAREN, TK_NEWLINE}},
        {"print 1, 2 >> \"out\"",
         {TK_PRINT, TK_NUMBER, TK_COMMA, TK_NUMBER, TK_OUTPUT_REDIRECT, TK_STRING, TK_NEWLINE}},
        {"print 1 | cmd", {TK_PRINT, TK_NUMBER, TK_OUTPUT_REDIRECT, TK_NAME, TK_NEWLINE}},
        {"print 1 >= 2",
         {TK_PRINT, TK_NUMBER, TK_OUTPUT_REDIRECT, TK_ASSIGN, TK_NUMBER, TK_NEWLINE}},
        {"printf 1 > 2 > 3",
         {TK_PRINTF, TK_NUMBER, TK_OUTPUT_REDIRECT, TK_NUMBER, TK_GT, TK_NUMBER, TK_NEWLINE}},
        {"getline x < \"file\"", {TK_GETLINE, TK_NAME, TK_INPUT_REDIRECT, TK_STRING, TK_NEWLINE}},
        {"if (a < b)", {TK_IF, TK_LPAREN, TK_NAME, TK_LT, TK_NAME, TK_RPAREN, TK_NEWLINE}},
        {"$ 3", {TK_FIELD, TK_NEWLINE}},
        {"$-1", {TK_DOLLAR, TK_MINUS, TK_NUMBER, TK_NEWLINE}},
        {"$NF", {TK_DOLLAR, TK_DOLLAR_NAME, TK_NEWLINE}},
        {"NF", {TK_FIELD, TK_NEWLINE}},
        {"$x", {TK_DOLLAR, TK_DOLLAR_NAME, TK_NEWLINE}},
        {"$.", {TK_BADCHAR, TK_NEWLINE}},
        {"1e5x", {TK_NUMBER, TK_NAME, TK_NEWLINE}},
        {"1ex", {TK_NUMBER, TK_NAME, TK_NEWLINE}},
        {"1e+", {TK_NUMBER, TK_NAME, TK_PLUS, TK_NEWLINE}},
        {"0x1A", {TK_NUMBER, TK_NAME, TK_NEWLINE}},
        {". 5", {TK_BADCHAR, TK_NUMBER, TK_NEWLINE}},
        {"substr length getline", {TK_BUILTIN, TK_LENGTH, TK_GETLINE, TK_NEWLINE}},
        {"BEGIN END function", {TK_BEGIN, TK_END, TK_FUNCTION, TK_NEWLINE}},
        {"a\x01", {TK_NAME, TK_BADCHAR, TK_NEWLINE}},
    };
    for (const StreamCase &c : cases) {
        EXPECT_EQ(codes(scan(c.program)), c.expected) << c.program;
    }
}

TEST(FrontendScanner, TokenValues) {
    auto t = scan("print 1 > \"a\"");
    // The three redirections share one token code and the value tells them apart: -1 for >, -2 for
    // >> and -3 for |.
    EXPECT_EQ(t[2].value.ival, -1);
    EXPECT_EQ(t[2].text, ">");
    t = scan("print 1 >> \"a\"");
    EXPECT_EQ(t[2].value.ival, -2);
    EXPECT_EQ(t[2].text, ">>");
    t = scan("print 1 | \"a\"");
    EXPECT_EQ(t[2].value.ival, -3);
    EXPECT_EQ(t[2].text, "|");
    t = scan("a ~ b !~ c ++ --");
    // Both match operators share a code too: 1 is the plain match and 0 the negated one.
    EXPECT_EQ(t[1].value.ival, 1);
    EXPECT_EQ(t[1].text, "~");
    EXPECT_EQ(t[3].value.ival, 0);
    EXPECT_EQ(t[3].text, "!~");
    EXPECT_EQ(t[5].value.ival, '+');
    EXPECT_EQ(t[5].text, "++");
    EXPECT_EQ(t[6].value.ival, '-');
    t = scan("a @ \\ b");
    EXPECT_EQ(t[1].value.ival, '@');
    EXPECT_EQ(t[2].value.ival, '\\');
    // A constant index is resolved to its field cell while scanning, with or without a blank after
    // the $, so the token holds a pointer and not a number.
    t = scan("$ 3 $0 $1023");
    EXPECT_EQ(t[0].value.cp, field_cell(3));
    EXPECT_EQ(t[1].value.cp, field_cell(0));
    EXPECT_EQ(t[2].value.cp, field_cell(1023));
    t = scan("substr");
    EXPECT_STREQ(t[0].value.bip->name, "substr");
    t = scan("NF");
    EXPECT_EQ(t[0].value.cp, &NF);
}

TEST(FrontendScanner, Numbers) {
    struct {
        const char *program;
        double value;
        const char *text;
    } cases[] = {
        {"1e5x", 100000, "1e5"},         {"1ex", 1, "1"},       {".5", 0.5, ".5"}, {"5.", 5, "5."},
        {"12.25e-1", 1.225, "12.25e-1"}, {"1E+2", 100, "1E+2"}, {"007", 7, "007"}, {"1e+", 1, "1"},
    };
    // The text shows how much of the program belongs to the number. 1e5x keeps 1e5, but in 1ex and
    // 1e+ no digit follows the exponent, so the e is given back and 1 remains. A leading zero does
    // not mean octal: 007 is 7.
    for (const auto &c : cases) {
        auto t = scan(c.program);
        ASSERT_EQ(t[0].code, TK_NUMBER) << c.program;
        EXPECT_EQ(t[0].number, c.value) << c.program;
        EXPECT_EQ(t[0].text, c.text) << c.program;
        EXPECT_EQ(compile_error_count, 0) << c.program;
    }
    auto t = scan("0 0.0 1 1.0 2 2");
    // Zeros share one constant and so do ones, however they are spelled, while the two 2s have a
    // block each.
    EXPECT_EQ(t[0].value.dp, t[1].value.dp);
    EXPECT_EQ(t[2].value.dp, t[3].value.dp);
    EXPECT_NE(t[4].value.dp, t[5].value.dp);
    EXPECT_NE(t[0].value.dp, t[2].value.dp);
}

TEST(FrontendScanner, NumberOutOfRangeIsReportedAndKept) {
    testing::internal::CaptureStderr();
    auto t = scan("1e999 1e-999");
    std::string err = testing::internal::GetCapturedStderr();
    // Both numbers are reported, yet scanning goes on: the first is still a TK_NUMBER, above
    // 1e308, and the second reads as 0.
    EXPECT_EQ(compile_error_count, 2);
    EXPECT_NE(err.find("line 1: 1e999 : decimal overflow\n"), std::string::npos) << err;
    EXPECT_NE(err.find("line 1: 1e-999 : decimal underflow\n"), std::string::npos) << err;
    EXPECT_EQ(t[0].code, TK_NUMBER);
    EXPECT_GT(t[0].number, 1e308);
    EXPECT_EQ(t[1].number, 0.0);
}

TEST(FrontendScanner, FractionalFieldIndexIsTruncated) {
    testing::internal::CaptureStderr();
    auto t = scan("$1.5");
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(compile_error_count, 1);
    EXPECT_NE(err.find("line 1: $1.5 is invalid field index\n"), std::string::npos) << err;
    ASSERT_EQ(t[0].code, TK_FIELD);
    EXPECT_EQ(t[0].value.cp, field_cell(1));
}

TEST(FrontendScanner, StringConstants) {
    struct {
        const char *program;
        std::string bytes;
    } cases[] = {
        {"\"a\\tb\\x41\\101\\q\"", std::string("a\tb"
                                               "AA\\q")},
        {"\"\\n\\t\\f\\b\\r\\a\\v\\\\\\\"\"", std::string("\n\t\f\b\r\a\v\\\"")},
        {"\"a\\0b\"", std::string("a\0b", 3)},
        {"\"\\x\"", std::string("\\x")},
        {"\"\\x4g\\x414\"", std::string("\x04g"
                                        "A4")},
        {"\"\\477\"", std::string("\077", 1)},
        {"\"\\1234\"", std::string("S4")},
        {"\"ab\\\ncd\"", std::string("abcd")},
        {"\"\"", std::string()},
    };
    // \x41 is 4 * 16 + 1 = 65 and \101 is 64 + 1 = 65, both A. At most two hex or three octal
    // digits count, so \x414 is A and then 4, and \1234 is \123, an S, and then 4. An octal value
    // that is too large keeps its low eight bits: \477 is 319, and 319 - 256 = 63. An unknown
    // escape keeps its backslash, and a backslash before a newline disappears with it.
    for (const auto &c : cases) {
        auto t = scan(c.program);
        ASSERT_EQ(t[0].code, TK_STRING) << c.program;
        EXPECT_EQ(t[0].bytes, c.bytes) << c.program;
    }
}

TEST(FrontendScanner, ProcessEscapesRewritesInPlace) {
    struct {
        const char *in;
        std::string out;
    } cases[] = {
        {"plain", "plain"},
        {"tab\\there", "tab\there"},
        {"\\x41\\x4a\\x4A", "AJJ"},
        {"\\xz", "\\xz"},
        {"end\\", "end\\"},
        {"\\0", std::string("\0", 1)},
        {"\\400", std::string("\0", 1)},
        {"\\q\\\\", "\\q\\"},
    };
    for (const auto &c : cases) {
        char buffer[64];
        std::strcpy(buffer, c.in);
        // 99 is not the length of any case, so a call that left the length unset would be noticed.
        std::size_t length = 99;
        char *result = process_escapes(buffer, &length);
        EXPECT_EQ(result, buffer);
        // The string is built from the length because \0, and \400, which is 256 and wraps to 0,
        // put a zero byte into the result.
        EXPECT_EQ(std::string(buffer, length), c.out) << c.in;
        EXPECT_EQ(buffer[length], '\0');
    }
}

TEST(FrontendScanner, RegularExpressionLiterals) {
    struct {
        const char *program;
        const char *text;
    } cases[] = {
        {"x = /ab/", "ab"},   {"/[/]/", "[/]"},     {"/a\\/b/", "a/b"},
        {"/[]/]/", "[]/]"},   {"/[^]/]/", "[^]/]"}, {"/[[:alpha:]/]/", "[[:alpha:]/]"},
        {"/a\\.b/", "a\\.b"}, {"/a\\\nb/", "ab"},   {"n++ /=x/", "=x"},
        {"(a) ~ /b/", "b"},
    };
    // A slash inside brackets does not end the literal, and a ] that comes first, or right after
    // ^, is an ordinary member of the set. \/ is stored as a plain slash, while \. stays as
    // written. After n++ the text /= starts a literal, because n++ cannot be assigned to, whereas
    // after a name it is TK_DIV_ASSIGN.
    for (const auto &c : cases) {
        auto t = scan(c.program);
        const Token *regex = nullptr;
        for (const Token &token : t)
            if (token.code == TK_REGEX)
                regex = &token;
        ASSERT_NE(regex, nullptr) << c.program;
        EXPECT_EQ(regex->text, c.text) << c.program;
        ASSERT_NE(regex->value.re, nullptr) << c.program;
        const SharedString *source = regex_source_text(regex->value.re);
        EXPECT_EQ(std::string(source->str(), source->len), c.text) << c.program;
    }
}

TEST(FrontendScanner, NamesByKind) {
    // An unknown name directly followed by ( is entered as a function with no code yet, so a call
    // may come before the definition.
    auto t = scan("brand_new_f(");
    ASSERT_EQ(t[0].code, TK_FUNC_NAME);
    EXPECT_STREQ(t[0].value.fbp->name, "brand_new_f");
    EXPECT_EQ(t[0].value.fbp->code, nullptr);
    EXPECT_EQ(symbol_find("brand_new_f")->kind, SYM_FUNCTION);
    // Once a function, always a function token, even without "(".
    t = scan("brand_new_f");
    EXPECT_EQ(t[0].code, TK_FUNC_NAME);

    // The blank before ( makes the difference: a new name is then an ordinary one whose type is
    // still open.
    t = scan("spaced_g (x)");
    EXPECT_EQ(t[0].code, TK_NAME);
    EXPECT_EQ(symbol_find("spaced_g")->kind, SYM_UNTYPED);

    // Earlier scans may have raised the count, so it is cleared to show that naming FNR alone
    // raises it.
    scanner.nr_referenced = 0;
    t = scan("FNR");
    EXPECT_EQ(t[0].code, TK_NAME);
    EXPECT_EQ(scanner.nr_referenced, 1);
    EXPECT_EQ(symbol_find("FNR")->kind, SYM_VARIABLE);

    t = scan("ENVIRON");
    EXPECT_EQ(t[0].code, TK_NAME);
    Symbol *environ_symbol = symbol_find("ENVIRON");
    EXPECT_EQ(environ_symbol->kind, SYM_ARRAY);
    EXPECT_NE(environ_symbol->array, nullptr);
}

TEST(FrontendScanner, FunctionNameAsParameter) {
    scan("function pf_f(a) { }");
    // pf_f is a function from the scan before, but in this parameter list it has to come out as
    // TK_NAME, here as token 3. A lookup after the closing brace still gives the symbol that the
    // token carries.
    auto t = scan("function pf_g(pf_f, b) { }");
    std::vector<int> expected = {TK_FUNCTION, TK_FUNC_NAME, TK_LPAREN, TK_NAME,      TK_COMMA,
                                 TK_NAME,     TK_RPAREN,    TK_LBRACE, TK_SEMICOLON, TK_RBRACE};
    EXPECT_EQ(codes(t), expected);
    EXPECT_EQ(t[3].value.sym, symbol_find("pf_f"));
    EXPECT_EQ(compile_error_count, 0);
    // Outside a parameter list the name is a function again.
    t = scan("pf_f");
    EXPECT_EQ(t[0].code, TK_FUNC_NAME);

    testing::internal::CaptureStderr();
    // A function cannot have its own name as a parameter, so the token stays TK_FUNC_NAME and one
    // error is counted.
    t = scan("function pf_h(pf_h) { }");
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(t[3].code, TK_FUNC_NAME);
    EXPECT_EQ(compile_error_count, 1);
    EXPECT_NE(err.find("function parameter cannot be the function"), std::string::npos) << err;
}

TEST(FrontendScanner, AtMostTenFunctionNamesAsParameters) {
    std::string defs, params;
    // Eleven functions are one more than the scanner accepts as parameter names in one list.
    for (int i = 0; i < 11; ++i) {
        std::string name = "many_f" + std::to_string(i);
        defs += "function " + name + "() { }\n";
        params += (i ? ", " : "") + name;
    }
    scan(defs.c_str());
    testing::internal::CaptureStderr();
    std::string program = "function many_g(" + params + ") { }";
    auto t = scan(program.c_str());
    std::string err = testing::internal::GetCapturedStderr();
    int names = 0, functions = 0;
    // Counting starts behind the keyword, the function name and the opening parenthesis. Commas
    // match neither counter, so ten names and one function make up the eleven parameters.
    for (std::size_t i = 3; i < t.size() && t[i].code != TK_RPAREN; ++i) {
        names += t[i].code == TK_NAME;
        functions += t[i].code == TK_FUNC_NAME;
    }
    EXPECT_EQ(names, 10);
    EXPECT_EQ(functions, 1);
    EXPECT_NE(err.find("too many local/global symbol conflicts"), std::string::npos) << err;
}

TEST(FrontendScanner, ExtraClosersAreDroppedAndReported) {
    testing::internal::CaptureStderr();
    // The second } has no partner and is dropped along with the ; behind it, so y follows the
    // first } directly.
    auto t = scan("{ x = 1 }}; y");
    std::string err = testing::internal::GetCapturedStderr();
    std::vector<int> expected = {TK_LBRACE,    TK_NAME,   TK_ASSIGN, TK_NUMBER,
                                 TK_SEMICOLON, TK_RBRACE, TK_NAME,   TK_NEWLINE};
    EXPECT_EQ(codes(t), expected);
    EXPECT_EQ(compile_error_count, 1);
    EXPECT_NE(err.find("line 1: extra '}'\n"), std::string::npos) << err;

    // Newlines after a dropped brace are skipped only where they could not
    // end a pattern.
    testing::internal::CaptureStderr();
    // The first extra } comes after a finished block, so the newlines behind it are skipped. The
    // second comes after the pattern y, whose newline has to survive, or y and z would run
    // together.
    t = scan("{ x }}\n\n y }\nz");
    err = testing::internal::GetCapturedStderr();
    expected = {TK_LBRACE, TK_NAME,    TK_SEMICOLON, TK_RBRACE,
                TK_NAME,   TK_NEWLINE, TK_NAME,      TK_NEWLINE};
    EXPECT_EQ(codes(t), expected);
    EXPECT_EQ(compile_error_count, 2);

    testing::internal::CaptureStderr();
    t = scan("a ) b");
    err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(codes(t), (std::vector<int>{TK_NAME, TK_NAME, TK_NEWLINE}));
    EXPECT_NE(err.find("line 1: extra ')'\n"), std::string::npos) << err;
    // The dropped ) must not be counted, or the depth would fall to -1.
    EXPECT_EQ(scanner.paren_depth, 0);
}

TEST(FrontendScanner, DepthsAndLines) {
    // The depths stay as they were when the text ran out, so unclosed brackets can still be seen
    // after the scan.
    auto t = scan("{ ( (\n");
    EXPECT_EQ(scanner.brace_depth, 1);
    EXPECT_EQ(scanner.paren_depth, 2);
    t = scan("a\n\n# c\n  b \\\n c\n\nd");
    // The tokens are a, newline, b, c, newline, d, newline. Blank lines, the comment and the
    // continuation add no token of their own but still move the line count.
    ASSERT_EQ(t.size(), 7u);
    EXPECT_EQ(t[0].line, 1u);
    EXPECT_EQ(t[2].line, 4u); // b
    EXPECT_EQ(t[3].line, 5u); // c, after the continuation
    EXPECT_EQ(t[5].line, 7u); // d
}

TEST(FrontendScanner, BackslashWhereNewlinesAreSkippedIsCounted) {
    testing::internal::CaptureStderr();
    auto t = scan("a, \\ b");
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(codes(t), (std::vector<int>{TK_NAME, TK_COMMA, TK_NAME, TK_NEWLINE}));
    EXPECT_EQ(compile_error_count, 1);
    EXPECT_NE(err.find(": 1: unexpected character '\\'\n"), std::string::npos) << err;
}

using FrontendScannerDeathTest = testing::Test;

TEST(FrontendScannerDeathTest, FatalTexts) {
    ensure_symbols();
    // EXPECT_EXIT runs the scan in a child process, so the exit does not end the test run. The
    // message quotes at most ten characters of the text: of abcdefghijklmnop in the next case it
    // shows abcdefghij.
    EXPECT_EXIT(scan("x = \"abc\ny\""), testing::ExitedWithCode(2),
                "line 1: runaway string constant \"abc \\.\\.\\.\n");
    EXPECT_EXIT(scan("x = \"abcdefghijklmnop"), testing::ExitedWithCode(2),
                "runaway string constant \"abcdefghij \\.\\.\\.\n");
    EXPECT_EXIT(scan("x = /abc\n/"), testing::ExitedWithCode(2),
                "line 1: runaway regular expression /abc \\.\\.\\.\n");
    // 8192 characters are one too many for a name, and 8191 one too many for a regular expression.
    // LongestTokensBelowTheLimits checks the lengths that still pass.
    std::string long_name(8192, 'n');
    EXPECT_EXIT(scan(long_name.c_str()), testing::ExitedWithCode(2),
                "string too long \"nnnnnnnnnn \\.\\.\\.\n");
    std::string long_regex = "/" + std::string(8191, 'r') + "/";
    EXPECT_EXIT(
        scan(long_regex.c_str()), testing::ExitedWithCode(2),
        "regular expression /rrrrrrrrrr \\.\\.\\. exceeds implementation size limit \\(8190\\)\n");
    // A program without a token ends the process with status 0, and ^$ requires that nothing was
    // printed.
    EXPECT_EXIT(scan("  # only a comment\n\n\t\n"), testing::ExitedWithCode(0), "^$");
}

TEST(FrontendScanner, LongestTokensBelowTheLimits) {
    std::string name(8191, 'm');
    auto t = scan(name.c_str());
    ASSERT_EQ(t[0].code, TK_NAME);
    EXPECT_EQ(t[0].text.size(), 8191u);
    std::string regex = "/" + std::string(8190, 'q') + "/";
    t = scan(regex.c_str());
    ASSERT_EQ(t[0].code, TK_REGEX);
    EXPECT_EQ(t[0].text.size(), 8190u);
}

// Program files in a scratch directory.
class FrontendScannerFiles : public testing::Test {
  protected:
    std::string dir;
    void SetUp() override {
        ensure_symbols();
        // mkdtemp replaces the X characters in place, so it needs a writable array and not a
        // literal.
        char pattern[] = "/tmp/kesh_scanner_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override {
        // rmdir removes just an empty directory, so the files have to go first.
        for (const std::string &f : files)
            unlink(f.c_str());
        rmdir(dir.c_str());
    }
    std::vector<std::string> files;
    const char *write(const char *name, const std::string &content) {
        files.push_back(dir + "/" + name);
        std::FILE *f = std::fopen(files.back().c_str(), "wb");
        std::fwrite(content.data(), 1, content.size(), f);
        std::fclose(f);
        return files.back().c_str();
    }
    // The first name goes to program_file and the others to the list, so names must hold at least
    // one entry. tail points at the link to fill next, which keeps the files in the given order.
    std::vector<Token> scan_files(std::vector<const char *> names) {
        compile_error_count = 0;
        scanner.program_file = names[0];
        scanner.program_file_list = nullptr;
        ProgramFileNode **tail = &scanner.program_file_list;
        for (std::size_t i = 1; i < names.size(); ++i) {
            auto *node = static_cast<ProgramFileNode *>(pool_alloc(sizeof(ProgramFileNode)));
            *node = {nullptr, names[i]};
            *tail = node;
            tail = &node->next;
        }
        // A null text makes the scanner read the files named above, so they have to be set before
        // this call.
        scanner_open(nullptr);
        return collect();
    }
};
using FrontendScannerFilesDeathTest = FrontendScannerFiles;

TEST_F(FrontendScannerFiles, TwoFilesCountLinesEachAndEndWithNewline) {
    const char *a = write("a.awk", "a\nb");
    const char *b = write("b.awk", "\n\nc\nd\n");
    std::string a_name = a, b_name = b;
    auto t = scan_files({a, b});
    ASSERT_EQ(codes(t), (std::vector<int>{TK_NAME, TK_NEWLINE, TK_NAME, TK_NEWLINE, TK_NAME,
                                          TK_NEWLINE, TK_NAME, TK_NEWLINE}));
    EXPECT_EQ(t[2].line, 2u); // b in a.awk
    EXPECT_EQ(t[4].line, 3u); // c in b.awk
    EXPECT_EQ(t[6].line, 4u);
    EXPECT_EQ(b_name, scanner.program_file);
}

TEST_F(FrontendScannerFiles, TokensAcrossRefills) {
    // The first fill holds 8192 bytes; these tokens straddle it.
    auto t = scan_files({write("name.awk", std::string(8190, ' ') + "abcdef\n")});
    // Behind 8190 blanks, ab ends the first fill and cdef comes with the second.
    ASSERT_EQ(codes(t), (std::vector<int>{TK_NAME, TK_NEWLINE}));
    EXPECT_EQ(t[0].text, "abcdef");
    // The opening quote is byte 8188 counted from 0, so z is the last byte of the first fill and w
    // starts the next.
    t = scan_files({write("string.awk", std::string(8188, ' ') + "\"xyzw\"\n")});
    ASSERT_EQ(codes(t), (std::vector<int>{TK_STRING, TK_NEWLINE}));
    EXPECT_EQ(t[0].bytes, "xyzw");
    // This file is exactly 8192 bytes long, so its end falls on the end of the buffer, and the
    // final newline must still be supplied.
    t = scan_files({write("exact.awk", std::string(8191, ' ') + "q")});
    ASSERT_EQ(codes(t), (std::vector<int>{TK_NAME, TK_NEWLINE}));
}

TEST_F(FrontendScannerFiles, ExponentThatCannotBePushedBackIsABadNumber) {
    // The 1 is byte 8190 and the e byte 8191, the last of the first fill. When the x arrives with
    // the next fill, the e can no longer be given back, so the number is marked bad.
    std::string text(8190, ' ');
    text += "1ex";
    auto t = scan_files({write("e.awk", text)});
    ASSERT_FALSE(t.empty());
    EXPECT_EQ(t[0].code, TK_BADNUMBER);
    // Within one buffer the same text is a number followed by a name.
    t = scan_files({write("e2.awk", "1ex\n")});
    EXPECT_EQ(codes(t), (std::vector<int>{TK_NUMBER, TK_NAME, TK_NEWLINE}));
}

TEST_F(FrontendScannerFiles, NulByteInAFileIsABadCharacter) {
    // The length 4 is passed because the string would otherwise stop at its zero byte. In a file
    // such a byte does not end the program: it is a bad character with value 0, and scanning goes
    // on to b.
    auto t = scan_files({write("nul.awk", std::string("a\0b\n", 4))});
    ASSERT_EQ(codes(t), (std::vector<int>{TK_NAME, TK_BADCHAR, TK_NAME, TK_NEWLINE}));
    EXPECT_EQ(t[1].value.ival, 0);
}

TEST_F(FrontendScannerFilesDeathTest, MissingFileIsFatal) {
    std::string missing = dir + "/missing.awk";
    EXPECT_EXIT(scan_files({missing.c_str()}), testing::ExitedWithCode(2),
                "cannot open \".*missing.awk\" \\(No such file or directory\\)\n");
}

} // namespace
