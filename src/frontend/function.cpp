// User-defined functions at compile time: definitions with their parameters
// hidden behind local names, the record every call leaves, and the checking
// of argument counts and kinds, at the call or after the parse.
#include "frontend/function.h"

#include "core/cell.h"
#include "core/diagnostics.h"
#include "core/globals.h"
#include "core/pool.h"
#include "core/symbol.h"
#include "frontend/code.h"
#include "frontend/scanner.h"
#include "records/array.h"

// Newest first. A call waits here while its callee has no code yet or while the kind of one of its
// arguments is unknown.
PendingCall *pending_calls = nullptr;
FunctionListNode *function_listing_queue = nullptr;

// Keeps only the first call made before the definition; a line of 0 means none is recorded, and
// report_never_defined relies on that.
void note_call_site(FunctionRecord *function) {
    if (function->code || function->first_call_line != 0)
        return;
    function->first_call_file = scanner.program_file;
    function->first_call_line = scanner.token_line;
}

// ---------------------------------------------------------------------------
// Definitions

// The parameters of the definition being read, in order; they live until the
// end of the header.
struct ParamNode {
    ParamNode *next;
    int kind;
    int index;
    unsigned line;
    Symbol *local;
};
static ParamNode *param_head = nullptr;
static ParamNode *param_tail = nullptr;

static void param_list_release() {
    while (param_head) {
        ParamNode *next = param_head->next;
        pool_free(param_head, sizeof(ParamNode));
        param_head = next;
    }
    param_tail = nullptr;
}

// The local symbol hides any other symbol of that name until symbol_restore. Its offset is the
// parameter index, which becomes the operand of l_pushi and la_pusha and the index into
// param_kinds.
static void param_append(Symbol *name, int index) {
    Symbol *local = symbol_shadow(name->name);
    local->offset = index;
    ParamNode *node = static_cast<ParamNode *>(pool_alloc(sizeof(ParamNode)));
    *node = ParamNode{nullptr, SYM_LOCAL_UNTYPED, index, scanner.token_line, local};
    if (param_tail)
        param_tail->next = node;
    else
        param_head = node;
    param_tail = node;
}

// Records that no symbol holds any longer: the throw-away record of a
// definition refused by name, and the first code of a function defined twice.
// Either is an error, so the program never runs; they are only kept.
static FunctionListNode *discarded_functions = nullptr;

static FunctionRecord *keep_discarded(FunctionRecord *function) {
    FunctionListNode *node = static_cast<FunctionListNode *>(pool_alloc(sizeof(FunctionListNode)));
    *node = FunctionListNode{discarded_functions, function};
    discarded_functions = node;
    return function;
}

// A name already in use for something else still yields a record, so the caller can go on
// compiling the body after the error.
FunctionRecord *define_function_name(Symbol *name) {
    if (name->kind == SYM_UNTYPED) {
        name->kind = SYM_FUNCTION;
        name->function = new_function_record(name->name);
        return name->function;
    }
    report_illegal_reference(name);
    return keep_discarded(new_function_record(""));
}

// The same record is returned even for a second definition, so calls that already point to it stay
// valid; function_header_done saves the first code.
FunctionRecord *define_function_again(FunctionRecord *function) {
    if (function->code)
        report_compile_error("redefinition of %s", function->name);
    return function;
}

int param_list_empty() {
    param_list_release();
    return 0;
}

int param_list_first(Symbol *name) {
    param_list_release();
    param_append(name, 0);
    return 1;
}

// A duplicate leaves both the list and the count unchanged, so the next parameter still gets the
// next free index.
int param_list_add(Symbol *name, int count) {
    if (name->kind & SYM_LOCAL_UNTYPED) {
        report_compile_error("%s is duplicated in argument list", name->name);
        return count;
    }
    if (count >= max_function_params)
        report_limit_exceeded("function parameters", max_function_params);
    param_append(name, count);
    return count + 1;
}

// A kind for a parameter from calls compiled before the definition: the
// first such argument whose kind is already known.
static int kind_from_earlier_calls(const FunctionRecord *function, int index) {
    for (const PendingCall *call = pending_calls; call; call = call->next) {
        if (call->callee != function)
            continue;
        // The chain runs from the last argument to the first, so the index is compared with the
        // stored number rather than counted along the way.
        for (const CallArg *a = call->args; a; a = a->previous)
            if (a->number == index && a->kind != SYM_UNTYPED && a->kind != SYM_LOCAL_UNTYPED)
                return a->kind;
    }
    return SYM_LOCAL_UNTYPED;
}

// Opens the function's code block and resets its parameter kinds. A kind learnt from earlier calls
// goes to the local symbol only; the byte in param_kinds stays SYM_LOCAL_UNTYPED until
// check_call_args fills it from a call.
void function_header_done(FunctionRecord *function, int param_count) {
    skip_newlines();
    code_buffer.scope = SCOPE_FUNCTION;
    code_buffer.active_function = function;
    start_function_code();
    // Existing code means a second definition. The record is copied before its fields are
    // overwritten, so the first code and its parameter data stay reachable.
    if (function->code) {
        FunctionRecord *first = new_function_record(function->name);
        *first = *function;
        keep_discarded(first);
    }
    // The count is kept in one byte, so max_function_params must not exceed what that byte holds.
    function->param_count = static_cast<unsigned char>(param_count);
    // Stays null for a function without parameters; code that indexes it must first test the
    // pointer or the argument count.
    function->param_kinds = nullptr;
    if (param_count > 0) {
        function->param_kinds =
            static_cast<unsigned char *>(pool_alloc(static_cast<std::size_t>(param_count)));
        for (int i = 0; i < param_count; ++i)
            function->param_kinds[i] = SYM_LOCAL_UNTYPED;
    }
    for (ParamNode *node = param_head; node; node = node->next) {
        if (node->kind != SYM_LOCAL_UNTYPED)
            continue;
        int kind = kind_from_earlier_calls(function, node->index);
        if (kind == SYM_LOCAL_UNTYPED)
            continue;
        node->kind = kind;
        node->local->kind = static_cast<std::uint8_t>(kind);
    }
    // Only the list nodes go; the local symbols are needed until the body is done.
    param_list_release();
}

// Ends the body with ret0, so control that runs off its end still returns, then undoes the
// parameter names and leaves the function scope.
void function_body_done(FunctionRecord *function) {
    emit_single(op::ret0);
    emit_single(op::halt);
    // The code pointer of a new function is set only here, so a recursive call inside the body
    // finds it null and is put on the pending list like a call to a later function.
    function->code = shrink_code(&code_buffer.block, &function->size);
    if (dump_mode) {
        FunctionListNode *node =
            static_cast<FunctionListNode *>(pool_alloc(sizeof(FunctionListNode)));
        *node = FunctionListNode{function_listing_queue, function};
        function_listing_queue = node;
    }
    symbol_restore();
    leave_scope();
}

// Gives up an item without finishing its code: it frees parameters whose header was never
// completed and does the same symbol and scope cleanup as function_body_done.
void abandon_program_item() {
    param_list_release();
    symbol_restore();
    leave_scope();
}

// ---------------------------------------------------------------------------
// Calls

static CallArg *new_call_arg(CallArg *previous, int kind, std::ptrdiff_t offset) {
    // Numbers start at 0 and the newest argument heads the list, so the head gives the count: for
    // f(x, y, z) the head is z with number 2, and 2 + 1 is 3 arguments.
    int number = previous ? previous->number + 1 : 0;
    if (number >= max_function_params)
        report_limit_exceeded("function arguments", max_function_params);
    CallArg *a = static_cast<CallArg *>(pool_alloc(sizeof(CallArg)));
    *a = CallArg{previous, kind, number, offset, scanner.token_line, nullptr, nullptr};
    return a;
}

void release_call_args(CallArg *a) {
    while (a) {
        CallArg *previous = a->previous;
        pool_free(a, sizeof(CallArg));
        a = previous;
    }
}

// An expression is a scalar from the start, so its push is never rewritten; its offset still
// matters to relocate_calls.
CallArg *call_arg_expression(CallArg *previous) {
    return new_call_arg(previous, SYM_LOCAL_VARIABLE, code_offset());
}

CallArg *call_arg_name(CallArg *previous, Symbol *name) {
    // The offset is taken before the push is emitted, so it marks the opcode word, with the
    // operand in the word after it. Settling the argument later depends on this.
    CallArg *a = new_call_arg(previous, SYM_LOCAL_VARIABLE, code_offset());
    switch (name->kind) {
    case SYM_UNTYPED:
        // A bare name of no kind yet pushes the never-assigned cell until the
        // call is resolved.
        emit_op_arg(op::pushi, &missing_cell);
        a->kind = SYM_UNTYPED;
        // The symbol is kept because code compiled later may give the name a kind, which
        // settle_global_arg then picks up.
        a->symbol = name;
        break;
    case SYM_VARIABLE:
        emit_op_arg(op::pushi, name->cell);
        break;
    case SYM_ARRAY:
        emit_op_arg(op::a_pusha, name->array);
        // Global arrays and scalars are recorded with the local kinds, so an argument's kind
        // compares directly with a param_kinds byte.
        a->kind = SYM_LOCAL_ARRAY;
        break;
    case SYM_LOCAL_VARIABLE:
        emit_op_arg(op::l_pushi, name->offset);
        break;
    case SYM_LOCAL_ARRAY:
        emit_op_arg(op::la_pusha, name->offset);
        a->kind = SYM_LOCAL_ARRAY;
        break;
    case SYM_LOCAL_UNTYPED:
        emit_op_arg(op::l_pushi, name->offset);
        a->kind = SYM_LOCAL_UNTYPED;
        a->symbol = name;
        // Points at the caller's own parameter byte, which outlives the local symbol; a kind found
        // anywhere in the caller, or through another call, is seen here.
        a->caller_kind = &code_buffer.active_function->param_kinds[name->offset];
        break;
    default:
        report_illegal_reference(name);
    }
    return a;
}

// Needs at least one argument, as it reads the head. Passing fewer than declared is allowed: with
// 2 parameters, a head numbered 1 passes and one numbered 2 is an error, reported at the last
// argument's line.
bool check_arg_count(const FunctionRecord *callee, const CallArg *args) {
    if (args->number + 1 <= callee->param_count)
        return true;
    scanner.token_line = args->line;
    report_compile_error("too many arguments in call to %s", callee->name);
    return false;
}

// Settles the kind of a bare untyped global argument from its symbol's kind
// now or else from the callee's parameter; false while neither says.
static bool settle_global_arg(CallArg *a, const FunctionRecord *callee, Instr *base) {
    Symbol *name = a->symbol;
    Instr *push = base + a->offset;
    // Only a name still without a kind takes it from the parameter. The change is made on the
    // symbol itself, so other waiting calls that pass the same name settle from it too.
    if (name->kind == SYM_UNTYPED) {
        int wanted = callee->param_kinds[a->number];
        if (wanted == SYM_LOCAL_ARRAY) {
            name->kind = SYM_ARRAY;
            name->array = array_new();
        } else if (wanted == SYM_LOCAL_VARIABLE) {
            name->kind = SYM_VARIABLE;
            Cell *cell = static_cast<Cell *>(pool_alloc(sizeof(Cell)));
            *cell = Cell{C_NOINIT, 0, nullptr, 0.0};
            name->cell = cell;
        }
    }
    if (name->kind == SYM_VARIABLE) {
        a->kind = SYM_LOCAL_VARIABLE;
        // Replaces the never-assigned cell that call_arg_name put there as a placeholder.
        push[1].cp = name->cell;
        return true;
    }
    if (name->kind == SYM_ARRAY) {
        a->kind = SYM_LOCAL_ARRAY;
        // Both words change for an array, since the placeholder was a scalar push with a cell
        // operand.
        push[0].op = op::a_pusha;
        push[1].array = name->array;
        return true;
    }
    return false;
}

// Settles the kind of a bare untyped parameter of the caller. While the caller
// is still being compiled its local symbol learns the kind as well, so a later
// use of the parameter the other way is reported.
static bool settle_param_arg(CallArg *a, const FunctionRecord *callee, Instr *base,
                             bool caller_open) {
    int kind = *a->caller_kind;
    if (kind == SYM_LOCAL_UNTYPED) {
        int wanted = callee->param_kinds[a->number];
        if (wanted != SYM_LOCAL_ARRAY && wanted != SYM_LOCAL_VARIABLE)
            return false;
        kind = wanted;
        *a->caller_kind = static_cast<unsigned char>(kind);
        if (caller_open && a->symbol->kind == SYM_LOCAL_UNTYPED)
            a->symbol->kind = static_cast<std::uint8_t>(kind);
    }
    // A scalar needs no change because l_pushi was emitted already. For an array only the opcode
    // differs; the operand is the parameter index in both forms.
    if (kind == SYM_LOCAL_ARRAY)
        base[a->offset].op = op::la_pusha;
    a->kind = kind;
    return true;
}

// Checks the arguments of one call against the callee's parameters; returns
// those still of unknown kind (in the same order) and sets *changed when any
// argument was settled.
static CallArg *check_call_args(FunctionRecord *callee, CallArg *args, Instr *base,
                                bool caller_open, bool *changed) {
    *changed = false;
    CallArg *kept_head = nullptr;
    // Points at the link to fill next, so keeping the first argument and keeping a later one are
    // the same step.
    CallArg **kept_tail = &kept_head;
    for (CallArg *a = args; a;) {
        CallArg *previous = a->previous;
        bool settled = true;
        if (a->kind == SYM_UNTYPED)
            settled = settle_global_arg(a, callee, base);
        else if (a->kind == SYM_LOCAL_UNTYPED)
            settled = settle_param_arg(a, callee, base, caller_open);
        if (!settled) {
            // The kept argument is cut from the old chain, since its predecessor may be settled
            // and freed; the loop goes on from the pointer saved above.
            a->previous = nullptr;
            *kept_tail = a;
            kept_tail = &a->previous;
        } else {
            int wanted = callee->param_kinds[a->number];
            // Knowledge flows both ways: a parameter without a kind takes the argument's, which
            // may in turn settle calls that the callee makes with that parameter.
            if (wanted == SYM_LOCAL_UNTYPED) {
                callee->param_kinds[a->number] = static_cast<unsigned char>(a->kind);
            } else if (wanted != a->kind) {
                scanner.token_line = a->line;
                report_compile_error("type error in arg(%d) in call to %s (actual %s vs %s)",
                                     a->number + 1, callee->name, type_to_str(a->kind),
                                     type_to_str(wanted));
            }
            // The argument goes even after a type error, so a later pass does not report it again.
            pool_free(a, sizeof(CallArg));
            *changed = true;
        }
        a = previous;
    }
    return kept_head;
}

// Takes over the argument list. Scope, save level and active function record which code the
// offsets belong to, for relocate_calls and finished_block_of; the base stays null until
// resolve_calls knows the finished block.
static void push_pending(FunctionRecord *callee, CallArg *args, bool count_done) {
    PendingCall *call = static_cast<PendingCall *>(pool_alloc(sizeof(PendingCall)));
    *call = PendingCall{pending_calls,
                        callee,
                        code_buffer.scope,
                        code_buffer.save_level,
                        code_buffer.active_function,
                        nullptr,
                        args,
                        count_done,
                        false};
    pending_calls = call;
}

// Takes ownership of args, which are freed or handed to a pending call on each path.
void register_call(FunctionRecord *callee, CallArg *args) {
    if (!callee->code) {
        // Recorded even without arguments, so that a function never defined can still be reported.
        push_pending(callee, args, false);
        return;
    }
    if (!args)
        return;
    if (!check_arg_count(callee, args)) {
        release_call_args(args);
        return;
    }
    bool changed;
    // The caller is still being compiled, so offsets count from the base of the active block. The
    // argument count has been checked by now, which keeps the indexing of param_kinds in range.
    CallArg *rest = check_call_args(callee, args, code_buffer.block.base, true, &changed);
    if (rest)
        push_pending(callee, rest, true);
}

// Valid only once the blocks have their final addresses, so it is used after finish_code; any
// scope other than BEGIN, END or a function means the main block.
static Instr *finished_block_of(const PendingCall *call) {
    switch (call->scope) {
    case SCOPE_BEGIN:
        return program.begin_start;
    case SCOPE_END:
        return program.end_start;
    case SCOPE_FUNCTION:
        return call->caller->code;
    default:
        return program.main_start;
    }
}

// Takes the address of the link, so the head needs no special case. Afterwards the link holds the
// following call, and a loop must not advance after dropping.
static void drop_call(PendingCall **link) {
    PendingCall *call = *link;
    *link = call->next;
    release_call_args(call->args);
    pool_free(call, sizeof(PendingCall));
}

// The error for a function called but never defined, at its first call; once per
// function.
static void report_never_defined(FunctionRecord *callee) {
    // Zero here means the error was already given; the line is cleared below after reporting.
    if (callee->first_call_line == 0)
        return;
    const char *file = scanner.program_file;
    unsigned line = scanner.token_line;
    // The scanner's position is borrowed so that the message names the place of the first call,
    // then put back.
    scanner.program_file = callee->first_call_file;
    scanner.token_line = callee->first_call_line;
    report_compile_error("function %s never defined", callee->name);
    scanner.program_file = file;
    scanner.token_line = line;
    callee->first_call_line = 0;
}

// Relinks the nodes in place, so the list passed in must not be used afterwards.
static PendingCall *reversed(PendingCall *list) {
    PendingCall *result = nullptr;
    while (list) {
        PendingCall *next = list->next;
        list->next = result;
        result = list;
        list = next;
    }
    return result;
}

// Drops the calls that cannot be checked, then repeats passes over the rest until one settles
// nothing. With g(b) calling h(b), then f(a) calling g(a), then h(c) using c as an array, the
// newest call g(a) is tried first and stays unknown; h(b) then makes b an array, and the second
// pass settles a from it.
void resolve_calls() {
    // The list is newest first; the functions never defined are reported in the order
    // of their first calls.
    PendingCall *oldest_first = reversed(pending_calls);
    for (PendingCall *call = oldest_first; call; call = call->next)
        if (!call->callee->code)
            report_never_defined(call->callee);
    pending_calls = reversed(oldest_first);
    for (PendingCall **link = &pending_calls; *link;) {
        PendingCall *call = *link;
        // The error was reported in the loop above, so the call is only removed.
        if (!call->callee->code) {
            drop_call(link);
        } else if (!call->args ||
                   (!call->count_done && !check_arg_count(call->callee, call->args))) {
            drop_call(link);
        } else {
            call->count_done = true;
            call->base = finished_block_of(call);
            link = &call->next;
        }
    }
    bool progress = true;
    while (pending_calls && progress) {
        // Each pass that sets this again has removed at least one argument or call, so the loop
        // ends.
        progress = false;
        for (PendingCall **link = &pending_calls; *link;) {
            PendingCall *call = *link;
            call->args =
                check_call_args(call->callee, call->args, call->base, false, &call->changed);
            if (!call->args) {
                drop_call(link);
                progress = true;
                continue;
            }
            if (call->changed)
                progress = true;
            link = &call->next;
        }
    }
    // No remaining argument has a known kind on either side; these calls go without an error and
    // keep the pushes first emitted.
    while (pending_calls)
        drop_call(&pending_calls);
}

// Shifts the argument offsets of calls whose code is moved. With old_offset 10, length 6 and
// distance 20, offsets 10 to 15 are in the stretch, and an argument at 12 moves to 32.
void relocate_calls(int call_scope, int level, const FunctionRecord *function,
                    std::ptrdiff_t old_offset, std::size_t length, std::ptrdiff_t distance) {
    for (PendingCall *call = pending_calls; call; call = call->next) {
        // Offsets are relative to a block, so equal numbers in another scope, save level or
        // function refer to different code.
        if (call->scope != call_scope || call->save_level != level)
            continue;
        if (call_scope == SCOPE_FUNCTION && call->caller != function)
            continue;
        if (!call->args)
            continue;
        // This is the last argument in source order, as the list runs backwards; it alone decides
        // whether the whole call moves.
        std::ptrdiff_t first = call->args->offset;
        if (first < old_offset || first >= old_offset + static_cast<std::ptrdiff_t>(length))
            continue;
        for (CallArg *a = call->args; a; a = a->previous)
            a->offset += distance;
    }
}

namespace {

// Handed to call_moves together with relocate_calls by the initializer below, which exists for
// that side effect.
bool calls_pending() {
    return pending_calls != nullptr;
}

// Code that code_restore moves carries the recorded positions of its calls.
const bool call_moves_installed = (call_moves = {calls_pending, relocate_calls}, true);

} // namespace
