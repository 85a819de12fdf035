// The fixed-string search of find_bytes, written once for the vectors of each width:
// re_engine.cpp instantiates it with 128-bit blocks, find_wide.cpp (built for 256-bit
// vectors) with 256-bit ones. Only those two files include it; everything here has
// internal linkage, so the two builds never meet.
#pragma once

#include <cstddef>
#include <cstring>

namespace {

// The first occurrence of needle[0, last + 1) (last >= 1) among the `starts` positions
// of hay (hay_length - last, at least Blocks::width). Candidates are the positions
// whose first and last bytes both match, Blocks::width positions per step, the last
// step overlapping the one before with the positions already seen dropped; only those
// are compared in full. Blocks(needle, last).candidates(at) gives the mask of the
// candidates among the positions at, at + 1, ...
template <class Blocks>
const char *find_in_blocks(const char *hay, std::size_t starts, const char *needle,
                           std::size_t last) {
    const Blocks blocks(hay, needle, last);
    auto compare = [&](std::size_t at, unsigned mask) -> const char * {
        for (; mask; mask &= mask - 1) {
            const char *p = hay + at + static_cast<unsigned>(__builtin_ctz(mask));
            if (std::memcmp(p + 1, needle + 1, last - 1) == 0)
                return p;
        }
        return nullptr;
    };
    constexpr std::size_t width = Blocks::width;
    std::size_t i = 0;
    for (; i + width <= starts; i += width)
        if (unsigned mask = blocks.candidates(i))
            if (const char *p = compare(i, mask))
                return p;
    if (i == starts)
        return nullptr;
    const std::size_t base = starts - width;
    const unsigned drop = static_cast<unsigned>(i - base);
    return compare(base, blocks.candidates(base) >> drop << drop);
}

} // namespace
