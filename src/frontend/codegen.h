// The code the parser's reductions emit for expressions and statements.
// Positions are code offsets in the active block (see code.h); every
// expression or statement symbol carries the offset of its first instruction,
// so a construct can find, rewrite, move or jump to the code of its parts.
#pragma once

#include <cstddef>

#include "builtins/handlers.h"
#include "frontend/code.h"
#include "program/instructions.h"

struct Symbol;
struct Cell;
struct BuiltinEntry;

// A parenthesised list of two or more expressions: where the first starts and
// how many there are.
struct ExprPairList {
    int start;
    int count;
};

// A concatenation chain `a b c ...` being compiled: where it starts, and for
// a chain of two or more operands where the second operand starts and where
// the `cat` joining the first two is (else -1 both).
struct ConcatChain {
    int start;
    int second;
    int first_cat;
};

// Name kinds by use: an untyped name becomes a variable or an array, an
// untyped parameter a scalar or an array parameter; a clash is reported.
void check_scalar(Symbol *name);
void check_array(Symbol *name);
void emit_array_push(Symbol *array);

// A name as a value (production 59) and as an assignable variable (76).
void emit_name_value(Symbol *name);
void emit_name_address(Symbol *name);
// `name++`, `name--` (72).
void emit_name_post_incdec(Symbol *name, int sign);
// An array element after its subscripts: address (110), value (111).
void emit_element(Symbol *array, int subscripts, bool address);
// `$name` (118) and `$name[...]` (119).
void emit_dollar_name(Symbol *name);
void emit_dollar_element(Symbol *array, int subscripts);
// A field reference used as a value (122).
void field_ref_to_value();

// A chain finished as an expression (33); remembered for emit_assignment.
void note_concat_expr(ConcatChain chain);
// A plain assignment (34, 124) of the expression whose code starts at value to
// the target whose address code starts at target: `assign` or `f_assign`. When
// the expression is the target's own value followed by more text (`v = v x
// y`, the appended parts assigning nothing and calling no function), the
// first operand and its `cat` are dropped and `append` or `f_append` adds the
// rest to the target in place.
void emit_assignment(int target, int value, bool field);

// `e ~ r` and `e !~ r` where r's code starts at right (47).
void emit_match(int right, int match_kind);
// Prepares a regular-expression argument of match, sub, gsub (139).
void prepare_regex_arg(int start);
// split's separator given as code from start (133).
void prepare_split_separator(int start);
// sub/gsub replacement code from start to end (154).
void prepare_replacement(int start, int end);
// A builtin with n arguments (81).
void emit_builtin_call(const BuiltinEntry *builtin, int n);
// `length(name)` (136).
void emit_length_of_name(Symbol *name);
// Calls a handler with `_BUILTIN`.
void emit_builtin(BuiltinHandler handler);
// The getline modes pushed for bi_getline: the redirection kinds of input
// from a file and from a command, 0 for the main input.
enum : int { GETLINE_FROM_COMMAND = -4, GETLINE_FROM_FILE = -5 };
// Pushes the address of $0.
void emit_field0_address();

// Statements and program structure.
void emit_default_action();
void range_head(int start);
void range_done(int start, int action);
void emit_loop_exit(int kind);
int while_head_done(int condition);
void while_done(int head, int body);
void do_done(int body, int condition);
int for_test_done(int test);
void for_step_done(int step, bool has_step);
void for_done(int test, int body);
void for_in_head_done(Symbol *variable, Symbol *array);
void for_in_done(int body);
// The print or printf statement whose code starts at start, with count items.
void print_done(BuiltinHandler handler, int count, int start);
