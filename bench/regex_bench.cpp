// REtest and REmatch on a 1 MB subject, with memmem on the same subject as
// the yardstick for the literal search. The subject is lower-case words and
// blanks; the only digits, and the only occurrences of the searched words,
// are in a short tail, so every search crosses the whole megabyte.
//
// The allocator is counted (malloc, calloc and realloc forward to the C
// library's own): "allocs/match" is the number of calls per match once the
// matchers' stacks have grown in the first, untimed run.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "regex/cache.h"
#include "regex/regex.h"

extern "C" {
// These are glibc's own entry points. The replacements below must forward to them, because calling
// malloc from within malloc would recurse without end.
void *__libc_malloc(std::size_t);
void *__libc_calloc(std::size_t, std::size_t);
void *__libc_realloc(void *, std::size_t);
void __libc_free(void *);

// A plain counter without atomics, so the figures hold for single-threaded runs. Its absolute
// value means little; report_allocations uses the difference from a snapshot.
static unsigned long allocation_calls;

// Defining malloc here replaces it for the whole program, so allocations made by the C++ library
// through operator new are counted too.
void *malloc(std::size_t size) {
    ++allocation_calls;
    return __libc_malloc(size);
}
void *calloc(std::size_t count, std::size_t size) {
    ++allocation_calls;
    return __libc_calloc(count, size);
}
void *realloc(void *block, std::size_t size) {
    ++allocation_calls;
    return __libc_realloc(block, size);
}
// Frees are not counted, since the reported figure is about requests for memory.
void free(void *block) {
    __libc_free(block);
}
}

namespace {

// The text is built once, on the first call, and the same string is shared by all the benchmarks,
// so their timings refer to identical bytes.
const std::string &subject() {
    static const std::string text = [] {
        static const char *const words[] = {"the",   "a",    "regular", "expression", "matcher",
                                            "runs",  "over", "text",    "and",        "finds",
                                            "words", "in",   "lines",   "of",         "input"};
        std::string s;
        // A fixed seed produces the same subject in every run, which keeps results comparable.
        unsigned x = 12345;
        // The loop stops at 1048512 bytes or just past it. A pass adds at most 11 bytes
        // ("expression" and a separator) and the tail adds 40, so the total stays within 1 MB, at
        // most 1048562.
        while (s.size() < (1u << 20) - 64) {
            x = x * 1103515245u + 12345u;
            // The word is picked from the high bits because the low bits of this kind of generator
            // repeat after short periods. The 15 must match the number of words above.
            s += words[(x >> 16) % 15];
            s += (x >> 8) % 11 == 0 ? "\n" : " ";
        }
        return s + "quick 12345 lazy gamma needle42 the tail";
    }();
    return text;
}

// The machine is still used after the pattern string is released, so it depends on the cache entry
// and not on s. Callers do not free it.
const STATE *machine_of(const char *text) {
    SharedString *s = string_from_text(text);
    const STATE *m = regex_cache_compile(s)->machine;
    string_release(s);
    return m;
}

// Call this after the timed loop, when iterations() is final, with a snapshot taken just before
// that loop. For example, 5 allocations over 1000 iterations report 0.005.
void report_allocations(benchmark::State &state, unsigned long before) {
    state.counters["allocs/match"] = benchmark::Counter(
        static_cast<double>(allocation_calls - before) / static_cast<double>(state.iterations()));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(subject().size()));
}

void BM_REtest(benchmark::State &state, const char *expression, int expected = 1) {
    const STATE *m = machine_of(expression);
    const std::string &s = subject();
    // This untimed call both checks the answer and lets the matcher grow its stacks. On a wrong
    // answer SkipWithError keeps the timed loop from running a single pass.
    if (REtest(s.data(), s.size(), m) != expected)
        state.SkipWithError("unexpected answer");
    // The snapshot comes after compiling, building the subject and the first match, so none of
    // their allocations are charged to the timed matches.
    unsigned long before = allocation_calls;
    for (auto _ : state)
        benchmark::DoNotOptimize(REtest(s.data(), s.size(), m));
    report_allocations(state, before);
}

void BM_REmatch(benchmark::State &state, const char *expression, int expected = 1) {
    const STATE *m = machine_of(expression);
    const std::string &s = subject();
    std::size_t length = 0;
    // The pointer test yields 0 or 1 and is compared with an int, so expected must be exactly 0 or
    // 1.
    if ((REmatch(s.data(), s.size(), m, &length, 0) != nullptr) != expected)
        state.SkipWithError("unexpected answer");
    unsigned long before = allocation_calls;
    for (auto _ : state)
        benchmark::DoNotOptimize(REmatch(s.data(), s.size(), m, &length, 0));
    report_allocations(state, before);
}

void BM_memmem(benchmark::State &state, const char *needle) {
    const std::string &s = subject();
    for (auto _ : state)
        benchmark::DoNotOptimize(memmem(s.data(), s.size(), needle, std::strlen(needle)));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(s.size()));
}

void BM_find_bytes(benchmark::State &state, const char *needle) {
    const std::string &s = subject();
    for (auto _ : state)
        benchmark::DoNotOptimize(find_bytes(s.data(), s.size(), needle, std::strlen(needle)));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(s.size()));
}

} // namespace

BENCHMARK_CAPTURE(BM_memmem, literal, "needle42");
// Same needle and subject as the memmem run above, so the two searches compare directly.
BENCHMARK_CAPTURE(BM_find_bytes, literal, "needle42");
BENCHMARK_CAPTURE(BM_REtest, literal, "needle42");
BENCHMARK_CAPTURE(BM_REmatch, literal, "needle42");
// Unlike "needle42", this needle starts with bytes the body is full of: "the " matches four bytes
// wherever that word is followed by a blank, and only the tail completes it.
BENCHMARK_CAPTURE(BM_memmem, frequent_first_byte, "the tail");
BENCHMARK_CAPTURE(BM_REtest, frequent_first_byte, "the tail");
BENCHMARK_CAPTURE(BM_REtest, words_around_dot_star, "quick.*lazy");
BENCHMARK_CAPTURE(BM_REmatch, words_around_dot_star, "quick.*lazy");
// "matcher" is common in the body but "zebra" occurs nowhere, so the expected answer is 0 and each
// candidate start leads to nothing.
BENCHMARK_CAPTURE(BM_REtest, frequent_word_dot_star_absent_word, "matcher.*zebra", 0);
BENCHMARK_CAPTURE(BM_REmatch, frequent_word_dot_star_absent_word, "matcher.*zebra", 0);
BENCHMARK_CAPTURE(BM_REtest, class_plus, "[0-9]+");
BENCHMARK_CAPTURE(BM_REmatch, class_plus, "[0-9]+");
// Only "gamma" is present, in the tail; the other two alternatives never match.
BENCHMARK_CAPTURE(BM_REtest, three_words, "alpha|beta|gamma");
BENCHMARK_CAPTURE(BM_REmatch, three_words, "alpha|beta|gamma");
// The class takes in the blank and the newline, so from the start of the subject the loop runs
// through the whole body and "quick " up to the first digit of 12345.
BENCHMARK_CAPTURE(BM_REtest, anchored_class_loop, "^[a-z \n]+[0-9]");
BENCHMARK_CAPTURE(BM_REmatch, anchored_class_loop, "^[a-z \n]+[0-9]");
// The subject ends with exactly these words, so the end anchor holds there.
BENCHMARK_CAPTURE(BM_REtest, anchored_end, "the tail$");
BENCHMARK_CAPTURE(BM_REmatch, anchored_end, "the tail$");

BENCHMARK_MAIN();
