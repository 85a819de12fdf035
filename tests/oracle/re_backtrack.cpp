// The backtracking matchers kesh used before its automata, kept only as a
// test oracle for the unit tests and the fuzz target; the kesh binary does
// not contain them. REtest_backtrack answers whether a machine matches
// anywhere; REmatch_backtrack finds the leftmost match and the longest one the search
// meets there, pruning every path that cannot beat the best found so far.
// Both share two stacks that are never shrunk, so a
// match allocates nothing once they are large enough: the run time stack of
// alternatives to resume, and the string position stack of positions saved at
// loop entries. Both stacks double when full. Entries refer to the other stack by index, so growing
// either never invalidates the other.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "oracle/re_backtrack.h"

#include "regex/re_internal.h"

namespace {

struct RunTimeEntry {
    const STATE *m;        // the STATE to resume at
    const char *s;         // the position
    const char *start;     // REmatch: the match start noted so far, nullptr for none
    std::int32_t ss_top;   // the string position stack's top index
    std::int32_t ss_count; // and that top entry's count
    std::int32_t f;        // the floating flag: 0 or FLOAT_FLAG
};

// The top entry is the next one written; its count says how many entries
// below it the innermost saved position still live lies (0: none).
struct PositionEntry {
    const char *pos;
    std::int32_t rt_index; // entries on the run time stack when saved
    std::int32_t count;
};

RunTimeEntry *rt_base;
int rt_room;
int rt_top; // entries in use

PositionEntry *ss_base;
int ss_room;
int ss_top;

[[noreturn]] void stack_exhausted(const char *message) {
    std::fputs(message, stderr);
    std::abort();
}

void grow_rt() {
    void *grown = std::realloc(rt_base, static_cast<std::size_t>(rt_room ? 2 * rt_room : 16) *
                                            sizeof(RunTimeEntry));
    if (!grown)
        stack_exhausted("out of memory for RE run time stack\n");
    rt_base = static_cast<RunTimeEntry *>(grown);
    rt_room = rt_room ? 2 * rt_room : 16;
}

void grow_ss() {
    void *grown = std::realloc(ss_base, static_cast<std::size_t>(ss_room ? 2 * ss_room : 16) *
                                            sizeof(PositionEntry));
    if (!grown)
        stack_exhausted("out of memory for RE string position stack\n");
    ss_base = static_cast<PositionEntry *>(grown);
    ss_room = ss_room ? 2 * ss_room : 16;
}

inline void reset_stacks() {
    rt_top = 0;
    ss_top = 0;
    ss_base[0] = PositionEntry{nullptr, 0, 0};
}

inline void push(const STATE *m, const char *s, int f, const char *start) {
    if (rt_top == rt_room)
        grow_rt();
    rt_base[rt_top++] = RunTimeEntry{m, s, start, ss_top, ss_base[ss_top].count, f};
}

inline void save_position(const char *s) {
    ss_base[ss_top].pos = s;
    ss_base[ss_top].rt_index = rt_top;
    if (++ss_top == ss_room)
        grow_ss();
    ss_base[ss_top].count = 1;
}

// The innermost saved position. When no alternative was pushed since it was
// saved, nothing can come back to it and its entry is given up; otherwise it
// is passed over but kept for those alternatives.
inline const char *pop_position() {
    int count = ss_base[ss_top].count;
    if (count == 0)
        RE_panic("unbalanced M_SAVE_POS and M_2JC");
    PositionEntry &e = ss_base[ss_top - count];
    if (e.rt_index == rt_top)
        ss_top -= count;
    else
        ss_base[ss_top].count += e.count;
    return e.pos;
}

inline void restore_positions(const RunTimeEntry &e) {
    ss_top = e.ss_top;
    ss_base[ss_top].count = e.ss_count;
}

inline bool in_class(const unsigned char *bitmap, unsigned char c) {
    return (bitmap[c >> 3] >> (c & 7)) & 1;
}

// The first byte in [s, end) that is in the class, or nullptr.
const char *find_class(const char *s, const char *end, const unsigned char *bitmap) {
#if defined(__SSE2__)
    // Sixteen bytes per step against the class's ranges: byte x lies in
    // [low, high] when x - low, wrapping, is at most high - low.
    const ClassBitmap *cb = reinterpret_cast<const ClassBitmap *>(bitmap);
    if (cb->kind && end - s >= 16) {
        __m128i low[3], width[3];
        int n = cb->range_count;
        for (int i = 0; i < n; ++i) {
            low[i] = _mm_set1_epi8(static_cast<char>(cb->low[i]));
            width[i] = _mm_set1_epi8(static_cast<char>(cb->high[i] - cb->low[i]));
        }
        unsigned flip = cb->kind == 2 ? 0xffffu : 0u;
        for (; end - s >= 16; s += 16) {
            __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s));
            __m128i hit = _mm_setzero_si128();
            for (int i = 0; i < n; ++i) {
                __m128i d = _mm_sub_epi8(x, low[i]);
                hit = _mm_or_si128(hit, _mm_cmpeq_epi8(_mm_max_epu8(d, width[i]), width[i]));
            }
            unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hit)) ^ flip;
            if (mask)
                return s + __builtin_ctz(mask);
        }
    }
#endif
    for (; end - s >= 4; s += 4) {
        if (in_class(bitmap, static_cast<unsigned char>(s[0])))
            return s;
        if (in_class(bitmap, static_cast<unsigned char>(s[1])))
            return s + 1;
        if (in_class(bitmap, static_cast<unsigned char>(s[2])))
            return s + 2;
        if (in_class(bitmap, static_cast<unsigned char>(s[3])))
            return s + 3;
    }
    for (; s < end; ++s)
        if (in_class(bitmap, static_cast<unsigned char>(*s)))
            return s;
    return nullptr;
}

// Floating searches that found nothing. A search's answer depends only on
// its STATE and its starting position, so the same STATE searching again
// from that position or later finds nothing either. Without this, a.*b over a
// subject with many a's and no b would search the rest of the subject once
// per a. A few slots suffice: they are taken round-robin, per match.
struct FailedSearches {
    static constexpr int slots = 4;
    const STATE *state[slots];
    const char *from[slots];
    int used;
    int next;

    void clear() { used = next = 0; }
    bool known(const STATE *m, const char *s) const {
        for (int i = 0; i < used; ++i)
            if (state[i] == m && from[i] <= s)
                return true;
        return false;
    }
    void add(const STATE *m, const char *s) {
        state[next] = m;
        from[next] = s;
        next = (next + 1) % slots;
        if (used < slots)
            ++used;
    }
};

FailedSearches failed_searches;

inline bool equal_bytes(const char *a, const STATE *m) {
    return std::memcmp(a, m->data.str, static_cast<std::size_t>(m->len)) == 0;
}

inline bool is_plain_string(const STATE *m) {
    return m->type == M_STR && m[1].type == M_ACCEPT;
}

void stacks_init() {
    if (rt_base)
        return;
    grow_rt();
    grow_ss();
}

// Steps taken by the current match against backtrack_step_limit.
long steps;

inline bool over_limit() {
    if (backtrack_step_limit && ++steps > backtrack_step_limit) {
        backtrack_gave_up = true;
        return true;
    }
    return false;
}

} // namespace

int REtest_backtrack(const char *subject, std::size_t length, const STATE *m) {
    stacks_init();
    steps = 0;
    backtrack_gave_up = false;
    const char *end = subject + length;
    if (is_plain_string(m))
        return find_bytes(subject, length, m->data.str, static_cast<std::size_t>(m->len)) !=
               nullptr;

    reset_stacks();
    failed_searches.clear();
    const char *s = subject;
    int f = FLOAT_FLAG;
    for (;;) {
        if (over_limit())
            return 0;
        switch (m->type + f) {
        case M_STR:
            if (end - s >= m->len && equal_bytes(s, m)) {
                s += m->len;
                ++m;
                continue;
            }
            break;
        case M_STR + FLOAT_FLAG: {
            if (failed_searches.known(m, s))
                break;
            const char *r = find_bytes(s, static_cast<std::size_t>(end - s), m->data.str,
                                       static_cast<std::size_t>(m->len));
            if (!r) {
                failed_searches.add(m, s);
                break;
            }
            push(m, r + 1, FLOAT_FLAG, nullptr);
            s = r + m->len;
            f = 0;
            ++m;
            continue;
        }
        case M_STR + AT_END_FLAG:
            if (end - s == m->len && equal_bytes(s, m)) {
                s = end;
                ++m;
                continue;
            }
            break;
        case M_STR + AT_END_FLAG + FLOAT_FLAG:
            if (end - s >= m->len && equal_bytes(end - m->len, m)) {
                s = end;
                f = 0;
                ++m;
                continue;
            }
            break;
        case M_CLASS:
            if (s < end && in_class(m->data.bitmap, static_cast<unsigned char>(*s))) {
                ++s;
                ++m;
                continue;
            }
            break;
        case M_CLASS + FLOAT_FLAG: {
            if (failed_searches.known(m, s))
                break;
            const char *r = find_class(s, end, m->data.bitmap);
            if (!r) {
                failed_searches.add(m, s);
                break;
            }
            push(m, r + 1, FLOAT_FLAG, nullptr);
            s = r + 1;
            f = 0;
            ++m;
            continue;
        }
        case M_CLASS + AT_END_FLAG:
            if (s + 1 == end && in_class(m->data.bitmap, static_cast<unsigned char>(*s))) {
                s = end;
                ++m;
                continue;
            }
            break;
        case M_CLASS + AT_END_FLAG + FLOAT_FLAG:
            if (s < end && in_class(m->data.bitmap, static_cast<unsigned char>(end[-1]))) {
                s = end;
                f = 0;
                ++m;
                continue;
            }
            break;
        case M_ANY:
            if (s < end) {
                ++s;
                ++m;
                continue;
            }
            break;
        case M_ANY + FLOAT_FLAG:
            if (s < end) {
                push(m, s + 1, FLOAT_FLAG, nullptr);
                ++s;
                f = 0;
                ++m;
                continue;
            }
            break;
        case M_ANY + AT_END_FLAG:
            if (s + 1 == end) {
                s = end;
                ++m;
                continue;
            }
            break;
        case M_ANY + AT_END_FLAG + FLOAT_FLAG:
            if (s < end) {
                s = end;
                f = 0;
                ++m;
                continue;
            }
            break;
        case M_START:
        case M_START + FLOAT_FLAG:
            if (s == subject) {
                f = 0;
                ++m;
                continue;
            }
            break;
        case M_START + AT_END_FLAG:
        case M_START + AT_END_FLAG + FLOAT_FLAG:
            if (s == subject && length == 0) {
                f = 0;
                ++m;
                continue;
            }
            break;
        case M_END:
            if (s == end) {
                ++m;
                continue;
            }
            break;
        case M_END + FLOAT_FLAG:
            s = end;
            f = 0;
            ++m;
            continue;
        case M_U:
        case M_U + FLOAT_FLAG:
            f = FLOAT_FLAG;
            ++m;
            continue;
        case M_1J:
        case M_1J + FLOAT_FLAG:
            m += m->data.jump;
            continue;
        case M_2JA:
        case M_2JA + FLOAT_FLAG:
            if (m[m->data.jump].type == M_ACCEPT)
                return 1;
            push(m + m->data.jump, s, f, nullptr);
            ++m;
            continue;
        case M_2JB:
        case M_2JB + FLOAT_FLAG:
            if (m[1].type == M_ACCEPT)
                return 1;
            push(m + 1, s, f, nullptr);
            m += m->data.jump;
            continue;
        case M_SAVE_POS:
        case M_SAVE_POS + FLOAT_FLAG:
            save_position(s);
            ++m;
            continue;
        case M_2JC:
        case M_2JC + FLOAT_FLAG:
            if (pop_position() == s) { // an empty iteration ends the loop
                ++m;
                continue;
            }
            if (m[1].type == M_ACCEPT)
                return 1;
            push(m + 1, s, f, nullptr);
            m += m->data.jump;
            continue;
        case M_ACCEPT:
        case M_ACCEPT + FLOAT_FLAG:
            return 1;
        default:
            RE_panic("unexpected case in REtest_backtrack");
        }
        // Failure: resume the latest alternative.
        if (rt_top == 0)
            return 0;
        const RunTimeEntry &e = rt_base[--rt_top];
        m = e.m;
        s = e.s;
        f = e.f;
        restore_positions(e);
    }
}

const char *REmatch_backtrack(const char *subject, std::size_t length, const STATE *m,
                              std::size_t *match_length, int not_at_line_start) {
    stacks_init();
    steps = 0;
    backtrack_gave_up = false;
    *match_length = 0;
    const char *end = subject + length;
    if (is_plain_string(m)) {
        const char *r = find_bytes(subject, length, m->data.str, static_cast<std::size_t>(m->len));
        if (r)
            *match_length = static_cast<std::size_t>(m->len);
        return r;
    }

    reset_stacks();
    failed_searches.clear();
    const char *s = subject;
    int f = FLOAT_FLAG;
    const char *start = nullptr; // noted for the current path
    const char *best_start = nullptr;
    const char *best_end = nullptr;
    bool settled = false; // no more paths from best_start are tried
    // Meeting the best match again does not prove that no longer match starts
    // there ("(b?)?" meets the empty match twice before it tries the "b"), so
    // the paths from best_start are only given up after many such meetings,
    // which keeps ambiguous loops such as "(a+)+" from trying every split.
    std::size_t meetings = 0;
    constexpr std::size_t meeting_limit = 256;

// A path whose start would lie after the best match's start cannot win.
#define NOTE_START(p)                                                                              \
    do {                                                                                           \
        if (!start) {                                                                              \
            if (best_start && (p) > best_start)                                                    \
                goto fail;                                                                         \
            start = (p);                                                                           \
        }                                                                                          \
    } while (0)

    for (;;) {
        if (over_limit())
            return nullptr;
        switch (m->type + f) {
        case M_STR:
            if (end - s >= m->len && equal_bytes(s, m)) {
                NOTE_START(s);
                s += m->len;
                ++m;
                continue;
            }
            break;
        case M_STR + FLOAT_FLAG: {
            if (s >= end)
                break;
            // Without a noted start, an occurrence after the best start
            // would fail at once: search no further than that.
            const char *limit = !start && best_start ? best_start : end - 1;
            if (limit < s || failed_searches.known(m, s))
                break;
            std::size_t span =
                static_cast<std::size_t>(limit - s) + static_cast<std::size_t>(m->len);
            if (span > static_cast<std::size_t>(end - s))
                span = static_cast<std::size_t>(end - s);
            const char *r = find_bytes(s, span, m->data.str, static_cast<std::size_t>(m->len));
            if (!r) {
                if (span == static_cast<std::size_t>(end - s))
                    failed_searches.add(m, s);
                break;
            }
            push(m, r + 1, FLOAT_FLAG, start);
            NOTE_START(r);
            s = r + m->len;
            f = 0;
            ++m;
            continue;
        }
        case M_STR + AT_END_FLAG:
            if (end - s == m->len && equal_bytes(s, m)) {
                NOTE_START(s);
                s = end;
                ++m;
                continue;
            }
            break;
        case M_STR + AT_END_FLAG + FLOAT_FLAG:
            if (end - s >= m->len && equal_bytes(end - m->len, m)) {
                NOTE_START(end - m->len);
                s = end;
                f = 0;
                ++m;
                continue;
            }
            break;
        case M_CLASS:
            if (s < end && in_class(m->data.bitmap, static_cast<unsigned char>(*s))) {
                NOTE_START(s);
                ++s;
                ++m;
                continue;
            }
            break;
        case M_CLASS + FLOAT_FLAG: {
            if (failed_searches.known(m, s))
                break;
            const char *limit = !start && best_start && best_start < end ? best_start + 1 : end;
            const char *r = find_class(s, limit, m->data.bitmap);
            if (!r) {
                if (limit == end)
                    failed_searches.add(m, s);
                break;
            }
            push(m, r + 1, FLOAT_FLAG, start);
            NOTE_START(r);
            s = r + 1;
            f = 0;
            ++m;
            continue;
        }
        case M_CLASS + AT_END_FLAG:
            if (s + 1 == end && in_class(m->data.bitmap, static_cast<unsigned char>(*s))) {
                NOTE_START(s);
                s = end;
                ++m;
                continue;
            }
            break;
        case M_CLASS + AT_END_FLAG + FLOAT_FLAG:
            if (s < end && in_class(m->data.bitmap, static_cast<unsigned char>(end[-1]))) {
                NOTE_START(end - 1);
                s = end;
                f = 0;
                ++m;
                continue;
            }
            break;
        case M_ANY:
            if (s < end) {
                NOTE_START(s);
                ++s;
                ++m;
                continue;
            }
            break;
        case M_ANY + FLOAT_FLAG:
            if (s < end) {
                push(m, s + 1, FLOAT_FLAG, start);
                NOTE_START(s);
                ++s;
                f = 0;
                ++m;
                continue;
            }
            break;
        case M_ANY + AT_END_FLAG:
            if (s + 1 == end) {
                NOTE_START(s);
                s = end;
                ++m;
                continue;
            }
            break;
        case M_ANY + AT_END_FLAG + FLOAT_FLAG:
            if (s < end) {
                NOTE_START(end - 1);
                s = end;
                f = 0;
                ++m;
                continue;
            }
            break;
        case M_START:
        case M_START + FLOAT_FLAG:
            if (s == subject && !not_at_line_start) {
                f = 0;
                start = subject;
                ++m;
                continue;
            }
            break;
        case M_START + AT_END_FLAG:
        case M_START + AT_END_FLAG + FLOAT_FLAG:
            if (s == subject && !not_at_line_start && length == 0) {
                f = 0;
                start = subject;
                ++m;
                continue;
            }
            break;
        case M_END:
            if (s == end) {
                NOTE_START(s);
                ++m;
                continue;
            }
            break;
        case M_END + FLOAT_FLAG:
            s = end;
            NOTE_START(s);
            f = 0;
            ++m;
            continue;
        case M_U:
        case M_U + FLOAT_FLAG:
            NOTE_START(s);
            f = FLOAT_FLAG;
            ++m;
            continue;
        case M_1J:
        case M_1J + FLOAT_FLAG:
            m += m->data.jump;
            continue;
        case M_2JA:
        case M_2JA + FLOAT_FLAG:
            push(m + m->data.jump, s, f, start);
            ++m;
            continue;
        case M_2JB:
        case M_2JB + FLOAT_FLAG:
            push(m + 1, s, f, start);
            m += m->data.jump;
            continue;
        case M_SAVE_POS:
        case M_SAVE_POS + FLOAT_FLAG:
            save_position(s);
            ++m;
            continue;
        case M_2JC:
        case M_2JC + FLOAT_FLAG:
            if (pop_position() == s) { // an empty iteration ends the loop
                ++m;
                continue;
            }
            push(m + 1, s, f, start);
            m += m->data.jump;
            continue;
        case M_ACCEPT:
        case M_ACCEPT + FLOAT_FLAG:
            if (!start)
                start = s;
            else if (f)
                s = end; // a trailing .* takes the rest of the subject
            if (!best_start || start < best_start || (start == best_start && s > best_end)) {
                if (start != best_start) {
                    settled = false;
                    meetings = 0;
                }
                best_start = start;
                best_end = s;
            } else if (start == best_start && s == best_end) {
                // The best match was met again: after enough meetings the
                // paths from its start are taken as exhausted. Alternatives
                // that may still start earlier are tried all the same.
                settled = ++meetings > meeting_limit;
            }
            break;
        default:
            RE_panic("unexpected case in REmatch_backtrack");
        }
    fail:
        // Resume the latest alternative that can still beat the best match.
        for (;;) {
            if (rt_top == 0) {
                if (!best_start)
                    return nullptr;
                *match_length = static_cast<std::size_t>(best_end - best_start);
                return best_start;
            }
            const RunTimeEntry &e = rt_base[--rt_top];
            if (best_start) {
                const char *p = e.start ? e.start : e.s;
                if (p > best_start || (p == best_start && (settled || best_end == end)))
                    continue;
            }
            m = e.m;
            s = e.s;
            f = e.f;
            start = e.start;
            restore_positions(e);
            break;
        }
    }
#undef NOTE_START
}
