#include "engine/execute.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <sys/resource.h>

#include "builtins/handlers.h"
#include "core/diagnostics.h"
#include "core/exit.h"
#include "core/globals.h"
#include "core/pool.h"
#include "core/symbol.h"
#include "io/input.h"
#include "io/main_input.h"
#include "io/print.h"
#include "program/program.h"
#include "records/array.h"
#include "records/field.h"
#include "records/special.h"
#include "regex/cache.h"
#include "regex/subject.h"

namespace {

// Where an element address on the stack came from: the right side of an
// assignment runs after the address is taken and may delete or refill the
// array, so the assignment looks the element up again when any array gave up
// cells in between. The key is the subscript itself, kept until the slot
// takes another element address.
struct ElementOrigin {
    AssocArray *array;
    Cell key;
    std::uint64_t generation;
};

// The type of an address cell that holds an array element (other address
// cells are noinit).
constexpr std::int16_t element_address = -1;
static_assert(element_address < C_NOINIT, "no value type, no string to release");

// A stack segment: the cell below the first (the empty top) and the cells,
// with the origin of an element address held in each cell. The origins are
// made when the segment first holds an element address, so that a segment
// taken by deep recursion costs only its cells.
// The static one is the first segment; deep calls get fresh ones.
struct StackSegment {
    Cell cells[1 + eval_stack_size];
    ElementOrigin *origins;
};
StackSegment first_segment;
StackSegment *current_segment = &first_segment;

constexpr std::size_t origins_bytes = sizeof(ElementOrigin) * (1 + eval_stack_size);

ElementOrigin *origins_of(StackSegment *segment) {
    if (!segment->origins) {
        segment->origins = static_cast<ElementOrigin *>(pool_alloc(origins_bytes));
        for (int i = 0; i <= eval_stack_size; ++i)
            segment->origins[i].key.type = C_NOINIT;
    }
    return segment->origins;
}

// Turns the subscript on top into the address of its element. A number that
// is keyed by its text keeps that text, so that a lookup made again after the
// right side changed CONVFMT finds the same element.
inline void push_element_address(Cell *top, AssocArray *array, Cell *element) {
    ElementOrigin &origin = origins_of(current_segment)[top - current_segment->cells];
    cell_release(&origin.key);
    origin = ElementOrigin{array, *top, array_generation}; // the subscript's reference passes to it
    if (top->type == C_DOUBLE && !array_number_is_int_key(top->dval))
        to_text(&origin.key);
    top->type = element_address;
    top->ptr = element;
}

// A fresh segment is given back with the subscripts its origins still hold.
void release_segment(StackSegment *segment) {
    if (ElementOrigin *origins = segment->origins) {
        for (int i = 0; i <= eval_stack_size; ++i)
            cell_release(&origins[i].key);
        pool_free(origins, origins_bytes);
    }
    pool_free(segment, sizeof(StackSegment));
}

// The guard of the current segment: a push that makes the top reach it is
// the fatal eval-stack limit.
Cell *stack_guard = first_segment.cells + 1 + eval_stack_guard_index;

// Scratch value of the compound assignments and increments on fields.
Cell field_scratch;

// Where the main rules begin; set by omain.
Instr *restart_label = nullptr;

// Set once the END actions have begun: an exit inside them ends the process.
// The END block is kept for the rest of the run.
bool end_running = false;

// The program being run; empty until run_program names one.
Program no_program{};
Program *program = &no_program;

// One running `for (key in array)` loop, over a snapshot of the keys.
struct LoopRecord {
    LoopRecord *link; // the next older loop of the same invocation
    Cell *variable;
    SharedString **keys;
    std::uint32_t position;
    std::uint32_t count;
};

// Nesting of execute: every call and range pattern runs one level deeper.
// The bound protects the process stack; it is fixed by execute_init and the
// stack one level uses, measured when the first nested level starts.
int nesting_depth = 0;
int nesting_limit = 0;
std::size_t nesting_stack_budget = 0;
const char *depth_one_frame = nullptr;

// Release the keys a loop has not handed out and the loop itself.
void end_loop(LoopRecord *loop) {
    // Keys already handed out belong to the loop variable now.
    for (std::uint32_t i = 0; i < loop->position; ++i)
        loop->keys[i] = string_ref(empty_string);
    array_key_list_release(loop->keys, loop->count);
    pool_free(loop, sizeof(LoopRecord));
}

void abandon_loops(LoopRecord *&loops) {
    while (LoopRecord *loop = loops) {
        loops = loop->link;
        end_loop(loop);
    }
}

[[noreturn]] void stack_overflow() {
    report_limit_exceeded("eval stack", eval_stack_size);
}

// Gives a finished block back to the pools with the constants its operands
// own: string constants, number constants (the scanner shares only the
// numbers 0 and 1), prepared constant cells and deferred-length records not
// yet rewritten.
void release_code(Instr *&code, std::size_t bytes) {
    if (!code)
        return;
    Instr *end = code + bytes / sizeof(Instr);
    for (Instr *p = code; p < end; p += 1 + instruction_info[p->op].operand_words) {
        switch (p->op) {
        case op::pushs:
            string_release(p[1].sp);
            break;
        case op::pushd:
            if (*p[1].dp != 0.0 && *p[1].dp != 1.0)
                pool_free(p[1].dp, sizeof(double));
            break;
        case op::pushc:
            if (p[1].cp->type == C_REPL || p[1].cp->type == C_REPLV)
                release_replacement(p[1].cp);
            else
                cell_release(p[1].cp);
            pool_free(p[1].cp, sizeof(Cell));
            break;
        case op::defer_len:
            pool_free(p[1].ptr, sizeof(DeferredLocal));
            break;
        default:
            break;
        }
    }
    pool_free(code, bytes);
    code = nullptr;
}

void release_begin_code() {
    release_code(program->begin_start, program->begin_size);
}
void release_main_code() {
    release_code(program->main_start, program->main_size);
}

// The field number of a value used as $value.
std::int64_t field_index_of_value(double d) {
    if (d >= 9223372036854775808.0)
        return INT64_MAX;
    if (d < 0)
        report_runtime_error("negative field index $%.6g", d);
    return double_to_int64(d);
}

// The field cells NF, RS, FS, CONVFMT and OFMT are never "beyond the record".
bool is_field_kind_variable(const Cell *c) {
    auto p = reinterpret_cast<std::uintptr_t>(c);
    return p >= reinterpret_cast<std::uintptr_t>(&NF) &&
           p <= reinterpret_cast<std::uintptr_t>(&OFMT);
}

std::int64_t field_number(const Cell *c) {
    auto p = reinterpret_cast<std::uintptr_t>(c);
    auto base = reinterpret_cast<std::uintptr_t>(field_bank0);
    if (p >= base && p < base + FBANK_SIZE * sizeof(Cell))
        return static_cast<std::int64_t>((p - base) / sizeof(Cell));
    return field_index(c);
}

inline void split_if_needed() {
    if (nf < 0)
        split_field0();
}

// The split before a field is taken by address: mostly for an assignment.
inline void split_for_address() {
    if (nf < 0)
        split_field0_pending();
}

inline void set_empty(Cell *c) {
    c->type = C_STRING;
    c->ptr = string_ref(empty_string);
}

// A copy of what a field target holds now. The right side of a compound
// assignment runs after the target's address was taken and may have replaced
// the record or lowered NF: the record is split again (which sets NF too),
// and a field beyond it reads as the empty string. With as_number set the
// copy may be the value as a number already (read from a pending field's text).
inline void current_field_value(Cell *target, Cell *copy, bool as_number = false) {
    if (target != &field_bank0[0]) {
        split_for_address();
        // $1 .. $1023 by their offset; the five specials are never beyond the record.
        std::uintptr_t offset = reinterpret_cast<std::uintptr_t>(target) -
                                reinterpret_cast<std::uintptr_t>(field_bank0);
        bool beyond = offset < FBANK_SIZE * sizeof(Cell)
                          ? static_cast<std::int64_t>(offset / sizeof(Cell)) > nf
                          : !is_field_kind_variable(target) && field_index(target) > nf;
        if (beyond) {
            set_empty(copy);
            return;
        }
        if (as_number) {
            field_number_value(target, copy);
            return;
        }
        need_field_cell(target);
    } else {
        need_field0();
    }
    cellcpy(copy, target);
}

// target = target value, as text: the value's text is appended to the
// target's, in place when the target's string is unshared. Consumes the
// value's string; the target becomes a string.
inline void append_to(Cell *target, Cell *value) {
    if (value->type != C_STRING)
        to_text(value);
    if (target->type != C_STRING)
        to_text(target);
    SharedString *tail = cell_string(value);
    target->ptr = string_append(cell_string(target), tail->str(), tail->len, tail->flags);
    string_release(tail);
}

// Matching a subject's text against a compiled expression.
inline bool matches(const ReCacheEntry *expression, const Cell *subject) {
    return re_test_string(cell_string(subject), expression->machine);
}

// The remainder with the sign of a, as fmod gives it; integral operands take
// the integer division, several times faster and exactly the same.
inline double remainder_of(double a, double b) {
    constexpr double limit = 9007199254740992.0; // 2^53: every integer below is exact
    if (a < limit && a > -limit && b < limit && b > -limit && b != 0) {
        auto ia = static_cast<std::int64_t>(a);
        auto ib = static_cast<std::int64_t>(b);
        if (static_cast<double>(ia) == a && static_cast<double>(ib) == b) {
            std::int64_t r = ia % ib;
            return r == 0 ? std::copysign(0.0, a) : static_cast<double>(r);
        }
    }
    return std::fmod(a, b);
}

// The compound assignments on fields, by opcode.
double field_arithmetic(int opcode, double a, double b) {
    switch (opcode) {
    case op::f_add_asg:
        return a + b;
    case op::f_sub_asg:
        return a - b;
    case op::f_mul_asg:
        return a * b;
    case op::f_div_asg:
        return a / b;
    case op::f_mod_asg:
        return remainder_of(a, b);
    default:
        return std::pow(a, b);
    }
}

int compare_strings(Cell *a) {
    const SharedString *x = cell_string(a);
    const SharedString *y = cell_string(a + 1);
    std::uint32_t n = x->len < y->len ? x->len : y->len;
    int r = std::memcmp(x->str(), y->str(), n);
    if (r == 0)
        r = x->len < y->len ? -1 : x->len > y->len;
    else
        r = r < 0 ? -1 : 1;
    cell_release(a);
    cell_release(a + 1);
    return r;
}

inline int compare_numbers(double a, double b) {
    return a > b ? 1 : a >= b ? 0 : -1;
}

// The truth of a value, consuming its string: 1 or 0.
inline int test_and_release(Cell *c) {
    int t = test(c);
    cell_release(c);
    return t;
}

} // namespace

Cell *const eval_stack = first_segment.cells + 1;

Cell *address_target(Cell *address) {
    if (address->type == element_address) {
        ElementOrigin &origin = current_segment->origins[address - current_segment->cells];
        if (origin.generation != array_generation)
            return array_lookup(origin.array, &origin.key, true);
    }
    return static_cast<Cell *>(address->ptr);
}
std::size_t interpreter_stack_size = 0;

void execute_init() {
    argument_target = address_target;
    if (interpreter_stack_size > 0) {
        // The interpreter's own stack: all of it but a reserve for what runs
        // at the deepest level (builtins, the matchers, formatting).
        std::size_t reserve = interpreter_stack_size / 4;
        if (reserve > (std::size_t{64} << 20))
            reserve = std::size_t{64} << 20;
        nesting_stack_budget = interpreter_stack_size - reserve;
        return;
    }
    // The process stack. Without a stack limit, assume the usual 8 MiB. Half
    // the stack is kept for what runs at the deepest level.
    constexpr rlim_t fallback = 8u << 20;
    rlimit limit{};
    rlim_t bytes = fallback;
    if (getrlimit(RLIMIT_STACK, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        bytes = limit.rlim_cur;
    if (bytes > (rlim_t{1} << 30))
        bytes = rlim_t{1} << 30;
    nesting_stack_budget = static_cast<std::size_t>(bytes / 2);
}

int test(Cell *c) {
    for (;;) {
        switch (c->type) {
        case C_NOINIT:
            return 0;
        case C_DOUBLE:
        case C_STRNUM:
            return c->dval != 0.0;
        case C_STRING:
            return cell_string(c)->len != 0;
        case C_MBSTRN:
            classify_numeric_string(c);
            continue;
        default:
            internal_error("bad cell type in call to test");
        }
    }
}

int compare(Cell *a) {
    Cell *b = a + 1;
    if (a->type == C_MBSTRN)
        classify_numeric_string(a);
    if (b->type == C_MBSTRN)
        classify_numeric_string(b);
    int ta = a->type;
    int tb = b->type;
    if (ta > C_STRNUM || tb > C_STRNUM || ta < 0 || tb < 0)
        internal_error("bad cell type passed to compare");
    bool a_plain = ta == C_NOINIT || ta == C_DOUBLE;
    bool b_plain = tb == C_NOINIT || tb == C_DOUBLE;
    if (a_plain && b_plain) {
        double x = ta == C_DOUBLE ? a->dval : 0.0;
        double y = tb == C_DOUBLE ? b->dval : 0.0;
        return compare_numbers(x, y);
    }
    if ((a_plain && tb == C_STRING) || (b_plain && ta == C_STRING)) {
        to_text_pair(a);
        return compare_strings(a);
    }
    if (ta == C_STRING || tb == C_STRING)
        return compare_strings(a);
    // strnum with noinit, double or strnum
    to_number_pair(a);
    return compare_numbers(a->dval, b->dval);
}

void execute(Instr *cdp, Cell *sp, Cell *fp) {
    static void *const dispatch[opcode_count] = {
#define KESH_DISPATCH_LABEL(number, identifier, mnemonic, operands) &&op_##identifier,
        KESH_INSTRUCTION_TABLE(KESH_DISPATCH_LABEL)
#undef KESH_DISPATCH_LABEL
    };

    if (++nesting_depth > 1) {
        const char *frame = static_cast<const char *>(__builtin_frame_address(0));
        if (nesting_limit == 0) {
            std::size_t per_level =
                depth_one_frame > frame ? static_cast<std::size_t>(depth_one_frame - frame) : 1;
            std::size_t levels = nesting_stack_budget / per_level;
            nesting_limit = levels > call_nesting_cap     ? call_nesting_cap
                            : levels < call_nesting_floor ? call_nesting_floor
                                                          : static_cast<int>(levels);
        }
        if (nesting_depth > nesting_limit)
            report_limit_exceeded("function call nesting", static_cast<unsigned>(nesting_limit));
    } else {
        depth_one_frame = static_cast<const char *>(__builtin_frame_address(0));
    }

    // A call whose arguments reach the middle of the segment gets a fresh
    // one, so that every function body has at least half a segment for its
    // own work and recursion is bounded by the nesting limit, not by the
    // segment (the arguments stay where the caller pushed them).
    Cell *const entry_top = sp;
    StackSegment *segment = nullptr;
    Cell *saved_guard = nullptr;
    StackSegment *saved_segment = nullptr;
    if (fp && sp >= stack_guard - (eval_stack_guard_index - eval_stack_switch_index)) {
        segment = static_cast<StackSegment *>(pool_alloc(sizeof(StackSegment)));
        segment->origins = nullptr;
        saved_guard = stack_guard;
        saved_segment = current_segment;
        sp = segment->cells;
        stack_guard = segment->cells + 1 + eval_stack_guard_index;
        current_segment = segment;
    }
    Cell *guard = stack_guard;
    LoopRecord *loops = nullptr;

#define NEXT()                                                                                     \
    do {                                                                                           \
        std::uintptr_t opcode_ = static_cast<std::uintptr_t>((cdp++)->op);                         \
        if (opcode_ >= static_cast<std::uintptr_t>(opcode_count))                                  \
            goto bad_opcode;                                                                       \
        goto *dispatch[opcode_];                                                                   \
    } while (0)
#define PUSH()                                                                                     \
    do {                                                                                           \
        if (++sp >= guard)                                                                         \
            stack_overflow();                                                                      \
    } while (0)
#define JUMP() (cdp += cdp->op)
// An assignment or increment used as a statement is followed by `pop`: its
// result is not made at all, and the pop is stepped over. `sp` is then the
// result's cell.
#define SKIP_DISCARDED_RESULT()                                                                    \
    do {                                                                                           \
        if (cdp->op == op::pop) {                                                                  \
            ++cdp;                                                                                 \
            --sp;                                                                                  \
            NEXT();                                                                                \
        }                                                                                          \
    } while (0)

    NEXT();

    // ---- Pushes ----
op_pushc:
op_pushi : {
    Cell *c = (cdp++)->cp;
    if (c == &field_bank0[0]) [[unlikely]]
        need_field0();
    PUSH();
    cellcpy(sp, c);
    NEXT();
}
op_pushd:
    PUSH();
    sp->type = C_DOUBLE;
    sp->dval = *(cdp++)->dp;
    NEXT();
op_pushs:
    PUSH();
    sp->type = C_STRING;
    sp->ptr = string_ref((cdp++)->sp);
    NEXT();
op_pushint:
    PUSH();
    sp->type = static_cast<std::int16_t>((cdp++)->op);
    NEXT();
op_pusha:
op_a_pusha:
    PUSH();
    sp->type = C_NOINIT;
    sp->ptr = (cdp++)->ptr;
    NEXT();

    // ---- Locals ----
op_l_pusha:
    PUSH();
    sp->type = C_NOINIT;
    sp->ptr = fp + (cdp++)->op;
    NEXT();
op_l_pushi:
    PUSH();
    cellcpy(sp, fp + (cdp++)->op);
    NEXT();
op_la_pusha:
    PUSH();
    sp->type = C_NOINIT;
    sp->ptr = fp[(cdp++)->op].ptr;
    NEXT();

    // ---- Elements ----
op_ae_pusha : {
    AssocArray *array = (cdp++)->array;
    push_element_address(sp, array, array_lookup(array, sp, true));
    NEXT();
}
op_ae_pushi : {
    Cell *element = array_lookup((cdp++)->array, sp, true);
    cell_release(sp);
    cellcpy(sp, element);
    NEXT();
}
op_lae_pusha : {
    auto *array = static_cast<AssocArray *>(fp[(cdp++)->op].ptr);
    push_element_address(sp, array, array_lookup(array, sp, true));
    NEXT();
}
op_lae_pushi : {
    Cell *element = array_lookup(static_cast<AssocArray *>(fp[(cdp++)->op].ptr), sp, true);
    cell_release(sp);
    cellcpy(sp, element);
    NEXT();
}

    // ---- Fields ----
op_f_pusha : {
    Cell *c = (cdp++)->cp;
    if (c != &field_bank0[0]) {
        split_for_address();
        // A pending field stays so: an assignment overwrites it, and whatever reads
        // through the address fills it first.
        if (!is_field_kind_variable(c) && field_number(c) > nf) {
            cell_release(c);
            set_empty(c);
        }
    } else {
        need_field0();
    }
    PUSH();
    sp->type = C_NOINIT;
    sp->ptr = c;
    NEXT();
}
op_f_pushi : {
    Cell *c = cdp[0].cp;
    std::intptr_t n = cdp[1].op;
    cdp += 2;
    need_field(n);
    PUSH();
    if (nf >= 0 && n > nf) {
        set_empty(sp);
    } else {
        need_field_value(n);
        cellcpy(sp, c);
    }
    NEXT();
}
op_f_print:
    print_fields(static_cast<int>(cdp[0].op), static_cast<std::uintptr_t>(cdp[1].op));
    cdp += 2;
    NEXT();
op_nf_pushi:
    PUSH();
    if (nf < 0 && fields_ready == 0) {
        sp->type = C_DOUBLE;
        sp->dval = static_cast<double>(record_field_count());
    } else {
        split_if_needed();
        cellcpy(sp, &NF);
    }
    NEXT();
op_fe_pusha : {
    to_number(sp);
    std::int64_t i = field_index_of_value(sp->dval);
    if (i != 0)
        split_for_address();
    else
        need_field0();
    check_field_index(i);
    Cell *c = field_cell(i);
    sp->type = C_NOINIT;
    sp->ptr = c;
    if (i >= 1 && i > nf) {
        cell_release(c);
        set_empty(c);
    }
    NEXT();
}
op_fe_pushi : {
    to_number(sp);
    std::int64_t i = field_index_of_value(sp->dval);
    check_field_index(i);
    need_field(i);
    if (nf >= 0 && i > nf) {
        set_empty(sp);
    } else {
        need_field_value(i);
        cellcpy(sp, field_read_cell(i));
    }
    NEXT();
}

    // ---- Deferred length ----
op_defer_alen : {
    Instr *at = cdp - 1;
    Symbol *s = cdp->sym;
    switch (s->kind) {
    case SYM_ARRAY:
        KESH_ASSERT(at[2].op == op::_BUILTIN);
        at[0] = op::a_pusha;
        at[1] = s->array;
        at[3] = bi_alength;
        break;
    case SYM_VARIABLE:
        at[0] = op::pushi;
        at[1] = s->cell;
        break;
    case SYM_UNTYPED:
        at[0] = op::pushi;
        at[1] = &missing_cell;
        break;
    default:
        internal_error("execute A_LENGTH");
    }
    cdp = at;
    NEXT();
}
op_defer_len : {
    Instr *at = cdp - 1;
    auto *record = static_cast<DeferredLocal *>(cdp->ptr);
    int index = record->param_index;
    int kind = record->function->param_kinds[index];
    pool_free(record, sizeof(DeferredLocal));
    switch (kind) {
    case SYM_LOCAL_ARRAY:
        KESH_ASSERT(at[2].op == op::_BUILTIN);
        at[0] = op::la_pusha;
        at[1] = index;
        at[3] = bi_alength;
        break;
    case SYM_LOCAL_VARIABLE:
        at[0] = op::l_pushi;
        at[1] = index;
        break;
    case SYM_LOCAL_UNTYPED:
        at[0] = op::pushi;
        at[1] = &missing_cell;
        break;
    default:
        internal_error("execute _LENGTH");
    }
    cdp = at;
    NEXT();
}

    // ---- Stack and arithmetic ----
op_pop:
    if (sp < guard - eval_stack_guard_index)
        internal_error("eval stack underflow");
    cell_release(sp--);
    NEXT();

#define BINARY_ARITHMETIC(expression)                                                              \
    do {                                                                                           \
        --sp;                                                                                      \
        if (sp[0].type != C_DOUBLE || sp[1].type != C_DOUBLE)                                      \
            to_number_pair(sp);                                                                    \
        double a = sp[0].dval;                                                                     \
        double b = sp[1].dval;                                                                     \
        sp->dval = (expression);                                                                   \
        NEXT();                                                                                    \
    } while (0)
op_add:
    BINARY_ARITHMETIC(a + b);
op_sub:
    BINARY_ARITHMETIC(a - b);
op_mul:
    BINARY_ARITHMETIC(a * b);
op_div:
    BINARY_ARITHMETIC(a / b);
op_mod:
    BINARY_ARITHMETIC(remainder_of(a, b));
op_pow:
    BINARY_ARITHMETIC(std::pow(a, b));
#undef BINARY_ARITHMETIC

op_uminus:
    to_number(sp);
    sp->dval = -sp->dval;
    NEXT();
op_uplus:
    to_number(sp);
    NEXT();

op_not_:
op_test : {
    int t;
    for (;;) {
        switch (sp->type) {
        case C_NOINIT:
            t = 0;
            break;
        case C_DOUBLE:
            t = sp->dval != 0.0;
            break;
        case C_STRING:
            t = cell_string(sp)->len != 0;
            string_release(cell_string(sp));
            break;
        case C_STRNUM:
            t = sp->dval != 0.0;
            string_release(cell_string(sp));
            break;
        case C_MBSTRN:
            classify_numeric_string(sp);
            continue;
        default:
            internal_error("bad type on eval stack");
        }
        break;
    }
    sp->type = C_DOUBLE;
    sp->dval = cdp[-1].op == op::test ? t : !t;
    NEXT();
}

op_cat : {
    --sp;
    if (sp[0].type != C_STRING || sp[1].type != C_STRING)
        to_text_pair(sp);
    SharedString *a = cell_string(sp);
    SharedString *b = cell_string(sp + 1);
    SharedString *r;
    if (b->len == 0) {
        r = string_ref(a);
    } else if (a->len == 0) {
        r = string_ref(b);
    } else {
        std::size_t a_len = a->len;
        std::size_t b_len = b->len;
        std::uint8_t flags = string_concat_flags(a, b);
        const char *a_bytes = a->str();
        const char *b_bytes = b->str();
        r = string_new(a_len + b_len);
        char *bytes = reinterpret_cast<char *>(r + 1); // a new string is owned
        std::memcpy(bytes, a_bytes, a_len);
        std::memcpy(bytes + a_len, b_bytes, b_len);
        r->flags = flags;
    }
    string_release(a);
    string_release(b);
    sp->ptr = r;
    NEXT();
}

    // ---- Assignment ----
op_assign : {
    if (sp->type == C_MBSTRN)
        classify_numeric_string(sp);
    // A variable or an element keeps its value past the record: a view of a record takes
    // its own copy, so as not to hold the whole input buffer.
    if (is_string_kind(sp->type) && cell_string(sp)->is_view()) [[unlikely]]
        sp->ptr = string_owned(cell_string(sp));
    Cell *target = address_target(sp - 1);
    cell_release(target);
    *target = *sp; // the value's reference passes to the target
    --sp;
    SKIP_DISCARDED_RESULT();
    cellcpy(sp, target);
    NEXT();
}
#define COMPOUND_ASSIGNMENT(expression)                                                            \
    do {                                                                                           \
        to_number(sp);                                                                             \
        Cell *target = address_target(sp - 1);                                                     \
        to_number(target);                                                                         \
        double a = target->dval;                                                                   \
        double b = sp->dval;                                                                       \
        target->dval = (expression);                                                               \
        --sp;                                                                                      \
        SKIP_DISCARDED_RESULT();                                                                   \
        sp->type = C_DOUBLE;                                                                       \
        sp->dval = target->dval;                                                                   \
        NEXT();                                                                                    \
    } while (0)
op_add_asg:
    COMPOUND_ASSIGNMENT(a + b);
op_sub_asg:
    COMPOUND_ASSIGNMENT(a - b);
op_mul_asg:
    COMPOUND_ASSIGNMENT(a * b);
op_div_asg:
    COMPOUND_ASSIGNMENT(a / b);
op_mod_asg:
    COMPOUND_ASSIGNMENT(remainder_of(a, b));
op_pow_asg:
    COMPOUND_ASSIGNMENT(std::pow(a, b));
#undef COMPOUND_ASSIGNMENT
op_f_assign : {
    if (sp->type == C_MBSTRN)
        classify_numeric_string(sp);
    Cell *target = static_cast<Cell *>(sp[-1].ptr);
    --sp;
    field_assign(target, sp + 1);
    cell_release(sp + 1);
    cellcpy(sp, target);
    NEXT();
}
op_append : {
    Cell *target = address_target(sp - 1);
    append_to(target, sp);
    --sp;
    SKIP_DISCARDED_RESULT();
    cellcpy(sp, target);
    NEXT();
}
op_f_append : {
    Cell *target = static_cast<Cell *>(sp[-1].ptr);
    Cell value;
    current_field_value(target, &value);
    // A field or $0 gives up its own reference first, so that the string is
    // unshared unless something else holds it; the assignment below stores
    // the new value.
    bool plain = !is_field_kind_variable(target);
    if (plain && is_string_kind(target->type) && value.ptr == target->ptr) {
        string_release(cell_string(target));
        target->type = C_NOINIT;
    }
    append_to(&value, sp);
    --sp;
    field_assign(target, &value);
    cell_release(&value);
    SKIP_DISCARDED_RESULT();
    cellcpy(sp, target);
    NEXT();
}
op_f_add_asg:
op_f_sub_asg:
op_f_mul_asg:
op_f_div_asg:
op_f_mod_asg:
op_f_pow_asg : {
    to_number(sp);
    Cell *target = static_cast<Cell *>(sp[-1].ptr);
    current_field_value(target, &field_scratch, true);
    to_number(&field_scratch);
    field_scratch.dval =
        field_arithmetic(static_cast<int>(cdp[-1].op), field_scratch.dval, sp->dval);
    --sp;
    sp->type = C_DOUBLE;
    sp->dval = field_scratch.dval;
    field_assign(target, &field_scratch);
    NEXT();
}
#define INCREMENT(post, step)                                                                      \
    do {                                                                                           \
        Cell *target = static_cast<Cell *>(sp->ptr);                                               \
        to_number(target);                                                                         \
        double old = target->dval;                                                                 \
        target->dval = old + step;                                                                 \
        SKIP_DISCARDED_RESULT();                                                                   \
        sp->type = C_DOUBLE;                                                                       \
        sp->dval = post ? old : target->dval;                                                      \
        NEXT();                                                                                    \
    } while (0)
op_post_inc:
    INCREMENT(true, 1);
op_post_dec:
    INCREMENT(true, -1);
op_pre_inc:
    INCREMENT(false, 1);
op_pre_dec:
    INCREMENT(false, -1);
#undef INCREMENT
op_f_post_inc:
op_f_post_dec : {
    Cell *target = static_cast<Cell *>(sp->ptr);
    field_number_value(target, &field_scratch);
    sp->type = C_DOUBLE;
    sp->dval = field_scratch.dval;
    field_scratch.dval += cdp[-1].op == op::f_post_inc ? 1 : -1;
    field_assign(target, &field_scratch);
    NEXT();
}
op_f_pre_inc:
op_f_pre_dec : {
    Cell *target = static_cast<Cell *>(sp->ptr);
    field_number_value(target, sp);
    sp->dval += cdp[-1].op == op::f_pre_inc ? 1 : -1;
    field_assign(target, sp);
    NEXT();
}

    // ---- Jumps and comparison ----
op_jmp:
    JUMP();
    NEXT();
op_jnz:
op_jz : {
    bool jump_if = cdp[-1].op == op::jnz;
    int t = sp->type == C_DOUBLE ? sp->dval != 0.0 : test_and_release(sp);
    --sp;
    if ((t != 0) == jump_if)
        JUMP();
    else
        ++cdp;
    NEXT();
}
op_ljz:
    if (sp->dval == 0.0) {
        JUMP();
    } else {
        --sp;
        ++cdp;
    }
    NEXT();
op_ljnz:
    if (sp->dval != 0.0) {
        JUMP();
    } else {
        --sp;
        ++cdp;
    }
    NEXT();

#define COMPARISON(relation)                                                                       \
    do {                                                                                           \
        --sp;                                                                                      \
        int r = sp[0].type == C_DOUBLE && sp[1].type == C_DOUBLE                                   \
                    ? compare_numbers(sp[0].dval, sp[1].dval)                                      \
                    : compare(sp);                                                                 \
        sp->type = C_DOUBLE;                                                                       \
        sp->dval = (relation) ? 1.0 : 0.0;                                                         \
        NEXT();                                                                                    \
    } while (0)
op_eq:
    COMPARISON(r == 0);
op_neq:
    COMPARISON(r != 0);
op_lt:
    COMPARISON(r < 0);
op_lte:
    COMPARISON(r <= 0);
op_gt:
    COMPARISON(r > 0);
op_gte:
    COMPARISON(r >= 0);
#undef COMPARISON

    // ---- Matching ----
op_match0 : {
    const ReCacheEntry *expression = (cdp++)->re;
    need_field0();
    Cell *record = &field_bank0[0];
    bool found;
    if (is_string_kind(record->type)) {
        found = matches(expression, record);
    } else {
        Cell copy;
        cellcpy(&copy, record);
        to_text(&copy);
        found = matches(expression, &copy);
        cell_release(&copy);
    }
    PUSH();
    sp->type = C_DOUBLE;
    sp->dval = found;
    NEXT();
}
op_match1 : {
    if (sp->type == C_NOINIT || sp->type == C_DOUBLE)
        to_text(sp);
    bool found = matches((cdp++)->re, sp);
    cell_release(sp);
    sp->type = C_DOUBLE;
    sp->dval = found;
    NEXT();
}
op_match2 : {
    to_regex(sp);
    --sp;
    if (sp->type == C_NOINIT || sp->type == C_DOUBLE)
        to_text(sp);
    bool found = matches(static_cast<const ReCacheEntry *>(sp[1].ptr), sp);
    cell_release(sp);
    sp->type = C_DOUBLE;
    sp->dval = found;
    NEXT();
}

    // ---- Arrays ----
op_a_test : {
    auto *array = static_cast<AssocArray *>(sp->ptr);
    --sp;
    bool found = array_lookup(array, sp, false) != nullptr;
    cell_release(sp);
    sp->type = C_DOUBLE;
    sp->dval = found;
    NEXT();
}
op_a_del:
    array_remove(static_cast<AssocArray *>(sp->ptr), sp - 1);
    cell_release(sp - 1);
    sp -= 2;
    NEXT();
op_del_a:
    array_empty(static_cast<AssocArray *>(sp->ptr));
    --sp;
    NEXT();
op_a_cat:
    sp = array_cat(sp, static_cast<int>((cdp++)->op));
    NEXT();
op_set_al : {
    auto *loop = static_cast<LoopRecord *>(pool_alloc(sizeof(LoopRecord)));
    loop->link = loops;
    loop->variable = static_cast<Cell *>(sp[-1].ptr);
    loop->keys = array_key_list(static_cast<AssocArray *>(sp->ptr), &loop->count);
    loop->position = 0;
    loops = loop;
    sp -= 2;
    JUMP();
    NEXT();
}
op_aloop:
    if (!loops || loops->position >= loops->count) {
        ++cdp;
    } else {
        Cell *variable = loops->variable;
        cell_release(variable);
        variable->type = C_STRING;
        variable->ptr = loops->keys[loops->position++];
        JUMP();
    }
    NEXT();
op_pop_al:
    if (LoopRecord *loop = loops) {
        loops = loop->link;
        end_loop(loop);
    }
    NEXT();

    // ---- Handlers ----
op__BUILTIN:
op__PRINT:
    sp = (cdp++)->fn(sp);
    NEXT();

op_halt:
op_stop:
    --nesting_depth;
    return;

    // ---- Calls ----
op_call:
op_callx : {
    FunctionRecord *function = cdp[0].fbp;
    int count = static_cast<int>(cdp[1].op);
    cdp += 2;
    Cell *frame = sp - count + 1;
    int params = function->param_count;
    // Missing arguments: a fresh array for an array parameter, else noinit.
    // They may pass the guard (the callee then starts a fresh segment) but
    // never the end of the segment.
    for (int i = count; i < params; ++i) {
        if (++sp >= guard + (eval_stack_size - eval_stack_guard_index))
            stack_overflow();
        if (function->param_kinds[i] == SYM_LOCAL_ARRAY) {
            sp->type = C_NOINIT;
            sp->ptr = array_new();
        } else {
            sp->type = C_NOINIT;
        }
    }
    execute(function->code, sp, frame);
    Cell *result = sp + 1;
    if (params > 0 && sp >= frame) {
        if (frame < guard - eval_stack_guard_index)
            internal_error("eval stack underflow");
        for (int i = params - 1; sp >= frame; --i, --sp) {
            if (function->param_kinds[i] == SYM_LOCAL_ARRAY) {
                if (i >= count) {
                    auto *array = static_cast<AssocArray *>(sp->ptr);
                    array_empty(array);
                    pool_free(array, sizeof(AssocArray));
                }
            } else {
                cell_release(sp);
            }
        }
    }
    *++sp = *result; // the value's reference passes to the new top
    NEXT();
}
op_ret0:
    PUSH();
    sp->type = C_NOINIT;
op_ret:
    if (segment) {
        entry_top[1] = *sp;
        release_segment(segment);
        stack_guard = saved_guard;
        current_segment = saved_segment;
    } else if (sp != entry_top + 1) {
        entry_top[1] = *sp;
    }
    abandon_loops(loops);
    --nesting_depth;
    return;

    // ---- Ranges ----
op_range : {
    Instr *state = cdp;
    if (state->op != 0) {
        execute(state + 4, sp, fp);
        if (!test_and_release(sp + 1)) {
            cdp = state + state[3].op;
            NEXT();
        }
        state->op = 0;
    }
    execute(state + state[1].op, sp, fp);
    state->op = test_and_release(sp + 1);
    cdp = state + state[2].op;
    NEXT();
}

    // ---- Program flow ----
op_omain:
    if (!main_input)
        open_main_input();
    restart_label = cdp;
    cdp = program->main_loop_address;
    NEXT();
op_ol_gl:
op_ol_gl_nr : {
    std::size_t length;
    // With no rule to run per record (only BEGIN and END), the records of a file are
    // counted where the reader can; $0 is the last of them, as after reading each.
    if (restart_label == program->main_loop_address) {
        std::uint64_t counted = 0;
        char *last = nullptr;
        if (input_count_records(main_input, &counted, &last, &length) && counted > 0) {
            set_field0(last, length);
            if (cdp[-1].op == op::ol_gl_nr) {
                to_number(&NR);
                to_number(&FNR);
                NR.dval += static_cast<double>(counted);
                FNR.dval += static_cast<double>(counted);
            }
            record_count += static_cast<std::uint32_t>(counted);
            file_record_count += static_cast<std::uint32_t>(counted);
        }
    }
    char *record = input_read_record(main_input, &length);
    if (!record) {
        if (!program->end_start)
            exit_process(0);
        release_main_code();
        cdp = program->end_start;
        end_running = true;
        NEXT();
    }
    // A record in a block-mode buffer is not copied: $0 views it there.
    if (main_input->base != nullptr)
        set_field0_view(main_input->base, record, length, input_record_flags);
    else
        set_field0(record, length, input_record_flags);
    if (cdp[-1].op == op::ol_gl_nr) {
        to_number(&NR);
        to_number(&FNR);
        NR.dval += 1;
        FNR.dval += 1;
    }
    if (!restart_label)
        internal_error("empty restart-label");
    cdp = restart_label;
    ++record_count;
    ++file_record_count;
    NEXT();
}
op_nextfile:
    input_release(main_input);
op_next:
    abandon_loops(loops);
    cdp = program->main_loop_address;
    NEXT();
op_jmain:
    release_begin_code();
    cdp = program->main_start;
    NEXT();
op_exit:
    to_number(sp);
    exit_status = static_cast<int>(static_cast<std::uint32_t>(double_to_int64(sp->dval)));
    --sp;
op_exit0:
    if (!program->end_start || end_running)
        exit_process(exit_status);
    cdp = program->end_start;
    end_running = true;
    release_begin_code();
    release_main_code();
    // The END actions run here, on the emptied first segment; callers of a
    // function that ran exit are never resumed.
    if (segment) {
        release_segment(segment);
        segment = nullptr;
    }
    current_segment = &first_segment;
    stack_guard = first_segment.cells + 1 + eval_stack_guard_index;
    guard = stack_guard;
    sp = eval_stack - 1;
    abandon_loops(loops);
    NEXT();

bad_opcode:
    internal_error("bad opcode");

#undef NEXT
#undef PUSH
#undef JUMP
#undef SKIP_DISCARDED_RESULT
}

void run_program(Program *compiled) {
    program = compiled;
    execute(program->execution_start, eval_stack - 1, nullptr);
}
