// The linear-time matcher. A machine is translated once, on first use, into
// a program whose instructions either consume one byte or are empty-width
// (split, jump, start and end assertions, accept). Searches run a lazy DFA
// whose states are sets of program positions, built on demand and cached per
// expression within a memory budget; when the budget is exhausted the cache
// is flushed and the search goes on, and when a search keeps flushing it is
// finished by a Pike VM over the same program. Both are linear in the
// subject.
//
// Three DFAs serve an expression:
//  - test: unanchored, a match anywhere answers yes;
//  - longest: unanchored, its states are sets of positions grouped by the
//    order in which their threads started; a group that accepts cuts every
//    later-started group and stops new starts, so the run ends at the end of
//    the leftmost-longest match;
//  - reverse: over the reversed program, anchored at that end, running
//    backwards to the leftmost position where the reversed program accepts:
//    the start of the match.
// Start and end assertions are the two ends of a scan: "^" holds at the
// first position of a forward scan (when allowed), "$" at its last; in the
// reversed program they swap roles.
#include "regex/re_engine.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/globals.h"
#include "regex/find_blocks.h"
#include "regex/re_internal.h"

namespace {

// ---- the program -----------------------------------------------------------

enum InstOp : std::uint8_t {
    I_BYTE,  // consume the byte `byte`
    I_SET,   // consume a byte in `bitmap`
    I_ANY,   // consume any byte
    I_SPLIT, // continue at out and at out1
    I_JMP,   // continue at out
    I_FIRST, // holds at the first position of the scan
    I_LAST,  // holds at the last position of the scan
    I_MATCH, // accept
    I_FAIL,  // nothing follows
};

struct Inst {
    std::uint8_t op;
    std::uint8_t byte;
    std::int32_t out;
    std::int32_t out1;
    const unsigned char *bitmap;
};

inline bool in_bitmap(const unsigned char *bitmap, unsigned char c) {
    return (bitmap[c >> 3] >> (c & 7)) & 1;
}

inline bool takes(const Inst &i, unsigned char c) {
    switch (i.op) {
    case I_BYTE:
        return i.byte == c;
    case I_SET:
        return in_bitmap(i.bitmap, c);
    case I_ANY:
        return true;
    default:
        return false;
    }
}

// Kept in DFA states: what can consume, accept, or accept at the scan's end.
inline bool is_kept(const Inst &i) {
    return i.op <= I_ANY || i.op == I_MATCH || i.op == I_LAST;
}

struct Program {
    std::vector<Inst> inst;
    std::int32_t start = 0;
};

Inst make_inst(std::uint8_t op, std::int32_t out, std::int32_t out1 = -1) {
    return Inst{op, 0, out, out1, nullptr};
}

int machine_states(const STATE *m) {
    int k = 0;
    while (m[k].type != M_ACCEPT)
        ++k;
    return k;
}

int inst_count(const STATE &s) {
    const int op = s.type % AT_END_FLAG;
    const int at_end = s.type >= AT_END_FLAG;
    switch (op) {
    case M_STR:
        return s.len + at_end;
    case M_CLASS:
    case M_ANY:
    case M_START:
        return 1 + at_end;
    case M_END:
    case M_1J:
    case M_2JA:
    case M_2JB:
    case M_2JC:
    case M_ACCEPT:
        return 1;
    case M_U:
        return 2;
    case M_SAVE_POS:
        return 0; // set semantics need no loop marks: an empty pass adds nothing
    default:
        RE_panic("unexpected STATE %d in the program builder", s.type);
    }
}

// The program of a machine: STATE i starts at entry[i] and falls through to
// entry[i + 1].
void build_forward(const STATE *m, Program &p) {
    const int k = machine_states(m);
    std::vector<std::int32_t> entry(static_cast<std::size_t>(k) + 2);
    entry[0] = 0;
    for (int i = 0; i <= k; ++i)
        entry[i + 1] = entry[i] + inst_count(m[i]);
    p.inst.assign(static_cast<std::size_t>(entry[k + 1]), Inst{});
    for (int i = 0; i <= k; ++i) {
        const STATE &s = m[i];
        const int op = s.type % AT_END_FLAG;
        const bool at_end = s.type >= AT_END_FLAG;
        std::int32_t at = entry[i];
        const std::int32_t next = entry[i + 1];
        Inst *out = p.inst.data();
        switch (op) {
        case M_STR:
            for (int j = 0; j < s.len; ++j, ++at) {
                out[at] = make_inst(I_BYTE, at + 1);
                out[at].byte = static_cast<unsigned char>(s.data.str[j]);
            }
            break;
        case M_CLASS:
            out[at] = make_inst(I_SET, at + 1);
            out[at].bitmap = s.data.bitmap;
            ++at;
            break;
        case M_ANY:
            out[at] = make_inst(I_ANY, at + 1);
            ++at;
            break;
        case M_START:
            out[at] = make_inst(I_FIRST, at + 1);
            ++at;
            break;
        case M_END:
            out[at] = make_inst(I_LAST, next);
            break;
        case M_U:
            out[at] = make_inst(I_SPLIT, at + 1, next);
            out[at + 1] = make_inst(I_ANY, at);
            break;
        case M_1J:
            out[at] = make_inst(I_JMP, entry[i + s.data.jump]);
            break;
        case M_2JA:
        case M_2JB:
        case M_2JC:
            out[at] = make_inst(I_SPLIT, entry[i + 1], entry[i + s.data.jump]);
            break;
        case M_SAVE_POS:
            break;
        case M_ACCEPT:
            out[at] = make_inst(I_MATCH, -1);
            break;
        default:
            break;
        }
        if (at_end && op != M_END)
            out[at] = make_inst(I_LAST, next);
    }
    p.start = 0;
}

// The reversed program: every edge turned round, the accepting instruction
// the start, and the forward start leading to a new accepting instruction.
// Each forward position v becomes a fan of splits over the edges that led
// into it.
void build_reverse(const Program &f, Program &r) {
    struct Edge {
        Inst inst; // the edge's instruction; its out is the forward position it leads to
    };
    const std::int32_t n = static_cast<std::int32_t>(f.inst.size());
    const std::int32_t accept = n; // the new accepting node
    std::vector<std::vector<Edge>> into(static_cast<std::size_t>(n) + 1);
    std::int32_t forward_match = -1;
    for (std::int32_t u = 0; u < n; ++u) {
        const Inst &i = f.inst[u];
        Inst e = i;
        e.out1 = -1;
        switch (i.op) {
        case I_BYTE:
        case I_SET:
        case I_ANY:
            e.out = u;
            into[i.out].push_back({e});
            break;
        case I_SPLIT:
            into[i.out].push_back({make_inst(I_JMP, u)});
            into[i.out1].push_back({make_inst(I_JMP, u)});
            break;
        case I_JMP:
            into[i.out].push_back({make_inst(I_JMP, u)});
            break;
        case I_FIRST:
            into[i.out].push_back({make_inst(I_LAST, u)});
            break;
        case I_LAST:
            into[i.out].push_back({make_inst(I_FIRST, u)});
            break;
        case I_MATCH:
            forward_match = u;
            break;
        default:
            break;
        }
    }
    into[f.start].push_back({make_inst(I_JMP, accept)});
    std::vector<std::int32_t> base(static_cast<std::size_t>(n) + 2);
    base[0] = 0;
    for (std::int32_t v = 0; v <= n; ++v) {
        std::size_t k = into[v].size();
        base[v + 1] = base[v] + (v == accept ? 1
                                 : k == 0    ? 1
                                             : static_cast<std::int32_t>(2 * k - 1));
    }
    r.inst.assign(static_cast<std::size_t>(base[n + 1]), Inst{});
    for (std::int32_t v = 0; v <= n; ++v) {
        std::int32_t at = base[v];
        if (v == accept) {
            r.inst[at] = make_inst(I_MATCH, -1);
            continue;
        }
        const std::int32_t k = static_cast<std::int32_t>(into[v].size());
        if (k == 0) {
            r.inst[at] = make_inst(I_FAIL, -1);
            continue;
        }
        const std::int32_t edges = at + k - 1;
        for (std::int32_t j = 0; j + 1 < k; ++j)
            r.inst[at + j] = make_inst(I_SPLIT, edges + j, j + 2 < k ? at + j + 1 : edges + k - 1);
        for (std::int32_t j = 0; j < k; ++j) {
            Inst e = into[v][j].inst;
            e.out = base[e.out];
            r.inst[edges + j] = e;
        }
    }
    r.start = base[forward_match];
}

// ---- byte classes ----------------------------------------------------------

// Bytes that no instruction tells apart share a class; DFA states have one
// transition per class. rep[c] is a member of class c.
struct ByteClasses {
    std::uint8_t of[256];
    std::uint8_t rep[256];
    int count;
};

void build_classes(const Program &p, ByteClasses &bc) {
    bool boundary[257] = {};
    for (const Inst &i : p.inst) {
        if (i.op == I_BYTE) {
            boundary[i.byte] = true;
            boundary[i.byte + 1] = true;
        } else if (i.op == I_SET) {
            for (int c = 1; c < 256; ++c)
                if (in_bitmap(i.bitmap, static_cast<unsigned char>(c)) !=
                    in_bitmap(i.bitmap, static_cast<unsigned char>(c - 1)))
                    boundary[c] = true;
        }
    }
    int cls = 0;
    for (int c = 0; c < 256; ++c) {
        if (c > 0 && boundary[c])
            ++cls;
        bc.of[c] = static_cast<std::uint8_t>(cls);
        if (c == 0 || boundary[c])
            bc.rep[cls] = static_cast<std::uint8_t>(c);
    }
    bc.count = cls + 1;
}

// ---- scratch shared by all searches (they are not re-entrant) --------------

// A set of program positions in insertion order, with O(1) clear.
struct SparseSet {
    std::vector<std::int32_t> sparse;
    std::vector<std::int32_t> dense;
    std::int32_t size = 0;

    void reserve(std::size_t n) {
        if (sparse.size() < n) {
            std::size_t room = std::max(n, sparse.size() * 2);
            sparse.resize(room);
            dense.resize(room);
        }
    }
    void clear() { size = 0; }
    bool contains(std::int32_t x) const {
        std::int32_t i = sparse[static_cast<std::size_t>(x)];
        return i < size && i >= 0 && dense[static_cast<std::size_t>(i)] == x;
    }
    void insert(std::int32_t x) {
        sparse[static_cast<std::size_t>(x)] = size;
        dense[static_cast<std::size_t>(size++)] = x;
    }
};

struct Scratch {
    SparseSet set;
    std::vector<std::int32_t> stack;
    std::vector<std::int32_t> work;
    // The Pike VM's two thread lists and their threads' starts.
    SparseSet list[2];
    std::vector<const char *> start[2];

    void reserve(std::size_t n) {
        set.reserve(n);
        if (stack.size() < n)
            stack.resize(std::max(n, stack.size() * 2));
    }
};

Scratch scratch;

// Adds to `set` every position reachable from pc without consuming, with
// the assertions as given; returns whether the accepting instruction was
// newly reached. New positions are appended in order.
bool add_closure(const Program &p, SparseSet &set, std::int32_t pc, bool first, bool last) {
    if (set.contains(pc))
        return false;
    std::int32_t *stack = scratch.stack.data();
    int top = 0;
    bool matched = false;
    set.insert(pc);
    stack[top++] = pc;
    while (top) {
        const Inst &i = p.inst[static_cast<std::size_t>(stack[--top])];
        std::int32_t a = -1, b = -1;
        switch (i.op) {
        case I_SPLIT:
            a = i.out;
            b = i.out1;
            break;
        case I_JMP:
            a = i.out;
            break;
        case I_FIRST:
            if (first)
                a = i.out;
            break;
        case I_LAST:
            if (last)
                a = i.out;
            break;
        case I_MATCH:
            matched = true;
            break;
        default:
            break;
        }
        if (b >= 0 && !set.contains(b)) {
            set.insert(b);
            stack[top++] = b;
        }
        if (a >= 0 && !set.contains(a)) {
            set.insert(a);
            stack[top++] = a;
        }
    }
    return matched;
}

// ---- the lazy DFA ----------------------------------------------------------

// Bytes held by all engines: programs, DFA chunks and tables.
std::size_t engine_bytes_total;

enum DfaKind { K_TEST, K_LONGEST, K_REVERSE };

constexpr std::int32_t group_mark = -1; // separates the groups of a longest state

enum : std::uint32_t {
    F_MATCH = 1,        // the accepting instruction is in the state
    F_INJECT = 2,       // new threads start at every position (no match seen yet)
    F_EOF_KNOWN = 4,    // F_EOF_MATCH has been computed
    F_EOF_MATCH = 8,    // the state accepts at the end of the scan
    F_DEAD = 16,        // no thread left and none to start
    F_ACCEL_KNOWN = 32, // accel_count is computed
    // For the test scan's tight loop, which leaves these states to the full step:
    F_ACCEL = 64,   // accel_count is not 0: the scan skips ahead
    F_START = 128,  // the mid-subject start, where the lead scan skips ahead
    F_LOOP = 256,   // a transition to itself is made but accel is not known yet
    F_UNMADE = 512, // not a state: where a transition not made yet points
};

// The states the test scan's tight loop does not enter: a match or a dead end ends
// the scan, the others may skip ahead or must count their stays.
constexpr std::uint32_t leave_tight = F_MATCH | F_DEAD | F_ACCEL | F_START | F_LOOP | F_UNMADE;
// The two-chain scan follows every transition made, except into accelerated states,
// which skip faster alone.
constexpr std::uint32_t leave_paired = F_MATCH | F_DEAD | F_ACCEL | F_UNMADE;

struct DState {
    std::uint32_t hash;
    std::uint32_t flags;
    std::int32_t count;       // entries of ids()
    std::uint8_t accel_count; // bytes that leave the state (F_ACCEL_KNOWN set), 0 for none known
    std::uint8_t accel[11];   // those bytes (room to the header's alignment): every other byte
                              // leads back to the state
    DState **next() { return reinterpret_cast<DState **>(this + 1); }
};
static_assert(sizeof(DState) % sizeof(void *) == 0, "the transitions follow the header");

// Where a transition not made yet points: its flags stop the tight loop, so that the
// loop needs no test for a missing transition.
DState unmade_state = {0, F_UNMADE, 0, 0, {}};
DState *const unmade = &unmade_state;

// A state that has stayed itself this often in a row learns which bytes leave it;
// when they are at most four, the scan skips to the next of them.
constexpr std::uint16_t accel_after = 16;

constexpr std::size_t default_budget = std::size_t{4} << 20;
constexpr std::size_t small_budget = 3000;

struct Dfa {
    const Program *prog = nullptr;
    const ByteClasses *classes = nullptr;
    DfaKind kind = K_TEST;
    std::size_t budget = default_budget;
    std::size_t used = 0;
    // States come from chunks that grow geometrically and are reused after a
    // flush.
    std::vector<std::pair<char *, std::size_t>> chunks;
    std::size_t chunk = 0;
    std::size_t chunk_used = 0;
    std::vector<DState *> table;
    std::size_t states = 0;
    DState *start[2] = {nullptr, nullptr}; // scan start with "^" disallowed, allowed
    DState *s0 = nullptr;                  // a mid-subject start: no thread but new ones
    bool s0_slow = false;                  // s0 gets F_START: the scan skips ahead from it
    bool s0_tight = false;                 // s0 learns accel at once, for the tight loop
    // Per search: flushes so far, and where the last one happened.
    int flushes = 0;
    const char *flush_at = nullptr;
    std::size_t total_flushes = 0;

    ~Dfa() {
        engine_bytes_total -= bytes_held();
        for (auto &c : chunks)
            std::free(c.first);
    }

    std::int32_t *ids(DState *s) const {
        return reinterpret_cast<std::int32_t *>(s->next() + classes->count);
    }
    std::size_t state_bytes(std::int32_t count) const {
        return sizeof(DState) + static_cast<std::size_t>(classes->count) * sizeof(DState *) +
               static_cast<std::size_t>(count) * sizeof(std::int32_t);
    }

    void flush() {
        std::fill(table.begin(), table.end(), nullptr);
        states = 0;
        chunk = 0;
        chunk_used = 0;
        used = table.size() * sizeof(DState *);
        start[0] = start[1] = s0 = nullptr;
        ++total_flushes;
    }

    void *allocate(std::size_t bytes) {
        bytes = (bytes + 7) & ~std::size_t{7};
        while (chunk < chunks.size() && chunk_used + bytes > chunks[chunk].second) {
            ++chunk;
            chunk_used = 0;
        }
        if (chunk == chunks.size()) {
            std::size_t size = chunks.empty() ? 4096 : chunks.back().second * 2;
            size = std::max(size, bytes);
            char *block = static_cast<char *>(std::malloc(size));
            if (!block)
                RE_panic("out of memory for the matcher's states");
            engine_bytes_total += size;
            chunks.emplace_back(block, size);
            chunk_used = 0;
        }
        void *p = chunks[chunk].first + chunk_used;
        chunk_used += bytes;
        return p;
    }

    std::size_t bytes_held() const {
        std::size_t total = table.size() * sizeof(DState *);
        for (auto &c : chunks)
            total += c.second;
        return total;
    }
};

std::uint32_t hash_ids(const std::int32_t *ids, std::int32_t count, std::uint32_t flags) {
    std::uint64_t h = 1469598103934665603ull ^ flags;
    for (std::int32_t i = 0; i < count; ++i) {
        h ^= static_cast<std::uint32_t>(ids[i]);
        h *= 1099511628211ull;
    }
    return static_cast<std::uint32_t>(h ^ (h >> 32));
}

// Whether the search may go on after a flush at `at`: not when flushes come
// so fast that the DFA hardly pays (fewer than ten bytes per state built).
bool may_flush(Dfa &d, const char *at) {
    if (d.flushes >= 2) {
        std::size_t scanned =
            static_cast<std::size_t>(at > d.flush_at ? at - d.flush_at : d.flush_at - at);
        if (scanned < 10 * d.states)
            return false;
    }
    ++d.flushes;
    d.flush_at = at;
    return true;
}

// The cached state for work[0, count) with flags, made if new; nullptr when
// the budget forces a flush that the search may not take.
DState *intern(Dfa &d, const std::int32_t *work, std::int32_t count, std::uint32_t flags,
               const char *at, bool allow_flush = true) {
    if (count == 0 && !(flags & F_INJECT))
        flags |= F_DEAD;
    const std::uint32_t h = hash_ids(work, count, flags);
    if (!d.table.empty()) {
        std::size_t mask = d.table.size() - 1;
        for (std::size_t i = h & mask;; i = (i + 1) & mask) {
            DState *s = d.table[i];
            if (!s)
                break;
            if (s->hash == h &&
                (s->flags & ~(F_EOF_KNOWN | F_EOF_MATCH | F_ACCEL_KNOWN | F_ACCEL | F_START |
                              F_LOOP)) == flags &&
                s->count == count &&
                (count == 0 ||
                 std::memcmp(d.ids(s), work, static_cast<std::size_t>(count) * 4) == 0))
                return s;
        }
    }
    const std::size_t bytes = d.state_bytes(count);
    std::size_t table_growth = 0;
    if ((d.states + 1) * 2 > d.table.size())
        table_growth = std::max<std::size_t>(d.table.size(), 64) * sizeof(DState *);
    if (d.used + bytes + table_growth > d.budget) {
        if (!allow_flush || !may_flush(d, at))
            return nullptr;
        d.flush();
        if (d.used + bytes > d.budget)
            return nullptr; // one state does not fit the budget: no DFA for this search
    }
    if ((d.states + 1) * 2 > d.table.size()) {
        std::size_t size = std::max<std::size_t>(d.table.size() * 2, 64);
        std::vector<DState *> grown(size, nullptr);
        for (DState *s : d.table) {
            if (!s)
                continue;
            std::size_t i = s->hash & (size - 1);
            while (grown[i])
                i = (i + 1) & (size - 1);
            grown[i] = s;
        }
        d.used += (size - d.table.size()) * sizeof(DState *);
        engine_bytes_total += (size - d.table.size()) * sizeof(DState *);
        d.table.swap(grown);
    }
    auto *s = static_cast<DState *>(d.allocate(bytes));
    d.used += bytes;
    s->hash = h;
    s->flags = flags;
    s->count = count;
    s->accel_count = 0;
    std::fill(s->next(), s->next() + d.classes->count, unmade);
    if (count)
        std::memcpy(d.ids(s), work, static_cast<std::size_t>(count) * 4);
    std::size_t mask = d.table.size() - 1;
    std::size_t i = h & mask;
    while (d.table[i])
        i = (i + 1) & mask;
    d.table[i] = s;
    ++d.states;
    return s;
}

// Appends to work the kept positions the set gained since `from`; returns
// whether the accepting instruction is among them.
bool take_group(const Program &p, const SparseSet &set, std::int32_t from,
                std::vector<std::int32_t> &work) {
    std::size_t begin = work.size();
    bool match = false;
    for (std::int32_t i = from; i < set.size; ++i) {
        std::int32_t pc = set.dense[static_cast<std::size_t>(i)];
        const Inst &inst = p.inst[static_cast<std::size_t>(pc)];
        if (is_kept(inst)) {
            work.push_back(pc);
            match |= inst.op == I_MATCH;
        }
    }
    // Sorted, equal sets make one state. Large sets keep the order the
    // closure gave: sorting them would cost more than the duplicate states
    // that an order seen a second way makes.
    if (work.size() - begin <= 64)
        std::sort(work.begin() + static_cast<std::ptrdiff_t>(begin), work.end());
    return match;
}

// The state at the first position of a scan.
DState *start_state(Dfa &d, bool first, const char *at, bool allow_flush = true) {
    const Program &p = *d.prog;
    SparseSet &set = scratch.set;
    std::vector<std::int32_t> &work = scratch.work;
    set.clear();
    work.clear();
    add_closure(p, set, p.start, first, false);
    bool match = take_group(p, set, 0, work);
    std::uint32_t flags = match ? std::uint32_t{F_MATCH} : 0u;
    if (d.kind == K_TEST || (d.kind == K_LONGEST && !match))
        flags |= F_INJECT;
    return intern(d, work.data(), static_cast<std::int32_t>(work.size()), flags, at, allow_flush);
}

// The state after state s takes one byte of class c.
DState *step(Dfa &d, DState *s, int c, const char *at, bool allow_flush = true) {
    const Program &p = *d.prog;
    const unsigned char b = d.classes->rep[c];
    SparseSet &set = scratch.set;
    std::vector<std::int32_t> &work = scratch.work;
    set.clear();
    work.clear();
    const std::int32_t *ids = d.ids(s);
    const std::int32_t count = s->count;
    bool inject = s->flags & F_INJECT;
    std::uint32_t flags = 0;
    if (d.kind != K_LONGEST) {
        for (std::int32_t i = 0; i < count; ++i) {
            const Inst &inst = p.inst[static_cast<std::size_t>(ids[i])];
            if (takes(inst, b))
                add_closure(p, set, inst.out, false, false);
        }
        if (inject)
            add_closure(p, set, p.start, false, false);
        if (take_group(p, set, 0, work))
            flags |= F_MATCH;
    } else {
        bool cut = false;
        for (std::int32_t i = 0; i < count && !cut;) {
            std::int32_t from = set.size;
            for (; i < count && ids[i] != group_mark; ++i) {
                const Inst &inst = p.inst[static_cast<std::size_t>(ids[i])];
                if (takes(inst, b))
                    add_closure(p, set, inst.out, false, false);
            }
            ++i; // the mark
            if (set.size == from)
                continue;
            cut = take_group(p, set, from, work);
            work.push_back(group_mark);
        }
        if (!cut && inject) {
            std::int32_t from = set.size;
            add_closure(p, set, p.start, false, false);
            if (set.size > from) {
                cut = take_group(p, set, from, work);
                work.push_back(group_mark);
            }
        }
        if (cut) {
            flags |= F_MATCH;
            inject = false;
        }
        // A group of only non-consuming entries that did not accept leaves
        // its marks; they are harmless but empty groups are dropped.
        if (!work.empty() && work.back() != group_mark)
            work.push_back(group_mark);
    }
    if (inject)
        flags |= F_INJECT;
    DState *n =
        intern(d, work.data(), static_cast<std::int32_t>(work.size()), flags, at, allow_flush);
    return n;
}

// Whether the state accepts at the last position of the scan (its pending
// "$" positions then hold).
bool eof_match(Dfa &d, DState *s) {
    if (s->flags & F_EOF_KNOWN)
        return s->flags & F_EOF_MATCH;
    const Program &p = *d.prog;
    SparseSet &set = scratch.set;
    set.clear();
    bool match = false;
    const std::int32_t *ids = d.ids(s);
    for (std::int32_t i = 0; i < s->count && !match; ++i) {
        if (ids[i] == group_mark)
            continue;
        const Inst &inst = p.inst[static_cast<std::size_t>(ids[i])];
        if (inst.op == I_LAST)
            match = add_closure(p, set, inst.out, false, true);
    }
    s->flags |= F_EOF_KNOWN | (match ? std::uint32_t{F_EOF_MATCH} : 0u);
    return match;
}

// Whether the program accepts the empty scan (first and last position at
// once).
bool empty_scan_match(const Program &p, bool first, bool last) {
    scratch.set.clear();
    return add_closure(p, scratch.set, p.start, first, last);
}

// ---- prefilters ------------------------------------------------------------

#if defined(__SSE2__)
// A set of at most four byte ranges, for testing sixteen bytes at once; padded to four
// with copies of the first, so that every test takes the same few operations, and
// tested by equality when every range is a single byte.
struct VectorSet {
    bool bytes = true;
    __m128i low[4] = {}, width[4] = {};

    VectorSet() = default;
    VectorSet(int n, const unsigned char *lows, const unsigned char *highs) {
        for (int i = 0; i < 4; ++i) {
            const int j = i < n ? i : 0;
            low[i] = _mm_set1_epi8(static_cast<char>(lows[j]));
            width[i] = _mm_set1_epi8(static_cast<char>(highs[j] - lows[j]));
            bytes = bytes && highs[j] == lows[j];
        }
    }
};
#endif

// Where a match can begin, for skipping while the DFA is at its mid-subject
// start: the bytes that can start a match, scanned by a table or, when they
// are a few ranges, sixteen at a time; or the literal every match begins
// with.
// More lead bytes than this, and the test scan does not stop for the lead scan
// mid-subject (in text they are most letters or more).
constexpr int dense_lead = 16;

struct LeadScan {
    enum Kind : std::uint8_t { none, to_end, one_byte, table, ranges, literal } kind = none;
    bool member[256] = {};
    int members = 0;
    int range_count = 0;
    unsigned char low[4] = {}, high[4] = {};
    const char *text = nullptr;
    std::size_t length = 0;
    // The bytes that can follow at offsets 1 .. depth - 1 of a match (bit
    // d - 1 of follow[c] for offset d): a candidate whose next bytes cannot
    // continue a match is passed over, so that [Ee]rror|[Ww]arn does not stop
    // at every "e".
    int depth = 1;
    unsigned char follow[256] = {};
    // Ahead is 1 when the follow set of offset 1 is a few ranges, which the vector
    // scan then tests together with the lead bytes (both sets in vectors here).
    int ahead = 0;
#if defined(__SSE2__)
    VectorSet lead_vectors, next_vectors;
#endif
};

// Whether the bytes after candidate s can continue a match (bytes past the
// end are taken as able to).
inline bool follows(const LeadScan &l, const char *s, const char *end) {
    for (int d = 1; d < l.depth; ++d)
        if (s + d < end && !(l.follow[static_cast<unsigned char>(s[d])] & (1u << (d - 1))))
            return false;
    return true;
}

inline bool candidate(const LeadScan &l, const char *s, const char *end) {
    return l.member[static_cast<unsigned char>(*s)] && follows(l, s, end);
}

#if defined(__SSE2__)
// How a VectorSet is tested: range by range or, when every range is a single byte,
// byte by byte, as padded to four.
enum SetTest { by_ranges, by_bytes };

// 0xff in each byte of the sixteen at s that is in the set.
template <SetTest T> inline __m128i in_set(const VectorSet &v, const char *s) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s));
    __m128i r[4];
    for (int i = 0; i < 4; ++i) {
        if constexpr (T == by_bytes) {
            r[i] = _mm_cmpeq_epi8(x, v.low[i]);
        } else {
            __m128i d = _mm_sub_epi8(x, v.low[i]);
            r[i] = _mm_cmpeq_epi8(_mm_max_epu8(d, v.width[i]), v.width[i]);
        }
    }
    return _mm_or_si128(_mm_or_si128(r[0], r[1]), _mm_or_si128(r[2], r[3]));
}

// The vector scan of scan_ranges for one shape of its sets, where the byte after a
// lead byte must be in `next` too. The last block overlaps the one before it, its
// positions before s dropped; the last position, which it cannot test, is left to the
// caller. Returns the candidate, or where the caller goes on byte by byte.
template <SetTest Lead, SetTest Next>
const char *scan_blocks(const LeadScan &l, const VectorSet &lead, const VectorSet &next,
                        const char *s, const char *end, bool *found) {
    constexpr int ahead = 1;
    auto hits = [&](const char *at) {
        __m128i hit = _mm_and_si128(in_set<Lead>(lead, at), in_set<Next>(next, at + 1));
        return static_cast<unsigned>(_mm_movemask_epi8(hit));
    };
    auto first = [&](const char *at, unsigned mask) -> const char * {
        for (; mask; mask &= mask - 1)
            if (follows(l, at + __builtin_ctz(mask), end))
                return at + __builtin_ctz(mask);
        return nullptr;
    };
    for (; end - s >= 16 + ahead; s += 16)
        if (unsigned mask = hits(s))
            if (const char *p = first(s, mask)) {
                *found = true;
                return p;
            }
    if (end - s <= ahead)
        return s;
    const char *base = end - ahead - 16;
    const unsigned drop = static_cast<unsigned>(s - base);
    if (const char *p = first(base, hits(base) >> drop << drop)) {
        *found = true;
        return p;
    }
    return end - ahead;
}

// The lead bytes alone, sixteen positions at a time with the ranges in registers, the
// last few byte by byte.
const char *scan_lead_only(const LeadScan &l, const char *s, const char *end) {
    __m128i low[4], width[4];
    const int n = l.range_count;
    for (int i = 0; i < n; ++i) {
        low[i] = _mm_set1_epi8(static_cast<char>(l.low[i]));
        width[i] = _mm_set1_epi8(static_cast<char>(l.high[i] - l.low[i]));
    }
    for (; end - s >= 16; s += 16) {
        __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s));
        __m128i hit = _mm_setzero_si128();
        for (int i = 0; i < n; ++i) {
            __m128i d = _mm_sub_epi8(x, low[i]);
            hit = _mm_or_si128(hit, _mm_cmpeq_epi8(_mm_max_epu8(d, width[i]), width[i]));
        }
        for (unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hit)); mask; mask &= mask - 1)
            if (follows(l, s + __builtin_ctz(mask), end))
                return s + __builtin_ctz(mask);
    }
    for (; s < end; ++s)
        if (candidate(l, s, end))
            return s;
    return end;
}
#endif

// Lead bytes that are a few ranges, sixteen positions at a time; when the bytes that
// can follow them are a few ranges too, a position counts only when the next byte is
// in them as well, so that [Ee]rror|[Ww]arn stops at "er" rather than at every "e".
const char *scan_ranges(const LeadScan &l, const char *s, const char *end) {
#if defined(__SSE2__)
    if (end - s >= 16 + l.ahead) {
        const VectorSet &lead = l.lead_vectors;
        const VectorSet &next = l.next_vectors;
        bool found = false;
        if (!l.ahead)
            return scan_lead_only(l, s, end);
        if (lead.bytes)
            s = next.bytes ? scan_blocks<by_bytes, by_bytes>(l, lead, next, s, end, &found)
                           : scan_blocks<by_bytes, by_ranges>(l, lead, next, s, end, &found);
        else
            s = next.bytes ? scan_blocks<by_ranges, by_bytes>(l, lead, next, s, end, &found)
                           : scan_blocks<by_ranges, by_ranges>(l, lead, next, s, end, &found);
        if (found)
            return s;
    }
#endif
    for (; s < end; ++s)
        if (candidate(l, s, end))
            return s;
    return end;
}

// The first position at or after s where a match may begin (end for none).
// Gaps are often short: the first bytes are looked up one by one before a
// scan that pays off over longer stretches starts.
const char *lead_skip(const LeadScan &l, const char *s, const char *end) {
    if (l.kind != LeadScan::to_end) {
        for (const char *probe = end - s > 8 ? s + 8 : end; s < probe; ++s)
            if (candidate(l, s, end))
                return s;
        if (s == end)
            return end;
    }
    switch (l.kind) {
    case LeadScan::to_end:
        return end;
    case LeadScan::one_byte:
        for (;; ++s) {
            s = static_cast<const char *>(
                std::memchr(s, l.low[0], static_cast<std::size_t>(end - s)));
            if (!s)
                return end;
            if (follows(l, s, end))
                return s;
        }
    case LeadScan::literal: {
        const char *r = find_bytes(s, static_cast<std::size_t>(end - s), l.text, l.length);
        return r ? r : end;
    }
    case LeadScan::ranges:
        return scan_ranges(l, s, end);
    case LeadScan::table:
        for (; end - s >= 4; s += 4) {
            if (candidate(l, s, end))
                return s;
            if (candidate(l, s + 1, end))
                return s + 1;
            if (candidate(l, s + 2, end))
                return s + 2;
            if (candidate(l, s + 3, end))
                return s + 3;
        }
        for (; s < end; ++s)
            if (candidate(l, s, end))
                return s;
        return end;
    default:
        return s;
    }
}

// The lead scan for a forward program: from the positions a match can begin
// with (the closure of the start in mid-subject).
// The follow sets of the lead scan, for up to three bytes after the first:
// from the positions after each byte, until a match could end there or any
// byte could follow.
void build_follow(const Program &p, LeadScan &l) {
    SparseSet &cur = scratch.list[0];
    SparseSet &next = scratch.list[1];
    cur.reserve(p.inst.size());
    next.reserve(p.inst.size());
    cur.clear();
    add_closure(p, cur, p.start, false, false);
    for (int d = 1; d <= 3; ++d) {
        next.clear();
        for (std::int32_t i = 0; i < cur.size; ++i) {
            const Inst &inst =
                p.inst[static_cast<std::size_t>(cur.dense[static_cast<std::size_t>(i)])];
            if (inst.op <= I_ANY && add_closure(p, next, inst.out, false, false))
                return; // a match can end after d bytes
        }
        bool any = false;
        int members = 0;
        unsigned char bit = static_cast<unsigned char>(1u << (d - 1));
        for (std::int32_t i = 0; i < next.size && !any; ++i) {
            const Inst &inst =
                p.inst[static_cast<std::size_t>(next.dense[static_cast<std::size_t>(i)])];
            any = inst.op == I_ANY;
            if (inst.op <= I_SET)
                for (int c = 0; c < 256; ++c)
                    if (takes(inst, static_cast<unsigned char>(c)))
                        l.follow[c] |= bit;
        }
        for (int c = 0; c < 256; ++c)
            members += (l.follow[c] & bit) != 0;
        if (any || members > 128)
            return;
        l.depth = d + 1;
        std::swap(cur, next);
    }
}

// The bytes c with in(c) as ranges low[i] .. high[i]: their count, or 5 when there
// are more than four.
template <class In> int as_ranges(In in, unsigned char *low, unsigned char *high) {
    int n = 0;
    for (int c = 0; c < 256;) {
        if (!in(c)) {
            ++c;
            continue;
        }
        int h = c;
        while (h + 1 < 256 && in(h + 1))
            ++h;
        if (n == 4)
            return 5;
        low[n] = static_cast<unsigned char>(c);
        high[n] = static_cast<unsigned char>(h);
        ++n;
        c = h + 1;
    }
    return n;
}

void build_lead(const Program &p, const STATE *machine, LeadScan &l) {
    scratch.set.clear();
    if (add_closure(p, scratch.set, p.start, false, false))
        return; // the empty match is everywhere
    int members = 0;
    for (std::int32_t i = 0; i < scratch.set.size; ++i) {
        const Inst &inst =
            p.inst[static_cast<std::size_t>(scratch.set.dense[static_cast<std::size_t>(i)])];
        if (inst.op == I_ANY)
            return;
        if (inst.op == I_LAST)
            continue; // only at the end, which a skip always reaches
        for (int c = 0; c < 256; ++c)
            if (!l.member[c] && takes(inst, static_cast<unsigned char>(c))) {
                l.member[c] = true;
                ++members;
            }
    }
    l.members = members;
    if (members == 0) {
        l.kind = LeadScan::to_end;
        return;
    }
    if (members > 160)
        return; // skipping would stop at nearly every byte
    // With many lead bytes candidates are everywhere, and checking what
    // follows each costs more than the automaton saves.
    if (members <= 8)
        build_follow(p, l);
    if (machine[0].type == M_STR && machine[0].len >= 2) {
        l.kind = LeadScan::literal;
        l.text = machine[0].data.str;
        l.length = static_cast<std::size_t>(machine[0].len);
        return;
    }
    if (members == 1) {
        l.kind = LeadScan::one_byte;
        for (int c = 0; c < 256; ++c)
            if (l.member[c])
                l.low[0] = static_cast<unsigned char>(c);
        return;
    }
    const int n = as_ranges([&](int c) { return l.member[c]; }, l.low, l.high);
    if (n > 4) {
        l.kind = LeadScan::table;
        return;
    }
    l.kind = LeadScan::ranges;
    l.range_count = n;
    // The byte after is tested as well only when few bytes can be there: when many
    // can, most lead bytes pass and the second test only costs.
    unsigned char low[4], high[4];
    int followers = 0;
    for (int c = 0; c < 256; ++c)
        followers += l.follow[c] & 1;
    const int k =
        l.depth > 1 ? as_ranges([&](int c) { return (l.follow[c] & 1) != 0; }, low, high) : 5;
    l.ahead = k >= 1 && k <= 4 && followers <= 8;
#if defined(__SSE2__)
    if (l.ahead) {
        l.lead_vectors = VectorSet(n, l.low, l.high);
        l.next_vectors = VectorSet(k, low, high);
    }
#endif
}

// The literals every match contains, in the order a match holds them: an
// M_STR that no forward jump passes over lies on every path from the first
// STATE to the M_ACCEPT, after every such M_STR before it. At most `room`.
int required_literals(const STATE *m, const char **text, std::size_t *length, int room) {
    const int k = machine_states(m);
    std::vector<int> skipped(static_cast<std::size_t>(k) + 2, 0);
    for (int i = 0; i < k; ++i) {
        int op = m[i].type % AT_END_FLAG;
        if (op < M_1J || op > M_2JC || op == M_SAVE_POS)
            continue;
        int t = i + m[i].data.jump;
        if (t > i + 1) {
            ++skipped[static_cast<std::size_t>(i) + 1];
            --skipped[static_cast<std::size_t>(t)];
        }
    }
    int depth = 0, n = 0;
    for (int i = 0; i < k && n < room; ++i) {
        depth += skipped[static_cast<std::size_t>(i)];
        if (depth == 0 && m[i].type % AT_END_FLAG == M_STR && m[i].len > 0) {
            text[n] = m[i].data.str;
            length[n++] = static_cast<std::size_t>(m[i].len);
        }
    }
    return n;
}

// Whether every match must end at the end of the subject: the accepting
// instruction cannot be reached without passing a "$".
bool ends_at_end(const Program &p) {
    SparseSet &seen = scratch.list[0];
    seen.reserve(p.inst.size());
    seen.clear();
    std::vector<std::int32_t> todo{p.start};
    seen.insert(p.start);
    while (!todo.empty()) {
        const Inst &i = p.inst[static_cast<std::size_t>(todo.back())];
        todo.pop_back();
        if (i.op == I_MATCH)
            return false;
        if (i.op == I_LAST || i.op == I_FAIL)
            continue;
        for (std::int32_t next : {i.out, i.op == I_SPLIT ? i.out1 : -1})
            if (next >= 0 && !seen.contains(next)) {
                seen.insert(next);
                todo.push_back(next);
            }
    }
    return true;
}

// ---- the Pike VM -----------------------------------------------------------

struct PikeResult {
    const char *start;
    const char *end;
};

// The leftmost-longest match in [s, end) (or, with test_only, any match),
// by simulating the program with one thread per position, each carrying its
// start; among threads on one position the earliest start wins.
PikeResult pike(const Program &p, const char *s, const char *end, bool first_allowed,
                bool test_only) {
    const std::size_t n = p.inst.size();
    for (int i = 0; i < 2; ++i) {
        scratch.list[i].reserve(n);
        if (scratch.start[i].size() < n)
            scratch.start[i].resize(std::max(n, scratch.start[i].size() * 2));
    }
    PikeResult best{nullptr, nullptr};
    int cur = 0;
    auto add = [&](int which, std::int32_t pc, const char *start, const char *pos) {
        SparseSet &list = scratch.list[which];
        std::int32_t from = list.size;
        bool matched = add_closure(p, list, pc, pos == s && first_allowed, pos == end);
        for (std::int32_t i = from; i < list.size; ++i)
            scratch
                .start[which][static_cast<std::size_t>(list.dense[static_cast<std::size_t>(i)])] =
                start;
        if (matched &&
            (!best.start || start < best.start || (start == best.start && pos > best.end))) {
            best.start = start;
            best.end = pos;
        }
    };
    scratch.list[0].clear();
    add(0, p.start, s, s);
    for (const char *at = s;; ++at) {
        if (best.start && test_only)
            return best;
        if (at == end)
            break;
        SparseSet &clist = scratch.list[cur];
        SparseSet &nlist = scratch.list[1 - cur];
        nlist.clear();
        if (clist.size == 0 && best.start)
            break;
        const unsigned char c = static_cast<unsigned char>(*at);
        for (std::int32_t i = 0; i < clist.size; ++i) {
            std::int32_t pc = clist.dense[static_cast<std::size_t>(i)];
            const Inst &inst = p.inst[static_cast<std::size_t>(pc)];
            const char *start = scratch.start[cur][static_cast<std::size_t>(pc)];
            if (best.start && start > best.start)
                continue;
            if (takes(inst, c))
                add(1 - cur, inst.out, start, at + 1);
        }
        if (!best.start)
            add(1 - cur, p.start, at + 1, at + 1);
        cur = 1 - cur;
    }
    return best;
}

// ---- the engine of one machine ---------------------------------------------

struct Engine {
    const STATE *machine;
    Program forward;
    Program backward;
    bool backward_built = false;
    ByteClasses classes;
    Dfa test, longest, reverse;
    LeadScan lead;
    // Literals every match holds in this order (none: no check).
    static constexpr int literal_room = 4;
    int required = 0;
    const char *required_text[literal_room] = {};
    std::size_t required_length[literal_room] = {};
    bool required_leads = false; // every match begins with the first of them
    bool end_anchored = false;
    // An alternation of at most four plain strings: searched string by
    // string, which beats the automaton when their first bytes are common.
    int alternatives = 0;
    const char *alternative_text[literal_room] = {};
    std::size_t alternative_length[literal_room] = {};
    // One byte of a set, or a run of them (X or X+ for a class, a byte or
    // "."): matched by the lead scan and a table, without the automata.
    enum Simple : std::uint8_t { not_simple, one_of, run_of } simple = not_simple;
};

// Collects the strings of m[0, k) when it is a plain string or an
// alternation of them (as the compiler builds A|B: M_2JA over A, M_1J over
// B); false when it is anything else or holds more than `room`.
bool plain_alternatives(const STATE *m, int k, const char **text, std::size_t *length, int *n,
                        int room) {
    if (k == 1 && m[0].type == M_STR && m[0].len > 0) {
        if (*n == room)
            return false;
        text[*n] = m[0].data.str;
        length[(*n)++] = static_cast<std::size_t>(m[0].len);
        return true;
    }
    if (k < 3 || m[0].type != M_2JA)
        return false;
    const int j = m[0].data.jump;
    if (j < 3 || j >= k || m[j - 1].type != M_1J || j - 1 + m[j - 1].data.jump != k)
        return false;
    return plain_alternatives(m + 1, j - 2, text, length, n, room) &&
           plain_alternatives(m + j, k - j, text, length, n, room);
}

// Whether STATE s consumes one byte of a set (no "$" folded in).
bool is_byte_set(const STATE &s) {
    return s.type == M_CLASS || s.type == M_ANY || (s.type == M_STR && s.len == 1);
}

Engine::Simple simple_form(const STATE *m) {
    if (is_byte_set(m[0]) && m[1].type == M_ACCEPT)
        return Engine::one_of;
    if (m[0].type == M_SAVE_POS && is_byte_set(m[1]) && m[2].type == M_2JC &&
        m[2].data.jump == -2 && m[3].type == M_ACCEPT)
        return Engine::run_of;
    return Engine::not_simple;
}

// The first byte of the simple form's set in [s, end), or end.
inline const char *simple_find(const Engine &e, const char *s, const char *end) {
    if (e.lead.kind != LeadScan::none)
        return lead_skip(e.lead, s, end);
    while (s < end && !e.lead.member[static_cast<unsigned char>(*s)])
        ++s;
    return s;
}

void set_budget(Engine &e, std::size_t budget) {
    e.test.budget = e.longest.budget = e.reverse.budget = budget;
    if (e.test.used > budget)
        e.test.flush();
    if (e.longest.used > budget)
        e.longest.flush();
    if (e.reverse.used > budget)
        e.reverse.flush();
}

Engine *build_engine(const STATE *machine) {
    auto *e = new Engine;
    e->machine = machine;
    build_forward(machine, e->forward);
    engine_bytes_total += sizeof(Engine) + e->forward.inst.size() * sizeof(Inst);
    build_classes(e->forward, e->classes);
    scratch.reserve(e->forward.inst.size());
    for (Dfa *d : {&e->test, &e->longest}) {
        d->prog = &e->forward;
        d->classes = &e->classes;
    }
    e->test.kind = K_TEST;
    e->longest.kind = K_LONGEST;
    e->reverse.kind = K_REVERSE;
    e->reverse.prog = &e->backward;
    e->reverse.classes = &e->classes;
    build_lead(e->forward, machine, e->lead);
    // With many lead bytes the lead scan stops nearly everywhere in text: the test
    // then runs through the mid-subject start as through any state.
    e->test.s0_slow = e->lead.kind != LeadScan::none && e->lead.members <= dense_lead;
    e->test.s0_tight = !e->test.s0_slow;
    e->required =
        required_literals(machine, e->required_text, e->required_length, Engine::literal_room);
    // A literal that begins every match is the lead scan's already, and an
    // expression anchored at the start fails at once without the check:
    // searching the whole subject first would only cost.
    if ((e->required == 1 && e->required_text[0] == machine[0].data.str) ||
        machine[0].type % AT_END_FLAG == M_START)
        e->required = 0;
    // With more, the search for them finds where matches can begin.
    e->required_leads =
        e->required > 0 && machine[0].type == M_STR && e->required_text[0] == machine[0].data.str;
    e->end_anchored = ends_at_end(e->forward);
    int n = 0;
    if (plain_alternatives(machine, machine_states(machine), e->alternative_text,
                           e->alternative_length, &n, Engine::literal_room) &&
        n > 1)
        e->alternatives = n;
    e->simple = simple_form(machine);
    if (e->simple != Engine::not_simple && machine[e->simple == Engine::run_of].type == M_ANY)
        std::fill(e->lead.member, e->lead.member + 256, true); // build_lead gave up early
    return e;
}

void ensure_backward(Engine &e) {
    if (e.backward_built)
        return;
    build_reverse(e.forward, e.backward);
    engine_bytes_total += e.backward.inst.size() * sizeof(Inst);
    scratch.reserve(e.backward.inst.size());
    e.backward_built = true;
}

std::unordered_map<const STATE *, Engine *> &engines() {
    static auto *map = new std::unordered_map<const STATE *, Engine *>;
    return *map;
}

// The last engine looked up: most programs use one expression over and over.
const STATE *last_machine;
Engine *last_engine;

Engine &engine_lookup(const STATE *machine) {
    auto &map = engines();
    auto found = map.find(machine);
    Engine *e;
    if (found != map.end()) {
        e = found->second;
    } else {
        e = build_engine(machine);
        map.emplace(machine, e);
    }
    scratch.reserve(std::max(e->forward.inst.size(), e->backward.inst.size()));
    last_machine = machine;
    last_engine = e;
    return *e;
}

inline Engine &engine_for(const STATE *machine) {
    return machine == last_machine ? *last_engine : engine_lookup(machine);
}

// Where a search of the subject may begin, from the literals every match holds in
// their order: nullptr when the subject lacks them; else the first occurrence of the
// first when every match begins with it, s otherwise.
inline const char *required_start(const Engine &e, const char *s, std::size_t length) {
    const char *end = s + length;
    const char *from = s;
    for (int i = 0; i < e.required; ++i) {
        const char *found = find_bytes(s, static_cast<std::size_t>(end - s), e.required_text[i],
                                       e.required_length[i]);
        if (!found)
            return nullptr;
        if (i == 0 && e.required_leads)
            from = found;
        s = found + e.required_length[i];
    }
    return from;
}

void learn_accel(Dfa &d, DState *st, const char *at);

// Sets the mid-subject start, flagged or learnt for the test scan that uses it.
[[gnu::noinline]] void mark_s0(Dfa &d, DState *s0, const char *at) {
    d.s0 = s0;
    if (s0 && d.s0_slow)
        s0->flags |= F_START;
    else if (s0 && d.s0_tight && !(s0->flags & F_ACCEL_KNOWN))
        learn_accel(d, s0, at);
}

// The state after st takes a byte of class c, linked into st when st
// survived (a flush frees every state); nullptr when the search must go to
// the NFA. After a flush the mid-subject start is made again if it fits.
DState *advance(Dfa &d, DState *st, int c, const char *at) {
    const std::size_t before = d.total_flushes;
    DState *n = step(d, st, c, at);
    if (!n)
        return nullptr;
    if (d.total_flushes == before) {
        st->next()[c] = n;
        if (n == st && !(st->flags & F_ACCEL_KNOWN))
            st->flags |= F_LOOP;
    } else if (d.kind != K_REVERSE)
        mark_s0(d, start_state(d, false, at, false), at);
    return n;
}

// The state at the start of a scan, made if need be; nullptr for the NFA.
inline DState *scan_start(Dfa &d, bool first, const char *at) {
    d.flushes = 0;
    DState *st = d.start[first];
    if (!st) {
        st = start_state(d, first, at);
        if (!st)
            return nullptr;
        d.start[first] = st;
    }
    if (!d.s0 && d.kind != K_REVERSE)
        mark_s0(d, start_state(d, false, at, false), at);
    return st;
}

// One forward step: while at the mid-subject start, skips to where a match
// may begin; then takes the byte at p. Returns the new state with p past the
// byte, the same state with p == end when the skip found nothing, or nullptr
// when the search must go to the NFA.
// Learns which bytes leave st (making its missing transitions without
// flushing; when they do not fit, nothing is learnt).
void learn_accel(Dfa &d, DState *st, const char *at) {
    st->flags = (st->flags | F_ACCEL_KNOWN) & ~F_LOOP;
    bool leaves[256] = {};
    for (int c = 0; c < d.classes->count; ++c) {
        DState *n = st->next()[c];
        if (n == unmade) {
            n = step(d, st, c, at, false);
            if (!n)
                return;
            st->next()[c] = n;
        }
        if (n != st)
            leaves[c] = true;
    }
    int count = 0;
    for (int b = 0; b < 256; ++b) {
        if (!leaves[d.classes->of[b]])
            continue;
        if (count == 5)
            return;
        st->accel[count++] = static_cast<std::uint8_t>(b);
    }
    if (count <= 4)
        st->accel_count = static_cast<std::uint8_t>(count);
    if (st->accel_count)
        st->flags |= F_ACCEL;
}

// The first byte in [p, end) that leaves an accelerated state, or end.
const char *accel_skip(const DState *st, const char *p, const char *end) {
    if (st->accel_count == 1) {
        const void *r = std::memchr(p, st->accel[0], static_cast<std::size_t>(end - p));
        return r ? static_cast<const char *>(r) : end;
    }
#if defined(__SSE2__)
    __m128i bytes[4];
    for (int i = 0; i < st->accel_count; ++i)
        bytes[i] = _mm_set1_epi8(static_cast<char>(st->accel[i]));
    for (; end - p >= 16; p += 16) {
        __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        __m128i hit = _mm_cmpeq_epi8(x, bytes[0]);
        for (int i = 1; i < st->accel_count; ++i)
            hit = _mm_or_si128(hit, _mm_cmpeq_epi8(x, bytes[i]));
        if (unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hit)))
            return p + __builtin_ctz(mask);
    }
#endif
    for (; p < end; ++p)
        for (int i = 0; i < st->accel_count; ++i)
            if (static_cast<unsigned char>(*p) == st->accel[i])
                return p;
    return end;
}

// One step of a scan forwards: takes the byte at p, or, in a state that
// only a few bytes leave, skips to the next of them. Returns the new state
// with p past the byte, the same state with p at the next byte that leaves
// it (or at end), or nullptr when the search must go to the NFA.
inline DState *forward_step(Dfa &d, const ByteClasses &classes, DState *st, const char *&p,
                            const char *end, unsigned &stays) {
    if (st->accel_count) {
        // The skipped bytes lead back to st: the state is returned at the
        // byte that leaves it, so that a matching state counts as matching
        // at every position passed.
        const char *q = accel_skip(st, p, end);
        if (q != p) {
            p = q;
            return st;
        }
    }
    const int c = classes.of[static_cast<unsigned char>(*p)];
    DState *n = st->next()[c];
    if (n == unmade && !(n = advance(d, st, c, p)))
        return nullptr;
    if (n != st)
        stays = 0;
    else if (++stays == accel_after && !(st->flags & F_ACCEL_KNOWN))
        learn_accel(d, st, p);
    ++p;
    return n;
}

// Follows the transitions already made from st through states that need nothing more,
// two bytes a round: returns where it stopped, with st the state there.
inline const char *tight_loop(DState *&st, const std::uint8_t *of, const char *p, const char *end) {
    DState *s = st;
    for (; end - p >= 2; p += 2) {
        DState *a = s->next()[of[static_cast<unsigned char>(p[0])]];
        if (a->flags & leave_tight) {
            st = s;
            return p;
        }
        DState *b = a->next()[of[static_cast<unsigned char>(p[1])]];
        if (b->flags & leave_tight) {
            st = a;
            return p + 1;
        }
        s = b;
    }
    if (p < end) {
        DState *a = s->next()[of[static_cast<unsigned char>(*p)]];
        if (!(a->flags & leave_tight)) {
            s = a;
            ++p;
        }
    }
    st = s;
    return p;
}

// Takes the bytes at p that lead st back to itself, counting its stays as
// forward_step does, until it has stayed long enough to learn whether it can skip
// ahead. Returns where it stopped.
inline const char *count_stays(Dfa &d, DState *st, const std::uint8_t *of, const char *p,
                               const char *end, unsigned &stays) {
    for (; p < end && st->next()[of[static_cast<unsigned char>(*p)]] == st; ++p)
        if (++stays == accel_after) {
            learn_accel(d, st, p);
            return p + 1;
        }
    return p;
}

// Subjects at least this long are scanned as two halves at once.
constexpr std::ptrdiff_t paired_from = 32;

// The test scan of [p, end) as two chains of transitions at once, which the
// processor runs side by side: one from st at p, one from the mid-subject start at
// the middle. A match of either is a match; when the second half has none, the
// first goes on past the middle only until no thread begun before it is alive.
// Only transitions already made are followed: 1 or 0 for the answer, or 2 when the
// scan must go on alone from st at p (both moved to where the first chain stopped).
[[gnu::noinline]] int paired_test(Dfa &d, const std::uint8_t *of, DState *&st, const char *&p,
                                  const char *end) {
    DState *a = st;
    DState *b = d.s0;
    const char *mid = p + (end - p) / 2;
    const char *pa = p;
    const char *pb = mid;
    auto stop = [&](const DState *n) {
        st = a;
        p = pa;
        return (n->flags & F_MATCH) ? 1 : 2;
    };
    for (; pa < mid; ++pa, ++pb) {
        DState *na = a->next()[of[static_cast<unsigned char>(*pa)]];
        DState *nb = b->next()[of[static_cast<unsigned char>(*pb)]];
        if ((na->flags | nb->flags) & leave_paired)
            return stop((na->flags & F_MATCH) ? na : nb);
        a = na;
        b = nb;
    }
    for (; pb < end; ++pb) {
        DState *nb = b->next()[of[static_cast<unsigned char>(*pb)]];
        if (nb->flags & leave_paired)
            return stop(nb);
        b = nb;
    }
    if (eof_match(d, b))
        return 1;
    for (; pa < end; ++pa) {
        if (a == d.s0)
            return 0;
        DState *na = a->next()[of[static_cast<unsigned char>(*pa)]];
        if (na->flags & leave_paired)
            return stop(na);
        a = na;
    }
    return eof_match(d, a);
}

// The test scan where nearly any byte can begin a match, so that the lead scan does
// not pay: a long subject goes to the two-chain scan, and between the states that
// need more a tight loop follows transitions already made.
[[gnu::noinline]] int dense_test(Engine &e, DState *st, const char *p, const char *end) {
    Dfa &d = e.test;
    const LeadScan &lead = e.lead;
    const bool skips = lead.kind != LeadScan::none;
    const std::uint8_t *of = e.classes.of;
    if (st == d.s0 && skips)
        p = lead_skip(lead, p, end);
    if (!(st->flags & (F_MATCH | F_DEAD)) && end - p >= paired_from && d.s0 &&
        !(d.s0->flags & leave_paired)) {
        const int r = paired_test(d, of, st, p, end);
        if (r < 2)
            return r;
    }
    unsigned stays = 0;
    for (;;) {
        if (st->flags & (F_MATCH | F_DEAD))
            return (st->flags & F_MATCH) != 0;
        if (st == d.s0 && skips)
            p = lead_skip(lead, p, end);
        if (p == end)
            return eof_match(d, st);
        if (!(st = forward_step(d, e.classes, st, p, end, stays)))
            return -1;
        if (const std::uint32_t leave = st->flags & leave_tight) {
            if (leave == F_LOOP)
                p = count_stays(d, st, of, p, end, stays);
            continue;
        }
        const char *from = p;
        p = tight_loop(st, of, p, end);
        if (p != from)
            stays = 0;
    }
}

// The DFA's yes/no answer: 1, 0, or -1 when the search must go to the NFA.
int dfa_test(Engine &e, const char *s, const char *end, bool first) {
    Dfa &d = e.test;
    if (s == end)
        return empty_scan_match(e.forward, first, true);
    DState *st = scan_start(d, first, s);
    if (!st)
        return -1;
    if (d.s0_tight)
        return dense_test(e, st, s, end);
    const bool skips = e.lead.kind != LeadScan::none;
    unsigned stays = 0;
    for (const char *p = s; !(st->flags & F_MATCH);) {
        if (st == d.s0 && skips)
            p = lead_skip(e.lead, p, end);
        if (p == end)
            return eof_match(d, st);
        if (!(st = forward_step(d, e.classes, st, p, end, stays)))
            return -1;
    }
    return 1;
}

// The end of the leftmost-longest match in [s, end) as an offset from s; -1
// for no match, -2 when the search must go to the NFA. *floor is set to the
// last position where no thread was alive but those starting there: the
// match starts there or later.
std::ptrdiff_t dfa_longest(Engine &e, const char *s, const char *end, bool first,
                           const char **floor) {
    Dfa &d = e.longest;
    *floor = s;
    if (s == end)
        return empty_scan_match(e.forward, first, true) ? 0 : -1;
    DState *st = scan_start(d, first, s);
    if (!st)
        return -2;
    std::ptrdiff_t best = st->flags & F_MATCH ? 0 : -1;
    const bool skips = e.lead.kind != LeadScan::none;
    unsigned stays = 0;
    for (const char *p = s; p < end;) {
        if (st == d.s0) {
            if (skips && (p = lead_skip(e.lead, p, end)) == end)
                break;
            *floor = p;
        }
        if (!(st = forward_step(d, e.classes, st, p, end, stays)))
            return -2;
        if (st->flags & (F_MATCH | F_DEAD)) {
            if (!(st->flags & F_MATCH))
                return best;
            best = p - s;
        }
    }
    if (eof_match(d, st))
        best = end - s;
    return best;
}

// The leftmost position in [from, at] where a match ending at `at` starts,
// by the reversed program run backwards from at; nullptr for none. `first`:
// "$" holds at `at`; `last`: "^" holds at from. *nfa is set when the search
// must go to the NFA.
const char *dfa_reverse(Engine &e, const char *from, const char *at, bool first, bool last,
                        bool *nfa) {
    Dfa &d = e.reverse;
    if (at == from)
        return empty_scan_match(e.backward, first, last) ? from : nullptr;
    DState *st = scan_start(d, first, at);
    if (!st) {
        *nfa = true;
        return nullptr;
    }
    const char *best = st->flags & F_MATCH ? at : nullptr;
    const std::uint8_t *of = e.classes.of;
    const char *p = at;
    while (p > from) {
        --p;
        const int c = of[static_cast<unsigned char>(*p)];
        DState *n = st->next()[c];
        if (n == unmade && !(n = advance(d, st, c, p))) {
            *nfa = true;
            return nullptr;
        }
        if (n == st && (st->flags & F_MATCH)) {
            // A matching state that stays itself: every position on the way
            // is a start; only the leftmost counts.
            const char *q = p;
            while (q > from && st->next()[of[static_cast<unsigned char>(q[-1])]] == st)
                --q;
            p = q;
        }
        st = n;
        if (st->flags & (F_MATCH | F_DEAD)) {
            if (!(st->flags & F_MATCH))
                return best;
            best = p;
        }
    }
    if (last && eof_match(d, st))
        best = from;
    return best;
}

// The leftmost-longest match of an alternation of plain strings: the
// earliest occurrence of any, the longest of those there. Each string is
// searched only up to where the best so far begins.
const char *alternatives_match(const Engine &e, const char *s, const char *end,
                               std::size_t *match_length) {
    const char *best = nullptr;
    std::size_t best_length = 0;
    for (int i = 0; i < e.alternatives; ++i) {
        const std::size_t n = e.alternative_length[i];
        const char *limit = best ? std::min(end, best + n) : end;
        const char *found =
            find_bytes(s, static_cast<std::size_t>(limit - s), e.alternative_text[i], n);
        if (found && (!best || found < best || (found == best && n > best_length))) {
            best = found;
            best_length = n;
        }
    }
    *match_length = best_length;
    return best;
}

int engine_test(Engine &e, const char *s, std::size_t length, bool nfa_only) {
    if (e.simple && !nfa_only)
        return simple_find(e, s, s + length) != s + length;
    if (e.alternatives && !nfa_only) {
        std::size_t n;
        return alternatives_match(e, s, s + length, &n) != nullptr;
    }
    if (e.end_anchored && !nfa_only) {
        // Every match ends at the end: the reversed program from there.
        ensure_backward(e);
        bool nfa = false;
        const char *start = dfa_reverse(e, s, s + length, true, true, &nfa);
        if (!nfa)
            return start != nullptr;
    }
    const char *from = required_start(e, s, length);
    if (!from)
        return 0;
    int r = nfa_only ? -1 : dfa_test(e, from, s + length, from == s);
    if (r < 0)
        r = pike(e.forward, s, s + length, true, true).start != nullptr;
    return r;
}

const char *engine_match(Engine &e, const char *s, std::size_t length, std::size_t *match_length,
                         bool first, bool nfa_only) {
    *match_length = 0;
    const char *end = s + length;
    if (e.simple && !nfa_only) {
        const char *found = simple_find(e, s, end);
        if (found == end)
            return nullptr;
        const char *p = found + 1;
        if (e.simple == Engine::run_of)
            while (p < end && e.lead.member[static_cast<unsigned char>(*p)])
                ++p;
        *match_length = static_cast<std::size_t>(p - found);
        return found;
    }
    if (e.alternatives && !nfa_only)
        return alternatives_match(e, s, end, match_length);
    if (e.end_anchored && !nfa_only) {
        ensure_backward(e);
        bool nfa = false;
        const char *start = dfa_reverse(e, s, end, true, first, &nfa);
        if (!nfa) {
            *match_length = start ? static_cast<std::size_t>(end - start) : 0;
            return start;
        }
    }
    const char *from = required_start(e, s, length);
    if (!from)
        return nullptr;
    if (!nfa_only) {
        const char *floor = from;
        std::ptrdiff_t offset = dfa_longest(e, from, end, first && from == s, &floor);
        if (offset == -1)
            return nullptr;
        if (offset >= 0) {
            ensure_backward(e);
            bool nfa = false;
            const char *at = from + offset;
            const char *start = dfa_reverse(e, floor, at, at == end, first && floor == s, &nfa);
            if (start) {
                *match_length = static_cast<std::size_t>(at - start);
                return start;
            }
        }
    }
    PikeResult r = pike(e.forward, s, end, first, false);
    if (!r.start)
        return nullptr;
    *match_length = static_cast<std::size_t>(r.end - r.start);
    return r.start;
}

#if defined(__SSE2__)
// The blocks of find_in_blocks for 128-bit vectors.
struct NarrowBlocks {
    static constexpr std::size_t width = 16;
    const char *hay;
    std::size_t last;
    __m128i first_byte, last_byte;

    NarrowBlocks(const char *h, const char *needle, std::size_t l)
        : hay(h), last(l), first_byte(_mm_set1_epi8(needle[0])),
          last_byte(_mm_set1_epi8(needle[l])) {}
    unsigned candidates(std::size_t at) const {
        __m128i block_first = _mm_loadu_si128(reinterpret_cast<const __m128i *>(hay + at));
        __m128i block_last = _mm_loadu_si128(reinterpret_cast<const __m128i *>(hay + at + last));
        return static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(
            _mm_cmpeq_epi8(block_first, first_byte), _mm_cmpeq_epi8(block_last, last_byte))));
    }
};
#endif

inline bool is_plain_string(const STATE *m) {
    return m->type == M_STR && m[1].type == M_ACCEPT;
}

// The separator of a simple form that starts at p (the byte, or the run of bytes of
// the set from there) into span; returns where it ends.
inline const char *take_separator(const Engine &e, const char *subject, const char *p,
                                  const char *end, ReSpan &span) {
    const char *q = p + 1;
    if (e.simple == Engine::run_of)
        while (q < end && e.lead.member[static_cast<unsigned char>(*q)])
            ++q;
    span = ReSpan{static_cast<std::size_t>(p - subject), static_cast<std::size_t>(q - p)};
    return q;
}

// Successive separators of a simple form: each next byte of the set, or run of them,
// byte by byte.
std::size_t simple_separators_bytewise(const Engine &e, const char *subject, const char *p,
                                       const char *end, ReSpan *spans, std::size_t room) {
    const bool *member = e.lead.member;
    std::size_t n = 0;
    while (n < room) {
        while (p < end && !member[static_cast<unsigned char>(*p)])
            ++p;
        if (p == end)
            break;
        p = take_separator(e, subject, p, end, spans[n++]);
    }
    return n;
}

#if defined(__SSE2__)
// The same for a set of N ranges and a subject of at least sixteen bytes: the starts are
// found sixteen bytes at a time (the last sixteen of the subject overlapping the bytes
// before them), the runs, mostly a byte or two, byte by byte.
template <int N>
std::size_t range_separators(const Engine &e, const char *subject, const char *p, const char *end,
                             ReSpan *spans, std::size_t room) {
    const LeadScan &l = e.lead;
    __m128i low[N], width[N];
    for (int i = 0; i < N; ++i) {
        const unsigned char high = l.kind == LeadScan::one_byte ? l.low[0] : l.high[i];
        low[i] = _mm_set1_epi8(static_cast<char>(l.low[i]));
        width[i] = _mm_set1_epi8(static_cast<char>(high - l.low[i]));
    }
    auto members = [&](const char *at) {
        __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(at));
        __m128i hit = _mm_setzero_si128();
        for (int i = 0; i < N; ++i) {
            __m128i d = _mm_sub_epi8(x, low[i]);
            hit = _mm_or_si128(hit, _mm_cmpeq_epi8(_mm_max_epu8(d, width[i]), width[i]));
        }
        return static_cast<unsigned>(_mm_movemask_epi8(hit));
    };
    std::size_t n = 0;
    while (n < room) {
        unsigned mask;
        for (;;) {
            if (end - p >= 16) {
                if ((mask = members(p)))
                    break;
                p += 16;
            } else {
                if (p == end)
                    return n;
                mask = members(end - 16) >> (16 - (end - p));
                if (!mask)
                    return n;
                break;
            }
        }
        p = take_separator(e, subject, p + __builtin_ctz(mask), end, spans[n++]);
    }
    return n;
}
#endif

std::size_t simple_separators(const Engine &e, const char *subject, const char *p, const char *end,
                              ReSpan *spans, std::size_t room) {
#if defined(__SSE2__)
    if (end - subject >= 16) {
        if (e.lead.kind == LeadScan::one_byte)
            return range_separators<1>(e, subject, p, end, spans, room);
        if (e.lead.kind == LeadScan::ranges) {
            switch (e.lead.range_count) {
            case 1:
                return range_separators<1>(e, subject, p, end, spans, room);
            case 2:
                return range_separators<2>(e, subject, p, end, spans, room);
            case 3:
                return range_separators<3>(e, subject, p, end, spans, room);
            default:
                return range_separators<4>(e, subject, p, end, spans, room);
            }
        }
    }
#endif
    return simple_separators_bytewise(e, subject, p, end, spans, room);
}

std::size_t engine_separators(Engine &e, const char *subject, const char *p, const char *end,
                              bool first, ReSpan *spans, std::size_t room) {
    if (e.simple)
        return simple_separators(e, subject, p, end, spans, room);
    std::size_t n = 0;
    while (n < room && p < end) {
        std::size_t m = 0;
        const char *q = engine_match(e, p, static_cast<std::size_t>(end - p), &m, first, false);
        first = false;
        if (!q)
            break;
        if (m == 0) {
            // An empty match separates nothing: search again from the next byte.
            if (q >= end)
                break;
            p = q + 1;
            continue;
        }
        spans[n++] = ReSpan{static_cast<std::size_t>(q - subject), m};
        p = q + m;
    }
    return n;
}

} // namespace

const char *find_bytes(const char *hay, std::size_t hay_length, const char *needle,
                       std::size_t needle_length) {
    if (needle_length > hay_length)
        return nullptr;
    if (needle_length == 1)
        return static_cast<const char *>(std::memchr(hay, needle[0], hay_length));
    const std::size_t last = needle_length - 1;
    const std::size_t starts = hay_length - last; // the positions a match can start at
    std::size_t i = 0;
#if defined(__SSE2__)
    static const bool wide = find_wide_available();
    if (starts >= 32 && wide)
        return find_bytes_wide(hay, starts, needle, last);
    if (starts >= 16)
        return find_in_blocks<NarrowBlocks>(hay, starts, needle, last);
#endif
    while (i < starts) {
        const char *p = static_cast<const char *>(std::memchr(hay + i, needle[0], starts - i));
        if (!p)
            return nullptr;
        if (std::memcmp(p + 1, needle + 1, last) == 0)
            return p;
        i = static_cast<std::size_t>(p - hay) + 1;
    }
    return nullptr;
}

const char *re_plain_string(const STATE *machine, std::size_t *length) {
    if (!machine || !is_plain_string(machine))
        return nullptr;
    // A marker stands for an invalid byte of a subject, which only a search
    // through a ReSubject finds.
    if (character_mode)
        for (std::int32_t k = 0; k + 1 < machine->len; ++k)
            if (machine->data.str[k] == '\xF4' && machine->data.str[k + 1] == '\x90')
                return nullptr;
    *length = static_cast<std::size_t>(machine->len);
    return machine->data.str;
}

int REtest(const char *subject, std::size_t length, const STATE *machine) {
    if (is_plain_string(machine))
        return find_bytes(subject, length, machine->data.str,
                          static_cast<std::size_t>(machine->len)) != nullptr;
    return engine_test(engine_for(machine), subject, length, false);
}

const char *REmatch(const char *subject, std::size_t length, const STATE *machine,
                    std::size_t *match_length, int not_at_line_start) {
    if (is_plain_string(machine)) {
        const char *r =
            find_bytes(subject, length, machine->data.str, static_cast<std::size_t>(machine->len));
        *match_length = r ? static_cast<std::size_t>(machine->len) : 0;
        return r;
    }
    return engine_match(engine_for(machine), subject, length, match_length, !not_at_line_start,
                        false);
}

std::size_t REseparators(const char *subject, std::size_t length, std::size_t from,
                         const STATE *machine, int not_at_line_start, ReSpan *spans,
                         std::size_t room) {
    const char *p = subject + from;
    const char *end = subject + length;
    if (is_plain_string(machine)) {
        const std::size_t m = static_cast<std::size_t>(machine->len);
        std::size_t n = 0;
        for (const char *q; n < room && (q = find_bytes(p, static_cast<std::size_t>(end - p),
                                                        machine->data.str, m));
             p = q + m)
            spans[n++] = ReSpan{static_cast<std::size_t>(q - subject), m};
        return n;
    }
    return engine_separators(engine_for(machine), subject, p, end, !not_at_line_start, spans, room);
}

int re_engine_test(const char *subject, std::size_t length, const STATE *machine, ReMethod method) {
    Engine &e = engine_for(machine);
    set_budget(e, method == ReMethod::small_budget ? small_budget : default_budget);
    return engine_test(e, subject, length, method == ReMethod::nfa_only);
}

const char *re_engine_match(const char *subject, std::size_t length, const STATE *machine,
                            std::size_t *match_length, int not_at_line_start, ReMethod method) {
    Engine &e = engine_for(machine);
    set_budget(e, method == ReMethod::small_budget ? small_budget : default_budget);
    return engine_match(e, subject, length, match_length, !not_at_line_start,
                        method == ReMethod::nfa_only);
}

std::size_t re_engine_bytes(const STATE *machine) {
    auto &map = engines();
    auto found = map.find(machine);
    if (found == map.end())
        return 0;
    const Engine &e = *found->second;
    return sizeof(Engine) +
           (e.forward.inst.capacity() + e.backward.inst.capacity()) * sizeof(Inst) +
           e.test.bytes_held() + e.longest.bytes_held() + e.reverse.bytes_held();
}

std::size_t re_engine_total_bytes() {
    return engine_bytes_total;
}

std::size_t re_machine_bytes(const STATE *machine) {
    const int k = machine_states(machine);
    std::size_t bytes = static_cast<std::size_t>(k + 1) * sizeof(STATE);
    for (int i = 0; i < k; ++i)
        if (machine[i].type % AT_END_FLAG == M_STR)
            bytes += static_cast<std::size_t>(machine[i].len) + 1;
    return bytes;
}

void REfree(STATE *machine) {
    if (!machine)
        return;
    auto &map = engines();
    auto found = map.find(machine);
    if (found != map.end()) {
        Engine *e = found->second;
        engine_bytes_total -=
            sizeof(Engine) + (e->forward.inst.size() + e->backward.inst.size()) * sizeof(Inst);
        delete e;
        map.erase(found);
    }
    if (machine == last_machine)
        last_machine = nullptr, last_engine = nullptr;
    machine_free(Machine{machine, machine + machine_states(machine)});
}
