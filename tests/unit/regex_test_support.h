// Helpers shared by the regular-expression tests: expressions compiled
// through the cache (which keeps them, as the interpreter does), listings
// captured as text, and subjects that may hold NUL bytes.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#include "regex/cache.h"
#include "regex/regex.h"

namespace regex_test {

inline const STATE *compile(const std::string &text) {
    SharedString *s = string_from_bytes(text.data(), text.size());
    ReCacheEntry *entry = regex_cache_compile(s);
    string_release(s);
    return entry ? entry->machine : nullptr;
}

inline std::string listing(const STATE *machine) {
    char *buffer = nullptr;
    std::size_t size = 0;
    std::FILE *stream = open_memstream(&buffer, &size);
    print_machine(machine, stream);
    std::fclose(stream);
    std::string text(buffer, size);
    std::free(buffer);
    return text;
}

inline std::string listing_of(const std::string &text) {
    return listing(compile(text));
}

// The error number of an expression that must not compile (0 if it does; the
// machine is then freed by nobody, so only pass expressions in error).
inline int error_of(const std::string &text) {
    return REcompile(text.data(), text.size()) ? 0 : re_error_number;
}

} // namespace regex_test
