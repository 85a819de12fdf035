// In-process fuzz target for the regular-expression compiler and matchers.
//
// Input layout: byte 0 holds options (bit 0: intervals recognised, bit 1:
// "^" may not match at the start, bits 2-3: how many times the subject is
// repeated to make long subjects, bits 4-7: how many separators a split search
// returns at once, less one), then the expression up to the first
// newline, then the subject (at most 4 KB after repetition). The automata
// answer with every method (lazy DFA, DFA with a tiny budget so that it
// flushes and falls back, NFA only, and the lazy DFA again once its
// transitions are made); they must agree with each other, with a
// brute-force leftmost-longest reference on subjects it can afford, and with
// the old backtracking matchers whenever those finish within a step limit.
// The separators of a split, found many per call, must be the matches found
// one by one.
// Where the expression or the subject holds a byte above ASCII, all of it is
// done again in character mode, on the bytes the matchers read there (the
// subject with each invalid byte as its marker, regex/subject.h): the
// character-mode machine must pass the same checks on them, its matches
// there must lie between characters of the subject, and the test of the
// subject must agree with a search of those bytes (it may answer from the
// subject as it is).
// The machine's listing is written to /dev/null. Each machine is released
// after use so that LeakSanitizer reports only real leaks.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "core/globals.h"
#include "core/utf8.h"
#include "oracle/re_backtrack.h"
#include "oracle/re_reference.h"
#include "regex/re_engine.h"
#include "regex/regex.h"
#include "regex/subject.h"

namespace {

[[noreturn]] void disagree(const char *what) {
    std::fprintf(stderr, "regex_fuzz: %s\n", what);
    std::abort();
}

// Every check of one machine over owned[0, subject_length); false when the
// machine is too large to check in time.
bool check_machine(STATE *machine, const char *owned, std::size_t subject_length, int not_bol,
                   std::size_t room) {
    // The listing reads every STATE of every machine, as -W dump would.
    static std::FILE *const sink = std::fopen("/dev/null", "w");
    if (sink != nullptr)
        print_machine(machine, sink);

    // Intervals can make machines of thousands of STATEs; the NFA and the
    // reference cost their size times the subject per step, too slow under
    // the sanitizers for the fuzzer's time limit.
    int states = 0;
    while (machine[states].type != M_ACCEPT)
        ++states;
    if (static_cast<std::size_t>(states) * (subject_length + 1) > (std::size_t{1} << 20))
        return false;

    const int found = REtest(owned, subject_length, machine);
    std::size_t length = 0;
    const char *start = REmatch(owned, subject_length, machine, &length, not_bol);
    if (start != nullptr && (start < owned || start + length > owned + subject_length))
        disagree("match outside the subject");
    for (ReMethod method : {ReMethod::nfa_only, ReMethod::small_budget, ReMethod::automatic}) {
        if (re_engine_test(owned, subject_length, machine, method) != found)
            disagree("test methods disagree");
        std::size_t l = 0;
        const char *s = re_engine_match(owned, subject_length, machine, &l, not_bol, method);
        if (s != start || l != length)
            disagree("match methods disagree");
    }
    // Again with every transition of the subject made: long subjects are then tested
    // as two halves at once where nearly any byte can begin a match.
    if (re_engine_test(owned, subject_length, machine, ReMethod::automatic) != found)
        disagree("a second test disagrees");
    if (!not_bol && found != (start != nullptr))
        disagree("test and match disagree");

    // The brute-force reference on every subject it can afford, and
    // wherever the old matchers, when they finish, answer otherwise: they
    // are heuristic about the longest match (see findings/regex), so a
    // difference is a fault of the automata only when the reference sides
    // with the old answer.
    auto check_reference = [&] {
        std::size_t ref_start = 0, ref_length = 0;
        bool ref_found = regex_reference::leftmost_longest(machine, owned, subject_length, not_bol,
                                                           &ref_start, &ref_length);
        if (ref_found != (start != nullptr) ||
            (ref_found && (owned + ref_start != start || ref_length != length)))
            disagree("the automata and the brute-force reference disagree");
    };
    if ((subject_length + 1) * (subject_length + 1) * static_cast<std::size_t>(states + 1) <
        std::size_t{4} << 20)
        check_reference();
    backtrack_step_limit = 200000;
    const int old_found = REtest_backtrack(owned, subject_length, machine);
    const bool test_done = !backtrack_gave_up;
    std::size_t old_length = 0;
    const char *old_start = REmatch_backtrack(owned, subject_length, machine, &old_length, not_bol);
    const bool match_done = !backtrack_gave_up;
    if (test_done && old_found != found)
        disagree("the automata and the backtracking test disagree");
    if (match_done && (old_start != start || old_length != length))
        check_reference();

    // The separators of a split, a batch at a time, against one REmatch per separator.
    {
        const std::vector<ReSpan> want =
            regex_reference::separators_one_by_one(machine, owned, subject_length, 0, not_bol);
        ReSpan spans[16];
        std::size_t from = 0, k = 0;
        for (int bol = not_bol;; bol = 1) {
            std::size_t n = REseparators(owned, subject_length, from, machine, bol, spans, room);
            for (std::size_t i = 0; i < n; ++i, ++k)
                if (k >= want.size() || spans[i].start != want[k].start ||
                    spans[i].length != want[k].length)
                    disagree("separators differ from the matches one by one");
            if (n < room)
                break;
            from = spans[n - 1].start + spans[n - 1].length;
        }
        if (k != want.size())
            disagree("separators missing");
    }
    return true;
}

// The number of characters in bytes[0, n) of a text whose characters all
// start with a byte that is not a continuation byte (valid UTF-8 and markers).
std::size_t starts_of_characters(const char *bytes, std::size_t n) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < n; ++i)
        count += (static_cast<unsigned char>(bytes[i]) & 0xC0) != 0x80;
    return count;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size < 1)
        return 0;
    const std::uint8_t options = data[0];
    const char *text = reinterpret_cast<const char *>(data + 1);
    const std::size_t rest = size - 1;
    const char *newline = static_cast<const char *>(std::memchr(text, '\n', rest));
    const std::size_t pattern_length = newline ? static_cast<std::size_t>(newline - text) : rest;
    if (pattern_length > 64)
        return 0;
    std::vector<char> pattern(text, text + pattern_length);
    pattern.push_back('\0');
    const char *subject = newline ? newline + 1 : text + rest;
    const std::size_t piece = static_cast<std::size_t>(text + rest - subject);
    static const std::size_t repeats[4] = {1, 8, 64, 512};
    const std::size_t times = repeats[(options >> 2) & 3];
    const std::size_t subject_length = piece * times;
    if (subject_length > 4096)
        return 0;
    // The subject gets its own block so that reads past its end are seen;
    // an empty one still has an address, as every subject kesh passes does.
    std::unique_ptr<char[]> block(new char[subject_length + 1]);
    for (std::size_t i = 0; i < times; ++i)
        std::memcpy(block.get() + i * piece, subject, piece);
    const char *const owned = block.get();
    const int not_bol = (options >> 1) & 1;

    re_interval_mode = options & 1;
    STATE *machine = REcompile(pattern.data(), pattern_length);
    if (machine == nullptr)
        return 0;
    const std::size_t room = 1 + (data[0] >> 4);
    bool checked = check_machine(machine, owned, subject_length, not_bol, room);
    REfree(machine);
    if (!checked)
        return 0;

    bool high = false;
    for (std::size_t i = 0; i < pattern_length; ++i)
        high |= static_cast<unsigned char>(pattern[i]) >= 0x80;
    for (std::size_t i = 0; i < piece; ++i)
        high |= static_cast<unsigned char>(subject[i]) >= 0x80;
    if (!high)
        return 0;
    character_mode = 1;
    machine = REcompile(pattern.data(), pattern_length);
    if (machine != nullptr) {
        ReSubject in_characters(owned, subject_length);
        std::size_t searched_length = 0;
        const char *copy = in_characters.searched_text(&searched_length);
        // In a block of its own, like the subject.
        std::unique_ptr<char[]> searched_block(new char[searched_length + 1]);
        std::memcpy(searched_block.get(), copy, searched_length);
        const char *const searched = searched_block.get();
        if (searched_length <= 4 * subject_length &&
            check_machine(machine, searched, searched_length, not_bol, room)) {
            std::size_t l = 0, ml = 0;
            const char *s = REmatch(searched, searched_length, machine, &l, not_bol);
            const char *m = in_characters.match(machine, 0, &ml, not_bol);
            if (m != nullptr && (m < owned || m + ml > owned + subject_length))
                disagree("character mode: match outside the subject");
            if ((s == nullptr) != (m == nullptr))
                disagree("character mode: the subject and its copy disagree");
            if (s != nullptr) {
                std::size_t at = static_cast<std::size_t>(m - owned);
                if (utf8_count(owned, at) !=
                        starts_of_characters(searched, static_cast<std::size_t>(s - searched)) ||
                    utf8_count(m, ml) != starts_of_characters(s, l) ||
                    utf8_count(owned, at) + utf8_count(m, ml) != utf8_count(owned, at + ml))
                    disagree("character mode: a match maps to other characters");
            }
            ReSubject fresh(owned, subject_length);
            if (fresh.test(machine) != (REtest(searched, searched_length, machine) != 0))
                disagree("character mode: the test of the subject differs");
        }
        REfree(machine);
    }
    character_mode = 0;
    return 0;
}
