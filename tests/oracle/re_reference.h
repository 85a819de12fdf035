// A brute-force leftmost-longest reference for the matchers: a set
// simulation straight over the STATE machine, run anchored at every start in
// turn. Quadratic in the subject and independent of the automata's program,
// it serves the unit tests and the fuzz target.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <utility>
#include <vector>

#include "regex/regex.h"

namespace regex_reference {

// Positions are (STATE index, bytes of its string matched so far).
struct Reference {
    const STATE *m;
    int k;
    const unsigned char *subject;
    std::size_t length;
    bool bol;
    std::vector<int> seen;     // per STATE: mark of the last closure that reached it
    std::vector<int> base;     // per STATE: its first position inside strings
    std::vector<int> seen_mid; // per string position: mark of the last step that kept it
    std::vector<int> todo;

    // Adds the closure of STATE i at position pos to `out` (as STATE index
    // and offset pairs).
    void close(int i, std::size_t pos, int mark, std::vector<std::pair<int, int>> &out,
               bool &accept) {
        todo.clear();
        todo.push_back(i);
        while (!todo.empty()) {
            int j = todo.back();
            todo.pop_back();
            if (seen[static_cast<std::size_t>(j)] == mark)
                continue;
            seen[static_cast<std::size_t>(j)] = mark;
            const STATE &s = m[j];
            const int op = s.type % AT_END_FLAG;
            const bool at_end = s.type >= AT_END_FLAG;
            switch (op) {
            case M_ACCEPT:
                accept = true;
                break;
            case M_STR:
                if (s.len == 0) {
                    if (!at_end || pos == length)
                        todo.push_back(j + 1);
                } else {
                    out.emplace_back(j, 0);
                }
                break;
            case M_CLASS:
            case M_ANY:
                out.emplace_back(j, 0);
                break;
            case M_START:
                if (pos == 0 && bol && (!at_end || length == 0))
                    todo.push_back(j + 1);
                break;
            case M_END:
                if (pos == length)
                    todo.push_back(j + 1);
                break;
            case M_U:
                out.emplace_back(j, 0); // consumes any byte and stays
                todo.push_back(j + 1);
                break;
            case M_1J:
                todo.push_back(j + s.data.jump);
                break;
            case M_2JA:
            case M_2JB:
            case M_2JC:
                todo.push_back(j + 1);
                todo.push_back(j + s.data.jump);
                break;
            case M_SAVE_POS:
                todo.push_back(j + 1);
                break;
            default:
                std::abort();
            }
        }
    }

    // The longest match from start, or -1.
    std::vector<std::pair<int, int>> cur, next;

    long longest_from(std::size_t start, int &mark) {
        cur.clear();
        bool accept = false;
        close(0, start, ++mark, cur, accept);
        long best = accept ? static_cast<long>(start) : -1;
        for (std::size_t pos = start; pos < length && !cur.empty(); ++pos) {
            const unsigned char c = subject[pos];
            next.clear();
            accept = false;
            ++mark;
            for (auto [j, off] : cur) {
                const STATE &s = m[j];
                const int op = s.type % AT_END_FLAG;
                const bool at_end = s.type >= AT_END_FLAG;
                bool ok = false, done = true;
                if (op == M_STR) {
                    ok = static_cast<unsigned char>(s.data.str[off]) == c;
                    done = off + 1 == s.len;
                } else if (op == M_CLASS) {
                    ok = (s.data.bitmap[c >> 3] >> (c & 7)) & 1;
                } else if (op == M_ANY) {
                    ok = true;
                } else if (op == M_U) {
                    close(j, pos + 1, mark, next, accept);
                    continue;
                }
                if (!ok)
                    continue;
                if (!done) {
                    int &mid = seen_mid[static_cast<std::size_t>(base[static_cast<std::size_t>(j)] +
                                                                 off + 1)];
                    if (mid != mark)
                        next.emplace_back(j, off + 1);
                    mid = mark;
                    continue;
                }
                if (at_end && pos + 1 != length)
                    continue;
                close(j + 1, pos + 1, mark, next, accept);
            }
            if (accept)
                best = static_cast<long>(pos + 1);
            std::swap(cur, next);
        }
        return best;
    }
};

// The leftmost-longest match of machine in subject[0, length): returns
// whether there is one and sets *start and *match_length.
inline bool leftmost_longest(const STATE *machine, const char *subject, std::size_t length,
                             int not_at_line_start, std::size_t *start, std::size_t *match_length) {
    Reference ref;
    ref.m = machine;
    ref.k = 0;
    ref.subject = reinterpret_cast<const unsigned char *>(subject);
    ref.length = length;
    ref.bol = !not_at_line_start;
    while (machine[ref.k].type != M_ACCEPT)
        ++ref.k;
    ref.seen.assign(static_cast<std::size_t>(ref.k) + 1, 0);
    ref.base.assign(static_cast<std::size_t>(ref.k) + 1, 0);
    int positions = 0;
    for (int j = 0; j <= ref.k; ++j) {
        ref.base[static_cast<std::size_t>(j)] = positions;
        if (machine[j].type % AT_END_FLAG == M_STR)
            positions += machine[j].len + 1;
    }
    ref.seen_mid.assign(static_cast<std::size_t>(positions) + 1, 0);
    int mark = 0;
    for (std::size_t s = 0; s <= length; ++s) {
        long e = ref.longest_from(s, mark);
        if (e >= 0) {
            *start = s;
            *match_length = static_cast<std::size_t>(e) - s;
            return true;
        }
    }
    *start = *match_length = 0;
    return false;
}

// The separators a split finds with one REmatch per separator, from byte `from` on:
// each search starts where the last match ended, an empty match is passed over by
// searching again from the byte after it, and "^" may hold only in the first search.
inline std::vector<ReSpan> separators_one_by_one(const STATE *machine, const char *subject,
                                                 std::size_t length, std::size_t from,
                                                 int not_bol) {
    std::vector<ReSpan> out;
    const char *end = subject + length;
    const char *p = subject + from;
    while (p < end) {
        std::size_t l = 0;
        const char *q = REmatch(p, static_cast<std::size_t>(end - p), machine, &l, not_bol);
        not_bol = 1;
        if (q == nullptr)
            break;
        if (l == 0) {
            if (q >= end)
                break;
            p = q + 1;
            continue;
        }
        out.push_back(ReSpan{static_cast<std::size_t>(q - subject), l});
        p = q + l;
    }
    return out;
}

} // namespace regex_reference
