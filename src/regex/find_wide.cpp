// The search for a fixed string with 256-bit vectors. This file alone is built for AVX2
// (see CMakeLists.txt); find_bytes calls it only when the processor has AVX2, and it
// includes nothing that other files build differently.
#include "regex/re_engine.h"

#if defined(__AVX2__)
#include <immintrin.h>

#include "regex/find_blocks.h"

namespace {

struct WideBlocks {
    static constexpr std::size_t width = 32;
    const char *hay;
    std::size_t last;
    __m256i first_byte, last_byte;

    WideBlocks(const char *h, const char *needle, std::size_t l)
        : hay(h), last(l), first_byte(_mm256_set1_epi8(needle[0])),
          last_byte(_mm256_set1_epi8(needle[l])) {}
    unsigned candidates(std::size_t at) const {
        __m256i block_first = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(hay + at));
        __m256i block_last = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(hay + at + last));
        return static_cast<unsigned>(_mm256_movemask_epi8(_mm256_and_si256(
            _mm256_cmpeq_epi8(block_first, first_byte), _mm256_cmpeq_epi8(block_last, last_byte))));
    }
};

} // namespace

bool find_wide_available() {
    return __builtin_cpu_supports("avx2");
}

const char *find_bytes_wide(const char *hay, std::size_t starts, const char *needle,
                            std::size_t last) {
    return find_in_blocks<WideBlocks>(hay, starts, needle, last);
}

#else

bool find_wide_available() {
    return false;
}

const char *find_bytes_wide(const char *, std::size_t, const char *, std::size_t) {
    return nullptr;
}

#endif
