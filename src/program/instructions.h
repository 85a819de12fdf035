// The instruction set of the stack machine: the one declaration of every
// opcode (number, mnemonic, operand words, stack effect). The code generator,
// the program listing and the interpreter's dispatch table are all built from
// KESH_INSTRUCTION_TABLE, so adding an instruction touches this file only.
#pragma once

#include <cstddef>
#include <cstdint>

struct Cell;
struct SharedString;
struct AssocArray;
struct Symbol;
struct FunctionRecord;
struct ReCacheEntry;

// A builtin handler receives the top of the evaluation stack and returns the
// new top.
using BuiltinHandler = Cell *(*)(Cell *);

// X(number, identifier, mnemonic, operand words)  /* stack effect: effect */
//
// Stack notation: the top is on the right; `a b -> r` pops a and b, pushes r.
// V any value, N a double, S a string, A an address cell (names a Cell, a
// field or an array), K a subscript value, I an integer cell (the integer is
// in the type field). Jump distances count words from the word holding the
// distance; the three distances of `range` count from its state word.
// Pairs that run alike but list differently: pushc/pushi, pusha/a_pusha,
// call/callx, halt/stop.
// clang-format off
#define KESH_INSTRUCTION_TABLE(X)                                                          \
  X(0, fe_pusha, "fe_pusha", 0)     /* N -> A     address of field $N (index on stack) */   \
  X(1, fe_pushi, "fe_pushi", 0)     /* N -> V     value of field $N (index on stack) */     \
  X(2, f_pusha, "f_pusha", 1)       /* -> A       field cell: address of a field or field-kind variable */ \
  X(3, f_pushi, "f_pushi", 2)       /* -> V       field cell, field number: value of $n */  \
  X(4, nf_pushi, "nf_pushi", 0)     /* -> V       value of NF, record split first */        \
  X(5, halt, "halt", 0)             /*            return from execute; ends every block */  \
  X(6, stop, "stop", 0)             /*            return from execute; ends a range pattern */ \
  X(7, pushc, "pushc", 1)           /* -> V       cell: copy of a constant cell */          \
  X(8, pushd, "pushd", 1)           /* -> N       double*: numeric constant */              \
  X(9, pushs, "pushs", 1)           /* -> S       SharedString*: string constant */         \
  X(10, pushint, "pushint", 1)      /* -> I       integer for a handler (count, mode, kind) */ \
  X(11, pusha, "pusha", 1)          /* -> A       cell: address of a global variable */     \
  X(12, pushi, "pushi", 1)          /* -> V       cell: value of a global variable */       \
  X(13, l_pusha, "l_pusha", 1)      /* -> A       frame index: address of a local */        \
  X(14, l_pushi, "l_pushi", 1)      /* -> V       frame index: value of a local */          \
  X(15, ae_pusha, "ae_pusha", 1)    /* K -> A     array: address of an element (created) */ \
  X(16, ae_pushi, "ae_pushi", 1)    /* K -> V     array: value of an element (created) */   \
  X(17, a_pusha, "a_pusha", 1)      /* -> A       array: the array itself */                \
  X(18, lae_pusha, "lae_pusha", 1)  /* K -> A     frame index: element address, local array */ \
  X(19, lae_pushi, "lae_pushi", 1)  /* K -> V     frame index: element value, local array */ \
  X(20, la_pusha, "la_pusha", 1)    /* -> A       frame index: the array held by a local */ \
  X(21, pop, "pop", 0)              /* V ->       discard */                                \
  X(22, add, "add", 0)              /* a b -> N   a + b */                                  \
  X(23, sub, "sub", 0)              /* a b -> N   a - b */                                  \
  X(24, mul, "mul", 0)              /* a b -> N   a * b */                                  \
  X(25, div, "div", 0)              /* a b -> N   a / b */                                  \
  X(26, mod, "mod", 0)              /* a b -> N   remainder of a / b, sign of a */          \
  X(27, pow, "pow", 0)              /* a b -> N   a to the power b */                       \
  X(28, not_, "not", 0)             /* V -> N     1 if V is false, else 0 */                \
  X(29, test, "test", 0)            /* V -> N     1 if V is true, else 0 */                 \
  X(30, a_test, "a_test", 0)        /* K A -> N   1 if K is a subscript of A (nothing created) */ \
  X(31, defer_len, "defer_len", 1)  /*            deferred-local record: rewritten at first run */ \
  X(32, defer_alen, "defer_alen", 1) /*           Symbol*: rewritten at first run */        \
  X(33, a_del, "a_del", 0)          /* K A ->     delete element K of A */                  \
  X(34, aloop, "aloop", 1)          /*            distance: next key of the innermost array loop */ \
  X(35, a_cat, "a_cat", 1)          /* K1..Kn -> S  count n: keys joined by SUBSEP */       \
  X(36, uminus, "uminus", 0)        /* V -> N     -V */                                     \
  X(37, uplus, "uplus", 0)          /* V -> N     V as a number */                          \
  X(38, assign, "assign", 0)        /* A V -> V   plain assignment */                       \
  X(39, add_asg, "add_asg", 0)      /* A V -> N   += */                                     \
  X(40, sub_asg, "sub_asg", 0)      /* A V -> N   -= */                                     \
  X(41, mul_asg, "mul_asg", 0)      /* A V -> N   *= */                                     \
  X(42, div_asg, "div_asg", 0)      /* A V -> N   /= */                                     \
  X(43, mod_asg, "mod_asg", 0)      /* A V -> N   %= */                                     \
  X(44, pow_asg, "pow_asg", 0)      /* A V -> N   ^= */                                     \
  X(45, f_assign, "f_assign", 0)    /* A V -> V   assignment to a field or field-kind variable */ \
  X(46, f_add_asg, "f_add_asg", 0)  /* A V -> N   += on a field */                          \
  X(47, f_sub_asg, "f_sub_asg", 0)  /* A V -> N   -= on a field */                          \
  X(48, f_mul_asg, "f_mul_asg", 0)  /* A V -> N   *= on a field */                          \
  X(49, f_div_asg, "f_div_asg", 0)  /* A V -> N   /= on a field */                          \
  X(50, f_mod_asg, "f_mod_asg", 0)  /* A V -> N   %= on a field */                          \
  X(51, f_pow_asg, "f_pow_asg", 0)  /* A V -> N   ^= on a field */                          \
  X(52, cat, "cat", 0)              /* a b -> S   concatenation */                          \
  X(53, _BUILTIN, "_BUILTIN", 1)    /* by handler  BuiltinHandler: gets the top, returns the new top */ \
  X(54, _PRINT, "_PRINT", 1)        /* by handler  bi_print or bi_printf, called alike */   \
  X(55, post_inc, "post_inc", 0)    /* A -> N     old value; variable incremented */        \
  X(56, post_dec, "post_dec", 0)    /* A -> N     old value; variable decremented */        \
  X(57, pre_inc, "pre_inc", 0)      /* A -> N     new value after increment */              \
  X(58, pre_dec, "pre_dec", 0)      /* A -> N     new value after decrement */              \
  X(59, f_post_inc, "f_post_inc", 0) /* A -> N    post_inc on a field */                    \
  X(60, f_post_dec, "f_post_dec", 0) /* A -> N    post_dec on a field */                    \
  X(61, f_pre_inc, "f_pre_inc", 0)  /* A -> N     pre_inc on a field */                     \
  X(62, f_pre_dec, "f_pre_dec", 0)  /* A -> N     pre_dec on a field */                     \
  X(63, jmp, "jmp", 1)              /*            distance: jump */                         \
  X(64, jnz, "jnz", 1)              /* V ->       distance: jump if V is true */            \
  X(65, jz, "jz", 1)                /* V ->       distance: jump if V is false */           \
  X(66, ljz, "ljz", 1)              /* N -> N | N ->  distance: if 0 jump keeping N, else pop */ \
  X(67, ljnz, "ljnz", 1)            /* N -> N | N ->  distance: if not 0 jump keeping N, else pop */ \
  X(68, eq, "eq", 0)                /* a b -> N   a == b */                                 \
  X(69, neq, "neq", 0)              /* a b -> N   a != b */                                 \
  X(70, lt, "lt", 0)                /* a b -> N   a < b */                                  \
  X(71, lte, "lte", 0)              /* a b -> N   a <= b */                                 \
  X(72, gt, "gt", 0)                /* a b -> N   a > b */                                  \
  X(73, gte, "gte", 0)              /* a b -> N   a >= b */                                 \
  X(74, match0, "match0", 1)        /* -> N       ReCacheEntry*: $0 matches */              \
  X(75, match1, "match1", 1)        /* V -> N     ReCacheEntry*: V matches */               \
  X(76, match2, "match2", 0)        /* V R -> N   V matches the dynamic expression R */     \
  X(77, exit, "exit", 0)            /* N ->       exit status from N, then as exit0 */      \
  X(78, exit0, "exit0", 0)          /*            run END if not begun, else end the process */ \
  X(79, next, "next", 0)            /*            abandon array loops, next record */       \
  X(80, nextfile, "nextfile", 0)    /*            abandon array loops, skip the file, next record */ \
  X(81, range, "range", 4)          /*            state word, three distances; pattern 1 follows */ \
  X(82, call, "call", 2)            /* args -> V  FunctionRecord*, argument count */        \
  X(83, callx, "callx", 2)          /* args -> V  the same; the generator's second form */  \
  X(84, ret, "ret", 0)              /* V          return V from the function */             \
  X(85, ret0, "ret0", 0)            /*            push a noinit cell, then as ret */        \
  X(86, set_al, "set_al", 1)        /* A(var) A(array) ->  distance: start a for-in loop, jump to its aloop */ \
  X(87, pop_al, "pop_al", 0)        /*            end the innermost array loop */           \
  X(88, ol_gl, "ol_gl", 0)          /*            next main-input record, restart the rules */ \
  X(89, ol_gl_nr, "ol_gl_nr", 0)    /*            the same, also advancing NR and FNR */    \
  X(90, omain, "omain", 0)          /*            open the main input, remember the rules' start */ \
  X(91, jmain, "jmain", 0)          /*            end of BEGIN: release it, jump to the main code */ \
  X(92, del_a, "del_a", 0)          /* A ->       delete every element of A */             \
  X(93, append, "append", 0)        /* A V -> V   v = v V: V's text appended to v's, in place when unshared */ \
  X(94, f_append, "f_append", 0)    /* A V -> V   append on a field or field-kind variable */ \
  X(95, f_print, "f_print", 2)      /*            count n (1 to 4), field numbers (16 bits each): print $a, ... to standard output */
// clang-format on

// Opcodes are named by their mnemonics inside `op`: `not` is a C++ keyword, so
// its identifier is `not_`; the others are the mnemonics themselves.
namespace op {
enum Opcode : int {
#define KESH_OPCODE_ENUM(number, identifier, mnemonic, operands) identifier = number,
    KESH_INSTRUCTION_TABLE(KESH_OPCODE_ENUM)
#undef KESH_OPCODE_ENUM
};
} // namespace op

// The number of opcodes; an opcode word at or above this is "bad opcode".
inline constexpr int opcode_count = op::f_print + 1;

// Mnemonic and operand-word count of every opcode, indexed by opcode.
struct InstructionInfo {
    const char *mnemonic;
    int operand_words;
};
inline constexpr InstructionInfo instruction_info[] = {
#define KESH_OPCODE_INFO(number, identifier, mnemonic, operands) {mnemonic, operands},
    KESH_INSTRUCTION_TABLE(KESH_OPCODE_INFO)
#undef KESH_OPCODE_INFO
};
static_assert(sizeof instruction_info / sizeof instruction_info[0] == opcode_count,
              "opcode numbers must run 0, 1, 2, ... without gaps");

// One word of the instruction stream: an opcode, an integer operand (count,
// frame index, jump distance, small constant) or a pointer operand. An int
// (small operands), an opcode and each operand type the word holds convert
// implicitly, each into its own member, so that the code generator writes
// `emit_op_arg(op::pushi, cell)`; a wider integer, such as a distance in
// words, converts only explicitly, and no other pointer type converts at all.
union Instr {
    std::intptr_t op;
    void *ptr;
    Cell *cp;
    double *dp;
    SharedString *sp;
    AssocArray *array;
    Symbol *sym;
    FunctionRecord *fbp;
    ReCacheEntry *re;
    BuiltinHandler fn;

    Instr() = default;
    constexpr Instr(int v) : op(v) {}
    constexpr Instr(op::Opcode code) : op(code) {}
    constexpr explicit Instr(long v) : op(static_cast<std::intptr_t>(v)) {}
    constexpr explicit Instr(long long v) : op(static_cast<std::intptr_t>(v)) {}
    constexpr explicit Instr(unsigned v) : op(static_cast<std::intptr_t>(v)) {}
    constexpr explicit Instr(unsigned long v) : op(static_cast<std::intptr_t>(v)) {}
    constexpr Instr(std::nullptr_t) : ptr(nullptr) {}
    constexpr Instr(Cell *p) : cp(p) {}
    constexpr Instr(double *p) : dp(p) {}
    constexpr Instr(SharedString *p) : sp(p) {}
    constexpr Instr(AssocArray *p) : array(p) {}
    constexpr Instr(Symbol *p) : sym(p) {}
    constexpr Instr(FunctionRecord *p) : fbp(p) {}
    constexpr Instr(ReCacheEntry *p) : re(p) {}
    constexpr Instr(BuiltinHandler f) : fn(f) {}
    // Every other type (a wider integer without its explicit cast, a pointer
    // to anything else) does not convert.
    template <class T> Instr(T) = delete;
    // Any other object pointer only by name, for the operand words whose type
    // the instruction itself fixes (defer_len's DeferredLocal, range's state).
    static Instr pointer(const void *p) {
        Instr word;
        word.ptr = const_cast<void *>(p);
        return word;
    }
};
static_assert(sizeof(Instr) == sizeof(void *), "an instruction word is one pointer wide");

// The operand of defer_len: the parameter of a function whose kind was not
// known when `length(name)` was compiled. Returned to the pools once the
// instruction has been rewritten.
struct DeferredLocal {
    std::int16_t param_index;
    FunctionRecord *function;
};
