// In-process fuzz target for the regular-expression compiler and matchers.
//
// Input layout: byte 0 holds options (bit 0: intervals recognised, bit 1:
// "^" may not match at the start), then the expression up to the first
// newline, then the subject. Both matchers run on the subject and must agree
// with each other, and a match must lie inside the subject; the machine's
// listing is written to /dev/null. Each machine is released after use so
// that LeakSanitizer reports only real leaks.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "core/globals.h"
#include "regex/regex.h"

namespace {

// Machines live for the whole run in kesh; the fuzzer makes millions, so it
// frees each one: the block itself and the private copy of every string
// operand (class bitmaps are shared and interned, and stay).
void release_machine(STATE *machine) {
    for (STATE *s = machine;; ++s) {
        int op = s->type % AT_END_FLAG;
        if (s->type == M_ACCEPT)
            break;
        if (op == M_STR)
            std::free(s->data.str);
    }
    std::free(machine);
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
    const std::size_t subject_length = static_cast<std::size_t>(text + rest - subject);
    if (subject_length > 64)
        return 0;
    // The subject gets its own block so that reads past its end are seen;
    // an empty one still has an address, as every subject kesh passes does.
    std::unique_ptr<char[]> block(new char[subject_length]);
    std::memcpy(block.get(), subject, subject_length);
    const char *const owned = block.get();

    re_interval_mode = options & 1;
    STATE *machine = REcompile(pattern.data(), pattern_length);
    if (machine == nullptr)
        return 0;
    // The listing reads every STATE of every machine, as -W dump would.
    static std::FILE *const sink = std::fopen("/dev/null", "w");
    if (sink != nullptr)
        print_machine(machine, sink);
    const int found = REtest(owned, subject_length, machine);
    std::size_t match_length = 0;
    const char *start = REmatch(owned, subject_length, machine, &match_length, (options >> 1) & 1);
    if (start != nullptr) {
        if (start < owned || start + match_length > owned + subject_length)
            std::abort();
    }
    // Without the line-start restriction both matchers answer the same question.
    if (!((options >> 1) & 1) && found != (start != nullptr))
        std::abort();
    release_machine(machine);
    return 0;
}
