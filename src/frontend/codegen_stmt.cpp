// Statement and program-structure code: range heads, loops laid out with the
// test at the bottom, break and continue, print and printf. A loop's
// condition (and a for loop's increment) is compiled where it stands, before
// the body, then cut out and put back after the body.
#include "core/diagnostics.h"
#include "core/symbol.h"
#include "frontend/codegen.h"
#include "frontend/function.h"
#include "frontend/scanner.h"

// Makes room for `words` words written without further checks.
static void reserve(std::size_t words) {
    while (code_buffer.block.ptr + words >= code_buffer.block.warn)
        code_grow();
}

// Puts back the most recently saved stretch at the current position.
static void restore_here() {
    std::size_t n = code_restore(code_buffer.block.ptr);
    code_buffer.block.ptr += n;
}

// Cuts the code from start to the end out of the block for code_restore.
static void save_from(int start) {
    code_save(at(start), static_cast<std::size_t>(here() - start), code_buffer.scope,
              code_buffer.active_function);
    code_buffer.block.ptr = at(start);
}

// Points the jump operand at `operand` to the current position. A body's
// offset is that of its first statement; when error recovery replaced that
// statement, the offset lies past the code it left behind and `operand` would
// land inside that code. After a compile error nothing runs, so nothing is
// patched.
static void patch_to_here(int operand) {
    if (compile_error_count == 0)
        at(operand)->op = here() - operand;
}

void emit_default_action() {
    emit_pushint(0);
    emit_op_arg(op::_PRINT, bi_print);
}

// The head of a range item: `range`, the state word (1), three distances, the
// first pattern moved behind them and ended by `stop`.
void range_head(int start) {
    save_from(start);
    emit_op_arg(op::range, 1);
    reserve(3);
    for (int i = 0; i < 3; ++i)
        emit_op(0);
    restore_here();
    emit_single(op::stop);
    at(start + 2)->op = here() - (start + 1);
}

void range_done(int start, int action) {
    at(start + 3)->op = action - (start + 1);
    at(start + 4)->op = here() - (start + 1);
}

void emit_loop_exit(int kind) {
    reserve(2);
    loop_exit_add(kind, code_buffer.block.ptr + 1);
    emit_op_arg(op::jmp, 0);
}

// A loop condition from start to the end: a constant that is not zero is
// dropped (the loop has no test) and its number given back; anything else is
// cut out and replaced by a `jmp` to where it is put back, after the body.
static int fold_or_cut_condition(int start) {
    Instr *p = at(start);
    if (here() - start == 2 && p[0].op == op::pushd && *p[1].dp != 0.0) {
        release_number(p[1].dp);
        code_buffer.block.ptr = p;
        return start;
    }
    save_from(start);
    emit_op_arg(op::jmp, 0);
    return start;
}

int while_head_done(int condition) {
    loop_begin();
    return fold_or_cut_condition(condition);
}

void while_done(int head, int body) {
    if (body == head) {
        emit_jump(op::jmp, at(body));
        loop_end(code_buffer.block.ptr, at(body));
        return;
    }
    patch_to_here(head + 1);
    int continue_target = here();
    restore_here();
    emit_jump(op::jnz, at(body));
    loop_end(code_buffer.block.ptr, at(continue_target));
}

void do_done(int body, int condition) {
    emit_jump(op::jnz, at(body));
    loop_end(code_buffer.block.ptr, at(condition));
}

int for_test_done(int test) {
    return fold_or_cut_condition(test);
}

void for_step_done(int step, bool has_step) {
    loop_begin();
    if (has_step) {
        emit_single(op::pop);
        save_from(step);
    } else {
        code_save(code_buffer.block.ptr, 0, code_buffer.scope, code_buffer.active_function);
    }
}

void for_done(int test, int body) {
    int continue_target = here();
    restore_here();
    if (test == body) {
        emit_jump(op::jmp, at(body));
    } else {
        patch_to_here(body - 1);
        restore_here();
        emit_jump(op::jnz, at(body));
    }
    loop_end(code_buffer.block.ptr, at(continue_target));
}

void for_in_head_done(Symbol *variable, Symbol *array) {
    loop_begin();
    emit_name_address(variable);
    check_array(array);
    emit_array_push(array);
    emit_op_arg(op::set_al, 0);
}

void for_in_done(int body) {
    patch_to_here(body - 1);
    reserve(3);
    loop_end(code_buffer.block.ptr + 2, code_buffer.block.ptr);
    emit_jump(op::aloop, at(body));
    emit_single(op::pop_al);
}

// A print of one to four constant fields to standard output, the most common print of
// all: its code is the pushes of the fields and the count, which become one f_print
// that writes the fields from the record without taking a copy of each.
static bool fuse_field_print(int start, int count) {
    if (count < 1 || count > 4 || here() - start != 3 * count + 2)
        return false;
    const Instr *p = at(start);
    std::uintptr_t packed = 0;
    for (int i = 0; i < count; ++i, p += 3) {
        if (p->op != op::f_pushi || p[2].op < 1 || p[2].op > 0xffff)
            return false;
        packed |= static_cast<std::uintptr_t>(p[2].op) << (16 * i);
    }
    if (p->op != op::pushint || p[1].op != count)
        return false;
    code_buffer.block.ptr = at(start);
    reserve(3);
    emit_op(op::f_print);
    emit_op(count);
    emit_word(Instr(static_cast<unsigned long>(packed)));
    return true;
}

void print_done(BuiltinHandler handler, int count, int start) {
    if (handler != bi_print || !fuse_field_print(start, count))
        emit_op_arg(op::_PRINT, handler);
    if (handler == bi_printf && count == 0)
        report_compile_error("no arguments in call to printf");
    scanner.print_context = 0;
}
