// Expression code: pushes by symbol kind, the look-back rewrites that prepare
// constant arguments once at compile time, and the builtin calls.
#include "frontend/codegen.h"

#include <cstring>

#include "core/cell.h"
#include "core/diagnostics.h"
#include "core/pool.h"
#include "core/symbol.h"
#include "frontend/function.h"
#include "frontend/scanner.h"
#include "records/array.h"
#include "records/field.h"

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
    if (code_buffer.active_function && code_buffer.active_function->param_kinds &&
        local->offset < code_buffer.active_function->param_count)
        code_buffer.active_function->param_kinds[local->offset] = static_cast<unsigned char>(kind);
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
    Instr *p = code_buffer.block.ptr;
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
        --code_buffer.block.ptr;
    } else {
        p[-2].op = op::f_pushi;
        emit_word(Instr(static_cast<long>(field_index(cell))));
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
        code_buffer.block.ptr = at(right);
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
        record->function = code_buffer.active_function;
        emit_op_arg(op::defer_len, Instr::pointer(record));
        break;
    }
    default:
        report_illegal_reference(name);
        return;
    }
    emit_builtin(handler);
}

// ---- In-place append ----

namespace {

// The chain that last became an expression, and where its code ended then.
ConcatChain noted_chain = {-1, -1, -1};
int noted_chain_end = -1;

// Builtins that compute a value from their arguments and change no variable,
// field or array.
bool handler_reads_only(BuiltinHandler handler) {
    static const BuiltinHandler pure[] = {
        bi_length,  bi_alength, bi_substr,  bi_index,    bi_sprintf, bi_toupper,
        bi_tolower, bi_int,     bi_sqrt,    bi_exp,      bi_log,     bi_sin,
        bi_cos,     bi_atan2,   bi_systime, bi_strftime, bi_mktime,
    };
    for (BuiltinHandler h : pure)
        if (h == handler)
            return true;
    return false;
}

// Whether the code from p to end (the word `skip` aside) only reads: it pushes
// constants, variables, fields and elements and computes with them, but
// assigns nothing, calls no function and reads no input. Only then may the
// target's old value be taken after it instead of before.
bool reads_only(const Instr *p, const Instr *end, const Instr *skip) {
    while (p < end) {
        if (p == skip) {
            ++p;
            continue;
        }
        switch (p->op) {
        case op::pushc:
        case op::pushd:
        case op::pushs:
        case op::pushint:
        case op::pushi:
        case op::l_pushi:
        case op::ae_pushi:
        case op::lae_pushi:
        case op::a_pusha:
        case op::la_pusha:
        case op::f_pushi:
        case op::fe_pushi:
        case op::nf_pushi:
        case op::add:
        case op::sub:
        case op::mul:
        case op::div:
        case op::mod:
        case op::pow:
        case op::not_:
        case op::test:
        case op::a_test:
        case op::defer_len:
        case op::defer_alen:
        case op::a_cat:
        case op::uminus:
        case op::uplus:
        case op::cat:
        case op::jmp:
        case op::jnz:
        case op::jz:
        case op::ljz:
        case op::ljnz:
        case op::eq:
        case op::neq:
        case op::lt:
        case op::lte:
        case op::gt:
        case op::gte:
        case op::match0:
        case op::match1:
        case op::match2:
            break;
        case op::_BUILTIN:
            if (!handler_reads_only(p[1].fn))
                return false;
            break;
        default:
            return false;
        }
        p += 1 + instruction_info[p->op].operand_words;
    }
    return true;
}

// Whether two stretches of code that only read compute the same value: the
// same instructions and operands, string and number constants by value.
bool same_reads(const Instr *a, const Instr *b, const Instr *end_a) {
    while (a < end_a) {
        if (a->op != b->op)
            return false;
        int words = instruction_info[a->op].operand_words;
        for (int i = 1; i <= words; ++i) {
            if (a[i].ptr == b[i].ptr)
                continue;
            if (a->op == op::pushs) {
                const SharedString *x = a[i].sp;
                const SharedString *y = b[i].sp;
                if (x->len == y->len && std::memcmp(x->str(), y->str(), x->len) == 0)
                    continue;
            } else if (a->op == op::pushd && *a[i].dp == *b[i].dp) {
                continue;
            }
            return false;
        }
        a += 1 + words;
        b += 1 + words;
    }
    return true;
}

// The address instruction that ends a target's code and the value
// instruction of the same target, both as they appear in code. f_pusha has
// three value forms (see field_ref_to_value).
bool value_form_of(const Instr *address, const Instr *value, const Instr *value_end) {
    std::ptrdiff_t words = value_end - value;
    switch (address->op) {
    case op::pusha:
        return words == 2 && value->op == op::pushi && value[1].cp == address[1].cp;
    case op::l_pusha:
        return words == 2 && value->op == op::l_pushi && value[1].op == address[1].op;
    case op::ae_pusha:
        return words == 2 && value->op == op::ae_pushi && value[1].array == address[1].array;
    case op::lae_pusha:
        return words == 2 && value->op == op::lae_pushi && value[1].op == address[1].op;
    case op::fe_pusha:
        return words == 1 && value->op == op::fe_pushi;
    case op::f_pusha: {
        Cell *cell = address[1].cp;
        if (cell == &NF)
            return words == 1 && value->op == op::nf_pushi;
        if (words == 2)
            return value->op == op::pushi && value[1].cp == cell;
        return words == 3 && value->op == op::f_pushi && value[1].cp == cell;
    }
    default:
        return false;
    }
}

// Drops `count` words at offset from the active block, giving back the
// constants the dropped pushes own.
void drop_code(int offset, int count) {
    Instr *start = at(offset);
    for (Instr *p = start; p < start + count; p += 1 + instruction_info[p->op].operand_words) {
        if (p->op == op::pushs)
            string_release(p[1].sp);
        else if (p->op == op::pushd)
            release_number(p[1].dp);
    }
    std::memmove(start, start + count,
                 sizeof(Instr) * static_cast<std::size_t>(here() - offset - count));
    code_buffer.block.ptr -= count;
}

} // namespace

void note_concat_expr(ConcatChain chain) {
    noted_chain = chain;
    noted_chain_end = here();
}

void emit_assignment(int target, int value, bool field) {
    ConcatChain chain = noted_chain;
    bool whole_value_is_chain = compile_error_count == 0 && chain.first_cat >= 0 &&
                                chain.start == value && noted_chain_end == here() &&
                                at(chain.first_cat)->op == op::cat;
    noted_chain = {-1, -1, -1};
    if (whole_value_is_chain) {
        // The target's code: its subscripts or field number, then one address
        // instruction. The chain's first operand must be the same code with
        // the value instruction in place of the address one.
        const Instr *address = at(target);
        const Instr *end = at(value);
        const Instr *last = nullptr;
        for (const Instr *p = address; p < end; p += 1 + instruction_info[p->op].operand_words)
            last = p;
        std::ptrdiff_t prefix = last ? last - address : -1;
        const Instr *first = at(chain.start);
        const Instr *first_end = at(chain.second);
        bool pushes_with_constants_only = true;
        for (const Instr *p = address; last && p < last;
             p += 1 + instruction_info[p->op].operand_words)
            if (p->op == op::pushc || p->op == op::defer_len || p->op == op::defer_alen)
                pushes_with_constants_only = false;
        if (last && pushes_with_constants_only && first_end - first > prefix &&
            reads_only(address, last, nullptr) && same_reads(address, first, last) &&
            value_form_of(last, first + prefix, first_end) &&
            reads_only(first_end, code_buffer.block.ptr, at(chain.first_cat))) {
            drop_code(chain.first_cat, 1);
            drop_code(chain.start, chain.second - chain.start);
            emit_single(field ? op::f_append : op::append);
            return;
        }
    }
    emit_single(field ? op::f_assign : op::assign);
}
