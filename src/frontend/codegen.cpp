// Expression code: pushes by symbol kind, the look-back rewrites that prepare
// constant arguments once at compile time, and the builtin calls.
#include "frontend/codegen.h"

#include "core/cell.h"
#include "core/diagnostics.h"
#include "core/pool.h"
#include "core/symbol.h"
#include "frontend/function.h"
#include "records/array.h"
#include "records/field.h"

void emit_word(Instr word) {
    if (code_block.ptr >= code_block.warn)
        code_grow();
    emit_op(word);
}

void emit_single(int opcode) {
    emit_word(opcode);
}

void emit_pushint(int n) {
    if (code_block.ptr + 2 >= code_block.warn)
        code_grow();
    emit_op(op::pushint);
    emit_op(n);
}

void emit_builtin(BuiltinHandler handler) {
    emit_op_arg(op::_BUILTIN, handler);
}

void emit_field0_address() {
    emit_op_arg(op::f_pusha, &field_bank0[0]);
}

static Cell *new_noinit_cell() {
    Cell *cell = static_cast<Cell *>(pool_alloc(sizeof(Cell)));
    cell->type = C_NOINIT;
    cell->piece_count = 0;
    cell->ptr = nullptr;
    cell->dval = 0.0;
    return cell;
}

// The parameter kind byte of the function being compiled for a local.
static void set_param_kind(const Symbol *local, int kind) {
    if (active_function && active_function->param_kinds &&
        local->offset < active_function->param_count)
        active_function->param_kinds[local->offset] = static_cast<unsigned char>(kind);
}

void check_scalar(Symbol *name) {
    switch (name->kind) {
    case SYM_UNTYPED:
        name->kind = SYM_VARIABLE;
        name->cell = new_noinit_cell();
        break;
    case SYM_VARIABLE:
    case SYM_LOCAL_VARIABLE:
        break;
    case SYM_LOCAL_UNTYPED:
        name->kind = SYM_LOCAL_VARIABLE;
        set_param_kind(name, SYM_LOCAL_VARIABLE);
        break;
    default:
        report_illegal_reference(name);
    }
}

void check_array(Symbol *name) {
    switch (name->kind) {
    case SYM_UNTYPED:
        name->kind = SYM_ARRAY;
        name->array = array_new();
        break;
    case SYM_ARRAY:
    case SYM_LOCAL_ARRAY:
        break;
    case SYM_LOCAL_UNTYPED:
        name->kind = SYM_LOCAL_ARRAY;
        set_param_kind(name, SYM_LOCAL_ARRAY);
        break;
    default:
        report_illegal_reference(name);
    }
}

void emit_array_push(Symbol *array) {
    if (array->kind == SYM_LOCAL_ARRAY)
        emit_op_arg(op::la_pusha, array->offset);
    else if (array->kind == SYM_ARRAY)
        emit_op_arg(op::a_pusha, array->array);
}

// The push of a scalar after check_scalar; nothing for a name that failed it.
static void emit_scalar_push(Symbol *name, int local_op, int global_op) {
    if (name->kind == SYM_LOCAL_VARIABLE)
        emit_op_arg(local_op, name->offset);
    else if (name->kind == SYM_VARIABLE)
        emit_op_arg(global_op, name->cell);
}

void emit_name_value(Symbol *name) {
    check_scalar(name);
    emit_scalar_push(name, op::l_pushi, op::pushi);
}

void emit_name_address(Symbol *name) {
    check_scalar(name);
    emit_scalar_push(name, op::l_pusha, op::pusha);
}

void emit_name_post_incdec(Symbol *name, int sign) {
    emit_name_address(name);
    emit_single(sign == '+' ? op::post_inc : op::post_dec);
}

// An element push after the subscripts, by the array's kind.
static void emit_element_push(Symbol *array, int subscripts, int local_op, int global_op) {
    if (subscripts > 1)
        emit_op_arg(op::a_cat, subscripts);
    check_array(array);
    if (array->kind == SYM_LOCAL_ARRAY)
        emit_op_arg(local_op, array->offset);
    else if (array->kind == SYM_ARRAY)
        emit_op_arg(global_op, array->array);
}

void emit_element(Symbol *array, int subscripts, bool address) {
    if (address)
        emit_element_push(array, subscripts, op::lae_pusha, op::ae_pusha);
    else
        emit_element_push(array, subscripts, op::lae_pushi, op::ae_pushi);
}

void emit_dollar_name(Symbol *name) {
    if (name->kind == SYM_FIELD) {
        emit_op_arg(op::f_pusha, name->cell);
        field_ref_to_value();
    } else {
        emit_name_value(name);
    }
    emit_single(op::fe_pusha);
}

void emit_dollar_element(Symbol *array, int subscripts) {
    emit_element_push(array, subscripts, op::lae_pushi, op::ae_pushi);
    emit_single(op::fe_pusha);
}

void field_ref_to_value() {
    Instr *p = code_block.ptr;
    if (p[-1].op == op::fe_pusha) {
        p[-1].op = op::fe_pushi;
        return;
    }
    if (p[-2].op != op::f_pusha)
        return;
    Cell *cell = p[-1].cp;
    if (cell == &field_bank0[0] || cell == &RS || cell == &FS || cell == &CONVFMT ||
        cell == &OFMT) {
        p[-2].op = op::pushi;
    } else if (cell == &NF) {
        p[-2].op = op::nf_pushi;
        --code_block.ptr;
    } else {
        p[-2].op = op::f_pushi;
        emit_word(static_cast<long>(field_index(cell)));
    }
}

// Whether the code from start to the end is exactly one two-word instruction
// with this opcode.
static bool is_single_pair(int start, int opcode) {
    return here() - start == 2 && at(start)->op == opcode;
}

// A constant cell made from a string constant by one of the compile-time
// conversions; the string reference passes to the cell.
static Cell *converted_string_cell(SharedString *s, void (*convert)(Cell *)) {
    Cell *cell = new_noinit_cell();
    cell->type = C_STRING;
    cell->ptr = s;
    convert(cell);
    return cell;
}

static Cell *regex_cell(ReCacheEntry *re) {
    Cell *cell = new_noinit_cell();
    cell->type = C_RE;
    cell->ptr = re;
    return cell;
}

// `match0 r` at start becomes `pushc` of an `re` cell holding r; `pushs s`
// becomes `pushc` of s converted by `convert`. Other code stays.
static void fold_constant_argument(int start, void (*convert)(Cell *)) {
    Instr *p = at(start);
    if (is_single_pair(start, op::match0)) {
        p[0].op = op::pushc;
        p[1].cp = regex_cell(p[1].re);
    } else if (is_single_pair(start, op::pushs)) {
        p[0].op = op::pushc;
        p[1].cp = converted_string_cell(p[1].sp, convert);
    }
}

void emit_match(int right, int match_kind) {
    if (is_single_pair(right, op::match0)) {
        at(right)->op = op::match1;
    } else if (is_single_pair(right, op::pushs)) {
        Cell temporary{C_STRING, 0, at(right + 1)->sp, 0.0};
        to_regex(&temporary);
        code_block.ptr = at(right);
        emit_op_arg(op::match1, static_cast<ReCacheEntry *>(temporary.ptr));
        cell_release(&temporary);
    } else {
        emit_single(op::match2);
    }
    if (match_kind == 0)
        emit_single(op::not_);
}

void prepare_regex_arg(int start) {
    fold_constant_argument(start, to_regex);
}

void prepare_split_separator(int start) {
    fold_constant_argument(start, to_split_form);
}

void prepare_replacement(int start, int end) {
    Instr *p = at(start);
    if (end - start == 2 && p[0].op == op::pushs) {
        p[0].op = op::pushc;
        p[1].cp = converted_string_cell(p[1].sp, to_replacement);
    }
}

void emit_builtin_call(const BuiltinEntry *builtin, int n) {
    if (n < builtin->min_args || n > builtin->max_args)
        report_compile_error("wrong number of arguments in call to %s", builtin->name);
    if (builtin->min_args != builtin->max_args)
        emit_pushint(n);
    emit_builtin(builtin->handler);
}

void emit_length_of_name(Symbol *name) {
    BuiltinHandler handler = bi_length;
    switch (name->kind) {
    case SYM_VARIABLE:
        emit_op_arg(op::pushi, name->cell);
        break;
    case SYM_ARRAY:
        emit_op_arg(op::a_pusha, name->array);
        handler = bi_alength;
        break;
    case SYM_LOCAL_VARIABLE:
        emit_op_arg(op::l_pushi, name->offset);
        break;
    case SYM_LOCAL_ARRAY:
        emit_op_arg(op::la_pusha, name->offset);
        handler = bi_alength;
        break;
    case SYM_UNTYPED:
        emit_op_arg(op::defer_alen, name);
        break;
    case SYM_LOCAL_UNTYPED: {
        DeferredLocal *record = static_cast<DeferredLocal *>(pool_alloc(sizeof(DeferredLocal)));
        record->param_index = static_cast<std::int16_t>(name->offset);
        record->function = active_function;
        emit_op_arg(op::defer_len, record);
        break;
    }
    default:
        report_illegal_reference(name);
        return;
    }
    emit_builtin(handler);
}
