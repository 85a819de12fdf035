// The expression compiler: an operator-precedence parse over the scanner's
// tokens with two 64-entry stacks, pending operators and partial machines.
// Every operator combines machines by copying whole STATE blocks; jumps are
// relative, so no copy needs fixing up. Intervals are expanded into copies,
// optionals and loops as they are read.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "regex/re_internal.h"

int re_error_number;

namespace {

const char *const re_error_messages[] = {
    "",
    "missing '('",
    "missing ')'",
    "bad class -- [], [^] or [",
    "missing operand",
    "resource exhaustion -- regular expression too large",
    "syntax error ^* or ^+",
    "bad interval expression",
};

// The compile's non-local exit; thrown only by re_abort and caught only in
// REcompile.
struct ReAbort {};

constexpr int stack_size = 64;

// An interval may make at most this many copies of its operand, and no
// machine may grow beyond this many STATEs (64 MB; jumps are 32-bit), so that
// nested intervals end in error 5 instead of exhausting memory.
constexpr std::int64_t max_interval_copies = 1000;
constexpr std::int64_t max_machine_states = 1 << 22;

// Relations of the precedence table.
constexpr signed char S = 0;         // shift
constexpr signed char E = 1;         // shift, and reduce together with the operator below
constexpr signed char R = 2;         // reduce the top operator
constexpr signed char P = -7;        // cannot happen: panic
constexpr signed char no_open = -1;  // error 1
constexpr signed char no_close = -2; // error 2

// Rows: operator on top; columns: incoming token (T_EOS ... T_RP).
constexpr signed char precedence[8][8] = {
    /*         EOS       OR CAT STAR PLUS Q  LP  RP      */
    /* EOS  */ {P, S, S, S, S, S, S, no_open},
    /* OR   */ {R, R, S, S, S, S, S, R},
    /* CAT  */ {R, R, R, S, S, S, S, R},
    /* STAR */ {R, R, R, R, R, R, P, R},
    /* PLUS */ {R, R, R, R, R, R, P, R},
    /* Q    */ {R, R, R, R, R, R, P, R},
    /* LP   */ {no_close, S, S, S, S, S, S, E},
    /* RP   */ {R, R, R, R, R, R, P, R},
};

struct OpEntry {
    int token;
    int relation; // of the last look-up made with this entry on top
};

// One compile's stacks. operands[count] is the slot the scanner fills;
// in_flight is a block being built. An abort frees all three.
struct CompileState {
    OpEntry ops[stack_size];
    int op_top;
    Machine operands[stack_size + 1];
    int count;
    Machine in_flight;
};

int k_of(Machine m) {
    return static_cast<int>(m.stop - m.start);
}

STATE make(std::int32_t type, std::int32_t jump = 0) {
    STATE s{type, 0, {nullptr}};
    if (type >= M_1J && type <= M_2JC)
        s.data.jump = jump;
    return s;
}

Machine new_block(int states) {
    if (states > max_machine_states)
        re_abort(5);
    auto *block = static_cast<STATE *>(re_malloc(static_cast<std::size_t>(states) * sizeof(STATE)));
    return Machine{block, block + states - 1};
}

Machine empty_machine() {
    Machine m = new_block(1);
    m.start[0] = make(M_ACCEPT);
    return m;
}

// Copies A's k STATEs to dst, each M_STR with its own copy of the bytes.
// dst's STATEs must be free of strings already (an abort frees them).
void copy_states(STATE *dst, Machine a) {
    for (STATE *s = a.start; s < a.stop; ++s, ++dst) {
        STATE copy = *s;
        if (s->type % AT_END_FLAG == M_STR) {
            copy.data.str = static_cast<char *>(re_malloc(static_cast<std::size_t>(s->len) + 1));
            std::memcpy(copy.data.str, s->data.str, static_cast<std::size_t>(s->len) + 1);
        }
        *dst = copy;
    }
}

// ---- constructions ---------------------------------------------------------

// A B: A's block is enlarged and B copied over A's M_ACCEPT, with a spare
// M_ACCEPT after it.
Machine concatenation(Machine a, Machine b) {
    int ka = k_of(a), kb = k_of(b);
    if (ka + kb + 2 > max_machine_states)
        re_abort(5);
    void *grown = std::realloc(a.start, static_cast<std::size_t>(ka + kb + 2) * sizeof(STATE));
    if (!grown)
        re_abort(5);
    STATE *block = static_cast<STATE *>(grown);
    std::memcpy(block + ka, b.start, static_cast<std::size_t>(kb + 1) * sizeof(STATE));
    block[ka + kb + 1] = make(M_ACCEPT);
    std::free(b.start);
    return Machine{block, block + ka + kb};
}

// A | B, the left alternative tried first. A's block is enlarged and A moved
// up by one STATE: a long chain of alternatives then grows one block in
// place instead of allocating a new one for every "|".
Machine alternation(Machine a, Machine b) {
    int ka = k_of(a), kb = k_of(b);
    if (ka + kb + 3 > max_machine_states)
        re_abort(5);
    void *grown = std::realloc(a.start, static_cast<std::size_t>(ka + kb + 3) * sizeof(STATE));
    if (!grown)
        re_abort(5);
    STATE *block = static_cast<STATE *>(grown);
    std::memmove(block + 1, block, static_cast<std::size_t>(ka) * sizeof(STATE));
    block[0] = make(M_2JA, ka + 2);
    block[ka + 1] = make(M_1J, kb + 1);
    std::memcpy(block + ka + 2, b.start, static_cast<std::size_t>(kb) * sizeof(STATE));
    block[ka + kb + 2] = make(M_ACCEPT);
    std::free(b.start);
    return Machine{block, block + ka + kb + 2};
}

// Whether A is already the star of one M_STR, M_CLASS or M_U STATE, which a
// further star or plus leaves unchanged.
bool is_simple_star(Machine a) {
    if (k_of(a) != 4)
        return false;
    const STATE *s = a.start;
    int inner = s[2].type % AT_END_FLAG;
    return s[0].type == M_2JA && s[0].data.jump == 4 && s[1].type == M_SAVE_POS &&
           (inner == M_STR || inner == M_CLASS || inner == M_U) && s[3].type == M_2JC;
}

// The loop part of A* and A+: M_SAVE_POS, A, M_2JC back to the M_SAVE_POS.
void write_loop(STATE *dst, Machine a) {
    int k = k_of(a);
    dst[0] = make(M_SAVE_POS);
    std::memcpy(dst + 1, a.start, static_cast<std::size_t>(k) * sizeof(STATE));
    dst[k + 1] = make(M_2JC, -(k + 1));
}

// Whether every match of A is empty: it holds only anchors, jumps, loop
// marks and empty strings. A? and A* then match the empty string anywhere,
// as the empty expression does; ^?{64} would otherwise try 2^64 ways.
bool consumes_nothing(Machine a) {
    for (const STATE *s = a.start; s < a.stop; ++s) {
        switch (s->type % AT_END_FLAG) {
        case M_START:
        case M_END:
        case M_1J:
        case M_2JA:
        case M_2JB:
        case M_SAVE_POS:
        case M_2JC:
            break;
        case M_STR:
            if (s->len != 0)
                return false;
            break;
        default:
            return false;
        }
    }
    return true;
}

// The empty expression in place of A.
Machine nothing_for(Machine a) {
    Machine m = empty_machine();
    machine_free(a);
    return m;
}

// The postfix operator whose construction A is, if any, and the machine it
// was applied to (a view inside A's block).
enum class Postfix { none, star, plus, optional };

Postfix postfix_form(Machine a, Machine *operand) {
    const int k = k_of(a);
    const STATE *s = a.start;
    if (k >= 4 && s[0].type == M_2JA && s[0].data.jump == k && s[1].type == M_SAVE_POS &&
        s[k - 1].type == M_2JC && s[k - 1].data.jump == -(k - 2)) {
        *operand = Machine{a.start + 2, a.start + k - 1};
        return Postfix::star;
    }
    if (k >= 3 && s[0].type == M_SAVE_POS && s[k - 1].type == M_2JC &&
        s[k - 1].data.jump == -(k - 1)) {
        *operand = Machine{a.start + 1, a.start + k - 1};
        return Postfix::plus;
    }
    if (k >= 2 && s[0].type == M_2JB && s[0].data.jump == k) {
        *operand = Machine{a.start + 1, a.start + k};
        return Postfix::optional;
    }
    return Postfix::none;
}

// The machine under every postfix operator stacked on A, and whether they
// are all "+". (X*)*, (X+)*, (X?)+, (X*)? and the like all equal X*; built
// as nested loops and optionals they would make the matchers try every way
// of matching the empty string at each level, which is exponential in the
// depth and, with intervals, past any time limit on short subjects.
Machine innermost_operand(Machine a, bool *only_plus) {
    *only_plus = true;
    for (Machine inner;;) {
        Postfix form = postfix_form(a, &inner);
        if (form == Postfix::none)
            return a;
        if (form != Postfix::plus)
            *only_plus = false;
        a = inner;
    }
}

// A*: the loop is entered first; skipping it is the alternative. Any
// operators already on A go: their bodies are the same machine.
Machine star(Machine a) {
    if (is_simple_star(a))
        return a;
    if (consumes_nothing(a))
        return nothing_for(a);
    bool only_plus;
    Machine x = innermost_operand(a, &only_plus);
    int k = k_of(x);
    Machine m = new_block(k + 4);
    m.start[0] = make(M_2JA, k + 3);
    write_loop(m.start + 1, x);
    m.start[k + 3] = make(M_ACCEPT);
    std::free(a.start);
    return m;
}

// A+: A itself when A is already X+, and X* when A can already be empty.
Machine plus(Machine a) {
    if (is_simple_star(a))
        return a;
    bool only_plus;
    Machine x = innermost_operand(a, &only_plus);
    if (x.start != a.start)
        return only_plus ? a : star(a);
    int k = k_of(a);
    Machine m = new_block(k + 3);
    write_loop(m.start, a);
    m.start[k + 2] = make(M_ACCEPT);
    std::free(a.start);
    return m;
}

// Whether A matches the empty string wherever it is tried: some path from
// its first STATE to its M_ACCEPT passes only jumps, loop marks, ".*" and
// empty strings (no anchor, which holds only at one place).
bool matches_empty(Machine a) {
    const int k = k_of(a);
    std::vector<char> seen(static_cast<std::size_t>(k) + 1, 0);
    std::vector<int> todo{0};
    while (!todo.empty()) {
        int i = todo.back();
        todo.pop_back();
        if (i < 0 || i > k || seen[i])
            continue;
        seen[i] = 1;
        const STATE &s = a.start[i];
        switch (s.type) {
        case M_ACCEPT:
            return true;
        case M_STR:
            if (s.len == 0)
                todo.push_back(i + 1);
            break;
        case M_U:
        case M_SAVE_POS:
            todo.push_back(i + 1);
            break;
        case M_1J:
            todo.push_back(i + s.data.jump);
            break;
        case M_2JA:
        case M_2JB:
        case M_2JC:
            todo.push_back(i + 1);
            todo.push_back(i + s.data.jump);
            break;
        default:
            break; // a byte, a class, an anchor, or one with "$" folded in
        }
    }
    return false;
}

// A?: skipping A is tried first; matching A is the alternative. X+? is X*,
// and A is unchanged when it matches the empty string already (X*?, X??,
// (a?b?)?): the skip would only be a second way to match nothing.
Machine optional(Machine a) {
    Machine inner;
    if (postfix_form(a, &inner) == Postfix::plus)
        return star(a);
    if (consumes_nothing(a))
        return nothing_for(a);
    if (matches_empty(a))
        return a;
    int k = k_of(a);
    Machine m = new_block(k + 2);
    m.start[0] = make(M_2JB, k + 1);
    std::memcpy(m.start + 1, a.start, static_cast<std::size_t>(k) * sizeof(STATE));
    m.start[k + 1] = make(M_ACCEPT);
    std::free(a.start);
    return m;
}

// ---- intervals -------------------------------------------------------------

// M{n,m} for the bounds that are not M?, M* or a removal: `copies` copies of
// M concatenated, then either M+ (unbounded) or `optionals` nested optionals
// (M(M(...)?)?)?, whose M_2JBs all jump to the common end. No loop carries a
// count, so backtracking needs nothing restored.
Machine repetition(CompileState &c, Machine a, std::int64_t copies, bool with_plus,
                   std::int64_t optionals) {
    std::int64_t k = k_of(a);
    bool plus_is_a = with_plus && is_simple_star(a);
    std::int64_t tail = with_plus ? (plus_is_a ? k : k + 2) : optionals * (k + 1);
    std::int64_t states = copies * k + tail + 1;
    if (states > max_machine_states)
        re_abort(5);
    auto *block =
        static_cast<STATE *>(std::calloc(static_cast<std::size_t>(states), sizeof(STATE)));
    if (!block)
        re_abort(5);
    // Zeroed STATEs are M_STRs without bytes: an abort while copying frees
    // the copies made so far and nothing else.
    c.in_flight = Machine{block, block + states - 1};
    STATE *dst = block;
    for (std::int64_t i = 0; i < copies; ++i, dst += k)
        copy_states(dst, a);
    if (with_plus) {
        if (plus_is_a) {
            copy_states(dst, a);
        } else {
            copy_states(dst + 1, a);
            dst[0] = make(M_SAVE_POS);
            dst[k + 1] = make(M_2JC, static_cast<std::int32_t>(-(k + 1)));
        }
        dst += tail;
    } else {
        STATE *end = dst + tail;
        for (std::int64_t i = 0; i < optionals; ++i, dst += k + 1) {
            copy_states(dst + 1, a);
            dst[0] = make(M_2JB, static_cast<std::int32_t>(end - dst));
        }
    }
    *dst = make(M_ACCEPT);
    c.in_flight = Machine{nullptr, nullptr};
    machine_free(a);
    return Machine{block, dst};
}

// Drops the top operand's entry; the entry above the top must stay empty (an
// abort frees it as the scanner's slot).
Machine take_operand(CompileState &c) {
    Machine m = c.operands[--c.count];
    c.operands[c.count] = Machine{nullptr, nullptr};
    return m;
}

void pop_operand(CompileState &c) {
    machine_free(take_operand(c));
}

// M{0}: M goes, and with it the operator that was waiting for it; a
// parenthesised M takes its group's parentheses along too.
void remove_operand(CompileState &c) {
    pop_operand(c);
    int top = c.ops[c.op_top].token;
    if (top == T_RP) {
        c.op_top -= 2; // the group's T_RP and T_LP
        top = c.ops[c.op_top].token;
    }
    if (top != T_EOS && top != T_LP)
        --c.op_top;
}

void apply_interval(CompileState &c) {
    std::int64_t n = interval_min, m = interval_max;
    Machine &top = c.operands[c.count - 1];
    if (n < 0 || (m != RE_UNBOUNDED && m > max_interval_copies) || n > max_interval_copies)
        re_abort(5);
    Machine inner;
    if (m == 0) {
        remove_operand(c);
    } else if (postfix_form(top, &inner) == Postfix::star) {
        // X* repeated is X*; its copies would share every subject in all
        // the ways there are.
    } else if (matches_empty(top)) {
        // Fewer copies of an X that matches the empty string match nothing
        // more than m copies do: X{n,m} is X{m}, and X{n,} is X*.
        top = m == RE_UNBOUNDED ? star(top) : repetition(c, top, m, false, 0);
    } else if (n == 0 && m == 1) {
        top = optional(top);
    } else if (n == 0 && m == RE_UNBOUNDED) {
        top = star(top);
    } else if (m == RE_UNBOUNDED) {
        top = repetition(c, top, n - 1, true, 0);
    } else {
        top = repetition(c, top, n, false, m - n);
    }
}

// ---- the parse -------------------------------------------------------------

bool is_operand_token(int t) {
    return t == T_START || t == T_END || t == T_ANY || t == T_CLASS || t == T_STR || t == T_U;
}

void reduce(CompileState &c, int op) {
    if (op == T_OR || op == T_CAT) {
        if (op == T_CAT && c.count == 1)
            return; // an interval removed the right operand
        if (c.count < 2)
            re_abort(4);
        Machine &a = c.operands[c.count - 2];
        Machine b = c.operands[c.count - 1];
        a = op == T_OR ? alternation(a, b) : concatenation(a, b);
        take_operand(c); // b's block now belongs to a
        return;
    }
    if (c.count == 0)
        re_abort(4);
    Machine &a = c.operands[c.count - 1];
    switch (op) {
    case T_STAR:
        a = star(a);
        break;
    case T_PLUS:
        a = plus(a);
        break;
    case T_Q:
        a = optional(a);
        break;
    default:
        break; // T_LP and T_RP only group
    }
}

// Runs the parse; returns the finished machine.
STATE *parse(CompileState &c, const char *text) {
    c.op_top = 0;
    c.ops[0] = OpEntry{T_EOS, S};
    int last = -1;
    for (;;) {
        c.operands[c.count] = Machine{nullptr, nullptr};
        int t = RE_lex(&c.operands[c.count]);
        // An operator that needs an operand before it, or a "|" without one
        // after it. The operand stack alone cannot tell, since it is not
        // divided by groups: in x(|a) the "|" would take x.
        bool after_no_operand = last == -1 || last == T_LP || last == T_OR;
        if (after_no_operand && (t == T_OR || t == T_STAR || t == T_PLUS || t == T_Q || t == T_RP ||
                                 t == T_INTERVAL || (t == T_EOS && last == T_OR)))
            re_abort(4);
        if (is_operand_token(t)) {
            ++c.count;
        } else if (t == T_INTERVAL) {
            if (c.count == 0)
                re_abort(4);
            // An interval binds like the other postfix operators: one still
            // pending applies first, so a+{2} repeats a+, not a.
            for (int op; (op = c.ops[c.op_top].token) == T_STAR || op == T_PLUS || op == T_Q;
                 --c.op_top)
                reduce(c, op);
            apply_interval(c);
        } else {
            for (;;) {
                OpEntry &top = c.ops[c.op_top];
                if (t == T_EOS && top.token == T_EOS) {
                    if (c.count == 0)
                        c.operands[c.count++] = empty_machine(); // {0} removed everything
                    if (c.count != 1)
                        RE_panic("values still on machine stack for %s", text);
                    return c.operands[--c.count].start;
                }
                // The table holds small relation codes, not bytes of text.
                // NOLINTNEXTLINE(bugprone-signed-char-misuse)
                int r = top.relation = precedence[top.token][t];
                if (r == S || r == E) {
                    if (c.op_top + 1 == stack_size)
                        re_abort(5);
                    c.ops[++c.op_top] = OpEntry{t, S};
                    break;
                }
                if (r == R) {
                    do
                        reduce(c, c.ops[c.op_top--].token);
                    while (c.ops[c.op_top].relation == E);
                    continue;
                }
                if (r == no_open)
                    re_abort(1);
                if (r == no_close)
                    re_abort(2);
                RE_panic("parser returns ERR_7");
            }
        }
        if (c.count == stack_size)
            re_abort(5);
        last = t;
    }
}

void release_all(CompileState &c) {
    for (int i = 0; i <= c.count; ++i)
        if (c.operands[i].start)
            machine_free(c.operands[i]);
    if (c.in_flight.start)
        machine_free(c.in_flight);
}

} // namespace

void re_abort(int number) {
    re_error_number = number;
    throw ReAbort{};
}

const char *REerror() {
    return re_error_messages[re_error_number];
}

STATE *REcompile(const char *text, std::size_t length) {
    CompileState c{}; // every operand entry empty: an abort frees only what is filled
    STATE *result = nullptr;
    try {
        RE_lex_start(text, length);
        result = length == 0 ? empty_machine().start : parse(c, text);
    } catch (const ReAbort &) {
        release_all(c);
    }
    return result;
}
