// User-defined functions at compile time: the function record, the compiling
// of a definition, and the bookkeeping of calls. A function may be called
// before it is defined, and a parameter is a scalar or an array only by use,
// so every call leaves a record behind; its arguments are checked as soon as
// the kinds on both sides are known, at the call or after the whole program
// is parsed, and pushes already emitted are rewritten to match.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/limits.h"

#include "program/instructions.h"
#include "program/program.h"

struct Symbol;

// One argument of a call, linked from the last argument back to the first.
struct CallArg {
    CallArg *previous;
    int kind;                   // 0, 32, 40 or 48 (see call_arg_* below)
    int number;                 // 0-based argument number
    std::ptrdiff_t offset;      // code_offset of its push in the calling block
    unsigned line;              // token_line when the argument was read
    Symbol *symbol;             // kind 0: the bare untyped global name
    unsigned char *caller_kind; // kind 32: the calling function's kind byte for it
};

// A call whose arguments are not all checked yet, on pending_calls (newest
// first).
struct PendingCall {
    PendingCall *next;
    FunctionRecord *callee;
    int scope;              // of the call
    int save_level;         // at the call
    FunctionRecord *caller; // for scope 3
    Instr *base;            // the finished block holding the call (after parsing)
    CallArg *args;          // unchecked arguments, last first
    bool count_done;
    bool changed;
};
extern PendingCall *pending_calls;

// The functions to be listed by -W dump, newest first.
struct FunctionListNode {
    FunctionListNode *next;
    FunctionRecord *function;
};
extern FunctionListNode *function_listing_queue;

// A call of the function starts here (the current program file and token_line); the
// first one is remembered.
void note_call_site(FunctionRecord *function);

// --- Definitions (called from the grammar) ---

// `function name`: a new function for an untyped name, otherwise the illegal
// reference is reported and a throw-away record is used.
FunctionRecord *define_function_name(Symbol *name);
// `function f` where f is already a function: reports a second definition.
FunctionRecord *define_function_again(FunctionRecord *function);
// The parameter list: cleared for a definition without parameters, started
// by the first name, extended by each further name. Return the new count.
int param_list_empty();
int param_list_first(Symbol *name);
int param_list_add(Symbol *name, int count);
// The end of the header: the body's block becomes active with kinds from
// earlier calls applied; newlines after the header are skipped.
void function_header_done(FunctionRecord *function, int param_count);
// The end of the body: the code is finished into the record and the global
// names come back.
void function_body_done(FunctionRecord *function);
// A program item broken by a syntax error: the shadowed names come back and
// the active scope is left.
void abandon_program_item();

// --- Calls ---

// The argument records of productions 172-175: an expression argument, and a
// bare name (whose push is emitted here, by the name's kind).
CallArg *call_arg_expression(CallArg *previous);
CallArg *call_arg_name(CallArg *previous, Symbol *name);
// Gives back an argument list (a call that will not be checked).
void release_call_args(CallArg *args);
// Records the call just emitted with its last argument (none for `f()`).
void register_call(FunctionRecord *callee, CallArg *args);
// The argument count check; false after reporting too many arguments.
bool check_arg_count(const FunctionRecord *callee, const CallArg *args);
// After parsing and finish_code: checks every pending call.
void resolve_calls();
// A stretch of code moved by code_restore: the recorded positions of calls
// inside it move with it.
void relocate_calls(int scope, int level, const FunctionRecord *function, std::ptrdiff_t old_offset,
                    std::size_t length, std::ptrdiff_t distance);
